#pragma once
// A flat static square of two triangles at height 0 in the physics service's world, for
// tests that drive a car on it (a mesh: the wheel rays meet it exactly).

#include "physics/gs_physics.h"
#include "physics/physics_layers.h"
#include "physics/physics_lock.h"

#include <vector>

namespace testsupport {

inline void AddFlatPhysicsGround(GSPhysics& physics, float halfSize = 500.0f)
{
    const float h = halfSize;
    const std::vector<Vec4> vertices{{-h, 0, -h, 0}, {-h, 0, h, 0}, {h, 0, -h, 0}, {h, 0, h, 0}};
    const std::vector<MeshTriangle> triangles{{{0, 1, 2}, 0}, {{2, 1, 3}, 0}};
    BodyCreationSettings s;
    s.shape = Shape::CreateMesh(vertices, triangles, {nullptr});
    s.motionType = EMotionType::Static;
    s.objectLayer = Layers::kStatic;
    s.friction = 1.0f;
    PhysicsLock lock;
    physics.GetPhysicsSystem()->CreateAndAddBody(s, EActivation::DontActivate);
}

} // namespace testsupport
