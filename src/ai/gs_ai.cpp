/*
 * Runs the AI service: it loads the configuration and bot personalities, owns the vehicle pool,
 * road map, searches, cop and bot managers, and steps them once per frame. Init builds the stores
 * and hooks, and OnLevelBankLoaded then converts the level's road images and binds the map; until
 * that succeeds, Update only records the time. Each running frame moves the pool first, rebuilds
 * the active road slots from the result, then locates the game objects and updates the streaming
 * bubble and managers. The mode-facing calls mostly change flags shared with the pool and
 * managers, such as trafficPaused, copsDisabled and streamingFrozen, which later frames act on.
 */
#include "ai/gs_ai.h"

#include "ai/ai_bot_personality.h"
#include "ai/ai_config.h"
#include "ai/ai_debug_draw.h"
#include "ai/ai_debug_race.h"
#include "ai/ai_game_event.h"
#include "ai/ai_physics_answers.h"
#include "ai/ai_veh_bhv_traffic.h"
#include "ai/ai_veh_controller.h"
#include "ai/ai_vehicle.h"
#include "ai/ai_player_data_answers.h"
#include "ai/ai_world_answers.h"
#include "ai/roadmap_upgrader.h"
#include "audio/vehicle/vehicle_sound_engine.h"
#include "core/logger.h"
#include "debug/render_debug_draw_list.h"
#include "config/gs_config.h"
#include "database/gs_database.h"
#include "filesystem/bank.h"
#include "filesystem/block_decipher.h"
#include "filesystem/gs_file.h"
#include "flash/mng_flash.h"
#include "game/gm_scene.h"
#include "game/vehicle/car_state.h"
#include "gs_intro_pool.h"
#include "gs_timer.h"
#include "physics/gs_physics.h"
#include "render/geometry_device.h"
#include "render/camera/camera.h"
#include "debug/debug_graph.h"
#include "render/gs_render.h"
#include "render/render_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

// Set by the first service constructed and cleared by that same one's destructor, so a second
// instance neither replaces it nor resets it. Code here that may run without a service tests it
// for null.
GSAI* gpAI = nullptr;

namespace {
// Releasing the intro lets the simulation of the service installed last stream again.
struct AiIntroReleaseFollower final : IntroReleaseFollower {
    // Null while no initialised service is registered. The follower is a static that can outlive
    // the service, so Release must clear this before the pool it reaches goes away.
    GSAI* owner = nullptr;
    void FollowIntroRelease() override
    {
        if (owner)
            owner->pool.templates.streamingFrozen = false;
    }
} gAiIntroRelease;

// A file of the data root's DataBase folder, deciphered and zero-terminated; false when it
// cannot be read.
bool AiLoadDataBaseFile(const char* name, std::string& text)
{
    // The text is assigned only after the whole buffer has been deciphered, so on failure the
    // caller's string keeps its earlier content. The path falls back to a fixed resource folder
    // when there is no configuration.
    if (!gpFile)
        return false;
    const std::string path = std::string(gpConfig ? gpConfig->resPath : std::string("EURO/BNK/")) + "DataBase/" + name;
    void* content = nullptr;
    uint32_t size = 0;
    if (!gpFile->LoadFile(path.c_str(), &content, &size))
        return false;
    const bool deciphered = DecipherBufferChained(content, size);
    if (deciphered)
        text.assign(static_cast<const char*>(content), size);
    // LoadFile hands over the buffer, so it is freed here whether or not the deciphering worked;
    // the text already holds its own copy.
    std::free(content);
    return deciphered;
}
// The overlay's lists in the game: the render core's, drawn by the render scenes; none
// without a geometry device (no window).
std::unique_ptr<DebugDrawList> AiMakeOverlayList()
{
    if (!GetGeometryDevice())
        return nullptr;
    return std::make_unique<RenderDebugDrawList>(RenderDebugDrawList::ImguiFormat());
}

void AiSubmitOverlayList(DebugDrawList& list, int32_t scene)
{
    // A list without a render list behind it, an empty one and a scene that cannot be found are
    // all dropped silently, so overlay code can submit without testing for a renderer.
    DrawList* drawn = list.GetRenderList();
    if (!drawn || drawn->GetNumPrimitives() == 0 || !gpRender)
        return;
    if (RenderScene* target = gpRender->GetScene(uint32_t(scene)))
        target->AddDrawList(drawn);
}

// The screen position of a world point seen by the main view's camera (vertical field of
// view, looking along -back): false behind the near plane or outside the view.
bool AiProjectOverlayPoint(const AiVec4& point, float* x, float* y)
{
    RenderScene* view = gpRender ? gpRender->GetMainView() : nullptr;
    const Camera* camera = view ? view->camera : nullptr;
    if (!camera || camera->tanHalfFov <= 0.0f || camera->aspect <= 0.0f)
        return false;
    // Rows 0, 1 and 2 of the camera's world matrix are its right, up and back axes and row 3 its
    // position. The minus sign on the back axis makes depth positive in front of the camera.
    const Matrix44& w = camera->world;
    const float dx = point.x - w.row[3].x, dy = point.y - w.row[3].y, dz = point.z - w.row[3].z;
    const auto along = [&](const Vec4& axis) { return dx * axis.x + dy * axis.y + dz * axis.z; };
    const float depth = -along(w.row[2]);
    if (depth <= std::max(camera->nearPlane, 0.01f))
        return false;
    // Dividing by the half extent of the view at this depth gives -1 to 1 across the screen. At
    // depth 10 with tanHalfFov 0.5 and aspect 2, the half width is 10 and the half height 5, so a
    // point 5 to the right and 2.5 up gives 0.5 and 0.5. On a 1000 by 600 screen that is x 750 and
    // y 150, since screen y grows downwards.
    const float nx = along(w.row[0]) / (depth * camera->tanHalfFov * camera->aspect);
    const float ny = along(w.row[1]) / (depth * camera->tanHalfFov);
    if (std::fabs(nx) > 1.0f || std::fabs(ny) > 1.0f)
        return false;
    float width = 0.0f, height = 0.0f;
    DebugGraph::GetScreenSize(width, height);
    *x = (nx + 1.0f) * 0.5f * width;
    *y = (1.0f - ny) * 0.5f * height;
    return true;
}

// With control, the car's control flag 0x10 is set and its hold count raised; without, the
// flag is cleared and the count lowered (never below 0). Its sounds pause or resume.
void AiSetCarControl(CarState* car, bool control, bool pauseSounds)
{
    // The flag follows the latest call while the count adds up: two calls with control and one
    // without leave the flag clear and the count at 1.
    if (control) {
        car->controlByte |= CarState::kControlHeld;
        ++car->holdCount;
    } else {
        car->controlByte &= uint8_t(~CarState::kControlHeld);
        if (car->holdCount > 0)
            --car->holdCount;
    }
    if (auto* sound = static_cast<VehicleSoundEngine*>(car->sound)) {
        if (pauseSounds)
            sound->Pause();
        else
            sound->Resume();
    }
}
} // namespace

// An empty list leaves the configured frequencies alone. Otherwise every entry is first set to 0
// and only the listed models get 1, in each zone that already has them. Nothing is added to a
// zone, so one without a listed model ends with all its entries at 0.
void AiApplyForcedCarModels(AiConfig& config, const std::vector<std::string>& models, const AiTrafficVehicleFinder& find)
{
    if (models.empty())
        return;
    for (AiTrafficZone& zone : config.zones)
        for (AiTrafficZone::Entry& entry : zone.entries)
            entry.frequency = 0.0f;
    for (const std::string& name : models) {
        if (name.empty())
            continue;
        // The last character of a name is the version and the rest the model: "ABC1" is looked up
        // as model "ABC", version "1". Empty names are skipped above because size() - 1 would wrap
        // around.
        const std::string model = name.substr(0, name.size() - 1);
        const std::string version = name.substr(name.size() - 1);
        const int64_t id = find ? find("TRAFFIC", model.c_str(), version.c_str()) : -1;
        for (AiTrafficZone& zone : config.zones)
            for (AiTrafficZone::Entry& entry : zone.entries)
                if (int64_t(entry.database_id) == id)
                    entry.frequency = 1.0f;
    }
}

// Constructed on the first call, which also sets gpAI if no other service exists yet. The caller
// gets a pointer to a static and must not delete it.
GSAI* StaticAI()
{
    static GSAI service;
    return &service;
}

// Hands out the slot with the lowest use stamp. Unused slots have stamp 0 and so go first, and
// ties keep the lowest index; with stamps 7, 0, 3, 0 slot 1 is chosen. When all slots are in use,
// the least recently stamped path is released and reused, so a caller cannot count on an old path
// staying in its slot. The new stamp is not set here.
AiRoadPath* AiPool::AcquireRoadPathSlot()
{
    int32_t best = 0;
    for (int32_t i = 1; i < kRoadPathSlots; ++i) {
        if (roadPaths_[i].useStamp < roadPaths_[best].useStamp)
            best = i;
    }
    AiRoadPath* path = &roadPaths_[best];
    if (path->useStamp != 0)
        path->Release();
    return path;
}

// Rebuilds every active road slot from scratch, so entries do not carry over from the frame
// before. The first pass mirrors the road-path slots index by index; the second adds the pool's
// own cars, and may take over slots the first pass left inactive.
void AiPool::RefreshActiveRoads()
{
    static_assert(kActiveRoadSlots == kRoadPathSlots, "one active road slot per road-path slot");
    for (int32_t i = 0; i < kActiveRoadSlots; ++i) {
        const AiRoadPath& path = roadPaths_[i];
        AiActiveRoadSlot& slot = activeRoads[i];
        slot.active = path.road && path.useStamp != 0 ? 1 : 0;
        slot.firstRoad = slot.active ? path.road : nullptr;
        slot.entryCount = 0;
        if (!slot.active)
            continue;
        // The phantoms report an object once per road piece it touches: list it once.
        for (const AiRoadOccupant* o = path.occupantHead; o && slot.entryCount < AiActiveRoadSlot::kMaxEntries;
             o = o->next) {
            if (!o->object)
                continue;
            bool listed = false;
            for (int32_t e = 0; e < slot.entryCount && !listed; ++e)
                listed = slot.entries[e].owner == o->object;
            if (!listed)
                slot.entries[slot.entryCount++] = AiActiveRoadEntry{path.road, o->object};
        }
    }
    // The cars the pool drives are also located on the road they were last known on and on
    // their spans' roads, whether or not the phantoms reported them there this frame.
    for (int32_t i = 0; i < ListCount(kListAll); ++i) {
        AiVehicle* vehicle = ListAt(kListAll, i);
        GameObject* owner = vehicle->Car();
        if (!owner)
            continue;
        AddActiveRoad(vehicle->roadPosition.road, owner);
        if (AiVehController* controller = vehicle->controller) {
            const int32_t spans = controller->GetSpanCount();
            for (int32_t k = 0; k < spans; ++k) {
                AiRoadPos from, to;
                controller->GetSpan(k, from, to);
                AddActiveRoad(from.road, owner);
                AddActiveRoad(to.road, owner);
            }
        }
    }
}

// Adds a road and owner pair once. It prefers a slot already opened for that road with space left,
// then the first inactive slot. If a road's slot is full, the search goes on, so the same road can
// occupy a second slot.
void AiPool::AddActiveRoad(AiRoad* road, GameObject* owner)
{
    if (!road)
        return;
    AiActiveRoadSlot* room = nullptr;
    for (AiActiveRoadSlot& slot : activeRoads) {
        if (!slot.active)
            continue;
        // The duplicate test covers the active slots even after room has been found, since the
        // pair may sit in a later slot of the same road.
        for (int32_t e = 0; e < slot.entryCount; ++e)
            if (slot.entries[e].road == road && slot.entries[e].owner == owner)
                return;
        if (!room && slot.firstRoad == road && slot.entryCount < AiActiveRoadSlot::kMaxEntries)
            room = &slot;
    }
    for (AiActiveRoadSlot& slot : activeRoads)
        if (!room && !slot.active)
            room = &slot;
    if (!room)
        return; // every slot is taken: the car is located from the phantoms' reports only
    if (!room->active) {
        room->active = 1;
        room->firstRoad = road;
        room->entryCount = 0;
    }
    room->entries[room->entryCount++] = AiActiveRoadEntry{road, owner};
}

// Clears the stamps as well as the paths, so that the next AcquireRoadPathSlot sees every slot as
// unused and does not release a path a second time.
void AiPool::ReleaseRoadPaths()
{
    for (AiRoadPath& path : roadPaths_) {
        if (path.road)
            path.Release();
        path.useStamp = 0;
    }
}

GSAI::GSAI()
{
    if (!gpAI)
        gpAI = this;
    InstallAiWorldAnswers();
    InstallAiPlayerDataAnswers();
}

// Release unbinds the map only when the service owns its images. The second unbinding covers a map
// that a caller bound directly with BindRoadMap.
GSAI::~GSAI()
{
    Release();
    UnbindRoadMap();
    roadMap.Release();
    if (gpAI == this)
        gpAI = nullptr;
}

// Order matters in places: the configuration is read before the pool starts, and the road storage
// is set up before the two searches that share its node pool. The level's road map comes later
// through OnLevelBankLoaded.
bool GSAI::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    LoadConfig();
    LoadBotPersonalities();
    pool.Init();
    InstallRoadStorage(nullptr);
    InstallAiPhysicsAnswers();
    pool.culling.Clear();
    // The hooks from here on are filled only where they are still empty, so a tool or another
    // owner that set its own before Init keeps it.
    if (!gAiDebugDrawing.makeList)
        gAiDebugDrawing.makeList = AiMakeOverlayList;
    if (!gAiDebugDrawing.submit)
        gAiDebugDrawing.submit = AiSubmitOverlayList;
    if (!gAiDebugDrawing.project)
        gAiDebugDrawing.project = AiProjectOverlayPoint;
    GetAiDebugDraw().CreateBackground();
    routeSearch.Init(&routeNodePool);
    reachSearch.Init(&routeNodePool);
    copManager.Install();
    botManager.Init();
    pathOptimizerPool.Create();
    bubble.Install(gameTime);
    pool.templates.zone = bubble.zone;
    if (!gpAiBotRows)
        gpAiBotRows = &botManager.table;
    if (!gpAiRaceCarList)
        gpAiRaceCarList = &botManager.table;
    if (!gMovieCommandGuard)
        gMovieCommandGuard = &GSAI::GuardMovieCommand;
    if (!botManager.tutorialStep)
        botManager.tutorialStep = [] { return gpGameModeScene ? gpGameModeScene->GetTutorialStep() : 0; };
    gAiTrafficHits = AiTrafficHitStats{};
    gAiTrafficHits.since = gameTime;
    // A reserved step of the install, before the pedestrians' walk list.
    UNIMPLEMENTED_ONCE();
    pedestrians.AllocatePool();
    // The follower is registered only while it has no owner. A later Init by another service
    // merely takes over the ownership, which keeps the one static follower from being listed
    // twice.
    if (!gAiIntroRelease.owner)
        AddIntroReleaseFollower(&gAiIntroRelease, kIntroReleaseAiSimulation);
    gAiIntroRelease.owner = this;
    return true;
}

// A static function, because the hook is a plain function pointer. It reaches the cop manager
// through gpAI and answers false when there is no service.
bool GSAI::GuardMovieCommand(uint32_t code, FlashPlayer* movie)
{
    return gpAI && gpAI->copManager.GuardMovieCommand(code, movie);
}

// A file that cannot be loaded leaves gAiConfig as it was. The forced models are applied
// afterwards in either case, because reading the file later would overwrite the frequencies they
// set; they need both the configuration and the database to exist by now.
void GSAI::LoadConfig()
{
    std::string text;
    if (AiLoadDataBaseFile("AIConfig.xml", text)) {
        gAiConfig.ReadXml(text.c_str());
        LOG_INFO("AI config loaded (%d zones, %d vehicle physics)\n", gAiConfig.nb_zones, gAiConfig.vehiclePhysicsCount);
    }
    if (gpConfig && gpDatabase)
        AiApplyForcedCarModels(gAiConfig, gpConfig->forceCarModels,
                               [](const char* brand, const char* model, const char* version) {
                                   return gpDatabase->FindVehicleByNames(brand, model, version);
                               });
}

void GSAI::LoadBotPersonalities()
{
    std::string text;
    if (!AiLoadDataBaseFile("AIBotPers.xml", text))
        return;
    const int32_t patterns = gAiBotPersonalities.ReadXml(text.c_str());
    LOG_INFO("AI bot personalities loaded (%d patterns)\n", patterns);
}

// Sets up the node pool and ties the buckets to the road map object, not to a loaded map: the
// buckets themselves are allocated in BindRoadMap. Without a physics service and without an
// argument, the phantom manager stays null.
void GSAI::InstallRoadStorage(RoadPhantomManager* roadPhantoms)
{
    // The road buckets hear the physics service's road phantoms unless a caller names others.
    if (!roadPhantoms && gpPhysics)
        roadPhantoms = &gpPhysics->GetRoadPhantoms();
    routeNodePool.Init(kSearchNodes, kRouteNodes);
    roadBuckets.Init(&roadMap, roadPhantoms);
}

// The smaller setup: road storage, both searches and the path optimizers, without configuration
// files, global hooks or managers.
void GSAI::Install(RoadPhantomManager* roadPhantoms)
{
    InstallRoadStorage(roadPhantoms);
    routeSearch.Init(&routeNodePool);
    reachSearch.Init(&routeNodePool);
    pathOptimizerPool.Create();
}

// Takes back what Init installed. Each shared hook is cleared only if it still points at this
// service, so one set by another owner survives.
void GSAI::Release()
{
    RemoveAiPhysicsAnswers();
    if (gpAiBotRows == &botManager.table)
        gpAiBotRows = nullptr;
    if (gpAiRaceCarList == &botManager.table)
        gpAiRaceCarList = nullptr;
    if (gMovieCommandGuard == &GSAI::GuardMovieCommand)
        gMovieCommandGuard = nullptr;
    if (gAiIntroRelease.owner == this) {
        RemoveIntroReleaseFollower(&gAiIntroRelease);
        gAiIntroRelease.owner = nullptr;
    }
    pedestrians.FreePool();
    copManager.Release();
    AiDebugDraw& overlay = GetAiDebugDraw();
    // The selected vehicle may belong to this service's pool, so the selection is dropped before
    // the overlay's lists are destroyed. A service that is not the current one leaves it alone.
    if (overlay.vehicle && gpAI == this)
        overlay.SelectVehicle(nullptr);
    overlay.DestroyLists();
    overlay.overlay = false;
    overlay.DestroyBackground();
    roadBuckets.Shutdown();
    pathOptimizerPool.Shutdown();
    // The map points into the converted images: it goes before they do.
    if (ownedRoadMap_ || ownedDetails_) {
        UnbindRoadMap();
        ownedRoadMap_.reset();
        ownedDetails_.reset();
    }
}

// The time is recorded even when the frame is skipped, so GetTrafficLightState keeps cycling
// during a replay suspension as long as a map is loaded.
void GSAI::Update(float time, float delta)
{
    gameTime = time;
    if (!roadMapLoaded || replaySuspended)
        return;
    // Caps the simulated step so that a long frame does not move everything in one large jump. The
    // time passed along is not capped, so the two can drift apart.
    const float step = delta < kMaxStep ? delta : kMaxStep;
    // A reserved step of the update (before the police gating).
    UNIMPLEMENTED_ONCE();
    // The enabled flag makes this act on a change: DisableCops runs in the first frame after cops
    // are switched off or traffic is paused, not in every frame that follows. The bots below work
    // the same way, except that forceBotsEnabled overrides both of their switches.
    if (!copsDisabled && !trafficPaused) {
        copManager.enabled = true;
    } else if (copManager.enabled) {
        copManager.enabled = false;
        pool.DisableCops();
    }
    if ((!botsDisabled && !trafficPaused) || forceBotsEnabled) {
        botManager.enabled = true;
    } else if (botManager.enabled) {
        botManager.enabled = false;
        pool.DisableBots();
    }
    pool.Update(step, time);
    AiDebugDraw& overlay = GetAiDebugDraw();
    overlay.Update(step, time);
    // With the 3D overlay on, the located objects draw their road frames into it.
    DebugDrawList* overlayList =
        overlay.overlay && overlay.list3D && overlay.list3D->GetRenderList() ? overlay.list3D.get() : nullptr;
    // Must follow pool.Update and precede LocateAll: the slots are filled from the roads the
    // vehicles have just reached, and stale slots would have objects located on last frame's
    // roads.
    pool.RefreshActiveRoads();
    GameObject::LocateAll(&gameObjects, step, overlayList);
    bubble.Update(pool, step, time);
    GetAiDebugRace().Update();
    // A reserved step of the update (after the debug race).
    UNIMPLEMENTED_ONCE();
    // The managers stand still when the step is 0 or the game speed is 0, while the pool, the
    // object location and the bubble above have already run.
    if (step != 0.0f && (!gpTimer || gpTimer->GetGameSpeed() != 0.0f)) {
        copManager.Update(time, step);
        botManager.Update(pool, randomState);
    }
    if (step > 0.0f)
        pathOptimizerPool.Update();
}

// Only freezes template streaming; the vehicles stay in the pool until OnStart or ResetAI removes
// them.
void GSAI::OnStop()
{
    pool.templates.streamingFrozen = true;
}

// Leaves the world empty and quiet. Traffic stays off and streaming frozen until ResumeAI allows
// them again, though the release of the intro can also unfreeze the streaming.
void GSAI::OnStart()
{
    copManager.Reset();
    pool.trafficAllowed = 0;
    pool.RemoveAll(true);
    pool.templates.streamingFrozen = true;
    // The player's car is the player's again: no fine or arrest holds it, and the removals
    // above took its autopilot.
    if (CarState* car = AiLocalPlayerCar()) {
        car->aiControlled = false;
        car->aiHold &= ~1u;
    }
}

// Does nothing while a map is bound, so the old map must be unbound before another level's bank
// can supply one. Both images, the road map and its details, have to be present and convertible;
// one alone is not used.
void GSAI::OnLevelBankLoaded(Bank& levelBank)
{
    if (roadMapLoaded)
        return;
    uint32_t roadMapSize = 0, detailsSize = 0;
    const uint8_t* roadMapStream = levelBank.FindFirst(12, 0, &roadMapSize);
    const uint8_t* detailsStream = levelBank.FindFirst(12, 1, &detailsSize);
    if (!roadMapStream || !detailsStream)
        return;
    size_t upgradedMapSize = 0, upgradedDetailsSize = 0;
    std::unique_ptr<uint8_t[]> upgradedMap(RoadmapUpgrader::UpgradeRoadmap(roadMapStream, roadMapSize, &upgradedMapSize));
    std::unique_ptr<uint8_t[]> upgradedDetails(
        RoadmapUpgrader::UpgradeRoadDetails(detailsStream, detailsSize, &upgradedDetailsSize));
    if (!upgradedMap || !upgradedDetails) {
        LOG_ERROR("Failed to upgrade the AI roadmap!\n");
        return;
    }
    // Bound first: a map of earlier images is reset before those images are freed. A refused
    // image has logged its own error and leaves the map reset.
    if (!BindRoadMap(upgradedMap.get(), uint32_t(upgradedMapSize), upgradedDetails.get(),
                     uint32_t(upgradedDetailsSize))) {
        ownedRoadMap_.reset();
        ownedDetails_.reset();
        return;
    }
    // Moving the pointers keeps the image addresses, so the map just bound stays valid. Earlier
    // images are freed at this point, after BindRoadMap has let go of them.
    ownedRoadMap_ = std::move(upgradedMap);
    ownedDetails_ = std::move(upgradedDetails);
}

// Does not take ownership: the map points into both images, so the caller must keep them alive
// until UnbindRoadMap. roadMapLoaded is raised only after both have loaded, so after a refusal
// Update and the traffic lights act as if there were no map.
bool GSAI::BindRoadMap(void* roadMapImage, uint32_t roadMapSize, void* detailsImage, uint32_t detailsSize)
{
    UnbindRoadMap();
    roadMap.Reset();
    if (!roadMap.Load(roadMapImage, roadMapSize) || !roadMap.LoadDetails(detailsImage, detailsSize))
        return false;
    roadMapLoaded = 1;
    roadBuckets.AllocateBuckets();
    LOG_INFO("AI roadmap loaded (%d roads)\n", roadMap.RoadCount());
    return true;
}

// What was built on the map goes first: search results, road paths and buckets are released while
// the roads they refer to still exist, and the map is reset last. Calling it without a map is part
// of normal use, as BindRoadMap starts with it.
void GSAI::UnbindRoadMap()
{
    routeSearch.ReleaseResult();
    reachSearch.ReleaseResult();
    pool.ReleaseRoadPaths();
    roadBuckets.FreeBuckets();
    roadMapLoaded = 0;
    roadMap.Reset();
}

// Stops traffic and streaming, then removes vehicles. A mask of 0 removes all of them, and only
// then does releaseTemplates count. Any other mask spares the kinds whose bits are set, but plain
// traffic always goes: with kKeepOpponents alone, cops, bots, parked cars and traffic are removed
// and the opponents stay.
AiPool& GSAI::ResetAI(bool releaseTemplates, int32_t keepMask)
{
    pool.trafficAllowed = 0;
    pool.templates.streamingFrozen = true;
    if (keepMask == 0) {
        pool.RemoveAll(releaseTemplates);
        return pool;
    }
    if ((keepMask & kKeepCops) == 0) {
        copManager.enabled = false;
        pool.DisableCops();
        trafficPaused = 1;
        pool.copsEnabled = false;
    }
    if ((keepMask & kKeepBots) == 0) {
        botManager.enabled = false;
        pool.DisableBots();
        trafficPaused = 1;
    }
    if ((keepMask & kKeepParked) == 0)
        pool.RemoveKind(AiVehicle::kKindParked, "parked disabled");
    if ((keepMask & kKeepOpponents) == 0)
        pool.RemoveKind(AiVehicle::kKindOpponent, "opponent disabled");
    pool.RemoveKind(AiVehicle::kKindTraffic, "traffic removed");
    return pool;
}

void GSAI::SetVehiclesHeld(bool held)
{
    for (int32_t i = 0; i < pool.VehicleCount(); ++i) {
        AiVehicle* vehicle = pool.VehicleAt(i);
        CarState* car = vehicle->Car();
        if (!car)
            continue;
        // The behaviour is reset both on holding and on letting go, so it does not resume from a
        // state it had before the change.
        if (vehicle->behaviour)
            vehicle->behaviour->Reset(true);
        AiSetCarControl(car, !held, !held);
    }
}

// A density of 0 or less removes the cops at once and, through copsDisabled, keeps Update from
// enabling them again. A positive one only lifts that ban; the manager comes back in the next
// running Update if traffic is not paused. The density counts as an override in both cases, even
// at 0.
void GSAI::SetCopDensity(float density, bool scoringOption, bool roadBlocksAllowed)
{
    if (density <= 0.0f) {
        copsDisabled = 1;
        copManager.enabled = false;
        copManager.pursuitTimer = 0.0f;
        pool.DisableCops();
    } else {
        copsDisabled = 0;
    }
    pool.copDensity = density;
    pool.copDensityOverride = true;
    copManager.scoringOption = scoringOption;
    copManager.roadBlocksAllowed = roadBlocksAllowed;
}

// The counterpart of ResetAI: it lifts the pauses but creates no vehicles itself, and the managers
// are enabled again by the next Update. A null position leaves the bubble where it is.
void GSAI::ResumeAI(const AiVec4* position)
{
    pool.trafficAllowed = 1;
    pool.paused = 0;
    pool.copsEnabled = true;
    trafficPaused = 0;
    pool.templates.streamingFrozen = false;
    if (position) {
        // A new centre is a jump, so the velocity from the old place is cleared with it.
        bubble.centre = *position;
        bubble.velocity = AiVec4{0.0f, 0.0f, 0.0f, 0.0f};
    }
}

// The culling flag is set before the loop and applies even if the pool has no opponents at the
// moment. Opponents without a car are skipped.
void GSAI::PauseOpponents(bool paused)
{
    pool.culling.opponentsPaused = paused;
    for (int32_t i = 0; i < pool.VehicleCount(); ++i) {
        AiVehicle* vehicle = pool.VehicleAt(i);
        CarState* car = vehicle->Car();
        if (vehicle->kind != AiVehicle::kKindOpponent || !car)
            continue;
        // Physics is switched off only on pausing; this method does not switch it back on when the
        // pause ends.
        if (paused && vehicle->locomotion)
            vehicle->locomotion->SetPhysicsActive(false, false);
        AiSetCarControl(car, !paused, paused);
    }
}

// Turns the light's index into a group and a phase within it, and the time into the phase that is
// due. Index 7 leaves 5 after the group of 2 and 2 after the group of 3, so it is phase 2 of a
// group of 4. The output time is written only for a valid index, not when the answer is kLightOff.
int32_t GSAI::GetTrafficLightState(int32_t index, float* time) const
{
    if (!roadMapLoaded || !roadMap.DetailsLoaded() || index < 0 || uint32_t(index) >= roadMap.HeaderWord())
        return kLightOff;
    // Groups of 2, 3, 4 ... phases, numbered one after the other.
    int32_t groupSize = 2;
    int32_t phase = index;
    while (phase >= groupSize) {
        phase -= groupSize;
        ++groupSize;
    }
    if (time)
        *time = gameTime;
    // Each phase lasts 20 seconds, so a group of 4 repeats every 80. For phase 2, a game time of
    // 50 s falls in slot 2 with 10 s elapsed and is green; at 56 s, 16 s have elapsed and it is
    // amber; at 61 s slot 3 is due and it is red.
    const int64_t ms = int64_t(std::trunc(double(gameTime) * 1000.0)) % (int64_t(groupSize) * 20000);
    if (ms / 20000 != phase)
        return kLightRed;
    return ms % 20000 < 15000 ? kLightGreen : kLightAmber;
}

// Two passes make every opponent hear the event before the player tracker does, whatever their
// order in the pool. Only the first tracker found is told. Within a vehicle the behaviour hears it
// before the controller, and either may be null.
void GSAI::BroadcastGameEvent(const AiGameEvent& event)
{
    const auto tell = [&event](AiVehicle* vehicle) {
        if (vehicle->behaviour)
            vehicle->behaviour->OnGameEvent(event);
        if (vehicle->controller)
            vehicle->controller->OnGameEvent(event);
    };
    for (int32_t i = 0; i < pool.VehicleCount(); ++i)
        if (AiVehicle* vehicle = pool.VehicleAt(i); vehicle->kind == AiVehicle::kKindOpponent)
            tell(vehicle);
    for (int32_t i = 0; i < pool.VehicleCount(); ++i)
        if (AiVehicle* vehicle = pool.VehicleAt(i); vehicle->kind == AiVehicle::kKindPlayerTracker) {
            tell(vehicle);
            break;
        }
}

void GSAI::Draw(float)
{
    GetAiDebugDraw().Draw();
}
