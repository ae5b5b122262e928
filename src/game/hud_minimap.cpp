/*
 * Draws a live map of the island around the player's car and shows it in a placeholder sprite of a
 * Flash movie and on the car's cockpit screen. Update works out the visible rectangle and its
 * matrices from the zoom and the car's place, moves the cursor sprite, then rebuilds one overlay
 * draw list from back to front: map pictures, roads, trail, GPS track, cars, icons. Submit passes
 * that list to the map scene, and the DrawLure callback later paints the scene's target into the
 * movie and places the objectives. Bind must supply the movie and Init the list before Update can
 * draw. Release undoes both, but leaves the callback registered.
 */
#include "game/hud_minimap.h"

#include "ai/ai_road_map.h"
#include "ai/ai_pool.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "core/logger.h"
#include "flash/entities/flash_render_hooks.h"
#include "flash/flash_player.h"
#include "flash/audio/flash_sounds.h"
#include "flash/implementation/flash_sprite.h"
#include "game/mechanism/game_mechanism.h"
#include "game/mng_gps.h"
#include "game/mng_hud.h"
#include "game/overlay_draw_list.h"
#include "game/scenaric/entity/entity_extra_challenge.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_tutorial.h"
#include "player_data/challenge_states.h"
#include "game/mission/mission_settings.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "gs_timer.h"
#include "game/vehicle/vehicle_base.h"
#include "krv_instance.h"
#include "player_data/saved_road_discovery.h"
#include "render/gs_render.h"
#include "render/material.h"
#include "render/render_2dm.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "world/gs_mng_resources.h"
#include "world/area_geometry.h"
#include "world/gs_world.h"
#include "world/streaming_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr int32_t kMinimapFreeRide = 1;
constexpr size_t kMinimapMaterialBytes = 896;
// The bare name is the key the render hook is registered under, while the path below finds the
// sprite in the movie; both must lead to the same sprite.
constexpr const char* kMinimapLure = "mmap_lure";
constexpr const char* kMinimapLurePath = "HUD/minimap/mmap_lure";
// The text an emptied objective marker points at.
constexpr const char kMinimapNoName[] = "";

// Without an engine instance the answer is -1, which differs from the free ride mode, so the free
// ride parts (finish check, icons) stay off.
int32_t MinimapMode()
{
    const MinimapTestSeam& h = GetMinimapTestSeam();
    if (h.modeId)
        return h.modeId();
    return gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1;
}

// Gives the car's place on the ground plane, world x and z. On false the outputs are left as they
// were, so callers preset them to zero.
bool MinimapCarPosition(const MngHud* hud, float* x, float* z)
{
    const MinimapTestSeam& h = GetMinimapTestSeam();
    if (h.carPosition)
        return h.carPosition(x, z);
    if (!hud || !hud->car)
        return false;
    const AiVec4 p = hud->car->GetPosition();
    *x = p.x;
    *z = p.z;
    return true;
}

// The resident area slot under the car: its grid column and row.
bool MinimapCurrentArea(const MngHud* hud, int32_t* column, int32_t* row)
{
    const MinimapTestSeam& h = GetMinimapTestSeam();
    if (h.currentArea)
        return h.currentArea(column, row);
    StreamingManager* streaming = gpWorld ? gpWorld->GetStreamingManager() : nullptr;
    float x = 0.0f, z = 0.0f;
    GridCell cell;
    // The position must lie in a valid grid cell, and the loop below then looks for the slot that
    // holds this cell's area.
    if (!streaming || !MinimapCarPosition(hud, &x, &z) || !StreamingManager::WorldToCell({x, 0.0f, z, 1.0f}, &cell))
        return false;
    for (uint32_t slot = 0; slot < StreamingManager::kAreaSlots; ++slot) {
        const AreaBank& area = streaming->Area(slot);
        // A slot that is still loading does not count, even if its cell matches. The outputs are
        // written on a match alone, so a caller must look at the result before using them.
        if (area.state == AreaBank::kResident && area.cellX == cell.areaX && area.cellZ == cell.areaZ) {
            *column = cell.areaX;
            *row = cell.areaZ;
            return true;
        }
    }
    return false;
}

// Material 0 of a terrain set's material file (null when it has none).
Material* MinimapTerrainMaterial(const TerrainSet& terrain)
{
    return terrain.materials.GetMaterialCount() > 0 ? terrain.materials.GetMaterial(0) : nullptr;
}

// The whole island's map: the level terrain's first material.
Material* MinimapIslandMap()
{
    const MinimapTestSeam& h = GetMinimapTestSeam();
    if (h.islandMap)
        return h.islandMap();
    // The level terrain belongs to the streaming manager, so with no world there is no island
    // picture, and DrawMap leaves that layer out.
    StreamingManager* streaming = gpWorld ? gpWorld->GetStreamingManager() : nullptr;
    return streaming ? MinimapTerrainMaterial(streaming->LevelTerrain()) : nullptr;
}

// The map tile of a resident area: its terrain set's first material.
Material* MinimapAreaTile(int32_t column, int32_t row)
{
    const MinimapTestSeam& h = GetMinimapTestSeam();
    if (h.areaTile)
        return h.areaTile(column, row);
    StreamingManager* streaming = gpWorld ? gpWorld->GetStreamingManager() : nullptr;
    if (!streaming)
        return nullptr;
    for (uint32_t slot = 0; slot < StreamingManager::kAreaSlots; ++slot) {
        AreaBank& area = streaming->Area(slot);
        if (area.state == AreaBank::kResident && area.cellX == column && area.cellZ == row)
            return MinimapTerrainMaterial(area.terrain);
    }
    // An area that is not resident has no tile; DrawMap then skips that square, and whatever was
    // drawn beneath it stays visible.
    return nullptr;
}

// Colours carry alpha in the top byte. A car's pool slot picks the entry modulo 12, so slot 13
// shares entry 1.
constexpr uint32_t kMinimapNetColours[12] = {0xFFFFFFFFu, 0xFF66E0FFu, 0xFFDDAF51u, 0xFF93E754u,
                                             0xFFA4AFC1u, 0xFFFD7B68u, 0xFFFFBA75u, 0xFFFBF999u,
                                             0xFF00007Fu, 0xFF7F007Fu, 0xFF7F7F00u, 0xFF007F7Fu};

// The colour a car of the pool shows in, false when it is not shown.
bool MinimapCarColour(const CarState& car, uint32_t slot, uint32_t* colour)
{
    // The tests run from the general to the particular, and the first that fits decides. The
    // colour may be written even when the result is false, so it has a meaning only on true.
    if (car.simulated != 1) {
        *colour = kMinimapNetColours[slot % 12];
        return gMissionSettings.minimapShowNetPlayers;
    }
    if (car.kind == kCarKindAi) {
        *colour = 0xFF00007Fu; // an opponent
        return true;
    }
    const AiVehicle* v = car.aiVehicle;
    if (!v)
        return false;
    // A cop is green while its controller is the chase one and black otherwise; the mission
    // setting decides whether cops show at all.
    if (v->kind == AiVehicle::kKindCop) {
        *colour = v->controllerType == AiVehicle::kControllerChase ? 0xFF00FF00u : 0xFF000000u;
        return gMissionSettings.minimapShowAI;
    }
    if (v->removalPending || v->kind == AiVehicle::kKindTraffic || v->kind == AiVehicle::kKindRoadBlock ||
        v->kind == AiVehicle::kKindBot)
        return false;
    // The remaining vehicles blink: the whole part of stamp plus game time is tested for odd or
    // even, so the colour flips once per unit of time. With stamp 0.3 and time 4.9 the sum is 5.2,
    // 5 is odd, and the first colour is taken. The stamp shifts the phase from vehicle to vehicle.
    const float now = gpTimer ? gpTimer->GetGameTime() : 0.0f;
    *colour = (int32_t(v->secondTimeStamp + now) & 1) ? 0xFFFF0025u : 0xFF0013FEu;
    return true;
}

// The other cars of the car-state pool.
int32_t MinimapCars(MinimapCar* out, int32_t capacity)
{
    const MinimapTestSeam& h = GetMinimapTestSeam();
    if (h.cars)
        return h.cars(out, capacity);
    if (!gpCarState)
        return 0;
    int32_t n = 0;
    // The walk stops once the output is full, so cars in later slots are dropped rather than
    // written past the end.
    for (uint32_t i = 0; i < GSCarState::kSlots && n < capacity; ++i) {
        if (!gpCarState->IsOccupied(i))
            continue;
        const CarState& car = gpCarState->slots[i];
        // The local player's car is left out because the cursor sprite marks it. Cars without a
        // visible display are skipped as well.
        if (car.IsLocalPlayerCar() || !car.display || !car.display->IsVisible())
            continue;
        uint32_t colour = 0;
        if (!MinimapCarColour(car, i, &colour))
            continue;
        const Vec4 at = car.GetPosition();
        out[n++] = MinimapCar{at.x, at.z, colour};
    }
    return n;
}

// At t 0 the result is a and at t 1 it is b. Values of t outside that range would overshoot, so
// callers clamp it first.
float MinimapLerp(float a, float b, float t) { return a * (1.0f - t) + b * t; }

// The shift sits in the last row, so points are row vectors and in a product the left matrix acts
// first. Both helpers change a few elements of a default Matrix44 and depend on it being the
// identity.
Matrix44 MinimapTranslate(float x, float y)
{
    Matrix44 m;
    m.row[3] = {x, y, 0.0f, 1.0f};
    return m;
}

Matrix44 MinimapScale(float x, float y)
{
    Matrix44 m;
    m.row[0].x = x;
    m.row[1].y = y;
    return m;
}

} // namespace

// One shared set of hooks, created on first use. The helpers above ask it before they touch the
// live game, so a hook that is not set falls through to the real source.
MinimapTestSeam& GetMinimapTestSeam()
{
    static MinimapTestSeam hooks;
    return hooks;
}

HudMinimap::HudMinimap() = default;

HudMinimap::~HudMinimap()
{
    // Release keeps the render hook, which was registered with this object as its user pointer. It
    // has to go here, or the renderer would call DrawLure with a destroyed object.
    Release();
    if (lureHooked)
        gFlashRenderHooks.UnregisterOne(&HudMinimap::DrawLure, kMinimapLure);
}

// Keeps the movie pointer without owning it. The path is the prefix of the cursor sprite's path;
// null becomes an empty prefix, and a path longer than the buffer is cut.
void HudMinimap::Bind(FlashPlayer* player, const char* path)
{
    movie = player;
    std::snprintf(basePath, sizeof basePath, "%s", path ? path : "");
}

void HudMinimap::Init()
{
    // A second init starts over: the first one's files leave the world before new ones come.
    if (drawList || mapMaterials[0]) {
        // Release clears the movie pointer, so it is saved across the call; otherwise a second
        // Init would lose what Bind set and Update would return at once.
        FlashPlayer* bound = movie;
        Release();
        movie = bound;
    }
    // The materials need the render service up (its shader table resolves their shaders).
    if (gpWorld && gpRender && gpRender->IsInstalled()) {
        for (int32_t i = 0; i < kMapMaterials; ++i) {
            // The material is built in place inside this block, so the block must live as long as
            // the material does. Entries 0 to 3 later carry the area tiles and entry 4 the island.
            // A failure at some step frees the block and leaves that entry null, which DrawMap
            // checks before using it.
            uint8_t* memory = static_cast<uint8_t*>(::operator new(kMinimapMaterialBytes, std::align_val_t(16), std::nothrow));
            if (!memory)
                continue;
            std::memset(memory, 0, kMinimapMaterialBytes);
            Material* m = Render2DM::BuildInMemory(memory, kMapMaterialHashcode, 1, 0, 0, 1);
            if (!m) {
                ::operator delete(memory, std::align_val_t(16));
                continue;
            }
            // Depth test and writes off, alpha test on at 250, the slot clamped.
            m->depthMode = 2;
            m->depthWriteMode = 2;
            m->alphaTestMode = 0;
            m->alphaRef = 250;
            if (MaterialLayer* layer = m->GetLayer(0))
                if (TextureSlotSet* set = layer->GetTextureSlot(0)) {
                    set->slotCount = 1;
                    set->slots[0].settings[0] = 1;
                    set->slots[0].settings[4] = 2;
                    set->slots[0].settings[5] = 2;
                }
            auto file = std::make_unique<Render2DM>();
            if (!file->LoadBuilt(memory, kMinimapMaterialBytes)) {
                ::operator delete(memory, std::align_val_t(16));
                continue;
            }
            m->bucketId = 0;
            // The world gets a plain pointer while ownership stays in mapMaterials, so Release has
            // to take the file out of the world before destroying it.
            gpWorld->AddMaterialFile(file.get());
            mapMaterials[i] = std::move(file);
            mapMaterialRecords[i] = m;
            mapMaterialMemory[i] = memory;
        }
    }
    drawList = NewOverlayDrawList();
    // If the list cannot be created, initialised stays false and DrawMap does nothing. Materials
    // already added stay registered until Release, which a later Init calls first when entry 0
    // exists.
    if (!drawList->Create(40, 6144, 600, false, "HudMapRList")) {
        drawList.reset();
        return;
    }
    // Switched on only once the list exists; Release switches the scene off under the same
    // condition, which keeps the two calls paired.
    EnableManagerScene(kMapScene, true);
    // The whole target counts as in use until MeasureLure knows how much of it the placeholder
    // shows.
    targetFraction[0] = targetFraction[1] = 1.0f;
    initialised = true;
    BuildMarkerList();
}

// Takes a snapshot of the spots and extra challenges that may show an icon. Locks, tutorial blocks
// and challenge states are read here and not while drawing, so a change in them appears after the
// next build. markers and markerFilters run in parallel: index i in one belongs to index i in the
// other, and both must grow together.
void HudMinimap::BuildMarkerList()
{
    markers.clear();
    markerFilters.clear();
    markerCount = 0;
    if (!gpScenaric)
        return;
    const SpotTable& spots = gpScenaric->GetSpotTables().world;
    ScenaricTutorial& tutorial = gpScenaric->GetTutorial();
    for (uint32_t i = 0; i < spots.count; ++i) {
        const uint8_t* record = spots.Record(i);
        if (!record || IsSpotLocked(SpotData::Key(record)) || tutorial.IsSpotBlocked(record))
            continue;
        MapMarker m;
        m.position[0] = SpotData::X(record);
        m.position[1] = SpotData::Y(record);
        m.position[2] = SpotData::Z(record);
        m.position[3] = 1.0f;
        // The index is the row in the spot table here, but the challenge's number in the second
        // loop, so it has a meaning only together with the marker's kind.
        m.sourceIndex = int32_t(i);
        m.bookmarkIndex = -1;
        m.spot = record;
        SpotFilterBlock block;
        SpotData::FillFilterBlock(record, &block);
        m.category = block.categories;
        m.challengeBits = uint8_t(block.challengeBits);
        m.serviceBits = uint8_t(block.serviceBits);
        markers.push_back(m);
        markerFilters.push_back(block);
    }
    // Extra challenges are left out as a group while the scripted tutorial runs; spots are tested
    // one by one above.
    if (!tutorial.IsRunning()) {
        for (int32_t i = 0; i < gpScenaric->extraChallengeCount; ++i) {
            auto* e = static_cast<EntityExtraChallenge*>(gpScenaric->GetExtraChallenge(i));
            // Only the low byte of the saved state is compared, so flags in the higher bits do not
            // hide a challenge.
            if (!e || (gPlayerChallengeStates.Get(e->challengeIndex) & 0xFF) != 1 || !e->IsAvailable())
                continue;
            MapMarker m;
            const Vec4 p = e->GetMarkerPosition();
            m.position[0] = p.x;
            m.position[1] = p.y;
            m.position[2] = p.z;
            m.position[3] = 1.0f;
            m.sourceIndex = i;
            m.bookmarkIndex = -1;
            m.instantChallenge = e;
            m.hasEntity = true;
            m.entityType = e->TypeCode();
            SpotFilterBlock block;
            block.categories = SpotFilterBlock::kCategoryChallenge;
            // Bit 0x10 marks an extra challenge. CollectVisibleMarkers tests it in the filter
            // block to take the road from the entity instead of the spot, so it has to be set in
            // the block as well as in the marker.
            block.challengeBits = 0x10;
            m.category = block.categories;
            m.challengeBits = 0x10;
            markers.push_back(m);
            markerFilters.push_back(block);
        }
    }
    markerCount = int32_t(markers.size());
}

// Picks the markers to draw from the view that ComputeView left behind. The results point into
// markers, so they hold only until that vector is rebuilt; the list is emptied on each call for
// this reason.
void HudMinimap::CollectVisibleMarkers()
{
    visibleMarkers.clear();
    const SavedRoadDiscovery* discovery = SavedRoadDiscovery::Current();
    for (size_t i = 0; i < markers.size(); ++i) {
        MapMarker& m = markers[i];
        // The test is a circle through the corners of the view, so a rotated map has no bare
        // corners. An 800 by 800 view gives 400 * 400 + 400 * 400 = 320000, a radius of about 566
        // units. Working with squares saves the root.
        const float dx = m.position[0] - viewCentre[0], dz = m.position[2] - viewCentre[1];
        if (dx * dx + dz * dz > viewRadiusSquared || !gSpotFilter.Accepts(markerFilters[i], false))
            continue;
        int32_t road = 0, segment = 0;
        if (markerFilters[i].challengeBits & 0x10) {
            auto* e = static_cast<EntityExtraChallenge*>(const_cast<void*>(m.instantChallenge));
            // A negative road means the challenge has not been tied to a road yet; the search is
            // done the first time it comes into view and the result is kept in the entity.
            if (e && e->nearestRoad < 0)
                e->SnapToRoad();
            road = e ? e->nearestRoad : 0;
            segment = e ? e->nearestSegment : 0;
        } else if (m.spot) {
            road = SpotData::RoadId(m.spot);
            segment = SpotData::Segment(m.spot);
        }
        // Icons on undiscovered or inaccessible roads stay hidden. A road number of 0 or less
        // means no road is known, and such a marker passes without this test.
        if (road > 0 && (SavedRoadDiscovery::IsSegmentUndiscovered(discovery, uint32_t(road), uint32_t(segment)) ||
                         !SavedRoadDiscovery::IsRoadAccessible(uint32_t(road))))
            continue;
        visibleMarkers.push_back(&m);
    }
}

// Draws the spot and challenge icons in world coordinates, so the map matrix set by DrawMap moves
// and turns them with the map.
void HudMinimap::DrawIcons()
{
    // The settled whole-island view has no icons. While the change to it is still running they are
    // drawn, so that they can fade out.
    if ((zoomLevel == 0 && zoomTransition >= 1.0f) || !gpMngLogoDisplay || !drawList)
        return;
    const float t = std::clamp(zoomTransition, 0.0f, 1.0f);
    // Full strength is 191 of 255. Icons fade in when going from zoom 0 to 1 and out from 3 to 0;
    // halfway, at t 0.5, both give 95.
    float alpha = 191.0f;
    if (t < 1.0f && previousZoomLevel == 0 && zoomLevel == 1)
        alpha = t * 191.0f;
    else if (t < 1.0f && previousZoomLevel == 3 && zoomLevel == 0)
        alpha = (1.0f - t) * 191.0f;
    const uint32_t colour = uint32_t(alpha) << 24 | 0xFFFFFFu;
    CollectVisibleMarkers();
    Material* atlas = GetIconAtlas(3);
    if (!atlas || visibleMarkers.empty())
        return;
    drawList->SetMaterial(atlas);
    if (!drawList->Begin(OverlayDrawList::kTriangleStrip, uint32_t(4 * visibleMarkers.size())))
        return;
    drawList->SetColor(colour);
    float pw = 0, ph = 0, cw = 0, ch = 0;
    ZoomSize(previousZoomLevel, &pw, &ph);
    ZoomSize(zoomLevel, &cw, &ch);
    // Half the icon's width and height in world units. The factor is 1/800, so the closest zoom
    // gives 22.5 by 29.925 and a 16384 view 460.8 across. Growing with the view keeps an icon the
    // same size on screen, and blending keeps it steady while the zoom changes.
    const float l = MinimapLerp(pw, cw, t) * 0.00125f * 22.5f;
    const float m = MinimapLerp(ph, ch, t) * 0.00125f * 29.925f;
    bool first = true;
    for (const MapMarker* marker : visibleMarkers) {
        const IconCell cell = GetMarkerIcon(marker, 3);
        // The icons share one strip; the restart between two of them keeps them from being joined
        // by stray triangles.
        if (!first)
            drawList->RestartStrip();
        first = false;
        const float x = marker->position[0], z = marker->position[2];
        drawList->SetTexCoord(cell.u0, cell.v0);
        drawList->Vertex(x - l, z - m, 0.0f);
        drawList->SetTexCoord(cell.u0, cell.v1);
        drawList->Vertex(x - l, z + m, 0.0f);
        drawList->SetTexCoord(cell.u1, cell.v0);
        drawList->Vertex(x + l, z - m, 0.0f);
        drawList->SetTexCoord(cell.u1, cell.v1);
        drawList->Vertex(x + l, z + m, 0.0f);
    }
    drawList->End();
}

// May be called repeatedly, since each part is tested before it is taken down. The order matters:
// the car's screen lets go of the map first, then the scene and list end, then the materials leave
// the world before they are unloaded and their memory is freed.
void HudMinimap::Release()
{
    initialised = false;
    if (mapGivenToCar) {
        if (CarState* car = hud ? hud->car : nullptr; car && car->display)
            car->display->BindGpsScreen(nullptr);
        mapGivenToCar = false;
    }
    if (drawList) {
        EnableManagerScene(kMapScene, false);
        drawList->Destroy();
        drawList.reset();
    }
    for (int32_t i = 0; i < kMapMaterials; ++i) {
        if (mapMaterials[i]) {
            // The world may already be gone at shutdown; the file is still unloaded and destroyed
            // then.
            if (gpWorld)
                gpWorld->RemoveMaterialFile(mapMaterials[i].get());
            mapMaterials[i]->Unload();
            mapMaterials[i].reset();
        }
        // The block came from the aligned form of operator new, so it must be freed with the same
        // alignment, and only after the file that was loaded from it.
        if (mapMaterialMemory[i])
            ::operator delete(mapMaterialMemory[i], std::align_val_t(16));
        mapMaterialMemory[i] = nullptr;
        mapMaterialRecords[i] = nullptr;
    }
    markers.clear();
    markerFilters.clear();
    visibleMarkers.clear();
    markerCount = 0;
    // With no movie both Update and DrawLure return at once, which keeps the still registered hook
    // harmless until the destructor removes it.
    movie = nullptr;
}

// Steps through the levels 0, 1, 2, 3 and back to 0, whole island to closest. Pressing during a
// change starts the next blend from the level that was being approached, not from the size then on
// screen.
void HudMinimap::CycleZoom()
{
    if (gpFlashSounds)
        gpFlashSounds->PlayMessageSound("gps_zoom", false);
    previousZoomLevel = zoomLevel;
    zoomTransition = 0.0f;
    zoomLevel = (zoomLevel + 1) % 4;
}

// Side lengths of the view in world units. Level 0 and levels out of range give the whole island,
// whose width and height may differ; the others are squares.
void HudMinimap::ZoomSize(int32_t zoom, float* width, float* height)
{
    static const float kSizes[4] = {0.0f, 16384.0f, 3072.0f, 800.0f};
    if (zoom <= 0 || zoom > 3) {
        *width = kWorldWidth;
        *height = kWorldHeight;
        return;
    }
    *width = *height = kSizes[zoom];
}

// Works out the view for one zoom level: its world rectangle, the same rectangle as fractions of
// the island, and the cursor's place in it from 0 to 1. Without a positive island size the default
// view is returned, as the divisions need one.
MinimapZoomView HudMinimap::GetZoomView(int32_t zoom, float width, float height, float x, float z)
{
    MinimapZoomView v;
    if (width <= 0.0f || height <= 0.0f)
        return v;
    if (zoom <= 0 || zoom > 3) {
        v.u1 = v.v1 = 1.0f;
        v.cu = x / width;
        v.cv = z / height;
        v.xmax = width;
        v.zmax = height;
        return v;
    }
    float s = 0.0f;
    ZoomSize(zoom, &s, &s);
    // One axis: the square stays inside the island, the cursor moves off centre instead.
    auto axis = [s](float centre, float limit, float* lo, float* hi, float* cursor) {
        *cursor = 0.5f;
        *lo = centre - s * 0.5f;
        *hi = centre + s * 0.5f;
        // With s 800 and the centre at 100 the square would run from -300 to 500. It is pushed to
        // 0..800 and the cursor becomes 0.5 - 300 / 800 = 0.125, which is again 100 / 800.
        if (*lo < 0.0f) {
            *cursor = 0.5f - (-*lo) / s;
            *hi += -*lo;
            *lo = 0.0f;
        }
        // The far edge mirrors this: with limit 10000 and centre 9900 the square ends as
        // 9200..10000 and the cursor at 0.875. The square must not exceed the island, or this step
        // would push lo below zero.
        if (*hi > limit) {
            *cursor = (*hi - limit) / s + 0.5f;
            *lo -= *hi - limit;
            *hi = limit;
        }
    };
    axis(x, width, &v.xmin, &v.xmax, &v.cu);
    axis(z, height, &v.zmin, &v.zmax, &v.cv);
    v.u0 = v.xmin / width;
    v.v0 = v.zmin / height;
    v.u1 = v.xmax / width;
    v.v1 = v.zmax / height;
    return v;
}

// Blends the views of the old and new zoom level and builds the matrices the drawing depends on,
// so it has to run before the cursor, the objectives and DrawMap use them. Without a car both
// views keep their default values.
void HudMinimap::ComputeView(float* cu, float* cv)
{
    const float t = std::clamp(zoomTransition, 0.0f, 1.0f);
    float x = 0.0f, z = 0.0f;
    const bool car = MinimapCarPosition(hud, &x, &z);
    MinimapZoomView a, b;
    if (car) {
        a = GetZoomView(previousZoomLevel, kWorldWidth, kWorldHeight, x, z);
        b = GetZoomView(zoomLevel, kWorldWidth, kWorldHeight, x, z);
    }
    viewUV[0] = MinimapLerp(a.u0, b.u0, t);
    viewUV[1] = MinimapLerp(a.v0, b.v0, t);
    viewUV[2] = MinimapLerp(a.u1, b.u1, t);
    viewUV[3] = MinimapLerp(a.v1, b.v1, t);
    viewMin[0] = MinimapLerp(a.xmin, b.xmin, t);
    viewMax[0] = MinimapLerp(a.xmax, b.xmax, t);
    viewMin[1] = MinimapLerp(a.zmin, b.zmin, t);
    viewMax[1] = MinimapLerp(a.zmax, b.zmax, t);
    // This is the middle of the rectangle, not the car: near the coast the two differ, because the
    // view stops at the island's edge.
    viewCentre[0] = (viewMin[0] + viewMax[0]) * 0.5f;
    viewCentre[1] = (viewMin[1] + viewMax[1]) * 0.5f;
    const float hw = (viewMax[0] - viewMin[0]) * 0.5f, hh = (viewMax[1] - viewMin[1]) * 0.5f;
    viewRadiusSquared = hw * hw + hh * hh;
    viewRadius = std::sqrt(viewRadiusSquared);
    Matrix44 m;
    const bool rotate = hud && hud->rotateMap;
    const float angle = hud ? hud->mapAngle : 0.0f;
    if (rotate) {
        Matrix44 r;
        RotateZ(r, angle);
        // World x and z become matrix x and y. The map turns about the view's centre, then moves
        // the view's corner to 0, then shrinks to 0..1: with a corner at 9200 and a width of 800,
        // x 9900 ends at 0.875 when nothing is turned.
        m = MatrixMultiply(MatrixMultiply(MinimapTranslate(-viewCentre[0], -viewCentre[1]), r),
                           MinimapTranslate(viewCentre[0], viewCentre[1]));
    }
    m = MatrixMultiply(m, MinimapTranslate(-viewMin[0], -viewMin[1]));
    const float w = viewMax[0] - viewMin[0], h = viewMax[1] - viewMin[1];
    // An empty view scales to zero instead of dividing by zero.
    m = MatrixMultiply(m, MinimapScale(w != 0.0f ? 1.0f / w : 0.0f, h != 0.0f ? 1.0f / h : 0.0f));
    mapMatrix = m;
    // The area tiles are placed directly in 0..1 view units, so they need just the turn, made
    // about the middle at 0.5, 0.5.
    tileMatrix = Matrix44{};
    if (rotate) {
        Matrix44 r;
        RotateZ(r, angle);
        tileMatrix = MatrixMultiply(MatrixMultiply(MinimapTranslate(-0.5f, -0.5f), r), MinimapTranslate(0.5f, 0.5f));
    }
    // The cursor goes through the finished matrix and not through cu and cv of the views, so it
    // follows the turn of the map too.
    const Vec4 p = MatrixTransform({x, z, 0.0f, 1.0f}, mapMatrix);
    *cu = p.x;
    *cv = p.y;
}

// Keeps the car's path in a ring: trailTail is the oldest point and trailHead the newest. A point
// closer to the newest than the spacing is dropped, so a parked car does not fill the ring.
void HudMinimap::AddTrailPoint(float x, float z)
{
    if (trailCount == 0) {
        trailTail = trailHead = 0;
        trailPoints[0][0] = x;
        trailPoints[0][1] = z;
        trailCount = 1;
        return;
    }
    const float dx = x - trailPoints[trailHead][0], dz = z - trailPoints[trailHead][1];
    if (dx * dx + dz * dz < trailSpacingSquared)
        return;
    trailHead = (trailHead + 1) % kTrailPoints;
    // Once the ring is full the head runs into the tail; the oldest point is given up and the
    // count stays. In a ring of 4 the fifth point would land in place 0 and the tail would move to
    // 1.
    if (trailHead == trailTail)
        trailTail = (trailTail + 1) % kTrailPoints;
    else
        ++trailCount;
    trailPoints[trailHead][0] = x;
    trailPoints[trailHead][1] = z;
}

// In free ride, reacts to the car reaching an objective called "finish": the marker's name is
// replaced and the GPS plays its arrival prompt.
void HudMinimap::CheckFinishMarkers(const float car[4])
{
    if (!hud || MinimapMode() != kMinimapFreeRide)
        return;
    for (HudObjectiveMarker& marker : hud->objectives) {
        if (!marker.name || std::strcmp(marker.name, "finish") != 0)
            continue;
        float d2 = 0.0f;
        // The distance takes in the fourth component as well, so the car's w must be comparable
        // with the marker's; this is why Update copies the full position when it has a car.
        for (int32_t i = 0; i < 4; ++i)
            d2 += (marker.position[i] - car[i]) * (marker.position[i] - car[i]);
        if (d2 >= kFinishRadius * kFinishRadius)
            continue;
        if (gpScenaric) {
            // The scenaric service holds a marker and spot of its own, which are reset together
            // with the HUD's. The replacement name has static storage, so the pointers can be
            // kept.
            gpScenaric->mapMarkers[1].name = kMinimapNoName;
            gpScenaric->markerSpot = nullptr;
        }
        marker.name = kMinimapNoName;
        if (gps)
            gps->PlayArrivalPrompt();
    }
}

// One frame of the map. The view comes first because the cursor, trail and drawing build on it.
// The map is drawn even when the movie has no placeholder, since the cockpit screen shows it too.
void HudMinimap::Update(float delta)
{
    if (!movie)
        return;
    // A change of zoom ends after a total delta of 0.5. The value goes on growing past 1, so its
    // users clamp it or compare it with 1.
    zoomTransition += 2.0f * delta;
    lureVisible = movie->HasSprite(kMinimapLurePath);
    // The movie can drop the placeholder. Clearing the flag makes its return go through the
    // measuring and registering below again.
    if (!lureVisible && lureHooked) {
        gFlashRenderHooks.UnregisterOne(&HudMinimap::DrawLure, kMinimapLure);
        lureHooked = false;
    }
    float cu = 0.0f, cv = 0.0f;
    ComputeView(&cu, &cv);
    cu = std::max(cu, 0.0f);
    cv = std::max(cv, 0.0f);
    float x = 0.0f, z = 0.0f;
    if (MinimapCarPosition(hud, &x, &z)) {
        float car[4] = {x, 0.0f, z, 0.0f};
        if (hud && hud->car) {
            const AiVec4 p = hud->car->GetPosition();
            car[0] = p.x;
            car[1] = p.y;
            car[2] = p.z;
            car[3] = p.w;
        }
        CheckFinishMarkers(car);
    }
    if (lureVisible) {
        FlashSpriteRef lure;
        if (movie->GetSprite(kMinimapLurePath, lure)) {
            float rect[4] = {};
            lure.GetMatrix(kFlashPropScreenRect, rect);
            // The position is read each frame so that the picture follows a moving placeholder;
            // the width and height come from MeasureLure.
            lureRect[0] = rect[0];
            lureRect[1] = rect[1];
        }
        if (!lureHooked) {
            // Measured before the hook is registered, because DrawLure needs the rectangle's size
            // and the used part of the target, and GiveMapToCar passes that part on.
            MeasureLure();
            gFlashRenderHooks.Register(kMinimapLure, &HudMinimap::DrawLure, this);
            lureHooked = true;
            GiveMapToCar();
        }
        char path[80];
        std::snprintf(path, sizeof path, "%s/cursor", basePath);
        // Together with the lower limit set above, this keeps the cursor inside the placeholder;
        // lurePixels turns the 0..1 place into movie pixels.
        movie->SetSpriteProperty(path, kFlashPropX, std::min(1.0f, cu) * lurePixels[0]);
        movie->SetSpriteProperty(path, kFlashPropY, std::min(1.0f, cv) * lurePixels[1]);
        UpdateDealerLogo(delta);
    }
    // Tried again each frame until there is a car with a display to take the map.
    if (!mapGivenToCar)
        GiveMapToCar();
    // Added before DrawMap so that the newest point is already part of this frame's trail.
    if (MinimapCarPosition(hud, &x, &z))
        AddTrailPoint(x, z);
    DrawMap();
}

void HudMinimap::UpdateDealerLogo(float delta)
{
    if (!gpMngLogoDisplay)
        return;
    // At a car or bike dealer the player's mechanism reports, the dealer's brands take turns.
    const auto* player = dynamic_cast<const PlayerGameMech*>(raceMechanism);
    // A mechanism of another type gives null from the cast and counts as being at no dealer, which
    // hides the logo below.
    const uint8_t* spot = player && player->GetState() == 4 ? player->GetCurrentSpot() : nullptr;
    if (!spot || (SpotData::Kind(spot) != 1 && SpotData::Kind(spot) != 2)) {
        gpMngLogoDisplay->HideBrandLogo(movie, nullptr);
        return;
    }
    // The time runs only while the player is at a dealer and is not reset on leaving, so the next
    // visit goes on from where it stood.
    logoTime += delta;
    const uint8_t* brand = PickDealerBrand(dealerBrands, SpotData::Key(spot), logoTime);
    if (const char* name = BrandRowName(brand))
        gpMngLogoDisplay->ShowBrandLogo(movie, name, nullptr);
}

// Measures the placeholder again and binds the car's screen anew, since the part of the target in
// use may have changed. The result is true even when there was nothing to do.
bool HudMinimap::Refresh()
{
    if (movie && lureHooked && movie->HasSprite(kMinimapLurePath)) {
        MeasureLure();
        GiveMapToCar();
    }
    return true;
}

// Reads the placeholder's size and derives how much of the 256 pixel target is needed. Without a
// movie or sprite the earlier values stay in force.
void HudMinimap::MeasureLure()
{
    if (!movie)
        return;
    FlashSpriteRef lure;
    if (!movie->GetSprite(kMinimapLurePath, lure))
        return;
    float rect[4] = {};
    lure.GetMatrix(kFlashPropScreenRect, rect);
    lureRect[2] = rect[2];
    lureRect[3] = rect[3];
    // The placeholder's size in pixels (its bounds in twips / 20): the movie's local rectangle
    // is in pixels already, so it is taken as it is.
    float bounds[4] = {};
    lure.GetMatrix(kFlashPropLocalRect, bounds);
    lurePixels[0] = bounds[2];
    lurePixels[1] = bounds[3];
    if (gpRender) {
        // rect[2] is a share of the screen width: on a 1280 wide screen 0.15 gives 192 pixels, so
        // 192 / 256 = 0.75 of the target is used. Larger placeholders stop at the full target and
        // are stretched.
        targetFraction[0] = std::min(1.0f, float(gpRender->width) * rect[2] / 256.0f);
        targetFraction[1] = std::min(1.0f, float(gpRender->height) * rect[3] / 256.0f);
    }
    // The map is drawn into the part of the target that the placeholder shows (a texel more,
    // so that its edge samples the map): drawn over the whole target, the placeholder would
    // show a corner of the view, with the car away from the cursor.
    if (SceneViewport* view = GetManagerSceneViewport(kMapScene)) {
        view->width = std::min(1.0f, targetFraction[0] + 1.0f / 256.0f);
        view->height = std::min(1.0f, targetFraction[1] + 1.0f / 256.0f);
    }
}

void HudMinimap::GiveMapToCar()
{
    // The cockpit screen of the player's car shows the map target, as far as it is in use.
    CarState* car = hud ? hud->car : nullptr;
    if (!car || !car->display)
        return;
    car->display->BindGpsScreen(GetManagerSceneBitmap(kMapScene), targetFraction[0], targetFraction[1]);
    mapGivenToCar = true;
}

// Draws one textured rectangle as a strip of four vertices, in the units of the matrix currently
// set. Material, colour and matrix must be set before the call, because the primitive takes them
// as they stand.
void HudMinimap::DrawQuad(float u0, float v0, float u1, float v1, float x0, float y0, float x1, float y1)
{
    if (!drawList || !drawList->Begin(OverlayDrawList::kTriangleStrip, 4))
        return;
    drawList->SetTexCoord(u0, v1);
    drawList->Vertex(x0, y1, 0.0f);
    drawList->SetTexCoord(u1, v1);
    drawList->Vertex(x1, y1, 0.0f);
    drawList->SetTexCoord(u0, v0);
    drawList->Vertex(x0, y0, 0.0f);
    drawList->SetTexCoord(u1, v0);
    drawList->Vertex(x1, y0, 0.0f);
    drawList->End();
}

// Rebuilds the list for this frame from the back to the front; later parts cover earlier ones, so
// the order of the calls decides what is visible.
void HudMinimap::DrawMap()
{
    if (!initialised || !drawList)
        return;
    drawList->Reset();
    drawList->SetMatrix(mapMatrix);
    // The island picture serves levels 0 and 1, and also the way to level 2 until the change is
    // finished. After that the area tiles take over.
    if (zoomLevel <= 1 || (zoomLevel == 2 && zoomTransition < 1.0f)) {
        Material* island = MinimapIslandMap();
        MaterialLayer* from = island ? island->GetLayer(0) : nullptr;
        TextureSlotSet* fromSet = from ? from->GetTextureSlot(0) : nullptr;
        if (fromSet && fromSet->slots[0].bitmap && mapMaterialRecords[4]) {
            if (MaterialLayer* to = mapMaterialRecords[4]->GetLayer(0))
                if (TextureSlotSet* toSet = to->GetTextureSlot(0)) {
                    // The picture is borrowed: its bitmap is put into the map's own material,
                    // which has the depth, alpha and clamp settings the map needs. Doing this each
                    // frame follows the bitmap if streaming replaces it.
                    toSet->slots[0].bitmap = fromSet->slots[0].bitmap;
                    toSet->slots[0].hashcode = fromSet->slots[0].hashcode;
                }
            drawList->SetMaterial(mapMaterialRecords[4]);
            drawList->SetColor(0xFFFFFFFFu);
            DrawQuad(0, 0, 1, 1, 0, 0, kWorldWidth, kWorldHeight);
        }
    }
    if (zoomLevel >= 1) {
        drawList->SetMatrix(tileMatrix);
        int32_t column = 0, row = 0;
        // With no resident area under the car the list ends here, so roads, trail, cars and icons
        // are missing from this frame too.
        if (!MinimapCurrentArea(hud, &column, &row))
            return;
        const float area = StreamingManager::kAreaSize;
        const float w = viewMax[0] - viewMin[0], ht = viewMax[1] - viewMin[1];
        if (w <= 0.0f || ht <= 0.0f)
            return;
        // Four tiles are drawn, two by two, and the half of the area the centre lies in chooses
        // the neighbour. In area units, centre 3.3 with column 3 takes columns 2 and 3, while 3.7
        // takes 3 and 4. This covers at least half an area on either side of the centre.
        if (viewCentre[0] < (float(column) + 0.5f) * area)
            column -= 1;
        if (viewCentre[1] < (float(row) + 0.5f) * area)
            row -= 1;
        const int32_t tiles[4][2] = {{column, row}, {column + 1, row}, {column, row + 1}, {column + 1, row + 1}};
        for (int32_t i = 0; i < 4; ++i) {
            const int32_t c = tiles[i][0], r = tiles[i][1];
            // At the edge of the island some of the four lie outside the grid.
            if (c < 0 || r < 0 || c >= StreamingManager::kAreasX || r >= StreamingManager::kAreasZ)
                continue;
            Material* tile = MinimapAreaTile(c, r);
            MaterialLayer* from = tile ? tile->GetLayer(0) : nullptr;
            TextureSlotSet* fromSet = from ? from->GetTextureSlot(0) : nullptr;
            if (!fromSet || !mapMaterialRecords[i])
                continue;
            if (MaterialLayer* to = mapMaterialRecords[i]->GetLayer(0))
                if (TextureSlotSet* toSet = to->GetTextureSlot(0)) {
                    toSet->slots[0].bitmap = fromSet->slots[0].bitmap;
                    toSet->slots[0].hashcode = fromSet->slots[0].hashcode;
                }
            drawList->SetMaterial(mapMaterialRecords[i]);
            drawList->SetColor(0xFFFFFFFFu);
            // Puts the tile's corner into view units: a tile that starts 200 units right of the
            // corner of an 800 unit view begins at 0.25. The added placeholder pixel makes
            // neighbours overlap, so no gap shows between them.
            const float x0 = (float(c) * area - viewMin[0]) / w, y0 = (float(r) * area - viewMin[1]) / ht;
            DrawQuad(0, 0, 1, 1, x0, y0, x0 + area / w + 1.0f / lurePixels[0], y0 + area / ht + 1.0f / lurePixels[1]);
        }
    }
    // Back to world units: from here on the callees pass plain world x and z as vertices.
    drawList->SetMatrix(mapMatrix);
    if (zoomLevel == 3)
        DrawRoads();
    DrawTrail();
    if (gps)
        gps->DrawTrack(mapMatrix, drawList.get());
    DrawCars();
    if (MinimapMode() == kMinimapFreeRide)
        DrawIcons();
}

// Draws the road network near the view as one line strip. It runs over the same grid entries
// twice, first to count vertices and then to emit them, and both passes must skip the same
// segments.
void HudMinimap::DrawRoads()
{
    const AiRoadGrid* grid = gpAI ? gpAI->roadMap.Grid() : nullptr;
    if (!grid || !drawList)
        return;
    const AiRoadGridCell* cells[6] = {};
    const int32_t n = grid->CollectCells(cells, 6, AiPoint(viewMin[0], 0, viewMin[1]), AiPoint(viewMax[0], 0, viewMax[1]));
    uint32_t alpha = 255;
    // Roads fade in while the closest level is being approached: at t 0.25 the alpha is 63.
    if (zoomTransition < 1.0f) {
        const float t = std::max(0.0f, zoomTransition);
        if (zoomLevel == 3)
            alpha = uint32_t(t * 255.0f);
        else if (previousZoomLevel == 3)
            alpha = uint32_t((1.0f - t) * 255.0f);
    }
    const SavedRoadDiscovery* discovery = SavedRoadDiscovery::Current();
    // The vertex budget first: nothing is drawn when the list lacks room.
    uint32_t budget = 0;
    for (int32_t c = 0; c < n; ++c)
        for (uint32_t e = 0; e < cells[c]->entryCount; ++e) {
            const AiRoadGridCellEntry& entry = cells[c]->Entries()[e];
            const AiRoadSegment* s = entry.road ? entry.road->Segment(int32_t(entry.segment)) : nullptr;
            // Control points come as 4 for one curve piece and 3 more for each further one, so
            // this counts the knots: 4 points give 2, which reserves 2 * 2 + 4 = 8 vertices.
            const int32_t pieces = s ? (s->controlPointCount + 2) / 3 : 0;
            if (pieces >= 2)
                budget += uint32_t(2 * pieces + 4);
        }
    // A primitive takes the material set when it begins: the tiles' is put away first.
    drawList->SetMaterial(nullptr);
    if (!budget || !drawList->Begin(OverlayDrawList::kLineStrip, budget))
        return;
    for (int32_t c = 0; c < n; ++c)
        for (uint32_t e = 0; e < cells[c]->entryCount; ++e) {
            const AiRoadGridCellEntry& entry = cells[c]->Entries()[e];
            AiRoad* road = entry.road;
            const int32_t index = int32_t(entry.segment);
            const AiRoadSegment* s = road ? road->Segment(index) : nullptr;
            const int32_t pieces = s ? (s->controlPointCount + 2) / 3 : 0;
            if (pieces < 2)
                continue;
            // A road that is undiscovered or not accessible is drawn in a darker colour, not left
            // out.
            const bool open = !SavedRoadDiscovery::IsSegmentUndiscovered(discovery, road->id, uint32_t(index)) &&
                              SavedRoadDiscovery::IsRoadAccessible(road->id);
            const uint32_t colour = alpha << 24 | (open ? 0x00C8FFu : 0x00647Fu);
            const AiVec4 first = s->Knot(0);
            // One strip holds the segments of many roads. Starting and ending each segment with a
            // fully transparent vertex hides the line that joins it to the next.
            drawList->SetColor(0);
            // A road's first segment starts at the centre of its junction, closing the gap between
            // junction and first knot. The point is given twice, transparent and then coloured, so
            // the line has full colour from there.
            if (index == 0 && road->start) {
                const AiVec4 j = road->start->Centre();
                drawList->Vertex(j.x, j.z, 0.0f);
                drawList->SetColor(colour);
                drawList->Vertex(j.x, j.z, 0.0f);
            } else {
                drawList->Vertex(first.x, first.z, 0.0f);
            }
            drawList->SetColor(colour);
            drawList->Vertex(first.x, first.z, 0.0f);
            const int32_t real = s->PieceCount();
            for (int32_t p = 0; p + 1 < real; ++p) {
                // A curve piece becomes two straight lines, through its midpoint to the next knot.
                const AiVec4 mid = AiBezierMidpoint(s, p);
                const AiVec4 end = s->Knot(p + 1);
                drawList->Vertex(mid.x, mid.z, 0.0f);
                drawList->Vertex(end.x, end.z, 0.0f);
            }
            const AiVec4 last = s->Knot(real);
            if (index == road->SegmentCount() - 1 && road->end) {
                const AiVec4 j = road->end->Centre();
                drawList->Vertex(j.x, j.z, 0.0f);
            }
            drawList->SetColor(0);
            drawList->Vertex(last.x, last.z, 0.0f);
        }
    drawList->End();
}

// Draws the stored path as separate lines, two vertices for each pair of neighbours, so fewer than
// two points draw nothing. Without a HUD the trail counts as enabled.
void HudMinimap::DrawTrail()
{
    if (!drawList || (hud && !hud->trailEnabled) || trailCount < 2)
        return;
    drawList->SetMaterial(nullptr);
    if (!drawList->Begin(OverlayDrawList::kLines, uint32_t(2 * (trailCount - 1))))
        return;
    // A step longer than about 1.41 times the spacing gets the jump colour: with a squared spacing
    // of 100 the points are 10 apart and the limit is about 14.1.
    const float jump = std::sqrt(2.0f * trailSpacingSquared);
    for (int32_t i = 0; i + 1 < trailCount; ++i) {
        // Counting from the tail goes from oldest to newest, and the modulo carries the walk over
        // the end of the ring.
        const float* a = trailPoints[(trailTail + i) % kTrailPoints];
        const float* b = trailPoints[(trailTail + i + 1) % kTrailPoints];
        const float dx = b[0] - a[0], dz = b[1] - a[1];
        drawList->SetColor(std::sqrt(dx * dx + dz * dz) > jump ? kTrailJumpColour : kTrailColour);
        drawList->Vertex(a[0], a[1], 0.0f);
        drawList->Vertex(b[0], b[1], 0.0f);
    }
    drawList->End();
}

// Draws the other cars as plain coloured diamonds that keep their size on screen at different
// zooms, in the same way as the icons.
void HudMinimap::DrawCars()
{
    if (!drawList)
        return;
    MinimapCar cars[32];
    const int32_t n = std::min(MinimapCars(cars, 32), 32);
    const float t = std::clamp(zoomTransition, 0.0f, 1.0f);
    float pw = 0, ph = 0, cw = 0, ch = 0;
    ZoomSize(previousZoomLevel, &pw, &ph);
    ZoomSize(zoomLevel, &cw, &ch);
    const float s = MinimapLerp(pw, cw, t) * 0.00125f * 16.0f;
    const float m = MinimapLerp(ph, ch, t) * 0.00125f * 21.28f;
    int32_t shown = 0;
    for (int32_t i = 0; i < n; ++i) {
        const float dx = cars[i].x - viewCentre[0], dz = cars[i].z - viewCentre[1];
        // Counts the cars in view to reserve the vertices. The drawing loop repeats the same test,
        // and the two must stay alike or the count would not fit.
        shown += dx * dx + dz * dz <= viewRadiusSquared;
    }
    drawList->SetMaterial(nullptr);
    if (!shown || !drawList->Begin(OverlayDrawList::kTriangleStrip, uint32_t(4 * shown)))
        return;
    bool first = true;
    for (int32_t i = 0; i < n; ++i) {
        const MinimapCar& c = cars[i];
        const float dx = c.x - viewCentre[0], dz = c.z - viewCentre[1];
        if (dx * dx + dz * dz > viewRadiusSquared)
            continue;
        if (!first)
            drawList->RestartStrip();
        first = false;
        drawList->SetColor(c.colour);
        // Lowest z, left, right, highest z: in this order the strip's two triangles meet along the
        // middle and form the diamond.
        drawList->Vertex(c.x, c.z - m, 0.0f);
        drawList->Vertex(c.x - s, c.z, 0.0f);
        drawList->Vertex(c.x + s, c.z, 0.0f);
        drawList->Vertex(c.x, c.z + m, 0.0f);
    }
    drawList->End();
}

// For an objective off the map, finds the ring tick nearest to the point and lights its neighbours
// on both sides. Returns the index of the nearest tick, where the caller puts the objective's own
// sprite; that tick is not lit itself.
int32_t HudMinimap::LightDistanceTicks(float x, float y)
{
    int32_t k = 0;
    // A negative value means nothing has been measured yet, so the first tick is accepted whatever
    // its distance.
    float best = -1.0f;
    for (int32_t i = 0; i < kDistanceTicks; ++i) {
        const float dx = distanceTicks[i].x - x, dy = distanceTicks[i].y - y;
        const float d2 = dx * dx + dy * dy;
        if (best < 0.0f || d2 < best) {
            best = d2;
            k = i;
        }
    }
    for (DistanceTick& t : distanceTicks)
        t.used = false;
    // The farther the objective, the longer the lit arc: 35 pixels from the nearest tick light 1 +
    // 3 = 4 ticks on either side, and from 90 pixels on it stays at 10.
    const int32_t reach = std::min(10, 1 + int32_t(std::sqrt(std::max(best, 0.0f)) / 10.0f));
    char path[64];
    for (int32_t m = 1; m <= reach; ++m) {
        // Around tick 0 the ring wraps: the ticks before it are 61, 60, ...
        const int32_t ticks[2] = {(k + m) % kDistanceTicks, ((k - m) % kDistanceTicks + kDistanceTicks) % kDistanceTicks};
        for (int32_t side = 0; side < 2; ++side) {
            DistanceTick& t = distanceTicks[ticks[side]];
            t.used = true;
            t.shown = true;
            if (movie) {
                // Sprites are numbered from 1 while the array starts at 0. The side decides which
                // of two frames the tick shows.
                std::snprintf(path, sizeof path, "/HUD/minimap/distance/obj_dist_%02d", ticks[side] + 1);
                movie->ShowSprite(path, true);
                movie->GotoFrame(side == 0 ? 1 : 0, path, false);
            }
        }
    }
    for (int32_t i = 0; i < kDistanceTicks; ++i) {
        DistanceTick& t = distanceTicks[i];
        // Only ticks left over from an earlier call are hidden, which spares the movie a call for
        // those already dark.
        if (t.shown && !t.used) {
            t.shown = false;
            if (movie) {
                std::snprintf(path, sizeof path, "/HUD/minimap/distance/obj_dist_%02d", i + 1);
                movie->ShowSprite(path, false);
            }
        }
    }
    return k;
}

// Decides whether an objective is drawn on the map. A lone one outside the view gives false with u
// and v unchanged, and the ring points to it instead. With two or more, each is held at the edge:
// u 1.3 and v 0.4 become 1.0 and 0.4.
bool HudMinimap::PlaceObjectiveOnMap(int32_t named, float* u, float* v)
{
    if (named <= 1 && (*u < 0.0f || *u > 1.0f || *v < 0.0f || *v > 1.0f))
        return false;
    *u = std::clamp(*u, 0.0f, 1.0f);
    *v = std::clamp(*v, 0.0f, 1.0f);
    return true;
}

// Places the objective sprites over the map. It is called from DrawLure and uses the matrix from
// the latest ComputeView, so the sprites agree with the picture beneath them.
void HudMinimap::DrawObjectives()
{
    if (!movie || !hud)
        return;
    char path[64];
    // The ticks are measured once, as soon as the movie has the ring. Their positions are relative
    // to the ring, so its own origin is added to compare them with objectives in placeholder
    // pixels. They start hidden, matching the cleared shown flags.
    if (!distanceTicksMeasured && movie->HasSprite("HUD/minimap/distance")) {
        float container[4] = {};
        FlashSpriteRef ref;
        if (movie->GetSprite("HUD/minimap/distance", ref))
            ref.GetMatrix(kFlashPropLocalRect, container);
        for (int32_t i = 0; i < kDistanceTicks; ++i) {
            std::snprintf(path, sizeof path, "/HUD/minimap/distance/obj_dist_%02d", i + 1);
            FlashSpriteRef tick;
            if (!movie->GetSprite(path, tick))
                continue;
            float r[4] = {};
            tick.GetMatrix(kFlashPropLocalRect, r);
            distanceTicks[i].x = r[0] + container[0];
            distanceTicks[i].y = r[1] + container[1];
            distanceTicks[i].shown = false;
            movie->ShowSprite(path, false);
        }
        distanceTicksMeasured = true;
    }
    int32_t named = 0;
    for (const HudObjectiveMarker& m : hud->objectives)
        named += m.name && m.name[0];
    // With nothing to point at, the ring and the eight objective sprites are hidden, since they
    // may still be showing from an earlier frame.
    if (named == 0) {
        movie->ShowSprite("HUD/minimap/distance", false);
        for (int32_t j = 1; j <= 8; ++j) {
            std::snprintf(path, sizeof path, "/HUD/minimap/objectif_%02d", j);
            movie->ShowSprite(path, false);
        }
        return;
    }
    for (int32_t j = 1; j <= 8; ++j) {
        std::snprintf(path, sizeof path, "/HUD/minimap/objectif_%02d", j);
        if (!movie->HasSprite(path))
            continue;
        const HudObjectiveMarker& m = hud->objectives[j - 1];
        if (!m.name || !m.name[0]) {
            movie->ShowSprite(path, false);
            continue;
        }
        movie->ShowSprite(path, true);
        movie->GotoLabel(m.name, path, false);
        // The ground plane is x and z, so the height in position[1] is left out.
        const Vec4 p = MatrixTransform({m.position[0], m.position[2], 0.0f, 1.0f}, mapMatrix);
        float u = p.x, v = p.y;
        if (PlaceObjectiveOnMap(named, &u, &v)) {
            movie->SetSpriteProperty(path, kFlashPropX, u * lurePixels[0]);
            movie->SetSpriteProperty(path, kFlashPropY, v * lurePixels[1]);
            movie->ShowSprite("HUD/minimap/distance", false);
        } else {
            movie->ShowSprite("HUD/minimap/distance", true);
            // u and v may lie well outside 0..1 here; in pixels they give both the direction of
            // the objective and the length of the lit arc.
            const int32_t k = LightDistanceTicks(u * lurePixels[0], v * lurePixels[1]);
            movie->SetSpriteProperty(path, kFlashPropX, distanceTicks[k].x);
            movie->SetSpriteProperty(path, kFlashPropY, distanceTicks[k].y);
        }
    }
}

// Called by the Flash renderer when it reaches the placeholder; user is the object given at
// registration. After Release the movie is null and nothing is drawn.
void HudMinimap::DrawLure(FlashDrawTarget* context, float, FlashSprite*, void* user, FlashRenderState* state,
                          const char*)
{
    HudMinimap* self = static_cast<HudMinimap*>(user);
    if (!self || !context || !self->movie)
        return;
    const uint32_t colour = MngHud::GetHudColor(self->movie);
    Material* target = gpMngResources && gpMngResources->hudMap.material ? gpMngResources->hudMap.material->GetMaterial(0)
                                                                          : nullptr;
    // A HUD faded out completely needs no map, and the objectives are then not updated either.
    if ((colour >> 24) == 0 || !target)
        return;
    context->SetMaterial(target);
    context->SetColor(0, colour);
    // Copies just the used part of the target, from 0 to targetFraction, onto the placeholder's
    // screen rectangle, so the view fills it and agrees with the cursor.
    DrawFlashImageQuad(0.0f, 0.0f, self->targetFraction[0], self->targetFraction[1], self->lureRect[0],
                       self->lureRect[1], self->lureRect[0] + self->lureRect[2], self->lureRect[1] + self->lureRect[3],
                       context, state);
    if (self->raceMechanism)
        self->DrawObjectives();
}

// Adds the list built by the latest Update to the map scene. The list stays owned here, and a test
// can take it through the hook instead of the renderer.
void HudMinimap::Submit()
{
    if (!drawList)
        return;
    const MinimapTestSeam& h = GetMinimapTestSeam();
    if (h.submit) {
        h.submit(drawList.get());
        return;
    }
    if (DrawList* list = drawList->GetDrawList())
        if (RenderScene* scene = GetManagerScene(kMapScene))
            scene->AddDrawList(list);
}
