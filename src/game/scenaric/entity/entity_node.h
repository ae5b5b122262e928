#pragma once
// The transform node of an entity whose record asks for one: its rest and live transforms
// and the physics bodies that make a placed prop solid. Bodies exist only while the player's
// car is near (within one 10-unit cell); once the car is far and the bodies are at rest they
// go and the entity returns to its rest transform. Copies of bank entities clone the bank
// entity's node, which then supplies the bodies' description.

#include "core/matrix44.h"

#include <cstdint>

class Entity;
class PhysicsObjectInstance;

// The physics the node asks for, as a table the physics service's defaults fill; tests put
// their own script in it.
struct EntityNodePhysics {
    // Whether the physics service exists.
    bool (*serviceExists)() = nullptr;
    // Whether the physics world holds any body data to make bodies from.
    bool (*hasBodyData)() = nullptr;
    // The player's car position when there is a car and its vehicle is active.
    bool (*playerCarPosition)(Vec4& position) = nullptr;
    // Makes the live instance's bodies as copies of the source's at the transform (under the
    // physics lock); answers whether the live instance has bodies now.
    bool (*createBodies)(PhysicsObjectInstance& live, const PhysicsObjectInstance& source, const Matrix44& at) = nullptr;
    void (*removeBodies)(PhysicsObjectInstance& live) = nullptr;
    bool (*anyBodyActive)(const PhysicsObjectInstance& live) = nullptr;
    // The first body's world pose.
    bool (*firstBodyPose)(const PhysicsObjectInstance& live, Matrix44& pose) = nullptr;
    // Contacts of the live bodies that carry both contact marks.
    int32_t (*countContacts)(const PhysicsObjectInstance& live) = nullptr;
};
// The table in use (the physics service's defaults until replaced).
EntityNodePhysics& EntityNodePhysicsHooks();
// Puts the defaults back.
void ResetEntityNodePhysicsHooks();

// The 28-byte physics description inside an entity record's base payload, as read: the
// physics data reference (at 0), 8 unread bytes, the two body parameters (at 16 and 20) and
// the pose lock (at 24; non-zero: the entity does not follow its bodies).
struct EntityPhysicsDescription {
    static constexpr uint32_t kSize = 28;
    uint64_t dataReference = 0;
    float parameter1 = 0.0f;
    float parameter2 = 0.0f;
    uint32_t poseLock = 0;
};

class EntityNode {
public:
    static constexpr uint32_t kCloneModulo = 1024;
    static constexpr uint8_t kFlagPhysicsDisabled = 1u << 0;
    static constexpr uint8_t kFlagBodiesLive = 1u << 1;
    static constexpr uint8_t kFlagBound = 1u << 2;

    EntityNode() = default;
    ~EntityNode();
    EntityNode(const EntityNode&) = delete;
    EntityNode& operator=(const EntityNode&) = delete;

    // The description block in the record (borrowed; the 28 bytes are copied out).
    void SetPhysicsDescription(const uint8_t* block);
    void ResolvePhysics();
    void CloneFrom(const EntityNode& source);
    void Register();
    void Bind(Entity* owner);
    void SetTransformMatrix(const Matrix44& matrix) { liveTransform = matrix; }
    void SetLivePosition(const Vec4& position) { liveTransform.row[3] = position; }
    // Back to rest: bodies gone, model made again, the entity at the rest transform.
    void SyncTransform();
    void Update();
    void RemoveBodies();
    void Release();
    int32_t CountContacts() const;

    bool BodiesLive() const { return (flags & kFlagBodiesLive) != 0; }
    bool PhysicsEnabled() const { return !(flags & kFlagPhysicsDisabled); }
    uint32_t PoseLock() const { return hasDescription ? description.poseLock : 0; }

    Matrix44 restTransform;
    Matrix44 liveTransform;
    PhysicsObjectInstance* liveInstance = nullptr;
    PhysicsObjectInstance* savedInstance = nullptr;
    uint64_t spareWord = 0;
    const uint8_t* physicsDescription = nullptr;
    uint32_t spareValue = 0;
    float spareFactor = 0.05f;
    Entity* entity = nullptr;
    EntityNode* parent = nullptr;
    uint32_t cloneNumber = 0;
    uint64_t dataReference = 0;
    uint8_t flags = 0;

private:
    void ManageBodies();
    void FollowBodies();
    // Bodies removed, the model made again, the entity put back at rest.
    void ReturnToRest(bool removeBodies);
    void CopyFromParent(bool withRest);

    // The description as read (the record's bytes are only 4-byte aligned).
    EntityPhysicsDescription description{};
    bool hasDescription = false;
};
