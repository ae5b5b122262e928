/*
 * Answers the spot manager's questions about the open map. Each query goes straight to the map's
 * GPS camera, movie, cursor or viewer at the moment of the call, so nothing is cached here and an
 * answer holds only for the current frame. The camera and the movie can be absent, and the queries
 * that depend on them then give a neutral value or the base class's answer. The few commands, such
 * as recentring or entering the free cursor, are passed on to the map or its viewer.
 */
#include "game/map/map_spot_host.h"

#include "flash/audio/flash_sounds.h"
#include "flash/flash_player.h"
#include "flash/implementation/flash_resource.h"
#include "game/map/gm_map.h"
#include "game/map/map_filter.h"
#include "game/map/map_projection.h"
#include "input/gs_device.h"
#include "input/input_config.h"
#include "render/camera/camera_gps.h"

bool MapSpotHost::HasCamera() const
{
    return map.GetMapCamera() != nullptr;
}

int32_t MapSpotHost::ZoomLevel() const
{
    const CameraGPS* camera = map.GetMapCamera();
    return camera ? camera->zoomLevel : 0;
}

int32_t MapSpotHost::TargetZoomLevel() const
{
    const CameraGPS* camera = map.GetMapCamera();
    // At rest the target is the shown level, so the two levels differ only while a zoom is
    // running.
    return camera && camera->IsZooming() ? camera->GetToLevel() : ZoomLevel();
}

float MapSpotHost::ZoomBlend() const
{
    // The camera blends its levels by itself; the markers take the level it shows.
    return 0.0f;
}

bool MapSpotHost::CameraMoving() const
{
    const CameraGPS* camera = map.GetMapCamera();
    return camera && camera->IsZooming();
}

Vec4 MapSpotHost::CameraPosition() const
{
    const CameraGPS* camera = map.GetMapCamera();
    // Row 3 of the world matrix is the translation; rows 0 and 1, used below, are the right and up
    // axes.
    return camera ? camera->world.row[3] : Vec4{0.0f, 0.0f, 0.0f, 1.0f};
}

Vec4 MapSpotHost::CameraRight() const
{
    const CameraGPS* camera = map.GetMapCamera();
    return camera ? camera->world.row[0] : SpotMapHost::CameraRight();
}

Vec4 MapSpotHost::CameraUp() const
{
    const CameraGPS* camera = map.GetMapCamera();
    return camera ? camera->world.row[1] : SpotMapHost::CameraUp();
}

bool MapSpotHost::ProjectToScreen(const Vec4& point, float out[2]) const
{
    const CameraGPS* camera = map.GetMapCamera();
    if (!camera) {
        out[0] = out[1] = -1.0f;
        return false;
    }
    return ProjectWorldToScreen(point, camera, &out[0], &out[1]);
}

bool MapSpotHost::ProjectToMovie(const Vec4& point, float out[2]) const
{
    // Written first because a null camera skips the projection call, which would leave the output
    // unset.
    out[0] = out[1] = -1.0f;
    const CameraGPS* camera = map.GetMapCamera();
    return camera && ProjectWorldToMapMovie(camera, point, &out[0], &out[1]);
}

void MapSpotHost::MovieSize(float out[2]) const
{
    FlashPlayer* movie = map.GetMapMovie();
    if (!movie || !movie->Resource()) {
        SpotMapHost::MovieSize(out);
        return;
    }
    // In pixels, as the projection into the movie gives them.
    out[0] = float(int32_t(movie->Resource()->StageWidth()) / 20);
    // Stage sizes are in twips, 20 to a pixel, and the integer division drops the fraction: 12810
    // twips give 640 pixels.
    out[1] = float(int32_t(movie->Resource()->StageHeight()) / 20);
}

Vec4 MapSpotHost::CursorWorldPoint() const
{
    return PickWorldPointFromScreen(map.cursor[0], map.cursor[1]);
}

bool MapSpotHost::InFreeCursor() const
{
    return gMapFilter == kMapFilterFreeCursor;
}

void MapSpotHost::EnterFreeCursor()
{
    map.EnterFreeCursorMode();
}

void MapSpotHost::LeaveFreeCursor()
{
    map.LeaveFreeCursorMode();
}

bool MapSpotHost::ViewerMoving() const
{
    return map.GetViewer().moveRequested != 0;
}

void MapSpotHost::RecentreOn(const Vec4& point, float seconds)
{
    map.GetViewer().MoveTo(point, seconds);
}

int32_t MapSpotHost::HeldDirection() const
{
    PlayerInputConfig* config = GetPlayerInputConfig(0);
    if (!config)
        return -1;
    static const struct {
        const char* action;
        int32_t direction;
    } kDirections[] = {{"MENU_LEFT", 3}, {"MENU_RIGHT", 2}, {"MENU_UP", 0}, {"MENU_DOWN", 1}};
    // The first active action in table order wins, so left held together with up reports left, 3.
    for (const auto& d : kDirections)
        if (const InputAction* action = config->FindAction(d.action); action && action->IsActive())
            return d.direction;
    return -1;
}

bool MapSpotHost::InputEnabled() const
{
    return map.interactionOff == 0;
}

void MapSpotHost::PlaySound(const char* name)
{
    if (gpFlashSounds)
        gpFlashSounds->PlayMessageSound(name, false);
}

const char* MapSpotHost::DistrictName(float x, float y, float z) const
{
    return map.GetSectorNames().GetSectorName(x, y, z);
}
