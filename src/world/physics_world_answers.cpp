/*
 * Connects the physics, cloth and AI hook tables to the streamed world through small adapter
 * functions. Adapters that go through a world global look it up at call time and answer with a
 * fallback while it is null, so the hooks may be installed before those services exist. Installing
 * fills the tables and clearing takes the answers back.
 */
#include "world/physics_world_answers.h"

#include "physics/gs_cloth_system.h"
#include "physics/gs_physics.h"
#include "render/camera/camera.h"
#include "render/camera/camera_views.h"
#include "render/render_2db.h"
#include "world/ai_world_hooks.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/rvn_lights.h"
#include "world/sector.h"
#include "world/streaming_manager.h"
#include "world/terrain_queries.h"
#include "world/weather/gs_weather.h"

namespace {

bool AiPoolAnswerSectorResident(const Vec4& position)
{
    return gpWorld && gpWorld->IsAreaLoaded(position, false, false);
}

Vec4 AiPoolAnswerOrigin()
{
    // Without streaming the answer is the zero point, with w 1 as for a position.
    return gpWorldStreaming ? gpWorldStreaming->GetOriginPoint() : Vec4{0.0f, 0.0f, 0.0f, 1.0f};
}

bool AiPoolAnswerCamera(Vec4* out)
{
    const Camera* camera = CurrentCameraViews() ? CurrentCameraViews()->GetActiveCamera() : nullptr;
    // The output is left untouched here, so the caller must test the result before using it.
    if (!camera)
        return false;
    *out = camera->world.row[3];
    return true;
}

bool PhysicsAnswerAreaLoaded(const Vec4& position, bool areaBankRequired, bool allSectorSlotsRequired)
{
    return gpWorld && gpWorld->IsAreaLoaded(position, areaBankRequired, allSectorSlotsRequired);
}

bool ClothAnswerGround(const Vec4& position, float* height, Vec4* normal)
{
    // Height and normal are handed over even when the result is false; only the result tells
    // whether they describe ground.
    const float h = GetGroundHeight(position, normal);
    *height = h;
    // Both limits are exclusive: a height equal to either constant counts as no ground.
    return h > kHoleHeight && h < kNoHeight;
}

const void* ClothAnswerSector(const Vec4& position)
{
    return gpStreamingManager ? gpStreamingManager->FindSectorAt(position) : nullptr;
}

bool ClothAnswerSectorGround(const void* slot, RenderSection** texture, Vec4* corner)
{
    // The cast is unchecked, so the slot must be null or point to a Sector.
    const Sector* sector = static_cast<const Sector*>(slot);
    *texture = nullptr;
    // The texture is already null at this point, but the corner is written only for a resident
    // sector.
    if (!sector || sector->state != Sector::kResident)
        return false;
    *corner = Vec4{float(sector->cornerX), 0.0f, float(sector->cornerZ), 1.0f};
    // The ground texture is the terrain's colour map; a sector without a height map has none.
    const Render2DB* map = sector->bank.desc.bitmapFiles[0];
    if (sector->content.terrain.heightMap && map)
        *texture = map->GetBitmapSection();
    // True means that the corner is valid; the texture may still be null.
    return true;
}

uint32_t ClothAnswerAmbientLight()
{
    // The refresh comes first so that the colour read below reflects pending weather changes. That
    // getter is static and also answers without a weather service.
    if (gpWeather)
        gpWeather->RefreshIfDirty();
    return GSWeather::GetAmbientLightRGBA();
}

} // namespace

void InstallPhysicsWorldAnswers()
{
    gPhysicsWorldHooks.isAreaLoaded = &PhysicsAnswerAreaLoaded;
    gClothWorldHooks.groundAt = &ClothAnswerGround;
    gClothWorldHooks.sectorAt = &ClothAnswerSector;
    gClothWorldHooks.sectorGround = &ClothAnswerSectorGround;
    gClothWorldHooks.ambientLight = &ClothAnswerAmbientLight;
    // The AI's cars follow the lamps of the world's lighting.
    gAiWorldHooks.nightLightsOn = &AreHeadlightsOn;
    // The AI pool culls around the camera and within the resident world.
    gAiPoolWorldHooks.sectorResident = &AiPoolAnswerSectorResident;
    gAiPoolWorldHooks.originPoint = &AiPoolAnswerOrigin;
    gAiPoolWorldHooks.cameraPosition = &AiPoolAnswerCamera;
}

void ClearPhysicsWorldAnswers()
{
    // Only this member of the physics table is reset, while the other three tables return to their
    // defaults as a whole.
    gPhysicsWorldHooks.isAreaLoaded = nullptr;
    gClothWorldHooks = ClothWorldHooks{};
    gAiWorldHooks = AiWorldHooks{};
    gAiPoolWorldHooks = AiPoolWorldHooks{};
}
