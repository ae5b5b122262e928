#pragma once
// A scenario entity: every object a scenario bank places in the world (props with a model,
// check points, zones, cameras, sound emitters, cinematics, characters, data holders). It
// holds its name, its world transform, its record inside the loaded bank data, an optional
// transform node carrying physics bodies, an optional reference to a sound of the bank and
// the particle effect a cinematic attached. Its virtual operations are the protocol the
// scenario banks, the actor and zone managers, world streaming and the cinematic player
// drive; the entity classes override some of them.
//
// The world's sectors list an entity as the `SectorActor` it is (its state, placement flags
// and sector node live there); the record pointer is the record header in bank data.

#include "core/matrix44.h"
#include "game/cinematic/cinematic_entity.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "world/sector_actor.h"

#include <cstdint>

class EntityNode;
class MngActor;
class ModelInstance;
class ParticleEmitter;
class PhysicsObjectInstance;
class RecordCursor;
class RenderScene;
struct ScenaricBank;

// A type code from its four characters, first character in the high byte (how `Entity`'s type
// codes read).
constexpr uint32_t EntityCodeOf(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// The transform of a quaternion (x, y, z, w, as records store it) and a position (w = 1).
Matrix44 EntityQuaternionMatrix(const float (&q)[4], const float (&p)[3]);

// The record header every entity record shares, inside the bank data (little-endian). Bank
// versions from 5 on follow it with 4 more unread bytes.
struct EntityRecordHeader {
    static constexpr uint32_t kSize = 52;
    static constexpr uint32_t kSizeFromVersion5 = 56;

    uint32_t typeCode;
    float rotation[4]; // quaternion x, y, z, w
    float position[3];
    uint8_t unread[20];

    // The header length in a bank of that version.
    static uint32_t SizeForVersion(uint32_t version) { return version < 5 ? kSize : kSizeFromVersion5; }
};
static_assert(sizeof(EntityRecordHeader) == EntityRecordHeader::kSize);

// The attributes of an actor that its placement sets: heading (radians) and scale.
struct EntityAttributes {
    float heading = 0.0f;
    float scale = 1.0f;
};

// Operation codes of `Entity::AttributeOp`.
enum EntityAttributeOp : int32_t {
    kAttributeSet = 0,
    kAttributeGet = 1,
    kAttributeSize = 2,
    kAttributeCount = 9,
    kAttributeId = 12,
    kAttributeObject = 13,
    kAttributeInterface = 14,
};

class Entity : public SectorActor, public CinematicEntity {
public:
    // Type codes that other code tests by value.
    static constexpr uint32_t kTypeCinematic = EntityCodeOf("CINE");
    static constexpr uint32_t kTypeAircraft = EntityCodeOf("AIRC");
    static constexpr uint32_t kTypeBoat = EntityCodeOf("BOAT");
    static constexpr uint32_t kTypeMicrophone = EntityCodeOf("MICR");
    static constexpr uint32_t kTypePosCam = EntityCodeOf("POCA");
    static constexpr uint32_t kTypeNpcTemplate = EntityCodeOf("CPNJ");
    static constexpr uint32_t kTypePlayerAvatar = EntityCodeOf("AVPL");
    static constexpr uint32_t kTypeActor = EntityCodeOf("_ACT");
    static constexpr uint32_t kTypePedestrian = EntityCodeOf("PTDR");
    static constexpr uint32_t kTypeZone = EntityCodeOf("ZONE");
    static constexpr uint32_t kTypeVolume = EntityCodeOf("VELU");
    static constexpr uint32_t kTypeTrafficLight = EntityCodeOf("TRLI");
    // Record flag: the entity may act in the scene of a cinematic.
    static constexpr uint8_t kRecordSceneActor = 1u << 2;
    // State bit 3 (beside the sector's): begun by a cinematic.
    static constexpr uint32_t kStateCinematicBegun = 1u << 3;
    // Placement flags beside the sector's moving bit: 0 placed by a game-mode editor file, 1
    // relative to the floating world origin, 2 skip update (world streaming's).
    static constexpr uint8_t kPlacementEditor = 1u << 0;
    static constexpr uint8_t kPlacementRelative = 1u << 1;
    static constexpr uint8_t kPlacementSkipUpdate = 1u << 2;
    // The interface number attribute operation 14 answers.
    static constexpr int32_t kAttributeInterfaceNumber = 100002;

    Entity();
    // Frees the node when deactivation did not.
    ~Entity() override;
    Entity& operator=(const Entity&) = delete;

    // A new entity of this one's type code copied from it: the factory's create, then CopyTo.
    virtual Entity* Clone() const;

    // ---- the cinematic interface (slots 1 to 6)
    int32_t GetCinematicState() const override { return 1; }
    // "ptof" and "pton:<effect>" are taken.
    bool OnCinematicMessage(const CinematicMessage& message) override;
    // Bit 0 of the cinematic flags follows the visible bit.
    void OnCinematicStart(const CinematicPose& pose, CinResCollection* collection) override;
    // Once per entity: the flags, then (outside placed cinematics, and for all but avatars)
    // the registration as an actor of the scene.
    void BeginCinematic(const CinematicPose& pose, CinResCollection* collection, float scale) override;
    // Visible by the pose, placed at its transform (relative) under the physics lock.
    void ApplyCinematicPose(const CinematicPose& pose, CinResCollection* collection) override;

    // ---- slots 7 to 33
    virtual const char* GetTypeName() const { return "Entity"; }
    // The record's transform, then the node bound.
    virtual void Instantiate();
    virtual void ResolveReferences(ScenaricBank* bank, uint32_t count);
    virtual void Register(MngActor* actorManager);
    virtual void Unregister();
    virtual void ReleaseSpawned() {}
    virtual void Deactivate();
    // Per frame: the attached effect follows, the node manages its bodies.
    void Update(void* context, float dt, double time) override;
    bool Draw(RenderScene* scene) override { return false; }
    // The base payload at the cursor (just after the record header); a payload that does not
    // fit fails the cursor.
    virtual void ReadSerialized(RecordCursor& cursor);
    // The values a placement hands over (the bytes of its record's data).
    virtual void SetIntValue(const uint8_t* data, uint32_t size) {}
    virtual void SetTransform(const Matrix44& matrix, bool absolute);
    virtual void SetPosition(const Vec4& position, bool absolute);
    virtual void SetTransformAndNode(const Matrix44& matrix, bool absolute);
    virtual void SetPositionAndNode(const Vec4& position, bool absolute);
    virtual void SyncNode();
    virtual void CopyTo(Entity& copy) const;
    virtual void DetachPhysics();
    virtual int32_t AttributeOp(int32_t index, int32_t op, void* arg);
    virtual int32_t FindAttribute(int32_t id);
    virtual void OnOriginShift() {}
    virtual ModelInstance* GetModelInstance() { return nullptr; }
    virtual void SetModelColor(uint32_t argb) {}
    virtual void MarkLightingCurrent() {}
    // Whether the transform lies in that cell of the grid.
    bool IsInSectorCell(const EntitySectorGrid& grid, uint32_t sectorCell) const override;
    // The live bodies moved; answers the number of model parts that followed them.
    virtual int32_t ApplyPhysicsPose(const PhysicsObjectInstance& bodies) { return 0; }
    virtual bool ReloadModel() { return false; }

    // The attribute record of an actor placed by a sector; null for other kinds.
    virtual EntityAttributes* GetAttributes() { return nullptr; }
    void SetVisible(bool visible) { state = visible ? state | kStateVisible : state & ~kStateVisible; }
    bool HasBegunCinematic() const { return (state & kStateCinematicBegun) != 0; }
    void SetCinematicBegun(bool begun)
    {
        state = begun ? state | kStateCinematicBegun : state & ~kStateCinematicBegun;
    }
    bool IsRelative() const { return (placementFlags & kPlacementRelative) != 0; }
    void SetRelative(bool relative);
    // Shown again after a cinematic or a mode hid it.
    virtual void Show() { SetVisible(true); }

    // ---- non-virtual operations
    // The transform from the record header's quaternion (as stored) and position, absolute.
    void ApplyRecordTransform();
    // The transform, with the floating origin added when the entity is relative.
    void GetWorldTransform(Matrix44& out) const;
    // The sound slot's key becomes the sound the scenario service resolves for it.
    void ResolveSoundReference();
    // "AVAT", "AVCO", "AVHI", "AVPL", "AVSG", "AVTR".
    bool IsAvatarType() const;
    const EntityRecordHeader* RecordHeader() const { return reinterpret_cast<const EntityRecordHeader*>(record); }
    uint32_t TypeCode() const final;
    Vec4 Position() const final { return world.row[3]; }
    // The sound the slot holds once resolved (null before and when none was found).
    void* GetSound() const;

    // The record header in bank data (borrowed, never freed).
    const uint8_t* record = nullptr;
    int32_t visibilityGroup = 0;
    void* ownerSpot = nullptr;
    Matrix44 world;
    SerializedMatrix transformAttribute;
    // Set on copies: the bank entity the copy was made from.
    const Entity* templateEntity = nullptr;
    // The 8-byte slot of the sound reference in bank data: a key until resolved, then the
    // address of the sound-table entry.
    uint8_t* soundReference = nullptr;
    // The transform node with the entity's physics bodies (owned).
    EntityNode* entityNode = nullptr;
    // The cell (0 to 255, 16 x 16 cells of 48 units) the entity is listed in; -1 for none.
    int32_t cell = -1;
    uint8_t recordFlags = 0;
    // The particle effect "pton" started (borrowed from the particle service).
    ParticleEmitter* particleEmitter = nullptr;
    // Set while a cinematic keeps the entity hidden; and the first value of its render
    // instance's parameter block, which a cinematic that binds the entity sets.
    bool hiddenByCinematic = false;
    float renderParameter = 0.0f;

protected:
    // Copies of the kinds that copy themselves whole (the world's population): the copy gets
    // no node and no sound, and remembers its template.
    Entity(const Entity& other);
};
