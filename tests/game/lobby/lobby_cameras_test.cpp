// The lobby's preview cameras over fake checkpoints, roads, streaming, fades and a clock: the
// start orbit's circle and its fade after the area loads, the players view's sway, the fly-by's
// speed and loop over the checkpoints, and the route preview's walk along the roads over the
// checkpoints, its restart, its automatic speed and pedals.
#include "game/lobby/lobby_cameras.h"

#include "config/gs_config.h"
#include "game/lobby/gm_lobby.h"
#include "game/scenaric/entity/entity_check_point.h"
#include "game/scenaric/entity/entity_volume.h"
#include "game/scenaric/gs_scenaric.h"
#include "input/gs_device.h"
#include "input/input_config.h"
#include "input/ka_dev.h"

#include "../../ai/road_network_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace {

// Replaces the cameras' global hooks with fakes backed by its own fields: a test sets the
// checkpoints, the loaded flag, the clock and the pedal, steps a camera, then reads back the eye,
// target, field of view, fades and visibility it recorded. The lambdas capture `this`, so a rig
// must stay at its address and be declared before the camera that uses it, which makes it outlive
// that camera. The hooks are shared by the whole process, so two rigs alive at once would
// overwrite one another.
struct CameraRig {
    std::map<int32_t, Matrix44> checkpoints;
    int32_t last = 0;
    bool loaded = false;
    bool listOpen = false;
    float pedal = 0.0f;
    uint32_t now = 0;
    std::map<int32_t, bool> visible;
    Vec4 eye, target;
    float fov = 0.0f;
    int32_t fadesIn = 0;
    // Fade callbacks are kept here instead of being run, so a test can look at the state while the
    // fade is pending and choose the moment it ends.
    std::vector<std::function<void()>> completions;

    CameraRig()
    {
        LobbyCameraHooks& h = GetLobbyCameraHooks();
        h.checkpoint = [this](int32_t i, Matrix44& out) {
            auto it = checkpoints.find(i);
            // A missing index answers false and leaves the output untouched, which is how a test
            // without checkpoint 1 drives the cameras to their fallback position.
            if (it == checkpoints.end())
                return false;
            out = it->second;
            return true;
        };
        h.lastCheckpoint = [this] { return last; };
        h.areaLoaded = [this](const Vec4&) { return loaded; };
        h.positionStreamed = [this](const Vec4&) { return loaded; };
        // A straight road along x through every point.
        h.nearestRoad = [](const Vec4& p, Vec4& road, Vec4& tangent) {
            road = {p.x, 0.0f, 0.0f, 1.0f};
            tangent = {1.0f, 0.0f, 0.0f, 0.0f};
            return true;
        };
        h.placeCamera = [this](const Vec4& e, const Vec4& t) {
            eye = e;
            target = t;
        };
        h.fieldOfView = [this](float f) { fov = f; };
        h.streamPosition = [](const Vec4&) {};
        h.worldPosition = [] { return Vec4{100.0f, 0.0f, 200.0f, 1.0f}; };
        h.fade = [this](uint32_t set, uint32_t, float, std::function<void()> done) {
            // The set is tested as a bit mask, so a fade-out is not counted but its completion is
            // still collected below.
            if (set & kLobbyFadeIn)
                ++fadesIn;
            if (done)
                completions.push_back(std::move(done));
        };
        h.vehicleListOpen = [this] { return listOpen; };
        h.accelerate = [this] { return pedal; };
        h.brake = [] { return 0.0f; };
        h.nowMs = [this] { return now; };
        // Each checkpoint's trigger volume: a column 6 units round its position.
        h.crossesCheckpoint = [this](int32_t i, const Vec4& from, const Vec4& to) {
            // Takes the point of the movement nearest the checkpoint, so a long step cannot jump
            // over the column. Moving in x from 253 to 255 with the checkpoint at 260 gives u = 14
            // / 4 = 3.5, clamped to 1: the nearest point is 255, 5 units away, which counts as
            // crossed. Height is ignored, and a movement of no length tests the starting point
            // itself.
            auto it = checkpoints.find(i);
            if (it == checkpoints.end())
                return false;
            const Vec4& c = it->second.row[3];
            const float dx = to.x - from.x, dz = to.z - from.z;
            const float lengthSq = dx * dx + dz * dz;
            float u = lengthSq > 0.0f ? ((c.x - from.x) * dx + (c.z - from.z) * dz) / lengthSq : 0.0f;
            u = std::clamp(u, 0.0f, 1.0f);
            return std::hypot(from.x + u * dx - c.x, from.z + u * dz - c.z) < 6.0f;
        };
        h.checkpointVisible = [this](int32_t i, bool v) { visible[i] = v; };
    }
    // Puts back a default hook table, since the lambdas would otherwise keep pointing at a
    // destroyed rig when the next test runs.
    ~CameraRig() { GetLobbyCameraHooks() = LobbyCameraHooks{}; }
    // Places the checkpoint on the x axis, where the fake road runs. The highest index is kept as
    // the last one, so the order of adding does not matter.
    void AddCheckpoint(int32_t index, float x)
    {
        Matrix44 m;
        m.row[3] = {x, 0.0f, 0.0f, 1.0f};
        checkpoints[index] = m;
        last = std::max(last, index);
    }
};

float Horizontal(const Vec4& a, const Vec4& b)
{
    // Leaves out the height, so the orbit's radius and its elevation can be checked separately.
    return std::hypot(a.x - b.x, a.z - b.z);
}

TEST(LobbyCameras, StartOrbitCirclesTheStartAndFadesInASecondAfterTheAreaLoads)
{
    // With checkpoint 1 the orbit is centred on it; without it the centre comes from the world
    // position hook, (100, 0, 200).
    for (bool withCheckpoint : {true, false}) {
        CameraRig rig;
        if (withCheckpoint)
            rig.AddCheckpoint(1, 40.0f);
        LobbyCameraStartOrbit orbit(nullptr);
        orbit.Activate();
        const Vec4 centre = withCheckpoint ? Vec4{40.0f, 0.0f, 0.0f, 1.0f} : Vec4{100.0f, 0.0f, 200.0f, 1.0f};
        EXPECT_FLOAT_EQ(orbit.center.x, centre.x);
        EXPECT_FLOAT_EQ(orbit.center.z, centre.z);
        orbit.Update(0.1f);
        EXPECT_TRUE(orbit.waitingForArea);
        // The second is counted from the update that first finds the area loaded, not from
        // activation. That update runs at 5000, so at 6000 exactly 1000 ms have passed and nothing
        // fades yet; 6001 is the first millisecond that does it.
        rig.now = 5000;
        rig.loaded = true;
        orbit.Update(0.1f);
        EXPECT_FALSE(orbit.waitingForArea);
        rig.now = 6000;
        orbit.Update(0.1f);
        EXPECT_EQ(rig.fadesIn, 0) << "not before 1000 ms have passed";
        rig.now = 6001;
        orbit.Update(0.1f);
        EXPECT_EQ(rig.fadesIn, 1);
        // One turn in 16 s, radius ~12.48 and ~8.32 above.
        const float start = orbit.orbitAngle;
        // 160 steps of 0.1 s make the 16 s of a full turn, with the radius and height checked at
        // each step rather than just at the end.
        for (int32_t i = 0; i < 160; ++i) {
            orbit.Update(0.1f);
            EXPECT_NEAR(Horizontal(rig.eye, centre), 12.48f, 0.01f);
            EXPECT_NEAR(rig.eye.y - centre.y, 8.32f, 0.01f);
            EXPECT_FLOAT_EQ(rig.target.x, centre.x);
        }
        // Adding a turn before the fmod keeps the value positive even if the angle has wrapped
        // below its start. Rounding may leave the result just above 0 or just below 2 pi, so the
        // check below takes the shorter way round to a whole turn.
        const float turned = std::fmod(orbit.orbitAngle - start + 6.2831853f, 6.2831853f);
        EXPECT_LT(std::min(turned, 6.2831853f - turned), 1e-3f) << "one turn in 16 s";
    }
}

TEST(LobbyCameras, PlayersViewSwaysBehindAndRightOfTheStart)
{
    CameraRig rig;
    rig.AddCheckpoint(1, 10.0f);
    LobbyCameraPlayersView view(nullptr);
    view.Activate();
    // 0.18 pi is about 0.565 radians, or 32.4 degrees.
    EXPECT_NEAR(rig.fov, 0.18f * 3.14159265f, 1e-5f);
    EXPECT_FLOAT_EQ(view.focus.z, 20.0f);
    // Both start beyond the opposite extreme, so the first sample replaces them. Over the 16 s the
    // eye's offset to the right swings 2 units either side of 7, from 5 to 9, while its height and
    // its distance behind stay fixed.
    float minRight = 100.0f, maxRight = -100.0f;
    for (int32_t i = 0; i < 160; ++i) {
        view.Update(0.1f);
        minRight = std::min(minRight, rig.eye.x - 10.0f);
        maxRight = std::max(maxRight, rig.eye.x - 10.0f);
        EXPECT_FLOAT_EQ(rig.eye.y, 10.0f);
        EXPECT_FLOAT_EQ(rig.eye.z, -15.0f);
    }
    EXPECT_NEAR(minRight, 5.0f, 0.01f);
    EXPECT_NEAR(maxRight, 9.0f, 0.01f);
    const float swayed = std::fmod(view.orbitAngle, 6.2831853f);
    EXPECT_LT(std::min(swayed, 6.2831853f - swayed), 1e-3f) << "one sway every 16 s";
    // Spoils the focus first, so the check proves that ResetFocus computes it again from the
    // checkpoint.
    view.focus = {1, 2, 3, 1};
    view.ResetFocus();
    EXPECT_FLOAT_EQ(view.focus.z, 20.0f);
}

TEST(LobbyCameras, FlybyMovesTwoUnitsASecondAndLoopsFromTheSecondCheckpoint)
{
    // Two checkpoints are the smallest loop, where the fly-by returns to the same one; four show
    // that it goes back to 2 after the last, leaving out checkpoint 1.
    for (int32_t count : {2, 4}) {
        CameraRig rig;
        for (int32_t i = 1; i <= count; ++i)
            rig.AddCheckpoint(i, 100.0f * float(i));
        LobbyCameraCheckpointFlyby flyby(nullptr);
        flyby.Activate();
        EXPECT_EQ(flyby.checkpointIndex, 2);
        // An update of zero seconds lets the state change without moving the camera. The curve is
        // already built in phase 1, but the fly-by stays there until the area is loaded.
        flyby.Update(0.0f);
        EXPECT_EQ(flyby.phase, 1);
        // P3 about 11.97 units ahead of the road point along the tangent.
        EXPECT_NEAR(flyby.curve[3].x - 200.0f, 11.97f, 0.01f);
        rig.loaded = true;
        flyby.Update(0.0f);
        EXPECT_EQ(flyby.phase, 2);
        const float length = flyby.CurveLength();
        const float t0 = flyby.t;
        flyby.Update(0.5f);
        // The parameter t runs over the curve, not in units, so its change is multiplied by the
        // curve's length: 2 units a second for 0.5 s is 1 unit.
        EXPECT_NEAR((flyby.t - t0) * length, 1.0f, 1e-3f);
        std::vector<int32_t> visited;
        for (int32_t round = 0; round < 5; ++round) {
            while (flyby.phase != 3)
                flyby.Update(0.5f);
            ASSERT_FALSE(rig.completions.empty());
            // The callback is copied out and the list emptied before the call, so the function
            // outlives its list entry and anything it adds is kept. Clearing also means that the
            // next round's check cannot pass on an old completion.
            auto done = rig.completions.back();
            rig.completions.clear();
            done();
            visited.push_back(flyby.checkpointIndex);
            // The checkpoint index has already moved on in the completion. These two updates
            // repeat the two made after Activate, with no time passing.
            flyby.Update(0.0f);
            flyby.Update(0.0f);
        }
        if (count == 2)
            EXPECT_EQ(visited, (std::vector<int32_t>{2, 2, 2, 2, 2}));
        else
            EXPECT_EQ(visited, (std::vector<int32_t>{3, 4, 2, 3, 4}));
    }
}

TEST(LobbyCameras, RoutePreviewSlowsNearTheRoadsEndAndSettlesAtFiftyElsewhere)
{
    CameraRig rig;
    LobbyCameraRoutePreview preview(nullptr);
    // The slow stretch is measured towards the end the camera is heading for: at 0.96 of 1000
    // units 40 are left, inside the last 50. A 100 unit road slows over its last 20, so at 0.85
    // there are 15 left and it slows, while at 0.70 the 30 left would be slow under a fixed 50 but
    // are not.
    struct Case {
        float length, fraction;
        int32_t travel;
        float settles;
    } cases[] = {
        {1000.0f, 0.96f, 1, 25.0f},  // the last 50 units
        {1000.0f, 0.90f, 1, 50.0f},  // before them
        {100.0f, 0.85f, 1, 25.0f},   // a short road: its last fifth
        {100.0f, 0.70f, 1, 50.0f},
        {1000.0f, 0.04f, -1, 25.0f}, // backward: the first 50 units
        {1000.0f, 0.50f, -1, 50.0f},
    };
    for (const Case& c : cases) {
        preview.roadLength = c.length;
        preview.roadFraction = c.fraction;
        preview.travel = c.travel;
        preview.mode = 0;
        // Starts between the two settling speeds and further than the tolerance from both, so a
        // speed that did not change would fail every case.
        preview.speed = 37.0f;
        // 6 s in small steps. The road fraction is set by hand and stays put, so the target speed
        // does not change while the speed settles.
        for (int32_t i = 0; i < 300; ++i)
            preview.AdjustSpeed(0.02f);
        EXPECT_NEAR(preview.speed, c.settles, 2.5f) << c.length << " " << c.fraction;
    }
}

TEST(LobbyCameras, RoutePreviewIgnoresThePedalsWhileTheVehicleListIsOpen)
{
    CameraRig rig;
    LobbyCameraRoutePreview preview(nullptr);
    preview.driving = true;
    preview.speed = 30.0f;
    rig.pedal = 1.0f;
    rig.listOpen = true;
    // Same pedal, same 0.1 s: with the list open the speed stays at 30, and with it closed a full
    // pedal adds 100 * 0.1 = 10.
    preview.UserControl(0.1f);
    EXPECT_FLOAT_EQ(preview.speed, 30.0f);
    rig.listOpen = false;
    preview.UserControl(0.1f);
    EXPECT_FLOAT_EQ(preview.speed, 40.0f);
}

// Without a hook the pedals are the first player's "CAR_ACCEL" and "CAR_BRAKE", each past its
// dead zone and rescaled to [0, 1]: the preview's speed moves by 100 a second per full pedal.
TEST(LobbyCameras, RoutePreviewFollowsTheHeldPedalsPastTheirDeadZones)
{
    CameraRig rig;
    GetLobbyCameraHooks().accelerate = nullptr;
    GetLobbyCameraHooks().brake = nullptr;
    GSConfig config;
    config.numPlayers = 1;
    config.playerInputConfigs = std::make_unique<PlayerInputConfig[]>(1);
    PlayerInputConfig& player = config.playerInputConfigs[0];
    player.actions = std::make_unique<InputAction[]>(2);
    player.actionCount = 2;
    // The bindings refer to these controls by address, so the values written in the loop further
    // down are what the pedals read. They have to stay alive as long as the config is in use.
    DeviceControl controls[2];
    for (int32_t i = 0; i < 2; ++i) {
        std::strcpy(player.actions[size_t(i)].name, i == 0 ? "CAR_ACCEL" : "CAR_BRAKE");
        player.actions[size_t(i)].AllocateBindings(1);
        player.actions[size_t(i)].AddBinding(false, 0, &controls[i]);
    }
    // The config pointer and both dead zones are globals, and the new config is a local of this
    // test. They are restored at the end, or later tests would follow a dangling pointer; the
    // checks in between are EXPECTs, which do not return early past the restore.
    GSConfig* const savedConfig = gpConfig;
    const float savedAccel = gAccelDeadZone, savedBrake = gBrakeDeadZone;
    gpConfig = &config;
    gAccelDeadZone = 0.2f;
    gBrakeDeadZone = 0.5f;
    struct Case {
        float accelerate, brake;
        float speed; // after 0.1 s from 30
    };
    // An accelerator at 0.6 with a dead zone of 0.2 gives (0.6 - 0.2) / 0.8 = 0.5, so 5 more after
    // 0.1 s. A brake at 0.75 with a dead zone of 0.5 also gives a half, so 5 less. A pedal exactly
    // at its dead zone counts as released, and two full pedals cancel out.
    for (const Case c : {Case{0.0f, 0.0f, 30.0f}, Case{0.2f, 0.0f, 30.0f}, Case{0.6f, 0.0f, 35.0f},
                         Case{1.0f, 0.0f, 40.0f}, Case{0.0f, 0.5f, 30.0f}, Case{0.0f, 0.75f, 25.0f},
                         Case{1.0f, 1.0f, 30.0f}}) {
        SCOPED_TRACE(testing::Message() << c.accelerate << " " << c.brake);
        LobbyCameraRoutePreview preview(nullptr);
        preview.driving = true;
        preview.speed = 30.0f;
        controls[0].value = c.accelerate;
        controls[1].value = c.brake;
        preview.UserControl(0.1f);
        EXPECT_NEAR(preview.speed, c.speed, 1e-4f);
    }
    gpConfig = savedConfig;
    gAccelDeadZone = savedAccel;
    gBrakeDeadZone = savedBrake;
}

TEST(LobbyCameras, RoutePreviewWaitsForTheAreaThenHoldsTwoSeconds)
{
    CameraRig rig;
    rig.AddCheckpoint(1, 0.0f);
    LobbyCameraRoutePreview preview(nullptr);
    preview.Activate();
    EXPECT_TRUE(preview.waitingForArea);
    // Time spent waiting for the area neither fades in nor uses up the hold.
    preview.Update(0.5f);
    EXPECT_EQ(rig.fadesIn, 0);
    rig.loaded = true;
    preview.Update(0.5f);
    EXPECT_EQ(rig.fadesIn, 1);
    // The 0.5 s of the update that found the area loaded is not taken off the two seconds;
    // otherwise nothing would be left of them here.
    preview.Update(1.5f);
    EXPECT_GT(preview.startDelay, 0.0f);
    // Oversteps what is left of the hold, which must stop at exactly 0 and not go negative.
    preview.Update(1.0f);
    EXPECT_FLOAT_EQ(preview.startDelay, 0.0f);
}

// Runs the preview until the end of its route starts the fade that restarts it (at most the
// given frames of 0.05 s), calling `frame` after each.
template <class Frame>
bool RunToRouteEnd(LobbyCameraRoutePreview& preview, CameraRig& rig, int32_t frames, Frame frame)
{
    // The limit keeps a walk that does not reach its end from hanging the test: 4000 frames are
    // 200 s of preview time, after which the result is false.
    for (int32_t i = 0; i < frames; ++i) {
        preview.Update(0.05f);
        // Runs before the finished check, so the caller also sees the frame on which the route
        // ends.
        frame();
        if (preview.finished)
            return !rig.completions.empty();
    }
    return false;
}

class LobbyRouteRoadsTest : public RoadNetworkTest {
protected:
    // Unlike the rig's own AddCheckpoint it takes a z, because the roads bound by these tests are
    // not on the x axis.
    static void PlaceCheckpoint(CameraRig& rig, int32_t index, float x, float z)
    {
        rig.checkpoints[index].row[3] = {x, 0.0f, z, 1.0f};
        rig.last = std::max(rig.last, index);
    }
};

// Along one row of roads the preview crosses the checkpoints' volumes in order, showing the
// next one and hiding the crossed; with the loop flag it turns round on the road past the last
// and drives back over the junction to the first. The end fades out and starts again.
TEST_F(LobbyRouteRoadsTest, RoutePreviewCrossesTheCheckpointsAndWithTheLoopTurnsBackToTheFirst)
{
    Bind(testsupport::GridNetwork(3, 1));
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "loop" : "no loop");
        CameraRig rig;
        PlaceCheckpoint(rig, 1, 120.0f, 100.0f);
        PlaceCheckpoint(rig, 2, 180.0f, 100.0f);
        PlaceCheckpoint(rig, 3, 260.0f, 100.0f);
        rig.loaded = true;
        LobbyCameraRoutePreview preview(nullptr);
        preview.loop = loop;
        preview.Activate();
        // East over both roads; a loop comes back west over the same two.
        ASSERT_EQ(preview.route.size(), loop ? 4u : 2u);
        EXPECT_EQ(preview.route[0].travel, 1);
        if (loop) {
            EXPECT_EQ(preview.route[2].road, preview.route[1].road);
            EXPECT_EQ(preview.route[2].travel, -1);
        }
        // The map holds just the checkpoints that have been switched so far, so the third is
        // absent until the preview first touches it.
        EXPECT_EQ(rig.visible, (std::map<int32_t, bool>{{1, true}, {2, false}}));
        EXPECT_NEAR(preview.roadPoint.x, 120.0f, 0.5f);
        EXPECT_NEAR(preview.cameraPosition.x, 108.0f, 0.5f) << "12 behind";
        EXPECT_NEAR(preview.cameraPosition.y, 4.5f, 0.01f);
        float furthest = 0.0f;
        bool turned = false;
        // Starts with the current target and adds each new one, so it lists the checkpoints in the
        // order they were aimed at. The visibility is copied on the same frame as the change,
        // which makes the first entry of `shown` belong to the second of `next`.
        std::vector<int32_t> next = {preview.nextCheckpoint};
        std::vector<std::map<int32_t, bool>> shown;
        const bool ended = RunToRouteEnd(preview, rig, 4000, [&] {
            furthest = std::max(furthest, preview.roadPoint.x);
            turned = turned || preview.mode == 2;
            if (preview.nextCheckpoint != next.back()) {
                next.push_back(preview.nextCheckpoint);
                shown.push_back(rig.visible);
            }
        });
        ASSERT_TRUE(ended);
        EXPECT_EQ(turned, loop);
        if (loop) {
            // 4 is one past the last checkpoint and stands for the way back to the first, which is
            // why checkpoint 1 is the one shown again at that moment.
            EXPECT_EQ(next, (std::vector<int32_t>{1, 2, 3, 4}));
            EXPECT_GT(furthest, 270.0f) << "the camera passes the last before turning";
            EXPECT_LT(furthest, 300.0f);
            // The volume reaches 6 units round x = 120. Going west the camera is 12 units east of
            // the road point, so it enters at 126 when the road point is at 114.
            EXPECT_NEAR(preview.roadPoint.x, 114.0f, 1.0f) << "westward: the camera, 12 behind, enters the first's volume";
            EXPECT_EQ(shown.back(), (std::map<int32_t, bool>{{1, true}, {2, false}, {3, false}}));
        } else {
            EXPECT_EQ(next, (std::vector<int32_t>{1, 2, 3}));
            // Going east the camera enters the volume at 260 - 6 = 254, with the road point 12
            // ahead at 266.
            EXPECT_NEAR(preview.roadPoint.x, 266.0f, 1.0f) << "the camera, 12 behind, enters the last's volume";
            EXPECT_EQ(shown.front(), (std::map<int32_t, bool>{{1, false}, {2, true}}));
            EXPECT_EQ(shown.back(), (std::map<int32_t, bool>{{1, false}, {2, false}, {3, true}}));
        }
        EXPECT_FALSE(preview.driving);
        // Its completion starts again at checkpoint 1.
        const int32_t resets = preview.resets;
        rig.completions.back()();
        EXPECT_EQ(preview.resets, resets + 1);
        EXPECT_NEAR(preview.roadPoint.x, 120.0f, 0.5f);
        EXPECT_EQ(preview.nextCheckpoint, 1);
        // The area is still loaded in the rig, but the restart sets the wait again and it takes an
        // update to clear it.
        EXPECT_TRUE(preview.waitingForArea);
    }
}

// Without hooks the lobby's own checkpoints answer: the camera crosses each one's trigger
// volume (a plane across the road) and switches their visible bits.
TEST_F(LobbyRouteRoadsTest, TheLobbysCheckpointsAreCrossedThroughTheirTriggerVolumes)
{
    Bind(testsupport::GridNetwork(3, 1));
    CameraRig rig;
    rig.loaded = true;
    // Just the four checkpoint hooks are removed; the camera, streaming and fade fakes of the rig
    // stay in place.
    LobbyCameraHooks& h = GetLobbyCameraHooks();
    h.checkpoint = nullptr;
    h.lastCheckpoint = nullptr;
    h.crossesCheckpoint = nullptr;
    h.checkpointVisible = nullptr;
    GSScenaric scenaric;
    GameModeDescription description;
    GMLobby lobby;
    lobby.description = &description;
    const float xs[] = {120.0f, 180.0f, 260.0f};
    // Sized once and not grown afterwards, so the addresses handed to the checkpoints remain
    // valid.
    std::deque<EntityVolume> volumes(3);
    for (int32_t i = 0; i < 3; ++i) {
        // The unit square 40 wide and high standing across the road, its normal along x.
        Matrix44 across;
        across.row[0] = {0.0f, 0.0f, 40.0f, 0.0f};
        across.row[1] = {0.0f, 40.0f, 0.0f, 0.0f};
        across.row[2] = {1.0f, 0.0f, 0.0f, 0.0f};
        across.row[3] = {xs[i], 0.0f, 100.0f, 1.0f};
        volumes[size_t(i)].shape = EntityVolume::kShapePlane;
        volumes[size_t(i)].SetTransformAndNode(across, true);
        EntityCheckPoint& c = lobby.checkpoints.emplace_back();
        c.index = i + 1;
        c.world.row[3] = {xs[i], 0.0f, 100.0f, 1.0f};
        c.volume = &volumes[size_t(i)];
    }
    lobby.lastCheckpoint = 3;
    LobbyCameraRoutePreview preview(&lobby);
    preview.Activate();
    EXPECT_TRUE(lobby.FindCheckpoint(1)->IsVisible());
    EXPECT_FALSE(lobby.FindCheckpoint(2)->IsVisible());
    std::vector<int32_t> next = {preview.nextCheckpoint};
    const bool ended = RunToRouteEnd(preview, rig, 4000, [&] {
        if (preview.nextCheckpoint != next.back())
            next.push_back(preview.nextCheckpoint);
    });
    ASSERT_TRUE(ended);
    EXPECT_EQ(next, (std::vector<int32_t>{1, 2, 3}));
    // The plane has no thickness, so the crossing comes with the camera at 260 itself and the road
    // point at 272, not at 266 as with the rig's 6 unit column.
    EXPECT_NEAR(preview.roadPoint.x, 272.0f, 1.0f) << "the camera, 12 behind, on the plane";
    EXPECT_FALSE(lobby.FindCheckpoint(1)->IsVisible());
    EXPECT_FALSE(lobby.FindCheckpoint(2)->IsVisible());
    // Crossing the last checkpoint without the loop ends the walk and leaves that checkpoint
    // shown.
    EXPECT_TRUE(lobby.FindCheckpoint(3)->IsVisible());
    // The volumes are declared after the lobby and so are destroyed before it. Clearing the
    // pointers keeps the checkpoints from referring to dead volumes while the lobby is torn down.
    for (EntityCheckPoint& c : lobby.checkpoints)
        c.volume = nullptr;
}

// On the road network the walk follows the route's roads, not the straight line between the
// checkpoints: east along one road, then north up another at the junction.
TEST_F(LobbyRouteRoadsTest, RoutePreviewFollowsTheRoadsBetweenTheCheckpoints)
{
    Bind(testsupport::GridNetwork(3, 3));
    CameraRig rig;
    PlaceCheckpoint(rig, 1, 130.0f, 100.0f);
    PlaceCheckpoint(rig, 2, 300.0f, 260.0f);
    rig.loaded = true;
    LobbyCameraRoutePreview preview(nullptr);
    preview.Activate();
    ASSERT_EQ(preview.route.size(), 4u) << "one road after the other";
    float routeLength = 0.0f;
    // The absolute value makes a road driven against its own direction count as positive length.
    // The four parts are 130 to 200 and 200 to 300 in x, then 100 to 200 and 200 to 260 in z.
    for (const LobbyRouteNode& node : preview.route)
        routeLength += std::fabs(node.toFraction - node.fromFraction) * preview.ShapeOf(node.road)->Length();
    EXPECT_NEAR(routeLength, 70.0f + 100.0f + 100.0f + 60.0f, 2.0f);
    // Tracks the closest approach to the corner at (300, 100). A straight line between the
    // checkpoints would stay about 116.5 units away from it, so coming within 2 proves that the
    // roads were followed.
    float nearestCorner = 1e9f;
    const bool ended = RunToRouteEnd(preview, rig, 4000, [&] {
        nearestCorner = std::min(nearestCorner, std::hypot(preview.roadPoint.x - 300.0f, preview.roadPoint.z - 100.0f));
        EXPECT_GE(preview.roadFraction, 0.0f);
        EXPECT_LE(preview.roadFraction, 1.0f);
    });
    EXPECT_TRUE(ended);
    EXPECT_LT(nearestCorner, 2.0f) << "the walk turns at the junction";
    EXPECT_NEAR(preview.roadPoint.x, 300.0f, 1.0f);
    // Same rule as along x: heading north, the camera enters the volume at 254 with the road point
    // 12 further on.
    EXPECT_NEAR(preview.roadPoint.z, 266.0f, 1.0f);
}

// Roads that stop short of the junction's centre: between them the camera rides the cubic
// curve whose inner points lie half the gap along each road's tangent, not the chord.
TEST_F(LobbyRouteRoadsTest, BetweenRoadsTheCameraRidesTheJunctionsCurve)
{
    testsupport::RoadNetworkSpec spec;
    spec.junctions = {testsupport::JunctionAt(100, 100), testsupport::JunctionAt(200, 100),
                      testsupport::JunctionAt(200, 300)};
    // The first road stops 10 units before the junction's centre and the second starts 10 after
    // it, leaving a gap of sqrt(200) = 14.14 from (190, 100) to (200, 110).
    spec.roads.push_back(testsupport::StraightRoad(1, 2, {100, 0, 100}, {190, 0, 100}));
    spec.roads.push_back(testsupport::StraightRoad(2, 3, {200, 0, 110}, {200, 0, 300}));
    Bind(spec);
    CameraRig rig;
    PlaceCheckpoint(rig, 1, 130.0f, 100.0f);
    PlaceCheckpoint(rig, 2, 200.0f, 250.0f);
    rig.loaded = true;
    LobbyCameraRoutePreview preview(nullptr);
    preview.Activate();
    ASSERT_EQ(preview.route.size(), 2u);
    // The curve's middle: (a + 3 (a + 7.07 x) + 3 (b - 7.07 z) + b) / 8 for a (190, 100), b (200, 110).
    const float midX = 197.65f, midZ = 102.35f;
    float nearestMiddle = 1e9f, nearestChord = 1e9f;
    bool onCurve = false;
    const bool ended = RunToRouteEnd(preview, rig, 4000, [&] {
        onCurve = onCurve || preview.mode == 1;
        nearestMiddle = std::min(nearestMiddle, std::hypot(preview.roadPoint.x - midX, preview.roadPoint.z - midZ));
        // (195, 105) is the middle of the chord, about 3.75 units from the curve's middle.
        // Requiring more than 2.5 therefore rules out a straight cut across the gap while leaving
        // room for the positions between frames.
        nearestChord = std::min(nearestChord, std::hypot(preview.roadPoint.x - 195.0f, preview.roadPoint.z - 105.0f));
    });
    EXPECT_TRUE(ended);
    EXPECT_TRUE(onCurve);
    EXPECT_LT(nearestMiddle, 0.6f);
    EXPECT_GT(nearestChord, 2.5f);
    EXPECT_NEAR(preview.roadPoint.x, 200.0f, 0.5f) << "then up the second road";
}

// A road that ends without a junction: the camera turns about on a loop back to the same
// point and goes on the other way.
TEST_F(LobbyRouteRoadsTest, AtADeadEndTheCameraLoopsRoundAndComesBack)
{
    Bind(testsupport::DeadEndNetwork());
    CameraRig rig;
    PlaceCheckpoint(rig, 1, 240.0f, 100.0f);
    PlaceCheckpoint(rig, 2, 280.0f, 100.0f);
    rig.loaded = true;
    LobbyCameraRoutePreview preview(nullptr);
    preview.Activate();
    ASSERT_EQ(preview.route.size(), 1u);
    ASSERT_EQ(preview.route[0].travel, 1);
    // Driven on to the road's end beyond the route.
    preview.roadFraction = 0.99f;
    preview.speed = 20.0f;
    // Advance is called directly, so the wait for the area and the starting hold, which Activate
    // has just set, do not stop the camera. At speed 20 it moves 2 units, past the end of the
    // road, and the direction of travel is already reversed when the loop begins.
    preview.Advance(0.1f);
    EXPECT_EQ(preview.mode, 2);
    EXPECT_EQ(preview.travel, -1);
    const Vec4 start = preview.roadPoint;
    float widest = 0.0f;
    // At most 10 s of preview time. The greatest distance from the start is kept because the loop
    // ends where it began, so its final position alone would look the same as not having moved.
    for (int32_t i = 0; i < 200 && preview.mode == 2; ++i) {
        preview.Advance(0.05f);
        widest = std::max(widest, std::hypot(preview.roadPoint.x - start.x, preview.roadPoint.z - start.z));
    }
    EXPECT_EQ(preview.mode, 0);
    EXPECT_NEAR(preview.roadPoint.x, start.x, 0.5f);
    EXPECT_GT(widest, 5.0f) << "out on the loop";
    preview.Advance(0.5f);
    // Half a second at 20 units a second would be 10 units; asking for 5 leaves room for the speed
    // to change.
    EXPECT_LT(preview.roadPoint.x, start.x - 5.0f) << "back along the road";
    EXPECT_LT(preview.direction.x, -0.99f);
}

} // namespace
