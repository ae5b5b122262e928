// The CPU mirror of the present pass's fragment shader.
#include "render/vulkan/gamma_ramp_pass.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

std::vector<uint16_t> IdentityRamp()
{
    std::vector<uint16_t> r(768);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i)
            r[c * 256 + i] = uint16_t(i * 257);
    return r;
}

} // namespace

TEST(GammaRampMath, IdentityDisablesAndOneChangedEntryEnables)
{
    GammaRampPass pass;
    std::vector<uint16_t> ramp = IdentityRamp();
    pass.SetRamp(ramp.data());
    EXPECT_FALSE(pass.IsRampEnabled());
    ramp[256 + 77] ^= 1; // one green entry
    pass.SetRamp(ramp.data());
    EXPECT_TRUE(pass.IsRampEnabled());
    GammaPacketState packet;
    pass.WritePacketState(&packet);
    EXPECT_TRUE(packet.rampDirty);
    EXPECT_EQ(packet.constants.uApplyRamp, 1u);
    EXPECT_FLOAT_EQ(packet.table[255 * 4 + 0], 1.0f);
    EXPECT_EQ(packet.table[3], 1.0f);
    pass.WritePacketState(&packet); // copied once
    EXPECT_FALSE(packet.rampDirty);
    EXPECT_FALSE(pass.WantsPresentPass(packet)); // no pipeline without a device
}

TEST(GammaRampMath, RampKeepsTheExcessAndInterpolates)
{
    GammaRampPass pass;
    std::vector<uint16_t> ramp(768);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i)
            ramp[c * 256 + i] = uint16_t(std::lround(65535.0 * std::pow(i / 255.0, 0.8)));
    pass.SetRamp(ramp.data());
    const GammaRampTable& t = pass.GetTable();
    const Rgb out = ApplyGammaRamp(t, {1.25f, 0.5f, -0.5f});
    EXPECT_FLOAT_EQ(out.r, t[255 * 4] + 0.25f);
    EXPECT_FLOAT_EQ(out.g, 0.5f * (t[127 * 4 + 1] + t[128 * 4 + 1]));
    EXPECT_FLOAT_EQ(out.b, t[2]);
}

TEST(GammaRampMath, HighlightsPqAndTestPattern)
{
    // Peak equal to paper white, or strength 0: every value of 1 or more becomes 1.
    for (auto [peak, strength] : {std::pair<float, float>{1.0f, 1.0f}, {4.0f, 0.0f}}) {
        const Rgb r = RollOffHighlights({1.0f, 3.0f, 0.5f}, peak, strength);
        EXPECT_EQ(r.r, 1.0f);
        EXPECT_EQ(r.g, 1.0f);
        EXPECT_EQ(r.b, 0.5f);
    }
    const Rgb rolled = RollOffHighlights({100.0f, 1.5f, 1.0f}, 4.0f, 1.0f);
    EXPECT_LE(rolled.r, 4.0f); // approaches the peak, never above it
    EXPECT_GT(rolled.r, 3.99f);
    EXPECT_NEAR(rolled.g, 1.0f + 3.0f * (1.0f - std::exp(-0.5f / 3.0f)), 1e-6f);

    // Paper white 203 nits: linear white lands on the PQ code of 203 nits in all channels.
    OutputConstants k;
    k.uOutputTransfer = 1;
    k.uOutputScale = 203.0f / 10000.0f;
    k.uOutputPeak = 1000.0f / 203.0f;
    GammaRampTable table{};
    const Rgb white = ShadeGammaPixel(table, k, {1, 1, 1}, 0, 0, 1280);
    const float pq203 = EncodePQ({0.0203f, 0, 0}).r;
    EXPECT_NEAR(pq203, 0.5807f, 5e-4f);
    EXPECT_NEAR(white.r, pq203, 2e-4f);
    EXPECT_NEAR(white.g, pq203, 2e-4f);
    EXPECT_NEAR(white.b, pq203, 2e-4f);

    // SDR test pattern: 0.18 grey gamma-encoded (about 0.459), values above 1 clipped.
    OutputConstants sdr;
    sdr.uTestPattern = 1;
    const float left = 1280 - 528;
    EXPECT_NEAR(ShadeGammaPixel(table, sdr, {}, left + 72 + 10, 24 + 10, 1280).r, 0.459f, 1e-3f);
    EXPECT_FLOAT_EQ(ShadeGammaPixel(table, sdr, {}, left + 6 * 72 + 1, 24 + 72 + 1, 1280).g, 1.0f); // (4, 4, 0)
    EXPECT_FLOAT_EQ(ShadeGammaPixel(table, sdr, {0.25f, 0, 0}, left + 64, 24, 1280).r, 0.25f); // gap
    Rgb c;
    EXPECT_TRUE(GetTestPatternColor(left + 216, 24 + 144, 1280, &c));
    EXPECT_FLOAT_EQ(c.r, 1.0f); // the strip at paper white after three stops
    EXPECT_FALSE(GetTestPatternColor(left, 24 + 144 + 64, 1280, &c));
    EXPECT_FALSE(GetTestPatternColor(left - 1, 30, 1280, &c));
    // A window narrower than 528 pixels: the panel starts left of the screen.
    EXPECT_TRUE(GetTestPatternColor(20, 30, 400, &c)); // 148 pixels into the panel: cell 2
    EXPECT_FLOAT_EQ(c.r, 0.5f);
}
