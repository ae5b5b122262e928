/*
 * Drives the world streaming service through SetTarget and UpdateOrigin and checks when the origin
 * moves and who is told of it. Deriving from StreamingCallback is enough to register, so
 * constructing or destroying a recorder takes or frees one of the service's slots. A shift reaches
 * the priority handler, then the slots by index, then the ranked followers. The service is one
 * shared object, so the fixture initialises and releases it around each test, and a test that sets
 * gpPhysics clears it again.
 */
#include "world/gs_world_streaming.h"

#include "krv_instance.h"
#include "origin_shift_followers.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "streamed_resource.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Records every shift it is told of, in a shared order list.
class ShiftRecorder : public StreamingCallback {
public:
    // Constructing one registers it, so where it is declared in a test decides which slot it gets.
    // The order list may be null when only the counts and vectors matter.
    explicit ShiftRecorder(std::vector<int>* order = nullptr, int id = 0) : order(order), id(id) {}
    void OnOriginShift(const Vec4* delta, const Vec4* oldOrigin, const Vec4* newOrigin) override
    {
        ++calls;
        lastDelta = *delta;
        lastOld = *oldOrigin;
        lastNew = *newOrigin;
        if (order)
            order->push_back(id);
    }
    std::vector<int>* order;
    int id;
    int calls = 0;
    Vec4 lastDelta, lastOld, lastNew;
};

// Installed through SetPriorityCallback instead of taking a slot. It logs -1, which no recorder
// uses as its id.
class PriorityRecorder : public OriginShiftHandler {
public:
    explicit PriorityRecorder(std::vector<int>* order) : order(order) {}
    void OnOriginShift(const Vec4*, const Vec4*, const Vec4*) override { order->push_back(-1); }
    std::vector<int>* order;
};

// Init(nullptr) runs the service without an engine; a test that needs the worker calls Init again
// with one.
class WorldStreamingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        service = StaticWorldStreaming();
        service->Init(nullptr);
    }
    void TearDown() override { service->Release(); }

    GSWorldStreaming* service = nullptr;
};

TEST_F(WorldStreamingTest, ShiftsOnlyBeyondTheDistanceAndIgnoresHeight)
{
    ShiftRecorder recorder;
    // The steps build on each other: the service keeps its origin between them, and calls is the
    // running total, not the count for one step.
    const struct {
        Vec4 position;
        int calls;
    } steps[] = {
        {{1999.9f, 500.0f, 0.0f, 0.0f}, 0}, // the height never counts
        {{2000.0f, 0.0f, 0.0f, 0.0f}, 0},   // exactly at the distance: no shift
        {{2000.5f, 9000.0f, 0.0f, 0.0f}, 1},
        {{2000.5f, 0.0f, 0.0f, 0.0f}, 1}, // the same place again: nothing more
    };
    for (const auto& step : steps) {
        service->SetTarget(step.position);
        service->UpdateOrigin();
        EXPECT_EQ(recorder.calls, step.calls) << step.position.x;
    }
    // The delta is new minus old: 2000.5 - 0. The target's height of 9000 from that step appears
    // in neither the delta nor the new origin.
    EXPECT_FLOAT_EQ(recorder.lastDelta.x, 2000.5f);
    EXPECT_EQ(recorder.lastDelta.y, 0.0f);
    EXPECT_EQ(recorder.lastNew.y, 0.0f);
    EXPECT_EQ(recorder.lastNew.w, 0.0f);
    EXPECT_EQ(recorder.lastOld.x, 0.0f);
    EXPECT_FLOAT_EQ(service->GetOrigin().x, 2000.5f);
    // By the last step the previous origin equals the current one, although the callback was told
    // of an old origin of 0.
    EXPECT_FLOAT_EQ(service->GetPreviousOrigin().x, 2000.5f);
}

TEST_F(WorldStreamingTest, TellsThePriorityHandlerFirstThenTheSlotsInIndexOrder)
{
    std::vector<int> order;
    PriorityRecorder priority(&order);
    service->SetPriorityCallback(&priority);
    // On the heap, so that it can leave before the recorder declared after it.
    auto first = std::make_unique<ShiftRecorder>(&order, 1);
    ShiftRecorder second(&order, 2);
    first.reset(); // frees the earlier slot
    ShiftRecorder third(&order, 3); // takes it again
    service->SetTarget({5000.0f, 0.0f, 0.0f, 0.0f});
    service->UpdateOrigin();
    // Registration order alone would give 2 before 3; the reused lower slot puts 3 first.
    EXPECT_EQ(order, (std::vector<int>{-1, 3, 2}));
}

// A follower of the origin as a whole, registered for its lifetime.
struct RankedFollower : OriginShiftFollower {
    RankedFollower(std::vector<int>* order, int id, int rank) : order(order), id(id)
    {
        AddOriginShiftFollower(this, rank);
    }
    ~RankedFollower() override { RemoveOriginShiftFollower(this); }
    // The list holds the object's address. A copy would never have been added, yet its destructor
    // would remove itself.
    RankedFollower(const RankedFollower&) = delete;
    RankedFollower& operator=(const RankedFollower&) = delete;
    void FollowOriginShift(const Vec4& newOrigin) override
    {
        order->push_back(id);
        seenX = newOrigin.x;
    }
    std::vector<int>* order;
    int id;
    float seenX = 0.0f;
};

TEST_F(WorldStreamingTest, TellsTheFollowersAfterTheHoldersLowestRankFirst)
{
    // The streamed world arrives before the cameras but is told after them; one that left is
    // not told.
    std::vector<int> order;
    ShiftRecorder holder(&order, 1);
    RankedFollower world(&order, 20, kOriginFollowerStreamedWorld);
    RankedFollower cameras(&order, 10, kOriginFollowerCameras);
    auto gone = std::make_unique<RankedFollower>(&order, 30, kOriginFollowerCameras);
    gone.reset();
    service->SetTarget({5000.0f, 0.0f, 0.0f, 0.0f});
    service->UpdateOrigin();
    // 1 is the slot holder; 10 comes before 20 by rank although it was added later.
    EXPECT_EQ(order, (std::vector<int>{1, 10, 20}));
    EXPECT_FLOAT_EQ(world.seenX, 5000.0f);
}

// A queued job, and a callback that looks at the physics lock and the job when told, and may
// register a newcomer or send a later callback away during the walk.
struct ShiftJob : StreamedResource {
    void instanciate() override { done = true; }
    bool done = false;
};

class LockWatcher : public StreamingCallback {
public:
    void OnOriginShift(const Vec4*, const Vec4*, const Vec4*) override
    {
        ++calls;
        // The indicator is a pointer that may be null, so it is tested before it is read.
        lockedWhenCalled = gPhysicsLock.lockedIndicator && gPhysicsLock.lockedIndicator->load() != 0;
        jobDoneWhenCalled = job && job->done;
        // Dismissing comes before spawning so that the newcomer lands in a later slot the walk has
        // yet to reach. Only then does the test show that the walk skips it.
        if (dismiss) {
            delete dismiss;
            dismiss = nullptr;
        }
        if (spawn)
            spawned = std::make_unique<ShiftRecorder>(); // in the slot just freed
    }
    int calls = 0;
    bool lockedWhenCalled = false, jobDoneWhenCalled = false;
    ShiftJob* job = nullptr;
    bool spawn = false;
    ShiftRecorder* dismiss = nullptr;
    std::unique_ptr<ShiftRecorder> spawned;
};

TEST_F(WorldStreamingTest, ShiftRunsLockedWithTheWorkerIdleAndKeepsTheWalkAsItBegan)
{
    GSPhysics physics;
    gpPhysics = &physics;
    EngineInstance engine(nullptr, 0);
    // Initialises the service a second time, now with an engine whose worker the shift has to wait
    // for.
    service->Init(&engine);
    ShiftJob job;
    ASSERT_TRUE(engine.QueueResource(&job));

    LockWatcher watcher;
    watcher.job = &job;
    watcher.spawn = true;
    watcher.dismiss = new ShiftRecorder(); // registered after the watcher, sent away by it
    // Height aside, distance along z counts as x does: 2500 is beyond 2000.
    service->SetTarget({0.0f, 0.0f, 2500.0f, 0.0f});
    service->UpdateOrigin();
    EXPECT_EQ(watcher.calls, 1);
    EXPECT_TRUE(watcher.lockedWhenCalled);
    EXPECT_TRUE(watcher.jobDoneWhenCalled);
    EXPECT_TRUE(engine.IsWorkerIdle());
    EXPECT_EQ(gPhysicsLock.lockedIndicator->load(), 0); // released after the shift
    ASSERT_TRUE(watcher.spawned);
    EXPECT_EQ(watcher.spawned->calls, 0); // registered during the walk: waits for the next shift

    // Taken from the watcher, so the test now owns it and deletes it below.
    ShiftRecorder* newcomer = watcher.spawned.release();
    // Left set, the second shift would register yet another recorder.
    watcher.spawn = false;
    // The origin stands at 2500, so this target is again 2500 away and shifts once more.
    service->SetTarget({0.0f, 0.0f, 5000.0f, 0.0f});
    service->UpdateOrigin();
    EXPECT_EQ(newcomer->calls, 1);
    delete newcomer;
    // The worker stops and the service lets go of the engine before the locals die. The job is
    // declared after the engine, so it is destroyed first and must not be in use by then.
    engine.StopWorker();
    service->Init(nullptr);
    gpPhysics = nullptr;
}

TEST_F(WorldStreamingTest, A33rdCallbackIsWarnedAboutAndNeverCalled)
{
    std::vector<std::unique_ptr<ShiftRecorder>> taken;
    // Slots may already be held from outside this test, so the free ones are counted instead of
    // assuming an empty array.
    int freeSlots = 0;
    for (int i = 0; i < GSWorldStreaming::kMaxCallbacks; ++i)
        freeSlots += service->GetCallback(i) == nullptr;
    for (int i = 0; i < freeSlots; ++i)
        taken.push_back(std::make_unique<ShiftRecorder>());
    testsupport::StderrLog log;
    auto extra = std::make_unique<ShiftRecorder>();
    EXPECT_NE(log.Stop().find("callbacks array is full!"), std::string::npos);
    service->SetTarget({0.0f, 0.0f, 3000.0f, 0.0f});
    service->UpdateOrigin();
    EXPECT_EQ(extra->calls, 0);
    EXPECT_EQ(taken.back()->calls, 1);
    extra.reset(); // leaving without a slot changes nothing
    // Frees one slot, which the next recorder must find even though the array was full before.
    taken.pop_back();
    ShiftRecorder later;
    bool registered = false;
    for (int i = 0; i < GSWorldStreaming::kMaxCallbacks; ++i)
        registered |= service->GetCallback(i) == &later;
    EXPECT_TRUE(registered);
}

TEST_F(WorldStreamingTest, ClearTargetBringsTheOriginBackToZero)
{
    Vec4 followed{5000.0f, 10.0f, -1000.0f, 0.0f};
    // The service is given the address, and Update both reads the position and moves the origin,
    // with no SetTarget call.
    service->SetTrackedPosition(&followed);
    service->Update(0.0f, 0.0f);
    EXPECT_FLOAT_EQ(service->GetOrigin().z, -1000.0f);
    // Created after the first shift, so it counts only the way back: 0 - 5000 = -5000 and 0 -
    // (-1000) = 1000.
    ShiftRecorder recorder;
    service->ClearTarget();
    service->UpdateOrigin();
    EXPECT_EQ(recorder.calls, 1);
    EXPECT_FLOAT_EQ(recorder.lastDelta.x, -5000.0f);
    EXPECT_FLOAT_EQ(recorder.lastDelta.z, 1000.0f);
    EXPECT_EQ(recorder.lastDelta.w, 0.0f);
    EXPECT_EQ(service->GetOrigin().x, 0.0f);
}

TEST_F(WorldStreamingTest, OriginIsZeroBeforeInstallationAndAfterRelease)
{
    service->SetTarget({9000.0f, 0.0f, 0.0f, 0.0f});
    service->UpdateOrigin();
    EXPECT_NE(service->GetOrigin().x, 0.0f);
    // TearDown releases again, so Release has to stand being called twice.
    service->Release();
    EXPECT_EQ(WorldOrigin().x, 0.0f);
    EXPECT_EQ(service->GetShiftDistance(), 2000.0f);
}

} // namespace
