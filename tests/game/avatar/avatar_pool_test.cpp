// The light a pooled avatar hands to its materials: which shader families take it.
#include "game/avatar/avatar_clothes.h"
#include "render/material.h"
#include "render/render_2dm.h"
#include "support/shader_table_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

namespace {

struct alignas(16) PoolLightBlock {
    uint8_t bytes[16];
};

// A one-material file of the given shader family with the two light registers 230 and 231.
struct PoolLightMaterial {
    explicit PoolLightMaterial(uint64_t shader)
        : memory((Render2DM::ComputeBuildSize(2, 32) + 15) / 16)
    {
        material = Render2DM::BuildInMemory(memory.data(), shader, 1, 2, 32, 0);
        MaterialLayer* layer = material->GetLayer(0);
        layer->GetParameterEntry(0)->Set(230, 16, 1);
        layer->GetParameterEntry(1)->Set(231, 16, 1);
        std::memset(layer->GetParameterData(0), 0, 32);
    }
    bool Load(Render2DM& file) { return file.LoadBuilt(memory.data(), Render2DM::ComputeBuildSize(2, 32)); }
    std::vector<float> Register(uint32_t n) const
    {
        const auto* data = reinterpret_cast<const float*>(material->GetLayer(0)->GetParameterData(n));
        return std::vector<float>(data, data + 4);
    }

    std::vector<PoolLightBlock> memory;
    Material* material = nullptr;
};

} // namespace

// The lit avatar families take the light in registers 230 and 231; the live environment-map
// family (its layer keeps no live flag to ask for it), other families and the impostor do not.
TEST(PooledAvatarEntry, TheLightGoesToTheLitShaderFamiliesOnly)
{
    struct Case {
        const char* object;
        int32_t slot; // 0..8 clothes, 9 body, 10 impostor, 11 belt
        uint64_t shader;
        bool lit;
    };
    const Case cases[] = {
        {"body, skin", 9, 0xD5013ED0DB79BABAull, true},
        {"clothe, eyes", 2, 0xD5013ED0DB79BBBBull, true},
        {"belt", 11, 0xD5013ED0DBDEDEDEull, true},
        {"clothe, live environment map", 0, 0xD5013ED0DB79DACBull, false},
        {"clothe, other avatar family", 1, 0xD5013ED0DB79DADBull, false},
        {"impostor", 10, 0xD5013ED0DB79BABAull, false},
    };
    testsupport::ShaderTableFixture shaders; // the files' materials draw with the fallback pair
    PooledAvatarEntry entry;
    std::vector<std::unique_ptr<PoolLightMaterial>> materials;
    for (const Case& c : cases) {
        materials.push_back(std::make_unique<PoolLightMaterial>(c.shader));
        ASSERT_TRUE(materials.back()->Load(entry.Object(c.slot)->materialFile)) << c.object;
    }
    const float light[6] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    entry.SetLightParameters(light);
    const std::vector<float> first = {0.1f, 0.2f, 0.0f, 1.0f}, second = {0.3f, 0.4f, 0.5f, 0.6f};
    const std::vector<float> none(4, 0.0f);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(materials[i]->Register(0), cases[i].lit ? first : none) << cases[i].object;
        EXPECT_EQ(materials[i]->Register(1), cases[i].lit ? second : none) << cases[i].object;
        entry.Object(cases[i].slot)->materialFile.Unload();
    }
}
