#include "platform/thread.h"

#include "platform/sync.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <link.h>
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

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RV_SANITIZED_STACKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RV_SANITIZED_STACKS 1
#endif

// Instrumented code needs far more stack than the same code built plainly.
#if defined(RV_SANITIZED_STACKS)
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

int AddTlsBlock(dl_phdr_info* info, size_t, void* data)
{
    auto* total = static_cast<size_t*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type == PT_TLS) {
            size_t align = header.p_align > 16 ? size_t(header.p_align) : 16;
            *total += RoundUp(size_t(header.p_memsz), align);
        }
    }
    return 0;
}

// The C library carves the thread-local storage of the program and its libraries, and
// its own thread record, out of the top of every thread stack. That part is added to
// the stack asked for, so that the thread gets the whole size for its own frames.
size_t StackOverhead()
{
    static const size_t overhead = [] {
        size_t tls = 0;
        dl_iterate_phdr(AddTlsBlock, &tls);
        return tls + PageSize();
    }();
    return overhead;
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
    if (!entry || stackSize > (SIZE_MAX >> 4))
        return nullptr;
    size_t minimum = MinimumThreadStackSize();
    if (stackSize < minimum)
        stackSize = minimum;
    stackSize = RoundUp(stackSize + StackOverhead(), PageSize());

    auto* handle = new (std::nothrow) ThreadHandle;
    if (!handle)
        return nullptr;
    handle->entry = entry;
    handle->parameter = parameter;

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete handle;
        return nullptr;
    }
    int rc = 0;
    // Should the library still find the stack too small (storage of libraries loaded
    // later), it is doubled a few times before the creation counts as failed.
    for (int attempt = 0; attempt < 4; ++attempt) {
        rc = pthread_attr_setstacksize(&attr, stackSize);
        if (rc == 0) {
            handle->stackSize = stackSize;
            rc = pthread_create(&handle->thread, &attr, Trampoline, handle);
        }
        if (rc != EINVAL)
            break;
        stackSize *= 2;
    }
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
    if (pthread_join(handle->thread, nullptr) != 0)
        return false; // the thread may still run and use its handle: keep it
    if (exitValue)
        *exitValue = handle->exitValue;
    delete handle;
    return true;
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

void SpinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace platform
