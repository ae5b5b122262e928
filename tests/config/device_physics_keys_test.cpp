// The devices file and the physics file.
#include "config_fixture.h"

#include "input/gs_device.h"
#include "input/ka_dev.h"
#include "krv_instance.h"
#include "render/camera/gs_camera.h"
#include "support/fake_input_backend.h"
#include "input/input_config.h"

namespace {

// Two keyboards (table slots 1 and 2 after the mouse) whose controls the bindings name.
class DeviceKeysTest : public ConfigTest {
protected:
    // Prepares the device table and the players' binding arrays, which must exist before an
    // ADDACTION line can bind anything.
    void SetUp() override
    {
        ConfigTest::SetUp();
        // The limits are set before Init so that the table holds two keyboards and no joystick.
        gKaDev.NbMaxKeyboards = 2;
        gKaDev.NbMaxJoysticks = 0;
        ASSERT_EQ(gKaDev.Init(), 0);
        // These lines ask for two players with four actions each, the range the loop below walks
        // through; they must run before it.
        Run({"NBMAXPLAYERS 2", "NBMAXACTIONSPERPLAYER 4", "NMAXCHANNELPERACTIONS 4"});
        for (int p = 0; p < 2; ++p)
            for (int a = 0; a < 4; ++a)
                Player(p).actions[a].AllocateBindings(4);
    }
    // The device table is global, so it is shut down here and not left to the next test.
    void TearDown() override
    {
        gKaDev.Shutdown();
        ConfigTest::TearDown();
    }
    PlayerInputConfig& Player(int p) { return config->playerInputConfigs[p]; }
    // Returns the table's own control, so tests can compare a binding's pointer with it.
    DeviceControl* Key(int keyboard, const char* name) { return gKaDev.GetDevice(1 + keyboard)->FindControl(name); }

    testsupport::FakeInputBackend backend;
};

TEST_F(DeviceKeysTest, AddActionNamesBindsAndDefines)
{
    Run({R"(ADDACTION "CAR_ACCEL" "ALL" 1 "A" "Keyboard" "ALL" "UP")"});
    for (int p = 0; p < 2; ++p) {
        const InputAction& action = Player(p).actions[0];
        EXPECT_STREQ(action.name, "CAR_ACCEL");
        ASSERT_EQ(action.boundCount, 1);
        EXPECT_EQ(action.bindings[0].control, Key(p, "UP")); // "ALL": keyboard p for player p
        EXPECT_EQ(action.bindings[0].inverted, 0);
    }
    // Two players were bound, but the line leaves a single definition record: "ALL" is expanded
    // for the bindings, not for the definitions.
    ASSERT_EQ(kaDev::BindingCount(), 1);
    const BindingRecord& d = *kaDev::GetBinding(0);
    EXPECT_STREQ(d.deviceName, "Keyboard");
    EXPECT_STREQ(d.controlName, "UP");
    EXPECT_EQ(d.number, 1);
    // Groups are counted from 'A', so "A" is index 0.
    EXPECT_EQ(d.letterIndex, 0);
    ASSERT_NE(d.label, nullptr);
    EXPECT_EQ(d.label->labelStringId, 61656810u);

    // Again: a second binding of the same action; a player beyond the count: definition only.
    Run({R"(ADDACTION "CAR_ACCEL" "0" 1 "A" "Keyboard" "1" "DOWN")",
         R"(ADDACTION "MAP" "2" 2 "B" "Wheel" "0" "X")"});
    // The action name is already in use by player 0, so its slot 0 gains a second binding. Device
    // number "1" picks the second keyboard.
    EXPECT_EQ(Player(0).actions[0].boundCount, 2);
    EXPECT_EQ(Player(0).actions[0].bindings[1].control, Key(1, "DOWN"));
    // Only players 0 and 1 exist, so the "MAP" line for player "2" leaves slot 1 under its start
    // name while still adding the third definition.
    EXPECT_STREQ(Player(0).actions[1].name, "Unamed");
    EXPECT_EQ(kaDev::BindingCount(), 3);
}

// A group is one bit of a 32-bit mask, its index being the character minus 'A'. '`' is 96 − 65 =
// 31 and just fits; 'a' is 97 − 65 = 32 and is refused before it can be used as a shift.
TEST_F(DeviceKeysTest, GroupOutsideTheMasksIsRefused)
{
    Run({R"(ADDACTION "CAR_BRAKE" "ALL" 1 "a" "Keyboard" "ALL" "Q")",
         R"(ADDACTION "CAR_BRAKE" "ALL" 1 "" "Keyboard" "ALL" "Q")",
         R"(ADDACTION "CAR_BRAKE" "ALL" 1 "`" "Keyboard" "ALL" "Q")"});
    ASSERT_EQ(kaDev::BindingCount(), 1);
    EXPECT_EQ(kaDev::GetBinding(0)->letterIndex, 31);
    EXPECT_TRUE(Logged("action group 'a' refused"));
}

TEST_F(DeviceKeysTest, ResolvingActionsWarnsPerMissingName)
{
    Run({R"(ADDACTION "CAR_BRAKE" "ALL" 1 "A" "Keyboard" "ALL" "Q")"});
    // An empty file that exists: the reload goes through and brings no new definitions.
    files["DevicesPC.ini"] = "";
    config->ReloadDevices();
    // The slots are ordered by built-in action and point into the player's own action array, so
    // CAR_BRAKE, bound as action 0, is found through slot 1.
    EXPECT_EQ(Player(0).actionSlots[1], &Player(0).actions[0]);
    EXPECT_EQ(Player(0).actionSlots[0], nullptr);
    EXPECT_EQ(kaDev::BindingCount(), 0); // emptied before the file is read
    size_t warnings = 0;
    // Stepping one past each match makes find go on to the next one; without it the loop would not
    // end.
    for (size_t at = 0; (at = Log().find("Could not find action '", at)) != std::string::npos; ++at)
        ++warnings;
    // There are 75 built-in actions. Each of the two players has only CAR_BRAKE, which leaves 74
    // missing names per player.
    EXPECT_EQ(warnings, 2u * 74u);
}

TEST_F(DeviceKeysTest, ExclusionsCurvesAndDrivingValues)
{
    Run({"ACTIONSEXCLUSIONS AB CD AZ Ab", "FFB_SPEEDFACTOR 2 100 0.5", "FFB_SPEEDFACTOR 4 1 1", "FFB_SLIPANGLE 1 2 3",
         "STEERINGTURN 540", "SETINVERTMOUSE true", "USEAUTOMATIC 1", "DEFAULTSEATPOSITION 0.25 -1",
         "CAMERADEADZONE 0.3", "HEADTRACKINGUDP \"127.0.0.1\" 0", "HEADTRACKINGUDP 4242"});
    // Exclusion works both ways: AB and AZ set bits 1 and 25 for A, and AZ sets bit 0 for Z. "Ab"
    // adds nothing, as 'b' lies 33 past 'A', beyond the mask.
    EXPECT_EQ(gActionGroupExclusions[0], (1u << 1) | (1u << 25));
    EXPECT_EQ(gActionGroupExclusions[3], 1u << 2);
    EXPECT_EQ(gActionGroupExclusions[25], 1u);
    // The first word is the index of the point and the speed is converted: 100 × 0.44694 = 44.694.
    EXPECT_NEAR(gForceFeedback.speedFactorCurve[2].x, 44.694f, 1e-3f);
    // The line with index 4 is dropped and not moved to the last point, so point 3 stays at zero.
    EXPECT_FLOAT_EQ(gForceFeedback.speedFactorCurve[3].x, 0.0f);
    EXPECT_FLOAT_EQ(gForceFeedback.slipAngleCurve[1].y, 3.0f);
    EXPECT_FLOAT_EQ(gSteeringTurn, 540.0f);
    // The flag still reads off after SETINVERTMOUSE with a lower-case "true".
    EXPECT_FALSE(config->GetDisplayFlag(kDisplayInvertMouse));
    EXPECT_EQ(Player(0).useAutomatic, 1);
    EXPECT_FLOAT_EQ(gDefaultSeatPosition[1], -1.0f);
    EXPECT_FLOAT_EQ(StaticCamera()->lookDeadZone, 0.3f);
    EXPECT_TRUE(Logged("HeadTrackingUDP: invalid port 0"));
    // Port 0 refuses the line as a whole, so its host is not kept. The second line has only a
    // number and sets the port alone.
    EXPECT_EQ(gDevice.GetHeadTracker().GetHost(), "");
    EXPECT_EQ(gDevice.GetHeadTracker().GetPort(), 4242);
    // gDevice is global and outlives the fixture, so the endpoint set here is the one later tests
    // meet.
    gDevice.SetHeadTrackingEndpoint("127.0.0.1", 4242);
}

using PhysicsKeysTest = ConfigTest;

TEST_F(PhysicsKeysTest, TuningSetsAndBikeSection)
{
    Run({"LATBRAKEFRICTIONSPEEDSLOW 36", "AEROSPEEDS 10 -20", "ELECTRONICPOWERCOEF 1 2 3 4 5 6", "MASSCOEF 2",
         "FRONTFRICTIONCOEF 1.5", "ELECTRONICPARAMSVALUE ABS 1"});
    const DrivingTuningBlock& car = gCarTuning;
    // Speeds in this file are in km/h and stored in m/s: 36 / 3.6 = 10. One line sets both axles.
    EXPECT_NEAR(car.front.latBrakeFrictionSpeedSlow, 10.0f, 1e-5f);
    EXPECT_NEAR(car.rear.latBrakeFrictionSpeedSlow, 10.0f, 1e-5f);
    // Stored as squares without conversion, so the sign is lost: (−20)² = 400.
    EXPECT_FLOAT_EQ(car.aeroSpeedSq[1], 400.0f);
    // The six numbers are read as pairs: 1, 3, 5 go to A and 2, 4, 6 to B.
    EXPECT_FLOAT_EQ(car.electronicPowerCoefA[2], 5.0f);
    EXPECT_FLOAT_EQ(car.electronicPowerCoefB[0], 2.0f);
    // Before a "[Bike]" line MASSCOEF reaches the car set only.
    EXPECT_FLOAT_EQ(gBikeTuning.massCoef, 0.0f);
    EXPECT_FLOAT_EQ(gBikeTuning.steeringUnset[0], 1.25f);

    // From this header on, values go to the bike set and the car keeps its mass of 2.
    Run({"[Bike]", "MASSCOEF 3"});
    EXPECT_FLOAT_EQ(gCarTuning.massCoef, 2.0f);
    EXPECT_FLOAT_EQ(gBikeTuning.massCoef, 3.0f);
    // The bike set has the 1.5 given before the header, while its list of electronic parameters is
    // still empty.
    EXPECT_FLOAT_EQ(gBikeTuning.front.frictionCoef, 1.5f);
    EXPECT_EQ(gBikeTuning.electronicParamCount, 0);
    // The section outlasts the Run that opened it, so these separate runs still write to the bike.
    // Nine names fit; P9 is dropped and the car's list keeps its one entry.
    for (int i = 0; i < 10; ++i)
        Run({"ELECTRONICPARAMSVALUE P" + std::to_string(i) + " " + std::to_string(i)});
    EXPECT_EQ(gBikeTuning.electronicParamCount, 9);
    EXPECT_STREQ(gBikeTuning.electronicParamNames[8], "P8");
    EXPECT_EQ(gCarTuning.electronicParamCount, 1);
}

// springCoef exists once per set, but the second number of SPRINGCOEF goes to a record common to
// both, so the last line wins: 1.4 from the car's line gives way to 1.7 from the bike's.
TEST_F(PhysicsKeysTest, SpringSecondValueAndIgnitionFadeAreSharedByBothSets)
{
    EXPECT_FLOAT_EQ(gSharedTuning.springCoef2, 1.0f);
    EXPECT_FLOAT_EQ(gSharedTuning.ignitionFadeTime, 1.0f);
    Run({"SPRINGCOEF 0.8 1.4", "IGNITIONFADETIME 0.25", "STEERINGFILTERSPEED 36 72 108", "[Bike]", "SPRINGCOEF 0.6 1.7"});
    EXPECT_FLOAT_EQ(gCarTuning.springCoef, 0.8f);
    EXPECT_FLOAT_EQ(gBikeTuning.springCoef, 0.6f);
    EXPECT_FLOAT_EQ(gSharedTuning.springCoef2, 1.7f);
    EXPECT_FLOAT_EQ(gSharedTuning.ignitionFadeTime, 0.25f);
    // The filter speeds stand before "[Bike]" and still reach each row of the bike set: 36 and 108
    // km/h become 10 and 30 m/s.
    for (const auto& row : gBikeTuning.steeringFilterSpeed) {
        EXPECT_NEAR(row[0], 10.0f, 1e-4f);
        EXPECT_NEAR(row[2], 30.0f, 1e-4f);
    }
}

TEST_F(PhysicsKeysTest, ValuesOutsideTheSets)
{
    Run({"LEAN_CURVE_RANGE 0.2 0.4", "SENSITIVTY 0.3", "COLLISIONVIS 2", "VEHICLEVIS 2", "PHYSICSTHREAD normal 60",
         "LEAN_SPEED_RANGE 36 72 108"});
    // The first number of the line lands in knot 1, not in knot 0.
    EXPECT_FLOAT_EQ(gBikeLean.curveKnots[1], 0.2f);
    // A single number sets the first point's y; the other points keep their start values.
    EXPECT_FLOAT_EQ(gSteerSensitivityCurve[0].y, 0.3f);
    EXPECT_FLOAT_EQ(gSteerSensitivityCurve[1].x, 0.5f);
    EXPECT_FLOAT_EQ(gSteerSensitivityCurve[2].y, 0.0f);
    // The value 2 turns on both collision displays, but for vehicles it turns on the centre of
    // mass without the collider.
    EXPECT_TRUE(gDrawCollisionVis && gDrawCollisionTerrain);
    EXPECT_TRUE(gDrawVehicleCoM && !gDrawVehicleCollider);
    // The mode word is matched without regard to case.
    EXPECT_EQ(physicsThreadMode.load(), 1);
    EXPECT_EQ(physicsRate, 60);
    EXPECT_NEAR(gBikeLean.speedKnots[2], 30.0f, 1e-4f);
    // A rate of 0 refuses the line, and a line without a rate changes the mode only, so REALTIME
    // ends with the 100 set by OFF.
    Run({"PHYSICSTHREAD OFF 100", "PHYSICSTHREAD SIDEWAYS 0", "PHYSICSTHREAD REALTIME"});
    EXPECT_EQ(physicsThreadMode.load(), 2);
    EXPECT_EQ(physicsRate, 100);
    EXPECT_TRUE(Logged("PHYSICSTHREAD rate 0 refused"));
}

TEST_F(PhysicsKeysTest, AiTrainerStartModeKeepsThePhysicsThreadOff)
{
    const char* argv[] = {""};
    // The instance must exist before the lines run, as it holds the wished game mode that
    // SETCURGAMEMODE sets.
    EngineInstance instance(argv, 1);
    Run({"SETCURGAMEMODE 19", "PHYSICSTHREAD REALTIME 100"});
    EXPECT_EQ(instance.GetWishedGameMode(), 19);
    // The mode is set first in the same text, so the later PHYSICSTHREAD line meets it and
    // REALTIME does not take hold.
    EXPECT_EQ(physicsThreadMode.load(), 0);
}

} // namespace
