// The living room over a scenario service with a spot table of the test's own and the career's
// current house faked through the living room's hooks: the house spot it resolves, where the
// movie says the player came from, the routing of the movie's messages, the lighting after a
// login or a ride, the debug jump and the exits.
#include "../mechanism/mechanism_career.h"
#include "core/logger.h"
#include "flash/flash_entity.h"
#include "game/living/gm_living.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "living_fixture.h"
#include "online/gs_online.h"
#include "player_data/achievements_data.h"
#include "player_data/saved_mailbox.h"
#include "support/log_capture.h"
#include "support/spot_table_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Spots in key order: 0 a challenge, 1 a house of sub-kind 1, 2 "EPH_A" and 3 "EPH_B" houses
// of sub-kind 2.
struct LivingWorld {
    // Members are built in this order and destroyed in reverse, so the engine is up before the
    // scenario service and the movie and goes last.
    EngineInstance engine{nullptr, 0};
    GSScenaric scenaric;
    // Attach is given only a pointer and a size, so the bytes stay here for as long as the world
    // does and must not be resized afterwards.
    std::vector<uint8_t> table;
    // 99 matches none of the keys 1 to 4, so the first resolve has to fall back. The hooks read
    // and write this field, so a resolved house stays current for later calls.
    uint64_t house = 99;
    // Each key the room sets, in order, so that a test can tell a repeated write from no write.
    std::vector<uint64_t> housesSet;
    FlashServicePlayer movie{livingfixture::MarketMovie()};

    // The hooks installed here capture this object, so a world must stay where it was built and
    // only one can serve at a time.
    LivingWorld()
    {
        testsupport::MainSpot challenge{1, "ECH_1", 1.0f, 2.0f, SpotData::kChallenge};
        testsupport::MainSpot first{2, "EPH_S", 5.0f, 6.0f, SpotData::kHouse};
        first.subKind = 1;
        // Keys run one ahead of indices: this house has key 3 and index 2. It is the first of
        // sub-kind 2, which makes it the fallback the tests expect.
        testsupport::MainSpot a{3, "EPH_A", 10.0f, 30.0f, SpotData::kHouse};
        a.subKind = 2;
        a.y = 20.0f;
        testsupport::MainSpot b{4, "EPH_B", 40.0f, 60.0f, SpotData::kHouse};
        b.subKind = 2;
        b.level = 3;
        table = testsupport::WriteSpotTableEntry(testsupport::WriteMainSpotTable({challenge, first, a, b}));
        scenaric.GetSpotTables().world.Attach(table.data(), uint32_t(table.size()));
        LivingTestSeam& hooks = GetLivingTestSeam();
        hooks.currentHouse = [this] { return house; };
        hooks.setCurrentHouse = [this](uint64_t key) {
            housesSet.push_back(key);
            house = key;
        };
    }
    ~LivingWorld()
    {
        // The hooks and the news flag outlive the world. Hooks left in place would call into a
        // destroyed object, and a news item left open would swallow the next test's "vgcd".
        GetLivingTestSeam() = LivingTestSeam{};
        gpOnline->SetNewsOpen(false);
        scenaric.demoMoviePending = 0;
    }
    // The previous mode, then the living room.
    void ComeFrom(int32_t previous)
    {
        // Both requests are needed, in this order: the first one becomes the previous mode that
        // the living room looks at when it starts.
        engine.RequestGameMode(previous);
        engine.RequestGameMode(GM_LIVING);
    }
};

} // namespace

TEST(GMLiving, AnUnknownHouseKeyFallsBackToTheFirstHouseOfSubKindTwo)
{
    LivingWorld world;
    // The resolve line is a debug line, so verbose logging is on before the room is built. The
    // constructor itself resolves the spot, hence the capture around it.
    LogSetVerbose(true);
    testsupport::StderrLog log;
    auto mode = std::make_unique<GMLiving>();
    const std::string text = log.Stop();
    LogSetVerbose(false);
    EXPECT_EQ(world.scenaric.currentSpotIndex, 2);
    EXPECT_NE(text.find("[DEBUG] game/living/gm_living.cpp:"), std::string::npos) << text;
    EXPECT_NE(text.find("House spot resolved: index 2, hashcode 0x0000000000000003, position 10.0 20.0 30.0"),
              std::string::npos)
        << text;
    // The fallback also writes its key back: 99 is replaced by 3 with a single write.
    EXPECT_EQ(world.housesSet, std::vector<uint64_t>{3});
    // A current house spot stays; a known key is taken as it is.
    mode->ResolveHouseSpot();
    EXPECT_EQ(world.housesSet.size(), 1u);
    // Index 0 is the challenge, so the current spot no longer counts as a house and the key is
    // looked up again: key 4 gives index 3. The key is set even though it was already the current
    // house.
    world.scenaric.currentSpotIndex = 0;
    world.house = 4;
    mode->ResolveHouseSpot();
    EXPECT_EQ(world.scenaric.currentSpotIndex, 3);
    EXPECT_EQ(world.housesSet.back(), 4u);
}

TEST(GMLiving, WhereFromNamesTheGarageAndTheDressingRoomOnly)
{
    const struct {
        int32_t previous;
        const char* whereFrom;
    } cases[] = {{GM_GARAGE, "garage"}, {GM_DRESSING, "avatar"}, {GM_FREE_RIDE, ""}, {GM_LOGIN, ""}};
    for (const auto& c : cases) {
        LivingWorld world;
        // Blanked first, so the two cases that expect an empty text do not depend on what the
        // fixture's movie holds.
        world.movie.player->SetVariableString("/:WhereFrom", "");
        world.ComeFrom(c.previous);
        GMLiving mode;
        mode.StartWith(world.movie.player);
        EXPECT_EQ(world.movie.Text("/:WhereFrom"), c.whereFrom) << c.previous;
        EXPECT_TRUE(mode.pendingScene);
        mode.Stop();
    }
}

TEST(GMLiving, MessagesGoToTheNewsTheMarketTheAlbumAndTheRankingsInTurn)
{
    LivingWorld world;
    world.ComeFrom(GM_FREE_RIDE);
    GMLiving mode;
    mode.StartWith(world.movie.player);
    MngRankings& rankings = mode.GetRankings();
    // "vgcd" is swallowed while a news item is open; otherwise the rankings take it.
    rankings.backCountdown = 3;
    EXPECT_TRUE(mode.OnFlashMessage(FlashCode("news"), nullptr));
    EXPECT_TRUE(gpOnline->IsNewsOpen());
    EXPECT_TRUE(mode.OnFlashMessage(FlashCode("vgcd"), nullptr));
    EXPECT_EQ(rankings.backCountdown, 3);
    // Closing the news item lets the next "vgcd" through to the rankings.
    EXPECT_TRUE(mode.OnFlashMessage(FlashCode("nehe"), nullptr));
    EXPECT_FALSE(gpOnline->IsNewsOpen());
    EXPECT_TRUE(mode.OnFlashMessage(FlashCode("vgcd"), nullptr));
    EXPECT_EQ(rankings.backCountdown, 2);
    // What the market or the album handles never reaches the rankings.
    EXPECT_TRUE(mode.OnFlashMessage(FlashCode("bids"), nullptr));
    EXPECT_TRUE(mode.OnFlashMessage(FlashCode("pgou"), nullptr));
    EXPECT_EQ(rankings.backCountdown, 2);
    EXPECT_TRUE(mode.OnFlashMessage(FlashCode("chch"), nullptr));
    EXPECT_EQ(rankings.backCountdown, 1);
    // False is the answer for a code that none of the handlers takes.
    EXPECT_FALSE(mode.OnFlashMessage(FlashCode("zzzz"), nullptr));
    // "raou" is handled whatever the rankings answer; "mahe" writes the mail help.
    EXPECT_TRUE(mode.OnFlashMessage(FlashCode("raou"), nullptr));
    EXPECT_TRUE(mode.OnFlashMessage(FlashCode("mahe"), nullptr));
    EXPECT_EQ(world.movie.Text("/:mails_help "), "There's no new mail");
    mode.Stop();
}

TEST(GMLiving, AfterTheLoginTheRoomStaysDarkUntilTheShortIntroStopsAfterARideItIsLitAtOnce)
{
    for (const int32_t previous : {int32_t(GM_LOGIN), int32_t(GM_FREE_RIDE)}) {
        LivingWorld world;
        EntityCinematic intro;
        // Finished and stopOnSkip are set beforehand so that the checks below can see the room
        // clear both when it takes the short intro.
        intro.flags = EntityCinematic::kFlagFinished;
        intro.stopOnSkip = true;
        std::string asked;
        // Answers only for the house with key 3, the one the room falls back to, and notes the
        // name asked for.
        GetLivingTestSeam().findSectorCinematic = [&](const uint8_t* spot, const char* name) {
            asked = name;
            return spot && SpotData::Key(spot) == 3 ? &intro : nullptr;
        };
        world.ComeFrom(previous);
        GMLiving mode;
        mode.StartWith(world.movie.player);
        SceneInterior& interior = mode.GetLiving().GetInterior();
        // No interior is streamed in here, so its state is set by hand for Update to go on to the
        // intro.
        interior.state = SceneInterior::kLive;
        mode.Update(0.016f, 0.0f);
        EXPECT_TRUE(mode.introHandled) << previous;
        if (previous == GM_LOGIN) {
            EXPECT_FALSE(mode.IsInteriorLit());
            EXPECT_EQ(asked, "C_INTRO_SHORT");
            ASSERT_EQ(mode.GetShortIntro(), &intro);
            EXPECT_FALSE(intro.stopOnSkip);
            EXPECT_FALSE(intro.IsFinished());
            // Another frame does not light the room; the stop event for the short intro does.
            mode.Update(0.016f, 0.0f);
            EXPECT_FALSE(mode.IsInteriorLit());
            mode.OnCinematicEvent(CinematicPlayer::kEventStopRequested, &intro);
            EXPECT_TRUE(mode.IsInteriorLit());
        } else {
            EXPECT_TRUE(mode.IsInteriorLit()) << previous;
            // After a ride the short intro is not even looked up.
            EXPECT_TRUE(asked.empty());
        }
        mode.Stop();
        EXPECT_FALSE(mode.IsInteriorLit());
    }
}

TEST(GMLiving, TheSpotCinematicsComeFromTheInteriorsScenarioBank)
{
    LivingWorld world;
    world.ComeFrom(GM_FREE_RIDE);
    GMLiving mode;
    mode.StartWith(world.movie.player);
    SceneInterior& interior = mode.GetLiving().GetInterior();
    const std::vector<uint8_t> spot = testsupport::WriteMainSpotTable({{3, "EPH_A", 10.0f, 30.0f, SpotData::kHouse}});
    EntityCinematic other, intro, loop;
    // Placed ahead of the others in the bank, so a choice by position instead of by name would
    // pick this one.
    other.name = "C_VTOUR_L";
    intro.name = "c_intro"; // names match without regard to case
    loop.name = "C_INT_L";
    for (EntityCinematic* cinematic : {&other, &intro, &loop})
        interior.GetScenario().cinematics.push_back(cinematic);
    interior.spot = spot.data();
    interior.state = SceneInterior::kLive;
    testsupport::StderrLog log;
    mode.Update(0.016f, 0.0f);
    const std::string text = log.Stop();
    EXPECT_EQ(mode.GetIntro(), &intro);
    EXPECT_EQ(mode.GetLoop(), &loop);
    EXPECT_EQ(text.find("Not built"), std::string::npos) << text;
    // The bank and the spot point at locals declared after the mode, which are destroyed before
    // it, so both are detached before the room stops.
    interior.GetScenario().cinematics.clear();
    interior.spot = nullptr;
    mode.Stop();
}

TEST(GMLiving, ADebugJumpLogsTheHouseAndReloadsTheRoom)
{
    LivingWorld world;
    world.ComeFrom(GM_FREE_RIDE);
    GMLiving mode;
    // Set by hand so that the reload's clearing of it shows at the end.
    mode.introHandled = true;
    // Not a house: nothing but the jump's end.
    mode.RequestHouseJump(0);
    mode.Update(0.016f, 0.0f);
    EXPECT_EQ(mode.pendingJump, -1);
    EXPECT_EQ(world.scenaric.currentSpotIndex, 2);
    testsupport::StderrLog log;
    mode.RequestHouseJump(3);
    mode.Update(0.016f, 0.0f);
    const std::string text = log.Stop();
    EXPECT_NE(text.find("[LOG]   game/living/gm_living.cpp:"), std::string::npos) << text;
    EXPECT_NE(text.find("Switching to house spot 3 'LPH_B' at (40.0 0.0 60.0)"), std::string::npos) << text;
    EXPECT_EQ(world.scenaric.currentSpotIndex, 3);
    // The jump takes a spot index but stores the house's key: index 3 gives key 4.
    EXPECT_EQ(world.housesSet.back(), 4u);
    EXPECT_FALSE(mode.introHandled);
    EXPECT_EQ(mode.pendingJump, -1);
}

TEST(GMLiving, TheExitsRequestTheirModes)
{
    const struct {
        const char* code;
        int32_t mode;
        // True where the exit takes the loading screen out of the fade flags, which of these four
        // only "gain" does.
        bool loadingCleared;
    } exits[] = {{"gain", GM_GARAGE, true}, {"avin", GM_DRESSING, false}, {"liou", GM_HOME, false},
                 {"gofr", GM_FREE_RIDE, false}};
    for (const auto& e : exits) {
        LivingWorld world;
        world.ComeFrom(GM_FREE_RIDE);
        // Set so that the free ride's clearing of it can be seen; the world's destructor resets it
        // after the other exits.
        world.scenaric.demoMoviePending = 1;
        GMLiving mode;
        mode.StartWith(world.movie.player);
        mode.GetLiving().GetInterior().spot = world.scenaric.GetSpotTables().world.Record(2);
        // FlashCode wants an array of four letters and the terminator, while the table holds plain
        // pointers. The cast is valid only while each code is exactly four letters long.
        EXPECT_TRUE(mode.OnFlashMessage(FlashCode(*reinterpret_cast<const char(*)[5]>(e.code)), nullptr));
        EXPECT_TRUE(mode.IsExitRequested()) << e.code;
        EXPECT_EQ(world.engine.GetActiveGameMode(), e.mode) << e.code;
        EXPECT_EQ((mode.GetFadeFlags() & GameMode::kFadeLoadingScreen) == 0, e.loadingCleared) << e.code;
        const GSScenaric::PendingCinematic& outro = world.scenaric.pendingCinematic;
        // Leaving for the free ride also queues the house's outro cinematic; the other exits must
        // leave nothing pending.
        if (e.mode == GM_FREE_RIDE) {
            EXPECT_EQ(world.scenaric.demoMoviePending, 0);
            EXPECT_TRUE(outro.flag);
            EXPECT_EQ(outro.folder, "level\\rided\\spots\\");
            EXPECT_EQ(outro.cinematicName, "C_OUTRO");
            EXPECT_EQ(outro.gameModeId, GM_FREE_RIDE);
        } else {
            EXPECT_FALSE(outro.flag) << e.code;
        }
        mode.GetLiving().GetInterior().spot = nullptr;
        mode.Stop();
    }
}

// The news are the mailbox's visible messages: "/:num_news" counts from 1 among them (a message
// in another player's language is skipped), "news" shows one, "nede" removes it and the
// count follows.
TEST(GMLiving, TheNewsShowAndDeleteTheMailboxsVisibleMessages)
{
    MechanismCareerScope career;
    LivingWorld world;
    world.ComeFrom(GM_FREE_RIDE);
    SavedMailbox& mailbox = career.Career().GetMailbox();
    for (const char* title : {"first", "second", "hidden"}) {
        NewsMessage message;
        message.layout = 1;
        message.language = LanguageCodeValue(std::string(title) == "hidden" ? "ch" : "us");
        std::snprintf(message.title, sizeof message.title, "%s", title);
        std::snprintf(message.text, sizeof message.text, "text of %s", title);
        mailbox.AddMessage(message);
    }
    ASSERT_EQ(mailbox.CountVisible(), 2);
    // Copied before the deletion shifts the messages, and read from the mailbox so that the test
    // assumes no order. Index 1 here is number 2 in the movie, which counts from 1.
    const std::string secondTitle = mailbox.GetVisibleMessage(1).title;
    GMLiving mode;
    mode.StartWith(world.movie.player);
    world.movie.player->SetVariableInt("/:num_news", 2);
    EXPECT_TRUE(mode.OnFlashMessage(FlashCode("news"), nullptr));
    EXPECT_EQ(world.movie.Text("/:NewsTitle"), secondTitle);
    EXPECT_TRUE(mode.OnFlashMessage(FlashCode("nede"), nullptr));
    EXPECT_EQ(mailbox.CountVisible(), 1);
    EXPECT_NE(std::string(mailbox.GetVisibleMessage(0).title), secondTitle);
    EXPECT_EQ(world.movie.Text("/:nb_news"), "1");
    // A number past the visible messages shows and removes nothing.
    world.movie.player->SetVariableInt("/:num_news", 2);
    EXPECT_TRUE(mode.OnFlashMessage(FlashCode("nede"), nullptr));
    EXPECT_EQ(mailbox.CountVisible(), 1);
    mode.Stop();
}

// The achievements ask the living room whether it plays a cinematic, while it runs: its short
// intro holds the popups back while it plays.
TEST(GMLiving, WhileItRunsTheRoomTellsTheAchievementsWhetherACinematicPlays)
{
    LivingWorld world;
    EntityCinematic intro;
    GetLivingTestSeam().findSectorCinematic = [&](const uint8_t* spot, const char*) {
        return spot && SpotData::Key(spot) == 3 ? &intro : nullptr;
    };
    world.ComeFrom(GM_LOGIN);
    GMLiving mode;
    mode.Start();
    // A reference to the hook itself, not a copy. It is called only until Stop, which empties the
    // hook.
    const auto& playing = GetAchievementHooks().livingCinematic;
    ASSERT_TRUE(playing);
    EXPECT_FALSE(playing());
    mode.GetLiving().GetInterior().state = SceneInterior::kLive;
    mode.Update(0.016f, 0.0f);
    ASSERT_EQ(mode.GetShortIntro(), &intro);
    // Only the state bits are replaced; the other flags keep their values.
    intro.flags = uint8_t((intro.flags & ~EntityCinematic::kStateMask) | EntityCinematic::kStatePlaying);
    EXPECT_TRUE(playing());
    intro.flags = uint8_t(intro.flags & ~EntityCinematic::kStateMask);
    EXPECT_FALSE(playing());
    mode.Stop();
    // The hook is global and answers for this room, so it must not stay behind once the room has
    // stopped.
    EXPECT_FALSE(GetAchievementHooks().livingCinematic);
}
