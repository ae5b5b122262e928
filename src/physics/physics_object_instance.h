#pragma once
// The bodies of one scene object, made from a physics factory by the object's key: simulated
// bodies joined by the factory's fixed links, or static ones. The instance keeps each body's
// transform relative to the object, so that the object can be moved with its bodies and its
// transform read back from the first body.

#include "core/matrix44.h"
#include "physics/backend/physics_backend.h"

#include <cstdint>
#include <vector>

class PhysicsObjectInstance {
public:
    struct BodyEntry {
        uint64_t linkKey = 0;
        BodyID body;
    };

    void Init();
    void SetDesc(uint64_t objectKey, float linearDamping, float angularDamping, bool staticBodies);
    // (Re)creates the bodies at the object's world transform; the caller holds the physics lock.
    void Create(const PhysicsObjectInstance& desc, const Matrix44& objectTransform);
    void DestroyBodies();
    // The first body's drawn transform (absolute); the object's is `GetFirstBodyOffset()` times it.
    bool GetFirstBodyTransform(Matrix44& out, bool& active) const;
    bool IsAnyBodyActive() const;
    void SetTransform(const Matrix44& objectTransform);
    void Free();

    uint64_t GetKey() const { return key; }
    bool IsStatic() const { return staticFlag != 0; }
    const std::vector<BodyEntry>& GetBodies() const { return bodies; }
    const std::vector<Matrix44>& GetRelativeTransforms() const { return relative; }
    const Matrix44& GetFirstBodyOffset() const { return firstBodyOffset; }

private:
    uint64_t key = 0;
    float linearDamping = 0.0f;
    float angularDamping = 0.0f;
    uint8_t staticFlag = 0;
    std::vector<BodyEntry> bodies;
    std::vector<Matrix44> relative;
    Matrix44 firstBodyOffset;

    friend class PhysicsObjectInstanceTestAccess;
};
