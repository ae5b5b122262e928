#pragma once
// What the cameras ask of the physics world and the terrain: the ground under a point, every
// body a segment crosses, the interpolation fraction of the render frame and the physics
// lock. The default answers as an empty world does (no hit, the -100000 sentinel, alpha 1,
// no lock); the physics service puts its own answers behind it, and tests script them.

#include "core/matrix44.h"

#include <cstdint>
#include <vector>

// One crossing of a ray cast through the collision world.
struct CameraRayHit {
    Vec4 point;             // world point, w = 1
    Vec4 normal{0, 1, 0, 0};
    float fraction = 0.0f;  // along the segment
    uint32_t layer = 0;     // the body's collision layer
    float mass = 0.0f;      // of a moving body, else 0
    float extra = 0.0f;     // the body's extra value (a positive one marks see-through kind-8 bodies)
};

// One contact of a query sphere.
struct CameraContact {
    Vec4 point;
    float distance = 0.0f;
    uint32_t layer = 0;
};

class PhysicsVehicle;

class CameraPhysics {
public:
    static constexpr float kNoGround = -100000.0f;

    virtual ~CameraPhysics() = default;
    // The highest static or road surface on a vertical ray from 1000 units above the point:
    // true with its height and normal; false (height -100000) when nothing is hit.
    virtual bool GetGroundHeight(const Vec4& /*point*/, float* height, Vec4* /*normal*/)
    {
        *height = kNoGround;
        return false;
    }
    // Every body that the segment between the two world points crosses.
    virtual void CastRayAllHits(const Vec4& /*from*/, const Vec4& /*to*/, std::vector<CameraRayHit>* hits)
    {
        hits->clear();
    }
    // The resident terrain's height under the point, -100000 where none is resident.
    virtual float GetTerrainHeight(const Vec4& /*point*/, Vec4* /*normal*/) { return kNoGround; }
    // Time since the last physics step over the step's length, 0 to 1.
    virtual float GetInterpolationAlpha() { return 1.0f; }
    virtual void Lock() {}
    virtual void Unlock() {}

    // A walking character (the first-person and steady-cam bodies), opaque to the cameras.
    // Moves it by velocity over dt and gives its new position; false without a character.
    virtual bool MoveCharacter(void* /*character*/, const Vec4& /*velocity*/, float /*dt*/, Vec4* /*position*/)
    {
        return false;
    }
    virtual bool GetCharacterPosition(void* /*character*/, Vec4* /*position*/) { return false; }
    virtual void SetCharacterPosition(void* /*character*/, const Vec4& /*position*/) {}
    // A capsule of that radius and cylinder height standing on the world point; null while
    // there is no physics world.
    virtual void* CreateCharacter(const Vec4& /*position*/, float /*radius*/, float /*height*/, float /*maxSlope*/)
    {
        return nullptr;
    }
    virtual void RemoveCharacter(void* /*character*/) {}
    virtual Vec4 GetCharacterVelocity(void* /*character*/) { return {}; }
    virtual float GetCharacterMass(void* /*character*/) { return 0.0f; }
    // velocity += time x (gravity + force / mass), then a move with collision over the time.
    virtual void PushCharacter(void* /*character*/, const Vec4& /*force*/, float /*time*/) {}

    // The physics step holds a frozen vehicle in place.
    virtual void SetVehicleFrozen(PhysicsVehicle* /*vehicle*/, bool /*frozen*/) {}
    // Puts the vehicle's body at the world matrix (the origin taken off), at rest.
    virtual void TeleportVehicle(PhysicsVehicle* /*vehicle*/, const Matrix44& /*world*/) {}

    // A sphere query object at a world point; null while there is no physics world.
    virtual void* CreateQuerySphere(const Vec4& /*position*/, float /*radius*/) { return nullptr; }
    virtual void RemoveQueryObject(void* /*object*/) {}
    virtual void MoveQueryObject(void* /*object*/, const Vec4& /*position*/) {}
    // The contacts of the sphere at the world point.
    virtual void CollectContacts(void* /*object*/, const Vec4& /*position*/, std::vector<CameraContact>* contacts)
    {
        contacts->clear();
    }

    // The vehicle slots; a vehicle counts while it has a body.
    virtual int32_t GetVehicleCount() { return 0; }
    virtual PhysicsVehicle* GetVehicle(int32_t /*slot*/) { return nullptr; }
    // The raised-cosine dome over a vehicle at a point relative to the floating origin;
    // -100000 outside its footprint.
    virtual float GetDomeHeight(const PhysicsVehicle* /*vehicle*/, const Vec4& /*point*/, float /*lengthFactor*/,
                                float /*widthFactor*/, float /*margin*/)
    {
        return kNoGround;
    }
};

// The answers in force; null restores the empty world.
CameraPhysics& GetCameraPhysics();
void SetCameraPhysics(CameraPhysics* physics);

// Holds the physics lock for a scope.
class CameraPhysicsLock {
public:
    CameraPhysicsLock() { GetCameraPhysics().Lock(); }
    ~CameraPhysicsLock() { GetCameraPhysics().Unlock(); }
    CameraPhysicsLock(const CameraPhysicsLock&) = delete;
    CameraPhysicsLock& operator=(const CameraPhysicsLock&) = delete;
};
