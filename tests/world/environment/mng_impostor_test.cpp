// Impostors: the view cell (the top cell from above, cell 0 just under a full turn), the quad
// of a side cell and of the top cell, the aspect, the fading copy, the 10000-quad budget with
// no fading batch after it, and the simple impostors' refusals and sun-tinted colour.
#include "world/mng_impostor.h"

#include "environment_fixture.h"
#include "render/draw_list.h"
#include "render/render_3dg.h"
#include "render/render_scene.h"
#include "support/draw_test_material.h"
#include "support/manager_scene_objects.h"
#include "world/draw_list_streams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

namespace {

class ImpostorTest : public testing::Test {
protected:
    // Builds an impostor of radius 2. The tests use the default fade of 2 for opaque impostors and
    // 0.5 for fading ones; an aspect of 0 leaves the shape unspecified.
    ImpostorInstance* Make(const Vec4& position, float fade = 2.0f, float aspect = 0.0f)
    {
        RenderInstance* instance = objects.Add(position, 2.0f);
        // The top byte is 0 on purpose: the alpha seen in the vertices must come from the manager,
        // not from this colour.
        instance->colour = 0x00332211u;
        ImpostorInstance& item = items.emplace_back();
        item.instance = instance;
        item.fade = fade;
        item.aspect = aspect;
        return &item;
    }
    // The four positions of quad q of primitive n.
    std::vector<Vec4> Quad(DrawList& list, uint32_t n, uint32_t q)
    {
        const DrawListStreams s = GetDrawListStreams(list, n);
        std::vector<Vec4> out;
        // Four vertices per quad and three floats per position: quad 1 is vertices 4 to 7, floats
        // 12 to 23.
        for (uint32_t v = 4 * q; v < 4 * q + 4; ++v)
            out.push_back({s.positions[3 * v], s.positions[3 * v + 1], s.positions[3 * v + 2], 1.0f});
        return out;
    }

    testsupport::EnvironmentFixture env;
    testsupport::ManagerSceneObjects objects;
    // A deque, because Make returns pointers to its items: adding at the end leaves earlier ones
    // in place, where a growing vector would move them. One test adds over 10000.
    std::deque<ImpostorInstance> items;
};

TEST_F(ImpostorTest, TheViewCellFollowsTheDirectionAndTheTopView)
{
    const Vec4 object{0, 0, 0, 1};
    EXPECT_EQ(MngImpostor::ViewCell(object, 0.0f, {0, 100, 1, 1}, false), 15);      // from above
    // The eye is level with the object, so the flag alone selects the top cell here.
    EXPECT_EQ(MngImpostor::ViewCell(object, 0.0f, {-10, 0, 0, 1}, true), 15);       // the map's top view
    // Cell 15 belongs to the top view, so a direction almost a full turn round must come back to 0
    // and not run on into it.
    EXPECT_EQ(MngImpostor::ViewCell(object, 0.0f, {-10, 0, 0.001f, 1}, false), 0);  // just under 2 pi
    EXPECT_EQ(MngImpostor::ViewCell(object, 0.0f, {-10, 0, -10, 1}, false), 2);     // 45 degrees
    // Seen from the opposite side, but the object is turned by half a turn as well, so the two
    // cancel out and the same side shows.
    EXPECT_EQ(MngImpostor::ViewCell(object, 3.14159265f, {10, 0, 0, 1}, false), 0); // turned back half a turn
}

TEST_F(ImpostorTest, QuadsFaceTheCameraAndFadingOnesUseTheCopy)
{
    env.Look({0, 0, 0, 1}, {0, 0, -10, 1});
    testsupport::DrawTestMaterial material;
    MngImpostor impostors;
    EXPECT_EQ(gpMngImpostor, &impostors);
    EXPECT_STREQ(impostors.GetName(), "Impostor");
    ASSERT_TRUE(impostors.Init(nullptr));
    MngImpostor::AddInstance(&impostors, Make({0, 0, -50, 1}, 2.0f, 2.0f), material.Get(), false);
    MngImpostor::AddInstance(&impostors, Make({5, 0, -50, 1}, 0.5f), material.Get(), true);
    // Still 23 after the fading impostor was added with the same material: the fading state goes
    // to a copy and leaves the source alone.
    EXPECT_EQ(material.Get()->bucketId, 23);
    impostors.Update(0.016f, 0.0f);
    DrawList& list = *impostors.GetDrawList();
    ASSERT_EQ(list.GetNumPrimitives(), 2u);
    EXPECT_EQ(list.GetPrimitiveMaterial(0), material.Get());
    // One material cannot hold two buckets and two blend states at once, so the fading batch needs
    // its own object.
    Material* copy = list.GetPrimitiveMaterial(1);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, material.Get());
    EXPECT_EQ(copy->bucketId, 24);
    EXPECT_EQ(copy->blendSrc, 5);
    EXPECT_EQ(copy->blendDst, 6);
    // Aspect 2 halves the width: radius 2, so 1 to each side and 2 up and down.
    const std::vector<Vec4> quad = Quad(list, 0, 0);
    EXPECT_NEAR(quad[0].x, -1.0f, 1e-5f);
    EXPECT_NEAR(quad[0].y, 2.0f, 1e-5f);
    EXPECT_NEAR(quad[3].x, 1.0f, 1e-5f);
    EXPECT_NEAR(quad[3].y, -2.0f, 1e-5f);
    const DrawListStreams opaque = GetDrawListStreams(list, 0);
    // The instance colour with its empty top byte filled: an opaque impostor gets full alpha.
    EXPECT_EQ(opaque.colours[0], 0xFF332211u);
    EXPECT_EQ(opaque.indexCount, 6u);
    // The batch has vertices 0 to 3; a join leading to a next quad would be index 4, past the end.
    EXPECT_LT(opaque.indices16[5], 4u) << "the last joining index stays on the batch";
    const DrawListStreams fading = GetDrawListStreams(list, 1);
    // A fade of 0.5 gives 0.5 * 255 = 127.5, cut to 127.
    EXPECT_EQ(fading.colours[0] >> 24, 127u);
    // Update uses up the collected groups, so impostors have to be added again for each frame.
    EXPECT_EQ(impostors.GetGroupCount(), 0u);
    impostors.Draw();
    EXPECT_EQ(env.table.Scene(kSceneNear).GetContent()->drawLists.size(), 1u);
}

TEST_F(ImpostorTest, TheBudgetCutsTheBatchThatCrossesItAndDrawsNothingAfter)
{
    env.Look({0, 0, 0, 1}, {0, 0, -10, 1});
    testsupport::DrawTestMaterial material;
    MngImpostor impostors;
    ASSERT_TRUE(impostors.Init(nullptr));
    // Rows of 100 from z -100 back to z -200, all in front of the camera, so that the budget and
    // not the view limits the count.
    for (int32_t i = 0; i < 10001; ++i)
        MngImpostor::AddInstance(&impostors, Make({float(i % 100), 0, -100.0f - float(i / 100), 1}),
                                 material.Get(), false);
    // Nearer than all the others and yet not drawn: opaque batches come first and have used up the
    // budget by then.
    MngImpostor::AddInstance(&impostors, Make({0, 0, -60, 1}, 0.5f), material.Get(), true);
    // 19 * 512 = 9728, and the remaining 273 make the twentieth group. The fading impostor does
    // not raise this count.
    EXPECT_EQ(impostors.GetGroupCount(), 20u); // 19 full groups of 512 and the rest
    impostors.Update(0.016f, 0.0f);
    DrawList& list = *impostors.GetDrawList();
    uint32_t quads = 0;
    for (uint32_t n = 0; n < list.GetNumPrimitives(); ++n) {
        EXPECT_EQ(list.GetPrimitiveMaterial(n), material.Get()) << n;
        const DrawListStreams s = GetDrawListStreams(list, n);
        quads += s.vertexCount / 4;
        // The cut batch must be closed at its new end too, or its last join would point at a
        // vertex that was dropped.
        EXPECT_LT(s.indices16[s.indexCount - 1], s.vertexCount) << n;
    }
    // Of 10001 opaque quads one is lost, together with the whole fading batch.
    EXPECT_EQ(quads, 10000u);
}

TEST_F(ImpostorTest, SimpleImpostorsAreRefusedBeyondTheFarPlaneAndTintedByTheSun)
{
    testsupport::DrawTestMaterial material;
    MngImpostorSimple simple;
    EXPECT_STREQ(simple.GetName(), "ImpostorSimple");
    ASSERT_TRUE(simple.Init(nullptr));
    RenderInstance* near = objects.Add({0, 0, -50, 1}, 2.0f);
    near->levelCount = 2;
    near->colour = 0x00FF8040u;
    objects.SetBank(near, {1}, {material.Get()});
    RenderInstance* far = objects.Add({0, 0, -5000, 1}, 2.0f);
    // Given two levels like the near one, so that its distance of 5000 against a far plane of 1000
    // is the reason for its refusal.
    far->levelCount = 2;
    // Well within the far plane, but its level count is left as created, and that is what gets it
    // refused.
    RenderInstance* single = objects.Add({0, 0, -60, 1}, 2.0f);
    EXPECT_FALSE(MngImpostorSimple::AddInstance(&simple, near, material.Get(), 1, 0, 0)); // no pass yet
    Camera camera;
    RenderScene& scene = env.table.Scene(kSceneEnvMap);
    scene.view.far = 1000.0f;
    // The caller sets camera and scene before adding; without them AddInstance returns false, as
    // the call above shows.
    simple.passCamera = &camera;
    simple.passScene = &scene;
    EXPECT_TRUE(MngImpostorSimple::AddInstance(&simple, near, material.Get(), 1.0f, 0.0f, 0.0f));
    EXPECT_FALSE(MngImpostorSimple::AddInstance(&simple, far, material.Get(), 1.0f, 0.0f, 0.0f));
    EXPECT_FALSE(MngImpostorSimple::AddInstance(&simple, single, material.Get(), 1.0f, 0.0f, 0.0f));
    simple.Update(0.016f, 0.0f);
    DrawList& list = *simple.GetDrawList();
    ASSERT_EQ(list.GetNumPrimitives(), 1u);
    const DrawListStreams s = GetDrawListStreams(list, 0);
    // No weather: full light; material colours 1: R, G, B are the instance's bytes c0, c1, c2.
    EXPECT_EQ(s.colours[0], 0xFF4080FFu);
    // A product above 255 is limited to 255.
    material->colours[0][0] = 8.0f;
    ASSERT_TRUE(MngImpostorSimple::AddInstance(&simple, near, material.Get(), 1.0f, 0.0f, 0.0f));
    simple.Update(0.016f, 0.0f);
    // Red is 0x40 = 64, times 8 is 512, held at 255. Without the limit the extra bits would spill
    // into alpha. Green and blue stay as before.
    EXPECT_EQ(GetDrawListStreams(list, 0).colours[0], 0xFFFF80FFu);
    material->colours[0][0] = 1.0f;
    ASSERT_TRUE(MngImpostorSimple::AddInstance(&simple, near, material.Get(), 1.0f, 0.0f, 0.0f));
    simple.Update(0.016f, 0.0f);
    // The quad shows cell 1 of 16 across the texture: u runs from 1/16 to 2/16.
    EXPECT_FLOAT_EQ(s.texCoords[0], 1.0f / 16.0f);
    EXPECT_FLOAT_EQ(s.texCoords[4], 1.0f / 8.0f);
    simple.Draw();
    EXPECT_EQ(scene.GetContent()->drawLists.size(), 1u);
    // Draw ends the pass and clears the scene, so it must be set again before impostors are added
    // for the next one.
    EXPECT_EQ(simple.passScene, nullptr);
}

} // namespace
