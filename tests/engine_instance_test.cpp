/*
 * Runs the engine inside the test process against fake services and scripted modes that append a
 * short text to one shared list, gCalls, whenever the engine calls them. A test registers its
 * fakes, drives the engine by direct calls or through its mode loop, and compares the collected
 * texts, so both the set of calls and their order are checked. Where the engine's destructor is
 * under test, the engine sits in an inner block so that its last calls are logged before the
 * comparison. Tests that replace a global, such as the profile name or the intro pool, put the old
 * value back.
 */
#include "game/gm_base.h"
#include "game_mode_table.h"
#include "game/vehicle/gs_car_display.h"
#include "gs_intro_pool.h"
#include "krv_instance.h"
#include "mode_loop_followers.h"
#include "platform/debugger.h"
#include "player_data/achievements_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> gCalls;

// Service that logs the calls made to it. initResult chooses what Init reports, so false plays a
// service whose installation fails, and group is the update group the engine filters by.
class FakeService : public GameSystem {
public:
    FakeService(std::string serviceName, bool initResult = true, int32_t group = -1)
        : name(std::move(serviceName)), result(initResult)
    {
        updateGroup = group;
    }
    ~FakeService() override { gCalls.push_back("delete " + name); }
    const char* GetName() const override { return name.c_str(); }
    bool Init(EngineInstance* engine) override
    {
        // The base still does its own set-up when the fake is going to report failure; its return
        // value is ignored.
        GameSystem::Init(engine);
        return result;
    }
    void Update(float time, float delta) override
    {
        // Services get time before delta, the reverse of modes and managers. Both are cut to whole
        // numbers, so time 7 and delta 2 give "7,2".
        gCalls.push_back("update " + name + " " + std::to_string(int(time)) + "," + std::to_string(int(delta)));
    }
    void Draw(float delta) override { gCalls.push_back("draw " + name); }
    void Release() override { gCalls.push_back("release " + name); }
    void OnStop() override { gCalls.push_back("stop " + name); }
    void OnStart() override { gCalls.push_back("start " + name); }

    std::string name;
    bool result;
};

struct EngineFixture : ::testing::Test {
    // An engine that is a local of the test body is destroyed after the body's last statement and
    // logs its releases then, so each test must start by emptying the list.
    void SetUp() override { gCalls.clear(); }
};

using EngineInstanceTest = EngineFixture;

TEST_F(EngineInstanceTest, OwnedServicesAreDeletedAndExistingOnesOnlyReleasedInReverseOrder)
{
    // Declared outside the inner block so that it outlives the engine, which must not delete it.
    // Its own "delete existing" is logged only at the end of the test, after the comparison.
    FakeService existing("existing");
    {
        EngineInstance engine(nullptr, 0);
        ASSERT_TRUE(engine.RegisterBuiltService(new FakeService("a"), true, "registerService<A>()"));
        ASSERT_TRUE(engine.RegisterBuiltService(&existing, false, "registerService<B>( gpB )"));
        ASSERT_TRUE(engine.RegisterBuiltService(new FakeService("c"), true, "registerService<C>()"));
        EXPECT_FALSE(existing.IsOwned());
    }
    // The reverse of the registration order a, existing, c. An owned service is deleted right
    // after its own release, before the next one is released; "delete existing" must not appear.
    const std::vector<std::string> expected = {"release c", "delete c", "release existing", "release a", "delete a"};
    EXPECT_EQ(gCalls, expected);
}

// The failure's message box, shown in this process, goes to standard error (the test main
// lets no box wait for a click) and the registration returns.
TEST_F(EngineInstanceTest, FailingFifthServiceLeavesFourReleasedInReverseOrder)
{
    {
        EngineInstance engine(nullptr, 0);
        testing::internal::CaptureStderr();
        for (int i = 1; i <= 5; ++i) {
            // Only the fifth service gets false as its Init result, so s1 to s4 register and the
            // loop stops at s5.
            const bool ok = engine.RegisterBuiltService(new FakeService(std::string("s") + std::to_string(i), i != 5), true,
                                                        "registerService<S>()");
            if (!ok)
                break;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Varossa: registerService<S>() failed!\nCheck ruvane.log for more infos.\n"), std::string::npos)
            << err;
        EXPECT_EQ(engine.GetRegistrationList().size(), 4u);
        // Drops what registering logged, including anything about the failed s5, so that only the
        // engine's destructor is compared below.
        gCalls.clear();
    }
    const std::vector<std::string> expected = {"release s4", "delete s4", "release s3", "delete s3",
                                               "release s2", "delete s2", "release s1", "delete s1"};
    EXPECT_EQ(gCalls, expected);
}

TEST_F(EngineInstanceTest, UpdateServicesPassesTimeThenDeltaAndSkipsOtherGroupsAndDisabled)
{
    EngineInstance engine(nullptr, 0);
    auto* a = new FakeService("a", true, -1);
    auto* b = new FakeService("b", true, 0);
    auto* c = new FakeService("c", true, -1);
    for (GameSystem* s : {static_cast<GameSystem*>(a), static_cast<GameSystem*>(b), static_cast<GameSystem*>(c)})
        engine.RegisterBuiltService(s, true, "t");
    c->SetDisabled(true);
    gCalls.clear();
    // The engine takes delta first and time second, while the service logs time first: 2 and 7
    // come out as "7,2". Group -1 leaves out b, which is in group 0.
    engine.UpdateServices(2.0f, 7.0f, -1);
    engine.DrawServices(2.0f);
    // Drawing does not look at the group, so b is drawn although it was not updated; the disabled
    // c gets neither call.
    const std::vector<std::string> expected = {"update a 7,2", "draw a", "draw b"};
    EXPECT_EQ(gCalls, expected);
    gCalls.clear();
}

TEST_F(EngineInstanceTest, ModeRequestRules)
{
    EngineInstance engine(nullptr, 0);
    EXPECT_EQ(engine.GetActiveGameMode(), 0);
    EXPECT_EQ(engine.GetPreviousGameMode(), -1);

    engine.RequestGameMode(GM_LOGIN);
    // A request takes effect at once, without the loop running: the start mode 0 is already the
    // previous one.
    EXPECT_EQ(engine.GetPreviousGameMode(), 0);
    engine.RequestGameMode(GM_LOGIN); // the active mode again: previous unchanged
    EXPECT_EQ(engine.GetPreviousGameMode(), 0);

    // Two requests in one frame: the second wins, previous is the mode before it.
    engine.RequestGameMode(GM_FREE_RIDE);
    engine.RequestGameMode(GM_MAP);
    EXPECT_EQ(engine.GetActiveGameMode(), GM_MAP);
    // Free ride never ran a frame, yet it counts as the previous mode, not the login before it.
    EXPECT_EQ(engine.GetPreviousGameMode(), GM_FREE_RIDE);

    engine.SetModeChangeLock(true);
    engine.RequestGameMode(GM_SHOP);
    EXPECT_EQ(engine.GetActiveGameMode(), GM_MAP);
    engine.SetModeChangeLock(false);
    engine.RequestGameMode(GM_SHOP);
    EXPECT_EQ(engine.GetActiveGameMode(), GM_SHOP);
}

TEST(GameModeTable, NamesAndRange)
{
    EXPECT_STREQ(GetGameModeName(0), "BOOTMENU");
    EXPECT_STREQ(GetGameModeName(3), "HOME");
    EXPECT_STREQ(GetGameModeName(24), "LOGIN");
    EXPECT_STREQ(GetGameModeName(30), "INTRO DEMO");
    // Valid ids run from 0 to 30. Either side of that range gives a null pointer, not an empty
    // string, so a caller must check before using the name.
    EXPECT_EQ(GetGameModeName(31), nullptr);
    EXPECT_EQ(GetGameModeName(-1), nullptr);
}

// A scripted mode: records its frames, then requests the next mode and exits.
class ScriptedMode : public GameMode {
public:
    ScriptedMode(int32_t modeId, int32_t nextMode) : id(modeId), next(nextMode) {}
    // The engine is reached through its global pointer, which the tests never set themselves. A
    // negative next asks for the program's exit instead of another mode.
    void Update(float delta, float time) override
    {
        // The first step only: the wait frames and fades step the mode further.
        if (stepped)
            return;
        stepped = true;
        gCalls.push_back("frame " + std::to_string(id));
        if (next >= 0)
            gpEngineInstance->RequestGameMode(next);
        else
            gpEngineInstance->RequestExit();
        Exit();
    }
    int32_t id;
    int32_t next;
    bool stepped = false;
};

TEST_F(EngineInstanceTest, LoginReentryStopsAndStartsServicesExceptAfterVideoBumper)
{
    struct Case {
        std::vector<int32_t> route; // modes run in order; the last requests the exit
        std::vector<std::string> expected;
    };
    // In the first route the services stop in reverse order and start in registration order,
    // between the frame of mode 1 and the second login frame. Coming back from the video bumper
    // (18) does neither.
    const Case cases[] = {
        {{GM_LOGIN, GM_FREE_RIDE, GM_LOGIN},
         {"frame 24", "frame 1", "stop b", "stop a", "start a", "start b", "frame 24"}},
        {{GM_LOGIN, GM_VIDEO_BUMPER, GM_LOGIN}, {"frame 24", "frame 18", "frame 24"}},
    };
    for (const Case& c : cases) {
        // The flag is static, so it outlives each engine; without the reset here and after the
        // loop, one case could change the next case or a later test.
        EngineInstance::SetLoginReentryPending(false);
        EngineInstance engine(nullptr, 0);
        engine.RegisterBuiltService(new FakeService("a"), true, "t");
        engine.RegisterBuiltService(new FakeService("b"), true, "t");
        size_t step = 0;
        engine.SetGameModeFactory([&](int32_t id) -> GameMode* {
            // The login occurs twice in a route, so the id alone cannot tell what follows; the
            // factory counts its calls instead. For the route 24, 1, 24 the modes get 1, 24 and -1
            // as their next.
            const int32_t next = step + 1 < c.route.size() ? c.route[step + 1] : -1;
            ++step;
            return new ScriptedMode(id, next);
        });
        engine.RequestGameMode(c.route[0]);
        gCalls.clear();
        engine.RunModeLoop();
        std::vector<std::string> frames;
        // The loop also updates and draws the services, a number of times that does not matter
        // here, so only texts with these three prefixes are kept.
        for (const std::string& call : gCalls)
            if (call.rfind("frame", 0) == 0 || call.rfind("stop", 0) == 0 || call.rfind("start", 0) == 0)
                frames.push_back(call);
        EXPECT_EQ(frames, c.expected);
        gCalls.clear();
    }
    EngineInstance::SetLoginReentryPending(false);
}

// What the loop tells a service that follows it, in order; a frame start before each frame.
TEST_F(EngineInstanceTest, TheModeLoopTellsItsFollowersOfItsStartTheProfileEachModesEndAndItsEnd)
{
    struct LoopRecorder : ModeLoopFollower {
        void ModeLoopStarting() override { gCalls.push_back("loop starts"); }
        void StartupProfileNamed(const char* name) override { gCalls.push_back(std::string("profile ") + name); }
        void ModeEnded() override { gCalls.push_back("mode ended"); }
        void ModeLoopEnded() override { gCalls.push_back("loop ended"); }
        // Frames are counted, not logged: wait frames and fades make their number vary, which
        // would break the exact comparison. The test asks only for two or more, one for each mode.
        void FrameStarting() override { ++frames; }
        int frames = 0;
    };
    // A copy, because the buffer itself is overwritten on the next line.
    const std::string savedProfile = gProfileName;
    std::snprintf(gProfileName, sizeof gProfileName, "%s", "Driver");
    LoopRecorder recorder;
    AddModeLoopFollower(&recorder);
    {
        EngineInstance engine(nullptr, 0);
        engine.SetGameModeFactory([](int32_t id) -> GameMode* {
            return new ScriptedMode(id, id == GM_FREE_RIDE ? GM_MAP : -1);
        });
        engine.RequestGameMode(GM_FREE_RIDE);
        engine.RunModeLoop();
    }
    // The follower list holds a pointer to a local, so it must be taken out before the recorder
    // goes out of scope.
    RemoveModeLoopFollower(&recorder);
    std::snprintf(gProfileName, sizeof gProfileName, "%s", savedProfile.c_str());
    const std::vector<std::string> expected = {
        "loop starts", "profile Driver", "frame " + std::to_string(GM_FREE_RIDE), "mode ended",
        "frame " + std::to_string(GM_MAP), "mode ended", "loop ended"};
    EXPECT_EQ(gCalls, expected);
    EXPECT_GE(recorder.frames, 2);
    EXPECT_FALSE(AnyFollowerHoldsIntroResources());
    gCalls.clear();
}

TEST_F(EngineInstanceTest, TheLivingModeReleasesTheIntroCarsTheCarDisplayStillHolds)
{
    GSIntroPool pool;
    GSIntroPool* savedPool = gpIntroPool;
    gpIntroPool = &pool;
    pool.Init(nullptr);
    {
        GSCarDisplay display;
        ASSERT_TRUE(display.Init(nullptr));
        display.ReserveIntroSlots();
        EngineInstance engine(nullptr, 0);
        // The scripted mode's Update never touches the car display, so the reservation is not
        // given back by the mode's own step.
        engine.SetGameModeFactory([](int32_t id) -> GameMode* { return new ScriptedMode(id, -1); });
        engine.RequestGameMode(GM_LIVING);
        engine.RunModeLoop();
        EXPECT_FALSE(display.IsIntroReserved());
        EXPECT_EQ(display.CountFreeSlots(GSCarDisplay::kSlotTraffic), 8u);
        // The display is released while the pool still exists; the pool follows, and then the
        // saved global pointer returns.
        display.Release();
    }
    pool.Release();
    gpIntroPool = savedPool;
    gCalls.clear();
}

TEST(EngineInstanceDeath, ModeWithoutClassIsFatal)
{
    // The statement runs in a child process, so the forced debugger output and the fatal end do
    // not reach the other tests. No factory is set, and mode 3 has no class to create. The message
    // is a regular expression, hence the escaped brackets.
    EXPECT_DEATH(
        {
            platform::SetDebuggerOutputForced(true);
            EngineInstance engine(nullptr, 0);
            engine.RequestGameMode(GM_HOME);
            engine.RunModeLoop();
        },
        "Fatal: GAME MODE 'HOME' \\(3\\) IS NOT IMPLEMENTED!");
}

TEST_F(EngineInstanceTest, UpdateRunsServicesThenModeThenManagersWithStageBits)
{
    struct RecordingManager : Manager {
        void Update(float delta, float time) override
        {
            gCalls.push_back("manager " + std::to_string(int(delta)) + "," + std::to_string(int(time)));
            stage = gpEngineInstance->GetUpdateStage();
        }
        uint8_t stage = 0;
    };
    struct Mode : GameMode {
        void Update(float delta, float time) override { stage = gpEngineInstance->GetUpdateStage(); }
        uint8_t stage = 0;
    };
    EngineInstance engine(nullptr, 0);
    engine.RegisterBuiltService(new FakeService("a"), true, "t");
    Mode mode;
    auto* manager = new RecordingManager;
    mode.RegisterManager(manager);
    // Set by hand because Update is called directly, without the mode loop, and cleared afterwards
    // so that it does not point at a dead local.
    gpGameMode = &mode;
    gCalls.clear();
    engine.Update(2.0f, 9.0f);
    gpGameMode = nullptr;
    // The same delta 2 and time 9 appear in opposite orders, since a service receives time first
    // and a manager delta first.
    const std::vector<std::string> expected = {"update a 9,2", "manager 2,9"};
    EXPECT_EQ(gCalls, expected);
    // The done bit marks a finished stage. The mode runs with the services' stage done, the
    // manager sees its own stage without that bit, and after Update the managers' stage carries
    // it.
    EXPECT_EQ(mode.stage, EngineInstance::kStageServices | EngineInstance::kStageDone);
    EXPECT_EQ(manager->stage, EngineInstance::kStageManagers);
    EXPECT_EQ(engine.GetUpdateStage(), EngineInstance::kStageManagers | EngineInstance::kStageDone);
    delete manager;
    gCalls.clear();
}

} // namespace

namespace {

TEST(EngineInstanceCarState, MovesCarStateBeforeCarDisplayOnlyWhenAfterIt)
{
    FakeService a("a"), display("display"), b("b"), state("state");
    std::vector<GameSystem*> list = {&a, &display, &b, &state};
    // The state moves to just before the display and the rest keep their order: a, display, b,
    // state becomes a, state, display, b.
    EngineInstance::MoveCarStateBeforeCarDisplay(list, &state, &display);
    EXPECT_EQ(list, (std::vector<GameSystem*>{&a, &state, &display, &b}));

    // The state is already ahead, though not directly in front, and that is enough: nothing moves.
    std::vector<GameSystem*> already = {&state, &a, &display};
    EngineInstance::MoveCarStateBeforeCarDisplay(already, &state, &display);
    EXPECT_EQ(already, (std::vector<GameSystem*>{&state, &a, &display}));

    // The display is not in the list, so there is no place to move to and the list stays as it is.
    std::vector<GameSystem*> missing = {&a, &state};
    EngineInstance::MoveCarStateBeforeCarDisplay(missing, &state, &display);
    EXPECT_EQ(missing, (std::vector<GameSystem*>{&a, &state}));
    gCalls.clear();
}

} // namespace

namespace {

// The engine tells the achievements when the running mode is busy: still waiting its first
// frames, or ending; the popups wait for it.
TEST_F(EngineInstanceTest, TheAchievementsWaitForAModeThatWaitsItsFirstFramesOrEnds)
{
    EngineInstance engine(nullptr, 0);
    const auto busy = &AchievementModeBusy;
    EXPECT_FALSE(busy()) << "no mode";
    {
        // The mode is handed to nobody: its construction alone makes it the one asked about, and
        // after the block the answer is false again.
        GameMode mode;
        mode.SetFadeFlags(GameMode::kFadeFlagsDefault); // the first frames still to wait
        EXPECT_TRUE(busy());
        // Clears only the wait-frames bit; the other default fade flags stay set and do not count
        // as busy.
        mode.SetFadeFlags(GameMode::kFadeFlagsDefault & ~GameMode::kFadeWaitFrames);
        EXPECT_FALSE(busy());
        mode.Exit();
        EXPECT_TRUE(busy());
    }
    EXPECT_FALSE(busy());
}

} // namespace
