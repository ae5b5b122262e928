// The common player data: "commondt.sav" against the fixture writer's bytes, the reading of
// retail files (language, text fields at full length, key maps of every size and shape) and
// the key map's link to the connected devices.
#include "input/input_service_fixture.h"

#include "core/ka_store.h"
#include "filesystem/block_decipher.h"
#include "player_data/enciphered_block.h"
#include "player_data/local_player_data.h"
#include "support/save_writer.h"
#include "support/temp_dir.h"

#include <fstream>
#include <iterator>

namespace {

// Checks how the common player data is written to and read from its enciphered file, and how its
// key map meets the devices present. Most tests describe a file in a CommonDataSpec, let the
// independent writer turn it into plain bytes, encipher these with this key and give them to the
// reader. The saving test goes the other way and compares the stored file byte for byte with the
// writer's. Bindings are matched against declared actions and devices, so Install and Declare come
// before any key map is built or read.
constexpr uint32_t kCommonTestKey[4] = {0x33221100u, 0x77665544u, 0xBBAA9988u, 0xFFEEDDCCu};

// Adds a save key and a temporary directory to the input service fixture. The key and the key
// map's text source are global, so both are withdrawn after each test.
class CommonDataTest : public InputServiceTest {
protected:
    void SetUp() override
    {
        InputServiceTest::SetUp();
        // The same sixteen bytes as kCommonTestKey, whose words are little-endian: the first four
        // bytes give 0x33221100.
        setenv("RUVANE_SAVE_KEY", "00112233445566778899aabbccddeeff", 1);
        // The variable is looked up once and kept, so a change has no effect until this call.
        RefreshSaveKey();
    }
    void TearDown() override
    {
        unsetenv("RUVANE_SAVE_KEY");
        RefreshSaveKey();
        // A test's text source would otherwise go on naming controls in the tests after it.
        SetKeyMapTextSource(nullptr);
        InputServiceTest::TearDown();
    }

    // Reads a writer's plain image as the stored file.
    static bool ReadImage(std::vector<uint8_t> image, LocalPlayerData& record)
    {
        // Enciphering works in place, which is why the image is taken by value: the caller's bytes
        // stay plain.
        testsupport::EncipherSaveImage(image, kCommonTestKey);
        return ReadCommonDataFile(image.data(), uint32_t(image.size()), record);
    }

    // Builds a binding that belongs to the first keyboard. That keyboard must already exist,
    // because its identifier is read here, so tests call this after Install.
    static testsupport::SavedBindingSpec KeyboardBinding(const char* action, const char* control)
    {
        testsupport::SavedBindingSpec b;
        b.action = action;
        b.control = control;
        b.display = control;
        b.id = Keyboard0Guid();
        return b;
    }
    static DeviceGuid Keyboard0Guid() { return gKaDev.FindDevice(kDeviceKeyboard, 0)->GetGuid(); }

    testsupport::TempDir dir;
};

TEST_F(CommonDataTest, TheFileIsTheWritersImageEncipheredAndReadsBackWithoutThePassword)
{
    Install();
    Declare("CAR_ACCEL", "Keyboard", "Z");
    LocalPlayerData record;
    // Fields the test does not set must have known values, as the whole file is compared below.
    record.Clear();
    std::snprintf(record.languageCode, sizeof record.languageCode, "fr");
    std::snprintf(record.nickname, sizeof record.nickname, "Ace");
    std::snprintf(record.email, sizeof record.email, "ace@example.org");
    std::snprintf(record.password, sizeof record.password, "hunter2");
    record.stakeValue = 2500;
    record.gamma = 0.75f;
    record.subtitles = true;
    record.videoWidth = 1280;
    record.videoHeight = 720;
    record.displayIdentity[1] = 0x00020001u;
    record.displayIdentity[2] = 0x11223344u;
    // The map is filled from the declared bindings, so Declare has to come first; here it yields
    // one entry.
    record.keyMap.RebuildFromDevices();
    ASSERT_TRUE(SaveCommonDataFile(dir / "commondt.sav", record));

    testsupport::CommonDataSpec spec;
    spec.language = "fr";
    spec.nickname = "Ace";
    spec.email = "ace@example.org";
    spec.stakeValue = 2500;
    spec.gamma = 0.75f;
    spec.subtitles = 1;
    spec.width = 1280;
    spec.height = 720;
    spec.identity = {0, 0x00020001u, 0x11223344u, 0};
    testsupport::SavedBindingSpec accel = KeyboardBinding("CAR_ACCEL", "Z");
    // The display text comes from the device side, so the expected image borrows it from the
    // record instead of assuming it.
    accel.display = record.keyMap.Get(0).displayName;
    spec.bindings = {accel};
    std::vector<uint8_t> expected = testsupport::CommonDataImage(spec);
    testsupport::EncipherSaveImage(expected, kCommonTestKey);
    const std::string stored = dir.ReadFile("commondt.sav");
    EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.end()), expected); // no password in it

    LocalPlayerData back;
    ASSERT_TRUE(LoadCommonDataFile(dir / "commondt.sav", back));
    EXPECT_STREQ(back.languageCode, "fr");
    EXPECT_STREQ(back.nickname, "Ace");
    EXPECT_STREQ(back.email, "ace@example.org");
    EXPECT_STREQ(back.password, "");
    EXPECT_EQ(back.stakeValue, 2500);
    EXPECT_EQ(back.gamma, 0.75f);
    EXPECT_EQ(back.displayIdentity[1], 0x00020001u);
    EXPECT_EQ(back.displayIdentity[2], 0x11223344u);
    ASSERT_EQ(back.keyMap.Count(), 1);
    // Compares control pointers: the loaded binding leads to the very key that was declared, not
    // just to one of the same name.
    EXPECT_EQ(back.keyMap.ResolveControl(back.keyMap.Get(0)), Key("Z"));

    // Without a save key nothing is saved.
    unsetenv("RUVANE_SAVE_KEY");
    RefreshSaveKey();
    EXPECT_FALSE(SaveCommonDataFile(dir / "other.sav", record));
    // The refusal comes before anything is created, so not even an empty file is left.
    EXPECT_FALSE(std::filesystem::exists(dir / "other.sav"));
}

TEST_F(CommonDataTest, RetailFieldsAreReadSafely)
{
    Install();
    Declare("CAR_ACCEL", "Keyboard", "Z");
    testsupport::CommonDataSpec spec;
    spec.language = "GB";
    spec.nickname = std::string(32, 'n'); // at full length: no terminator in the file
    spec.email = std::string(52, 'e');
    spec.password = std::string(32, 'p');
    // Of the 60 stored bytes 52 are kept and the eight X's passed over. Without that skip the
    // fields behind would be read eight bytes too early.
    spec.emailLength = 60; // a longer stored buffer is skipped past
    spec.email += "XXXXXXXX";
    spec.bindings = {KeyboardBinding("CAR_ACCEL", "Z")};
    spec.width = 1920;
    spec.voiceInput = 0.25f;
    LocalPlayerData record;
    ASSERT_TRUE(ReadImage(testsupport::CommonDataImage(spec), record));
    // The stored "GB" is not taken over as it stands but read as "us".
    EXPECT_STREQ(record.languageCode, "us");
    EXPECT_EQ(std::string(record.nickname), std::string(32, 'n'));
    EXPECT_EQ(std::string(record.email), std::string(52, 'e'));
    EXPECT_EQ(std::string(record.password), std::string(32, 'p')); // kept in memory for the career check
    EXPECT_EQ(record.videoWidth, 1920u);
    EXPECT_EQ(record.voiceInput, 0.25f);

    // Another file id leaves the record as it was.
    spec.fileId = 93;
    // The image holds 1920, so a 5 that survives proves the refusal came before this field was
    // touched.
    record.videoWidth = 5;
    EXPECT_FALSE(ReadImage(testsupport::CommonDataImage(spec), record));
    EXPECT_EQ(record.videoWidth, 5u);
}

TEST_F(CommonDataTest, KeyMapsOfEveryShapeKeepTheFieldsBehindThem)
{
    Install();
    Declare("CAR_ACCEL", "Keyboard", "Z");
    kaDev::RegisterBinding("X", "Keyboard", 0, 0, 0, 3, 0, "CAR_BRAKE"); // category 3
    // 300 bindings: the first 256 are kept, the rest read and dropped.
    testsupport::CommonDataSpec spec;
    // Even entries are CAR_BRAKE and odd ones CAR_ACCEL, so the 256 kept hold 128 of each.
    for (int i = 0; i < 300; ++i)
        spec.bindings.push_back(KeyboardBinding(i % 2 ? "CAR_ACCEL" : "CAR_BRAKE", "Z"));
    // These two lie behind the key map. They come out right only if the 44 surplus bindings are
    // consumed as well.
    spec.width = 800;
    spec.loopBack = 1;
    LocalPlayerData record;
    ASSERT_TRUE(ReadImage(testsupport::CommonDataImage(spec), record));
    EXPECT_EQ(record.keyMap.Count(), 256);
    // The index is the category less one, so 2 counts category 3.
    EXPECT_EQ(record.keyMap.KindCount(2), 128); // CAR_BRAKE's category 3
    EXPECT_EQ(record.videoWidth, 800u);
    EXPECT_TRUE(record.loopBack);

    // A vanished action is dropped, a declared one missing from the save added.
    spec.bindings = {KeyboardBinding("NO_LONGER_DECLARED", "A"), KeyboardBinding("CAR_BRAKE", "Q")};
    ASSERT_TRUE(ReadImage(testsupport::CommonDataImage(spec), record));
    // The same record held 256 entries before, so a read replaces the map rather than adding to
    // it. CAR_BRAKE moves up to the first place and keeps its saved Q, not the declared X;
    // CAR_ACCEL follows with its declared Z.
    ASSERT_EQ(record.keyMap.Count(), 2);
    EXPECT_STREQ(record.keyMap.Get(0).actionName, "CAR_BRAKE");
    EXPECT_STREQ(record.keyMap.Get(0).controlName, "Q");
    EXPECT_STREQ(record.keyMap.Get(1).actionName, "CAR_ACCEL");
    EXPECT_STREQ(record.keyMap.Get(1).controlName, "Z");

    // A wrong magic keeps the map; the fields after it are read from the words behind it.
    spec.keyMapMagic = 0x4B4D4151u;
    spec.width = 640;
    ASSERT_TRUE(ReadImage(testsupport::CommonDataImage(spec), record));
    // These are the two entries from the previous read.
    EXPECT_EQ(record.keyMap.Count(), 2);
    EXPECT_EQ(record.videoWidth, 640u);
}

TEST_F(CommonDataTest, BindingsResolveOnTheConnectedDevicesAndShowTheirTexts)
{
    // The pad has to exist before Install for the input service to find it as joystick 0.
    testsupport::VirtualPad pad({});
    ASSERT_TRUE(pad.Ok()) << SDL_GetError();
    Install();
    Declare("CAR_ACCEL", "Keyboard", "Z");
    Declare("CAR_LEFT", "Pad", "STICK_1_UP");
    DeviceJoystick* joystick = gKaDev.GetJoystick(0);
    ASSERT_NE(joystick, nullptr);
    // Only one text is known. For the keyboard's key the source answers null, and the control's
    // own name "Z" is shown instead.
    SetKeyMapTextSource([](uint64_t id) -> const char* { return id == 55566810 ? "Right stick up" : nullptr; });

    testsupport::CommonDataSpec spec;
    // A retail keyboard of another input layer: its identifier is nobody's here.
    testsupport::SavedBindingSpec key = KeyboardBinding("CAR_ACCEL", "Z");
    key.id.fill(0xAB);
    // A stale text, which the read must replace.
    key.display = "old";
    testsupport::SavedBindingSpec stick;
    stick.action = "CAR_LEFT";
    stick.control = "STICK_1_UP";
    stick.kind = kDeviceJoystick;
    stick.subkind = uint8_t(joystick->subtype);
    stick.id = joystick->GetGuid();
    // It differs from the connected pad's binding in the identifier alone, so that alone decides
    // whether it resolves.
    testsupport::SavedBindingSpec absent = stick;
    absent.id.fill(0x5A); // a pad that is not connected
    spec.bindings = {key, stick, absent};
    LocalPlayerData record;
    ASSERT_TRUE(ReadImage(testsupport::CommonDataImage(spec), record));
    ASSERT_EQ(record.keyMap.Count(), 3);
    EXPECT_EQ(record.keyMap.Get(0).deviceId, Keyboard0Guid()); // takes the keyboard's identifier
    EXPECT_STREQ(record.keyMap.Get(0).displayName, "Z");
    EXPECT_STREQ(record.keyMap.Get(1).displayName, "Right stick up");
    // A keyboard binding with an unknown identifier moves to the present keyboard, but a pad's
    // does not move to another pad. It stays in the map with its own identifier.
    EXPECT_EQ(record.keyMap.ResolveControl(record.keyMap.Get(2)), nullptr); // waits for its pad
    EXPECT_EQ(record.keyMap.Get(2).deviceId, absent.id);
    record.keyMap.ApplyToDevices(config->playerInputConfigs[0]);
    EXPECT_EQ(Action("CAR_ACCEL").bindings[0].control, Key("Z"));
    // Two entries name CAR_LEFT, but the one whose pad is absent is not bound.
    EXPECT_EQ(Action("CAR_LEFT").boundCount, 1);
}

TEST_F(CommonDataTest, TheLongestKeyMapIsWrittenWholeAndAnImageThatDoesNotFitIsNotWritten)
{
    Install();
    // The action must be declared under this very name, or the read below would drop all 256
    // bindings as vanished.
    Declare(std::string(31, 'A').c_str(), "Keyboard", "Z");
    // 256 bindings of the longest names, as a key map block brings them.
    LocalPlayerData record;
    {
        kaStore source;
        source.push_int(SavedKeyMap::kMagic);
        source.push_int(256);
        for (int i = 0; i < 256; ++i) {
            source.push_string(std::string(31, 'A').c_str());
            source.push_string("Z");
            source.push_string(std::string(259, 'D').c_str());
            // After its three strings an entry has 3 + 4 + 2 + 2 + 8 + 2 = 21 further bytes, all
            // zero here.
            for (int j = 0; j < 3 + 4 + 2 + 2 + 8 + 2; ++j)
                source.push_byte(0);
        }
        // Pushing left the position at the end; reading starts from the front.
        source.seek(0);
        record.keyMap.Read(source);
    }
    ASSERT_EQ(record.keyMap.Count(), 256);
    for (int i = 0; i < 256; ++i) { // the longest display names, which reading refreshed
        std::memset(record.keyMap.Get(i).displayName, 'D', 259);
        std::memset(record.keyMap.Get(i).controlName, 'C', 31);
    }
    std::vector<uint8_t> image;
    ASSERT_TRUE(BuildCommonDataFile(record, image));
    // The names alone take 256 * (31 + 31 + 259) = 82176 bytes, so a smaller image would mean that
    // entries or texts were cut.
    EXPECT_GT(image.size(), 80000u);
    LocalPlayerData back;
    ASSERT_TRUE(ReadCommonDataFile(image.data(), uint32_t(image.size()), back));
    EXPECT_EQ(back.keyMap.Count(), 256);

    std::vector<uint8_t> small(8192);
    // When the buffer is too small the result is length 0, not a shortened image that could be
    // taken for a whole one.
    EXPECT_EQ(WriteCommonData(small.data(), uint32_t(small.size()), record), 0u);
}

TEST_F(CommonDataTest, DefaultsResetTheOptionsAndAccountAndRebuildTheKeyMap)
{
    Install();
    Declare("CAR_ACCEL", "Keyboard", "Z");
    Declare("CAR_BRAKE", "Keyboard", "S");
    LocalPlayerData record;
    // Every value set here differs from its default, so a field the reset forgets keeps its old
    // value and fails. autoClutch is set to false because its default is true.
    record.gamma = 0.9f;
    record.stakeValue = 5;
    record.stakeSwitch = record.wheel = record.helpSystem = true;
    record.autoClutch = false;
    record.onlineOptions[2] = true;
    record.antiAliasing = 2;
    std::snprintf(record.languageCode, sizeof record.languageCode, "fr");
    std::snprintf(record.nickname, sizeof record.nickname, "Ace");
    std::snprintf(record.password, sizeof record.password, "hunter2");
    record.SetDefaults();
    EXPECT_EQ(record.gamma, 0.5f);
    EXPECT_EQ(record.stakeValue, 1000);
    EXPECT_FALSE(record.stakeSwitch || record.wheel || record.helpSystem);
    EXPECT_TRUE(record.autoClutch);
    EXPECT_FALSE(record.onlineOptions[2]);
    EXPECT_EQ(record.antiAliasing, 0u);
    EXPECT_STREQ(record.languageCode, "");
    EXPECT_STREQ(record.nickname, "");
    EXPECT_STREQ(record.password, "");
    // Nothing filled this record's map before, so both entries come from SetDefaults, in the order
    // of declaration: entry 1 is CAR_BRAKE on S.
    ASSERT_EQ(record.keyMap.Count(), 2);
    EXPECT_EQ(record.keyMap.ResolveControl(record.keyMap.Get(1)), Key("S"));
}

} // namespace
