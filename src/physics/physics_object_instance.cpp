/*
 * Builds the physics bodies of one scene object and keeps two parallel lists, the body handles and
 * their transforms relative to the object. Create fills both from the stored key, SetTransform
 * uses them to carry the bodies along when the object moves, and DestroyBodies removes the bodies
 * and empties both. Without the physics service the calls do nothing to bodies and the queries
 * return false.
 */
#include "physics/physics_object_instance.h"

#include "physics/gs_physics.h"

// Forgets the bodies without removing them from the physics service, so bodies that still exist
// need DestroyBodies first.
void PhysicsObjectInstance::Init()
{
    key = 0;
    linearDamping = angularDamping = 0.0f;
    staticFlag = 0;
    bodies.clear();
    relative.clear();
    firstBodyOffset = Matrix44{};
}

void PhysicsObjectInstance::SetDesc(uint64_t objectKey, float linear, float angular, bool staticBodies)
{
    key = objectKey;
    linearDamping = linear;
    angularDamping = angular;
    staticFlag = staticBodies ? 1 : 0;
}

void PhysicsObjectInstance::Create(const PhysicsObjectInstance& desc, const Matrix44& objectTransform)
{
    if (gpPhysics)
        for (const BodyEntry& entry : bodies)
            gpPhysics->RemoveBody(entry.body);
    bodies.clear();
    relative.clear();
    if (!gpPhysics)
        return;
    // The description may be this instance itself.
    const uint64_t objectKey = desc.key;
    const float linear = desc.linearDamping, angular = desc.angularDamping;
    const uint8_t staticBodies = desc.staticFlag;
    key = objectKey, linearDamping = linear, angularDamping = angular, staticFlag = staticBodies;
    if (key == 0)
        return;
    // Cleared beforehand because the service fills it through a pointer in the call below.
    firstBodyOffset = Matrix44{};
    std::vector<FactoryObjectBody> created;
    const Vec4 one{1, 1, 1, 0};
    gpPhysics->InstantiateFactoryObject(key, objectTransform, staticFlag == 0, linearDamping, angularDamping, created,
                                        &firstBodyOffset, false, Vec4{}, one, one);
    const Matrix44 inverse = MatrixInverted(objectTransform);
    for (const FactoryObjectBody& c : created) {
        Matrix44 world;
        bool active = false;
        // A body whose transform cannot be read enters neither list, which keeps index i meaning
        // the same body in both.
        if (!gpPhysics->GetBodyTransform(c.body, world, active))
            continue;
        bodies.push_back(BodyEntry{c.linkKey, c.body});
        // Undoes the object's transform. Without rotation, a body at x = 12 of an object at x = 10
        // stores 2, and SetTransform with the object at x = 50 puts it at 52.
        relative.push_back(MatrixMultiply(world, inverse));
    }
}

void PhysicsObjectInstance::DestroyBodies()
{
    if (gpPhysics)
        for (const BodyEntry& entry : bodies)
            gpPhysics->RemoveBody(entry.body);
    bodies.clear();
    relative.clear();
}

bool PhysicsObjectInstance::GetFirstBodyTransform(Matrix44& out, bool& active) const
{
    active = false;
    if (!gpPhysics || bodies.empty())
        return false;
    return gpPhysics->GetBodyRenderTransform(bodies.front().body, out, active);
}

bool PhysicsObjectInstance::IsAnyBodyActive() const
{
    if (!gpPhysics)
        return false;
    for (const BodyEntry& entry : bodies)
        if (gpPhysics->IsBodyActive(entry.body))
            return true;
    return false;
}

void PhysicsObjectInstance::SetTransform(const Matrix44& objectTransform)
{
    if (!gpPhysics)
        return;
    const size_t n = bodies.size() < relative.size() ? bodies.size() : relative.size();
    for (size_t i = 0; i < n; ++i)
        gpPhysics->SetBodyTransform(bodies[i].body, MatrixMultiply(relative[i], objectTransform));
}

// Swapping with an empty vector also gives back the storage, which clear() would keep. The bodies
// themselves are not removed from physics here.
void PhysicsObjectInstance::Free()
{
    std::vector<BodyEntry>().swap(bodies);
    std::vector<Matrix44>().swap(relative);
}
