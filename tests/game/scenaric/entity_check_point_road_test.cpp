// A check point moved onto a road of the real road network: it stands upright, its posts go to
// both sides of the road and its volume widens to it; a car driven across it over ten frames
// is reported once.
#include "../../ai/road_network_fixture.h"
#include "ai/gs_ai.h"
#include "game/scenaric/entity/entity_check_point.h"
#include "game/scenaric/entity/entity_mechanism_hooks.h"
#include "game/scenaric/entity/entity_volume.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

std::vector<int32_t> gRoadCheckPointMessages;

float RoadCheckPointLength(const Vec4& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

} // namespace

TEST(EntityCheckPointOnRoad, SnapsItsPostsAndVolumeToTheRoadAndReportsOneCrossing)
{
    testsupport::RoadNetworkSpec network = testsupport::DeadEndNetwork();
    testsupport::RoadLaneProfileSpec profile;
    profile.width = 8.0f;
    profile.secondWidth = 12.0f;
    network.profiles = {profile};
    BoundRoadImages images(testsupport::WriteRoadNetwork(network)); // outlives the AI bound to it
    GSScenaric service;
    GSAI ai;
    ASSERT_TRUE(ai.BindRoadMap(images.roadMap.data(), images.roadMapSize, images.details.data(), images.detailsSize));

    EntityCheckPoint point;
    EntityActor left, right;
    EntityVolume volume;
    volume.shape = EntityVolume::kShapePlane;
    point.posts[0] = &left;
    point.posts[1] = &right;
    point.volume = &volume;
    point.index = 1;

    Matrix44 placed;
    placed.row[3] = {150.0f, 0.0f, 101.0f, 1.0f};
    point.SetTransformAndNode(placed, true);
    const Matrix44& m = point.world;
    // Upright: the second row is up, the third the first turned a quarter about it.
    EXPECT_EQ(m.row[1].x, 0.0f);
    EXPECT_EQ(m.row[1].y, 1.0f);
    EXPECT_FLOAT_EQ(m.row[2].x, -m.row[0].z);
    EXPECT_FLOAT_EQ(m.row[2].z, m.row[0].x);
    EXPECT_NEAR(m.row[3].z, 100.0f, 0.01f); // on the road's centre line
    // The posts at -m and +m along the first axis, m = (8 + 12) x 0.25 - 0.6.
    const float offset = (8.0f + 12.0f) * 0.25f - 0.6f;
    for (int i = 0; i < 2; ++i) {
        const Vec4 d = point.posts[i]->world.row[3] - m.row[3];
        const float along = d.x * m.row[0].x + d.y * m.row[0].y + d.z * m.row[0].z;
        EXPECT_NEAR(along, i == 0 ? -offset : offset, 1e-3f);
    }
    // The volume widened to W2 + 3 across the road.
    EXPECT_NEAR(RoadCheckPointLength(volume.world.row[0]), 15.0f, 1e-3f);

    // The player's mechanism hears one crossing of a car driven along the road.
    const EntityMechanismHooks saved = gEntityMechanismHooks;
    gEntityMechanismHooks.kind = [](void*) { return 4; };
    gEntityMechanismHooks.handleMessage = [](void*, void*, int32_t type, int32_t*) {
        gRoadCheckPointMessages.push_back(type);
        return true;
    };
    CarState car;
    service.localPlayer.carState = &car;
    int context = 0;
    car.motion.worldTransform.row[3] = {145.5f, 0.0f, 100.0f, 1.0f};
    for (int frame = 0; frame < 10; ++frame) {
        car.motion.previousWorldTransform = car.motion.worldTransform;
        car.motion.worldTransform.row[3].x += 1.0f;
        point.Update(&context, 0.02f, 0.0);
    }
    EXPECT_EQ(gRoadCheckPointMessages, (std::vector<int32_t>{3}));
    service.localPlayer.carState = nullptr;
    gEntityMechanismHooks = saved;
    point.posts[0] = point.posts[1] = nullptr;
    point.volume = nullptr;
}
