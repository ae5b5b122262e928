// The world map's road network: the zoom bands and their fades, the window's records, lines
// joined within a road and cut by transparent points between roads, grey undiscovered
// segments, ribbons of the lanes' width with the near alpha, and the stamp that keeps a
// segment from being drawn twice.
#include "world/mng_road_network.h"

#include "ai/gs_ai.h"
#include "environment_fixture.h"
#include "player_data/saved_road_discovery.h"
#include "render/draw_list.h"
#include "render/render_scene.h"
#include "support/road_network_writer.h"
#include "world/draw_list_streams.h"
#include "world/road_queries.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using testsupport::RoadVec3;

class RoadNetworkDisplayTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Road 1 of two segments along x, road 2 apart from it; one grid cell holds them all.
        testsupport::RoadNetworkSpec spec;
        testsupport::RoadSpec first;
        first.segments.push_back(testsupport::StraightSegment({100, 0, 100}, {200, 0, 100}));
        first.segments.push_back(testsupport::StraightSegment({200, 0, 100}, {300, 0, 100}));
        spec.roads.push_back(first);
        spec.roads.push_back(testsupport::StraightRoad(0, 0, {100, 0, 300}, {300, 0, 300}));
        spec.cellSize = 10000.0f;
        const testsupport::RoadNetworkImages images = testsupport::WriteRoadNetwork(spec);
        roadMap.assign(images.roadMap.size() / 8 + 2, 0);
        details.assign(images.details.size() / 8 + 2, 0);
        std::memcpy(roadMap.data(), images.roadMap.data(), images.roadMap.size());
        std::memcpy(details.data(), images.details.data(), images.details.size());
        ASSERT_TRUE(ai->BindRoadMap(roadMap.data(), uint32_t(images.roadMap.size()), details.data(),
                                    uint32_t(images.details.size())));
    }
    // The camera looks straight down at (200, 0, 200) from the height.
    void LookFrom(float height)
    {
        env.Look({200, height, 200.01f, 1}, {200, 0, 200, 1});
    }

    testsupport::EnvironmentFixture env;
    std::vector<uint64_t> roadMap, details;
    std::unique_ptr<GSAI> ai = std::make_unique<GSAI>();
};

TEST_F(RoadNetworkDisplayTest, TheBandFollowsTheDistanceAndItsFades)
{
    MngRoadNetwork roads;
    EXPECT_STREQ(roads.GetName(), "RoadNetwork");
    ASSERT_TRUE(roads.Init(nullptr));
    EXPECT_EQ(roads.GetMaterial()->bucketId, 34);
    EXPECT_EQ(roads.GetDrawList()->GetName(), "MngRoadNetwork");
    const struct {
        float dist;
        int32_t band;
    } cases[] = {{1000, 0}, {1665.9f, 0}, {1666, 1}, {7666, 2}, {38833, 3}, {99998, 3}, {99999, -1}, {150000, -1}};
    for (const auto& c : cases) {
        LookFrom(c.dist);
        roads.Update(0.016f, 0.0f);
        EXPECT_EQ(roads.GetBand(), c.band) << c.dist;
        if (c.band < 0) {
            EXPECT_EQ(roads.GetDrawList()->GetNumPrimitives(), 0u) << c.dist;
        }
    }
    LookFrom(1000);
    roads.Update(0.016f, 0.0f);
    EXPECT_EQ(roads.GetRibbonAlpha(), 153);
    // Beyond 1000 in band 0 the class-2 ribbons narrow; classes 0 and 1 keep their width.
    LookFrom(1500);
    roads.Update(0.016f, 0.0f);
    EXPECT_GT(roads.GetRibbonAlpha(), 153);
    EXPECT_FLOAT_EQ(roads.GetWidthFactor(0), 1.0f);
    EXPECT_FLOAT_EQ(roads.GetWidthFactor(1), 1.0f);
    EXPECT_LT(roads.GetWidthFactor(2), 1.0f);
    EXPECT_GE(roads.GetWidthFactor(2), 0.3f);
    // In band 1 beyond 2400 the class-2 lines fade and class-1 ribbons narrow.
    LookFrom(5000);
    roads.Update(0.016f, 0.0f);
    EXPECT_LT(roads.GetLineAlpha(2), 255);
    EXPECT_LT(roads.GetWidthFactor(1), 1.0f);
    EXPECT_EQ(roads.GetLineAlpha(0), 255);
}

TEST_F(RoadNetworkDisplayTest, LinesJoinWithinARoadAndAreCutBetweenRoads)
{
    MngRoadNetwork roads;
    ASSERT_TRUE(roads.Init(nullptr));
    SavedRoadDiscovery discovery;
    discovery.MarkSegment(1, 0);
    discovery.MarkSegment(2, 0);
    SavedRoadDiscovery::SetCurrent(&discovery);
    const std::unique_ptr<void, void (*)(void*)> career(&discovery, [](void*) { SavedRoadDiscovery::SetCurrent(nullptr); });
    LookFrom(50000); // band 3: class 0 as lines
    roads.Update(0.016f, 0.0f);
    ASSERT_EQ(roads.GetRecordCount(), 3u);
    ASSERT_GE(roads.GetLinePrimitive(), 0);
    EXPECT_LT(roads.GetRibbonPrimitive(), 0);
    const DrawListStreams s = GetDrawListStreams(*roads.GetDrawList(), uint32_t(roads.GetLinePrimitive()));
    // Road 1: its two segments (2 points each) join directly; its end and road 2's ends are
    // transparent repeats.
    ASSERT_EQ(s.vertexCount, 9u);
    const uint32_t blue = 0xFF0000FFu, grey = 0xFF282828u;
    const uint32_t expected[9] = {blue, blue, grey, grey, 0, 0, blue, blue, 0};
    for (uint32_t v = 0; v < 9; ++v)
        EXPECT_EQ(s.colours[v], expected[v]) << v;
    EXPECT_FLOAT_EQ(s.positions[3 * 1], 200.0f);
    EXPECT_FLOAT_EQ(s.positions[3 * 2], 200.0f);
    EXPECT_FLOAT_EQ(s.positions[3 * 5], 100.0f); // road 2's transparent start
    roads.Draw();
    EXPECT_EQ(env.table.Scene(kSceneNear).GetContent()->drawLists.size(), 1u);
}

TEST_F(RoadNetworkDisplayTest, RibbonsFollowTheLanesAndStayWithinTheirVertices)
{
    MngRoadNetwork roads;
    ASSERT_TRUE(roads.Init(nullptr));
    LookFrom(500); // band 0: ribbons at the near alpha
    roads.Update(0.016f, 0.0f);
    ASSERT_GE(roads.GetRibbonPrimitive(), 0);
    const DrawListStreams s = GetDrawListStreams(*roads.GetDrawList(), uint32_t(roads.GetRibbonPrimitive()));
    ASSERT_EQ(s.vertexCount, 12u);
    EXPECT_EQ(s.colours[0] >> 24, 153u);
    // One lane each way: 6 units to each side of the centre line.
    EXPECT_FLOAT_EQ(s.positions[2], 94.0f);
    EXPECT_FLOAT_EQ(s.positions[3 + 2], 106.0f);
    for (uint32_t i = 0; i < s.indexCount; ++i)
        EXPECT_LT(s.indices16[i], s.vertexCount) << i;
    // A segment met again in the same frame is not drawn twice; the next frame draws it again.
    const uint8_t stamp = roads.GetStamp();
    roads.Update(0.016f, 0.0f);
    EXPECT_EQ(roads.GetStamp(), uint8_t(stamp + 1));
    EXPECT_EQ(roads.GetRecordCount(), 3u);
    // Across the wrap the stamp skips 0 and every segment is still drawn once a frame.
    for (int32_t frame = 0; frame < 300; ++frame) {
        roads.Update(0.016f, 0.0f);
        ASSERT_NE(roads.GetStamp(), 0) << frame;
        ASSERT_EQ(roads.GetRecordCount(), 3u) << frame;
    }
}

TEST_F(RoadNetworkDisplayTest, WithoutTheAiAnswersNoRoadIsDrawn)
{
    MngRoadNetwork roads;
    ASSERT_TRUE(roads.Init(nullptr));
    const RoadQueries saved = gRoadQueries;
    gRoadQueries = RoadQueries();
    LookFrom(500);
    roads.Update(0.016f, 0.0f);
    gRoadQueries = saved;
    EXPECT_EQ(roads.GetBand(), -1);
    EXPECT_EQ(roads.GetRecordCount(), 0u);
    EXPECT_EQ(roads.GetDrawList()->GetNumPrimitives(), 0u);
}

} // namespace
