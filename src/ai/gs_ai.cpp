#include "ai/gs_ai.h"

#include "ai/roadmap_upgrader.h"
#include "audio/vehicle/vehicle_sound_engine.h"
#include "core/logger.h"
#include "filesystem/bank.h"
#include "game/vehicle/car_state.h"
#include "gs_intro_pool.h"
#include "physics/gs_physics.h"

#include <utility>

GSAI* gpAI = nullptr;

namespace {
// The service whose simulation switch the intro's release clears (the one installed last).
GSAI* gAiIntroReleaseOwner = nullptr;
} // namespace

GSAI* StaticAI()
{
    static GSAI service;
    return &service;
}

AiRoadPath* AiPool::AcquireRoadPath()
{
    int32_t best = 0;
    for (int32_t i = 1; i < kRoadPathSlots; ++i) {
        if (roadPaths_[i].useStamp < roadPaths_[best].useStamp)
            best = i;
    }
    AiRoadPath* path = &roadPaths_[best];
    if (path->useStamp != 0)
        path->Release();
    return path;
}

void AiPool::ReleaseRoadPaths()
{
    for (AiRoadPath& path : roadPaths_) {
        if (path.road)
            path.Release();
        path.useStamp = 0;
    }
}

GSAI::GSAI()
{
    if (!gpAI)
        gpAI = this;
}

GSAI::~GSAI()
{
    Release();
    UnbindRoadMap();
    roadMap.Release();
    if (gpAI == this)
        gpAI = nullptr;
}

bool GSAI::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    Install();
    gAiIntroReleaseOwner = this;
    GetIntroReleaseHooks().clearAISimulation = [this] { pool.templates.streamingFrozen = false; };
    return true;
}

void GSAI::Install(RoadPhantomManager* roadPhantoms)
{
    // The road buckets hear the physics service's road phantoms unless a caller names others.
    if (!roadPhantoms && gpPhysics)
        roadPhantoms = &gpPhysics->GetRoadPhantoms();
    routeNodePool.Init(kSearchNodes, kRouteNodes);
    roadBuckets.Init(&roadMap, roadPhantoms);
    routeSearch.Init(&routeNodePool);
    reachSearch.Init(&routeNodePool);
    pathOptimizerPool.Create();
}

void GSAI::Release()
{
    if (gAiIntroReleaseOwner == this) {
        GetIntroReleaseHooks().clearAISimulation = nullptr;
        gAiIntroReleaseOwner = nullptr;
    }
    roadBuckets.Shutdown();
    pathOptimizerPool.Shutdown();
    // The map points into the converted images: it goes before they do.
    if (ownedRoadMap_ || ownedDetails_) {
        UnbindRoadMap();
        ownedRoadMap_.reset();
        ownedDetails_.reset();
    }
}

void GSAI::Update(float time, float delta)
{
    gameTime = time;
    if (!roadMapLoaded)
        return;
    const float step = delta < kMaxStep ? delta : kMaxStep;
    GameObject::LocateAll(&gameObjects, step, nullptr);
    if (step > 0.0f)
        pathOptimizerPool.Update();
}

void GSAI::OnStop()
{
    pool.templates.streamingFrozen = true;
}

void GSAI::OnStart()
{
    // (Releasing the traffic templates and resetting the police come with them.)
    UNIMPLEMENTED_ONCE();
    pool.trafficAllowed = 0;
    pool.RemoveAll();
    pool.templates.streamingFrozen = true;
}

void GSAI::OnLevelBankLoaded(Bank& levelBank)
{
    if (roadMapLoaded)
        return;
    uint32_t roadMapSize = 0, detailsSize = 0;
    const uint8_t* roadMapStream = levelBank.FindFirst(12, 0, &roadMapSize);
    const uint8_t* detailsStream = levelBank.FindFirst(12, 1, &detailsSize);
    if (!roadMapStream || !detailsStream)
        return;
    size_t upgradedMapSize = 0, upgradedDetailsSize = 0;
    std::unique_ptr<uint8_t[]> upgradedMap(RoadmapUpgrader::UpgradeRoadmap(roadMapStream, roadMapSize, &upgradedMapSize));
    std::unique_ptr<uint8_t[]> upgradedDetails(
        RoadmapUpgrader::UpgradeRoadDetails(detailsStream, detailsSize, &upgradedDetailsSize));
    if (!upgradedMap || !upgradedDetails) {
        LOG_ERROR("Failed to upgrade the AI roadmap!\n");
        return;
    }
    // Bound first: a map of earlier images is reset before those images are freed. A refused
    // image has logged its own error and leaves the map reset.
    if (!BindRoadMap(upgradedMap.get(), uint32_t(upgradedMapSize), upgradedDetails.get(),
                     uint32_t(upgradedDetailsSize))) {
        ownedRoadMap_.reset();
        ownedDetails_.reset();
        return;
    }
    ownedRoadMap_ = std::move(upgradedMap);
    ownedDetails_ = std::move(upgradedDetails);
}

bool GSAI::BindRoadMap(void* roadMapImage, uint32_t roadMapSize, void* detailsImage, uint32_t detailsSize)
{
    UnbindRoadMap();
    roadMap.Reset();
    if (!roadMap.Load(roadMapImage, roadMapSize) || !roadMap.LoadDetails(detailsImage, detailsSize))
        return false;
    roadMapLoaded = 1;
    roadBuckets.AllocateBuckets();
    LOG_INFO("AI roadmap loaded (%d roads)\n", roadMap.RoadCount());
    return true;
}

void GSAI::UnbindRoadMap()
{
    routeSearch.ReleaseResult();
    reachSearch.ReleaseResult();
    pool.ReleaseRoadPaths();
    roadBuckets.FreeBuckets();
    roadMapLoaded = 0;
    roadMap.Reset();
}

AiPool& GSAI::ResetAI(bool releaseTemplates, int32_t keepMask)
{
    if (releaseTemplates)
        UNIMPLEMENTED_ONCE(); // releasing the traffic templates comes with the traffic population
    pool.trafficAllowed = 0;
    pool.templates.streamingFrozen = true;
    if (keepMask == 0) {
        pool.RemoveAll();
        return pool;
    }
    if ((keepMask & kKeepCops) == 0) {
        copManager.enabled = false;
        pool.DisableCops();
        trafficPaused = 1;
        pool.copsEnabled = false;
    }
    if ((keepMask & kKeepBots) == 0) {
        pool.RemoveKind(AiVehicle::kKindBot, "bots disabled");
        trafficPaused = 1;
    }
    if ((keepMask & kKeepParked) == 0)
        pool.RemoveKind(AiVehicle::kKindParked, "parked disabled");
    if ((keepMask & kKeepOpponents) == 0)
        pool.RemoveKind(AiVehicle::kKindOpponent, "opponent disabled");
    pool.RemoveKind(AiVehicle::kKindTraffic, "traffic removed");
    return pool;
}

void GSAI::SetVehiclesHeld(bool held)
{
    for (int32_t i = 0; i < pool.VehicleCount(); ++i) {
        AiVehicle* vehicle = pool.VehicleAt(i);
        CarState* car = vehicle->Car();
        if (!car)
            continue;
        if (vehicle->behaviour)
            vehicle->behaviour->Reset(true);
        auto* sound = static_cast<VehicleSoundEngine*>(car->sound);
        if (held) {
            car->controlByte &= uint8_t(~CarState::kControlHeld);
            if (car->holdCount > 0)
                --car->holdCount;
            if (sound)
                sound->Resume();
        } else {
            car->controlByte |= CarState::kControlHeld;
            ++car->holdCount;
            if (sound)
                sound->Pause();
        }
    }
}
