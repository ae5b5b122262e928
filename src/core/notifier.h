#pragma once
// Many-to-many links between observed objects (Notifiable) and their observers
// (Notifier). When the data changes it calls Notify and every attached observer's
// OnNotify receives the message. Either side may be destroyed first: its destructor
// removes all its links from the other side.
//
// Delivery works on a snapshot of the observer list taken when Notify starts, and an
// observer is called only while it is still attached. So an observer may detach
// itself or others, or be destroyed, inside OnNotify: detached observers receive
// nothing more, observers attached during the delivery receive the next message.
// The observed object may even be destroyed by an observer; the delivery then stops.

#include <cstdint>
#include <vector>

class Notifier;

class Notifiable {
public:
    Notifiable() = default;
    // The copy is attached to every observer of the source, in the source's order.
    Notifiable(const Notifiable& other);
    // Detaches from all observers, then attaches to every observer of other.
    Notifiable& operator=(const Notifiable& other);
    virtual ~Notifiable();

    // True when every newly attached observer should get an immediate notification.
    virtual bool NotifyOnAttach() { return false; }

    // Attaches the observer (once; a second attachment only logs a warning). With
    // NotifyOnAttach true, every attached observer then receives message 0.
    void AddNotifier(Notifier* notifier);
    // Detaches the observer; nothing happens when it is not attached.
    void RemoveNotifier(Notifier* notifier);
    // Sends the message to every attached observer, in attachment order.
    void Notify(uint32_t message);

    const std::vector<Notifier*>& GetNotifiers() const { return notifiers_; }

private:
    // One running Notify on this object; the destructor marks every running delivery.
    struct Delivery {
        Delivery* outer;
        bool destroyed;
    };

    bool IsAttached(const Notifier* notifier) const;
    void AttachTo(const std::vector<Notifier*>& notifiers);
    void DetachAll();

    std::vector<Notifier*> notifiers_;
    Delivery* delivery_ = nullptr;
};

class Notifier {
public:
    Notifier();
    // An observer is linked by its address; copies would not be known to the observed objects.
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;
    virtual ~Notifier();

    virtual void OnNotify(uint32_t message) {}

    int32_t GetNotifiableCount() const { return notifiableCount_; }
    const std::vector<Notifiable*>& GetNotifiables() const { return notifiables_; }

private:
    friend class Notifiable;

    int32_t notifiableCount_ = 0;
    std::vector<Notifiable*> notifiables_;
};
