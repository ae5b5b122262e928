// Police inside a whole start: the engine started in-process in the sample folder (in a child
// process of its own) runs free ride with police enabled; the player's car waits wanted on a
// sample road; a police car the simulation bubble spawns detects it, chases it and, once the
// car lies within the capture distance, captures it: the pool takes the player's car over and
// the police manager starts the arrest with the scenario's defeat cinematic. (The cars of the
// sample do not move under throttle yet: the player's car is put 40 m ahead of the police car
// on its road, within the capture distance, instead of the police car closing in.)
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
    testsupport::SampleEngineStart engine(folder);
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
    ReleaseIntroResources();
    gpAI->ResumeAI();
    gpAI->SetCopDensity(1.0f, true, true);
    gAiConfig.PoliceSpawnProba = 1.0f;
    // A car slower than PoliceCaptureSpeed within the capture distance is captured at once.
    gAiConfig.NeedSpeedANDTime = false;
    gAiConfig.CaptureByTime = false;
    gAiConfig.CaptureBySpeed = true;
    // The arrest's defeat cinematic of the scenario bank (its timeline is not played here).
    uint8_t record[EntityRecordHeader::kSize] = {};
    const uint32_t code = EntityCode::kCINE;
    std::memcpy(record, &code, 4);
    EntityCinematic defeat;
    defeat.record = record;
    defeat.name = "c_police_defeat";
    ScenaricBank bank;
    bank.entities.elements.push_back(&defeat);
    bank.state = ScenaricBank::kReady;
    AiCopMng& cops = gpAI->copManager;
    cops.cinematicBank = &bank;
    cops.hooks.showHud = [](bool) {};

    AiVehicle* cop = nullptr;
    bool chased = false, placed = false;
    uint32_t copState = 0;
    float chaseTime = -1.0f;
    AiRoadPos copPlace, playerPlace;
    while (run.time < 60.0f) {
        // The player stays wanted, waiting where it was put.
        InfringementState& wanted = player->infringement;
        if (!wanted.underArrest) {
            wanted.speedingScore = gAiConfig.InfLimit + 1.0f;
            wanted.loweringDeadline = run.time + 1000.0f;
        }
        run.Frame();
        if (!cop && (cop = FirstPoliceCar()) != nullptr && cop->Car() && cop->startPosition.road) {
            // The player's car waits on the police car's road, 40 m ahead of it: within the
            // view and the capture distance of a police car that does not move.
            copPlace = playerPlace = cop->startPosition;
            if (!playerPlace.Advance(40.0f, true))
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
        // The road locations of both cars (the road occupants are located on the roads the
        // pool drives, which the player's need not be).
        if (!wanted.underArrest)
            player->ComputeSegmentFrame(playerPlace, nullptr);
        cop->Car()->ComputeSegmentFrame(copPlace, nullptr);
        copState = cop->bhvPolice.state;
        if (copState == AiVehBhvPolice::kChase && !chased) {
            chased = cop->bhvPolice.chaseTarget == player && wanted.chased;
            chaseTime = run.time;
        }
        if (wanted.underArrest)
            break;
    }
    const bool arrested = player->infringement.underArrest && player->aiControlled && player->aiVehicle != nullptr;
    std::printf("police after %.1f s: police car placed %d in state %u, chase from %.1f s, arrest %d, defeat "
                "cinematic %d\n",
                double(run.time), placed ? 1 : 0, copState, double(chaseTime), arrested ? 1 : 0,
                cops.defeatCinematic == &defeat ? 1 : 0);
    std::fflush(nullptr);
    if (!placed)
        return 20;
    if (!chased)
        return 16;
    if (!arrested)
        return 17;
    if (cop->bhvPolice.state != AiVehBhvPolice::kArrest)
        return 18;
    if (cops.defeatCinematic != &defeat)
        return 19;
    _exit(0); // the services' release is the engine tests' own business
}

} // namespace

TEST(PoliceChaseStart, ASpawnedPoliceCarChasesAndCapturesTheWantedPlayer)
{
    testsupport::ExpectSampleFolderChildSucceeds(&PoliceChaseAndCapture);
}
