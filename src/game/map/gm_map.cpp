/*
 * Runs the overhead map: a scene mode that looks down on the world through the GPS camera and
 * turns the messages of the "MAP" movie into filter, zoom, target and leave actions. Start picks
 * the opening centre, holds the player's car and switches the world services to their map view;
 * Stop lets the car go again and ends the zoom, the hooks and the map views. The movie arrives
 * later, through OnStreamEvent, so the drawing code has to cope with a null movie as well as a
 * null camera. Messages change the shared filter, cursor and leave state, which Update and Draw
 * read on each frame. A pending leave runs from Update, not from the message handler.
 */
#include "game/map/gm_map.h"

#include "ai/gs_ai.h"
#include "audio/gs_audio.h"
#include "core/logger.h"
#include "flash/entities/flash_render_hooks.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/implementation/flash_draw.h"
#include "flash/implementation/flash_sprite.h"
#include "flash/mng_flash_localize.h"
#include "game/map/map_filter.h"
#include "game/map/map_projection.h"
#include "game/mechanism/race_results.h"
#include "game/overlay_draw_list.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/mng_spots.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_brand_car.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "player_data/career_hooks.h"
#include "player_data/player_save.h"
#include "player_data/saved_road_discovery.h"
#include "render/camera/camera_gps.h"
#include "render/camera/gs_camera.h"
#include "render/heightmap_tile_detail.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "world/gs_aircraft.h"
#include "world/gs_boat.h"
#include "world/gs_world.h"
#include "world/spot_stream.h"
#include "world/streaming_manager.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// Set by the constructor and cleared by the destructor, so it is null before the first map is
// built.
GMMap* gpGMMap = nullptr;
MapDebugSettings gMapDebug;

// The managers are members passed by address, so the mode has to stay at one address while the
// base class holds them. What is switched on in the services here is switched back in the
// destructor, not in Stop, and so lasts as long as the object.
GMMap::GMMap()
{
    RegisterManager(&fontPlayers);
    RegisterManager(&spots);
    RegisterManager(&worldManager);
    RegisterManager(&roadNetwork);
    RegisterManager(&impostor);
    RegisterManager(&impostorSimple);
    RegisterManager(&ocean);
    RegisterManager(&logoDisplay);
    // A plain pointer to a sibling member: it is valid exactly as long as this mode.
    routeTrace.spots = &spots;
    RegisterManager(&routeTrace);
    RegisterManager(&camGps);
    RegisterManager(&sectorName);
    RegisterManager(&viewer);
    SetFadeFlags(kFadeFlags);
    SetWaitFrames(0);
    // While the map lives the camera service knows a view from above owns the screen, no
    // brand car is parked and the AI pool is paused.
    if (gpCamera)
        gpCamera->stateFlags |= GSCamera::kStateOverheadView;
    if (gpBrandCar)
        gpBrandCar->SetSuspended(true);
    if (gpAI)
        gpAI->pool.paused = 1;
    gpGMMap = this;
}

GMMap::~GMMap()
{
    if (demoZones)
        demoZones->Destroy();
    // The complement is computed as an int, so the cast brings it back to the width of the flag
    // byte; the other state bits stay as they are.
    if (gpCamera)
        gpCamera->stateFlags &= uint8_t(~GSCamera::kStateOverheadView);
    if (gpBrandCar)
        gpBrandCar->SetSuspended(false);
    if (gpAI)
        gpAI->pool.paused = 0;
    // The hook was registered with this object as its user data and must not outlive it. Stop
    // already clears the flag, so this serves a mode that is destroyed without a Stop.
    if (hookRegistered)
        gFlashRenderHooks.UnregisterOne(&GMMap::MiniMapHook, kMiniMapHook);
    // If a second map was built before this one goes, the pointer already names the newer one and
    // must be left alone.
    if (gpGMMap == this)
        gpGMMap = nullptr;
}

bool GMMap::Init(EngineInstance* instance)
{
    engine = instance;
    GameModeScene::Init(instance);
    demoZones = NewOverlayDrawList();
    // The 4 and 16 match the four rectangles of four vertices each that DrawDemoZones emits. When
    // the creation fails the list is dropped and the mode still starts: DrawDemoZones and Draw
    // test for null, so just the debug zones are lost.
    if (!demoZones->Create(4, 16, 0, false, "GMMapDemoZones"))
        demoZones.reset();
    return true;
}

// Rebuilds the debug list from scratch on each call. The corners are projected to the screen here
// on the CPU, so the list has to be refilled whenever the camera moves; Update does that while the
// zones are displayed, and Draw submits the result.
void GMMap::DrawDemoZones()
{
    if (!demoZones)
        return;
    demoZones->Reset();
    demoZones->SetMatrix(Matrix44{});
    demoZones->SetMaterial(static_cast<Material*>(FlashDrawEnvironment().flatMaterial));
    const auto rectangle = [this](float x0, float z0, float x1, float z1, float height, uint32_t colour) {
        if (!demoZones->Begin(OverlayDrawList::kTriangleStrip, 4))
            return;
        demoZones->SetColor(colour);
        // The corners run in a zigzag, not around the edge: a triangle strip makes its two
        // triangles from corners 0-1-2 and 1-2-3, which together cover the rectangle. In perimeter
        // order they would overlap and leave a gap.
        const float corners[4][2] = {{x0, z0}, {x1, z0}, {x0, z1}, {x1, z1}};
        for (const auto& c : corners) {
            float u = 0.0f, v = 0.0f;
            ProjectWorldToScreen(Vec4{c[0], height, c[1], 1.0f}, mapCamera, &u, &v);
            demoZones->Vertex(u, v, 0.0f);
        }
        demoZones->End();
    };
    const float area = StreamingManager::kAreaSize;
    // Bounds counted in whole streaming areas: columns 9 and 10 and rows 7 and 8, a block of two
    // by two.
    const float x0 = 9.0f * area, x1 = 11.0f * area, z0 = 7.0f * area, z1 = 9.0f * area;
    rectangle(x0, z0, x1, z1, 300.0f, kZoneRed);
    // The same block, drawn inwards by the debug offsets. A minimum X offset of 1000 moves the
    // left edge 1000 units to the right, and a maximum X offset of 1000 moves the right edge 1000
    // units to the left.
    rectangle(x0 + gMapDebug.minOffsetX, z0 + gMapDebug.minOffsetZ, x1 - gMapDebug.maxOffsetX,
              z1 - gMapDebug.maxOffsetZ, 0.0f, kZoneBlue);
    // Written as origin plus size: x runs from 32350 to 34000 and z from 39800 to 41500. The next
    // one covers x 34800 to 36000 and z 45300 to 45525.
    rectangle(32350.0f, 39800.0f, 32350.0f + 1650.0f, 39800.0f + 1700.0f, 0.0f, kZoneBlue);
    rectangle(34800.0f, 45300.0f, 34800.0f + 1200.0f, 45300.0f + 225.0f, 0.0f, kZoneBlue);
}

void GMMap::GetRememberedPlayerPosition(Vec4* out)
{
    // The scenario service's remembered position, else the built-in one.
    if (gpScenaric) {
        const Vec4& p = gpScenaric->rememberedPlayerPosition;
        // w counts in the sum. An all-zero vector gives 0 and falls through to the built-in
        // position, while (0, 0, 0, 1) gives exactly 1 and is returned; Start's own test of x then
        // turns that one down.
        if (p.x * p.x + p.y * p.y + p.z * p.z + p.w * p.w >= 1.0f) {
            *out = p;
            return;
        }
    }
    *out = Vec4{kMapDefaultPlayerPosition[0], kMapDefaultPlayerPosition[1], kMapDefaultPlayerPosition[2], 1.0f};
}

// A missing camera counts as level one, so callers that hide things at that level also hide them
// without a camera. A zoom that starts from level one counts until it has ended.
bool GMMap::CameraAtLevelOne() const
{
    return !mapCamera || mapCamera->zoomLevel == 1 || (mapCamera->IsZooming() && mapCamera->GetFromLevel() == 1);
}

void GMMap::ShowSprite(const char* path, bool visible)
{
    if (!mapMovie || !mapMovie->HasSprite(path))
        return;
    // Declared empty outside the condition, so that a lock taken inside it lasts until the
    // function returns. Without the Flash service there is no mutex to take and the sprite is
    // changed directly.
    std::unique_lock<std::recursive_mutex> lock;
    if (gpFlash)
        lock = std::unique_lock<std::recursive_mutex>(gpFlash->GetMutex());
    mapMovie->ShowSprite(path, visible);
}

void GMMap::ShowZoomLevel()
{
    if (mapCamera && mapMovie)
        mapCamera->ShowZoomLevel(mapMovie);
}

void GMMap::Start()
{
    GameModeScene::Start();
    // Seen from above the terrain shows its full detail, the sectors' a little finer still.
    if (gpStreamingManager) {
        gpStreamingManager->ForceTerrainDetail(StreamingManager::kForceSectors | StreamingManager::kForceAreas |
                                               StreamingManager::kForceGlobal);
        gpStreamingManager->ScaleTerrainDetail(StreamingManager::kForceSectors, 0.2f);
    }
    // Looked up once and kept for later starts. The cast gives null when the camera under that id
    // is of another type, hence the null tests on mapCamera throughout.
    if (!mapCamera && gpCamera)
        mapCamera = dynamic_cast<CameraGPS*>(gpCamera->FindCamera(GSCamera::kGpsCameraId, nullptr));
    // The tutorial's map step shows the dealers from level 4.
    if (mapCamera && gpScenaric && gpScenaric->GetTutorial().mapFlag) {
        mapCamera->SetZoomLevel(4, 4);
        mapCamera->EndZoom();
    }
    // The map opens where free ride last started the world, or after the login at the
    // remembered position.
    Vec4 centre = gpWorld ? gpWorld->GetStartLocation().row[3] : Vec4{0, 0, 0, 1};
    const int32_t previous = engine ? engine->GetPreviousGameMode() : -1;
    if (previous == GM_LOGIN) {
        Vec4 remembered;
        GetRememberedPlayerPosition(&remembered);
        // An x of exactly 0 is taken as no position, and the world's start location stays the
        // centre.
        if (remembered.x != 0.0f)
            centre = remembered;
    }
    // The centre is a point, so w is forced to 1 whatever the source row held. The viewer and the
    // camera below must be given the same centre.
    centre.w = 1.0f;
    viewer.centre = centre;
    viewer.camera = mapCamera;
    if (mapCamera) {
        mapCamera->SetCenter(centre);
        if (gpCamera && gpCamera->GetActiveCamera() != mapCamera)
            gpCamera->SetView(GSCamera::kGpsCameraId, 0, 1.0f);
    }
    // No spot scenery streams under the map.
    if (gpStreamingManager)
        gpStreamingManager->Spots().SetStreamingWanted(false);
    SetFillHeightmapHoles(false);
    worldManager.mapView = 1;
    // The player's car waits where it stands, held.
    playerPosition = Vec4{0, 0, 0, 1};
    CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    if (car && car->physicsVehicle) {
        // The matrix is read and the hold requested under one physics lock, so the remembered
        // position is the one at which the hold was asked for. Stop writes 2 to the same field to
        // end the hold.
        PhysicsLock lock;
        playerPosition = car->physicsVehicle->GetWorldMatrix().row[3];
        playerPosition.w = 1.0f;
        car->physicsVehicle->holdRequest = 1;
    }
    // Seen from above, every eligible object is an impostor facing up.
    impostor.topViewOnly = 1;
    impostor.allImpostors = 1;
    if (gpAircraft)
        gpAircraft->SetMapView(true);
    if (gpBoat)
        gpBoat->SetMapView(true);
    // The district names stay off the map.
    sectorName.SetEnabled(false);
    // Reset here because the same object can be started again, and a leave left over from the last
    // visit would run on the first update.
    leaveAction = kLeaveNone;
    frameCounter = 0;
    // Roads discovered since the last look may have earned something.
    if (const auto& evaluate = GetCareerHooks().evaluateAchievements)
        evaluate(7);
    // The player labels over the map are not drawn.
    UNIMPLEMENTED_ONCE();
}

void GMMap::Update(float delta, float time)
{
    GameModeScene::Update(delta, time);
    // A reserved step of the update, taken when the camera, the movie and the localisation
    // manager all exist.
    if (mapCamera && mapMovie && gpMngFlashLocalize)
        UNIMPLEMENTED_ONCE();
    // CameraAtLevelOne covers a zoom away from level one, the last term a zoom towards it. Going
    // from 2 to 1 the layer goes off as soon as the zoom starts; going from 1 to 2 it comes on
    // when the zoom ends.
    cursorLayerOn = mapCamera && !CameraAtLevelOne() && !(mapCamera->IsZooming() && mapCamera->GetToLevel() == 1);
    ++frameCounter;
    if (leaveAction != kLeaveNone)
        RunLeaveAction();
    if (gMapDebug.displayZones)
        DrawDemoZones();
    if (gMapDebug.unlockDemoRoads) {
        // Every road of the career becomes discovered again.
        if (IPlayerData* career = MechanismCareer()) {
            SavedRoadDiscovery& roads = career->GetRoadDiscovery();
            roads.Reset();
            roads.MarkAll();
        }
        gMapDebug.unlockDemoRoads = false;
    }
}

void GMMap::Draw(float delta, float time)
{
    GameModeScene::Draw(delta, time);
    // The markers are placed after the scene has been drawn, from the camera state of this frame.
    // The cursor stops following input once a leave is pending.
    if (cursorLayerOn)
        UpdatePlayerMarker();
    UpdateTargetMarker();
    PlaceMiniMapCase();
    if (leaveAction == kLeaveNone)
        UpdateMapCursor(delta);
    // Update has already filled the list this frame; here it is just handed to the scene, if both
    // exist.
    if (gMapDebug.displayZones && demoZones)
        if (DrawList* list = demoZones->GetDrawList())
            if (RenderScene* scene = GetManagerScene(kSceneSunDazzle))
                scene->AddDrawList(list);
}

void GMMap::UpdatePlayerMarker()
{
    if (!mapMovie || !mapMovie->HasSprite("/player"))
        return;
    float x = 0.0f, y = 0.0f;
    // The marker needs a point that projects onto the movie and a real car position. Height and x
    // both have to be near zero for the position to count as missing; z is not looked at.
    const bool on = ProjectWorldToMapMovie(mapCamera, playerPosition, &x, &y) &&
                    (std::fabs(playerPosition.x) >= 0.01f || std::fabs(playerPosition.y) >= 0.01f);
    if (on) {
        // Properties 0 and 1 are a sprite's x and y in the movie's own coordinates. They are left
        // alone when the projection fails, since the sprite is then hidden anyway.
        mapMovie->SetSpriteProperty("/player", 0, x);
        mapMovie->SetSpriteProperty("/player", 1, y);
    }
    ShowSprite("/player", on && !CameraAtLevelOne());
}

void GMMap::UpdateTargetMarker()
{
    if (!mapMovie || !mapMovie->HasSprite("/target"))
        return;
    const GSScenaric::GpsTarget* target = gpScenaric ? &gpScenaric->gpsTarget : nullptr;
    // A target counts when it is set or when its second label has text. This return also
    // guarantees that gpScenaric and mapCamera are not null further down.
    if (CameraAtLevelOne() || !target || (!target->IsSet() && target->secondLabel[0] == 0)) {
        ShowSprite("/target", false);
        return;
    }
    // A target named by its second label alone is not built; it shows like a labelled one.
    if (!target->IsSet())
        UNIMPLEMENTED_ONCE();
    float x = 0.0f, y = 0.0f;
    const bool on = ProjectWorldToMapMovie(mapCamera, gpScenaric->gpsTarget.position, &x, &y);
    if (on) {
        mapMovie->SetSpriteProperty("/target", 0, x);
        mapMovie->SetSpriteProperty("/target", 1, y);
    }
    ShowSprite("/target", on);
}

void GMMap::EnterFreeCursorMode()
{
    // Saved only on the way in. A second "frmo" would otherwise store the free cursor itself as
    // the filter to return to, and leaving the mode would lead straight back into it.
    if (gMapFilter != kMapFilterFreeCursor)
        gMapSavedFilter = gMapFilter;
    gMapFilter = kMapFilterFreeCursor;
    // The cursor starts on the selected entry (where it already is when over it), else in
    // the middle.
    const SpotMapItem* entry = SelectedEntry();
    // Cursor coordinates are fractions of the screen, so 0.5 is the middle. The cursor also stays
    // where it is when the selected entry cannot be projected.
    float u = 0.5f, v = 0.5f;
    if (!entry) {
        cursor[0] = cursor[1] = 0.5f;
    } else if (!gpMngSpots->IsPointOnItem(*entry, cursor) && ProjectWorldToScreen(entry->position, mapCamera, &u, &v)) {
        cursor[0] = u;
        cursor[1] = v;
    }
    if (mapMovie) {
        mapMovie->SetVariableString("/:WhatMode", "free");
        mapMovie->GotoLabel("free", "/curseur", false);
    }
}

void GMMap::EnterSpotMode(SpotMapItem* entry)
{
    if (gpMngSpots) {
        // Has to be read before gMapFilter is overwritten below, or the manager would never learn
        // that the free cursor was left.
        gpMngSpots->returnFromFreeCursor = gMapFilter == kMapFilterFreeCursor;
        gpMngSpots->current = entry;
    }
    gMapFilter = gMapSavedFilter;
    if (mapMovie) {
        mapMovie->SetVariableString("/:WhatMode", "spot");
        const int32_t level = mapCamera ? mapCamera->zoomLevel : 1;
        // The movie's cursor labels run opposite to the zoom levels: level 1 goes to label "5",
        // level 2 to "4" and level 5 to "1". A level outside 1 to 5 has no single-digit label here
        // and leaves the cursor sprite as it is.
        if (level >= 1 && level <= 5) {
            const char label[2] = {char('0' + 6 - level), 0};
            mapMovie->GotoLabel(label, "/curseur", false);
        }
    }
}

// Returns whether there was a mode to leave; in spot mode nothing is touched, so it can be called
// at any time.
bool GMMap::LeaveFreeCursorMode()
{
    if (gMapFilter != kMapFilterFreeCursor)
        return false;
    EnterSpotMode();
    return true;
}

void GMMap::SetFilter(uint8_t filter)
{
    // Must come first: leaving the free cursor writes the saved filter back to gMapFilter, which
    // would undo the new one if it were set earlier.
    LeaveFreeCursorMode();
    gMapFilter = filter;
    if (gpMngSpots)
        gpMngSpots->resortNeeded = true;
}

// With toggle, a target that is already set is cleared and nothing else happens. Otherwise the
// selected entry becomes the target, or, without one, the road under the cursor. "targ" uses the
// toggling form and "tgfo" the replacing one.
void GMMap::SetTarget(bool toggle)
{
    // The target is the scenario service's: the guidance follows it after the map.
    if (!gpScenaric)
        return;
    GSScenaric::GpsTarget& target = gpScenaric->gpsTarget;
    if (toggle && target.IsSet()) {
        target.Clear();
        return;
    }
    if (const SpotMapItem* entry = SelectedEntry()) {
        target.position = entry->position;
        target.spot = entry->spot;
        target.secondLabel[0] = 0;
    } else {
        AiFrame frame;
        const int32_t r = PickRoadUnderCursor(&frame);
        // A pick result of 0 ends a toggle with the target unchanged.
        if (r == 0 && toggle)
            return;
        target.position = frame.row[3];
        target.spot = nullptr;
    }
    target.position.w = 1.0f;
    // The label buffer needs at least 7 bytes: six letters and the terminator.
    std::strcpy(target.label, "finish");
}

void GMMap::ZoomIn()
{
    AiFrame road;
    const bool freeCursor = gMapFilter == kMapFilterFreeCursor;
    // The road is picked before the zoom starts, because the pick depends on the view that the
    // cursor is over at this moment.
    if (freeCursor)
        PickRoadUnderCursor(&road);
    viewer.scroll.scrollingOn = 1;
    if (mapCamera && mapCamera->ZoomIn()) {
        const bool leavingOne = mapCamera->GetFromLevel() == 1;
        // With the free cursor the zoom closes in on the picked road, except when it leaves level
        // one, where the centre is kept.
        if (freeCursor && !leavingOne) {
            Vec4 point = road.row[3];
            point.w = 1.0f;
            viewer.centre = point;
            mapCamera->SetCenter(point);
            float u = 0.0f, v = 0.0f;
            // The projection serves only as a test of whether the point can be shown; u and v are
            // not used. If it can, the cursor's place is remembered, else -1 is stored, which lies
            // outside the 0 to 1 range and so marks "nothing remembered".
            if (ProjectWorldToScreen(point, mapCamera, &u, &v)) {
                rememberedZoomCursor[0] = cursor[0];
                rememberedZoomCursor[1] = cursor[1];
            } else {
                rememberedZoomCursor[0] = rememberedZoomCursor[1] = -1.0f;
            }
        }
    }
    ShowZoomLevel();
}

void GMMap::ZoomOut()
{
    if (mapCamera && mapCamera->ZoomOut()) {
        if (mapCamera->GetToLevel() == 1) {
            viewer.scroll.scrollingOn = 0;
            // The radio falls silent over the globe; the other clients keep their state.
            if (gpAudio) {
                // Takes the radio's bits out of the current mask and keeps the rest: a state of
                // 0111 with a radio mask of 0100 becomes 0011.
                gpAudio->SetClientMuteMask(gpAudio->GetMixState() & ~gpAudio->GetClientMask("ClientRadio"));
            }
        }
        if (gMapFilter == kMapFilterFreeCursor) {
            AiFrame road;
            PickRoadUnderCursor(&road);
            rememberedWorldPoint = road.row[3];
        }
        // A zoom out makes the cursor place remembered by ZoomIn void.
        rememberedZoomCursor[0] = rememberedZoomCursor[1] = -1.0f;
    }
    ShowZoomLevel();
}

// Returns true when the message is handled. The viewer is asked first, but only once it has a host
// movie; a zoom message it accepts goes on to the switch, because the camera's level is changed
// there.
bool GMMap::OnFlashMessage(uint32_t message, FlashPlayer* movie)
{
    if (viewer.hostMovie && viewer.OnFlashMessage(message)) {
        // The viewer took it; zooms still fall to the mode.
        if (message != FlashCode("zoin") && message != FlashCode("zoou"))
            return true;
    }
    switch (message) {
    case FlashCode("map1"):
        SetFilter(1);
        return true;
    case FlashCode("map2"):
        SetFilter(2);
        return true;
    // The filters are single bits, not running numbers, so "map3" selects 4 and "map4" selects 8.
    case FlashCode("map3"):
        SetFilter(4);
        return true;
    case FlashCode("map4"):
        SetFilter(8);
        return true;
    case FlashCode("spmo"):
        EnterSpotMode();
        return true;
    case FlashCode("frmo"):
        EnterFreeCursorMode();
        return true;
    // Unlike "spmo", this does nothing when the free cursor is not active, so the selected entry
    // and the filter survive.
    case FlashCode("fity"):
        LeaveFreeCursorMode();
        return true;
    case FlashCode("maok"):
        if (mapMovie)
            mapMovie->SetVariableString("/:WhatMode", gMapFilter == kMapFilterFreeCursor ? "free" : "spot");
        return true;
    // The spot manager's panels, filter boxes and bookmarks (nothing happens without it).
    case FlashCode("mnok"):
        spots.ClosePanel();
        return true;
    case FlashCode("dcof"):
        // The spot details close with the movie; nothing else keeps them.
        return true;
    case FlashCode("chfi"):
        spots.ApplyFilterBoxes();
        return true;
    case FlashCode("nefi"):
    case FlashCode("prfi"):
        spots.StepFilterGroup(message == FlashCode("nefi"));
        return true;
    case FlashCode("debm"):
        spots.DeleteBookmark();
        return true;
    case FlashCode("stof"):
    case FlashCode("fiin"):
        if (message == FlashCode("fiin"))
            spots.ShowFilterTexts();
        // Only "stof" stops the scrolling; "fiin" writes the present value back. Both switch the
        // interaction off. In the same way "fiou" restores the interaction without turning on
        // scrolling that was off before.
        viewer.scroll.scrollingOn = message == FlashCode("stof") ? 0 : viewer.scroll.scrollingOn;
        interactionOff = 1;
        return true;
    case FlashCode("ston"):
    case FlashCode("fiou"):
        if (message == FlashCode("ston"))
            viewer.scroll.scrollingOn = 1;
        interactionOff = 0;
        return true;
    case FlashCode("targ"):
        SetTarget(true);
        return true;
    case FlashCode("tgfo"):
        SetTarget(false);
        return true;
    case FlashCode("tpok"):
        RefreshTargetFlags();
        return true;
    case FlashCode("zoin"):
        ZoomIn();
        return true;
    case FlashCode("zoou"):
        ZoomOut();
        return true;
    case FlashCode("goin"):
        // Without a selected entry "goin" goes back to free ride.
        LeaveToSpot();
        return true;
    case FlashCode("gofr"):
        PrepareLeave(kLeaveFreeRide, gpWorld ? gpWorld->GetStartLocation().row[3] : Vec4{0, 0, 0, 1});
        return true;
    case FlashCode("gosp"):
        // No entry selected: back to free ride at the world start.
        LeaveFromSpotRoad();
        return true;
    case FlashCode("gotp"): {
        AiFrame road;
        // The destination is the road under the cursor, not the cursor's own ground point; row 3
        // of the frame holds its position.
        PickRoadUnderCursor(&road);
        PrepareLeave(kLeaveTeleport, road.row[3]);
        return true;
    }
    case FlashCode("plse"):
        UNIMPLEMENTED();
        return true;
    default:
        (void)movie;
        return false;
    }
}

void GMMap::OnStreamEvent()
{
    GameModeScene::OnStreamEvent();
    FlashPlayer* movie = gpFlash ? gpFlash->GetLoadedMovie("MAP") : nullptr;
    // Stream events can come many times while the movie stays the same, so it is bound once per
    // pointer. A movie loaded at another address is bound anew.
    if (!movie || movie == mapMovie)
        return;
    BindMapMovie(movie);
}

// The movie must not be null. It can be called again for a new movie: the variables and the spot
// manager are bound each time, while the draw hook is registered only if it is not in place yet.
void GMMap::BindMapMovie(FlashPlayer* movie)
{
    mapMovie = movie;
    if (gpFlash)
        mapMovie->SetVariableString("/:ContactType", gpFlash->GetContactType() ? gpFlash->GetContactType() : "");
    ShowZoomLevel();
    if (!hookRegistered) {
        gFlashRenderHooks.Register(kMiniMapHook, &GMMap::MiniMapHook, this);
        hookRegistered = 1;
    }
    spots.BindMovie(mapMovie);
}

void GMMap::MiniMapHook(FlashDrawTarget*, float, FlashSprite*, void*, FlashRenderState*, const char*)
{
    // The mini-map's picture is not drawn; its box follows the centre (PlaceMiniMapCase).
    UNIMPLEMENTED_ONCE();
}

// Areas are floored, then clamped to the grid: a centre 2.5 areas east gives column 2, and half an
// area west of the origin gives -1, clamped to 0. The clamp comes before the conversion so that a
// huge value fits the integer, and a NaN, which would pass through the clamp, is turned into cell
// 0.
void GMMap::MiniMapCell(const Vec4& centre, int32_t* column, int32_t* row)
{
    // The island's areas, west to east and north (small z) to south.
    const float x = std::floor(centre.x / StreamingManager::kAreaSize);
    const float z = std::floor(centre.z / StreamingManager::kAreaSize);
    *column = std::isfinite(x) ? int32_t(std::clamp(x, 0.0f, float(kMiniMapColumns - 1))) : 0;
    *row = std::isfinite(z) ? int32_t(std::clamp(z, 0.0f, float(kMiniMapRows - 1))) : 0;
}

void GMMap::PlaceMiniMapCase()
{
    if (!mapMovie || !mapCamera || !mapMovie->HasSprite("/mini_map/mm_case"))
        return;
    FlashSpriteRef topLeft, bottomRight;
    // These two sprites mark opposite corners of the mini-map, so its extent comes from the movie
    // and not from constants. If either is missing the box is not moved.
    if (!mapMovie->GetSprite("/mini_map/map_hg", topLeft) || !mapMovie->GetSprite("/mini_map/map_bd", bottomRight))
        return;
    int32_t column = 0, row = 0;
    MiniMapCell(mapCamera->GetCenter(), &column, &row);
    const float x0 = topLeft.GetProperty(0), y0 = topLeft.GetProperty(1);
    const float x1 = bottomRight.GetProperty(0), y1 = bottomRight.GetProperty(1);
    // The corners' distance is split evenly over the grid. With corners at 100 and 200 and ten
    // columns, a cell is 10 wide and column 3 puts the box at 130.
    const float cellWidth = (x1 - x0) / float(kMiniMapColumns), cellHeight = (y1 - y0) / float(kMiniMapRows);
    std::unique_lock<std::recursive_mutex> lock;
    if (gpFlash)
        lock = std::unique_lock<std::recursive_mutex>(gpFlash->GetMutex());
    mapMovie->SetSpriteProperty("/mini_map/mm_case", 0, x0 + cellWidth * float(column));
    mapMovie->SetSpriteProperty("/mini_map/mm_case", 1, y0 + cellHeight * float(row));
}

void GMMap::Stop()
{
    if (gpScenaric)
        gpScenaric->GetTutorial().TakeMapFlag();
    if (hookRegistered) {
        gFlashRenderHooks.UnregisterOne(&GMMap::MiniMapHook, kMiniMapHook);
        // Cleared so that the destructor does not unregister the hook a second time.
        hookRegistered = 0;
    }
    SetFillHeightmapHoles(false);
    if (gpStreamingManager)
        gpStreamingManager->Spots().SetStreamingWanted(true);
    worldManager.mapView = 0;
    GameModeScene::Stop();
    CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    if (car && car->physicsVehicle) {
        PhysicsLock lock;
        // Ends the hold that Start asked for with 1, again under the physics lock.
        car->physicsVehicle->holdRequest = 2;
    }
    if (mapCamera && mapCamera->IsZooming())
        mapCamera->EndZoom();
    // The camera belongs to the camera service and outlives the mode, so a callback left on it
    // would still be called after the map is gone. Release repeats this, and the flag keeps it
    // from being done twice.
    if (hopInstalled && mapCamera) {
        mapCamera->SetViewCallback(nullptr, nullptr);
        hopInstalled = 0;
    }
    impostor.topViewOnly = 0;
    impostor.allImpostors = 0;
    if (gpAircraft)
        gpAircraft->SetMapView(false);
    if (gpBoat)
        gpBoat->SetMapView(false);
}

void GMMap::Release()
{
    GameModeScene::Release();
    if (gpAI) {
        // Without an engine the next mode reads as -1, which counts as leaving for something other
        // than free ride. The bots are kept only on the way to free ride, while the cops are
        // disabled in either case.
        const int32_t next = engine ? engine->GetWishedGameMode() : -1;
        if (next != GM_FREE_RIDE)
            gpAI->pool.DisableBots();
        gpAI->pool.DisableCops();
    }
    if (hopInstalled && mapCamera)
        mapCamera->SetViewCallback(nullptr, nullptr);
    hopInstalled = 0;
    // The list's device buffers go with an explicit destroy, not with the object.
    if (demoZones) {
        demoZones->Destroy();
        demoZones.reset();
    }
}

// Edits the shared debug settings directly. The zones and offsets take effect in the next Update,
// and the unlock box works like a button, since Update unticks it after use.
void GMMap::DrawDebugMenu(float)
{
    ImGui::Checkbox("Free teleport", &gMapDebug.freeTeleport);
    ImGui::Checkbox("Display Zones", &gMapDebug.displayZones);
    ImGui::Checkbox("Unlock demo roads again", &gMapDebug.unlockDemoRoads);
    // The value moves by 100 units per pixel dragged. The limits of 0 and 60000 bind the dragging,
    // but a number typed in can go past them.
    ImGui::DragFloat("Min OffSet X", &gMapDebug.minOffsetX, 100.0f, 0.0f, 60000.0f, "%.3f");
    ImGui::DragFloat("Min OffSet Z", &gMapDebug.minOffsetZ, 100.0f, 0.0f, 60000.0f, "%.3f");
    ImGui::DragFloat("Max OffSet X", &gMapDebug.maxOffsetX, 100.0f, 0.0f, 60000.0f, "%.3f");
    ImGui::DragFloat("Max OffSet Z", &gMapDebug.maxOffsetZ, 100.0f, 0.0f, 60000.0f, "%.3f");
}
