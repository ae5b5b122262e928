/*
 * Builds, resets and tears down the rigid-body world and the tables around it, and moves
 * everything in it when the floating origin steps. Init fills the slots, creates the world with
 * stepping blocked, starts the thread if one is configured, and unblocks stepping last. Release
 * goes the other way: it blocks stepping, stops the thread, then frees the vehicles before the
 * world they have bodies in. The thread, the main thread and the streaming share state through
 * atomic flags and the physics lock. Bodies are stored relative to the origin point, so absolute
 * positions have the origin subtracted on the way in.
 */
#include "physics/gs_physics.h"
#include "physics/vehicle/vehicle_setup.h"

#include "core/arg_parser.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_boot_datas.h"
#include "filesystem/gs_file.h"
#include "gs_timer.h"
#include "replay_state.h"
#include "physics/havok/havok_container.h"
#include "physics/backend/character_virtual.h"
#include "physics/physics_camera_answers.h"
#include "physics/physics_contact_listener.h"
#include "physics/physics_graph_hooks.h"
#include "physics/physics_lock.h"
#include "physics/physics_tuning.h"
#include "physics/surface_materials.h"
#include "physics/vehicle_owner_hooks.h"
#include "render/geometry_device.h"
#include "render/camera/camera_physics.h"
#include "render/draw_list.h"
#include "render/gs_render.h"

#include <cmath>
#include <new>
#include <thread>

PhysicsStepHooks gPhysicsStepHooks;
PhysicsWorldHooks gPhysicsWorldHooks;
PhysicsScenarioHooks gPhysicsScenarioHooks;
VehicleOwnerHooks gVehicleOwnerHooks;
VehicleAiHooks gVehicleAiHooks;
std::atomic<bool> interpolationEnabled{true};

namespace {

ArgRegistration gNoPhysicsInterpolationOption("nophysinterp", [](const char*) { interpolationEnabled = false; });

constexpr uint32_t kPhysicsGraphColours[4] = {0xFF0000F0u, 0xFF00F000u, 0xFFF00000u, 0xFFF000F0u};

// The wheel filter takes this plain function instead of the service, so the lookup goes through
// gpPhysics and answers the inactive class once the service is gone.
int32_t SlotWheelClass(BodyID chassis)
{
    return gpPhysics ? gpPhysics->GetWheelClass(chassis) : kWheelClassInactive;
}

} // namespace

GSPhysics* StaticPhysics()
{
    static GSPhysics service;
    return &service;
}

// Publishes the service and its mutex as soon as the object exists, before Init has made a world.
GSPhysics::GSPhysics()
{
    debugFlags = 512;
    gpPhysics = this;
    gPhysicsLock = PhysicsLockRef{&physicsLock, &lockedIndicator};
}

// The globals are cleared last because DestroyWorld still takes a PhysicsLock. After a Release the
// world pointer is already null, and only empty holders are reset.
GSPhysics::~GSPhysics()
{
    if (gpWorldStreaming)
        gpWorldStreaming->SetPriorityCallback(nullptr);
    vehicleSlots.reset(); // the vehicles release their bodies while the world lives
    DestroyWorld();
    // The camera answers and the two globals below are cleared only if they still point at this
    // object, so a replacement set in the meantime stays in place.
    if (cameraAnswers && &GetCameraPhysics() == cameraAnswers.get())
        SetCameraPhysics(nullptr);
    if (gpPhysics == this)
        gpPhysics = nullptr;
    if (gPhysicsLock.mutex == &physicsLock)
        gPhysicsLock = PhysicsLockRef{};
}

// Atomic read-modify-write, so two threads changing different bits do not lose each other's
// change. Several bits may be passed at once: blocked and paused give 2 | 4 = 6, and clearing them
// keeps the bits of 0xF9.
void GSPhysics::SetFlag(uint8_t bit, bool on)
{
    if (on)
        serviceFlags.fetch_or(bit, std::memory_order_acq_rel);
    else
        serviceFlags.fetch_and(uint8_t(~bit), std::memory_order_acq_rel);
}

// The trailing parentheses zero the block; nothrow turns a failed allocation into null, which
// AllocateItemSlots tests for.
uint64_t* GSPhysics::NewItemBlock(size_t count)
{
    return new (std::nothrow) uint64_t[count]();
}

// Only room is reserved, the size stays 0. The exception becomes false so that one failed slot
// does not end the whole installation.
bool GSPhysics::ReserveSectorItems(std::vector<SectorSlotItem>& items, size_t count)
{
    try {
        items.reserve(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void GSPhysics::AllocateItemSlots(std::vector<ItemSlot>& slots, int32_t count, ItemBlockAllocator allocate)
{
    slots.clear();
    // An ItemSlot owns its block through a unique_ptr and cannot be copied, so the slots are built
    // in place by resize rather than by assign.
    slots.resize(size_t(count));
    for (ItemSlot& slot : slots) {
        slot.items.reset(allocate(size_t(kSlotItems)));
        slot.capacity = slot.items ? kSlotItems : 0;
        if (!slot.items)
            LogAssertFailure(__FILE__, unsigned(__LINE__), "it->pObjects");
    }
}

void GSPhysics::AllocateSectorSlots(std::vector<SectorSlot>& slots, int32_t count, SectorBlockAllocator allocate)
{
    // Reserving has to come after this assign: copying an empty vector does not carry reserved
    // room along, so each slot reserves its own. A new slot already claims kSlotItems, and only a
    // failure sets it to 0.
    slots.assign(size_t(count), SectorSlot{});
    for (SectorSlot& slot : slots) {
        if (allocate(slot.items, size_t(kSlotItems)))
            continue;
        slot.capacity = 0;
        LogAssertFailure(__FILE__, unsigned(__LINE__), "it->pObjects");
    }
}

void GSPhysics::LoadTyreModels(BankFileSource* files, BankBootSource* boot, const char* path, bool searchInBootFirst)
{
    LoadWithBootDatas(files, boot, path, searchInBootFirst);
    // Reset before the load is checked, so a bank that fails to load leaves an empty list and
    // GetTyreModel answers null for every index.
    tyreModelCount = 0;
    if (!IsLoaded())
        return;
    BankEntry entry;
    const int32_t count = int32_t(View().GetEntryCount());
    for (int32_t i = 0; i < count; ++i) {
        if (View().GetEntry(i, entry) != BankData::kOk || entry.type != 11 || entry.subtype != 2)
            continue;
        // The list holds 16 models; the vehicle model never asks for more.
        if (tyreModelCount == kMaxTyreModels) {
            LOG_WARN("Physics/tires.bnk: tyre model '%s' past the first %d ignored\n", entry.name.c_str(),
                     kMaxTyreModels);
            // The scan goes on instead of stopping, so every further model that is dropped gets
            // its own warning.
            continue;
        }
        tyreModels[tyreModelCount++] = entry;
    }
}

bool GSPhysics::Init(EngineInstance* engineInstance)
{
    instance = engineInstance;
    ForgetVehicleSetUpReports();
    SetFlag(kFlagWorldReady, false);
    // Both bits are set before the thread can exist. Init clears only the blocked bit at its end
    // and leaves the service paused.
    SetFlag(kFlagSteppingBlocked | kFlagPaused, true);
    SetFlag(kFlagRemoteDebugger, gPhysicsFlags.remoteDebugger);
    SetFlag(kFlagDebugInfo, gPhysicsFlags.debugInfo);
    threadState = kThreadRunning;
    SetDisabled(false);
    // From here an origin shift can arrive; OnOriginShift returns early until CreateJoltWorld has
    // made the physics system.
    if (gpWorldStreaming)
        gpWorldStreaming->SetPriorityCallback(this);
    LOG_INFO("Intall BEGIN\n");
    PhysicsSystem::InstallAllocationHooks();

    LOG_INFO("Install Pacejaka Tire models\n");
    const FileServiceSettings& files = GetFileServiceSettings();
    LoadTyreModels(gpFile, gpBootDatas, (files.ResourceRoot() + "Physics/tires.bnk").c_str(), files.searchInBootFirst);

    LOG_INFO("Initialise Physics Cars\n");
    vehicleSlotCount = kVehicleSlots;
    vehicleSlots = std::make_unique<PhysicsVehicle[]>(kVehicleSlots);
    replayVehicleCount = 0;
    for (int32_t i = 0; i < vehicleSlotCount; ++i)
        vehicleSlots[i].Initialise();

    LOG_INFO("HeightFields Creation\n");
    for (BodyID& slot : heightFieldSlots)
        slot = BodyID();

    LOG_INFO("Sectors Creation\n");
    ClearCollisionState();
    AllocateSectorSlots(sectorSlots, kSectorSlots);
    LOG_INFO("Road Sectors Creation\n");
    AllocateItemSlots(roadSectorSlots, kRoadSectorSlots);

    CreateJoltWorld();
    lockedIndicator = 0;
    // One step of the installation is left out here and reports itself once. The cloths and
    // the physics objects need nothing from it: the cloth service installs itself and each
    // object makes its bodies when its entity asks.
    UNIMPLEMENTED_ONCE();

    // Mode 0 runs without a thread. Otherwise it starts only after the world exists, and the
    // blocked flag is still set while the rest of Init runs.
    if (!physicsThread.IsRunning() && physicsThreadMode != 0) {
        physicsThread.SetName("PhysThread");
        threadRunning = physicsThread.Start(ThreadMain, this, 262144);
        if (threadRunning)
            physicsThread.SetPriority(Thread::kPriorityTimeCritical);
        UNIMPLEMENTED_ONCE(); // a further set-up of the started thread is still open
    }
    if (GetFlags() & kFlagRemoteDebugger)
        UNIMPLEMENTED_ONCE();

    LOG_INFO("Road Phantom Manager Creation\n");
    roadPhantoms.Init(RoadPhantomManager::kMaxPhantoms, RoadPhantomManager::kMaxListeners);

    // Without a geometry device (no window) the graph is left out.
    const auto& graph = GetPhysicsGraphHooks();
    // True only when the hook is set and reports success; Draw and Release use this to decide
    // whether there is a graph to draw or release.
    physicsGraphMade = graph.create && graph.create(kPhysicsGraphColours);

    if (GetFlags() & kFlagDebugInfo)
        UNIMPLEMENTED_ONCE();
    // The replay ring, when the replay camera has its frequencies.
    ActiveReplay().StartRecorder();
    // The cameras ask the physics world from now on.
    if (!cameraAnswers)
        cameraAnswers = MakePhysicsCameraAnswers(*this);
    // Set on each Init because Release takes the answers away from the cameras but keeps the
    // object, which a second Init then reuses.
    SetCameraPhysics(cameraAnswers.get());
    SetFlag(kFlagSteppingBlocked, false);
    return true;
}

void GSPhysics::CreateJoltWorld()
{
    PhysicsLock lock;
    // The system is given these three by reference and the listener and wheel filter by pointer,
    // so they are members that must outlive it; DestroyWorld frees them after the system.
    broadPhaseLayers = std::make_unique<KRVBPLayerInterface>();
    objectVsBroadPhase = std::make_unique<KRVObjectVsBroadPhaseLayerFilter>();
    objectPairs = std::make_unique<KRVObjectLayerPairFilter>();
    // The terrain's own contact generator replaces the library's box against height field.
    RegisterBoxVsHeightFieldCollide();
    physicsSystem = std::make_unique<PhysicsSystem>();
    physicsSystem->Init(65536, 0, 65536, 20480, *broadPhaseLayers, *objectVsBroadPhase, *objectPairs);
    PhysicsSettings settings;
    settings.numVelocitySteps = 24;
    settings.numPositionSteps = 4;
    settings.pointVelocitySleepThreshold = 0.1f;
    physicsSystem->SetPhysicsSettings(settings);
    physicsSystem->SetGravity(Vec4{0.0f, -9.81f, 0.0f, 0.0f});
    contactListener = std::make_unique<PhysicsFXContactListener>(*this);
    physicsSystem->SetContactListener(contactListener.get());
    wheelFilter = std::make_unique<WheelSphereFilter>(SlotWheelClass);
    physicsSystem->SetSimShapeFilter(wheelFilter.get());
    physicsSystem->SetSimCollideBodyVsBody(SimCollideAsphalt);
    physicsSystem->SetCombineFriction(CombineFriction);
    physicsSystem->SetCombineRestitution(CombineRestitution);

    // The probe sphere: a kinematic sensor at the world's zero point.
    BodyCreationSettings probe;
    probe.shape = Shape::CreateSphere(0.5f);
    // Absolute zero minus the origin gives the physics position: with the origin at (1000, 0,
    // 2000) the probe is placed at (-1000, 0, -2000).
    probe.position = -PhysicsOriginPoint();
    probe.motionType = EMotionType::Kinematic;
    probe.objectLayer = Layers::kMoving;
    probe.isSensor = true;
    probe.friction = 1.0f;
    probe.overrideMassProperties = EOverrideMassProperties::CalculateInertia;
    probe.mass = 1.0f;
    probeSphere = physicsSystem->CreateAndAddBody(probe, EActivation::DontActivate);

    trackedStreamPosition = Vec4{};
    // Raised last, so code that reads the flag as set finds the world, its filters and the probe
    // sphere complete.
    SetFlag(kFlagWorldReady, true);
}

void GSPhysics::Draw(float)
{
    if (gDrawCollisionVis)
        DrawCollisionWireframe();
    if (gDrawVehicleCollider || gDrawVehicleCoM)
        DrawVehicleDebug();
    // 3072 is 1024 + 2048, so either bit shows the graph. The starting value 512 contains neither,
    // which leaves it hidden.
    if ((debugFlags & 3072u) && physicsGraphMade)
        if (const auto& graph = GetPhysicsGraphHooks(); graph.draw)
            graph.draw(gpTimer ? gpTimer->GetGameTime() : 0.0f);
    if ((GetFlags() & (kFlagRemoteDebugger | kFlagDebugInfo)) == (kFlagRemoteDebugger | kFlagDebugInfo))
        UNIMPLEMENTED_ONCE();
}

// The thread acknowledges the request by storing kThreadStopped, and only then is it joined. A
// caller must not hold the physics lock: a step waiting for that lock could never finish, and this
// loop would spin forever. After the join the thread no longer runs, so a second call does not
// wait.
void GSPhysics::StopThread()
{
    SetFlag(kFlagSteppingBlocked | kFlagPaused, true);
    if (physicsThreadMode != 0 && physicsThread.IsRunning()) {
        threadState = kThreadStopRequested;
        while (threadState.load(std::memory_order_acquire) != kThreadStopped)
            std::this_thread::yield();
        physicsThread.Join();
    }
    threadRunning = false;
}

void GSPhysics::Release()
{
    SetFlag(kFlagSteppingBlocked | kFlagPaused, true);
    if (gpWorldStreaming)
        gpWorldStreaming->SetPriorityCallback(nullptr);
    // The thread must have ended before anything below is freed, since a running step could still
    // use the slots, the vehicles and the world.
    StopThread();
    ActiveReplay().StopRecorder();
    if (cameraAnswers && &GetCameraPhysics() == cameraAnswers.get())
        SetCameraPhysics(nullptr);
    if (const auto& graph = GetPhysicsGraphHooks(); physicsGraphMade && graph.release)
        graph.release();
    physicsGraphMade = false;
    for (std::unique_ptr<DrawList>* list : {&collisionDebugList, &vehicleDebugList})
        if (*list) {
            (*list)->Destroy();
            list->reset();
        }
    ClearCollisionState();
    sectorSlots.clear();
    roadSectorSlots.clear();
    vehicleSlots.reset();
    // Goes to 0 together with the array, so the loops over the slots and GetVehicleSlot do not
    // index a null pointer.
    vehicleSlotCount = 0;
    DestroyWorld();
    SetFlag(kFlagWorldReady, false);
}

void GSPhysics::DestroyWorld()
{
    PhysicsLock lock;
    if (physicsSystem) {
        // Constraints refer to their bodies, so they leave the world before any body is destroyed.
        // A link that has broken holds a null constraint and is skipped.
        for (BreakableLink& link : breakableLinks)
            if (link.constraint)
                physicsSystem->RemoveConstraint(link.constraint);
        breakableLinks.clear();
        physicsSystem->DestroyBody(probeSphere);
        probeSphere = BodyID();
        for (BodyID& slot : heightFieldSlots) {
            physicsSystem->DestroyBody(slot);
            slot = BodyID();
        }
        physicsSystem->SetContactListener(nullptr);
        // The service owns the probes through raw pointers. Their characters work against the
        // physics system, so they are deleted while it still exists.
        for (CharacterProbe* probe : probes)
            delete probe;
        probes.clear();
        physicsSystem.reset();
    }
    contactListener.reset();
    wheelFilter.reset();
    broadPhaseLayers.reset();
    objectVsBroadPhase.reset();
    objectPairs.reset();
}

int32_t GSPhysics::GetWheelClass(BodyID chassis) const
{
    // HasChassis comes first so that an empty slot cannot match through a leftover or invalid body
    // id.
    for (int32_t i = 0; i < vehicleSlotCount; ++i)
        if (vehicleSlots[i].HasChassis() && vehicleSlots[i].chassis == chassis)
            return vehicleSlots[i].wheelClass;
    return kWheelClassInactive;
}

// Keeps absolute positions unchanged while the origin moves. If the origin goes from x = 0 to x =
// 1000, a body at 1200 is moved to 200, and 200 + 1000 is still 1200. A shift shorter than about
// 1e-6 (squared, 1e-12) is ignored.
void GSPhysics::OnOriginShift(const Vec4* delta, const Vec4*, const Vec4* newOrigin)
{
    const Vec4 d{delta->x, delta->y, delta->z, 0.0f};
    if (!physicsSystem || Dot3(d, d) <= 1e-12f)
        return;
    // Bodies held out of the world (a car taken out while it is recovered) are relative to the
    // origin as well: left behind, they would come back a whole shift away, and a followed car
    // among them would pull the origin after it on every frame.
    physicsSystem->GetAllBodies(scratchBodies);
    // DontActivate lets sleeping bodies sleep on; a shift would otherwise wake the whole world.
    for (BodyID id : scratchBodies)
        physicsSystem->SetPosition(id, physicsSystem->GetPosition(id) - d, EActivation::DontActivate);
    // Advances although no step ran, so a reader comparing it with an earlier value sees a change.
    // Snapshots taken before this point hold transforms relative to the old origin.
    stepCounter.fetch_add(1, std::memory_order_acq_rel);
    {
        PhysicsLock lock;
        for (CharacterProbe* probe : probes)
            if (probe->character) {
                probe->character->SetPosition(probe->character->GetPosition() - d);
                // The contacts were found at the old coordinates, so they are searched again after
                // the move.
                RefreshProbe(*probe);
            }
    }
    // A vehicle is told the motion to add, -d, not the step of the origin. Its chassis body was
    // already moved by the loop over all bodies.
    for (int32_t i = 0; i < vehicleSlotCount; ++i)
        if (vehicleSlots[i].HasChassis())
            vehicleSlots[i].OnOriginShift(-d);
    LOG_DEBUG("World origin stepped by (%.1f, %.1f, %.1f) -> (%.1f, %.1f, %.1f); moved %zu physics bodies\n", d.x,
              d.y, d.z, newOrigin->x, newOrigin->y, newOrigin->z, scratchBodies.size());
}

void GSPhysics::ApplyDrivingInputs(PhysicsVehicle& vehicle)
{
    // Hold wins over stop when both are requested. A locked vehicle keeps the mode it already has,
    // but its other inputs are still copied below.
    if (!vehicle.overrideLock)
        vehicle.inputOverrideMode = playerHoldRequest ? 3 : (playerStopRequest ? 2 : 0);
    // The player's inputs as the input service left them become the vehicle's raw inputs;
    // the override mode is its input mode (2 stops, 3 holds).
    VehicleDrivingInputs& d = vehicle.driving;
    VehicleControlInputs& in = vehicle.inputs;
    in.inputMode = vehicle.inputOverrideMode;
    in.throttleInput = d.throttle;
    in.brakeInput = d.brake;
    in.steerInput = d.steering;
    in.handbrakeInput = d.handbrake;
    in.clutchInput = d.clutch;
    in.requestedGear = uint8_t(d.gearSelection);
    // Requests are merged, not overwritten: one the vehicle has not yet consumed survives a frame
    // without a key press. Clearing the pending flags afterwards makes one press count once.
    vehicle.shiftUpRequest = vehicle.shiftUpRequest || d.pendingGearUp;
    vehicle.shiftDownRequest = vehicle.shiftDownRequest || d.pendingGearDown;
    d.pendingGearUp = d.pendingGearDown = false;
    if (d.pendingIgnition)
        vehicle.SetIgnition(true, false);
    d.pendingIgnition = false;
    // The last three lines run the other way and report the gearbox state back to the input side.
    d.gear = vehicle.model.drivetrain.gear;
    d.gearCount = vehicle.model.drivetrain.gearCount;
    d.shifting = vehicle.model.gearbox.shiftStage != ShiftStage::Ready;
}

// The defaults, last table entry and tag 0, stand when there is no world or the body's callback
// does not run. A chassis that ends on the last entry answers 18 instead, while other bodies
// return that entry itself.
uint32_t GSPhysics::GetSurfaceIndex(BodyID body, SubShapeID subShape) const
{
    constexpr uint32_t kNone = SurfaceMaterialTable::kCount - 1;
    uint32_t index = kNone;
    uint8_t tag = 0;
    if (physicsSystem)
        physicsSystem->LockBody(body, [&](const Body& b) {
            // The tag is only the low byte; a chassis carries its owner in the bits above, so
            // comparing the whole value would fail.
            tag = uint8_t(b.GetUserData() & 0xFFu);
            if (b.GetShape())
                index = SurfaceMaterialTable::IndexOf(b.GetShape()->GetMaterial(subShape));
        });
    if (index == kNone && tag == BodyTags::kChassis)
        return 18;
    return index;
}

// ---------------------------------------------------------------------------------------------
// What the world streaming hands the physics: the level data and the static props of sectors

void GSPhysics::SetLevelPhysicsData(const uint8_t* data, uint32_t size)
{
    PhysicsLock lock;
    // Null or empty input does not use up the single chance; once bytes are held, later data is
    // ignored, even if it differs.
    if (!levelPhysicsData.empty() || !data || !size)
        return;
    levelPhysicsData.assign(data, data + size);
}

void GSPhysics::AddStaticProp(const void* owner, uint64_t hashcode, const Matrix44& matrix, const Vec4& offset,
                              const Vec4& scale)
{
    PhysicsLock lock;
    if (staticProps.size() >= kMaxQueuedStaticProps)
        return;
    // The matrix and vectors are copied into the queue, so the caller's may go. The owner is kept
    // as a pointer and serves RemoveStaticProps as a key.
    staticProps.push_back({owner, hashcode, matrix, offset, scale});
}

void GSPhysics::RemoveStaticProps(const void* owner)
{
    PhysicsLock lock;
    // One pass drops every match and keeps the others in queue order; an owner with nothing queued
    // changes nothing.
    staticProps.erase(std::remove_if(staticProps.begin(), staticProps.end(),
                                     [owner](const StaticPropRequest& prop) { return prop.owner == owner; }),
                      staticProps.end());
}
