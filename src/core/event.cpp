#include "core/event.h"

#include "platform/sync.h"
#include "platform/thread.h"

#include <new>

Event::Event(const char* name) : name_(name ? name : "UNAMED EVENT")
{
    semaphore_ = new (std::nothrow) platform::Semaphore(0, kMaxCount);
    if (semaphore_)
        flags_ |= kCreated;
}

Event::~Event()
{
    if (!IsClosed())
        Close();
}

bool Event::Signal()
{
    bool woke = false;
    if (!semaphore_ || !semaphore_->Release(1, &woke))
        return false;
    // A waiter that was awake needs no time slice: it finds the count on its own.
    if (woke)
        platform::YieldThread();
    return true;
}

bool Event::Wait()
{
    if (!semaphore_)
        return false;
    // A worker that has just finished is often signalled again within microseconds (a flush
    // hands jobs over back to back, a read completes and the next is started): looking for
    // the signal a little before sleeping saves both sides a system call. About 2,000
    // pauses are 50-100 microseconds.
    for (int spin = 0; spin < kSpinsBeforeSleep; ++spin) {
        if (semaphore_->TryWait())
            return true;
        platform::SpinPause();
    }
    return semaphore_->Wait(platform::kWaitInfinite) == platform::WaitResult::Signalled;
}

void Event::Close()
{
    flags_ |= kClosed;
    delete semaphore_;
    semaphore_ = nullptr;
}
