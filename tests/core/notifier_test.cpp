/*
 * Exercises the two-way links between Notifiable objects and the Notifier observers attached to
 * them. Attaching makes an entry on both sides, and the tests read both lists back after links are
 * made, copied, removed or destroyed. A message goes from Notify to the observers in the order
 * they were attached. The recording Observer keeps what it heard and can run a callback that
 * changes the links in the middle of a delivery. The last test shares the links with a worker
 * thread, with one mutex around both relinking and delivery.
 */
#include "core/event.h"
#include "core/mutex.h"
#include "core/notifier.h"
#include "core/thread.h"
#include "platform/debugger.h"

#include <gtest/gtest.h>

#include "platform/thread.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// The message is stored before the callback runs, because callbacks here detach observers or
// delete the observed object, and the record must already exist by then.
struct Observer : Notifier {
    std::vector<uint32_t> received;
    std::function<void(uint32_t)> onNotify;
    void OnNotify(uint32_t message) override
    {
        received.push_back(message);
        if (onNotify)
            onNotify(message);
    }
};

struct EagerData : Notifiable {
    bool NotifyOnAttach() override { return true; }
};

TEST(Notifier, ObserverOfTwoObjectsHearsBothAndLeavesBothWhenDestroyed)
{
    // Both objects are declared outside the block so that they outlive the observer, whose
    // destructor has to take it out of both lists.
    Notifiable a, b;
    {
        Observer observer;
        a.AddNotifier(&observer);
        b.AddNotifier(&observer);
        EXPECT_EQ(observer.GetNotifiableCount(), 2);
        a.Notify(1);
        b.Notify(2);
        EXPECT_EQ(observer.received, (std::vector<uint32_t>{1, 2}));
    }
    EXPECT_TRUE(a.GetNotifiers().empty());
    EXPECT_TRUE(b.GetNotifiers().empty());
}

TEST(Notifier, DestroyingTheObservedObjectFirstEmptiesTheObserver)
{
    // The reverse lifetime: the observer outlives the object, so the object's destructor has to
    // clear the observer's side.
    Observer observer;
    {
        Notifiable data;
        data.AddNotifier(&observer);
    }
    EXPECT_EQ(observer.GetNotifiableCount(), 0);
    EXPECT_TRUE(observer.GetNotifiables().empty());
}

TEST(Notifier, AttachAndDetachKeepBothListsInOrder)
{
    Notifiable data;
    Observer o1, o2, o3;
    for (Observer* o : {&o1, &o2, &o3})
        data.AddNotifier(o);

    // Output is forced only around the duplicate attach, so the warning lands in the captured
    // stderr and the flag is off again for what follows.
    platform::SetDebuggerOutputForced(true);
    testing::internal::CaptureStderr();
    data.AddNotifier(&o2); // twice: only a warning
    const std::string output = testing::internal::GetCapturedStderr();
    platform::SetDebuggerOutputForced(false);
    EXPECT_NE(output.find("[WARN]  core/notifier.cpp:"), std::string::npos) << output;
    EXPECT_NE(output.find("already registered to Notifiable"), std::string::npos) << output;
    EXPECT_EQ(data.GetNotifiers(), (std::vector<Notifier*>{&o1, &o2, &o3}));
    // The duplicate must not leave a second entry on the observer's side either.
    EXPECT_EQ(o2.GetNotifiableCount(), 1);

    data.RemoveNotifier(&o2);
    data.RemoveNotifier(&o2); // not attached: nothing happens
    EXPECT_EQ(data.GetNotifiers(), (std::vector<Notifier*>{&o1, &o3}));
    EXPECT_EQ(o2.GetNotifiableCount(), 0);
    data.Notify(5);
    EXPECT_EQ(o1.received, std::vector<uint32_t>{5});
    EXPECT_TRUE(o2.received.empty());
}

TEST(Notifier, NotifyOnAttachSendsZeroToEveryAttachedObserver)
{
    EagerData data;
    Observer o1, o2, o3;
    data.AddNotifier(&o1);
    data.AddNotifier(&o2);
    data.AddNotifier(&o3);
    // Each attach sends 0 to the observers attached so far, the new one included: o1 hears all
    // three attaches, o2 the last two and o3 just its own.
    EXPECT_EQ(o1.received, (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(o2.received, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(o3.received, (std::vector<uint32_t>{0}));
}

TEST(Notifier, CopiesShareTheSourcesObserversAndLeaveItIntactWhenDestroyed)
{
    Notifiable source;
    Observer o1, o2;
    source.AddNotifier(&o1);
    source.AddNotifier(&o2);
    {
        // The copy links itself to the same observers, so o1 counts two objects until the copy's
        // destructor removes the copy's own links and no others.
        Notifiable copy(source);
        EXPECT_EQ(copy.GetNotifiers(), source.GetNotifiers());
        EXPECT_EQ(o1.GetNotifiableCount(), 2);
        copy.Notify(9);
        EXPECT_EQ(o2.received, std::vector<uint32_t>{9});
    }
    EXPECT_EQ(o1.GetNotifiableCount(), 1);
    EXPECT_EQ(source.GetNotifiers(), (std::vector<Notifier*>{&o1, &o2}));

    Notifiable other;
    Observer o3;
    other.AddNotifier(&o3);
    other = source; // leaves o3, joins o1 and o2
    EXPECT_EQ(o3.GetNotifiableCount(), 0);
    EXPECT_EQ(other.GetNotifiers(), (std::vector<Notifier*>{&o1, &o2}));
    // Assignment drops the target's old links before or while taking the source's, so assigning an
    // object to itself must not end with an empty list. Afterwards o1 still counts two objects,
    // source and other.
    Notifiable& self = other;
    other = self;
    EXPECT_EQ(other.GetNotifiers(), (std::vector<Notifier*>{&o1, &o2}));
    EXPECT_EQ(o1.GetNotifiableCount(), 2);
}

TEST(Notifier, ObserversMayDetachOrDieDuringDelivery)
{
    Notifiable data;
    Observer first, later;
    // Allocated on the heap so that the callback below can delete it while the delivery is under
    // way.
    auto* doomed = new Observer;
    data.AddNotifier(&first);
    data.AddNotifier(doomed);
    data.AddNotifier(&later);

    // The first observer detaches itself and destroys the second one; the third still hears the message.
    first.onNotify = [&](uint32_t) {
        data.RemoveNotifier(&first);
        delete doomed;
        doomed = nullptr;
    };
    // Two of the three entries vanish while Notify is still at the first, so it cannot rely on a
    // list position or pointer it took before the callback ran.
    data.Notify(3);
    EXPECT_EQ(first.received, std::vector<uint32_t>{3});
    EXPECT_EQ(later.received, std::vector<uint32_t>{3});
    EXPECT_EQ(data.GetNotifiers(), std::vector<Notifier*>{&later});

    // An observer attached during a delivery hears the next message, not the current one.
    Observer newcomer;
    later.onNotify = [&](uint32_t) { data.AddNotifier(&newcomer); };
    data.Notify(4);
    EXPECT_TRUE(newcomer.received.empty());
    // Cleared before the next message, since the callback would try to attach newcomer a second
    // time.
    later.onNotify = nullptr;
    data.Notify(5);
    EXPECT_EQ(newcomer.received, std::vector<uint32_t>{5});
}

TEST(Notifier, TheObservedObjectMayBeDestroyedByAnObserver)
{
    auto* data = new Notifiable;
    Observer killer, after;
    data->AddNotifier(&killer);
    data->AddNotifier(&after);
    // The delete happens inside data->Notify, so Notify must not touch the object once this
    // callback returns. The destructor also unlinks the second observer, which therefore never
    // gets its turn.
    killer.onNotify = [&](uint32_t) {
        delete data;
        data = nullptr;
    };
    data->Notify(1);
    EXPECT_EQ(killer.received, std::vector<uint32_t>{1});
    EXPECT_TRUE(after.received.empty()); // gone with the object before its turn
    EXPECT_EQ(after.GetNotifiableCount(), 0);
    EXPECT_EQ(killer.GetNotifiableCount(), 0);
}

// The links are not thread-safe by themselves; data shared with a worker is guarded by
// its owner's mutex, and the worker is woken by an event.
TEST(Notifier, WorkerDeliversUnderTheOwnersMutexWhileTheMainThreadRelinks)
{
    // The mutex guards sent as well as data: the worker advances it and the main thread polls it.
    struct Shared {
        Mutex mutex{"Data"};
        Event wake{"DataWake"};
        Thread thread{"Notifying"};
        Notifiable data;
        uint32_t sent = 0;
    } shared;
    Observer steady, transient;
    {
        MutexGuard guard(shared.mutex);
        shared.data.AddNotifier(&steady);
    }
    shared.thread.SetWakeEvent(&shared.wake);
    ASSERT_TRUE(shared.thread.Start(
        [](void* p) -> uint64_t {
            auto* s = static_cast<Shared*>(p);
            // One successful Wait uses up one signal, so one pass delivers one message. The stop
            // test follows the wait because Join has to wake the worker to end it.
            while (s->wake.Wait() && !s->thread.IsStopRequested()) {
                MutexGuard guard(s->mutex);
                s->data.Notify(++s->sent);
            }
            return 0;
        },
        &shared, 0x10000));
    constexpr uint32_t kMessages = 200;
    for (uint32_t i = 0; i < kMessages; ++i) {
        {
            MutexGuard guard(shared.mutex);
            // Even rounds attach and odd rounds detach, so the list changes between deliveries.
            // Round 199 is odd, which leaves transient detached at the end.
            if (i % 2)
                shared.data.RemoveNotifier(&transient);
            else
                shared.data.AddNotifier(&transient);
        }
        ASSERT_TRUE(shared.wake.Signal());
    }
    // Join would end the worker even with signals left over, so the main thread first waits until
    // all 200 messages are sent. The guard is released before yielding, so that the worker can
    // take the mutex.
    for (;;) {
        MutexGuard guard(shared.mutex);
        if (shared.sent == kMessages)
            break;
        guard.Release();
        platform::YieldThread();
    }
    shared.thread.Join();
    // Read without the mutex, because the worker has ended once Join returns.
    ASSERT_EQ(steady.received.size(), kMessages);
    for (uint32_t i = 0; i < kMessages; ++i)
        EXPECT_EQ(steady.received[i], i + 1);
    // How many messages fall into the attached rounds depends on scheduling, so only the upper
    // limit is fixed.
    EXPECT_LE(transient.received.size(), kMessages);
    MutexGuard guard(shared.mutex);
    shared.data.RemoveNotifier(&steady);
    shared.data.RemoveNotifier(&transient);
}

} // namespace
