/*
 * Exercises threads, semaphores, events and critical sections with real threads. Thread functions
 * take one untyped pointer, cast it to the object the test shares with them, and report through
 * that object or through their 64-bit return value. The tests join a thread before its shared
 * object, mostly a local of the test, goes out of scope, and they read plain fields only after the
 * join. Where a lost wake-up is what is being tested, waits carry a time limit, so that it shows
 * up as a failed expectation and not as a hang.
 */
#include "platform/sync.h"
#include "platform/thread.h"
#include "support/test_deadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <string>

namespace {

// Filled in by the new thread and read by the test after the join, which is why the fields need no
// lock or atomic.
struct StackProbe {
    size_t stackSize = 0;
    uint32_t id = 0;
};

// Asks pthreads for the stack the running thread really has, independently of what the platform
// layer claims. If the query fails, stackSize stays 0 and the test's comparison fails.
uint64_t ProbeStack(void* parameter)
{
    auto* probe = static_cast<StackProbe*>(parameter);
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &probe->stackSize);
        pthread_attr_destroy(&attr);
    }
    probe->id = platform::CurrentThreadId();
    // Wider than 32 bits, so an exit value cut to an int on its way to JoinThread would be
    // noticed.
    return 0x1234567890ull;
}

TEST(PlatformThread, StackBelowMinimumIsRaisedAndLargerSizesAreKept)
{
    const size_t minimum = platform::MinimumThreadStackSize();
    ASSERT_GE(minimum, size_t(PTHREAD_STACK_MIN));
    // The first four requests lie below the minimum and must be raised to it, the last two must be
    // met. The checks are lower bounds, which leaves room for rounding a size such as 4 * minimum
    // + 100 upwards.
    const size_t requests[] = {0, 1, 12288, minimum - 1, minimum, 4 * minimum + 100};
    for (size_t request : requests) {
        StackProbe probe;
        uint32_t id = 0;
        platform::ThreadHandle* handle = platform::CreateThread(ProbeStack, &probe, request, &id);
        ASSERT_NE(handle, nullptr) << request;
        // Read while the thread is still unjoined and the handle is in use.
        const size_t given = platform::ThreadStackSize(handle);
        uint64_t exitValue = 0;
        ASSERT_TRUE(platform::JoinThread(handle, &exitValue));
        EXPECT_EQ(exitValue, 0x1234567890ull);
        EXPECT_GE(given, request < minimum ? minimum : request) << request;
        EXPECT_GE(probe.stackSize, given) << request;
        // The id handed to the creator is the one the thread sees for itself.
        EXPECT_EQ(probe.id, id);
        EXPECT_NE(id, 0u);
        EXPECT_NE(id, platform::CurrentThreadId());
    }
}

uint64_t WaitForRelease(void* parameter)
{
    static_cast<platform::Semaphore*>(parameter)->Wait();
    return 0;
}

TEST(PlatformThread, PriorityChangesAreTakenOrRefusedAsNotPermitted)
{
    // Holds the thread in its Wait, so it is still alive while its priority is changed.
    platform::Semaphore release(0, 1);
    platform::ThreadHandle* handle = platform::CreateThread(WaitForRelease, &release, 0, nullptr);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(platform::SetThreadPriority(handle, platform::ThreadPriority::Normal), platform::PriorityResult::Ok);
    EXPECT_EQ(platform::SetThreadPriority(handle, platform::ThreadPriority::Idle), platform::PriorityResult::Ok);
    // Raising the priority needs a right the process may lack: refused, never an error.
    for (auto level : {platform::ThreadPriority::Highest, platform::ThreadPriority::TimeCritical}) {
        platform::PriorityResult result = platform::SetThreadPriority(handle, level);
        EXPECT_NE(result, platform::PriorityResult::Failed);
    }
    EXPECT_EQ(platform::SetThreadPriority(nullptr, platform::ThreadPriority::Normal), platform::PriorityResult::Failed);
    release.Release();
    EXPECT_TRUE(platform::JoinThread(handle, nullptr));
}

TEST(PlatformSemaphore, CountsUpToItsMaximumAndWaitsWithOrWithoutLimit)
{
    // Trace with maximum 3: 0 + 2 = 2, then 2 + 2 = 4 is refused and leaves 2, then 2 + 1 = 3, and
    // a further release is refused because the count is full.
    platform::Semaphore semaphore(0, 3);
    EXPECT_EQ(semaphore.Wait(0), platform::WaitResult::TimedOut);
    EXPECT_TRUE(semaphore.Release(2));
    EXPECT_FALSE(semaphore.Release(2)); // would pass the maximum: nothing changes
    EXPECT_EQ(semaphore.Count(), 2);
    EXPECT_TRUE(semaphore.Release());
    EXPECT_FALSE(semaphore.Release());
    // 3 + 0 would not pass the maximum, so this refusal is for the zero itself.
    EXPECT_FALSE(semaphore.Release(0));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(semaphore.Wait(), platform::WaitResult::Signalled);
    EXPECT_EQ(semaphore.Count(), 0);

    const uint64_t limit = 20'000'000; // 20 ms
    timespec before{}, after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    EXPECT_EQ(semaphore.Wait(limit), platform::WaitResult::TimedOut);
    clock_gettime(CLOCK_MONOTONIC, &after);
    // The nanosecond difference may be negative and is evened out by the seconds: from 1.990 s to
    // 2.012 s gives 1000000000 - 978000000 = 22000000. Hence the signed type.
    const int64_t elapsed = (after.tv_sec - before.tv_sec) * 1000000000ll + (after.tv_nsec - before.tv_nsec);
    // Only a lower bound is checked, as the scheduler may wake the thread any time later.
    EXPECT_GE(elapsed, int64_t(limit));

    // An infinite wait ends when another thread releases.
    platform::ThreadHandle* waiter = platform::CreateThread(WaitForRelease, &semaphore, 0, nullptr);
    ASSERT_NE(waiter, nullptr);
    // This may run before the new thread has begun to wait. The count then stays at 1 until the
    // thread takes it, so the result is the same in either order.
    EXPECT_TRUE(semaphore.Release());
    EXPECT_TRUE(platform::JoinThread(waiter, nullptr));
    EXPECT_EQ(semaphore.Count(), 0);
}

// Two semaphores passed back and forth: each side releases the other's and then waits on its
// own, so every wait races the release that ends it, often while going to sleep.
struct SemaphoreRally {
    // Both start empty with a maximum of 1. The sides take strict turns, so at most one release is
    // outstanding on each semaphore.
    platform::Semaphore serve{0, 1};
    platform::Semaphore answer{0, 1};
    int rounds = 0;
    // Limit of a single wait in nanoseconds, not of the whole rally.
    uint64_t limit = 0;
    std::atomic<int> answered{0};
};

// Returns 1 after answering all rounds, or 0 as soon as one wait runs out. The test reads this
// from the join as the other side's verdict.
uint64_t AnswerEveryServe(void* parameter)
{
    auto* rally = static_cast<SemaphoreRally*>(parameter);
    for (int i = 0; i < rally->rounds; ++i) {
        if (rally->serve.Wait(rally->limit) != platform::WaitResult::Signalled)
            return 0;
        rally->answered.fetch_add(1);
        rally->answer.Release();
    }
    return 1;
}

TEST(PlatformSemaphore, AReleaseRacingAWaiterGoingToSleepIsNeverLost)
{
    // Nobody waits: the release says it woke no sleeper, and the count is taken without waiting.
    platform::Semaphore idle(0, 2);
    // Starts as true so that the false expected below must have been written by Release.
    bool woke = true;
    EXPECT_TRUE(idle.Release(1, &woke));
    EXPECT_FALSE(woke);
    EXPECT_TRUE(idle.TryWait());
    EXPECT_FALSE(idle.TryWait());
    EXPECT_FALSE(idle.Release(3, &woke)); // past the maximum: refused, nobody woken
    EXPECT_FALSE(woke);

    SemaphoreRally rally;
    rally.rounds = 20000;
    rally.limit = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(testsupport::TestDeadline()).count());
    platform::ThreadHandle* other = platform::CreateThread(AnswerEveryServe, &rally, 0, nullptr);
    ASSERT_NE(other, nullptr);
    int sleepersWoken = 0;
    int returned = 0;
    for (int i = 0; i < rally.rounds; ++i) {
        ASSERT_TRUE(rally.serve.Release(1, &woke)) << i;
        sleepersWoken += woke ? 1 : 0;
        // Leaves the loop instead of asserting, so the other thread is still joined before rally,
        // which lives on this stack, is destroyed. That thread's own wait then runs out as well
        // and it returns 0.
        if (rally.answer.Wait(rally.limit) != platform::WaitResult::Signalled)
            break;
        ++returned;
    }
    uint64_t finished = 0;
    EXPECT_TRUE(platform::JoinThread(other, &finished));
    EXPECT_EQ(finished, 1u);
    EXPECT_EQ(returned, rally.rounds);
    EXPECT_EQ(rally.answered.load(), rally.rounds);
    EXPECT_EQ(rally.serve.Count(), 0);
    EXPECT_EQ(rally.answer.Count(), 0);
    // The rally went through the sleeping side too, not only through waits that found the count.
    EXPECT_GT(sleepersWoken, 0);
}

uint64_t NameAndReadBack(void* parameter)
{
    platform::SetCurrentThreadName("ResourceWorkerThread");
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    *static_cast<std::string*>(parameter) = name;
    return 0;
}

// Linux keeps 15 characters and a terminator for a thread name. "ResourceWorkerThread" has 20, so
// the last five are dropped; the name is cut, not refused.
TEST(PlatformThread, NamesAreCutToWhatTheSystemKeeps)
{
    std::string name;
    platform::JoinThread(platform::CreateThread(NameAndReadBack, &name, 0, nullptr), nullptr);
    EXPECT_EQ(name, "ResourceWorkerT");
}

// Shared by all the waiting threads; passed is atomic because several of them may add to it at
// once.
struct EventWaiters {
    platform::ResetEvent* event;
    std::atomic<int> passed{0};
};

uint64_t WaitOnEvent(void* parameter)
{
    auto* w = static_cast<EventWaiters*>(parameter);
    // Two seconds in nanoseconds. A waiter that misses the event gives up and is not counted,
    // which leaves passed below 3.
    if (w->event->Wait(2'000'000'000ull) == platform::WaitResult::Signalled)
        w->passed.fetch_add(1);
    return 0;
}

TEST(PlatformResetEvent, AutoResetLetsOneWaiterThroughAndManualResetStaysSet)
{
    // The first argument chooses manual reset, the second the initial state. This event starts set
    // and is used up by the first successful wait.
    platform::ResetEvent autoEvent(false, true);
    EXPECT_EQ(autoEvent.Wait(0), platform::WaitResult::Signalled);
    EXPECT_EQ(autoEvent.Wait(0), platform::WaitResult::TimedOut); // cleared itself

    platform::ResetEvent manualEvent(true, false);
    EXPECT_EQ(manualEvent.Wait(0), platform::WaitResult::TimedOut);
    EventWaiters waiters{&manualEvent};
    platform::ThreadHandle* threads[3];
    for (auto& t : threads)
        ASSERT_NE(t = platform::CreateThread(WaitOnEvent, &waiters, 0, nullptr), nullptr);
    // A thread may reach its Wait before or after this call. A manual event stays set, so all
    // three get through either way.
    manualEvent.Set();
    for (auto* t : threads)
        platform::JoinThread(t, nullptr);
    EXPECT_EQ(waiters.passed.load(), 3);
    EXPECT_EQ(manualEvent.Wait(0), platform::WaitResult::Signalled); // still set
    manualEvent.Reset();
    EXPECT_EQ(manualEvent.Wait(0), platform::WaitResult::TimedOut);
}

// The attempt has to come from a second thread, since the holder's own TryEnter succeeds. It
// leaves again at once on success, so the section is free when the thread ends.
uint64_t TryEnterFromOtherThread(void* parameter)
{
    auto* section = static_cast<platform::CriticalSection*>(parameter);
    if (!section->TryEnter())
        return 0;
    section->Leave();
    return 1;
}

TEST(PlatformCriticalSection, IsRecursiveForItsHolderAndExcludesOthers)
{
    platform::CriticalSection section;
    section.Enter();
    EXPECT_TRUE(section.TryEnter());
    // Neither of the thread's two return values, so a join that stored nothing would fail the
    // check.
    uint64_t entered = 2;
    platform::JoinThread(platform::CreateThread(TryEnterFromOtherThread, &section, 0, nullptr), &entered);
    EXPECT_EQ(entered, 0u);
    // Enter and the successful TryEnter each count, so it takes two calls to Leave before another
    // thread can get in.
    section.Leave();
    section.Leave();
    platform::JoinThread(platform::CreateThread(TryEnterFromOtherThread, &section, 0, nullptr), &entered);
    EXPECT_EQ(entered, 1u);
}

} // namespace
