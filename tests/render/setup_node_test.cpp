// Setup nodes: lists, the per-kind stacks and their levels.
#include "render/setup_node.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

// Takes setup nodes from list to stack to gCurrentSetup. Nodes are added to a SetupNodeList,
// pushed at a level, then made current from the top of their kind's stack; a scissor skips the
// stacks and is applied straight from the list. The stacks and gCurrentSetup are shared globals,
// so a test resets the stacks before it pushes.
TEST(SetupNodeList, KindBitsFollowTheNodesInTheList)
{
    LightSetupNode first, second;
    ScissorSetupNode scissor; // not staged
    SetupNodeList list;
    EXPECT_EQ(list.Add(&first), 1);
    list.Add(&second);
    list.Add(&scissor);
    // Lights use bit 0 and the scissor bit 3: 1 | 8 = 0x9.
    EXPECT_EQ(list.GetKinds(), 0x9u);
    list.Remove(&first);
    // Another light is still listed, so removing one must not clear the bit they share.
    EXPECT_EQ(list.GetKinds() & 1, 1u);
    EXPECT_EQ(list.FindLight(), &second);
    list.Remove(&second);
    EXPECT_EQ(list.GetKinds() & 1, 0u);
    EXPECT_EQ(list.FindLight(), nullptr);

    scissor.SetRect(1, 2, 30, 40);
    ResetSetupStacks();
    EXPECT_TRUE(list.ApplyScissor());
    ASSERT_NE(gCurrentSetup.scissor, nullptr);
    EXPECT_EQ(gCurrentSetup.scissor->height, 40);
    list.Push(0);
    EXPECT_EQ(GetSetupDepth(kSetupScissor), -1); // only staged nodes are pushed
}

TEST(SetupNodeStacks, LevelsPopOnlyTheirOwnEntries)
{
    ResetSetupStacks();
    RenderLight lights[5];
    LightSetupNode sceneLights;
    for (RenderLight& light : lights)
        sceneLights.AddLight(&light); // the fifth is ignored
    EXPECT_EQ(sceneLights.GetLights().size(), 4u);
    ClipPlaneSetupNode clip;
    SetupNodeList scene;
    scene.Add(&sceneLights);
    scene.Add(&clip);
    scene.Push(0);
    EXPECT_EQ(GetSetupDepth(kSetupLight), 0);
    PopSetupLevel(1);
    EXPECT_EQ(GetSetupDepth(kSetupLight), 0);
    EXPECT_EQ(GetSetupDepth(kSetupClipPlane), 0);

    LightSetupNode drawLights;
    drawLights.AddLight(&lights[4]);
    SetupNodeList draw;
    draw.Add(&drawLights);
    draw.Push(1);
    EXPECT_TRUE(ApplyTopSetup(kSetupLight));
    EXPECT_EQ(gCurrentSetup.lights[0], &lights[4]);
    // Slots past the node's single light read null, not the scene's second light.
    EXPECT_EQ(gCurrentSetup.lights[1], nullptr);
    PopSetupLevel(1);
    EXPECT_TRUE(ApplyTopSetup(kSetupLight));
    EXPECT_EQ(gCurrentSetup.lights[3], &lights[3]);
    PopSetupLevel(0);
    EXPECT_FALSE(ApplyTopSetup(kSetupLight));
    EXPECT_FALSE(ApplyTopSetup(kSetupClipPlane));
    ResetSetupStacks();
}

TEST(ClipPlaneSetupNode, AnIndexOutsideTheSixSlotsWritesNothing)
{
    ClipPlaneSetupNode node;
    node.SetPlane({1, 2, 3, 4}, 5);
    EXPECT_EQ(node.mask, 0x20u);
    for (int32_t index : {-1, 6, 100}) {
        testsupport::StderrLog log;
        node.SetPlane({9, 9, 9, 9}, index);
        EXPECT_NE(log.Stop().find("index >= 0 && index < 6"), std::string::npos) << index;
    }
    // Still 1 << 5 from the valid call: a rejected index logs the failed condition and leaves mask
    // and planes untouched.
    EXPECT_EQ(node.mask, 0x20u);
    EXPECT_EQ(node.planes[5].w, 4.0f);
    EXPECT_EQ(node.planes[0].x, 0.0f);
}
