/*
 * Gives props their per-frame behaviour: where they stand, whether they show, how they are lit and
 * which draw list they enter. Records are read first, their references are resolved afterwards,
 * and copies take over the record's fields while building run-time state of their own. Game state
 * arrives through one shared table of optional hooks, asked anew at each update or draw, so an
 * unset hook simply gives its default answer. Lit props must pair instantiation with deactivation,
 * because the model's instances are given nodes that live inside the prop. Goods on a seat compute
 * their offset once on attaching and then follow the car at every update.
 */
#include "game/scenaric/entity/entity_props.h"

#include "audio/gs_audio.h"
#include "core/logger.h"
#include "core/name_hash.h"
#include "core/record_cursor.h"
#include "game/cinematic/cin_res_collection.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/ik_offset_db.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_resources.h"
#include "render/gs_render.h"
#include "render/hierarchy_node.h"
#include "render/mng_shadow.h"
#include "render/render_instance.h"
#include "world/gs_world_streaming.h"
#include "world/weather/gs_weather.h"

namespace {

constexpr int32_t kPropsMissionMode = 5;
constexpr uint64_t kGoodiesInteriorSeat = 0x5F52485F544145A5ull;
constexpr uint64_t kGoodiesExteriorSeat = 0x5F524C5F544145A5ull;

// An unset hook answers false, so callers need no null check of their own.
bool PropHook(bool (*hook)())
{
    return hook && hook();
}

// The node and every descendant of it (depth-first order).
template <typename F>
void PropsForEachNode(HierarchyNode* root, F&& visit)
{
    if (!root)
        return;
    HierarchyNode* node = root;
    // The bound includes the root: with a descendantCount of 3, i runs from 0 to 3 and four nodes
    // are visited. Stopping there keeps the walk inside this subtree even if the next chain goes
    // on.
    for (uint32_t i = 0; node && i <= root->descendantCount; ++i, node = node->next)
        visit(node);
}

// The instances of a model: its own, or every node of its hierarchy.
template <typename F>
void PropsForEachInstance(ModelInstance& model, F&& visit)
{
    // A single instance takes precedence; the hierarchy is walked only when there is none.
    if (model.instance) {
        visit(model.instance);
        return;
    }
    PropsForEachNode(model.hierarchy, [&](HierarchyNode* node) {
        if (node->instance)
            visit(node->instance);
    });
}

} // namespace

// One table for the whole program, built on the first call and returned by reference, so a hook
// set through it is seen by each later caller.
PropEntityHooks& GetPropEntityHooks()
{
    static PropEntityHooks hooks;
    return hooks;
}

// ---- house and music descriptions

void EntityHouseData::ReadSerialized(RecordCursor& cursor)
{
    // The read order is the record's layout: base fields, two references, then the path list. The
    // references become usable only after ResolveReferences.
    Entity::ReadSerialized(cursor);
    entityA = ReadRecordReference(cursor);
    entityB = ReadRecordReference(cursor);
    pathList = ReadRecordReferenceList(cursor);
}

void EntityHouseData::ResolveReferences(ScenaricBank*, uint32_t)
{
    ResolveEntityReference(entityA);
    ResolveEntityReference(entityB);
    ResolvePathReferenceList(pathList);
}

void EntityHouseData::CopyTo(Entity& copy) const
{
    Entity::CopyTo(copy);
    if (auto* house = dynamic_cast<EntityHouseData*>(&copy)) {
        house->entityA = entityA;
        house->entityB = entityB;
        house->pathList = pathList;
    }
}

void EntityMusicDesc::ReadSerialized(RecordCursor& cursor)
{
    Entity::ReadSerialized(cursor);
    description = ReadRecordString(cursor);
}

void EntityMusicDesc::CopyTo(Entity& copy) const
{
    Entity::CopyTo(copy);
    if (auto* music = dynamic_cast<EntityMusicDesc*>(&copy))
        music->description = description;
}

// ---- interiors

void EntityInterior::Update(void* context, float dt, double time)
{
    // Set before the base update so that it runs with this frame's visibility. Without the hook
    // the interior is hidden.
    SetVisible(PropHook(GetPropEntityHooks().interiorShown));
    EntityActor::Update(context, dt, time);
}

EntityItac::EntityItac()
{
    for (RenderLight& light : lights)
        light.kind = 2;
}

void EntityItac::ReadSerialized(RecordCursor& cursor)
{
    EntityActor::ReadSerialized(cursor);
    flagA = cursor.ReadU32() != 0;
    // Records of version 34 and below hold one flag word, later ones two. Reading the second from
    // an old record would take the cursor past this field's place and leave flagB with unrelated
    // data.
    if (ScenaricFormatVersion() > 34)
        flagB = cursor.ReadU32() != 0;
}

// Copies the current sun colours and direction into each light. Without the weather service the
// lights keep their last values.
void EntityItac::FollowSun()
{
    const WeatherState* weather = gpWeather ? &gpWeather->GetWorkingState() : nullptr;
    if (!weather)
        return;
    for (RenderLight& light : lights) {
        light.colour0 = weather->GetSunCoreColor();
        light.colour1 = weather->GetSunAmbientColor();
        light.colour2 = weather->GetSunDiffuseColor();
        light.vector = weather->GetSunDirection();
    }
}

void EntityItac::Instantiate()
{
    // The base goes first because the setup nodes below are attached to the model's instances.
    EntityActor::Instantiate();
    FollowSun();
    // The light node receives pointers to this prop's own lights, so FollowSun can change them in
    // place without adding them again. The check prevents duplicates when Instantiate is called
    // twice.
    if (lightNode.IsEmpty())
        for (RenderLight& light : lights)
            lightNode.AddLight(&light);
    if (!nodesAdded) {
        PropsForEachInstance(model, [&](RenderInstance* instance) {
            instance->AddSetupNode(&shaderNode);
            instance->AddSetupNode(&lightNode);
        });
        nodesAdded = true;
    }
}

void EntityItac::Update(void* context, float dt, double time)
{
    EntityActor::Update(context, dt, time);
    FollowSun();
}

// flagB, or a clear sceneModeBit1, selects the first pair of lists: 50 if flagB and the scene pass
// are both set, else 43. Otherwise flagA during the intro states gives 63, and the rest 60. For
// example, flagB clear with sceneModeBit1 set and flagA clear gives 60.
int32_t EntityItac::ChooseDrawList() const
{
    PropEntityHooks& hooks = GetPropEntityHooks();
    const bool scenePass = PropHook(GetAvatarModeHooks().scenePass);
    if (!PropHook(hooks.sceneModeBit1) || flagB)
        return scenePass && flagB ? 50 : 43;
    return flagA && PropHook(hooks.introStates) ? 63 : 60;
}

bool EntityItac::Draw(RenderScene* scene)
{
    // The prop draws into the render service's list of its choice (the given scene without
    // the render service).
    RenderScene* list = gpRender ? gpRender->GetScene(uint32_t(ChooseDrawList())) : nullptr;
    return EntityActor::Draw(list ? list : scene);
}

void EntityItac::Deactivate()
{
    // The instances must let go of the nodes before the base deactivates the model, since the
    // nodes are members of this prop.
    if (nodesAdded) {
        PropsForEachInstance(model, [&](RenderInstance* instance) {
            instance->RemoveSetupNode(&shaderNode);
            instance->RemoveSetupNode(&lightNode);
        });
        nodesAdded = false;
    }
    // Emptying the light node lets the next Instantiate fill it again.
    for (RenderLight& light : lights)
        lightNode.RemoveLight(&light);
    EntityActor::Deactivate();
}

// Only the record's flags are copied. The lights and nodes stay per entity, so a copy attaches its
// own in Instantiate.
void EntityItac::CopyTo(Entity& copy) const
{
    EntityActor::CopyTo(copy);
    if (auto* prop = dynamic_cast<EntityItac*>(&copy)) {
        prop->flagA = flagA;
        prop->flagB = flagB;
    }
}

// ---- locked barriers

void EntityLockedBarrier::ReadSerialized(RecordCursor& cursor)
{
    EntityActor::ReadSerialized(cursor);
    barrierKind = cursor.ReadU32();
}

void EntityLockedBarrier::SetIntValue(const uint8_t* data, uint32_t size)
{
    // Null or short data leaves the kind unchanged; memcpy also allows an unaligned source.
    if (data && size >= 4)
        std::memcpy(&barrierKind, data, 4);
}

void EntityLockedBarrier::CopyTo(Entity& copy) const
{
    EntityActor::CopyTo(copy);
    if (auto* barrier = dynamic_cast<EntityLockedBarrier*>(&copy))
        barrier->barrierKind = barrierKind;
}

void EntityLockedBarrier::Update(void* context, float dt, double time)
{
    EntityActor::Update(context, dt, time);
    // The resting place is taken once, after the first base update. Both the raised and the
    // lowered positions derive from it, so repeated moves don't accumulate drift.
    if (firstUpdate) {
        storedPosition = world.row[3];
        firstUpdate = false;
    }
    bool locked = false;
    // Only kinds 1 and 2 can lock. They do so while the unlock hook returns 0, or is unset, and
    // the game mode is not 5; any other kind counts as open.
    if (barrierKind == 1 || barrierKind == 2) {
        PropEntityHooks& hooks = GetPropEntityHooks();
        const uint8_t unlocked = hooks.barrierUnlock ? hooks.barrierUnlock(barrierKind) : 0;
        const auto& modes = GetAvatarModeHooks();
        const bool mission = modes.gameModeId && modes.gameModeId() == kPropsMissionMode;
        locked = unlocked == 0 && !mission;
    }
    if (locked) {
        // The barrier moves only when the state changes; inPlace remembers which of the two
        // positions it holds.
        if (!inPlace) {
            SetPositionAndNode(storedPosition, true);
            SyncNode();
            inPlace = true;
        }
    } else if (inPlace) {
        Vec4 below = storedPosition;
        below.y -= kDrop;
        SetPositionAndNode(below, true);
        SyncNode();
        inPlace = false;
    }
}

// ---- microphone

void EntityMicro::ReadSerialized(RecordCursor& cursor)
{
    Entity::ReadSerialized(cursor);
    isListener = false;
}

void EntityMicro::ApplyCinematicPose(const CinematicPose& pose, CinResCollection* collection)
{
    // Must be decided before SetTransform below, which places the listener at once if this flag is
    // set.
    isListener = collection && collection->GetListenerEntity() == this;
    Matrix44 m = EntityQuaternionMatrix(pose.rotation, pose.position);
    // Without a root transform the pose is in absolute coordinates and is brought relative to the
    // world origin. With an origin x of 900, a pose at 1000 is stored as 100, and PlaceListener
    // adds the 900 back.
    if (!(collection && collection->HasRootTransform())) {
        const Vec4 origin = WorldOrigin();
        m.row[3].x -= origin.x;
        m.row[3].y -= origin.y;
        m.row[3].z -= origin.z;
    }
    SetTransform(m, true);
}

void EntityMicro::PlaceListener() const
{
    if (!isListener || !gpAudio)
        return;
    const Vec4 origin = WorldOrigin();
    const float position[3] = {world.row[3].x + origin.x, world.row[3].y + origin.y, world.row[3].z + origin.z};
    // The listener is reported as motionless however the microphone moves; facing comes from the
    // matrix's third row and up from its second.
    const float velocity[3] = {0.0f, 0.0f, 0.0f};
    const float forward[3] = {world.row[2].x, world.row[2].y, world.row[2].z};
    const float up[3] = {world.row[1].x, world.row[1].y, world.row[1].z};
    gpAudio->SetListener(position, velocity, forward, up);
}

void EntityMicro::SetTransform(const Matrix44& matrix, bool absolute)
{
    Entity::SetTransform(matrix, absolute);
    PlaceListener();
}

void EntityMicro::SetPosition(const Vec4& position, bool absolute)
{
    Entity::SetPosition(position, absolute);
    PlaceListener();
}

// ---- goods on a seat

void EntityPassengerGoodies::AttachToCar(CarState* car)
{
    // Attaching to the same car again is a no-op, so the seat search and offset are not redone. A
    // null car passes on to the detach branch.
    if (car && car == carState)
        return;
    if (!car) {
        carState = nullptr;
        mode = 0;
        seatNode = seatRoot = nullptr;
        return;
    }
    // With fallback resources nothing is changed; as carState is not set to this car, a later call
    // can still attach to it.
    if (car->resources && (car->resources->flags & VehicleResources::kFallback))
        return;
    carState = car;
    mode = kRiding;
    EntityDriver::FindCarDummies(dummies, car);
    const IKCarRecord* record = gpScenaric ? gpScenaric->ikOffsets.FindVehicle(car->carId, true) : nullptr;
    ikValues[0] = record ? &record->extraValues[0] : nullptr;
    ikValues[1] = record ? &record->extraValues[1] : nullptr;
    VehicleBase* vehicle = car->display;
    seatNode = nullptr;
    if (vehicle) {
        // The interior seat is preferred; the body hierarchy is searched only when the interior is
        // absent or lacks the node.
        if (HierarchyNode* root = vehicle->GetInteriorRoot())
            seatNode = HierarchyNode::FindByHashcode(root, kGoodiesInteriorSeat);
        if (!seatNode && vehicle->bodyHierarchy)
            seatNode = HierarchyNode::FindByHashcode(vehicle->bodyHierarchy, kGoodiesExteriorSeat);
    }
    seatMatrix = seatNode ? seatNode->local : Matrix44{};
    // The chain starts from the seat's local matrix and is carried up through its parents, so the
    // offset ends up in the space of the car's root.
    Matrix44 chain = seatMatrix;
    seatRoot = seatNode;
    if (seatNode)
        HierarchyNode::AccumulateToRoot(seatNode, chain);
    while (seatRoot && seatRoot->parent)
        seatRoot = seatRoot->parent;
    // The goods sit where the record lifts and moves the passenger's seat (height, depth).
    const Vec4 seat{0.0f, ikValues[0] ? *ikValues[0] : 0.0f, ikValues[1] ? *ikValues[1] : 0.0f, 1.0f};
    // The w of 1 in seat lets the chain's translation count; it is then cleared because the result
    // is used as an offset. The record values are read here once, so later changes to them have no
    // effect until the next attach.
    seatOffset = MatrixTransform(seat, chain);
    seatOffset.w = 0.0f;
}

void EntityPassengerGoodies::Update(void* context, float dt, double time)
{
    EntityActor::Update(context, dt, time);
    if (!IsRiding() || !carState)
        return;
    Matrix44 m = carState->motion.worldTransform;
    // Turns the offset by the car's axes and adds it to the car's position. An offset of (0.5, 1,
    // -2) adds half of row 0, all of row 1 and minus twice row 2. Only row 3 is written, so the
    // axes stay intact during the loop.
    for (int i = 0; i < 3; ++i) {
        const float o = i == 0 ? seatOffset.x : (i == 1 ? seatOffset.y : seatOffset.z);
        m.row[3].x += m.row[i].x * o;
        m.row[3].y += m.row[i].y * o;
        m.row[3].z += m.row[i].z * o;
    }
    SetTransform(m, false);
}

bool EntityPassengerGoodies::Draw(RenderScene* scene)
{
    // In the first-person view the goods on the seat draw with the cockpit (list 60).
    if (IsRiding() && PropHook(GetPropEntityHooks().firstPersonView) && gpRender)
        if (RenderScene* cockpit = gpRender->GetScene(60))
            scene = cockpit;
    // A cinematic moving the goods shows them casting their shadow.
    if (HasBegunCinematic() && gpMngShadow) {
        // Here a hierarchy takes precedence over the single instance, and nodes without an
        // instance are skipped.
        if (model.hierarchy) {
            for (HierarchyNode* n = model.hierarchy; n; n = n->next)
                if (n->instance)
                    gpMngShadow->AddDynamicCaster(n->instance, 1.0f);
        } else if (model.instance) {
            gpMngShadow->AddDynamicCaster(model.instance, 1.0f);
        }
    }
    return EntityActor::Draw(scene);
}
