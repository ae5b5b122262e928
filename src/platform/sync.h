#pragma once
// Locks and wait objects: a recursive critical section, an unnamed counting semaphore
// and an auto- or manual-reset event. Waits take a time limit in nanoseconds or
// kWaitInfinite.

#include <atomic>
#include <cstdint>
#include <pthread.h>

namespace platform {

constexpr uint64_t kWaitInfinite = UINT64_MAX;

enum class WaitResult {
    Signalled, // the object was taken (semaphore) or found set (event)
    TimedOut,
    Failed,
};

// A recursive lock: the thread that holds it may enter again and must leave as often.
class CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter();
    bool TryEnter();
    void Leave();

private:
    pthread_mutex_t mutex_;
};

// A counting semaphore without a system name. Release past the maximum count fails
// and leaves the count unchanged.
//
// The count and the number of threads asleep in Wait share one atomic word: a release
// with nobody asleep and a wait that finds the count above 0 are one atomic operation
// each, without the lock or a system call. A waiter counts itself asleep under the lock
// before it looks at the count for the last time, and a release that sees a sleeper in
// the word it changed wakes it under the same lock, so no release is lost between a
// waiter's last look and its sleep.
class Semaphore {
public:
    Semaphore(int32_t initialCount, int32_t maximumCount);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Adds count; false (and no change) when that would pass the maximum or count < 1.
    // *wokeSleeper (when not null) tells whether a thread was asleep in Wait and is woken.
    bool Release(int32_t count = 1, bool* wokeSleeper = nullptr);
    // Waits until the count is above 0 and takes one. A time limit of 0 only tries.
    WaitResult Wait(uint64_t timeoutNs = kWaitInfinite);
    // Takes one when the count is above 0, without waiting.
    bool TryWait();
    int32_t Count() const;
    int32_t MaximumCount() const { return maximum_; }

private:
    static constexpr uint64_t kOneSleeper = uint64_t(1) << 32;
    static int32_t CountOf(uint64_t state) { return int32_t(uint32_t(state)); }
    static uint32_t SleepersOf(uint64_t state) { return uint32_t(state >> 32); }

    pthread_mutex_t mutex_;
    pthread_cond_t cond_;
    std::atomic<uint64_t> state_; // count in the low half, sleepers in the high half
    int32_t maximum_;
};

// An event that is set or clear. An auto-reset event lets one waiter through per Set and
// clears itself; a manual-reset event lets every waiter through until Reset.
class ResetEvent {
public:
    ResetEvent(bool manualReset, bool initiallySet);
    ~ResetEvent();
    ResetEvent(const ResetEvent&) = delete;
    ResetEvent& operator=(const ResetEvent&) = delete;

    void Set();
    void Reset();
    WaitResult Wait(uint64_t timeoutNs = kWaitInfinite);

private:
    pthread_mutex_t mutex_;
    pthread_cond_t cond_;
    bool manualReset_;
    bool set_;
};

} // namespace platform
