// The racing-line optimiser: relaxation passes over chains of nodes in their corridors, and
// the pool's slots, copies, pass budget and statistics.
#include "ai/ai_config.h"
#include "ai/ai_path_optimizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

// A chain along +x every 20 m; node i starts at z[i] and may slide across in [-half, half].
void OptimizerChain(AiPathOptimizer* r, const std::vector<float>& z, float half, int32_t firstMovable = 1)
{
    r->Clear();
    const int32_t n = int32_t(z.size());
    for (int32_t i = 0; i < n; ++i) {
        AiPathOptimizer::Node& node = r->nodes[i];
        node.id = i + 1;
        node.centreX = node.startX = node.endX = 20.0f * float(i);
        node.startZ = -half;
        node.endZ = half;
        r->states[i].x = node.centreX;
        r->states[i].z = z[size_t(i)];
    }
    r->nodes[0].startZ = r->nodes[0].endZ = z[0];
    r->lastNode = n - 1;
    r->firstMovableNode = firstMovable;
    r->UpdateEdges();
}

class PathOptimizerTest : public testing::Test {
protected:
    PathOptimizerTest() { pool_->Create(); }
    ~PathOptimizerTest() override { gAiConfig = AiConfig{}; }

    void Write(int32_t slot, const std::vector<float>& z, float half, int32_t firstMovable = 1)
    {
        AiPathOptimizer* r = pool_->WriteAccess(slot);
        OptimizerChain(r, z, half, firstMovable);
        pool_->Unlock();
    }

    std::unique_ptr<AiPathOptimizerPool> pool_ = std::make_unique<AiPathOptimizerPool>();
};

TEST_F(PathOptimizerTest, SlotsAndTheGlobalPool)
{
    EXPECT_EQ(gpPathOptimizerPool, pool_.get());
    for (int32_t i = 0; i < AiPathOptimizerPool::kSlots; ++i)
        EXPECT_EQ(pool_->TakeSlot(), i);
    EXPECT_EQ(pool_->TakeSlot(), -1);
    pool_->ReleaseSlot(4);
    EXPECT_EQ(pool_->UsedCount(), 11);
    EXPECT_TRUE(pool_->IsFresh(4));
    EXPECT_EQ(pool_->TakeSlot(), 4);
    pool_->Shutdown();
    EXPECT_EQ(gpPathOptimizerPool, nullptr);
    EXPECT_FALSE(pool_->Enabled());
}

TEST_F(PathOptimizerTest, AStraightChainFeelsNoForce)
{
    AiPathOptimizer r;
    OptimizerChain(&r, {0, 0, 0, 0, 0}, 5.0f);
    r.ComputeForces();
    for (int32_t i = 0; i <= r.lastNode; ++i) {
        EXPECT_EQ(r.states[i].forceX, 0.0f) << i;
        EXPECT_EQ(r.states[i].forceZ, 0.0f) << i;
    }
    EXPECT_FLOAT_EQ(r.edges[0].amplification, 192.0f);
    // Nodes at their corridor ends stay clamped there.
    OptimizerChain(&r, {0, 5, 5, 5, 5}, 5.0f);
    r.states[2].forceZ = 3.0f;
    r.MoveNodes();
    EXPECT_EQ(r.states[2].z, 5.0f);
    EXPECT_EQ(r.maxMove, 0.0f);
}

TEST_F(PathOptimizerTest, AZigzagConvergesInsideItsCorridors)
{
    const int32_t slot = pool_->TakeSlot();
    Write(slot, {0, 4, -4, 4, -4, 4, -4, 0}, 4.5f);
    int32_t frames = 0;
    while (frames < 2000) {
        pool_->Update();
        ++frames;
        if (pool_->WorkRecord(slot)->passesDone > 1 && pool_->WorkRecord(slot)->maxMove <= 0.0002f)
            break;
    }
    const AiPathOptimizer* r = pool_->WorkRecord(slot);
    EXPECT_LE(r->maxMove, 0.0002f) << frames;
    EXPECT_LT(frames, 2000);
    EXPECT_EQ(r->states[0].z, 0.0f);
    float largest = 0.0f;
    for (int32_t i = 0; i <= r->lastNode; ++i) {
        EXPECT_FALSE(std::isnan(r->states[i].z));
        EXPECT_LE(std::fabs(r->states[i].z), 4.5f + 1e-4f);
        EXPECT_EQ(r->states[i].x, 20.0f * float(i));
        if (i > 0 && i < r->lastNode)
            largest = std::max(largest, std::fabs(r->states[i].z));
    }
    EXPECT_LT(largest, 4.0f); // straighter than it started
    // Converged: the next frame runs no pass and gives its passes back.
    pool_->Update();
    EXPECT_EQ(pool_->LastDone(), 0);
}

TEST_F(PathOptimizerTest, FixedNodesAndDegenerateCorridorsStayPut)
{
    const int32_t slot = pool_->TakeSlot();
    Write(slot, {0, 3, -3, 3, -3, 3}, 4.0f, 3);
    {
        // Node 4's corridor is a single point.
        AiPathOptimizer* r = pool_->WriteAccess(slot);
        r->nodes[4].startZ = r->nodes[4].endZ = -3.0f;
        pool_->Unlock();
    }
    for (int32_t f = 0; f < 20; ++f)
        pool_->Update();
    const AiPathOptimizer* r = pool_->WorkRecord(slot);
    EXPECT_EQ(r->states[0].z, 0.0f);
    EXPECT_EQ(r->states[1].z, 3.0f);
    EXPECT_EQ(r->states[2].z, -3.0f);
    EXPECT_EQ(r->states[4].z, -3.0f);
    for (int32_t i = 0; i <= r->lastNode; ++i) {
        EXPECT_FALSE(std::isnan(r->states[i].x) || std::isnan(r->states[i].z)) << i;
        EXPECT_FALSE(std::isnan(r->states[i].forceX) || std::isnan(r->states[i].forceZ)) << i;
    }
    EXPECT_NE(r->states[3].z, 3.0f); // the movable one moved
}

TEST_F(PathOptimizerTest, ThePassBudgetIsShared)
{
    for (int32_t s = 0; s < 3; ++s) {
        const int32_t slot = pool_->TakeSlot();
        Write(slot, {0, 4, -4, 4, -4, 0}, 4.5f);
    }
    pool_->Update();
    EXPECT_EQ(pool_->LastPermitted(), 10);
    EXPECT_EQ(pool_->LastDone(), 9);
    for (int32_t s = 0; s < 3; ++s)
        EXPECT_EQ(pool_->WorkRecord(s)->passesDone, 1);

    // A line of two nodes is never worked on.
    const int32_t shortSlot = pool_->TakeSlot();
    Write(shortSlot, {0, 1}, 2.0f);
    pool_->Update();
    EXPECT_EQ(pool_->WorkRecord(shortSlot)->passesDone, 0);
    // 10 / 4 = 2 passes each, 2 left over; the short line gives its 2 back too.
    EXPECT_EQ(pool_->LastDone(), 6);
}

TEST_F(PathOptimizerTest, CopiesAreExchangedEveryFrame)
{
    const int32_t slot = pool_->TakeSlot();
    Write(slot, {0, 4, -4, 4, 0}, 4.5f);
    EXPECT_TRUE(pool_->IsFresh(slot));
    pool_->Update();
    EXPECT_FALSE(pool_->IsFresh(slot));
    // The builder reads the work copy (the result of the passes) while the slot is not fresh.
    AiPathOptimizer* read = pool_->ReadAccess(slot);
    EXPECT_EQ(read, pool_->WorkRecord(slot));
    const float moved = read->states[1].z;
    pool_->Unlock();
    EXPECT_NE(moved, 4.0f);
    pool_->Update();
    // Without a new line, the last result is published and optimised on.
    EXPECT_EQ(pool_->ExchangeRecord(slot)->passesDone, 1);
    EXPECT_EQ(pool_->WorkRecord(slot)->passesDone, 2);
}

TEST_F(PathOptimizerTest, StatisticsLines)
{
    char lines[5][64];
    EXPECT_FALSE(pool_->FormatStatistics(lines)); // nothing before the first update
    const int32_t slot = pool_->TakeSlot();
    Write(slot, {0, 4, -4, 4, 0}, 4.5f);
    pool_->Update();
    pool_->Update();
    ASSERT_TRUE(pool_->FormatStatistics(lines));
    EXPECT_STREQ(lines[0], "Nb Passes Permitted: 20");
    EXPECT_STREQ(lines[1], "Nb Passes Done: 20");
    EXPECT_STREQ(lines[2], "Occupation: 100");
    EXPECT_EQ(std::strncmp(lines[3], "Max Move: ", 10), 0);
    EXPECT_NE(std::strstr(lines[3], " mm"), nullptr);
    EXPECT_STREQ(lines[4], "Mean Completion: 0");
}

} // namespace
