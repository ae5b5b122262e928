#pragma once
// A scenario entity as the world's sectors and spots use it: its serialised record (whose
// first 32-bit value is its type code), its state byte, the spot that owns it, its transform
// node and world matrix, and the few operations the placement of actors calls. The kinds of
// entity (actors, pedestrians, aircraft, boats, cinematics) derive from it with the scenario
// entities; what the base does not know stays empty. A cinematic moves any entity through the
// cinematic interface: the base shows or hides it by the pose, places it and registers it as
// an actor of the scene, and starts and stops its particle effect on "pton" and "ptof".

#include "core/matrix44.h"
#include "game/cinematic/cinematic_entity.h"

#include <cstdint>

class ParticleEmitter;
class RenderScene;

// A type code from its four characters, first character in the high byte (how `Entity`'s type
// codes read).
constexpr uint32_t EntityCodeOf(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// The attributes of an actor that its placement sets: heading (radians) and scale.
struct EntityAttributes {
    float heading = 0.0f;
    float scale = 1.0f;
};

class Entity : public CinematicEntity {
public:
    // Type codes (the first four bytes of the record, read as a little-endian word).
    static constexpr uint32_t kTypeCinematic = 0x43494E45; // 'CINE'
    static constexpr uint32_t kTypeAircraft = 0x41495243;  // 'AIRC'
    static constexpr uint32_t kTypeBoat = 0x424F4154;      // 'BOAT'
    static constexpr uint32_t kTypeMicrophone = 0x4D494352; // 'MICR'
    static constexpr uint32_t kTypePoliceCar = 0x504F4341;  // 'POCA'
    static constexpr uint32_t kTypeNpcTemplate = 0x43504E4A; // 'CPNJ'
    static constexpr uint32_t kTypePlayerAvatar = 0x4156504C; // 'AVPL'
    static constexpr uint32_t kTypeActor = 0x5F414354;        // '_ACT'
    static constexpr uint32_t kTypePedestrian = 0x50544452;   // 'PTDR'
    // Record flag: the entity may act in the scene of a cinematic.
    static constexpr uint8_t kRecordSceneActor = 1u << 2;
    // State bits: 2 the entity sits in a cell list of its sector, 3 it is moving between cells.
    static constexpr uint8_t kStateInCell = 1u << 2;
    static constexpr uint8_t kStateMoving = 1u << 3;
    static constexpr uint8_t kStateOutside = 1u << 4;
    static constexpr uint32_t kNoNode = 0xFFFFFFFFu;

    Entity() = default;
    Entity(const Entity&) = default;
    Entity& operator=(const Entity&) = default;
    virtual ~Entity() = default;

    // A new entity of this one's type, copied from it (the actor manager's spawn).
    virtual Entity* Clone() const { return new Entity(*this); }
    // Called once on a fresh copy; false when it cannot live (the spawn fails).
    virtual bool Instantiate() { return true; }
    // The data of a placement record after its first 32 bytes.
    virtual void SetPlacementData(const uint8_t* data, uint32_t size) {}
    // Sets the world matrix; with `absolute` the matrix holds absolute world coordinates.
    virtual void SetWorldMatrix(const Matrix44& matrix, bool absolute);
    // The attribute record of an actor; null for other kinds.
    virtual EntityAttributes* GetAttributes() { return nullptr; }
    virtual void Update(float time, float delta) {}
    // Adds the entity's model to the frame's scene.
    virtual void Draw(RenderScene* scene) {}
    virtual bool IsActive() const { return true; }
    virtual bool IsVisible() const { return visibleBit; }
    // Whether the entity still lies in the cell it is listed in (it moved out when not).
    virtual bool StaysInCell() const { return true; }
    // Shown again after a cinematic or a mode hid it.
    virtual void Show() { visibleBit = true; }

    // The cinematic interface: always live and ready; "ptof" and "pton:<effect>" are taken.
    int32_t GetCinematicState() const override { return 1; }
    bool OnCinematicMessage(const CinematicMessage& message) override;
    void OnCinematicStart(const CinematicPose& pose, CinResCollection* collection) override;
    // Once per entity: the start, then (outside placed cinematics, and for all but avatars)
    // the registration as an actor of the scene.
    void BeginCinematic(const CinematicPose& pose, CinResCollection* collection, float scale) override;
    // Visible by the pose, placed at its world matrix under the physics lock.
    void ApplyCinematicPose(const CinematicPose& pose, CinResCollection* collection) override;
    void SetWorldMatrixLocked(const Matrix44& matrix);
    // "AVAT", "AVCO", "AVHI", "AVPL", "AVSG", "AVTR".
    bool IsAvatarType() const;

    uint32_t TypeCode() const;
    Vec4 Position() const { return world.row[3]; }

    const uint8_t* record = nullptr;
    uint8_t state = 0;
    int32_t visibilityGroup = 0;
    void* ownerSpot = nullptr;
    Matrix44* transformNode = nullptr;
    Matrix44 world;
    uint32_t node = kNoNode;
    // The cell (0 to 255, 16 x 16 cells of 48 units) the entity is listed in; -1 for none.
    int32_t cell = -1;
    uint8_t recordFlags = 0;
    // The visible bit a cinematic sets from its poses, the one its start kept, whether it has
    // begun a cinematic, and the particle effect "pton" started (borrowed from the service).
    bool visibleBit = true;
    bool startVisible = true;
    bool cinematicBegun = false;
    ParticleEmitter* particleEmitter = nullptr;
    // Set while a cinematic keeps the entity hidden; and the first value of its render
    // instance's parameter block, which a cinematic that binds the entity sets.
    bool hiddenByCinematic = false;
    float renderParameter = 0.0f;
};
