#include "physics/gs_physics.h"

void GSPhysics::SetLevelPhysicsData(const uint8_t* data, uint32_t size)
{
    PhysicsLock lock;
    if (!levelPhysicsData.empty() || !data || !size)
        return;
    levelPhysicsData.assign(data, data + size);
}

void GSPhysics::AddStaticProp(const void* owner, uint64_t hashcode, const Matrix44& matrix, const Vec4& offset,
                              const Vec4& scale)
{
    PhysicsLock lock;
    if (staticProps.size() >= kMaxQueuedStaticProps)
        return;
    staticProps.push_back({owner, hashcode, matrix, offset, scale});
}

void GSPhysics::RemoveStaticProps(const void* owner)
{
    PhysicsLock lock;
    staticProps.erase(std::remove_if(staticProps.begin(), staticProps.end(),
                                     [owner](const StaticPropRequest& prop) { return prop.owner == owner; }),
                      staticProps.end());
}

PhysicsLock::PhysicsLock() : physics(gpPhysics)
{
    if (!physics)
        return;
    physics->simulationLock.Lock();
    wasLocked = physics->locked;
    physics->locked = true;
}

PhysicsLock::~PhysicsLock()
{
    if (!physics)
        return;
    physics->locked = wasLocked;
    physics->simulationLock.Unlock();
}
