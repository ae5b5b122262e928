// The player's autopilot inside a whole start: the engine started in-process in the sample
// folder (in a child process of its own) runs a world mode with the player's car at the start;
// the autopilot takes the car over and drives it along the sample roads and through their
// junctions, and a second toggle gives it back to the player's own control.
#include "ai/ai_pool.h"
#include "ai/ai_road_lookup.h"
#include "ai/ai_road_map.h"
#include "ai/gs_ai.h"
#include "game/gm_base.h"
#include "game/gm_world.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_resources.h"
#include "game_mode_table.h"
#include "gs_intro_pool.h"
#include "krv_instance.h"
#include "physics/gs_physics.h"
#include "physics/vehicle/physics_vehicle.h"
#include "support/sample_engine_start.h"
#include "support/sample_folder_child.h"
#include "support/steering_fallback_rows.h"
#include "support/test_deadline.h"
#include "world/gs_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// How far the car is beside the sample roads and junctions: beyond the nearest road's half
// width, or beyond the edge of a junction's area; 0 or less inside a junction's area, a large
// value when neither is found.
float AutopilotDistanceOffRoad(const CarState& car)
{
    const Vec4 at = car.GetPosition();
    float off = 1e9f;
    const AiLaneProfile* profile = nullptr;
    float distanceSq = 0.0f;
    AiRoadLocator locator;
    if (AiFindNearestRoadPos(at, &profile, &distanceSq, false, &locator)) {
        const float halfWidth = profile ? 0.5f * profile->width : 0.0f;
        off = std::sqrt(std::max(distanceSq, 0.0f)) - halfWidth;
    }
    if (const AiRoadMap* map = AiLoadedRoadMap())
        for (int32_t id = 1; id <= map->JunctionCount(); ++id) {
            const AiJunction* junction = map->GetJunction(uint64_t(id));
            if (!junction)
                continue;
            if (junction->IsPointInArea(at.x, at.z))
                return -1.0f;
            float edge = 0.0f;
            if (junction->ClosestAreaEdgePoint(at, 20.0f, &edge, nullptr))
                off = std::min(off, edge);
        }
    return off;
}

int AutopilotDrivesTheSampleRoads(const std::string& folder)
{
    testsupport::SampleEngineStart engine(folder, {{}, false, {}, true});
    if (const int failed = engine.Failure(11))
        return failed;
    EngineInstance& instance = *engine.instance;
    std::unique_ptr<GameMode> mode(CreateGameMode(GM_FREE_RIDE));
    auto* world = dynamic_cast<GameModeWorld*>(mode.get());
    if (!world || !gpWorld || !gpAI || !gpPhysics)
        return 12;
    testsupport::SteeringFallbackRows rows;
    SetVehicleRowSource(&rows);
    testsupport::SampleModeRun run(*mode, instance);
    run.Start();
    // As the traffic start does: the intro's banks go back and the AI resumes. No traffic, no
    // police and no bot (the car starts on a road, where bots come in) come onto the roads:
    // where they would stand depends on when their banks load, and the run measures the
    // autopilot's own pace along the roads.
    ReleaseIntroResources();
    gAiNoTraffic = true;
    gpAI->pool.copsEnabled = false;
    gpAI->ResumeAI();
    gpAI->botsDisabled = true;
    // The car comes to rest on its wheels at the start.
    int resting = 0;
    testsupport::WaitUntil("the player's car on its four wheels", [&] {
        run.Frame();
        const CarState* car = world->GetPlayerCar();
        const bool standing = car && world->GetPlayerVehicle() && world->GetPlayerVehicle()->HasChassis() &&
                              car->motion.wheelsInContact == 4;
        resting = standing ? resting + 1 : 0;
        return resting >= 30;
    }, std::chrono::microseconds(0));
    CarState* car = world->GetPlayerCar();
    if (resting < 30 || !car)
        return 13;
    if (!gpAI->pool.ToggleAutopilot(car, true) || !car->aiVehicle || !car->infringement.autopilot)
        return 14;
    // 18 s of game time: once on the roads (the start lies on the road through its block), on
    // them and through the first junction's turn (within 3 m beyond an edge), faster than 5 m/s
    // for most of it.
    const float until = run.time + 18.0f;
    int frames = 0, fast = 0, offRoad = 0;
    bool reached = false;
    float worstOffRoad = 0.0f;
    while (run.time < until) {
        run.Frame();
        ++frames;
        const PhysicsVehicle* vehicle = car->physicsVehicle;
        if (!vehicle)
            return 15;
        const Vec4& v = vehicle->GetLinearVelocity();
        fast += std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) > 5.0f ? 1 : 0;
        const float off = AutopilotDistanceOffRoad(*car);
        reached = reached || off <= 3.0f;
        if (!reached)
            continue;
        worstOffRoad = std::max(worstOffRoad, off);
        offRoad += off > 3.0f ? 1 : 0;
    }
    std::printf("autopilot: %d frames, %d faster than 5 m/s, %d off the roads (at most %.1f m beyond an edge)\n",
                frames, fast, offRoad, double(worstOffRoad));
    if (!reached || offRoad > 0)
        return 16;
    if (fast * 2 <= frames)
        return 17;
    // The second toggle gives the car back: the physics service drives it from the player's
    // inputs, and the player's infringements count again.
    if (gpAI->pool.ToggleAutopilot(car, true) || car->aiVehicle || car->infringement.autopilot)
        return 18;
    if (!car->physicsVehicle || car->physicsVehicle->drivingControl != gpPhysics)
        return 19;
    if (!gpScenaric || !gpCarState ||
        gpCarState->GetSlotUserData(uint32_t(car->slotIndex)) != &gpScenaric->localPlayer.infringementCheck)
        return 20;
    std::fflush(nullptr);
    _exit(0); // the services' release is the engine tests' own business
}

} // namespace

// With the junction areas the racing line turns through the junctions and the spans count as
// reached there, and the rebuilt dense path keeps the point behind the car, so the points at the
// car carry the turn's curvature. The physics steps with the frames (see
// SampleStartOptions::physicsInFrames): the navigation steers the car every frame of its physics.
TEST(AutopilotStart, TheAutopilotDrivesThePlayersCarAlongTheSampleRoadsAndGivesItBack)
{
    testsupport::ExpectSampleFolderChildSucceeds(&AutopilotDrivesTheSampleRoads);
}
