// The noise volume on the real render device (SwiftShader under Xvfb), with the validation
// layer on: what the texture holds is what the fill wrote.
#include "render/gs_noise.h"

#include "core/rand15.h"
#include "render/ka_render.h"
#include "render/vulkan/bitmap.h"
#include "render/vulkan/render_device.h"
#include "support/render_device_scope.h"
#include "support/render_module_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Texel (x, y, z) as the fill makes it, worked out on its own: the slice's scratch values
// drawn in order from a generator of the given seed, then the texel weighed eight times
// against its eight neighbours of the same slice, wrapped.
uint16_t NoiseDeviceExpectedTexel(uint32_t seed, uint32_t x, uint32_t y, uint32_t z)
{
    Rand15 generator(seed);
    std::vector<uint16_t> scratch(32 * 32 * 32);
    for (uint16_t& value : scratch)
        value = uint16_t(double(generator.Next()) / 32767.0 * 65535.0);
    auto s = [&](int dx, int dy) {
        return uint32_t(scratch[((x + 32 + dx) % 32) + 32 * ((y + 32 + dy) % 32) + 1024 * z]);
    };
    const uint32_t sum = 8 * s(0, 0) + s(-1, -1) + s(0, -1) + s(1, -1) + s(-1, 0) + s(1, 0) + s(-1, 1) + s(0, 1) +
                         s(1, 1);
    return uint16_t(sum >> 4);
}

} // namespace

TEST(NoiseDevice, TheVolumeTextureHoldsTheFilledTexels)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::RenderDeviceScope scope;
    ASSERT_TRUE(scope.started);
    gVkEnableValidationLayer = true;
    {
        testsupport::RenderModuleFixture module;
        ASSERT_EQ(module.state, 0);
        ASSERT_TRUE(gKaRender.StartDevice());
        RenderDevice* device = gKaRender.GetDevice();
        {
            GSNoise noise;
            constexpr uint32_t kSeed = 12345;
            Rand15::ForThisThread().Seed(kSeed);
            ASSERT_TRUE(noise.BuildVolume());
            Bitmap* bitmap = noise.GetVolume().GetBitmap();
            ASSERT_NE(bitmap->GetTexture(), nullptr);
            gKaRender.RenderFrame(true); // the upload goes with the frame
            device->WaitIdle();
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(device->ReadRenderTargetPixels(bitmap->GetTexture(), bytes));
            ASSERT_EQ(bytes.size(), size_t(GSNoise::kVolumeTexels) * 2);
            const uint32_t texels[3][3] = {{3, 5, 0}, {31, 0, 17}, {0, 31, 31}};
            for (const auto& t : texels) {
                uint16_t read;
                std::memcpy(&read, &bytes[size_t(t[0] + 32 * t[1] + 1024 * t[2]) * 2], 2);
                EXPECT_EQ(read, NoiseDeviceExpectedTexel(kSeed, t[0], t[1], t[2]))
                    << "texel " << t[0] << ", " << t[1] << ", " << t[2];
            }
            // And the whole volume is the fill, slice after slice.
            EXPECT_EQ(std::memcmp(bytes.data(), bitmap->GetPixels(0, 0), bytes.size()), 0);
            noise.Release();
            gKaRender.RenderFrame(true); // deletions run once the frame retires
            gKaRender.RenderFrame(true);
            device->WaitIdle();
        }
        gKaRender.Shutdown();
    }
    EXPECT_EQ(GetValidationErrorCount(), 0u);
    gVkEnableValidationLayer = false;
}
