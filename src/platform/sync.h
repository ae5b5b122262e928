#pragma once
// Locks and wait objects: a recursive critical section, an unnamed counting semaphore
// and an auto- or manual-reset event. Waits take a time limit in nanoseconds or
// kWaitInfinite.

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
class Semaphore {
public:
    Semaphore(int32_t initialCount, int32_t maximumCount);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Adds count; false (and no change) when that would pass the maximum or count < 1.
    bool Release(int32_t count = 1);
    // Waits until the count is above 0 and takes one.
    WaitResult Wait(uint64_t timeoutNs = kWaitInfinite);
    int32_t Count() const;
    int32_t MaximumCount() const { return maximum_; }

private:
    mutable pthread_mutex_t mutex_;
    pthread_cond_t cond_;
    int32_t count_;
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
