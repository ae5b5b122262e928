// The tutorial service over hand-made rows and fake hints.
#include "core/ka_store.h"
#include "core/logger.h"
#include "core/name_hash.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_file.h"
#include "flash/mng_flash.h"
#include "game/gs_tutorial.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "game/tutorial_hint.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "platform/case_insensitive_path.h"
#include "platform/file_system.h"
#include "player_data/player_defaults.h"
#include "support/log_capture.h"
#include "support/spot_table_writer.h"
#include "support/temp_dir.h"
#include "support/wav_writer.h"
#include "support/test_deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A hint whose condition the test sets.
class FakeTutorialHint : public TutorialHint {
public:
    FakeTutorialHint() : TutorialHint(0) {}
    bool IsActive() override { return condition; }
    bool IsCompleted() override { return reportsCompleted; }
    void OnShown() override { ++shownCalls; }
    // Starts true so that a test only has to advance time; the delay count runs as soon as the
    // rows are built.
    bool condition = true;
    bool reportsCompleted = false;
    int shownCalls = 0;
};

// The delay is in hundredths of a second, so 250 means 2.5 s. The default text is one that can be
// shown; a test passes "text" to get the placeholder behaviour.
TutorialRow TutRow(const std::string& name, int32_t delay, const std::string& text = "Press it",
                   const std::string& voice = "none")
{
    return TutorialRow{name, "none", text, voice, delay};
}

// Every hint built here is a fake, and its time passes only through the seconds handed to
// UpdateHints, so the timing tests need no clock.
class GSTutorialTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every name but "nokind" has a hint kind.
        tutorial.hintFactory = [](uint32_t code) -> TutorialHint* {
            // A null result makes BuildMessages leave the row out, which is how the tests get a
            // gap between row numbers and message numbers.
            return code == MakeHintCode("nokind") ? nullptr : new FakeTutorialHint;
        };
    }
    void TearDown() override {}
    // The static cast holds only while the fixture's factory builds the messages. The index counts
    // kept messages, not rows.
    FakeTutorialHint& Hint(int32_t i) { return *static_cast<FakeTutorialHint*>(tutorial.GetMessage(i)); }

    GSTutorial tutorial;
};

} // namespace

TEST_F(GSTutorialTest, RowsBecomeHintsWithDelaysAndTheSixtyFifthIsDropped)
{
    // The second row has no hint kind, so "b" becomes message 1 but keeps rowIndex 2. The delays
    // become 250 / 100 = 2.5 s and 1 / 100 = 0.01 s, while 0 stands for the default of 60 s.
    tutorial.BuildMessages({TutRow("a", 0), TutRow("nokind", 5), TutRow("b", 250), TutRow("c", 1)});
    ASSERT_EQ(tutorial.GetMessageCount(), 3);
    EXPECT_FLOAT_EQ(Hint(0).delay, 60.0f);
    EXPECT_FLOAT_EQ(Hint(1).delay, 2.5f);
    EXPECT_EQ(Hint(1).rowIndex, 2);
    EXPECT_FLOAT_EQ(Hint(2).delay, 0.01f);
    EXPECT_EQ(Hint(1).id, CityHash32("b", 1));

    std::vector<TutorialRow> many;
    for (int i = 0; i < 70; ++i)
        many.push_back(TutRow("h" + std::to_string(i), 10));
    GSTutorial full;
    // The fixture sets the factory on its own service only, so a second service needs it copied
    // before its rows are built.
    full.hintFactory = tutorial.hintFactory;
    // The capture has to begin before BuildMessages, which logs the dropped rows while it runs: 70
    // rows against room for 64.
    testsupport::StderrLog capture;
    full.BuildMessages(many);
    const std::string text = capture.Stop();
    EXPECT_EQ(full.GetMessageCount(), 64);
    EXPECT_NE(text.find("More than 64 tutorial message(s) in the database; the rest is dropped"), std::string::npos)
        << text;
}

TEST_F(GSTutorialTest, AMessageShowsOnceItsConditionHeldLongerThanItsDelay)
{
    tutorial.BuildMessages({TutRow("slow", 250), TutRow("also", 250), TutRow("silent", 250, "text")});
    // Five steps of 0.5 add up to exactly 2.5 in binary floating point, so this checks that
    // reaching the delay is not enough. The sixth step brings 3.0 s.
    for (int step = 0; step < 5; ++step)
        tutorial.UpdateHints(0.5f); // 2.5 s: not beyond the delay yet
    EXPECT_FALSE(Hint(0).showing);
    tutorial.UpdateHints(0.5f);
    EXPECT_TRUE(Hint(0).showing);
    EXPECT_EQ(Hint(0).shownCalls, 1);
    // All three conditions have held for the same 3.0 s, so only the occupied HUD keeps the other
    // two back.
    EXPECT_TRUE(tutorial.IsMessageShown());
    // One message on the HUD at a time.
    EXPECT_FALSE(Hint(1).showing);

    // Its display time runs out: it hides and completes, and the next one shows in its place.
    Hint(0).duration = 1.0f;
    tutorial.UpdateHints(0.6f);
    EXPECT_TRUE(Hint(0).showing);
    // The two steps make 1.2 s against a duration of 1.0 s. The same call that hides hint 0 also
    // shows hint 1, whose delay has already passed.
    tutorial.UpdateHints(0.6f);
    EXPECT_FALSE(Hint(0).showing);
    EXPECT_TRUE(Hint(0).waitingRearm);
    EXPECT_TRUE(Hint(1).showing);
    EXPECT_TRUE(tutorial.IsMessageShown());

    // A row with the placeholder text completes instead of showing, once the HUD is free.
    EXPECT_FALSE(Hint(2).waitingRearm);
    // With no display time left, the next step ends hint 1 and, finding the HUD free, completes
    // hint 2 in the same call.
    Hint(1).duration = 0.0f;
    tutorial.UpdateHints(0.1f);
    EXPECT_TRUE(Hint(1).waitingRearm);
    EXPECT_TRUE(Hint(2).waitingRearm);
    EXPECT_FALSE(tutorial.IsMessageShown());
}

TEST_F(GSTutorialTest, ADisabledConditionResetsTheCountAndACompletedHintDisablesIt)
{
    tutorial.BuildMessages({TutRow("a", 100)});
    // The row's delay is 1.0 s, so the count stops just short of showing. The inactive step that
    // follows must throw these 0.9 s away, not pause them.
    tutorial.UpdateHints(0.9f);
    Hint(0).condition = false;
    tutorial.UpdateHints(0.1f);
    EXPECT_EQ(Hint(0).timer, 0.0f);
    // Completion is noticed even while the condition is false, as it still is here.
    Hint(0).reportsCompleted = true;
    tutorial.UpdateHints(0.1f);
    EXPECT_TRUE(Hint(0).done);
    Hint(0).condition = true;
    // Five times the delay with an active condition: only the done flag can keep the hint hidden
    // now.
    tutorial.UpdateHints(5.0f);
    EXPECT_FALSE(Hint(0).showing);
}

TEST_F(GSTutorialTest, ProgressRoundTripsThroughTheStoreMatchedByHintId)
{
    tutorial.BuildMessages({TutRow("a", 1), TutRow("b", 1), TutRow("c", 1)});
    // Two different flags on two different hints, so a load that mixes up either the flags or the
    // hints is caught.
    Hint(0).waitingRearm = true;
    Hint(2).done = true;
    kaStore store;
    store.begin_write(0x7475);
    tutorial.SaveProgress(store);
    // The size is 2 + 768 + 64 = 834 bytes although only three messages exist: the record is laid
    // out for the full 64 and does not grow with the row count.
    EXPECT_EQ(store.get_size(), 2u + 64u * 12u + 64u);

    // Another build holds the rows in another order and one unknown to the save.
    GSTutorial loaded;
    loaded.hintFactory = tutorial.hintFactory;
    // "c" moves from place 2 to 0 and "a" from 0 to 2, so loading by position would mark the wrong
    // hints. "b" is saved but has no row here, and "new" must keep both flags clear.
    loaded.BuildMessages({TutRow("c", 1), TutRow("new", 1), TutRow("a", 1)});
    ASSERT_EQ(store.begin_read(0x7475), 0);
    loaded.LoadProgress(store);
    EXPECT_EQ(store.has_error(), 0);
    EXPECT_TRUE(loaded.GetMessage(0)->done);
    EXPECT_FALSE(loaded.GetMessage(0)->waitingRearm);
    EXPECT_FALSE(loaded.GetMessage(1)->done);
    EXPECT_FALSE(loaded.GetMessage(1)->waitingRearm);
    EXPECT_TRUE(loaded.GetMessage(2)->waitingRearm);
}

TEST_F(GSTutorialTest, ContextHelpIndicesByMode)
{
    struct Case {
        int32_t mode;
        int32_t kind;
        int32_t index;
    };
    // The kind chooses between entries in modes 2 and 15. An index of -1 means no help, as for
    // mode 7 or for mode 15 with kind 0.
    const Case cases[] = {{1, 0, 14}, {2, 1, 20}, {2, 0, 19}, {10, 0, 23}, {11, 0, 9},
                          {15, 1, 30}, {15, 2, 31}, {15, 0, -1}, {16, 0, 28}, {7, 0, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(GSTutorial::GetContextHelpIndex(c.mode, c.kind), c.index) << c.mode << "/" << c.kind;
    EXPECT_STREQ(GSTutorial::GetHelpName(14), "tut_fr4_pc");
    EXPECT_STREQ(GSTutorial::GetHelpName(31), "tip_drivIn2");
    // Index 31 is the last name; one past it gives null instead of reading beyond the table.
    EXPECT_EQ(GSTutorial::GetHelpName(32), nullptr);
}

// The shops' and estates' help follows the current spot's kind (estates give none for a house).
TEST_F(GSTutorialTest, ContextHelpIndicesOfTheCurrentSpot)
{
    // The global is emptied before the local service is built and put back after the block has
    // destroyed it, so no pointer to the local is left behind.
    GSScenaric* saved = std::exchange(gpScenaric, nullptr);
    {
        GSScenaric scenaric;
        std::vector<testsupport::MainSpot> spots;
        // The sub-kind matters for kind 8 here: 0, 3 and 9 give 7, 6 and 24, and 7 gives none.
        const struct {
            uint8_t kind, sub;
            int32_t index;
        } kinds[] = {{0, 0, 9}, {1, 0, 3}, {3, 0, 1}, {4, 0, 0}, {5, 0, 4}, {6, 0, 8},
                     {8, 0, 7}, {8, 3, 6}, {8, 9, 24}, {8, 7, -1}, {7, 0, -1}};
        for (uint64_t n = 0; n < std::size(kinds); ++n) {
            testsupport::MainSpot spot{n + 1, "S", 0.0f, 0.0f, kinds[n].kind};
            spot.subKind = kinds[n].sub;
            spots.push_back(spot);
        }
        const std::vector<uint8_t> entry = testsupport::WriteSpotTableEntry(testsupport::WriteMainSpotTable(spots));
        scenaric.GetSpotTables().world.Attach(entry.data(), uint32_t(entry.size()));
        // This must come before the loop, which sets currentSpotIndex for the first time.
        EXPECT_EQ(GSTutorial::GetContextHelpIndex(4, 0), -1) << "no current spot";
        for (int32_t n = 0; n < int32_t(std::size(kinds)); ++n) {
            scenaric.currentSpotIndex = n;
            EXPECT_EQ(GSTutorial::GetContextHelpIndex(4, 0), kinds[n].index) << n;
        }
        scenaric.currentSpotIndex = 0;
        EXPECT_EQ(GSTutorial::GetContextHelpIndex(21, 0), -1) << "a house in the estates";
        // Spot 6 is the row {8, 0, 7}, which gives the same index 7 in the estates as in the
        // shops.
        scenaric.currentSpotIndex = 6;
        EXPECT_EQ(GSTutorial::GetContextHelpIndex(21, 0), 7);
    }
    gpScenaric = saved;
}

namespace {

// A file service in a temporary working folder holding one voice file.
class GSTutorialVoiceTest : public GSTutorialTest {
protected:
    void SetUp() override
    {
        GSTutorialTest::SetUp();
        savedFolder = platform::GetCurrentFolder();
        ASSERT_TRUE(platform::SetCurrentFolder(dir.Path().c_str()));
        // Cached lookups of relative paths belong to the previous working folder, so they are
        // dropped on each change of folder, here and in TearDown.
        platform::ClearCaseInsensitivePathCache();
        savedSettings = GetFileServiceSettings();
        GetFileServiceSettings().resPath = "";
        savedLanguage = gPlayerLanguage.code;
        // The code names the folder the voice is read from, so it has to match the "us" in the
        // path written below.
        gPlayerLanguage.code = "us";
        testsupport::WavSpec wav;
        wav.samples.assign(480, 1000);
        const std::vector<uint8_t> image = testsupport::WriteWav(wav);
        dir.WriteFile("Sound/Voices/us/hello.wav", image.data(), image.size());
        ASSERT_TRUE(file.Init(nullptr));
    }
    void TearDown() override
    {
        file.Release();
        GetFileServiceSettings() = savedSettings;
        gPlayerLanguage.code = savedLanguage;
        // The working folder is left before the dir member is destroyed, which happens only after
        // TearDown.
        platform::SetCurrentFolder(savedFolder.c_str());
        platform::ClearCaseInsensitivePathCache();
        GSTutorialTest::TearDown();
    }
    void PumpAWhile()
    {
        // Both conditions are needed: after a Release the voice is no longer pending at once, and
        // only IsBusy keeps the pump going until the outstanding load has ended.
        testsupport::WaitUntil("the end of the voice's load", [this] {
            file.Pump();
            return !tutorial.IsVoicePending() && !file.IsBusy();
        }, std::chrono::milliseconds(1));
    }

    testsupport::TempDir dir;
    std::string savedFolder;
    FileServiceSettings savedSettings;
    std::string savedLanguage;
    GSFile file;
};

} // namespace

TEST_F(GSTutorialVoiceTest, AVoiceNameHoldingAPathLoadsNothing)
{
    for (const char* name : {"../hello", "us/hello", "x\\hello", "..", ""}) {
        EXPECT_FALSE(tutorial.PlayVoice(name)) << name;
        EXPECT_FALSE(tutorial.IsVoicePending()) << name;
        EXPECT_FALSE(tutorial.HoldsVoiceBuffer()) << name;
    }
    // A plain name without a file is refused by the call itself, not later by a failed load.
    EXPECT_FALSE(tutorial.PlayVoice("missing"));
    EXPECT_FALSE(tutorial.HoldsVoiceBuffer());
}

TEST_F(GSTutorialVoiceTest, AVoiceLoadsAsyncAndACompletionAfterReleaseDoesNothing)
{
    ASSERT_TRUE(tutorial.PlayVoice("hello"));
    EXPECT_TRUE(tutorial.IsVoicePending());
    EXPECT_FALSE(tutorial.PlayVoice("hello")); // one voice at a time
    PumpAWhile();
    EXPECT_FALSE(tutorial.IsVoicePending());
    // Without an audio voice the loaded file is not kept.
    EXPECT_FALSE(tutorial.HoldsVoiceBuffer());

    ASSERT_TRUE(tutorial.PlayVoice("hello"));
    // The load is still outstanding here because nothing has pumped since PlayVoice. The later
    // pump lets it finish, so a completion that touched the released service would show in the
    // last two checks.
    tutorial.Release();
    EXPECT_FALSE(tutorial.IsVoicePending());
    EXPECT_FALSE(tutorial.HoldsVoiceBuffer());
    PumpAWhile();
    EXPECT_FALSE(tutorial.IsVoicePending());
    EXPECT_FALSE(tutorial.HoldsVoiceBuffer());
}

// The map hint counts a map opened from free ride, not one opened from another mode.
TEST(GSTutorialMapHint, TheMapHintLearnsOfAMapOpenedFromFreeRide)
{
    EngineInstance engine{nullptr, 0};
    GSTutorial tutorial;
    // No fake factory is set, so the service builds its real hint; the dynamic cast below confirms
    // the type.
    tutorial.BuildMessages({TutRow("map ", 10)});
    auto* hint = dynamic_cast<TutorialHintMap*>(tutorial.GetMessage(0));
    ASSERT_NE(hint, nullptr);
    // The shop comes first because the flag starts clear: after the free ride case it would
    // already be set and this check could prove nothing.
    engine.RequestGameMode(GM_SHOP);
    MngFlash::GoToMap(nullptr);
    EXPECT_FALSE(hint->mapSeenOutsideTutorial);
    engine.RequestGameMode(GM_FREE_RIDE);
    MngFlash::GoToMap(nullptr);
    EXPECT_TRUE(hint->mapSeenOutsideTutorial);
}
