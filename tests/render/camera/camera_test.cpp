/*
 * Exercises the plain camera and the game camera on their own, with no camera service running. The
 * tests set a pose or a lens on a local camera and read back its world rows, its view matrix or
 * its lens values. The cameras take the screen size, the render planes and the world origin from
 * shared objects instead of arguments, so a test that changes one of these resets it at its end.
 */
#include "render/camera/camera.h"

#include "render/gs_render.h"
#include "world/gs_world_streaming.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

void CameraExpectRow(const Vec4& row, float x, float y, float z, float w)
{
    EXPECT_NEAR(row.x, x, 1e-4f);
    EXPECT_NEAR(row.y, y, 1e-4f);
    EXPECT_NEAR(row.z, z, 1e-4f);
    EXPECT_NEAR(row.w, w, 1e-4f);
}

TEST(CameraTest, DefaultsOfBothKinds)
{
    Camera camera;
    EXPECT_FLOAT_EQ(camera.farPlane, 1000.0f);
    EXPECT_FLOAT_EQ(camera.aspect, 4.0f / 3.0f);
    EXPECT_FLOAT_EQ(camera.invAspect, 0.75f);
    // 0.7853982 is pi/4, so the default field of view is 45 degrees and the tangent of its half is
    // about 0.4142.
    EXPECT_FLOAT_EQ(camera.tanHalfFov, std::tan(0.7853982f / 2));
    for (int i = 0; i < 4; ++i) {
        // Indexing from x by the row number picks the diagonal, which relies on x, y, z and w
        // lying side by side as floats.
        EXPECT_EQ((&camera.view.row[i].x)[i], 1.0f);
        EXPECT_EQ((&camera.world.row[i].x)[i], 1.0f);
    }
    CameraGame game;
    EXPECT_EQ(game.type, -1);
    EXPECT_EQ(game.showFlags, 0x2001Du);
    EXPECT_FLOAT_EQ(game.near, 0.8f);
    EXPECT_FLOAT_EQ(game.far, 10.0f);
    EXPECT_EQ(game.version, 100013);
}

TEST(CameraTest, FitFieldOfViewWidensOnlyForNarrowerScreens)
{
    // 1024x768 is narrower than the 16:9 reference, so the angle grows by 1.7778 / 1.3333 to
    // 1.3333; 2520x1080 is wider (2.3333) and keeps the 1.0 it was given.
    const struct {
        uint32_t width, height;
        float fov, aspect;
    } cases[] = {
        {1024, 768, 1.0f * (16.0f / 9.0f) / (4.0f / 3.0f), 4.0f / 3.0f},
        {2520, 1080, 1.0f, 2520.0f / 1080.0f},
    };
    for (const auto& c : cases) {
        gRender.width = c.width;
        gRender.height = c.height;
        Camera camera;
        // The return value is the tangent of half the fitted angle, not of the one passed in:
        // about 0.787 for 1.3333.
        const float tangent = camera.FitFieldOfView(16.0f / 9.0f, 1.0f);
        EXPECT_NEAR(camera.fov, c.fov, 1e-4f);
        EXPECT_NEAR(camera.aspect, c.aspect, 1e-4f);
        EXPECT_NEAR(tangent, std::tan(c.fov / 2), 1e-4f);
    }
    gRender.width = gRender.height = 0;
}

TEST(CameraTest, LookAtBuildsRightUpBackAndPositionRowsAndTheInverse)
{
    Camera camera;
    camera.LookAt({0, 0, 200, 1}, {0, 1, 0, 0}, {0, 0, 0, 1});
    CameraExpectRow(camera.world.row[0], 1, 0, 0, 0);
    CameraExpectRow(camera.world.row[1], 0, 1, 0, 0);
    CameraExpectRow(camera.world.row[2], 0, 0, 1, 0);
    CameraExpectRow(camera.world.row[3], 0, 0, 200, 1);
    // The eye maps to the view-space origin; the target lies ahead, along -z.
    CameraExpectRow(MatrixTransform({0, 0, 200, 1}, camera.view), 0, 0, 0, 1);
    CameraExpectRow(MatrixTransform({0, 0, 0, 1}, camera.view), 0, 0, -200, 1);

    // A target equal to the eye leaves the back axis zero and still writes the position.
    camera.LookAt({1, 2, 3, 1}, {0, 1, 0, 0}, {1, 2, 3, 1});
    CameraExpectRow(camera.world.row[2], 0, 0, 0, 0);
    CameraExpectRow(camera.world.row[3], 1, 2, 3, 1);
}

TEST(CameraTest, ScreenViewLooksAlongPlusZWithYDown)
{
    Camera camera;
    camera.SetScreenView();
    CameraExpectRow(camera.world.row[2], 0, 0, -1, 0);
    CameraExpectRow(camera.world.row[1], 0, -1, 0, 0);
    CameraExpectRow(camera.world.row[3], 0.5f, 0.5f, -2, 1);
}

TEST(CameraTest, ClassifySphere)
{
    Camera camera;
    camera.SetAspectRatio(1.0f);
    // With a 45-degree field and aspect 1 the view reaches 41.4 units sideways at depth 100. A
    // centre at x = 42 is therefore just outside, and a radius of 5 still crosses the side plane.
    camera.LookAt({0, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, -1, 1}); // view = identity
    const struct {
        Vec4 centre;
        float radius;
        int expected;
    } cases[] = {
        {{0, 0, 5, 1}, 1, 0},      // behind, whatever its lateral position
        {{100, 0, 5, 1}, 1, 0},
        {{0, 0, -100, 1}, 1, 1},    // well inside
        {{0, 0, -100, 1}, 60, 2},   // reaches past the side planes
        {{200, 0, -100, 1}, 1, 0},  // outside the cone, far from it
        {{42, 0, -100, 1}, 5, 2},   // outside the cone, touching it
    };
    for (const auto& c : cases)
        EXPECT_EQ(camera.ClassifySphere(c.centre, c.radius), c.expected) << c.centre.x << " " << c.radius;
}

TEST(CameraTest, GameCameraKeepsAbsoluteAndRelativeForms)
{
    // The camera looks up the origin itself. The first checks need it at zero, so Init and the
    // shift come after them.
    GSWorldStreaming* streaming = StaticWorldStreaming();
    CameraGame camera;
    camera.SetPosition({10, 20, 30, 0}); // no origin yet: both forms alike
    CameraExpectRow(camera.position, 10, 20, 30, 1);
    CameraExpectRow(camera.relPosition, 10, 20, 30, 1);

    streaming->Init(nullptr);
    streaming->SetTarget({3000, 0, 0, 0});
    streaming->UpdateOrigin();
    camera.SetRelativeTarget({1, 2, 3, 1});
    CameraExpectRow(camera.target, 3001, 2, 3, 1);
    // The position was set before the origin moved, so its relative form is out of date until this
    // call derives it again from the absolute one: 10 - 3000 = -2990.
    camera.RebaseToOrigin();
    CameraExpectRow(camera.relPosition, 10 - 3000, 20, 30, 1);
    streaming->Release();
}

TEST(CameraTest, PositionRotationLooksAlongMinusRowTwo)
{
    CameraGame camera;
    // A quarter turn about Y: x = 0, y = sin(pi/4), z = 0, w = cos(pi/4).
    const float s = std::sqrt(0.5f);
    camera.SetFromPositionRotation({5, 0, 0, 1}, {0, s, 0, s}, false, 10.0f);
    // The back axis is -X, so the view runs along +X and the distance of 10 puts the target at 5 +
    // 10 = 15.
    CameraExpectRow(camera.world.row[2], -1, 0, 0, 0);
    CameraExpectRow(camera.target, 15, 0, 0, 1);
    CameraExpectRow(camera.up, 0, 1, 0, 0);
    CameraExpectRow(MatrixTransform({5, 0, 0, 1}, camera.view), 0, 0, 0, 1);

    // The true flag turns the axes: the identity rotation then has its back axis along +Y and
    // looks straight down.
    camera.SetFromPositionRotation({0, 0, 0, 1}, {0, 0, 0, 1}, true, 1.0f);
    CameraExpectRow(camera.world.row[1], 0, 0, -1, 0);
    CameraExpectRow(camera.world.row[2], 0, 1, 0, 0);
}

TEST(CameraTest, CopiesLeaveTheMarkerToTheGameCameraAssignment)
{
    CameraGame source;
    source.marked = true;
    source.name = "SHOW_CASE";
    source.SetFieldOfView(1.2f);
    Camera plain(source);
    EXPECT_FALSE(plain.marked);
    EXPECT_FLOAT_EQ(plain.fov, 1.2f);
    CameraGame assigned;
    assigned = source;
    EXPECT_TRUE(assigned.marked);
    EXPECT_EQ(assigned.name, "SHOW_CASE");
}

TEST(CameraTest, ActivationTakesTheRenderPlanesAndUpdateHandsThemOn)
{
    static float received[4];
    // The lambda captures nothing and can write to the array only because that is static.
    SetCameraPlaneReceiver([](float n, float f, float in, float inf) {
        received[0] = n;
        received[1] = f;
        received[2] = in;
        received[3] = inf;
    });
    CameraGame camera;
    camera.Activate();
    EXPECT_TRUE(camera.justActivated);
    EXPECT_FLOAT_EQ(camera.far, gRender.farPlane);
    EXPECT_FLOAT_EQ(camera.indoorNear, gRender.cockpitNear);
    // Only the position is set here; the world row checked below shows that Update rebuilds the
    // matrices from it.
    camera.SetPosition({0, 0, 10, 1});
    EXPECT_TRUE(camera.Update(1.0f / 60, true, true));
    EXPECT_FLOAT_EQ(received[1], 40000.0f);
    EXPECT_FLOAT_EQ(received[3], 40.0f);
    CameraExpectRow(camera.world.row[3], 0, 0, 10, 1);
    // The receiver is shared, so it would otherwise go on being called for cameras updated by
    // later tests.
    SetCameraPlaneReceiver(nullptr);
}

} // namespace
