// Seeds of the entity table target: tables of base, actor and countdown records at each bank
// version the readers tell apart, written with the test fixture writers.
#include "fuzz_seeds.h"

#include "support/binary_array_writer.h"
#include "support/entity_record_writer.h"

using namespace testsupport;

RUVANE_FUZZ_SEEDS(entity_table_fuzz)
{
    const uint32_t versions[] = {1, 4, 5, 16, 17, 18, 24};
    for (uint8_t v = 0; v < 7; ++v) {
        const uint32_t version = versions[v];
        EntityRecordSpec base;
        base.nodeFlag = 0;
        base.soundKey = 0x51;
        EntityRecordSpec actor;
        actor.name = "Crate";
        actor.typeCode = EntityTypeCode("ACTS");
        ActorPayloadSpec payload;
        payload.animationKeys = {0xA1};
        payload.modelReferences = {0x10, 0x20, 0x30};
        payload.skeletonKeys = {0x5E};
        EntityRecordSpec go;
        go.typeCode = EntityTypeCode("321G");
        EntityRecordSpec unknown;
        unknown.typeCode = EntityTypeCode("ZONE");
        std::vector<uint8_t> table = WriteArrayObject({WriteEntityRecord(base, version),
                                                       WriteActorRecord(actor, payload, version),
                                                       Write321GoRecord(go, 1, {0x61, 0x62}, 0x63, 0, version),
                                                       WriteEntityRecord(unknown, version)});
        table.insert(table.begin(), v);
        emit(table);
    }
}
