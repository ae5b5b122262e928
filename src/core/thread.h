#pragma once
// Thread: a named wrapper over a system thread with a stack size, a priority and a
// cooperative stop: Join sets the stop request, signals the wake event the worker
// sleeps on, and waits for the thread to end.
//
// A worker loop built on it:
//     while (event.Wait() && !thread.IsStopRequested()) DoOneUnitOfWork();

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class Event;

namespace platform {
struct ThreadHandle;
}

class Thread {
public:
    using EntryFunction = uint64_t (*)(void* parameter);

    static constexpr uint64_t kDefaultStackSize = 0x3000;

    // Priority levels of SetPriority.
    static constexpr int kPriorityHighest = 0;
    static constexpr int kPriorityNormal = 1;
    static constexpr int kPriorityIdle = 2;
    static constexpr int kPriorityTimeCritical = 3;

    explicit Thread(const char* name = nullptr);
    // A thread still running is stopped and joined here (with a warning), so that no
    // system thread outlives the object whose stop request it reads.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void SetName(const char* name);

    // Starts the system thread. A stack size other than 0 replaces the stored one (and
    // stays for later starts); a size below the platform's minimum is raised to it.
    // The creation flags are accepted for the callers' sake; no flag is supported and
    // the thread always starts running. False when the system refuses the thread, or
    // when this object already runs one (Join it first).
    bool Start(EntryFunction entry, void* parameter, uint64_t stackSize = 0, uint32_t creationFlags = 0);

    // 0 highest, 1 normal, 2 idle, 3 time-critical. Returns whether the system took the
    // level; false without a thread. Any other level returns true and changes nothing.
    // A level the process may not take (raising priority without the right) is logged
    // once per process and returns false; the thread keeps running at its old priority.
    // The level the system last took is kept: asking for it again (a worker does so on
    // every pass) returns true without a system call.
    bool SetPriority(int level);

    // Sets the stop request, signals the wake event if there is one and waits without
    // time limit for the thread to end. Does nothing when no thread runs. Called from the
    // thread itself it logs an error and only sets the stop request.
    void Join();

    // The event Join signals so that a sleeping worker wakes and sees the stop request.
    void SetWakeEvent(Event* event) { wakeEvent_ = event; }
    Event* GetWakeEvent() const { return wakeEvent_; }

    bool IsStopRequested() const { return stopRequested_.load(std::memory_order_acquire); }
    bool IsRunning() const { return handle_ != nullptr; }
    uint32_t GetThreadId() const { return threadId_; }
    uint64_t GetStackSize() const { return stackSize_; }
    // Exit value of the entry function of the last joined thread.
    uint64_t GetExitValue() const { return exitValue_; }
    const char* GetName() const { return name_.c_str(); }

private:
    uint64_t stackSize_ = kDefaultStackSize;
    uint32_t threadId_ = 0;
    platform::ThreadHandle* handle_ = nullptr;
    std::string name_;
    std::atomic<bool> stopRequested_{false};
    // The level the system last took for this thread, or -1 when not known (not yet set,
    // refused, or a new thread); changed under priorityLock_ with the system call.
    std::atomic<int> priorityTaken_{-1};
    std::mutex priorityLock_;
    Event* wakeEvent_ = nullptr;
    uint64_t exitValue_ = 0;
};
