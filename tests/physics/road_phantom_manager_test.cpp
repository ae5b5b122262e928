// The road phantoms' event dispatch: listener slots, the 16-event queue and the order of delivery.
#include "physics/road_phantom_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class PhantomRecordingListener : public RoadPhantomCallback {
public:
    explicit PhantomRecordingListener(std::string name, std::vector<std::string>* log)
        : name_(std::move(name)), log_(log)
    {
    }
    void OnEnterRoad(const RoadPhantomEvent& e) override
    {
        log_->push_back(name_ + " enter " + std::to_string(e.road));
    }
    void OnLeaveRoad(const RoadPhantomEvent& e) override
    {
        log_->push_back(name_ + " leave " + std::to_string(e.road));
    }

private:
    std::string name_;
    std::vector<std::string>* log_;
};

RoadPhantomEvent PhantomEvent(uint8_t entered, uint32_t road)
{
    RoadPhantomEvent e;
    e.entered = entered;
    e.road = road;
    return e;
}

TEST(RoadPhantomManagerTest, EventsReachEveryListenerInSlotOrderUntilCleared)
{
    std::vector<std::string> log;
    PhantomRecordingListener a("a", &log), b("b", &log), c("c", &log), d("d", &log), e("e", &log);
    RoadPhantomManager manager;
    manager.Init(4);
    EXPECT_TRUE(manager.AddListener(&a));
    EXPECT_TRUE(manager.AddListener(&b));
    EXPECT_TRUE(manager.AddListener(&c));
    EXPECT_TRUE(manager.AddListener(&d));
    EXPECT_FALSE(manager.AddListener(&e)); // all four slots taken
    manager.RemoveListener(&c);
    manager.RemoveListener(&e); // not registered: nothing
    EXPECT_TRUE(manager.AddListener(&e)); // takes c's slot
    manager.RemoveListener(&b);
    manager.RemoveListener(&d);

    ASSERT_TRUE(manager.QueueEvent(PhantomEvent(1, 7)));
    ASSERT_TRUE(manager.QueueEvent(PhantomEvent(0, 8)));
    manager.DispatchEvents();
    EXPECT_EQ(log, (std::vector<std::string>{"a enter 7", "e enter 7", "a leave 8", "e leave 8"}));
    // The events stay queued until the caller empties the queue.
    EXPECT_EQ(manager.QueuedEventCount(), 2);
    manager.ClearEvents();
    log.clear();
    manager.DispatchEvents();
    EXPECT_TRUE(log.empty());
}

TEST(RoadPhantomManagerTest, TheSeventeenthEventOfAnUpdateIsDropped)
{
    RoadPhantomManager manager;
    manager.Init();
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_TRUE(manager.QueueEvent(PhantomEvent(1, i + 1)));
    EXPECT_FALSE(manager.QueueEvent(PhantomEvent(1, 17)));
    EXPECT_EQ(manager.QueuedEventCount(), 16);
}

} // namespace
