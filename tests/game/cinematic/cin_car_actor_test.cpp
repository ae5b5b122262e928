// A cinematic's cars on a real car-state pool: a traffic car actor spawns a display traffic car
// of the model its name asks for, a player-car actor spawns the player's garage car when the
// player has none, and the cinematic gives the cars and their records back.
#include "filesystem/bank.h"
#include "game/avatar/transform_routines.h"
#include "game/cinematic/cin_res_collection.h"
#include "game/gm_scene.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/vehicle/vehicle_base.h"
#include "player_data/saved_garage.h"
#include "player_data/gs_player_data.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "support/cin_bound_block.h"
#include "support/cinematic_writer.h"
#include "game/vehicle/disk_car_test.h"

#include <cmath>
#include <memory>

using namespace testsupport;
using namespace cinformat;

namespace {

class CinCarActorTest : public DiskCarTest {
protected:
    CinCarActorTest() : DiskCarTest(1042) {}
    // Binds a ten-second scene whose one actor has the name and stands at (3, 1, 4); with
    // node names, its camera looks from 1 m above the first node of the actor to the second
    // (an empty name: the actor's own place).
    bool BindActor(const char* name, const char* eyeNode = nullptr, const char* targetNode = nullptr)
    {
        CinSceneSpec scene;
        CinMediaSpec actor;
        actor.name = name;
        actor.tracks.push_back(CinTrack(kTrackPosition, 1, {0.0f}, {CinVec3Key(3, 1, 4)}));
        scene.media = {actor};
        if (eyeNode && targetNode) {
            CinMediaSpec camera;
            camera.type = kMediaCamera;
            camera.id = kLookAtCamera;
            camera.tracks.push_back(CinTrack(kTrackPosition, 2, {0.0f}, {CinRefVec3Key(0, 0, 1, 0)}));
            camera.tracks.push_back(CinTrack(kTrackRotation, 2, {0.0f}, {CinRefVec3Key(1, 0, 0, 0)}));
            camera.tracks.push_back(CinTrack(kTrackFov, 0, {0.0f}, {CinFloatKey(50.0f)}));
            scene.media.push_back(camera);
            const auto ref = [name](const char* node) {
                return CinRefSpec{kRefActorNode, false, 0, true,
                                  std::string("Actors:") + name + (*node ? std::string(":") + node : std::string())};
            };
            scene.refs = {ref(eyeNode), ref(targetNode)};
        }
        CinBlockSpec block;
        block.duration = 10.0f;
        block.scenes = {{1, 0}};
        CinShotSpec shot;
        shot.length = 10.0f;
        shot.end = 10.0f;
        shot.camera = kLookAtCamera;
        block.shotTracks.push_back(CinTrack(0, 1, {0.0f}, {CinShotKey(shot)}));
        block.refs = {{0, false, 0, true, "scene01"}};
        block.sceneSpecs = {&scene};
        if (!bound.Prepare(WriteCinematic(block), WriteCinScene(scene)))
            return false;
        collection.SetOwner(&owner);
        return bound.BindTo(collection);
    }

    static constexpr uint32_t kLookAtCamera = 5;
    testsupport::CinBoundBlock bound;
    EntityCinematic owner;
    CinResCollection collection;
};

TEST_F(CinCarActorTest, ATrafficCarActorSpawnsItsModelAndTheResetGivesItBack)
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

TEST_F(CinCarActorTest, ATrafficCarWithoutItsBankPosesNothingAndResetsCleanly)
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

// The player's garage car of the fixture's model, current in the player data; the scenario
// service keeps the local player.
class CinPlayerCarTest : public CinCarActorTest {
protected:
    void SetUp() override
    {
        CinCarActorTest::SetUp();
        garageCar.Assign(1042, 0, 0, 0, 7);
        playerData.SetCurrentCarSlot(&garageCar);
        gpPlayerData = &playerData;
        gpScenaric = &scenaric;
    }
    void TearDown() override
    {
        collection.Reset();
        gpScenaric = nullptr;
        gpPlayerData = nullptr;
        CinCarActorTest::TearDown();
    }
    uint32_t OccupiedSlots() const { return cars.occupiedMask; }

    GarageSlot garageCar;
    GSPlayerData playerData;
    GSScenaric scenaric;
};

TEST_F(CinPlayerCarTest, APlayerWithoutACarGetsTheGarageCarUntilTheActorIsReleased)
{
    ASSERT_TRUE(BindActor("PLAYER_CAR"));
    ASSERT_EQ(collection.GetActorCount(), 1);
    const CinActorSlot& actor = collection.GetActor(0);
    EXPECT_EQ(actor.kind, CinActorSlot::kKindPlayerCar);
    ASSERT_NE(actor.car, nullptr);
    CarState* car = actor.car;
    EXPECT_EQ(car->carId, 1042);
    EXPECT_TRUE(car->IsLocalPlayerCar());
    EXPECT_EQ(scenaric.localPlayer.carState, car);
    ASSERT_NE(car->physicsVehicle, nullptr);
    EXPECT_NEAR(car->physicsVehicle->GetWorldMatrix().row[3].x, 0.0f, 1e-3f);
    EXPECT_NEAR(car->physicsVehicle->GetWorldMatrix().row[3].z, 0.0f, 1e-3f);
    EXPECT_EQ(display.reflectionVehicle, car->display);

    // The cinematic drives it, then gives it back: unbound and gone with its record.
    collection.Evaluate(0.0f, 0.0f);
    EXPECT_TRUE(collection.IsPlayerCarInCinematicMode());
    collection.ReleaseActor(0);
    EXPECT_EQ(collection.GetActor(0).car, nullptr);
    EXPECT_EQ(scenaric.localPlayer.carState, nullptr);
    EXPECT_EQ(OccupiedSlots(), 0u);
    EXPECT_EQ(cars.GetResourcesPool().count, 0u);
    EXPECT_EQ(display.reflectionVehicle, nullptr);
}

TEST_F(CinPlayerCarTest, APlayerWhoHasACarOrCannotHaveOneGetsNoSpawnedCar)
{
    // The player's own car is taken as it is and stays after the cinematic.
    CarState* own = cars.SpawnVehicle(1042, 0, 0, UINT64_MAX, CarSpawnParams::At(Matrix44{}), 5, 0, kSpawnPlayer);
    ASSERT_NE(own, nullptr);
    scenaric.localPlayer.carState = own;
    ASSERT_TRUE(BindActor("PLAYER_CAR"));
    EXPECT_EQ(collection.GetActor(0).car, own);
    collection.Reset();
    EXPECT_EQ(OccupiedSlots(), 1u << 5);
    cars.Release(own, false, false);
    scenaric.localPlayer.carState = nullptr;

    // No garage car, an empty slot, or the tutorial in its first steps: nothing to bind.
    GarageSlot empty;
    GameModeScene scene;
    const struct {
        GarageSlot* slot;
        int32_t tutorialStep;
    } cases[] = {{nullptr, 0}, {&empty, 0}, {&garageCar, 1}, {&garageCar, 7}};
    for (const auto& c : cases) {
        playerData.SetCurrentCarSlot(c.slot);
        scene.SetTutorialStep(c.tutorialStep);
        ASSERT_TRUE(BindActor("PLAYER_CAR")) << c.tutorialStep;
        EXPECT_EQ(collection.GetActorCount(), 0) << c.tutorialStep;
        EXPECT_EQ(OccupiedSlots(), 0u) << c.tutorialStep;
        collection.Reset();
    }
    // Past those steps the car comes.
    scene.SetTutorialStep(8);
    ASSERT_TRUE(BindActor("PLAYER_CAR"));
    EXPECT_NE(collection.GetActor(0).car, nullptr);
}

// A look-at camera on a node of the player's car: the eye is the node's place plus the
// node's IK offset and the authored one, taken again when the pending view is applied, after
// the car moved; the target on the actor itself is its place.
TEST_F(CinPlayerCarTest, ALookAtCameraOnACarNodeFollowsTheNodeAfterTheCarMoved)
{
    ASSERT_TRUE(BindActor("PLAYER_CAR", "FORK_FL", ""));
    ASSERT_EQ(collection.GetActorCount(), 1);
    CarState* car = collection.GetActor(0).car;
    ASSERT_NE(car, nullptr);
    ASSERT_NE(car->display, nullptr);
    collection.Evaluate(0.0f, 0.0f);
    const auto step = [&] {
        for (int i = 0; i < 2; ++i) {
            physics->Update(0.0f, 0.01f);
            cars.Update(0.0f, 0.01f);
            display.Update(0.0f, 0.01f);
        }
    };
    step();
    // The node's place in the car's space, placed by the car's read-back, 1 m higher.
    const auto nodeEye = [&](float* out) {
        float at[4];
        if (!GetVehiclePointPosition(car, car->display->bodyHierarchy, "FORK_FL", at))
            return false;
        const Matrix44& m = car->motion.worldTransform;
        out[0] = at[0] * m.row[0].x + at[1] * m.row[1].x + at[2] * m.row[2].x + m.row[3].x;
        out[1] = at[0] * m.row[0].y + at[1] * m.row[1].y + at[2] * m.row[2].y + m.row[3].y + 1.0f;
        out[2] = at[0] * m.row[0].z + at[1] * m.row[1].z + at[2] * m.row[2].z + m.row[3].z;
        return true;
    };
    float expected[3];
    collection.Evaluate(0.0f, 0.0f);
    // The car moves before the view is applied: the eye follows the node there.
    {
        PhysicsLock lock;
        Matrix44 moved = car->physicsVehicle->GetWorldMatrix();
        moved.row[3].x += 10.0f;
        car->physicsVehicle->Teleport(moved, true);
    }
    step();
    ASSERT_TRUE(nodeEye(expected));
    collection.ApplyPendingCamera();
    const CinView& view = collection.GetView();
    ASSERT_TRUE(view.valid);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(view.eye[c], expected[c], 1e-3f) << c;
    EXPECT_GT(view.eye[0], 10.0f) << "the node of the moved car";
    EXPECT_GT(std::fabs(view.eye[0] - car->motion.worldTransform.row[3].x), 0.5f) << "the node, not the car's place";
    // Without a node name the point is the actor's place as the clip set it.
    EXPECT_NEAR(view.target[0], 3.0f, 1e-3f);
    EXPECT_NEAR(view.target[2], 4.0f, 1e-3f);
}

} // namespace
