#include "streamed_resource.h"

#include "core/event.h"
#include "core/logger.h"
#include "core/mutex.h"
#include "core/thread.h"
#include "krv_instance.h"
#include "platform/thread.h"
#include "resource_worker.h"

#include <atomic>

void StreamedResource::instanciate(Thread* thread)
{
    LOG_WARN("StreamedResource::instanciate(VarossaThread*) is unimplemented!!\n");
}

void StreamedResource::instanciate()
{
    LOG_WARN("StreamedResource::instanciate() is unimplemented!!\n");
}

namespace {

uint64_t WorkerBody(void* parameter)
{
    auto* worker = static_cast<ResourceWorker*>(parameter);
    for (;;) {
        if (!worker->wake.Wait())
            return 0;
        if (worker->thread.IsStopRequested())
            return 0;
        worker->thread.SetPriority(Thread::kPriorityNormal);
        if (StreamedResource* job = worker->currentJob.load(std::memory_order_acquire))
            job->instanciate();
        worker->idle.exchange(true, std::memory_order_acq_rel);
    }
}

// One turn of the main thread's wait for the worker: it looks at the idle flag for a while
// (a build takes a fraction of a millisecond) before it gives its time slice away, since on
// a busy machine a yield can cost a whole slice of another process.
constexpr int kIdleSpins = 16384; // about half a millisecond of pauses

void PauseForWorker(const std::atomic<bool>& idle)
{
    for (int spin = 0; spin < kIdleSpins; ++spin) {
        if (idle.load(std::memory_order_acquire))
            return;
        platform::SpinPause();
    }
    platform::YieldThread();
}

} // namespace

ResourceWorker::ResourceWorker() : thread("ResourceWorker"), jobMutex("StackInst")
{
    thread.SetWakeEvent(&wake);
    thread.Start(&WorkerBody, this, kStackSize);
}

ResourceWorker::~ResourceWorker()
{
    Stop();
}

void ResourceWorker::Stop()
{
    if (thread.IsRunning())
        thread.Join();
}

// Hands the first queued job to the idle worker (main thread, worker idle).
void ResourceWorker::HandOverFirst()
{
    StreamedResource* job = jobs.front();
    jobs.pop_front();
    currentJob.store(job, std::memory_order_release);
    idle.exchange(false, std::memory_order_acq_rel);
    job->ClearPending();
    wake.Signal();
}

void ResourceWorker::WaitIdle() const
{
    while (!idle.load(std::memory_order_acquire))
        PauseForWorker(idle);
}

bool EngineInstance::QueueResource(StreamedResource* resource)
{
    MutexGuard guard(worker->jobMutex);
    if (worker->jobs.size() >= ResourceWorker::kMaxJobs)
        return false;
    worker->jobs.push_back(resource);
    return true;
}

bool EngineInstance::CancelResource(StreamedResource* resource)
{
    MutexGuard guard(worker->jobMutex);
    for (auto it = worker->jobs.begin(); it != worker->jobs.end(); ++it) {
        if (*it == resource) {
            worker->jobs.erase(it);
            resource->ClearPending();
            return true;
        }
    }
    return false;
}

void EngineInstance::DispatchResource()
{
    if (!worker->idle.load(std::memory_order_acquire))
        return;
    if (worker->jobs.empty()) {
        // A worker woken without a job would only find none and become idle again: it is
        // left asleep, in the state that pass would leave it in (no job, idle).
        worker->currentJob.store(nullptr, std::memory_order_release);
        return;
    }
    worker->HandOverFirst();
}

void EngineInstance::FlushResources(bool oneJobOnly)
{
    MutexGuard guard(worker->jobMutex);
    if (!worker->jobs.empty()) {
        const size_t target = oneJobOnly ? worker->jobs.size() - 1 : 0;
        while (worker->jobs.size() > target) {
            if (worker->idle.load(std::memory_order_acquire))
                worker->HandOverFirst();
            PauseForWorker(worker->idle);
        }
    }
    // Always wait for the job in hand: an owner may free its resource right after the
    // flush returns.
    worker->WaitIdle();
}

bool EngineInstance::IsWorkerIdle() const
{
    return worker->idle.load(std::memory_order_acquire);
}

StreamedResource* EngineInstance::GetWorkerCurrentJob() const
{
    return worker->currentJob.load(std::memory_order_acquire);
}

uint32_t EngineInstance::GetQueuedResourceCount() const
{
    return uint32_t(worker->jobs.size());
}

void EngineInstance::StopWorker()
{
    if (worker)
        worker->Stop();
}
