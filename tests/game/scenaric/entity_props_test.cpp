// The prop entities: the flag's cloth grid and pins, the locked barrier's drop, the lit prop's
// draw lists, the scenario pedestrian's still behaviour and the microphone's listener.
#include "audio/gs_audio.h"
#include "audio/implementation/ka_audio.h"
#include "game/cinematic/cin_res_collection.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "game/scenaric/entity/entity_flag.h"
#include "game/scenaric/entity/entity_pedestrian.h"
#include "game/scenaric/entity/entity_props.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/ik_offset_db.h"
#include "game/vehicle/car_state.h"
#include "physics/gs_cloth_system.h"
#include "support/draw_test_material.h"
#include "world/gs_pedestrians.h"
#include "world/gs_world_streaming.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

// The hook lambdas of the barrier test capture nothing and read these two variables, so the test
// changes what the hooks answer by assigning here between updates.
uint8_t gPropsUnlock = 0;
int32_t gPropsMode = 1;

// The pinned vertices of a cloth, by (column, row).
std::vector<std::pair<int32_t, int32_t>> PropsPinned(ClothInstance& cloth)
{
    // Filled row by row, left to right within a row. The expected lists are compared as ordered
    // vectors, so they have to name their vertices in this same order.
    std::vector<std::pair<int32_t, int32_t>> pinned;
    for (int32_t r = 0; r < cloth.rows; ++r)
        for (int32_t c = 0; c < cloth.columns; ++c)
            if (cloth.Particle(c, r).flags & ClothInstance::kPinned)
                pinned.push_back({c, r});
    return pinned;
}

} // namespace

TEST(PropFlag, TheGridFollowsTheLongerSideAndPinModesMarkTheirVertices)
{
    // The longer side gets 8 cells and the shorter one its share of 8, but not fewer than 3: 4 x 2
    // gives 8 * 2 / 4 = 4 rows, while 10 x 1 would give 0.8 and is held at 3. A square gets 8 both
    // ways.
    struct Grid {
        float width, height;
        int32_t columns, rows;
    } grids[] = {{4, 2, 8, 4}, {10, 1, 8, 3}, {2, 4, 4, 8}, {1, 1, 8, 8}, {1, 10, 3, 8}};
    for (const Grid& g : grids) {
        int32_t columns = 0, rows = 0;
        EntityFlag::GridFor(g.width, g.height, &columns, &rows);
        EXPECT_EQ(columns, g.columns) << g.width << " x " << g.height;
        EXPECT_EQ(rows, g.rows) << g.width << " x " << g.height;
    }

    GSClothSystem cloths;
    // The flags below are handed no pointer to the cloth system, so it has to be up before the
    // first Register. It is released only after the last flag has given its cloth back.
    ASSERT_TRUE(cloths.Init(nullptr));
    // A flag without a material gets no cloth (and pins nothing in an empty grid).
    {
        EntityFlag bare;
        bare.size[0] = 4.0f;
        bare.size[1] = 2.0f;
        bare.Register(nullptr);
        EXPECT_EQ(bare.cloth, nullptr);
        // The null pointer alone would not show a slot taken and forgotten; the first slot still
        // being free does.
        EXPECT_EQ(cloths.GetSlot(0).state, ClothInstance::kFree);
    }
    testsupport::DrawTestMaterial material;
    using Pins = std::vector<std::pair<int32_t, int32_t>>;
    // For the 8 x 4 grid the corners are columns 0 and 7 in rows 0 and 3. Mode 0 pins the two ends
    // of column 0, mode 1 adds the far end of row 0, and mode 2 takes all four corners. With whole
    // edges, mode 0 fills in rows 1 and 2 of column 0. Mode 5 pins nothing even then.
    struct Pin {
        uint32_t mode;
        bool wholeEdges;
        Pins pinned;
    } pins[] = {
        {2, false, {{0, 0}, {7, 0}, {0, 3}, {7, 3}}},
        {0, false, {{0, 0}, {0, 3}}},
        {1, false, {{0, 0}, {7, 0}, {0, 3}}},
        {0, true, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}},
        {5, true, {}},
    };
    for (const Pin& p : pins) {
        // Size, pin mode and material are set before Register, because that is where the grid is
        // sized and the pins are marked. A new flag for each case keeps pins from carrying over.
        EntityFlag flag;
        flag.size[0] = 4.0f;
        flag.size[1] = 2.0f;
        flag.pinMode = p.mode;
        flag.pinWholeEdges = p.wholeEdges;
        flag.material = material.Get();
        flag.Register(nullptr);
        ASSERT_NE(flag.cloth, nullptr);
        EXPECT_EQ(flag.cloth->columns, 8);
        EXPECT_EQ(flag.cloth->rows, 4);
        EXPECT_EQ(PropsPinned(*flag.cloth), p.pinned) << "mode " << p.mode << " whole " << p.wholeEdges;
        // Row 3 of a matrix is the translation. Moving the registered flag has to carry the
        // cloth's anchor along, which the y of 4 shows.
        Matrix44 moved;
        moved.row[3] = Vec4{3, 4, 5, 1};
        flag.SetTransform(moved, true);
        EXPECT_FLOAT_EQ(flag.cloth->anchor.y, 4.0f);
        flag.Deactivate();
        EXPECT_EQ(flag.cloth, nullptr);
    }
    cloths.Release();
}

TEST(PropBarrier, AnUnlockedBarrierDropsAndALockedOneReturnsOutsideMissions)
{
    // Both hook sets are references to shared objects, so whatever is assigned here stays in force
    // for later code until the end of the test puts the defaults back.
    PropEntityHooks& hooks = GetPropEntityHooks();
    AvatarModeHooks& modes = GetAvatarModeHooks();
    hooks.barrierUnlock = [](uint32_t) { return gPropsUnlock; };
    modes.gameModeId = [] { return gPropsMode; };
    EntityLockedBarrier barrier;
    barrier.barrierKind = 1;
    Matrix44 placed;
    placed.row[3] = Vec4{10, 2, -4, 1};
    // This sets the place the barrier returns to: storedPosition keeps y = 2 while the world
    // matrix goes down and comes back.
    barrier.SetTransform(placed, true);

    gPropsUnlock = 1;
    barrier.Update(nullptr, 0.02f, 0.0);
    EXPECT_FLOAT_EQ(barrier.world.row[3].y, 2.0f - 100.0f);
    // The drop is measured from the stored place and not from the current one. A second update
    // therefore stays at 2 - 100 = -98 instead of going on to -198.
    barrier.Update(nullptr, 0.02f, 0.0);
    EXPECT_FLOAT_EQ(barrier.world.row[3].y, -98.0f) << "stays below";
    EXPECT_FLOAT_EQ(barrier.storedPosition.y, 2.0f);

    // Locked again, but with game mode 5, so the lock alone does not bring the barrier back. Only
    // the change to mode 1 further down does.
    gPropsUnlock = 0;
    gPropsMode = 5;
    barrier.Update(nullptr, 0.02f, 0.0);
    EXPECT_FLOAT_EQ(barrier.world.row[3].y, -98.0f) << "a mission keeps it away";
    gPropsMode = 1;
    barrier.Update(nullptr, 0.02f, 0.0);
    EXPECT_FLOAT_EQ(barrier.world.row[3].y, 2.0f);
    EXPECT_FLOAT_EQ(barrier.world.row[3].x, 10.0f);
    EXPECT_TRUE(barrier.inPlace);

    // Another kind is never in the way.
    EntityLockedBarrier other;
    // The hooks still answer locked and mode 1, the very state in which the kind 1 barrier was in
    // place, so the kind is the only thing that differs.
    other.barrierKind = 3;
    other.SetTransform(placed, true);
    other.Update(nullptr, 0.02f, 0.0);
    EXPECT_FALSE(other.inPlace);
    hooks = PropEntityHooks{};
    modes = AvatarModeHooks{};
}

TEST(PropItac, TheDrawListFollowsTheSceneModeAndTheFlags)
{
    PropEntityHooks& hooks = GetPropEntityHooks();
    AvatarModeHooks& modes = GetAvatarModeHooks();
    // Static, because a lambda without captures can use static locals but not ordinary ones.
    static bool bit1 = false, pass = false, intro = false;
    hooks.sceneModeBit1 = [] { return bit1; };
    hooks.introStates = [] { return intro; };
    modes.scenePass = [] { return pass; };
    // A scene pass together with flagB gives 50 whatever bit1 says. Otherwise bit1 decides between
    // 43 and 60, and 60 becomes 63 only when the intro state and flagA are both set. The near
    // misses, such as flagB without a pass, fall back to the plain list.
    struct Case {
        bool bit1, pass, intro, flagA, flagB;
        int32_t list;
    } cases[] = {
        {false, false, false, false, true, 43}, {false, true, false, false, true, 50},
        {false, true, false, false, false, 43}, {true, true, false, false, true, 50},
        {true, false, false, false, false, 60}, {true, false, true, true, false, 63},
        {true, false, true, false, false, 60},
    };
    for (const Case& c : cases) {
        bit1 = c.bit1;
        pass = c.pass;
        intro = c.intro;
        EntityItac prop;
        prop.flagA = c.flagA;
        prop.flagB = c.flagB;
        EXPECT_EQ(prop.ChooseDrawList(), c.list) << c.bit1 << c.pass << c.intro << c.flagA << c.flagB;
    }
    hooks = PropEntityHooks{};
    modes = AvatarModeHooks{};
}

TEST(PropPedestrian, AStillPedestrianKeepsItsTransformAndTakesNoPooledObjects)
{
    GSPedestrians pedestrians;
    ASSERT_TRUE(pedestrians.Init(nullptr));
    Matrix44 placed;
    placed.row[3] = Vec4{7, 1, 9, 1};
    // Behaviour 2 is the still one. 0 runs through the same steps as the counterpart that does
    // take a display and an animator.
    for (uint32_t behaviour : {2u, 0u}) {
        EntityPedestrian pedestrian;
        pedestrian.behaviourWord = behaviour;
        pedestrian.behaviourValue = 6;
        pedestrian.SetTransform(placed, true);
        // The copy is the live pedestrian. With original and copy both alive the count is 1, so
        // the original holds no display of its own.
        EntityPedestrian copy;
        pedestrian.CopyTo(copy);
        EXPECT_FLOAT_EQ(copy.world.row[3].z, 9.0f);
        EXPECT_EQ(copy.display != nullptr, behaviour != 2) << behaviour;
        EXPECT_EQ(copy.animator != nullptr, behaviour != 2) << behaviour;
        EXPECT_EQ(pedestrians.CountDisplaysInUse(), behaviour != 2 ? 1u : 0u);
        if (copy.display) {
            // The owner is the count in use before; the parts draw variants modulo their files,
            // the model matches the behaviour value.
            EXPECT_EQ(copy.display->ownerId, 0);
            const PedestrianDescription& d = copy.display->description;
            for (int32_t i = 0; i < 5; ++i)
                EXPECT_EQ(d.slots[i].mode, 2) << i;
            EXPECT_EQ(d.modelMode, PedestrianDescription::kModelByValue);
            EXPECT_EQ(d.matchValue, 6);
            EXPECT_LE(d.group, 1);
        }
        // Detaching gives the display back to the pool. The next round relies on it, since the
        // owner number is expected to start from a count of 0.
        copy.DetachPhysics();
        EXPECT_EQ(copy.display, nullptr);
        EXPECT_EQ(pedestrians.CountDisplaysInUse(), 0u);
    }
    pedestrians.Release();
}

TEST(PropMicro, TheListenerMicrophonePutsTheListenerAtItsPlacePlusTheOrigin)
{
    GSAudio audio;
    // A streaming service of the test's own, so that the shared one keeps its state.
    GSWorldStreaming* const shared = std::exchange(gpWorldStreaming, nullptr);
    auto streaming = std::make_unique<GSWorldStreaming>();
    streaming->Init(nullptr);
    // With this origin the pose x of 1010 becomes 1010 - 1000 = 10 in the world, and the listener
    // gets the origin added back, 10 + 1000 = 1010. For z it is -480 + 500 = 20, then 20 - 500 =
    // -480.
    streaming->SetOriginDirectly({1000.0f, 0.0f, -500.0f, 0.0f});
    CinResCollection collection;
    EntityMicro micro;
    collection.SetListenerEntity(&micro);
    CinematicPose pose;
    pose.position[0] = 1010.0f;
    pose.position[1] = 3.0f;
    pose.position[2] = -480.0f;
    micro.ApplyCinematicPose(pose, &collection);
    EXPECT_TRUE(micro.isListener);
    EXPECT_FLOAT_EQ(micro.world.row[3].x, 10.0f) << "the origin taken off";
    EXPECT_FLOAT_EQ(gAudioListener.position[0], 1010.0f);
    EXPECT_FLOAT_EQ(gAudioListener.position[1], 3.0f);
    EXPECT_FLOAT_EQ(gAudioListener.position[2], -480.0f);
    // The pose was given a position only, so the listener faces along z with y up.
    EXPECT_FLOAT_EQ(gAudioListener.forward[2], 1.0f);
    EXPECT_FLOAT_EQ(gAudioListener.up[1], 1.0f);

    // Not the collection's listener: the listener stays where it is.
    collection.SetListenerEntity(nullptr);
    // A listener that still followed the microphone would move to 0 here, so the old 1010 below
    // proves that nothing was written.
    pose.position[0] = 0.0f;
    micro.ApplyCinematicPose(pose, &collection);
    EXPECT_FALSE(micro.isListener);
    EXPECT_FLOAT_EQ(gAudioListener.position[0], 1010.0f);
    // The test's own service is destroyed before the shared pointer goes back, so nothing its
    // destruction does to the global can undo the restore.
    streaming.reset();
    gpWorldStreaming = shared;
}

// Goods on a seat sit where the car's record lifts and moves the passenger seat, and ride
// along the car's axes.
TEST(PropGoods, TheGoodsSitAtThePassengerSeatValuesAndRideWithTheCar)
{
    GSScenaric service;
    ASSERT_TRUE(service.ikOffsets.InitRecords({IKVehicleRow{10, false}}));
    // The lookup returns a read-only record. The test casts that away to fill in the seat values,
    // which has to happen before AttachToCar reads them.
    auto* record = const_cast<IKCarRecord*>(service.ikOffsets.FindVehicle(10, false));
    ASSERT_NE(record, nullptr);
    record->extraValues[0] = 0.3f;
    record->extraValues[1] = -0.2f;
    CarState car;
    car.carId = 10;
    // Turned a quarter about y: the car's z axis is the world's x.
    car.motion.worldTransform.row[0] = {0, 0, -1, 0};
    car.motion.worldTransform.row[2] = {1, 0, 0, 0};
    car.motion.worldTransform.row[3] = {100, 5, 50, 1};
    EntityPassengerGoodies goods;
    goods.AttachToCar(&car);
    ASSERT_TRUE(goods.IsRiding());
    EXPECT_FLOAT_EQ(goods.seatOffset.y, 0.3f);
    EXPECT_FLOAT_EQ(goods.seatOffset.z, -0.2f);
    // The offset (0, 0.3, -0.2) is turned by the car's rows: -0.2 along row 2, which is (1, 0, 0),
    // takes x from 100 to 99.8, and the lift takes y from 5 to 5.3. Added along the world's axes
    // it would have changed z to 49.8 instead.
    goods.Update(nullptr, 0.016f, 0.0);
    EXPECT_FLOAT_EQ(goods.world.row[3].x, 100.0f - 0.2f);
    EXPECT_FLOAT_EQ(goods.world.row[3].y, 5.3f);
    EXPECT_FLOAT_EQ(goods.world.row[3].z, 50.0f);
}
