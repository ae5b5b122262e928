#pragma once
// The physics service: the rigid-body world with its layer objects, contact rules and probe
// sphere, the 32 vehicle slots, the tyre model bank, the physics lock, the fixed-rate step on
// "PhysThread" or in the update, the snapshots that bodies are drawn between, and the shift of
// every body when the floating origin moves. One static instance exists for the program's
// whole run; its registration reuses it.

#include "core/logger.h"
#include "core/matrix44.h"
#include "core/mutex.h"
#include "core/thread.h"
#include "core/vec4.h"
#include "filesystem/bank.h"
#include "game_system.h"
#include "physics/backend/physics_backend.h"
#include "physics/physics_factory.h"
#include "physics/physics_layers.h"
#include "physics/road_phantom_manager.h"
#include "physics/vehicle/physics_vehicle.h"
#include "world/gs_world_streaming.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// A static prop body waiting to be built: its owner (a sector's content), the object's
// hashcode, its rotation with world translation, the object's own offset and its scale.
struct StaticPropRequest {
    const void* owner = nullptr;
    uint64_t hashcode = 0;
    Matrix44 matrix;
    Vec4 offset;
    Vec4 scale;
};

class CameraPhysics;
class CharacterVirtual;
class DebugDrawList;
class DrawList;
struct DebugLineVertex;
class PhysicsFXContactListener;
struct CarPhysicsRow;
struct ContactManifold;
struct ContactSettings;

// A camera's or walker's character: the capsule, the body it is bound to (0xFFFFFFFF for
// none) and the further bodies it may meet then.
struct CharacterProbe {
    std::shared_ptr<CharacterVirtual> character;
    uint32_t primaryBody = 0xFFFFFFFFu;
    std::vector<uint32_t> allowList;
};

// The centreline of a road strip, as the AI world reads it (under the physics lock).
struct RoadCurveRecord {
    const void* sector = nullptr;
    Vec4 p[4]; // world coordinates, w = 1
    uint8_t flag = 0;
    uint16_t road = 0;
    uint8_t firstSection = 0;
    uint8_t secondSection = 0;
};

// One hit of `GSPhysics::RayCastAll` (48 bytes).
struct RayHit {
    Vec4 position;           // absolute, w = 1
    Vec4 normal{0, 1, 0, 0};
    float fraction = 0.0f;
    int32_t tag = 0;         // the low byte of the body's user data
    float mass = 0.0f;       // of a dynamic body, else 0
    uint32_t unused = 0;
};

// One body touched by `GSPhysics::OverlapSphere` (48 bytes).
struct SphereOverlap {
    static constexpr int32_t kOther = 0, kSphere = 4, kCapsule = 8;
    int32_t kind = kOther;
    uint32_t unused1[3] = {};
    Vec4 centre;             // of the body's world bounds, absolute
    float radius = 0.0f;
    uint32_t unused2[3] = {};
};

// One contact of `GSPhysics::CollideSphere`: the point on the touched body (absolute, w = 1)
// and the body's tag (the low byte of its user data).
struct SphereContact {
    Vec4 point;
    int32_t tag = 0;
};

// What the car state service hands the physics for a car's vehicle.
struct CarSpawnRecord {
    const void* carEntry = nullptr;        // required
    const CarPhysicsRow* carRow = nullptr;
    PhysicsFactory* factory = nullptr;      // the car's collision blob, or none
    const EngineTorqueCurve* torqueCurve = nullptr;
    const VehiclePerfPack* perfPack = nullptr;
    uint8_t flagA = 0;
    uint8_t flagB = 0;
    Matrix44 transform;                     // valid with `place`
    int32_t controllerKind = 0;             // 1: the player's inputs
    int32_t collisionMode = 0;              // low byte used
    uint8_t place = 0;
    uint8_t teleportSnap = 0;
    uint8_t teleport = 0;
    uint8_t keyframed = 0;
    uint8_t valueA = 0;
    uint8_t valueB = 0;
};

// Counts of the constraint links that name a body.
struct ConstraintLinkCounts {
    uint32_t plain = 0;
    uint32_t breakable = 0;
    uint32_t broken = 0;
};

// The world-origin shift, told first of all by the world streaming service.
class PhysicsStreamingCallback : public OriginShiftHandler {};

// One body's transform at the start of the latest step it was active in.
struct BodySnapshot {
    uint32_t bodyID = 0xFFFFFFFFu;
    Matrix44 transform;
    uint32_t stamp = 0;
};

// A constraint that breaks when the impulse it applied in a step exceeds its threshold.
struct BreakableLink {
    ConstraintRef constraint; // null once broken
    BodyID bodyA;
    BodyID bodyB;
    float threshold = 0.0f;
    uint8_t breakable = 0;
    uint8_t broken = 0;
};

// What the step asks of the camera service; each is skipped while unset.
struct PhysicsStepHooks {
    // The camera service's physics-rate update and its view-hold request.
    void (*cameraPhysicsUpdate)(float stepTime, float time) = nullptr;
    void (*cameraViewHold)() = nullptr;
};
extern PhysicsStepHooks gPhysicsStepHooks;

// What the step asks of the world service.
struct PhysicsWorldHooks {
    // The area test: the sector under the position resident (and the area bank). Unset: no
    // area is loaded, so nothing lands on the ground or is transferred.
    bool (*isAreaLoaded)(const Vec4& position, bool areaBankRequired, bool allSectorSlotsRequired) = nullptr;
};
extern PhysicsWorldHooks gPhysicsWorldHooks;

// What the step, the force feedback and the point transfer ask of the scenario service.
struct PhysicsScenarioHooks {
    // The player's vehicle; unset (or null): there is none.
    PhysicsVehicle* (*playerVehicle)() = nullptr;
};
extern PhysicsScenarioHooks gPhysicsScenarioHooks;

// The configured thread mode and interpolation (Physics.ini, the command line).
extern std::atomic<bool> interpolationEnabled;

class GSPhysics : public GameSystem, public Bank, public PhysicsStreamingCallback, public PhysicsDrivingControl {
public:
    static constexpr int32_t kVehicleSlots = 32;
    static constexpr int32_t kMaxTyreModels = 16;
    static constexpr int32_t kHeightFieldSlots = 7;
    static constexpr int32_t kFactorySlots = 64;
    static constexpr int32_t kSectorSlots = 64;
    static constexpr int32_t kRoadSectorSlots = 7;
    static constexpr int32_t kSlotItems = 256;

    // The installation's slots, each with a block of kSlotItems items. A block that cannot be
    // had is reported and leaves its slot empty (capacity 0); the installation goes on.
    struct ItemSlot {
        int32_t capacity = 0;
        std::unique_ptr<uint64_t[]> items;
    };
    struct SectorSlotItem {
        BodyID body;
        ShapeRef shape;
    };
    struct SectorSlot {
        const void* owner = nullptr;
        int32_t capacity = kSlotItems;
        int32_t count = 0;
        std::vector<SectorSlotItem> items;
    };
    // A zeroed block of `count` road items, null when the memory cannot be had.
    using ItemBlockAllocator = uint64_t* (*)(size_t count);
    // Room for `count` sector items, false when the memory cannot be had.
    using SectorBlockAllocator = bool (*)(std::vector<SectorSlotItem>& items, size_t count);
    static uint64_t* NewItemBlock(size_t count);
    static bool ReserveSectorItems(std::vector<SectorSlotItem>& items, size_t count);
    static void AllocateItemSlots(std::vector<ItemSlot>& slots, int32_t count,
                                  ItemBlockAllocator allocate = &NewItemBlock);
    static void AllocateSectorSlots(std::vector<SectorSlot>& slots, int32_t count,
                                    SectorBlockAllocator allocate = &ReserveSectorItems);

    // Flags.
    static constexpr uint8_t kFlagWorldReady = 1u << 0;
    static constexpr uint8_t kFlagSteppingBlocked = 1u << 1;
    static constexpr uint8_t kFlagPaused = 1u << 2;
    static constexpr uint8_t kFlagRemoteDebugger = 1u << 6;
    static constexpr uint8_t kFlagDebugInfo = 1u << 7;

    // Thread states.
    static constexpr int64_t kThreadRunning = 0;
    static constexpr int64_t kThreadStopRequested = 1;
    static constexpr int64_t kThreadStopped = 2;

    GSPhysics();
    ~GSPhysics() override;

    const char* GetName() const override { return "Service : Physics"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Draw(float delta) override;
    void Release() override;
    // Stops the stepping thread and waits for its end (nothing when none runs): the services
    // that its contact callbacks reach call it before they go.
    void StopThread();
    void OnStop() override {}
    void OnStart() override {}
    // The tyre bank's entries are listed by the installation itself.
    void loadContent() override {}

    // The world-origin shift: every body, probe and vehicle moves by -delta.
    void OnOriginShift(const Vec4* delta, const Vec4* oldOrigin, const Vec4* newOrigin) override;
    // The player's driving control: hold (3), stop (2) or the player's inputs (0), unless the
    // vehicle's own override lock is set.
    void ApplyDrivingInputs(PhysicsVehicle& vehicle) override;

    // Loads the tyre bank and lists its type-11/2 entries in bank order (the first 16).
    void LoadTyreModels(BankFileSource* files, BankBootSource* boot, const char* path, bool searchInBootFirst);

    // One step of dt (time at its start), under the physics lock.
    void Step(float dt, float time);
    static uint64_t ThreadMain(void* service);
    // The share of the current step interval that has passed; 1 when bodies are not
    // interpolated. Reads no lock.
    float GetInterpolationFactor() const;
    // The absolute transform to draw a body with; the flag says it is active or interpolated.
    bool GetBodyRenderTransform(BodyID body, Matrix44& out, bool& activeOrInterpolated);

    // The surface index 0 to 47 of a body's shape at a sub-shape (18 for a chassis without one).
    uint32_t GetSurfaceIndex(BodyID body, SubShapeID subShape) const;

    // Fills `vertices` with the triangles of the mesh bodies tagged 2 or 3 inside the box
    // (absolute coordinates), three vertices each, at most `capacity`; answers the number of
    // points written and counts the bodies that gave any.
    uint32_t CollectGroundTriangles(const Vec4& cornerA, const Vec4& cornerB, Vec4* vertices, uint32_t capacity,
                                    uint32_t* bodyCount);

    // The level's physics data: a copy of the given bytes, taken once, when none is held yet.
    void SetLevelPhysicsData(const uint8_t* data, uint32_t size);
    // Queues a static prop body under the physics lock (at most 20000 queued; more are dropped).
    void AddStaticProp(const void* owner, uint64_t hashcode, const Matrix44& matrix, const Vec4& offset,
                       const Vec4& scale);
    // Drops every prop queued for the owner.
    void RemoveStaticProps(const void* owner);
    static constexpr size_t kMaxQueuedStaticProps = 20000;
    std::vector<uint8_t> levelPhysicsData;
    std::vector<StaticPropRequest> staticProps;

    PhysicsSystem* GetPhysicsSystem() { return physicsSystem.get(); }
    uint8_t GetFlags() const { return serviceFlags.load(std::memory_order_acquire); }
    int64_t GetThreadState() const { return threadState.load(std::memory_order_acquire); }
    bool IsThreadRunning() const { return physicsThread.IsRunning(); }
    Mutex& GetLock() { return physicsLock; }
    uint32_t GetStepCounter() const { return stepCounter.load(std::memory_order_acquire); }
    float GetPhysicsPeriod() const { return physicsPeriod.load(std::memory_order_relaxed); }
    int32_t GetTyreModelCount() const { return tyreModelCount; }
    const BankEntry* GetTyreModel(int32_t n) const { return n >= 0 && n < tyreModelCount ? &tyreModels[n] : nullptr; }
    PhysicsVehicle* GetVehicleSlot(int32_t n) { return n >= 0 && n < vehicleSlotCount ? &vehicleSlots[n] : nullptr; }
    int32_t GetVehicleSlotCount() const { return vehicleSlotCount; }
    BodyID GetProbeSphere() const { return probeSphere; }
    RoadPhantomManager& GetRoadPhantoms() { return roadPhantoms; }
    std::vector<BreakableLink>& GetBreakableLinks() { return breakableLinks; }
    // The wheel class of the vehicle whose chassis is this body; 15 when none is.
    int32_t GetWheelClass(BodyID chassis) const;

    // Bodies: every position absolute (the floating origin is added on the way out).
    // Drops the breakable links that use the body, then removes and destroys it.
    void RemoveBody(BodyID body);
    bool GetBodyTransform(BodyID body, Matrix44& out, bool& active);
    bool IsBodyActive(BodyID body);
    // Moves the body to a transform whose rows are its axes and translation, activating it.
    void SetBodyTransform(BodyID body, const Matrix44& transform);
    void SetBodyPosition(BodyID body, const Vec4& position);
    // The static or road height under (x, z); -3e38 when nothing is hit.
    float GetGroundHeightAt(float x, float z);
    ConstraintLinkCounts CountConstraintLinks(BodyID body);
    // The car showcase drops every terrain height field.
    void RemoveTerrainHeightFields();

    // Vehicles. The world transform is the chassis frame (rows: axes, translation), absolute.
    PhysicsVehicle* CreateVehicle(PhysicsFactory* factory, const Matrix44& world, const CarPhysicsRow* row,
                                  const EngineTorqueCurve* torque, const VehiclePerfPack* pack, uint8_t flagA,
                                  uint8_t flagB);
    PhysicsVehicle* CreateCarStateVehicle(const CarSpawnRecord& spawn);
    void DestroyVehicle(PhysicsVehicle* vehicle);
    PhysicsVehicle* FindVehicleByBody(BodyID body) const;
    // The chassis carries its owner (the car state) above its tag.
    void SetVehicleOwner(PhysicsVehicle* vehicle, const void* owner);
    void RemoveVehicleConstraints(BodyID body);
    // Moves the chassis to the transform (physics coordinates) and every attached body still
    // linked to it by the same motion.
    void MoveVehicleBodies(PhysicsVehicle* vehicle, const Matrix44& chassisTransform, bool activate);
    bool HasBrokenLink(const PhysicsVehicle* vehicle);
    // Whether a link record still holds one of the vehicle's attached bodies (under the lock).
    bool HasActiveLink(const PhysicsVehicle* vehicle) const;
    void MarkReplayVehicles();
    void ClearReplayFlags();
    int32_t GetReplayVehicleCount() const { return replayVehicleCount; }

    // Contacts, from the contact listener inside the step.
    void AdjustVehicleContact(const Body& vehicleBody, SubShapeID subShape, const Body& other, bool vehicleIsBody1,
                              ContactSettings& settings);
    void OnVehicleContact(const Body& vehicleBody, const Body& other, const ContactManifold& manifold, int32_t point,
                          bool vehicleIsBody1);
    void LimitVehicleContactInertia(const Body& vehicleBody, PhysicsVehicle& vehicle, bool vehicleIsBody1,
                                    ContactSettings& settings);
    // The collision effects' event of a contact (kind 0 added, 2 persisted).
    void PushContactFXEvent(const Body& body1, const Body& body2, const ContactManifold& manifold, int32_t kind);

    // The player's force feedback at the end of a step, under the physics lock.
    void UpdateForceFeedback(float dt);
    // Once per frame from the update: the carry between the two transfer points, the HUD key.
    void UpdatePointTransfer();
    static void PollDebugKeys();
    // Under the physics lock: 1 holds the vehicle, 2 releases it (consumed by its post-step).
    static void SetVehicleTransferHold(PhysicsVehicle* vehicle, uint8_t value);
    float forceFeedbackClock = 0.0f;
    float forceFeedbackImpact = 0.0f;

    // The debug page, and the collision and vehicle views it switches on. The gathering
    // leaves the lock with every line's vertices (absolute positions minus the origin).
    void DrawDebug(float delta) override;
    void DrawCollisionWireframe();
    void DrawVehicleDebug();
    static constexpr size_t kMaxWireframeVertices = 300000;
    void GatherCollisionWireframe(std::vector<DebugLineVertex>& out);
    void GatherVehicleDebug(std::vector<DebugLineVertex>& collider, std::vector<DebugLineVertex>& mass);

    // Queries: positions absolute, sentinels for "nothing".
    static constexpr float kNoGroundHeight = -100000.0f;
    static constexpr float kNoRayDistance = -99999.99f;
    int32_t RayCastAll(const Vec4& origin, const Vec4& end, std::vector<RayHit>& hits);
    float CastRayDistance(const Vec4& origin, const Vec4& direction, float length);
    bool GetGroundHeight(const Vec4& point, bool upward, float* height, Vec4* normal, bool staticAndRoadOnly);
    int32_t OverlapSphere(BodyID ignored, const Vec4& centre, float radius, std::vector<SphereOverlap>& out);
    // The contacts of a sphere at the point with every body but sensors.
    int32_t CollideSphere(const Vec4& centre, float radius, std::vector<SphereContact>& out);
    // The terrain height fields' surface under (x, z) of the point, as the height map gives it,
    // and its normal; kNoGroundHeight and (0, 1, 0) where no height field lies.
    float GetTerrainHeight(const Vec4& point, Vec4* normal);
    int32_t RayTestBodyBounds(const Vec4& origin, const Vec4& direction, float length,
                              const std::vector<BodyID>& bodies, float* distance);
    BodyID CreateKinematicSphere(const Vec4& position, float radius, float massA, float massB, bool activate,
                                 bool sensor);
    void SetStreamPosition(const Vec4& position);

    // Probes: characters for cameras and the walker.
    CharacterProbe* CreateCharacterProbe(const Vec4& position, float radius, float height, float maxSlope);
    void RemoveProbe(CharacterProbe* probe);
    void SetProbeBody(CharacterProbe* probe, BodyID body);
    void SetProbeAllowList(CharacterProbe* probe, const std::vector<BodyID>& bodies);
    void PlaceProbe(CharacterProbe* probe, const Vec4& position);
    Vec4 GetProbePosition(const CharacterProbe* probe) const;
    Vec4 GetProbeVelocity(const CharacterProbe* probe) const;
    float GetProbeMass(const CharacterProbe* probe) const;
    bool IsProbeOnGround(const CharacterProbe* probe) const;
    void MoveProbe(CharacterProbe* probe, const Vec4& force, float dt);
    void WalkProbe(CharacterProbe* probe, const Vec4& horizontalVelocity, float dt);
    size_t GetProbeCount() const { return probes.size(); }

    // Terrain: one static height field per resident sector, with holes where authored
    // collision covers the ground; removed by owner.
    BodyID AddTerrainHeightField(const void* owner, const float* heights, int32_t stride, float spacing,
                                 float originX, float originZ, const float* tileTable, int32_t tilesPerRow,
                                 int32_t tileRows);
    void RemoveHeightField(const void* owner);
    BodyID GetHeightFieldBody(int32_t slot) const
    {
        return slot >= 0 && slot < kHeightFieldSlots ? heightFieldSlots[slot] : BodyID();
    }

    // Static collision: sector blobs (kind 0 or 1), scenario blobs (a factory slot with an
    // optional placement of three axis columns and a translation, 16 floats), interior
    // meshes by owner and the showcase floor.
    void AddSectorCollision(const void* sector, const void* blob, uint32_t size, float areaBaseX, float areaBaseZ,
                            int32_t blobKind);
    PhysicsFactory* AddStaticCollision(const void* blob, uint32_t size, uint64_t key, const float* placement);
    // A scenario bank's static collision leaves again (null: nothing).
    void RemoveStaticCollision(PhysicsFactory* factory) { UnregisterFactory(factory); }
    // A scenario bank's physics data, kept by owner until the owner removes it.
    void AddPhysicsData(const void* owner, const void* data, uint32_t size)
    {
        physicsData.push_back({owner, data, size});
    }
    void RemovePhysicsData(const void* owner);
    size_t GetPhysicsDataCount() const { return physicsData.size(); }
    BodyID InstallStaticMesh(const void* owner, const float* vertices, uint32_t vertexCount, const uint32_t* indices,
                             uint32_t indexCount, uint64_t userData);
    void CreateShowcaseFloor(float floorHeight);
    void RemoveShowcaseFloor();
    void RemoveSectorCollision(const void* sector);
    // The road strips of a sector bank: one static mesh body, a phantom per strip and the
    // strips' centrelines.
    void AddRoadGround(const void* sector, const void* blob, uint32_t size);
    const std::vector<RoadCurveRecord>& GetRoadCurves() const { return roadCurves; }
    void RemoveStaticMeshes(const void* owner);
    BodyID GetShowcaseFloor() const { return showcaseFloor; }
    // The bodies of the sector slots a sector owns, in slot order.
    std::vector<BodyID> GetSectorBodies(const void* sector) const;
    int32_t CountFreeSectorSlots() const;
    size_t GetStaticMeshCount() const { return staticMeshes.size(); }

    // Scenery collision library and props.
    PhysicsFactory* RegisterFactory(const void* blob, uint32_t size);
    void QueuePropCollision(const void* data, uint32_t size, PhysicsFactory** cell);
    void CancelPropCollision(PhysicsFactory** cell);
    void SetSceneryCollisionLibrary(const void* data, uint32_t size);
    // Run at the start of every step.
    void ProcessPropCollision();
    bool HasFactoryObject(uint64_t key) const;
    void PlaceSceneryInstance(uint64_t owner, uint64_t key, const Matrix44& transform, const Vec4& pivot,
                              const Vec4& scale);
    void InstantiateFactoryObject(uint64_t key, const Matrix44& transform, bool mechaMode, float linearDamping,
                                  float angularDamping, std::vector<FactoryObjectBody>& out, Matrix44* outMatrix,
                                  bool pivotFlag, const Vec4& pivot, const Vec4& positionScale, const Vec4& shapeScale);
    void RemoveSceneryOwner(uint64_t owner);
    void UnregisterFactory(PhysicsFactory* factory);
    PhysicsFactory* GetFactorySlot(int32_t n) { return n >= 0 && n < kFactorySlots ? &factorySlots[n] : nullptr; }
    const std::vector<PhysicsFactory*>& GetPropFactories() const { return propFactories; }
    PhysicsFactory* GetSceneryLibrary() const { return sceneryLibrary; }
    size_t GetDeferredSceneryCount() const { return deferredScenery.size(); }
    const std::vector<PlacedSceneryBody>& GetPlacedScenery() const { return placedScenery; }
    uint32_t NextCollisionGroup() { return collisionGroupCounter++; }

    uint8_t playerHoldRequest = 0;
    uint8_t playerStopRequest = 0;
    uint8_t forceFeedbackEnabled = 0;
    uint32_t debugFlags = 512;
    Vec4 trackedStreamPosition;

private:
    void CreateJoltWorld();
    void DestroyWorld();
    void SetFlag(uint8_t bit, bool on);
    void TakeSnapshots();
    void BreakLinks();
    void ClearCollisionState();
    // The probe's contacts found again with its filters.
    void RefreshProbe(CharacterProbe& probe);
    // The first vehicle slot without a chassis.
    PhysicsVehicle* FreeVehicleSlot();
    // The part bodies of a vehicle blob (all but the chassis and the fixed ones) at the
    // blob's frame, and the fixed links between them; under the creation's lock.
    void CreateVehicleParts(PhysicsVehicle& vehicle, BodyID chassis, const FactoryContent& content,
                            const FactoryBody& chassisBody, const Matrix44& sceneFrame, uint32_t groupID);
    PhysicsFactory* ConvertFactoryBlob(const void* blob, uint32_t size, const char* who);
    bool ReadCollisionBlob(const void* blob, uint32_t size, const char* who, std::vector<FactoryBody>& bodies);

    Thread physicsThread;
    Mutex physicsLock;
    std::atomic<int32_t> lockedIndicator{0};
    RoadPhantomManager roadPhantoms;
    int32_t tyreModelCount = 0;
    BankEntry tyreModels[kMaxTyreModels];
    int32_t vehicleSlotCount = 0;
    std::unique_ptr<PhysicsVehicle[]> vehicleSlots;
    int32_t replayVehicleCount = 0;
    std::vector<SectorSlot> sectorSlots;
    // The first free sector slot, given to the owner; null when none is free.
    SectorSlot* TakeSectorSlot(const void* owner);
    const void* heightFieldOwners[kHeightFieldSlots] = {};
    std::vector<std::pair<const void*, BodyID>> staticMeshes;
    struct OwnedPhysicsData {
        const void* owner;
        const void* data;
        uint32_t size;
    };
    std::vector<OwnedPhysicsData> physicsData;
    BodyID showcaseFloor;
    std::unique_ptr<PhysicsFactory[]> factorySlots{new PhysicsFactory[kFactorySlots]};
    std::vector<PhysicsFactory*> propFactories;
    PhysicsFactory* sceneryLibrary = nullptr;
    std::vector<uint8_t> libraryBuffer;
    std::vector<PropCollisionRequest> propRequests;
    std::vector<DeferredSceneryInstance> deferredScenery;
    std::vector<PlacedSceneryBody> placedScenery;
    uint32_t collisionGroupCounter = 1;
    std::vector<RoadCurveRecord> roadCurves;
    std::vector<CharacterProbe*> probes;
    std::unique_ptr<CameraPhysics> cameraAnswers;
    std::vector<ItemSlot> roadSectorSlots;
    std::atomic<int64_t> threadState{kThreadRunning};
    std::atomic<uint8_t> serviceFlags{0};

    std::unique_ptr<KRVBPLayerInterface> broadPhaseLayers;
    std::unique_ptr<KRVObjectVsBroadPhaseLayerFilter> objectVsBroadPhase;
    std::unique_ptr<KRVObjectLayerPairFilter> objectPairs;
    std::unique_ptr<WheelSphereFilter> wheelFilter;
    std::unique_ptr<ContactListener> contactListener;
    std::unique_ptr<PhysicsSystem> physicsSystem;
    BodyID probeSphere;
    BodyID heightFieldSlots[kHeightFieldSlots];
    bool physicsGraphMade = false; // the debug tools made the physics graph
    std::unique_ptr<DrawList> collisionDebugList;
    std::unique_ptr<DrawList> vehicleDebugList;
    float wheelLoadDisplay[4] = {};
    std::vector<BreakableLink> breakableLinks;

    // Step bookkeeping: the interpolation reads these from the main thread.
    std::atomic<uint32_t> stepCounter{0};
    std::atomic<int64_t> lastStepTime{0};
    std::atomic<int64_t> previousStepTime{0};
    std::atomic<bool> joltUpdated{false};
    std::atomic<bool> threadRunning{false};
    std::atomic<float> physicsPeriod{0.01f}; // written by the thread, read by the camera
    bool previousGround = false;
    std::vector<BodySnapshot> snapshots;
    std::vector<BodyID> scratchBodies;
};

inline GSPhysics* gpPhysics = nullptr;

// The point physics positions are relative to: subtracted on the way into the physics world,
// added on the way out.
inline Vec4 PhysicsOriginPoint()
{
    return gpWorldStreaming ? gpWorldStreaming->GetOriginPoint() : Vec4{};
}
// The program's one service object, built on first use and kept to exit.
GSPhysics* StaticPhysics();

// How a frame's time becomes steps while no physics thread runs: n steps of `stepTime`.
struct FrameSteps {
    int32_t count = 0;
    float stepTime = 0.0f;
};
FrameSteps PlanFrameSteps(int32_t rate, float delta);
// A late step (longer than 1/45 s) is shortened to 1/90 s.
float ClampStepTime(float dt);
// Spherical blend of the rotations and linear blend of the translations.
Matrix44 InterpolateTransform(const Matrix44& a, const Matrix44& b, float t);
