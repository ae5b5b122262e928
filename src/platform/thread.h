#pragma once
// System threads: creation with a stack size, priority, naming, join, the calling
// thread's id and yielding.

#include <cstddef>
#include <cstdint>

namespace platform {

// Entry function of a thread: receives the parameter, returns the exit value.
using ThreadEntry = uint64_t (*)(void* parameter);

// One created thread; owned by the creator until JoinThread frees it.
struct ThreadHandle;

enum class ThreadPriority {
    Highest,
    Normal,
    Idle,
    TimeCritical,
};

enum class PriorityResult {
    Ok,
    NotPermitted, // the process lacks the right to take this priority
    Failed,       // no such thread or another system error
};

// Smallest stack this platform accepts for a thread (a page multiple, at least
// PTHREAD_STACK_MIN; more in sanitizer builds, whose instrumented code needs it).
size_t MinimumThreadStackSize();

// Creates a running thread. A stack size below MinimumThreadStackSize() (0 included)
// is raised to it. The C library's per-thread storage is added on top, so the thread's
// own frames get the whole size; the total is rounded up to whole pages. On success the new
// thread's id is stored in *threadId (when not null) before the call returns.
// Null when the system refuses to create the thread.
ThreadHandle* CreateThread(ThreadEntry entry, void* parameter, size_t stackSize, uint32_t* threadId);

// Waits without time limit for the thread to end, stores its exit value (when not
// null) and frees the handle. False when the wait is impossible (a thread joining
// itself); the handle then stays valid.
bool JoinThread(ThreadHandle* handle, uint64_t* exitValue);

// The stack size the thread was actually given, in bytes (with the library's storage).
size_t ThreadStackSize(const ThreadHandle* handle);

// Changes the scheduling priority of a thread that has not been joined.
PriorityResult SetThreadPriority(ThreadHandle* handle, ThreadPriority priority);

// Gives the calling thread a name shown by debuggers and tools (cut to 15 characters).
void SetCurrentThreadName(const char* name);

// The system id of the calling thread (never 0).
uint32_t CurrentThreadId();

// Gives up the rest of the calling thread's time slice (a zero-length sleep).
void YieldThread();

// One short pause of a spinning wait (the processor's spin-wait hint), without a system call.
void SpinPause();

} // namespace platform
