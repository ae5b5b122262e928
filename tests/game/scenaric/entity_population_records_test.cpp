// The records of the passengers, props, pedestrians and craft: every type code makes its
// class, the readers keep their limits, references that would leave the record refuse it,
// and the craft's liveries, paths, boats and tours read, resolve and place as recorded.
#include "core/name_hash.h"
#include "filesystem/log_lines.h"
#include "game/scenaric/entity/entity_avatar_passenger.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/entity/entity_flag.h"
#include "game/scenaric/entity/entity_pedestrian.h"
#include "game/scenaric/entity/entity_population.h"
#include "game/scenaric/entity/entity_props.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_managers.h"
#include "render/render_3dd.h"
#include "render/render_instance.h"
#include "support/binary_array_writer.h"
#include "support/entity_record_writer_population.h"
#include "support/log_capture.h"
#include "support/scenario_bank_writer.h"
#include "support/wav_writer.h"
#include "support/bnk_writer.h"
#include "support/memory_bank_files.h"
#include "support/shader_table_fixture.h"
#include "support/world_bank_writer.h"
#include "world/gs_world.h"
#include "world/streaming_manager.h"
#include "game/scenaric/scenaric_bank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace testsupport;

namespace {

// A table read as the bank reads it, at a bank version.
struct PopulationTable {
    // The version is not an argument of Read, so it has to be on the service before the table is
    // read. The members are destroyed only after the destructor's body has run, so the entities
    // are deleted while the table, the record bytes and the service still exist.
    GSScenaric service;
    std::vector<uint8_t> block;
    SerializedEntity table;
    bool ok = false;
    PopulationTable(uint32_t version, const std::vector<std::vector<uint8_t>>& records)
        : block(WriteArrayObject(records))
    {
        // This comes before the read because the same record is laid out differently from version
        // to version. The tests pass one number to both the writers and this constructor, so the
        // bytes and the reader agree.
        service.formatVersion = version;
        BinaryArrayReader reader(block.data(), block.size());
        ok = table.Read(reader, nullptr);
    }
    // The table does not delete its entities itself. Its elements are untyped pointers, so the
    // cast is needed for the entity's destructor to run, and a null element is harmless to delete.
    ~PopulationTable()
    {
        for (void* e : table.elements)
            delete static_cast<Entity*>(e);
    }
    // Null means either that the record was refused or that it made another class, so a test that
    // asserts on the result checks both at once.
    template <typename T>
    T* Get(uint32_t i) const
    {
        return dynamic_cast<T*>(table.GetEntity(i));
    }
};

// The array reference fixes the length at compile time: four letters and the terminator. A code of
// any other length does not build.
EntityRecordSpec PopulationSpec(const char (&code)[5], const char* name = "Thing")
{
    EntityRecordSpec spec;
    spec.typeCode = EntityTypeCode(code);
    spec.name = name;
    return spec;
}

} // namespace

TEST(PopulationRecords, EveryTypeCodeMakesItsClass)
{
    // A null type name marks a code whose reported name is not pinned down. For those the test
    // asks only that the name is not empty.
    struct Case {
        const char* code;
        const char* typeName;
    } cases[] = {
        {"321G", "321GoData"}, {"AACM", "Entity"},       {"ACPA", "Entity"},     {"ACTS", "Actor"},
        {"AIRC", "Actor"},     {"ANMS", "AnmSet"},       {"ASLB", "Actor"},      {"AVAT", "Avatar"},
        {"AVCO", "Avatar"},    {"AVHI", "Avatar"},       {"AVPL", "DrivEr"},     {"AVSG", "Avatar"},
        {"AVTR", "Avatar"},    {"BOAT", "Actor"},        {"BOPA", "Entity"},     {"BOTO", "Entity"},
        {"CACI", "Camera"},    {"CARP", "Actor"},        {"CHPT", "CheckPT"},    {"CINE", "SCCinematic"},
        {"CPNJ", "pnj"},       {"CVOY", "Convoy"},       {"FLAG", "SCFlag"},     {"HIHI", "HitchHiker"},
        {"HODA", "HouseData"}, {"INAC", "Actor"},        {"INTE", "Actor"},      {"LSET", nullptr},
        {"MICR", "Actor"},     {"MUSD", "MusicDesc"},    {"PAGO", "PassengerGoodies"},
        {"PDRS", "Entity"},    {"POCA", "PosCam"},       {"PTDR", "Pedestrian"}, {"SDEM", "Actor"},
        {"SDEN", nullptr},     {"SHDA", "ShopData"},     {"SHOG", "ShoppingGirl"},
        {"SPTM", "SpotMesh"},  {"TRAN", "Transporter"},  {"TRLI", "TraffLig"},   {"VELU", "Volume"},
        {"WTHD", "WeatherDesc"}, {"ZONE", "Zone"},       {"_ACT", "Actor"},      {"_CAM", "Camera"},
        {"_ENT", "Entity"},
    };
    // Guards the list itself: a row dropped or added by mistake fails here, before any class is
    // checked.
    ASSERT_EQ(std::size(cases), 47u);
    for (const Case& c : cases) {
        // In the table the code has decayed to a plain pointer, while the type code is made from a
        // five-character array. The cast restores that bound, which holds only as long as each
        // row's code has exactly four letters.
        const uint32_t code = EntityTypeCode(*reinterpret_cast<const char(*)[5]>(c.code));
        std::unique_ptr<Entity> e(EntityFactory::Create(code));
        ASSERT_NE(e, nullptr) << c.code;
        if (c.typeName)
            EXPECT_STREQ(e->GetTypeName(), c.typeName) << c.code;
        else
            EXPECT_NE(std::strlen(e->GetTypeName()), 0u) << c.code;
    }
    // The passengers are their challenge's own class.
    std::unique_ptr<Entity> hitchHiker(EntityFactory::Create(EntityTypeCode("AVHI")));
    // The type name cannot tell these apart, since AVHI and AVSG both report "Avatar" just as
    // AVAT, AVCO and AVTR do. Only the dynamic type shows which class the factory made.
    EXPECT_NE(dynamic_cast<EntityAvatarHitchHiker*>(hitchHiker.get()), nullptr);
    std::unique_ptr<Entity> girl(EntityFactory::Create(EntityTypeCode("AVSG")));
    EXPECT_NE(dynamic_cast<EntityAvatarShoppingGirl*>(girl.get()), nullptr);
}

// The references of a flag, the liveries of an aircraft and the points of a flight path or
// boat route lie inside their element: a count that runs past it refuses the record, and the
// next record still reads.
TEST(PopulationRecords, ReferencesAndPointsPastTheElementRefuseTheRecord)
{
    // Each malformed spec is a copy of a good one with only the count changed. The bytes really
    // written stay the same, so the refusal can only come from the count: here 3 is claimed and
    // one reference follows.
    FlagSpec flag;
    flag.references = {0x11};
    FlagSpec longFlag = flag;
    longFlag.countOverride = 3;
    AircraftPathSpec path;
    path.points = {{0x21, 0}, {0x22, 1}};
    AircraftPathSpec longPath = path;
    // A huge count also tests the arithmetic of the bounds check. Sizes multiplied in 32 bits
    // would wrap: 0x10000000 * 16 is 2^32, which comes out as 0 and would seem to fit. The
    // aircraft's 0x20000000 below does the same with 8.
    longPath.countOverride = 0x10000000;
    BoatPathSpec route;
    route.points = {{0x31, 0, 0.0f}, {0x32, 1, 2.0f}};
    BoatPathSpec longRoute = route;
    longRoute.countOverride = 9;
    // The log has to be listening before the table is built, because the records are read, and
    // refused, inside the table's constructor.
    LogLines log;
    // Good and bad records alternate: the even indices 0 to 6 are well formed, the odd ones 1 to 7
    // carry the false count, and 8 is a plain entity that shows the reading goes on after the last
    // refusal.
    PopulationTable t(33, {
                              WriteEntityRecordWith(PopulationSpec("FLAG", "Flag"), WriteFlagPayload(flag), 33),
                              WriteEntityRecordWith(PopulationSpec("FLAG", "Flag"), WriteFlagPayload(longFlag), 33),
                              WriteActorRecordWith(PopulationSpec("AIRC", "Plane"), {}, WriteAircraftPayload({0x41}, 2), 33),
                              WriteActorRecordWith(PopulationSpec("AIRC", "Plane"), {},
                                                   WriteAircraftPayload({0x41}, 2, 0x20000000), 33),
                              WriteEntityRecordWith(PopulationSpec("ACPA", "Path"), WriteAircraftPathPayload(path, 33), 33),
                              WriteEntityRecordWith(PopulationSpec("ACPA", "Path"),
                                                    WriteAircraftPathPayload(longPath, 33), 33),
                              WriteEntityRecordWith(PopulationSpec("BOPA", "Route"), WriteBoatPathPayload(route), 33),
                              WriteEntityRecordWith(PopulationSpec("BOPA", "Route"), WriteBoatPathPayload(longRoute), 33),
                              WriteEntityRecord(PopulationSpec("_ENT"), 33),
                          });
    ASSERT_TRUE(t.ok);
    // A refused record leaves a null in its place and does not shift the others, so an entity's
    // index is still its record's index.
    for (uint32_t refused : {1u, 3u, 5u, 7u})
        EXPECT_EQ(t.table.GetEntity(refused), nullptr) << refused;
    ASSERT_NE(t.Get<EntityFlag>(0), nullptr);
    EXPECT_EQ(t.Get<EntityFlag>(0)->referenceCount, 1u);
    ASSERT_NE(t.Get<EntityAircraft>(2), nullptr);
    EXPECT_EQ(t.Get<EntityAircraft>(2)->variantCount, 1);
    ASSERT_NE(t.Get<EntityAircraftPath>(4), nullptr);
    EXPECT_EQ(t.Get<EntityAircraftPath>(4)->points.size(), 2u);
    auto* boatRoute = t.Get<EntityBoatPath>(6);
    ASSERT_NE(boatRoute, nullptr);
    EXPECT_EQ(boatRoute->GetPointMode(1), 1u);
    EXPECT_FLOAT_EQ(boatRoute->GetPointValue(1), 2.0f);
    // The spec above sets neither the speed nor the closed flag, so these two values are the
    // writer's defaults. A change of those defaults has to be followed here.
    EXPECT_FLOAT_EQ(boatRoute->cruiseSpeed, 6.0f);
    EXPECT_EQ(boatRoute->closed, 1);
    EXPECT_NE(t.table.GetEntity(8), nullptr);
    // Two records carry the name 'Flag' and two the name 'Route'. A count of 1 therefore proves
    // that the good one of each pair was not reported.
    EXPECT_EQ(log.Count("Entity record 'Flag' refused"), 1);
    EXPECT_EQ(log.Count("Entity record 'Route' refused"), 1);
}

TEST(PopulationRecords, LimitsKeepTheirCountsAndReadPastTheRest)
{
    // The keys run from 0x101 to 0x10C, two more than an aircraft keeps. The kind is written after
    // the references, so a reader that stopped at the tenth would take part of the eleventh key
    // for the kind and miss the 7.
    std::vector<uint64_t> liveries;
    for (uint64_t i = 1; i <= 12; ++i)
        liveries.push_back(0x100 + i);
    // Thirty points against a limit of 25. The kinds alternate 0, 1, 0, 1, so point 3 must read 1,
    // and the category and speed stored behind the points show that the five dropped ones were
    // still read past.
    AircraftPathSpec thirty;
    for (uint32_t i = 0; i < 30; ++i)
        thirty.points.push_back({0x200 + i, i % 2});
    thirty.category = 1;
    thirty.values[0] = 70.0f;
    // The passenger keeps two animations: 0xA1 and 0xA2, the second of which becomes the lean
    // animation. The third key, 0xA3, must be dropped and not spill into the extra animations,
    // which are checked to be empty.
    PassengerRecordSpec three;
    three.keys = {0xA1, 0xA2, 0xA3};
    LogLines log;
    PopulationTable t(33, {
                              WriteActorRecordWith(PopulationSpec("AIRC"), {}, WriteAircraftPayload(liveries, 7), 33),
                              WriteActorRecordWith(PopulationSpec("AIRC"), {}, WriteAircraftPayload({}, 5), 33),
                              WriteEntityRecordWith(PopulationSpec("ACPA"), WriteAircraftPathPayload(thirty, 33), 33),
                              WritePassengerRecord(PopulationSpec("AVHI"), {}, three, 33),
                          });
    ASSERT_TRUE(t.ok);
    auto* twelve = t.Get<EntityAircraft>(0);
    ASSERT_NE(twelve, nullptr);
    EXPECT_EQ(twelve->variantCount, 10);
    EXPECT_EQ(twelve->kindValue, 7) << "the kind after the twelfth reference";
    auto* none = t.Get<EntityAircraft>(1);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->variantCount, 0);
    EXPECT_EQ(none->kindValue, 5);
    // With no liveries there is nothing to build. The call must return with the tables still null,
    // even though this aircraft has no model instance either.
    none->BuildLiveryTables();
    EXPECT_EQ(none->liveryTables, nullptr);
    auto* path = t.Get<EntityAircraftPath>(2);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->points.size(), 25u);
    EXPECT_EQ(path->points[3].kind, 1);
    EXPECT_EQ(path->modelGroup, 1) << "the category after all 30 points";
    EXPECT_FLOAT_EQ(path->speedA, 70.0f);
    auto* hitchHiker = t.Get<EntityAvatarHitchHiker>(3);
    ASSERT_NE(hitchHiker, nullptr);
    EXPECT_EQ(hitchHiker->animCount, 2u);
    EXPECT_EQ(hitchHiker->leanAnim.ref.keys.front(), 0xA2u);
    EXPECT_TRUE(hitchHiker->extraAnims[0].ref.keys.empty());
    // Each limit is exceeded by one record in the table, hence one line each. The aircraft without
    // liveries must not add a second line to the first count.
    EXPECT_EQ(log.Count("count <= 10"), 1);
    EXPECT_EQ(log.Count("count <= maxPairs"), 1);
    EXPECT_EQ(log.Count("pOutAnims == nullptr || count <= maxAnims"), 1);
}

TEST(PopulationRecords, VersionsShapeThePathPointsTheExtraReferencesAndTheLitPropsFlag)
{
    AircraftPathSpec path;
    path.points = {{0x51, 3}, {0x52, 0}};
    PassengerRecordSpec girl;
    girl.keys = {0xB1};
    girl.extraKeys[1] = 0xB9;
    // Each loop takes the two versions on either side of a change in the format, so a boundary
    // moved by one in either direction fails one of the two passes.
    for (uint32_t version : {32u, 33u}) {
        PopulationTable t(version, {WriteEntityRecordWith(PopulationSpec("ACPA"), WriteAircraftPathPayload(path, version),
                                                          version)});
        ASSERT_TRUE(t.ok);
        auto* read = t.Get<EntityAircraftPath>(0);
        ASSERT_NE(read, nullptr) << version;
        ASSERT_EQ(read->points.size(), 2u);
        EXPECT_EQ(read->points[0].kind, 3) << version;
        // The point kinds are read at both versions, but the slot that leads to a point's entity
        // exists only from 33 on. Code that uses a slot has to expect null.
        EXPECT_EQ(read->pointSlots[0] != nullptr, version == 33) << "no point entities below 33";
        // Resolving without a bank must cope with both cases, the missing slots of version 32 and
        // the unresolvable keys of version 33. Index 5 lies past the two points and has to give
        // null as well.
        read->ResolveReferences(nullptr, 0);
        EXPECT_EQ(read->GetPointEntity(0), nullptr);
        EXPECT_EQ(read->GetPointEntity(5), nullptr);
    }
    for (uint32_t version : {25u, 26u}) {
        PopulationTable t(version, {WritePassengerRecord(PopulationSpec("AVSG"), {}, girl, version)});
        auto* read = t.Get<EntityAvatarShoppingGirl>(0);
        ASSERT_NE(read, nullptr) << version;
        // The writer is given the key 0xB9 at both versions, yet the reference is present only
        // from 26 on. Below that it has to stay empty.
        EXPECT_EQ(read->extraAnims[1].Present(), version == 26) << version;
    }
    for (uint32_t version : {34u, 35u}) {
        PopulationTable t(version, {WriteActorRecordWith(PopulationSpec("INAC"), {}, WriteItacPayload(1, 0, version),
                                                         version),
                                    WriteEntityRecord(PopulationSpec("_ENT"), version)});
        auto* prop = t.Get<EntityItac>(0);
        ASSERT_NE(prop, nullptr) << version;
        EXPECT_TRUE(prop->flagA);
        // The payload asks for flag A set and flag B clear. At 35 the clear flag is read from the
        // record; at 34 it is not read, so the prop keeps its default, which is true.
        EXPECT_EQ(prop->flagB, version == 34) << "flag B read only above 34";
        EXPECT_NE(t.table.GetEntity(1), nullptr);
    }
}

TEST(PopulationRecords, DataPropsReadTheirPayloads)
{
    PopulationTable t(33, {
                              WriteEntityRecordWith(PopulationSpec("HODA"), WriteHouseDataPayload(0x61, 0x62, {0x63}), 33),
                              WriteEntityRecordWith(PopulationSpec("MUSD"), WriteTextPayload("Ambient03"), 33),
                              WriteActorRecordWith(PopulationSpec("ASLB"), {}, WriteBarrierPayload(2), 33),
                              WriteActorRecordWith(PopulationSpec("PTDR"), {}, WriteTextPayload("idle"), 33),
                              WriteEntityRecordWith(PopulationSpec("BOTO"), WriteBoatTourPayload(0x71, 0x72, 0, -4), 33),
                          });
    ASSERT_TRUE(t.ok);
    ASSERT_NE(t.Get<EntityHouseData>(0), nullptr);
    // Nothing has been resolved yet, so the slot still holds the recorded key. After resolution
    // the same eight bytes hold a pointer, and comparing them with a key would be meaningless.
    EXPECT_EQ(LoadReferenceSlot(t.Get<EntityHouseData>(0)->entityB), 0x62u);
    EXPECT_EQ(ReferenceListCount(t.Get<EntityHouseData>(0)->pathList), 1u);
    ASSERT_NE(t.Get<EntityMusicDesc>(1), nullptr);
    EXPECT_STREQ(t.Get<EntityMusicDesc>(1)->description, "Ambient03");
    ASSERT_NE(t.Get<EntityLockedBarrier>(2), nullptr);
    EXPECT_EQ(t.Get<EntityLockedBarrier>(2)->barrierKind, 2u);
    ASSERT_NE(t.Get<EntityPedestrian>(3), nullptr);
    EXPECT_STREQ(t.Get<EntityPedestrian>(3)->text, "idle");
    ASSERT_NE(t.Get<EntityBoatTour>(4), nullptr);
    // A negative value shows that the number is read as signed.
    EXPECT_EQ(t.Get<EntityBoatTour>(4)->tourValue, -4);
}

TEST(PopulationBoats, HornZeroKeysOneTourPointAndTheTurnedKind)
{
    BoatPathSpec route;
    // The first point has a zero key but a mode and value of its own. It must not be skipped, or
    // the second point's data would move to index 0.
    route.points = {{0, 2, 1.5f}, {0x81, 0, 0.0f}};
    PopulationTable t(33, {
                              WriteActorRecordWith(PopulationSpec("BOAT", "Ferry"), {},
                                                   WriteBoatPayload(0x91, {}, 2, 0, 33), 33),
                              WriteActorRecordWith(PopulationSpec("BOAT", "Tug"), {},
                                                   WriteBoatPayload(0x92, {}, 0, 0x93, 33), 33),
                              WriteEntityRecordWith(PopulationSpec("BOPA"), WriteBoatPathPayload(route), 33),
                          });
    ASSERT_TRUE(t.ok);
    auto* ferry = t.Get<EntityBoat>(0);
    ASSERT_NE(ferry, nullptr) << "no horn word: nothing more after the kind";
    EXPECT_EQ(ferry->boatKind, 2);
    EXPECT_EQ(ferry->hornSlot, nullptr);
    auto* tug = t.Get<EntityBoat>(1);
    ASSERT_NE(tug, nullptr);
    EXPECT_EQ(LoadReferenceSlot(tug->hornSlot), 0x93u);

    // The zero key resolves to null and keeps its place.
    auto* path = t.Get<EntityBoatPath>(2);
    ASSERT_NE(path, nullptr);
    // No bank is given, so a point can find no entity here. What matters is that the list keeps
    // its length, because modes and values are looked up by the same index as the points.
    path->ResolveReferences(nullptr, 0);
    ASSERT_EQ(path->points.size(), 2u);
    EXPECT_EQ(path->points[0].point, nullptr);
    EXPECT_EQ(path->GetPointMode(0), 2u);
    // The accessors check their index: a point without an entity and the index -1 both give a null
    // matrix, and the mode of point 7 in a list of two is 0.
    EXPECT_EQ(path->GetPointMatrix(0), nullptr);
    EXPECT_EQ(path->GetPointMatrix(-1), nullptr);
    EXPECT_EQ(path->GetPointMode(7), 0u);

    // A kind-2 boat placed with the identity faces -Z; its water-level model sits at the sea
    // height minus half the wave height.
    RenderInstance hull, water;
    ferry->hull = &hull;
    ferry->wakeFoamModel = &water;
    // Worked out: -1.8 - 0.5 * 0.6 = -2.1, the height expected of the water model below. The test
    // sets the level by hand, so no sea has to exist.
    ferry->waterLevel = -1.8f - 0.5f * 0.6f;
    ferry->SetTransform(Matrix44{}, true);
    // A half turn about the vertical axis negates the X and Z rows and leaves Y alone. Checking
    // all three rows tells the turn from a mirroring, which would negate only one of them.
    EXPECT_FLOAT_EQ(hull.world.row[2].z, -1.0f);
    EXPECT_FLOAT_EQ(hull.world.row[0].x, -1.0f);
    EXPECT_FLOAT_EQ(hull.world.row[1].y, 1.0f);
    EXPECT_FLOAT_EQ(water.world.row[3].y, -2.1f);
    EXPECT_FLOAT_EQ(water.world.row[2].z, -1.0f);
    // Both instances are locals that die before the table does, and the table's destructor deletes
    // the ferry. The pointers are cleared so that the ferry does not hold dead ones at that time.
    ferry->hull = nullptr;
    ferry->wakeFoamModel = nullptr;

    // A tour over a one-point path builds no spline; two points build one.
    for (uint32_t count : {1u, 2u}) {
        // The list is a 32-bit count followed by 32 bytes, eight floats, for each point: 36 bytes
        // for one point and 68 for two. The two points differ, (0, 0, 0) and (1, 10, 0), so the
        // spline has a real length.
        std::vector<uint8_t> list(4 + 32 * count, 0);
        std::memcpy(list.data(), &count, 4);
        for (uint32_t i = 0; i < count; ++i) {
            const float point[8] = {float(i), float(i) * 10.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
            std::memcpy(list.data() + 4 + 32 * i, point, sizeof point);
        }
        ScenaricPath scenaricPath;
        scenaricPath.listA = list.data();
        uint8_t slot[8];
        // This imitates a finished resolution: the slot gets the path's address in place of a key,
        // and the resolved flag is set by hand. The path, list and slot are only borrowed by the
        // tour and live until the end of the loop's pass.
        StoreReferenceSlot(slot, &scenaricPath);
        EntityBoatTour tour;
        tour.pathSlot = slot;
        tour.resolved = true;
        tour.BuildSpline();
        // A single point gives no direction to travel in, so the spline stays without keys instead
        // of holding one.
        EXPECT_EQ(tour.spline.KeyCount(), count == 1 ? 0 : 2) << count;
    }
}

namespace {

// A model instance whose material table binds the given material names (no sections).
struct LiveryInstance {
    // The instance's material bank points into this vector, so the vector must not be resized once
    // built, and a copy of the struct would still point into the original's bytes.
    std::vector<uint8_t> table;
    RenderInstance instance;
    explicit LiveryInstance(const std::vector<const char*>& names)
        : table(kSectionHeaderSize + names.size() * sizeof(SceneHashEntry), 0)
    {
        auto* section = reinterpret_cast<RenderSection*>(table.data());
        section->size = uint32_t(table.size());
        // Size and child offset both equal the whole table, which puts the children at the end:
        // the section has entries but no child sections.
        section->childOffset = uint32_t(table.size());
        auto* entries = reinterpret_cast<SceneHashEntry*>(section->Body());
        // The bindings start without a section. In the test a null therefore means that the
        // model's own binding was kept, and any other pointer that a livery replaced it.
        for (size_t i = 0; i < names.size(); ++i)
            entries[i] = {ComputeNameKey(names[i]), nullptr};
        instance.materialBank = section;
    }
    const SceneHashEntry* Entries(const EntityAircraft& aircraft, int32_t livery) const
    {
        // The liveries' tables lie back to back in one block, each tableSize bytes long, so livery
        // 1 starts tableSize bytes in. The index here counts from 0, unlike the one SelectLivery
        // takes.
        const auto* section =
            reinterpret_cast<const RenderSection*>(aircraft.liveryTables + size_t(livery) * aircraft.tableSize);
        return reinterpret_cast<const SceneHashEntry*>(section->Body());
    }
};

} // namespace

TEST(PopulationAircraft, LiveriesTakeTheLastMaterialOfEachGroupAndSelectionSwapsTheTable)
{
    // Groups are found from the hashed name alone. These checks come first because the rest of the
    // test relies on them; with a wrong grouping the later failures would be hard to read.
    ASSERT_EQ(EntityAircraft::LiveryGroupOf(ComputeNameKey("FU_AirQ")), 0);
    ASSERT_EQ(EntityAircraft::LiveryGroupOf(ComputeNameKey("FU_AirB_lod")), 1);
    ASSERT_EQ(EntityAircraft::LiveryGroupOf(ComputeNameKey("OBJ_L")), 2);
    ASSERT_EQ(EntityAircraft::LiveryGroupOf(ComputeNameKey("Glass")), EntityAircraft::kNoGroup);

    // The livery file's materials in file order: FU_AirA, then FU_AirC, then one of no group.
    RenderSection firstMaterial{}, second{}, wing{};
    EntityAircraftMaterials painted, plain;
    // The sections are never drawn; only their addresses are compared, to see which material was
    // taken.
    painted.materials = {{ComputeNameKey("FU_AirA"), &firstMaterial},
                         {ComputeNameKey("FU_AirC"), &second},
                         {ComputeNameKey("Wing"), &wing}};
    // None of these names occurs in the livery's file, so a match can only come through the group.
    // FU_AirB is in group 0, whose last material in the file is FU_AirC, so it gets the second
    // section; FU_AirZ gets the same one, and Glass has no group.
    LiveryInstance model({"FU_AirB", "Glass", "FU_AirZ"});
    EntityAircraft aircraft;
    aircraft.instance = &model.instance;
    aircraft.variantCount = 2;
    aircraft.liveries[0] = &painted;
    aircraft.liveries[1] = &plain;
    aircraft.BuildLiveryTables();
    ASSERT_NE(aircraft.liveryTables, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aircraft.liveryTables) % 16, 0u);
    // A livery's table has the model's size because it carries the same bindings in the same
    // order, with only the sections exchanged. That is what lets it stand in for the model's
    // table.
    EXPECT_EQ(aircraft.tableSize, model.table.size());
    const SceneHashEntry* first = model.Entries(aircraft, 0);
    EXPECT_EQ(first[0].section, &second) << "group 0 takes the second of FU_AirA, FU_AirC";
    EXPECT_EQ(first[1].section, nullptr) << "a binding of no group keeps the model's";
    EXPECT_EQ(first[2].section, &second);
    const SceneHashEntry* other = model.Entries(aircraft, 1);
    EXPECT_EQ(other[0].section, nullptr) << "a livery without a material file keeps the model's";

    RenderSection* own = model.instance.materialBank;
    // Selection counts from 1, with 0 leaving the model's own table in place. Livery n thus uses
    // table n - 1, and SelectLivery(1) points the instance at the very start of the block.
    aircraft.SelectLivery(0);
    EXPECT_EQ(model.instance.materialBank, own);
    aircraft.SelectLivery(1);
    EXPECT_EQ(model.instance.materialBank, reinterpret_cast<RenderSection*>(aircraft.liveryTables));
    EXPECT_EQ(reinterpret_cast<const SceneHashEntry*>(model.instance.materialBank->Body())[0].section, &second);
    // The aircraft is destroyed before the model, so the instance gets its own table back and is
    // not left pointing into the livery tables.
    model.instance.materialBank = own;
}

// Every record of these classes goes through a bank's life at each version that shapes them:
// read, resolved without a bank, instantiated, updated, copied by the actor manager, the copy
// updated and destroyed (the sanitizers watch).
TEST(PopulationRecords, EveryRecordLivesThroughABanksCycleAtEachVersion)
{
    ActorPayloadSpec payload;
    payload.animationKeys = {0xA1};
    payload.modelReferences = {0x10, 0x20, 0x30};
    PassengerRecordSpec seated;
    seated.keys = {0xC1, 0xC2, 0xC3};
    seated.extraKeys[0] = 0xC4;
    FlagSpec flag;
    flag.references = {0xD1, 0xD2};
    AircraftPathSpec flight;
    // The last point has a zero key, as does one in the boat route, so the whole cycle also runs
    // over points that have no entity.
    flight.points = {{0xE1, 0}, {0xE2, 1}, {0, 2}};
    flight.sounds[0] = 0xE3;
    flight.cinematic = 0xE4;
    BoatPathSpec route;
    route.points = {{0xF1, 0, 0.0f}, {0, 1, 2.5f}};
    // The range takes in both sides of the changes at 26, 33 and 35. With 19 records at each of 12
    // versions, 228 records go through the cycle.
    for (uint32_t version = 24; version <= 35; ++version) {
        const std::vector<std::vector<uint8_t>> records = {
            WritePassengerRecord(PopulationSpec("AVCO"), payload, seated, version),
            WritePassengerRecord(PopulationSpec("AVHI"), payload, seated, version),
            WritePassengerRecord(PopulationSpec("AVSG"), payload, seated, version),
            WritePassengerRecord(PopulationSpec("AVTR"), payload, seated, version),
            WriteEntityRecordWith(PopulationSpec("FLAG"), WriteFlagPayload(flag), version),
            WriteEntityRecordWith(PopulationSpec("HODA"), WriteHouseDataPayload(0xD3, 0, {0xD4}), version),
            WriteEntityRecordWith(PopulationSpec("MUSD"), WriteTextPayload("Ambient"), version),
            WriteActorRecordWith(PopulationSpec("INTE"), payload, {}, version),
            WriteActorRecordWith(PopulationSpec("INAC"), payload, WriteItacPayload(1, 0, version), version),
            WriteActorRecordWith(PopulationSpec("ASLB"), payload, WriteBarrierPayload(1), version),
            WriteEntityRecord(PopulationSpec("MICR"), version),
            WriteActorRecordWith(PopulationSpec("PAGO"), payload, {}, version),
            WriteActorRecordWith(PopulationSpec("PTDR"), payload, WriteTextPayload("walk"), version),
            WriteActorRecordWith(PopulationSpec("AIRC"), payload, WriteAircraftPayload({0xE5, 0xE6}, 2), version),
            WriteEntityRecordWith(PopulationSpec("AACM"), WriteAircraftMaterialsPayload({0xE7, 0xE8}), version),
            WriteEntityRecordWith(PopulationSpec("ACPA"), WriteAircraftPathPayload(flight, version), version),
            WriteActorRecordWith(PopulationSpec("BOAT"), payload, WriteBoatPayload(0xF2, {0x10, 0x20, 0x30}, 2, 0xF3, version),
                                 version),
            WriteEntityRecordWith(PopulationSpec("BOPA"), WriteBoatPathPayload(route), version),
            WriteEntityRecordWith(PopulationSpec("BOTO"), WriteBoatTourPayload(0xF5, 0xF6, 0, 3), version),
        };
        PopulationTable t(version, records);
        ASSERT_TRUE(t.ok) << version;
        MngActor actors;
        std::vector<Entity*> copies;
        for (uint32_t i = 0; i < records.size(); ++i) {
            Entity* entity = t.table.GetEntity(i);
            ASSERT_NE(entity, nullptr) << "record " << i << " at version " << version;
            // The order matters: an entity is resolved, then instantiated, then updated, and only
            // then copied, so the copy is taken from an entity that is already in use.
            entity->ResolveReferences(nullptr, 0);
            entity->Instantiate();
            entity->Update(nullptr, 0.02f, 1.0);
            if (Entity* copy = actors.SpawnEntity(entity))
                copies.push_back(copy);
        }
        // A spawn that returned null was skipped above, so this comparison is what reports a class
        // that cannot be copied.
        EXPECT_EQ(copies.size(), records.size()) << version;
        for (Entity* copy : copies) {
            copy->Update(nullptr, 0.02f, 1.0);
            // Copies are given back through the manager that made them, never deleted directly.
            // They go first; the originals are deactivated afterwards and deleted by the table's
            // destructor.
            MngActor::DestroyEntity(&actors, copy);
        }
        for (void* element : t.table.elements)
            static_cast<Entity*>(element)->Deactivate();
    }
}

// A boat's horn key is found in the bank's sample table and decoded; a key the bank lacks
// leaves no horn and says so.
TEST(PopulationBoats, TheHornDecodesFromTheBanksSampleTable)
{
    PopulationTable t(33, {
                              WriteActorRecordWith(PopulationSpec("BOAT", "Tug"), {},
                                                   WriteBoatPayload(0, {}, 0, 0x93, 33), 33),
                              WriteActorRecordWith(PopulationSpec("BOAT", "Barge"), {},
                                                   WriteBoatPayload(0, {}, 0, 0x94, 33), 33),
                          });
    ASSERT_TRUE(t.ok);
    WavSpec wav;
    wav.samples = ToneSamples(4800, 1, 16384.0f, 48);
    ScenarioBankSpec spec;
    spec.version = 33;
    spec.raw.push_back({"horn.wav", 0, 0, WriteWav(wav)});
    spec.keyLists.resize(10);
    // The list has to be resized before it can be indexed. It names only 0x93, the Tug's key; the
    // Barge's 0x94 is left out on purpose and has to fail.
    spec.keyLists[ScenaricBank::kListSamples] = {{0, 0x93}};
    std::vector<uint8_t> image = WriteScenarioBank(spec);
    ScenaricBank bank;
    bank.LoadFromMemory(image.data(), uint32_t(image.size()), 0, 0, nullptr, false);
    bank.UpdateLoad();

    auto* tug = t.Get<EntityBoat>(0);
    auto* barge = t.Get<EntityBoat>(1);
    ASSERT_NE(tug, nullptr);
    ASSERT_NE(barge, nullptr);
    tug->ResolveReferences(&bank, 0);
    ASSERT_NE(tug->hornSample, nullptr);
    // The boat owns the decoded sample. That matters here because the bank is declared after the
    // table and so is destroyed before the Tug is deleted.
    EXPECT_EQ(tug->hornSample, tug->ownedHorn.get());
    // The capture starts after the Tug has been resolved, so the text it holds comes from the
    // Barge alone.
    StderrLog log;
    barge->ResolveReferences(&bank, 0);
    EXPECT_EQ(barge->hornSample, nullptr);
    EXPECT_NE(log.Stop().find("Boat 'Barge': horn sound 0000000000000094 could not be resolved from the bank"),
              std::string::npos);
}

// A boat finds its instance descriptor in the common world bank and each live copy takes a
// world instance of it; a hashcode the bank lacks is reported, and before the level is in
// nothing is looked up.
TEST(PopulationBoats, TheBoatsInstanceComesFromTheCommonWorldBank)
{
    constexpr uint64_t kHull = 0xB0A7;
    const std::string folder = "EURO/BNK/Level/Level_0/";
    ContentGroupSpec g14;
    g14.instances = {kHull};
    ContentGroupSpec g13;
    g13.group = 13;
    // This group is given no scenes or geometries, so the hull's descriptor can only come from the
    // other one. Both groups' entries go into one common bank file.
    g13.scenes = g13.geometries = 0;
    std::vector<BnkEntrySpec> entries = ContentGroupEntries(g13);
    for (auto& e : ContentGroupEntries(g14))
        entries.push_back(e);
    ShaderTableFixture shaders;
    MemoryBankFiles source;
    source.files[folder + "CommonWorld.bnk"] = WriteBnk(entries);
    source.files[folder + "Rided.bnk"] = WriteBnk(TerrainSetEntries(TerrainSetSpec()));
    source.files[folder + "RidedSpt.bnk"] = WriteBnk({{"spots.spt", 8, 19, {1, 0, 0, 0}}});
    StreamingManager manager;
    manager.SetFileSources(&source, nullptr, false);
    // A fixed 4 GiB is reported, so that loading does not depend on the memory of the machine
    // running the test.
    manager.totalPhysicalMemory = [] { return uint64_t(4096) * 1024 * 1024; };
    // A world is made only if none exists yet, and gpWorld is used right after, so constructing
    // one has to set that global. The previous manager is kept, to be put back at the end.
    std::unique_ptr<GSWorld> ownWorld = gpWorld ? nullptr : std::make_unique<GSWorld>();
    StreamingManager* savedManager = gpWorld->GetStreamingManager();
    gpWorld->SetStreamingManager(&manager);

    PopulationTable t(33, {
                              WriteActorRecordWith(PopulationSpec("BOAT", "Ferry"), {},
                                                   WriteBoatPayload(kHull, {}, 0, 0, 33), 33),
                              WriteActorRecordWith(PopulationSpec("BOAT", "Ghost"), {},
                                                   WriteBoatPayload(0xDEAD, {}, 0, 0, 33), 33),
                          });
    ASSERT_TRUE(t.ok);
    auto* ferry = t.Get<EntityBoat>(0);
    auto* ghost = t.Get<EntityBoat>(1);
    ASSERT_NE(ferry, nullptr);
    ASSERT_NE(ghost, nullptr);
    ferry->ResolveReferences(nullptr, 0);
    EXPECT_EQ(ferry->descriptor, nullptr) << "the level is not in yet";

    manager.LoadLevel();
    ASSERT_TRUE(manager.CommonWorldBank().IsLoaded());
    // The same boat is resolved a second time. The early attempt must not have marked it as done,
    // or the descriptor would stay null after the level is in.
    ferry->ResolveReferences(nullptr, 0);
    EXPECT_NE(ferry->descriptor, nullptr);
    {
        StderrLog log;
        ghost->ResolveReferences(nullptr, 0);
        EXPECT_EQ(ghost->descriptor, nullptr);
        EXPECT_NE(log.Stop().find("pObjectInCommonInstanceDefChunk != nullptr"), std::string::npos);
    }
    // Copying is what makes the world instance, from the descriptor found above. The copy gives it
    // up again through DetachPhysics before the level is unloaded, while the bank it came from is
    // still there.
    EntityBoat copy;
    ferry->CopyTo(copy);
    EXPECT_NE(copy.hull, nullptr);
    copy.DetachPhysics();
    EXPECT_EQ(copy.hull, nullptr);

    manager.UnloadLevel();
    // The manager is a local, so the world must stop pointing at it before the test returns.
    gpWorld->SetStreamingManager(savedManager);
}
