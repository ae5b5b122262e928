// The car display service over vehicle banks: a car loaded by its resources gets a display
// built from its bank's scene and materials, a car whose exterior cannot be prepared gets
// none and its release ends nothing, and releasing the reflection vehicle's car leaves none.
#include "game/vehicle/gs_car_display.h"

#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_car.h"
#include "core/name_hash.h"
#include "game/vehicle/vehicle_display_pools.h"
#include "render/hierarchy_node.h"
#include "render/mng_env_map.h"
#include "support/fake_geometry_device.h"
#include "support/fake_texture_device.h"
#include "support/shader_table_fixture.h"
#include "support/vehicle_scene_writer.h"
#include "vehicle_fixture.h"

#include <gtest/gtest.h>

namespace {

// Builds the exterior bank that every test here gives to "Roadster": a single bitmap, which the
// first test counts in the render set, a glass and a light material, and the car display scene.
std::vector<uint8_t> DisplayBank()
{
    testsupport::VehicleBankSpec spec;
    spec.bitmaps = 1;
    spec.materials = testsupport::WriteVehicleMaterials({{"GLASS", 0x1234, {}, {}, {}}, {"LGT_FL", 0x1234, {}, {{78, {}}}, {}}});
    spec.scene = testsupport::WriteVehicleScene(testsupport::CarDisplayScene());
    return testsupport::WriteVehicleBank(spec);
}

} // namespace

TEST(CarDisplayService, CarsGetDisplaysFromTheirBanksAndTheReflectionCarLeavesWithItsDisplay)
{
    testsupport::FakeTextureDevice textures;
    testsupport::FakeGeometryDevice geometry;
    testsupport::ShaderTableFixture shaders;
    testsupport::VehicleWorld world;
    world.files.AddBank("Roadster", DisplayBank());
    // An empty spec still gives a bank that loads; it merely has no scene, so the third car fails
    // at preparing its display and not at loading.
    world.files.AddBank("Plain", testsupport::WriteVehicleBank({}));
    world.rows.Add(10, "Roadster");
    world.rows.Add(11, "Roadster");
    world.rows.Add(12, "Plain");
    GSCarDisplay& service = world.display;
    VehicleResources records[3];
    CarState cars[3];
    for (int i = 0; i < 3; ++i) {
        // Records 0, 1 and 2 take ids 10, 11 and 12. The first two rows name the same bank, so two
        // separate displays are built from the same contents.
        ASSERT_TRUE(records[i].Load(uint32_t(10 + i), -1, 0, VehicleResources::kRequestNoPhysics, UINT64_MAX, 0, false)) << i;
        ASSERT_TRUE(records[i].IsLoaded()) << i;
        cars[i].carId = 10 + i;
        cars[i].wheelCount = 4;
    }
    VehicleCar* a = service.AcquireCar(&cars[0], &records[0].exterior, nullptr, nullptr, nullptr);
    VehicleCar* b = service.AcquireCar(&cars[1], &records[1].exterior, nullptr, nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(a->renderSets[VehicleBase::kSetExterior].IsReady());
    EXPECT_NE(a->GetDisplayNode(VehicleBase::kElementBody), nullptr);
    EXPECT_EQ(a->renderSets[VehicleBase::kSetExterior].bitmaps.size(), 1u);
    // AcquireCar writes into the car state as well: the name from the car's row arrives in its
    // motion data.
    EXPECT_EQ(cars[0].motion.names[0], "Roadster");
    cars[0].display = a;
    cars[1].display = b;

    // A bank without a scene cannot be prepared: the car is built without a body, suppressed,
    // and the next update gives its display back.
    VehicleCar* plain = service.AcquireCar(&cars[2], &records[2].exterior, nullptr, nullptr, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->IsDisplaySuppressed());
    service.Update(0.0f, 1.0f / 60.0f);
    EXPECT_FALSE(plain->IsInUse());
    EXPECT_EQ(service.GetPools().carCount, 2u);
    // A car state without a display (its set-up failed) has nothing to release.
    CarState none;
    service.ReleaseVehicle(&none);
    // Without an exterior there is nothing to build from, so no pool entry is taken and the count
    // stays at two.
    EXPECT_EQ(service.AcquireCar(&none, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(service.GetPools().carCount, 2u);

    MngEnvMap envMap; // the dynamic map is bound only while the manager exists
    service.SetReflectionVehicle(a);
    EXPECT_EQ(service.reflectionCarState, &cars[0]);
    EXPECT_TRUE(a->optionFlags & VehicleBase::kOptionDynamicReflection);
    service.ReleaseVehicle(&cars[0]);
    cars[0].display = nullptr;
    // Both reflection pointers have to go together with the car; otherwise the next
    // SetReflectionVehicle would work on a display already given back.
    EXPECT_EQ(service.reflectionVehicle, nullptr);
    EXPECT_EQ(service.reflectionCarState, nullptr);
    EXPECT_FALSE(a->IsInUse());
    // The next reflection vehicle is bound alone: the released one is not touched again.
    a->optionFlags |= VehicleBase::kOptionDynamicReflection;
    service.SetReflectionVehicle(b);
    // The flag was put on the released display by hand just before, so finding it still set shows
    // that binding b wrote nothing to a.
    EXPECT_TRUE(a->optionFlags & VehicleBase::kOptionDynamicReflection);
    EXPECT_TRUE(b->optionFlags & VehicleBase::kOptionDynamicReflection);
    EXPECT_EQ(service.reflectionCarState, &cars[1]);
    service.ReleaseVehicle(&cars[1]);
    EXPECT_EQ(service.GetPools().carCount, 0u);
    // The records are unloaded last, once the displays built from their banks have been released.
    for (VehicleResources& record : records)
        record.Unload();
}

TEST(CarDisplayService, APlayerCarBuildsItsInteriorFromItsBankAndGivesItBack)
{
    testsupport::FakeTextureDevice textures;
    testsupport::FakeGeometryDevice geometry;
    testsupport::ShaderTableFixture shaders;
    testsupport::VehicleWorld world;
    world.files.AddBank("Roadster", DisplayBank());
    testsupport::VehicleBankSpec interior;
    interior.materials = testsupport::WriteVehicleMaterials({{"GLASS_I", 0x1234, {}, {}, {}}});
    interior.scene = testsupport::WriteVehicleScene(testsupport::CarInteriorScene());
    world.files.AddBank("Roadster_I", testsupport::WriteVehicleBank(interior));
    world.rows.Add(10, "Roadster");
    world.display.ReleaseIntroReservation();
    VehicleResources record;
    // With true as the last argument the record loads its interior bank too, which the next check
    // confirms; the other tests pass false and hand AcquireCar no interior.
    ASSERT_TRUE(record.Load(10, -1, 0, VehicleResources::kRequestNoPhysics, UINT64_MAX, 0, true));
    ASSERT_FALSE(record.interior.IsEmpty());
    CarState car;
    car.carId = 10;
    car.wheelCount = 4;
    VehicleCar* display = world.display.AcquireCar(&car, &record.exterior, &record.interior, &record.rimA, &record.rimB);
    ASSERT_NE(display, nullptr);
    ASSERT_NE(display->GetCockpitNode(), nullptr);
    EXPECT_TRUE(display->IsInteriorLoaded());
    EXPECT_TRUE(display->gauges[1].IsActive());
    EXPECT_NE(display->interiorGlass, nullptr);

    // Giving the interior back works on both sides: the display loses its cockpit node and the
    // record's interior becomes empty. The car itself stays displayed until ReleaseVehicle.
    EXPECT_TRUE(display->ReleaseInteriorBank());
    EXPECT_EQ(display->GetCockpitNode(), nullptr);
    EXPECT_FALSE(display->IsInteriorLoaded());
    EXPECT_TRUE(record.interior.IsEmpty());
    // The slot is free again as soon as the interior goes, before the car or the record is
    // released.
    EXPECT_EQ(world.display.CountFreeSlots(GSCarDisplay::kSlotInterior), 1u);
    world.display.ReleaseVehicle(&car);
    record.Unload();
}

TEST(CarDisplayService, NewRimsAreLoadedIntoFreshRimSlotsOnceAndBuiltAtOnce)
{
    testsupport::FakeTextureDevice textures;
    testsupport::FakeGeometryDevice geometry;
    testsupport::ShaderTableFixture shaders;
    testsupport::VehicleWorld world;
    world.files.AddBank("Roadster", DisplayBank());
    testsupport::VehicleBankSpec rim;
    rim.materials = testsupport::WriteVehicleMaterials({{"RIM", 0x1234, {}, {}, {}}});
    rim.scene = testsupport::WriteVehicleScene(testsupport::RimScene());
    for (const char* name : {"rim/Star/Star_01", "rim/Star/Star_02", "rim/Star/Star_02_R"})
        world.files.AddBank(name, testsupport::WriteVehicleBank(rim));
    CarRimRow first, second;
    first.folder = second.folder = "Star";
    // The first row names one bank for front and rear, the second row two different ones, so both
    // forms are covered.
    first.frontName = first.rearName = "Star_01";
    second.frontName = "Star_02";
    second.rearName = "Star_02_R";
    // The spoke counts differ so that the check for 7 below can tell which row the display took
    // over.
    first.spokeCount = 5;
    second.spokeCount = 7;
    testsupport::TestVehicleRows::Car& model = world.rows.Add(10, "Roadster");
    model.rims = {&first, &second};
    model.row.defaultRim = &first;
    VehicleResources record;
    ASSERT_TRUE(record.Load(10, -1, 0, VehicleResources::kRequestNoPhysics, UINT64_MAX, 0, false));
    CarState car;
    car.carId = 10;
    car.wheelCount = 4;
    // Index 0 of the model's rims is the first row, which is also its default, so the record and
    // the display start from the same rims.
    car.rimIndex = 0;
    VehicleCar* display = world.display.AcquireCar(&car, &record.exterior, nullptr, &record.rimA, &record.rimB);
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(display->renderSets[VehicleBase::kSetRimA].IsReady());
    display->SetRims(&first); // the rims it was built with
    // One read in all: front and rear share the bank, and asking again for the rims already fitted
    // adds none.
    EXPECT_EQ(world.files.ReadsOf("rim/Star/Star_01"), 1u);
    // Counted while the first rims hold their slots. After the swap the number must be the same,
    // which holds only if the new rims take as many slots as the old ones give back.
    const uint32_t freeRimSlots = world.display.CountFreeSlots(GSCarDisplay::kSlotRim);

    display->SetRims(&second);
    EXPECT_EQ(world.files.ReadsOf("rim/Star/Star_02"), 1u);
    EXPECT_EQ(world.files.ReadsOf("rim/Star/Star_02_R"), 1u);
    EXPECT_EQ(world.display.CountFreeSlots(GSCarDisplay::kSlotRim), freeRimSlots); // the old slots went back
    // The swap reaches the record as well: its rim banks are the very ones the render sets use, so
    // the Unload at the end gives back the new rims and not the old.
    EXPECT_EQ(display->renderSets[VehicleBase::kSetRimA].bank, record.rimA.bank);
    EXPECT_EQ(display->renderSets[VehicleBase::kSetRimB].bank, record.rimB.bank);
    // No service update has run since SetRims, so the load was completed inside that call.
    EXPECT_EQ(record.rimB.bank->GetLoadState(), BankVehicle::kStateLoaded);
    ASSERT_NE(display->newRimInstances[0], nullptr);
    // The rim node hangs below the discs element and is looked up by its name key; it has to show
    // the new instance, not just have it stored in the display.
    HierarchyNode* front = HierarchyNode::FindByHashcode(display->GetDisplayNode(VehicleBase::kElementDiscs),
                                                         ComputeNameKey("D_RIM_FL"));
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(front->instance, display->newRimInstances[0]);
    EXPECT_FLOAT_EQ(display->spokeCount, 7.0f);
    // The same row again, or none, loads nothing.
    display->SetRims(&second);
    display->SetRims(nullptr);
    EXPECT_EQ(world.files.ReadsOf("rim/Star/Star_02"), 1u);
    EXPECT_EQ(world.files.ReadsOf("rim/Star/Star_01"), 1u);

    world.display.ReleaseVehicle(&car);
    record.Unload();
    // The baseline was taken with the front and the rear rim each holding a slot, so a full
    // release gives two more, even though the first row named only one bank.
    EXPECT_EQ(world.display.CountFreeSlots(GSCarDisplay::kSlotRim), freeRimSlots + 2);
}
