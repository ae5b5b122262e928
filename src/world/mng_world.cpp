#include "world/mng_world.h"

#include "config/gs_config.h"
#include "physics/vehicle/physics_vehicle.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/streaming_manager.h"
#include "world/world_scenario_hooks.h"

namespace {

// The chassis matrix in absolute world coordinates, the identity without a body.
Matrix44 WorldVehicleMatrix(const PhysicsVehicle& vehicle)
{
    if (vehicle.chassis.IsInvalid())
        return Matrix44();
    Matrix44 m = vehicle.transform;
    const Vec4 origin = WorldOrigin();
    m.row[3].x += origin.x;
    m.row[3].y += origin.y;
    m.row[3].z += origin.z;
    return m;
}

// The stream position the world service keeps (the start position row when it keeps none).
void WorldStreamUpdate(float delta, float time)
{
    StreamingManager* streaming = gpWorld ? gpWorld->GetStreamingManager() : nullptr;
    const Vec4* position = gpWorld ? gpWorld->GetStreamPosition() : nullptr;
    if (streaming && position)
        streaming->Update(*position, delta, time);
}

} // namespace

MngWorld::MngWorld()
{
    gpMngWorld = this;
}

MngWorld::~MngWorld()
{
    if (gpMngWorld == this)
        gpMngWorld = nullptr;
}

bool MngWorld::Init(EngineInstance*)
{
    if (!active || !gpWorld)
        return true;
    const Vec4 start = gpWorld->GetStartLocation().row[3];
    gpWorld->SetStreamPosition(&start);
    if (StreamingManager* streaming = gpWorld->GetStreamingManager())
        streaming->bStreamSector = true;
    if (gpWorldStreaming)
        gpWorldStreaming->UpdateOrigin();
    WorldStreamUpdate(0.0f, 0.0f);
    return true;
}

void MngWorld::Update(float delta, float time)
{
    if (!gpWorld || !(gpWorld->GetFlags() & GSWorld::kFlagEnabled) || !active)
        return;
    if (gpWorld->startAtConfiguredCell && gpConfig) {
        static Vec4 configuredCorner;
        GridCell cell;
        cell.areaX = gpConfig->startAreaCol;
        cell.areaZ = gpConfig->startAreaRow;
        cell.sectorX = gpConfig->startHeightMapCol;
        cell.sectorZ = gpConfig->startHeightMapRow;
        configuredCorner = StreamingManager::CellToWorld(cell);
        gpWorld->TrackStreamPosition(&configuredCorner);
    }
    WorldStreamUpdate(delta, time);
}

void MngWorld::Stop()
{
    if (!gpWorld)
        return;
    if (PhysicsVehicle* vehicle = gWorldScenarioHooks.startVehicle ? gWorldScenarioHooks.startVehicle() : nullptr)
        gpWorld->SetStartMatrix(WorldVehicleMatrix(*vehicle));
    // The streaming manager's per-sector stop step keeps nothing the world manager needs: the
    // sectors stay as they are until the next mode streams.
}

void MngWorld::Release()
{
    if (!active || !gpWorld)
        return;
    const Vec4 start = gpWorld->GetStartLocation().row[3];
    gpWorld->SetStreamPosition(&start);
}
