// The camera service's input: the lock toggle, the head-look channels and mouse look, the
// look-back requests, the cockpit offsets, the camera random source and the replay director.
#include "game/mission/replay_config.h"
#include "game/vehicle/car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/camera_replay_road.h"
#include "render/camera/camera_vehicle.h"
#include "render/camera/gs_camera.h"
#include "render/camera/replay_camera_settings.h"
#include "support/camera_db_writer.h"
#include "support/camera_input_scope.h"
#include "support/camera_service_scope.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <set>

using testsupport::CameraDbSpec;
using testsupport::CameraInputScope;
using testsupport::CameraRecordSpec;

namespace {

// Only these four fields are set; the rest keep the defaults of CameraRecordSpec. The default
// partner 0 names none of the views used here, which are numbered 20 to 22.
CameraRecordSpec InputRecord(int32_t type, const char* name, uint32_t showFlags = 0x1D, uint8_t partner = 0)
{
    CameraRecordSpec record;
    record.type = type;
    record.name = name;
    record.showFlags = showFlags;
    record.partnerView = partner;
    return record;
}

// Each test gets its own service, but the lock flags, the hold time and the replay settings are
// globals that outlive it. The constructor therefore sets the first three to known values and the
// destructor puts the replay settings back, so that no test depends on the one before it.
class CameraInputTest : public testing::Test {
protected:
    CameraInputTest()
    {
        // Lives to the end of the constructor, so what Init writes to stderr is captured rather
        // than mixed into the test output.
        testsupport::StderrLog quiet;
        service->Init(nullptr);
        gCameraLock = 1;
        gCameraSpeedLock = 0;
        // -1 is also what Update leaves behind once it has read a hold, so a test starts with no
        // hold waiting.
        gCameraButtonHoldTime = -1.0f;
    }
    ~CameraInputTest() override
    {
        // Done in the body, while all members still exist. Members are destroyed in reverse order,
        // so image would otherwise free the database bytes before the service scope had ended.
        service->Release();
        gReplayCameraSettings = ReplayCameraSettings{};
        gReplayRecorderConfig = ReplayRecorderConfig{};
    }
    // A chase view (20), its rear partner (21) and a cockpit view (22).
    void LoadViews(uint32_t cockpitFlags = 0x4001D)
    {
        CameraDbSpec spec;
        spec.cycle = {20, 21, 22};
        spec.groups = {{9997, 0, {}},
                       {9998, std::nullopt,
                        {InputRecord(20, "CHASE", 0x1D, 21), InputRecord(21, "REAR", 0x1D, 20),
                         InputRecord(22, "COCKPIT", cockpitFlags)}}};
        image = testsupport::WriteCameraDb(spec);
        // A fatal assertion in a helper leaves only the helper. The calling test goes on, so a
        // failed load also shows up in its later checks.
        ASSERT_TRUE(service->UseDatabase(image.data(), image.size()));
    }

    CameraInputScope input;
    testsupport::CameraServiceScope service;
    // A member and not a local of LoadViews, because the service is handed a pointer into these
    // bytes and goes on being used after LoadViews returns.
    std::vector<uint8_t> image;
};

TEST_F(CameraInputTest, AHoldOverASecondFlipsTheLockOnce)
{
    LoadViews();
    ASSERT_EQ(service->activeCamera->name, "CHASE");
    // The limit is 1 s, so 1.01 passes it: the lock goes from 1 to 0 and Update writes -1 back.
    // That reset is what keeps the second Update from flipping the lock to 1 again.
    gCameraButtonHoldTime = 1.01f;
    service->Update(0.0f, 0.016f);
    EXPECT_EQ(gCameraLock, 0);
    EXPECT_FLOAT_EQ(gCameraButtonHoldTime, -1.0f);
    service->Update(0.0f, 0.016f); // still held, but already read
    EXPECT_EQ(gCameraLock, 0);

    // A fixed mount flips the speed lock instead; a hold of exactly 1 s flips nothing.
    static_cast<CameraVehicle*>(service->activeCamera)->vehFlags |= CameraVehicle::kFixedMount;
    gCameraButtonHoldTime = 1.0f;
    service->Update(0.0f, 0.016f);
    EXPECT_EQ(gCameraSpeedLock, 0);
    gCameraButtonHoldTime = 2.0f;
    service->Update(0.0f, 0.016f);
    EXPECT_EQ(gCameraSpeedLock, 1);
    EXPECT_EQ(gCameraLock, 0);

    // A detached camera flips nothing, and the hold is still read.
    service->SelectCameraById(0, 0, 0.0f);
    // The flags carry over from the steps above, so lock 0 and speed lock 1 mean that neither
    // changed. The hold must still go back to -1, or it would flip a lock as soon as a camera is
    // attached again.
    gCameraButtonHoldTime = 3.0f;
    service->Update(0.0f, 0.016f);
    EXPECT_EQ(gCameraLock, 0);
    EXPECT_EQ(gCameraSpeedLock, 1);
    EXPECT_FLOAT_EQ(gCameraButtonHoldTime, -1.0f);
}

TEST_F(CameraInputTest, HeadLookChannelsFollowTheActionsBeyondTheDeadZone)
{
    // A channel is the action less the dead zone, and 0 within it: 0.6 - 0.1 gives 0.5, while 0.05
    // gives 0. Left and down count positive, right and up negative, so a full right reads -(1.0 -
    // 0.1) = -0.9.
    service->lookDeadZone = 0.1f;
    input.SetAction("CAR_HEAD_LEFT", 0.6f);
    input.SetAction("CAR_HEAD_UP", 0.05f); // within the dead zone
    input.StepActions();
    service->Update(0.0f, 0.016f);
    EXPECT_FLOAT_EQ(service->headLeft, 0.5f);
    EXPECT_FLOAT_EQ(service->headUp, 0.0f);
    input.SetAction("CAR_HEAD_LEFT", 0.0f);
    input.SetAction("CAR_HEAD_RIGHT", 1.0f);
    input.SetAction("CAR_HEAD_UP", 1.0f);
    input.SetAction("CAR_HEAD_DOWN", 0.5f);
    input.StepActions();
    service->Update(0.0f, 0.016f);
    EXPECT_FLOAT_EQ(service->headLeft, 0.0f);
    EXPECT_FLOAT_EQ(service->headRight, -0.9f);
    EXPECT_FLOAT_EQ(service->headUp, -0.9f);
    EXPECT_FLOAT_EQ(service->headDown, 0.4f);
    EXPECT_FALSE(service->mouseLook);
}

// Left and right are two channels for one axis, and at most one of them may be off zero. A move to
// the right must therefore first use up what headLeft holds before headRight starts to grow.
TEST_F(CameraInputTest, MouseLookFillsLeftThenDrainsItBeforeRightAndCentreZeroesAll)
{
    service->lookDeadZone = 0.2f;
    service->mouseSensitivity = 1.0f;
    service->mouseLook = true;
    DeviceControl& button = CameraInputScope::Mouse("BUTTON_0");
    DeviceControl& horizontal = CameraInputScope::Mouse("LEFT");
    CameraInputScope::Hold(button, true);
    horizontal.value = 1.0f; // moved left: 0.2 a frame
    // Four frames of 0.2 reach 0.8, which equals 1 less the dead zone of 0.2; the other six show
    // that it stays there.
    for (int i = 0; i < 10; ++i) {
        service->Update(0.0f, 0.016f);
        EXPECT_LE(service->headLeft, 0.8f);
        EXPECT_FLOAT_EQ(service->headRight, 0.0f);
    }
    EXPECT_FLOAT_EQ(service->headLeft, 0.8f);
    horizontal.value = -1.0f; // back right
    service->Update(0.0f, 0.016f);
    EXPECT_FLOAT_EQ(service->headLeft, 0.6f);
    EXPECT_FLOAT_EQ(service->headRight, 0.0f);
    for (int i = 0; i < 3; ++i)
        service->Update(0.0f, 0.016f);
    // 0.6 less three times 0.2 need not be exactly 0 in floats, hence the tolerance.
    EXPECT_NEAR(service->headLeft, 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(service->headRight, 0.0f);
    // Two frames, because a rounding rest in headLeft could take up the first one. After the
    // second, headLeft must be exactly 0 and headRight must have begun.
    for (int i = 0; i < 2; ++i)
        service->Update(0.0f, 0.016f);
    EXPECT_FLOAT_EQ(service->headLeft, 0.0f);
    EXPECT_LT(service->headRight, 0.0f);
    for (int i = 0; i < 10; ++i)
        service->Update(0.0f, 0.016f);
    EXPECT_FLOAT_EQ(service->headRight, -0.8f);

    // The centre action zeroes all four and keeps them there until the mouse moves them.
    horizontal.value = 0.0f;
    // Gives a second channel something to lose. Before the centre action the four add up to -0.8 +
    // 0.3 = -0.5.
    service->headUp = 0.3f;
    input.SetAction("CAR_HEAD_CENTER", 1.0f);
    input.StepActions();
    service->Update(0.0f, 0.016f);
    EXPECT_FLOAT_EQ(service->headLeft + service->headRight + service->headUp + service->headDown, 0.0f);
    EXPECT_TRUE(service->mouseLook);
    // The button is still held but the mouse has no movement, so nothing may bring the old -0.8
    // back.
    input.StepActions(); // no longer pressed this frame
    service->Update(0.0f, 0.016f);
    EXPECT_FLOAT_EQ(service->headRight, 0.0f);
}

TEST_F(CameraInputTest, LookBackAndNextViewRequestsComeFromTheButtonsAndActions)
{
    LoadViews();
    PhysicsVehicle vehicle;
    service->followedVehicle = &vehicle;
    // Left and right pressed together ask for the look back; letting go of either one ends it.
    input.SetAction("CAR_HEAD_LEFT", 1.0f);
    input.SetAction("CAR_HEAD_RIGHT", 1.0f);
    input.StepActions();
    service->Update(0.0f, 0.016f);
    EXPECT_TRUE(service->requestFlags & GSCamera::kLookBackStart);
    // Update only raises requests and SelectCamera serves them. Where no selection runs, the test
    // clears the flags itself, so that the next check sees a new request and not an old one.
    service->requestFlags = 0;
    // Set by hand, as no selection has served the start request. The end is asked for only from
    // the looking-back state.
    service->serviceFlags |= GSCamera::kLookingBack;
    input.SetAction("CAR_HEAD_RIGHT", 0.0f);
    input.StepActions();
    service->Update(0.0f, 0.016f);
    EXPECT_TRUE(service->requestFlags & GSCamera::kLookBackEnd);

    service->requestFlags = 0;
    service->serviceFlags = 0;
    vehicle.changeViewButton = 1;
    service->Update(0.0f, 0.016f);
    EXPECT_TRUE(service->requestFlags & GSCamera::kNextView);
    // Served by the selection, which has the HUD refresh the car name first.
    static int refreshes = 0;
    // A lambda without captures can reach the counter only if it is static.
    service->hudCarNameRefresh = [](CarState*) { ++refreshes; };
    service->SelectCamera(0.016f);
    EXPECT_EQ(refreshes, 1);
    // The cycle is 20, 21, 22, so the view after CHASE is REAR.
    EXPECT_EQ(service->activeCamera->name, "REAR");
    EXPECT_FALSE(service->requestFlags & GSCamera::kNextView);
    service->followedVehicle = &vehicle;
    service->Update(0.0f, 0.016f);
    EXPECT_TRUE(service->requestFlags & GSCamera::kNextView);
    // The next view waits for the look back, which waits for the next view.
    service->requestFlags = 0;
    // Both buttons are now down and no request is pending. The same Update raises the next view
    // first, and that pending request then holds the look back off.
    vehicle.lookBackButton = 1;
    service->Update(0.0f, 0.016f);
    EXPECT_TRUE(service->requestFlags & GSCamera::kNextView);
    EXPECT_FALSE(service->requestFlags & GSCamera::kLookBackStart);
    // The service belongs to the fixture and outlives this local vehicle, so the pointer has to go
    // before the test body ends.
    service->followedVehicle = nullptr;
}

TEST_F(CameraInputTest, CockpitOffsetsScaleEachSideAndStayInTheirLimits)
{
    // Each sign has its own scale: height 0.01 up and 0.05 down, depth 0.05 and 0.15. So 0.5 gives
    // 0.005 and -0.5 gives -0.075. The last row is out of range and ends at the limits, 0.01 and
    // -0.15, not at 0.04 and -0.6.
    const struct {
        float height, depth, wantHeight, wantDepth;
    } cases[] = {{1, 1, 0.01f, 0.05f}, {-1, -1, -0.05f, -0.15f}, {0.5f, -0.5f, 0.005f, -0.075f}, {4, -4, 0.01f, -0.15f}};
    for (const auto& c : cases) {
        service->SetCockpitOffsets(c.height, c.depth);
        EXPECT_FLOAT_EQ(service->cockpitHeight, c.wantHeight);
        EXPECT_FLOAT_EQ(service->cockpitDepth, c.wantDepth);
    }
    // Written past the setter, to show that Update applies the limits too.
    service->cockpitDepth = 3.0f;
    service->Update(0.0f, 0.016f);
    EXPECT_FLOAT_EQ(service->cockpitDepth, 0.05f);
}

TEST_F(CameraInputTest, TheRandomSourceIsTheLcgAndItsBellStaysWithinItsSpread)
{
    // From state 0 the multiplier drops out, so the first state is the increment alone. The
    // fraction is 7271263 / 8388608, about 0.867.
    service->randomState = 0;
    // 1013904223 = 0x3C6EF35F: its low 23 bits over 2^23.
    EXPECT_FLOAT_EQ(service->NextRandom(), float(0x6EF35F) / 8388608.0f);
    EXPECT_EQ(service->randomState, 1013904223u);
    for (int i = 0; i < 2000; ++i) {
        const float r = service->RandomAround(3.0f, 0.5f);
        ASSERT_GE(r, 2.5f);
        ASSERT_LE(r, 3.5f);
        // Both functions draw from the same state, so the calls are mixed here. The result stays
        // below 1 because 23 bits reach at most 2^23 - 1.
        const float u = service->NextRandom();
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
    }
}

TEST_F(CameraInputTest, NextDirectorShotStepsThroughEightShotsAndWraps)
{
    // Kind 2 is left out and kind 5 comes in four variants, which makes eight shots. The ninth
    // call returns false and is already back at the first shot.
    const int32_t expected[9][2] = {{0, 0}, {1, 0}, {3, 0}, {4, 0}, {5, 0}, {5, 1}, {5, 2}, {5, 3}, {0, 0}};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(service->NextDirectorShot(), i < 8) << i;
        EXPECT_EQ(service->forcedShotKind, expected[i][0]);
        EXPECT_EQ(service->forcedShotVariant, expected[i][1]);
        EXPECT_TRUE(service->requestFlags & GSCamera::kCutForced);
        // The clock is put past the interval so that the next step cuts to the forced shot without
        // waiting.
        EXPECT_FLOAT_EQ(service->directorClock, service->directorInterval + 1.0f);
    }
    service->HoldDirectorShot(false);
    EXPECT_EQ(service->forcedShotKind, -1);
    EXPECT_FALSE(service->requestFlags & GSCamera::kCutForced);
}

TEST_F(CameraInputTest, DirectorIntervalsLieInTheSwapTimesAndShotsAvoidKindTwo)
{
    LoadViews();
    gReplayCameraSettings.swapTime[0] = 2.0f;
    gReplayCameraSettings.swapTime[1] = 6.0f;
    gReplayRecorderConfig.shotFrequency[0] = 1;
    gReplayRecorderConfig.shotFrequency[1] = 1;
    // A followed vehicle that every road shot loses at once (no shot length).
    CarState car;
    PhysicsVehicle vehicle;
    vehicle.chassis = BodyID(0); // any valid body: the cameras only ask whether there is one
    car.physicsVehicle = &vehicle;
    service->followedCar = &car;
    service->followedVehicle = &vehicle;
    // Raised beforehand, so that the check below proves ConfigureDirector drops a waiting view
    // change.
    service->requestFlags |= GSCamera::kNextView;
    service->ConfigureDirector(false, true);
    EXPECT_FALSE(service->requestFlags & GSCamera::kNextView);
    EXPECT_FLOAT_EQ(service->directorClock, 99.0f);
    std::set<std::string> seen;
    int cuts = 0;
    // 4000 steps of 0.05 s make 200 s. Even with the longest interval of 6 s that leaves room for
    // about 33 cuts, well over the 20 asked for.
    for (int i = 0; i < 4000; ++i) {
        const float before = service->directorClock;
        service->StepActiveCamera(0.05f, 0.0f);
        // The clock only goes back when a new shot starts, so a smaller value marks a cut.
        if (service->directorClock < before) {
            ++cuts;
            ASSERT_GE(service->directorInterval, 2.0f);
            ASSERT_LE(service->directorInterval, 6.0f);
            ASSERT_NE(service->shotKind, 2);
        }
        seen.insert(service->activeCamera->name);
    }
    EXPECT_GT(cuts, 20);
    // Road shots and vehicle views both come up.
    EXPECT_TRUE(seen.count("REPLAYROAD"));
    EXPECT_TRUE(seen.count("CHASE") || seen.count("REAR") || seen.count("COCKPIT"));
    service->followedCar = nullptr;
    service->followedVehicle = nullptr;
}

TEST_F(CameraInputTest, ADirectorWithNoViewItMayUseStaysOnTheRoadCamera)
{
    // Only cockpit views, and the director avoids them: its vehicle draw has nothing.
    CameraDbSpec spec;
    spec.cycle = {22};
    spec.groups = {{9997, 0, {}}, {9998, std::nullopt, {InputRecord(22, "COCKPIT", 0x4001D)}}};
    image = testsupport::WriteCameraDb(spec);
    ASSERT_TRUE(service->UseDatabase(image.data(), image.size()));
    gReplayCameraSettings.swapTime[0] = gReplayCameraSettings.swapTime[1] = 0.0f; // a cut every step
    service->ConfigureDirector(true, true);
    for (int i = 0; i < 500; ++i) {
        service->StepActiveCamera(0.05f, 0.0f);
        ASSERT_EQ(service->activeCamera->name, "REPLAYROAD") << i;
        ASSERT_NE(service->shotVariant, 3);
    }
    // The cast checks the type of the camera, where the loop compared only its name.
    auto* road = dynamic_cast<CameraReplayRoad*>(service->activeCamera);
    ASSERT_NE(road, nullptr);
    // The kind the director drew must be the mode the road camera is running.
    EXPECT_EQ(road->shotMode, service->shotKind);
}

} // namespace
