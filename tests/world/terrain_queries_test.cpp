// Height and normal queries on sector height maps: interpolation up to the far edge, holes
// from the error pyramid (height only; the normal still answers), positions outside, damaged
// height maps that would send lookups outside their grid or their geometry, and the ground
// under a position from the resident sectors.
#include "world/terrain_queries.h"

#include "render/render_2db.h"
#include "support/memory_bank_files.h"
#include "support/render_file_writer.h"
#include "support/shader_table_fixture.h"
#include "support/world_bank_writer.h"
#include "world/area_geometry.h"
#include "world/sector.h"
#include "world/streaming_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// A sector's height field: the plane h = i + 2 j over its 257 x 257 vertices.
testsupport::HeightFieldSpec PlaneField()
{
    testsupport::HeightFieldSpec field;
    const uint32_t n = field.VerticesPerSide();
    field.heights.resize(size_t(n) * n);
    for (uint32_t j = 0; j < n; ++j)
        for (uint32_t i = 0; i < n; ++i)
            field.heights[i + size_t(j) * n] = float(i) + 2.0f * float(j);
    return field;
}

class TerrainQueriesTest : public testing::Test {
protected:
    // Binds a sector bank with the field at corner (cornerX, cornerZ), as a sector would.
    bool Bind(const testsupport::HeightFieldSpec& field, int32_t cornerX = 6912, int32_t cornerZ = 1536)
    {
        testsupport::TerrainSetSpec spec;
        spec.heightField = field;
        source.files["sector.bnk"] = testsupport::WriteBnk(testsupport::TerrainSetEntries(spec));
        terrain.Unload();
        bank.Unload();
        desc.Set("Area-1/Area-1-0/Sector-1-0-1-2", 6144, 0, cornerX, cornerZ, 3.0f, 0);
        if (!bank.Load(&source, "sector.bnk"))
            return false;
        terrain.Bind(bank, desc, float(cornerX), float(cornerZ), TerrainSet::kModeSector);
        return terrain.heightMap != nullptr;
    }
    void TearDown() override { terrain.Unload(); }

    testsupport::ShaderTableFixture shaders;
    testsupport::MemoryBankFiles source;
    Bank bank;
    TerrainDesc desc;
    TerrainSet terrain;
};

TEST_F(TerrainQueriesTest, HeightsInterpolateUpToTheFarEdgeAndNothingAnswersOutside)
{
    ASSERT_TRUE(Bind(PlaneField()));
    const struct {
        float x, z, height;
    } cases[] = {
        {6912.0f, 1536.0f, 0.0f},                  // the corner
        {6912.0f + 4.5f, 1536.0f + 3.0f, 3.5f},    // a = 1.5, b = 1
        {6912.0f + 768.0f, 1536.0f, 256.0f},       // the far edge reads the last column
        {6912.0f + 768.0f, 1536.0f + 768.0f, 768.0f},
        {6912.0f + 769.5f, 1536.0f, 256.0f},       // i = n is still inside, clamped
        {6912.0f + 800.0f, 1536.0f, kNoHeight},    // beyond
        {6911.0f - 3.0f, 1536.0f, kNoHeight},      // before the corner
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(GetHeightmapHeight(terrain.heightMap, desc, c.x, c.z), c.height) << c.x << ", " << c.z;

    Vec4 normal;
    ASSERT_TRUE(GetHeightmapNormal(terrain.heightMap, desc, 6912.0f + 10.0f, 1536.0f + 10.0f, &normal));
    // dx = 1, dz = 2 per 3 units: (-3, 9, -6) normalised.
    const float length = std::sqrt(9.0f + 81.0f + 36.0f);
    EXPECT_FLOAT_EQ(normal.x, -3.0f / length);
    EXPECT_FLOAT_EQ(normal.y, 9.0f / length);
    EXPECT_FLOAT_EQ(normal.z, -6.0f / length);
    EXPECT_FALSE(GetHeightmapNormal(terrain.heightMap, desc, 6912.0f + 768.0f, 1536.0f, &normal));
    EXPECT_EQ(normal.y, 1.0f);
}

TEST_F(TerrainQueriesTest, AHoleHasNoHeightButItsNormalStillAnswers)
{
    testsupport::HeightFieldSpec field = PlaneField();
    field.holes = {{2, 3}};
    ASSERT_TRUE(Bind(field));
    const float x = 6912.0f + 2 * 48.0f + 5.0f, z = 1536.0f + 3 * 48.0f + 5.0f;
    EXPECT_EQ(GetHeightmapHeight(terrain.heightMap, desc, x, z), kHoleHeight);
    Vec4 normal;
    EXPECT_TRUE(GetHeightmapNormal(terrain.heightMap, desc, x, z, &normal));
    EXPECT_NE(GetHeightmapHeight(terrain.heightMap, desc, x + 48.0f, z), kHoleHeight);
}

TEST_F(TerrainQueriesTest, DamagedHeightMapsAreNotRead)
{
    const struct {
        const char* name;
        void (*damage)(testsupport::HeightFieldSpec&);
    } cases[] = {
        {"more tiles than the grid holds", [](testsupport::HeightFieldSpec& f) { f.tiles = 17; }},
        {"one sample per tile", [](testsupport::HeightFieldSpec& f) { f.samplesX = f.samplesZ = 1; }},
        {"lookups past the grid in z", [](testsupport::HeightFieldSpec& f) { f.samplesZ = 4; }},
        {"no spacing", [](testsupport::HeightFieldSpec& f) { f.spacing = 0.0f; }},
        {"heights short of n x n",
         [](testsupport::HeightFieldSpec& f) {
             f.heights.resize(100);
             f.heightCountOverride = 257 * 257;
         }},
    };
    for (const auto& c : cases) {
        testsupport::HeightFieldSpec field = PlaneField();
        c.damage(field);
        ASSERT_TRUE(Bind(field)) << c.name;
        HeightSamples samples;
        EXPECT_FALSE(GetHeightSamples(terrain.heightMap, &samples)) << c.name;
        EXPECT_EQ(GetHeightmapHeight(terrain.heightMap, desc, 6912.0f + 10.0f, 1536.0f + 10.0f), kNoHeight) << c.name;
    }
}

// The level terrain of a small island: 16 x 16 tiles of 4 x 4 cells of 10 units from
// (1000, 2000), heights h = i + 100 k, one hole tile.
class LevelTrianglesTest : public testing::Test {
protected:
    void SetUp() override
    {
        gpStreamingManager = &manager;
        testsupport::HeightFieldSpec field;
        field.samplesX = field.samplesZ = 4;
        field.spacing = 10.0f;
        const uint32_t n = field.VerticesPerSide();
        field.heights.resize(size_t(n) * n);
        for (uint32_t k = 0; k < n; ++k)
            for (uint32_t i = 0; i < n; ++i)
                field.heights[i + size_t(k) * n] = float(i) + 100.0f * float(k);
        field.holes = {{2, 1}};
        testsupport::TerrainSetSpec spec;
        spec.heightField = field;
        source.files["level.bnk"] = testsupport::WriteBnk(testsupport::TerrainSetEntries(spec));
        ASSERT_TRUE(bank.Load(&source, "level.bnk"));
        manager.LevelTerrainDesc().Set("Level", 0, 0, 1000, 2000, 10.0f, 0);
        manager.LevelTerrain().Bind(bank, manager.LevelTerrainDesc(), 0.0f, 0.0f, TerrainSet::kModeLevel);
        ASSERT_NE(manager.LevelTerrain().heightMap, nullptr);
    }
    void TearDown() override
    {
        manager.LevelTerrain().Unload();
        gpStreamingManager = nullptr;
    }

    testsupport::ShaderTableFixture shaders;
    testsupport::MemoryBankFiles source;
    Bank bank;
    StreamingManager manager;
};

TEST_F(LevelTrianglesTest, TheTilesBetweenTwoCornersGiveTwoTrianglesACell)
{
    std::vector<Vec4> out(200);
    // Inside tile (1, 1) alone, corners in either order: 16 cells, 96 vertices.
    const Vec4 a{1000.0f + 47.0f, 0, 2000.0f + 41.0f, 1}, b{1000.0f + 42.0f, 0, 2000.0f + 79.0f, 1};
    ASSERT_EQ(GetTerrainTriangles(a, b, out.data(), uint32_t(out.size()), false), 96u);
    // Cell (4, 4), the tile's corner (border, even): the first diagonal.
    const Vec4 first[3] = {{1040, 404, 2040, 1}, {1040, 504, 2050, 1}, {1050, 405, 2040, 1}};
    for (int v = 0; v < 3; ++v) {
        EXPECT_FLOAT_EQ(out[v].x, first[v].x) << v;
        EXPECT_FLOAT_EQ(out[v].y, first[v].y) << v;
        EXPECT_FLOAT_EQ(out[v].z, first[v].z) << v;
        EXPECT_EQ(out[v].w, 1.0f);
    }
    // Cell (5, 4): on the border with an odd position, the other diagonal (v00, v01, v11).
    EXPECT_FLOAT_EQ(out[6 + 2].x, 1060.0f);
    EXPECT_FLOAT_EQ(out[6 + 2].z, 2050.0f);
    // Capacity ends the writing at a whole triangle.
    EXPECT_EQ(GetTerrainTriangles(a, b, out.data(), 7, false), 6u);

    // The hole tile (2, 1): skipped, or its vertices without height.
    const Vec4 c{1000.0f + 85.0f, 0, 2000.0f + 45.0f, 1};
    EXPECT_EQ(GetTerrainTriangles(c, c, out.data(), uint32_t(out.size()), true), 0u);
    ASSERT_EQ(GetTerrainTriangles(c, c, out.data(), uint32_t(out.size()), false), 96u);
    EXPECT_EQ(out[0].y, kHoleHeight);
    // Corners beyond the map are clipped to it; wholly outside gives nothing.
    EXPECT_EQ(GetTerrainTriangles({0, 0, 0, 1}, {1001, 0, 2001, 1}, out.data(), uint32_t(out.size()), false), 96u);
    EXPECT_EQ(GetTerrainTriangles({0, 0, 0, 1}, {10, 0, 10, 1}, out.data(), uint32_t(out.size()), false), 0u);
}

TEST(TerrainTypeTest, TheTypeIsTheBlueOfTexelsWhoseGreenReaches150)
{
    testsupport::ShaderTableFixture shaders;
    // One 4 x 4 block: c0 = green 40 (160), blue 25 (200); c1 = green 37 (148), blue 9 (72);
    // texels of row 0 pick c0, of row 1 c1.
    const auto typeMap = [](uint16_t c0, uint16_t c1) {
        testsupport::Bitmap2DBSpec spec;
        spec.pixels.assign(size_t(testsupport::Bitmap2DBPixelSize(spec)), 0);
        std::memcpy(spec.pixels.data(), &c0, 2);
        std::memcpy(spec.pixels.data() + 2, &c1, 2);
        spec.pixels[5] = 0x55; // row 1: index 1
        return testsupport::Write2DB(spec);
    };
    std::vector<uint8_t> image = typeMap(uint16_t(40 << 5 | 25), uint16_t(37 << 5 | 9));
    Render2DB map;
    ASSERT_TRUE(map.Load(image.data(), image.size()));
    TerrainDesc desc;
    desc.Set("Area-1/Area-1-0/Sector-1-0-1-2", 6144, 0, 6912, 1536, 3.0f, 0);
    desc.UpdateExtents();
    EXPECT_EQ(GetTerrainType(desc, 6912.0f + 10.0f, 1536.0f + 10.0f), -1); // no map
    desc.bitmapFiles[2] = &map;
    EXPECT_EQ(GetTerrainType(desc, 6912.0f + 10.0f, 1536.0f + 10.0f), 200);
    EXPECT_EQ(GetTerrainType(desc, 6912.0f + 10.0f, 1536.0f + 200.0f), -1); // green 148
    EXPECT_EQ(GetTerrainType(desc, 6912.0f - 1.0f, 1536.0f), -1);         // outside
    map.Unload();
}

TEST(TerrainColourTest, Bc1TexelsFollowTheBlocksTwoModes)
{
    // c0 = pure red (0xF800), c1 = pure blue (0x001F); texels 0..3 of row 0 pick indices 0..3.
    const uint8_t fourColours[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0};
    const uint8_t threeColours[8] = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0}; // c1 > c0
    const struct {
        const uint8_t* block;
        uint32_t x;
        uint8_t rgba[4];
    } cases[] = {
        {fourColours, 0, {248, 0, 0, 255}},   {fourColours, 1, {0, 0, 248, 255}},
        {fourColours, 2, {165, 0, 82, 255}},  {fourColours, 3, {82, 0, 165, 255}},
        {threeColours, 2, {124, 0, 124, 255}}, {threeColours, 3, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        uint8_t rgba[4];
        DecodeBc1Texel(c.block, c.x, 0, rgba);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(rgba[k], c.rgba[k]) << "texel " << c.x << " channel " << k;
    }
}

} // namespace
