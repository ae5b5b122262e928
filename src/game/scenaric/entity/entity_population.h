#pragma once
// The scenario entities that people the sea and the sky: the aircraft and boat models, the
// paths they fly and the routes they sail, read from the aircraft and boat banks (the world's
// services may also build them in memory), the liveries of the aircraft ("AACM") and the boat
// tour's route ("BOTO"); and the identity bone palette that freshly spawned actor and
// pedestrian instances start from.

#include "core/tcb_spline.h"
#include "game/scenaric/entity/entity_actor.h"
#include "render/identity_bone_palette.h"

#include <cstdint>
#include <memory>
#include <vector>

class AudioSampleData;
class EntityCinematic;
class RenderInstance;
class Render2DM;
struct RenderSection;

// The shared identity palette under the scenario's names.
inline const Matrix44* ScenaricIdentityBonePalette()
{
    return IdentityBonePalette();
}
constexpr uint32_t kScenaricIdentityBones = kIdentityPaletteBones;

// A point of a path or route: the point entity (its world matrix holds the position in the
// fourth row and the half-extents of a box in the first three), its marker or mode (the
// aircraft's kinds 0 plain, 1 random in the point's box, 2 cinematic trigger, 3 cinematic
// resume; the boats' modes 0 plain, 1 stop, 2 reverse) and, for routes, the point's value
// (the wait in seconds).
struct EntityPathPoint {
    Entity* point = nullptr;
    int32_t kind = 0;
    float wait = 0.0f;
};

// One livery of an aircraft ("AACM"): its material file and the 3D files it names.
class EntityAircraftMaterials : public Entity {
public:
    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    void ReadSerialized(RecordCursor& cursor) override;
    void CopyTo(Entity& copy) const override;

    uint8_t* materialSlot = nullptr;
    Render2DM* materialFile = nullptr;
    // The materials of the file in file order: name key and "MAT." section.
    struct NamedMaterial {
        uint64_t nameKey = 0;
        RenderSection* section = nullptr;
    };
    std::vector<NamedMaterial> materials;
    uint32_t otherKeyCount = 0;
    uint8_t* otherKeys = nullptr;
};

// An aircraft model ("AIRC") with up to ten liveries.
class EntityAircraft : public EntityActor {
public:
    static constexpr uint32_t kMaxLiveries = 10;
    static constexpr int32_t kGroups = 3;
    static constexpr int32_t kNoGroup = -1;

    EntityAircraft();
    ~EntityAircraft() override;
    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    void Deactivate() override;
    void ReadSerialized(RecordCursor& cursor) override;
    void CopyTo(Entity& copy) const override;
    // Puts the model (the instance given in memory, else the actor's) at the entity's matrix.
    bool Draw(RenderScene* scene) override;
    // 0 (or less) keeps the model's materials, n > 0 gives the instance livery table n - 1.
    void SelectLivery(int32_t n);
    // The instance the aircraft draws with.
    RenderInstance* DrawnInstance() const { return instance ? instance : model.instance; }
    // Builds one table per livery from the instance's own table.
    void BuildLiveryTables();
    // The group of a material name key: 0 "FU_AirA".."FU_AirZ", 1 the "_lod" names, 2 "OBJ_L".
    static int32_t LiveryGroupOf(uint64_t nameKey);

    int32_t modelGroup = 0;
    int32_t variantCount = 0;
    int32_t selectedVariant = 0;
    Entity* liveries[kMaxLiveries] = {};
    uint8_t* liverySlots = nullptr;
    int32_t kindValue = 2;
    // The livery tables of a bank template (one block of variantCount x tableSize bytes,
    // 16-byte aligned), shared by its copies.
    uint8_t* liveryTables = nullptr;
    uint32_t tableSize = 0;
    // An instance given in memory by the aircraft service's tests (else the model's).
    RenderInstance* instance = nullptr;
};

// A flight path ("ACPA").
class EntityAircraftPath : public Entity {
public:
    static constexpr uint32_t kType = 0x41435041; // 'ACPA'
    static constexpr uint32_t kMaxPoints = 25;
    EntityAircraftPath();
    ~EntityAircraftPath() override;
    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    void ReadSerialized(RecordCursor& cursor) override;
    void CopyTo(Entity& copy) const override;
    EntityCinematic* GetCinematic() const;
    Entity* GetPointEntity(int32_t index) const;

    std::vector<EntityPathPoint> points;
    // The reference slot of each kept point (null below version 33).
    std::vector<uint8_t*> pointSlots;
    int32_t modelGroup = 0;
    float spacingMin = 0.0f, spacingMax = 0.0f;
    float speedA = 0.0f, speedB = 0.0f;
    uint8_t* soundSlots[2] = {nullptr, nullptr};
    uint8_t* cinematicSlot = nullptr;
    EntityCinematic* cinematic = nullptr;
    // The engine samples: on the track and airborne (owned by the template, shared).
    std::shared_ptr<AudioSampleData> ownedSamples[2];
    const AudioSampleData* trackSample = nullptr;
    const AudioSampleData* airborneSample = nullptr;
};

// A boat model ("BOAT"): its world instance, its horn and the water-level model drawn in the
// map screen.
class EntityBoat : public EntityActor {
public:
    static constexpr int32_t kKindTurned = 2;
    EntityBoat();
    ~EntityBoat() override;
    void Instantiate() override;
    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    void Deactivate() override;
    void Update(void*, float, double) override {}
    // The world instance, and the water-level model when its flag is set.
    bool Draw(RenderScene* scene) override;
    void ReadSerialized(RecordCursor& cursor) override;
    void SetTransform(const Matrix44& matrix, bool absolute) override;
    void CopyTo(Entity& copy) const override;
    void DetachPhysics() override;

    int32_t modelGroup = 0;
    int32_t boatKind = 0;
    uint64_t descriptorHash = 0;
    const uint8_t* descriptor = nullptr;
    ModelInstance waterModel;
    uint8_t* hornSlot = nullptr;
    std::shared_ptr<AudioSampleData> ownedHorn;
    // The world instance (a live copy's own, from the world's 3D collection).
    RenderInstance* hull = nullptr;
    bool ownsHull = false;
    // The water-level model's instance given in memory (else the model's) and its draw flag.
    RenderInstance* wakeFoamModel = nullptr;
    const AudioSampleData* hornSample = nullptr;
    float waterLevel = 0.0f;
    bool wakeFoam = false;
};

// A boat route ("BOPA").
class EntityBoatPath : public Entity {
public:
    static constexpr uint32_t kType = 0x424F5041; // 'BOPA'
    EntityBoatPath();
    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    void ReadSerialized(RecordCursor& cursor) override;
    void CopyTo(Entity& copy) const override;
    const Matrix44* GetPointMatrix(int32_t index) const;
    bool GetPointPosition(int32_t index, Vec4* out) const;
    uint32_t GetPointMode(int32_t index) const;
    float GetPointValue(int32_t index) const;

    std::vector<EntityPathPoint> points;
    // The 16-byte point table in the record.
    uint8_t* pointTable = nullptr;
    uint32_t pointCount = 0;
    int32_t modelGroup = 0;
    float spacingMin = 0.0f, spacingMax = 0.0f;
    float cruiseSpeed = 0.0f;
    uint8_t closed = 0;
};

// The boat tour's route ("BOTO"): a spline over the points of a bank path.
class EntityBoatTour : public Entity {
public:
    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    void Deactivate() override;
    void ReadSerialized(RecordCursor& cursor) override;
    void CopyTo(Entity& copy) const override;
    // The spline over the resolved path (at least 2 points).
    void BuildSpline();

    uint8_t* pathSlot = nullptr;
    uint8_t* entitySlots[2] = {nullptr, nullptr};
    int32_t tourValue = 0;
    TcbSpline spline;
    bool resolved = false;
};
