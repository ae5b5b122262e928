// "DataBase/Cameras.bin": the layout, the record versions and their default tails, and the
// refusal of images whose counts, offsets or records run past their end.
#include "render/camera/camera_database.h"

#include "support/camera_db_writer.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using testsupport::CameraDbSpec;
using testsupport::CameraGroupSpec;
using testsupport::CameraRecordSpec;

namespace {

// Two built-ins stand for the service's table.
struct CamDbBuiltins {
    CamDbBuiltins()
    {
        base.name = "BASE";
        base.type = 0;
        gps.name = "GPS";
        gps.type = 3;
    }
    CameraGame base;
    CameraGame gps;
    // The table points at this object's own members, and a parsed database keeps those pointers in
    // its first group. The struct must therefore not be copied or moved, and the tests declare it
    // before the database so that it outlives it.
    CameraGame* table[2] = {&base, &gps};
};

CameraRecordSpec CamDbRecord(int32_t type, int32_t version = 100013)
{
    CameraRecordSpec record;
    record.type = type;
    record.version = version;
    return record;
}

TEST(CameraDatabaseTest, RecordsOfEveryVersionTakeTheirSizeAndDefaultTails)
{
    // Each version step adds stored fields: 100011 brings engineShakeRate, 100012 the two g limits
    // and 100013 the smoothing. A field that the version lacks must come back as its default, and
    // versions above 100013 read like 100013.
    const struct {
        int32_t version;
        size_t size;
        float gHigh, gLow, gSmoothing, engineShakeRate;
    } cases[] = {
        {100010, 564, 2.0f, 0.5f, 0.975f, 1.0f},
        {99, 564, 2.0f, 0.5f, 0.975f, 1.0f}, // every older version reads as the oldest
        {100011, 600, 2.0f, 0.5f, 0.975f, 3.0f},
        {100012, 628, 7.0f, 1.5f, 0.975f, 3.0f},
        {100013, 632, 7.0f, 1.5f, 0.5f, 3.0f},
        {100099, 632, 7.0f, 1.5f, 0.5f, 3.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(camdb::RecordSize(c.version), c.size);
        CameraRecordSpec record = CamDbRecord(40, c.version);
        // These four values differ from the defaults, so each result tells whether the field was
        // read or filled in. Version 100011, for example, must give the stored shake rate 3 but
        // the default gHigh 2.
        record.engineShakeRate = 3.0f;
        record.gHigh = 7.0f;
        record.gLow = 1.5f;
        record.gSmoothing = 0.5f;
        // The record after it must be found where this one's size ends.
        CameraDbSpec spec;
        spec.cycle = {40};
        // An empty optional leaves the count to the writer, which puts down the number of records
        // listed. An explicit number is written even if it disagrees with them.
        spec.groups = {{9997, 0, {}}, {9998, std::nullopt, {record, CamDbRecord(41)}}};
        const std::vector<uint8_t> image = testsupport::WriteCameraDb(spec);
        // The sum is 16 fixed bytes, 4 per view, 12 per group, 4 per camera and then the records.
        // For version 100010 that is 16 + 4 + 24 + 8 + 564 + 632 = 1248.
        EXPECT_EQ(image.size(), 16 + 4 + 24 + 8 + c.size + 632);
        CamDbBuiltins builtins;
        CameraDatabase db;
        ASSERT_TRUE(db.Parse(image.data(), image.size(), builtins.table, 2));
        ASSERT_EQ(db.vehicleCameraCount, 2u);
        const CameraVehicle& camera = db.vehicleCameras[0];
        // Once its tail is filled in, a record counts as the current version whatever the file
        // said, so users of the camera need not look at old versions.
        EXPECT_EQ(camera.version, 100013);
        EXPECT_FLOAT_EQ(camera.gHigh, c.gHigh);
        EXPECT_FLOAT_EQ(camera.gLow, c.gLow);
        EXPECT_FLOAT_EQ(camera.gSmoothing, c.gSmoothing);
        EXPECT_FLOAT_EQ(camera.engineShakeRate, c.engineShakeRate);
        // The second record is found only if the first was stepped over by its own version's size.
        // A wrong size would read the type from other bytes.
        EXPECT_EQ(db.vehicleCameras[1].type, 41);
    }
}

TEST(CameraDatabaseTest, FieldsAreReadAndAdjustedAsTheRecordsSay)
{
    CameraRecordSpec a = CamDbRecord(20);
    a.gTargetUp = 25.0f;
    a.showFlags = 0xA;
    a.name = "SIXTEEN_LETTERS!"; // no room for a terminator
    a.partnerView = 21;
    a.chaseSlow[0] = a.chaseSlow[5] = 9.0f; // never read
    a.chaseSlow[1] = -7.0f;
    CameraRecordSpec b = CamDbRecord(21);
    b.showFlags = 0x2;
    b.name = "REAR";
    CameraDbSpec spec;
    spec.cycle = {20, 21};
    spec.groups = {{9997, 0, {}}, {9998, std::nullopt, {a, b}}};
    const std::vector<uint8_t> image = testsupport::WriteCameraDb(spec);
    CamDbBuiltins builtins;
    CameraDatabase db;
    ASSERT_TRUE(db.Parse(image.data(), image.size(), builtins.table, 2));
    const CameraVehicle& first = db.vehicleCameras[0];
    EXPECT_FLOAT_EQ(first.gTargetUp, 10.0f);
    // 0xA is 8 + 2, and the bit 2 is dropped where 8 is set too. The second record has 2 alone and
    // keeps it.
    EXPECT_EQ(first.showFlags, 0x8u);
    EXPECT_EQ(first.name, "SIXTEEN_LETTERS!");
    EXPECT_EQ(first.partnerView, 21);
    EXPECT_FLOAT_EQ(first.chaseSlow[0], 0.0f);
    EXPECT_FLOAT_EQ(first.chaseSlow[5], 0.0f);
    EXPECT_FLOAT_EQ(first.chaseSlow[1], -7.0f);
    EXPECT_FLOAT_EQ(first.tanHalfFov, std::tan(0.5f));
    EXPECT_EQ(db.vehicleCameras[1].showFlags, 0x2u);
    EXPECT_EQ(db.vehicleCameras[1].name, "REAR");
    ASSERT_EQ(db.viewCount, 2u);
    EXPECT_EQ(db.viewCycle[1], 21);
    // Group 0 is the service's built-ins, whatever the file counts for it.
    ASSERT_EQ(db.groups.size(), 2u);
    EXPECT_EQ(db.groups[0].id, 9997);
    EXPECT_EQ(db.groups[0].count, 2);
    // The group holds the caller's own objects and not copies, so the addresses are compared. The
    // same goes for the second group, which points into vehicleCameras.
    EXPECT_EQ(db.groups[0].cameras[1], &builtins.gps);
    EXPECT_EQ(db.groups[1].cameras[1], &db.vehicleCameras[1]);
}

TEST(CameraDatabaseTest, EmptyCyclesAndNegativeCountsHoldNoRecords)
{
    CameraDbSpec spec;
    // The 12 belongs to the first group, whose cameras come from the table, so it must not be
    // taken as 12 records to read. The -3 stays visible as the count but yields no cameras, which
    // leaves one record in the file.
    spec.groups = {{9997, 12, {}}, {9999, -3, {}}, {5, std::nullopt, {CamDbRecord(7)}}};
    const std::vector<uint8_t> image = testsupport::WriteCameraDb(spec);
    CamDbBuiltins builtins;
    CameraDatabase db;
    ASSERT_TRUE(db.Parse(image.data(), image.size(), builtins.table, 2));
    EXPECT_EQ(db.viewCount, 0u);
    EXPECT_EQ(db.vehicleCameraCount, 1u);
    EXPECT_EQ(db.groups[1].count, -3);
    EXPECT_EQ(db.groups[1].cameras, nullptr);
    // The first record lies at 16 + 12G + 4C.
    EXPECT_EQ(db.groups[2].cameras[0]->type, 7);
}

TEST(CameraDatabaseTest, ImagesThatRunPastTheirEndAreRefusedForTheBuiltinsAlone)
{
    CameraDbSpec good;
    good.cycle = {20};
    good.groups = {{9000, 0, {}}, {9998, std::nullopt, {CamDbRecord(20), CamDbRecord(21, 100010)}}};
    const std::vector<uint8_t> image = testsupport::WriteCameraDb(good);
    const uint32_t n = 1;
    // The view count lies at 0, the offset of the cycle at 4 and the views from 8, so the group
    // count follows at 8 + 4 = 12. The offset of the group table comes next, and then the groups
    // of 12 bytes with their count at byte 4.
    const uint32_t groupsAt = 8 + 4 * n;
    // Each case patches its own copy, so one damaged value never reaches the next case.
    auto patched = [&](uint32_t at, uint32_t value) {
        std::vector<uint8_t> copy = image;
        std::memcpy(copy.data() + at, &value, 4);
        return copy;
    };
    // The second record starts at 52 + 632 = 684. Raising its version from 100010 to 100013 makes
    // it claim 632 bytes where only 564 are left.
    const size_t secondVersion = 16 + 4 * n + 24 + 8 + 632 + camdb::kVersionOffset;
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"one byte short", std::vector<uint8_t>(image.begin(), image.end() - 1)},
        {"a header alone", std::vector<uint8_t>(image.begin(), image.begin() + 7)},
        {"a cycle of 2^30 views", patched(0, 0x40000000u)},
        {"a cycle past the end", patched(4, uint32_t(image.size()))},
        {"2^31 groups", patched(groupsAt, 0x80000000u)},
        {"a table past the end", patched(groupsAt + 4, 0xFFFFFFF0u)},
        {"a count of 2^31 - 1", patched(groupsAt + 8 + 12 + 4, 0x7FFFFFFFu)},
        {"a newer second record", patched(uint32_t(secondVersion), 100013)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CamDbBuiltins builtins;
        CameraDatabase db;
        testsupport::StderrLog log;
        EXPECT_FALSE(db.Parse(c.bytes.data(), c.bytes.size(), builtins.table, 2));
        EXPECT_NE(log.Stop().find("Camera database refused"), std::string::npos);
        // A refused image leaves nothing half read. The database falls back to one group, with the
        // id 9997 instead of the 9000 in the file, so the built-in cameras can still be used.
        EXPECT_EQ(db.viewCount, 0u);
        EXPECT_EQ(db.vehicleCameraCount, 0u);
        ASSERT_EQ(db.groups.size(), 1u);
        EXPECT_EQ(db.groups[0].id, 9997);
        EXPECT_EQ(db.groups[0].cameras[0]->name, "BASE");
    }
    // The unpatched image parses, which ties each refusal above to its patch. It also shows that
    // the first group takes its id from the file even though its cameras do not come from there.
    CamDbBuiltins builtins;
    CameraDatabase db;
    EXPECT_TRUE(db.Parse(image.data(), image.size(), builtins.table, 2));
    EXPECT_EQ(db.groups[0].id, 9000);
}

} // namespace
