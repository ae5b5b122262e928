#pragma once
// The rig of the vehicle display tests: fake texture and geometry devices with a shader
// table (materials register and draw lists build), a camera the displays read in place of
// the camera service, a car state, and render sets bound from the scene and material
// writers. Every instance and node a test took must be back in its pool at the end.

#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_base.h"
#include "render/file_collection_3d.h"
#include "render/object_pool.h"
#include "support/fake_geometry_device.h"
#include "support/fake_texture_device.h"
#include "support/shader_table_fixture.h"
#include "support/vehicle_scene_writer.h"

#include <gtest/gtest.h>

#include <vector>

class VehicleDisplayTest : public testing::Test {
protected:
    static VehicleViewCamera& View()
    {
        static VehicleViewCamera view;
        return view;
    }
    static bool ViewSource(VehicleViewCamera* out)
    {
        *out = View();
        return true;
    }
    void SetUp() override
    {
        View() = VehicleViewCamera{};
        SetVehicleViewCameraSource(&VehicleDisplayTest::ViewSource);
        car.wheelCount = 4;
        car.carId = 12;
    }
    void TearDown() override
    {
        SetVehicleViewCameraSource(nullptr);
    }
    // Binds a render set from a scene and materials; the images are kept by the set's files.
    static void Bind(VehicleRenderSet& set, const testsupport::VehicleSceneSpec& scene,
                     const std::vector<testsupport::VehicleMaterialSpec>& materials)
    {
        std::vector<uint8_t> sceneImage = testsupport::WriteVehicleScene(scene);
        std::vector<uint8_t> materialImage = testsupport::WriteVehicleMaterials(materials);
        ASSERT_TRUE(set.Bind(materialImage.data(), materialImage.size(), sceneImage.data(), sceneImage.size()));
    }

    testsupport::FakeTextureDevice textures;
    testsupport::FakeGeometryDevice geometry;
    testsupport::ShaderTableFixture shaders;
    CarState car;
    uint64_t instancesBefore = FileCollection3D::GetInstancePool().InUse();
    uint64_t nodesBefore = FileCollection3D::GetNodePool().InUse();
};
