/*
 * Drives the engine's resource queue with jobs that note their id when the worker runs them. A
 * test queues jobs, dispatches to hand one to the worker, and flushes to wait before it reads the
 * results. Each test builds its own engine, while the order list is shared and emptied before each
 * test.
 */
#include "krv_instance.h"
#include "platform/clock.h"
#include "streamed_resource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

std::mutex gOrderMutex;
std::vector<int> gOrder;

struct Job : StreamedResource {
    explicit Job(int jobId, uint64_t workNs = 0) : id(jobId), work(workNs) {}
    void instanciate() override
    {
        if (work)
            platform::SleepNs(work);
        // The worker's thread appends here, so the list is locked; the flag is atomic because
        // tests read it without the lock.
        std::lock_guard<std::mutex> lock(gOrderMutex);
        gOrder.push_back(id);
        done = true;
    }
    int id;
    uint64_t work;
    std::atomic<bool> done{false};
};

struct WorkerTest : ::testing::Test {
    void SetUp() override { gOrder.clear(); }
};

TEST_F(WorkerTest, SixtyFourthJobIsRefusedUntilOneIsDispatched)
{
    EngineInstance engine(nullptr, 0);
    std::vector<std::unique_ptr<Job>> jobs;
    for (int i = 0; i < 64; ++i)
        jobs.push_back(std::make_unique<Job>(i));
    for (int i = 0; i < 63; ++i)
        ASSERT_TRUE(engine.QueueResource(jobs[i].get()));
    EXPECT_FALSE(engine.QueueResource(jobs[63].get()));
    // Handing job 0 to the worker frees the one place that job 63 needs.
    engine.DispatchResource();
    EXPECT_FALSE(jobs[0]->IsPending());
    EXPECT_TRUE(engine.QueueResource(jobs[63].get()));
    engine.FlushResources(false);
    ASSERT_EQ(gOrder.size(), 64u);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(gOrder[i], i); // first in, first out
}

TEST_F(WorkerTest, CancelRemovesQueuedJobsButNotTheRunningOne)
{
    EngineInstance engine(nullptr, 0);
    // The 50 ms of work keep the first job running while the cancels are tried. Both jobs are
    // destroyed before the engine, so the flush below must finish the running one first.
    Job slow(1, 50000000), queued(2);
    engine.QueueResource(&slow);
    engine.QueueResource(&queued);
    engine.DispatchResource();
    EXPECT_FALSE(engine.CancelResource(&slow)); // in the worker's hands: the owner must flush
    EXPECT_TRUE(engine.CancelResource(&queued));
    EXPECT_FALSE(queued.IsPending());
    engine.FlushResources(true);
    EXPECT_TRUE(slow.done);
    EXPECT_FALSE(queued.done);
}

TEST_F(WorkerTest, FlushOneNeverReturnsWhileAJobIsRunning)
{
    EngineInstance engine(nullptr, 0);
    // 30 ms is long enough that a flush which did not wait would return with the flag still unset.
    Job slow(1, 30000000);
    engine.QueueResource(&slow);
    engine.DispatchResource();
    engine.FlushResources(true); // empty list, worker busy: still waits
    EXPECT_TRUE(slow.done);
    EXPECT_TRUE(engine.IsWorkerIdle());
}

TEST_F(WorkerTest, EmptyDispatchWakesTheWorkerWhichBecomesIdleAgain)
{
    EngineInstance engine(nullptr, 0);
    engine.DispatchResource();
    engine.FlushResources(false);
    EXPECT_TRUE(engine.IsWorkerIdle());
    EXPECT_EQ(engine.GetWorkerCurrentJob(), nullptr);
    EXPECT_TRUE(gOrder.empty());
}

TEST_F(WorkerTest, QueuedJobsAreDroppedAtShutdown)
{
    // Declared outside the engine's scope because it is still queued when the engine goes, and
    // must outlive it.
    Job never(9);
    {
        EngineInstance engine(nullptr, 0);
        engine.QueueResource(&never);
    }
    EXPECT_FALSE(never.done);
}

} // namespace
