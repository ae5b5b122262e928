/*
 * Links Notifiable objects to the Notifier objects that receive their messages. Each link is
 * stored in both objects' lists and counted in the notifier, so the two sides must change
 * together; either destructor removes its links through RemoveNotifier. Notify tolerates callbacks
 * that change the links or destroy the sender.
 */
#include "core/notifier.h"

#include "core/logger.h"

#include <algorithm>

namespace {

template <typename T>
void EraseFirst(std::vector<T*>& list, const T* item)
{
    auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end())
        list.erase(it);
}

} // namespace

Notifiable::Notifiable(const Notifiable& other)
{
    AttachTo(other.notifiers_);
}

Notifiable& Notifiable::operator=(const Notifiable& other)
{
    // Without this check DetachAll would empty the very list that AttachTo reads next.
    if (this == &other)
        return *this;
    DetachAll();
    AttachTo(other.notifiers_);
    return *this;
}

Notifiable::~Notifiable()
{
    // Tells each Notify still running on this object, nested ones included, to stop.
    for (Delivery* d = delivery_; d; d = d->outer)
        d->destroyed = true;
    DetachAll();
}

bool Notifiable::IsAttached(const Notifier* notifier) const
{
    return std::find(notifiers_.begin(), notifiers_.end(), notifier) != notifiers_.end();
}

// Links without sending Notify(0), unlike AddNotifier.
void Notifiable::AttachTo(const std::vector<Notifier*>& notifiers)
{
    for (Notifier* notifier : notifiers) {
        if (!notifier || IsAttached(notifier))
            continue;
        notifiers_.push_back(notifier);
        notifier->notifiableCount_++;
        notifier->notifiables_.push_back(this);
    }
}

void Notifiable::DetachAll()
{
    while (!notifiers_.empty())
        RemoveNotifier(notifiers_.front());
}

void Notifiable::AddNotifier(Notifier* notifier)
{
    if (!notifier)
        return;
    if (IsAttached(notifier)) {
        LOG_WARN("Notifier %p already registered to Notifiable %p!\n", static_cast<void*>(notifier),
                 static_cast<void*>(this));
        return;
    }
    notifiers_.push_back(notifier);
    notifier->notifiableCount_++;
    notifier->notifiables_.push_back(this);
    // Comes last: the link must exist for delivery, and a callback may destroy this object.
    // Message 0 reaches all attached notifiers, not just the new one.
    if (NotifyOnAttach())
        Notify(0);
}

void Notifiable::RemoveNotifier(Notifier* notifier)
{
    auto it = std::find(notifiers_.begin(), notifiers_.end(), notifier);
    if (it == notifiers_.end())
        return;
    notifier->notifiableCount_--;
    EraseFirst(notifier->notifiables_, static_cast<const Notifiable*>(this));
    notifiers_.erase(it);
}

void Notifiable::Notify(uint32_t message)
{
    // Most records have no notifier: a garage's load notifies for each of its 640 places.
    if (notifiers_.empty())
        return;
    // Callbacks may edit notifiers_, so the loop walks a copy: one detached meanwhile is skipped,
    // one added meanwhile misses this message.
    const std::vector<Notifier*> snapshot = notifiers_;
    Delivery delivery{delivery_, false};
    delivery_ = &delivery;
    for (Notifier* notifier : snapshot) {
        if (!notifier || !IsAttached(notifier))
            continue;
        notifier->OnNotify(message);
        if (delivery.destroyed)
            return; // this object is gone: touch nothing of it
    }
    delivery_ = delivery.outer;
}

Notifier::Notifier()
{
    notifiables_.reserve(4);
}

Notifier::~Notifier()
{
    // RemoveNotifier erases the front entry, so the loop ends.
    while (!notifiables_.empty())
        notifiables_.front()->RemoveNotifier(this);
}
