// The profile's driving options handed to the player's car and camera.
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "input/input_config.h"
#include "physics/vehicle/physics_vehicle.h"
#include "player_data/career_hooks.h"
#include "physics/force_feedback_settings.h"
#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"
#include "player_data/player_label_settings.h"
#include "player_data/player_save.h"
#include "render/camera/gs_camera.h"
#include "render/render_player_settings.h"

#include <gtest/gtest.h>

namespace {

// Drives the profile's common data through ApplyControlOptions and reads the result at the far
// end, in the vehicle's options and the camera. The fixture links the global scenario, its local
// player, the car and the physics vehicle to its own members, so a test starts with the whole path
// in place. Other tests call Init and Release and watch the career and renderer hooks appear, read
// the profile and vanish again. The scenario, camera and hooks are process-wide, so the fixture
// unlinks them at the end and each test restores what else it changes.
class ControlOptionsTest : public ::testing::Test {
protected:
    ControlOptionsTest()
    {
        gpScenaric = &scenaric;
        gpCamera = &camera;
        car.carId = 40;
        car.physicsVehicle = &vehicle;
        scenaric.GetLocalPlayer().carState = &car;
        // Only id 40, the fixture's car, can be a bike. A lookup with another id would answer
        // false and the bike rows below would get the pad's sensitivity.
        GetCareerHooks().isBike = [this](uint32_t id) { return id == 40 && bike; };
    }
    ~ControlOptionsTest() override
    {
        scenaric.GetLocalPlayer().carState = nullptr;
        // The hook captured this fixture, so it has to go before the fixture does; a later call
        // would reach a destroyed object.
        GetCareerHooks().isBike = nullptr;
        gpCamera = nullptr;
        gpScenaric = nullptr;
    }
    LocalPlayerData& Common() { return playerData.GetCommonData(); }

    GSPlayerData playerData;
    GSScenaric scenaric;
    GSCamera camera;
    CarState car;
    PhysicsVehicle vehicle;
    bool bike = false;
};

TEST_F(ControlOptionsTest, TheRecordFollowsTheProfileForCarsAndBikes)
{
    // The last two columns are expected results. A car steers with the pad's 0.3 and a bike with
    // the bar's 0.9, wheel or not; linearity is 0.7 with a wheel and 0 without one.
    struct Case {
        bool bike, wheel, autoClutch, hShifter, gearbox;
        float steer, linearity;
    } cases[] = {
        {false, false, true, false, true, 0.3f, 0.0f},
        {false, true, false, true, false, 0.3f, 0.7f},
        {true, false, true, true, false, 0.9f, 0.0f},
        {true, true, false, false, true, 0.9f, 0.7f},
    };
    for (const Case& c : cases) {
        bike = c.bike;
        Common().wheel = c.wheel;
        Common().autoClutch = c.autoClutch;
        Common().hShifter = c.hShifter;
        Common().gearboxMode = c.gearbox;
        // The four values differ, so an option filled from the wrong field shows up in the
        // comparisons.
        Common().padSensitivity = 0.3f;
        Common().barSensitivity = 0.9f;
        Common().linearity = 0.7f;
        Common().quiverSensitivity = 0.25f;
        Common().drivingAidLevel = 2;
        playerData.ApplyControlOptions();
        const VehicleDrivingOptions& o = vehicle.options;
        EXPECT_EQ(o.automatic, c.gearbox) << c.bike << c.wheel;
        EXPECT_EQ(o.steeringWheel, c.wheel);
        EXPECT_EQ(o.hPattern, c.hShifter);
        // The sense turns round here: an automatic clutch means that no clutch pedal is used.
        EXPECT_EQ(o.clutchPedal, !c.autoClutch);
        EXPECT_FLOAT_EQ(o.steerSensitivity, c.steer);
        EXPECT_FLOAT_EQ(o.steerLinearity, c.linearity);
        EXPECT_FLOAT_EQ(o.serviceValue, 0.25f);
    }
}

TEST_F(ControlOptionsTest, TheCameraBitsFollowTheOptionsAndKeepTheirNeighbours)
{
    // One foreign bit is set in each flag word beforehand. Assigning a whole word instead of
    // changing a single bit would lose it.
    camera.requestFlags = GSCamera::kDirectorOn;
    camera.lookFlags = 1u << 1;
    Common().mouseSensitivity = 0.8f;
    Common().mouseInvert = true;
    Common().headTracking = true;
    playerData.ApplyControlOptions();
    EXPECT_FLOAT_EQ(camera.mouseSensitivity, 0.8f);
    EXPECT_EQ(camera.requestFlags, GSCamera::kDirectorOn | GSCamera::kInvertMousePitch);
    // Head tracking owns bit 2, so the word goes from 2 to 6 here and back to 2 after the second
    // call.
    EXPECT_EQ(camera.lookFlags, (1u << 1) | (1u << 2));
    // Switching off needs its own pass, since code that only ever sets bits would get through the
    // first half.
    Common().mouseInvert = false;
    Common().headTracking = false;
    playerData.ApplyControlOptions();
    EXPECT_EQ(camera.requestFlags, GSCamera::kDirectorOn);
    EXPECT_EQ(camera.lookFlags, 1u << 1);
}

TEST_F(ControlOptionsTest, NothingChangesWithoutTheScenarioTheCarOrItsVehicle)
{
    // Both values differ from what each round presets (automatic true, sensitivity 0.5), so any
    // write would be noticed.
    Common().gearboxMode = false;
    Common().mouseSensitivity = 0.8f;
    // Each round breaks one link of the path. The camera stays available throughout, yet it must
    // not change either.
    for (int missing = 0; missing < 3; ++missing) {
        vehicle.options.automatic = true;
        camera.mouseSensitivity = 0.5f;
        if (missing == 0)
            gpScenaric = nullptr;
        else if (missing == 1)
            scenaric.GetLocalPlayer().carState = nullptr;
        else
            car.physicsVehicle = nullptr;
        playerData.ApplyControlOptions();
        EXPECT_TRUE(vehicle.options.automatic) << missing;
        EXPECT_FLOAT_EQ(camera.mouseSensitivity, 0.5f) << missing;
        // All three links are put back, so that the next round misses exactly one.
        gpScenaric = &scenaric;
        scenaric.GetLocalPlayer().carState = &car;
        car.physicsVehicle = &vehicle;
    }
}

TEST_F(ControlOptionsTest, TheLabelsArePublishedWithTheProfilesUnits)
{
    // Init has not been called in this test, so the labels have to be available without it.
    ASSERT_NE(gpPlayerLabelSettings, nullptr);
    EXPECT_TRUE(gpPlayerLabelSettings->labels);
    EXPECT_TRUE(gpPlayerLabelSettings->onlineLabels);
    playerData.SetImperialUnits(true);
    EXPECT_EQ(gpPlayerLabelSettings->units, PlayerLabelSettings::kUnitsImperial);
    playerData.SetImperialUnits(false);
    EXPECT_EQ(gpPlayerLabelSettings->units, 0);
}

TEST_F(ControlOptionsTest, WhileInstalledTheCareersPagesCountInTheProfilesUnits)
{
    ASSERT_TRUE(playerData.Init(nullptr));
    // A reference to the hook itself, not a copy, so the last check sees it emptied by Release.
    const auto& imperial = GetCareerHooks().imperialUnits;
    ASSERT_TRUE(imperial);
    playerData.SetImperialUnits(true);
    // The hook asks the profile at each call: the answer changes with the setting and nothing is
    // installed again.
    EXPECT_TRUE(imperial());
    playerData.SetImperialUnits(false);
    EXPECT_FALSE(imperial());
    playerData.Release();
    EXPECT_FALSE(GetCareerHooks().imperialUnits);
}

TEST_F(ControlOptionsTest, WhileInstalledTheRendererReadsAndKeepsTheDisplaySettings)
{
    const RenderPlayerSettings& render = GetRenderPlayerSettings();
    // This tests whether the hooks are set, not what they return.
    EXPECT_FALSE(render.antiAliasing || render.hdrOutput || render.keepDetailLevel);
    ASSERT_TRUE(playerData.Init(nullptr));
    ASSERT_TRUE(render.antiAliasing && render.hdrOutput && render.keepDetailLevel);
    Common().antiAliasing = 4;
    Common().hdrOutput = true;
    EXPECT_EQ(render.antiAliasing(), 4u);
    EXPECT_TRUE(render.hdrOutput());
    // This hook runs the other way: the renderer hands over a level and the profile keeps it.
    render.keepDetailLevel(1);
    EXPECT_EQ(Common().detailLevel, 1u);
    playerData.Release();
    EXPECT_FALSE(render.antiAliasing || render.hdrOutput || render.keepDetailLevel);
}

TEST_F(ControlOptionsTest, TheInstallationTakesTheDevicesDefaultsAndTheWheelOptionsReachTheRumble)
{
    const int32_t sensitivity = gDefaultSensitivity;
    const float seat[2] = {gDefaultSeatPosition[0], gDefaultSeatPosition[1]};
    // The device defaults must be in place before Init, which copies them into the profile.
    gDefaultSensitivity = 13;
    gDefaultSeatPosition[0] = 0.75f;
    gDefaultSeatPosition[1] = -0.5f;
    ASSERT_TRUE(playerData.Init(nullptr));
    // The device's 13 arrives as 12/15, that is 0.8.
    EXPECT_FLOAT_EQ(Common().padSensitivity, 12.0f / 15.0f);
    EXPECT_FLOAT_EQ(Common().seatHeight, 0.75f);
    EXPECT_FLOAT_EQ(Common().seatPosition, -0.5f);
    // Without the online service the driver has no name.
    ASSERT_NE(playerData.GetSave(), nullptr);
    EXPECT_STREQ(playerData.GetSave()->GetDriver().GetName(), "");

    // The wheel and its inverted force follow the profile at a reset, back to the defaults'
    // at a full one.
    Common().wheel = true;
    Common().forceFeedbackInvert = true;
    playerData.ResetCommonData(false, false);
    EXPECT_TRUE(gPlayerForceFeedbackSettings.wheelPath);
    EXPECT_TRUE(gPlayerForceFeedbackSettings.invert);
    playerData.ResetCommonData(true, true);
    EXPECT_FALSE(gPlayerForceFeedbackSettings.wheelPath);
    EXPECT_FALSE(gPlayerForceFeedbackSettings.invert);
    // A full reset goes back to the device's default.
    EXPECT_FLOAT_EQ(Common().padSensitivity, 12.0f / 15.0f);
    playerData.Release();
    gDefaultSensitivity = sensitivity;
    gDefaultSeatPosition[0] = seat[0];
    gDefaultSeatPosition[1] = seat[1];
}

} // namespace
