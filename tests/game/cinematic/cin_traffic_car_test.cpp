// A cinematic's traffic car on a real car-state pool: its actor spawns a display traffic car
// of the model its name asks for, and the cinematic's reset gives the car and its record back.
#include "filesystem/bank.h"
#include "game/cinematic/cin_res_collection.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/vehicle/vehicle_base.h"
#include "physics/vehicle/physics_vehicle.h"
#include "support/cinematic_writer.h"
#include "game/vehicle/disk_car_test.h"

#include <memory>

namespace {

class CinTrafficCarTest : public DiskCarTest {
protected:
    CinTrafficCarTest() : DiskCarTest(1042) {}
    // Binds a ten-second scene whose one actor has the name and stands at (3, 1, 4).
    bool BindActor(const char* name)
    {
        CinSceneSpec scene;
        CinMediaSpec actor;
        actor.name = name;
        actor.tracks.push_back(CinTrack(kTrackPosition, 1, {0.0f}, {CinVec3Key(3, 1, 4)}));
        scene.media = {actor};
        CinBlockSpec block;
        block.duration = 10.0f;
        block.scenes = {{1, 0}};
        CinShotSpec shot;
        shot.length = 10.0f;
        shot.end = 10.0f;
        block.shotTracks.push_back(CinTrack(0, 1, {0.0f}, {CinShotKey(shot)}));
        block.refs = {{0, false, 0, true, "scene01"}};
        block.sceneSpecs = {&scene};
        blockBytes = WriteCinematic(block);
        bankImage = WriteCinSceneBank({{"scene01", WriteCinScene(scene)}});
        if (bankData.Parse(bankImage.data(), uint32_t(bankImage.size())) != BankData::kOk)
            return false;
        table.assign(CinResCollection::BindingTableSlots(blockBytes.data(), blockBytes.size()), 0);
        collection.SetOwner(&owner);
        return collection.Bind(blockBytes.data(), blockBytes.size(), table.data(), table.size(), &bankData);
    }

    std::vector<uint8_t> blockBytes, bankImage;
    BankData bankData;
    std::vector<uintptr_t> table;
    EntityCinematic owner;
    CinResCollection collection;
};

TEST_F(CinTrafficCarTest, ATrafficCarActorSpawnsItsModelAndTheResetGivesItBack)
{
    ASSERT_TRUE(BindActor("TRAFFICCAR_A_1042"));
    ASSERT_EQ(collection.GetActorCount(), 1);
    const CinActorSlot& actor = collection.GetActor(0);
    EXPECT_EQ(actor.kind, CinActorSlot::kKindTrafficCar);
    ASSERT_NE(actor.car, nullptr);
    EXPECT_EQ(actor.car->carId, 1042);
    EXPECT_TRUE(cars.IsOccupied(uint32_t(actor.car->slotIndex)));
    EXPECT_EQ(cars.GetResourcesPool().count, 1u);

    collection.Evaluate(0.0f, 0.0f);
    ASSERT_NE(actor.car->physicsVehicle, nullptr);
    EXPECT_NEAR(actor.car->physicsVehicle->GetWorldMatrix().row[3].x, 3.0f, 1e-3f);

    const int32_t slot = actor.car->slotIndex;
    collection.Reset();
    EXPECT_FALSE(cars.IsOccupied(uint32_t(slot)));
    EXPECT_EQ(cars.GetResourcesPool().count, 0u);
}

TEST_F(CinTrafficCarTest, ATrafficCarWithoutItsBankPosesNothingAndResetsCleanly)
{
    // Model 2010 has no row or bank here: the actor binds without a car.
    ASSERT_TRUE(BindActor("TRAFFICCAR"));
    ASSERT_EQ(collection.GetActorCount(), 1);
    EXPECT_EQ(collection.GetActor(0).car, nullptr);
    collection.Evaluate(0.0f, 0.0f);
    collection.Reset();
    EXPECT_EQ(cars.GetResourcesPool().count, 0u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_FALSE(cars.IsOccupied(i));
}

} // namespace
