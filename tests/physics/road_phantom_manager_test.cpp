// The road phantoms: sensor boxes, their occupants counted per contact pair, the 16-event
// queue, removal by owner and the order in which listeners hear the events.
#include "collision_world_fixture.h"

#include <string>
#include <vector>

namespace {

// Feeds the road phantom manager hand-made contact reports instead of simulated steps, then checks
// the sensor bodies, occupant lists and event queue that result. The listener turns each event it
// hears into a line of text in a log that several listeners can share, so one vector shows both
// who heard an event and in what order. The fixture adds phantoms and answers the body id that the
// contact calls take. DispatchEvents delivers queued events without emptying the queue, so a test
// must call ClearEvents before it counts a new batch.
class PhantomRecordingListener : public RoadPhantomCallback {
public:
    explicit PhantomRecordingListener(std::string name, std::vector<std::string>* log)
        : name_(std::move(name)), log_(log)
    {
    }
    void OnEnterRoad(const RoadPhantomEvent& e) override { Note("enter", e); }
    void OnLeaveRoad(const RoadPhantomEvent& e) override { Note("leave", e); }

private:
    void Note(const char* what, const RoadPhantomEvent& e)
    {
        log_->push_back(name_ + " " + what + " " + std::to_string(e.road) + "/" + std::to_string(e.segment) + "/" +
                        std::to_string(e.piece));
    }
    std::string name_;
    std::vector<std::string>* log_;
};

class RoadPhantomTest : public testsupport::CollisionWorldTest {
protected:
    RoadPhantomManager& Phantoms() { return service->GetRoadPhantoms(); }
    // A phantom over a unit box at x, in the first free slot; answers its body.
    uint32_t Phantom(int32_t road, int32_t segment = 0, int32_t piece = 0, const void* owner = nullptr, float x = 0)
    {
        // A null owner stands for sectorA, so phantoms added without an owner go together when
        // that owner is removed.
        owner = owner ? owner : &sectorA;
        const int32_t before = Phantoms().CountPhantoms();
        Phantoms().AddPhantom(&System(), owner, Vec4{x, 0, 0, 0}, Vec4{x + 1, 1, 1, 0}, road, segment, piece);
        EXPECT_EQ(Phantoms().CountPhantoms(), before + 1);
        // GetPhantom answers null for an unused slot. Only road and owner are compared, so if a
        // test adds the same pair twice, the one in the higher slot is answered.
        for (int32_t i = Phantoms().GetPhantomSlotCount() - 1; i >= 0; --i)
            if (const RoadPhantom* p = Phantoms().GetPhantom(i); p && p->road == road && p->owner == owner)
                return p->body;
        return 0;
    }
    // The addresses of these ints serve as distinct identities. They are compared as GameObject
    // pointers but no GameObject lies behind them, so nothing may read through one.
    void* Owner(int i) { return &owners[i]; }

    int sectorA = 0, sectorB = 0;
    int owners[20] = {};
};

TEST_F(RoadPhantomTest, APhantomIsAKinematicSensorBoxAtLeastTwoHundredthsThick)
{
    const uint32_t body = Phantom(3);
    const BodyID id(body);
    EXPECT_EQ(System().GetObjectLayer(id), Layers::kSensor);
    EXPECT_EQ(System().GetMotionType(id), EMotionType::Kinematic);
    // The low byte holds the tag and the bits above it the slot index, so slot 0 gives 16 in all.
    EXPECT_EQ(System().GetUserData(id) & 0xFFu, 16u);
    EXPECT_EQ(System().GetUserData(id) >> 8, 0u); // the first slot
    EXPECT_TRUE(System().LockBody(id, [](const Body& b) { EXPECT_TRUE(b.IsSensor()); }));
    // A degenerate strip box (minimum equal to maximum) still gives half extents of 0.01.
    Phantoms().AddPhantom(&System(), &sectorA, Vec4{5, 5, 5, 0}, Vec4{5, 5, 5, 0}, 4, 0, 0);
    const RoadPhantom* flat = Phantoms().GetPhantom(1);
    ASSERT_NE(flat, nullptr);
    const Vec4 half = System().GetShape(BodyID(flat->body))->GetBoxHalfExtent();
    EXPECT_FLOAT_EQ(half.x, 0.01f);
    EXPECT_FLOAT_EQ(half.y, 0.01f);
    EXPECT_FLOAT_EQ(half.z, 0.01f);
    // The box is thickened evenly about its centre, so the flat strip stays at height 5.
    EXPECT_NEAR(System().GetPosition(BodyID(flat->body)).y, 5.0f, 1e-5f);
    // Without a physics system nothing is made.
    Phantoms().AddPhantom(nullptr, &sectorA, Vec4{}, Vec4{1, 1, 1, 0}, 5, 0, 0);
    EXPECT_EQ(Phantoms().CountPhantoms(), 2);
}

TEST_F(RoadPhantomTest, TwoContactPairsGiveOneEnterAndTheLeaveAfterBoth)
{
    std::vector<std::string> log;
    PhantomRecordingListener a("a", &log);
    ASSERT_TRUE(Phantoms().AddListener(&a));
    const uint32_t p = Phantom(7, 2, 3);
    // The first report queues the enter and the second only raises the pair count. The first
    // removal lowers it without an event, and the second brings it to zero and queues the leave.
    Phantoms().OnContactAdded(p, 900, Owner(0));
    Phantoms().OnContactAdded(p, 900, Owner(0));
    Phantoms().OnContactRemoved(p, 900);
    EXPECT_EQ(Phantoms().QueuedEventCount(), 1);
    Phantoms().OnContactRemoved(p, 900);
    ASSERT_EQ(Phantoms().QueuedEventCount(), 2);
    // OnContactRemoved is given body ids alone, so the object in the leave event must have been
    // kept from the time the occupant was added.
    EXPECT_EQ(Phantoms().GetQueuedEvent(1).object, reinterpret_cast<GameObject*>(Owner(0)));
    // A report for a body that is no phantom, or an occupant it does not hold, changes nothing.
    Phantoms().OnContactAdded(12345, 900, Owner(0));
    Phantoms().OnContactRemoved(p, 901);
    Phantoms().DispatchEvents();
    EXPECT_EQ(log, (std::vector<std::string>{"a enter 7/2/3", "a leave 7/2/3"}));
    EXPECT_TRUE(Phantoms().GetPhantom(0)->occupants.empty());
}

TEST_F(RoadPhantomTest, SeventeenVehiclesGiveSixteenEventsAndSeventeenOccupants)
{
    const uint32_t p = Phantom(1);
    // Bodies 100 to 116 each become an occupant. The enter event of the last finds the queue full
    // and is dropped, but its occupant entry must still be made.
    for (uint32_t v = 0; v < 17; ++v)
        Phantoms().OnContactAdded(p, 100 + v, Owner(int(v)));
    EXPECT_EQ(Phantoms().QueuedEventCount(), 16);
    EXPECT_EQ(Phantoms().GetPhantom(0)->occupants.size(), 17u);
    // The next update's leave events are queued again once the queue was emptied.
    Phantoms().ClearEvents();
    // 116 is the seventeenth vehicle, whose enter was dropped. Its leave is still queued because
    // the occupant list, not the queue, decides who is inside.
    Phantoms().OnContactRemoved(p, 116);
    EXPECT_EQ(Phantoms().QueuedEventCount(), 1);
    EXPECT_EQ(Phantoms().GetQueuedEvent(0).entered, 0);
}

TEST_F(RoadPhantomTest, EventsReachEveryListenerInSlotOrderUntilCleared)
{
    std::vector<std::string> log;
    PhantomRecordingListener a("a", &log), b("b", &log), c("c", &log), d("d", &log), e("e", &log);
    RoadPhantomManager& m = Phantoms();
    EXPECT_TRUE(m.AddListener(&a));
    EXPECT_TRUE(m.AddListener(&b));
    EXPECT_TRUE(m.AddListener(&c));
    EXPECT_TRUE(m.AddListener(&d));
    EXPECT_FALSE(m.AddListener(&e)); // all four slots taken
    m.RemoveListener(&c);
    m.RemoveListener(&e); // not registered: nothing
    EXPECT_TRUE(m.AddListener(&e)); // takes c's slot
    // This leaves a in the first slot and e in the third, with empty slots between and after them
    // that dispatch has to step over.
    m.RemoveListener(&b);
    m.RemoveListener(&d);

    const uint32_t p7 = Phantom(7), p8 = Phantom(8, 0, 0, &sectorA, 3);
    // One body may be inside two phantoms at once. Occupants are kept per phantom, so leaving road
    // 8 does not end its stay on road 7.
    m.OnContactAdded(p7, 50, Owner(0));
    m.OnContactAdded(p8, 50, Owner(0));
    m.OnContactRemoved(p8, 50);
    m.DispatchEvents();
    // Events form the outer order and listeners the inner one: a and e both hear an event before
    // either hears the next.
    EXPECT_EQ(log, (std::vector<std::string>{"a enter 7/0/0", "e enter 7/0/0", "a enter 8/0/0", "e enter 8/0/0",
                                             "a leave 8/0/0", "e leave 8/0/0"}));
    // The events stay queued until the caller empties the queue.
    EXPECT_EQ(m.QueuedEventCount(), 3);
    m.ClearEvents();
    log.clear();
    m.DispatchEvents();
    EXPECT_TRUE(log.empty());
}

TEST_F(RoadPhantomTest, RemovingAnOwnerQueuesALeavePerOccupantAndFreesItsSlots)
{
    const uint32_t p = Phantom(1), keep = Phantom(2, 0, 0, &sectorB, 4);
    Phantoms().OnContactAdded(p, 60, Owner(0));
    Phantoms().OnContactAdded(p, 61, Owner(1));
    Phantoms().OnContactAdded(keep, 60, Owner(0));
    // Drops the three enter events, so the count after the removal covers leaves alone.
    Phantoms().ClearEvents();
    const uint32_t before = System().GetNumBodies();
    Phantoms().RemoveOwner(&System(), &sectorA);
    // Bodies 60 and 61 each get a leave, in the order they entered. Body 60 gets none for the
    // other phantom, which belongs to sectorB and stays.
    EXPECT_EQ(Phantoms().QueuedEventCount(), 2);
    EXPECT_EQ(Phantoms().GetQueuedEvent(0).entered, 0);
    EXPECT_EQ(Phantoms().GetQueuedEvent(1).object, reinterpret_cast<GameObject*>(Owner(1)));
    EXPECT_EQ(System().GetNumBodies(), before - 1);
    EXPECT_EQ(Phantoms().GetPhantom(0), nullptr);
    EXPECT_EQ(Phantoms().CountPhantoms(), 1);
    // The removed phantom's body no longer answers; the slot is taken again first.
    Phantoms().OnContactRemoved(p, 60);
    EXPECT_EQ(Phantoms().QueuedEventCount(), 2);
    Phantoms().AddPhantom(&System(), &sectorA, Vec4{}, Vec4{1, 1, 1, 0}, 9, 0, 0);
    ASSERT_NE(Phantoms().GetPhantom(0), nullptr);
    EXPECT_EQ(Phantoms().GetPhantom(0)->road, 9);
}

TEST_F(RoadPhantomTest, TheInstalledManagerHas1050PhantomSlots)
{
    EXPECT_EQ(Phantoms().GetPhantomSlotCount(), RoadPhantomManager::kMaxPhantoms);
    RoadPhantomManager small;
    small.Init(2, 4);
    small.AddPhantom(&System(), &sectorA, Vec4{}, Vec4{1, 1, 1, 0}, 1, 0, 0);
    small.AddPhantom(&System(), &sectorA, Vec4{}, Vec4{1, 1, 1, 0}, 2, 0, 0);
    // Counted after both slots are filled, so an unchanged number shows that the refused third
    // phantom left no stray body in the physics system.
    const uint32_t bodies = System().GetNumBodies();
    small.AddPhantom(&System(), &sectorA, Vec4{}, Vec4{1, 1, 1, 0}, 3, 0, 0); // no free slot: nothing
    EXPECT_EQ(System().GetNumBodies(), bodies);
    EXPECT_EQ(small.CountPhantoms(), 2);
}

} // namespace
