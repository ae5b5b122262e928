// Height maps: a sector terrain set whose height field (tiles, samples, spacing, heights and
// pyramid) comes from the input, bound as a sector binds it, then every query at positions
// in, on the edges of and around the piece. No query reads outside the height map's geometry
// or its tile grid.
#include "filesystem/bank.h"
#include "support/memory_bank_files.h"
#include "support/shader_table_fixture.h"
#include "support/world_bank_writer.h"
#include "world/area_geometry.h"
#include "world/terrain_queries.h"

#include <cstring>

namespace {

volatile float gHmapSink;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static testsupport::ShaderTableFixture shaders;
    if (size < 16 || size > (1u << 20))
        return 0;
    testsupport::HeightFieldSpec field;
    uint32_t words[3];
    std::memcpy(words, data, 12);
    field.tiles = words[0] % 20;
    field.samplesX = words[1] % 20;
    field.samplesZ = words[2] % 20;
    std::memcpy(&field.spacing, data + 12, 4);
    const size_t count = (size - 16) / 4;
    field.heights.resize(count);
    if (count)
        std::memcpy(field.heights.data(), data + 16, count * 4);
    field.heightCountOverride = uint32_t(count ? count : 1);
    if (count)
        field.holes = {{data[16] % 16u, data[17] % 16u}};
    testsupport::TerrainSetSpec spec;
    spec.heightField = field;
    // The height map's queries read the scene and its geometry alone: the set's material file,
    // written and upgraded anew for every input, only cost time.
    spec.withMaterials = false;
    testsupport::MemoryBankFiles files;
    files.files["s.bnk"] = testsupport::WriteBnk(testsupport::TerrainSetEntries(spec));
    Bank bank;
    if (!bank.Load(&files, "s.bnk"))
        return 0;
    TerrainDesc desc;
    desc.Set("Sector", 0, 0, 768, 1536, 3.0f, 0);
    TerrainSet terrain;
    terrain.Bind(bank, desc, 768.0f, 1536.0f, TerrainSet::kModeSector);
    HeightSamples samples;
    float sum = GetHeightSamples(terrain.heightMap, &samples) ? float(samples.verticesPerSide) : 0.0f;
    for (float x : {-1.0f, 0.0f, 0.5f, 100.0f, 767.0f, 768.0f, 769.5f, 800.0f, 1e30f})
        for (float z : {-1.0f, 0.0f, 3.0f, 384.0f, 768.0f, 771.0f, -1e30f}) {
            sum += GetHeightmapHeight(terrain.heightMap, desc, 768.0f + x, 1536.0f + z);
            Vec4 normal;
            GetHeightmapNormal(terrain.heightMap, desc, 768.0f + x, 1536.0f + z, &normal);
            sum += normal.y;
        }
    gHmapSink = sum;
    terrain.Unload();
    return 0;
}
