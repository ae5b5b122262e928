#pragma once
// Mutex: a named recursive lock that records the thread holding it, and MutexGuard,
// the scope guard that unlocks it.

#include "platform/sync.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

class Mutex {
public:
    // Tag for a mutex whose lock is created later by Init (a member that its owner
    // sets up in its own initialisation).
    struct Deferred {};

    explicit Mutex(const char* name = nullptr);
    explicit Mutex(Deferred);
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Creates the lock of a deferred mutex and stores the name when one is given.
    // Does nothing for a mutex that is already initialised (the name stays too).
    void Init(const char* name = nullptr);

    // Blocks until this thread holds the lock; the holder may lock again. Locking a
    // mutex that is not initialised, or destroyed, is a fatal error.
    void Lock();
    // Undoes one Lock of the holder.
    void Unlock();
    // Deletes the lock; later calls do nothing.
    void Destroy();

    const char* GetName() const { return name_.c_str(); }
    // Id of the holding thread, 0 when free (for diagnosis: may be stale when read by another thread).
    uint32_t GetOwner() const { return owner_.load(std::memory_order_relaxed); }
    int32_t GetDepth() const { return depth_.load(std::memory_order_relaxed); }
    bool IsLocked() const { return flags_.load(std::memory_order_relaxed) & kLocked; }
    bool IsInitialised() const { return flags_.load(std::memory_order_relaxed) & kInitialised; }
    bool IsDestroyed() const { return flags_.load(std::memory_order_relaxed) & kDestroyed; }

private:
    static constexpr uint8_t kLocked = 1 << 0;
    static constexpr uint8_t kInitialised = 1 << 1;
    static constexpr uint8_t kDestroyed = 1 << 2;

    void SetFlag(uint8_t flag, bool on);

    std::string name_;
    std::optional<platform::CriticalSection> lock_;
    // Written only by the holder; atomic so that diagnosis reads from other threads are defined.
    std::atomic<uint32_t> owner_{0};
    std::atomic<int32_t> depth_{0};
    std::atomic<uint8_t> flags_{0};
};

class MutexGuard {
public:
    explicit MutexGuard(Mutex& mutex) : mutex_(&mutex) { mutex.Lock(); }
    ~MutexGuard() { Release(); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

    // Unlocks the guarded mutex and forgets it; a second call does nothing.
    void Release()
    {
        if (mutex_) {
            mutex_->Unlock();
            mutex_ = nullptr;
        }
    }

private:
    Mutex* mutex_;
};
