// The traffic templates: which models stream in and when, which retire, the picks by the zone
// frequencies and the size limit, and the release that waits for the loads in flight.

#include "ai/ai_config.h"
#include "ai/ai_pool.h"
#include "traffic_source_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

class AiTrafficTemplatesTest : public testing::Test {
protected:
    ~AiTrafficTemplatesTest() override { gAiConfig = saved_; }

    // The table over the models, zone 0 weighting them; the loads finish one update after
    // they start.
    void Build(const std::vector<int32_t>& ids, const std::vector<std::pair<int32_t, float>>& weights)
    {
        source_.ids = ids;
        WeightZone(gAiConfig.zones[0], weights);
        table_.zone = &gAiConfig.zones[0];
        table_.randomState = &random_;
        table_.Init();
    }
    // Updates, each finishing the loads started before it.
    void Run(int32_t updates)
    {
        for (int32_t i = 0; i < updates; ++i) {
            source_.FinishLoads();
            table_.Update();
        }
    }
    std::set<int32_t> LoadedIds() const
    {
        std::set<int32_t> ids;
        for (const AiTrafficTemplate* t : table_.loaded)
            ids.insert(t->carId);
        return ids;
    }

    AiConfig saved_ = gAiConfig;
    FakeTrafficSource source_;
    AiTrafficTemplates table_;
    uint32_t random_ = 12345;
};

TEST_F(AiTrafficTemplatesTest, AZoneOfThreeModelsKeepsThemAndThePoliceLoadedAndRetiresNone)
{
    Build({100, 101, 102, 103, 104, 2032}, {{101, 0.5f}, {102, 0.3f}, {104, 0.2f}});
    EXPECT_EQ(table_.templateCount, 6);
    EXPECT_EQ(table_.policeTemplateCount, 1);
    EXPECT_EQ(table_.weightedCount, 3);
    EXPECT_EQ(table_.maxRetiring, 0);
    // The police model first, one load in flight at a time.
    table_.Update();
    ASSERT_EQ(source_.loadsStarted.size(), 1u);
    EXPECT_EQ(source_.loadsStarted[0], 2032);
    EXPECT_EQ(table_.LoadingCount(), 1);
    Run(40);
    EXPECT_EQ(LoadedIds(), (std::set<int32_t>{101, 102, 104, 2032}));
    EXPECT_EQ(table_.retiringCount, 0);
    EXPECT_EQ(source_.loadsStarted.size(), 4u);
    // The police model is never a traffic pick.
    for (int32_t i = 0; i < 50; ++i)
        EXPECT_NE(table_.Pick(-1, false)->carId, 2032);
}

TEST_F(AiTrafficTemplatesTest, TwelveModelsLoadEightAndTheMostOverusedRetiresOnceUnusedForAnother)
{
    gAiConfig.VehicleMaxCount = 8;
    std::vector<int32_t> ids;
    std::vector<std::pair<int32_t, float>> weights;
    for (int32_t i = 0; i < 12; ++i) {
        ids.push_back(200 + i);
        weights.push_back({200 + i, 1.0f});
    }
    Build(ids, weights);
    EXPECT_EQ(table_.maxRetiring, 8);
    Run(40);
    EXPECT_EQ(table_.LoadedCount(), 8);
    EXPECT_EQ(table_.retiringCount, 0);
    // Spawned more than VehicleMaxCount / mean weight times since its load: it retires, but
    // its resources stay while a car uses them.
    AiTrafficTemplate* overused = table_.loaded[3];
    overused->spawnedSinceLoad = 9;
    table_.loaded[5]->spawnedSinceLoad = 8; // at the threshold: stays
    overused->resources->refCount = 1;
    Run(3);
    EXPECT_TRUE(overused->retiring);
    EXPECT_FALSE(table_.loaded[5]->retiring);
    EXPECT_EQ(table_.retiringCount, 1);
    EXPECT_EQ(table_.LoadedCount(), 8);
    const int32_t retiredId = overused->carId;
    overused->resources->refCount = 0;
    Run(1);
    EXPECT_FALSE(overused->retiring);
    EXPECT_EQ(LoadedIds().count(retiredId), 0u);
    EXPECT_EQ(table_.LoadedCount(), 7);
    EXPECT_EQ(table_.retiringCount, 0);
    Run(2);
    EXPECT_EQ(table_.LoadedCount(), 8);
    EXPECT_EQ(source_.loadsStarted.size(), 9u);
}

TEST_F(AiTrafficTemplatesTest, PoliceOnlyTrafficLoadsThePoliceCarFirstAndAFailedLoadIsNotTriedAgain)
{
    Build({2032}, {});
    table_.Update();
    ASSERT_EQ(source_.loadsStarted, (std::vector<int32_t>{2032}));
    source_.FinishLoads(true);
    table_.Update();
    EXPECT_EQ(table_.LoadingCount(), 0);
    Run(5);
    EXPECT_EQ(source_.loadsStarted.size(), 1u);
    EXPECT_EQ(table_.LoadedCount(), 0);
}

TEST_F(AiTrafficTemplatesTest, StreamingWaitsWhileFrozenOrTheFileServiceIsBusy)
{
    Build({100}, {{100, 1.0f}});
    table_.streamingFrozen = true;
    Run(3);
    source_.busy = true;
    table_.streamingFrozen = false;
    Run(3);
    EXPECT_TRUE(source_.loadsStarted.empty());
    source_.busy = false;
    Run(2);
    EXPECT_EQ(LoadedIds(), (std::set<int32_t>{100}));
}

TEST_F(AiTrafficTemplatesTest, PicksFallBackToTheTemplatesWeightsThenToAnEvenDraw)
{
    // Zone 0 gives the weights; zone 2 weights nothing.
    Build({300, 301}, {{300, 1.0f}, {301, 0.0f}});
    // Both stream in as if weighted; then the second one's weight goes.
    table_.templates[1].weight = 1.0f;
    table_.weightedCount = 2;
    Run(6);
    table_.templates[1].weight = 0.0f;
    ASSERT_EQ(table_.LoadedCount(), 2);
    for (int32_t i = 0; i < 40; ++i)
        EXPECT_EQ(table_.Pick(2, false)->carId, 300);
    table_.templates[0].weight = 0.0f;
    std::set<int32_t> picked;
    for (int32_t i = 0; i < 40; ++i)
        picked.insert(table_.Pick(2, false)->carId);
    EXPECT_EQ(picked, (std::set<int32_t>{300, 301}));
    // The zone's own frequencies win when it has any.
    for (int32_t i = 0; i < 40; ++i)
        EXPECT_EQ(table_.Pick(0, false)->carId, 300);
}

TEST_F(AiTrafficTemplatesTest, AParkedPickSkipsModelsBeyondTheSizeLimit)
{
    Build({400, 401, 402, 403}, {{400, 1.0f}, {401, 1.0f}, {402, 1.0f}, {403, 1.0f}});
    source_.dims[400] = {2101.0f, 4000.0f, 1500.0f};
    source_.dims[401] = {1800.0f, 5301.0f, 1500.0f};
    source_.dims[402] = {1800.0f, 4000.0f, 2001.0f};
    source_.dims[403] = {2100.0f, 5300.0f, 2000.0f};
    Run(12);
    ASSERT_EQ(table_.LoadedCount(), 4);
    std::set<int32_t> parked, traffic;
    for (int32_t i = 0; i < 60; ++i) {
        parked.insert(table_.Pick(-1, true)->carId);
        traffic.insert(table_.Pick(-1, false)->carId);
    }
    EXPECT_EQ(parked, (std::set<int32_t>{403}));
    EXPECT_EQ(traffic.size(), 4u);
}

TEST_F(AiTrafficTemplatesTest, NoLoadedModelPicksNothingAndModelsBeyondTheTableAreLeftOut)
{
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < 40; ++i)
        ids.push_back(500 + i);
    Build(ids, {{539, 1.0f}});
    EXPECT_EQ(table_.templateCount, AiTrafficTemplates::kEntries);
    EXPECT_EQ(table_.templates[33].carId, 533);
    // The weighted model is beyond the table: nothing to stream.
    EXPECT_EQ(table_.weightedCount, 0);
    Run(3);
    EXPECT_TRUE(source_.loadsStarted.empty());
    EXPECT_EQ(table_.Pick(-1, false), nullptr);
}

TEST_F(AiTrafficTemplatesTest, ReleasingWaitsForTheLoadsInFlightAndALostLoadCannotHangIt)
{
    Build({600, 601}, {{600, 1.0f}, {601, 1.0f}});
    Run(2);
    table_.Update(); // the second load starts
    ASSERT_EQ(table_.LoadedCount(), 1);
    ASSERT_EQ(table_.LoadingCount(), 1);
    // The file service finishes the load while it is pumped.
    source_.finishOnPump = true;
    table_.ReleaseAll();
    EXPECT_EQ(table_.LoadedCount(), 0);
    EXPECT_EQ(table_.LoadingCount(), 0);
    EXPECT_EQ(source_.unloaded.size(), 2u);

    // A read the file service no longer holds: the wait ends and the model counts as failed.
    Build({700}, {{700, 1.0f}});
    table_.Update();
    ASSERT_EQ(table_.LoadingCount(), 1);
    source_.finishOnPump = false;
    source_.holdingReads = false;
    const int32_t pumps = source_.pumps;
    table_.ReleaseAll();
    EXPECT_EQ(table_.LoadingCount(), 0);
    EXPECT_EQ(source_.pumps - pumps, 1);
    EXPECT_TRUE(table_.templates[0].failed);
}

TEST_F(AiTrafficTemplatesTest, CinematicResourcesEvictTheLeastUsedModelWhenTheTableIsFull)
{
    std::vector<int32_t> ids;
    std::vector<std::pair<int32_t, float>> weights;
    for (int32_t i = 0; i < 9; ++i) {
        ids.push_back(800 + i);
        if (i < 8)
            weights.push_back({800 + i, 1.0f});
    }
    Build(ids, weights);
    Run(30);
    ASSERT_EQ(table_.LoadedCount(), 8);
    for (AiTrafficTemplate* t : table_.loaded)
        t->resources->refCount = t->carId == 803 ? 0 : 2;
    VehicleResources* r = table_.GetCarResources(808);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->carId, 808u);
    EXPECT_EQ(LoadedIds().count(803), 0u);
    EXPECT_EQ(table_.LoadedCount(), 8);
    // A loaded model answers its own resources.
    EXPECT_EQ(table_.GetCarResources(808), r);
}

} // namespace
