// The camera service: the search order of the groups, the view cycle and its requests, the
// physics-rate steps and their interpolation, looking back, the hand-over to the render
// service over the recording device, the origin rebase and the audio listener.
#include "render/camera/gs_camera.h"

#include "audio/gs_audio.h"
#include "audio/implementation/ka_audio.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/gs_car_state.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/gs_render.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "support/camera_db_writer.h"
#include "support/camera_service_scope.h"
#include "support/fake_render_device.h"
#include "support/log_capture.h"
#include "support/render_module_fixture.h"
#include "world/gs_world_streaming.h"

#include "support/fake_vehicle_display.h"
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

using testsupport::CameraDbSpec;
using testsupport::CameraRecordSpec;

namespace {

// The remaining fields keep the defaults of CameraRecordSpec. The partner is the view that a
// look-back request switches to, as 20 and 21 name each other in LoadCycle; a record left at 0
// names none of the views used there.
CameraRecordSpec ServiceRecord(int32_t type, const char* name, uint8_t partner = 0)
{
    CameraRecordSpec record;
    record.type = type;
    record.name = name;
    record.partnerView = partner;
    return record;
}

// A camera service of the test's own, installed without a file service.
class GSCameraTest : public testing::Test {
protected:
    GSCameraTest()
    {
        testsupport::StderrLog quiet; // no file service: the built-ins alone
        service->Init(nullptr);
    }
    // The release runs in the destructor body, before the members go, so the service and the
    // database bytes in image both still exist while the cameras are dropped.
    ~GSCameraTest() override { service->Release(); }
    void Load(const CameraDbSpec& spec)
    {
        // The bytes are kept in a member because the service is handed a bare pointer and size; a
        // local buffer would end with this call. A failed ASSERT here returns from Load alone, and
        // the test that called it runs on.
        image = testsupport::WriteCameraDb(spec);
        ASSERT_TRUE(service->UseDatabase(image.data(), image.size()));
    }
    // Views 20 and 22 in the cycle; 20 and 21 look back at each other.
    void LoadCycle()
    {
        CameraDbSpec spec;
        // View 21 is a cycle entry as well as the look-back partner of 20, so stepping through the
        // views gives 20, 21, 22 and then 20 again. Tests that reach 21 must therefore check the
        // flags to tell the two ways apart.
        spec.cycle = {20, 21, 22};
        spec.groups = {{9997, 0, {}},
                       {9998, std::nullopt,
                        {ServiceRecord(20, "CHASE", 21), ServiceRecord(21, "REAR", 20), ServiceRecord(22, "HOOD")}}};
        Load(spec);
    }
    // The -100 stands for no active camera. It differs from the camera types used here and from
    // the -1 of an idle activeCameraId, so a missing camera can't pass for an expected view.
    int32_t ActiveType() const { return service->activeCamera ? service->activeCamera->type : -100; }

    testsupport::CameraServiceScope service;
    std::vector<uint8_t> image;
};

TEST_F(GSCameraTest, TheBuiltinsAreCreatedInTableOrderAndFoundLast)
{
    // The count is asserted, not just expected, because the loop below dereferences GetBuiltin(i)
    // for twelve entries.
    ASSERT_EQ(service->GetBuiltinCount(), 12u);
    const char* names[] = {"MOUSE", "FOCUS_OBJECT", "BASE", "GPS", "GME", "SHOW_CASE",
                           "PATH", "ROADFOLLOW", "REPLAYROAD", "CINEMATIC", "BIKEDRIVER", "STEADYCAM"};
    for (uint32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(service->GetBuiltin(i)->name, names[i]);
        EXPECT_TRUE(service->GetBuiltin(i)->showFlags & CameraGame::kShowDetached);
    }
    // The cast gives null both for a missing camera and for one of another class, so one check
    // covers the two failures.
    EXPECT_NE(dynamic_cast<CameraGPS*>(service->FindCamera(GSCamera::kGpsCameraId, nullptr)), nullptr);
    EXPECT_EQ(service->FindMouseCamera()->name, "MOUSE");
    // An id is not a table index. BASE stands at index 2 and answers to 0, STEADYCAM stands at
    // index 11 and answers to 12, and no built-in answers to 4 although the table has an entry at
    // that index.
    EXPECT_EQ(service->FindCamera(4, nullptr), nullptr);
    // Without a file there is no cycle and nothing active.
    EXPECT_EQ(service->activeCamera, nullptr);
    EXPECT_EQ(service->activeCameraId, -1);
    EXPECT_EQ(service->activeCameraFlags, 0u);
}

TEST_F(GSCameraTest, TheCarGroupComesBeforeTheGenericGroupsAndTheBuiltinsLast)
{
    CameraDbSpec spec;
    spec.cycle = {20};
    // The same type 20 appears in four groups under different names, so the name of the camera
    // found tells which group served it. Type 0 is left out of groups 500 and 10000 to force a
    // search past them.
    spec.groups = {{9997, 0, {}},
                   {9999, std::nullopt, {ServiceRecord(20, "CAR_GENERIC"), ServiceRecord(0, "CAR_BASE")}},
                   {500, std::nullopt, {ServiceRecord(20, "CAR_500")}},
                   {10000, std::nullopt, {ServiceRecord(20, "BIKE_GENERIC")}},
                   {9998, std::nullopt, {ServiceRecord(20, "VEHICLE"), ServiceRecord(3, "NOT_GPS")}}};
    Load(spec);
    // The car's id doubles as its group number here. Id 500 has a group of its own; 77 has none,
    // so that car falls to group 9999.
    service->SetCarGroupLookup([](const CarState* car) { return car->carId; });
    CarState car500;
    car500.carId = 500;
    CarState carOther;
    carOther.carId = 77;
    CarState bike;
    // The bike's id matches no group, and its class sends it to group 10000 in place of 9999. For
    // type 0 it therefore passes over CAR_BASE and ends at the built-in BASE, while car 500 misses
    // in its own group and gets CAR_BASE.
    bike.carId = -1;
    bike.vehicleClass = CarState::kClassBike;
    const struct {
        const CarState* car;
        int32_t type;
        const char* name;
    } cases[] = {{&car500, 20, "CAR_500"},      {&carOther, 20, "CAR_GENERIC"}, {&bike, 20, "BIKE_GENERIC"},
                 {nullptr, 20, "VEHICLE"},      {&car500, 0, "CAR_BASE"},       {&bike, 0, "BASE"},
                 {nullptr, 3, "NOT_GPS"},       {nullptr, 12, "STEADYCAM"}};
    for (const auto& c : cases) {
        const CameraGame* camera = service->FindCamera(c.type, c.car);
        ASSERT_NE(camera, nullptr) << c.name;
        EXPECT_EQ(camera->name, c.name);
    }
    // Installing selects the first cycle view for the followed car (none: the vehicle group).
    EXPECT_EQ(service->activeCamera->name, "VEHICLE");
}

TEST_F(GSCameraTest, TheViewCycleWrapsAndServesRequests)
{
    LoadCycle();
    EXPECT_EQ(ActiveType(), 20);
    EXPECT_EQ(service->activeCameraId, 20);
    // The index runs 0, 1, 2 and back to 0, and with 0 as the first argument each switch is
    // complete when NextView returns.
    for (int32_t expected : {21, 22, 20}) {
        service->NextView(0, 1.0f);
        EXPECT_EQ(ActiveType(), expected);
    }
    EXPECT_EQ(service->viewIndex, 0u);

    service->SelectCycleView(99); // not in the cycle: nothing changes
    EXPECT_EQ(service->requestedView, -1);
    // SelectCycleView moves the cycle index at once but only records the view. The active camera
    // changes in the next SelectCamera, which also puts requestedView back to -1.
    service->SelectCycleView(22);
    EXPECT_EQ(service->viewIndex, 2u);
    EXPECT_EQ(service->requestedView, 22);
    service->SelectCamera(1.0f / 60.0f);
    EXPECT_EQ(ActiveType(), 22);
    EXPECT_EQ(service->requestedView, -1);

    // A view without a camera leaves the active one.
    service->SetView(77, 0, 0.0f);
    service->SelectCamera(1.0f / 60.0f);
    EXPECT_EQ(ActiveType(), 22);

    // A blended request goes through the transition.
    service->SetView(20, 1, 2.0f);
    // Unlike the requests made with 0 as the second argument, this one is still under way after a
    // step of 1/60: the new camera is the transition's incoming one.
    service->SelectCamera(1.0f / 60.0f);
    EXPECT_TRUE(service->IsBlending());
    EXPECT_EQ(service->GetTransition().GetIncoming()->type, 20);
}

TEST_F(GSCameraTest, ARefusedDatabaseLeavesTheBuiltinsAlone)
{
    // A good database is installed first, so that the refusal has cameras and an active view to
    // take away.
    LoadCycle();
    ASSERT_NE(service->activeCamera, nullptr);
    // The copy lacks just the last byte, so the size passed in no longer fits the image. The full
    // image in the fixture stays as it was.
    const std::vector<uint8_t> shortImage(image.begin(), image.end() - 1);
    testsupport::StderrLog log;
    EXPECT_FALSE(service->UseDatabase(shortImage.data(), shortImage.size()));
    EXPECT_NE(log.Stop().find("Camera database refused"), std::string::npos);
    EXPECT_EQ(service->activeCamera, nullptr);
    // View 20 came from the database loaded before. A refusal doesn't fall back to that database:
    // its cameras are gone as well.
    EXPECT_EQ(service->FindCamera(20, nullptr), nullptr);
    ASSERT_NE(service->FindCamera(0, nullptr), nullptr);
    EXPECT_EQ(service->FindCamera(0, nullptr)->name, "BASE");
}

TEST_F(GSCameraTest, AnEmptyCycleSelectsNothingAndRequestsAreServedWithoutAnActiveCamera)
{
    CameraDbSpec spec;
    // Group 9998 does hold a camera, yet none is selected on installing, since the first view is
    // taken from the cycle and the cycle is empty.
    spec.groups = {{9997, 0, {}}, {9998, std::nullopt, {ServiceRecord(20, "CHASE")}}};
    Load(spec);
    EXPECT_EQ(service->activeCamera, nullptr);
    service->NextView(0, 1.0f);
    service->ResetView();
    EXPECT_EQ(service->requestedView, -1);
    service->requestFlags |= GSCamera::kNextView | GSCamera::kLookBackStart;
    service->SelectCamera(0.01f); // nothing to read: nothing happens
    EXPECT_EQ(service->activeCamera, nullptr);
    EXPECT_FALSE(service->StepActiveCamera(0.01f, 0.0f));

    // A request by id needs neither a cycle entry nor an active camera to start from, so it works
    // where the next-view and look-back flags had nothing to go on.
    service->SetView(GSCamera::kGpsCameraId, 0, 0.0f);
    service->SelectCamera(0.01f);
    ASSERT_NE(service->activeCamera, nullptr);
    EXPECT_EQ(service->activeCamera->name, "GPS");
    EXPECT_EQ(service->activeCameraId, GSCamera::kGpsCameraId);
    EXPECT_TRUE(service->IsGpsActive());
}

TEST_F(GSCameraTest, LookingBackAndTheNextViewWaitForEachOther)
{
    LoadCycle();
    const float dt = 1.0f / 60.0f;
    // The start request follows the active record's partner view, here from 20 to 21, and raises
    // kLookingBack until an end request is served.
    service->requestFlags |= GSCamera::kLookBackStart;
    service->SelectCamera(dt);
    EXPECT_EQ(ActiveType(), 21);
    EXPECT_TRUE(service->serviceFlags & GSCamera::kLookingBack);

    service->requestFlags |= GSCamera::kNextView; // not while looking back
    service->SelectCamera(dt);
    EXPECT_EQ(ActiveType(), 21);
    // Both requests now block each other: the next view waits for the look-back to end, and the
    // end waits for the next view to clear. Each bit stays set until it is served, so repeated
    // SelectCamera calls change nothing.
    service->requestFlags |= GSCamera::kLookBackEnd; // not while a next view is pending
    service->SelectCamera(dt);
    EXPECT_EQ(ActiveType(), 21);
    EXPECT_TRUE(service->requestFlags & GSCamera::kLookBackEnd);

    // Taking the next-view bit away by hand breaks the tie. The cast is there because ~ widens its
    // operand to int.
    service->requestFlags &= uint8_t(~GSCamera::kNextView);
    service->SelectCamera(dt);
    EXPECT_EQ(ActiveType(), 20);
    EXPECT_FALSE(service->serviceFlags & GSCamera::kLookingBack);
    EXPECT_FALSE(service->requestFlags & GSCamera::kLookBackEnd);

    // With the look-back over, the same request is served. It reaches 21 as the cycle entry after
    // 20 this time, not as its partner.
    service->requestFlags |= GSCamera::kNextView;
    service->SelectCamera(dt);
    EXPECT_EQ(ActiveType(), 21);
    EXPECT_FALSE(service->requestFlags & GSCamera::kNextView);
    EXPECT_EQ(service->directorClock, 99.0f);
}

TEST_F(GSCameraTest, ThePlayersCarIsFollowedWhileItHasADisplay)
{
    CameraDbSpec spec;
    spec.cycle = {20};
    spec.groups = {{9997, 0, {}}, {9998, std::nullopt, {ServiceRecord(20, "VEHICLE")}},
                   {600, std::nullopt, {ServiceRecord(20, "CAR_600")}}};
    Load(spec);
    service->SetCarGroupLookup([](const CarState* car) { return car->carId; });
    GSCarState cars;
    testsupport::FakeVehicleDisplay display;
    PhysicsVehicle vehicle;
    cars.slots[0].carId = 600;
    cars.slots[0].physicsVehicle = &vehicle;
    gpCarState = &cars;
    // The slot already has an id and a physics vehicle, so the missing display alone keeps the car
    // from being followed.
    service->SelectCamera(0.01f); // no display yet: no car
    EXPECT_EQ(service->followedCar, nullptr);
    EXPECT_EQ(service->activeCamera->name, "VEHICLE");

    cars.slots[0].display = &display;
    // The active type stays 20, but the camera is looked up again for the new car, and group 600
    // comes before the vehicle group.
    service->SelectCamera(0.01f); // followed: the car's own camera of the active type
    EXPECT_EQ(service->followedCar, &cars.slots[0]);
    EXPECT_EQ(service->followedVehicle, &vehicle);
    EXPECT_EQ(service->followedCarId, 600);
    EXPECT_EQ(service->activeCamera->name, "CAR_600");

    // The scenario's player car comes before the first slot.
    GSScenaric* savedScenaric = std::exchange(gpScenaric, nullptr);
    {
        GSScenaric scenario;
        CarState scenarioCar;
        scenarioCar.display = &display;
        scenarioCar.carId = 600;
        scenario.localPlayer.carState = &scenarioCar;
        service->SelectCamera(0.01f);
        EXPECT_EQ(service->followedCar, &scenarioCar);
        // The player is looked up afresh in each SelectCamera, so an empty scenario entry falls
        // back to the first slot at once.
        scenario.localPlayer.carState = nullptr;
        service->SelectCamera(0.01f);
        EXPECT_EQ(service->followedCar, &cars.slots[0]);
    }
    // The saved pointer goes back only after the block has destroyed the local scenario.
    gpScenaric = savedScenaric;

    gpCarState = nullptr; // the player's car went away
    service->serviceFlags |= GSCamera::kLookingBack;
    // This step also makes the service let go of the car and vehicle, which are locals and end
    // before the fixture's destructor releases the service.
    service->SelectCamera(0.01f);
    EXPECT_EQ(service->followedCar, nullptr);
    EXPECT_EQ(service->followedVehicle, nullptr);
    EXPECT_FALSE(service->serviceFlags & GSCamera::kLookingBack);
}

TEST_F(GSCameraTest, StepsRecordPosesThatAJumpOfFiveUnitsBreaks)
{
    CameraGame* base = service->SelectCameraById(0, 0, 0.0f);
    ASSERT_NE(base, nullptr);
    base->SetPosition({0, 0, 0, 1});
    base->SetTarget({0, 0, -10, 1});
    // The first step after activation has no earlier pose to blend from, so it writes the same
    // pose as previous and last and clears justActivated.
    service->StepActiveCamera(0.01f, 0.0f); // just activated: snapped
    EXPECT_FALSE(base->justActivated);
    EXPECT_FLOAT_EQ(service->GetPrevPose().position.x, 0.0f);

    // A move of 4 stays under the limit of 5: the previous pose keeps x = 0 and the last one
    // becomes 4, which gives the interpolation a span to work on.
    base->SetPosition({4, 0, 0, 1});
    service->StepActiveCamera(0.01f, 0.0f);
    EXPECT_FLOAT_EQ(service->GetPrevPose().position.x, 0.0f);
    EXPECT_FLOAT_EQ(service->GetLastPose().position.x, 4.0f);
    // A game camera's update reports no motion of its own.
    EXPECT_FLOAT_EQ(base->velocity.x, 0.0f);

    // Interpolate expects the main camera to stand at the last pose, so the copy comes first. With
    // alpha 0.25 the result is 0 + 0.25 x (4 - 0) = 1. The target is the same in both poses and
    // stays at -10.
    service->CopyActiveToMain();
    service->Interpolate(0.25f);
    EXPECT_FLOAT_EQ(service->mainCamera.position.x, 1.0f);
    EXPECT_FLOAT_EQ(service->mainCamera.relTarget.z, -10.0f);
    service->Interpolate(1.0f); // alpha 1: as stepped
    // The 1 is left over from the quarter step: alpha 1 doesn't write the pose, or x would be 4
    // here.
    EXPECT_FLOAT_EQ(service->mainCamera.position.x, 1.0f);

    // From 4 to 9 is exactly 5, so the limit itself already counts as a jump. Both poses then hold
    // 9, and no frame is drawn on the way between the two places.
    base->SetPosition({9, 0, 0, 1}); // 5 units on
    service->StepActiveCamera(0.01f, 0.0f);
    EXPECT_FLOAT_EQ(service->GetPrevPose().position.x, 9.0f);
    EXPECT_FLOAT_EQ(service->GetLastPose().position.x, 9.0f);

    // A main camera that left the last pose turns the interpolation off.
    service->CopyActiveToMain();
    // The last pose is at x = 9 and the main camera now at 50. The mismatch shows that something
    // else has placed it, and blending would pull it back.
    service->mainCamera.SetRelativePosition({50, 0, 0, 1});
    service->Interpolate(0.5f);
    EXPECT_FALSE(service->IsPoseValid());
}

TEST_F(GSCameraTest, AVehicleViewMovesWithTheFollowedBody)
{
    LoadCycle();
    CarState car;
    testsupport::FakeVehicleDisplay display;
    car.display = &display;
    PhysicsVehicle vehicle;
    vehicle.chassis = BodyID(0); // any valid body: the camera only asks whether there is one
    vehicle.linearVelocity = {3, 0, 1, 0};
    car.physicsVehicle = &vehicle;
    service->followedCar = &car;
    service->followedVehicle = &vehicle;
    // The step is called directly because SelectCamera looks the player's car up again and would
    // drop the one set by hand above.
    service->StepActiveCamera(0.01f, 0.0f);
    EXPECT_FLOAT_EQ(service->activeCamera->velocity.x, 3.0f);
    EXPECT_FLOAT_EQ(service->activeCamera->velocity.z, 1.0f);
    EXPECT_FLOAT_EQ(service->activeCamera->velocity.w, 0.0f);
    // The car and the vehicle are locals, and the fixture releases the service after they have
    // ended, so the pointers are cleared here.
    service->followedCar = nullptr;
    service->followedVehicle = nullptr;
}

TEST_F(GSCameraTest, TheOverridePosesMainAndRenderCameras)
{
    service->SelectCameraById(0, 0, 0.0f);
    service->SetOverride({1, 2, 3, 1}, {0, 1, 0, 0}, {1, 2, -7, 1}, 0.9f);
    // The order matters: the copy would overwrite an override applied earlier, and PushToRender
    // passes on whatever the main camera holds at that moment.
    service->CopyActiveToMain();
    service->ApplyOverride(service->mainCamera);
    service->PushToRender();
    EXPECT_FLOAT_EQ(service->mainCamera.position.y, 2.0f);
    EXPECT_FLOAT_EQ(service->renderCamera.fov, 0.9f);
    EXPECT_FLOAT_EQ(service->renderCamera.world.row[3].z, 3.0f);
    service->ClearOverride();
}

// The real render service over the recording device, in place of the program's one.
class GSCameraRenderTest : public GSCameraTest {
protected:
    GSCameraRenderTest()
    {
        savedRender = gpRender;
        gpRender = nullptr;
        render = std::make_unique<GSRender>();
        // The format capabilities have to be in the device before the scenes are installed in the
        // last line of this constructor.
        device.formatCaps[GSRender::kFormatSdr] = 3;
        device.formatCaps[GSRender::kFormatHdr] = 3;
        device.formatCaps[RenderTarget::kDefaultDepthFormat] = 1;
        render->width = 1280;
        render->height = 720;
        render->BuildSceneTable();
        // The result is stored because a fatal gtest assertion can't be used in a constructor; the
        // test asserts it before it touches a scene.
        installed = render->InstallScenes();
    }
    ~GSCameraRenderTest() override
    {
        // The targets go while the recording device still exists, and the program's render service
        // returns only after this one is destroyed. The base fixture's destructor runs later
        // still, so the camera service is released with the saved pointer back in place.
        render->ReleaseTargets();
        render.reset();
        gpRender = savedRender;
    }

    testsupport::RenderModuleFixture module;
    testsupport::FakeRenderDevice device;
    GSRender* savedRender = nullptr;
    std::unique_ptr<GSRender> render;
    bool installed = false;
};

TEST_F(GSCameraRenderTest, AGameCamerasPlanesAndPoseReachTheMainView)
{
    ASSERT_TRUE(installed);
    CameraGame* base = service->SelectCameraById(0, 0, 0.0f);
    ASSERT_NE(base, nullptr);
    base->near = 0.8f;
    base->far = 10.0f;
    base->indoorNear = 0.3f;
    base->indoorFar = 30.0f;
    base->SetPosition({0, 5, 20, 1});
    base->SetTarget({0, 5, 0, 1});
    // The flags are cleared so that the two low bits checked below can only come from this run of
    // the frame steps.
    service->serviceFlags = 0;
    service->RunFrameSteps(0.01f, 0.0f, 1.0f);
    EXPECT_EQ(service->serviceFlags & 3, 3);
    RenderScene* main = render->GetScene(GSRender::kMainViewRow);
    // The planes split by scene: near and far reach the main view, the indoor pair reaches scene
    // 60.
    EXPECT_FLOAT_EQ(main->view.near, 0.8f);
    EXPECT_FLOAT_EQ(main->view.far, 10.0f);
    EXPECT_FLOAT_EQ(render->GetScene(60)->view.near, 0.3f);
    EXPECT_FLOAT_EQ(render->GetScene(60)->view.far, 30.0f);
    ASSERT_NE(main->camera, nullptr);
    EXPECT_FLOAT_EQ(main->camera->world.row[3].z, 20.0f);
    // Row 2 points from the target back to the eye: from z = 0 to z = 20 gives +1. The
    // gameViewDirection checked below is its opposite, -1.
    EXPECT_FLOAT_EQ(main->camera->world.row[2].z, 1.0f); // looks along -Z
    EXPECT_FLOAT_EQ(main->camera->aspect, 1280.0f / 720.0f);
    EXPECT_EQ(service->activeCameraId, 0);
    EXPECT_EQ(service->activeCameraFlags, base->showFlags);
    EXPECT_FLOAT_EQ(service->gameEye.y, 5.0f);
    EXPECT_FLOAT_EQ(service->gameViewDirection.z, -1.0f);
    EXPECT_FLOAT_EQ(service->GetShadowFocus().z, 20.0f);
}

TEST_F(GSCameraTest, AnOriginShiftRebasesTheActiveMainAndRenderCameras)
{
    ASSERT_NE(gpWorldStreaming, nullptr);
    gpWorldStreaming->Init(nullptr);
    CameraGame* base = service->SelectCameraById(0, 0, 0.0f);
    base->SetPosition({5100, 0, 0, 1});
    // Main and render cameras are filled before the shift, so that all three start at 5100 and the
    // move of the origin alone accounts for the change.
    service->CopyActiveToMain();
    service->PushToRender();
    gpWorldStreaming->SetTarget({5000, 0, 0, 0});
    gpWorldStreaming->UpdateOrigin();
    for (const CameraGame* camera : {base, &service->mainCamera, &service->renderCamera}) {
        // With the origin at 5000, the relative x becomes 5100 - 5000 = 100, while the absolute
        // position stays at 5100.
        EXPECT_FLOAT_EQ(camera->relPosition.x, 100.0f);
        EXPECT_FLOAT_EQ(camera->position.x, 5100.0f);
    }
    gpWorldStreaming->Release();
}

TEST_F(GSCameraTest, TheAudioListenerFollowsTheActiveCamera)
{
    GSAudio* savedAudio = gpAudio;
    gpAudio = nullptr;
    {
        GSAudio audio;
        // The listener is a global that outlives this test, so its whole state is saved here and
        // put back before the block ends.
        const AudioListener before = gAudioListener;
        CameraGame* base = service->SelectCameraById(0, 0, 0.0f);
        base->LookAt({7, 8, 9, 1}, {0, 1, 0, 0}, {17, 8, 9, 1}); // looks along +X
        base->SetPosition({7, 8, 9, 1});
        base->velocity = {1, 2, 3, 0};
        audio.UpdateListenerFromCamera();
        EXPECT_FLOAT_EQ(gAudioListener.position[1], 8.0f);
        EXPECT_FLOAT_EQ(gAudioListener.velocity[2], 3.0f);
        // The listener's axes are copied from the rows of the camera's world matrix: row 2 to
        // forward and row 0 to right, with no change of sign.
        EXPECT_FLOAT_EQ(gAudioListener.forward[0], base->world.row[2].x);
        EXPECT_FLOAT_EQ(gAudioListener.right[2], base->world.row[0].z);
        EXPECT_FLOAT_EQ(gAudioListener.up[1], 1.0f);
        // The camera is still at y = 8, so a -1 that survives the next call proves that nothing
        // was written with the following turned off.
        gAudioListener.position[1] = -1.0f;
        audio.listenerFollowsCamera = false;
        audio.UpdateListenerFromCamera();
        EXPECT_FLOAT_EQ(gAudioListener.position[1], -1.0f);
        gAudioListener = before;
    }
    gpAudio = savedAudio;
}

// The physics thread steps the active camera under the physics lock until it stops, which
// is after the camera service's release: the release takes the same lock, unhooks the step
// first and drops the cameras inside it, so a step never sees the active camera vanish.
class ReleaseWitnessCamera : public CameraGame {
public:
    // Release calls this from its middle, the one moment at which the lock and the hook can be
    // seen in the state that a physics step would meet. The results are stored and checked after
    // the release.
    void Deactivate() override
    {
        ++deactivated;
        lockHeld = gPhysicsLock.mutex && gPhysicsLock.mutex->GetDepth() > 0;
        stepHooked = gPhysicsStepHooks.cameraPhysicsUpdate != nullptr;
    }
    int deactivated = 0;
    // The starting values are the failing ones, so the test can't pass on them if Deactivate isn't
    // called.
    bool lockHeld = false, stepHooked = true;
};

TEST(GSCameraRelease, TheReleaseUnhooksThePhysicsStepAndDropsTheCamerasUnderThePhysicsLock)
{
    Mutex physicsMutex;
    physicsMutex.Init("test physics");
    std::atomic<int32_t> indicator{0};
    const PhysicsLockRef savedLock = gPhysicsLock;
    // The test's mutex is installed before the service is created, so that both Init and Release
    // run with it in place.
    gPhysicsLock = PhysicsLockRef{&physicsMutex, &indicator};
    {
        testsupport::CameraServiceScope camera;
        {
            testsupport::StderrLog quiet;
            camera->Init(nullptr);
        }
        // Init must have hooked the step, or finding it unhooked during the release would prove
        // nothing.
        ASSERT_NE(gPhysicsStepHooks.cameraPhysicsUpdate, nullptr);
        ReleaseWitnessCamera witness;
        camera->SetActiveCamera(&witness);
        camera->Release();
        EXPECT_EQ(witness.deactivated, 1);
        EXPECT_TRUE(witness.lockHeld);
        EXPECT_FALSE(witness.stepHooked);
        EXPECT_EQ(camera->GetActiveCamera(), nullptr);
        // A depth of zero shows that each lock taken in the release was given back.
        EXPECT_EQ(physicsMutex.GetDepth(), 0);
    }
    // The global lock is restored before the mutex is destroyed, so it doesn't point at a dead one
    // in between.
    gPhysicsLock = savedLock;
    physicsMutex.Destroy();
}

} // namespace
