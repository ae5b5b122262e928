// What binding a layer takes from the layer: shader constants (registers past a stage's 256
// are skipped and reported once), sampler keys of slots and the once-only missing-texture
// warning.
#include "render/material.h"
#include "render/render_2dm.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Calls the layer's binding helpers directly, without a device, and checks the values and log text
// they produce. BindTestMaterial owns the storage in which its material is built, so its material
// and layer pointers are valid only while that object lives, and a copy would still point into the
// first one's storage. The tests capture stderr around the calls and count messages in it. The
// record of what was already reported is shared by the whole program, so tests that expect a
// message reset it first.
struct BindTestMaterial {
    explicit BindTestMaterial(uint32_t parameters) : image(Render2DM::ComputeBuildSize(parameters, 16 * parameters) / 8 + 2)
    {
        material = Render2DM::BuildInMemory(image.data(), 0x4242, 3, parameters, 16 * parameters, 0);
        layer = material->GetLayer(0);
    }
    std::vector<uint64_t> image;
    Material* material = nullptr;
    MaterialLayer* layer = nullptr;
};

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
size_t BindTestCount(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(MaterialBind, ShaderConstantsPastTheRegistersAreSkippedAndReportedOnce)
{
    ResetMaterialReports();
    BindTestMaterial m(4);
    m.layer->Entries()[0].id = 10;
    // Each parameter takes 16 bytes, one register. Register 255 plus one ends exactly at the limit
    // of 256 and fits, while 256 is already outside.
    m.layer->Entries()[1].id = 255; // one vector: the last register
    m.layer->Entries()[1].stage = 1;
    m.layer->Entries()[2].id = 256; // past the stage
    m.layer->Entries()[3].id = 7;
    float value = 3.5f;
    std::memcpy(m.layer->GetParameterData(3), &value, 4);
    MaterialConstantWrite writes[8];
    testsupport::StderrLog log;
    EXPECT_EQ(m.layer->CollectShaderConstants(writes, 8), 3u);
    // The second call still returns three writes; only the message is held back.
    EXPECT_EQ(m.layer->CollectShaderConstants(writes, 8), 3u);
    const std::string text = log.Stop();
    EXPECT_EQ(BindTestCount(text, "does not fit the shader constants"), 1u) << text;
    EXPECT_FALSE(writes[0].pixelStage);
    EXPECT_EQ(writes[0].first, 10u);
    EXPECT_EQ(writes[0].count, 1u);
    EXPECT_TRUE(writes[1].pixelStage);
    EXPECT_EQ(writes[1].first, 255u);
    // The skipped entry leaves no gap, so entry 3 lands in writes[2].
    EXPECT_EQ(writes[2].first, 7u);
    EXPECT_EQ(writes[2].data[0], 3.5f);
    // Collecting stops at the capacity given, here one write.
    EXPECT_EQ(m.layer->CollectShaderConstants(writes, 1), 1u);
}

TEST(MaterialBind, SamplerKeysOfSlots)
{
    TextureSlot slot{};
    struct Case {
        uint8_t byte28, byte29, byte26, byte27;
        uint8_t key[6];
    };
    // Byte 28 maps 0, 2 and 4 to 0, 2 and 3; byte 29 gives 1 for 3, and 0 for 1 and 9.
    const Case cases[] = {
        {0, 1, 0, 0, {0, 0, 2, 0, 0, 0}},
        {2, 3, 5, 6, {2, 1, 2, 5, 5, 6}},
        {4, 9, 1, 2, {3, 0, 2, 1, 1, 2}},
    };
    for (const Case& c : cases) {
        slot.settings[4] = c.byte28;
        slot.settings[5] = c.byte29;
        slot.settings[2] = c.byte26;
        slot.settings[3] = c.byte27;
        uint8_t key[8];
        BuildSlotSamplerKey(slot, key);
        EXPECT_EQ(std::memcmp(key, c.key, 6), 0) << int(c.byte28);
        EXPECT_EQ(key[6], 0);
    }
}

TEST(MaterialBind, MissingTextureWarningOncePerMaterialSlot)
{
    ResetMaterialReports();
    BindTestMaterial a(0), b(0);
    TextureSlot slot{};
    std::memcpy(&slot.name, "DIFFUSE\0", 8);
    // All eight bytes are characters with no terminator, so the message has to limit the length
    // itself.
    std::memcpy(&slot.hashcode, "BRICKS01", 8);
    testsupport::StderrLog log;
    EXPECT_TRUE(ReportMissingTexture(a.material, 1, slot));
    for (int frame = 0; frame < 5; ++frame)
        EXPECT_FALSE(ReportMissingTexture(a.material, 1, slot));
    EXPECT_TRUE(ReportMissingTexture(a.material, 2, slot));
    // Both materials were built with the same 0x4242, yet b still reports, so that value alone
    // does not identify a reported slot.
    EXPECT_TRUE(ReportMissingTexture(b.material, 1, slot));
    const std::string text = log.Stop();
    EXPECT_EQ(BindTestCount(text, "is missing! Pink fallback will be used..."), 3u);
    EXPECT_NE(text.find("Layer[0] Texture[1] (type 'DIFFUSE' hashcode 'BRICKS01') is missing! Pink fallback will be used...\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[WARN]  render/material_bind.cpp:"), std::string::npos);
    ResetMaterialReports();
}
