// The map's cursor over the roads, its target flags, and the ways of leaving the map by
// moving the player's car.
#include "game/map/gm_map.h"

#include "ai/ai_road_lookup.h"
#include "core/logger.h"
#include "flash/flash_player.h"
#include "flash/mng_fade.h"
#include "game/map/map_filter.h"
#include "game/map/map_projection.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/mng_spots.h"
#include "game/scenaric/spots.h"
#include "game/vehicle/car_state.h"
#include "flash/gs_flash.h"
#include "input/ka_dev.h"
#include "game_mode_table.h"
#include "input/gs_device.h"
#include "input/input_config.h"
#include "krv_instance.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/camera_gps.h"
#include "world/gs_world.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

Matrix44 MapMatrixOf(const AiFrame& frame)
{
    Matrix44 m;
    for (int r = 0; r < 4; ++r)
        m.row[r] = frame.row[r];
    // The frame's own w is not relied on: the position row gets w 1, so the matrix can serve as a
    // placement for the car.
    m.row[3].w = 1.0f;
    return m;
}

} // namespace

// Callers read the frame's position row whatever the result, so it is reset first and holds
// defaults when level 1 returns 0.
int32_t GMMap::PickRoadUnderCursor(AiFrame* frame) const
{
    *frame = AiFrame{};
    if (CameraAtLevelOne())
        return 0;
    // The cursor counts y downwards and the picker counts v upwards, hence the flip: a cursor y of
    // 0.25 becomes v 0.75, above the middle of the view.
    const Vec4 point = PickWorldPointFromScreen(cursor[0], 1.0f - cursor[1]);
    if (gMapDebug.freeTeleport) {
        *frame = AiFrame::IdentityAt(point);
        const float ground = gpPhysics ? gpPhysics->GetGroundHeightAt(point.x, point.z) : -3e38f;
        if (ground > -1e38f)
            frame->row[3].y = ground + 1.0f;
        return 2;
    }
    return AiSnapToRoad(point, frame, 0, false, false);
}

bool GMMap::RoadPointInMapView(const Vec4& point) const
{
    // The spot manager knows the map's part of the movie once it has bound it.
    if (gpMngSpots && gpMngSpots->mapViewKnown)
        return gpMngSpots->IsInMapView(point);
    // Until the map's part is known the whole screen counts as the view. Only the yes or no is
    // used; the projected position is dropped.
    float u = 0.0f, v = 0.0f;
    return ProjectWorldToScreen(point, mapCamera, &u, &v);
}

GMMap::MouseState GMMap::ReadMouse()
{
    MouseState mouse;
    // The default state says "not moved", so its position (0, 0) never pulls the cursor into the
    // corner.
    if (!gpFlash)
        return mouse;
    const FlashCursor& pointer = gpFlash->GetCursor();
    // The pointer counts as moved while its axis binding is on.
    const InputBinding horizontal{pointer.left, 0, 0}, vertical{pointer.up, 0, 0};
    mouse.moved = (pointer.left && horizontal.IsOn()) || (pointer.up && vertical.IsOn());
    mouse.buttonHeld = pointer.button0 && (pointer.button0->state & DeviceControl::kDown) != 0;
    mouse.position[0] = pointer.x;
    mouse.position[1] = pointer.y;
    return mouse;
}

void GMMap::UpdateMapCursor(float delta)
{
    UpdateMapCursor(delta, ReadMouse());
}

void GMMap::UpdateMapCursor(float delta, const MouseState& mouse)
{
    // Once a leave action is chosen the cursor stays where it was, so the place picked cannot
    // change while the map moves there.
    if (!mapMovie || IsExitRequested() || leaveAction != kLeaveNone)
        return;
    const bool ghostExists = mapMovie->HasSprite("/curseur_ghost");
    if (CameraAtLevelOne() || interactionOff) {
        ShowSprite("/curseur", false);
        if (ghostExists && ghostShown)
            ShowSprite("/curseur_ghost", false);
        // Cleared along with the hidden sprite, so the next update that finds a road counts as a
        // change and shows the ghost again.
        ghostShown = 0;
        return;
    }
    const PlayerInputConfig* actions = GetPlayerInputConfig(0);
    const float left = MapActionValue("MAP_CURSOR_LEFT"), right = MapActionValue("MAP_CURSOR_RIGHT");
    const float up = MapActionValue("MAP_CURSOR_UP"), down = MapActionValue("MAP_CURSOR_DOWN");
    const bool moving = left != 0.0f || right != 0.0f || up != 0.0f || down != 0.0f;
    const bool menuHeld = MapActionValue("MENU_LEFT") > 0.0f || MapActionValue("MENU_RIGHT") > 0.0f ||
                          MapActionValue("MENU_UP") > 0.0f || MapActionValue("MENU_DOWN") > 0.0f;
    const float* r = mapRectangle;
    // The rectangle's borders count as inside. A mouse at rest is never inside, so it does not
    // override a cursor moved by the actions.
    const bool mouseInside = mouse.moved && mouse.position[0] >= r[0] && mouse.position[0] <= r[0] + r[2] &&
                             mouse.position[1] >= r[1] && mouse.position[1] <= r[1] + r[3];
    // In spot mode a cursor action starts the free cursor unless a menu direction steps
    // through the spots; the mouse picks the entry it passes over, or frees the cursor over
    // the open map unless a button drags it.
    if (gMapFilter != kMapFilterFreeCursor && !menuHeld) {
        // The cursor actions come before the mouse: with both in use the cursor is freed and the
        // entry under the pointer is not looked up here.
        if (moving) {
            EnterFreeCursorMode();
        } else if (mouseInside) {
            SpotMapItem* under = nullptr;
            if (gpMngSpots && gpMngSpots->FindItemAt(mouse.position, &under)) {
                // Resting the pointer on the entry already selected does nothing, so the mode is
                // not entered again on each update.
                if (under != SelectedEntry()) {
                    EnterFreeCursorMode();
                    EnterSpotMode(under);
                }
            } else if (!mouse.buttonHeld) {
                EnterFreeCursorMode();
            }
        }
    }
    const bool changing = mapCamera && mapCamera->IsZooming();
    // The filter is read again here, so a switch made by the block above already counts in this
    // update. While the map zooms or scrolls the cursor is not steered, and the tail of the method
    // places it instead.
    if (gMapFilter == kMapFilterFreeCursor && !changing && !viewer.scroll.IsMoving()) {
        if (!actions)
            return;
        const float dt = delta;
        // At a full action value the cursor crosses half the view per second: a delta of 0.02 s
        // moves it by 0.01. Opposite directions cancel out.
        cursor[0] += (right - left) * 0.5f * dt;
        cursor[1] += (down - up) * 0.5f * dt;
        // The mouse position replaces the steered one outright, so it wins over the actions within
        // one update.
        if (mouseInside) {
            cursor[0] = mouse.position[0];
            cursor[1] = mouse.position[1];
        }
        // Holding the cursor against an edge scrolls the map that way.
        viewer.scroll.edgeAxes[0] = cursor[0] <= r[0] ? -left : cursor[0] >= r[0] + r[2] ? right : 0.0f;
        // Negative scrolls towards the top and positive towards the bottom. At the top edge an up
        // value of 1 gives -1, while pressing down there gives 0 and only moves the cursor away.
        // Off the edges the axis is 0, which ends the edge scrolling.
        viewer.scroll.edgeAxes[1] = cursor[1] <= r[1] ? -up : cursor[1] >= r[1] + r[3] ? down : 0.0f;
        cursor[0] = std::clamp(cursor[0], r[0], r[0] + r[2]);
        cursor[1] = std::clamp(cursor[1], r[1], r[1] + r[3]);
        PlaceSpriteOnMovie(mapMovie, "/curseur", cursor, nullptr, nullptr, nullptr);
        AiFrame road;
        // The pick reads the cursor member, so it has to follow the steering and the clamp;
        // otherwise the ghost would belong to the previous position.
        const int32_t result = PickRoadUnderCursor(&road);
        if (ghostExists) {
            const bool show = result != 0;
            if (show) {
                float u = 0.0f, v = 0.0f;
                // The ghost stands on the road point that was found and not under the cursor,
                // which shows where a target or teleport would land.
                ProjectWorldToScreen(road.row[3], mapCamera, &u, &v);
                const float at[2] = {u, v};
                PlaceSpriteOnMovie(mapMovie, "/curseur_ghost", at, nullptr, nullptr, nullptr);
            }
            // PlaceSpriteOnMovie already makes the sprite visible, so this call matters mostly for
            // hiding it, and it runs only when the state changes.
            if (show != (ghostShown != 0))
                ShowSprite("/curseur_ghost", show);
            ghostShown = show;
        }
        const bool inView = RoadPointInMapView(road.row[3]);
        const bool tutorial = gpScenaric && gpScenaric->GetTutorial().IsRunning();
        // The crosshair is "on" only over a discovered, open road inside the map's view and
        // outside the tutorial. A closed road (result 1) still shows the ghost but leaves the
        // crosshair "off".
        mapMovie->GotoLabel(inView && result == 2 && !tutorial ? "on" : "off", "/curseur/cible", false);
        // A cursor brought onto another entry selects it.
        SpotMapItem* under = nullptr;
        if (gpMngSpots && gpMngSpots->FindItemAt(cursor, &under) && under != SelectedEntry())
            EnterSpotMode(under);
        return;
    }
    // Reached in spot mode and while the map zooms or scrolls. No road is picked then, so a ghost
    // left over from the last pick would point at the wrong place.
    if (ghostExists && ghostShown)
        ShowSprite("/curseur_ghost", false);
    ghostShown = 0;
    if (changing) {
        const float t = mapCamera->progress;
        // Both parts must be above 0; the initial -1 marks that no cursor was remembered. The
        // remembered cursor then slides to the middle with the zoom: from 0.2 at progress 0.5 it
        // reads 0.2 * 0.5 + 0.5 * 0.5 = 0.35.
        if (rememberedZoomCursor[0] > 0.0f && rememberedZoomCursor[1] > 0.0f) {
            for (int i = 0; i < 2; ++i)
                cursor[i] = rememberedZoomCursor[i] * (1.0f - t) + t * 0.5f;
        } else if (rememberedWorldPoint.x != 0.0f && rememberedWorldPoint.y != 0.0f && rememberedWorldPoint.z != 0.0f) {
            float u = 0.0f, v = 0.0f;
            // The cursor sticks to the remembered world point as the view changes around it. When
            // the point falls off the screen the cursor keeps its last position.
            if (ProjectWorldToScreen(rememberedWorldPoint, mapCamera, &u, &v)) {
                cursor[0] = u;
                cursor[1] = v;
            }
        } else {
            cursor[0] = cursor[1] = 0.5f;
        }
    }
    PlaceSpriteOnMovie(mapMovie, "/curseur", cursor, nullptr, nullptr, nullptr);
}

void GMMap::RefreshTargetFlags()
{
    if (!mapMovie)
        return;
    const bool target = gpScenaric && gpScenaric->gpsTarget.IsSet();
    mapMovie->SetVariableInt("/:IsTargetPresent", target ? 1 : 0);
    if (gMapFilter != kMapFilterFreeCursor) {
        // Spot mode: both flags say whether an entry is selected (none can be yet).
        mapMovie->SetVariableInt("/:IsTargetOK", 0);
        mapMovie->SetVariableInt("/:IsTeleportOK", 0);
        return;
    }
    AiFrame road;
    const int32_t r = PickRoadUnderCursor(&road);
    // At level 1 the frame holds only defaults, which does no harm: both flags below also need a
    // result other than 0.
    const bool inView = RoadPointInMapView(road.row[3]);
    const bool tutorial = gpScenaric && gpScenaric->GetTutorial().IsRunning();
    // A target may be set on a closed road too, and once a target exists the road point may even
    // lie outside the view. Teleporting is stricter: the road must be open (2) and in view.
    mapMovie->SetVariableInt("/:IsTargetOK", !tutorial && r != 0 && (inView || target) ? 1 : 0);
    mapMovie->SetVariableInt("/:IsTeleportOK", !tutorial && inView && r == 2 ? 1 : 0);
}

float GMMap::HopHeight(float progress)
{
    // The arc starts and ends at about 0 and peaks halfway: progress 0.25 gives about 3536, 0.5
    // gives 5000. The clamp keeps a progress beyond 1 from sending the camera below its path.
    return kHopHeight * std::sin(std::numbers::pi_v<float> * std::clamp(progress, 0.0f, 1.0f));
}

// The user pointer is the map mode that PrepareLeave registered, so the callback must be taken off
// the camera before that object goes away.
void GMMap::MapCameraHop(void* user, CameraGPS::LevelView* view)
{
    const auto* mode = static_cast<const GMMap*>(user);
    const MapScrollController& s = mode->viewer.scroll;
    if (!s.IsMoving() || !view)
        return;
    // A move without a duration counts as finished, which avoids the division by 0 and lifts by
    // about 0.
    const float t = s.moveDuration > 0.0f ? s.moveElapsed / s.moveDuration : 1.0f;
    const float lift = HopHeight(t);
    // Eye and target rise by the same amount, so the camera keeps its viewing direction during the
    // hop.
    view->position.y += lift;
    view->target.y += lift;
}

Matrix44 GMMap::BookmarkTransform(const Vec4& position, const Vec4& heading)
{
    // A heading with no horizontal length leaves the side axis undefined: it faces +z.
    const float flat = std::sqrt(heading.x * heading.x + heading.z * heading.z);
    Vec4 h{0.0f, 0.0f, 1.0f, 0.0f};
    // The finite test also turns away a heading with NaN or infinite parts, which then faces +z
    // like an upright one.
    if (flat > 0.0f && std::isfinite(flat)) {
        const float length = std::sqrt(Dot3(heading, heading));
        h = Vec4{heading.x / length, heading.y / length, heading.z / length, 0.0f};
    }
    // On a sloping heading the horizontal part of h is shorter than 1, so the side axis is scaled
    // by its own length. A heading of (3, 0, 4) gives h (0.6, 0, 0.8), side (0.8, 0, -0.6) and up
    // (0, 1, 0).
    const float sideLength = std::sqrt(h.z * h.z + h.x * h.x);
    const Vec4 side{h.z / sideLength, 0.0f, -h.x / sideLength, 0.0f};
    Matrix44 m;
    m.row[0] = side;
    m.row[1] = Cross3(h, side);
    m.row[1].w = 0.0f;
    m.row[2] = h;
    m.row[3] = Vec4{position.x, position.y, position.z, 1.0f};
    return m;
}

void GMMap::MoveMapCentre(const Vec4& point)
{
    Vec4 target = point;
    target.w = 1.0f;
    const Vec4 d = target - viewer.centre;
    // Without a map camera the level counts as 1, so the centre jumps and no timed move is
    // started.
    const int32_t level = mapCamera ? mapCamera->zoomLevel : 1;
    // The distance is compared squared: an offset of (6, 0, 8) gives exactly 100 and still jumps.
    if (level == 1 || level == 2 || Dot3(d, d) <= 100.0f)
        viewer.centre = target;
    else
        viewer.MoveTo(target, kMoveSeconds);
}

const SpotMapItem* GMMap::SelectedEntry() const
{
    return gpMngSpots ? gpMngSpots->current : nullptr;
}

Matrix44 GMMap::PlacePlayerCarOnRoad(const Vec4& point, int32_t placement, bool laneOffset)
{
    AiFrame frame = AiFrame::IdentityAt(point);
    if (gMapDebug.freeTeleport) {
        // Only the height is taken from the ground; the car keeps the frame's unrotated axes.
        // Where no ground is found the point's own height stays.
        const float ground = gpPhysics ? gpPhysics->GetGroundHeightAt(point.x, point.z) : -3e38f;
        if (ground > -1e38f)
            frame.row[3].y = ground + 1.0f;
    } else {
        AiSnapToRoad(point, &frame, placement, laneOffset, false);
    }
    const Matrix44 placed = MapMatrixOf(frame);
    CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    if (car && car->physicsVehicle) {
        // The lock lasts just for the teleport and is released before the rest of the placement
        // goes on.
        PhysicsLock lock;
        car->physicsVehicle->Teleport(placed, true);
    }
    if (car && !car->physicsVehicle)
        car->motion.worldTransform = placed; // a car without physics keeps its placement
    // The remembered position follows the placement even when there is no car to move.
    playerPosition = placed.row[3];
    return placed;
}

void GMMap::LeaveToSpot()
{
    const SpotMapItem* entry = SelectedEntry();
    // With nothing selected the leave becomes a free ride from the world's start, or from the
    // origin when there is no world.
    if (!entry) {
        PrepareLeave(kLeaveFreeRide, gpWorld ? gpWorld->GetStartLocation().row[3] : Vec4{0, 0, 0, 1});
        return;
    }
    Vec4 at = entry->position;
    if (!entry->spot) {
        // No spot behind the entry: the road nearest to it.
        AiFrame road;
        AiSnapToRoad(entry->position, &road, 0, false, false);
        at = road.row[3];
    }
    PrepareLeave(kLeaveEnterSpot, at);
    // PrepareLeave clears the entry and its spot, so both must be stored after the call. A null
    // spot later makes RunLeaveAction place the car without entering anything.
    leaveEntry = entry;
    spotToEnter = entry->spot;
}

void GMMap::LeaveFromSpotRoad()
{
    const SpotMapItem* entry = SelectedEntry();
    if (!entry) {
        PrepareLeave(kLeaveFreeRide, gpWorld ? gpWorld->GetStartLocation().row[3] : Vec4{0, 0, 0, 1});
        return;
    }
    const int32_t bookmark = entry->bookmarkIndex;
    // An index outside the bookmark list is treated as no bookmark, and the entry is left by its
    // road.
    if (gpMngSpots && bookmark >= 0 && bookmark < gpMngSpots->bookmarkCount) {
        const BookmarkEntry& b = gpMngSpots->bookmarks[bookmark];
        PrepareLeave(kLeaveBookmark, Vec4{b.position[0], b.position[1], b.position[2], 1.0f});
        // A direction, hence w 0. RunLeaveAction turns it into the car's orientation through
        // BookmarkTransform.
        leaveHeading = Vec4{b.direction[0], b.direction[1], b.direction[2], 0.0f};
    } else {
        // Drive in from the road, 10 units before the spot.
        AiFrame behind = AiFrame::IdentityAt(entry->position);
        AiGetRoadFrameBehind(entry->position, &behind, 10.0f);
        PrepareLeave(kLeaveSpotRoad, behind.row[3]);
    }
    leaveEntry = entry;
}

void GMMap::PrepareLeave(int32_t action, const Vec4& position)
{
    leaveEntry = nullptr;
    spotToEnter = nullptr;
    leaveAction = action;
    // Driving off, teleporting and going back: the next free-ride spawn keeps the place the
    // map chose.
    if (action != kLeaveEnterSpot && gpScenaric)
        gpScenaric->streamStartSet = 1;
    leavePosition = position;
    leavePosition.w = 1.0f;
    LOG_DEBUG("Map leave action %d towards %.1f %.1f %.1f\n", action, double(position.x), double(position.y),
              double(position.z));
    // The orientation is that of the world's start. Only the free ride puts its own position in,
    // and only that case of RunLeaveAction uses this transform.
    leaveTransform = gpWorld ? gpWorld->GetStartLocation() : Matrix44{};
    if (action == kLeaveFreeRide)
        leaveTransform.row[3] = leavePosition;
    viewer.moveRequested = 1;
    viewer.moveTarget = leavePosition;
    MoveMapCentre(leavePosition);
    viewer.scroll.scrollingOn = 0;
    // The flag keeps the callback from being installed twice when RunLeaveAction falls back to a
    // free ride during a leave already under way.
    if (action == kLeaveFreeRide && mapCamera && !hopInstalled) {
        mapCamera->SetViewCallback(&GMMap::MapCameraHop, this);
        hopInstalled = 1;
    }
}

// Waits for the map's move first and then for the world around the leave position, so the car is
// not put down where the area has yet to load.
bool GMMap::LeaveReady() const
{
    if (viewer.scroll.IsMoving())
        return false;
    // Without streaming there is no area to wait for.
    return !gpWorld || !gpWorld->HasStreamingManager() || gpWorld->IsAreaLoaded(leavePosition, true, true);
}

void GMMap::FinishAndRequest(int32_t mode)
{
    EngineInstance* instance = engine ? engine : gpEngineInstance;
    // The map still exits when no engine instance is found; only the mode request is skipped.
    if (instance)
        instance->RequestGameMode(mode);
    Exit();
}

// Carries out the prepared leave over several calls. A return while waiting keeps the action, so
// the next call takes up the same leave.
void GMMap::RunLeaveAction()
{
    if (gpMngFade)
        gpMngFade->flags |= MngFade::kFlagRunning;
    if (!LeaveReady())
        return;
    CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    PhysicsVehicle* vehicle = car ? car->physicsVehicle : nullptr;
    const SpotMapItem* selected = SelectedEntry();
    // The map's items are sorted again as its view moves, so the chosen entry is known by its
    // spot: a spot entry is still chosen while the selected item is that spot.
    const bool chosen = leaveEntry == selected || (spotToEnter && selected && selected->spot == spotToEnter);
    if (leaveEntry && !chosen) {
        // The entry went away meanwhile: back to free ride where the world starts.
        LOG_DEBUG("Map leave: the chosen entry is no longer selected; free ride at the world start\n");
        // Preparing again clears the stored entry, so the next call passes this test. It also
        // starts a move to the new position, which has to finish before the car is placed.
        PrepareLeave(kLeaveFreeRide, gpWorld ? gpWorld->GetStartLocation().row[3] : Vec4{0, 0, 0, 1});
        return;
    }
    switch (leaveAction) {
    case kLeaveFreeRide:
        if (mapCamera && mapCamera->IsZooming())
            return;
        // The hook comes off before the map exits, so the camera no longer calls back into this
        // mode.
        if (hopInstalled && mapCamera)
            mapCamera->SetViewCallback(nullptr, nullptr);
        hopInstalled = 0;
        if (vehicle) {
            PhysicsLock lock;
            vehicle->Teleport(leaveTransform, true);
        }
        if (car && !car->physicsVehicle)
            car->motion.worldTransform = leaveTransform;
        // Takes bit 5 (value 32) out of the fade flags and leaves the others as they are.
        SetFadeFlags(GetFadeFlags() & ~(1u << 5));
        break;
    case kLeaveTeleport: {
        // The car goes to the road at the map's centre as it stands after the move, with the lane
        // offset on, and not to the stored leave position.
        const Matrix44 placed = PlacePlayerCarOnRoad(viewer.centre, 1, true);
        // The world's start follows the car, so both name the same place when free ride begins.
        if (gpWorld)
            gpWorld->SetStartMatrix(placed);
        break;
    }
    case kLeaveEnterSpot:
        if (spotToEnter) {
            PlacePlayerCarOnRoad(leavePosition, 1, false);
            if (gpScenaric)
                gpScenaric->currentSpotIndex = gpScenaric->GetSpotTables().world.IndexOf(SpotData::Key(spotToEnter));
            // Kept in a local because the leave state is cleared before the spot is entered;
            // whatever entering sets off then finds no leave pending.
            const uint8_t* spot = spotToEnter;
            leaveAction = kLeaveNone;
            leaveEntry = nullptr;
            spotToEnter = nullptr;
            // The spot's mode is requested and the map exits through the spot.
            LOG_DEBUG("Map leave: entering spot 0x%016llx\n", static_cast<unsigned long long>(SpotData::Key(spot)));
            SpotData::Enter(spot, true);
            // Free ride is requested only when entering the spot asked for no exit itself, so a
            // mode chosen by the spot is not replaced.
            if (!IsExitRequested())
                FinishAndRequest(GM_FREE_RIDE);
            return;
        }
        PlacePlayerCarOnRoad(leavePosition, 0, false);
        break;
    case kLeaveSpotRoad: {
        const Matrix44 placed = PlacePlayerCarOnRoad(leavePosition, 2, false);
        if (gpWorld)
            gpWorld->SetStartMatrix(placed);
        break;
    }
    case kLeaveBookmark: {
        // A bookmark is used exactly as stored, without snapping to a road.
        const Matrix44 placed = BookmarkTransform(leavePosition, leaveHeading);
        if (vehicle) {
            // The teleport puts the car at rest.
            PhysicsLock lock;
            vehicle->Teleport(placed, true);
        }
        if (car) {
            car->motion.linearVelocity = car->motion.angularVelocity = Vec4{0, 0, 0, 0};
            if (!car->physicsVehicle)
                car->motion.worldTransform = placed;
        }
        // Only the position is handed to the world's start; the other rows keep the matrix
        // defaults, so the bookmark's heading reaches the car alone.
        Matrix44 start;
        start.row[3] = placed.row[3];
        if (gpWorld)
            gpWorld->SetStartMatrix(start);
        break;
    }
    default:
        break;
    }
    // The shared ending of the cases that break out of the switch; entering a spot has already
    // returned with its own clean-up.
    leaveAction = kLeaveNone;
    leaveEntry = nullptr;
    FinishAndRequest(GM_FREE_RIDE);
}
