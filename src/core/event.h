#pragma once
// Event: a named counting semaphore that worker threads sleep on. Each Signal lets
// one Wait pass, so signals given while the waiter is busy are not lost (up to
// kMaxCount of them).
//
// Both ends stay cheap while the waiter is awake: a Wait first looks for a signal for
// some microseconds before it sleeps, and a Signal that finds no thread asleep is one
// atomic addition, without a system call.

#include <atomic>
#include <cstdint>
#include <string>

namespace platform {
class Semaphore;
}

class Event {
public:
    static constexpr int32_t kMaxCount = 32767;

    explicit Event(const char* name = nullptr);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Adds one to the count and, when that wakes a sleeping waiter, yields the rest of the
    // time slice to let it run. False, without yielding, when the event is closed or the
    // count is already kMaxCount.
    bool Signal();
    // Waits without time limit until the count is above 0 and takes one.
    // False at once when the event is closed, or when the wait fails.
    bool Wait();
    // Closes the semaphore; later signals and waits fail. No thread may be inside Wait
    // then (owners join their workers first).
    void Close();

    const char* GetName() const { return name_.c_str(); }
    bool IsCreated() const { return flags_ & kCreated; }
    bool IsClosed() const { return flags_ & kClosed; }

private:
    static constexpr int kSpinsBeforeSleep = 2048;
    static constexpr uint8_t kCreated = 1 << 0;
    static constexpr uint8_t kClosed = 1 << 1;

    platform::Semaphore* semaphore_ = nullptr;
    std::string name_;
    uint8_t flags_ = 0;
};
