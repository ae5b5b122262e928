#pragma once
// The physics service as the shadow manager reaches it: the road triangles inside a box. The
// service itself is still to come; until it exists the pointer stays null.

#include "core/logger.h"
#include "core/matrix44.h"
#include "core/mutex.h"
#include "core/vec4.h"

#include <algorithm>
#include <cstdint>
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

class GSPhysics {
public:
    // Fills `vertices` with the triangles of road bodies inside the box (absolute
    // coordinates), three vertices each, at most `capacity`; answers the vertex count, 0 while
    // the physics world is not ready. Comes with the physics world.
    uint32_t GatherRoadTriangles(const Vec4& /*minCorner*/, const Vec4& /*maxCorner*/, Vec4* /*vertices*/,
                                 uint32_t /*capacity*/, uint32_t* bodyCount)
    {
        UNIMPLEMENTED_ONCE();
        if (bodyCount)
            *bodyCount = 0;
        return 0;
    }

    // The level's physics data: a copy of the given bytes, taken once, when none is held yet.
    void SetLevelPhysicsData(const uint8_t* data, uint32_t size);
    // Queues a static prop body (at most 20000 queued; more are dropped).
    void AddStaticProp(const void* owner, uint64_t hashcode, const Matrix44& matrix, const Vec4& offset,
                       const Vec4& scale);
    // Drops every prop queued for the owner.
    void RemoveStaticProps(const void* owner);

    static constexpr size_t kMaxQueuedStaticProps = 20000;

    // The recursive critical section of the simulation, and whether someone holds it.
    Mutex simulationLock{"Physics"};
    bool locked = false;
    std::vector<uint8_t> levelPhysicsData;
    std::vector<StaticPropRequest> staticProps;
};

// Holds the physics service's critical section for its scope and raises the locked flag; it
// does nothing while there is no physics service.
class PhysicsLock {
public:
    PhysicsLock();
    ~PhysicsLock();
    PhysicsLock(const PhysicsLock&) = delete;
    PhysicsLock& operator=(const PhysicsLock&) = delete;

private:
    GSPhysics* physics;
    bool wasLocked = false;
};

inline GSPhysics* gpPhysics = nullptr;
