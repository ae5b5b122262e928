// The first-person walk's start: the candidates in their order, the search's rejections,
// early stop and ties against a scripted capsule, a real capsule settling in a box room, and
// the cursor's size.
#include "game/first_person_mode.h"

#include "game/scenaric/entity/entity_avatar.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "game/scene_car.h"
#include "game/scene_interior.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_resources.h"
#include "flash/gs_flash.h"
#include "support/driver_avatar_bank.h"
#include "support/log_capture.h"
#include "physics/gs_physics.h"
#include "physics/physics_tuning.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/camera_mouse.h"
#include "render/camera/gs_camera.h"
#include "render/render_3dg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

// A capsule over scripted floors: each candidate's x names its floor and how far a walk goes.
class ScriptedWalker : public FirstPersonWalker {
public:
    // The defaults describe a good floor: present, level, at height 0, with room to walk. A test
    // sets only what should make a candidate fail or score lower.
    struct Floor {
        bool present = true;
        float height = 0.0f;
        float normalY = 1.0f;
        float stride = 0.1f; // moved per walk step
    };
    std::map<float, Floor> floors;
    std::vector<float> tried;

    bool FloorBelow(const Vec4& point, float& height, Vec4& normal) override
    {
        // The order of the probes is kept so that a test can see where the search stopped.
        tried.push_back(point.x);
        // The lookup needs the exact x, which holds for the small whole numbers used here. An x
        // that was not scripted gets a default floor, because operator[] inserts one.
        const Floor& f = floors[point.x];
        height = f.height;
        normal = Vec4{0.0f, f.normalY, 0.0f, 0.0f};
        return f.present;
    }
    void Place(const Vec4& position) override
    {
        // Placing the capsule starts a new measurement, so the distance walked from one candidate
        // does not count for the next.
        at = position;
        moved = 0.0f;
    }
    void Walk(const Vec4& velocity, float) override
    {
        // A call without horizontal velocity, such as one that lets the capsule settle, adds
        // nothing. Otherwise the stride is added whatever the speed, direction or time step.
        if (velocity.x != 0.0f || velocity.z != 0.0f)
            moved += floors[at.x].stride;
    }
    bool IsSupported() const override { return true; }
    // The distance walked always shows along z, whichever way the walk was headed. Only its length
    // matters to the scripted scores.
    Vec4 Position() const override { return Vec4{at.x, at.y, at.z + moved, 1.0f}; }

private:
    Vec4 at;
    float moved = 0.0f;
};

} // namespace

TEST(FirstPersonStart, TheCandidatesComeInTheirOrderAndACameraAtTheOriginStartsAtTheHull)
{
    const Vec4 hullMin = {-4, 0, -2, 1}, hullMax = {4, 3, 2, 1}, origin = {10, 0, 10, 1};
    const std::vector<FirstPersonCandidate> all =
        BuildFirstPersonCandidates(Vec4{0, 1.5f, 5, 1}, Vec4{0, 1.5f, 0, 1}, true, hullMin, hullMax, origin);
    std::vector<std::string> labels;
    for (const FirstPersonCandidate& c : all)
        labels.push_back(c.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"ahead of the camera", "ahead of the camera", "render camera",
                                                "hull centre", "hull ring", "hull ring", "hull ring", "hull ring",
                                                "interior origin"}));
    // The camera stands at z 5 and looks towards z 0, so the first two points lie 3 and 1.5 ahead
    // of it, at z 2 and z 3.5, with the farther one tried first.
    EXPECT_FLOAT_EQ(all[0].point.z, 2.0f);
    EXPECT_FLOAT_EQ(all[1].point.z, 3.5f);
    // The ring lies halfway between the hull's centre and its sides: the half sizes are 4 in x and
    // 2 in z, which gives x 2 here and z -1 for the last ring point.
    EXPECT_FLOAT_EQ(all[4].point.x, 2.0f);
    EXPECT_FLOAT_EQ(all[7].point.z, -1.0f);
    EXPECT_FLOAT_EQ(all[8].point.y, 2.0f);

    const std::vector<FirstPersonCandidate> atOrigin =
        BuildFirstPersonCandidates(Vec4{0.5f, 0.5f, 0, 1}, Vec4{0, 0, 5, 1}, true, hullMin, hullMax, origin);
    // This camera is about 0.7 from the world origin and is taken as not placed, so neither its
    // own position nor the points ahead of it are offered.
    EXPECT_STREQ(atOrigin.front().label, "hull centre");
    // A camera looking straight down has no horizontal view: only its own place.
    const std::vector<FirstPersonCandidate> down =
        BuildFirstPersonCandidates(Vec4{0, 5, 5, 1}, Vec4{0, 0, 5, 1}, false, hullMin, hullMax, origin);
    // The hull flag is false here, so the centre and ring points drop out as well as the points
    // ahead.
    ASSERT_EQ(down.size(), 2u);
    EXPECT_STREQ(down[0].label, "render camera");
}

TEST(FirstPersonStart, FloorsTooDeepOrSteepAreRejectedAGoodScoreStopsAndTiesKeepTheEarlier)
{
    ScriptedWalker walker;
    walker.floors[1] = {true, -6.5f, 1.0f, 0.1f}; // 6.5 below
    // A normal with y 0.7 tilts the floor by about 45.6 degrees from level.
    walker.floors[2] = {true, 0.0f, 0.7f, 0.1f};  // too steep
    walker.floors[3] = {false};
    // The scripted scores come to 40 times the stride: 0.01 gives 0.4, which is kept as the best
    // so far, and 0.04 gives 1.6, which is enough to stop.
    walker.floors[4] = {true, 0.0f, 1.0f, 0.01f}; // scores 0.4
    walker.floors[5] = {true, 0.0f, 1.0f, 0.01f}; // the same: the earlier stays
    walker.floors[6] = {true, 0.0f, 1.0f, 0.04f}; // scores 1.6: the search ends here
    walker.floors[7] = {true, 0.0f, 1.0f, 1.0f};
    std::vector<FirstPersonCandidate> candidates;
    const char* labels[] = {"deep", "steep", "none", "small", "same", "good", "better"};
    // The x of each candidate is its place in the list plus one, which picks the floor of the same
    // number.
    for (int i = 0; i < 7; ++i)
        candidates.push_back({Vec4{float(i + 1), 0.0f, 0.0f, 1.0f}, labels[i]});
    const FirstPersonStart fallback{Vec4{0, 1, 0, 1}, "interior origin (nothing validated)"};

    // The first five hold no score high enough to stop early, so the whole list is walked and the
    // tie at 0.4 decides between "small" and "same".
    FirstPersonStart start = SearchFirstPersonStart(walker, {candidates.begin(), candidates.begin() + 5}, fallback);
    EXPECT_EQ(start.label, "small");
    start = SearchFirstPersonStart(walker, candidates, fallback);
    EXPECT_EQ(start.label, "good");
    // Floor 7 has the longest stride and would win if it were probed. That the last probe was at x
    // 6 shows the search ended on the first good score.
    EXPECT_EQ(walker.tried.back(), 6.0f);
    // Nothing qualifies: the default stays.
    start = SearchFirstPersonStart(walker, {candidates.begin(), candidates.begin() + 3}, fallback);
    EXPECT_EQ(start.label, "interior origin (nothing validated)");
}

namespace {

constexpr float kRoomHalf = 5.0f, kRoomTop = 3.0f;

// An interior whose render instance is a floor of 10 x 10 at height 0 with walls 3 high
// around it, standing at its world position.
class BoxRoomInterior : public SceneInterior {
public:
    BoxRoomInterior()
    {
        const float h = kRoomHalf, top = kRoomTop;
        // Points 0 to 3 are the floor's corners and 4 to 7 stand above them in the same order, so
        // corner i has its top at i + 4.
        vertices = {-h, 0, -h, h, 0, -h, h, 0, h, -h, 0, h, -h, top, -h, h, top, -h, h, top, h, -h, top, h};
        // The floor takes two triangles and each of the four walls two more, 10 in all, with no
        // ceiling. The winding makes the floor face up and the walls face into the room; new
        // triangles should keep to that.
        indices = {0, 2, 1, 0, 3, 2, 0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
        // A room in another state is not entered, so the test that needs a refusal changes this
        // field afterwards.
        state = FirstPersonMode::kBuiltState;
    }
    bool GetRenderTriangles(TriangleMesh& mesh, Vec4& worldPosition) const override
    {
        mesh.positions = vertices;
        mesh.indices = indices;
        worldPosition = position;
        return !vertices.empty();
    }
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    Vec4 position{0, 0, 0, 1};
};

// A physics service without its thread.
class FirstPersonPhysicsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tuning values are globals and have to be set before Init. TearDown resets them after
        // the release so that they do not leak into other tests.
        physicsThreadMode = 0;
        physicsRate = 100;
        ASSERT_TRUE(physics.Init(nullptr));
    }
    void TearDown() override
    {
        physics.Release();
        ResetPhysicsTuning();
    }
    GSPhysics physics;
};

} // namespace

TEST_F(FirstPersonPhysicsTest, TabEntersABuiltRoomOnItsFloorAndLeavesAgainButNotWhileBlocked)
{
    GSCamera cameras;
    BoxRoomInterior room;
    {
        FirstPersonMode walk;
        // TAB with the options menu open (blocked) does nothing.
        walk.ApplyInput(&room, nullptr, true, false, true, 0.02f);
        EXPECT_FALSE(walk.IsActive());
        // The three flags are TAB, click and blocked, in that order, so this is the same key press
        // as above without the block.
        walk.ApplyInput(&room, nullptr, true, false, false, 0.02f);
        ASSERT_TRUE(walk.IsActive());
        EXPECT_EQ(walk.GetHullTriangles(), 10u);
        // rfind with position 0 can match only at the start, so this asks whether the label begins
        // with "hull" and accepts both the centre and the ring.
        EXPECT_EQ(walk.GetStartLabel().rfind("hull", 0), 0u) << walk.GetStartLabel();
        EXPECT_NEAR(walk.GetEyePosition().y, 0.0f, 0.3f);
        // The walk owns one physics probe while it is active, and leaving has to remove it, as the
        // count of 0 further down checks.
        EXPECT_EQ(physics.GetProbeCount(), 1u);
        // A click without a hovered car picks nothing; a hovered car is picked for one frame.
        walk.ApplyInput(&room, nullptr, false, true, false, 0.02f);
        EXPECT_EQ(walk.clickedCar, -1);
        // The hovered car is set by hand because no scene cars are passed in. The click copies it,
        // and the next frame without a click sets the picked car back to -1.
        walk.hoveredCar = 2;
        walk.ApplyInput(&room, nullptr, false, true, false, 0.02f);
        EXPECT_EQ(walk.clickedCar, 2);
        walk.ApplyInput(&room, nullptr, false, false, false, 0.02f);
        EXPECT_EQ(walk.clickedCar, -1);
        walk.ApplyInput(&room, nullptr, true, false, false, 0.02f);
        EXPECT_FALSE(walk.IsActive());
        EXPECT_EQ(physics.GetProbeCount(), 0u);
        // A room that is not built yet is not entered.
        room.state = 2;
        walk.ApplyInput(&room, nullptr, true, false, false, 0.02f);
        EXPECT_FALSE(walk.IsActive());
    }
}

TEST_F(FirstPersonPhysicsTest, ACapsuleSettlesInABoxRoomOnARoomCandidate)
{
    const float h = kRoomHalf, top = kRoomTop;
    const BoxRoomInterior box;
    const std::vector<float>& vertices = box.vertices;
    const std::vector<uint32_t>& indices = box.indices;
    const int owner = 0;
    const BodyID room = physics.InstallStaticMesh(&owner, vertices.data(), 8, indices.data(), uint32_t(indices.size()), 7);
    ASSERT_FALSE(room.IsInvalid());
    CharacterProbe* probe =
        physics.CreateCharacterProbe(Vec4{0, 1, 0, 1}, PhysicsFirstPersonWalker::kRadius,
                                     PhysicsFirstPersonWalker::kHeight, PhysicsFirstPersonWalker::kMaxSlope);
    ASSERT_NE(probe, nullptr);
    physics.SetProbeBody(probe, room);
    PhysicsFirstPersonWalker walker(physics, probe);
    // Both camera vectors are zero, so the camera gives no candidates and the list starts with the
    // hull. The interior's origin is put at height -20, where the room has no floor.
    const std::vector<FirstPersonCandidate> candidates = BuildFirstPersonCandidates(
        Vec4{}, Vec4{}, true, Vec4{-h, 0, -h, 1}, Vec4{h, top, h, 1}, Vec4{0, -20, 0, 1});
    const FirstPersonStart start =
        SearchFirstPersonStart(walker, candidates, {Vec4{0, -19, 0, 1}, "interior origin (nothing validated)"});
    // The origin lies under the room: a point of the room's hull wins.
    EXPECT_EQ(start.label.rfind("hull", 0), 0u) << start.label;
    EXPECT_NEAR(start.eye.y, 0.0f, 0.3f);
    physics.RemoveProbe(probe);
}

TEST_F(FirstPersonPhysicsTest, TheDriverAvatarHidesWhileWalkingAndLeavingGivesBackWhatEnteringChanged)
{
    GSCamera cameras;
    BoxRoomInterior room;
    testsupport::DriverAvatarBank driverBank;
    ScenaricAvatarBank& avatars = driverBank.avatars;
    GSScenaric scenaric;
    scenaric.avatarBank = &avatars;
    gpScenaric = &scenaric;
    EntityAvatar* driver = avatars.AcquireAvatar(1, EntityAvatar::kKindPlayerDriver);
    ASSERT_NE(driver, nullptr);
    // The avatar must be visible beforehand, otherwise hiding it would change nothing and Leave
    // would have nothing to give back.
    driver->SetVisible(true);
    EntityCinematic scene;
    // The flag is set in advance so that its absence after Leave shows that the walk cleared it.
    scene.flags = EntityCinematic::kFlagFinished;
    // The flag belongs to a global, so its earlier value is remembered and compared with, instead
    // of assuming the movies were running.
    const bool suspended = gFlash.moviesSuspended;
    {
        testsupport::StderrLog log;
        FirstPersonMode walk;
        ASSERT_TRUE(walk.Enter(&room, &scene));
        EXPECT_FALSE(driver->IsVisible());
        EXPECT_EQ(driver->firstPersonHidden, 1);
        EXPECT_EQ(walk.GetHiddenAvatarCount(), 1u);
        EXPECT_TRUE(gFlash.moviesSuspended);
        walk.Leave();
        const std::string text = log.Stop();
        EXPECT_NE(text.find("First person: hid 1 avatar(s)"), std::string::npos) << text;
        EXPECT_NE(text.find("First person: left"), std::string::npos) << text;
        EXPECT_TRUE(driver->IsVisible());
        EXPECT_EQ(driver->firstPersonHidden, 0);
        EXPECT_EQ(scene.flags & EntityCinematic::kFlagFinished, 0);
        EXPECT_EQ(gFlash.moviesSuspended, suspended);
        EXPECT_EQ(physics.GetProbeCount(), 0u);
    }
    // The global points at a local of this test and must be cleared before that object goes out of
    // scope.
    gpScenaric = nullptr;
}

TEST_F(FirstPersonPhysicsTest, TheRayAlongTheLookFindsALoadedSceneCarWithinFiveUnits)
{
    GSCamera cameras;
    BoxRoomInterior room;
    // Entry 0 still loads, entry 1 is a built car 3 units east, entry 2 a built car 10 units
    // north.
    static CarState states[2];
    static PhysicsVehicle vehicles[2];
    vehicles[0].chassis = physics.CreateKinematicSphere(Vec4{3, 1.5f, 0, 1}, 0.5f, 1, 1, false, false);
    vehicles[1].chassis = physics.CreateKinematicSphere(Vec4{0, 1.5f, 10, 1}, 0.5f, 1, 1, false, false);
    ASSERT_FALSE(vehicles[0].chassis.IsInvalid());
    for (int i = 0; i < 2; ++i)
        states[i].physicsVehicle = &vehicles[i];
    // These are static because the lambdas below capture nothing and can reach only variables with
    // static storage.
    static VehicleResources resources[3];
    static int32_t loadedCar[3];
    static int next = 0;
    // The initialiser of a static runs once per process, so the counter is set back by hand for a
    // repeated run of the test.
    next = 0;
    SceneCarServices& services = GetSceneCarServices();
    services.allocResources = [] { return &resources[next++ % 3]; };
    services.freeResources = [](VehicleResources*) {};
    services.loadResources = [](VehicleResources* r, int32_t carId, int32_t) {
        loadedCar[r - resources] = carId;
        return true;
    };
    // The slot's place in the array finds the car it was asked to load. Car 41 stays in the
    // loading state for good, which keeps entry 0 without a built car.
    services.isLoaded = [](VehicleResources* r) { return loadedCar[r - resources] != 41; };
    services.isLoading = [](VehicleResources* r) { return loadedCar[r - resources] == 41; };
    services.unloadResources = [](VehicleResources*) {};
    // Cars 42 and 43 map to states 0 and 1. Car 41 would give index -1, so it must not reach this
    // call, and it does not because it never counts as loaded.
    services.buildCar = [](VehicleResources* r, const Matrix44&) { return &states[loadedCar[r - resources] - 42]; };
    services.releaseCar = [](CarState*) {};
    services.cinematicPlaying = [] { return false; };
    services.indoorScene = [] { return true; };
    // Restores the global services when the test ends, also when an ASSERT returns early. It is
    // declared before the cars and the walk, so those are destroyed first, while the fake services
    // are still in place.
    struct ServicesBack {
        ~ServicesBack() { GetSceneCarServices() = SceneCarServices{}; }
    } servicesBack;
    SceneCar cars;
    cars.AddCar(41, -1, -1, -1);
    cars.AddCar(42, -1, -1, -1);
    cars.AddCar(43, -1, -1, -1);
    cars.SelectStreamWindow(0);
    cars.Update(0.0f);
    ASSERT_EQ(cars.GetCarState(0), nullptr);
    ASSERT_EQ(cars.GetCarState(1), &states[0]);
    std::vector<uint32_t> bodies;
    std::vector<int32_t> indices;
    // The two lists run in parallel: each index names the entry whose body stands at the same
    // place. Entry 0 has no body and is skipped, so the indices begin at 1.
    CollectSceneCarBodies(&cars, bodies, &indices);
    EXPECT_EQ(bodies, (std::vector<uint32_t>{vehicles[0].chassis.GetIndexAndSequenceNumber(),
                                             vehicles[1].chassis.GetIndexAndSequenceNumber()}));
    EXPECT_EQ(indices, (std::vector<int32_t>{1, 2}));

    FirstPersonMode walk;
    walk.UpdateHoveredCar(&cars);
    EXPECT_EQ(walk.hoveredCar, -1); // not walking
    ASSERT_TRUE(walk.Enter(&room, nullptr));
    CameraFirstPerson& camera = *walk.GetCamera();
    // The east car is a sphere of radius 0.5 centred at x 3, so its surface is 2.5 from x 0 and
    // 5.5 from x -3, past the reach of 5. The second case looks north, where the other car's
    // surface is 9.5 away.
    const struct {
        Vec4 position, target;
        int32_t hovered;
    } cases[] = {
        {{0, 1.5f, 0, 1}, {1, 1.5f, 0, 1}, 1},   // 2.5 ahead
        {{0, 1.5f, 0, 1}, {0, 1.5f, 1, 1}, -1},  // looking away
        {{-3, 1.5f, 0, 1}, {-2, 1.5f, 0, 1}, -1}, // 5.5 ahead: out of reach
    };
    for (const auto& c : cases) {
        // The camera is moved directly, so the ray is tested without the capsule having to walk
        // there.
        camera.position = c.position;
        camera.target = c.target;
        walk.UpdateHoveredCar(&cars);
        EXPECT_EQ(walk.hoveredCar, c.hovered) << c.target.x << " " << c.target.z;
    }
    walk.Leave();
    EXPECT_EQ(walk.hoveredCar, -1);
}

// Inside an interior the camera service overrides its planes (bit 1 of its service flags):
// the walk's input is held by the view flags' bit 1, not by that.
TEST(FirstPersonInput, AnInteriorsPlaneOverridesDoNotHoldTheWalkButTheViewFlagDoes)
{
    // FirstPersonInputBlocked takes no argument, so the camera service has to exist before the
    // call and its flags are what the answer depends on.
    GSCamera cameras;
    cameras.serviceFlags = GSCamera::kOverrideOutdoorPlanes | GSCamera::kOverrideIndoorPlanes | GSCamera::kInInterior;
    EXPECT_FALSE(FirstPersonInputBlocked());
    cameras.viewFlags |= GSCamera::kViewFreeCameraRestricted;
    EXPECT_TRUE(FirstPersonInputBlocked());
}
