// The steering force feedback of the player's vehicle over flat curves: one wheel path and
// one rumble path, the strength rules and the impact level.
#include "collision_world_fixture.h"
#include "flash/flash_input_ui_hooks.h"
#include "flash/flash_popup.h"
#include "flash/mng_fade.h"
#include "game/gm_base.h"
#include "support/replay_speed.h"
#include "game/scenaric/gs_scenaric.h"
#include "input/input_config.h"
#include "physics/force_feedback_output.h"
#include "physics/force_feedback_settings.h"

namespace {

// Runs the force feedback update by hand and reads the result from the global output. SetUp makes
// a car with fixed wheel forces the player's vehicle, supplies a capable device and selects the
// wheel path. Step then runs one update without a physics step, so forces and speed stay as the
// test wrote them. Hooks, settings and pointers are global, so TearDown resets them before the
// base class releases the service.
class ForceFeedbackTest : public testsupport::CollisionWorldTest {
protected:
    void SetUp() override
    {
        CollisionWorldTest::SetUp();
        service->Update(0.0f, 0.01f); // a running frame: not paused
        ResetInputConfig();
        // The factors are all 1, so acceleration and speed do not scale the expected centring
        // force.
        for (int i = 0; i < 3; ++i) {
            gForceFeedback.loadFromAccel[i] = float(i) - 1.0f;
            gForceFeedback.loadFactor[i] = 1.0f;
            gForceFeedback.speedFactorCurve[i + 1] = CurvePoint{float(i) * 10.0f, 1.0f};
        }
        gForceFeedbackOutput.Reset();
        gForceFeedbackHooks = ForceFeedbackHooks{};
        gForceFeedbackScreenHooks = ForceFeedbackScreenHooks{};
        gForceFeedbackHooks.device = [](bool) { return ForceFeedbackDeviceCaps{true, true, true, true}; };
        gPlayerForceFeedbackSettings.wheelPath = true;
        scenaric.playerVehicle = &car;
        gpScenaric = &scenaric;
        gPhysicsScenarioHooks.playerVehicle = [] { return gpScenaric ? gpScenaric->playerVehicle : nullptr; };
        service->forceFeedbackEnabled = 1;
        car.chassis = BodyID(1);
        car.mass = 1000.0f;
        car.wheelLateralForce[0] = car.wheelLateralForce[1] = -1200.0f;
        car.wheelLateralForce[2] = car.wheelLateralForce[3] = 9999.0f; // never read
    }
    void TearDown() override
    {
        gpScenaric = nullptr;
        gPhysicsScenarioHooks.playerVehicle = nullptr;
        gpGameMode = nullptr;
        testsupport::SetReplaySpeed();
        gForceFeedbackHooks = ForceFeedbackHooks{};
        gForceFeedbackScreenHooks = ForceFeedbackScreenHooks{};
        gPlayerForceFeedbackSettings = PlayerForceFeedbackSettings{};
        gForceFeedbackOutput.Reset();
        // The car is a member and outlives the service, so it gives up its body id here first.
        car.chassis = BodyID();
        CollisionWorldTest::TearDown();
    }
    void Step() { service->UpdateForceFeedback(0.01f); }

    GSScenaric scenaric;
    PhysicsVehicle car;
};

// The centring force is the wheel force over 0.8 K: 1200 / 2400 = 0.5 at strength 1, and 1200 /
// 5200, about 0.23, at strength 0.5. The damper is half the strength at rest and 0 at 14 m/s.
// Without wheels or mass the centring force is 0 but the damper stays.
TEST_F(ForceFeedbackTest, TheWheelPathGivesTheCentringForceAndTheSpeedRumble)
{
    struct Case {
        const char* what;
        float strength, speed;
        int32_t wheels;
        float mass;
        float centring, damper;
    };
    const Case cases[] = {
        {"a = 1: K 3000", 1.0f, 0.0f, 4, 1000.0f, 0.5f, 0.5f},
        {"a = 0.5: K 6500", 0.5f, 0.0f, 4, 1000.0f, 1200.0f / (6500.0f * 0.8f), 0.25f},
        {"14 m/s: no speed rumble", 1.0f, 14.0f, 4, 1000.0f, 0.5f, 0.0f},
        {"a bike reads wheel 0 twice", 1.0f, 0.0f, 2, 1000.0f, 0.5f, 0.5f},
        {"no wheels", 1.0f, 0.0f, 0, 1000.0f, 0.0f, 0.5f},
        {"no mass", 1.0f, 0.0f, 4, 0.0f, 0.0f, 0.5f},
    };
    for (const Case& c : cases) {
        car.forceFeedbackStrength = c.strength;
        car.linearVelocity = Vec4{c.speed, 0, 0, 0};
        car.wheelCount = c.wheels;
        car.mass = c.mass;
        // With two wheels, wheel 1 gets a force that would spoil the expected 0.5 if it were read.
        car.wheelLateralForce[1] = c.wheels == 2 ? 5000.0f : -1200.0f;
        Step();
        EXPECT_NEAR(gForceFeedbackOutput.forceA, c.centring, 1e-5f) << c.what;
        EXPECT_NEAR(gForceFeedbackOutput.damper, c.damper, 1e-5f) << c.what;
        EXPECT_EQ(gForceFeedbackOutput.mode, ForceFeedbackOutput::kSteeringWithDamper) << c.what;
    }
    gPlayerForceFeedbackSettings.invert = true;
    car.wheelCount = 4;
    car.mass = 1000.0f;
    car.linearVelocity = Vec4{};
    Step();
    EXPECT_NEAR(gForceFeedbackOutput.forceA, -0.5f, 1e-5f);
}

// Mode 13 gives zero and mode 5 gives the usual 0.5. With mode 5 still set, a playing replay is
// then enough to silence the wheel.
TEST_F(ForceFeedbackTest, OutsideTheDrivingModesAndDuringPlaybackEverythingIsZero)
{
    GameMode mode;
    mode.SetModeId(13);
    gpGameMode = &mode;
    Step();
    EXPECT_EQ(gForceFeedbackOutput.forceA, 0.0f);
    EXPECT_EQ(gForceFeedbackOutput.damper, 0.0f);
    mode.SetModeId(5);
    Step();
    EXPECT_NEAR(gForceFeedbackOutput.forceA, 0.5f, 1e-5f);
    gReplayController.state = ReplayController::kPlaying;
    Step();
    EXPECT_EQ(gForceFeedbackOutput.forceA, 0.0f);
}

TEST_F(ForceFeedbackTest, TheFlashServicesFadeAndPopupSilenceTheWheel)
{
    InstallFlashForceFeedbackHooks();
    car.forceFeedbackStrength = 1.0f;
    car.wheelCount = 4;
    // This step shows that the installed hooks alone do not silence the wheel, before the fade and
    // the popup are put in place.
    Step();
    EXPECT_NEAR(gForceFeedbackOutput.forceA, 0.5f, 1e-5f);
    {
        MngFade fade;
        MngFade* savedFade = gpMngFade;
        gpMngFade = &fade;
        fade.flags |= MngFade::kFlagRunning;
        Step();
        EXPECT_EQ(gForceFeedbackOutput.forceA, 0.0f);
        fade.flags &= ~MngFade::kFlagRunning;
        Step();
        EXPECT_NEAR(gForceFeedbackOutput.forceA, 0.5f, 1e-5f);
        // The fade is a local of this block, so the old pointer must be back before the block
        // ends.
        gpMngFade = savedFade;
    }
    FlashPopup popup;
    FlashPopup* savedPopup = gpFlashPopup;
    gpFlashPopup = &popup;
    ASSERT_TRUE(popup.ShowWaiting(0, 1.0f, 0, nullptr, nullptr, false));
    Step();
    EXPECT_EQ(gForceFeedbackOutput.forceA, 0.0f);
    gpFlashPopup = savedPopup;
    ClearFlashForceFeedbackHooks();
    EXPECT_EQ(gForceFeedbackScreenHooks.fadeActive, nullptr);
    EXPECT_EQ(gForceFeedbackScreenHooks.popupShown, nullptr);
}

TEST_F(ForceFeedbackTest, AnImpactRumblesAndThenFadesByAboutSixPercentAStep)
{
    gPlayerForceFeedbackSettings.wheelPath = false;
    VehicleCollisionEvent hit;
    hit.energy = 75000.0f;
    car.AddContactEvent(hit);
    Step();
    EXPECT_EQ(gForceFeedbackOutput.mode, ForceFeedbackOutput::kTwoMotor);
    EXPECT_NEAR(gForceFeedbackOutput.forceA, 0.5f, 1e-5f);
    EXPECT_NEAR(gForceFeedbackOutput.peakA, 0.5f, 1e-5f);
    car.ClearCollisionEvents();
    Step();
    EXPECT_NEAR(gForceFeedbackOutput.forceA, 0.5f * (1.0f - 0.05f * 1.1111112f), 1e-5f);
    // Without a device that qualifies nothing is written.
    gForceFeedbackHooks.device = nullptr;
    // Clears the two-motor mode left by the earlier steps, so kNone below shows that this step
    // wrote nothing.
    gForceFeedbackOutput.Reset();
    Step();
    EXPECT_EQ(gForceFeedbackOutput.mode, ForceFeedbackOutput::kNone);
}

// Between knots the value is linear: x = 0.5 lies halfway from 2 to 4 and gives 3, and x = 2 lies
// halfway from 4 to 0 and gives 2. Outside, -5 takes the first value and 9 the last.
TEST(ThreeKnotCurve, IsFlatOutsideItsKnots)
{
    const float knots[3] = {0.0f, 1.0f, 3.0f}, values[3] = {2.0f, 4.0f, 0.0f};
    const std::pair<float, float> cases[] = {{-5, 2}, {0.5f, 3}, {1, 4}, {2, 2}, {3, 0}, {9, 0}};
    for (const auto& [x, y] : cases)
        EXPECT_FLOAT_EQ(InterpolateThreeKnots(x, knots, values), y) << x;
}

} // namespace
