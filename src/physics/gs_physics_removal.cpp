// Removal of the collision built from streamed and scene data, by its owner: a sector's
// height field and collision slots, an interior's static meshes and the showcase floor.
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"

#include <algorithm>

// Takes streamed and scene collision out of the physics world by the owner pointer it was added
// under, and resets the records so their slots can be taken again. The four removals do nothing
// when there is no physics world, and a repeated call finds no record left to act on. Bodies are
// destroyed before their ids are forgotten, because the records are where those ids are looked up.
// ClearCollisionState instead drops the records of all owners at once and destroys no body.
void GSPhysics::RemoveHeightField(const void* owner)
{
    if (!physicsSystem || !owner)
        return;
    for (int32_t i = 0; i < kHeightFieldSlots; ++i) {
        if (heightFieldOwners[i] != owner || heightFieldSlots[i].IsInvalid())
            continue;
        PhysicsLock lock;
        physicsSystem->DestroyBody(heightFieldSlots[i]);
        heightFieldSlots[i] = BodyID();
        heightFieldOwners[i] = nullptr;
        // Stops at the first match, so one call frees one height field slot.
        return;
    }
}

void GSPhysics::RemoveShowcaseFloor()
{
    if (!physicsSystem || showcaseFloor.IsInvalid())
        return;
    PhysicsLock lock;
    physicsSystem->DestroyBody(showcaseFloor);
    // The invalid id makes a second call return at the guard instead of destroying the body twice.
    showcaseFloor = BodyID();
}

void GSPhysics::RemoveSectorCollision(const void* sector)
{
    if (!physicsSystem || !sector)
        return;
    {
        // The sector's road phantoms (their occupants hear a leave) and road curves.
        PhysicsLock lock;
        roadPhantoms.RemoveOwner(physicsSystem.get(), sector);
        roadCurves.erase(std::remove_if(roadCurves.begin(), roadCurves.end(),
                                        [sector](const RoadCurveRecord& c) { return c.sector == sector; }),
                         roadCurves.end());
    }
    // No early exit: a sector can own several slots, as AddRoadGround and AddSectorCollision each
    // take one.
    for (SectorSlot& slot : sectorSlots) {
        if (slot.owner != sector)
            continue;
        PhysicsLock lock;
        for (SectorSlotItem& item : slot.items)
            if (!item.body.IsInvalid())
                physicsSystem->DestroyBody(item.body);
        slot.items.clear();
        // TakeSectorSlot accepts a slot only with a zero count and a null owner, so both are
        // reset; capacity stays as it was.
        slot.count = 0;
        slot.owner = nullptr;
    }
}

void GSPhysics::RemoveStaticMeshes(const void* owner)
{
    if (!owner || !physicsSystem)
        return;
    // The ids are copied first so that staticMeshes is not being iterated while RemoveBody runs.
    std::vector<BodyID> bodies;
    for (const auto& entry : staticMeshes)
        if (entry.first == owner)
            bodies.push_back(entry.second);
    for (BodyID body : bodies)
        RemoveBody(body);
    staticMeshes.erase(std::remove_if(staticMeshes.begin(), staticMeshes.end(),
                                      [&](const auto& entry) { return entry.first == owner; }),
                       staticMeshes.end());
}

void GSPhysics::ClearCollisionState()
{
    PhysicsLock lock;
    // The bodies go with the world; only the records are dropped here.
    for (int32_t i = 0; i < kFactorySlots; ++i)
        factorySlots[i].Clear();
    propFactories.clear();
    sceneryLibrary = nullptr;
    libraryBuffer.clear();
    libraryBuffer.shrink_to_fit();
    propRequests.clear();
    deferredScenery.clear();
    placedScenery.clear();
    staticMeshes.clear();
    roadCurves.clear();
    for (const void*& owner : heightFieldOwners)
        owner = nullptr;
    // Replaces the whole slot, capacity included, unlike RemoveSectorCollision.
    for (SectorSlot& slot : sectorSlots)
        slot = SectorSlot{};
    showcaseFloor = BodyID();
}
