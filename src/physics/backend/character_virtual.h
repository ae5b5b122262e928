#pragma once
// A virtual character on the seam: a capsule moved by shape casts that slides along what it
// meets, recovers from penetration, knows whether it stands on walkable ground and how that
// ground moves, climbs steps up to a height and sticks to the floor when walking down. It is
// not a body: the world does not see it, it sees the world through the caller's filters.

#include "physics/backend/physics_backend.h"

#include <cstdint>

struct CharacterVirtualSettings {
    ShapeRef shape;          // convex (a capsule)
    Vec4 shapeOffset;        // the shape's centre from the character's position
    Vec4 up{0, 1, 0, 0};
    // Contacts whose point lies below the plane (normal, constant) in the character's frame
    // can support it.
    Vec4 supportingPlaneNormal{0, 1, 0, 0};
    float supportingPlaneConstant = -1.0e10f;
    float maxSlopeAngle = 0.87266463f; // 50 degrees
    float mass = 70.0f;
    float maxStrength = 100.0f;
    float predictiveContactDistance = 0.1f;
    int32_t maxCollisionIterations = 5;
    int32_t maxConstraintIterations = 15;
    float minTimeRemaining = 1.0e-4f;
    float collisionTolerance = 1.0e-3f;
    float characterPadding = 0.02f;
    bool backFaceIgnore = true;
};

struct CharacterExtendedUpdateSettings {
    Vec4 stickToFloorStepDown{0, -0.5f, 0, 0};
    Vec4 walkStairsStepUp{0, 0.4f, 0, 0};
    float walkStairsMinStepForward = 0.02f;
    float walkStairsStepForwardTest = 0.15f;
    float walkStairsCosAngleForwardContact = 0.25881907f; // cos 75 degrees
    Vec4 walkStairsStepDownExtra;
};

class CharacterVirtual {
public:
    enum class GroundState : uint8_t { OnGround, OnSteepGround, NotSupported, InAir };

    CharacterVirtual(const CharacterVirtualSettings& settings, const Vec4& position, const PhysicsQuat& rotation,
                     uint64_t userData, PhysicsSystem* system);

    Vec4 GetPosition() const { return position_; }
    void SetPosition(const Vec4& position) { position_ = Vec4{position.x, position.y, position.z, 0.0f}; }
    PhysicsQuat GetRotation() const { return rotation_; }
    Vec4 GetLinearVelocity() const { return velocity_; }
    void SetLinearVelocity(const Vec4& velocity) { velocity_ = Vec4{velocity.x, velocity.y, velocity.z, 0.0f}; }
    float GetMass() const { return settings_.mass; }
    Vec4 GetUp() const { return settings_.up; }
    uint64_t GetUserData() const { return userData_; }
    GroundState GetGroundState() const { return groundState_; }
    bool IsSupported() const { return groundState_ == GroundState::OnGround || groundState_ == GroundState::OnSteepGround; }
    Vec4 GetGroundNormal() const { return groundNormal_; }
    Vec4 GetGroundVelocity() const { return groundVelocity_; }
    BodyID GetGroundBodyID() const { return groundBody_; }
    const CharacterVirtualSettings& GetSettings() const { return settings_; }

    // Moves by the velocity over dt, sliding along contacts (the velocity loses what runs
    // into them), then finds the ground. Gravity is the caller's to add to the velocity.
    void Update(float dt, const Vec4& gravity, const ObjectLayerFilter& layers, const BodyFilter& bodies);
    // Update, then the stair step and the stick to the floor.
    void ExtendedUpdate(float dt, const Vec4& gravity, const CharacterExtendedUpdateSettings& settings,
                        const ObjectLayerFilter& layers, const BodyFilter& bodies);
    // Pushes the character out of what it penetrates and finds the ground again.
    void RefreshContacts(const ObjectLayerFilter& layers, const BodyFilter& bodies);

private:
    Matrix44 ShapeTransform(const Vec4& position) const;
    bool Cast(const Vec4& from, const Vec4& motion, const ObjectLayerFilter& layers, const BodyFilter& bodies,
              ShapeCastHit& hit) const;
    // Moves by the displacement with slides; answers the part of it the steep contacts took.
    // Without the velocity adjustment (the stair probes) the slides stay level.
    Vec4 Slide(Vec4 displacement, const ObjectLayerFilter& layers, const BodyFilter& bodies, bool adjustVelocity);
    void Recover(const ObjectLayerFilter& layers, const BodyFilter& bodies);
    void FindGround(const ObjectLayerFilter& layers, const BodyFilter& bodies);
    bool Walkable(const Vec4& normal) const;

    CharacterVirtualSettings settings_;
    PhysicsSystem* system_;
    Vec4 position_;
    PhysicsQuat rotation_;
    Vec4 velocity_;
    uint64_t userData_;
    GroundState groundState_ = GroundState::InAir;
    Vec4 groundNormal_{0, 1, 0, 0};
    Vec4 groundVelocity_;
    BodyID groundBody_;
    float cosMaxSlope_;
};
