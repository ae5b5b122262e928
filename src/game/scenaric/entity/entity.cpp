/*
 * Implements the base behaviour of placed scenario objects: building them from a record, placing
 * them, cloning them, driving them from cinematics and exposing their attributes. The record
 * supplies the type code and the start transform, and ReadSerialized adds an optional physics node
 * and a sound slot. Instantiate, ResolveReferences and Register are separate steps that place the
 * entity, resolve its references and enter it with its manager. The matrix in world is the stored
 * placement, either absolute or relative to the moving world origin; the setters ending in AndNode
 * also push it to the node, which needs absolute coordinates.
 */
#include "game/scenaric/entity/entity.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "core/record_cursor.h"
#include "game/cinematic/cin_res_collection.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/entity/entity_node.h"
#include "game/scenaric/entity/entity_volume.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_managers.h"
#include "physics/physics_lock.h"
#include "render/particles/gs_particles.h"
#include "world/gs_world_streaming.h"
#include "world/mng_zone.h"

#include <cmath>
#include <cstring>

namespace {

// A translation of an origin-relative entity in world coordinates (w unchanged).
Vec4 EntityWithOrigin(const Vec4& position)
{
    const Vec4 origin = WorldOrigin();
    return {position.x + origin.x, position.y + origin.y, position.z + origin.z, position.w};
}

} // namespace

Entity::Entity() : transformAttribute(world.Data())
{
    name = "Entity";
}

// transformAttribute is bound to this object's own matrix instead of being copied from other, so
// attribute writes on the copy do not move the original.
Entity::Entity(const Entity& other)
    : SectorActor(other), CinematicEntity(other), record(other.record), visibilityGroup(other.visibilityGroup),
      ownerSpot(other.ownerSpot), world(other.world), transformAttribute(world.Data()), templateEntity(&other),
      cell(other.cell), recordFlags(other.recordFlags),
      hiddenByCinematic(other.hiddenByCinematic), renderParameter(other.renderParameter)
{
}

Entity::~Entity()
{
    if (entityNode) {
        entityNode->Release();
        delete entityNode;
    }
}

// The factory picks the concrete class from the type code, then CopyTo fills it in. Returns null
// when the factory makes nothing.
Entity* Entity::Clone() const
{
    Entity* copy = EntityFactory::Dispatch(nullptr, TypeCode(), nullptr, EntityFactory::kCreate);
    if (copy)
        CopyTo(*copy);
    return copy;
}

// The code is the first four bytes of the record, copied out so that the record needs no
// alignment. Without a record it is 0, which matches none of the avatar codes.
uint32_t Entity::TypeCode() const
{
    if (!record)
        return 0;
    uint32_t code;
    std::memcpy(&code, record, 4);
    return code;
}

bool Entity::IsAvatarType() const
{
    switch (TypeCode()) {
    case EntityCodeOf("AVAT"):
    case EntityCodeOf("AVCO"):
    case EntityCodeOf("AVHI"):
    case EntityCodeOf("AVPL"):
    case EntityCodeOf("AVSG"):
    case EntityCodeOf("AVTR"): return true;
    default: return false;
    }
}

// ---- the cinematic interface

bool Entity::OnCinematicMessage(const CinematicMessage& message)
{
    if (!message.text)
        return false;
    // ptof stops the running emitter and pton starts an effect; any other code returns false as
    // not handled.
    const uint32_t code = CinematicCode(message.text);
    if (code == EntityCodeOf("ptof")) {
        if (particleEmitter) {
            particleEmitter->state = ParticleEmitter::kStateStopping;
            particleEmitter->Stop();
        }
        return true;
    }
    if (code == EntityCodeOf("pton")) {
        // "pton:<effect>": the effect's key is the name up to the end of the text.
        if (std::strlen(message.text) <= 5 || message.text[4] != ':')
            return false;
        // For "pton:smoke" the key is computed from "smoke". A bare "pton:" has length 5 and was
        // rejected above.
        const uint64_t key = ComputeNameKey(message.text + 5);
        if (particleEmitter) {
            particleEmitter->state = ParticleEmitter::kStateFree;
            particleEmitter->Stop();
        }
        if (gpParticles)
            if (ParticleEmitter* emitter = gpParticles->StartEffect(key, true))
                particleEmitter = emitter;
        return true;
    }
    return false;
}

void Entity::OnCinematicStart(const CinematicPose&, CinResCollection*)
{
    // Bit 0 keeps the visibility found at the start, because ApplyCinematicPose overwrites the
    // live one.
    if (GetCinematicState() == 1)
        cinematicFlags = uint8_t(IsVisible() ? cinematicFlags | 1u : cinematicFlags & ~1u);
}

void Entity::BeginCinematic(const CinematicPose& pose, CinResCollection* collection, float)
{
    // Repeated calls do nothing while the begun flag is set, so the saved visibility is not
    // replaced and the actor is not registered twice.
    if (HasBegunCinematic())
        return;
    SetCinematicBegun(true);
    OnCinematicStart(pose, collection);
    if (collection && !collection->HasRootTransform() && !IsAvatarType())
        collection->RegisterSceneActor(this);
}

void Entity::ApplyCinematicPose(const CinematicPose& pose, CinResCollection* collection)
{
    SetVisible(pose.visible);
    if (!collection)
        return;
    Matrix44 matrix;
    collection->PoseToWorld(pose, matrix.Data());
    // Held to the end of the function, because the next call can move the node's bodies. The pose
    // is stored as relative to the world origin.
    const PhysicsLock lock;
    SetTransformAndNode(matrix, false);
}

// ---- lifecycle

Matrix44 EntityQuaternionMatrix(const float (&q)[4], const float (&p)[3])
{
    // Expects a unit quaternion in x, y, z, w order; nothing here normalises it. Translation sits
    // in row 3. For q = (0, 0, 0.7071, 0.7071) row 0 becomes (0, -1, 0) and row 1 becomes (1, 0,
    // 0).
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    Matrix44 m;
    m.row[0] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y), 0};
    m.row[1] = {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x), 0};
    m.row[2] = {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y), 0};
    m.row[3] = {p[0], p[1], p[2], 1};
    return m;
}

void Entity::ApplyRecordTransform()
{
    const EntityRecordHeader* header = RecordHeader();
    if (!header)
        return;
    // Record layout: type code in bytes 0 to 3, quaternion in 4 to 19, position in 20 to 31. The
    // placement is absolute.
    float q[4], p[3];
    std::memcpy(q, record + 4, sizeof(q));
    std::memcpy(p, record + 20, sizeof(p));
    SetTransform(EntityQuaternionMatrix(q, p), true);
}

void Entity::Instantiate()
{
    if (!record) {
        ::LogAssertFailure(__FILE__, unsigned(__LINE__), "pDesc");
        return;
    }
    ApplyRecordTransform();
    if (entityNode)
        entityNode->Bind(this);
}

void Entity::ResolveReferences(ScenaricBank*, uint32_t)
{
    if (entityNode)
        entityNode->ResolvePhysics();
    ResolveSoundReference();
}

void Entity::Register(MngActor* actorManager)
{
    // The type code chooses the manager, and the dynamic_cast confirms that the object really has
    // the class its record claims. The node is registered whatever the type.
    switch (TypeCode()) {
    case kTypeZone:
        if (auto* zone = dynamic_cast<EntityZone*>(this); zone && gpMngZone)
            gpMngZone->AddZone(zone);
        break;
    case kTypeVolume:
        if (auto* volume = dynamic_cast<EntityVolume*>(this); volume && gpMngZone)
            gpMngZone->AddVolume(volume);
        break;
    case EntityCodeOf("AVAT"):
    case EntityCodeOf("AVCO"):
    case EntityCodeOf("AVHI"):
    case EntityCodeOf("AVPL"):
    case EntityCodeOf("AVSG"):
    case EntityCodeOf("AVTR"): break; // the avatar bank keeps them
    default:
        if (actorManager)
            actorManager->AddEntity(this);
        break;
    }
    if (entityNode)
        entityNode->Register();
}

void Entity::Unregister()
{
    if (!record) {
        ::LogAssertFailure(__FILE__, unsigned(__LINE__), "pDesc");
        return;
    }
    if (!gpMngZone)
        return;
    if (TypeCode() == kTypeZone) {
        if (auto* zone = dynamic_cast<EntityZone*>(this))
            gpMngZone->RemoveZone(zone);
    } else if (TypeCode() == kTypeVolume) {
        if (auto* volume = dynamic_cast<EntityVolume*>(this))
            gpMngZone->RemoveVolume(volume);
    }
}

void Entity::Deactivate()
{
    if (entityNode) {
        entityNode->Release();
        delete entityNode;
        // Cleared so that the destructor does not free the node again and later calls see that
        // there is none.
        entityNode = nullptr;
    }
    // An entity's sound record holds a key and its settings only: no voice or sample plays
    // from it, so there is nothing to stop here.
}

void Entity::Update(void*, float, double)
{
    if (particleEmitter) {
        Matrix44 placed;
        GetWorldTransform(placed);
        particleEmitter->world = placed;
    }
    if (entityNode)
        entityNode->Update();
}

void Entity::ReadSerialized(RecordCursor& cursor)
{
    // Version 1 has neither part, versions 2 to 17 only the node part, and 18 onwards both.
    const uint32_t version = ScenaricFormatVersion();
    if (version > 1) {
        const uint32_t nodeFlag = cursor.ReadU32();
        // Zero means that a physics block follows; with any other value no block is read. The
        // block's address is taken before Skip moves the cursor past it.
        if (!cursor.Failed() && nodeFlag == 0) {
            const uint8_t* block = cursor.Current();
            if (cursor.Skip(EntityPhysicsDescription::kSize)) {
                delete entityNode;
                entityNode = new EntityNode();
                entityNode->SetPhysicsDescription(block);
            }
        }
    }
    if (version > 17) {
        // The entity keeps a pointer into the record data, not a copy. ResolveSoundReference later
        // writes through it, so the buffer must stay alive and writable.
        uint8_t* slot = const_cast<uint8_t*>(cursor.Current());
        if (cursor.Skip(8))
            soundReference = slot;
    }
}

// ---- transforms

void Entity::SetRelative(bool relative)
{
    placementFlags = uint8_t(relative ? placementFlags | kPlacementRelative : placementFlags & ~kPlacementRelative);
}

void Entity::SetTransform(const Matrix44& matrix, bool absolute)
{
    world = matrix;
    SetRelative(!absolute);
}

void Entity::SetPosition(const Vec4& position, bool absolute)
{
    world.row[3] = position;
    SetRelative(!absolute);
}

void Entity::SetTransformAndNode(const Matrix44& matrix, bool absolute)
{
    SetTransform(matrix, absolute);
    if (!entityNode)
        return;
    // The node's bodies live in world coordinates.
    Matrix44 live = matrix;
    // With origin (1000, 0, 2000), a relative position (5, 1, 7) reaches the node as (1005, 1,
    // 2007), while world keeps (5, 1, 7).
    if (IsRelative())
        live.row[3] = EntityWithOrigin(live.row[3]);
    entityNode->SetTransformMatrix(live);
}

void Entity::SetPositionAndNode(const Vec4& position, bool absolute)
{
    SetPosition(position, absolute);
    if (entityNode)
        entityNode->SetLivePosition(IsRelative() ? EntityWithOrigin(position) : position);
}

void Entity::SyncNode()
{
    if (entityNode)
        entityNode->SyncTransform();
}

void Entity::GetWorldTransform(Matrix44& out) const
{
    out = world;
    if (IsRelative())
        out.row[3] = EntityWithOrigin(out.row[3]);
}

// The record is shared, and the copy remembers this entity as its template. The node is cloned, so
// each entity owns its own. The matrix is not copied here; Instantiate sets it from the record.
void Entity::CopyTo(Entity& copy) const
{
    copy.name = name;
    copy.record = record;
    copy.templateEntity = this;
    if (entityNode) {
        delete copy.entityNode;
        copy.entityNode = new EntityNode();
        copy.entityNode->CloneFrom(*entityNode);
    }
}

void Entity::DetachPhysics()
{
    // Only the bodies go; the node itself stays owned by the entity.
    if (entityNode && entityNode->BodiesLive())
        entityNode->RemoveBodies();
}

// ---- sound

void Entity::ResolveSoundReference()
{
    if (!soundReference)
        return;
    const uint64_t key = LoadReferenceSlot(soundReference);
    // The result replaces the key in the same slot, so this must run once per loaded slot: a
    // second pass would take the stored pointer for a key. A zero key or a missing scenario stores
    // null.
    StoreReferenceSlot(soundReference, key && gpScenaric ? gpScenaric->ResolveSound(key) : nullptr);
}

void* Entity::GetSound() const
{
    // Before resolution the slot holds a key; the scenario bank resolves every slot before
    // anything asks for the sound.
    return ResolvedReference<void>(soundReference);
}

// ---- attributes and cells

int32_t Entity::AttributeOp(int32_t index, int32_t op, void* arg)
{
    // There is one attribute, the transform, with index 0 and id 0. Operations not answered here
    // act on world through transformAttribute.
    if (op == kAttributeCount)
        return 1;
    if (index != 0)
        return 0;
    switch (op) {
    case kAttributeId: return 0;
    case 3:
    case 7:
    case 8:
    case 10:
    case 11: return 0;
    default: return SerializedAttributeOp(transformAttribute, index, op, arg);
    }
}

int32_t Entity::FindAttribute(int32_t id)
{
    // The search is bounded by the count because AttributeOp also answers 0 for an index out of
    // range, which would look like id 0.
    const int32_t n = AttributeOp(0, kAttributeCount, nullptr);
    for (int32_t i = 0; i < n; ++i)
        if (AttributeOp(i, kAttributeId, nullptr) == id)
            return i;
    return -1;
}

bool Entity::IsInSectorCell(const EntitySectorGrid& grid, uint32_t sectorCell) const
{
    const float inverse = 1.0f / grid.cellSize;
    const int32_t column = int32_t(std::trunc((world.row[3].x - grid.originX) * inverse));
    const int32_t row = int32_t(std::trunc((world.row[3].z - grid.originZ) * inverse));
    // Cells are numbered 18 to a row, starting at 19 for column 0, row 0. With cell size 100 and
    // origin 0, x = 250 and z = 130 give column 2, row 1 and cell 2 + 18 + 19 = 39. The 64-bit
    // comparison keeps a negative sum from wrapping round to a valid cell number.
    return int64_t(sectorCell) == int64_t(column) + int64_t(row) * 18 + 19;
}
