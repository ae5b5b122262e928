// The debug race inside a whole start: the engine started in-process in the sample folder (in a
// child process of its own) runs free ride; three opponents spawned from the debug race's
// panel operations load their cars, take the grid ahead of the player's car, hear the grid and
// the start (their navigation enters its race state) and drive the route towards the finish
// (each at least 20 m nearer to it within 20 s of game time); stopped and released, all three
// are freed and the overlay's removal history names them.
#include "ai/ai_debug_draw.h"
#include "ai/ai_debug_race.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "game/gm_base.h"
#include "game/gm_world.h"
#include "game/vehicle/car_state.h"
#include "game_mode_table.h"
#include "gs_intro_pool.h"
#include "krv_instance.h"
#include "support/sample_engine_start.h"
#include "support/sample_folder_child.h"
#include "support/steering_fallback_rows.h"
#include "world/gs_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

float DebugRaceFlatDistance(const Vec4& a, const AiVec4& b) { return std::hypot(a.x - b.x, a.z - b.z); }

int DebugRaceRunsThreeOpponents(const std::string& folder)
{
    testsupport::SampleEngineStart engine(folder);
    if (const int failed = engine.Failure(11))
        return failed;
    std::unique_ptr<GameMode> mode(CreateGameMode(GM_FREE_RIDE));
    auto* world = dynamic_cast<GameModeWorld*>(mode.get());
    if (!world || !gpWorld || !gpAI)
        return 12;
    testsupport::SteeringFallbackRows rows;
    SetVehicleRowSource(&rows);
    testsupport::SampleModeRun run(*mode, *engine.instance);
    run.Start();
    if (!world->GetPlayerCar())
        return 13;
    ReleaseIntroResources();
    for (int32_t i = 0; i < 60; ++i)
        run.Frame();
    AiDebugRace& race = GetAiDebugRace();
    AiDebugDraw& overlay = GetAiDebugDraw();
    overlay.historyCount = 0;
    for (int32_t i = 0; i < 3; ++i)
        race.SpawnOpponent();
    if (race.GetCheckpointCount() != 2)
        return 14;
    const float startTime = run.time;
    auto allOnRoad = [&] {
        for (const AiDebugRace::Slot& slot : race.slots)
            if (slot.state != AiDebugRace::kSlotOnRoad)
                return false;
        return true;
    };
    while (!allOnRoad() && run.time < startTime + 30.0f)
        run.Frame();
    std::printf("slots %d %d %d after %.1f s\n", race.slots[0].state, race.slots[1].state, race.slots[2].state,
                double(run.time - startTime));
    if (!allOnRoad())
        return 15;
    for (const AiDebugRace::Slot& slot : race.slots)
        if (!slot.vehicle || !slot.car || slot.car->aiVehicle != slot.vehicle ||
            DebugRaceFlatDistance(slot.car->motion.worldTransform.row[3], slot.transform.row[3]) > 2.0f)
            return 16;

    // The grid holds the cars for a second (their plan is laid there) before the start.
    race.Prepare();
    const float prepareTime = run.time;
    while (run.time < prepareTime + 1.0f)
        run.Frame();
    race.Go();
    AiRoadPos finish;
    race.GetCheckpoint(2, finish);
    const AiVec4 goal = finish.GetOffsetPoint(0.0f, 0.0f);
    float before[3], after[3];
    for (int32_t k = 0; k < 3; ++k)
        before[k] = DebugRaceFlatDistance(race.slots[k].car->motion.worldTransform.row[3], goal);
    // A fast car passes the finish well within the 20 s and drives on along its run-out, so
    // what shows it drove the route is how near it came to the finish, not where it ends. The
    // race is watched until each has come 20 m nearer (a few seconds), or for the 20 s.
    float closest[3];
    std::copy(before, before + 3, closest);
    const auto allNearer = [&] {
        for (int32_t k = 0; k < 3; ++k)
            if (!(closest[k] < before[k] - 20.0f))
                return false;
        return true;
    };
    const float goTime = run.time;
    while (run.time < goTime + 20.0f && !allNearer()) {
        run.Frame();
        for (int32_t k = 0; k < 3; ++k)
            closest[k] = std::min(closest[k],
                                  DebugRaceFlatDistance(race.slots[k].car->motion.worldTransform.row[3], goal));
    }
    // Each drives the route towards the finish: in the race (or being put back on it, as a car
    // that got stuck on a slow machine is), or past the finish on its run-out and cooling down,
    // having come at least 20 m nearer to it than at the start.
    for (int32_t k = 0; k < 3; ++k) {
        after[k] = DebugRaceFlatDistance(race.slots[k].car->motion.worldTransform.row[3], goal);
        const AiVehicle* v = race.slots[k].vehicle;
        if (!v)
            return 21;
        std::printf("opponent %d: navigation state %u, target speed %.1f m/s\n", k, v->navOpponent.state,
                    double(v->locomotion ? v->locomotion->targetSpeed : 0.0f));
        std::printf("opponent %d: %.1f m from the finish, %.1f m at the nearest, %.1f m after %.1f s (speed %.1f m/s)\n",
                    k, double(before[k]), double(closest[k]), double(after[k]), double(run.time - goTime),
                    double(v->speed));
        const uint32_t state = v->navOpponent.state;
        if (state != AiVehNavOpponent::kRace && state != AiVehNavOpponent::kRestart &&
            state != AiVehNavOpponent::kFreeWait && state != AiVehNavOpponent::kCoolDown)
            return 21;
        if (!(closest[k] < before[k] - 20.0f))
            return 22;
    }

    race.Stop();
    for (int32_t i = 0; i < 10; ++i)
        run.Frame();
    race.Release();
    run.Frame();
    for (const AiDebugRace::Slot& slot : race.slots)
        if (slot.state != AiDebugRace::kSlotFree || slot.car || slot.vehicle)
            return 17;
    for (int32_t i = 0; i < gpAI->pool.VehicleCount(); ++i)
        if (gpAI->pool.VehicleAt(i)->kind == AiVehicle::kKindOpponent)
            return 18;
    int32_t removed = 0;
    for (int32_t i = 0; i < overlay.historyCount; ++i)
        removed += std::strcmp(overlay.history[i].reason, "RemoveOpponent") == 0;
    std::printf("removal history: %d entries, %d RemoveOpponent\n", overlay.historyCount, removed);
    if (removed != 3)
        return 19;
    std::fflush(nullptr);
    _exit(0); // the services' release is the engine tests' own business
}

} // namespace

TEST(DebugRaceStart, ThreeOpponentsTakeTheGridEnterTheRaceAndAreFreedOnRelease)
{
    testsupport::ExpectSampleFolderChildSucceeds(&DebugRaceRunsThreeOpponents);
}
