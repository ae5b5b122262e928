// An actor on the real device (SwiftShader under Xvfb, validation layer on): read from a
// fixture entity table, its model files resolved through its bank and instantiated from the
// bank's collection, it draws into scene 43 for ten frames, shows its material's colour at its
// centre over the scene's clear colour, and gives its instances back. The material's shader
// pair is a stand-in of the test's own table: the model placed by its world-view-projection and
// tinted by pixel register 0.
#include "game/scenaric/entity/entity_actor.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "render/camera/camera.h"
#include "render/file_collection_3d.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/object_pool.h"
#include "render/render_2dm.h"
#include "render/render_3dd.h"
#include "render/render_3dg.h"
#include "render/render_instance.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "render/vulkan/render_device.h"
#include "support/binary_array_writer.h"
#include "support/device_shader_pairs.h"
#include "support/entity_record_writer.h"
#include "support/render_service_rig.h"
#include "support/vehicle_scene_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

#ifdef RUVANE_ACTOR_TEST_SHADERS

namespace {

// The pair the fixture material's permutation names; the test table packs the stand-ins under it.
constexpr std::pair<uint64_t, uint64_t> kActorDevicePair{0x130B744FC8E4BC38ull, 0x939323BCE7C93625ull};
// The clear colour of the scene target (viewport 6, red in the low byte) and the actor's tint.
constexpr uint32_t kActorDeviceClear = 0xFF336699u;
constexpr std::array<float, 4> kActorDeviceTint = {1.0f, 0.5f, 0.25f, 1.0f};

// Blue, green, red of the target's centre texel (format 2 stores them in that order).
std::array<int, 3> ActorDeviceCentreTexel(RenderTarget* target)
{
    std::vector<uint8_t> bytes;
    RenderDevice* device = gKaRender.GetDevice();
    device->WaitIdle();
    EXPECT_TRUE(device->ReadRenderTargetPixels(target->GetTexture(), bytes));
    const size_t width = size_t(target->GetWidth()), height = size_t(target->GetHeight());
    const size_t at = ((height / 2) * width + width / 2) * 4;
    if (bytes.size() < at + 4)
        return {-1, -1, -1};
    return {bytes[at], bytes[at + 1], bytes[at + 2]};
}

} // namespace

TEST(EntityActorOnDevice, AnActorFromItsTableDrawsIntoTheActorSceneForTenFrames)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    const uint32_t errorsBefore = GetValidationErrorCount();
    {
        testsupport::RenderServiceRig rig(RUVANE_ACTOR_TEST_SHADERS);
        ASSERT_TRUE(rig.started);
        ASSERT_TRUE(rig.render->Init(nullptr));
        ASSERT_TRUE(testsupport::PreloadDeviceShaderPairs({kActorDevicePair}, "Actor"));
        RenderScene* scene = rig.render->GetScene(43);
        ASSERT_NE(scene, nullptr);
        Camera camera;
        camera.SetFieldOfView(1.0f);
        camera.SetAspectRatio(4.0f / 3.0f);
        // Aimed at where the last frame places the actor: its centre is the target's centre.
        camera.LookAt({0.9f, 3, 3, 1}, {0, 1, 0, 0}, {0.9f, 0, 0, 1});
        Camera* savedCamera = scene->camera;
        scene->camera = &camera;
        rig.render->GetViewport(6)->clearColour = kActorDeviceClear;
        RenderDevice* device = gKaRender.GetDevice();
        gKaRender.RenderFrame(true);
        device->WaitIdle();
        const uint64_t instancesBefore = FileCollection3D::GetInstancePool().InUse();
        {
            // The model: one node drawing a quad with one material.
            testsupport::VehicleSceneSpec spec;
            testsupport::VehicleSceneNode crate;
            crate.name = "CRATE";
            crate.bank = 0;
            crate.object = 0;
            spec.trees = {{{crate}}};
            spec.banks = {{"PAINT"}};
            spec.objects = {0xB0D1};
            std::vector<uint8_t> sceneImage = testsupport::WriteVehicleScene(spec);
            std::vector<uint8_t> geometryImage = testsupport::WriteVehicleGeometry({0xB0D1});
            std::vector<uint8_t> materialImage =
                testsupport::WriteVehicleMaterials({{"PAINT", 0x1234, {}, {{0, kActorDeviceTint}}, {}}}, {1, true});
            Render3DD sceneFile;
            Render3DG geometryFile;
            Render2DM materialFile;
            ASSERT_TRUE(sceneFile.Load(sceneImage.data(), sceneImage.size()));
            ASSERT_TRUE(geometryFile.Load(geometryImage.data(), geometryImage.size()));
            ASSERT_TRUE(materialFile.Load(materialImage.data(), materialImage.size()));
            ASSERT_EQ(materialFile.GetMaterialCount(), 1u);
            EXPECT_EQ(testsupport::DeviceShaderPair(materialFile.GetMaterial(0)), kActorDevicePair);
            FileCollection3D files;
            files.AddSceneFile(&sceneFile);
            ScenaricBank bank;
            bank.scenes = {{0x3DD, &sceneFile}};
            bank.geometries = {{0x3D6, &geometryFile}};
            bank.materials = {{0x2D3, &materialFile}};
            bank.modelFiles = &files;

            GSScenaric scenaric;
            scenaric.formatVersion = 24;
            testsupport::EntityRecordSpec record;
            record.name = "Crate";
            record.typeCode = testsupport::EntityTypeCode("_ACT");
            testsupport::ActorPayloadSpec payload;
            payload.modelReferences = {0x3DD, 0x3D6, 0x2D3};
            std::vector<uint8_t> table =
                testsupport::WriteArrayObject({testsupport::WriteActorRecord(record, payload, 24)}, {0xC8A7E});
            SerializedEntity entities;
            BinaryArrayReader reader(table.data(), table.size());
            ASSERT_TRUE(entities.Read(reader, &bank));
            auto* actor = dynamic_cast<EntityActor*>(entities.GetEntity(0));
            ASSERT_NE(actor, nullptr);
            actor->ResolveReferences(&bank, 1);
            actor->Instantiate();
            actor->Register(nullptr);
            ASSERT_TRUE(actor->model.instance || actor->model.hierarchy);
            for (int frame = 0; frame < 10; ++frame) {
                Matrix44 placed;
                placed.row[3] = {0.1f * float(frame), 0, 0, 1};
                actor->SetTransform(placed, true);
                actor->Update(nullptr, 1.0f / 60.0f, frame / 60.0);
                ASSERT_TRUE(actor->Draw(scene)) << frame;
                const SceneContent* content = scene->GetContent();
                EXPECT_FALSE(content->instances.empty() && content->hierarchies.empty()) << frame;
                rig.render->Draw(1.0f / 60.0f);
                EXPECT_EQ(gKaRender.RenderFrame(true), kaRender::kStateRunning) << frame;
            }
            if (actor->model.instance) {
                EXPECT_FLOAT_EQ(actor->model.instance->world.row[3].x, 0.9f);
            }
            {
                SCOPED_TRACE("the colour at the actor's centre");
                const std::array<int, 3> texel = ActorDeviceCentreTexel(scene->targets[0]);
                EXPECT_NE(texel, (std::array<int, 3>{0x33, 0x66, 0x99})) << "the clear colour shows";
                EXPECT_NEAR(texel[2], 255, 2);
                EXPECT_NEAR(texel[1], 128, 2);
                EXPECT_NEAR(texel[0], 64, 2);
            }
            device->WaitIdle();
            actor->Deactivate();
            delete actor;
            geometryFile.Unload();
            materialFile.Unload();
        }
        EXPECT_EQ(FileCollection3D::GetInstancePool().InUse(), instancesBefore);
        gKaRender.RenderFrame(true);
        gKaRender.RenderFrame(true);
        device->WaitIdle();
        scene->camera = savedCamera;
    }
    EXPECT_EQ(GetValidationErrorCount(), errorsBefore);
}

#endif
