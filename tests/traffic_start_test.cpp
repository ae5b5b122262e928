// Traffic inside a whole start: the engine started in-process in the sample folder (in a child
// process of its own) runs a world mode with the player's car at the start; put on a sample
// road, the road phantoms locate it there; the simulation bubble fills its wanted traffic count
// from the sample's traffic cars, spawned at its insertion points on the sample roads, shown, on
// the road network and moving.
#include "ai/ai_pool.h"
#include "ai/ai_road_lookup.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "game/gm_base.h"
#include "game/gm_world.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_base.h"
#include "game_mode_table.h"
#include "gs_intro_pool.h"
#include "krv_instance.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "physics/road_phantom_manager.h"
#include "physics/vehicle/physics_vehicle.h"
#include "support/sample_engine_start.h"
#include "support/sample_folder_child.h"
#include "support/test_deadline.h"
#include "world/gs_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <unistd.h>

namespace {

// The traffic cars the pool drives now, with what the check asks of each.
struct TrafficSample {
    int32_t cars = 0, atInsertion = 0, shown = 0, onNetwork = 0, moving = 0;
};

// `everMoved` gathers the cars seen faster than 1 m/s: a car waiting at a junction stands for a
// while, so each is asked to have moved at some time, not all at once.
TrafficSample SampleTraffic(const AiPool& pool, const AiSimBubble& bubble, std::set<const AiVehicle*>& everMoved)
{
    TrafficSample sample;
    for (int32_t i = 0; i < pool.ListCount(AiPool::kListTrafficWithCar); ++i) {
        const AiVehicle* vehicle = pool.ListAt(AiPool::kListTrafficWithCar, i);
        const CarState* car = vehicle ? vehicle->Car() : nullptr;
        if (!car)
            continue;
        ++sample.cars;
        bool started = false;
        for (const AiInsertionPoint& point : bubble.insertionPoints)
            started = started || (point.position.road && point.position.road == vehicle->startPosition.road);
        sample.atInsertion += started ? 1 : 0;
        sample.shown += car->display && (car->display->displayFlags & VehicleBase::kDisplayShown) ? 1 : 0;
        sample.onNetwork += vehicle->roadPosition.road ? 1 : 0;
        if (vehicle->speed > 1.0f)
            everMoved.insert(vehicle);
        sample.moving += everMoved.count(vehicle) ? 1 : 0;
    }
    return sample;
}

int TrafficFillsTheBubble(const std::string& folder)
{
    testsupport::SampleEngineStart engine(folder);
    if (const int failed = engine.Failure(11))
        return failed;
    EngineInstance& instance = *engine.instance;
    std::unique_ptr<GameMode> mode(CreateGameMode(GM_FREE_RIDE));
    auto* world = dynamic_cast<GameModeWorld*>(mode.get());
    if (!world || !gpWorld || !gpAI)
        return 12;
    testsupport::SampleModeRun run(*mode, instance);
    run.Start();
    if (!world->GetPlayerCar())
        return 13;
    // The intro's reserved banks go back and the AI's streaming thaws, as the mode loop does
    // for a start in a mode other than the login or intro; free ride's start has resumed the
    // AI itself (no start cinematic holds it).
    ReleaseIntroResources();
    // Free ride brings the police in; this counts the traffic alone.
    gpAI->copsDisabled = 1;
    gpAI->pool.copDensity = 0.0f;
    TrafficSample sample;
    std::set<const AiVehicle*> everMoved;
    int32_t points = 0;
    // Within 30 s of game time.
    while (run.time < 30.0f) {
        run.Frame();
        const AiSimBubble& bubble = gpAI->bubble;
        points = int32_t(bubble.insertionPoints.size());
        sample = SampleTraffic(gpAI->pool, bubble, everMoved);
        if (bubble.wantedTraffic >= 2 && sample.cars >= bubble.wantedTraffic && sample.atInsertion == sample.cars &&
            sample.shown == sample.cars && sample.onNetwork == sample.cars && sample.moving == sample.cars)
            break;
    }
    std::printf("traffic after %.1f s: %d insertion points, wanted %d, %d cars (%d from insertion points, %d shown, "
                "%d on the network, %d moving)\n",
                double(run.time), points, gpAI->bubble.wantedTraffic, sample.cars, sample.atInsertion, sample.shown,
                sample.onNetwork, sample.moving);
    if (points == 0)
        return 14;
    if (gpAI->bubble.wantedTraffic < 2)
        return 15;
    if (sample.cars < gpAI->bubble.wantedTraffic)
        return 16;
    if (sample.atInsertion != sample.cars || sample.shown != sample.cars || sample.onNetwork != sample.cars)
        return 17;
    if (sample.moving != sample.cars)
        return 18;
    std::fflush(nullptr);
    _exit(0); // the services' release is the engine tests' own business
}

// Counts the road phantoms' enter events of one object, as the AI's road buckets hear them.
class EnterCounter : public RoadPhantomCallback {
public:
    explicit EnterCounter(const GameObject* object) : object_(object) {}
    void OnEnterRoad(const RoadPhantomEvent& event) override { enters += event.object == object_ ? 1 : 0; }
    void OnLeaveRoad(const RoadPhantomEvent&) override {}
    int32_t enters = 0;

private:
    const GameObject* object_;
};

// The player's car put on the nearest sample road, 20 m from the projection of the start (the
// middle of that road, where its two pieces meet): the road phantoms tell its piece once, and
// the car is located on the road.
int ThePlayerIsLocatedOnTheStartRoad(const std::string& folder)
{
    testsupport::SampleEngineStart engine(folder);
    if (const int failed = engine.Failure(11))
        return failed;
    EngineInstance& instance = *engine.instance;
    std::unique_ptr<GameMode> mode(CreateGameMode(GM_FREE_RIDE));
    auto* world = dynamic_cast<GameModeWorld*>(mode.get());
    if (!world || !gpWorld || !gpAI || !gpPhysics)
        return 12;
    testsupport::SampleModeRun run(*mode, instance);
    run.Start();
    CarState* player = world->GetPlayerCar();
    if (!player)
        return 13;
    EnterCounter counter(player);
    if (!gpPhysics->GetRoadPhantoms().AddListener(&counter))
        return 14;
    AiRoadLocator locator;
    float distanceSq = 0.0f;
    const AiLaneProfile* profile = nullptr;
    if (!AiFindNearestRoadPos(player->GetPosition(), &profile, &distanceSq, false, &locator) || !locator.position.road)
        return 17;
    AiRoadPos place = locator.position;
    AiFrame frame;
    if (!place.Advance(20.0f, true) || !place.GetFrame(&frame, -1) || !player->physicsVehicle)
        return 18;
    {
        PhysicsLock lock;
        player->physicsVehicle->Teleport(Matrix44{{frame.row[0], frame.row[1], frame.row[2], frame.row[3]}}, true);
    }
    bool located = false;
    for (int32_t frame = 0; frame < 120; ++frame) {
        run.Frame();
        located = located || player->location.Kind() == kGameLocationRoad;
    }
    std::printf("player located on a road %d, %d enter events for it\n", located ? 1 : 0, counter.enters);
    std::fflush(nullptr);
    if (!located)
        return 15;
    // One per road piece its box touches: a queue kept from frame to frame would tell them
    // again every frame.
    if (counter.enters < 1 || counter.enters > 2)
        return 16;
    _exit(0); // the services' release is the engine tests' own business
}

} // namespace

TEST(TrafficStart, ThePlayersCarPutOnARoadIsLocatedThereAndItsPhantomsTellItOnce)
{
    testsupport::ExpectSampleFolderChildSucceeds(&ThePlayerIsLocatedOnTheStartRoad);
}

TEST(TrafficStart, TheBubbleFillsItsWantedTrafficAtItsInsertionPointsOnTheSampleRoads)
{
    testsupport::ExpectSampleFolderChildSucceeds(&TrafficFillsTheBubble);
}
