#include "ai/gs_ai.h"

#include "audio/vehicle/vehicle_sound_engine.h"
#include "core/logger.h"
#include "game/vehicle/car_state.h"
#include "physics/gs_physics.h"

GSAI* gpAI = nullptr;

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

GSAI::GSAI() { gpAI = this; }

GSAI::~GSAI()
{
    Release();
    UnbindRoadMap();
    roadMap.Release();
    if (gpAI == this)
        gpAI = nullptr;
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
    roadBuckets.Shutdown();
    pathOptimizerPool.Shutdown();
}

void GSAI::Update(float delta)
{
    GameObject::LocateAll(&gameObjects, delta, nullptr);
    pathOptimizerPool.Update();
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

AiPool& GSAI::ResetAI(bool /*releaseTemplates*/, int32_t keepMask)
{
    pool.trafficAllowed = 0;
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
        CarState* car = pool.VehicleAt(i)->Car();
        if (!car)
            continue;
        // (Resetting the vehicle's behaviour comes with the AI driving.)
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
