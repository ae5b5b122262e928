// Traffic inside a whole start: the engine started in-process in the sample folder (in a child
// process of its own) runs a world mode with the player's car at the start; the simulation
// bubble fills its wanted traffic count from the sample's traffic cars, spawned at its
// insertion points on the sample roads, shown, on the road network and moving.
#include "ai/ai_pool.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "game/gm_base.h"
#include "game/gm_world.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_base.h"
#include "game_mode_table.h"
#include "gs_intro_pool.h"
#include "krv_instance.h"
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
    // for a start in a mode other than the login or intro; traffic spawns once the AI
    // resumes, as free ride resumes it when its start cinematic ends (the sample has none).
    ReleaseIntroResources();
    // Free ride brings the police in; this counts the traffic alone.
    gpAI->copsDisabled = 1;
    gpAI->pool.copDensity = 0.0f;
    gpAI->ResumeAI();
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

} // namespace

TEST(TrafficStart, TheBubbleFillsItsWantedTrafficAtItsInsertionPointsOnTheSampleRoads)
{
    testsupport::ExpectSampleFolderChildSucceeds(&TrafficFillsTheBubble);
}
