// The path camera: turning back from where it is, the duration override, the key capacity,
// jumping to the end and the two-pose path; and the showcase camera's controls, its orbit
// and its obstacle avoidance over scripted physics.
#include "input/ka_dev.h"
#include "render/camera/camera_path.h"
#include "render/camera/camera_physics.h"
#include "render/camera/camera_showcase.h"
#include "render/camera/gs_camera.h"
#include "support/camera_input_scope.h"
#include "support/camera_service_scope.h"
#include "support/log_capture.h"
#include "input/input_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A key block: count, then keys of (time, x, y, z, w, tension, continuity, bias).
std::vector<float> PathKeys(int count, float spacing, bool rotation)
{
    // Tension, continuity and bias stay at the 0 the vector is filled with, so only time, position
    // and w need setting.
    std::vector<float> block(1 + size_t(count) * 8);
    const int32_t n = count;
    // The count is an integer in a float slot. Its bytes are copied, because assigning it would
    // store the float 3.0 with other bits.
    std::memcpy(block.data(), &n, sizeof n);
    for (int i = 0; i < count; ++i) {
        float* k = &block[1 + size_t(i) * 8];
        k[0] = float(i) * spacing;
        if (rotation) {
            k[4] = 1.0f; // identity
        } else {
            // Key i lies at x = 10 i, so three keys run from 0 to 20 and x tells how far along the
            // path the camera is.
            k[1] = float(i) * 10.0f;
            k[4] = 1.0f;
        }
    }
    return block;
}

// Progress counts along the direction of travel. Turning back at p must go on at 1 - p, or the
// camera would jump: 0.6 s of 2 s is 0.3, and the same place seen from the other end is 0.7.
TEST(CameraPathTest, TurningBackAtThirtyPercentContinuesAtSeventyFromTheSameSpot)
{
    testsupport::CameraServiceScope service;
    const std::vector<float> positions = PathKeys(3, 1.0f, false), rotations = PathKeys(3, 1.0f, true);
    const CameraPathRecord record{2.0f, positions.data(), rotations.data()};
    CameraPath camera;
    camera.SetPath(&record, false, -1.0f, nullptr, false);
    camera.Update(0.6f, false, false);
    ASSERT_FLOAT_EQ(camera.GetProgress(), 0.3f);
    // A copy, because the next SetPath and Update work on the same camera.
    const Vec4 spot = camera.position;

    camera.SetPath(&record, true, -1.0f, nullptr, false);
    EXPECT_FLOAT_EQ(camera.GetProgress(), 0.7f);
    // A step of 0 works out the pose at the new progress without moving along the path.
    camera.Update(0.0f, false, false);
    EXPECT_NEAR(camera.position.x, spot.x, 1e-3f);
    // The same direction again starts over; the end jump shows the chosen end.
    camera.SetPath(&record, true, -1.0f, nullptr, false);
    // Only a change of direction keeps the place; asking for backward a second time begins that
    // run at 0.
    EXPECT_FLOAT_EQ(camera.GetProgress(), 0.0f);
    camera.SetPath(&record, false, -1.0f, nullptr, true);
    camera.Update(0.0f, false, false);
    // The forward path ends at its third key, 2 * 10 = 20.
    EXPECT_NEAR(camera.position.x, 20.0f, 1e-3f);
    // Past the end it holds the last pose.
    EXPECT_TRUE(camera.Update(5.0f, false, false));
    // 5 s is far more than the 2 s the path lasts. Update reports true and the position stays at
    // the last key instead of running on past it.
    EXPECT_NEAR(camera.position.x, 20.0f, 1e-3f);

    // No record: inactive, still looking at its stored look-at.
    camera.SetPath(nullptr, false, -1.0f, nullptr, false);
    EXPECT_FALSE(camera.IsActive());
    // Without a path the pose comes from these two points. Row 3 of the world matrix holds the
    // eye, so its z is the 3 of the first point and not the 10 of the second.
    camera.SetLookAt({1, 2, 3, 1}, {1, 2, 10, 1});
    EXPECT_TRUE(camera.Update(0.1f, false, false));
    EXPECT_FLOAT_EQ(camera.world.row[3].z, 3.0f);
}

TEST(CameraPathTest, AnOverrideDurationScalesKeyTimesAndElevenKeysLoadTen)
{
    testsupport::CameraServiceScope service;
    const std::vector<float> positions = PathKeys(3, 2.0f, false), rotations = PathKeys(3, 2.0f, true);
    const CameraPathRecord record{10.0f, positions.data(), rotations.data()};
    CameraPath camera;
    // The keys lie at 0, 2 and 4 s and are divided by the override, 4, giving 0, 0.5 and 1.
    // Dividing by the record's own 10 would put the second key at 0.2.
    camera.SetPath(&record, false, 4.0f, nullptr, false);
    EXPECT_FLOAT_EQ(camera.GetPositionSpline().Keys()[1].time, 0.5f);
    EXPECT_FLOAT_EQ(camera.GetRotationSpline().Keys()[2].time, 1.0f);

    // One key more than a spline holds, in both blocks, so each of the two must be cut short by
    // itself.
    const std::vector<float> many = PathKeys(11, 0.1f, false), manyRotations = PathKeys(11, 0.1f, true);
    const CameraPathRecord longer{1.0f, many.data(), manyRotations.data()};
    testsupport::StderrLog log;
    camera.SetPath(&longer, false, -1.0f, nullptr, false);
    const std::string text = log.Stop();
    // The message carries the text of the failed condition, one for each spline. It is only a
    // report: the first ten keys are loaded and the path still runs.
    EXPECT_NE(text.find("numPositionKeys <= splinePosition.MaxNumKeys"), std::string::npos) << text;
    EXPECT_NE(text.find("numRotationKeys <= splineRotation.MaxNumKeys"), std::string::npos) << text;
    EXPECT_EQ(camera.GetPositionSpline().KeyCount(), 10);
    EXPECT_TRUE(camera.IsActive());
}

TEST(CameraPathTest, APathBetweenTwoPosesRunsFromOneToTheOtherInItsFrame)
{
    testsupport::CameraServiceScope service;
    Matrix44 start, end, frame;
    start.row[3] = {0, 0, 0, 1};
    end.row[3] = {10, 0, 0, 1};
    frame.row[3] = {0, 5, 0, 1};
    CameraPath camera;
    // Both poses are given in the frame, which is moved 5 up, so the end (10, 0, 0) comes out at
    // (10, 5, 0). The update of 2 s is the whole duration.
    camera.SetPathBetween(start, end, 2.0f, &frame);
    camera.Update(2.0f, false, false);
    EXPECT_NEAR(camera.position.x, 10.0f, 1e-3f);
    EXPECT_NEAR(camera.position.y, 5.0f, 1e-3f); // carried by the frame
}

// Scripted physics for the showcase probe: a sphere exists; rays hit where told.
class ShowcasePhysics : public CameraPhysics {
public:
    // Any pointer but null counts as a sphere. This class never looks at the handle again, so its
    // own address will do.
    void* CreateQuerySphere(const Vec4&, float) override { return this; }
    bool GetGroundHeight(const Vec4&, float* height, Vec4*) override
    {
        *height = ground;
        // kNoGround doubles as the mark for no ground. The height is written in either case, so
        // the return value is what tells whether it counts.
        return ground > kNoGround;
    }
    // Rays from the orbit point (the world's zero point) meet the scripted hits; the casts
    // back from beyond an obstacle find nothing.
    void CastRayAllHits(const Vec4& from, const Vec4&, std::vector<CameraRayHit>* hits) override
    {
        // Exact comparison works because the tests that script hits put the orbit point at exactly
        // zero. Rays in the other direction start elsewhere and get an empty list.
        const bool fromTarget = from.x == 0.0f && from.y == 0.0f && from.z == 0.0f;
        *hits = fromTarget ? rayHits : std::vector<CameraRayHit>{};
    }
    float ground = kNoGround;
    std::vector<CameraRayHit> rayHits;
};

class CameraShowcaseTest : public testing::Test {
protected:
    // The camera code reaches the physics through a global pointer. The body runs after the
    // members are built, so physics already exists here.
    CameraShowcaseTest() { SetCameraPhysics(&physics); }
    ~CameraShowcaseTest() override
    {
        // Undone before the members go. The physics pointer and the look actions point into this
        // fixture, and zoomRate is static, so it would carry a zoom over into the next test.
        SetCameraPhysics(nullptr);
        gCameraLookActions = CameraLookActions{};
        CameraShowcase::zoomRate = 0.0f;
    }

    testsupport::CameraInputScope input;
    testsupport::CameraServiceScope service;
    ShowcasePhysics physics;
};

TEST_F(CameraShowcaseTest, APitchStepThatWouldCrossALimitIsDroppedWhole)
{
    CameraShowcase camera;
    // Any action can serve as an axis. CAR_HEAD_UP and CAR_HEAD_DOWN are used here only as two
    // values the test can set.
    gCameraLookActions.lookVertical = &input.Action("CAR_HEAD_UP");
    gCameraLookActions.lookHorizontal = &input.Action("CAR_HEAD_DOWN");
    gCameraLookActions.uiState = 2;
    gCameraLookActions.buttons[0] = &input.Action("CAR_CAMERA");
    input.SetAction("CAR_CAMERA", 1.0f);
    input.StepActions();
    // A step of 0.3 would lead to -1.1, and the pitch stays at -0.8 rather than stopping at the
    // limit of -1.0. From -0.6 the same step ends at -0.9, which is allowed and taken in full.
    camera.pitch = -0.8f;
    input.SetAction("CAR_HEAD_UP", 1.0f); // 0.3 a step: -1.1 would pass -1.0
    camera.RunControls(0.01f);
    EXPECT_EQ(camera.controlMode, 0);
    EXPECT_FLOAT_EQ(camera.pitch, -0.8f);
    camera.pitch = -0.6f;
    camera.RunControls(0.01f);
    EXPECT_FLOAT_EQ(camera.pitch, -0.9f);
}

TEST_F(CameraShowcaseTest, ZoomIsSmoothWithinItsLimitsAndPanStaysInItsBox)
{
    CameraShowcase camera;
    gCameraLookActions.lookVertical = &input.Action("CAR_HEAD_UP");
    gCameraLookActions.lookHorizontal = &input.Action("CAR_HEAD_DOWN");
    gCameraLookActions.zoomIn = &input.Action("MAP_ZOOM");
    input.SetAction("MAP_ZOOM", 1.0f);
    input.StepActions();
    // 2000 steps of 0.01 s give the zoom 20 s, enough to reach the limit and then keep pushing
    // against it.
    for (int i = 0; i < 2000; ++i) {
        camera.RunControls(0.01f);
        ASSERT_GE(camera.distance, camera.minDistance);
    }
    EXPECT_FLOAT_EQ(camera.distance, camera.minDistance);
    input.SetAction("MAP_ZOOM", 0.0f);
    input.StepActions();
    const float rate = CameraShowcase::zoomRate;
    camera.RunControls(0.01f);
    // With the action released the rate fades instead of stopping: one step of 0.01 s leaves 1 -
    // 0.5 * 0.01 = 0.995 of it.
    EXPECT_NEAR(CameraShowcase::zoomRate, rate * (1.0f - 0.5f * 0.01f), 1e-4f);

    // Pan: the third camera button while the movie holds the pointer.
    gCameraLookActions.zoomIn = nullptr;
    // A rate left from the zoom would go on changing the distance, and the pan box depends on the
    // distance.
    CameraShowcase::zoomRate = 0.0f;
    camera.inputFlags |= CameraShowcase::kInputPan;
    gCameraLookActions.uiState = 2;
    gCameraLookActions.buttons[2] = &input.Action("CAR_CAMERA");
    input.SetAction("CAR_CAMERA", 1.0f);
    input.SetAction("CAR_HEAD_UP", 1.0f);
    input.SetAction("CAR_HEAD_DOWN", 1.0f);
    input.StepActions();
    camera.distance = 100.0f;
    // The box grows with the distance, from 2 at distance 0 to 8 at maxDistance. It is worked out
    // once, as the distance holds still while panning.
    const float box = camera.distance / camera.maxDistance * 6.0f + 2.0f;
    for (int i = 0; i < 500; ++i) {
        camera.RunControls(0.05f);
        ASSERT_LE(std::fabs(camera.pan.x), box + 1e-5f);
        ASSERT_LE(std::fabs(camera.pan.y), box + 1e-5f);
        ASSERT_LE(std::fabs(camera.pan.z), box + 1e-5f);
    }
    EXPECT_EQ(camera.controlMode, 1);
    // Shows that the pan really got to the edge; the bounds in the loop would also hold for a
    // camera that never moved.
    EXPECT_NEAR(std::fabs(camera.pan.y), box, 1e-4f);
}

TEST_F(CameraShowcaseTest, TheOrbitKeepsAValidLookAtAndTheEyeAboveTheGround)
{
    CameraShowcase camera;
    // The eye at the orbit point: moved a unit along x.
    camera.distance = 0.0f;
    // With distance 0 the eye and the point it looks at coincide and there is no direction to look
    // in. The unit along x restores one.
    camera.Update(0.0f, false, false);
    EXPECT_FLOAT_EQ(camera.position.x, 1.0f);

    // Keep above the ground and height 0: no ground under the eye.
    camera.avoidFlags = CameraShowcase::kAvoidGround;
    const Vec4 point{0, 0, 0, 1};
    camera.SetTarget(&point);
    camera.distance = 5.0f;
    camera.pitch = 0.5f; // below the target
    // The scripted ground is still kNoGround, so only the floor at height 0 can lift the eye.
    camera.Update(0.0f, false, false);
    EXPECT_GE(camera.position.y, 0.0f);
    physics.ground = 10.0f;
    camera.Update(0.0f, false, false);
    // Over ground at 10 the eye keeps at least half a unit of clearance.
    EXPECT_GE(camera.position.y, 10.5f);

    // Pull-in needs a target: without one the stage stops, saying so.
    camera.avoidFlags = CameraShowcase::kAvoidPullIn;
    camera.SetTarget(nullptr);
    Vec4 eye{0, 5, 5, 1};
    EXPECT_FALSE(camera.Avoid(&eye, 0.5f));
    camera.SetTarget(&point);
    CameraRayHit hit;
    // Point and fraction describe the same hit: 0.4 of the way from the target at z = 0 to the eye
    // at z = 5 is z = 2, and that is where the eye is pulled in.
    hit.point = {0, 0, 2, 1};
    hit.fraction = 0.4f;
    hit.layer = 1;
    physics.rayHits = {hit};
    eye = {0, 0, 5, 1};
    EXPECT_TRUE(camera.Avoid(&eye, 0.5f));
    EXPECT_NEAR(eye.z, 2.0f, 1e-4f); // in front of the obstacle
}

// A device of one stick axis split into its two halves.
class ShowcaseSplitAxis : public Device {
public:
    ShowcaseSplitAxis()
    {
        AllocateControls(2);
        for (uint32_t i = 0; i < 2; ++i) {
            controls[i].kind = kControlAnalog;
            // Both controls name the same source and differ only in the positive-half bit, which
            // is how one can be matched to the other.
            controls[i].source = 3;
            controls[i].state = DeviceControl::kClassHalfAxis;
        }
        controls[1].state |= DeviceControl::kPositiveHalf;
    }
    // Acquire and Poll change nothing, so the values a test writes into the controls stay as
    // written.
    bool Acquire() override { return true; }
    bool Poll() override { return true; }
};

TEST_F(CameraShowcaseTest, ALookActionOnHalfASplitAxisTurnsByBothHalves)
{
    ShowcaseSplitAxis stick;
    InputAction turn;
    turn.AllocateBindings(1);
    // Only this half is bound. The positive half can turn the camera only if the look code finds
    // it through the bound one.
    turn.AddBinding(false, 0, &stick.controls[0]); // the negative half
    gCameraLookActions.lookVertical = &input.Action("CAR_HEAD_UP");
    gCameraLookActions.lookHorizontal = &turn;
    CameraShowcase camera;
    camera.controlMode = 0;
    gCameraLookActions.uiState = 2;
    gCameraLookActions.buttons[0] = &input.Action("CAR_CAMERA");
    input.SetAction("CAR_CAMERA", 1.0f);
    input.StepActions();
    const struct {
        // The step is 0.3 times negative less positive, with that difference held within 1: 0.5
        // gives 0.15, a positive 2.0 gives -0.3 and not -0.6, and two equal halves cancel out.
        float negative, positive, yawStep;
    } cases[] = {{0.5f, 0.0f, 0.15f}, {0.0f, 0.5f, -0.15f}, {0.0f, 2.0f, -0.3f}, {0.4f, 0.4f, 0.0f}};
    for (const auto& c : cases) {
        stick.controls[0].value = c.negative;
        stick.controls[1].value = c.positive;
        // Yaw adds up over the cases, so each is judged by its own change.
        const float before = camera.yaw;
        camera.RunControls(0.01f);
        EXPECT_NEAR(before - camera.yaw, -c.yawStep, 1e-6f) << c.negative << " " << c.positive;
    }
}

TEST_F(CameraShowcaseTest, SignedAnglesCoverTheWholeCircle)
{
    // The angle between two vectors alone runs from 0 to pi and can't tell left from right; the
    // side vector gives the sign. The last two rows are 135 degrees to either side, beyond what a
    // sine alone could tell from 45.
    const Vec4 axis{0, 0, 1, 0}, side{1, 0, 0, 0};
    const struct {
        Vec4 v;
        float angle;
    } cases[] = {{{0, 0, 1, 0}, 0.0f},
                 {{1, 0, 0, 0}, 1.5707964f},
                 {{-1, 0, 0, 0}, -1.5707964f},
                 {{0.7071068f, 0, -0.7071068f, 0}, 2.3561945f},
                 {{-0.7071068f, 0, -0.7071068f, 0}, -2.3561945f}};
    for (const auto& c : cases)
        EXPECT_NEAR(SignedAngleBetween(axis, c.v, side), c.angle, 1e-4f);
}

} // namespace
