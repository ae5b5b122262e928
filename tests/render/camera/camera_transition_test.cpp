// The camera transition: its progress and curves, blends across an origin shift, the
// two-key spline kinds, the caller's inputs (key lists, path, reverse, hold, callback, custom
// interpolator) and the kind-3/4 starts without usable input.
#include "render/camera/camera_transition.h"

#include "render/camera/gs_camera.h"
#include "support/camera_service_scope.h"
#include "support/log_capture.h"
#include "world/gs_world_streaming.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A camera service of the test's own, with the transition's two ends.
class CameraTransitionTest : public testing::Test {
protected:
    // The ends differ only in x (0 and 10) and field of view (1.0 and 0.5), and both look along
    // -Z. A blend weight s therefore shows directly as x = 10 * s. LookAt comes last because it
    // builds the matrices from the fields set before it.
    CameraTransitionTest()
    {
        from.SetPosition({0, 0, 0, 1});
        from.SetTarget({0, 0, -10, 1});
        from.SetFieldOfView(1.0f);
        from.LookAt(from.position, from.up, from.target);
        to.SetPosition({10, 0, 0, 1});
        to.SetTarget({10, 0, -10, 1});
        to.SetFieldOfView(0.5f);
        to.LookAt(to.position, to.up, to.target);
    }
    // Starts a blend as the service does, with the first update of a selection.
    CameraTransition& Start(int32_t kind, float seconds)
    {
        // Selecting the outgoing camera with no duration makes it current at once, so that the
        // second call has something to blend from. During the blend the transition itself is the
        // service's active camera.
        service->Activate(&from, 0, 0.0f);
        service->Activate(&to, uint32_t(kind), seconds);
        return service->GetTransition();
    }

    testsupport::CameraServiceScope service;
    CameraGame from;
    CameraGame to;
};

TEST_F(CameraTransitionTest, ALinearBlendStartsOnTheSelectedUpdateAndHandsOverThePoseBefore)
{
    CameraTransition& t = Start(1, 2.0f);
    ASSERT_TRUE(service->IsBlending());
    const float dt = 1.0f / 60.0f;
    // The first update after the selection leaves the progress at 0 although it is given a full
    // time step.
    t.Update(dt, true, true);
    EXPECT_FLOAT_EQ(t.GetProgress(), 0.0f);
    // The update that reaches 1 evaluates nothing: the incoming camera takes the pose before.
    Vec4 last;
    // The limit of 200 ends the loop should the blend never finish; 2 seconds at 60 steps a second
    // need about 120.
    int steps = 0;
    while (service->activeCamera == &t && steps < 200) {
        last = t.position;
        t.Update(dt, false, false);
        ++steps;
        if (t.GetProgress() < 1.0f) {
            ASSERT_NEAR(t.GetProgress(), steps / 120.0f, 1e-4f);
        }
    }
    // Adding 1/60 up in floats can land just short of or just past the end, hence the tolerance of
    // one step.
    EXPECT_NEAR(steps, 120, 1);
    // The last evaluated pose belongs to the step before the end: for 120 steps x is 10 * 119 /
    // 120 = 9.917, and the incoming camera is left there and not at 10.
    EXPECT_NEAR(last.x, 10.0f * float(steps - 1) / 120.0f, 1e-3f);
    EXPECT_EQ(service->activeCamera, &to);
    EXPECT_NEAR(to.position.x, last.x, 1e-5f);
    EXPECT_NEAR(to.fov, t.fov, 1e-6f);
    EXPECT_TRUE(to.justActivated);
}

TEST(CameraTransitionCurveTest, CurvesOfTheKinds)
{
    // The value for kind 6 is (1 - cos(pi / 4)) / 2. Those for kinds 7 and 8 at 0.5 add up to 1:
    // the first has hardly left the start, the second has nearly arrived. Kind 42 returns its
    // input, as kinds 1 and 3 do here.
    const struct {
        int32_t kind;
        float p, s;
    } cases[] = {{1, 0.3f, 0.3f},         {2, 0.5f, 0.5f},         {6, 0.25f, 0.1464466f},
                 {7, 0.5f, 0.0096074f},   {8, 0.5f, 0.9903926f},   {7, 1.0f, 1.0f},
                 {8, 0.0f, 0.0f},         {3, 0.4f, 0.4f},         {42, 0.7f, 0.7f}};
    for (const auto& c : cases)
        EXPECT_NEAR(CameraTransition::Curve(c.kind, c.p), c.s, 1e-6f) << c.kind << " at " << c.p;
}

TEST_F(CameraTransitionTest, AnOriginShiftDuringABlendLeavesTheWorldPositionWhereItWas)
{
    ASSERT_NE(gpWorldStreaming, nullptr);
    gpWorldStreaming->Init(nullptr);
    CameraTransition& t = Start(2, 1.0f);
    // Half of a one-second blend gives weight 0.5, so x is 5 and becomes -4995 relative to the
    // shifted origin.
    t.Update(0.5f, false, false);
    const Vec4 before = t.position;
    gpWorldStreaming->SetTarget({5000, 0, 0, 0});
    gpWorldStreaming->UpdateOrigin();
    ASSERT_FLOAT_EQ(gpWorldStreaming->GetOrigin().x, 5000.0f);
    EXPECT_FLOAT_EQ(t.position.x, before.x); // rebased with the active camera
    EXPECT_FLOAT_EQ(t.relPosition.x, before.x - 5000.0f);
    // An update of zero seconds evaluates the pose again at the same progress, which shows that
    // both ends are read against the new origin. Floats near 5000 lie about 0.0005 apart, so the
    // tolerance is wider here.
    t.Update(0.0f, false, false);
    EXPECT_NEAR(t.position.x, before.x, 1e-3f);
    EXPECT_NEAR(t.relPosition.x, before.x - 5000.0f, 1e-3f);
    gpWorldStreaming->Release();
}

TEST_F(CameraTransitionTest, TwoKeySplinesRunFromTheOutgoingRowsToTheIncomingOnes)
{
    // The incoming camera looks along +X.
    to.SetTarget({20, 0, 0, 1});
    to.LookAt(to.position, to.up, to.target);
    // Neither pass lets the progress reach 1, so no hand-over overwrites the incoming camera and
    // both kinds run between the same ends.
    for (int32_t kind : {5, 6}) {
        SCOPED_TRACE(kind);
        CameraTransition& t = Start(kind, 1.0f);
        t.Update(1.0f / 60.0f, true, true);
        // Kind 5 waits at 0 on the first update, while kind 6 already advances by 1/60. That is
        // why the starting rows are compared for kind 5 alone.
        EXPECT_FLOAT_EQ(t.GetProgress(), kind == 5 ? 0.0f : 1.0f / 60.0f);
        if (kind == 5) {
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR((&t.world.row[r].x)[c], (&from.world.row[r].x)[c], 1e-5f) << r << c;
        }
        t.Update(0.5f - t.GetProgress(), false, false);
        EXPECT_NEAR(t.relPosition.x, 5.0f, 1e-3f) << "the eased middle of both splines";
        // Going forward, another quarter second would carry x beyond 5; reversed, the same update
        // puts it on the outgoing side.
        t.SetReverse(true);
        t.Update(0.25f, false, false); // s(0.75) reversed
        EXPECT_LT(t.relPosition.x, 5.0f);
        // Both passes use the service's one transition, so the flag would carry over into the next
        // kind.
        t.SetReverse(false);
    }
}

TEST(CameraRotationTest, MatrixRowsTurnIntoTheQuaternionThatRebuildsThem)
{
    CameraGame camera;
    // The view direction (3, -1, -5) has a part on each axis, so a swapped axis or sign shows up
    // in the rows. Rows are compared instead of quaternions because q and -q stand for the same
    // rotation.
    camera.LookAt({1, 2, 3, 1}, {0, 1, 0, 0}, {4, 1, -2, 1});
    const Vec4 q = CameraRotationQuaternion(camera.world);
    CameraGame rebuilt;
    rebuilt.SetFromPositionRotation({1, 2, 3, 1}, q, false, 1.0f);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR((&rebuilt.world.row[r].x)[c], (&camera.world.row[r].x)[c], 1e-5f) << r << c;
}

TEST_F(CameraTransitionTest, KeyListsPathsAndTheCustomInterpolatorDriveTheirKinds)
{
    // Kind 3, Z up: the key (x, y, z) is the point (x, z, -y).
    const CameraTransitionKey positions[] = {{0, 0, 0, 0, 0, 0, 0}, {50, 10, 0, 0, 0, 0, 0}, {100, 20, 0, 0, 0, 0, 0}};
    const CameraTransitionKey targets[] = {{0, 0, 10, 0, 0, 0, 0}, {100, 20, 10, 0, 0, 0, 0}};
    CameraTransition& t = service->GetTransition();
    // The key lists go in before the start, and the target is checked before the first update.
    t.SetKeyLists(positions, 3, targets, 2, true);
    Start(3, 1.0f);
    EXPECT_FLOAT_EQ(t.target.z, -10.0f);
    t.Update(1.0f / 60.0f, true, true);
    // Key times are scaled to the duration: half of one second falls on the key at time 50 of 100,
    // where x is 10.
    t.Update(0.5f, false, false);
    EXPECT_NEAR(t.position.x, 10.0f, 1e-3f);
    // The kind stays 3, whereas unusable key lists would have turned it into 1.
    EXPECT_EQ(t.GetKind(), 3);

    // Kind 4 with a negative duration takes the path's.
    const TcbKey pathPositions[] = {{0.0f, {0, 0, 0, 1}, 0, 0, 0}, {4.0f, {8, 0, 0, 1}, 0, 0, 0}};
    const TcbKey pathRotations[] = {{0.0f, {0, 0, 0, 1}, 0, 0, 0}, {4.0f, {0, 0, 0, 1}, 0, 0, 0}};
    CameraAnimationPath path{4.0f, 2, pathPositions, 2, pathRotations};
    t.SetAnimationPath(&path);
    Start(4, -1.0f);
    EXPECT_FLOAT_EQ(t.GetDuration(), 4.0f);
    // Two of the path's four seconds lie halfway between its keys at x = 0 and x = 8.
    t.Update(2.0f, false, false);
    EXPECT_NEAR(t.relPosition.x, 4.0f, 1e-3f);
    // With the axes turned, the identity looks down -Y: the target lies below.
    EXPECT_NEAR(t.target.y, t.position.y - 1.0f, 1e-4f);

    // Kind 9 poses through the custom interpolator alone; hold keeps the progress.
    struct Custom : CameraTransitionInterpolator {
        void Start(CameraTransition*, int32_t kind) override { started = kind; }
        float Curve(float p) override { return curved = p; }
        // Both ends have y = 0, so a y of 7 can only come from this interpolator.
        void Evaluate(CameraTransition* transition, float p) override { transition->SetPosition({p, 7, 0, 1}); }
        int32_t started = 0;
        float curved = -1.0f;
    } custom;
    t.SetInterpolator(&custom);
    Start(9, 1.0f);
    EXPECT_EQ(custom.started, 9);
    t.Update(0.25f, false, false);
    EXPECT_FLOAT_EQ(custom.curved, 0.25f);
    EXPECT_FLOAT_EQ(t.position.y, 7.0f);
    t.SetHold(true);
    t.Update(0.25f, false, false);
    EXPECT_FLOAT_EQ(t.GetProgress(), 0.25f);
    t.SetHold(false);
    // The interpolator is a local object, while the transition belongs to the fixture's service
    // and outlives it.
    t.SetInterpolator(nullptr);
}

TEST_F(CameraTransitionTest, KeyKindsWithoutUsableInputBlendLinearly)
{
    CameraTransitionKey many[17] = {};
    // The times rise from 0 to 16, so that only the number of keys can make this list unusable.
    for (uint32_t i = 0; i < 17; ++i)
        many[i].time = i;
    const CameraTransitionKey zeroTime[] = {{0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0}};
    const CameraAnimationPath noLength{0.0f, 0, nullptr, 0, nullptr};
    CameraTransition& t = service->GetTransition();
    const struct {
        const char* what;
        int32_t kind;
        const CameraTransitionKey* keys;
        int32_t count;
        const CameraAnimationPath* path;
    } cases[] = {
        {"no lists", 3, nullptr, 0, nullptr},
        {"17 keys", 3, many, 17, nullptr},
        {"a last key at 0", 3, zeroTime, 2, nullptr},
        {"no path", 4, nullptr, 0, nullptr},
        {"a path of no length", 4, nullptr, 0, &noLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same transition serves each case, so both inputs are set every time to replace what
        // the previous case left.
        t.SetKeyLists(c.keys, c.count, c.keys, c.count, false);
        t.SetAnimationPath(c.path);
        Start(c.kind, 1.0f);
        // The fallback replaces the kind itself, and half a second of the linear blend then gives
        // x = 5.
        EXPECT_EQ(t.GetKind(), 1);
        t.Update(0.5f, false, false);
        EXPECT_NEAR(t.position.x, 5.0f, 1e-4f);
    }
    t.SetKeyLists(nullptr, 0, nullptr, 0, false);
    t.SetAnimationPath(nullptr);
}

TEST_F(CameraTransitionTest, TheCallbackRunsOnceAfterTheIncomingCameraIsActive)
{
    static GSCamera* seenService = nullptr;
    static CameraGame* activeAtCall = nullptr;
    static int32_t calls = 0;
    CameraTransition& t = service->GetTransition();
    t.SetCompletionCallback(
        [](void* user, int32_t value) {
            // The active camera is read at the moment of the call, which proves that the hand-over
            // comes before the callback.
            activeAtCall = static_cast<GSCamera*>(user)->activeCamera;
            seenService = static_cast<GSCamera*>(user);
            calls += value;
        },
        service.get(), 1);
    Start(2, 0.0f); // no duration: the next update ends it
    t.Update(0.0f, false, false);
    // One more update after the end must not call back again; each call adds the value 1, so the
    // sum counts the calls.
    t.Update(1.0f, false, false);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenService, service.get());
    EXPECT_EQ(activeAtCall, &to);
}

} // namespace
