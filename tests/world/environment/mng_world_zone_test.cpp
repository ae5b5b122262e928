// The world and zone managers: the world manager streams the configured start cell's corner
// every frame while the world asks for it, takes the player's car as the next start at stop
// (unless the scenario forbids it) and places the stream position at init and release; the
// zone lists drop the 257th entity, move their last entry into a removed one's place, and the
// release takes the templated zones and volumes out and keeps the others.
#include "world/mng_world.h"
#include "world/mng_zone.h"

#include "config/gs_config.h"
#include "game/scenaric/entity/entity_volume.h"
#include "game/scenaric/gs_scenaric.h"
#include "physics/vehicle/physics_vehicle.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/streaming_manager.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class WorldManagerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The world positions here are read with the origin at 0, whatever an earlier test
        // streamed.
        StaticWorldStreaming()->Release();
        savedWorld = gpWorld;
        gpWorld = nullptr;
        world = std::make_unique<GSWorld>();
        savedConfig = gpConfig;
        config = std::make_unique<GSConfig>();
        gpConfig = config.get();
        savedScenaric = gpScenaric;
        gpScenaric = &scenaric;
    }
    void TearDown() override
    {
        gpScenaric = savedScenaric;
        gpConfig = savedConfig;
        config.reset();
        world.reset();
        gpWorld = savedWorld;
        StaticWorldStreaming()->Release();
    }

    std::unique_ptr<GSWorld> world;
    std::unique_ptr<GSConfig> config;
    GSScenaric scenaric;

private:
    GSWorld* savedWorld = nullptr;
    GSConfig* savedConfig = nullptr;
    GSScenaric* savedScenaric = nullptr;
};

TEST_F(WorldManagerTest, TheConfiguredStartCellIsStreamedEveryFrame)
{
    MngWorld manager;
    EXPECT_EQ(gpMngWorld, &manager);
    EXPECT_STREQ(manager.GetName(), "World");
    world->SetStartLocation({1000.0f, 5.0f, 2000.0f, 1.0f});
    ASSERT_TRUE(manager.Init(nullptr));
    ASSERT_NE(world->GetStreamPosition(), nullptr);
    EXPECT_EQ(world->GetStreamPosition()->x, 1000.0f);
    EXPECT_EQ(world->GetStreamPosition()->z, 2000.0f);

    config->startAreaCol = 2;
    config->startAreaRow = 1;
    config->startHeightMapCol = 3;
    config->startHeightMapRow = 5;
    world->startAtConfiguredCell = true;
    const Vec4 corner = StreamingManager::CellToWorld({2, 1, 3, 5});
    for (int32_t frame = 0; frame < 3; ++frame) {
        const Vec4 elsewhere{float(frame) * 500.0f, 0.0f, 10.0f, 1.0f};
        world->SetStreamPosition(&elsewhere); // the camera wanders
        manager.Update(0.016f, 0.0f);
        EXPECT_EQ(world->GetStreamPosition()->x, corner.x) << frame;
        EXPECT_EQ(world->GetStreamPosition()->z, corner.z) << frame;
    }
    manager.Release();
    EXPECT_EQ(world->GetStreamPosition()->x, 1000.0f);
}

TEST_F(WorldManagerTest, StoppingTakesThePlayersCarAsTheNextStart)
{
    MngWorld manager;
    PhysicsVehicle vehicle;
    vehicle.transform.row[3] = {10.0f, 2.0f, 30.0f, 1.0f};
    manager.Stop(); // no vehicle: the start is kept
    EXPECT_EQ(world->GetStartLocation().row[3].x, GSWorld::kDefaultStart[0]);
    scenaric.playerVehicle = &vehicle;
    manager.Stop(); // no body: the identity
    EXPECT_EQ(world->GetStartLocation().row[3].x, 0.0f);
    EXPECT_EQ(world->GetStartLocation().row[0].x, 1.0f);
    vehicle.chassis = BodyID(7);
    scenaric.keepStartMatrix = true;
    manager.Stop();
    EXPECT_EQ(world->GetStartLocation().row[3].x, 0.0f);
    scenaric.keepStartMatrix = false;
    manager.Stop();
    EXPECT_EQ(world->GetStartLocation().row[3].x, 10.0f);
    EXPECT_EQ(world->GetStartLocation().row[3].z, 30.0f);
    // The next mode's world manager streams that place first.
    MngWorld next;
    ASSERT_TRUE(next.Init(nullptr));
    EXPECT_EQ(world->GetStreamPosition()->x, 10.0f);
    EXPECT_EQ(world->GetStreamPosition()->z, 30.0f);
}

TEST(ZoneManagerTest, ListsKeep256AndReleaseDestroysTemplatedEntities)
{
    MngZone zones;
    EXPECT_EQ(gpMngZone, &zones);
    EXPECT_STREQ(zones.GetName(), "ZONE");
    std::vector<EntityZone> many(257);
    for (EntityZone& zone : many)
        zones.AddZone(&zone);
    EXPECT_EQ(zones.zoneCount, 256);
    EXPECT_EQ(zones.end, nullptr);
    zones.RemoveZone(&many[256]); // never listed: nothing happens
    EXPECT_EQ(zones.zoneCount, 256);
    zones.RemoveZone(&many[10]);
    EXPECT_EQ(zones.zones[10], &many[255]);
    EXPECT_EQ(zones.zones[255], nullptr);
    for (int32_t i = zones.zoneCount - 1; i >= 0; --i)
        zones.RemoveZone(zones.zones[i]);
    EXPECT_EQ(zones.zoneCount, 0);
    EXPECT_EQ(zones.zones[0], nullptr);

    // The last listed zone removed leaves the list empty and its slot cleared.
    EntityZone single;
    zones.AddZone(&single);
    zones.RemoveZone(&single);
    EXPECT_EQ(zones.zoneCount, 0);
    EXPECT_EQ(zones.zones[0], nullptr);

    // The live copies (made from a template) are destroyed; the bank's own stay.
    EntityZone plain, zoneTemplate;
    EntityVolume volume, volumeTemplate;
    auto* templated = new EntityZone;
    auto* templated2 = new EntityZone;
    auto* templatedVolume = new EntityVolume;
    templated->templateEntity = templated2->templateEntity = &zoneTemplate;
    templatedVolume->templateEntity = &volumeTemplate;
    zones.AddZone(templated);
    zones.AddZone(&plain);
    zones.AddZone(templated2);
    zones.AddVolume(templatedVolume);
    zones.AddVolume(&volume);
    zones.Release();
    ASSERT_EQ(zones.zoneCount, 1);
    EXPECT_EQ(zones.zones[0], &plain);
    ASSERT_EQ(zones.volumeCount, 1);
    EXPECT_EQ(zones.volumes[0], &volume);
}

} // namespace

#include "render/render_scene.h"
#include "support/fake_scene_table.h"
#include "world/environment_scenes.h"

namespace {

TEST(EnvironmentScenesTest, TheOceanAndSunFlareScenesAreRowsFourAndFiftySeven)
{
    EXPECT_EQ(GetOceanNormalMapScene(), nullptr);
    testsupport::FakeSceneTable table;
    EXPECT_EQ(GetOceanNormalMapScene(), &table.Scene(4));
    EXPECT_EQ(GetSunMarkerScene(), &table.Scene(57));
    const float point[3] = {1, 2, 3};
    float copy[3] = {};
    FloatArrayDescriptor descriptor;
    CopyPointWithDescriptor(point, copy, &descriptor);
    EXPECT_EQ(copy[2], 3.0f);
    EXPECT_EQ(descriptor.data, copy);
    EXPECT_EQ(descriptor.stride, 1u);
    EXPECT_EQ(descriptor.length, 3u);
}

} // namespace
