#pragma once
// The engine instance's resource worker: one thread, its wake event, the current job and
// the short FIFO job list guarded by the "StackInst" mutex.

#include "core/event.h"
#include "core/mutex.h"
#include "core/thread.h"

#include <atomic>
#include <cstdint>
#include <list>

class StreamedResource;

struct ResourceWorker {
    static constexpr uint64_t kStackSize = 65536;
    static constexpr size_t kMaxJobs = 63;

    ResourceWorker();
    ~ResourceWorker();
    void Stop();
    void HandOverFirst();
    void WaitIdle() const;

    Thread thread;
    Event wake;
    Mutex jobMutex;
    std::atomic<StreamedResource*> currentJob{nullptr};
    std::atomic<bool> idle{true};
    std::list<StreamedResource*> jobs;
};
