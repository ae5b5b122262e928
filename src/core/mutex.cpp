/*
 * Wraps a platform critical section with a name, an owner id, a lock depth and state flags. The
 * lock must be created by the naming constructor or by Init before Lock is called. Destroy is
 * final: Lock refuses a destroyed mutex even after a later Init.
 */
#include "core/mutex.h"

#include "core/logger.h"
#include "platform/thread.h"

Mutex::Mutex(const char* name) : name_(name ? name : "UNAMED MUTEX")
{
    lock_.emplace();
    SetFlag(kInitialised, true);
}

Mutex::Mutex(Deferred) : name_("UNAMED MUTEX") {}

Mutex::~Mutex()
{
    Destroy();
}

void Mutex::SetFlag(uint8_t flag, bool on)
{
    if (on)
        flags_.fetch_or(flag, std::memory_order_relaxed);
    else
        flags_.fetch_and(uint8_t(~flag), std::memory_order_relaxed);
}

void Mutex::Init(const char* name)
{
    if (IsInitialised())
        return;
    lock_.emplace();
    if (name)
        name_ = name;
    SetFlag(kInitialised, true);
}

void Mutex::Lock()
{
    ASSERT_FATAL(IsInitialised() && !IsDestroyed());
    lock_->Enter();
    owner_.store(platform::CurrentThreadId(), std::memory_order_relaxed);
    depth_.fetch_add(1, std::memory_order_relaxed);
    SetFlag(kLocked, true);
}

void Mutex::Unlock()
{
    if (!lock_)
        return;
    // Depth and owner change before Leave, because afterwards another thread may enter and write
    // its own. Two Locks and one Unlock leave depth 1, still locked.
    int32_t depth = depth_.load(std::memory_order_relaxed);
    if (depth > 0)
        depth_.store(--depth, std::memory_order_relaxed);
    SetFlag(kLocked, depth != 0);
    if (depth == 0)
        owner_.store(0, std::memory_order_relaxed);
    lock_->Leave();
}

void Mutex::Destroy()
{
    if (IsDestroyed())
        return;
    SetFlag(kDestroyed, true);
    lock_.reset();
}
