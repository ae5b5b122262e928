/*
 * Draws the local player's navigation path as a flat ribbon during training races. Init builds the
 * draw list and an in-memory material, and sets the ready flag only once both exist; Update and
 * Draw do nothing without it. Update rebuilds the ribbon on each call from the current path points
 * plus a small ring of points already passed, and Draw then hands the finished list to the scene.
 * Both phases stand still while a replay plays. A table of optional hooks can replace the path,
 * the replay state and the training flag.
 */
#include "game/mission/mng_nav_path_display.h"

#include "ai/ai_vehicle.h"
#include "game/overlay_draw_list.h"
#include "game/replay_controller.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "render/material.h"
#include "render/render_2dm.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "world/gs_world_streaming.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr size_t kNavPathMaterialBytes = 896;
constexpr int32_t kNavPathReplayPlaying = 5;

int32_t NavPathReplayState()
{
    const NavPathDisplayTestSeam& h = GetNavPathDisplayTestSeam();
    return h.replayState ? h.replayState() : int32_t(gReplayController.state);
}

Vec4 NavPathUnit(const Vec4& v)
{
    // A zero-length vector skips the division, so two coinciding path points give no NaN; their
    // ribbon segment has no width.
    const float l = std::sqrt(Dot3(v, v));
    return l > 0.0f ? Vec4{v.x / l, v.y / l, v.z / l, 0.0f} : Vec4{};
}

// Turns the direction a quarter turn in the ground plane and ignores its height: (0, 0, 1) gives
// (-1, 0, 0).
Vec4 NavPathSide(const Vec4& dir) { return NavPathUnit({-dir.z, 0.0f, dir.x, 0.0f}); }

// The navigation path of the local player's car, oldest point first, while its AI vehicle
// drives it by the opponent navigation (the training drive).
int32_t NavPathOfPlayerCar(Vec4* out, int32_t capacity)
{
    const CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    const AiVehicle* vehicle = car ? car->aiVehicle : nullptr;
    if (!vehicle || vehicle->navigationType != AiVehicle::kNavigationOpponent)
        return 0;
    const NavPathOpponent& path = vehicle->navOpponent.navPath;
    const int32_t n = std::min(path.count, capacity);
    for (int32_t i = 0; i < n; ++i) {
        const AiVec4& p = path.At(i).position;
        out[i] = Vec4{p.x, p.y, p.z, 1.0f};
    }
    return n;
}

} // namespace

NavPathDisplayTestSeam& GetNavPathDisplayTestSeam()
{
    static NavPathDisplayTestSeam hooks;
    return hooks;
}

MngNavPathDisplay::MngNavPathDisplay() { gpMngNavPathDisplay = this; }

MngNavPathDisplay::~MngNavPathDisplay()
{
    Release();
    // A display constructed later has already taken over the pointer, so only the registered one
    // clears it.
    if (gpMngNavPathDisplay == this)
        gpMngNavPathDisplay = nullptr;
}

bool MngNavPathDisplay::Init(EngineInstance*)
{
    const NavPathDisplayTestSeam& h = GetNavPathDisplayTestSeam();
    const bool training = h.training ? h.training() : (gpScenaric && gpScenaric->lobbyTraining);
    // Outside training this counts as success, but ready stays false and nothing is allocated.
    if (!training)
        return true;
    drawList = NewOverlayDrawList();
    if (!drawList->Create(1, 128, 128, true, "MngNavPathDisplay"))
        return false;
    // The 16-byte aligned allocation must be paired with the aligned delete in Release, which also
    // cleans up after an Init that failed halfway.
    materialImage = static_cast<uint8_t*>(::operator new(kNavPathMaterialBytes, std::align_val_t(16), std::nothrow));
    if (!materialImage)
        return false;
    std::memset(materialImage, 0, kNavPathMaterialBytes);
    material = Render2DM::BuildInMemory(materialImage, kMaterialHashcode, 1, 0, 0, 1);
    if (!material)
        return false;
    uint8_t* record = reinterpret_cast<uint8_t*>(material);
    record[0x19] = 2;
    record[0x1B] = 3;
    record[0x1D] = 1;
    record[0x1F] = 10;
    record[0x20] = 5;
    record[0x21] = 6;
    record[0x22] = 1;
    materialFile = std::make_unique<Render2DM>();
    if (!materialFile->LoadBuilt(materialImage, kNavPathMaterialBytes))
        return false;
    material->bucketId = 38;
    ready = true;
    return true;
}

void MngNavPathDisplay::AddTrail(const Vec4& q, const Vec4& u)
{
    for (int32_t age = 0; age < trailCount; ++age) {
        // Age 0 is the oldest entry. With trailHead 1 and trailCount 3, ages 0 to 2 map to slots
        // 5, 0 and 1; adding twice the ring size keeps the operand of % from going negative.
        const int32_t index = (trailHead - trailCount + 1 + age + 2 * kTrailEntries) % kTrailEntries;
        TrailEntry& e = trail[index];
        const Vec4 d = q - e.position;
        if (Dot3(d, d) <= 1.0f) {
            // Cut before this entry; the point is not added.
            trailCount = age;
            trailHead = (index - 1 + kTrailEntries) % kTrailEntries;
            return;
        }
        // The new point lies behind this entry's direction, so it takes the entry's place and all
        // newer entries are dropped.
        if (Dot3(d, e.direction) < 0.0f) {
            e.position = q;
            e.direction = u;
            trailCount = age + 1;
            trailHead = index;
            return;
        }
    }
    // On a full ring the advanced head lands on the oldest entry, which is overwritten while the
    // count stays at six.
    trailHead = (trailHead + 1) % kTrailEntries;
    trail[trailHead] = {q, u};
    if (trailCount < kTrailEntries)
        ++trailCount;
}

void MngNavPathDisplay::DrawRibbon(const Vec4* points, int32_t count, const Vec4& origin)
{
    Matrix44 m;
    // Shifts the points by the world origin in x and z only, and lifts the ribbon by 0.4.
    m.row[3] = {-origin.x, 0.4f, -origin.z, 1.0f};
    drawList->SetMatrix(m);
    drawList->SetMaterial(material);
    // Two vertices per point, so at most 2 * (32 + 6) = 76 from Update.
    const uint32_t vertices = 2u * uint32_t(count + trailCount);
    if (!drawList->Begin(OverlayDrawList::kTriangleStrip, vertices))
        return;
    drawList->SetColor(kColour);
    drawList->SetTexCoord(0.0f, 0.0f);
    // The trail goes first, oldest to newest, so that the strip runs on into the path without a
    // break.
    for (int32_t age = 0; age < trailCount; ++age) {
        const TrailEntry& e = TrailAt(age);
        const Vec4 s = NavPathSide(e.direction);
        drawList->Vertex(e.position.x - 0.25f * s.x, e.position.y, e.position.z - 0.25f * s.z);
        drawList->Vertex(e.position.x + 0.25f * s.x, e.position.y, e.position.z + 0.25f * s.z);
    }
    Vec4 s{};
    for (int32_t i = 0; i < count; ++i) {
        // The last point keeps the side of the one before it.
        if (i + 1 < count)
            s = NavPathSide(points[i + 1] - points[i]);
        const Vec4& p = points[i];
        drawList->Vertex(p.x - 0.25f * s.x, p.y, p.z - 0.25f * s.z);
        drawList->Vertex(p.x + 0.25f * s.x, p.y, p.z + 0.25f * s.z);
    }
    drawList->End();
}

void MngNavPathDisplay::Update(float, float)
{
    if (!ready)
        return;
    // Emptied before any early return, so a replay or a missing path leaves no old ribbon behind.
    drawList->Reset();
    if (NavPathReplayState() == kNavPathReplayPlaying)
        return;
    const NavPathDisplayTestSeam& h = GetNavPathDisplayTestSeam();
    Vec4 points[kMaxPathPoints];
    int32_t count = 0;
    count = h.path ? h.path(points, kMaxPathPoints) : NavPathOfPlayerCar(points, kMaxPathPoints);
    // A direction needs two points; with fewer, the trail is left unchanged too.
    if (count < 2)
        return;
    AddTrail(points[0], NavPathUnit(points[1] - points[0]));
    DrawRibbon(points, count, WorldOrigin());
}

void MngNavPathDisplay::Draw()
{
    if (!ready || NavPathReplayState() == kNavPathReplayPlaying || !drawList || drawList->PrimitiveCount() == 0)
        return;
    if (DrawList* list = drawList->GetDrawList())
        if (RenderScene* scene = GetManagerScene(kScene))
            scene->AddDrawList(list);
}

void MngNavPathDisplay::Release()
{
    // The material file was loaded from materialImage, so it is unloaded before that memory is
    // freed.
    if (materialFile) {
        materialFile->Unload();
        materialFile.reset();
    }
    if (materialImage)
        ::operator delete(materialImage, std::align_val_t(16));
    materialImage = nullptr;
    material = nullptr;
    if (drawList)
        drawList->Destroy();
    drawList.reset();
    ready = false;
}
