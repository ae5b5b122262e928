#pragma once
// The rigid-body world the physics service runs on, in the shape of the library the game
// was written against: 32-bit body ids (index in the low 23 bits, generation above), 64-bit
// body and shape user data, object layers with a pair filter, shapes whose origin is their
// own (the centre of mass is the backend's business), sub-shape ids naming a compound child
// and a triangle, contact callbacks per sub-shape pair, and a fixed step. Nothing of the
// library underneath shows in this header.

#include "core/matrix44.h"
#include "core/vec4.h"

#include <cfloat>
#include <cstdint>
#include <memory>
#include <vector>

// A rotation as a unit quaternion (x, y, z, w), the identity by default.
struct PhysicsQuat {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
};

// The rotation part of a rigid transform as a unit quaternion, and back.
PhysicsQuat QuatFromMatrix(const Matrix44& m);
Matrix44 MatrixFromRotationTranslation(const PhysicsQuat& q, const Vec4& translation);
PhysicsQuat QuatFromAxisAngle(const Vec4& axis, float angle);
Vec4 RotateVector(const PhysicsQuat& q, const Vec4& v);
// The rotation b followed by a, normalised (the identity for a zero product).
PhysicsQuat QuatMultiply(const PhysicsQuat& a, const PhysicsQuat& b);

using ObjectLayer = uint16_t;

struct BroadPhaseLayer {
    uint8_t value = 0;
    bool operator==(const BroadPhaseLayer& o) const { return value == o.value; }
};

class BodyID {
public:
    static constexpr uint32_t kInvalid = 0xFFFFFFFFu;
    static constexpr uint32_t kIndexMask = 0x7FFFFFu;

    BodyID() = default;
    explicit BodyID(uint32_t value) : value_(value) {}
    uint32_t GetIndexAndSequenceNumber() const { return value_; }
    uint32_t GetIndex() const { return value_ & kIndexMask; }
    uint32_t GetSequenceNumber() const { return value_ >> 23; }
    bool IsInvalid() const { return value_ == kInvalid; }
    bool operator==(const BodyID& o) const { return value_ == o.value_; }
    bool operator!=(const BodyID& o) const { return value_ != o.value_; }
    bool operator<(const BodyID& o) const { return value_ < o.value_; }

private:
    uint32_t value_ = kInvalid;
};

// A leaf of a body's shape: the compound child in the upper 8 bits and the triangle (of a
// mesh or height field) in the lower 24; all ones in a part means "none".
struct SubShapeID {
    static constexpr uint32_t kNoChild = 0xFFu;
    static constexpr uint32_t kNoTriangle = 0xFFFFFFu;

    uint32_t value = 0xFFFFFFFFu;

    static SubShapeID Make(uint32_t child, uint32_t triangle)
    {
        return SubShapeID{((child & 0xFFu) << 24) | (triangle & kNoTriangle)};
    }
    uint32_t GetChild() const { return value >> 24; }
    uint32_t GetTriangle() const { return value & kNoTriangle; }
    bool operator==(const SubShapeID& o) const { return value == o.value; }
};

struct SubShapeIDPair {
    BodyID body1;
    SubShapeID subShape1;
    BodyID body2;
    SubShapeID subShape2;
    bool operator==(const SubShapeIDPair& o) const
    {
        return body1 == o.body1 && body2 == o.body2 && subShape1 == o.subShape1 && subShape2 == o.subShape2;
    }
};

// A surface material: only its identity matters (the service keeps a table of them).
class PhysicsMaterial {
public:
    virtual ~PhysicsMaterial() = default;
};

enum class EShapeSubType : uint8_t { Box, Sphere, Capsule, ConvexHull, Mesh, HeightField, StaticCompound, OffsetCenterOfMass };

class Shape;
using ShapeRef = std::shared_ptr<const Shape>;

struct CompoundChild {
    ShapeRef shape;
    Vec4 position;
    PhysicsQuat rotation;
    uint32_t userData = 0;
};

struct MeshTriangle {
    uint32_t index[3] = {};
    uint32_t material = 0; // index into the mesh's material list
};

// Height field samples that take part in no triangle.
constexpr float cNoCollisionValue = FLT_MAX;

class Shape {
public:
    struct Data;

    ~Shape();
    Shape(const Shape&) = delete;
    Shape& operator=(const Shape&) = delete;

    // Boxes keep their half extents; the convex radius rounds them inside.
    static ShapeRef CreateBox(const Vec4& halfExtent, float convexRadius = 0.05f,
                              const PhysicsMaterial* material = nullptr);
    static ShapeRef CreateSphere(float radius, const PhysicsMaterial* material = nullptr);
    // Along y: two half-sphere ends `halfHeight` from the origin.
    static ShapeRef CreateCapsule(float halfHeight, float radius, const PhysicsMaterial* material = nullptr);
    // Null for fewer than four points or a point that is not finite.
    static ShapeRef CreateConvexHull(const std::vector<Vec4>& points, float convexRadius = 0.05f,
                                     const PhysicsMaterial* material = nullptr);
    // Static only. Triangles naming a vertex outside the list or one that is not finite are
    // dropped; null when none is left.
    static ShapeRef CreateMesh(const std::vector<Vec4>& vertices, const std::vector<MeshTriangle>& triangles,
                               const std::vector<const PhysicsMaterial*>& materials);
    // sampleCount x sampleCount heights, row by row along z; sample (x, z) lies at
    // offset + (x sx, h sy, z sz). Cells with a cNoCollisionValue corner have no triangle;
    // each cell is split along its (x + 1, z)-(x, z + 1) diagonal. Triangle t of cell (x, z)
    // is 2 (z (sampleCount - 1) + x) + t. Null below 2 samples a side or with too few heights.
    static ShapeRef CreateHeightField(const std::vector<float>& samples, uint32_t sampleCount, const Vec4& offset,
                                      const Vec4& scale, const PhysicsMaterial* material = nullptr);
    // Null without a child or with more than 255.
    static ShapeRef CreateStaticCompound(const std::vector<CompoundChild>& children);
    static ShapeRef CreateOffsetCenterOfMass(const ShapeRef& inner, const Vec4& offset);

    EShapeSubType GetSubType() const;
    uint64_t GetUserData() const { return userData_; }
    void SetUserData(uint64_t userData) const { userData_ = userData; }
    // The bounding box in the shape's own frame.
    void GetLocalBounds(Vec4& min, Vec4& max) const;
    // The centre of mass relative to the shape's origin (computed at a density of 1000).
    Vec4 GetCenterOfMass() const;
    float GetVolume() const;
    // The child shape a sub-shape names (this shape when it has no children).
    const Shape* GetLeafShape(SubShapeID id) const;
    // The material of the leaf at that sub-shape; null when the leaf has none.
    const PhysicsMaterial* GetMaterial(SubShapeID id) const;
    // The outward normal of the leaf at a point, both in this shape's frame.
    Vec4 GetSurfaceNormal(SubShapeID id, const Vec4& localPoint) const;
    // The triangle corners (shape frame) of a mesh or height-field leaf; false otherwise.
    bool GetTriangle(SubShapeID id, Vec4 out[3]) const;
    // Calls the visitor with every triangle of a mesh or height field whose bounds meet the
    // box (shape frame); other shapes give none.
    template <class Visitor>
    void WalkTriangles(const Vec4& boxMin, const Vec4& boxMax, Visitor&& visit) const
    {
        WalkTrianglesImpl(boxMin, boxMax, &visit,
                          [](void* v, const Vec4* t, SubShapeID id) { (*static_cast<Visitor*>(v))(t, id); });
    }

    // What the shape was built from (debug views and tests read it back).
    Vec4 GetBoxHalfExtent() const;   // box
    float GetConvexRadius() const;   // box, convex hull
    float GetRadius() const;         // sphere, capsule
    float GetHalfHeight() const;     // capsule
    const PhysicsMaterial* GetShapeMaterial() const; // convex shapes and height fields
    const std::vector<CompoundChild>& GetChildren() const; // static compound
    const Shape* GetInnerShape() const;                    // offset centre of mass
    // Mesh: the vertices, the kept triangles and the material list.
    std::vector<Vec4> GetMeshVertices() const;
    std::vector<MeshTriangle> GetMeshTriangles() const;
    const std::vector<const PhysicsMaterial*>& GetMeshMaterials() const;
    // Height field: samples per side, sample (x, z), grid offset and scale, and the triangle
    // under a point of the shape's frame (none off the field or over a hole).
    uint32_t GetSampleCount() const;
    float GetSample(uint32_t x, uint32_t z) const;
    Vec4 GetHeightFieldOffset() const;
    Vec4 GetHeightFieldScale() const;
    SubShapeID GetHeightFieldSubShape(const Vec4& localPoint) const;

    const Data& GetData() const { return *data_; }

private:
    explicit Shape(std::unique_ptr<Data> data);
    void WalkTrianglesImpl(const Vec4& boxMin, const Vec4& boxMax, void* visitor,
                           void (*call)(void*, const Vec4*, SubShapeID)) const;

    std::unique_ptr<Data> data_;
    mutable uint64_t userData_ = 0;
};

enum class EMotionType : uint8_t { Static, Kinematic, Dynamic };
enum class EActivation : uint8_t { Activate, DontActivate };
enum class EOverrideMassProperties : uint8_t { CalculateMassAndInertia, CalculateInertia, MassAndInertiaProvided };

// Sub-groups of one group that may not meet: the bodies of one vehicle.
class GroupFilterTable {
public:
    explicit GroupFilterTable(uint32_t subGroupCount);
    void DisableCollision(uint32_t a, uint32_t b);
    void EnableCollision(uint32_t a, uint32_t b);
    bool IsCollisionEnabled(uint32_t a, uint32_t b) const;
    uint32_t GetSubGroupCount() const { return count_; }

private:
    uint32_t count_;
    std::vector<uint8_t> enabled_;
};

struct CollisionGroup {
    std::shared_ptr<const GroupFilterTable> filter;
    uint32_t groupID = 0xFFFFFFFFu;
    uint32_t subGroupID = 0xFFFFFFFFu;
};

struct BodyCreationSettings {
    ShapeRef shape;
    Vec4 position;
    PhysicsQuat rotation;
    EMotionType motionType = EMotionType::Dynamic;
    ObjectLayer objectLayer = 0;
    uint64_t userData = 0;
    bool isSensor = false;
    bool allowSleeping = true;
    float friction = 0.2f;
    float restitution = 0.0f;
    float linearDamping = 0.05f;
    float angularDamping = 0.05f;
    float maxLinearVelocity = 500.0f;
    float maxAngularVelocity = 0.25f * 3.14159265f * 60.0f;
    float gravityFactor = 1.0f;
    EOverrideMassProperties overrideMassProperties = EOverrideMassProperties::CalculateMassAndInertia;
    float mass = 0.0f;          // with CalculateInertia and MassAndInertiaProvided
    Vec4 inertiaDiagonal;       // with MassAndInertiaProvided (principal moments)
    CollisionGroup collisionGroup;
    Vec4 linearVelocity;
    Vec4 angularVelocity;
};

// A body as the callbacks see it: read-only, valid during the call.
class Body {
public:
    BodyID GetID() const { return id_; }
    uint64_t GetUserData() const;
    ObjectLayer GetObjectLayer() const;
    EMotionType GetMotionType() const;
    bool IsSensor() const;
    bool IsActive() const;
    bool IsStatic() const { return GetMotionType() == EMotionType::Static; }
    const Shape* GetShape() const;
    float GetFriction() const;
    float GetRestitution() const;
    const CollisionGroup& GetCollisionGroup() const;
    Vec4 GetPosition() const;
    PhysicsQuat GetRotation() const;
    Vec4 GetCenterOfMassPosition() const;
    Matrix44 GetWorldTransform() const;
    Vec4 GetLinearVelocity() const;
    Vec4 GetAngularVelocity() const;
    // Motion properties: a body that is not static has them.
    bool HasMotionProperties() const { return !IsStatic(); }
    // 1 / mass of a dynamic body with a mass, else 0.
    float GetInverseMass() const;
    // The local inverse inertia diagonal (zero for a body that does not rotate).
    Vec4 GetInverseInertiaDiagonal() const;
    // The world-space normal of the body's shape at a sub-shape and world point.
    Vec4 GetWorldSpaceSurfaceNormal(SubShapeID id, const Vec4& worldPoint) const;

    struct Record;
    explicit Body(const Record* record, BodyID id) : record_(record), id_(id) {}

private:
    const Record* record_;
    BodyID id_;
};

class BroadPhaseLayerInterface {
public:
    virtual ~BroadPhaseLayerInterface() = default;
    virtual uint32_t GetNumBroadPhaseLayers() const = 0;
    virtual BroadPhaseLayer GetBroadPhaseLayer(ObjectLayer layer) const = 0;
    virtual const char* GetBroadPhaseLayerName(BroadPhaseLayer layer) const = 0;
};

class ObjectVsBroadPhaseLayerFilter {
public:
    virtual ~ObjectVsBroadPhaseLayerFilter() = default;
    virtual bool ShouldCollide(ObjectLayer layer, BroadPhaseLayer broadPhase) const = 0;
};

class ObjectLayerPairFilter {
public:
    virtual ~ObjectLayerPairFilter() = default;
    virtual bool ShouldCollide(ObjectLayer a, ObjectLayer b) const = 0;
};

// Query filters.
class ObjectLayerFilter {
public:
    virtual ~ObjectLayerFilter() = default;
    virtual bool ShouldCollide(ObjectLayer layer) const { return true; }
};

class BodyFilter {
public:
    virtual ~BodyFilter() = default;
    virtual bool ShouldCollide(BodyID id) const { return true; }
    virtual bool ShouldCollideLocked(const Body& body) const { return true; }
};

// A contact point candidate: points relative to the base offset (body 1's position), the
// penetration axis moving shape 2 out of shape 1.
struct CollideShapeResult {
    Vec4 contactPointOn1;
    Vec4 contactPointOn2;
    Vec4 penetrationAxis;
    float penetrationDepth = 0.0f;
    SubShapeID subShapeID1;
    SubShapeID subShapeID2;
    BodyID bodyID2;
};

class CollideShapeCollector {
public:
    virtual ~CollideShapeCollector() = default;
    virtual void AddHit(const CollideShapeResult& hit) = 0;
    virtual void Reset() { earlyOutFraction = FLT_MAX; }
    float earlyOutFraction = FLT_MAX;
    const void* context = nullptr;
};

// The body-versus-body collide routine: called with every candidate point of a sub-shape
// pair that passed the shape filter; the default passes it to the collector unchanged.
using SimCollideBodyVsBody = void (*)(const Body& body1, const Body& body2, const Vec4& baseOffset,
                                      const CollideShapeResult& hit, CollideShapeCollector& collector);
void DefaultSimCollideBodyVsBody(const Body& body1, const Body& body2, const Vec4& baseOffset,
                                 const CollideShapeResult& hit, CollideShapeCollector& collector);

// A collide routine for one pair of leaf shape types, replacing the library's: points in
// world space (base offset 0), the axis moving shape 2 out of shape 1. Registered before the
// systems that use it are initialised; the reversed pair is served with the shapes swapped.
// A null routine gives the pair back to the library.
using CollideShapeFunction = void (*)(const Shape& shape1, const Shape& shape2, const Matrix44& transform1,
                                      const Matrix44& transform2, CollideShapeCollector& collector);
void RegisterCollideShape(EShapeSubType type1, EShapeSubType type2, CollideShapeFunction function);

class SimShapeFilter {
public:
    virtual ~SimShapeFilter() = default;
    virtual bool ShouldCollide(const Body& body1, const Shape* shape1, SubShapeID id1, const Body& body2,
                               const Shape* shape2, SubShapeID id2) const = 0;
};

using CombineFunction = float (*)(const Body& body1, SubShapeID id1, const Body& body2, SubShapeID id2);

enum class ValidateResult { AcceptAllContactsForThisBodyPair, AcceptContact, RejectContact, RejectAllContactsForThisBodyPair };

struct ContactManifold {
    static constexpr int kMaxPoints = 4;
    Vec4 baseOffset;
    Vec4 worldSpaceNormal; // from body 1 to body 2
    float penetrationDepth = 0.0f;
    SubShapeID subShapeID1;
    SubShapeID subShapeID2;
    int32_t pointCount = 0;
    Vec4 relativeContactPointsOn1[kMaxPoints];
    Vec4 relativeContactPointsOn2[kMaxPoints];
};

struct ContactSettings {
    float combinedFriction = 0.0f;
    float combinedRestitution = 0.0f;
    float inverseMassScale1 = 1.0f;
    float inverseInertiaScale1 = 1.0f;
    float inverseMassScale2 = 1.0f;
    float inverseInertiaScale2 = 1.0f;
    bool isSensor = false;
};

// Called inside the step: validate for a sub-shape pair that was not in contact at the last
// step (rejecting drops its points for this step), added once when a pair starts touching,
// persisted every further step, removed once when it stops (or a body went away).
class ContactListener {
public:
    virtual ~ContactListener() = default;
    virtual ValidateResult OnContactValidate(const Body& body1, const Body& body2, const Vec4& baseOffset,
                                             const CollideShapeResult& result)
    {
        return ValidateResult::AcceptAllContactsForThisBodyPair;
    }
    virtual void OnContactAdded(const Body& body1, const Body& body2, const ContactManifold& manifold,
                                ContactSettings& settings)
    {
    }
    virtual void OnContactPersisted(const Body& body1, const Body& body2, const ContactManifold& manifold,
                                    ContactSettings& settings)
    {
    }
    virtual void OnContactRemoved(const SubShapeIDPair& pair) {}
};

class PhysicsSystem;

// Runs at the start of every step, before collision.
class PhysicsStepListener {
public:
    virtual ~PhysicsStepListener() = default;
    virtual void OnStep(float deltaTime, PhysicsSystem& system) = 0;
};

struct PhysicsSettings {
    int32_t numVelocitySteps = 10;
    int32_t numPositionSteps = 2;
    float pointVelocitySleepThreshold = 0.03f;
    float timeBeforeSleep = 0.5f;
};

struct RayCastResult {
    BodyID bodyID;
    float fraction = 1.0f + FLT_EPSILON;
    SubShapeID subShapeID2;
    Vec4 normal;
};

struct CollideShapeHit {
    BodyID bodyID;
    SubShapeID subShapeID;
    Vec4 contactPoint; // world, on the body
    Vec4 normal;       // world, out of the body
    float penetrationDepth = 0.0f;
};

struct ShapeCastHit {
    BodyID bodyID;
    SubShapeID subShapeID;
    float fraction = 1.0f;
    Vec4 contactPoint;
    Vec4 normal;
};

// Gathers the hits of one ray, nearest or not: hits at or beyond the early-out fraction
// are not reported, and lowering it culls the farther ones.
class RayCastCollector {
public:
    virtual ~RayCastCollector() = default;
    virtual void AddHit(const RayCastResult& hit) = 0;
    float earlyOutFraction = 1.0f;
};

class FixedConstraint;
using ConstraintRef = std::shared_ptr<FixedConstraint>;
class BikeRollLimitConstraint;
using RollLimitRef = std::shared_ptr<BikeRollLimitConstraint>;

class PhysicsSystem {
public:
    struct Impl;

    PhysicsSystem();
    ~PhysicsSystem();
    PhysicsSystem(const PhysicsSystem&) = delete;
    PhysicsSystem& operator=(const PhysicsSystem&) = delete;

    // Routes the library's allocations through the C runtime (done once per process).
    static void InstallAllocationHooks();

    // The three layer objects must outlive the system.
    void Init(uint32_t maxBodies, uint32_t numBodyMutexes, uint32_t maxBodyPairs, uint32_t maxContactConstraints,
              const BroadPhaseLayerInterface& broadPhaseLayers, const ObjectVsBroadPhaseLayerFilter& objectVsBroadPhase,
              const ObjectLayerPairFilter& objectPairs);
    void SetPhysicsSettings(const PhysicsSettings& settings);
    const PhysicsSettings& GetPhysicsSettings() const;
    void SetGravity(const Vec4& gravity);
    Vec4 GetGravity() const;
    void SetContactListener(ContactListener* listener);
    ContactListener* GetContactListener() const;
    void SetSimShapeFilter(const SimShapeFilter* filter);
    void SetSimCollideBodyVsBody(SimCollideBodyVsBody routine);
    void SetCombineFriction(CombineFunction combine);
    void SetCombineRestitution(CombineFunction combine);
    void AddStepListener(PhysicsStepListener* listener);
    void RemoveStepListener(PhysicsStepListener* listener);
    int32_t GetStepListenerCount() const;

    // One step of deltaTime: only one collision step per update is supported.
    void Update(float deltaTime, int32_t collisionSteps);

    uint32_t GetMaxBodies() const;
    uint32_t GetNumBodies() const;
    uint32_t GetNumActiveBodies() const;
    // Ids of every body in the world (added ones), of the active ones.
    void GetBodies(std::vector<BodyID>& out) const;
    // Ids of every live body, also those taken out of the world for a while (a vehicle whose
    // collision is off keeps its place and comes back there).
    void GetAllBodies(std::vector<BodyID>& out) const;
    void GetActiveBodies(std::vector<BodyID>& out) const;

    // Body interface.
    // Invalid id when the body table is full or the shape is missing.
    BodyID CreateBody(const BodyCreationSettings& settings);
    void AddBody(BodyID id, EActivation activation);
    BodyID CreateAndAddBody(const BodyCreationSettings& settings, EActivation activation);
    void RemoveBody(BodyID id);
    void DestroyBody(BodyID id);
    bool IsAdded(BodyID id) const;
    // A view of a live body for one call; false for a stale or invalid id.
    bool WithBody(BodyID id, void (*visit)(const Body&, void*), void* context) const;
    template <class F>
    bool LockBody(BodyID id, F&& f) const
    {
        return WithBody(id, [](const Body& b, void* c) { (*static_cast<F*>(c))(b); }, &f);
    }

    Vec4 GetPosition(BodyID id) const;
    PhysicsQuat GetRotation(BodyID id) const;
    Vec4 GetCenterOfMassPosition(BodyID id) const;
    Matrix44 GetWorldTransform(BodyID id) const;
    void SetPosition(BodyID id, const Vec4& position, EActivation activation);
    void SetPositionAndRotation(BodyID id, const Vec4& position, const PhysicsQuat& rotation, EActivation activation);
    void MoveKinematic(BodyID id, const Vec4& position, const PhysicsQuat& rotation, float deltaTime);
    // Whether the body was placed (SetPosition, SetPositionAndRotation) since the marker was
    // last taken; taking it clears it (atomic, so any thread may take it). False for a stale id.
    bool TakeChangeMarker(BodyID id);
    Vec4 GetLinearVelocity(BodyID id) const;
    Vec4 GetAngularVelocity(BodyID id) const;
    void SetLinearVelocity(BodyID id, const Vec4& velocity);
    void SetAngularVelocity(BodyID id, const Vec4& velocity);
    void AddImpulse(BodyID id, const Vec4& impulse);
    void AddForce(BodyID id, const Vec4& force);
    // A force at a world point, or a torque, for this step; with Activate a sleeping body
    // wakes first (a force on a sleeping body is otherwise lost).
    void AddForce(BodyID id, const Vec4& force, const Vec4& point, EActivation activation);
    void AddTorque(BodyID id, const Vec4& torque, EActivation activation);
    // A body whose shape is a compound (under its centre-of-mass offset) can have children
    // added and moved; the change shows in collision after NotifyShapeChanged, which keeps
    // the centre of mass and the mass as they are. Moving a child changes the shape for
    // every body that shares it. AddCompoundChild answers the child's index, -1 when the
    // body has no compound or it is full.
    int32_t AddCompoundChild(BodyID id, const CompoundChild& child);
    void SetCompoundChildTransform(BodyID id, int32_t index, const Vec4& position, const PhysicsQuat& rotation);
    int32_t GetCompoundChildCount(BodyID id) const;
    // invalidateContacts drops the body's cached contact pairs too.
    void NotifyShapeChanged(BodyID id, bool invalidateContacts);
    // The local inverse inertia (principal axes) of a dynamic body, and its override.
    Vec4 GetInverseInertia(BodyID id) const;
    void SetInverseInertia(BodyID id, const Vec4& inverseDiagonal);
    void ActivateBody(BodyID id);
    void DeactivateBody(BodyID id);
    bool IsActive(BodyID id) const;
    uint64_t GetUserData(BodyID id) const;
    void SetUserData(BodyID id, uint64_t userData);
    ObjectLayer GetObjectLayer(BodyID id) const;
    void SetObjectLayer(BodyID id, ObjectLayer layer);
    EMotionType GetMotionType(BodyID id) const;
    void SetMotionType(BodyID id, EMotionType type, EActivation activation);
    const Shape* GetShape(BodyID id) const;
    CollisionGroup GetCollisionGroup(BodyID id) const;
    // The body's shape, held: it outlives the body while the caller keeps it.
    ShapeRef GetShapeRef(BodyID id) const;
    void SetFriction(BodyID id, float friction);
    void SetRestitution(BodyID id, float restitution);
    float GetMass(BodyID id) const;
    // The body's world-space bounding box; false for a stale or invalid id.
    bool GetWorldBounds(BodyID id, Vec4& min, Vec4& max) const;

    // Queries; positions and directions in the system's frame. The ray's direction holds
    // its length.
    bool CastRay(const Vec4& origin, const Vec4& direction, RayCastResult& hit,
                 const ObjectLayerFilter& layers = {}, const BodyFilter& bodies = {}) const;
    void CastRayAll(const Vec4& origin, const Vec4& direction, std::vector<RayCastResult>& hits,
                    const ObjectLayerFilter& layers = {}, const BodyFilter& bodies = {}) const;
    // Every hit to the collector; with ignoreBackFaces triangles facing away from the ray
    // are passed through.
    void CastRay(const Vec4& origin, const Vec4& direction, RayCastCollector& collector,
                 const ObjectLayerFilter& layers, const BodyFilter& bodies, bool ignoreBackFaces) const;
    // Every contact of a convex shape placed at the transform (shape origin).
    void CollideShape(const Shape& shape, const Matrix44& transform, std::vector<CollideShapeHit>& hits,
                      const ObjectLayerFilter& layers = {}, const BodyFilter& bodies = {}) const;
    // The first hit of a convex shape moved from the transform along the motion.
    bool CastShape(const Shape& shape, const Matrix44& transform, const Vec4& motion, ShapeCastHit& hit,
                   const ObjectLayerFilter& layers = {}, const BodyFilter& bodies = {}) const;

    // Constraints.
    // Holds the two bodies in their present relative pose; null for a bad id.
    ConstraintRef CreateFixedConstraint(BodyID a, BodyID b);
    void AddConstraint(const ConstraintRef& constraint);
    void RemoveConstraint(const ConstraintRef& constraint);
    // Keeps the body's roll about its own forward (+z) axis within +-maxRollAngle against
    // the fixed world: one-sided, only past the limit, corrected with the world's error
    // reduction. Null for a bad id.
    RollLimitRef CreateBikeRollLimitConstraint(BodyID body, float maxRollAngle);
    void AddConstraint(const RollLimitRef& constraint);
    void RemoveConstraint(const RollLimitRef& constraint);

    Impl& GetImpl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

class FixedConstraint {
public:
    struct Data;
    explicit FixedConstraint(std::unique_ptr<Data> data);
    ~FixedConstraint();
    BodyID GetBody1() const;
    BodyID GetBody2() const;
    // The linear impulse the constraint applied in the last step (the library underneath
    // reports the velocity impulse; no separate position impulse exists).
    Vec4 GetTotalLambdaPosition() const;
    Data& GetData() { return *data_; }

private:
    std::unique_ptr<Data> data_;
};

class BikeRollLimitConstraint {
public:
    struct Data;
    explicit BikeRollLimitConstraint(std::unique_ptr<Data> data);
    ~BikeRollLimitConstraint();
    BodyID GetBody() const;
    float GetMaxRollAngle() const;
    void SetEnabled(bool enabled);
    bool IsEnabled() const;
    // The body's signed roll about its forward axis; false when that axis is (nearly)
    // vertical and no roll exists.
    static bool RollAngle(const PhysicsQuat& rotation, float& angle);
    Data& GetData() { return *data_; }

private:
    std::unique_ptr<Data> data_;
};
