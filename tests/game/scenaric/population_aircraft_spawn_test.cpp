// The aircraft from their records: a flight path and an aircraft with two liveries read as
// the aircraft banks hold them, resolved against their banks, and spawned by the aircraft
// service: the copies share the template's livery tables and their instances take one.
#include "core/name_hash.h"
#include "game/scenaric/entity/entity_population.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "render/render_3dd.h"
#include "render/render_instance.h"
#include "support/entity_record_writer_population.h"
#include "support/scenario_bank_writer.h"
#include "world/gs_aircraft.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace testsupport;

namespace {

// Writes aircraft, livery and path records in memory, reads them back as entities, links them by
// key through two banks and has the aircraft service spawn copies of the template. SpawnRecord
// keeps a record's bytes beside the entity read from them, declared first so that the entity is
// destroyed before its bytes. The banks are filled and the model's instance attached before
// references are resolved, and spawning comes after that. At the end the service is released
// before the template frees the tables its copies share.
struct SpawnRecord {
    std::vector<uint8_t> bytes;
    std::unique_ptr<Entity> entity;
    explicit SpawnRecord(std::vector<uint8_t> record) : bytes(std::move(record))
    {
        // Reads from the member, since the parameter has been moved from by now.
        entity.reset(ReadEntityRecord(bytes.data(), bytes.size()));
    }
};

// The array reference takes only a four-letter literal with its terminator, so a code of another
// length does not compile.
EntityRecordSpec SpawnSpec(const char (&code)[5], const char* name)
{
    EntityRecordSpec spec;
    spec.typeCode = EntityTypeCode(code);
    spec.name = name;
    return spec;
}

} // namespace

TEST(PopulationAircraftSpawn, RecordsReadFromTheBanksSpawnCopiesThatTakeALiveryTable)
{
    GSScenaric scenaric;
    // The same 33 is passed to each record writer below, so the records and the service agree on
    // the format.
    scenaric.formatVersion = 33;
    gpScenaric = &scenaric;
    ScenaricBank pack, world;
    scenaric.aircraftBank = &pack;
    scenaric.worldAircraftBank = &world;

    // The path's points: entities of the world bank's second table.
    const Vec4 corners[4] = {{0, 100, 0, 1}, {3000, 100, 0, 1}, {3000, 100, 3000, 1}, {0, 100, 3000, 1}};
    Entity points[4];
    AircraftPathSpec pathSpec;
    for (int i = 0; i < 4; ++i) {
        points[i].world.row[3] = corners[i];
        // Point i is stored under 0x300 + i and the path's payload names the same key, so the
        // third corner is found through 0x302.
        AddArrayElement(world.volumes, 0x300 + uint64_t(i), &points[i]);
        pathSpec.points.push_back({0x300 + uint64_t(i), 0});
    }
    pathSpec.spacing[0] = pathSpec.spacing[1] = 1000.0f;
    SpawnRecord path(WriteEntityRecordWith(SpawnSpec("ACPA", "Flight"), WriteAircraftPathPayload(pathSpec, 33), 33));
    SpawnRecord plane(WriteActorRecordWith(SpawnSpec("AIRC", "Plane"), {}, WriteAircraftPayload({0x401, 0x402}, 2), 33));
    SpawnRecord red(WriteEntityRecordWith(SpawnSpec("AACM", "Red"), WriteAircraftMaterialsPayload({0}), 33));
    SpawnRecord blue(WriteEntityRecordWith(SpawnSpec("AACM", "Blue"), WriteAircraftMaterialsPayload({0}), 33));
    ASSERT_NE(path.entity, nullptr);
    ASSERT_NE(plane.entity, nullptr);
    ASSERT_NE(red.entity, nullptr);
    // The keys tie the records together: the plane's payload names 0x401 and 0x402, so the two
    // liveries must be stored under exactly those in the bank the plane is resolved against. The
    // path goes with its points in the world bank.
    AddArrayElement(world.entities, 0x500, path.entity.get());
    AddArrayElement(pack.entities, 0x400, plane.entity.get());
    AddArrayElement(pack.entities, 0x401, red.entity.get());
    AddArrayElement(pack.entities, 0x402, blue.entity.get());

    // The model's instance and its material table of two bindings.
    std::vector<uint8_t> table(kSectionHeaderSize + 2 * sizeof(SceneHashEntry), 0);
    auto* bank = reinterpret_cast<RenderSection*>(table.data());
    // Both fields equal the buffer's length: the header and two entries fill the section, and
    // nothing follows them.
    bank->size = bank->childOffset = uint32_t(table.size());
    auto* entries = reinterpret_cast<SceneHashEntry*>(bank->Body());
    entries[0] = {ComputeNameKey("FU_AirA"), nullptr};
    entries[1] = {ComputeNameKey("OBJ_L"), nullptr};
    RenderInstance instance;
    instance.materialBank = bank;
    auto* aircraft = dynamic_cast<EntityAircraft*>(plane.entity.get());
    ASSERT_NE(aircraft, nullptr);
    // Must precede the aircraft's ResolveReferences, which builds the livery tables: the tableSize
    // expected below is the size of this instance's material table.
    aircraft->instance = &instance;

    auto* flight = dynamic_cast<EntityAircraftPath*>(path.entity.get());
    ASSERT_NE(flight, nullptr);
    flight->ResolveReferences(&world, 0);
    ASSERT_EQ(flight->GetPointEntity(2), &points[2]);
    aircraft->ResolveReferences(&pack, 0);
    EXPECT_EQ(aircraft->liveries[0], red.entity.get());
    EXPECT_EQ(aircraft->liveries[1], blue.entity.get());
    ASSERT_NE(aircraft->liveryTables, nullptr);
    EXPECT_EQ(aircraft->tableSize, table.size());

    GSAircraft service;
    ASSERT_TRUE(service.Init(nullptr));
    service.Spawn();
    ASSERT_EQ(service.GetGroupCount(), 1u);
    const auto& flying = service.GetGroup(0).aircraft;
    ASSERT_FALSE(flying.empty());
    for (const auto& copy : flying) {
        ASSERT_NE(copy->entity, nullptr);
        EXPECT_NE(copy->entity, aircraft);
        EXPECT_EQ(copy->entity->templateEntity, aircraft);
        EXPECT_EQ(copy->entity->liveryTables, aircraft->liveryTables) << "shared with the template";
        EXPECT_EQ(copy->entity->variantCount, 2);
    }
    EntityAircraft* copy = flying.front()->entity;
    // Liveries count from 1 and their tables lie end to end, so livery n starts at (n - 1) *
    // tableSize: 2 gives liveryTables + tableSize, 1 gives liveryTables itself. Taking 2 first
    // makes the step back to 1 a visible change.
    copy->SelectLivery(2);
    EXPECT_EQ(instance.materialBank, reinterpret_cast<RenderSection*>(aircraft->liveryTables + aircraft->tableSize));
    copy->SelectLivery(1);
    EXPECT_EQ(instance.materialBank, reinterpret_cast<RenderSection*>(aircraft->liveryTables));
    // The instance still points into the livery tables; it gets its own table back before they are
    // freed.
    instance.materialBank = bank;
    // The copies hold the template's table pointer, so they go before Deactivate frees it.
    service.Release();
    aircraft->Deactivate();
    EXPECT_EQ(aircraft->liveryTables, nullptr) << "the template frees its tables";
    // The global points at a local of this test and must not outlive it.
    gpScenaric = nullptr;
}
