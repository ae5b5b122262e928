#pragma once
// The physics service as the shadow manager reaches it: the road triangles inside a box. The
// service itself is still to come; until it exists the pointer stays null.

#include "core/logger.h"
#include "core/vec4.h"

#include <cstdint>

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
};

inline GSPhysics* gpPhysics = nullptr;
