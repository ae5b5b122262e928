/*
 * Gives a placed prop its physics bodies when the player's car comes near, lets the entity follow
 * them while they are live, and puts it back at rest once the car is far and the bodies are still.
 * Physics calls go through one shared table of function pointers, which starts with the defaults
 * defined here. Update first decides whether bodies should exist and then copies their pose, so
 * bodies made in a call already drive the entity in that call. A cloned node reads its description
 * and body source through its parent pointer, so the parent has to outlive it.
 */
#include "game/scenaric/entity/entity_node.h"

#include "core/logger.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_traffic_light.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "physics/physics_object_instance.h"
#include "render/model_instance.h"
#include "world/gs_world_streaming.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

Vec4 NodeNormalized(const Vec4& v)
{
    const float length = std::sqrt(Dot3(v, v));
    // The result's w is zero, except that a zero-length vector comes back unchanged, w included,
    // instead of being divided by zero.
    return length > 0.0f ? Vec4{v.x / length, v.y / length, v.z / length, 0.0f} : v;
}

// Axes rebuilt from the Y and Z rows (X = Y x Z, then Z = X x Y), all normalised.
Matrix44 NodeOrthonormal(const Matrix44& m)
{
    // The copy keeps the position in row 3. Y keeps its direction and Z is bent to fit it, so
    // scale and shear in the input are lost.
    Matrix44 out = m;
    const Vec4 x = Cross3(m.row[1], m.row[2]);
    const Vec4 z = Cross3(x, m.row[1]);
    out.row[0] = NodeNormalized(x);
    out.row[1] = NodeNormalized(m.row[1]);
    out.row[2] = NodeNormalized(z);
    out.row[0].w = out.row[1].w = out.row[2].w = 0.0f;
    return out;
}

bool NodeServiceExists()
{
    return gpPhysics != nullptr;
}

bool NodeHasBodyData()
{
    return gpPhysics && !gpPhysics->GetPropFactories().empty();
}

bool NodePlayerCarPosition(Vec4& position)
{
    const CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    // A car without a physics vehicle counts as no car. The position is then left unwritten, so
    // the caller must check the answer before reading it.
    if (!car || !car->physicsVehicle)
        return false;
    position = car->motion.worldTransform.row[3];
    return true;
}

bool NodeCreateBodies(PhysicsObjectInstance& live, const PhysicsObjectInstance& source, const Matrix44& at)
{
    // Held until the function returns, so the lock covers both the creation and the look at the
    // resulting bodies.
    const PhysicsLock lock;
    live.Create(source, at);
    return !live.GetBodies().empty();
}

void NodeRemoveBodies(PhysicsObjectInstance& live)
{
    live.DestroyBodies();
}

bool NodeAnyBodyActive(const PhysicsObjectInstance& live)
{
    return live.IsAnyBodyActive();
}

bool NodeFirstBodyPose(const PhysicsObjectInstance& live, Matrix44& pose)
{
    bool active = false;
    return live.GetFirstBodyTransform(pose, active);
}

int32_t NodeCountContacts(const PhysicsObjectInstance& live)
{
    if (!gpPhysics)
        return 0;
    int32_t sum = 0;
    for (const PhysicsObjectInstance::BodyEntry& entry : live.GetBodies())
        sum += int32_t(gpPhysics->CountConstraintLinks(entry.body).broken);
    return sum;
}

EntityNodePhysics NodeDefaultHooks()
{
    EntityNodePhysics hooks;
    hooks.serviceExists = NodeServiceExists;
    hooks.hasBodyData = NodeHasBodyData;
    hooks.playerCarPosition = NodePlayerCarPosition;
    hooks.createBodies = NodeCreateBodies;
    hooks.removeBodies = NodeRemoveBodies;
    hooks.anyBodyActive = NodeAnyBodyActive;
    hooks.firstBodyPose = NodeFirstBodyPose;
    hooks.countContacts = NodeCountContacts;
    return hooks;
}

EntityNodePhysics gNodePhysics = NodeDefaultHooks();

int32_t NodeCellOf(float v)
{
    // Truncation goes toward zero, so 25 gives cell 2 and -25 gives -2, while 7 and -7 both give
    // 0: the middle cell is twice as wide as the others.
    return int32_t(std::trunc(0.1f * v));
}

} // namespace

EntityNodePhysics& EntityNodePhysicsHooks()
{
    return gNodePhysics;
}

void ResetEntityNodePhysicsHooks()
{
    gNodePhysics = NodeDefaultHooks();
}

EntityNode::~EntityNode()
{
    // Register moves the old live instance into savedInstance before it makes a new one, so the
    // two pointers never name the same object here.
    delete liveInstance;
    delete savedInstance;
}

void EntityNode::SetPhysicsDescription(const uint8_t* block)
{
    physicsDescription = block;
    // A null block only switches the description off. The values copied earlier stay, but PoseLock
    // and ResolvePhysics test this flag before they use them.
    hasDescription = block != nullptr;
    if (block) {
        std::memcpy(&description.dataReference, block, 8);
        std::memcpy(&description.parameter1, block + 16, 4);
        std::memcpy(&description.parameter2, block + 20, 4);
        std::memcpy(&description.poseLock, block + 24, 4);
    }
}

void EntityNode::ResolvePhysics()
{
    if (!PhysicsEnabled() || !hasDescription || !gNodePhysics.serviceExists())
        return;
    dataReference = description.dataReference;
    // Resolving again replaces the previous instance. Only the description is set here;
    // ManageBodies makes the bodies later.
    delete liveInstance;
    liveInstance = new PhysicsObjectInstance();
    liveInstance->Init();
    liveInstance->SetDesc(dataReference, description.parameter1, description.parameter2, description.poseLock != 0);
}

void EntityNode::CopyFromParent(bool withRest)
{
    const EntityNode& source = *parent;
    // The clone takes the disabled bit from its source, drops its own live bit and keeps its bound
    // bit. Own flags 6 with source flags 3 give 5.
    flags = uint8_t((flags & ~(kFlagPhysicsDisabled | kFlagBodiesLive)) | (source.flags & kFlagPhysicsDisabled));
    spareWord = source.spareWord;
    physicsDescription = source.physicsDescription;
    description = source.description;
    hasDescription = source.hasDescription;
    if (source.PhysicsEnabled()) {
        spareValue = source.spareValue;
        spareFactor = source.spareFactor;
    }
    // True when cloning, false when returning to rest, so that a clone's own rest transform
    // survives the refresh. The live transform is taken over in both cases.
    if (withRest)
        restTransform = source.restTransform;
    liveTransform = source.liveTransform;
    dataReference = source.dataReference;
}

void EntityNode::CloneFrom(const EntityNode& source)
{
    // Held as non-const because Register advances the source's clone counter.
    parent = const_cast<EntityNode*>(&source);
    CopyFromParent(true);
}

void EntityNode::Register()
{
    // A node without a parent keeps its described instance as the source for later bodies, whereas
    // a clone throws its own away. Either way the live instance starts out empty.
    if (!parent)
        savedInstance = liveInstance;
    else
        delete liveInstance;
    liveInstance = new PhysicsObjectInstance();
    liveInstance->Init();
    if (parent) {
        // The parent's own number doubles as the counter. After the parent registered as 1 its
        // first clone gets 2, and 1023 is followed by 0, so numbers repeat in the long run.
        parent->cloneNumber = (parent->cloneNumber + 1) % kCloneModulo;
        cloneNumber = parent->cloneNumber;
    } else {
        cloneNumber = 1;
    }
}

void EntityNode::Bind(Entity* owner)
{
    entity = owner;
    // The owner is stored on every call, even a null one, but the transforms are captured once and
    // only for a node without a parent; a clone keeps those of its source.
    if (parent || (flags & kFlagBound) || !owner)
        return;
    restTransform = liveTransform = owner->world;
    // The bodies of a bank entity's instance are made at bind time only by the physics
    // factory itself (the instance holds none yet), so there is nothing to move back.
    flags |= kFlagBound;
}

void EntityNode::RemoveBodies()
{
    if (liveInstance)
        gNodePhysics.removeBodies(*liveInstance);
    flags &= ~kFlagBodiesLive;
}

void EntityNode::Release()
{
    // Bodies have to go before the instance that lists them is deleted. Clearing the pointers
    // afterwards keeps the destructor from deleting them again.
    if (BodiesLive())
        RemoveBodies();
    delete liveInstance;
    liveInstance = nullptr;
    delete savedInstance;
    savedInstance = nullptr;
}

int32_t EntityNode::CountContacts() const
{
    if (!liveInstance || !gNodePhysics.serviceExists())
        return 0;
    return gNodePhysics.countContacts(*liveInstance);
}

void EntityNode::Update()
{
    if (PhysicsEnabled() && liveInstance && entity && gNodePhysics.serviceExists())
        ManageBodies();
    FollowBodies();
}

void EntityNode::ManageBodies()
{
    // Distance in cells decides: below 2 bodies are made, from 2 to 9 nothing changes, from 10
    // they may go. The gap stops bodies from coming and going at a border. With the entity at x 12
    // (cell 1), a car at 37 (cell 3) changes nothing, and one at 29 (cell 2) brings the bodies in.
    Vec4 car;
    const bool haveCar = gNodePhysics.playerCarPosition(car);
    int32_t d = 0;
    if (haveCar) {
        Vec4 p = car;
        // A relative entity's position has the floating origin taken off, so the car is moved into
        // the same frame before cells are compared. Height plays no part in the cell test.
        if (entity->IsRelative()) {
            const Vec4 origin = WorldOrigin();
            p.x -= origin.x;
            p.z -= origin.z;
        }
        const Vec4 e = entity->world.row[3];
        d = std::max(std::abs(NodeCellOf(p.x) - NodeCellOf(e.x)), std::abs(NodeCellOf(p.z) - NodeCellOf(e.z)));
        if (d < 2) {
            if (BodiesLive() || !gNodePhysics.hasBodyData())
                return;
            const PhysicsObjectInstance* source =
                parent && parent->liveInstance ? parent->liveInstance : savedInstance ? savedInstance : liveInstance;
            if (liveInstance && source) {
                const bool live = gNodePhysics.createBodies(*liveInstance, *source, NodeOrthonormal(liveTransform));
                // A failed creation leaves the flag clear, so the next Update tries again while
                // the car is near.
                flags = uint8_t(live ? flags | kFlagBodiesLive : flags & ~kFlagBodiesLive);
            }
            return;
        }
        if (d < 10)
            return;
    }
    // Reached when the car is far or there is none. An entity still in a loaded cell, or one whose
    // bodies still move, keeps them.
    if (!BodiesLive() || (entity->state & Entity::kStateInCell) || gNodePhysics.anyBodyActive(*liveInstance))
        return;
    if (haveCar) {
        const Vec4 r = restTransform.row[3];
        const float dx = r.x - car.x, dy = r.y - car.y, dz = r.z - car.z;
        // The car must also be more than 100 units from the rest position, height included. An
        // offset of 60, 0, 80 is exactly 100 and still keeps the bodies.
        if (dx * dx + dy * dy + dz * dz <= 10000.0f)
            return;
    }
    ReturnToRest(true);
}

void EntityNode::FollowBodies()
{
    if (!BodiesLive() || !entity || !liveInstance || PoseLock() != 0)
        return;
    Matrix44 pose;
    if (gNodePhysics.firstBodyPose(*liveInstance, pose)) {
        liveTransform = MatrixMultiply(liveInstance->GetFirstBodyOffset(), pose);
        liveTransform.row[3].w = 1.0f;
        entity->SetTransform(liveTransform, true);
    }
    // Called even when the first body gave no pose; only the entity's transform depends on that
    // pose.
    entity->ApplyPhysicsPose(*liveInstance);
}

void EntityNode::ReturnToRest(bool removeBodies)
{
    if (removeBodies && BodiesLive())
        RemoveBodies();
    flags &= ~kFlagBodiesLive;
    if (ModelInstance* model = entity ? entity->GetModelInstance() : nullptr) {
        // Read before Release, because Instantiate needs it afterwards.
        FileCollection3D* collection = model->collection;
        model->Release();
        model->Instantiate(collection, true);
        // The lamps of the released model are gone with it: the light finds those of the new one.
        if (entity->TypeCode() == Entity::kTypeTrafficLight)
            static_cast<EntityTrafficLight*>(entity)->FindLampNodes();
    }
    Matrix44 used;
    if (parent || !entity) {
        // Refreshes the description and live transform from the parent while the clone's own rest
        // transform stays.
        if (parent)
            CopyFromParent(false);
        used = restTransform;
    } else {
        // A node without a parent takes the place where its entity stands now as its new rest.
        restTransform = entity->world;
        used = restTransform;
    }
    if (entity)
        entity->SetTransformAndNode(used, true);
    restTransform = used;
}

void EntityNode::SyncTransform()
{
    ReturnToRest(true);
}
