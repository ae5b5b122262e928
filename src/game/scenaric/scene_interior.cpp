/*
 * Finds the interior bank that belongs to the current house spot, loads it and steps an opened
 * interior through its states. Open stores the spot's record, so the origin stays with that house
 * even if the current spot changes; with none stored, GetOrigin looks up the current one. The bank
 * and the record are borrowed, and Close only drops the pointers.
 */
#include "game/scenaric/scene_interior.h"

#include "core/logger.h"
#include "filesystem/bank.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_file.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "game_mode_table.h"
#include "render/hierarchy_node.h"
#include "render/render_3dg.h"
#include "render/render_instance.h"

#include <cstring>

SceneInterior::SceneInterior() = default;

SceneInterior::~SceneInterior() = default;

const uint8_t* SceneInterior::CurrentHouseSpot()
{
    // A negative index means that no spot is current.
    if (!gpScenaric || gpScenaric->currentSpotIndex < 0)
        return nullptr;
    return gpScenaric->GetSpotTables().world.Record(uint32_t(gpScenaric->currentSpotIndex));
}

bool SceneInterior::HasSpots()
{
    return gpScenaric && gpScenaric->GetSpotTables().world.count > 0;
}

std::string SceneInterior::GetBankPath(int32_t modeId)
{
    const uint8_t* record = CurrentHouseSpot();
    if (!record)
        return {};
    // The spot's 8-character code follows its key.
    char code[9] = {};
    // The ninth byte stays zero, so a code that fills all eight characters is still terminated.
    std::memcpy(code, record + 8, 8);
    if (!code[0])
        return {};
    // The mode's letter replaces the first character, so a code "XAB1" becomes "GAB1" for the
    // garage. The empty test has to come before this, since the letter would hide an empty code.
    code[0] = modeId == GM_GARAGE ? 'G' : modeId == GM_LIVING ? 'L' : 'I';
    return GetFileServiceSettings().ResourceRoot() + "Interior/" + code + ".bnk";
}

bool SceneInterior::LoadBank(Bank& interiorBank, const std::string& path)
{
    // A bank that is already loaded is kept, whatever path is asked for.
    if (!interiorBank.IsLoaded() && interiorBank.LoadSync(gpFile, path.c_str()))
        interiorBank.Parse();
    return interiorBank.IsLoaded();
}

void SceneInterior::Open(Bank* interiorBank, bool asTour, int32_t)
{
    bank = interiorBank;
    openedAsTour = asTour;
    spot = CurrentHouseSpot();
    state = kWaitingPlacement;
}

void SceneInterior::Update()
{
    if (state == kClosed || state == kLive)
        return;
    if (state == kBuilding) {
        // The interior's meshes, lights and entities are built by the interior builder.
        UNIMPLEMENTED_ONCE();
    }
    // Each call moves on by one state, so the state values must stay consecutive and in order.
    // Closed and live interiors return above and never advance.
    ++state;
}

void SceneInterior::Close()
{
    if (lit)
        LightingOff();
    state = kClosed;
    bank = nullptr;
    spot = nullptr;
    playedCameraPath = cameraCar = -1;
}

Vec4 SceneInterior::GetOrigin(int32_t modeId) const
{
    const uint8_t* record = spot ? spot : CurrentHouseSpot();
    if (!record)
        return {};
    // Garage and dressing room lie kUnderground below the spot, so a spot at height 50 gives 50 -
    // kUnderground; other modes use the spot's own height.
    const float below = modeId == GM_GARAGE || modeId == GM_DRESSING ? kUnderground : 0.0f;
    return {SpotData::X(record), SpotData::Y(record) - below, SpotData::Z(record), 0.0f};
}

bool SceneInterior::GetRenderTriangles(TriangleMesh& mesh, Vec4& worldPosition) const
{
    // On false neither output is written.
    if (!renderInstance)
        return false;
    worldPosition = renderInstance->GetPosition();
    return GatherInstanceTriangles(renderInstance, Matrix44{}, &mesh);
}

void* SceneInterior::FindResource(uint64_t) const
{
    // The resources of an interior bank are found by the interior builder.
    UNIMPLEMENTED_ONCE();
    return nullptr;
}

void SceneInterior::LightingOn()
{
    // The interior's reflections come with the interior builder.
    lit = true;
}

void SceneInterior::LightingOff()
{
    lit = false;
}

void SceneInterior::PlayCameraPath(int32_t path, int32_t, int32_t)
{
    // The path is noted even though playing it is only reported; Close sets it back to -1.
    playedCameraPath = path;
    // The camera paths of a spot are played by the interior builder.
    UNIMPLEMENTED_ONCE();
}

void SceneInterior::PlaceCameraAtCar(int32_t n)
{
    cameraCar = n;
    UNIMPLEMENTED_ONCE();
}

void SceneInterior::MoveCameraToCar(int32_t n)
{
    cameraCar = n;
    UNIMPLEMENTED_ONCE();
}

void SceneInterior::PlayCarCamera(const Matrix44&, PhysicsVehicle*, int32_t)
{
    UNIMPLEMENTED_ONCE();
}

void SceneInterior::EndCarCamera()
{
    UNIMPLEMENTED_ONCE();
}
