/*
 * Checks the cinematic manager by what it does to registered cinematics: which ones it updates,
 * finds, stops, skips and shifts. The recording cinematic is its own listener, so events sent to
 * the listener and calls made on the cinematic land in one object that a test reads back. Tests
 * register raw pointers with a manager on the stack, set the cinematic's fields directly, and then
 * drive the manager by an update, a stop or an origin shift. The manager also publishes itself
 * through a global pointer; the service and the menu input are never handed to it.
 */
#include "config/gs_config.h"
#include "game/cinematic/cinematic_player.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "input/input_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// A cinematic that records its events and the calls the manager makes.
struct TestCinematic : EntityCinematic, CinematicPlayer {
    // Event codes in order of arrival; tests compare the whole list or count one code in it.
    std::vector<int32_t> events;
    int updates = 0, finished = 0;

    explicit TestCinematic(bool playing = true, bool cameraLess = false)
    {
        // Without itself as listener the cinematic would record no events.
        listener = this;
        // Playing is set as a bare flag, with no start call, so the event list is still empty when
        // a test begins.
        if (playing)
            flags = kFlagPlayingBit;
        if (cameraLess)
            recordFlags32 |= kRecordBackground;
    }
    bool OnCinematicEvent(int32_t event, EntityCinematic*) override
    {
        events.push_back(event);
        return true;
    }
    // Counts the call and leaves currentTime alone, so a time chosen by a test is not advanced
    // here.
    void Update(void*, float, double) override { ++updates; }
    void StopAndFinish() override { ++finished; }
};

// The first player's two menu actions, for the skip input.
struct MenuInput {
    GSConfig config;
    // Both pointers point into the action array that config owns, so they hold only while that
    // array is not replaced.
    InputAction* pause;
    InputAction* validate;

    MenuInput()
    {
        config.numPlayers = 1;
        config.playerInputConfigs = std::make_unique<PlayerInputConfig[]>(1);
        PlayerInputConfig& player = config.playerInputConfigs[0];
        player.actions = std::make_unique<InputAction[]>(2);
        // Must match the length of the array allocated above.
        player.actionCount = 2;
        std::strcpy(player.actions[0].name, "MENU_PAUSE");
        std::strcpy(player.actions[1].name, "MENU_VALIDATE");
        pause = &player.actions[0];
        validate = &player.actions[1];
    }
    // Assigns the whole state instead of adding bits, so what an earlier, consumed press left
    // behind is gone and the same input can serve several cases.
    void PressValidate() { validate->state = InputAction::kActive | InputAction::kBecameActive | InputAction::kChanged; }
};

} // namespace

TEST(MngCinematics, TwelveSlotsAndTheMainCinematic)
{
    MngCinematics manager;
    EXPECT_EQ(gpMngCinematics, &manager);
    std::vector<std::unique_ptr<TestCinematic>> all;
    // One more than the manager has slots for. Each cinematic has its own allocation, so its
    // address stays put while the vector grows.
    for (int i = 0; i < 13; ++i)
        all.push_back(std::make_unique<TestCinematic>());
    for (auto& c : all)
        manager.Add(c.get());
    EXPECT_EQ(manager.GetMainCount(), 12);
    EXPECT_EQ(manager.GetCurrent(), all[11].get()); // the thirteenth is not registered
    manager.UpdateCinematics(1.0f, 0.1f);
    EXPECT_EQ(all[0]->updates, 1);
    EXPECT_EQ(all[12]->updates, 0);

    manager.Remove(all[11].get());
    // Removing the current cinematic does not promote another, although eleven playing ones
    // remain.
    EXPECT_EQ(manager.GetCurrent(), nullptr);
    EXPECT_EQ(manager.GetMainCount(), 11);
    // The removal is the one event it has received: neither adding nor updating sent it any.
    EXPECT_EQ(all[11]->events, std::vector<int32_t>{CinematicPlayer::kEventRemoved});
    manager.Remove(all[12].get()); // never added: no event
    EXPECT_TRUE(all[12]->events.empty());
}

TEST(MngCinematics, CameraLessCinematicsAreOnlyFoundByTheirFilter)
{
    MngCinematics manager;
    TestCinematic cameraLess(true, true), main(true, false), starting(false, false);
    // Starting but not yet playing, a state the constructor arguments cannot give.
    starting.flags = EntityCinematic::kFlagStarting;
    manager.Add(&cameraLess);
    EXPECT_EQ(manager.GetCurrent(), nullptr);
    EXPECT_EQ(manager.FindPlaying(), nullptr);
    // A camera-less cinematic never became current, so there is nothing to stop and its finish
    // count stays 0.
    manager.StopCurrent();
    EXPECT_EQ(cameraLess.finished, 0);
    manager.Add(&main);
    EXPECT_EQ(manager.FindPlaying(), &main);

    struct Case {
        int32_t filter;
        bool needsSound, includeStarting, expected;
    } cases[] = {{MngCinematics::kFilterCameraLess, false, false, true},
                 {MngCinematics::kFilterMain, false, false, true},
                 {MngCinematics::kFilterAny, true, false, false}, // the first found has no sound
                 {MngCinematics::kFilterMain, true, false, false}};
    for (const Case& c : cases)
        EXPECT_EQ(manager.IsActive(c.filter, c.needsSound, c.includeStarting), c.expected) << c.filter;
    // One voice turns the last row of the table from false to true, with nothing else changed.
    main.voiceCount = 1;
    EXPECT_TRUE(manager.IsActive(MngCinematics::kFilterMain, true, false));

    // With the playing main cinematic gone, only the starting one can satisfy the main filter.
    manager.Remove(&main);
    manager.Add(&starting);
    EXPECT_FALSE(manager.IsActive(MngCinematics::kFilterMain, false, false));
    EXPECT_TRUE(manager.IsActive(MngCinematics::kFilterMain, false, true));
    // A starting cinematic is already current, so the stop reaches it before it plays.
    manager.StopCurrent();
    EXPECT_EQ(starting.finished, 1);
}

TEST(MngCinematics, SkipSendsSixOnlyBeforeTheEndMargin)
{
    MenuInput input;
    struct Case {
        const char* what;
        bool loop, skippable;
        float time;
        bool skipped;
        // Expected number of events with code 6.
        size_t sixes;
    } cases[] = {{"before the margin", false, true, 2.0f, true, 1},
                 {"inside the margin", false, true, 9.5f, true, 0},
                 {"looping", true, true, 2.0f, false, 0},
                 {"not skippable", false, false, 2.0f, false, 0}};
    for (const Case& c : cases) {
        MngCinematics manager;
        TestCinematic cinematic;
        cinematic.loop = c.loop;
        cinematic.recordFlags32 |= c.skippable ? EntityCinematic::kRecordSkippable : 0;
        // With a length of 10, time 2.0 leaves 8 to play and 9.5 leaves 0.5; the margin's edge
        // lies between the two.
        cinematic.duration = 10.0f;
        cinematic.fadeLead = 1000.0f;
        cinematic.currentTime = c.time;
        cinematic.stopOnSkip = true;
        manager.Add(&cinematic);
        // The press must be in place before the update that looks for it. The input is shared by
        // the cases, while manager and cinematic are new for each.
        input.PressValidate();
        manager.UpdateCinematics(c.time, 0.1f);
        EXPECT_EQ(cinematic.skipped, c.skipped) << c.what;
        EXPECT_EQ(size_t(std::count(cinematic.events.begin(), cinematic.events.end(), 6)), c.sixes) << c.what;
        EXPECT_EQ((cinematic.flags & EntityCinematic::kFlagStopRequested) != 0, c.skipped) << c.what;
        // The skip is a stop: its listener hears the request at once.
        EXPECT_EQ(size_t(std::count(cinematic.events.begin(), cinematic.events.end(), 2)), c.skipped ? 1u : 0u)
            << c.what;
        // The press edge is consumed unless skipping is impossible (looping).
        EXPECT_EQ((input.validate->state & InputAction::kBecameActive) == 0, !c.loop) << c.what;
        if (!c.loop) {
            // A consumed press reads as a button held since before: still active, with its edge
            // and change bits cleared.
            EXPECT_EQ(input.validate->state, InputAction::kActive | InputAction::kActiveBefore) << c.what;
        }
    }
}

TEST(MngCinematics, OriginShiftMovesOnlyRootPlacedCinematics)
{
    MngCinematics manager;
    TestCinematic placed, free;
    placed.rootPlaced = true;
    placed.rootTranslation[0] = 100.0f;
    free.rootTranslation[0] = 100.0f;
    // The translation sits in elements 12 to 14, so this root stands at x = 100, the same as
    // rootTranslation.
    const float root[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 0, 0, 1};
    placed.GetCollection().SetRootTransform(root);
    free.GetCollection().SetRootTransform(root);
    manager.Add(&placed);
    manager.Add(&free);
    const Vec4 delta{30.0f, 0.0f, -5.0f, 0.0f}, origin{};
    manager.OnOriginShift(&delta, &origin, &origin);
    // The delta is subtracted: 100 - 30 = 70 in x, and 0 - (-5) = 5 in z.
    EXPECT_FLOAT_EQ(placed.rootTranslation[0], 70.0f);
    EXPECT_FLOAT_EQ(placed.rootTranslation[2], 5.0f);
    EXPECT_FLOAT_EQ(free.rootTranslation[0], 100.0f);
    // The root matrix the cinematic plays through moves with it.
    EXPECT_FLOAT_EQ(placed.GetCollection().RootTransform()[12], 70.0f);
    EXPECT_FLOAT_EQ(placed.GetCollection().RootTransform()[14], 5.0f);
    EXPECT_FLOAT_EQ(free.GetCollection().RootTransform()[12], 100.0f);
}

TEST(MngCinematics, StopDisablesAndFinishesEveryActiveCinematic)
{
    MngCinematics manager;
    GSCinematics service;
    EXPECT_FALSE(service.IsCinematicActive(MngCinematics::kFilterAny, false, false));
    ASSERT_TRUE(manager.Init(nullptr));
    EXPECT_TRUE(manager.IsEnabled());
    // The second one is camera-less: Stop must finish it too, although StopCurrent passes such a
    // cinematic by.
    TestCinematic a, b(true, true);
    manager.Add(&a);
    manager.Add(&b);
    EXPECT_TRUE(service.IsCinematicActive(MngCinematics::kFilterAny, false, false));
    service.Update(1.0f, 0.1f);
    EXPECT_EQ(a.updates, 1);
    manager.Stop();
    EXPECT_FALSE(manager.IsEnabled());
    EXPECT_EQ(a.finished, 1);
    EXPECT_EQ(b.finished, 1);
}
