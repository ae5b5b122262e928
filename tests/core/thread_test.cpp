/*
 * Checks threads, recursive mutexes and counting events on real system threads. A worker sleeps in
 * Event::Wait, and each signal lets it through once. Join sets the stop request and then signals
 * the event registered with SetWakeEvent, so a worker loop has to test IsStopRequested after it
 * wakes and before it does any work. Progress is watched through atomics or under a mutex, and the
 * main thread yields while it polls.
 */
#include "core/event.h"
#include "core/mutex.h"
#include "core/thread.h"
#include "platform/debugger.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

// The worker loop the engine's threads run: sleep on the event, stop when asked,
// otherwise do one unit of work.
struct Worker {
    Thread thread{"TestWorker"};
    Event wake{"TestWake"};
    // Atomic because the worker raises it while the test polls it from another thread.
    std::atomic<int> passes{0};

    Worker() { thread.SetWakeEvent(&wake); }

    // Returns 7 after a stop request and 0 when Wait fails, so the exit value tells how the loop
    // ended.
    static uint64_t Run(void* parameter)
    {
        auto* self = static_cast<Worker*>(parameter);
        while (self->wake.Wait()) {
            if (self->thread.IsStopRequested())
                return 7;
            self->passes.fetch_add(1);
        }
        return 0;
    }
};

TEST(Thread, SignalsGivenBeforeTheFirstWaitAreAllCountedAndJoinStopsTheWorker)
{
    Worker worker;
    // If signals given early were merged into one, passes would stop at 1 and the polling loop
    // below would never end.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(worker.wake.Signal());
    ASSERT_TRUE(worker.thread.Start(Worker::Run, &worker));
    EXPECT_TRUE(worker.thread.IsRunning());
    EXPECT_NE(worker.thread.GetThreadId(), 0u);
    // Join stops the worker even if signals are still pending, so all three passes must be done
    // first. The wake-up from Join itself must not add a fourth.
    while (worker.passes.load() < 3)
        platform::YieldThread();
    worker.thread.Join();
    EXPECT_EQ(worker.passes.load(), 3);
    EXPECT_TRUE(worker.thread.IsStopRequested());
    EXPECT_FALSE(worker.thread.IsRunning());
    EXPECT_EQ(worker.thread.GetThreadId(), 0u);
    EXPECT_EQ(worker.thread.GetExitValue(), 7u);

    // A joined thread can be started again; the stop request is cleared and the stack size kept.
    ASSERT_TRUE(worker.thread.Start(Worker::Run, &worker, 0x10000));
    EXPECT_FALSE(worker.thread.IsStopRequested());
    EXPECT_TRUE(worker.wake.Signal());
    // The counter isn't reset between starts, so one signal takes it from 3 to 4.
    while (worker.passes.load() < 4)
        platform::YieldThread();
    worker.thread.Join();
    EXPECT_EQ(worker.thread.GetStackSize(), 0x10000u);
    ASSERT_TRUE(worker.thread.Start(Worker::Run, &worker));
    EXPECT_EQ(worker.thread.GetStackSize(), 0x10000u);
    worker.thread.Join();
}

TEST(Thread, DefaultsAndCallsWithoutAThread)
{
    Thread thread;
    EXPECT_STREQ(thread.GetName(), "UNAMED THREAD");
    EXPECT_EQ(thread.GetStackSize(), 12288u);
    thread.SetName("PhysThread");
    EXPECT_STREQ(thread.GetName(), "PhysThread");
    thread.Join(); // never started: returns at once
    EXPECT_FALSE(thread.IsStopRequested());
    // Without a running thread known and unknown levels alike are refused, whereas on a running
    // thread the unknown level 7 returns true.
    for (int level : {0, 1, 2, 3, 7})
        EXPECT_FALSE(thread.SetPriority(level)) << level;
}

// Writes one byte in every 64 so that the whole 10 KB is really touched, and volatile keeps the
// compiler from dropping the accesses. The bytes repeat 0, 64, 128, 192, so 160 of them add up to
// 40 * 384 = 15360.
uint64_t UseTenKilobytesOfStack(void* parameter)
{
    volatile uint8_t frame[10 * 1024];
    for (size_t i = 0; i < sizeof frame; i += 64)
        frame[i] = uint8_t(i);
    uint64_t sum = 0;
    for (size_t i = 0; i < sizeof frame; i += 64)
        sum += frame[i];
    *static_cast<uint64_t*>(parameter) = sum;
    return 0;
}

TEST(Thread, DefaultStackBelowThePlatformMinimumStartsAndHoldsItsSize)
{
    // 12288 bytes is below the smallest stack the system accepts; the start must not fail,
    // and the thread must really have that much stack for its own frames (the C library
    // keeps its per-thread storage on the same stack).
    Thread thread;
    uint64_t sum = 0;
    ASSERT_TRUE(thread.Start(UseTenKilobytesOfStack, &sum));
    EXPECT_EQ(thread.GetStackSize(), 12288u);
    thread.Join();
    EXPECT_NE(sum, 0u);
}

TEST(Thread, StartWhileRunningIsRefusedAndKeepsTheRunningThread)
{
    Worker worker;
    ASSERT_TRUE(worker.thread.Start(Worker::Run, &worker));
    // The id is kept to show that the refused second start did not replace the thread already
    // running.
    const uint32_t id = worker.thread.GetThreadId();
    EXPECT_FALSE(worker.thread.Start(Worker::Run, &worker));
    EXPECT_EQ(worker.thread.GetThreadId(), id);
    worker.thread.Join();
}

TEST(Thread, PriorityLevelsAndOneReportOfARefusedLevel)
{
    Worker worker;
    ASSERT_TRUE(worker.thread.Start(Worker::Run, &worker));
    EXPECT_TRUE(worker.thread.SetPriority(7)); // unknown level: nothing changes
    EXPECT_TRUE(worker.thread.SetPriority(Thread::kPriorityNormal));

    platform::SetDebuggerOutputForced(true);
    testing::internal::CaptureStderr();
    // Raising may be refused (no right to it): logged at most once, never fatal.
    bool raised[4];
    // Alternates between two raised levels, so a refusal of either must still add up to a single
    // report.
    for (int i = 0; i < 4; ++i)
        raised[i] = worker.thread.SetPriority(i % 2 ? Thread::kPriorityTimeCritical : Thread::kPriorityHighest);
    const std::string output = testing::internal::GetCapturedStderr();
    platform::SetDebuggerOutputForced(false);
    size_t reports = 0;
    for (size_t at = output.find("may not take priority"); at != std::string::npos;
         at = output.find("may not take priority", at + 1))
        ++reports;
    EXPECT_LE(reports, 1u);
    if (!raised[0]) {
        EXPECT_EQ(reports, 1u) << output;
    }
    // Lowering is always allowed (without the right to raise, it cannot be undone).
    EXPECT_TRUE(worker.thread.SetPriority(Thread::kPriorityIdle));
    worker.thread.Join();
}

TEST(Thread, DestroyedWhileRunningStopsAndJoinsItsThread)
{
    Event wake("DyingWake");
    std::atomic<int> passes{0};
    struct Context {
        Thread* thread;
        Event* wake;
        std::atomic<int>* passes;
    };
    {
        Context context{nullptr, &wake, &passes}; // outlives the thread object below
        Thread thread("Dying");
        context.thread = &thread;
        thread.SetWakeEvent(&wake);
        ASSERT_TRUE(thread.Start(
            [](void* p) -> uint64_t {
                auto* c = static_cast<Context*>(p);
                // The test gives no signal, so the one wake-up comes from the destructor. The stop
                // request must be set before it; otherwise a pass would be counted and the sum
                // would not be 100.
                while (c->wake->Wait() && !c->thread->IsStopRequested())
                    c->passes->fetch_add(1);
                c->passes->fetch_add(100); // ended through the stop request
                return 0;
            },
            &context));
    } // no Join: the destructor must end the thread before the object goes
    EXPECT_EQ(passes.load(), 100);
}

TEST(Mutex, RecursiveLockRecordsOwnerAndDepth)
{
    Mutex mutex("StackInst");
    EXPECT_STREQ(mutex.GetName(), "StackInst");
    EXPECT_TRUE(mutex.IsInitialised());
    mutex.Lock();
    mutex.Lock();
    EXPECT_EQ(mutex.GetDepth(), 2);
    EXPECT_EQ(mutex.GetOwner(), platform::CurrentThreadId());
    EXPECT_TRUE(mutex.IsLocked());
    // The inner unlock only lowers the depth to 1. The owner is cleared when the depth reaches 0.
    mutex.Unlock();
    EXPECT_TRUE(mutex.IsLocked());
    EXPECT_EQ(mutex.GetOwner(), platform::CurrentThreadId());
    mutex.Unlock();
    EXPECT_EQ(mutex.GetDepth(), 0);
    EXPECT_EQ(mutex.GetOwner(), 0u);
    EXPECT_FALSE(mutex.IsLocked());
    mutex.Destroy();
    mutex.Destroy(); // once only
    EXPECT_TRUE(mutex.IsDestroyed());
}

TEST(Mutex, InitOnlyActsOnADeferredMutex)
{
    Mutex constructed("Flash");
    constructed.Init("Other");
    EXPECT_STREQ(constructed.GetName(), "Flash");

    Mutex unnamed;
    EXPECT_STREQ(unnamed.GetName(), "UNAMED MUTEX");

    // A deferred mutex needs Init before its first Lock, since locking it earlier is fatal. Init
    // has no effect on a mutex that is already constructed, which keeps its name.
    Mutex deferred{Mutex::Deferred{}};
    EXPECT_FALSE(deferred.IsInitialised());
    deferred.Init("MngGPS");
    EXPECT_TRUE(deferred.IsInitialised());
    EXPECT_STREQ(deferred.GetName(), "MngGPS");
    deferred.Lock();
    deferred.Unlock();

    Mutex deferredUnnamed{Mutex::Deferred{}};
    deferredUnnamed.Init(nullptr);
    EXPECT_STREQ(deferredUnnamed.GetName(), "UNAMED MUTEX");
}

TEST(MutexDeathTest, LockingAMutexThatIsNotInitialisedIsFatal)
{
    // Output is forced inside the block because it runs in a child process, whose stderr is what
    // gets matched.
    EXPECT_DEATH(
        {
            platform::SetDebuggerOutputForced(true);
            Mutex deferred{Mutex::Deferred{}};
            deferred.Lock();
        },
        "Fatal: Assertion failure");
}

TEST(Mutex, GuardedCountersStayExactAcrossThreads)
{
    struct Shared {
        Mutex mutex{"Counter"};
        int64_t counter = 0;
    } shared;
    auto body = [](void* p) -> uint64_t {
        auto* s = static_cast<Shared*>(p);
        for (int i = 0; i < 2000; ++i) {
            MutexGuard guard(s->mutex);
            MutexGuard nested(s->mutex); // recursion under a guard
            ++s->counter;
            // Gives back the inner level only; the outer guard still holds the mutex until the end
            // of the pass. If the second call unlocked again, it would take away the outer guard's
            // level.
            nested.Release();
            nested.Release(); // a second release does nothing
        }
        return 0;
    };
    Thread threads[4];
    for (Thread& t : threads)
        ASSERT_TRUE(t.Start(body, &shared, 0x10000));
    for (Thread& t : threads)
        t.Join();
    // 4 threads times 2000 passes. An increment made outside the lock could be lost and leave the
    // sum short.
    EXPECT_EQ(shared.counter, 8000);
    EXPECT_EQ(shared.mutex.GetDepth(), 0);
    EXPECT_FALSE(shared.mutex.IsLocked());
}

TEST(Event, CountStopsAtItsMaximumAndAClosedEventFails)
{
    Event unnamed;
    EXPECT_STREQ(unnamed.GetName(), "UNAMED EVENT");
    EXPECT_TRUE(unnamed.IsCreated());

    Event event("Full");
    // Nobody waits meanwhile, so the count climbs to its limit. One Wait then makes room for
    // exactly one more signal.
    for (int i = 0; i < Event::kMaxCount; ++i)
        ASSERT_TRUE(event.Signal()) << i;
    EXPECT_FALSE(event.Signal()); // the signal is lost
    EXPECT_TRUE(event.Wait());
    EXPECT_TRUE(event.Signal());

    event.Close();
    EXPECT_TRUE(event.IsClosed());
    // The count is still full here, yet Wait fails at once instead of using it up. That lets a
    // loop on Wait end when its event is closed.
    EXPECT_FALSE(event.Wait());
    EXPECT_FALSE(event.Signal());
}

} // namespace
