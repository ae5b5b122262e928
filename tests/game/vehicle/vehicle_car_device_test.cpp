// A car display on the real device (SwiftShader under Xvfb, validation layer on): a fixture
// car placed by its car state is submitted to the opaque car scene and drawn for ten frames
// with the sample shader table's default pairs; its release gives every device object back.
#include "game/vehicle/vehicle_car.h"

#include "game/vehicle/car_state.h"
#include "render/camera/camera.h"
#include "render/file_collection_3d.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/object_pool.h"
#include "render/render_3dg.h"
#include "render/render_scene.h"
#include "render/vulkan/render_device.h"
#include "support/render_service_rig.h"
#include "support/vehicle_scene_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>

#ifdef RUVANE_SAMPLE_SHADERS

namespace {

// Gives the displays the same eye point as the camera that the test puts into the scene, so the
// level of detail is chosen for the view that is drawn. Keep the two positions equal.
bool DeviceViewSource(VehicleViewCamera* out)
{
    out->position = {0, 2, 8, 1};
    out->flags = 1;
    return true;
}

} // namespace

TEST(VehicleCarOnDevice, AFixtureCarPlacedByItsCarStateDrawsInTheCarSceneForTenFrames)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    // The validation counter runs on across tests, so only its growth is compared. The second
    // reading comes after the rig is gone and so includes errors raised during shutdown.
    const uint32_t errorsBefore = GetValidationErrorCount();
    {
        testsupport::RenderServiceRig rig(RUVANE_SAMPLE_SHADERS);
        ASSERT_TRUE(rig.started);
        ASSERT_TRUE(rig.render->Init(nullptr));
        RenderScene* carScene = rig.render->GetScene(43);
        ASSERT_NE(carScene, nullptr);
        Camera camera;
        camera.SetFieldOfView(1.0f);
        camera.SetAspectRatio(4.0f / 3.0f);
        // The arguments are the eye, the up direction and the point looked at, here the origin
        // where the car starts.
        camera.LookAt({0, 2, 8, 1}, {0, 1, 0, 0}, {0, 0, 0, 1});
        // The scene belongs to the rig and the new camera is a local, so the old pointer is put
        // back before the camera is destroyed.
        Camera* savedCamera = carScene->camera;
        carScene->camera = &camera;
        SetVehicleViewCameraSource(&DeviceViewSource);
        RenderDevice* device = gKaRender.GetDevice();
        // One frame is drawn and waited for before the count is taken, so that what this first
        // frame allocates is part of the baseline and does not look like a leak of the car.
        gKaRender.RenderFrame(true);
        device->WaitIdle();
        const uint64_t allocations = device->GetAllocator().GetStatistics().allocationCount;
        const uint64_t instancesBefore = FileCollection3D::GetInstancePool().InUse();
        {
            testsupport::VehicleSceneSpec spec = testsupport::CarDisplayScene();
            // The geometry written below holds the single object 0xB0D1. The four nodes in the
            // loop are set to object 0 so that none of them asks for an object that is not in the
            // list.
            spec.objects = {0xB0D1};
            for (const char* name : {"D_CAR", "BODY_HR", "DOOR_L", "DOOR_R"})
                testsupport::FindVehicleSceneNode(spec, name)->object = 0;
            std::vector<uint8_t> geometryImage = testsupport::WriteVehicleGeometry({0xB0D1});
            std::vector<uint8_t> sceneImage = testsupport::WriteVehicleScene(spec);
            std::vector<uint8_t> materialImage = testsupport::WriteVehicleMaterials({{"LGT_FL", 0x1234, {}, {{78, {}}}, {}},
                                                                                     {"PAINT", 0x1234, {}, {}, {}},
                                                                                     {"GLASS", 0x1234, {}, {}, {}}});
            Render3DG geometry;
            ASSERT_TRUE(geometry.Load(geometryImage.data(), geometryImage.size()));
            VehicleCar display;
            VehicleRenderSet& exterior = display.renderSets[VehicleBase::kSetExterior];
            ASSERT_TRUE(exterior.Bind(materialImage.data(), materialImage.size(), sceneImage.data(), sceneImage.size()));
            // The set now uses the meshes of geometry, so geometry has to stay loaded until the
            // set has been released.
            exterior.LinkGeometry(&geometry);
            CarState car;
            car.wheelCount = 4;
            display.Initialise();
            display.Init(&car, nullptr, nullptr, nullptr, nullptr);
            ASSERT_TRUE(display.IsInUse());
            car.display = &display;
            for (int frame = 0; frame < 10; ++frame) {
                // The car moves 0.1 along x in each frame. After the last one, frame 9, the body
                // must stand at 0.9.
                car.motion.worldTransform.row[3] = {0.1f * float(frame), 0, 0, 1};
                display.OnCarStateUpdate(&car, 1.0f / 60.0f);
                display.Update(float(frame) / 60.0f, 1.0f / 60.0f);
                display.SubmitFlares();
                // The scene's content is read after the display has submitted its nodes and before
                // Draw uses them.
                const SceneContent* content = carScene->GetContent();
                ASSERT_FALSE(content->hierarchies.empty()) << frame;
                EXPECT_EQ(content->hierarchies[0], display.GetDisplayNode(VehicleBase::kElementBody)) << frame;
                rig.render->Draw(1.0f / 60.0f);
                EXPECT_EQ(gKaRender.RenderFrame(true), kaRender::kStateRunning) << frame;
            }
            EXPECT_FLOAT_EQ(display.GetDisplayRenderInstance(VehicleBase::kElementBody)->world.row[3].x, 0.9f);
            // Frames already submitted may still read the car's buffers, so the device has to be
            // idle before anything is released. The display goes first, then its render set, then
            // the geometry the set was linked to.
            device->WaitIdle();
            display.ReleaseDisplay();
            display.DetachLights();
            car.display = nullptr;
            exterior.Release();
            geometry.Unload();
        }
        EXPECT_EQ(FileCollection3D::GetInstancePool().InUse(), instancesBefore);
        gKaRender.RenderFrame(true); // deletions run once the frame retires
        gKaRender.RenderFrame(true);
        device->WaitIdle();
        EXPECT_EQ(device->GetAllocator().GetStatistics().allocationCount, allocations);
        SetVehicleViewCameraSource(nullptr);
        carScene->camera = savedCamera;
    }
    EXPECT_EQ(GetValidationErrorCount(), errorsBefore);
}

#endif
