/*
 * Builds a recursive lock, a counting semaphore and an event on pthreads. The semaphore keeps its
 * count and its number of sleepers in one atomic word, so calls that need not sleep or wake a
 * sleeper avoid the mutex; the event keeps a plain flag under its mutex. Both sleep through the
 * same wait loop, whose time limits run on the monotonic clock, so a change of the wall clock does
 * not alter a wait.
 */
#include "platform/sync.h"

#include <cerrno>
#include <ctime>

namespace platform {

namespace {

void InitMonotonicCondition(pthread_cond_t* cond)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // This must be the clock Deadline reads: a condition uses the realtime clock by default, and
    // the deadline would then be compared with the wrong time.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
}

// Absolute CLOCK_MONOTONIC time timeoutNs from now (saturating far in the future).
timespec Deadline(uint64_t timeoutNs)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    constexpr uint64_t kMaxNs = uint64_t(1) << 62; // about 146 years: far enough
    if (timeoutNs > kMaxNs)
        timeoutNs = kMaxNs;
    uint64_t nsec = uint64_t(now.tv_nsec) + timeoutNs % 1000000000ull;
    timespec deadline{};
    // The nanoseconds may add up to more than a second, and a timed wait rejects a tv_nsec of a
    // billion or more. With 900,000,000 now and a limit of 1,300,000,000, nsec is 1,200,000,000:
    // two seconds are added and 200,000,000 remains.
    deadline.tv_sec = now.tv_sec + time_t(timeoutNs / 1000000000ull) + time_t(nsec / 1000000000ull);
    deadline.tv_nsec = long(nsec % 1000000000ull);
    return deadline;
}

// Waits on cond (mutex held) until ready() holds or the time limit passes. ready() may take
// what it finds: once it has held, it is not asked again.
template <typename Ready>
WaitResult WaitUntil(pthread_cond_t* cond, pthread_mutex_t* mutex, uint64_t timeoutNs, Ready ready)
{
    if (timeoutNs == kWaitInfinite) {
        // Asked again after each wake, since a wake can be spurious or another thread may have
        // taken the count first.
        while (!ready()) {
            int rc = pthread_cond_wait(cond, mutex);
            if (rc != 0)
                return WaitResult::Failed;
        }
        return WaitResult::Signalled;
    }
    timespec deadline = Deadline(timeoutNs);
    while (!ready()) {
        int rc = pthread_cond_timedwait(cond, mutex, &deadline);
        // One last look, because the condition may have come true between the timeout and getting
        // the mutex back.
        if (rc == ETIMEDOUT)
            return ready() ? WaitResult::Signalled : WaitResult::TimedOut;
        if (rc != 0)
            return WaitResult::Failed;
    }
    return WaitResult::Signalled;
}

} // namespace

CriticalSection::CriticalSection()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // The owning thread may enter again, and must then leave once for each time it entered.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
}

CriticalSection::~CriticalSection()
{
    pthread_mutex_destroy(&mutex_);
}

void CriticalSection::Enter()
{
    pthread_mutex_lock(&mutex_);
}

bool CriticalSection::TryEnter()
{
    return pthread_mutex_trylock(&mutex_) == 0;
}

void CriticalSection::Leave()
{
    pthread_mutex_unlock(&mutex_);
}

Semaphore::Semaphore(int32_t initialCount, int32_t maximumCount)
    : state_(uint64_t(uint32_t(initialCount))), maximum_(maximumCount)
{
    pthread_mutex_init(&mutex_, nullptr);
    InitMonotonicCondition(&cond_);
}

Semaphore::~Semaphore()
{
    pthread_cond_destroy(&cond_);
    pthread_mutex_destroy(&mutex_);
}

bool Semaphore::Release(int32_t count, bool* wokeSleeper)
{
    if (wokeSleeper)
        *wokeSleeper = false;
    if (count < 1)
        return false;
    uint64_t state = state_.load(std::memory_order_relaxed);
    do {
        // All or nothing: with a maximum of 10 and a count of 8, releasing 3 fails and adds none.
        // Subtracting keeps the test from overflowing near the largest int32_t. A failed exchange
        // reloads state, so the limit is tested afresh.
        if (count > maximum_ - CountOf(state))
            return false;
    } while (!state_.compare_exchange_weak(state, state + uint64_t(uint32_t(count)), std::memory_order_acq_rel,
                                           std::memory_order_relaxed));
    // state is the word just before the count was added. A thread that counts itself as a sleeper
    // later finds the new count in its own TryWait before it sleeps.
    if (SleepersOf(state) == 0)
        return true;
    // A sleeper holds the lock from counting itself to its sleep: taking it here means the
    // sleeper is asleep (or has already found the count), so the wake cannot fall between.
    pthread_mutex_lock(&mutex_);
    // One unit can serve one sleeper; for more, all are woken and those that find nothing sleep
    // again.
    if (count == 1)
        pthread_cond_signal(&cond_);
    else
        pthread_cond_broadcast(&cond_);
    pthread_mutex_unlock(&mutex_);
    if (wokeSleeper)
        *wokeSleeper = true;
    return true;
}

bool Semaphore::TryWait()
{
    uint64_t state = state_.load(std::memory_order_relaxed);
    // A count above zero also means that subtracting 1 cannot borrow from the sleeper number in
    // the same word.
    while (CountOf(state) > 0)
        if (state_.compare_exchange_weak(state, state - 1, std::memory_order_acq_rel, std::memory_order_relaxed))
            return true;
    return false;
}

WaitResult Semaphore::Wait(uint64_t timeoutNs)
{
    if (TryWait())
        return WaitResult::Signalled;
    if (timeoutNs == 0)
        return WaitResult::TimedOut;
    pthread_mutex_lock(&mutex_);
    // Counted before WaitUntil calls TryWait again: a Release then either sees this sleeper or has
    // left a count for that call to take. In the other order a wake could be missed.
    state_.fetch_add(kOneSleeper, std::memory_order_acq_rel);
    const WaitResult result = WaitUntil(&cond_, &mutex_, timeoutNs, [this] { return TryWait(); });
    state_.fetch_sub(kOneSleeper, std::memory_order_acq_rel);
    pthread_mutex_unlock(&mutex_);
    return result;
}

int32_t Semaphore::Count() const
{
    // A snapshot: other threads may change the count before the caller uses it.
    return CountOf(state_.load(std::memory_order_acquire));
}

ResetEvent::ResetEvent(bool manualReset, bool initiallySet) : manualReset_(manualReset), set_(initiallySet)
{
    pthread_mutex_init(&mutex_, nullptr);
    InitMonotonicCondition(&cond_);
}

ResetEvent::~ResetEvent()
{
    pthread_cond_destroy(&cond_);
    pthread_mutex_destroy(&mutex_);
}

void ResetEvent::Set()
{
    pthread_mutex_lock(&mutex_);
    // Changed under the mutex, so it cannot slip between a waiter's test of the flag and its
    // sleep.
    set_ = true;
    if (manualReset_)
        pthread_cond_broadcast(&cond_);
    else
        pthread_cond_signal(&cond_);
    pthread_mutex_unlock(&mutex_);
}

void ResetEvent::Reset()
{
    pthread_mutex_lock(&mutex_);
    set_ = false;
    pthread_mutex_unlock(&mutex_);
}

WaitResult ResetEvent::Wait(uint64_t timeoutNs)
{
    pthread_mutex_lock(&mutex_);
    WaitResult result = WaitUntil(&cond_, &mutex_, timeoutNs, [this] { return set_; });
    // Cleared before the mutex is released, so one Set lets one waiter through. Several Sets
    // without a wait in between still count as one.
    if (result == WaitResult::Signalled && !manualReset_)
        set_ = false;
    pthread_mutex_unlock(&mutex_);
    return result;
}

} // namespace platform
