#pragma once
// A car-state pool over banks on disk: the car "Roadster" (one car row) with its interior and
// rim banks, the intro pool and the car display service over fake devices, and real physics
// over a flat ground, for tests that spawn, display and release real cars.
#include "filesystem/file_service_fixture.h"

#include "game/vehicle/car_state_physics_answers.h"
#include "game/vehicle/gs_car_state.h"
#include "physics/gs_physics.h"
#include "physics/physics_tuning.h"
#include "support/fake_geometry_device.h"
#include "support/fake_texture_device.h"
#include "support/physics_ground.h"
#include "support/shader_table_fixture.h"
#include "support/vehicle_scene_writer.h"
#include "vehicle_fixture.h"

#include <memory>
#include <string>
#include <vector>

class DiskCarTest : public FileServiceTest {
protected:
    // The id of the one car row the banks on disk serve.
    explicit DiskCarTest(uint32_t carId = 10) : carId_(carId) {}
    void SetUp() override
    {
        FileServiceTest::SetUp();
        testsupport::VehicleBankSpec spec;
        spec.bitmaps = 1;
        spec.carData = std::vector<uint8_t>(64, 1);
        spec.materials = testsupport::WriteVehicleMaterials({{"GLASS", 0x1234, {}, {}, {}}});
        spec.scene = testsupport::WriteVehicleScene(testsupport::CarDisplayScene());
        const std::vector<uint8_t> bank = testsupport::WriteVehicleBank(spec);
        for (const char* name : {"Roadster", "Roadster_I", "rim/Default/Default_F_01"})
            Write(std::string("EURO/BNK/Vehicules/") + name + ".bnk", bank);
        SetVehicleRowSource(&rows);
        gpIntroPool = &pool;
        pool.Init(nullptr);
        display.Init(nullptr);
        testsupport::DrivableCarRow(rows.Add(carId_, "Roadster"));

        physicsThreadMode = 0;
        physicsRate = 100;
        physics = std::make_unique<GSPhysics>();
        ASSERT_TRUE(physics->Init(nullptr));
        InstallCarStatePhysicsAnswers();
        testsupport::AddFlatPhysicsGround(*physics);
    }
    void TearDown() override
    {
        cars.Release();
        if (physics)
            physics->Release();
        physics.reset();
        ResetPhysicsTuning();
        display.Release();
        pool.Release();
        gpIntroPool = nullptr;
        SetVehicleRowSource(nullptr);
        FileServiceTest::TearDown();
    }

    testsupport::FakeTextureDevice textures;
    testsupport::FakeGeometryDevice geometry;
    testsupport::ShaderTableFixture shaders;
    testsupport::TestVehicleRows rows;
    GSIntroPool pool;
    GSCarDisplay display;
    std::unique_ptr<GSPhysics> physics;
    GSCarState cars;

private:
    uint32_t carId_;
};
