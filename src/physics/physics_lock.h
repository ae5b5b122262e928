#pragma once
// The physics lock: the one recursive lock that the physics step holds for its whole length
// and that every other thread takes to read or change bodies, vehicles or the physics
// service's lists. The service publishes it while it exists; without the service the guard
// takes nothing.

#include "core/mutex.h"

#include <atomic>
#include <cstdint>

struct PhysicsLockRef {
    Mutex* mutex = nullptr;
    std::atomic<int32_t>* lockedIndicator = nullptr; // 1 while a holder is inside, informative
};
inline PhysicsLockRef gPhysicsLock;

class PhysicsLock {
public:
    PhysicsLock() : ref_(gPhysicsLock)
    {
        if (ref_.mutex) {
            ref_.mutex->Lock();
            ref_.lockedIndicator->store(1, std::memory_order_relaxed);
        }
    }
    ~PhysicsLock()
    {
        if (ref_.mutex) {
            ref_.mutex->Unlock();
            ref_.lockedIndicator->store(0, std::memory_order_relaxed);
        }
    }
    PhysicsLock(const PhysicsLock&) = delete;
    PhysicsLock& operator=(const PhysicsLock&) = delete;

private:
    PhysicsLockRef ref_;
};
