// The player vehicle controller and the car, bike and traffic displays: needles, render
// scenes, wheel steps, pop-up headlights, tyre models, the bike's wheels and geometry, and
// the traffic car's damage and beacons.
#include "game/vehicle/gs_car_display.h"
#include "game/vehicle/vehicle_bike.h"
#include "game/vehicle/vehicle_car.h"
#include "game/vehicle/vehicle_traffic.h"

#include "core/name_hash.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/camera.h"
#include "render/gs_render.h"
#include "render/hierarchy_node.h"
#include "render/render_manager_access.h"
#include "render/material.h"
#include "render/render_2dm.h"
#include "render/render_3dd.h"
#include "render/render_file.h"
#include "render/render_instance.h"
#include "world/gs_world_streaming.h"
#include "vehicle_display_fixture.h"
#include "vehicle_fixture.h"

#include <cmath>
#include <cstring>

namespace {

using testsupport::VehicleMaterialSpec;
using testsupport::VehicleSceneSpec;

// Like its twin in the base test, this returns false for a null node or one without an instance.
// Check the pointer first where a visible node has to be proved.
bool DisplayHidden(const HierarchyNode* node)
{
    return node && node->instance && (node->instance->flags & RenderInstance::kFlagHidden) != 0;
}

// A needle pair turned about Z by the angle of its end node.
void AddNeedles(VehicleSceneSpec& spec, const char* start, const char* end, float angle)
{
    // The end node is turned by the angle while the start node keeps its rotation and gets a place
    // of its own. A needle at x = 0.1 has therefore taken its position from the start node.
    testsupport::VehicleSceneNode* e = testsupport::FindVehicleSceneNode(spec, end);
    e->xAxis = {std::cos(angle), std::sin(angle), 0};
    e->yAxis = {-std::sin(angle), std::cos(angle), 0};
    testsupport::FindVehicleSceneNode(spec, start)->position = {0.1f, 0.2f, 0.3f};
}

// Compares the three axis rows only. The translation in row 3 is left out, because the expected
// matrices are built with none.
void ExpectRotation(const Matrix44& m, const Matrix44& expected)
{
    for (int r = 0; r < 3; ++r) {
        EXPECT_NEAR(m.row[r].x, expected.row[r].x, 1e-5f) << r;
        EXPECT_NEAR(m.row[r].y, expected.row[r].y, 1e-5f) << r;
        EXPECT_NEAR(m.row[r].z, expected.row[r].z, 1e-5f) << r;
    }
}

} // namespace

// Keeps the display as a member, so that TearDown can release it even when a test stops early at a
// fatal assertion.
class VehicleCarTest : public VehicleDisplayTest {
protected:
    // Init reads the render sets and the rim sizes, so both are in place before it runs; a test
    // that needs rims binds their bank before calling this. A fatal assertion in here ends only
    // Build, not the test that called it.
    void Build(bool interior, const VehicleRimSizes* rims = nullptr, const VehicleRimSizes* defaults = nullptr)
    {
        Bind(display.renderSets[VehicleBase::kSetExterior], testsupport::CarDisplayScene(),
             {{"GLASS", 0x1234, {}, {}, {}}, {"LGT_FL", 0x1234, {}, {{78, {}}}, {}}});
        if (interior) {
            VehicleSceneSpec spec = testsupport::CarInteriorScene();
            AddNeedles(spec, "ND_RPM_1", "ND_RPM_2", 1.2f);
            AddNeedles(spec, "ND_SPD_1", "ND_SPD_2", 2.0f);
            Bind(display.renderSets[VehicleBase::kSetInterior], spec, {{"GLASS_I", 0x1234, {}, {}, {}}});
        }
        display.Initialise();
        display.rimSizes = rims;
        display.defaultRimSizes = defaults;
        display.Init(&car, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(display.IsInUse());
        // A freshly set-up display is marked active and visible by hand, as no display service
        // runs in these tests.
        display.displayFlags |= VehicleBase::kDisplayActive | VehicleBase::kDisplayVisible;
    }
    // The display lets go of its nodes and instances before the sets they came from are released.
    // The pool counts are compared after that and before the base class takes the camera source
    // away. Release also runs on sets a test never bound.
    void TearDown() override
    {
        display.ReleaseDisplay();
        display.DetachLights();
        display.renderSets[VehicleBase::kSetRimA].Release();
        display.renderSets[VehicleBase::kSetInterior].Release();
        display.renderSets[VehicleBase::kSetExterior].Release();
        EXPECT_EQ(FileCollection3D::GetInstancePool().InUse(), instancesBefore);
        EXPECT_EQ(FileCollection3D::GetNodePool().InUse(), nodesBefore);
        VehicleDisplayTest::TearDown();
    }
    VehicleCar display;
};

TEST_F(VehicleCarTest, TheNeedlesFollowEngineAndRoadSpeedWithTheSpeedometerKnee)
{
    Build(true);
    const VehicleController::GaugeNeedle& rev = display.gauges[1];
    const VehicleController::GaugeNeedle& speed = display.gauges[0];
    ASSERT_TRUE(rev.IsActive());
    ASSERT_TRUE(speed.IsActive());
    EXPECT_FALSE(display.gauges[2].IsActive());
    // 4000 rpm: exactly the end pose, at the start node's place.
    car.motion.engineSpeed = 4000.0f / 9.549296f;
    display.UpdateGauges();
    ExpectRotation(rev.needle->local, rev.end->local);
    EXPECT_FLOAT_EQ(rev.needle->local.row[3].x, 0.1f);
    // 8000 rpm passes the end pose: the factor is not clamped above.
    car.motion.engineSpeed = 8000.0f / 9.549296f;
    display.UpdateGauges();
    // At twice the speed the factor is 2, and the interpolation goes on past the end pose by the
    // same turn again.
    ExpectRotation(rev.needle->local, QuaternionMatrix(VehicleSlerp(rev.startRotation, rev.endRotation, 2.0f), {}));

    struct Case {
        float knee, slope, kmh, fraction;
    };
    // The fraction of the sweep for each km/h. 96.54 x k is 1, so the needle reaches its end pose
    // at 96.54 km/h.
    const float k = 0.010358401f;
    // Above the knee only the slope's share of the extra speed counts. At 250 with the knee at 200
    // the fraction is 2.0717 + 0.5 x 0.5179 = 2.3306. A knee of 50 is raised to 96.54, so 150
    // gives 1 + 0.5 x 0.5538 = 1.2769.
    const Case cases[] = {
        {-1.0f, 0.5f, 150.0f, 150.0f * k},                        // no knee: linear
        {200.0f, 0.5f, 150.0f, 150.0f * k},                       // below the knee
        {200.0f, 0.5f, 250.0f, (250.0f * k - 200.0f * k) * 0.5f + 200.0f * k},
        {50.0f, 0.5f, 150.0f, (150.0f * k - 96.54f * k) * 0.5f + 96.54f * k}, // the knee is at least 96.54
    };
    for (const Case& c : cases) {
        display.speedKnee = c.knee;
        display.speedKneeSlope = c.slope;
        // The car state holds metres per second, hence the division by 3.6.
        car.motion.speed = c.kmh / 3.6f;
        display.UpdateGauges();
        ExpectRotation(speed.needle->local, QuaternionMatrix(VehicleSlerp(speed.startRotation, speed.endRotation, c.fraction), {}));
    }
}

TEST_F(VehicleCarTest, TheSceneFollowsTheTargetingCameraByDistance)
{
    Build(false);
    View().target = &car;
    View().flags = 0x40001;
    struct Case {
        float distance;
        bool inCar;
        int32_t scene;
    };
    // Below 5 the car goes to scene 60, and from exactly 5 on to scene 52. In the inside view the
    // same 4.9 gives 76, so that check comes before the distance.
    const Case cases[] = {{4.9f, false, 60}, {5.0f, false, 52}, {4.9f, true, 76}};
    for (const Case& c : cases) {
        View().position = {c.distance, 0, 0, 1};
        View().mode = c.inCar ? 3 : 0;
        View().distances[0] = 0.0f;
        View().substituteFlags = 0x40000; // bit 0 clear: inside
        EXPECT_EQ(display.GetRenderScene(), c.scene) << c.distance << c.inCar;
    }
    // The special scenes need both a camera that targets this car and the flag 0x40000 in the
    // view. Each is taken away in turn, and either way the car falls back to scene 43.
    View().mode = 0;
    View().target = nullptr;
    EXPECT_EQ(display.GetRenderScene(), 43);
    View().target = &car;
    View().flags = 1; // a far view: 43
    EXPECT_EQ(display.GetRenderScene(), 43);
    float rect[4] = {0, 0, 0.5f, 0.5f};
    View().flags = 0x10001;
    display.GetViewScale(rect);
    EXPECT_FLOAT_EQ(rect[0], 1.1f);
}

TEST_F(VehicleCarTest, FastWheelsStepAtMostTheSpokeLimitAndPopUpHeadlightsOpenInAFifthOfASecond)
{
    // A third of the angle between two of five spokes, about 0.4147 radians. A larger step from
    // frame to frame would make the spokes seem to stand still or turn backwards.
    const float limit = 6.2831855f / 5.0f * 0.33f;
    // Covers both ends of the 15-bit random range and two values between. At speed 100 the free
    // step would be 1.67, so the limit applies each time and the random part may add no more than
    // about 0.16.
    for (int32_t random : {0, 1, 16384, 32767}) {
        const float step = LimitedSpinStep(1.0f / 60.0f, 100.0f, 5.0f, random);
        EXPECT_GE(step, limit);
        EXPECT_LE(step, 0.41f + 0.16f + 0.005f);
        EXPECT_LE(-LimitedSpinStep(1.0f / 60.0f, -100.0f, 5.0f, random), 0.41f + 0.16f + 0.005f);
    }
    // 6 / 60 = 0.1 is below the limit, so even the largest random value adds nothing.
    EXPECT_FLOAT_EQ(LimitedSpinStep(1.0f / 60.0f, 6.0f, 5.0f, 32767), 0.1f); // slow wheels step freely

    Build(false);
    PhysicsVehicle physics;
    car.physicsVehicle = &physics;
    car.wheels[0].spinSpeed = 100.0f;
    display.OnCarStateUpdate(&car, 1.0f / 60.0f);
    EXPECT_GT(car.wheels[0].displaySpinAngle, 0.41f);
    EXPECT_LT(car.wheels[0].displaySpinAngle, 0.58f);

    ASSERT_TRUE(display.carFlags & VehicleCar::kPopUpHeadlights);
    car.motion.lightBits = CarMotion::kLightHeadlights;
    // Three steps of 0.05 make 0.15 of the 0.2 seconds, so the lamps are still on their way in
    // state 1. The fourth step completes the opening, and the state goes to 0.
    for (int i = 0; i < 3; ++i)
        display.Update(0.0f, 0.05f);
    EXPECT_EQ(display.headlightState, 1);
    EXPECT_LT(display.headlightOpen, 1.0f);
    display.Update(0.0f, 0.05f);
    EXPECT_FLOAT_EQ(display.headlightOpen, 1.0f);
    EXPECT_EQ(display.headlightState, 0);
    car.motion.lightBits = 0;
    // Five steps make 0.25 seconds. One more than needed, so rounding in the sum cannot leave the
    // lamps slightly open. Closed, the state is 3.
    for (int i = 0; i < 5; ++i)
        display.Update(0.0f, 0.05f);
    EXPECT_FLOAT_EQ(display.headlightOpen, 0.0f);
    EXPECT_EQ(display.headlightState, 3);
}

// The display draws in the floating origin's render space: the car's absolute world matrix
// less the origin (with the origin added twice the body was culled or drawn kilometres away).
TEST_F(VehicleCarTest, TheBodyIsPlacedAtTheCarsWorldMatrixLessTheFloatingOrigin)
{
    Build(false);
    // The streaming service is reached through a global, so it is saved here and put back once the
    // local one has been destroyed.
    GSWorldStreaming* saved = gpWorldStreaming;
    gpWorldStreaming = nullptr;
    {
        GSWorldStreaming streaming;
        ASSERT_TRUE(streaming.Init(nullptr));
        streaming.SetOriginDirectly({48000.0f, 0.0f, 52000.0f, 1.0f});
        car.motion.worldTransform = Matrix44{};
        // 48010 - 48000 = 10 and 52020 - 52000 = 20, with the height unchanged because the
        // origin's y is 0. These whole numbers are exact in a float, so the differences are exact
        // too.
        car.motion.worldTransform.row[3] = {48010.0f, 30.0f, 52020.0f, 1.0f};
        display.UpdateWheelDisplays(&car);
        HierarchyNode* body = display.GetDisplayNode(VehicleBase::kElementBody);
        ASSERT_TRUE(body && body->instance);
        const Vec4 at = body->instance->world.row[3];
        EXPECT_FLOAT_EQ(at.x, 10.0f);
        EXPECT_FLOAT_EQ(at.y, 30.0f);
        EXPECT_FLOAT_EQ(at.z, 20.0f);
    }
    gpWorldStreaming = saved;
}

TEST_F(VehicleCarTest, TyreModelsFollowTheRimRowOrTheTyreScale)
{
    char name[16];
    struct Case {
        float scale;
        const char* model;
    };
    // Without a rim row the tyre scale alone chooses the size. The values step by 0.06 from 0.97
    // on, one for each inch from 15 to 20.
    const Case cases[] = {{0.5f, "T_13P"}, {0.9f, "T_14P"}, {0.97f, "T_15P"}, {1.03f, "T_16P"},
                          {1.09f, "T_17P"}, {1.15f, "T_18P"}, {1.21f, "T_19P"}, {1.27f, "T_20P"}};
    for (const Case& c : cases) {
        ChooseTyreModel(nullptr, true, c.scale, name);
        EXPECT_STREQ(name, c.model) << c.scale;
    }
    VehicleRimSizes rims;
    rims.frontSize = 17;
    rims.rearSize = 18;
    // With a rim row the scale no longer counts: 1.0 would give a 15 or 16 inch tyre, but the rear
    // size gives 18. The second argument chooses the front size, and the row's flag adds the
    // ending _F.
    ChooseTyreModel(&rims, false, 1.0f, name);
    EXPECT_STREQ(name, "T_18P");
    rims.flag = 1;
    ChooseTyreModel(&rims, true, 1.0f, name);
    EXPECT_STREQ(name, "T_17P_F");
}

TEST_F(VehicleCarTest, TheLevelsShowTheLowBodyTheWheelsOrTheCockpit)
{
    Build(true);
    HierarchyNode* root = display.GetDisplayNode(VehicleBase::kElementBody);
    HierarchyNode* low = display.GetDisplayNode(VehicleBase::kElementLowBody);
    HierarchyNode* disc = display.GetDisplayNode(VehicleBase::kElementDiscs);
    HierarchyNode* cockpit = display.GetCockpitNode();
    // Asserted because DisplayHidden returns false for null, which would pass for a visible
    // cockpit at level 4.
    ASSERT_NE(cockpit, nullptr);
    // The interior has no right side: the left model serves both.
    ASSERT_NE(display.interiorSideRoots[1], nullptr);
    EXPECT_EQ(display.interiorSideRoots[1]->instance->hashcode, ComputeNameKey("INT_HR_L"));
    struct Case {
        int32_t level;
        bool rootHidden, lowHidden, discHidden, cockpitHidden;
    };
    // Level 0 hides the car, level 1 leaves only the low body, level 3 brings the full body and
    // the wheels, and level 4 adds the cockpit.
    const Case cases[] = {{0, true, true, true, true},
                          {1, true, false, true, true},
                          {3, false, true, false, true},
                          {4, false, true, false, false}};
    for (const Case& c : cases) {
        // The level is written directly, so no camera is needed. OnInteriorChanged then applies it
        // to the nodes.
        display.displayLevel = c.level;
        display.OnInteriorChanged();
        EXPECT_EQ(DisplayHidden(root), c.rootHidden) << c.level;
        if (c.level > 0) {
            EXPECT_EQ(DisplayHidden(low), c.lowHidden) << c.level;
            EXPECT_EQ(DisplayHidden(disc), c.discHidden) << c.level;
        }
        EXPECT_EQ(DisplayHidden(cockpit), c.cockpitHidden) << c.level;
    }
    // Kits 1 and 2: the selected one shows.
    display.selectedKit = 1;
    display.displayLevel = 3;
    display.OnInteriorChanged();
    EXPECT_TRUE(DisplayHidden(display.auxiliaryNodes[0]));
    EXPECT_FALSE(DisplayHidden(display.auxiliaryNodes[1]));
    EXPECT_FALSE(display.GetInteriorNodes().empty());
}

TEST_F(VehicleCarTest, RimsComeFromTheRimBankAndScaleByTheirSizeAgainstTheDefault)
{
    // Bound before Build, because Init puts the rims on the wheels.
    Bind(display.renderSets[VehicleBase::kSetRimA], testsupport::RimScene(), {{"RIM", 0x1234, {}, {}, {}}});
    // A default front size of 0 would divide by zero: the front keeps its modelled size.
    const VehicleRimSizes rims{18, 18, 0, 6}, defaults{0, 16, 0, 5};
    Build(false, &rims, &defaults);
    HierarchyNode* front = HierarchyNode::FindByHashcode(display.GetDisplayNode(VehicleBase::kElementDiscs), ComputeNameKey("D_RIM_FL"));
    HierarchyNode* rear = HierarchyNode::FindByHashcode(display.GetDisplayNode(VehicleBase::kElementDiscs + 2), ComputeNameKey("D_RIM_RL"));
    ASSERT_NE(front, nullptr);
    ASSERT_NE(rear, nullptr);
    // The node now draws the instance from the rim bank, while the one it had before is kept in
    // rimInstances so that ReleaseRims can put it back.
    EXPECT_EQ(front->instance, display.newRimInstances[0]);
    EXPECT_NE(display.rimInstances[0], display.newRimInstances[0]);
    EXPECT_FLOAT_EQ(front->local.row[1].y, 1.0f);
    // Scaled by the car's size over the default, 18 / 16 = 1.125, along y and z.
    EXPECT_FLOAT_EQ(rear->local.row[1].y, 18.0f / 16.0f);
    EXPECT_FLOAT_EQ(rear->local.row[2].z, 18.0f / 16.0f);
    // Comes from the car's own row, where it is 6, and not from the default row, where it is 5.
    EXPECT_FLOAT_EQ(display.spokeCount, 6.0f);
    // Besides the instance the scale has to go back. Otherwise the next set of rims would be
    // scaled on top of 1.125.
    display.ReleaseRims();
    EXPECT_EQ(front->instance, display.rimInstances[0]);
    EXPECT_FLOAT_EQ(rear->local.row[1].y, 1.0f);
}

TEST_F(VehicleCarTest, AnOpenBodyTypeDimsTheCarAndOpensBothPartsOnceSpawned)
{
    testsupport::TestVehicleRows rows;
    SetVehicleRowSource(&rows);
    // The row has to be there before Build, because the dimmed light is already checked straight
    // after the set-up. 12 is the car id given by the fixture.
    rows.Add(12, "Roadster").row.bodyTypeHash = 5766317;
    Build(false);
    EXPECT_FLOAT_EQ(display.lightingScalars[1], 0.1f);
    car.display = &display;
    car.motion.partsCommand = 1;
    car.OpenBodyParts();
    EXPECT_FLOAT_EQ(display.windowOpen[0], 1.0f);
    EXPECT_FLOAT_EQ(display.windowOpen[1], 1.0f);
    EXPECT_EQ(car.motion.partsCommand, 1); // only a car with a physics vehicle stops its parts

    // Another body type, or an unknown car, stays closed.
    display.windowOpen[0] = display.windowOpen[1] = 0.0f;
    rows.cars[12].row.bodyTypeHash = 5666318;
    car.OpenBodyParts();
    car.carId = 13;
    car.OpenBodyParts();
    EXPECT_FLOAT_EQ(display.windowOpen[0], 0.0f);
    car.carId = 12;
    // The links to the display and to the local rows are cut before the rows go out of scope.
    car.display = nullptr;
    SetVehicleRowSource(nullptr);
}

class VehicleBikeTest : public VehicleDisplayTest {
protected:
    // Takes the scene by value, so a test can bend single nodes before the bike is built. The
    // wheel count is changed to 2 before Init, as the fixture sets it to 4.
    void Build(VehicleSceneSpec spec)
    {
        Bind(display.renderSets[VehicleBase::kSetExterior], spec, {{"GLASS", 0x1234, {}, {}, {}}});
        display.Initialise();
        car.wheelCount = 2;
        display.Init(&car, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(display.IsInUse());
    }
    void TearDown() override
    {
        display.ReleaseDisplay();
        display.DetachLights();
        display.renderSets[VehicleBase::kSetExterior].Release();
        EXPECT_EQ(FileCollection3D::GetInstancePool().InUse(), instancesBefore);
        EXPECT_EQ(FileCollection3D::GetNodePool().InUse(), nodesBefore);
        VehicleDisplayTest::TearDown();
    }
    VehicleBike display;
};

TEST_F(VehicleBikeTest, TheRearWheelTurnsAtHalfItsSpinRateAndTheArmFollowsTheHub)
{
    Build(testsupport::BikeDisplayScene());
    // The arm's pivot and the rear hub are 0.1 apart on one axis and 0.5 on the other, which gives
    // a length of about 0.51.
    EXPECT_NEAR(display.ArmLength(), std::sqrt(0.1f * 0.1f + 0.5f * 0.5f), 1e-5f);
    // The angle of a chord of 0.3 on a circle with the arm as radius: 2 x asin(0.3 / 1.02), about
    // 0.597 radians.
    EXPECT_NEAR(display.ArmRestAngle(), 2.0f * std::asin(0.3f / (2.0f * display.ArmLength())), 1e-5f);
    EXPECT_FLOAT_EQ(display.ForkRestExtension(), 0.3f);
    PhysicsVehicle physics;
    car.physicsVehicle = &physics;
    // 20 radians per second for 60 steps of 1/60 second would be 20. At half the rate the shown
    // angle is 10, and the arm's uvTime follows that shown angle.
    car.wheels[1].spinSpeed = 20.0f;
    for (int i = 0; i < 60; ++i)
        display.OnCarStateUpdate(&car, 1.0f / 60.0f);
    EXPECT_NEAR(car.wheels[1].displaySpinAngle, 10.0f, 1e-3f);
    EXPECT_NEAR(display.GetDisplayRenderInstance(VehicleBike::kArm)->uvTime, car.wheels[1].displaySpinAngle, 1e-6f);
    // A hub beyond the arm's reach turns the arm to its end, not to NaN.
    car.wheels[1].suspensionOffset = 5.0f;
    display.OnCarStateUpdate(&car, 1.0f / 60.0f);
    EXPECT_TRUE(std::isfinite(display.GetDisplayNode(VehicleBike::kArm)->local.row[1].y));
}

TEST_F(VehicleBikeTest, AZeroArmOrForkAxisKeepsTheDefaultGeometry)
{
    VehicleSceneSpec spec = testsupport::BikeDisplayScene();
    // A pivot on the hub gives an arm of length 0, which cannot be divided by. The display falls
    // back to a length of 0.6 and a rest angle of 0.
    testsupport::FindVehicleSceneNode(spec, "ARM")->position = {0, 0.3f, -0.7f}; // on the wheel's hub
    testsupport::VehicleSceneNode* fork = testsupport::FindVehicleSceneNode(spec, "FORK");
    fork->yAxis = {0, 0, 1}; // lying flat: its axis has no height
    // Turned together with the y axis, so that the fork's axes stay at right angles to each other.
    fork->zAxis = {0, -1, 0};
    Build(spec);
    EXPECT_FLOAT_EQ(display.ArmLength(), 0.6f);
    EXPECT_FLOAT_EQ(display.ArmRestAngle(), 0.0f);
    EXPECT_FLOAT_EQ(display.ForkAxisCos(), 1.0f);
    EXPECT_FLOAT_EQ(display.ForkRestExtension(), 0.3f);
    PhysicsVehicle physics;
    car.physicsVehicle = &physics;
    display.OnCarStateUpdate(&car, 1.0f / 60.0f);
    // Moving the bike once shows that the default geometry also holds in the update, where a
    // division by a zero axis height would reach the fork's position.
    EXPECT_TRUE(std::isfinite(display.GetDisplayNode(VehicleBike::kFork)->local.row[3].y));
}

TEST_F(VehicleBikeTest, TheHelmetSitsOnTheCarScenesCameraJustBehindTheEye)
{
    Build(testsupport::BikeDisplayScene());
    Camera sceneCamera;
    sceneCamera.LookAt({1, 2, 3, 1}, {0, 1, 0, 0}, {1, 2, -7, 1}); // looking down -z: back axis +z
    RenderManagerAccess table;
    // Row 43 is the car scene, from which PlaceHelmet reads the camera. Both globals are replaced
    // for the call and restored below, since the table and the camera are locals.
    table.rows[43].camera = &sceneCamera;
    RenderManagerAccess* savedTable = gpRenderManagerAccess;
    GSRender* savedRender = gpRender;
    gpRenderManagerAccess = &table;
    gpRender = &gRender;
    HierarchyNode* helmet = display.GetDisplayNode(VehicleBike::kFork); // any node stands in
    VehicleBike::PlaceHelmet(helmet);
    EXPECT_FLOAT_EQ(gRender.helmetCamera.fov, 0.9948377f);
    EXPECT_NEAR(gRender.helmetCamera.aspect, 1.7777778f, 1e-6f);
    // x is unchanged and z goes from 3 to 2.92375, a shift of 0.07625 along the view axis. The
    // local and the world matrix are both checked because the helmet is placed directly, without a
    // display update.
    EXPECT_NEAR(helmet->local.row[3].x, 1.0f, 1e-5f);
    EXPECT_NEAR(helmet->local.row[3].z, 3.0f - 0.07625f, 1e-5f);
    EXPECT_NEAR(helmet->instance->world.row[3].z, 3.0f - 0.07625f, 1e-5f);
    gpRender = savedRender;
    gpRenderManagerAccess = savedTable;
}

class VehicleTrafficTest : public VehicleDisplayTest {
protected:
    // The display service is allocated and published before Init, which runs with the global
    // already set. FL and P_FR share one key and can act as part paints; BODY has another key and
    // must not.
    void SetUp() override
    {
        VehicleDisplayTest::SetUp();
        ASSERT_TRUE(service.AllocateDisplayMemory());
        gpCarDisplay = &service;
        car.kind = CarState::kKindTraffic;
        const std::pair<uint32_t, std::array<float, 4>> p62{62, {0.1f, 0.2f, 0.3f, 0.4f}};
        std::vector<VehicleMaterialSpec> materials = {
            {"FL", 0x6638348331D66466ull, {}, {p62, {122, {1, 0, 0, 1}}}, {"DIFFUSE"}},
            {"P_FR", 0x6638348331D66466ull, {}, {p62}, {"DIFFUSE"}},
            {"BODY", 0x1234, {}, {p62}, {}},
            {"GLASS_F", 0x1234, {{20, 2}, {39, 1}}, {}, {"CRACKS", "DIFFUSE"}},
            {"GLASS_ML", 0x1234, {{20, 2}, {39, 1}}, {}, {"CRACKS", "DIFFUSE"}},
            {"GYRO", 0x1234, {}, {{78, {}}}, {}},
        };
        Bind(display.renderSets[VehicleBase::kSetExterior], testsupport::TrafficDisplayScene(), materials);
        display.Initialise();
        display.Init(&car, nullptr);
        ASSERT_TRUE(display.IsInUse());
    }
    // The global service pointer is cleared only after the display has been released, so it is
    // still there during the release.
    void TearDown() override
    {
        display.ReleaseDisplay();
        display.DetachLights();
        display.renderSets[VehicleBase::kSetExterior].Release();
        gpCarDisplay = nullptr;
        EXPECT_EQ(FileCollection3D::GetInstancePool().InUse(), instancesBefore);
        EXPECT_EQ(FileCollection3D::GetNodePool().InUse(), nodesBefore);
        VehicleDisplayTest::TearDown();
    }
    // The material the scene's bank draws for a name.
    Material* SceneMaterial(const char* name)
    {
        // Follows the scene's own table from name hash to material section, which is what the car
        // draws. After a part has received its private copy this gives the copy, while
        // FileMaterial still gives the original.
        RenderSection* banks = display.renderSets[VehicleBase::kSetExterior].scene->GetMaterialBanks();
        const uint8_t* end = banks->End();
        for (RenderSection* bank = banks->FirstChild(); bank; bank = bank->Next(end)) {
            auto* entries = reinterpret_cast<SceneHashEntry*>(bank->Body());
            // The bank stores no count; it follows from the size of its body. The inner loop only
            // reads entries that fit in it completely.
            for (uint32_t i = 0; i < bank->BodySize() / sizeof(SceneHashEntry); ++i)
                if (entries[i].hashcode == ComputeNameKey(name))
                    return entries[i].section ? reinterpret_cast<Material*>(entries[i].section->Body()) : nullptr;
        }
        return nullptr;
    }
    Material* FileMaterial(const char* name)
    {
        return display.renderSets[VehicleBase::kSetExterior].materials->FindMaterialByName(name);
    }
    GSCarDisplay service;
    VehicleTraffic display;
};

TEST_F(VehicleTrafficTest, CollisionsOfFiveHundredDamageTheirPartCrackTheirWindowsOnceAndBreakTheirLamps)
{
    // Each part with a paint material draws its private copy; the windows start intact.
    Material* bank = FileMaterial("FL");
    ASSERT_NE(display.partCopies[7], nullptr);
    EXPECT_EQ(SceneMaterial("FL"), display.partCopies[7]);
    EXPECT_NE(display.partCopies[8], nullptr); // "FR" through its "P_" name
    EXPECT_EQ(display.partCopies[4], nullptr); // "BODY" is not a part paint
    Material* glass = FileMaterial("GLASS_F");
    MaterialLayer* glassLayer = glass->GetLayer(0);
    EXPECT_EQ(glassLayer->Byte(VehicleTraffic::kLayerDamageByte), 0);
    // With a count of 1 only the first texture of the glass is used. The crack texture joins when
    // damage raises the count to 2.
    EXPECT_EQ(glassLayer->Byte(VehicleTraffic::kLayerTextureCountByte), 1);
    EXPECT_EQ(glassLayer->GetTextureSlot(0)->slots[0].hashcode, 0u);

    // 500 is the smallest impulse that does damage, so 499 changes nothing. An impulse of 900 with
    // material 18 has no effect either, because that material belongs to no part.
    const VehicleTraffic::Collision weak{499.0f, 21}, hit{500.0f, 21}, none{900.0f, 18};
    display.ApplyDamage(&weak, 1);
    display.ApplyDamage(&none, 1);
    EXPECT_EQ(SceneMaterial("FL"), display.partCopies[7]);
    EXPECT_FALSE(display.trafficFlags & VehicleTraffic::kDamaged);
    EXPECT_EQ(glassLayer->Byte(VehicleTraffic::kLayerDamageByte), 0);

    // The same hit is applied twice. If the crack were added each time, the texture count would be
    // 3 in the loop below.
    for (int twice = 0; twice < 2; ++twice)
        display.ApplyDamage(&hit, 1);
    // Damage points the scene back from the private copy to the file's material. That material now
    // holds the damage value 1 in parameter 62, where it started with 0.3.
    EXPECT_EQ(SceneMaterial("FL"), bank);
    EXPECT_TRUE(display.trafficFlags & VehicleTraffic::kDamaged);
    for (const char* name : {"GLASS_F", "GLASS_ML"}) {
        MaterialLayer* layer = FileMaterial(name)->GetLayer(0);
        EXPECT_EQ(layer->Byte(VehicleTraffic::kLayerDamageByte), 1) << name;
        EXPECT_EQ(layer->Byte(VehicleTraffic::kLayerTextureCountByte), 2) << name; // cracked once
        EXPECT_EQ(layer->GetTextureSlot(0)->slots[0].hashcode, ComputeNameKey("CRACKS_T")) << name;
    }
    for (int lamp = 0; lamp < VehicleBase::kLampTypes; ++lamp)
        EXPECT_EQ(display.lampBroken[lamp], lamp == 1 || lamp == 5 || lamp == 15) << lamp;
    EXPECT_FLOAT_EQ(reinterpret_cast<float*>(bank->GetLayer(0)->FindParameterData(62))[2], 1.0f);

    // The collision record of the vehicle model carries the impulse and the material hit.
    VehicleCollisionEvent record;
    record.energy = 650.0f;
    record.otherSurface = 24;
    CarCollisionEvent event;
    // The event carries the record as raw bytes, so ReadCollision must use the same layout. The
    // record's energy comes back as the impulse, and the other surface as the material.
    std::memcpy(event.bytes, static_cast<const void*>(&record), sizeof record);
    const VehicleTraffic::Collision read = VehicleTraffic::ReadCollision(event);
    EXPECT_FLOAT_EQ(read.impulse, 650.0f);
    EXPECT_EQ(read.material, 24);
}

TEST_F(VehicleTrafficTest, BeaconChannelsFlashTheirPairsByPhase)
{
    ASSERT_NE(display.beaconMaterial, nullptr);
    ASSERT_NE(display.beaconPivot, nullptr);
    bool seen[4] = {};
    // Each index sets its own mark, so four marks from four entries mean that none is repeated.
    // The order itself may differ from car to car.
    for (int32_t order : display.beaconOrder)
        seen[order] = true;
    EXPECT_TRUE(seen[0] && seen[1] && seen[2] && seen[3]); // a permutation
    display.trafficFlags |= VehicleTraffic::kBeaconOn;
    // A fixed order ties channel 0 to the first pair, so the node checks do not depend on the
    // order chosen at set-up.
    for (int k = 0; k < 4; ++k)
        display.beaconOrder[k] = k;
    struct Case {
        float phase;
        float value;
        uint8_t side;
    };
    // One period has two flashes: lit at 0.1 and dark at 0.2 on side 1, then lit at 0.35 and dark
    // at 0.5 on side 0. The side changes between 0.2 and 0.35.
    const Case cases[] = {{0.1f, 1.0f, 1}, {0.2f, 0.0f, 1}, {0.35f, 1.0f, 0}, {0.5f, 0.0f, 0}};
    for (const Case& c : cases) {
        display.beaconPhase[0] = c.phase;
        // A time step of 0 evaluates the phase just set without moving it on.
        display.UpdateBeacons(0.0f);
        EXPECT_FLOAT_EQ(display.beaconValues[0], c.value) << c.phase;
        EXPECT_EQ(display.beaconSide[0], c.side) << c.phase;
        const bool lit = c.value == 1.0f;
        // Side 1 lights node 0 of the pair and side 0 lights node 2, and in the dark part of each
        // half both stay hidden.
        EXPECT_EQ(!DisplayHidden(display.beaconNodes[0][0]), lit && c.side == 1) << c.phase;
        EXPECT_EQ(!DisplayHidden(display.beaconNodes[0][2]), lit && c.side == 0) << c.phase;
    }
    EXPECT_FLOAT_EQ(reinterpret_cast<float*>(display.beaconMaterial->GetLayer(0)->FindParameterData(78))[0], 0.0f);
    // The phase wraps by the period.
    display.beaconPhase[0] = 0.55f;
    display.UpdateBeacons(0.1f);
    // 0.55 + 0.1 = 0.65, and less the period of 0.6 this leaves 0.05. The remainder is kept, so
    // the rhythm does not drift with the frame time.
    EXPECT_NEAR(display.beaconPhase[0], 0.05f, 1e-6f);
}

TEST_F(VehicleTrafficTest, AnUndamagedCarShowsItsLowBodyUntilDamaged)
{
    HierarchyNode* root = display.GetDisplayNode(VehicleBase::kElementBody);
    HierarchyNode* low = display.GetDisplayNode(VehicleBase::kElementLowBody);
    // The nearest level, at which a player's car would show its full body. An intact traffic car
    // keeps the low one even here.
    display.displayLevel = 4;
    display.OnInteriorChanged();
    EXPECT_TRUE(DisplayHidden(root));
    EXPECT_FALSE(DisplayHidden(low));
    EXPECT_FALSE(DisplayHidden(display.GetDisplayNode(VehicleTraffic::kPerso)));
    const VehicleTraffic::Collision hit{800.0f, 15};
    display.ApplyDamage(&hit, 1);
    // The damage changes the choice of body, and this call applies it to the nodes at the same
    // level of detail.
    display.OnInteriorChanged();
    EXPECT_FALSE(DisplayHidden(root));
    EXPECT_TRUE(DisplayHidden(low));
}
