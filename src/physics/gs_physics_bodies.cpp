// Body operations of the physics service that collision owners and physics objects use:
// removal with the links that hold the body, and its transform read and written in absolute
// coordinates.
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"

#include <algorithm>

void GSPhysics::RemoveBody(BodyID body)
{
    if (body.IsInvalid() || !physicsSystem)
        return;
    PhysicsLock lock;
    RemoveVehicleConstraints(body); // every link that names the body, its constraint first
    if (physicsSystem->IsAdded(body))
        physicsSystem->RemoveBody(body);
    physicsSystem->DestroyBody(body);
}

bool GSPhysics::GetBodyTransform(BodyID body, Matrix44& out, bool& active)
{
    if (body.IsInvalid() || !physicsSystem)
        return false;
    PhysicsLock lock;
    if (!physicsSystem->GetShape(body))
        return false;
    active = physicsSystem->IsActive(body);
    out = physicsSystem->GetWorldTransform(body);
    for (int i = 0; i < 3; ++i)
        out.row[i].w = 0.0f;
    const Vec4 origin = PhysicsOriginPoint();
    out.row[3] = Vec4{out.row[3].x + origin.x, out.row[3].y + origin.y, out.row[3].z + origin.z, 1.0f};
    return true;
}

bool GSPhysics::IsBodyActive(BodyID body)
{
    if (body.IsInvalid() || !physicsSystem)
        return false;
    PhysicsLock lock;
    return physicsSystem->GetShape(body) && physicsSystem->IsActive(body);
}

void GSPhysics::SetBodyTransform(BodyID body, const Matrix44& transform)
{
    if (body.IsInvalid() || !physicsSystem)
        return;
    Matrix44 axes = transform;
    axes.row[3] = Vec4{0, 0, 0, 1};
    const PhysicsQuat rotation = QuatFromMatrix(axes);
    const Vec4 origin = PhysicsOriginPoint();
    const Vec4 position{transform.row[3].x - origin.x, transform.row[3].y - origin.y, transform.row[3].z - origin.z, 0.0f};
    PhysicsLock lock;
    if (physicsSystem->GetShape(body))
        physicsSystem->SetPositionAndRotation(body, position, rotation, EActivation::Activate);
}
