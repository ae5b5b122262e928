// Police inside a whole start: the engine started in-process in the sample folder (in a child
// process of its own) runs free ride with police enabled; the player's car waits wanted on a
// sample road, 60 m ahead of a police car the simulation bubble spawns (beyond the capture
// distance). Both cars find their roads themselves (the road phantoms report them); the
// police car detects the player's car, chases it on the opponent locomotion, closes in and
// captures it: the pool takes the player's car over and the police manager starts the arrest
// with the scenario's defeat cinematic.
#include "ai/ai_config.h"
#include "ai/ai_cop_manager.h"
#include "ai/ai_pool.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "game/gm_base.h"
#include "game/gm_world.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/vehicle/car_state.h"
#include "game_mode_table.h"
#include "gs_intro_pool.h"
#include "krv_instance.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "support/sample_engine_start.h"
#include "support/sample_folder_child.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <memory>
#include <unistd.h>

namespace {

AiVehicle* FirstPoliceCar()
{
    AiPool& pool = gpAI->pool;
    const int32_t list = AiPool::kListKind + AiVehicle::kKindCop;
    return pool.ListCount(list) > 0 ? pool.ListAt(list, 0) : nullptr;
}

int PoliceChaseAndCapture(const std::string& folder)
{
    // Off the roads, as the chase's place is the police car's: a car on a road draws the
    // police cars onto its own road, whose ends may lie closer than the 60 m the run needs.
    if (!testsupport::StartSampleInTheBlockWestOfTheStart(folder))
        return 10;
    testsupport::SampleEngineStart engine(folder, {{}, false, {}, true});
    if (const int failed = engine.Failure(11))
        return failed;
    EngineInstance& instance = *engine.instance;
    std::unique_ptr<GameMode> mode(CreateGameMode(GM_FREE_RIDE));
    auto* world = dynamic_cast<GameModeWorld*>(mode.get());
    if (!world || !gpAI)
        return 12;
    // The mode loop gives the mode its id.
    mode->SetModeId(GM_FREE_RIDE);
    testsupport::SampleModeRun run(*mode, instance);
    run.Start();
    CarState* player = world->GetPlayerCar();
    if (!player)
        return 13;
    // Free ride's start has resumed the AI itself.
    ReleaseIntroResources();
    gpAI->SetCopDensity(1.0f, true, true);
    gAiConfig.PoliceSpawnProba = 1.0f;
    // A car slower than PoliceCaptureSpeed within the capture distance is captured at once.
    gAiConfig.NeedSpeedANDTime = false;
    gAiConfig.CaptureByTime = false;
    gAiConfig.CaptureBySpeed = true;
    AiCopMng& cops = gpAI->copManager;
    // The arrest's cinematics come from the island's cinematics pack.
    auto isDefeat = [&cops] {
        return cops.defeatCinematic && strcasecmp(cops.defeatCinematic->GetName(), "c_police_defeat") == 0;
    };
    AiVehicle* cop = nullptr;
    bool chased = false, placed = false;
    uint32_t copState = 0;
    float chaseTime = -1.0f;
    bool located = false, fellBelow = false;
    float chaseDistance = 0.0f;
    while (run.time < 60.0f) {
        // The player stays wanted, waiting where it was put.
        InfringementState& wanted = player->infringement;
        if (!wanted.underArrest) {
            wanted.speedingScore = gAiConfig.InfLimit + 1.0f;
            wanted.loweringDeadline = run.time + 1000.0f;
        }
        run.Frame();
        if (!cop && (cop = FirstPoliceCar()) != nullptr && cop->Car() && cop->startPosition.road) {
            // The player's car waits on the police car's road, 60 m ahead of it: within its
            // view, outside its capture distance.
            AiRoadPos playerPlace = cop->startPosition;
            if (!playerPlace.Advance(60.0f, true))
                return 14;
            AiFrame frame;
            if (!playerPlace.GetFrame(&frame, -1) || !player->physicsVehicle)
                return 15;
            PhysicsLock lock;
            player->physicsVehicle->Teleport(Matrix44{{frame.row[0], frame.row[1], frame.row[2], frame.row[3]}}, true);
            placed = true;
        }
        if (!placed)
            continue;
        if (!cop->Car()) {
            std::printf("the police car went: %s\n", cop->removalReason);
            break;
        }
        located = located || player->location.Kind() == kGameLocationRoad;
        fellBelow = fellBelow || cop->Car()->motion.worldTransform.row[3].y < AiVehBhvPolice::kSeaLevel + 60.0f;
        copState = cop->bhvPolice.state;
        if (copState == AiVehBhvPolice::kChase && !chased) {
            chased = cop->bhvPolice.chaseTarget == player && wanted.chased;
            chaseTime = run.time;
            chaseDistance = AiDistance3(cop->Car()->GetPosition(), player->GetPosition());
        }
        if (wanted.underArrest)
            break;
    }
    const bool arrested = player->infringement.underArrest && player->aiControlled && player->aiVehicle != nullptr;
    std::printf("police after %.1f s: police car placed %d in state %u, player located %d, chase from %.1f s at %.1f m, "
                "arrest %d, defeat cinematic %d, police car sank %d\n",
                double(run.time), placed ? 1 : 0, copState, located ? 1 : 0, double(chaseTime), double(chaseDistance), arrested ? 1 : 0,
                isDefeat() ? 1 : 0, fellBelow ? 1 : 0);
    std::fflush(nullptr);
    if (!placed)
        return 20;
    if (!located)
        return 21;
    if (fellBelow)
        return 22;
    if (!chased)
        return 16;
    // The chase began outside the capture distance: the capture needed the police car to close in.
    if (!(chaseDistance > gAiConfig.PoliceCaptureDistance))
        return 23;
    if (!arrested)
        return 17;
    if (cop->bhvPolice.state != AiVehBhvPolice::kArrest)
        return 18;
    if (!isDefeat())
        return 19;
    _exit(0); // the services' release is the engine tests' own business
}

} // namespace

TEST(PoliceChaseStart, ASpawnedPoliceCarChasesAndCapturesTheWantedPlayer)
{
    testsupport::ExpectSampleFolderChildSucceeds(&PoliceChaseAndCapture);
}
