/*
 * Runs the map view from opening to closing: it scrolls a centre point, keeps the GPS camera on it
 * and tells the streaming which place to load. Messages of the host movie start a fade, the fade
 * runs the open or close sequence, and Update moves the state on once the camera has switched or
 * the world under the entry has loaded. Bind has to come first, since messages are ignored without
 * a host movie. The centre is shared by pointer with the scroll controller, and the filter globals
 * are saved on opening and put back on closing or release.
 */
#include "game/map/mng_map_viewer.h"

#include "core/logger.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/mng_fade.h"
#include "game/gm_scene.h"
#include "game/map/map_filter.h"
#include "game/map/map_projection.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/mng_spots.h"
#include "game/scenaric/spots.h"
#include "game/vehicle/gs_car_state.h"
#include "game_mode_table.h"
#include "flash/flash_entity.h"
#include "input/gs_device.h"
#include "input/input_config.h"
#include "input/ka_dev.h"
#include "krv_instance.h"
#include "render/camera/camera_gps.h"
#include "render/camera/gs_camera.h"
#include "render/mng_cam_gps.h"
#include "world/environment_settings.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/mng_electrical_network.h"
#include "world/mng_sun_flare.h"
#include "world/mng_tall_grass.h"
#include "world/spot_stream.h"
#include "world/streaming_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

MngMapViewer* gpMapViewer = nullptr;
MapScrollController* gpMapScrollController = nullptr;

// A missing input configuration or action reads as 0, the same as a control at rest, so callers
// need no check of their own.
float MapActionValue(const char* name)
{
    const PlayerInputConfig* actions = GetPlayerInputConfig(0);
    const InputAction* action = actions ? actions->FindAction(name) : nullptr;
    return action ? std::clamp(action->GetValue(), 0.0f, 1.0f) : 0.0f;
}

MapScrollInput ReadMapScrollInput()
{
    MapScrollInput input;
    if (gpFlash) {
        const FlashCursor& cursor = gpFlash->GetCursor();
        input.mouse[0] = cursor.x;
        input.mouse[1] = cursor.y;
        if (cursor.button0) {
            input.pressed = (cursor.button0->state & DeviceControl::kPressed) != 0;
            input.held = (cursor.button0->state & DeviceControl::kDown) != 0;
        }
        input.levelOneRunning = gpFlash->AnyPlayerEnabled(GSFlash::kPause, 1);
    }
    input.right = MapActionValue("MAP_RIGHT");
    input.left = MapActionValue("MAP_LEFT");
    input.up = MapActionValue("MAP_UP");
    input.down = MapActionValue("MAP_DOWN");
    return input;
}

// During a requested move the target is reported instead of the current centre, so that streaming
// can work on the destination before the view gets there. A closed map returns false and leaves
// the output untouched.
bool MapViewerStreamPosition(Vec4* out)
{
    if (!gpMapViewer || gpMapViewer->state == MngMapViewer::kClosed)
        return false;
    *out = gpMapViewer->moveRequested ? gpMapViewer->moveTarget : gpMapViewer->centre;
    out->w = 1.0f;
    return true;
}

MngMapViewer::MngMapViewer(int32_t initialState) : state(initialState)
{
    // The controller works on this object's own centre, so the viewer must stay at its address for
    // as long as the controller is used.
    scroll.centre = &centre;
    gpMapViewer = this;
    gpMapScrollController = &scroll;
    gCarStateMapStreamSource = &MapViewerStreamPosition;
}

MngMapViewer::~MngMapViewer()
{
    if (gpMapViewer == this)
        gpMapViewer = nullptr;
    if (gpMapScrollController == &scroll)
        gpMapScrollController = nullptr;
    // The stream source is dropped only when no viewer is registered any more; a newer viewer that
    // has replaced this one keeps its hook.
    if (gpMapViewer == nullptr && gCarStateMapStreamSource == &MapViewerStreamPosition)
        gCarStateMapStreamSource = nullptr;
}

// Multiplies the scroll speed by zoom level: level 3 scrolls at double speed, level 5 at a tenth,
// and level 1 not at all. ScrollStep must therefore check for 0 before dividing by it.
float MngMapViewer::ZoomFactor(int32_t level)
{
    switch (level) {
    case 1:
        return 0.0f;
    case 3:
        return 2.0f;
    case 5:
        return 0.1f;
    default:
        return 1.0f;
    }
}

// Values under 0.3 are a dead zone; the remaining 0.7 is spread from the lowest to the highest
// speed. An input of 0.65 gives the speed halfway between them, and 0.3 already gives the lowest.
float MngMapViewer::ActionSpeed(float value) const
{
    if (value < 0.3f)
        return 0.0f;
    return (std::min(value, 1.0f) - 0.3f) * (scroll.maxSpeed - scroll.minSpeed) / 0.7f + scroll.minSpeed;
}

CameraGPS* MngMapViewer::MapCamera() const
{
    // A camera set on the viewer takes precedence over the one registered with the camera system;
    // the result can be null, and callers check for it.
    if (camera)
        return camera;
    return gpCamera ? dynamic_cast<CameraGPS*>(gpCamera->FindCamera(GSCamera::kGpsCameraId, nullptr)) : nullptr;
}

void MngMapViewer::SetMapQuit(int32_t value) const
{
    FlashPlayer* movie = gpFlash ? gpFlash->GetPlayerAt(1, 0) : nullptr;
    if (!movie && gMapProjectionTestSeam.mapMovie)
        movie = gMapProjectionTestSeam.mapMovie();
    if (movie)
        movie->SetVariableInt("/:IsMapQuit", value);
}

// Starts a timed glide that ScrollStep carries out. The velocity is the whole way divided by the
// duration, so 100 units in 2 seconds give 50 per second. The movie's quit variable stays 0 during
// the glide, and ScrollStep sets it back to 1 at the end unless a tutorial is running.
void MngMapViewer::MoveTo(const Vec4& target, float duration)
{
    if (!scroll.centre)
        return;
    scroll.moveDuration = duration;
    scroll.moveElapsed = 0.0f;
    scroll.moveStart = *scroll.centre;
    scroll.moveTarget = target;
    // A move of no duration lands on its target at the next step.
    const float k = duration > 0.0f ? 1.0f / duration : 0.0f;
    scroll.moveVelocity = (target - scroll.moveStart) * k;
    SetMapQuit(0);
}

void MngMapViewer::Bind(const uint8_t* entrySpot, const Vec4* position, FlashPlayer* movie)
{
    entry = entrySpot;
    hostMovie = movie;
    entryPosition = position ? *position : Vec4{0, 0, 0, 1};
    entryPosition.w = 1.0f;
    centre = entryPosition;
    if (CameraGPS* gps = MapCamera()) {
        // The map needs level 2 or higher. The previous level is tried first, and level 2 is
        // forced only if that one was too low as well.
        if (gps->zoomLevel < 2)
            gps->SetZoomLevel(gps->previousZoomLevel, gps->previousZoomLevel);
        if (gps->zoomLevel < 2)
            gps->SetZoomLevel(2, 2);
        if (movie)
            gps->ShowZoomLevel(movie);
    }
    // The spot manager waits behind the host's screen until the map opens.
    if (MngSpots* s = Spots()) {
        s->cursorWorld = centre;
        s->cursorShown = false;
        s->panelEnabled = false;
        s->BindMovie(movie);
    }
}

MngSpots* MngMapViewer::Spots() const { return spots ? spots : gpMngSpots; }

// Reads the filter global, so it has to be called after gMapFilter has been changed, as both
// callers here do.
void MngMapViewer::RefilterSpots() const
{
    if (MngSpots* s = Spots()) {
        s->returnFromFreeCursor = gMapFilter == kMapFilterFreeCursor;
        s->resortNeeded = true;
    }
}

void MngMapViewer::ShowWorldOverlays(bool on)
{
    if (gpMngSunFlare)
        gpMngSunFlare->active = on ? 1 : 0;
    if (gpMngTallGrass)
        gEnvironmentSwitches.tallGrass = on;
    if (gpMngElectricalNetwork)
        gpMngElectricalNetwork->display = on ? 1 : 0;
}

// Returns whether the code belongs to the map, not whether it had an effect: a close request
// outside the open state and the two zoom codes are accepted without doing anything.
bool MngMapViewer::OnFlashMessage(uint32_t code)
{
    if (!hostMovie)
        return false;
    switch (code) {
    case FlashCode("maon"):
        // Set before the fade because without a fade manager the open sequence runs at once and
        // moves the state further on.
        state = kOpeningFade;
        if (gpMngFade)
            gpMngFade->StartFade(MngFade::kFlagRunning | MngFade::kFlagBefore2D, kFadeSeconds,
                                 [this] { RunOpenSequence(); });
        else
            RunOpenSequence();
        return true;
    case FlashCode("maof"):
        // Closing starts only from the fully open state, so a repeated request cannot restart the
        // wait or the fade.
        if (state != kOpen)
            return true;
        state = kClosingWaitWorld;
        // Moving the centre back makes the stream position point at the entry, and Update waits
        // for that area. ScrollStep does not run in this state, so player input cannot move the
        // centre away again.
        centre = entryPosition;
        // The sectors under the entry come back while the map still shows.
        if (gpMngCamGPS)
            gpMngCamGPS->extraOriginUpdate = 1;
        if (MngSpots* s = Spots()) {
            s->ClosePanel();
            s->panelEnabled = false;
            s->panelAllowed = false;
        }
        SetSpotBankStreaming(true);
        return true;
    case FlashCode("stof"):
    case FlashCode("ston"):
        // The two codes are exact opposites: "ston" turns scrolling, interaction and the spot
        // panel on, "stof" turns all three off.
        scroll.scrollingOn = code == FlashCode("ston");
        interactionOff = code == FlashCode("stof");
        if (MngSpots* s = Spots())
            s->panelEnabled = code == FlashCode("ston");
        return true;
    case FlashCode("chch"):
    case FlashCode("cbhm"):
    case FlashCode("cbhs"):
        // The spot manager's selected entry becomes the second entry ("chch": the entry too).
        if (const SpotMapItem* selected = gpMngSpots ? gpMngSpots->current : nullptr) {
            secondEntry = selected->spot;
            if (code == FlashCode("chch"))
                entry = selected->spot;
        }
        return true;
    case FlashCode("zoin"):
    case FlashCode("zoou"):
        return true;
    default:
        return false;
    }
}

void MngMapViewer::RunOpenSequence()
{
    state = kOpened;
    // Saved once per opening: a second run before RestoreFilters would otherwise store the map's
    // own filter and mask as the ones to return to.
    if (!filtersSaved) {
        savedFilter = gMapFilter;
        savedMask = gMapRestrictionMask;
        filtersSaved = 1;
    }
    gMapFilter = 1;
    RefilterSpots();
    char type[32] = {};
    // Without a host movie the text stays empty, no comparison matches, and the restriction mask
    // keeps its value.
    if (hostMovie)
        hostMovie->GetVariableText("/:GameType", type, sizeof type);
    // The scenario service keeps no online game type yet: the movie's text alone decides.
    if (!std::strcmp(type, "host_intra"))
        gMapRestrictionMask = kMaskIntra;
    else if (!std::strcmp(type, "host_inter"))
        gMapRestrictionMask = kMaskInter;
    else if (hostMovie)
        gMapRestrictionMask = kMaskLobby;
    ShowWorldOverlays(false);
    if (CameraGPS* gps = MapCamera()) {
        gps->SetCenter(entryPosition);
        // Level 1 opens at 2 and level 0 at 4; higher levels stay as they are.
        if (gps->zoomLevel == 1)
            gps->SetZoomLevel(2, 2);
        else if (gps->zoomLevel == 0)
            gps->SetZoomLevel(4, 4);
    }
    if (gpCamera) {
        // The active camera must be remembered before SetView asks for the GPS camera, or closing
        // would have nothing to return to.
        savedCamera = gpCamera->GetActiveCamera();
        gpCamera->SetView(GSCamera::kGpsCameraId, 0, 1.0f);
    }
    if (gpGameModeScene)
        gpGameModeScene->StopSpotCinematic();
    centre = entryPosition;
    // Clears the flags of an earlier closing, which asked for sectors around the entry.
    if (gpMngCamGPS)
        gpMngCamGPS->extraOriginUpdate = gpMngCamGPS->extraSectorRefresh = 0;
    if (MngSpots* s = Spots())
        s->panelAllowed = true;
    // No spot scenery streams under the open map.
    SetSpotBankStreaming(false);
    auto refresh = [this] {
        if (MngSpots* s = Spots())
            s->RefreshPanel();
    };
    if (gpMngFade)
        gpMngFade->StartFade(MngFade::kFlagRunning | MngFade::kFlagBefore2D | MngFade::kFlagFadeIn, kFadeSeconds,
                             refresh);
    else
        refresh();
}

void MngMapViewer::SetSpotBankStreaming(bool on)
{
    if (gpStreamingManager)
        gpStreamingManager->Spots().SetStreamingWanted(on);
}

void MngMapViewer::RunCloseSequence()
{
    const bool inLobby = gpEngineInstance && gpEngineInstance->GetActiveGameMode() == GM_LOBBY;
    if (inLobby && hostMovie) {
        hostMovie->GotoLabel("open", "title", true);
        hostMovie->GotoLabel("lobby", "/", true);
    }
    RestoreFilters();
    ShowWorldOverlays(true);
    if (MngSpots* s = Spots()) {
        s->cursorShown = false;
        s->panelEnabled = false;
    }
    if (gpCamera && savedCamera) {
        // Only a game camera can be requested as the view to return to; for any other type the
        // request fields stay untouched.
        if (auto* back = dynamic_cast<CameraGame*>(savedCamera)) {
            gpCamera->requestedView = -1;
            gpCamera->requestedCamera = back;
            gpCamera->requestedMode = 0;
            gpCamera->requestedTime = 1.0f;
        }
    }
    savedCamera = nullptr;
    if (gpGameModeScene)
        gpGameModeScene->ReplaySpotCinematic(entry);
    state = kClosed;
    if (inLobby && entry && SpotData::Kind(entry) == SpotData::kChallenge && startChallengeEntry)
        startChallengeEntry();
    else
        UNIMPLEMENTED_ONCE();
}

// Both the close sequence and Release come through here; the saved flag makes the second call do
// nothing, so it cannot overwrite filters changed since. The filter goes back before
// RefilterSpots, which reads it.
void MngMapViewer::RestoreFilters()
{
    if (!filtersSaved)
        return;
    gMapFilter = savedFilter;
    RefilterSpots();
    gMapRestrictionMask = savedMask;
    filtersSaved = 0;
}

// Casts a ray through a screen point, with u and v from 0 to 1 and 0.5 in the middle, and returns
// a point that moves with the mouse. ScrollStep uses only the difference between two such points.
// The result includes the centre, so references taken before and after a scroll are not
// comparable.
bool MngMapViewer::GroundReference(float u, float v, Vec4* out) const
{
    const Camera* current = gMapProjectionTestSeam.currentCamera ? gMapProjectionTestSeam.currentCamera()
                            : gpCamera                        ? gpCamera->GetActiveCamera()
                                                              : nullptr;
    const auto* game = dynamic_cast<const CameraGame*>(current);
    if (!game)
        return false;
    const Vec4 toTarget = game->target - game->position;
    // Size of the view at the target's distance: at distance 100 with a half-angle tangent of 0.5
    // the height is 100, and an aspect of 2 makes the width 200. A u of 0.75 then lies 50 to the
    // right of the middle.
    const float h = 2.0f * std::sqrt(Dot3(toTarget, toTarget)) * game->tanHalfFov;
    const float w = h * game->aspect;
    const Vec4 l = game->world.row[0] * (w * (u - 0.5f)) + game->world.row[1] * (h * (v - 0.5f));
    Vec4 d = l + toTarget;
    d.w = 0.0f;
    const float length = std::sqrt(Dot3(d, d));
    // A ray along the ground meets it nowhere: there is no reference.
    if (!(length > 0.0f) || d.y == 0.0f)
        return false;
    d = d * (1.0f / length);
    *out = centre + l + d * std::fabs(game->position.y / d.y);
    return std::isfinite(out->x) && std::isfinite(out->z);
}

// The rectangle is ordered lowest x, lowest z, highest x, highest z, and each low value must not
// exceed its high one, as std::clamp requires.
void MngMapViewer::ClampCentre(const float rect[4])
{
    centre.x = std::clamp(centre.x, rect[0], rect[2]);
    centre.z = std::clamp(centre.z, rect[1], rect[3]);
}

// Advances the centre by one frame. A running glide has priority and returns before input is
// looked at; otherwise a mouse drag, its after-glide, or the actions and screen edges move the
// centre, in that order of preference. The limits of the zoom level are applied last.
void MngMapViewer::ScrollStep(float dt, const MapScrollInput& input, int32_t level, bool changing, int32_t fromLevel,
                              float progress)
{
    MapScrollController& s = scroll;
    if (s.IsMoving()) {
        s.moveElapsed += dt;
        const float t = s.moveDuration > 0.0f ? std::clamp(s.moveElapsed / s.moveDuration, 0.0f, 1.0f) : 1.0f;
        centre = centre + s.moveVelocity * dt;
        // The end snaps to the target because whole frames can overshoot: a glide of 1 second in
        // steps of 0.4 has covered 1.2 times the way after the third.
        if (t >= 1.0f) {
            s.moveElapsed = -1.0f;
            centre = s.moveTarget;
            if (!(gpScenaric && gpScenaric->GetTutorial().IsRunning()))
                SetMapQuit(1);
        }
        s.scrolled = 1;
        return;
    }
    if (!s.scrollingOn)
        return;
    const float factor = ZoomFactor(level);
    bool dragged = false;
    float axisX = 0.0f, axisZ = 0.0f;
    if (input.levelOneRunning) {
        if (input.pressed) {
            // A new press takes a fresh grab point and stops the glide left over from the last
            // drag.
            grabValid = GroundReference(input.mouse[0], input.mouse[1], &s.grabPoint);
            s.dragVelocity[0] = s.dragVelocity[1] = 0.0f;
        }
        // Levels 1 and 2 take no drag, action or edge input; the externally filled edge axes
        // further down still apply.
        if (level != 1 && level != 2) {
            if (input.held) {
                // Without a ground reference (the view along the ground) nothing moves.
                Vec4 reference;
                if (grabValid && GroundReference(input.mouse[0], input.mouse[1], &reference)) {
                    // The centre follows half of the mouse's way over the ground: a difference of
                    // 4 along x moves it by 2.
                    const float dx = (reference.x - s.grabPoint.x) * 0.5f, dz = (reference.z - s.grabPoint.z) * 0.5f;
                    centre.x -= dx;
                    centre.z += dz;
                    // The grab point is taken again because the reference contains the centre just
                    // moved; with the old point, the map's own shift would count as mouse movement
                    // in the next frame.
                    grabValid = GroundReference(input.mouse[0], input.mouse[1], &s.grabPoint);
                    // A frame of no time keeps the glide it had.
                    if (dt > 0.0f && factor > 0.0f) {
                        s.dragVelocity[0] = dx / (factor * dt);
                        s.dragVelocity[1] = dz / (factor * dt);
                    }
                } else {
                    grabValid = GroundReference(input.mouse[0], input.mouse[1], &s.grabPoint);
                }
                dragged = true;
            } else if (s.dragVelocity[0] != 0.0f || s.dragVelocity[1] != 0.0f) {
                centre.x -= s.dragVelocity[0];
                centre.z += s.dragVelocity[1];
                s.dragVelocity[0] *= 0.9f;
                s.dragVelocity[1] *= 0.9f;
                // The glide loses a tenth per step: 1, 0.9, 0.81 and so on. Without this cut-off
                // the tiny remainder would keep holding off the actions and edges below.
                if (std::fabs(s.dragVelocity[0]) < 0.01f && std::fabs(s.dragVelocity[1]) < 0.01f)
                    s.dragVelocity[0] = s.dragVelocity[1] = 0.0f;
                dragged = true;
            } else {
                axisX = ActionSpeed(input.right) - ActionSpeed(input.left);
                axisZ = ActionSpeed(input.down) - ActionSpeed(input.up);
                const float range = s.maxSpeed - s.minSpeed;
                float edgeX = 0.0f, edgeZ = 0.0f;
                const float mx = input.mouse[0], my = input.mouse[1];
                // The outer 5 percent on each side scroll, faster towards the border: at 0.025 the
                // speed is halfway between lowest and highest. A cursor outside 0 to 1 gives no
                // edge scroll.
                if (mx >= 0.0f && mx <= 0.05f)
                    edgeX = -((0.05f - mx) / 0.05f * range + s.minSpeed);
                else if (mx >= 0.95f && mx <= 1.0f)
                    edgeX = (mx - 0.95f) / 0.05f * range + s.minSpeed;
                if (my >= 0.0f && my <= 0.05f)
                    edgeZ = -((0.05f - my) / 0.05f * range + s.minSpeed);
                else if (my >= 0.95f && my <= 1.0f)
                    edgeZ = (my - 0.95f) / 0.05f * range + s.minSpeed;
                // Edge scrolling waits until the cursor has once been clear of the borders, so one
                // already resting there does not set the map moving.
                if (edgeX == 0.0f && edgeZ == 0.0f)
                    s.edgeArmed = 1;
                if (s.edgeArmed) {
                    axisX += edgeX;
                    axisZ += edgeZ;
                }
            }
        }
    }
    const float range = s.maxSpeed - s.minSpeed;
    const float sx = range * s.edgeAxes[0] / 0.7f + axisX;
    const float sz = range * s.edgeAxes[1] / 0.7f + axisZ;
    // The edge axes are used up by each step, so whoever fills them has to do so again for every
    // frame.
    s.edgeAxes[0] = s.edgeAxes[1] = 0.0f;
    // A drag has already changed the centre, so it must enter this block for the clamp even when
    // both speeds are 0.
    if (sx != 0.0f || sz != 0.0f || dragged) {
        centre.x += factor * sx * dt;
        centre.z += factor * sz * dt;
        ClampCentre(level == 4 ? s.rectangle4 : level == 5 ? s.rectangle5 : s.rectangle);
    }
    if (changing && level == 5) {
        ClampCentre(s.rectangle5);
    } else if (level == 4) {
        // Zooming from level 5 to 4 blends the two limits, so the centre is not thrown to a new
        // border at once: at progress 0.25 the limits are a quarter of level 4's and three
        // quarters of level 5's.
        if (changing && fromLevel == 5) {
            float blend[4];
            for (int i = 0; i < 4; ++i)
                blend[i] = progress * s.rectangle4[i] + (1.0f - progress) * s.rectangle5[i];
            ClampCentre(blend);
        } else {
            ClampCentre(s.rectangle4);
        }
    }
    s.scrolled = 1;
}

void MngMapViewer::Update(float delta, float)
{
    CameraGPS* gps = MapCamera();
    // The camera switch is only requested when opening, so the map counts as shown, and the cursor
    // and panel appear, once the GPS camera is really the active one.
    const bool mapCurrent = gps && gpCamera && gpCamera->GetActiveCamera() == gps;
    switch (state) {
    case kOpened:
        if (mapCurrent) {
            state = kOpen;
            if (MngSpots* s = Spots())
                s->cursorShown = s->panelEnabled = true;
        }
        break;
    case kOpen: {
        if (gpMngCamGPS)
            gpMngCamGPS->streamingByAltitude = 1;
        // Without a GPS camera level 1 is assumed, which allows no mouse or action scrolling.
        const int32_t level = gps ? gps->zoomLevel : 1;
        ScrollStep(delta, ReadMapScrollInput(), level, gps && gps->IsZooming(), gps ? gps->GetFromLevel() : level,
                   gps ? gps->progress : 1.0f);
        if (mapCurrent) {
            gps->SetCenter(centre);
            gps->Update(0.0f, false, false);
        }
        if (copyCentreToSpots)
            if (MngSpots* s = Spots())
                s->cursorWorld = centre;
        break;
    }
    case kClosingWaitWorld:
        // Holds the map on screen until the area under the entry is loaded, so the fade does not
        // lead back into an empty world. Without a world there is nothing to wait for.
        if (gpWorld && !gpWorld->IsAreaLoaded(entryPosition, true, false))
            break;
        // Set first so that this case runs once, and so that a close sequence run directly below
        // can still end in the closed state.
        state = kClosingFade;
        if (MngSpots* s = Spots())
            s->panelEnabled = false;
        if (gpMngCamGPS)
            gpMngCamGPS->streamingByAltitude = 0;
        // The world under the entry streams in full again, around it at once.
        if (gpStreamingManager) {
            gpStreamingManager->sectorRefresh = true;
            gpStreamingManager->fullRefresh = true;
        }
        if (gpWorldStreaming)
            gpWorldStreaming->UpdateOrigin();
        if (gpMngFade)
            gpMngFade->StartFade(MngFade::kFlagRunning | MngFade::kFlagBefore2D, kFadeSeconds,
                                 [this] { RunCloseSequence(); });
        else
            RunCloseSequence();
        break;
    default:
        break;
    }
}

// Spot scenery was switched off on opening, so stopping turns it on again even when the map has
// not been closed.
void MngMapViewer::Stop() { SetSpotBankStreaming(true); }

// Covers a release while the map is still open; after a normal close the filters are already back
// and nothing happens.
void MngMapViewer::Release() { RestoreFilters(); }
