// The object work of a resident sector: instances beyond their distance are hidden with every
// later one of their node's list, the drawing takes the nearest nodes first and stops at 1000
// instances, the cell tree's node centres and radii, entities moving between cells and the
// proximity sounds of the cells around the listener.
#include "world/sector_cells.h"

#include "game/scenaric/entity/entity.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/scenaric/scenaric_world_answers.h"
#include "game/scenaric/scenario_settings.h"
#include "render/camera/camera.h"
#include "render/render_instance.h"
#include "render/render_scene.h"
#include "support/render_module_fixture.h"
#include "support/shader_table_fixture.h"
#include "world/sector.h"
#include "world/streaming_manager.h"
#include "world/world_scenario_hooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

namespace {

class SectorCullingTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The camera at the sector's corner looks toward +z (the view turns z around).
        camera.view.row[2] = {0.0f, 0.0f, -1.0f, 0.0f};
        camera.world.row[3] = {0.0f, 10.0f, 0.0f, 1.0f};
        sector.state = Sector::kResident;
    }
    void TearDown() override
    {
        for (InstanceLayer& layer : sector.content.layers) {
            layer.records.clear();
            for (auto& list : layer.nodes)
                list.clear();
        }
    }
    // Places `count` instances of the maximum distance into a node's list of layer 0.
    void Fill(uint32_t node, uint32_t count, float fadeLimit)
    {
        for (uint32_t i = 0; i < count; ++i) {
            instances.push_back(std::make_unique<RenderInstance>());
            placed.push_back(std::make_unique<PlacedInstance>());
            PlacedInstance& p = *placed.back();
            p.instance = instances.back().get();
            p.fadeLimit = fadeLimit;
            p.radius = 1.0f;
            p.scale = 1.0f;
            p.centre = {SectorCellTree()[node].centreX, 0.0f, SectorCellTree()[node].centreZ, 1.0f};
            sector.content.layers[0].nodes[node].push_back(&p);
        }
    }

    testsupport::RenderModuleFixture module;
    testsupport::ShaderTableFixture shaders;
    Camera camera;
    Sector sector;
    StreamingManager manager;
    std::vector<std::unique_ptr<RenderInstance>> instances;
    std::vector<std::unique_ptr<PlacedInstance>> placed;
};

TEST(SectorCellTreeTest, NodesCoverTheSectorLevelByLevel)
{
    const SectorCellNode* tree = SectorCellTree();
    EXPECT_FLOAT_EQ(tree[0].centreX, -24.0f); // the ring outside the sector
    EXPECT_FLOAT_EQ(tree[19].centreX, 24.0f); // the sector's first cell
    EXPECT_FLOAT_EQ(tree[19].centreZ, 24.0f);
    EXPECT_FLOAT_EQ(tree[324].centreX, 48.0f);
    EXPECT_FLOAT_EQ(tree[387].centreZ, 720.0f);
    EXPECT_FLOAT_EQ(tree[408].centreX, 384.0f);
    EXPECT_NEAR(tree[0].radiusSquared, 1152.0f, 0.001f);
    EXPECT_NEAR(tree[408].radiusSquared, 294912.0f, 0.05f);
    EXPECT_LT(tree[408].radiusSquared, 294912.0f);
}

// Nearest first; nodes as far as one another keep the order they were listed in, and a list
// sorted again gives the same order.
TEST(SectorCellTreeTest, NodesSortNearestFirstWithTiesInListOrder)
{
    // From the centre of cell (1, 1) (node 38): the cells beside it are 48 away, those at its
    // corners 68, cell (3, 2) 107, and the node over the whole sector 441.
    std::vector<uint32_t> nodes = {408, 39, 58, 56, 20, 19, 21, 37, 57, 38};
    const std::vector<uint32_t> expected = {38, 39, 56, 20, 37, 19, 21, 57, 58, 408};
    SortNodesNearestFirst(1000.0f, 2000.0f, 1000.0f + 72.0f, 2000.0f + 72.0f, nodes);
    EXPECT_EQ(nodes, expected);
    SortNodesNearestFirst(1000.0f, 2000.0f, 1000.0f + 72.0f, 2000.0f + 72.0f, nodes);
    EXPECT_EQ(nodes, expected);
    std::vector<uint32_t> none;
    SortNodesNearestFirst(0.0f, 0.0f, 0.0f, 0.0f, none);
    EXPECT_TRUE(none.empty());
}

TEST_F(SectorCullingTest, AnInstanceBeyondItsDistanceHidesEveryLaterOne)
{
    // The camera 1000 units from the centre of node 19 (cell 0, 0): its distance is
    // 10^6 - 1152.
    camera.world.row[3] = {24.0f, 10.0f, 1024.0f, 1.0f};
    Fill(19, 1, 2.0e6f);
    Fill(19, 1, 5.0e5f); // beyond
    Fill(19, 1, 2.0e6f); // after it in the list: hidden too
    manager.CullSector(sector, camera.world.row[3], 1.0f);
    const auto& list = sector.content.layers[0].nodes[19];
    EXPECT_TRUE(list[0]->flags & 1u);
    EXPECT_FALSE(list[1]->flags & 1u);
    EXPECT_FALSE(list[2]->flags & 1u);
    // A detail scale that brings everything within reach shows all three.
    manager.CullSector(sector, camera.world.row[3], 0.1f);
    EXPECT_TRUE(list[1]->flags & 1u);
    EXPECT_TRUE(list[2]->flags & 1u);
}

TEST_F(SectorCullingTest, TheDrawingTakesTheNearestNodesFirstAndStopsAtAThousand)
{
    Fill(19 + 16 * 18, 400, 1e9f); // far: cell (0, 16) of the ring's last row, 792 away
    Fill(19 + 4 * 18, 400, 1e9f);  // middle
    Fill(19, 400, 1e9f);           // near
    manager.CullSector(sector, camera.world.row[3], 1.0f);
    RenderScene scene;
    scene.Init(nullptr, nullptr, nullptr, 0, "SECTOR", false, nullptr, nullptr);
    EXPECT_EQ(manager.DrawSector(sector, &scene, camera, 1.0f), 1000u);
    const std::vector<RenderInstance*>& added = scene.GetContent()->instances;
    ASSERT_EQ(added.size(), 1000u);
    const std::set<RenderInstance*> drawn(added.begin(), added.end());
    for (uint32_t i = 0; i < 400; ++i) {
        EXPECT_TRUE(drawn.count(instances[800 + i].get())); // near
        EXPECT_TRUE(drawn.count(instances[400 + i].get())); // middle
    }
    uint32_t far = 0;
    for (uint32_t i = 0; i < 400; ++i)
        far += drawn.count(instances[i].get()) ? 1 : 0;
    EXPECT_EQ(far, 200u);
    scene.Shutdown();
}

// An entity that leaves its cell when told to; its type from a record of four bytes.
class WanderingEntity : public Entity {
public:
    explicit WanderingEntity(const char* type) { std::memcpy(code, type, 4), record = code; }
    bool IsInSectorCell(const EntitySectorGrid&, uint32_t) const override { return !leaving; }
    void Update(void*, float, double) override { ++updates; }
    void MoveTo(float x, float z) { world.row[3] = {x, 0.0f, z, 1.0f}; }
    uint8_t code[52] = {}; // a record header
    bool leaving = false;
    int updates = 0;
};

TEST_F(SectorCullingTest, AnEntityLeavingItsCellMovesThroughTheMovingListIntoItsNewCell)
{
    sector.cornerX = 768, sector.cornerZ = 1536;
    sector.content.BuildActorGrid(sector.cornerX, sector.cornerZ);
    WanderingEntity car("RACV"), ground("TNE_"), lost("RACV");
    for (WanderingEntity* e : {&car, &ground, &lost})
        sector.content.nodeEntities[19].push_back(e); // cell (0, 0)
    car.leaving = ground.leaving = lost.leaving = true;
    car.MoveTo(768.0f + 5 * 48.0f + 1.0f, 1536.0f + 3 * 48.0f + 1.0f);
    ground.MoveTo(768.0f + 1.0f, 1536.0f - 10.0f); // the ring outside the sector
    lost.MoveTo(0.0f, 0.0f);                      // beyond the tree
    sector.content.terrain.heightMapTables[1][6 + 4 * 18] = 255; // the car's new tile is empty

    manager.UpdateSectorEntities(sector, 0.0f, 0.016f);
    EXPECT_TRUE(sector.content.nodeEntities[19].empty());
    EXPECT_EQ(sector.content.movingEntities.size(), 3u); // out in the same frame
    EXPECT_EQ(car.placementFlags & Entity::kStateMoving, Entity::kStateMoving);
    EXPECT_EQ(car.updates, 1);

    car.leaving = ground.leaving = false;
    manager.UpdateSectorEntities(sector, 0.0f, 0.016f);
    EXPECT_TRUE(sector.content.movingEntities.empty());
    EXPECT_EQ(sector.content.nodeEntities[6 + 4 * 18], std::vector<SectorActor*>{&car});
    EXPECT_EQ(car.node, 6u + 4 * 18);
    EXPECT_EQ(car.state & (Entity::kStateInCell | Entity::kStateOutside), Entity::kStateInCell);
    EXPECT_EQ(car.placementFlags & Entity::kStateMoving, 0);
    EXPECT_EQ(sector.content.nodeEntities[1 + 0 * 18], std::vector<SectorActor*>{&ground});
    EXPECT_EQ(ground.state & Entity::kStateOutside, 0); // a "TNE_" keeps its flag
    EXPECT_EQ(lost.node, Entity::kNoNode);              // dropped
    sector.content.ClearActorGrid();
}

TEST_F(SectorCullingTest, PlainEntitiesStayInTheirCellsAlsoInTheBorderRing)
{
    sector.cornerX = 768, sector.cornerZ = 1536;
    sector.content.BuildActorGrid(sector.cornerX, sector.cornerZ);
    // Nodes 0 (the ring before the corner), 19 (the first cell) and 6 + 4 x 18.
    struct Case {
        float x, z;
        uint32_t node;
    } cases[] = {{768.0f - 10.0f, 1536.0f - 10.0f, 0}, {768.0f + 1.0f, 1536.0f + 1.0f, 19},
                 {768.0f + 5 * 48.0f + 1.0f, 1536.0f + 3 * 48.0f + 1.0f, 6 + 4 * 18}};
    std::vector<std::unique_ptr<Entity>> entities;
    for (const Case& c : cases) {
        entities.push_back(std::make_unique<Entity>());
        entities.back()->world.row[3] = {c.x, 0.0f, c.z, 1.0f};
        entities.back()->node = c.node;
        sector.content.nodeEntities[c.node].push_back(entities.back().get());
    }
    for (int frame = 0; frame < 2; ++frame)
        manager.UpdateSectorEntities(sector, 0.0f, 0.016f);
    EXPECT_TRUE(sector.content.movingEntities.empty());
    for (size_t i = 0; i < entities.size(); ++i)
        EXPECT_EQ(sector.content.nodeEntities[cases[i].node], std::vector<SectorActor*>{entities[i].get()}) << i;
    sector.content.ClearActorGrid();
}

TEST_F(SectorCullingTest, ProximitySoundsFollowTheListenersCells)
{
    GSScenaric scenaric;
    gpScenaric = &scenaric;
    gScenaricSettings.wooshEnabled = true;
    manager.sectors[0].state = Sector::kResident;
    Sector& resident = manager.sectors[0];
    resident.cornerX = 0, resident.cornerZ = 0;
    resident.content.BuildActorGrid(0, 0);
    WanderingEntity alarm("STCA"), quiet("RACV");
    const uint32_t node = 3 + 2 * 18; // cell (2, 1)
    resident.content.nodeEntities[node] = {&alarm, &quiet};
    alarm.MoveTo(100.0f, 60.0f);

    // Listener in cell (1, 1), nearer its east border: cells 1 and 2 of rows 1 and 2.
    manager.UpdateProximitySounds({1 * 48.0f + 40.0f, 0.0f, 48.0f + 5.0f, 1.0f}, 30.0f);
    EXPECT_EQ(scenaric.CountWooshEmitters(), 1u);
    // Nearer its west border: cells 0 and 1; cell (2, 1) stops.
    manager.UpdateProximitySounds({1 * 48.0f + 5.0f, 0.0f, 48.0f + 5.0f, 1.0f}, 30.0f);
    EXPECT_EQ(scenaric.CountWooshEmitters(), 0u);
    manager.UpdateProximitySounds({1 * 48.0f + 40.0f, 0.0f, 48.0f + 5.0f, 1.0f}, 30.0f);
    EXPECT_EQ(scenaric.CountWooshEmitters(), 1u);
    // A speed of -1 empties every emitter; the unload stops them.
    manager.UpdateProximitySounds({700.0f, 0.0f, 700.0f, 1.0f}, -1.0f);
    EXPECT_EQ(scenaric.CountWooshEmitters(), 0u);
    manager.StopSectorSounds(resident);
    EXPECT_EQ(scenaric.CountWooshEmitters(), 0u);
    resident.content.ClearActorGrid();
    resident.state = Sector::kEmpty;
    gScenaricSettings.wooshEnabled = false;
    gpScenaric = nullptr;
}

// A copy of itself that places nothing.
class CountedActor : public Entity {
public:
    CountedActor() = default;
    Entity* Clone() const override { return new CountedActor(*this); }
    void Instantiate() override {}

protected:
    CountedActor(const CountedActor& other) = default;
};

// A sector takes its actor manager from the scenario when it is made: without the scenario's
// answers it has none and its passes count and stop nothing; with them the resident
// sectors count their active spawned actors.
TEST(SectorActorManagerTest, ASectorCountsItsActiveActorsThroughTheManagerTheScenarioMade)
{
    const WorldScenarioHooks saved = gWorldScenarioHooks;
    gWorldScenarioHooks = {};
    {
        StreamingManager alone;
        Sector& sector = alone.sectors[0];
        EXPECT_EQ(sector.content.actors, nullptr);
        EXPECT_EQ(SectorActorManager(sector.content), nullptr);
        sector.state = Sector::kResident;
        EXPECT_EQ(alone.CountSectorEntities(), 0u);
        alone.RefreshSectorResources();
        sector.state = Sector::kEmpty;
    }
    InstallScenaricWorldAnswers();
    {
        StreamingManager streaming;
        Sector& sector = streaming.sectors[0];
        MngActor* actors = SectorActorManager(sector.content);
        ASSERT_NE(actors, nullptr);
        CountedActor prototype;
        Entity* awake = actors->SpawnEntity(&prototype);
        Entity* asleep = actors->SpawnEntity(&prototype);
        ASSERT_TRUE(awake && asleep);
        asleep->state &= ~Entity::kStateActive;
        EXPECT_EQ(streaming.CountSectorEntities(), 0u); // not resident
        sector.state = Sector::kResident;
        EXPECT_EQ(streaming.CountSectorEntities(), 1u);
        sector.state = Sector::kEmpty;
    }
    gWorldScenarioHooks = saved;
}

} // namespace
