/*
 * Drives a cursor over the lobby's map from directional input or the pointer and trades the
 * selection with the spot manager. Update enters cursor mode when such input arrives and leaves it
 * as soon as a spot lies under the cursor; Select and Release set the target that Update follows
 * while the map camera zooms. The mode itself is gSpotFilter.menu, a global, so it is not tied to
 * one cursor object. Everything around the cursor is reached through a replaceable MapCursorWorld,
 * whose default methods check that the spot manager, camera or scroll controller exists before
 * using it.
 */
#include "game/mission/map_cursor.h"

#include "core/logger.h"
#include "game/map/map_projection.h"
#include "game/map/mng_map_viewer.h"
#include "game/scenaric/mng_spots.h"
#include "game/scenaric/spots.h"
#include "render/camera/camera_gps.h"
#include "render/camera/gs_camera.h"

#include <algorithm>
#include <limits>

namespace {

MapCursorWorld gDefaultMapCursorWorld;
// Stays non-null, because SetMapCursorWorld falls back to the default; GetMapCursorWorld relies on
// that when it dereferences.
MapCursorWorld* gpMapCursorWorld = &gDefaultMapCursorWorld;

// Null without a camera service and also while another kind of camera is active, so callers need
// one test for both.
CameraGPS* MapCursorCamera()
{
    return gpCamera ? dynamic_cast<CameraGPS*>(gpCamera->GetActiveCamera()) : nullptr;
}

// r holds x, y, width and height; points exactly on a border count as inside.
bool MapCursorInside(const float r[4], float px, float py)
{
    return px >= r[0] && px <= r[0] + r[2] && py >= r[1] && py <= r[1] + r[3];
}

} // namespace

MapCursorWorld& GetMapCursorWorld()
{
    return *gpMapCursorWorld;
}

// Only the pointer is kept, so the caller owns the object and must restore the default before
// destroying it.
void SetMapCursorWorld(MapCursorWorld* world)
{
    gpMapCursorWorld = world ? world : &gDefaultMapCursorWorld;
}

// ---- the map's answers

bool MapCursorWorld::MapHidden()
{
    return !gpMngSpots || !gpMngSpots->movie;
}

MapCursorInput MapCursorWorld::ReadInput()
{
    const MapScrollInput scroll = ReadMapScrollInput();
    MapCursorInput in;
    // Scrolling on any axis counts as a held map button, which stops Update from entering cursor
    // mode during a scroll.
    in.mapButtonHeld = scroll.left != 0.0f || scroll.right != 0.0f || scroll.up != 0.0f || scroll.down != 0.0f;
    in.left = MapActionValue("MAP_CURSOR_LEFT");
    in.right = MapActionValue("MAP_CURSOR_RIGHT");
    in.up = MapActionValue("MAP_CURSOR_UP");
    in.down = MapActionValue("MAP_CURSOR_DOWN");
    // The pointer counts as moved once it leaves the place it was last seen at.
    static float seen[2] = {-1.0f, -1.0f};
    in.pointer[0] = scroll.mouse[0];
    in.pointer[1] = scroll.mouse[1];
    // The remembered place starts at -1, -1, so the first read reports movement for any on-screen
    // pointer. It is shared by all calls: a second read in the same frame would report none.
    in.pointerMoved = seen[0] != in.pointer[0] || seen[1] != in.pointer[1];
    seen[0] = in.pointer[0];
    seen[1] = in.pointer[1];
    return in;
}

void MapCursorWorld::MapRectangle(float out[4])
{
    // The whole screen is the answer until the manager, its view and a usable movie size are all
    // known.
    out[0] = out[1] = 0.0f;
    out[2] = out[3] = 1.0f;
    if (!gpMngSpots || !gpMngSpots->mapViewKnown || !gpMngSpots->host)
        return;
    float size[2];
    gpMngSpots->host->MovieSize(size);
    if (size[0] <= 0.0f || size[1] <= 0.0f)
        return;
    // i % 2 pairs x and width with the movie's width, y and height with its height: an x of 320 in
    // a movie 1280 wide becomes 0.25.
    for (int i = 0; i < 4; ++i)
        out[i] = gpMngSpots->mapView[i] / size[i % 2];
}

const SpotMapItem* MapCursorWorld::SelectedSpot()
{
    return gpMngSpots ? gpMngSpots->current : nullptr;
}

bool MapCursorWorld::KeepsCursorInPlace()
{
    return gpMngSpots && !gpMngSpots->cursorFollow;
}

void MapCursorWorld::SelectSpot(const SpotMapItem* spot)
{
    if (!gpMngSpots || !spot)
        return;
    // Matched by address to get the manager's own mutable item; a spot that is not in the list
    // leaves the selection as it was.
    for (SpotMapItem& item : gpMngSpots->items)
        if (&item == spot)
            gpMngSpots->current = &item;
}

void MapCursorWorld::SetSelectionFromCursor(bool on)
{
    if (gpMngSpots)
        gpMngSpots->returnFromFreeCursor = on;
}

void MapCursorWorld::RefreshSpots()
{
    // Only raises a flag; the spots are not sorted again inside this call.
    if (gpMngSpots)
        gpMngSpots->resortNeeded = true;
}

const SpotMapItem* MapCursorWorld::SpotUnder(float x, float y)
{
    const float at[2] = {x, y};
    SpotMapItem* under = nullptr;
    return gpMngSpots && gpMngSpots->FindItemAt(at, &under) ? under : nullptr;
}

// Searches the visible spots only and compares squared distances in the x-z plane, so height plays
// no part. Null when no spot is visible.
const SpotMapItem* MapCursorWorld::NearestSpot(const Vec4& point)
{
    if (!gpMngSpots)
        return nullptr;
    const SpotMapItem* best = nullptr;
    float bestDistance = std::numeric_limits<float>::max();
    for (const SpotMapItem* item : gpMngSpots->visible) {
        const float dx = item->position.x - point.x, dz = item->position.z - point.z;
        const float d = dx * dx + dz * dz;
        if (d < bestDistance) {
            bestDistance = d;
            best = item;
        }
    }
    return best;
}

bool MapCursorWorld::ProjectToScreen(const Vec4& point, float& u, float& v)
{
    return ProjectWorldToScreen(point, MapCursorCamera(), &u, &v);
}

Vec4 MapCursorWorld::PickWorldPoint(float u, float v)
{
    return PickWorldPointFromScreen(u, v);
}

bool MapCursorWorld::HasMapCamera()
{
    return MapCursorCamera() != nullptr;
}

bool MapCursorWorld::CameraMoving()
{
    const CameraGPS* camera = MapCursorCamera();
    return camera && camera->IsZooming();
}

float MapCursorWorld::CameraZoom()
{
    const CameraGPS* camera = MapCursorCamera();
    return camera ? camera->progress : 0.0f;
}

bool MapCursorWorld::CameraCanStartMove()
{
    const CameraGPS* camera = MapCursorCamera();
    return camera && !camera->IsZooming();
}

bool MapCursorWorld::CameraCanStopMove()
{
    return MapCursorCamera() != nullptr;
}

void MapCursorWorld::Focus(const Vec4& point)
{
    if (CameraGPS* camera = MapCursorCamera())
        camera->SetCenter(point);
    // The manager's point follows the requested centre even when no map camera took it.
    if (gpMngSpots)
        gpMngSpots->cursorWorld = point;
}

void MapCursorWorld::CameraInputStep(FlashPlayer*)
{
    // Nothing to step: the map camera (the GPS camera) reads no input of its own. It moves
    // through its centre and zoom levels, which the cursor and the lobby set, and its only
    // operation on a movie shows the zoom level, which the lobby does after each zoom and
    // every frame the map is open.
}

bool MapCursorWorld::ViewerHasFocusedItem()
{
    // The lobby's map viewer keeps no focused item: no rule gives one.
    return false;
}

void MapCursorWorld::SetViewerScroll(float x, float y)
{
    if (gpMapScrollController) {
        gpMapScrollController->edgeAxes[0] = x;
        gpMapScrollController->edgeAxes[1] = y;
    }
}

void MapCursorWorld::PlaceCursorSprite(FlashPlayer* movie, float x, float y)
{
    const float at[2] = {x, y};
    PlaceSpriteOnMovie(movie, "/curseur", at, nullptr, nullptr, nullptr);
}

// ---- the cursor

bool MapCursor::InCursorMode()
{
    return gSpotFilter.menu == kCursorMenu;
}

void MapCursor::EnterCursorMode()
{
    MapCursorWorld& world = GetMapCursorWorld();
    // Entering twice must not save the cursor menu as the one to return to, or LeaveCursorMode
    // would restore cursor mode itself.
    if (gSpotFilter.menu != kCursorMenu)
        gSpotFilter.savedMenu = gSpotFilter.menu;
    gSpotFilter.menu = kCursorMenu;
    if (const SpotMapItem* spot = world.SelectedSpot()) {
        float u = 0.0f, v = 0.0f;
        // The cursor starts on the selected spot, unless the manager wants it kept; then x and y
        // stay untouched.
        if (!world.KeepsCursorInPlace()) {
            world.ProjectToScreen(spot->position, u, v);
            x = u;
            y = v;
        }
    } else {
        x = y = 0.5f;
    }
    world.RefreshSpots();
}

void MapCursor::LeaveCursorMode(const SpotMapItem* spot)
{
    MapCursorWorld& world = GetMapCursorWorld();
    // Has to come before the menu is restored, since it reads the menu to tell whether the
    // selection came from cursor mode.
    world.SetSelectionFromCursor(gSpotFilter.menu == kCursorMenu);
    gSpotFilter.menu = gSpotFilter.savedMenu;
    world.SelectSpot(spot);
    world.RefreshSpots();
}

void MapCursor::Update(FlashPlayer* movie, float dt)
{
    MapCursorWorld& world = GetMapCursorWorld();
    if (!movie || world.MapHidden())
        return;
    const MapCursorInput in = world.ReadInput();
    float r[4];
    world.MapRectangle(r);
    const bool pointerInside = MapCursorInside(r, in.pointer[0], in.pointer[1]);
    if (!InCursorMode() && !in.mapButtonHeld) {
        if (in.left != 0.0f || in.right != 0.0f || in.up != 0.0f || in.down != 0.0f) {
            EnterCursorMode();
        } else if (in.pointerMoved && pointerInside) {
            const SpotMapItem* under = world.SpotUnder(in.pointer[0], in.pointer[1]);
            if (!under) {
                EnterCursorMode();
            } else if (under != world.SelectedSpot()) {
                // Entering and leaving at once restores the same menu, but selects the hovered
                // spot and marks the selection as coming from the cursor.
                EnterCursorMode();
                LeaveCursorMode(under);
            }
        }
    }
    if (!world.HasMapCamera())
        return;
    if (!world.CameraMoving()) {
        if (!InCursorMode() || world.ViewerHasFocusedItem() || !in.hasDevice)
            return;
        // Full deflection moves half a screen per unit of dt: right at 1 with dt 0.1 adds 0.05.
        x -= 0.5f * in.left * dt;
        x += 0.5f * in.right * dt;
        y -= 0.5f * in.up * dt;
        y += 0.5f * in.down * dt;
        // A pointer that moves inside the map takes the cursor with it.
        if (in.pointerMoved && pointerInside) {
            x = in.pointer[0];
            y = in.pointer[1];
        }
        // Held against an edge, the cursor scrolls the map that way.
        const float sx = x <= r[0] ? -in.left : x >= r[0] + r[2] ? in.right : 0.0f;
        // Both edge tests run before the clamp, so a cursor pushed past the border still scrolls.
        // Away from the edges the result is 0, which also ends an earlier scroll.
        const float sy = y <= r[1] ? -in.up : y >= r[1] + r[3] ? in.down : 0.0f;
        world.SetViewerScroll(sx, sy);
        x = std::clamp(x, r[0], r[0] + r[2]);
        y = std::clamp(y, r[1], r[1] + r[3]);
        world.PlaceCursorSprite(movie, x, y);
        if (const SpotMapItem* under = world.SpotUnder(x, y))
            LeaveCursorMode(under);
        return;
    }
    // While the camera moves the cursor rides with what it moves to.
    if (targetX >= 0.0f && targetY >= 0.0f) {
        // Blends from the target to the screen centre as the zoom grows: a target of 0.8 gives 0.8
        // at zoom 0, 0.65 at 0.5 and 0.5 at 1.
        const float z = world.CameraZoom();
        x = targetX * (1.0f - z) + z / 2.0f;
        y = targetY * (1.0f - z) + z / 2.0f;
    } else if (worldPoint[0] != 0.0f || worldPoint[1] != 0.0f || worldPoint[2] != 0.0f) {
        // With no screen target the stored world point is projected anew each step; a point of all
        // zeros counts as unset.
        float u = 0.0f, v = 0.0f;
        world.ProjectToScreen(Vec4{worldPoint[0], worldPoint[1], worldPoint[2], 1.0f}, u, v);
        x = u;
        y = v;
    } else {
        x = y = 0.5f;
    }
    world.PlaceCursorSprite(movie, x, y);
}

// Picks the world point before Focus moves the camera, because the pick depends on the current
// view. Outside cursor mode the camera goes to the selected spot instead.
void MapCursor::Select(FlashPlayer* movie)
{
    MapCursorWorld& world = GetMapCursorWorld();
    const bool cursorMode = InCursorMode();
    Vec4 point{0.0f, 0.0f, 0.0f, 1.0f};
    if (cursorMode) {
        // The map viewer is not marked busy: it keeps no such mark and nothing would clear
        // it, so a mark set here would hold the spot manager's cursor step back for good.
        point = world.PickWorldPoint(x, 1.0f - y);
    }
    if (world.CameraCanStartMove()) {
        if (cursorMode) {
            // Serves as a test that some spot is visible; the camera is centred on the picked
            // point, not on that spot.
            if (world.NearestSpot(point)) {
                world.Focus(point);
                targetX = x;
                targetY = y;
            } else {
                // Negative targets send Update to the world point stored below.
                targetX = targetY = -1.0f;
            }
            worldPoint[0] = point.x;
            worldPoint[1] = point.y;
            worldPoint[2] = point.z;
        } else if (const SpotMapItem* spot = world.SelectedSpot()) {
            world.Focus(spot->position);
        }
    }
    world.CameraInputStep(movie);
}

void MapCursor::Release(FlashPlayer* movie)
{
    MapCursorWorld& world = GetMapCursorWorld();
    if (world.CameraCanStopMove()) {
        if (InCursorMode()) {
            // The pick counts v from the opposite edge to the cursor: y 0.25 is picked at 0.75.
            const Vec4 point = world.PickWorldPoint(x, 1.0f - y);
            worldPoint[0] = point.x;
            worldPoint[1] = point.y;
            worldPoint[2] = point.z;
        }
        // Dropping the screen target makes Update follow the world point during the move that
        // comes next.
        targetX = targetY = -1.0f;
    }
    world.CameraInputStep(movie);
}
