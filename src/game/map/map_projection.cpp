/*
 * Converts between world points and screen positions for the map, and puts movie sprites at such
 * positions. Going to the screen, a point passes through the camera's view matrix and the main
 * view's projection and is divided by w. Going back, a ray is cast from the camera through the
 * screen position, and terrain heights stand in when it hits nothing. The helpers that fetch the
 * camera, projection, viewport, ray, terrain and movie ask the test seam first and the engine's
 * globals after it. ProjectWorldToScreen returns v counted downwards while
 * PickWorldPointFromScreen takes it upwards, so a caller passing one to the other must flip it.
 */
#include "game/map/map_projection.h"

#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/implementation/flash_resource.h"
#include "flash/implementation/flash_sprite.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "physics/gs_physics.h"
#include "render/camera/camera.h"
#include "render/camera/gs_camera.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "world/area_geometry.h"
#include "world/gs_world.h"
#include "world/sector.h"
#include "world/streaming_manager.h"
#include "world/terrain_queries.h"

#include <algorithm>
#include <cmath>
#include <mutex>

MapProjectionTestSeam gMapProjectionTestSeam;

namespace {

Camera* MapCurrentCamera()
{
    if (gMapProjectionTestSeam.currentCamera)
        return gMapProjectionTestSeam.currentCamera();
    return gpCamera ? gpCamera->GetActiveCamera() : nullptr;
}

const Matrix44* MapProjectionMatrix()
{
    if (gMapProjectionTestSeam.projection)
        return gMapProjectionTestSeam.projection();
    RenderScene* scene = GetManagerMainView();
    return scene ? &scene->view.projection : nullptr;
}

void MapViewport(float out[4])
{
    // The whole screen is the default, and it stays in force when there is no scene or the scene
    // has no viewport.
    out[0] = out[1] = 0.0f;
    out[2] = out[3] = 1.0f;
    if (gMapProjectionTestSeam.viewport) {
        gMapProjectionTestSeam.viewport(out);
        return;
    }
    const RenderScene* scene = GetManagerMainView();
    if (scene && scene->viewport) {
        out[0] = scene->viewport->x;
        out[1] = scene->viewport->y;
        out[2] = scene->viewport->width;
        out[3] = scene->viewport->height;
    }
}

float MapCastRay(const Vec4& origin, const Vec4& direction, float length)
{
    if (gMapProjectionTestSeam.castRay)
        return gMapProjectionTestSeam.castRay(origin, direction, length);
    return gpPhysics ? gpPhysics->CastRayDistance(origin, direction, length) : kMapNoRayHit;
}

float MapTerrainHeight(float x, float z)
{
    if (gMapProjectionTestSeam.terrainHeight)
        return gMapProjectionTestSeam.terrainHeight(x, z);
    StreamingManager* streaming = gpWorld ? gpWorld->GetStreamingManager() : nullptr;
    Sector* sector = streaming ? streaming->FindSectorAt(Vec4{x, 0.0f, z, 1.0f}) : nullptr;
    // A sector that is not resident ends the search here, before its terrain is touched, and the
    // island's coarse map is not asked either.
    if (!sector || sector->state != Sector::kResident)
        return kMapNoTerrainHeight;
    const float height = sector->content.terrain.heightMap
                             ? GetHeightmapHeight(sector->content.terrain.heightMap, sector->bank.desc, x, z)
                             : kMapNoTerrainHeight;
    if (height < kMapNoTerrainHeight)
        return height;
    // Outside the sector's own height map the island's coarse one answers.
    const TerrainSet& island = streaming->LevelTerrain();
    return island.heightMap ? GetHeightmapHeight(island.heightMap, streaming->LevelTerrainDesc(), x, z) : kMapNoTerrainHeight;
}

bool MapWideScreen() { return gMapProjectionTestSeam.wideScreen ? gMapProjectionTestSeam.wideScreen() : IsManagerWideScreen(); }

FlashPlayer* MapLevelOneMovie()
{
    if (gMapProjectionTestSeam.mapMovie)
        return gMapProjectionTestSeam.mapMovie();
    return gpFlash ? gpFlash->GetPlayerAt(1, 0) : nullptr;
}

// The point in clip space divided by w: false when w is 0.
bool MapToNdc(const Vec4& point, const Matrix44& view, float* x, float* y)
{
    const Matrix44* projection = MapProjectionMatrix();
    Vec4 p = MatrixTransform(point, view);
    if (projection)
        p = MatrixTransform(p, *projection);
    // Without a projection the view-space w is what gets tested. A w of 0, infinity or NaN cannot
    // be divided by, so the result is zeroed and reported as failed.
    if (p.w == 0.0f || !std::isfinite(p.w)) {
        *x = *y = 0.0f;
        return false;
    }
    *x = p.x / p.w;
    *y = p.y / p.w;
    return true;
}

// Eye, target, right and up of a camera (a plain camera looks one unit along its back axis).
void MapCameraFrame(const Camera& camera, Vec4* eye, Vec4* target, Vec4* right, Vec4* up)
{
    *right = camera.world.row[0];
    *up = camera.world.row[1];
    // A game camera carries its own eye and target, so its real viewing distance is known; the
    // picker sizes its view plane by that distance.
    if (const auto* game = dynamic_cast<const CameraGame*>(&camera)) {
        *eye = game->position;
        *target = game->target;
    } else {
        *eye = camera.world.row[3];
        *target = *eye - camera.world.row[2];
    }
    eye->w = target->w = 1.0f;
    right->w = up->w = 0.0f;
}

} // namespace

bool ProjectWorldToScreen(const Vec4& point, const Camera* camera, float* u, float* v)
{
    if (!camera)
        camera = MapCurrentCamera();
    float x = 0.0f, y = 0.0f;
    // Clip x and y run from -1 to 1 with y upwards. An x of 0.5 becomes u 0.75 and a y of 0.5
    // becomes v 0.25. Points off the screen still get their position, only with a false result.
    const bool divided = camera && MapToNdc(point, camera->view, &x, &y);
    *u = (x + 1.0f) * 0.5f;
    *v = (1.0f - y) * 0.5f;
    if (!divided) {
        *u = *v = 0.0f;
        return false;
    }
    return *u >= 0.0f && *u <= 1.0f && *v >= 0.0f && *v <= 1.0f;
}

Vec4 PickWorldPointFromScreen(float u, float v)
{
    const Camera* camera = MapCurrentCamera();
    if (!camera)
        return Vec4{0.0f, 0.0f, 0.0f, 1.0f};
    Vec4 eye, target, right, up;
    MapCameraFrame(*camera, &eye, &target, &right, &up);
    const Vec4 toTarget = target - eye;
    const float d = std::sqrt(Dot3(toTarget, toTarget));
    // The size of the visible plane at the target's distance. With d 1000 and a half-angle tangent
    // of 0.5 it is 1000 high, at aspect 1.6 it is 1600 wide, and u 0.75 lies 400 to the right of
    // the target.
    const float h = 2.0f * d * camera->tanHalfFov;
    const float w = h * camera->aspect;
    const Vec4 q = target + right * (w * (u - 0.5f)) + up * (h * (v - 0.5f));
    Vec4 dir = q - eye;
    dir.w = 0.0f;
    const float length = std::sqrt(Dot3(dir, dir));
    // Written as a negated test so that a NaN length also returns the eye instead of being divided
    // by.
    if (!(length > 0.0f))
        return eye;
    dir = dir * (1.0f / length);

    // The ray reaches twice the target's distance, which covers ground somewhat behind the target;
    // anything farther is left to the height lookup below.
    const float hit = MapCastRay(eye, dir, 2.0f * d);
    if (hit != kMapNoRayHit && hit >= 0.0f) {
        Vec4 point = eye + dir * hit;
        point.w = 1.0f;
        return point;
    }
    // A ray parallel to the ground meets no height: it ends at twice the target's distance.
    if (dir.y == 0.0f) {
        Vec4 point = eye + dir * (2.0f * d);
        point.w = 1.0f;
        return point;
    }
    // The terrain under the ray's crossing of height 0, looked up inside the island only.
    const Vec4 crossing = eye + dir * std::fabs(eye.y / dir.y);
    const float gx = std::clamp(crossing.x, 0.0f, kMapIslandWidth);
    const float gz = std::clamp(crossing.z, 0.0f, kMapIslandDepth);
    float ground = MapTerrainHeight(gx, gz);
    // A missing height, a NaN and ground below 0 all count as height 0. With the eye at 1000, a
    // direction y of -0.5 and ground at 200, the point lies 800 / 0.5 = 1600 along the ray.
    if (!(ground < kMapNoTerrainHeight) || !(ground > 0.0f))
        ground = 0.0f;
    // Where the ray meets that height, measured along the ray (the eye's own height plays no
    // part, so an eye at height 0 needs no division by it).
    Vec4 point = eye + dir * std::fabs((eye.y - ground) / dir.y);
    point.w = 1.0f;
    return point;
}

bool ProjectWorldToMapMovie(const Camera* camera, const Vec4& point, float* x, float* y)
{
    *x = *y = 0.0f;
    FlashPlayer* movie = MapLevelOneMovie();
    if (!movie || !movie->Resource())
        return false;
    if (!camera)
        camera = MapCurrentCamera();
    float nx = 0.0f, ny = 0.0f;
    if (!camera || !MapToNdc(point, camera->view, &nx, &ny))
        return false;
    // The stage's twips, whole pixels.
    const float width = float(int32_t(movie->Resource()->StageWidth()) / 20);
    // A stage of 12800 twips is 640 pixels. On a wide screen the picture takes the middle three
    // quarters of the stage's height: clip y 1 lands at 0.125 of it, 0 at about 0.5 and -1 at
    // about 0.875.
    const float height = float(int32_t(movie->Resource()->StageHeight()) / 20);
    *x = (nx + 1.0f) * 0.5f * width;
    *y = (MapWideScreen() ? (1.0f - ny + 0.33334f) * 0.375f : (1.0f - ny) * 0.5f) * height;
    return *x >= 0.0f && *x <= width && *y >= 0.0f && *y <= height;
}

void PlaceSpriteOnMovie(FlashPlayer* movie, const char* sprite, const float point[2], const float* alpha,
                        const float* scale, const float* viewport)
{
    if (!movie || !sprite || !movie->Resource() || !movie->HasSprite(sprite))
        return;
    float view[4];
    if (viewport)
        std::copy(viewport, viewport + 4, view);
    else
        MapViewport(view);
    // These sizes stay in twips, unlike the whole pixels of ProjectWorldToMapMovie, so the two
    // methods' results cannot be mixed.
    const float width = movie->Resource()->StageWidth(), height = movie->Resource()->StageHeight();
    const float x = width * (view[2] * point[0] + view[0]);
    // The wide-screen form squeezes y about the middle: with a full viewport 0 becomes about
    // 0.125, 0.5 stays about 0.5 and 1 becomes about 0.875.
    const float y = MapWideScreen() ? height * ((view[3] * point[1] + view[1] + 0.16667f) * 0.7500188f)
                                    : height * (view[3] * point[1] + view[1]);
    movie->SetSpriteProperty(sprite, kFlashPropX, x);
    movie->SetSpriteProperty(sprite, kFlashPropY, y);
    {
        // Starts out holding nothing, so without the Flash system the sprite is shown unlocked.
        // The mutex is recursive, so a thread already holding it can get here.
        std::unique_lock<std::recursive_mutex> lock;
        if (gpFlash)
            lock = std::unique_lock<std::recursive_mutex>(gpFlash->GetMutex());
        movie->ShowSprite(sprite, true);
    }
    // Alpha comes as a fraction and is set in percent, 0.5 as 50, while the scale below is passed
    // on unchanged.
    if (alpha)
        movie->SetSpriteProperty(sprite, kFlashPropAlpha, *alpha * 100.0f);
    if (scale) {
        movie->SetSpriteProperty(sprite, kFlashPropXScale, *scale);
        movie->SetSpriteProperty(sprite, kFlashPropYScale, *scale);
    }
}

void PlaceSpriteAtScreenPoint(const char* sprite, const float point[2], const float* alpha, const float* scale,
                              const float* viewport)
{
    if (!gpFlash)
        return;
    // Without an engine instance the mode is -1, which picks the "HUD" movie like every mode other
    // than map and lobby.
    const int32_t mode = gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1;
    const char* name = mode == GM_MAP ? "MAP" : mode == GM_LOBBY ? "CHALLENG" : "HUD";
    // A movie that is not loaded needs no test here, as PlaceSpriteOnMovie returns at once on a
    // null one.
    PlaceSpriteOnMovie(gpFlash->GetLoadedMovie(name), sprite, point, alpha, scale, viewport);
}
