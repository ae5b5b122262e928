// The reflection manager: the mirrored camera and its clip plane, the reflected list, the
// colour clear of the occlusion record around start and stop, and what release undoes.
#include "render/mng_reflection.h"

#include "render/hierarchy_node.h"
#include "support/fake_scene_table.h"

#include <gtest/gtest.h>

namespace {

// Poses the main camera for the tests and lets the manager derive the reflect camera from it. The
// mirror is checked by comparing views, so the tests need no expected matrix: a point through the
// reflect camera must land where the main camera sees that point's mirror image.
class MngReflectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Camera& main = table.SceneCamera(kSceneNear);
        main.SetAspectRatio(16.0f / 9.0f);
        main.SetFieldOfView(1.0f);
        // The eye at (3, 5, 10) lies off the axes, so mirroring the wrong coordinate changes the
        // view-space result.
        main.LookAt(Vec4{3, 5, 10, 1}, Vec4{0, 1, 0, 0}, Vec4{0, 1, 0, 1});
        RenderScene& near = table.Scene(kSceneNear);
        near.view.SetDepthRange(0.5f, 500.0f);
        near.view.UpdateProjection();
        ASSERT_TRUE(reflection.Init(nullptr));
    }

    // The point seen through the reflect camera lands where the main camera sees `seen`.
    Vec4 ViewOfReflect(const Vec4& p) { return MatrixTransform(p, table.SceneCamera(kSceneReflect).view); }
    Vec4 ViewOfMain(const Vec4& p) { return MatrixTransform(p, table.SceneCamera(kSceneNear).view); }

    // Members are destroyed in reverse order, so the manager goes while the scene table still
    // exists.
    testsupport::FakeSceneTable table;
    MngReflection reflection;
};

// Compares x, y and z with a tolerance of 1e-4; w is not checked.
void ExpectReflectionVec(const Vec4& a, const Vec4& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
    EXPECT_NEAR(a.z, b.z, 1e-4f);
}

TEST_F(MngReflectionTest, InitTakesTheReflectSceneWithItsBucketMask)
{
    EXPECT_EQ(gpMngReflection, &reflection);
    EXPECT_STREQ(reflection.GetName(), "Reflection");
    EXPECT_TRUE(table.Scene(kSceneReflect).IsEnabled());
    // The mask has three zero bits, 14, 20 and 39, which are the buckets the next three checks
    // find disabled.
    EXPECT_EQ(table.Scene(kSceneReflect).bucketMask, 0xFFFFFF7FFFEFBFFFull);
    EXPECT_FALSE(table.Scene(kSceneReflect).IsBucketEnabled(14));
    EXPECT_FALSE(table.Scene(kSceneReflect).IsBucketEnabled(20));
    EXPECT_FALSE(table.Scene(kSceneReflect).IsBucketEnabled(39));
}

TEST_F(MngReflectionTest, TheDefaultPlaneMirrorsYAndClipsAHundredthAboveIt)
{
    reflection.Draw();
    const Camera& mirrored = table.SceneCamera(kSceneReflect);
    EXPECT_FLOAT_EQ(mirrored.aspect, 16.0f / 9.0f);
    EXPECT_FLOAT_EQ(mirrored.fov, 1.0f);
    // The reflect camera sees (x, y, z) where the main camera sees (x, -y, z).
    ExpectReflectionVec(ViewOfReflect(Vec4{1, 2, -3, 1}), ViewOfMain(Vec4{1, -2, -3, 1}));

    const ClipPlaneSetupNode& clip = reflection.GetClipNode();
    EXPECT_TRUE(reflection.GetFlags() & MngReflection::kFlagClipAttached);
    EXPECT_NE(table.Scene(kSceneReflect).setupNodes.FindClipPlane(), nullptr);
    // Vectors are rows here, so the view comes first in the product. The plane is tested in clip
    // space, hence the points go through view and projection before the dot product.
    const Matrix44 viewProjection = MatrixMultiply(mirrored.view, table.Scene(kSceneReflect).view.projection);
    // Three points that do not lie on one line determine the plane, so a tilted plane cannot give
    // zero for all of them.
    for (const Vec4& onPlane : {Vec4{0, 0.01f, 0, 1}, Vec4{7, 0.01f, -4, 1}, Vec4{-2, 0.01f, 9, 1}}) {
        const Vec4 c = MatrixTransform(onPlane, viewProjection);
        const Vec4& plane = clip.planes[2];
        EXPECT_NEAR(plane.x * c.x + plane.y * c.y + plane.z * c.z + plane.w * c.w, 0.0f, 1e-3f);
    }
    // A plane and its negation both give zero on the plane. This point at y = 1 settles the sign:
    // the positive side is above.
    const Vec4 above = MatrixTransform(Vec4{0, 1, 0, 1}, viewProjection);
    const Vec4& plane = clip.planes[2];
    EXPECT_GT(plane.x * above.x + plane.y * above.y + plane.z * above.z + plane.w * above.w, 0.0f);

    // Switching the clip plane off detaches the node.
    reflection.SetClipPlaneEnabled(false);
    // The flag and the setup node are looked at after another Draw, so the switch has to have
    // taken effect by then.
    reflection.Draw();
    EXPECT_FALSE(reflection.GetFlags() & MngReflection::kFlagClipAttached);
    EXPECT_EQ(table.Scene(kSceneReflect).setupNodes.FindClipPlane(), nullptr);
}

TEST_F(MngReflectionTest, APlaneAtTwiceTheHeightMirrorsAboutThatHeight)
{
    const float h = 1.5f;
    // The second argument is twice the plane's height: 3 for a height of 1.5. A point at y = 0.5
    // therefore maps to 3 - 0.5 = 2.5, and one at y = 1.5 stays put.
    reflection.SetPlane(Vec4{0, 1, 0, 0}, 2 * h);
    reflection.Draw();
    // y maps to 2h - y.
    ExpectReflectionVec(ViewOfReflect(Vec4{4, 0.5f, 2, 1}), ViewOfMain(Vec4{4, 2 * h - 0.5f, 2, 1}));
    ExpectReflectionVec(ViewOfReflect(Vec4{4, h, 2, 1}), ViewOfMain(Vec4{4, h, 2, 1}));
}

TEST_F(MngReflectionTest, ObjectsAddedTwiceDrawTwiceUntilOneRemovalTakesBoth)
{
    HierarchyNode a, b;
    reflection.AddObject(&a);
    reflection.AddObject(&b);
    reflection.AddObject(&a);
    reflection.Draw();
    // A reference, so the checks after the second Draw read the list's new state through the same
    // name.
    const auto& drawn = table.Scene(kSceneReflect).GetContent()->hierarchies;
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[0], &a);
    EXPECT_EQ(drawn[2], &a);
    // Without this the three entries of the first Draw would still be listed and the count of one
    // below would not hold.
    table.Scene(kSceneReflect).ClearFrameLists();
    reflection.RemoveObject(&a);
    reflection.RemoveObject(&a); // not listed: nothing
    reflection.Draw();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0], &b);
}

TEST_F(MngReflectionTest, StartAndStopLeaveTheOcclusionColourClearAsItWas)
{
    SceneViewport& occlusion = table.Viewport(6);
    // 6 is binary 110, so bit 0 is off. Start turns it on, giving 7, and Stop must bring back 6.
    occlusion.clearFlags = 6; // colour clear off
    reflection.Start();
    EXPECT_EQ(occlusion.clearColour, 0xFFFFFFFFu);
    EXPECT_EQ(occlusion.clearFlags, 7u);
    reflection.Stop();
    EXPECT_EQ(occlusion.clearFlags, 6u);

    // Stop restores what Start found. If it simply cleared bit 0, this case would end at 6.
    occlusion.clearFlags = 7; // already on: stop keeps it
    reflection.Start();
    reflection.Stop();
    EXPECT_EQ(occlusion.clearFlags, 7u);
}

TEST_F(MngReflectionTest, ReleaseDetachesTheClipPlaneAndDisablesTheScene)
{
    HierarchyNode a;
    reflection.AddObject(&a);
    reflection.Draw();
    reflection.Release();
    EXPECT_TRUE(reflection.GetObjects().empty());
    EXPECT_FALSE(table.Scene(kSceneReflect).IsEnabled());
    EXPECT_EQ(table.Scene(kSceneReflect).setupNodes.FindClipPlane(), nullptr);
    reflection.Draw(); // without a scene: nothing
}

} // namespace
