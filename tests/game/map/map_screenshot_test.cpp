// The map pictures: the MSSDB.bin camera database, its store rule and output paths, the capture
// run over a range, and the picture banks bound from their 2DM and 2DB entries.
#include "core/name_hash.h"
#include "filesystem/file_service_fixture.h"
#include "game/map/map_screenshot.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "player_data/player_label_settings.h"
#include "world/mng_world.h"
#include "render/bitmap_helpers.h"
#include "render/material.h"
#include "render/texture_cache.h"
#include "support/bnk_writer.h"
#include "support/fake_texture_device.h"
#include "support/fake_vehicle_display.h"
#include "support/log_capture.h"
#include "support/memory_bank_files.h"
#include "support/mssdb_writer.h"
#include "support/render_file_writer.h"
#include "support/shader_table_fixture.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstring>

namespace {

// Each record's values follow from its index, so a test can tell which record it read back. Record
// 2, for example, has category 2, the name "SPOT2_1234", matrix[12] = 20 and fov 2.5. Categories
// repeat after three records, and record 0 alone has a real far plane.
std::vector<testsupport::MssdbRecord> MapShotSample(size_t n)
{
    std::vector<testsupport::MssdbRecord> records(n);
    for (size_t i = 0; i < n; ++i) {
        records[i].category = uint32_t(i % 3);
        records[i].name = "SPOT" + std::to_string(i) + "_1234";
        records[i].matrix[12] = float(i) * 10.0f;
        records[i].fov = 0.5f + float(i);
        records[i].farPlane = i == 0 ? 900.0f : -1.0f;
    }
    return records;
}

// Returns how many records the reader accepts, which can be fewer than the file's header claims or
// the capacity allows.
size_t MapShotReadCount(const std::vector<uint8_t>& file, size_t capacity)
{
    return ReadMapScreenshotDatabase(file.data(), file.size(), capacity).size();
}

} // namespace

namespace {

// The world manager of the running mode, for the map flag the capture run sets.
struct MapShotMngWorld {
    MapShotMngWorld() : saved(gpMngWorld) { gpMngWorld = &manager; }
    // The destructor body runs before the members are destroyed, so the global pointer is put back
    // while the manager it pointed to still exists.
    ~MapShotMngWorld() { gpMngWorld = saved; }
    MngWorld manager;
    MngWorld* saved;
};

} // namespace

// Writes the same three records in both byte orders, reads each file back, and saves the result.
// Both saves must equal the big-endian file byte for byte, so the source's byte order must leave
// no trace in the records.
TEST(MapScreenshotDatabase, ReadsEitherOrderAndWritesBigEndian)
{
    const auto sample = MapShotSample(3);
    for (bool little : {false, true}) {
        testsupport::MssdbOptions options;
        options.littleEndian = little;
        const std::vector<uint8_t> file = testsupport::WriteMssdb(sample, options);
        // The four-character tag at offset 12 is byte-swapped like a number, so a little-endian
        // file holds it reversed.
        if (little) {
            EXPECT_EQ(std::memcmp(file.data() + 12, "DSSM", 4), 0);
        }
        const auto records = ReadMapScreenshotDatabase(file.data(), file.size(), 64);
        ASSERT_EQ(records.size(), 3u) << little;
        EXPECT_EQ(records[1].category, 1);
        EXPECT_STREQ(records[2].name, "SPOT2_1234");
        EXPECT_FLOAT_EQ(records[2].matrix[12], 20.0f);
        EXPECT_FLOAT_EQ(records[1].fov, 1.5f);
        EXPECT_FLOAT_EQ(records[0].farPlane, 900.0f);
        // The sample never sets the near plane, so this -1 is the writer's own default, carried
        // through the read.
        EXPECT_FLOAT_EQ(records[0].nearPlane, -1.0f);
        // Saved big-endian: what the writer makes of the same records in that order, padding
        // of carried-over records zero.
        EXPECT_EQ(WriteMapScreenshotDatabase(records), testsupport::WriteMssdb(sample)) << little;
    }
    // A record stored since the read carries "PAD!" in its paddings.
    std::vector<MapScreenshotRecord> stored(1);
    // This flag alone chooses the padding: records read from a file leave it clear and are saved
    // with zeros.
    stored[0].stored = true;
    const std::vector<uint8_t> bytes = WriteMapScreenshotDatabase(stored);
    ASSERT_EQ(bytes.size(), 32u + 160u);
    // The header takes 32 bytes and a record 160. Within a record the paddings are bytes 4 to 15
    // and 156 to 159, so these two checks cover both.
    EXPECT_EQ(std::memcmp(bytes.data() + 32 + 4, "PAD!PAD!PAD!", 12), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 32 + 156, "PAD!", 4), 0);
    // Byte 11 is the low byte of the big-endian length at offset 8. The length leaves out the
    // first 12 bytes of the file: 192 - 12 = 180, which is 20 bytes of header plus one record of
    // 160.
    EXPECT_EQ(bytes[11], 20 + 160);
}

// The number of records returned is the smallest of three: the count claimed, the whole records
// present and the capacity. A wrong magic gives none at all.
TEST(MapScreenshotDatabase, NeverTrustsTheCountOrTheLength)
{
    const auto twenty = MapShotSample(20);
    testsupport::MssdbOptions bad;
    bad.badMagic = true;
    testsupport::MssdbOptions cut;
    // 452 bytes hold the header, two whole records and 100 of the third one's 160 bytes. The
    // partial record is dropped and the two before it are kept.
    cut.cutTo = 32 + 160 * 2 + 100;
    testsupport::MssdbOptions claimed;
    claimed.claimedCount = 300;
    struct Case {
        const char* what;
        testsupport::MssdbOptions options;
        size_t capacity, expected;
    } cases[] = {
        {"bad magic", bad, 64, 0},
        {"cut in the third record", cut, 64, 2},
        {"count 300, 10 spots", claimed, 10, 10},
        {"count 300, 20 records present", claimed, 400, 20},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MapShotReadCount(testsupport::WriteMssdb(twenty, c.options), c.capacity), c.expected) << c.what;
    // No data at all, and then a length of 20 that ends inside the 32-byte header, must both give
    // an empty list.
    EXPECT_TRUE(ReadMapScreenshotDatabase(nullptr, 0, 10).empty());
    const std::vector<uint8_t> header = testsupport::WriteMssdb({}, {});
    EXPECT_TRUE(ReadMapScreenshotDatabase(header.data(), 20, 10).empty());
}

// A record's key is its category plus its name, compared without regard to case. A match is
// overwritten in place; anything else is appended while there is room.
TEST(MapScreenshotDatabase, StoringOverwritesTheSameCategoryAndNameOnly)
{
    std::vector<MapScreenshotRecord> records(1);
    records[0].category = 0;
    std::strcpy(records[0].name, "GARAGE01_1234");
    MapScreenshotRecord r;
    r.category = 0;
    std::strcpy(r.name, "garage01_1234");
    r.fov = 0.9f;
    // The capacity of 2 leaves room for just one more record. This call must not use it up, since
    // "garage01_1234" matches the "GARAGE01_1234" already there.
    ASSERT_TRUE(StoreMapScreenshotRecord(records, 2, r));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FLOAT_EQ(records[0].fov, 0.9f);
    EXPECT_TRUE(records[0].stored);
    r.category = 1; // the same name in another category is another item
    ASSERT_TRUE(StoreMapScreenshotRecord(records, 2, r));
    EXPECT_EQ(records.size(), 2u);
    std::strcpy(r.name, "OTHER");
    // A full list refuses only new keys. The refusal leaves the list as it was.
    EXPECT_FALSE(StoreMapScreenshotRecord(records, 2, r)); // full
    EXPECT_EQ(records.size(), 2u);
    // The four numbers are written as digits one after the other, behind a single underscore.
    EXPECT_EQ(MakeMapSpotName("GARAGE01", 1, 2, 3, 4), "GARAGE01_1234");
}

// The category picks the folder and the name becomes the file name. A name that is empty, is "..",
// or holds a slash or a backslash gives no path, returns false and logs that the record was
// skipped.
TEST(MapScreenshotDatabase, OutputPathsStayInTheirFolder)
{
    MapScreenshotRecord r;
    std::string path;
    struct Case {
        int32_t category;
        const char* name;
        const char* expected;
    } cases[] = {
        {0, "GARAGE01_1234", "EURO/BNK/FrontEnd/AllRes/GARAGE01_1234.jpg"},
        {1, "RACE0001", "EURO/BNK/IGE/RACE0001.jpg"},
        {2, "Xc_Dune", "EURO/BNK/Scenarics/Missions/Xc_Dune.jpg"},
        {0, "../../../etc/x", nullptr},
        {0, "a\\b", nullptr},
        {1, "..", nullptr},
        {0, "", nullptr},
    };
    for (const Case& c : cases) {
        r.category = c.category;
        std::strcpy(r.name, c.name);
        // The capture is opened anew for each case, so the message of one refused name can't
        // satisfy the check of the next.
        testsupport::StderrLog log;
        const bool made = MakeMapScreenshotPath("EURO/BNK/", r, path);
        const std::string text = log.Stop();
        EXPECT_EQ(made, c.expected != nullptr) << c.name;
        if (c.expected)
            EXPECT_EQ(path, c.expected);
        else
            EXPECT_NE(text.find("skipped"), std::string::npos) << c.name;
    }
}

namespace {

// A picture bank: the material entry (type 1, subtype 2) and two bitmaps (subtype 3).
std::vector<uint8_t> MapShotBank()
{
    // The layer, the set and the slot refer to one another by index 0. The slot names its bitmap
    // by the key of "shot", the name the bitmap below carries. The material's byte 29 is written
    // as 7 so that a test can see the loader change it.
    testsupport::Native2DMSpec spec;
    testsupport::Native2DMSlotSet set;
    set.slots.resize(1);
    set.slots[0].hashcode = ComputeNameKey("shot");
    spec.sets = {set};
    testsupport::Native2DMLayer layer;
    layer.sets = {0};
    spec.layers = {layer};
    spec.materials = {{ComputeNameKey("SHOTMAT"), {0}, {{29, 7}}, {}}};
    testsupport::Bitmap2DBSpec bitmap;
    bitmap.name = "shot";
    return testsupport::WriteBnk({{"shot.2dm", 1, 2, testsupport::WriteNative2DM(spec).bytes},
                                  {"shot.2db", 1, 3, testsupport::Write2DB(bitmap)},
                                  {"second.2db", 1, 3, testsupport::Write2DB(bitmap)}});
}

// Counts the calls of a bank's load callback and keeps the bank last passed. Record is static
// because the callback is a plain function, so the object itself travels as the user pointer and
// must outlive the load.
struct MapShotCalls {
    int count = 0;
    MapScreenshotBank* bank = nullptr;
    static void Record(MapScreenshotBank* bank, void* user)
    {
        auto* self = static_cast<MapShotCalls*>(user);
        ++self->count;
        self->bank = bank;
    }
};

} // namespace

class MapPictureTest : public testing::Test {
protected:
    // The cache is emptied in the destructor body because the fake device, a member, is destroyed
    // right after it.
    ~MapPictureTest() override { TextureCache::Clear(); }
    testsupport::FakeTextureDevice textures;
    testsupport::ShaderTableFixture shaders;
    testsupport::MemoryBankFiles files;
};

// Follows one load through its states. Load only starts the read; the label is set at once, but
// the material stays null until the read completes, and the callback then fires once. Unload
// clears the material and the label without calling back.
TEST_F(MapPictureTest, BindsOnceLoadedAndPatchesTheMaterialRecord)
{
    files.files["FrontEnd/AllRes/MapScreens/Spots/GARAGE01_1234.bnk"] = MapShotBank();
    MapScreenshotBank bank;
    bank.files = &files;
    MapShotCalls calls;
    // The second argument picks the folder under MapScreens: 0 is ExtraChallenges, 1 is IGE and 2
    // is Spots. This numbering is not that of a database record's category, where 0 stands for
    // FrontEnd/AllRes.
    ASSERT_TRUE(bank.Load("GARAGE01_1234", 2, &MapShotCalls::Record, &calls));
    EXPECT_STREQ(bank.GetLabel(), "Spots/GARAGE01_1234");
    EXPECT_EQ(bank.GetState(), MapScreenshotBank::kStateLoading);
    EXPECT_EQ(bank.GetMaterial(), nullptr);
    files.CompleteAll();
    ASSERT_EQ(bank.GetState(), MapScreenshotBank::kStateLoaded);
    const auto* record = reinterpret_cast<const uint8_t*>(bank.GetMaterial());
    ASSERT_NE(record, nullptr);
    uint16_t word0, word24;
    std::memcpy(&word0, record, 2);
    std::memcpy(&word24, record + 24, 2);
    EXPECT_EQ(word0, 42);
    EXPECT_EQ(word24, 0x0201);
    // The bank was written with 7 in this byte, so a 0 shows that the record was patched and not
    // just copied.
    EXPECT_EQ(record[29], 0);
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(calls.bank, &bank);
    bank.Unload();
    EXPECT_EQ(bank.GetMaterial(), nullptr);
    EXPECT_STREQ(bank.GetLabel(), "");
    EXPECT_EQ(calls.count, 1);
}

// A bank holds one load at a time. A second Load first finishes the pending one, callback
// included, and then starts its own, so the first caller is still answered.
TEST_F(MapPictureTest, ALoadDuringALoadWaitsThenReplacesAndARefusalAnswersFalse)
{
    files.files["FrontEnd/AllRes/MapScreens/IGE/A.bnk"] = MapShotBank();
    files.files["FrontEnd/AllRes/MapScreens/ExtraChallenges/B.bnk"] = MapShotBank();
    MapScreenshotBank bank;
    bank.files = &files;
    MapShotCalls first, second;
    ASSERT_TRUE(bank.Load("A", 1, &MapShotCalls::Record, &first));
    ASSERT_TRUE(bank.Load("B", 0, &MapShotCalls::Record, &second));
    EXPECT_EQ(first.count, 1); // the first load was finished before it was replaced
    EXPECT_EQ(bank.GetMaterial(), nullptr);
    files.CompleteAll();
    EXPECT_EQ(second.count, 1);
    EXPECT_STREQ(bank.GetLabel(), "ExtraChallenges/B");
    EXPECT_NE(bank.GetMaterial(), nullptr);

    // When the file service refuses the request, Load returns false and the bank ends empty. The
    // picture of "B" that it held is gone too, so a caller can't count on keeping the old one.
    files.acceptAsync = false;
    EXPECT_FALSE(bank.Load("A", 1, nullptr, nullptr));
    EXPECT_EQ(bank.GetState(), MapScreenshotBank::kStateEmpty);
}

// A request that was accepted but whose read fails, or whose bank holds no picture, ends
// empty: nothing is left to wait for, and the next load goes ahead.
TEST_F(MapPictureTest, ALoadWhoseReadFailsOrThatHoldsNoPictureEndsEmpty)
{
    files.files["FrontEnd/AllRes/MapScreens/Spots/NOPIC.bnk"] =
        testsupport::WriteBnk({{"shot.2db", 1, 3, testsupport::Write2DB(testsupport::Bitmap2DBSpec{})}});
    files.files["FrontEnd/AllRes/MapScreens/Spots/GOOD.bnk"] = MapShotBank();
    MapScreenshotBank bank;
    bank.files = &files;
    // "GONE" has no file, so its read fails. "NOPIC" can be read but has a bitmap entry and no
    // material entry.
    for (const char* name : {"GONE", "NOPIC"}) {
        SCOPED_TRACE(name);
        MapShotCalls calls;
        ASSERT_TRUE(bank.Load(name, 2, &MapShotCalls::Record, &calls)) << "accepted";
        EXPECT_EQ(bank.GetState(), MapScreenshotBank::kStateLoading);
        files.CompleteAll();
        EXPECT_EQ(bank.GetState(), MapScreenshotBank::kStateEmpty);
        EXPECT_EQ(bank.GetMaterial(), nullptr);
        // The callback reports success only. A caller waiting for a load that may fail has to
        // watch the state as well.
        EXPECT_EQ(calls.count, 0);
    }
    ASSERT_TRUE(bank.Load("GOOD", 2, nullptr, nullptr));
    files.CompleteAll();
    EXPECT_EQ(bank.GetState(), MapScreenshotBank::kStateLoaded);
    EXPECT_NE(bank.GetMaterial(), nullptr);
}

// With first 2 and last 1 there is nothing to capture, so a single Update must bring the tool back
// to idle, with no current index and no screenshot begun.
TEST_F(MapPictureTest, ARangeWhoseFirstPassesTheLastEndsAtOnce)
{
    MngMapScreenshot tool;
    tool.records.resize(3);
    tool.RequestRun(2, 1, -1);
    tool.Update(0.1f, 0.0f);
    EXPECT_EQ(tool.state, MngMapScreenshot::kIdle);
    EXPECT_EQ(tool.currentIndex, -1);
    EXPECT_EQ(tool.holder.GetState(), MngScreenshots::kStateNone);
    EXPECT_STREQ(MngMapScreenshot::StateName(4), "Wait save end");
}

// A capture run keeps the player out of the pictures: the car hidden (its bodies out of the
// physics world, its driver off) and the player labels off while it runs; its end shows the car
// and gives the labels back.
TEST_F(MapPictureTest, ACaptureRunHidesThePlayersCarAndLabelsUntilItEnds)
{
    GSScenaric scenaric;
    CarState car;
    testsupport::FakeVehicleDisplay display;
    // The car starts out shown, so that the check for a cleared flag below proves the run hid it.
    display.displayFlags |= VehicleBase::kDisplayShown;
    car.display = &display;
    scenaric.localPlayer.carState = &car;
    PlayerLabelSettings labels;
    PlayerLabelSettings* savedLabels = gpPlayerLabelSettings;
    gpPlayerLabelSettings = &labels;
    MapShotMngWorld world;
    {
        MngMapScreenshot tool;
        tool.records.resize(1);
        std::strcpy(tool.records[0].name, "../BAD"); // refused by its path: skipped once ready
        bool ready = false;
        // The run stays in its streaming wait for as long as this answers false, which holds it
        // still while the hidden state is checked.
        tool.items.placeReady = [&](const MapScreenshotRecord&) { return ready; };
        // A last of -1 does not count as a range that is already over: this run goes ahead from
        // record 0. The -1 for the category filters nothing out.
        tool.RequestRun(0, -1, -1);
        tool.Update(0.1f, 0.0f);
        tool.Update(0.1f, 0.0f);
        EXPECT_EQ(tool.state, MngMapScreenshot::kWaitStreaming);
        EXPECT_EQ(display.displayFlags & VehicleBase::kDisplayShown, 0);
        EXPECT_FALSE(labels.labels);
        EXPECT_EQ(world.manager.mapView, 1);
        ready = true;
        // The limit of ten frames turns a run that never ends into a failed check instead of a
        // hang.
        for (int frame = 0; frame < 10 && tool.state != MngMapScreenshot::kIdle; ++frame)
            tool.Update(10.0f, 0.0f);
        EXPECT_EQ(tool.state, MngMapScreenshot::kIdle);
        EXPECT_NE(display.displayFlags & VehicleBase::kDisplayShown, 0);
        EXPECT_TRUE(labels.labels);
        EXPECT_EQ(world.manager.mapView, 0);
    }
    gpPlayerLabelSettings = savedLabels;
}

class MapDatabaseFileTest : public FileServiceTest {
protected:
    void SetUp() override
    {
        // The base class goes first, since the file service that gpFile points to is taken from
        // it.
        FileServiceTest::SetUp();
        gpFile = file.get();
    }
    void TearDown() override
    {
        // The reader and gpFile are globals and would outlast the test. They are reset before the
        // base class takes down its own part, and the cache is emptied while the fake device still
        // exists.
        MngScreenshots::SetBackbufferReader(nullptr);
        gpFile = nullptr;
        TextureCache::Clear();
        FileServiceTest::TearDown();
    }
    testsupport::FakeTextureDevice textures;
    testsupport::ShaderTableFixture shaders;
};

// Four records are in the file. The capacity of 3 drops the last on reading, and Clean then
// removes record 1, whose item doesn't exist. Records 0 and 2 are left, and Release must write
// exactly those.
TEST_F(MapDatabaseFileTest, ALittleEndianFileIsCleanedAndSavedBigEndianOnRelease)
{
    std::vector<testsupport::MssdbRecord> records = MapShotSample(4);
    records[0].name = "KEEP_A";
    records[2].name = "KEEP_C";
    testsupport::MssdbOptions little;
    little.littleEndian = true;
    Write("EURO/BNK/DataBase/MSSDB.bin", testsupport::WriteMssdb(records, little));
    {
        MngMapScreenshot tool;
        tool.dataRoot = "EURO/BNK/";
        tool.items.capacity = [] { return size_t(3); };
        tool.items.exists = [](int32_t, const char* name) { return std::strncmp(name, "KEEP", 4) == 0; };
        tool.Init(nullptr);
        ASSERT_EQ(tool.records.size(), 3u); // the capacity, not the file's count
        // Neither the little-endian source nor the record cut off by the capacity counts as a
        // change. Only Clean, below, gives Release something to save.
        EXPECT_FALSE(tool.changed);
        tool.Clean();
        EXPECT_EQ(tool.records.size(), 2u);
        tool.Release();
    }
    const std::string saved = dir.ReadFile("EURO/BNK/DataBase/MSSDB.bin");
    const std::vector<uint8_t> expected = testsupport::WriteMssdb({records[0], records[2]});
    EXPECT_EQ(std::vector<uint8_t>(saved.begin(), saved.end()), expected);

    // An unchanged database is never written; a missing one stays empty.
    std::filesystem::remove(dir.Path() / "EURO/BNK/DataBase/MSSDB.bin");
    MngMapScreenshot empty;
    empty.dataRoot = "EURO/BNK/";
    empty.Init(nullptr);
    EXPECT_TRUE(empty.records.empty());
    empty.Release();
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "EURO/BNK/DataBase/MSSDB.bin"));
}

TEST_F(MapDatabaseFileTest, ARunWritesEachPlaceReducedAndSkipsNamesThatLeaveTheFolder)
{
    // Stands in for the screen: a 32 by 16 picture at 4 bytes a pixel, 2048 bytes all of the same
    // value.
    MngScreenshots::SetBackbufferReader([](std::vector<uint8_t>& bytes, uint32_t* w, uint32_t* h, uint32_t* code) {
        bytes.assign(32 * 16 * 4, 90);
        *w = 32;
        *h = 16;
        *code = 3;
        return true;
    });
    std::filesystem::create_directories(dir.Path() / "out/FrontEnd/AllRes");
    MngMapScreenshot tool;
    tool.dataRoot = "out/";
    tool.records.resize(3);
    std::strcpy(tool.records[0].name, "GOOD_0000");
    std::strcpy(tool.records[1].name, "../BAD");
    std::strcpy(tool.records[2].name, "RACE0001");
    tool.records[2].category = 1; // filtered out below
    int readyCalls = 0;
    // The first question is answered with no and later ones with yes, so the run has to pass
    // through its streaming wait before it captures.
    tool.items.placeReady = [&](const MapScreenshotRecord&) { return ++readyCalls > 1; };
    tool.RequestRun(0, -1, 0);
    std::vector<int32_t> states;
    // The tool is still idle before its first Update, so frame 0 is let through whatever the
    // state. After that, idle means the run is over, and 60 frames is the limit.
    for (int frame = 0; frame < 60 && (frame == 0 || tool.state != MngMapScreenshot::kIdle); ++frame) {
        tool.Update(1.0f, 0.0f);
        // Only changes of state are kept, so the list shows the order of the states and not how
        // long each lasted.
        if (states.empty() || states.back() != tool.state)
            states.push_back(tool.state);
    }
    EXPECT_EQ(tool.state, MngMapScreenshot::kIdle);
    EXPECT_EQ(states.front(), MngMapScreenshot::kWaitStreaming);
    EXPECT_NE(std::find(states.begin(), states.end(), MngMapScreenshot::kWaitSave), states.end());
    const std::string jpeg = dir.ReadFile("out/FrontEnd/AllRes/GOOD_0000.jpg");
    char comment[64];
    // The picture carries its record's name in the JPEG comment, which ties the file on disk to
    // the database.
    ReadJpegComment(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), comment, sizeof comment);
    EXPECT_STREQ(comment, "GOOD_0000");
    // The name with ".small" must not be left behind beside the finished picture.
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "out/FrontEnd/AllRes/GOOD_0000.jpg.small"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "out/IGE/RACE0001.jpg"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "BAD.jpg"));
    EXPECT_EQ(tool.holder.GetState(), MngScreenshots::kStateNone);
}

// Draws the panel with no window or renderer behind it and compares vertex counts. The idle panel
// must draw something, and more than the panel of a running capture.
TEST(MngMapScreenshotPanel, DrawsHeadlessIdleAndWhileARunGoes)
{
    ImGui::CreateContext();
    // Without a file name ImGui neither loads nor saves window settings, so earlier runs can't
    // affect the layout.
    ImGui::GetIO().IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // With no renderer to do it, the font atlas has to be built here before the first NewFrame.
    // The pixels themselves are not used.
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    MngMapScreenshot tool;
    tool.records.resize(2);
    const auto frame = [&tool]() {
        // ImGui sizes a new window from the contents of its previous frame, so the first pass only
        // measures and the count is taken from the second.
        for (int i = 0; i < 2; ++i) {
            ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
            ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
            ImGui::NewFrame();
            ImGui::Begin("Map screenshots");
            tool.DrawPanel();
            ImGui::End();
            ImGui::Render();
        }
        return ImGui::GetDrawData()->TotalVtxCount;
    };
    const int idle = frame();
    EXPECT_GT(idle, 0);
    // The state is set by hand, with no run requested and no Update called, so only the drawing is
    // tested.
    tool.state = MngMapScreenshot::kWaitStreaming; // only the progress line while capturing
    EXPECT_LT(frame(), idle);
    ImGui::DestroyContext();
}
