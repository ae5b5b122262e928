// The replay recorder's ring, its record formats and stepping, and the replay screen's
// messages, fades and readout.
#include "game/replay_controller.h"

#include "flash/flash_entity.h"
#include "flash/flash_service_player.h"
#include "flash/mng_fade.h"
#include "game/mission/replay_config.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "gs_timer.h"
#include "physics/fade_requests.h"
#include "physics/gs_physics.h"
#include "physics/vehicle/physics_vehicle.h"
#include "player_data/player_label_settings.h"
#include "render/camera/gs_camera.h"
#include "replay_state.h"
#include "support/flash_movies.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the global replay controller: how it lays out its ring, records and plays frames, packs
// inputs and poses, and answers the replay screen. The fixture sets a known recorder configuration
// and a 100000 byte buffer, and puts the globals back afterwards, since every fixture test works
// on the same controller. Tests call Configure with a vehicle count before they record or play, as
// that call divides the buffer. A derived fixture adds a movie, a camera and a timer for the
// screen's messages and readout.
class ReplayControllerTest : public testing::Test {
protected:
    ReplayControllerTest()
    {
        // Kept for the destructor, because the tests change this global configuration freely.
        saved = gReplayRecorderConfig;
        const uint32_t config[5] = {100000, 2, 5, 2, 50};
        std::memcpy(gReplayRecorderConfig.recorderConfig, config, sizeof config);
        // Drops any ring the global controller still has before a new one is set up.
        gReplayController.Release();
        EXPECT_TRUE(gReplayController.Init(100000));
        gReplayController.slowCounter = 0;
    }
    ~ReplayControllerTest() override
    {
        gReplayController.Release();
        gReplayController.movie = nullptr;
        gReplayController.state = 0;
        gReplayEnterPending = gReplayFadeActive = false;
        // One test installs a hook of its own here, which must not answer for later tests.
        gPhysicsWorldHooks.isAreaLoaded = nullptr;
        gReplayRecorderConfig = saved;
        ClearFadeRequests();
    }
    // Records frames while simulating.
    void Record(int32_t frames)
    {
        for (int32_t i = 0; i < frames; ++i)
            gReplayController.RecordStep(true);
    }

    ReplayRecorderConfig saved;
    ReplayController& replay = gReplayController;
};

} // namespace

TEST_F(ReplayControllerTest, ConfigureFitsTheRingIntoTheBuffer)
{
    replay.Configure(1);
    // The intervals build on each other from the configured 2, 5 and 2: inputs every 2 frames,
    // poses every 2 * 5 = 10, snapshots every 10 * 2 = 20.
    EXPECT_EQ(replay.inputInterval, 2);
    EXPECT_EQ(replay.poseInterval, 10);
    EXPECT_EQ(replay.snapshotInterval, 20);
    // 379 frames fit, 380 would not.
    EXPECT_EQ(replay.inputSlots, 189);
    // For one vehicle 379 frames take 18 * 5232 + 37 * 65 + 189 * 9 = 98282 bytes. The 380th would
    // need a 19th snapshot and pass 100000.
    EXPECT_EQ(replay.poseSlots, 37);
    EXPECT_EQ(replay.snapshotSlots, 18);
    // The ring is cut to whole snapshot intervals, 18 * 20 = 360, so its length is shorter than
    // the 379 frames that would fit.
    EXPECT_EQ(replay.frameCount, 360);
    // The areas follow one another in the buffer: inputs of 9 bytes, poses of 65 bytes, then the
    // snapshots.
    EXPECT_EQ(replay.poseArea - replay.inputArea, 189 * 9);
    EXPECT_EQ(replay.snapshotArea - replay.poseArea, 37 * 65);
    replay.Configure(0);
    EXPECT_EQ(replay.frameCount, 0);
    // A zero size or interval leaves a controller uninitialised, and it configures nothing.
    ReplayController fresh;
    EXPECT_FALSE(fresh.Init(0));
    // The fixture restores the configuration, so the zero does not reach other tests.
    gReplayRecorderConfig.recorderConfig[3] = 0;
    EXPECT_FALSE(fresh.Init(100000));
    EXPECT_FALSE(fresh.initialised);
    fresh.Configure(1);
    EXPECT_EQ(fresh.frameCount, 0);
}

// The services below the game follow the one controller through the active replay: its state
// and speed, and the recorder the physics service starts and stops, sized by the configuration
// only when the replay camera has both shot frequencies.
TEST_F(ReplayControllerTest, TheControllerIsTheReplayTheServicesFollow)
{
    ReplayState& active = ActiveReplay();
    ASSERT_EQ(&active, static_cast<ReplayState*>(&gReplayController));
    replay.state = ReplayController::kPlaying;
    replay.slowDivisor = 4;
    EXPECT_TRUE(active.IsPlaying());
    // The speed is the inverse of the divisor, 1 / 4.
    EXPECT_FLOAT_EQ(active.PlaybackSpeed(), 0.25f);
    replay.state = ReplayController::kIdle;
    // Put back by hand because later tests use the same controller.
    replay.slowDivisor = 1;

    const ReplayRecorderConfig before = gReplayRecorderConfig;
    // The fixture has already set up a ring, so it has to go before StartRecorder can show whether
    // it makes one.
    active.StopRecorder();
    EXPECT_FALSE(replay.initialised);
    gReplayRecorderConfig.shotFrequency[0] = 5;
    gReplayRecorderConfig.shotFrequency[1] = 0;
    active.StartRecorder();
    EXPECT_FALSE(replay.initialised) << "one shot frequency unset: no ring";
    gReplayRecorderConfig.shotFrequency[1] = 3;
    active.StartRecorder();
    EXPECT_TRUE(replay.initialised);
    EXPECT_EQ(replay.bufferSize, 100000u);
    gReplayRecorderConfig = before;
}

TEST_F(ReplayControllerTest, ConfigureCountsLargeBuffersInSixtyFourBits)
{
    // No buffer behind it: only the arithmetic is looked at. A 32-bit sum of 32 vehicles would
    // wrap past 4 GB and count far beyond the buffer.
    ReplayController big;
    // Set by hand, because Configure does nothing on a controller that is not initialised.
    big.initialised = true;
    big.bufferSize = 0xFFFFFFF0u;
    big.inputInterval = 2, big.poseInterval = 10, big.snapshotInterval = 20;
    big.Configure(32);
    // Counts in 64 bits itself. Twenty frames of 32 vehicles cost 174464 bytes, so 492360 frames
    // fit with 4294954752. Twenty more give 4295129216, which in 32 bits would wrap to 161920 and
    // seem to fit.
    auto cost = [](uint64_t n) { return 32 * (5232 * (n / 20) + 65 * (n / 10) + 9 * (n / 2)); };
    ASSERT_GT(big.frameCount, 0);
    EXPECT_LE(cost(uint64_t(big.frameCount)), big.bufferSize);
    EXPECT_GT(cost(uint64_t(big.frameCount) + 20), big.bufferSize);
}

TEST_F(ReplayControllerTest, TheWrapMovesTheStartBySnapshotRecordsAndStaysInsideTheRing)
{
    // Each vehicle gets half the buffer, room for 9 snapshots, hence 9 * 20 = 180 frames.
    replay.Configure(2); // 180 frames
    ASSERT_EQ(replay.frameCount, 180);
    replay.state = ReplayController::kRecording;
    Record(180);
    // The 180th frame fills the ring and the write position returns to 0. The start has moved to
    // 40, clear of the frames that are overwritten next.
    EXPECT_EQ(replay.writeFrame, 0);
    EXPECT_EQ(replay.startFrame, 40);
    // 40, 80, 120, 160, then past the end: the start wraps rather than leaving the ring.
    for (int32_t expected : {80, 120, 160, 0}) {
        Record(40);
        EXPECT_EQ(replay.startFrame, expected);
    }
    // The count of recorded frames is not capped by the ring: 180 + 4 * 40 = 340.
    EXPECT_EQ(replay.recordedFrames, 340);
}

TEST_F(ReplayControllerTest, PlaybackFollowsTheNewestFrameWithTheStartAndTheRingsEndWithZero)
{
    replay.Configure(1);
    replay.state = ReplayController::kRecording;
    Record(50);
    replay.state = ReplayController::kPlaying;
    replay.groundReady = true;
    const struct {
        // Frame 50 is the newest after 50 recorded frames, 359 the last of the ring's 360, and 12
        // an ordinary frame with a successor.
        int32_t frame, next;
    } cases[] = {{50, 0}, {359, 0}, {12, 13}};
    replay.startFrame = 0;
    for (const auto& c : cases) {
        // Drops a request left by the case before, so each step starts with no fade waiting.
        ClearFadeRequests();
        replay.frame = c.frame;
        EXPECT_TRUE(replay.PlaybackStep(false));
        EXPECT_EQ(replay.frame, c.next) << c.frame;
    }
    // The newest frame asked for the fade-out of the next loop.
    ClearFadeRequests();
    replay.frame = 50;
    replay.PlaybackStep(false);
    EXPECT_EQ(PeekFadeRequest(), FadeRequest::kFadeOut);
    EXPECT_TRUE(replay.fadeInPending);
}

TEST_F(ReplayControllerTest, UnloadedGroundHoldsTheFrameUntilItLoads)
{
    // Static, so that the lambda can read it without a capture.
    static bool loaded = false;
    gPhysicsWorldHooks.isAreaLoaded = [](const Vec4&, bool, bool) { return loaded; };
    GSScenaric scenaric;
    CarState car;
    PhysicsVehicle vehicle;
    car.physicsVehicle = &vehicle;
    scenaric.localPlayer.carState = &car;
    replay.Configure(1);
    replay.state = ReplayController::kPlaying;
    replay.groundReady = true;
    replay.frame = replay.startFrame = 0;
    // Puts the newest frame well ahead, so no loop back to the start mixes with the waiting.
    replay.writeFrame = 30;
    EXPECT_FALSE(replay.PlaybackStep(false)); // this step advanced, the ground is not there
    EXPECT_FALSE(replay.groundReady);
    ClearFadeRequests();
    // The first step may already have moved the frame, so the waiting is measured from where it
    // stands now.
    const int32_t held = replay.frame;
    EXPECT_FALSE(replay.PlaybackStep(false));
    EXPECT_EQ(replay.frame, held);
    loaded = true;
    // The step that finds the ground loaded only ends the wait. It reports success on the same
    // frame, and the next one advances.
    EXPECT_TRUE(replay.PlaybackStep(false));
    EXPECT_EQ(replay.frame, held);
    EXPECT_TRUE(replay.PlaybackStep(false));
    EXPECT_EQ(replay.frame, held + 1);
    // The scenario is destroyed after the car, so its pointer is cleared first.
    scenaric.localPlayer.carState = nullptr;
}

TEST_F(ReplayControllerTest, SlowFactorTwoAdvancesEverySecondSubStep)
{
    replay.Configure(1);
    replay.state = ReplayController::kPlaying;
    replay.groundReady = true;
    replay.slowFactor = 2;
    replay.writeFrame = 100;
    replay.frame = replay.startFrame = 1;
    std::vector<int32_t> frames;
    for (int i = 0; i < 6; ++i) {
        ClearFadeRequests();
        replay.SlowTick();
        replay.PlaybackStep(false);
        frames.push_back(replay.frame);
    }
    // The first sub-step holds frame 1, then every second one advances: six sub-steps make three
    // frames of progress.
    EXPECT_EQ(frames, (std::vector<int32_t>{1, 2, 2, 3, 3, 4}));
    // slowFactor is the wish, slowDivisor the value in force, which SlowTick brings up to it.
    EXPECT_EQ(replay.slowDivisor, 2);
    EXPECT_FLOAT_EQ(replay.PlaybackSpeed(), 0.5f);
}

TEST(ReplayRecords, InputsRoundTripEveryFieldAndKeepASetEvent)
{
    // Values the record holds exactly: multiples of 1/255 and 1/127, bits, 4-bit fields.
    uint8_t in[kReplayDriverInputBytes] = {};
    in[0] = 13;
    // Six floats fill bytes 4 to 27. The bytes are compared one by one below, so each value must
    // sit on a step of the record, such as 51 / 255 for 0.2.
    const float floats[6] = {51.0f / 255.0f, 1.0f, 0.0f, -127.0f / 127.0f, 64.0f / 127.0f, 204.0f / 255.0f};
    std::memcpy(in + 4, floats, sizeof floats);
    const size_t flags[] = {28, 29, 30, 31, 32, 34, 35, 37, 38, 39};
    for (size_t at : flags)
        in[at] = 1;
    in[33] = 3;
    // A signed byte: -1 is stored as 255 and has to come back with its sign.
    in[36] = uint8_t(int8_t(-1));
    in[40] = 9;
    uint8_t record[kReplayInputBytes];
    EncodeReplayInputs(in, record);
    uint8_t out[kReplayDriverInputBytes] = {};
    DecodeReplayInputs(record, out);
    for (size_t i = 0; i < kReplayDriverInputBytes; ++i)
        EXPECT_EQ(out[i], in[i]) << "byte " << i;
    // Cleared flags, another parts command and the top of each range.
    uint8_t zero[kReplayDriverInputBytes] = {};
    zero[36] = 2;
    // 15 is the highest value that four bits can hold.
    zero[40] = 15;
    EncodeReplayInputs(zero, record);
    uint8_t cleared[kReplayDriverInputBytes] = {};
    DecodeReplayInputs(record, cleared);
    EXPECT_EQ(std::memcmp(cleared, zero, sizeof zero), 0);
    // An event already in the block stays.
    uint8_t block[kReplayDriverInputBytes] = {};
    block[33] = 2;
    in[33] = 1;
    // Encoded again because the event changed. The record now carries event 1 against the waiting
    // event 2, and decoding must not replace it.
    EncodeReplayInputs(in, record);
    DecodeReplayInputs(record, block);
    EXPECT_EQ(block[33], 2);
}

TEST(ReplayRecords, APoseDecodesWithinTheQuantumOfItsRotation)
{
    ReplayPose pose;
    // 0.36 + 0.64 = 1, so the rows form a true rotation with easy numbers.
    const float c = 0.6f, s = 0.8f;
    const float rows[4][4] = {{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {48783.5f, 32.1f, 52610.9f, 1}};
    std::memcpy(pose.rows, rows, sizeof rows);
    // The 9 in each fourth place marks a component the record does not keep, so it must come back
    // as 0.
    const float linear[4] = {1, 2, 3, 9}, angular[4] = {-1, 0.5f, 0, 9};
    std::memcpy(pose.linear, linear, sizeof linear);
    std::memcpy(pose.angular, angular, sizeof angular);
    pose.mark = 2;
    uint8_t record[kReplayPoseBytes] = {};
    EncodeReplayPose(pose, record);
    const ReplayPose back = DecodeReplayPose(record);
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(back.rows[r][k], rows[r][k], 1.0f / 32767.0f);
        EXPECT_EQ(back.rows[r][3], 0.0f);
    }
    // The position is compared byte for byte: unlike the rotation it is not rounded, which would
    // show at coordinates near 50000.
    EXPECT_EQ(std::memcmp(back.rows[3], rows[3], 16), 0);
    EXPECT_EQ(back.linear[2], 3.0f);
    EXPECT_EQ(back.linear[3], 0.0f);
    EXPECT_EQ(back.angular[3], 0.0f);
    EXPECT_EQ(back.mark, 2);
}

namespace {

// Adds what the replay screen works with: an empty movie whose variables the tests read back, a
// camera for the readout's car and a timer whose game speed the messages change.
class ReplayControlsTest : public ReplayControllerTest {
protected:
    ReplayControlsTest()
    {
        replay.movie = movie.player;
        gpCamera = &camera;
    }
    ~ReplayControlsTest() override
    {
        gpCamera = nullptr;
        gpMngFade = nullptr;
    }
    FlashServicePlayer movie{testsupport::FlashEmptyMovie()};
    GSCamera camera;
    GSTimer timer;
};

} // namespace

TEST_F(ReplayControlsTest, SlowCyclesTwoFourOneAsTheDivisorCatchesUp)
{
    for (const char* shown : {"/2", "/4", "/1"}) {
        EXPECT_TRUE(replay.OnMessage(FlashCode("slow")));
        EXPECT_EQ(movie.Text("/:SlowValue"), shown);
        // With the counter at zero the next tick takes over the new factor, without running
        // through the sub-steps in between.
        replay.slowCounter = 0;
        replay.SlowTick();
    }
    EXPECT_EQ(replay.slowDivisor, 1);
}

TEST_F(ReplayControlsTest, PlayPausesAndResumesWithTheTimeScaleItFound)
{
    timer.SetGameSpeed(0.75f);
    EXPECT_TRUE(replay.OnMessage(FlashCode("play")));
    EXPECT_TRUE(replay.paused);
    // Pausing stores the speed it finds, 0.75, and sets 0. The second message puts the stored
    // value back exactly.
    EXPECT_EQ(timer.GetGameSpeed(), 0.0f);
    EXPECT_TRUE(replay.OnMessage(FlashCode("play")));
    EXPECT_FALSE(replay.paused);
    EXPECT_EQ(timer.GetGameSpeed(), 0.75f);
    // With nothing recorded, leaving the screen touches nothing.
    timer.SetGameSpeed(0.5f);
    EXPECT_FALSE(replay.OnMessage(FlashCode("quit")));
    EXPECT_EQ(timer.GetGameSpeed(), 0.5f);
    // With something recorded, quitting restores the speed stored at the pause, so the 0.5 set
    // since then gives way to 0.75.
    replay.recordedFrames = 10;
    replay.OnMessage(FlashCode("quit"));
    EXPECT_EQ(timer.GetGameSpeed(), 0.75f);
}

TEST_F(ReplayControlsTest, TheReadoutShowsGearAndSpeedInEitherUnit)
{
    GSScenaric scenaric;
    CarState car;
    PhysicsVehicle vehicle;
    car.physicsVehicle = &vehicle;
    camera.followedCar = &car;
    PlayerLabelSettings settings;
    gpPlayerLabelSettings = &settings;
    replay.state = ReplayController::kPlaying;
    // 27.78 m/s is 100.008 km/h or about 62.14 mph. The fraction is dropped and the three digits
    // keep their leading zero, hence 062.
    vehicle.speed = 27.78f;
    const struct {
        int32_t units;
        const char *unit, *c, *d, *u;
    } speeds[] = {{0, "Kmh", "1", "0", "0"}, {1, "Mph", "0", "6", "2"}};
    for (const auto& s : speeds) {
        settings.units = s.units;
        replay.Update();
        EXPECT_EQ(movie.Text("/:SpeedUnit"), s.unit);
        EXPECT_EQ(movie.Text("/:Speed_c") + movie.Text("/:Speed_d") + movie.Text("/:Speed_u"),
                  std::string(s.c) + s.d + s.u);
    }
    const struct {
        int32_t gear;
        const char* shown;
    } gears[] = {{0, "R"}, {1, "N"}, {4, "3"}};
    for (const auto& g : gears) {
        vehicle.model.drivetrain.gear = g.gear;
        replay.Update();
        EXPECT_EQ(movie.Text("/:Gear"), g.shown);
    }
    // Settings and car are locals of this test, while the global pointer and the fixture's camera
    // outlive them.
    gpPlayerLabelSettings = nullptr;
    camera.followedCar = nullptr;
}

TEST_F(ReplayControlsTest, RequestReplayAnswersZeroUntilTheFadeInHasEnded)
{
    MngFade fade;
    gpMngFade = &fade;
    fade.flags = 0;
    PushFadeRequest(FadeRequest::kFadeOut);
    replay.Update(); // the fade-out starts
    EXPECT_TRUE(fade.flags & MngFade::kFlagRunning);
    replay.OnMessage(FlashCode("rqre"));
    EXPECT_EQ(movie.player->GetVariableInt("/:IsRequestReplay"), 0);
    // Nothing runs the fade here, so clearing the flag stands for its end.
    fade.flags &= ~MngFade::kFlagRunning;
    PushFadeRequest(FadeRequest::kFadeIn);
    replay.Update(); // the fade-out has ended and is held; the fade-in starts
    EXPECT_TRUE(fade.flags & MngFade::kFlagFadeIn);
    replay.OnMessage(FlashCode("rqre"));
    EXPECT_EQ(movie.player->GetVariableInt("/:IsRequestReplay"), 0);
    fade.flags &= ~MngFade::kFlagRunning;
    // The controller learns only in Update that the fade-in has ended, so the request is answered
    // with 1 after this call.
    replay.Update();
    replay.OnMessage(FlashCode("rqre"));
    EXPECT_EQ(movie.player->GetVariableInt("/:IsRequestReplay"), 1);
}
