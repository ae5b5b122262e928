/*
 * Checks the tables of per-vehicle IK offsets: how records are created with defaults from vehicle
 * rows, how a binary file then overwrites them, and how they are looked up. Records come first and
 * the file second, so a file entry without a record is dropped and a record without an entry keeps
 * its defaults. The pattern writers derive each number from the vehicle's id, which lets a test
 * tell which record and field a value came from. The later tests load through the database and the
 * bank file source, both global pointers that the fixture swaps and restores.
 */
#include "database/database_fixture.h"
#include "filesystem/file_settings.h"
#include "game/avatar/transform_routines.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/ik_offset_db.h"
#include "game/scenaric/scenaric_bank.h"
#include "support/ikdb_writer.h"
#include "support/log_capture.h"
#include "support/memory_bank_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using testsupport::IkdbFile;
using testsupport::IkdbPatternBike;
using testsupport::IkdbPatternCar;
using testsupport::WriteIkdb;

namespace {

// Each row is an IK id and a flag that sends it to the bikes when true, to the cars when false.
// The check is an EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
IKOffsetDB IkTables(std::vector<IKVehicleRow> rows)
{
    IKOffsetDB db;
    EXPECT_TRUE(db.InitRecords(rows));
    return db;
}

bool IkParse(IKOffsetDB& db, const std::vector<uint8_t>& file)
{
    return db.Parse(file.data(), file.size());
}

const float kPoint15Default[3] = {0.1f, 0.84f, -0.7f};

} // namespace

TEST(IKOffsetDB, DefaultsKeysAndFirstMatch)
{
    // Id 7 appears twice among the cars, which gives two records, and 9 is the one bike.
    IKOffsetDB db = IkTables({{7, false}, {9, true}, {7, false}});
    ASSERT_EQ(db.carCount, 2);
    ASSERT_EQ(db.bikeCount, 1);
    const IKCarRecord* car = db.FindVehicle(7, false);
    ASSERT_EQ(car, &db.Cars()[0]); // two rows with one IK id: only the first is found
    EXPECT_FLOAT_EQ(car->points[3].point[2], 0.06f);
    EXPECT_FLOAT_EQ(car->points[26].point[0], -0.1f);
    EXPECT_FLOAT_EQ(car->points[26].point[2], -0.4f);
    const IKBikeRecord* bike = db.FindBike(9, false);
    ASSERT_NE(bike, nullptr);
    EXPECT_FLOAT_EQ(bike->bikeValues[0], 0.5f);
    EXPECT_FLOAT_EQ(bike->bikeValues[2], 1.0f);
    // Cars and bikes are searched separately, so an id known as a car is not found as a bike.
    EXPECT_EQ(db.FindBike(7, false), nullptr);

    // The file fills only the first of the twins.
    IkdbFile file;
    file.cars = {IkdbPatternCar(7)};
    ASSERT_TRUE(IkParse(db, WriteIkdb(file)));
    // The pattern's first seat value is the id plus 0.1. The second twin gets nothing from the
    // file and stays at 0.
    EXPECT_FLOAT_EQ(db.Cars()[0].seatValues[0], 7.1f);
    EXPECT_FLOAT_EQ(db.Cars()[1].seatValues[0], 0.0f);
    db.Release();
    EXPECT_EQ(db.carCount, 0);
    EXPECT_EQ(db.FindVehicle(7, false), nullptr);
}

// The same content in both byte orders must give identical records. Comparing them as raw bytes
// catches a swap missed in any field, not just in those checked one by one below.
TEST(IKOffsetDB, BigEndianTwinReadsTheSameRecords)
{
    IkdbFile file;
    file.major = 2, file.minor = 1;
    file.cars = {IkdbPatternCar(3), IkdbPatternCar(99), IkdbPatternCar(4)}; // 99: no record, read and dropped
    file.bikes = {IkdbPatternBike(5)};
    IKOffsetDB little = IkTables({{3, false}, {4, false}, {5, true}});
    IKOffsetDB big = IkTables({{3, false}, {4, false}, {5, true}});
    ASSERT_TRUE(IkParse(little, WriteIkdb(file)));
    file.bigEndian = true;
    const std::vector<uint8_t> bigFile = WriteIkdb(file);
    // The magic at offset 12 tells the byte order; in a big-endian file its letters appear
    // reversed.
    EXPECT_EQ(std::memcmp(bigFile.data() + 12, "BDKI", 4), 0);
    ASSERT_TRUE(IkParse(big, bigFile));
    EXPECT_EQ(std::memcmp(little.Cars(), big.Cars(), sizeof(IKCarRecord) * 2), 0);
    EXPECT_EQ(std::memcmp(little.Bikes(), big.Bikes(), sizeof(IKBikeRecord)), 0);

    // Id 4 follows the dropped 99 in the file. Its values are right only if the reader consumed
    // the whole unwanted record and not just its id.
    const IKCarRecord& car = little.Cars()[1];
    // a, c, b and e, d.
    EXPECT_FLOAT_EQ(car.seatValues[0], 4.1f);
    EXPECT_FLOAT_EQ(car.seatValues[1], 4.3f);
    EXPECT_FLOAT_EQ(car.seatValues[2], 4.2f);
    EXPECT_FLOAT_EQ(car.extraValues[0], 4.5f);
    EXPECT_FLOAT_EQ(car.extraValues[1], 4.4f);
    EXPECT_FLOAT_EQ(car.points[2].point[1], 4 + 2 + 0.25f);
    EXPECT_FLOAT_EQ(car.points[2].extra[0], 0.0f); // 2.1 points carry no extras
    // 8 is twice the id 4, 10 is the vector's index: 18.25.
    EXPECT_FLOAT_EQ(car.vectors[10].v[2], 8 + 10 + 0.25f);
    // Point 15 is copied to 14, then 15 on are the defaults again.
    EXPECT_FLOAT_EQ(car.points[14].point[0], 4 + 15);
    EXPECT_FLOAT_EQ(car.points[15].point[1], kPoint15Default[1]);
    // A 2.1 bike: one value, points without extras, the vectors block.
    const IKBikeRecord& bike = little.Bikes()[0];
    EXPECT_FLOAT_EQ(bike.bikeValues[0], 5.75f);
    EXPECT_FLOAT_EQ(bike.bikeValues[1], 0.0f);
    EXPECT_FLOAT_EQ(bike.bikeValues[2], 1.0f);
    EXPECT_FLOAT_EQ(bike.points[4].point[2], 5 + 4 + 0.75f);
    // For bikes the base is three times the id, here 15, plus the vector's index 1: 16.
    EXPECT_FLOAT_EQ(bike.vectors[1].v[0], 15 + 1);
}

// Each row is a file version with what its layout supplies. Version 9.9 expects the same as 3.0,
// so versions above the known ones are read in the newest layout.
TEST(IKOffsetDB, VersionRows)
{
    struct Case {
        uint16_t major, minor;
        bool pointExtra;
        bool defaultsFrom15; // the defaults overwrite what the file gave for 15 on
        int32_t lastReadPoint;
    };
    const Case cases[] = {{1, 0, false, true, 7},   {1, 3, false, true, 13},  {2, 2, false, true, 24},
                          {3, 0, true, false, 26}, {9, 9, true, false, 26}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
        IKOffsetDB db = IkTables({{11, false}, {12, true}});
        IkdbFile file;
        file.major = c.major, file.minor = c.minor;
        file.cars = {IkdbPatternCar(11)};
        file.bikes = {IkdbPatternBike(12)};
        ASSERT_TRUE(IkParse(db, WriteIkdb(file)));
        const IKCarRecord& car = db.Cars()[0];
        // Checked only below 15, where the defaults cannot overwrite what was read: for 1.0 point
        // 7 holds 11 + 7 = 18. The higher points are covered by the checks on 15 and 24.
        if (c.lastReadPoint < 15) {
            EXPECT_FLOAT_EQ(car.points[c.lastReadPoint].point[0], 11 + c.lastReadPoint);
        }
        // In layout 1.3 point 14 is a copy of point 10, hence 11 + 10 = 21, not 25.
        if (c.major == 1 && c.minor == 3) {
            EXPECT_FLOAT_EQ(car.points[14].point[0], 11 + 10); // the copy point
        }
        EXPECT_FLOAT_EQ(car.points[15].point[0], c.defaultsFrom15 ? kPoint15Default[0] : 11 + 15);
        EXPECT_FLOAT_EQ(car.points[24].point[0], c.defaultsFrom15 ? -0.1f : 11 + 24);
        // Layouts without extras leave the field at 0; with them the pattern gives 11 - 1 - 0.25 =
        // 9.75.
        EXPECT_FLOAT_EQ(car.points[1].extra[1], c.pointExtra ? 11 - 1 - 0.25f : 0.0f);
    }
}

// The bike section has a version of its own. As 1.0 it leaves the fourth value at 0, otherwise
// that is 12 + 3 + 0.75 = 15.75.
TEST(IKOffsetDB, NewestBikeVariantTakesFourValuesUnlessItsSectionIsOneZero)
{
    for (const bool oneZero : {false, true}) {
        IKOffsetDB db = IkTables({{12, true}});
        IkdbFile file;
        file.bikes = {IkdbPatternBike(12)};
        if (oneZero)
            file.bikeMinor = 0;
        ASSERT_TRUE(IkParse(db, WriteIkdb(file)));
        const IKBikeRecord& bike = db.Bikes()[0];
        EXPECT_FLOAT_EQ(bike.bikeValues[0], 12.75f);
        EXPECT_FLOAT_EQ(bike.bikeValues[3], oneZero ? 0.0f : 15.75f);
        // Points and vectors must read the same in both variants, which shows that the shorter
        // value list does not shift the fields behind it.
        EXPECT_FLOAT_EQ(bike.points[0].extra[2], -14.0f);
        EXPECT_FLOAT_EQ(bike.vectors[0].v[1], 36.5f);
    }
}

TEST(IKOffsetDB, FailuresKeepWhatWasRead)
{
    // A bike section after cars of a layout without bikes is never read.
    {
        // The layout decides whether bikes are read at all. The parse succeeds and the bike keeps
        // its default 0.5, although the file carries a section for it.
        IKOffsetDB db = IkTables({{12, true}});
        IkdbFile file;
        file.major = 1, file.minor = 3;
        file.bikeSection = 1;
        file.bikes = {IkdbPatternBike(12)};
        EXPECT_TRUE(IkParse(db, WriteIkdb(file)));
        EXPECT_FLOAT_EQ(db.Bikes()[0].bikeValues[0], 0.5f);
    }
    // Wrong magic, wrong car tag, a missing bike tag.
    {
        IKOffsetDB db = IkTables({{1, false}});
        IkdbFile file;
        file.cars = {IkdbPatternCar(1)};
        std::vector<uint8_t> bytes = WriteIkdb(file);
        std::vector<uint8_t> magic = bytes, tag = bytes;
        // Offset 12 is the magic and 16 the car section's tag; each copy breaks one of them.
        magic[12] = 'X';
        tag[16] = 'X';
        EXPECT_FALSE(IkParse(db, magic));
        EXPECT_FALSE(IkParse(db, tag));
        file.bikeSection = 0;
        EXPECT_FALSE(IkParse(db, WriteIkdb(file)));
        EXPECT_FLOAT_EQ(db.Cars()[0].seatValues[0], 1.1f); // read before the bike tag failed
    }
    // A count larger than the file: the first record is kept, the parse fails at the second.
    {
        IKOffsetDB db = IkTables({{1, false}, {2, false}});
        IkdbFile file;
        file.major = 1, file.minor = 3;
        file.cars = {IkdbPatternCar(1), IkdbPatternCar(2)};
        std::vector<uint8_t> bytes = WriteIkdb(file);
        // Layout 1.3 reads nothing after the cars, so the missing five bytes belong to the second
        // car.
        bytes.resize(bytes.size() - 5);
        EXPECT_FALSE(IkParse(db, bytes));
        EXPECT_FLOAT_EQ(db.Cars()[0].seatValues[0], 1.1f);
        EXPECT_FLOAT_EQ(db.Cars()[1].seatValues[0], 0.0f);
        // Offset 32 holds the car count. The largest positive 32-bit value must end in a failed
        // parse when the data runs out, not in reading past the buffer.
        const uint32_t huge = 0x7FFFFFFFu;
        std::memcpy(bytes.data() + 32, &huge, 4);
        EXPECT_FALSE(IkParse(db, bytes));
        // Twenty bytes end right after the car tag, before the count.
        EXPECT_FALSE(db.Parse(bytes.data(), 20));
    }
}

namespace {

// Gives the loader a small database with known IK ids, an in-memory file source and a very long
// resource root, and puts the globals back afterwards.
class IKOffsetLoadTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        LoadMini("us");
        // IK ids 501.. in row order.
        for (uint32_t i = 0; i < db.rowCount[kDbCarPhysicsData]; ++i) {
            // Rows are 504 bytes apart with the IK id at byte 484. Row 0 gets 501, row 1 gets 502
            // and so on, which makes ids predictable for the tests.
            const int32_t id = int32_t(501 + i);
            std::memcpy(db.tableRows[kDbCarPhysicsData] + size_t(i) * 504 + 484, &id, 4);
        }
        saved = gpDatabase;
        gpDatabase = &db;
        ScenaricBank::fileSource = &files;
        savedRoot = GetFileServiceSettings().resPath;
        // More than 200 characters of root, so that a path cut to a short buffer would miss the
        // file.
        GetFileServiceSettings().resPath = std::string(200, 'r') + "/";
    }
    void TearDown() override
    {
        // The globals are restored before the base class tears down the database they point to.
        GetFileServiceSettings().resPath = savedRoot;
        ScenaricBank::fileSource = nullptr;
        gpDatabase = saved;
        DatabaseTest::TearDown();
    }
    // Valid only after SetUp has replaced the root, since the files are keyed by the full path.
    std::string Path() const { return GetFileServiceSettings().ResourceRoot() + "DataBase/IKOffsetDB.bin"; }

    testsupport::MemoryBankFiles files;
    GSDatabase* saved = nullptr;
    std::string savedRoot;
};

} // namespace

TEST_F(IKOffsetLoadTest, LoadsUnderALongRootAndReportsParseFailures)
{
    const int32_t rows = int32_t(db.rowCount[kDbCarPhysicsData]);
    ASSERT_GT(rows, 1);
    IKOffsetDB ik;
    {
        testsupport::StderrLog log;
        ik.Load();
        EXPECT_NE(log.Stop().find("' not found; every vehicle keeps its default IK offsets"), std::string::npos);
    }
    // Every row gets a record, car or bike, even when the file is missing.
    EXPECT_EQ(ik.carCount + ik.bikeCount, rows);

    IkdbFile file;
    // The test does not know which rows are bikes, so it writes both kinds for each id; the entry
    // of the wrong kind has no record and is dropped.
    for (int32_t i = 0; i < rows; ++i) {
        file.cars.push_back(IkdbPatternCar(501 + i));
        file.bikes.push_back(IkdbPatternBike(501 + i));
    }
    files.files[Path()] = WriteIkdb(file);
    {
        testsupport::StderrLog log;
        ik.Load();
        const std::string expected = "Loaded IK offsets for " + std::to_string(ik.carCount) + " cars and " +
                                     std::to_string(ik.bikeCount) + " bikes";
        EXPECT_NE(log.Stop().find(expected), std::string::npos);
    }
    // The car id finds the record of its IK id.
    const bool firstIsBike = ik.FindBike(501, false) != nullptr;
    // With true the number is a car id, with false an IK id. Car 1001 is row 0, whose IK id is
    // 501, so both lookups must return the same record. The casts let the two record types share
    // one comparison.
    EXPECT_EQ(firstIsBike ? (const void*)ik.FindBike(1001, true) : (const void*)ik.FindVehicle(1001, true),
              firstIsBike ? (const void*)ik.FindBike(501, false) : (const void*)ik.FindVehicle(501, false));

    std::vector<uint8_t>& bytes = files.files[Path()];
    bytes.resize(bytes.size() - 3);
    {
        testsupport::StderrLog log;
        ik.Load();
        EXPECT_NE(log.Stop().find(Path() + "' could not be parsed; every vehicle keeps its default IK offsets"),
                  std::string::npos);
    }
    // A failed parse must not cost any records: the counts still cover all rows.
    EXPECT_EQ(ik.carCount + ik.bikeCount, rows);
}

TEST_F(IKOffsetLoadTest, AVehiclePointTakesItsBikesVectorFirstThenItsCarsThroughTheAlias)
{
    // VehiclePointOffset is static and takes no service, so it relies on this one being installed
    // globally.
    GSScenaric service;
    float out[4] = {};
    // Car id 1001 is the first row, whose IK id is 501.
    for (const bool withBike : {true, false}) {
        std::vector<IKVehicleRow> rows = {{501, false}};
        if (withBike)
            rows.push_back({501, true});
        // Building the tables again replaces the old ones, so the second pass really has no bike.
        ASSERT_TRUE(service.ikOffsets.InitRecords(rows));
        auto* car = const_cast<IKCarRecord*>(service.ikOffsets.FindVehicle(501, false));
        ASSERT_NE(car, nullptr);
        // "Door_L" leads to vector 10. The car holds 4 and 6 there and the bike 1 and 3, so the
        // result shows which record was used.
        car->vectors[10].v[0] = 4.0f;
        car->vectors[10].v[2] = 6.0f;
        if (withBike) {
            auto* bike = const_cast<IKBikeRecord*>(service.ikOffsets.FindBike(501, false));
            ASSERT_NE(bike, nullptr);
            bike->vectors[10].v[0] = 1.0f;
            bike->vectors[10].v[2] = 3.0f;
        }
        ASSERT_TRUE(GSScenaric::VehiclePointOffset(1001, VehiclePointIndex("Door_L"), out)) << withBike;
        EXPECT_FLOAT_EQ(out[0], withBike ? 1.0f : 4.0f);
        EXPECT_FLOAT_EQ(out[2], withBike ? 3.0f : 6.0f);
        // The count is one past the last valid point index and must be refused.
        EXPECT_FALSE(GSScenaric::VehiclePointOffset(1001, kVehiclePointCount, out));
    }
}
