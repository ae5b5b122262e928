#pragma once
// What the backend's own units share: the native shape behind a Shape, the record behind a
// body, and the conversions between the seam's vectors and the library's.

#include "physics/backend/physics_backend.h"

#include <BulletCollision/CollisionDispatch/btCollisionCreateFunc.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <memory>
#include <vector>

inline btVector3 ToBt(const Vec4& v) { return btVector3(v.x, v.y, v.z); }
inline Vec4 FromBt(const btVector3& v, float w = 0.0f) { return Vec4{v.x(), v.y(), v.z(), w}; }
inline btQuaternion ToBt(const PhysicsQuat& q) { return btQuaternion(q.x, q.y, q.z, q.w); }
inline PhysicsQuat FromBt(const btQuaternion& q) { return PhysicsQuat{q.x(), q.y(), q.z(), q.w()}; }

struct Shape::Data {
    EShapeSubType type = EShapeSubType::Box;
    // The library's shape; its own frame is `nativeOffset` from the shape's origin (a height
    // field is centred on its bounds).
    std::shared_ptr<btCollisionShape> native;
    btTransform nativeOffset = btTransform::getIdentity();
    Vec4 centerOfMass;
    float volume = 0.0f;
    const PhysicsMaterial* material = nullptr;
    // Convex shapes as built.
    Vec4 halfExtent;
    float convexRadius = 0.0f;
    float radius = 0.0f;
    float halfHeight = 0.0f;

    // Mesh.
    std::vector<btVector3> vertices;
    std::vector<int32_t> indices;
    std::vector<uint32_t> triangleMaterials;
    std::vector<const PhysicsMaterial*> materials;
    std::unique_ptr<btTriangleIndexVertexArray> meshInterface;

    // Height field.
    std::vector<float> samples; // cNoCollisionValue marks no-collision samples
    uint32_t sampleCount = 0;
    Vec4 offset;
    Vec4 scale{1, 1, 1, 0};

    // Compound and offset centre of mass.
    std::vector<CompoundChild> children;
    ShapeRef inner;

    // Height field helpers (shape frame).
    bool CellTriangle(uint32_t triangle, Vec4 out[3]) const;
    // The triangle under a shape-frame point, none off the field or over a hole.
    SubShapeID TriangleAt(const Vec4& localPoint) const;
};

struct Body::Record {
    btRigidBody* native = nullptr;
    std::unique_ptr<btMotionState> motionState;
    std::shared_ptr<btCollisionShape> bodyShape; // the wrapper that puts the centre of mass at the origin
    ShapeRef shape;
    btVector3 comOffset{0, 0, 0}; // centre of mass in the shape's frame (the body frame)
    uint64_t userData = 0;
    ObjectLayer layer = 0;
    EMotionType motionType = EMotionType::Dynamic;
    bool isSensor = false;
    bool allowSleeping = true;
    bool added = false;
    float friction = 0.2f;
    float restitution = 0.0f;
    float linearDamping = 0.0f;
    float angularDamping = 0.0f;
    float maxLinearVelocity = 500.0f;
    float maxAngularVelocity = 47.1f;
    float mass = 0.0f;
    btVector3 inverseInertiaLocal{0, 0, 0};
    float inertiaScale = 1.0f; // smallest contact scale of this step
    CollisionGroup group;
    uint32_t generation = 0;
    uint32_t index = 0;
    bool live = false;
    // Set by every placement from outside the step, taken (read and cleared) with an atomic
    // exchange; the display reads it to know the body was put somewhere new.
    uint8_t changeMarker = 0;
};

struct BikeRollLimitConstraint::Data {
    std::unique_ptr<btTypedConstraint> native;
    BodyID body;
    float maxRollAngle = 0.01f;
};
// The library's constraint behind a roll limit.
std::unique_ptr<btTypedConstraint> CreateNativeRollLimit(btRigidBody& body, float maxRollAngle);

// The library's world of a system (null before Init).
btDiscreteDynamicsWorld* GetNativeWorld(const PhysicsSystem::Impl& impl);

// Puts the registered collide routines into a system's dispatcher; the create functions
// live as long as the system.
void InstallRegisteredCollides(btCollisionDispatcher& dispatcher,
                               std::vector<std::unique_ptr<btCollisionAlgorithmCreateFunc>>& owned);

// The unit direction of a penetration axis; false for a zero axis (the point is dropped).
inline bool UnitPenetrationAxis(const Vec4& axis, btVector3& out)
{
    const float len = std::sqrt(Dot3(axis, axis));
    if (!(len > 0.0f))
        return false;
    out = ToBt(axis) / len;
    return true;
}
