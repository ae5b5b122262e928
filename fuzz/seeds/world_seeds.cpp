// Seeds of the world fuzz targets: placement files, bounds tables and world banks, written
// with the test fixture writers.
#include "fuzz_seeds.h"

#include "support/world_bank_writer.h"

#include <cstring>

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

RUVANE_FUZZ_SEEDS(hmap_fuzz)
{
    // tiles 16, samples 16 x 16, spacing 3, a few heights; then a short one.
    std::vector<uint8_t> seed(16 + 4 * 64, 0);
    const uint32_t words[3] = {16, 16, 16};
    const float spacing = 3.0f;
    std::memcpy(seed.data(), words, 12);
    std::memcpy(seed.data() + 12, &spacing, 4);
    emit(seed);
    seed.resize(20);
    emit(seed);
}

RUVANE_FUZZ_SEEDS(sector_bank_fuzz)
{
    testsupport::TerrainSetSpec terrain;
    // A small height field (two tiles of four samples a side) takes the terrain's every path;
    // a retail-sized one made each input a quarter of a megabyte, most of the time spent copying it.
    testsupport::HeightFieldSpec field;
    field.tiles = 2;
    field.samplesX = field.samplesZ = 4;
    field.heights.assign(size_t(field.VerticesPerSide()) * field.VerticesPerSide(), 1.0f);
    terrain.heightField = field;
    std::vector<testsupport::BnkEntrySpec> entries = testsupport::TerrainSetEntries(terrain);
    testsupport::PlacementSetSpec placement;
    placement.objects = {0x7EE};
    for (auto& e : testsupport::PlacementSetEntries(placement))
        entries.push_back(e);
    testsupport::PmiSpec pmi;
    pmi.groups = {{0x7EE, 1, 0, {testsupport::PmiRecordSpec()}, {}}};
    entries.push_back({"layer0.pmi", 5, 10, testsupport::WritePmi(pmi)});
    // Actors of the fuzz target's template key 1, with data after their records.
    testsupport::PmiSpec actors;
    testsupport::PmiRecordSpec actor;
    actor.node = 20;
    actor.extra = {1, 2, 3, 4};
    actors.groups = {{1, 1, 4, {actor, actor}, {}}};
    entries.push_back({"actors.pmi", 5, 14, testsupport::WritePmi(actors)});
    emit(testsupport::WriteBnk(entries));
}

RUVANE_FUZZ_SEEDS(spot_stream_fuzz)
{
    std::vector<uint8_t> seed(1 + 2 * 64 + 16, 0);
    seed[0] = 2;
    for (int i = 0; i < 2; ++i) {
        uint8_t* r = seed.data() + 1 + 64 * i;
        r[0] = uint8_t(i + 1);
        std::memcpy(r + 8, i ? "../Boot" : "SHOP_A", i ? 7 : 6);
    }
    seed[1 + 128] = 1;
    seed[1 + 128 + 8] = 2;
    emit(seed);
}
