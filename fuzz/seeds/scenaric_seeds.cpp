// Seeds of the scenario-bank target: banks of every array, both record header sizes, key
// tables of 8, 9 and 11 lists over skeleton, clip and sample entries; and spot tables, alone
// and in a level bank with a sector placement table.
#include "fuzz_seeds.h"
#include "support/entity_record_writer.h"
#include "support/scenario_bank_writer.h"
#include "support/spot_table_writer.h"

// Writes scenario banks in four versions, then spot tables. Each bank is built from a new spec,
// and its version is passed on to the entity and scenery writers too, so the records match the
// bank around them. The spot target emits a main table alone, then the same table beside a sector
// table in one bank.
RUVANE_FUZZ_SEEDS(scenaric_bank_fuzz)
{
    using namespace testsupport;
    for (uint32_t version : {3u, 5u, 7u, 18u}) {
        ScenarioBankSpec spec;
        spec.version = version;
        EntityRecordSpec record;
        spec.entities = {WriteEntityRecord(record, version), WriteEntityRecord(record, version)};
        spec.volumes = {WriteEntityRecord(record, version)};
        spec.scenery = {WriteSceneryRecord("Root", {{1, 2}, {3, 4}}, version)};
        spec.paths = {WritePathRecord({1, 2, 3}, 1, 0)};
        spec.sounds = {WriteSoundRecord(0x54445344, 0x77, {1, 2, 3, 4, 5, 6, 7, 8})};
        BnkEntrySpec skeleton;
        skeleton.path = "a.xsb";
        skeleton.data = WriteSkeletonEntry(3);
        BnkEntrySpec clip;
        clip.path = "a.clip";
        clip.data = WriteClipEntry({{kClipChunkAnim, {1, 2, 3, 4}}, {kClipChunkData, {5, 6, 7, 8}}});
        spec.raw = {skeleton, clip};
        // Version 3 gets 8 lists, 5 gets 9, and 7 and 18 get 11. The highest list filled below is
        // 7, the last of the shortest table, so the indices hold for each version.
        const uint32_t lists = version <= 3 ? 8 : version <= 6 ? 9 : 11;
        spec.keyLists.resize(lists);
        spec.keyLists[4] = {{0, 0x5107000000000000ull}};
        spec.keyLists[5] = {{1, 0x5107000000000001ull}};
        spec.keyLists[7] = {{1, 1}};
        emit(WriteScenarioBank(spec));
    }
}

RUVANE_FUZZ_SEEDS(spot_table_fuzz)
{
    using namespace testsupport;
    MainSpot house{1, "HOUSE", 1, 2, 0};
    MainSpot challenge{2, "RMFE0076", 3, 4, 7};
    challenge.subKind = 0x31;
    challenge.restriction = 4;
    challenge.highGroup = 3;
    emit(WriteSpotTableEntry(WriteMainSpotTable({house, challenge})));
    SectorSpotSpec placed;
    // The placement's key 2 is also the first number of the challenge spot, which ties the sector
    // table to a spot of the main one.
    placed.key = 2;
    placed.cells = {1, 2, 3};
    BnkEntrySpec world{"Spt\\World.spt", 8, 19, WriteSpotTableEntry(WriteMainSpotTable({house, challenge}))};
    BnkEntrySpec sector{"Spt\\Spt-1-2-3-4.spt", 8, 19, WriteSpotTableEntry(WriteSectorSpots({placed}))};
    emit(WriteBnk({world, sector}));
}
