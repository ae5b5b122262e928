/*
 * Runs the world service, one static object that owns the streaming manager and feeds it a stream
 * position. That position is either a private copy or a caller's vector followed by pointer; it
 * drives the manager in Update and is also passed to the physics service or the floating origin.
 * Init builds the manager and installs the hooks through which other services reach the world, and
 * Release takes them down again. Draw shows the streamed world only after an Update, because
 * Update raises the flag that Draw consumes. Load and terrain queries answer false while there is
 * no manager.
 */
#include "world/gs_world.h"

#include "core/logger.h"
#include "filesystem/gs_file.h"
#include "gs_intro_pool.h"
#include "origin_shift_followers.h"
#include "physics/gs_physics.h"
#include "render/gs_render.h"
#include "world/content_group.h"
#include "world/gs_world_streaming.h"
#include "world/physics_world_answers.h"
#include "world/rvn_lights.h"
#include "world/scenario_draw_hooks.h"
#include "world/sector.h"
#include "world/spot_stream.h"
#include "world/terrain_queries.h"
#include "world/world_render_answers.h"
#include "world/streaming_manager.h"
#include "world/world_scenario_hooks.h"

#include <algorithm>

// Null is a constant initializer, set before any constructor runs, so it cannot overwrite the
// pointer that the GSWorld constructor stores during program start.
GSWorld* gpWorld = nullptr;

GSWorld* StaticWorld()
{
    // Built on the first call, so static objects in other files can ask for the service whatever
    // their construction order.
    static GSWorld service;
    return &service;
}

namespace {

// The service exists from program start, before any service is registered.
[[maybe_unused]] GSWorld* const gsWorldAtStart = StaticWorld();

// The base start of every service rebuilds the sets (a no-op once they are valid).
void StartWorldStreamingSets()
{
    if (gpWorld && gpWorld->GetStreamingManager())
        gpWorld->GetStreamingManager()->Start();
}

// Hands a stream position to the physics service (kept there only while the floating origin
// is not installed) and to the floating origin when it follows the stream.
void ShareStreamPosition(const Vec4* position, bool track)
{
    const bool originInstalled =
        gpWorldStreaming && (gpWorldStreaming->GetStreamFlags() & GSWorldStreaming::kFlagInstalled);
    // A null position leaves the physics service with the last one it was given.
    if (gpPhysics && position && !originInstalled)
        gpPhysics->trackedStreamPosition = *position;
    if (!gpWorldStreaming || !(gpWorldStreaming->GetStreamFlags() & GSWorldStreaming::kFlagFollowsStream))
        return;
    if (track) {
        // Null is passed on too, so that the floating origin stops following the old vector; there
        // is then no target to move to and UpdateOrigin is skipped.
        gpWorldStreaming->SetTrackedPosition(position);
        if (position)
            gpWorldStreaming->UpdateOrigin();
    } else if (position) {
        gpWorldStreaming->SetTarget(*position);
        // Cheap to call for small moves: UpdateOrigin returns early unless the target is further
        // from the origin than its shift distance (2000 after its Init).
        gpWorldStreaming->UpdateOrigin();
    }
}

// The scenario service draws a spot's bank while one of its cells shows in its sector.
bool WorldSectorCellVisible(const Sector* sector, uint16_t cell)
{
    return sector && sector->IsCellVisible(cell);
}

} // namespace

GSWorld::GSWorld()
{
    ASSERT(gpWorld == nullptr);
    gpWorld = this;
    // The renderer's questions are answered for as long as the world pointer names the
    // service: the renderer makes files before the world's Init.
    InstallWorldRenderAnswers();
    SetStartLocation({kDefaultStart[0], kDefaultStart[1], kDefaultStart[2], kDefaultStart[3]});
}

GSWorld::~GSWorld()
{
    // Only the object that the global names may clear it and take back the renderer's answers.
    if (gpWorld == this) {
        RemoveWorldRenderAnswers();
        gpWorld = nullptr;
    }
}

void GSWorld::SetStartLocation(const Vec4& position)
{
    // Negating both X and Z turns without mirroring: local +Z comes out as -Z and +X as -X, while
    // Y stays up. The w of the position is stored unchanged in the last row, so callers supply 1
    // for a point.
    startLocation.row[0] = {-1.0f, 0.0f, 0.0f, 0.0f};
    startLocation.row[1] = {0.0f, 1.0f, 0.0f, 0.0f};
    startLocation.row[2] = {0.0f, 0.0f, -1.0f, 0.0f};
    startLocation.row[3] = position;
}

namespace {

// The world's streamed areas move with each shift of the floating origin, after the cameras.
// The follower lives as long as the program, like the service's one object.
struct StreamedWorldOriginFollower final : OriginShiftFollower {
    StreamedWorldOriginFollower() { AddOriginShiftFollower(this, kOriginFollowerStreamedWorld); }
    ~StreamedWorldOriginFollower() override { RemoveOriginShiftFollower(this); }
    // The follower is registered by its address in the constructor, so a copy would be an object
    // the list does not know.
    StreamedWorldOriginFollower(const StreamedWorldOriginFollower&) = delete;
    StreamedWorldOriginFollower& operator=(const StreamedWorldOriginFollower&) = delete;
    void FollowOriginShift(const Vec4& newOrigin) override
    {
        // The follower is registered from program start, before Init has made a manager, and stays
        // registered after Release, so both pointers are checked at each shift.
        if (gpWorld && gpWorld->GetStreamingManager())
            gpWorld->GetStreamingManager()->ShiftOrigin(newOrigin);
    }
} gStreamedWorldOriginFollower;

// Releasing the intro resets the spot stream and asks for spots again.
struct WorldIntroReleaseFollower final : IntroReleaseFollower {
    void FollowIntroRelease() override
    {
        if (StreamingManager* manager = gpWorld ? gpWorld->GetStreamingManager() : nullptr) {
            manager->Spots().Reset();
            manager->Spots().flags[0] = manager->Spots().flags[1] = 1;
        }
    }
} gWorldIntroRelease;

} // namespace

bool GSWorld::Init(EngineInstance* engineInstance)
{
    instance = engineInstance;
    SetDisabled(false);
    ownedManager = std::make_unique<StreamingManager>();
    pStreamingManager = ownedManager.get();
    gpStreamingManager = pStreamingManager;
    SetStreamingRefreshHook(&StartWorldStreamingSets);
    InstallLampGlowHooks();
    InstallPhysicsWorldAnswers();
    gScenaricDrawHooks.cellVisible = &WorldSectorCellVisible;
    // Removing first keeps a repeated Init from leaving the follower registered twice.
    RemoveIntroReleaseFollower(&gWorldIntroRelease);
    AddIntroReleaseFollower(&gWorldIntroRelease, kIntroReleaseSpotStream);

    const float* configured =
        gWorldScenarioHooks.configuredStartPosition ? gWorldScenarioHooks.configuredStartPosition() : nullptr;
    Vec4 start = configured ? Vec4{configured[0], configured[1], configured[2], configured[3]} : Vec4{};
    // A start less than one unit from the world's zero counts as not configured; w takes no part.
    // For example, {0.5, 0.5, 0.5} gives 0.75 and is replaced by the default, while {1, 0, 0}
    // gives 1 and is kept.
    if (start.x * start.x + start.y * start.y + start.z * start.z < 1.0f)
        start = {kDefaultStart[0], kDefaultStart[1], kDefaultStart[2], kDefaultStart[3]};
    SetStartLocation(start);
    // At the first installation the floating origin is not installed yet and stays zero.
    if (gpWorldStreaming && (gpWorldStreaming->GetStreamFlags() & GSWorldStreaming::kFlagInstalled))
        gpWorldStreaming->SetOriginDirectly({start.x, 0.0f, start.z, 0.0f});
    // The origin is placed at the start before the position is shared. For the default start the
    // remaining distance is then just the w difference of 1, well under 2000; measured from a zero
    // origin it would be about 71,700 and cause a shift.
    if (worldFlags & kFlagAcceptsStreamPosition) {
        streamPositionCopy = start;
        streamPosition = &streamPositionCopy;
        ShareStreamPosition(streamPosition, false);
    }
    pStreamingManager->bStreamSector = true;
    if (gpWorldStreaming)
        gpWorldStreaming->UpdateOrigin();
    // Comes after the origin work, so the first refresh runs with the origin already settled.
    if (streamPosition)
        pStreamingManager->Refresh(*streamPosition);
    return true;
}

void GSWorld::Update(float time, float delta)
{
    if (!(worldFlags & kFlagEnabled))
        return;
    if (pStreamingManager && streamPosition)
        pStreamingManager->Update(*streamPosition, delta, time);
    // A one-shot request: the flag is cleared after one blocking wait, even without a file
    // service. While the world is disabled the early return above keeps it pending.
    if (worldFlags & kFlagWaitAfterUpdate) {
        if (gpFile)
            gpFile->WaitAllRequests();
        worldFlags = uint8_t(worldFlags & ~kFlagWaitAfterUpdate);
    }
    UpdateHeadlights();
    UpdateLampLights();
    worldFlags |= kFlagUpdated;
}

void GSWorld::Draw(float)
{
    if (!(worldFlags & kFlagEnabled))
        return;
    // One Update allows one drawing of the manager. A second Draw without an Update between them
    // draws only the lamp glows.
    if ((worldFlags & kFlagUpdated) && pStreamingManager && streamPosition) {
        pStreamingManager->Spots().ClearFirstFlag();
        if (gpRender)
            pStreamingManager->Draw(gpRender->GetMainView());
    }
    DrawLampGlows();
    worldFlags = uint8_t(worldFlags & ~kFlagUpdated);
}

void GSWorld::Release()
{
    ReleaseLampGlows();
    ClearPhysicsWorldAnswers();
    gScenaricDrawHooks.cellVisible = nullptr;
    if (ownedManager) {
        // The manager releases its content while gpStreamingManager still names it, and is
        // destroyed only after that pointer is cleared. A manager set through SetStreamingManager
        // is merely detached below, since its owner frees it.
        ownedManager->Release();
        if (gpStreamingManager == ownedManager.get())
            gpStreamingManager = nullptr;
        ownedManager.reset();
    }
    pStreamingManager = nullptr;
    streamPosition = nullptr;
    SetStreamingRefreshHook(nullptr);
    RemoveIntroReleaseFollower(&gWorldIntroRelease);
}

void GSWorld::OnStop()
{
    if (pStreamingManager)
        pStreamingManager->Stop();
}

void GSWorld::OnStart()
{
    if (!pStreamingManager)
        return;
    pStreamingManager->Start();
    // Lowers the two spot flags that the intro release follower raises to 1.
    pStreamingManager->Spots().flags[0] = pStreamingManager->Spots().flags[1] = 0;
}

void GSWorld::SetStreamPosition(const Vec4* pPosition)
{
    if (!(worldFlags & kFlagAcceptsStreamPosition))
        return;
    ASSERT(pPosition);
    if (!pPosition)
        return;
    // Copied, so the caller's vector may go away after the call. Later changes to it have no
    // effect until the next call, unlike with TrackStreamPosition.
    streamPositionCopy = *pPosition;
    streamPosition = &streamPositionCopy;
    ShareStreamPosition(streamPosition, false);
}

void GSWorld::TrackStreamPosition(const Vec4* position)
{
    if (!(worldFlags & kFlagAcceptsStreamPosition))
        return;
    // Keeps the caller's pointer, so the vector must outlive the tracking; changes to it are
    // picked up by the next Update without another call. Null makes Update and Draw skip the
    // manager.
    streamPosition = position;
    ShareStreamPosition(position, true);
}

bool GSWorld::IsAreaLoaded(const Vec4& position, bool withArea, bool withAllSectors) const
{
    return pStreamingManager && pStreamingManager->IsAreaLoaded(position, withArea, withAllSectors);
}

bool GSWorld::IsLevelLoaded() const
{
    return pStreamingManager && pStreamingManager->IsLevelLoaded();
}

bool GSWorld::GetTerrainColour(const Vec4& position, uint32_t flags, Vec4* colour) const
{
    // The leading :: picks the free function; without it the call would find this method again and
    // recurse without end.
    return pStreamingManager && ::GetTerrainColour(position, flags, colour);
}

bool GSWorld::GetTerrainColourBytes(const Vec4& position, uint32_t flags, uint8_t rgba[4]) const
{
    Vec4 colour;
    // On failure rgba is left untouched. The conversion below drops the fraction, so a channel of
    // 0.5 becomes 127.
    if (!GetTerrainColour(position, flags, &colour))
        return false;
    rgba[0] = uint8_t(255.0f * colour.x);
    rgba[1] = uint8_t(255.0f * colour.y);
    rgba[2] = uint8_t(255.0f * colour.z);
    rgba[3] = 255;
    return true;
}

void GSWorld::AddBitmapFile(Render2DB* pRender2DB)
{
    ASSERT(pRender2DB);
    if (pRender2DB)
        textureLinks.AddBitmapFile(pRender2DB);
}

void GSWorld::RemoveBitmapFile(Render2DB* file)
{
    textureLinks.RemoveBitmapFile(file);
}

void GSWorld::AddMaterialFile(Render2DM* pRender2DM)
{
    ASSERT(pRender2DM);
    if (pRender2DM)
        textureLinks.AddMaterialFile(pRender2DM);
}

void GSWorld::RemoveMaterialFile(Render2DM* file)
{
    textureLinks.RemoveMaterialFile(file);
}

void GSWorld::LinkMaterial(Render2DM* file)
{
    textureLinks.LinkBitmapsToMaterial(file);
    // Without a manager only the bitmaps registered at run time are linked.
    if (pStreamingManager) {
        pStreamingManager->Group14().files2D.LinkBitmapsToMaterial(file);
        pStreamingManager->Group13().files2D.LinkBitmapsToMaterial(file);
    }
}

FileCollection3D* GSWorld::GetSectorFileCollection()
{
    ASSERT(pStreamingManager != nullptr);
    // The collection is a part of the manager, so the pointer must not be kept past Release.
    return pStreamingManager ? &pStreamingManager->Group14().files3D : nullptr;
}

bool GSWorld::SampleLightColor(uint8_t* rgba, const Vec4& position, uint32_t flags) const
{
    Vec4 colour;
    if (!rgba || !SampleLight(&colour, position, flags))
        return false;
    const float channels[3] = {colour.x, colour.y, colour.z};
    // Clamping comes before the cast because converting a float outside the byte range is
    // undefined. A channel of 1.2 gives 255, -0.1 gives 0 and 0.5 gives 127.
    for (int i = 0; i < 3; ++i)
        rgba[i] = uint8_t(std::clamp(channels[i], 0.0f, 1.0f) * 255.0f);
    rgba[3] = 255;
    return true;
}
