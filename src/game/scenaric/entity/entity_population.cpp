/*
 * Reads, resolves and copies the scenario records for aircraft and their liveries, flight paths,
 * boats, boat routes and a boat tour. ReadSerialized keeps pointers into the record,
 * ResolveReferences turns the keys found there into objects, and CopyTo hands the results to
 * copies. Several slots have their key replaced by the resolved pointer, so the record has to stay
 * in memory and writable while these entities live. Copies share much with their template, such as
 * the livery tables, which only the template frees.
 */
#include "game/scenaric/entity/entity_population.h"

#include "audio/implementation/audio_sample_data.h"
#include "core/logger.h"
#include "core/name_hash.h"
#include "core/record_cursor.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "render/file_collection_3d.h"
#include "render/hierarchy_node.h"
#include "render/render_2dm.h"
#include "render/render_3dd.h"
#include "render/render_instance.h"
#include "render/render_scene.h"
#include "world/gs_world.h"
#include "world/content_group.h"
#include "world/gs_world_streaming.h"
#include "world/streaming_manager.h"
#include "world/mng_ocean.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The record headers of entities built in memory: their type code, no rotation, at the origin.
constexpr uint8_t kPopulationAircraftRecord[EntityRecordHeader::kSize] = {'C', 'R', 'I', 'A'};
constexpr uint8_t kPopulationAircraftPathRecord[EntityRecordHeader::kSize] = {'A', 'P', 'C', 'A'};
// The type code's letters are stored last first. The bytes not listed here are zero.
constexpr uint8_t kPopulationBoatRecord[EntityRecordHeader::kSize] = {'T', 'A', 'O', 'B'};
constexpr uint8_t kPopulationBoatPathRecord[EntityRecordHeader::kSize] = {'A', 'P', 'O', 'B'};

void PopulationDrawInstance(RenderScene* scene, RenderInstance* instance, const Matrix44& world)
{
    if (!scene || !instance)
        return;
    // Written at each draw, because an aircraft's copies share one instance with their template.
    instance->world = world;
    scene->AddInstance(instance);
}

// A sample of resource table 7: the bank's own, then the scenario service's; null when it
// cannot be found or decoded.
std::shared_ptr<AudioSampleData> PopulationDecodeSample(const ScenaricBank* bank, uint64_t key)
{
    // An entry found with size zero counts as missing, so the scenario service is asked in that
    // case too.
    uint32_t size = 0;
    const uint8_t* data = bank ? bank->FindSample(key, &size) : nullptr;
    if (!data || size == 0)
        data = gpScenaric ? gpScenaric->ResolveSample(key, &size) : nullptr;
    if (!data || size == 0)
        return nullptr;
    auto sample = std::make_shared<AudioSampleData>();
    // A sample that fails to decode gives the same null as one that was not found, so callers need
    // only one test.
    if (!sample->LoadFromMemory(data, size))
        return nullptr;
    return sample;
}

// The world's shared 3D collection, once the common world bank it comes from is in.
FileCollection3D* PopulationCommonCollection()
{
    StreamingManager* streaming = gpWorld ? gpWorld->GetStreamingManager() : nullptr;
    // Null until the common bank is loaded, so each caller has to cope without a collection.
    return streaming && streaming->CommonWorldBank().IsLoaded() ? &streaming->Group14().files3D : nullptr;
}

// An optional reference: a word, and the slot when the word is non-zero.
uint8_t* PopulationOptionalReference(RecordCursor& cursor)
{
    const uint32_t present = cursor.ReadU32();
    // When the word is zero no slot follows it in the record, and the cursor has moved past the
    // word alone.
    if (cursor.Failed() || present == 0)
        return nullptr;
    return ReadRecordReference(cursor);
}

// The 26 name keys of each livery group.
struct LiveryGroups {
    // Group 0 holds the keys of FU_AirA to FU_AirZ, group 1 those of the same names with _lod
    // added. Group 2 has a single name, whose key is repeated 26 times so that all groups can be
    // scanned alike.
    uint64_t keys[EntityAircraft::kGroups][26] = {};
    LiveryGroups()
    {
        char name[32];
        for (int i = 0; i < 26; ++i) {
            std::snprintf(name, sizeof name, "FU_Air%c", char('A' + i));
            keys[0][i] = ComputeNameKey(name);
            std::snprintf(name, sizeof name, "FU_Air%c_lod", char('A' + i));
            keys[1][i] = ComputeNameKey(name);
            keys[2][i] = ComputeNameKey("OBJ_L");
        }
    }
};

const LiveryGroups& PopulationLiveryGroups()
{
    // Built on first use and kept for the rest of the run, so the names are hashed once.
    static const LiveryGroups groups;
    return groups;
}

void PopulationFreeAligned(uint8_t* block)
{
    std::free(block);
}

} // namespace

// ---- liveries

void EntityAircraftMaterials::ReadSerialized(RecordCursor& cursor)
{
    Entity::ReadSerialized(cursor);
    const uint32_t count = cursor.ReadU32();
    // The product is taken in 64 bits, so a huge count cannot wrap round to a small size and pass
    // the check.
    if (cursor.Failed() || !cursor.Fits(uint64_t(count) * 8)) {
        cursor.Fail();
        return;
    }
    materialSlot = count ? const_cast<uint8_t*>(cursor.Current()) : nullptr;
    // The first key names the material file and the rest name scenes: a count of 3 gives one
    // material slot and two others, a count of 1 leaves otherKeys null.
    otherKeyCount = count ? count - 1 : 0;
    otherKeys = count > 1 ? materialSlot + 8 : nullptr;
    cursor.Skip(uint64_t(count) * 8);
}

void EntityAircraftMaterials::ResolveReferences(ScenaricBank* bank, uint32_t count)
{
    Entity::ResolveReferences(bank, count);
    if (materialSlot) {
        const uint64_t key = LoadReferenceSlot(materialSlot);
        // The bank is asked first and the scenario service second, but the service only for a
        // non-zero key.
        Render2DM* file = bank ? bank->FindMaterial(key) : nullptr;
        if (!file && key && gpScenaric)
            file = gpScenaric->ResolveMaterial(key);
        // The pointer takes the place of the key in the record, so code that runs later must read
        // this slot as a resolved reference.
        StoreReferenceSlot(materialSlot, file);
        materialFile = file;
        materials.clear();
        // Without a file the list stays empty, and BuildLiveryTables then leaves that livery's
        // table as a plain copy. File order is kept because a later material wins over an earlier
        // one there.
        for (uint32_t m = 0; file && m < file->GetMaterialCount(); ++m) {
            const uint64_t name = file->GetMaterialHashcode(m);
            materials.push_back({name, file->FindMaterialSection(name)});
        }
    }
    for (uint32_t i = 0; i < otherKeyCount; ++i) {
        uint8_t* slot = otherKeys + size_t(i) * 8;
        const uint64_t key = LoadReferenceSlot(slot);
        Render3DD* scene = bank ? bank->FindScene(key) : nullptr;
        if (!scene && key && gpScenaric)
            scene = gpScenaric->ResolveScene(key);
        // These scenes are not held in a field of their own; the slots in the record are where
        // they are found.
        StoreReferenceSlot(slot, scene);
    }
}

void EntityAircraftMaterials::CopyTo(Entity& copy) const
{
    Entity::CopyTo(copy);
    if (auto* livery = dynamic_cast<EntityAircraftMaterials*>(&copy)) {
        livery->materialSlot = materialSlot;
        livery->materialFile = materialFile;
        livery->otherKeyCount = otherKeyCount;
        livery->otherKeys = otherKeys;
        livery->materials = materials;
    }
}

// ---- aircraft

EntityAircraft::EntityAircraft()
{
    record = kPopulationAircraftRecord;
}

EntityAircraft::~EntityAircraft()
{
    // A null templateEntity marks the owner of the tables. Copies only point at the block, so the
    // template has to outlive them.
    if (!templateEntity)
        PopulationFreeAligned(liveryTables);
}

void EntityAircraft::ReadSerialized(RecordCursor& cursor)
{
    EntityActor::ReadSerialized(cursor);
    if (cursor.Failed())
        return;
    const uint32_t n = cursor.ReadU32();
    // Every livery reference lies inside the record.
    if (cursor.Failed() || !cursor.Fits(uint64_t(n) * 8)) {
        cursor.Fail();
        return;
    }
    if (n > kMaxLiveries)
        ::LogAssertFailure(__FILE__, unsigned(__LINE__), "count <= 10");
    // Liveries past the limit are dropped, but the cursor still passes all of them so that the
    // next field is read from the right place. With 12 references, 10 are kept and 96 bytes
    // skipped.
    variantCount = int32_t(std::min(n, kMaxLiveries));
    liverySlots = n ? const_cast<uint8_t*>(cursor.Current()) : nullptr;
    cursor.Skip(uint64_t(n) * 8);
    kindValue = int32_t(cursor.ReadU32());
}

void EntityAircraft::ResolveReferences(ScenaricBank* bank, uint32_t count)
{
    EntityActor::ResolveReferences(bank, count);
    for (int32_t i = 0; i < variantCount; ++i) {
        uint8_t* slot = liverySlots + size_t(i) * 8;
        ResolveEntityReferenceIn(slot, bank);
        liveries[i] = ResolvedReference<Entity>(slot);
    }
    // Comes last because the tables are filled from the liveries resolved just above.
    BuildLiveryTables();
}

int32_t EntityAircraft::LiveryGroupOf(uint64_t nameKey)
{
    const LiveryGroups& groups = PopulationLiveryGroups();
    // Groups are tried in order and the first match wins; a name in none of them gives kNoGroup,
    // which leaves its binding alone.
    for (int32_t g = 0; g < kGroups; ++g)
        for (uint64_t key : groups.keys[g])
            if (key == nameKey)
                return g;
    return kNoGroup;
}

void EntityAircraft::BuildLiveryTables()
{
    RenderInstance* own = DrawnInstance();
    // An existing block ends the call, so the tables are built once and stay until Deactivate
    // frees them. An aircraft without a drawn instance or material bank gets none.
    if (variantCount <= 0 || !own || !own->materialBank || liveryTables)
        return;
    tableSize = own->GetMaterialTableSize();
    const uint32_t bindings = own->GetMaterialCount();
    if (tableSize < kSectionHeaderSize)
        return;
    // Rounded up to a multiple of 16, as std::aligned_alloc expects a size that is a multiple of
    // the alignment. Three tables of 100 bytes take 304 bytes rather than 300.
    const size_t blockSize = (size_t(variantCount) * tableSize + 15) & ~size_t(15);
    liveryTables = static_cast<uint8_t*>(std::aligned_alloc(16, blockSize));
    if (!liveryTables) {
        // With no variants left, SelectLivery refuses every number and the aircraft keeps its own
        // materials.
        variantCount = 0;
        return;
    }
    // The table is a section of {name key, material section} bindings.
    const auto* ownEntries = reinterpret_cast<const SceneHashEntry*>(own->materialBank->Body());
    // Worked out once, as the model's bindings are the same for each variant.
    std::vector<int32_t> bindingGroups(bindings, kNoGroup);
    for (uint32_t k = 0; k < bindings; ++k)
        bindingGroups[k] = LiveryGroupOf(ownEntries[k].hashcode);
    for (int32_t i = 0; i < variantCount; ++i) {
        auto* table = reinterpret_cast<RenderSection*>(liveryTables + size_t(i) * tableSize);
        // Each variant begins as a full copy of the model's own table, so bindings outside the
        // groups, or in a group the livery does not name, keep their own material.
        own->CopyMaterialTable(table);
        auto* livery = dynamic_cast<EntityAircraftMaterials*>(liveries[i]);
        if (!livery || livery->materials.empty())
            continue;
        // Each group ends with the last material of the file that names it.
        RenderSection* chosen[kGroups] = {};
        // No more materials are looked at than the model has bindings: with 12 materials and 8
        // bindings the last 4 play no part.
        const size_t scan = std::min(livery->materials.size(), size_t(bindings));
        for (size_t m = 0; m < scan; ++m) {
            const int32_t group = LiveryGroupOf(livery->materials[m].nameKey);
            if (group != kNoGroup && livery->materials[m].section)
                chosen[group] = livery->materials[m].section;
        }
        auto* entries = reinterpret_cast<SceneHashEntry*>(table->Body());
        // All bindings of a group receive the same section, however many letters of that group the
        // model uses.
        for (uint32_t k = 0; k < bindings; ++k)
            if (bindingGroups[k] != kNoGroup && chosen[bindingGroups[k]])
                entries[k].section = chosen[bindingGroups[k]];
    }
}

void EntityAircraft::SelectLivery(int32_t n)
{
    // The number is remembered even when it selects nothing. Liveries count from 1, so 2 takes the
    // second table, one tableSize into the block; zero or a number above variantCount leaves the
    // current table in place.
    selectedVariant = n;
    RenderInstance* own = DrawnInstance();
    if (n <= 0 || n > variantCount || !liveryTables || !own || !own->materialBank)
        return;
    // The instance now points into the shared block, so the block must not be freed while the
    // instance is still drawn.
    own->materialBank = reinterpret_cast<RenderSection*>(liveryTables + size_t(n - 1) * tableSize);
}

void EntityAircraft::Deactivate()
{
    // Clearing the pointer keeps the destructor from freeing the block twice and lets
    // BuildLiveryTables run again. A copy leaves the block to its template.
    if (!templateEntity) {
        PopulationFreeAligned(liveryTables);
        liveryTables = nullptr;
    }
    EntityActor::Deactivate();
}

void EntityAircraft::CopyTo(Entity& copy) const
{
    EntityActor::CopyTo(copy);
    auto* aircraft = dynamic_cast<EntityAircraft*>(&copy);
    if (!aircraft)
        return;
    aircraft->modelGroup = modelGroup;
    aircraft->variantCount = variantCount;
    std::copy(liveries, liveries + kMaxLiveries, aircraft->liveries);
    aircraft->liverySlots = liverySlots;
    aircraft->kindValue = kindValue;
    // Shared, not duplicated: setting templateEntity below is what keeps the copy from freeing
    // this block.
    aircraft->liveryTables = liveryTables;
    aircraft->tableSize = tableSize;
    aircraft->instance = instance;
    aircraft->templateEntity = this;
}

bool EntityAircraft::Draw(RenderScene* scene)
{
    // A set instance is drawn directly and the actor's model is passed over. Otherwise the actor
    // draws, and the answer is true only if its model also has an instance.
    if (instance) {
        PopulationDrawInstance(scene, instance, world);
        return true;
    }
    return EntityActor::Draw(scene) && model.instance;
}

// ---- flight paths

EntityAircraftPath::EntityAircraftPath()
{
    record = kPopulationAircraftPathRecord;
}

EntityAircraftPath::~EntityAircraftPath() = default;

void EntityAircraftPath::ReadSerialized(RecordCursor& cursor)
{
    Entity::ReadSerialized(cursor);
    if (cursor.Failed())
        return;
    const uint32_t count = cursor.ReadU32();
    const bool withEntities = ScenaricFormatVersion() >= 33;
    // From format 33 a point is 12 bytes, an entity reference and then its marker at 8. Older
    // points take 48 bytes with the marker at 40 and carry no reference that is used here.
    const uint64_t pointSize = withEntities ? 12 : 48;
    // Every point lies inside the record.
    if (cursor.Failed() || !cursor.Fits(uint64_t(count) * pointSize)) {
        cursor.Fail();
        return;
    }
    if (count > kMaxPoints)
        ::LogAssertFailure(__FILE__, unsigned(__LINE__), "count <= maxPairs");
    points.clear();
    pointSlots.clear();
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* at = const_cast<uint8_t*>(cursor.Current());
        uint32_t marker = 0;
        std::memcpy(&marker, at + (withEntities ? 8 : 40), 4);
        cursor.Skip(pointSize);
        // Points past the limit are still skipped in the record, because the fields after the
        // table are read from where the cursor stops.
        if (i >= kMaxPoints)
            continue;
        points.push_back({nullptr, int32_t(marker), 0.0f});
        // An older point gets a null slot, which keeps the two lists in step; its entity then
        // stays null after resolving.
        pointSlots.push_back(withEntities ? at : nullptr);
    }
    modelGroup = int32_t(cursor.ReadU32());
    spacingMin = cursor.ReadF32();
    spacingMax = cursor.ReadF32();
    speedA = cursor.ReadF32();
    speedB = cursor.ReadF32();
    soundSlots[0] = PopulationOptionalReference(cursor);
    soundSlots[1] = PopulationOptionalReference(cursor);
    cinematicSlot = ReadRecordReference(cursor);
}

void EntityAircraftPath::ResolveReferences(ScenaricBank* bank, uint32_t)
{
    for (size_t i = 0; i < points.size(); ++i)
        if (uint8_t* slot = i < pointSlots.size() ? pointSlots[i] : nullptr) {
            ResolveSecondaryEntityReferenceIn(slot, bank);
            points[i].point = ResolvedReference<Entity>(slot);
        }
    // Ties each raw sample pointer to the shared one that keeps it alive, in the same order as the
    // sound slots.
    const AudioSampleData** current[2] = {&trackSample, &airborneSample};
    for (int i = 0; i < 2; ++i) {
        if (!soundSlots[i])
            continue;
        // The key is only read here, and the decoded sample is kept beside the slot instead of in
        // it.
        const uint64_t key = LoadReferenceSlot(soundSlots[i]);
        ownedSamples[i] = PopulationDecodeSample(bank, key);
        // A missing sound is reported and the path carries on with a null sample.
        if (!ownedSamples[i])
            LOG_WARN("Aircraft path: sound %016llx could not be resolved from the bank\n", (unsigned long long)key);
        *current[i] = ownedSamples[i].get();
    }
    if (cinematicSlot) {
        ResolveEntityReferenceIn(cinematicSlot, bank);
        // Has to follow the resolving, since GetCinematic reads the slot as a pointer and not as a
        // key.
        cinematic = GetCinematic();
    }
}

EntityCinematic* EntityAircraftPath::GetCinematic() const
{
    Entity* entity = ResolvedReference<Entity>(cinematicSlot);
    // An empty slot, or an entity of another type, falls back on the cinematic stored earlier,
    // which may be null.
    if (!entity || entity->TypeCode() != kTypeCinematic)
        return cinematic;
    return dynamic_cast<EntityCinematic*>(entity);
}

Entity* EntityAircraftPath::GetPointEntity(int32_t index) const
{
    // Null can mean an index out of range or a point whose entity was not resolved.
    return index >= 0 && size_t(index) < points.size() ? points[size_t(index)].point : nullptr;
}

void EntityAircraftPath::CopyTo(Entity& copy) const
{
    Entity::CopyTo(copy);
    auto* path = dynamic_cast<EntityAircraftPath*>(&copy);
    if (!path)
        return;
    path->points = points;
    path->pointSlots = pointSlots;
    path->modelGroup = modelGroup;
    path->spacingMin = spacingMin;
    path->spacingMax = spacingMax;
    path->speedA = speedA;
    path->speedB = speedB;
    std::copy(soundSlots, soundSlots + 2, path->soundSlots);
    path->cinematicSlot = cinematicSlot;
    path->cinematic = cinematic;
    // The copy shares ownership of the samples, so the raw pointers copied below stay valid even
    // if the template goes first.
    path->ownedSamples[0] = ownedSamples[0];
    path->ownedSamples[1] = ownedSamples[1];
    path->trackSample = trackSample;
    path->airborneSample = airborneSample;
}

// ---- boats

EntityBoat::EntityBoat()
{
    record = kPopulationBoatRecord;
}

EntityBoat::~EntityBoat()
{
    ownedHorn.reset();
}

void EntityBoat::ReadSerialized(RecordCursor& cursor)
{
    EntityActor::ReadSerialized(cursor);
    if (cursor.Failed())
        return;
    descriptorHash = cursor.ReadU64();
    if (cursor.Failed() || !waterModel.Read(cursor)) {
        // Marks the whole record as failed, so that the caller also learns of a water model that
        // could not be read.
        cursor.Fail();
        return;
    }
    boatKind = int32_t(cursor.ReadU32());
    hornSlot = PopulationOptionalReference(cursor);
}

void EntityBoat::Instantiate()
{
    EntityActor::Instantiate();
    // Half the wave amplitude below the ocean's level: a level of 10 with an amplitude of 2 gives
    // 9. It is taken once, here, and without an ocean the former value stays.
    if (gpMngOcean)
        waterLevel = gpMngOcean->waterLevel - 0.5f * gpMngOcean->waveAmplitude;
}

void EntityBoat::ResolveReferences(ScenaricBank* bank, uint32_t count)
{
    EntityActor::ResolveReferences(bank, count);
    FileCollection3D* common = PopulationCommonCollection();
    if (common && descriptorHash) {
        Render3DD* file = nullptr;
        RenderSection* section = common->FindInstance(descriptorHash, &file);
        // The descriptor is what CopyTo needs to give a copy its own hull. It stays unset if the
        // common collection is not loaded yet when this runs.
        descriptor = section ? section->Body() : nullptr;
        if (!descriptor)
            ::LogAssertFailure(__FILE__, unsigned(__LINE__), "pObjectInCommonInstanceDefChunk != nullptr");
    }
    // Unlike the flight path's sounds, the horn is only looked up when a bank is given.
    if (hornSlot && bank) {
        const uint64_t key = LoadReferenceSlot(hornSlot);
        ownedHorn = PopulationDecodeSample(bank, key);
        hornSample = ownedHorn.get();
        if (!hornSample)
            LOG_WARN("Boat '%s': horn sound %016llx could not be resolved from the bank\n", name.c_str(),
                     (unsigned long long)key);
    }
    // The water model's files have to be resolved before it can be instantiated from them.
    waterModel.ResolveFiles(bank);
    waterModel.Instantiate(bank ? bank->modelFiles : nullptr, false);
}

void EntityBoat::Deactivate()
{
    Entity::Deactivate();
    model.Release();
    waterModel.Release();
}

void EntityBoat::DetachPhysics()
{
    EntityActor::DetachPhysics();
    // Only a hull this boat received for itself in CopyTo is freed; one taken over from the
    // template is left alone.
    if (ownsHull && hull) {
        if (FileCollection3D* common = gpWorld ? gpWorld->GetSectorFileCollection() : nullptr)
            common->FreeInstance(hull);
        hull = nullptr;
        ownsHull = false;
    }
}

bool EntityBoat::Draw(RenderScene* scene)
{
    if (scene && hull)
        scene->AddInstance(hull);
    // One flag governs the foam. A separate foam model, when set, is drawn in place of the boat's
    // own water model, never together with it.
    if (wakeFoam) {
        if (wakeFoamModel) {
            if (scene)
                scene->AddInstance(wakeFoamModel);
        } else if (scene) {
            waterModel.AddToScene(scene);
        }
    }
    return true;
}

void EntityBoat::SetTransform(const Matrix44& matrix, bool absolute)
{
    Entity::SetTransform(matrix, absolute);
    Matrix44 m = matrix;
    // The base class has already been given the matrix as it came; from here on only the drawn
    // copy changes. An absolute matrix loses the floating origin, a relative one is used as it is.
    if (absolute) {
        const Vec4 origin = WorldOrigin();
        m.row[3].x -= origin.x;
        m.row[3].y -= origin.y;
        m.row[3].z -= origin.z;
    }
    if (boatKind == kKindTurned) {
        // A half turn about the vertical axis: the X and Z axes reversed.
        m.row[0] = m.row[0] * -1.0f;
        // Reversing two axes together is a pure rotation. Reversing one alone would mirror the
        // hull.
        m.row[2] = m.row[2] * -1.0f;
    }
    if (hull)
        hull->world = m;
    Matrix44 water = m;
    // The foam takes the hull's heading and its x and z but lies at the stored water level,
    // whatever height the boat is given.
    water.row[3].y = waterLevel;
    if (wakeFoamModel)
        wakeFoamModel->world = water;
    else if (waterModel.instance)
        waterModel.instance->world = water;
    else if (waterModel.hierarchy)
        waterModel.hierarchy->local = water;
}

void EntityBoat::CopyTo(Entity& copy) const
{
    EntityActor::CopyTo(copy);
    auto* boat = dynamic_cast<EntityBoat*>(&copy);
    if (!boat)
        return;
    boat->modelGroup = modelGroup;
    boat->boatKind = boatKind;
    boat->descriptorHash = descriptorHash;
    boat->descriptor = descriptor;
    boat->hornSlot = hornSlot;
    boat->ownedHorn = ownedHorn;
    boat->hornSample = hornSample;
    boat->waterLevel = waterLevel;
    boat->wakeFoamModel = wakeFoamModel;
    // A stand-by value: when the descriptor and the common collection are both there, the copy
    // gets its own instance below and owns it. If making that instance fails, the copy has no hull
    // and owns nothing.
    boat->hull = hull;
    FileCollection3D* common = PopulationCommonCollection();
    if (descriptor && common) {
        boat->hull = common->InstantiateInstance(descriptor, descriptorHash);
        boat->ownsHull = boat->hull != nullptr;
    }
    boat->templateEntity = this;
}

// ---- boat routes

EntityBoatPath::EntityBoatPath()
{
    record = kPopulationBoatPathRecord;
}

void EntityBoatPath::ReadSerialized(RecordCursor& cursor)
{
    Entity::ReadSerialized(cursor);
    if (cursor.Failed())
        return;
    const uint32_t count = cursor.ReadU32();
    // The point table stays in the record: all of it lies inside.
    if (cursor.Failed() || !cursor.Fits(uint64_t(count) * 16)) {
        cursor.Fail();
        return;
    }
    pointCount = count;
    // Kept as a pointer because ResolveReferences reads the volume keys from it later. Each
    // 16-byte point has its key at 0, its kind at 8 and its wait at 12.
    pointTable = count ? const_cast<uint8_t*>(cursor.Current()) : nullptr;
    cursor.Skip(uint64_t(count) * 16);
    points.assign(count, EntityPathPoint{});
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(&points[i].kind, pointTable + size_t(i) * 16 + 8, 4);
        std::memcpy(&points[i].wait, pointTable + size_t(i) * 16 + 12, 4);
    }
    modelGroup = int32_t(cursor.ReadU32());
    spacingMin = cursor.ReadF32();
    spacingMax = cursor.ReadF32();
    cruiseSpeed = cursor.ReadF32();
    // Any non-zero word becomes 1.
    closed = cursor.ReadU32() != 0 ? 1 : 0;
}

void EntityBoatPath::ResolveReferences(ScenaricBank*, uint32_t)
{
    points.resize(pointCount);
    for (uint32_t i = 0; i < pointCount; ++i) {
        // The keys stay in the table untouched, so this step can be repeated and copies can share
        // the table. The volumes come from the scenario service, not from the bank passed in;
        // without the service or with a zero key the point is null.
        const uint64_t key = LoadReferenceSlot(pointTable + size_t(i) * 16);
        points[i].point = key && gpScenaric ? gpScenaric->ResolveVolume(key) : nullptr;
    }
}

const Matrix44* EntityBoatPath::GetPointMatrix(int32_t index) const
{
    if (index < 0 || size_t(index) >= points.size() || !points[size_t(index)].point)
        return nullptr;
    // Points into the volume itself, so it follows later changes of that volume and is valid only
    // as long as the volume lives.
    return &points[size_t(index)].point->world;
}

bool EntityBoatPath::GetPointPosition(int32_t index, Vec4* out) const
{
    const Matrix44* m = GetPointMatrix(index);
    // On failure the output is left unwritten.
    if (!m || !out)
        return false;
    *out = m->row[3];
    return true;
}

uint32_t EntityBoatPath::GetPointMode(int32_t index) const
{
    // An index out of range gives 0, which cannot be told from a real point of kind 0; the caller
    // must know the point count.
    return index >= 0 && size_t(index) < points.size() ? uint32_t(points[size_t(index)].kind) : 0u;
}

float EntityBoatPath::GetPointValue(int32_t index) const
{
    return index >= 0 && size_t(index) < points.size() ? points[size_t(index)].wait : 0.0f;
}

void EntityBoatPath::CopyTo(Entity& copy) const
{
    Entity::CopyTo(copy);
    auto* path = dynamic_cast<EntityBoatPath*>(&copy);
    if (!path)
        return;
    path->points = points;
    // The copy borrows the same table in the record, while its list of resolved points is its own.
    path->pointTable = pointTable;
    path->pointCount = pointCount;
    path->modelGroup = modelGroup;
    path->spacingMin = spacingMin;
    path->spacingMax = spacingMax;
    path->cruiseSpeed = cruiseSpeed;
    path->closed = closed;
}

// ---- boat tour

void EntityBoatTour::ReadSerialized(RecordCursor& cursor)
{
    Entity::ReadSerialized(cursor);
    pathSlot = ReadRecordReference(cursor);
    entitySlots[0] = ReadRecordReference(cursor);
    entitySlots[1] = ReadRecordReference(cursor);
    tourValue = int32_t(cursor.ReadU32());
}

void EntityBoatTour::ResolveReferences(ScenaricBank* bank, uint32_t)
{
    ResolvePathReferenceIn(pathSlot, bank);
    ResolveEntityReferenceIn(entitySlots[0], bank);
    ResolveEntityReferenceIn(entitySlots[1], bank);
    // Set before BuildSpline, which refuses to build until it sees this flag.
    resolved = true;
    BuildSpline();
}

void EntityBoatTour::BuildSpline()
{
    const auto* path = ResolvedReference<ScenaricPath>(pathSlot);
    const uint8_t* list = path ? path->listA : nullptr;
    uint32_t count = 0;
    if (list)
        std::memcpy(&count, list, 4);
    // A curve needs at least two keys; with fewer, or without a path, the spline is left as it is.
    if (!resolved || count < 2)
        return;
    spline.Allocate(count);
    TcbKey* keys = spline.Keys();
    for (uint32_t i = 0; i < count; ++i) {
        // A 32-byte point: its parameter, its position, one unread value, tension, continuity
        // and bias.
        float v[8];
        // The list is a 4-byte count followed by packed points, so the third point starts at byte
        // 4 + 2 * 32 = 68. The values are copied out before use.
        std::memcpy(v, list + 4 + size_t(i) * 32, sizeof v);
        keys[i].time = v[0];
        keys[i].value = Vec4{v[1], v[2], v[3], 1.0f};
        keys[i].tension = v[5];
        keys[i].continuity = v[6];
        keys[i].bias = v[7];
    }
    // The count is set and the curve built only after the keys are filled in, since Build works
    // from them.
    spline.SetKeyCount(int32_t(count));
    spline.Build();
}

void EntityBoatTour::Deactivate()
{
    Entity::Deactivate();
    // Drops the keys but leaves the slots resolved, so BuildSpline can make the curve again
    // without a new lookup.
    spline = TcbSpline();
}

void EntityBoatTour::CopyTo(Entity& copy) const
{
    Entity::CopyTo(copy);
    auto* tour = dynamic_cast<EntityBoatTour*>(&copy);
    if (!tour)
        return;
    tour->pathSlot = pathSlot;
    tour->entitySlots[0] = entitySlots[0];
    tour->entitySlots[1] = entitySlots[1];
    tour->tourValue = tourValue;
    // The spline itself is not copied. With resolved slots and this flag, the copy has what
    // BuildSpline needs to make its own.
    tour->resolved = resolved;
}
