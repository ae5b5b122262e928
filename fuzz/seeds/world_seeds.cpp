// Seeds of the world fuzz targets: placement files, bounds tables and world banks, written
// with the test fixture writers.
#include "fuzz_seeds.h"

#include "support/world_bank_writer.h"

namespace testsupport {

RUVANE_FUZZ_SEEDS(pmi_fuzz)
{
    PmiRecordSpec plain, text, data;
    plain.x = 10.0f;
    plain.node = 5;
    text.extra = {'E', '4', 0};
    data.extra = {1, 2, 3, 4};
    PmiSpec spec;
    spec.minHeight = -10.0f;
    spec.maxHeight = 300.0f;
    spec.groups = {{0x7EE, 1, 0, {plain, plain}, {}}, {0x9A4E, 4, 4, {text}, {}}, {0x9A4E, 3, 4, {data}, {}},
                   {0x7EE, 0, 0, {plain}, {}}};
    emit(WritePmi(spec));
    spec.groups = {{0x7EE, 1, 0, {plain}, uint16_t(40)}};
    emit(WritePmi(spec));
}

RUVANE_FUZZ_SEEDS(pst_fuzz)
{
    emit(WritePst({{0x1111, 1, 1, 2, 3, 4}, {0x2222, 2, 5, 6, 7, 8}, {0x1111 + (1ull << 32), 3, 0, 0, 0, 1}}));
    emit(WritePst({{0x3333, 1, 1, 2, 3, 4}}, 100, 9u));
}

RUVANE_FUZZ_SEEDS(world_bank_fuzz)
{
    ContentGroupSpec group;
    group.instances = {0x9055};
    group.bounds = {{0x9055, 7, 1, 2, 3, 4}};
    emit(WriteBnk(ContentGroupEntries(group)));
    TerrainSetSpec terrain;
    terrain.instances = {{0x51, {1, 2, 3}}};
    AreaNetworkSpec network;
    network.areaX = network.areaZ = 1;
    network.sectors = {{0, 0}, {7, 7}};
    std::vector<BnkEntrySpec> entries = TerrainSetEntries(terrain);
    for (BnkEntrySpec& e : AreaNetworkEntries(network))
        entries.push_back(e);
    emit(WriteBnk(entries));
}

} // namespace testsupport
