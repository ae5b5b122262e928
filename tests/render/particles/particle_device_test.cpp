// The particles on the real device (SwiftShader under Xvfb, validation layer on): the render
// service started with its scene table, a dust emitter before the NEAR camera, its quads
// handed to "PARTICLES" and drawn through the bank's material, whose shaders are GLSL
// stand-ins packed under that material's permutation.
#include "render/particles/gs_particles.h"

#include "particle_draw_reader.h"

#include "config/gs_config.h"
#include "core/name_hash.h"
#include "render/camera/camera.h"
#include "render/draw_list.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/material.h"
#include "render/particles/particle_render_links.h"
#include "render/render_context.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "render/shaders/shader_binary_cache.h"
#include "render/shaders/shader_descriptor_table.h"
#include "render/shaders/shader_object.h"
#include "render/texture_cache.h"
#include "render/vulkan/render_device.h"
#include "support/log_capture.h"
#include "support/prt_writer.h"
#include "support/render_service_rig.h"
#include "support/temp_dir.h"
#include "system/ka_sys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#ifdef RUVANE_PARTICLE_TEST_SHADERS

namespace {

// The permutations the bank's particle material selects (a plain single-texture layer of
// the particle writer): once when its file is registered, again when the service has patched
// its layer for particles, which is the pair it draws with. The test table packs the GLSL
// stand-ins under both.
constexpr uint64_t kParticleDeviceVertexShader = 0x0DB3BFDFF3D59D47ull;
constexpr uint64_t kParticleDevicePixelShader = 0x8D2BE82CDCF8175Aull;
constexpr uint64_t kParticleDeviceMaterial = 0x42;

// The render service on the window with the particle test's shader table.
class ParticleDeviceRig : public testsupport::RenderServiceRig {
public:
    ParticleDeviceRig() : RenderServiceRig(RUVANE_PARTICLE_TEST_SHADERS) {}

    // The particle pair joins the preloaded shaders, as the shader build's rows would bring it.
    bool PreloadParticleShaders()
    {
        ShaderDescriptorTable rows;
        const std::string text = "0 0x758A64298B47B34A vs 0x1 0 Particles 0\n"
                                 "0 0xF51233DAA46A3957 ps 0 0 Particles 0\n"
                                 "0 0x0DB3BFDFF3D59D47 vs 0x1 0 Particles 0\n"
                                 "0 0x8D2BE82CDCF8175A ps 0 0 Particles 0\n";
        if (!rows.Parse(text, "particle device test"))
            return false;
        gpRenderContext->PreloadShaders(rows.Rows());
        return true;
    }
};

} // namespace

TEST(ParticleOnDevice, ADustEmitterBeforeTheNearCameraDrawsElevenQuadsInTheParticleScene)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    const uint32_t errorsBefore = GetValidationErrorCount();
    {
        ParticleDeviceRig rig;
        ASSERT_TRUE(rig.started);
        ASSERT_TRUE(rig.render->Init(nullptr));
        ASSERT_TRUE(rig.PreloadParticleShaders());
        RenderScene* nearScene = rig.render->GetScene(43);
        RenderScene* particleScene = rig.render->GetScene(59);
        ASSERT_EQ(ParticleNearScene(), nearScene);
        ASSERT_EQ(ParticleDrawScene(), particleScene);
        // The camera service's camera at the origin, looking down -z.
        Camera camera;
        Camera* savedNear = nearScene->camera;
        Camera* savedParticles = particleScene->camera;
        nearScene->camera = &camera;
        particleScene->camera = &camera;

        {
            GSParticles service;
            GSParticles::SeedRandom(1);
            testsupport::MemoryBankFiles files;
            testsupport::ParticleBankSpec spec;
            spec.materials = {testsupport::WriteParticleMaterials({kParticleDeviceMaterial})};
            spec.systems = {{"FX\\PRT_DUST.prt",
                             testsupport::WritePrt(testsupport::SimplePrtSpec(64, 10, 5, kParticleDeviceMaterial))}};
            files.files["EURO/BNK/FX/particles.bnk"] = testsupport::WriteParticleBank(spec);
            testsupport::StderrLog log;
            service.LoadBank(&files, nullptr, "EURO/BNK/FX/particles.bnk", false);
            const std::string text = log.Stop();
            EXPECT_EQ(text.find("Failed to load material shader"), std::string::npos) << text;
            ASSERT_TRUE(service.IsBankLoaded());
            Material* material = service.FindMaterial(kParticleDeviceMaterial);
            ASSERT_NE(material, nullptr);
            ASSERT_NE(material->vertexShaders[0], nullptr);
            ASSERT_NE(material->pixelShaders[0], nullptr);
            EXPECT_EQ(material->vertexShaders[0]->hashcode, kParticleDeviceVertexShader);
            EXPECT_EQ(material->pixelShaders[0]->hashcode, kParticleDevicePixelShader);

            ParticleEmitter* dust = service.StartEffect(ComputeNameKey("PRT_DUST"), true);
            ASSERT_NE(dust, nullptr);
            dust->world.row[3] = {0, 0, -10, 1};
            for (int i = 0; i < 20; ++i)
                service.Update(0, 0.05f);
            service.Draw(0.05f);
            const std::vector<DrawList*>& lists = particleScene->GetContent()->drawLists;
            ASSERT_EQ(lists.size(), 1u);
            EXPECT_EQ(lists[0]->GetName(), "ParticleRList");
            EXPECT_EQ(lists[0]->GetNumPrimitives(), 11u); // one birth at once, then one per 0.1 s
            EXPECT_EQ(lists[0]->GetPrimitiveMaterial(0), material);

            EXPECT_FLOAT_EQ(ReadParticlePrimitive(*lists[0], 0)[0].z, -10.0f);
            rig.render->Draw(0.05f);
            EXPECT_EQ(gKaRender.RenderFrame(true), kaRender::kStateRunning);
            gKaRender.GetDevice()->WaitIdle();
            RenderTarget* target = particleScene->targets ? particleScene->targets[0] : nullptr;
            ASSERT_NE(target, nullptr);
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(gKaRender.GetDevice()->ReadRenderTargetPixels(target->GetTexture(), bytes));
            const uint32_t width = uint32_t(target->GetWidth()), height = uint32_t(target->GetHeight());
            ASSERT_EQ(bytes.size(), size_t(width) * height * 4);
            // The quads of one metre stand on top of each other ten metres ahead: a square a
            // twentieth of the width across around the centre, their near-white colour added
            // eleven times, on the black of the cleared target.
            auto lit = [&](uint32_t x, uint32_t y) {
                const uint8_t* p = &bytes[(size_t(y) * width + x) * 4];
                return p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF;
            };
            auto dark = [&](uint32_t x, uint32_t y) {
                const uint8_t* p = &bytes[(size_t(y) * width + x) * 4];
                return p[0] == 0 && p[1] == 0 && p[2] == 0;
            };
            const uint32_t cx = width / 2, cy = height / 2, half = width / 40;
            EXPECT_TRUE(lit(cx, cy));
            EXPECT_TRUE(lit(cx - half + 1, cy));
            EXPECT_TRUE(lit(cx + half - 2, cy));
            EXPECT_TRUE(dark(cx - half - 2, cy));
            EXPECT_TRUE(dark(cx + half + 1, cy));
            EXPECT_TRUE(dark(2, 2));
            service.Release();
        }
        nearScene->camera = savedNear;
        particleScene->camera = savedParticles;
        TextureCache::Clear();
    }
    EXPECT_EQ(GetValidationErrorCount(), errorsBefore);
}

#endif
