/*
 * Takes one system thread through start, run and join. A non-null handle marks the thread as
 * running: Start stores it once the platform has created the thread, SetPriority and Join give up
 * without it, and a successful Join clears it so that the object can start again. Stopping is
 * cooperative, so the worker has to poll the atomic stop flag itself.
 */
#include "core/thread.h"

#include "core/event.h"
#include "core/logger.h"
#include "platform/thread.h"

#include <atomic>

namespace {

std::atomic<bool> gPriorityRefusalReported{false};

} // namespace

Thread::Thread(const char* name)
{
    SetName(name);
}

Thread::~Thread()
{
    if (handle_) {
        LOG_WARN("Thread '%s' destroyed while running: stopping and joining it\n", name_.c_str());
        Join();
    }
}

void Thread::SetName(const char* name)
{
    name_ = name ? name : "UNAMED THREAD";
}

bool Thread::Start(EntryFunction entry, void* parameter, uint64_t stackSize, uint32_t creationFlags)
{
    if (handle_) {
        LOG_ERROR("Thread '%s' is already running\n", name_.c_str());
        return false;
    }
    if (stackSize != 0)
        stackSize_ = stackSize;
    // Cleared before the thread is created, or the new worker could read the request left by the
    // last Join and end at once.
    stopRequested_.store(false, std::memory_order_release);
    uint32_t id = 0;
    platform::ThreadHandle* handle = platform::CreateThread(entry, parameter, size_t(stackSize_), &id);
    if (!handle)
        return false;
    // A level remembered from the previous thread would make SetPriority return early and skip the
    // system call for this one.
    priorityTaken_.store(-1, std::memory_order_relaxed);
    handle_ = handle;
    threadId_ = id;
    return true;
}

bool Thread::SetPriority(int level)
{
    if (!handle_)
        return false;
    platform::ThreadPriority priority;
    switch (level) {
    case kPriorityHighest: priority = platform::ThreadPriority::Highest; break;
    case kPriorityNormal: priority = platform::ThreadPriority::Normal; break;
    case kPriorityIdle: priority = platform::ThreadPriority::Idle; break;
    case kPriorityTimeCritical: priority = platform::ThreadPriority::TimeCritical; break;
    default: return true;
    }
    if (priorityTaken_.load(std::memory_order_acquire) == level)
        return true;
    std::lock_guard<std::mutex> lock(priorityLock_);
    platform::PriorityResult result = platform::SetThreadPriority(handle_, priority);
    // After a failure the stored -1 matches no level, so the next request goes to the system
    // again.
    priorityTaken_.store(result == platform::PriorityResult::Ok ? level : -1, std::memory_order_release);
    if (result == platform::PriorityResult::NotPermitted && !gPriorityRefusalReported.exchange(true))
        LOG_WARN("Thread '%s': the process may not take priority %d; threads keep their priority\n",
                 name_.c_str(), level);
    return result == platform::PriorityResult::Ok;
}

void Thread::Join()
{
    if (!handle_)
        return;
    // Set before the signal, so that a worker woken by the event already finds the request and
    // does not go back to sleep.
    stopRequested_.store(true, std::memory_order_release);
    if (wakeEvent_)
        wakeEvent_->Signal();
    uint64_t exitValue = 0;
    if (!platform::JoinThread(handle_, &exitValue)) {
        // Only a thread joining itself gets here; it sees the stop request and ends on its own.
        LOG_ERROR("Thread '%s' cannot join itself\n", name_.c_str());
        return;
    }
    exitValue_ = exitValue;
    handle_ = nullptr;
    threadId_ = 0;
}
