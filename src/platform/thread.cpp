#include "platform/thread.h"

#include "platform/sync.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

struct ThreadHandle {
    pthread_t thread{};
    ThreadEntry entry = nullptr;
    void* parameter = nullptr;
    size_t stackSize = 0;
    uint32_t id = 0;
    uint64_t exitValue = 0;
    Semaphore started{0, 1};
};

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kSanitizerStackFloor = size_t(256) * 1024;
#else
constexpr size_t kSanitizerStackFloor = 0;
#endif

size_t PageSize()
{
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? size_t(page) : 4096;
}

size_t RoundUp(size_t value, size_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

void* Trampoline(void* argument)
{
    auto* handle = static_cast<ThreadHandle*>(argument);
    handle->id = CurrentThreadId();
    // The creator reads the id only after this release, and the handle stays alive
    // until the creator joins.
    handle->started.Release();
    handle->exitValue = handle->entry(handle->parameter);
    return nullptr;
}

// Nice values for the raised priorities (lower is more urgent).
constexpr int kNiceHighest = -5;
constexpr int kNiceTimeCritical = -10;

} // namespace

size_t MinimumThreadStackSize()
{
    size_t minimum = size_t(PTHREAD_STACK_MIN);
    if (minimum < kSanitizerStackFloor)
        minimum = kSanitizerStackFloor;
    return RoundUp(minimum, PageSize());
}

ThreadHandle* CreateThread(ThreadEntry entry, void* parameter, size_t stackSize, uint32_t* threadId)
{
    if (!entry)
        return nullptr;
    size_t minimum = MinimumThreadStackSize();
    if (stackSize < minimum)
        stackSize = minimum;
    stackSize = RoundUp(stackSize, PageSize());

    auto* handle = new (std::nothrow) ThreadHandle;
    if (!handle)
        return nullptr;
    handle->entry = entry;
    handle->parameter = parameter;
    handle->stackSize = stackSize;

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete handle;
        return nullptr;
    }
    int rc = pthread_attr_setstacksize(&attr, stackSize);
    if (rc == 0)
        rc = pthread_create(&handle->thread, &attr, Trampoline, handle);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete handle;
        return nullptr;
    }
    handle->started.Wait();
    if (threadId)
        *threadId = handle->id;
    return handle;
}

bool JoinThread(ThreadHandle* handle, uint64_t* exitValue)
{
    if (!handle)
        return false;
    bool ok = pthread_join(handle->thread, nullptr) == 0;
    if (ok && exitValue)
        *exitValue = handle->exitValue;
    delete handle;
    return ok;
}

size_t ThreadStackSize(const ThreadHandle* handle)
{
    return handle ? handle->stackSize : 0;
}

PriorityResult SetThreadPriority(ThreadHandle* handle, ThreadPriority priority)
{
    if (!handle)
        return PriorityResult::Failed;

    // Idle threads run under SCHED_IDLE; every other level under SCHED_OTHER with a nice value.
    sched_param param{};
    int policy = priority == ThreadPriority::Idle ? SCHED_IDLE : SCHED_OTHER;
    int rc = pthread_setschedparam(handle->thread, policy, &param);
    if (rc != 0)
        return rc == EPERM ? PriorityResult::NotPermitted : PriorityResult::Failed;
    if (priority == ThreadPriority::Idle)
        return PriorityResult::Ok;

    int nice = 0;
    if (priority == ThreadPriority::Highest)
        nice = kNiceHighest;
    else if (priority == ThreadPriority::TimeCritical)
        nice = kNiceTimeCritical;
    // On Linux the nice value belongs to each thread, addressed by its id.
    if (setpriority(PRIO_PROCESS, id_t(handle->id), nice) != 0)
        return errno == EACCES || errno == EPERM ? PriorityResult::NotPermitted : PriorityResult::Failed;
    return PriorityResult::Ok;
}

void SetCurrentThreadName(const char* name)
{
    if (!name)
        return;
    char shortName[16];
    std::strncpy(shortName, name, sizeof shortName - 1);
    shortName[sizeof shortName - 1] = '\0';
    pthread_setname_np(pthread_self(), shortName);
}

uint32_t CurrentThreadId()
{
    thread_local uint32_t id = uint32_t(syscall(SYS_gettid));
    return id;
}

void YieldThread()
{
    sched_yield();
}

} // namespace platform
