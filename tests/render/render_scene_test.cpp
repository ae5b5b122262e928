// Render scenes: names, shared contents, setup nodes and hierarchy walks.
#include "render/render_scene.h"

#include "render/hierarchy_node.h"
#include "support/render_module_fixture.h"

#include <gtest/gtest.h>

using testsupport::RenderModuleFixture;

TEST(RenderScene, AnUnnamedSceneIsAnonymousAndSharedContentIsCounted)
{
    RenderModuleFixture module;
    RenderScene owner, sharer;
    // With no scene to share from, as the last argument is null, the owner gets content of its own
    // with one user.
    owner.Init(nullptr, nullptr, nullptr, 0x2, nullptr, true, nullptr, nullptr);
    EXPECT_EQ(owner.name, "Scn-Anonymous");
    EXPECT_EQ(owner.GetContent()->refCount, 1u);
    sharer.Init(nullptr, nullptr, nullptr, 0x8, "SHARER", true, nullptr, &owner);
    EXPECT_EQ(sharer.name, "SHARER");
    // A sharing scene adds the owner's passes to its own: 0x8 | 0x2 = 0xA.
    EXPECT_EQ(sharer.passMask, 0xAu);
    ASSERT_EQ(sharer.GetContent(), owner.GetContent());
    EXPECT_EQ(owner.GetContent()->refCount, 2u);

    int data = 0;
    // Both scenes write to the same content, so what one adds the other sees. Null objects and
    // hierarchies are stored and counted too.
    sharer.AddObject(nullptr, &data);
    owner.AddHierarchy(nullptr);
    EXPECT_EQ(owner.GetContent()->objects.size(), 1u);
    EXPECT_EQ(sharer.GetContent()->hierarchies.size(), 1u);

    sharer.Shutdown();
    EXPECT_EQ(sharer.GetContent(), nullptr);
    EXPECT_EQ(owner.GetContent()->refCount, 1u);
    owner.Shutdown(); // the last user frees the content
    EXPECT_EQ(owner.GetContent(), nullptr);
}

TEST(RenderScene, ShutdownTakesOnlyLightAndClipNodesOffItsList)
{
    RenderModuleFixture module;
    RenderScene scene;
    scene.Init(nullptr, nullptr, nullptr, 0, "LIT", false, nullptr, nullptr);
    LightSetupNode light;
    ClipPlaneSetupNode clip;
    ScissorSetupNode scissor;
    scene.AddSetupNode(&light);
    scene.AddSetupNode(&clip);
    scene.AddSetupNode(&scissor);
    // A null node is ignored and leaves the list's kinds unchanged.
    scene.AddSetupNode(nullptr);
    scene.Shutdown();
    // GetKinds has one bit for each kind on the list, so after the shutdown only the scissor's bit
    // may remain.
    EXPECT_EQ(scene.setupNodes.GetKinds(), 1u << kSetupScissor);
}

TEST(RenderScene, AHierarchyWalkStopsAtTheChainsEnd)
{
    HierarchyNode nodes[3];
    nodes[0].next = &nodes[1];
    nodes[1].next = &nodes[2];
    // The count leaves out the start node, so 2 descendants make 3 visits. With 7 the walk ends
    // after 3, at the null next link.
    struct {
        uint32_t descendants;
        size_t visited;
    } cases[] = {{0, 1}, {1, 2}, {2, 3}, {7, 3}};
    for (const auto& c : cases) {
        size_t visited = 0;
        WalkHierarchy(&nodes[0], c.descendants, [&](HierarchyNode* node) {
            // Checks the order as well: each visit must be the next node in the chain.
            EXPECT_EQ(node, &nodes[visited]);
            ++visited;
        });
        EXPECT_EQ(visited, c.visited) << c.descendants;
    }
}
