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
    if (!semaphore_ || !semaphore_->Release(1))
        return false;
    platform::YieldThread();
    return true;
}

bool Event::Wait()
{
    if (!semaphore_)
        return false;
    return semaphore_->Wait(platform::kWaitInfinite) == platform::WaitResult::Signalled;
}

void Event::Close()
{
    flags_ |= kClosed;
    delete semaphore_;
    semaphore_ = nullptr;
}
