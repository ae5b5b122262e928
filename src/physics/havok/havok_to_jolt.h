#pragma once
// Turns the rigid bodies and constraints of a retail Havok packfile into shapes of the
// physics backend and plain records the callers make bodies from. It creates no bodies.
// Units are used as stored; masses come from the stored inverse mass.

#include "physics/backend/physics_backend.h"

#include <cstdint>
#include <vector>

class HavokScene;

// The convex primitive of a top-level shape, kept for rebuilding it at another scale.
struct ShapePrimitive {
    static constexpr uint8_t kNone = 0, kSphere = 1, kBox = 2, kCapsule = 3;
    uint8_t kind = kNone;
    float radius = 0.0f;
    Vec4 halfExtent;
    Vec4 endA;
    Vec4 endB;
    const PhysicsMaterial* material = nullptr;
};

struct FactoryBody {
    ShapeRef shape;
    Vec4 position;
    PhysicsQuat rotation;
    ShapePrimitive primitive;
    uint64_t key = 0;          // filled by the callers from the body's region
    int32_t regionIndex = -1;
    uint8_t fixed = 0;         // the motion is "hkFixedRigidMotion"
    uint8_t tree = 0;          // the top-level shape is a bounding-volume tree
    float mass = 0.0f;
    float friction = 0.5f;
    float restitution = 0.4f;
};

struct FactoryConstraintLink {
    int32_t regionA = -1;
    int32_t regionB = -1;
    uint64_t keyA = 0;
    uint64_t keyB = 0;
    uint8_t breakable = 0;
    float threshold = 0.0f;
};

class HavokToJolt {
public:
    static constexpr int32_t kMaxDepth = 16;

    static void ConvertBodies(const HavokScene& scene, std::vector<FactoryBody>& bodies);
    static void ConvertConstraints(const HavokScene& scene, std::vector<FactoryConstraintLink>& links);
    static ShapeRef ConvertShape(const HavokScene& scene, int32_t shape, int32_t depth);
    static ShapePrimitive ReadPrimitive(const HavokScene& scene, int32_t shape);
    static const PhysicsMaterial* GetShapeMaterial(const HavokScene& scene, int32_t shape);
    static PhysicsQuat RotationFromColumns(const Vec4& x, const Vec4& y, const Vec4& z);
    // The body's shape at a non-uniform scale: its primitive rebuilt, else its own shape.
    static ShapeRef RescaleBodyShape(const FactoryBody& body, const Vec4& scale);

    static ShapeRef MakeBox(const Vec4& halfExtent, float radius, const PhysicsMaterial* material);
    static ShapeRef MakeSphere(float radius, const PhysicsMaterial* material);
    static ShapeRef MakeCapsule(const Vec4& a, const Vec4& b, float radius, const PhysicsMaterial* material);
};
