// The frame graph over the recording device (clears, order, scenes) and the view maths.
#include "render/frame_graph.h"

#include "render/camera/camera.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "support/fake_render_device.h"
#include "render/vulkan/bitmap.h"
#include "support/log_capture.h"
#include "support/render_file_writer.h"
#include "support/render_module_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

using testsupport::FakeRenderDevice;
using testsupport::RenderModuleFixture;

namespace {

// Two targets of different sizes, created on the fake device and destroyed with the scope. Declare
// it after the device and the module, so that it is destroyed before them.
struct FrameGraphTargets {
    FrameGraphTargets(FakeRenderDevice& device)
    {
        // Has to come before the Create calls, which ask for format 3.
        device.formatCaps[3] = 1;
        a = RenderTarget::Create(16, 8, 3, 0, RenderTarget::kNoDepth);
        b = RenderTarget::Create(4, 4, 3, 0, RenderTarget::kNoDepth);
    }
    // Destroying a target also drops its queued clears, so a test may end with clears of a or b
    // still waiting.
    ~FrameGraphTargets()
    {
        RenderTarget::Destroy(a);
        RenderTarget::Destroy(b);
    }
    RenderTarget* a;
    RenderTarget* b;
};

} // namespace

// The queue has a fixed size and refuses what does not fit, keeping the older entries. Clears are
// carried out and removed by a drawing Execute only.
TEST(FrameGraphClears, TheQueueHoldsTwoHundredFiftySixAndRunsThemInOrder)
{
    RenderModuleFixture module;
    FakeRenderDevice device;
    FrameGraphTargets targets(device);
    for (uint32_t i = 0; i < 256; ++i)
        gFrameGraph.PushClear(targets.a, i, nullptr);
    {
        testsupport::StderrLog log;
        gFrameGraph.PushClear(targets.a, 0xDEAD, nullptr);
        EXPECT_NE(log.Stop().find("Clear command queue is full (256 entries); dropping clear request!"),
                  std::string::npos);
    }
    const int32_t rect[4] = {0, 0, 2, 3};
    gFrameGraph.PushClear(nullptr, 0, rect); // no target: nothing
    // Still 256: neither the push beyond the limit nor the one without a target was stored.
    EXPECT_EQ(gFrameGraph.GetNumClears(), 256u);
    gFrameGraph.Execute(true);
    const std::vector<std::string> clears = device.CallsOf("ClearRenderTarget");
    ASSERT_EQ(clears.size(), 256u);
    // A null rectangle stands for the whole target, here 16 by 8. The colours 0 and FF at the two
    // ends are the first and last loop values, so the order held and the refused 0xDEAD is not
    // among them.
    EXPECT_EQ(clears.front(), "ClearRenderTarget t1 00000000 0 0 16 8");
    EXPECT_EQ(clears.back(), "ClearRenderTarget t1 000000FF 0 0 16 8");
    EXPECT_EQ(gFrameGraph.GetNumClears(), 0u);

    // Execute without drawing clears nothing.
    gFrameGraph.PushClear(targets.b, 7, rect);
    // Drops the 256 recorded clears, which would otherwise be counted again below.
    device.calls.clear();
    gFrameGraph.Execute(false);
    EXPECT_EQ(device.CountOf("ClearRenderTarget"), 0u);
    EXPECT_EQ(gFrameGraph.GetNumClears(), 1u);
    EXPECT_EQ(gFrameGraph.GetClear(0).rect[3], 3);
}

// The doomed target is queued first, in the middle and last, at positions 0, 2 and 5, so the
// removal has to work at both ends. The clears at 1, 3 and 4 stay; a leftover one would point to a
// destroyed target.
TEST(FrameGraphClears, DestroyingATargetDropsEveryClearOfIt)
{
    RenderModuleFixture module;
    FakeRenderDevice device;
    FrameGraphTargets targets(device);
    RenderTarget* doomed = RenderTarget::Create(8, 8, 3, 0, RenderTarget::kNoDepth);
    const RenderTarget* order[6] = {doomed, targets.a, doomed, targets.b, targets.a, doomed};
    for (uint32_t i = 0; i < 6; ++i)
        gFrameGraph.PushClear(const_cast<RenderTarget*>(order[i]), i, nullptr);
    RenderTarget::Destroy(doomed);
    ASSERT_EQ(gFrameGraph.GetNumClears(), 3u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_NE(gFrameGraph.GetClear(i).target, doomed);
}

// A disabled scene is left out of the drawing, but its lists are emptied like the others;
// otherwise its objects would pile up from frame to frame.
TEST(FrameGraphOrder, ScenesRunInOrderAndEveryScenesListsAreEmptied)
{
    RenderModuleFixture module;
    FakeRenderDevice device;
    RenderScene first, second, disabled;
    first.Init(nullptr, nullptr, nullptr, 0, "FIRST", true, nullptr, nullptr);
    disabled.Init(nullptr, nullptr, nullptr, 0, "OFF", true, nullptr, nullptr);
    // Naming a scene to follow places this one right behind it, although "OFF" was initialised
    // earlier. Without such a scene the new one goes to the end, so the order is first, second,
    // disabled.
    second.Init(nullptr, nullptr, nullptr, 0, "SECOND", true, &first, nullptr);
    disabled.SetEnabled(false);
    ASSERT_EQ(gFrameGraph.GetOrder().size(), 3u);
    EXPECT_EQ(gFrameGraph.GetOrder().back(), &disabled);

    int dummy = 0;
    for (RenderScene* scene : {&first, &second, &disabled})
        scene->AddObject(nullptr, &dummy);
    gFrameGraph.Execute(true);
    EXPECT_EQ(device.CallsOf("BeginDebugLabel"),
              (std::vector<std::string>{"BeginDebugLabel FIRST", "BeginDebugLabel SECOND"}));
    EXPECT_EQ(device.CountOf("EndDebugLabel"), 2u);
    for (RenderScene* scene : {&first, &second, &disabled})
        EXPECT_TRUE(scene->GetContent()->objects.empty()) << scene->name;

    // Never initialised, so it is not in the order and cannot serve as the place to insert after.
    // The call then logs and returns null.
    RenderScene stranger;
    {
        testsupport::StderrLog log;
        EXPECT_EQ(gFrameGraph.InsertSceneAfter(&stranger, &stranger), nullptr);
        EXPECT_NE(log.Stop().find("false"), std::string::npos);
    }
    // Shutdown takes a scene out of the global order. Without it the graph would keep pointers to
    // these local objects after the test.
    for (RenderScene* scene : {&first, &second, &disabled})
        scene->Shutdown();
    EXPECT_TRUE(gFrameGraph.GetOrder().empty());
}

// Runs one scene whose target comes from a bitmap flagged for GPU mips. They are generated after
// the scene has begun and before its label ends, with nothing requested by the test.
TEST(FrameGraphOrder, AScenesSetupIsPushedForItAndGpuMipsFollowItsTargets)
{
    RenderModuleFixture module;
    FakeRenderDevice device;
    testsupport::Bitmap2DBSpec spec;
    spec.width = 8;
    spec.height = 8;
    spec.mips = 2;
    spec.flags = kBitmapNoPixels | kBitmapGpuMips;
    spec.loadFlags = 1;
    std::vector<uint8_t> image = testsupport::Write2DB(spec);
    Render2DB file;
    ASSERT_TRUE(file.Load(image.data(), image.size()));
    // Set by hand, since this test uploads no pixels itself.
    file.GetBitmap()->uploaded = 1;
    RenderTarget* target = RenderTarget::CreateFromRender2DB(&file, RenderTarget::k2DBNoDepth);
    ASSERT_NE(target, nullptr);
    RenderTarget* targets[8] = {target};
    LightSetupNode lights;
    RenderScene scene;
    scene.Init(nullptr, nullptr, targets, 0, "ENVMAP", true, nullptr, nullptr);
    scene.AddSetupNode(&lights);
    device.calls.clear();
    gFrameGraph.Execute(true);
    std::vector<std::string> order;
    // Keeps three kinds of call, matched by prefix, so that other device calls do not disturb the
    // comparison of their order.
    for (const std::string& call : device.calls) {
        if (call.rfind("BeginDebugLabel", 0) == 0 || call.rfind("GenerateMipsNow", 0) == 0 ||
            call.rfind("EndDebugLabel", 0) == 0)
            order.push_back(call);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"BeginDebugLabel ENVMAP", "GenerateMipsNow", "EndDebugLabel"}));
    EXPECT_EQ(GetSetupDepth(kSetupLight), -1); // pushed for the scene, popped after it
    // Taken down from user to source: the scene holds the target, and the target was made from the
    // file's bitmap.
    scene.Shutdown();
    RenderTarget::Destroy(target);
    file.Unload();
}

// The result is 0 for outside, 1 for inside and 2 for crossing a side plane. The near and far
// planes can only reject a sphere, never turn a 1 into a 2.
TEST(RenderView, ClassifiesSpheres)
{
    Camera camera;
    camera.SetAspectRatio(1.0f);
    camera.SetFieldOfView(3.14159265f / 2.0f); // 45 degrees each side
    RenderView view;
    view.SetCamera(&camera, false);
    view.SetDepthRange(1.0f, 100.0f);
    RenderView ortho;
    ortho.SetOrthoSize(10.0f, 4.0f);
    ortho.SetOrthographic(true);
    RenderView blind; // perspective without a camera
    blind.SetDepthRange(1.0f, 100.0f);
    // At 45 degrees each side, the right plane lies at x = 50 for z = -50. The centre at x = 60 is
    // 10 / sqrt(2), about 7.1, outside it, more than its radius of 1; the one at 49.5 is only 0.35
    // inside, less than its radius of 2. The orthographic sizes are full extents, so the limits
    // are x = 5 and y = 2: 4.5 + 1 crosses, 3.5 - 1 stays outside.
    struct {
        const RenderView* view;
        Vec4 centre;
        float radius;
        int expected;
    } cases[] = {
        {&view, {0, 0, -50.5f, 1}, 1.0f, 1},   // on the axis mid-depth
        {&view, {0, 0, -0.5f, 1}, 0.4f, 0},    // in front of the near plane
        {&view, {0, 0, -150, 1}, 10.0f, 0},    // beyond the far plane
        {&view, {0, 0, -100, 1}, 5.0f, 1},     // across the far plane: only the side planes intersect
        {&view, {60, 0, -50, 1}, 1.0f, 0},     // outside the right plane
        {&view, {49.5f, 0, -50, 1}, 2.0f, 2},  // across the right plane
        {&ortho, {0, 0, 0, 1}, 1.0f, 1},
        {&ortho, {4.5f, 0, 0, 1}, 1.0f, 2},
        {&ortho, {0, 3.5f, 0, 1}, 1.0f, 0},
        {&blind, {500, 0, -50, 1}, 1.0f, 2},   // no side planes: nothing culled on a guess
        {&blind, {0, 0, -200, 1}, 1.0f, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(c.view->ClassifySphere(c.centre, c.radius), c.expected) << "case " << i;
    }
}

// The result is left, top, width and height as fractions of the viewport. A box is a unit cube
// around the origin, scaled and moved by its matrix.
TEST(RenderView, ProjectsBoxesToTheViewport)
{
    Camera camera;
    camera.SetAspectRatio(1.0f);
    camera.SetFieldOfView(3.14159265f / 2.0f);
    RenderView view;
    view.SetCamera(&camera, false);
    view.SetDepthRange(1.0f, 100.0f);
    const Matrix44 identity;
    struct {
        float z, scale;
    } cases[] = {
        {-10.0f, 2.0f}, // a 2-unit box 10 units ahead (front face 9 away)
        {+10.0f, 2.0f}, // behind the viewer: nothing kept
        {-1.0f, 1.0f},  // cut by the near plane
    };
    for (const auto& c : cases) {
        Matrix44 box;
        // Only the diagonal and the translation are set; the other elements rely on the default
        // constructor, which gives the identity.
        box.row[0].x = box.row[1].y = box.row[2].z = c.scale;
        box.row[3] = {0, 0, c.z, 1};
        float out[4];
        RenderView::ProjectBoxToViewport(out, box, identity, view);
        SCOPED_TRACE(c.z);
        if (c.z > 0) {
            // An empty result is told by its zero size, so the position is not checked.
            EXPECT_EQ(out[2], 0.0f);
            EXPECT_EQ(out[3], 0.0f);
            continue;
        }
        // This box reaches from z = -0.5 to -1.5 and the near plane lies at -1, so its front part
        // has to be cut off before the division by depth.
        if (c.z == -1.0f) {
            // The near-plane cut of a unit box 0.5 units before the near plane covers the
            // centre of the screen.
            EXPECT_LT(out[0], 0.5f);
            EXPECT_GT(out[0] + out[2], 0.5f);
            EXPECT_LT(out[1], 0.5f);
            EXPECT_GT(out[1] + out[3], 0.5f);
            continue;
        }
        // Front face at z = -9 spans x in [-1, 1]: u = 0.5 -+ 0.5 / 9.
        EXPECT_NEAR(out[0], 0.5f - 0.5f / 9.0f, 1e-5f);
        // The front face alone decides the size: the back face at z = -11 has the same width but
        // projects smaller. The width is 2 / 9 of the half viewport, which is 1 / 9 of the whole.
        EXPECT_NEAR(out[2], 1.0f / 9.0f, 1e-5f);
        EXPECT_NEAR(out[1], 0.5f - 0.5f / 9.0f, 1e-5f);
        EXPECT_NEAR(out[3], 1.0f / 9.0f, 1e-5f);
    }
}
