// A race recorded and played back on the real physics and car states: a player car driven by
// scripted inputs is recorded, the replay screen's "rpin" plays it through the fade sequence,
// and at every pose frame the re-simulated chassis stands where the recording put it.
#include "disk_car_test.h"

#include "flash/flash_entity.h"
#include "flash/mng_fade.h"
#include "game/mission/replay_config.h"
#include "game/replay_controller.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "physics/fade_requests.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/gs_camera.h"
#include "world/gs_world.h"

#include <cmath>
#include <map>

namespace {

// The driver of the recording: throttle and a steady turn, changing direction half-way.
struct RplScriptedDriver : PhysicsDrivingControl {
    void ApplyDrivingInputs(PhysicsVehicle& vehicle) override
    {
        vehicle.inputs.throttleInput = 0.7f;
        vehicle.inputs.brakeInput = 0.0f;
        vehicle.inputs.steerInput = steps++ < 300 ? 0.3f : -0.2f;
    }
    int32_t steps = 0;
};

class ReplayEndToEndTest : public DiskCarTest {
protected:
    void SetUp() override
    {
        saved = gReplayRecorderConfig;
        const uint32_t config[5] = {2000000, 2, 5, 2, 50};
        std::memcpy(gReplayRecorderConfig.recorderConfig, config, sizeof config);
        gReplayRecorderConfig.shotFrequency[0] = gReplayRecorderConfig.shotFrequency[1] = 1;
        DiskCarTest::SetUp(); // the physics start sets the controller up
        gpCamera = &camera;
        // The camera's own frame steps stay out: only the replay's hand-over is looked at.
        camera.serviceFlags |= 1u << 5;
        gpMngFade = &fade;
        fade.flags = 0;
        // No world streams here: the fade-in's wait finds the ground loaded. The car recovery's
        // below-ground check, which answers pending fades with a fade-in, stays out.
        savedWorld = gpWorld;
        gpWorld = nullptr;
        gPointTransfer.idle = 0;
    }
    void TearDown() override
    {
        gpWorld = savedWorld;
        gPointTransfer.idle = 1;
        gpCamera = nullptr;
        gpMngFade = nullptr;
        scenaric.localPlayer.carState = nullptr;
        gReplayController.movie = nullptr;
        gReplayEnterPending = gReplayFadeActive = false;
        DiskCarTest::TearDown();
        gReplayRecorderConfig = saved;
    }
    // One frame: the physics step, then the car states (and with them the replay's update);
    // a fade ends within its frame.
    void Frame()
    {
        physics->Update(0.0f, 0.01f);
        cars.Update(0.0f, 0.01f);
        fade.flags &= ~MngFade::kFlagRunning;
    }
    static Vec4 Position(const PhysicsVehicle& v) { return v.GetWorldMatrix().row[3]; }

    ReplayRecorderConfig saved;
    GSWorld* savedWorld = nullptr;
    GSScenaric scenaric;
    GSCamera camera;
    MngFade fade;
    ReplayController& replay = gReplayController;
};

TEST_F(ReplayEndToEndTest, ADrivenCarPlaysBackOntoItsRecordedKeys)
{
    ASSERT_TRUE(replay.initialised);
    Matrix44 at;
    at.row[3] = {10.0f, 0.8f, 20.0f, 1.0f};
    CarState* car = cars.SpawnVehicle(10, 0, -1, UINT64_MAX, CarSpawnParams::At(at), -1, 0, kSpawnPlayer);
    ASSERT_NE(car, nullptr);
    PhysicsVehicle* vehicle = car->physicsVehicle;
    ASSERT_NE(vehicle, nullptr);
    scenaric.localPlayer.carState = car;
    {
        PhysicsLock lock;
        vehicle->SetIgnition(true, false);
    }
    for (int i = 0; i < 100; ++i)
        Frame();

    physics->MarkReplayVehicles();
    ASSERT_EQ(physics->GetReplayVehicleCount(), 1);
    replay.Configure(physics->GetReplayVehicleCount());
    ASSERT_GT(replay.frameCount, 600);
    replay.state = ReplayController::kRecording;
    // 6 s of scripted driving; the chassis after every recorded frame.
    RplScriptedDriver driver;
    {
        PhysicsLock lock;
        vehicle->drivingControl = &driver;
    }
    std::map<int32_t, Vec4> recorded;
    for (int i = 0; i < 600; ++i) {
        const int32_t f = replay.frame;
        Frame();
        recorded[f] = Position(*vehicle);
    }
    const int32_t newest = replay.writeFrame;
    const Vec4 end = Position(*vehicle);
    const Vec4 start = recorded[0];
    ASSERT_GT(std::hypot(end.x - start.x, end.z - start.z), 5.0f) << "the car did not drive";

    // Playback: fade-out, replay mode, the first frame, the fade-in.
    camera.activeCamera = &camera.mainCamera;
    camera.activeCameraId = 7;
    EXPECT_FALSE(replay.OnMessage(FlashCode("rpin")));
    EXPECT_EQ(replay.state, ReplayController::kPlaybackRequested);
    bool replayMode = false, fadedIn = false;
    int32_t checked = 0;
    for (int i = 0; i < 2000 && checked < newest / replay.poseInterval; ++i) {
        const int32_t f = replay.frame;
        const bool playing = replay.state == ReplayController::kPlaying && replay.groundReady;
        const bool blocked = PeekFadeRequest() == FadeRequest::kFadeOut;
        Frame();
        replayMode = replayMode || camera.replayMode;
        fadedIn = fadedIn || (replayMode && !replay.fadedOut);
        if (!playing || blocked || replay.frame == f || f % replay.poseInterval != 0 || !recorded.count(f))
            continue;
        const Vec4 p = Position(*vehicle), r = recorded[f];
        EXPECT_NEAR(p.x, r.x, 0.05f) << "frame " << f;
        EXPECT_NEAR(p.y, r.y, 0.05f) << "frame " << f;
        EXPECT_NEAR(p.z, r.z, 0.05f) << "frame " << f;
        ++checked;
    }
    EXPECT_EQ(replay.savedCamera, 7);
    EXPECT_TRUE(replayMode);
    EXPECT_TRUE(fadedIn);
    EXPECT_GE(checked, newest / replay.poseInterval - 1);

    // Leaving: the camera goes back to the one saved, the car is driven again.
    camera.requestedView = -1;
    EXPECT_TRUE(replay.OnMessage(FlashCode("rpou")));
    for (int i = 0; i < 2000 && (replay.state != 0 || replay.exitPending); ++i)
        Frame();
    EXPECT_EQ(replay.state, 0);
    EXPECT_FALSE(replay.exitPending);
    EXPECT_FALSE(camera.replayMode);
    EXPECT_EQ(camera.requestedView, 7);
    {
        PhysicsLock lock;
        vehicle->drivingControl = nullptr;
    }
    cars.Release(car, false, false);
}

} // namespace
