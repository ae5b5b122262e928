/*
 * Owns the built-in cameras and the parsed camera database, decides which camera is active and
 * hands its pose to the renderer. RunFrameSteps is the path of a frame: the active camera is
 * stepped, car changes and requests are served, and the pose is copied to mainCamera, interpolated
 * and pushed to the main scene. Buttons and outside callers mostly leave bits in requestFlags or a
 * pending view, which SelectCamera and StepDirector act on later. Activate swaps cameras, and most
 * callers follow it with an Update in reset mode so that the new camera has a pose before it is
 * copied.
 */
#include "render/camera/gs_camera.h"

#include "render/camera/camera_render_answers.h"

#include "config/gs_config.h"
#include "core/logger.h"
#include "database/gs_database.h"
#include "filesystem/gs_file.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/gs_car_state.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/camera_physics.h"
#include "render/gs_render.h"
#include "render/render_scene.h"
#include "world/gs_world_streaming.h"
#include "world/streaming_manager.h"
#include "flash/flash_player.h"
#include "game/mission/replay_config.h"
#include "game/replay_controller.h"
#include "input/gs_device.h"
#include "input/input_config.h"
#include "input/ka_dev.h"
#include "krv_instance.h"
#include "origin_shift_followers.h"
#include "render/camera/camera_bike_driver.h"
#include "render/camera/camera_cinematic.h"
#include "render/camera/camera_focus_object.h"
#include "render/camera/camera_gme.h"
#include "render/camera/camera_mouse.h"
#include "render/camera/camera_path.h"
#include "render/camera/camera_road_follow.h"
#include "render/camera/camera_showcase.h"
#include "render/camera/camera_steady_cam.h"
#include "render/camera/camera_replay_road.h"
#include "render/camera/replay_camera_settings.h"
#include "render/postfx/gs_postfx.h"
#include "render/postfx/postfx_node.h"
#include "render/postfx/postfx_instance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

// The object is built on the first call, and its constructor sets gpCamera; until then gpCamera is
// null, which is why the callbacks below test it.
GSCamera* StaticCamera()
{
    static GSCamera service;
    return &service;
}

namespace {

// A default object stands in while no physics is set, so GetCameraPhysics can return a reference
// without a null case.
CameraPhysics gNoCameraPhysics;
CameraPhysics* gCameraPhysics = &gNoCameraPhysics;

struct CameraBuiltinEntry {
    const char* name;
    int32_t type;
};

// The types match the constants below and choose the class in NewBuiltin. BASE, type 0, has no
// case there and becomes a plain CameraGame. CreateBuiltins follows this order when it fills the
// array.
constexpr CameraBuiltinEntry kCameraBuiltins[] = {
    {"MOUSE", 1},      {"FOCUS_OBJECT", 2}, {"BASE", 0},       {"GPS", 3},         {"GME", 5},         {"SHOW_CASE", 6},
    {"PATH", 7},       {"ROADFOLLOW", 8},   {"REPLAYROAD", 9}, {"CINEMATIC", 10},  {"BIKEDRIVER", 11}, {"STEADYCAM", 12},
};

constexpr int32_t kReplayRoadCameraId = 9;
constexpr int32_t kPathCameraId = 7;
constexpr int32_t kShowcaseCameraId = 6;
constexpr int32_t kRoadFollowCameraId = 8;
constexpr int32_t kFocusCameraId = 2;
constexpr int32_t kEditorBuiltinId = 5;
constexpr int32_t kCinematicCameraId = 10;
constexpr int32_t kBikeCameraId = 11;
constexpr int32_t kSteadyCameraId = 12;
// Group ids that FindCamera tries after the car's own group: 10000 for bikes or 9999 for other
// cars, then 9998 for both.
constexpr int32_t kCarGenericGroup = 9999;
constexpr int32_t kBikeGenericGroup = 10000;
constexpr int32_t kVehicleGroup = 9998;

// Leaves out the square root and ignores w, so limits compared with it are squared too: 25 stands
// for 5 units.
float ServiceDistanceSquared(const Vec4& a, const Vec4& b)
{
    const Vec4 d = a - b;
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

Vec4 ServiceLerp(const Vec4& a, const Vec4& b, float t)
{
    return a + (b - a) * t;
}

// The caller owns the new camera; DestroyBuiltins deletes it. An unlisted type gives the base
// class, never null.
CameraGame* NewBuiltin(int32_t type)
{
    switch (type) {
    case GSCamera::kMouseCameraId: return new CameraMouse;
    case GSCamera::kGpsCameraId: return new CameraGPS;
    case kReplayRoadCameraId: return new CameraReplayRoad;
    case kPathCameraId: return new CameraPath;
    case kShowcaseCameraId: return new CameraShowcase;
    case kRoadFollowCameraId: return new CameraRoadFollow;
    case kFocusCameraId: return new CameraFocusObject;
    case kEditorBuiltinId: return new CameraGME;
    case kCinematicCameraId: return new CameraCinematic;
    case kBikeCameraId: return new CameraBikeDriver;
    case kSteadyCameraId: return new CameraSteadyCam;
    default: return new CameraGame;
    }
}

// The camera group of the car's row; -1 without a row or without the field.
int32_t CarRowCameraGroup(const CarState* car)
{
    // The database is asked only for a car with a carId of zero or more. The -1 for a missing row
    // makes FindCamera skip this key and go on with the generic groups.
    const uint8_t* row = car && gpDatabase && car->carId >= 0 ? gpDatabase->FindCar(uint32_t(car->carId)) : nullptr;
    return row ? gpDatabase->Layout(kDbCarPhysicsData).Int(row, CarField::cameraGroup) : -1;
}

} // namespace

CameraPhysics& GetCameraPhysics()
{
    return *gCameraPhysics;
}

// The pointer is borrowed, so the object must live until another one is set. Null puts the default
// object back.
void SetCameraPhysics(CameraPhysics* physics)
{
    gCameraPhysics = physics ? physics : &gNoCameraPhysics;
}

namespace {

// The physics step's calls: after every sub-step the active camera is stepped, and the view
// hold of a replay whose ground came back forces the next cut. Both run under the physics lock.
void CameraPhysicsStep(float stepTime, float time)
{
    if (gpCamera)
        gpCamera->StepActiveCamera(stepTime, time);
}

void CameraViewHold()
{
    // Sets the bit and nothing more; StepDirector turns it into a cut on its next run and clears
    // it there.
    if (gpCamera)
        gpCamera->requestFlags |= GSCamera::kCutForced;
}

} // namespace

GSCamera::GSCamera()
{
    ASSERT(gpCamera == nullptr);
    gpCamera = this;
    // The views follow the camera pointer: the answer stays in for the program's life and
    // answers null while no service exists.
    InstallCameraRenderAnswers();
    // The transition gets the service because it ends its blend from inside its own Update, where
    // the active camera changes.
    transition.SetService(this);
    // A replaceable lookup: FindCamera goes through this pointer and does without the car's own
    // group when it is null.
    carGroupLookup = CarRowCameraGroup;
}

// The parsed database is cleared before the image it was read from is freed. The global pointer
// and the hooks are taken back only by the object that is registered in gpCamera.
GSCamera::~GSCamera()
{
    DestroyBuiltins();
    database.Clear();
    std::free(cameraFile);
    if (gpCamera == this) {
        gpCamera = nullptr;
        SetCameraPlaneReceiver(nullptr);
        ReleasePhysicsStepHooks();
    }
}

// The receiver is installed as a plain function address with no object, so it finds the service
// through gpCamera and drops the values when there is none.
void GSCamera::ReceivePlanes(float near, float far, float indoorNear, float indoorFar)
{
    if (gpCamera)
        gpCamera->SetPlanes(near, far, indoorNear, indoorFar);
}

// Stores the planes and marks both pairs as overridden. The renderer gets them from PushToRender,
// which sends them again on every frame while the flags are set.
void GSCamera::SetPlanes(float near, float far, float indoorNear, float indoorFar)
{
    nearPlane = near;
    farPlane = far;
    indoorNearPlane = indoorNear;
    indoorFarPlane = indoorFar;
    serviceFlags |= kOverrideOutdoorPlanes | kOverrideIndoorPlanes;
}

// ---------------------------------------------------------------------------------------
// Life cycle

void GSCamera::CreateBuiltins()
{
    for (const CameraBuiltinEntry& entry : kCameraBuiltins) {
        // Tested before the allocation, so a table longer than the array leaves its last entries
        // out instead of writing past the end.
        if (builtinCount >= kMaxBuiltins)
            break;
        CameraGame* camera = NewBuiltin(entry.type);
        camera->name = entry.name;
        camera->type = entry.type;
        // A detached camera keeps the velocity of its own motion instead of the car's in
        // StepActiveCamera, and SelectCamera refuses view changes from it except for types 1, 2
        // and 12.
        camera->showFlags |= CameraGame::kShowDetached;
        camera->velocity.x = camera->velocity.y = camera->velocity.z = 0.0f;
        // Makes the first step count as a jump: StepActiveCamera then measures no motion and
        // RecordPose does not blend from an earlier pose.
        camera->justActivated = true;
        builtins[builtinCount++] = camera;
    }
}

// Pointers such as activeCamera are not touched here, so a caller that goes on running has to drop
// them first, as Release does. The zero count lets a later Init create the cameras again.
void GSCamera::DestroyBuiltins()
{
    for (uint32_t i = 0; i < builtinCount; ++i) {
        builtins[i]->Deactivate();
        delete builtins[i];
        builtins[i] = nullptr;
    }
    builtinCount = 0;
}

namespace {

// The camera service's matrices follow each shift of the floating origin. The follower lives
// as long as the program, like the service's one object.
struct CameraOriginFollower final : OriginShiftFollower {
    // Registers during static initialization, before the service need exist; FollowOriginShift
    // therefore tests gpCamera.
    CameraOriginFollower() { AddOriginShiftFollower(this, kOriginFollowerCameras); }
    ~CameraOriginFollower() override { RemoveOriginShiftFollower(this); }
    CameraOriginFollower(const CameraOriginFollower&) = delete;
    CameraOriginFollower& operator=(const CameraOriginFollower&) = delete;
    // The shift itself is not used: the cameras are told to rebase and work out their new relative
    // poses themselves.
    void FollowOriginShift(const Vec4&) override
    {
        if (gpCamera)
            gpCamera->RebaseToOrigin();
    }
} gCameraOriginFollower;

} // namespace

bool GSCamera::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    SetCameraPlaneReceiver(&GSCamera::ReceivePlanes);
    gPhysicsStepHooks.cameraPhysicsUpdate = &CameraPhysicsStep;
    gPhysicsStepHooks.cameraViewHold = &CameraViewHold;
    // A second Init without a Release keeps the cameras that exist.
    if (builtinCount == 0)
        CreateBuiltins();

    // Without a configuration the resource path falls back to the built-in folder.
    const std::string path = std::string(gpConfig ? gpConfig->resPath : std::string("EURO/BNK/")) + "DataBase/Cameras.bin";
    void* image = nullptr;
    uint32_t size = 0;
    if (gpFile && gpFile->LoadFile(path.c_str(), &image, &size)) {
        // The buffer changes owner here: the service keeps it in cameraFile and later releases it
        // with std::free.
        TakeDatabaseImage(image, size);
    } else {
        LOG_ERROR("Camera database '%s' could not be read: built-in cameras only\n", path.c_str());
        // A missing file is no failure of Init: the null image selects the built-in cameras and
        // the function still returns true.
        TakeDatabaseImage(nullptr, 0);
    }
    // Runs after the database has selected its first view, so no older request can replace that
    // view on the first frame.
    requestedCamera = nullptr;
    requestedView = -1;
    serviceFlags &= uint8_t(~kLookingBack);
    // Elements 0 and 2 bound the depth, -0.15 to 0.05, and elements 1 and 3 bound the height,
    // -0.05 to 0.01. SetCockpitOffsets and Update clamp with these pairs.
    cockpitLimits[0] = -0.15f;
    cockpitLimits[1] = -0.05f;
    cockpitLimits[2] = 0.05f;
    cockpitLimits[3] = 0.01f;
    cockpitDepth = cockpitHeight = 0.0f;
    viewFlags |= kViewChangesAllowed;
    lookFlags &= uint8_t(~1u);
    return true;
}

bool GSCamera::TakeDatabaseImage(void* image, size_t size)
{
    // The cameras of a previous image go with it.
    if (activeCamera)
        activeCamera->Deactivate();
    // Every pointer that may lead to a camera of the old image is dropped before that image is
    // freed. This call also sets the published type to -1 and the flags to 0.
    SetActiveCamera(nullptr);
    previousCamera = requestedCamera = nullptr;
    // RecordPose recognizes a camera by its address, and a new camera could get the address of an
    // old one. Clearing both fields keeps poses of two databases from being blended.
    lastPoseCamera = nullptr;
    poseValid = false;
    std::free(cameraFile);
    cameraFile = image;
    bool parsed = false;
    if (image)
        parsed = database.Parse(static_cast<const uint8_t*>(image), size, builtins, builtinCount);
    else
        database.SetBuiltinsOnly(builtins, builtinCount);
    if (builtinCount)
        SelectFirstCycleView();
    // False also for a null image, where the built-in cameras are in use and nothing was parsed.
    return parsed;
}

// Works on a copy because TakeDatabaseImage takes ownership; the caller keeps its own buffer.
// False means no memory or an image that did not parse.
bool GSCamera::UseDatabase(const uint8_t* image, size_t size)
{
    // malloc(0) may return null, which would read as a lack of memory here. One byte keeps an
    // empty image on the parsing path.
    void* copy = std::malloc(size ? size : 1);
    if (!copy)
        return false;
    if (size)
        std::memcpy(copy, image, size);
    return TakeDatabaseImage(copy, size);
}

// Brings a new session to the state Init leaves: first view of the cycle, no pending request, not
// looking back, cockpit offsets at zero.
void GSCamera::OnStart()
{
    if (builtinCount)
        SelectFirstCycleView();
    serviceFlags &= uint8_t(~kLookingBack);
    requestedCamera = nullptr;
    requestedView = -1;
    cockpitLimits[0] = -0.15f;
    cockpitLimits[1] = -0.05f;
    cockpitLimits[2] = 0.05f;
    cockpitLimits[3] = 0.01f;
    cockpitDepth = cockpitHeight = 0.0f;
}

void GSCamera::OnStop()
{
    // Whatever car was being watched, SelectCamera goes back to PlayerCar from here on.
    viewFlags |= kViewFollowPlayer;
}

void GSCamera::Release()
{
    // The physics thread steps the active camera under the physics lock and may still run
    // (it stops after this service): the step hooks go first and the cameras are torn down
    // under the same lock, so no step sees a camera half gone.
    PhysicsLock lock;
    ReleasePhysicsStepHooks();
    if (activeCamera)
        activeCamera->Deactivate();
    SetActiveCamera(nullptr);
    previousCamera = requestedCamera = nullptr;
    lastPoseCamera = nullptr;
    poseValid = false;
    // The camera pointers were cleared above, because the objects they may name are deleted here.
    DestroyBuiltins();
    database.Clear();
    std::free(cameraFile);
    cameraFile = nullptr;
    SetCameraPlaneReceiver(nullptr);
}

// Each hook is compared before it is cleared, so one that another owner has installed in the
// meantime stays in place.
void GSCamera::ReleasePhysicsStepHooks()
{
    if (gPhysicsStepHooks.cameraPhysicsUpdate == &CameraPhysicsStep)
        gPhysicsStepHooks.cameraPhysicsUpdate = nullptr;
    if (gPhysicsStepHooks.cameraViewHold == &CameraViewHold)
        gPhysicsStepHooks.cameraViewHold = nullptr;
}

void GSCamera::SelectFirstCycleView()
{
    // An empty cycle selects nothing.
    if (database.viewCount == 0)
        return;
    if (CameraGame* camera = FindCamera(database.viewCycle[0], followedCar)) {
        // Mode 0 is a cut without a blend. The Update with reset set then gives the camera a pose
        // at once, before any regular step has run.
        Activate(camera, 0, 0.0f);
        camera->Update(kSelectStep, true, true);
    }
}

// ---------------------------------------------------------------------------------------
// Searches

CameraGame* GSCamera::FindCamera(int32_t type, const CarState* car) const
{
    // Keys run from the most specific group to the most general. A bike whose row gives group 12
    // searches 12, 10000, 9998 and the built-ins; without a car the first two are -1 and only the
    // last two remain.
    const int32_t keys[4] = {car && carGroupLookup ? carGroupLookup(car) : -1,
                             car ? (car->vehicleClass == CarState::kClassBike ? kBikeGenericGroup : kCarGenericGroup)
                                 : -1,
                             kVehicleGroup, camdb::kBuiltinGroupId};
    for (int32_t key : keys) {
        if (key == -1)
            continue;
        // A group that lacks the type does not end the search; the next key is tried. A car's own
        // group can thus replace a few views and leave the others to the generic groups.
        for (const CameraGroup& group : database.groups) {
            if (group.id != key || !group.cameras)
                continue;
            for (int32_t i = 0; i < group.count; ++i)
                if (group.cameras[i] && group.cameras[i]->type == type)
                    return group.cameras[i];
        }
    }
    return nullptr;
}

// Both inputs are cut to -1..1 and scaled by their row of seatRanges: row 0 is the height, row 1
// the position. Column 0 serves negative values and column 1 the rest, so the two directions can
// reach differently far.
void GSCamera::SetSeatOffset(float height, float position)
{
    const float values[2] = {std::clamp(height, -1.0f, 1.0f), std::clamp(position, -1.0f, 1.0f)};
    for (int i = 0; i < 2; ++i)
        seatOffset[i] = values[i] * seatRanges[i][values[i] < 0.0f ? 0 : 1];
}

// The unsigned position also covers a failed search: -1 converted becomes 4294967295, which lies
// outside the cycle and gives -1 again.
int32_t GSCamera::CycleView(uint32_t position) const
{
    return position < database.viewCount ? database.viewCycle[position] : -1;
}

// Returns a position in the cycle, not a view. The camera must have at least one bit of anyOf, or
// any bits when anyOf is 0, and none of noneOf. Views with no camera for this car are passed over.
int32_t GSCamera::FirstCycleView(const CarState* car, uint32_t anyOf, uint32_t noneOf) const
{
    for (uint32_t i = 0; i < database.viewCount; ++i) {
        const CameraGame* camera = FindCamera(database.viewCycle[i], car);
        if (camera && (!anyOf || (camera->showFlags & anyOf)) && !(camera->showFlags & noneOf))
            return int32_t(i);
    }
    return -1;
}

// Returns the camera itself and takes the car as an argument, unlike the searches below, which
// return a view for the followed car.
CameraGame* GSCamera::FindFirstCockpitCamera(const CarState* car) const
{
    const int32_t at = FirstCycleView(car, CameraGame::kShowCockpit, 0);
    return at < 0 ? nullptr : FindCamera(database.viewCycle[at], car);
}

int32_t GSCamera::FindFirstHoodView() const
{
    // No hood view gives -1, which CycleView turns into -1 as well.
    return CycleView(uint32_t(FirstCycleView(followedCar, CameraGame::kShowHood, 0)));
}

int32_t GSCamera::FindFirstCockpitView() const
{
    return CycleView(uint32_t(FirstCycleView(followedCar, CameraGame::kShowCockpit, 0)));
}

int32_t GSCamera::FindFirstExteriorView() const
{
    // An anyOf of 0 demands nothing, so this is the first view without the not-exterior bit.
    return CycleView(uint32_t(FirstCycleView(followedCar, 0, CameraGame::kShowNotExterior)));
}

// ---------------------------------------------------------------------------------------
// Selection

void GSCamera::SetActiveCamera(CameraGame* camera)
{
    // All changes of the active camera pass through here, which keeps the published type and flags
    // in step with the pointer.
    activeCamera = camera;
    RefreshReaders();
}

// PushToRender calls this again each frame, since showFlags can change while the same camera stays
// active.
void GSCamera::RefreshReaders()
{
    activeCameraId = activeCamera ? activeCamera->type : -1;
    activeCameraFlags = activeCamera ? activeCamera->showFlags : 0;
}

// Mode 0 cuts straight to the camera; any other mode makes the transition the active camera and
// lets it blend over the given time. The previous camera is deactivated first in both cases. No
// pose is computed here, so callers that need one at once run Update next.
void GSCamera::Activate(CameraGame* camera, uint32_t mode, float time)
{
    previousCamera = activeCamera;
    if (previousCamera)
        previousCamera->Deactivate();
    if (mode == 0) {
        SetActiveCamera(camera);
        viewFlags |= kViewDirectActivation;
        if (camera) {
            camera->Activate();
            // Set after the camera's own Activate, so that the next step treats the change as a
            // jump and not as fast motion.
            camera->justActivated = true;
        }
        lookFlags &= uint8_t(~1u);
        return;
    }
    // The snapshot is the pose in force: the previous camera's, or the blend's own while
    // one runs.
    blendSource = previousCamera ? *previousCamera : mainCamera;
    // The source is a copy, not a pointer: when the previous camera is the transition itself,
    // starting it again would overwrite the pose it should blend from.
    transition.SetCameras(&blendSource, camera);
    transition.Activate();
    transition.Start(time, int32_t(mode));
    // While the blend runs, activeCamera is the transition, so code that reads the type or casts
    // to CameraVehicle sees the transition and not the camera it leads to.
    SetActiveCamera(&transition);
    lookFlags &= uint8_t(~1u);
}

// Returns null and leaves the active camera alone when the type is not found for the followed car.
CameraGame* GSCamera::SelectCameraById(int32_t type, uint32_t mode, float time)
{
    CameraGame* camera = FindCamera(type, followedCar);
    if (camera) {
        Activate(camera, mode, time);
        // Updates activeCamera rather than camera: for a blend that is the transition.
        activeCamera->Update(kSelectStep, true, true);
    }
    return camera;
}

void GSCamera::ResetIfVehicle(CameraGame* camera) const
{
    // The cast gives null for a null pointer and for other classes, so callers may pass any active
    // camera.
    if (auto* vehicle = dynamic_cast<CameraVehicle*>(camera))
        vehicle->Reset();
}

// Steps through the cycle and wraps: with four views, position 3 is followed by 0. The camera
// being left is reset here; SelectCamera resets the one that was entered.
void GSCamera::NextView(uint32_t mode, float time)
{
    if (database.viewCount == 0)
        return;
    viewIndex = viewIndex + 1 >= database.viewCount ? 0 : viewIndex + 1;
    ResetIfVehicle(activeCamera);
    SelectCameraById(database.viewCycle[viewIndex], mode, time);
}

// Records a request that SelectCamera serves on the next frame; a later call replaces an earlier
// one. A negative view requests nothing.
void GSCamera::SetView(int32_t view, uint32_t mode, float time)
{
    requestedView = view;
    requestedMode = mode;
    requestedTime = time;
    // SelectCamera prefers a requested camera over a view, so an older one has to go or it would
    // win.
    requestedCamera = nullptr;
}

// Keeps viewIndex and the requested view together, so the next press of the view button goes on
// from here. A view outside the cycle changes nothing; if one is listed twice, its last position
// counts.
void GSCamera::SelectCycleView(int32_t view)
{
    for (uint32_t i = 0; i < database.viewCount; ++i) {
        if (database.viewCycle[i] == view) {
            viewIndex = i;
            SetView(view, 0, 1.0f);
        }
    }
}

// Asks again for the view at viewIndex. Looking back leaves that index alone, so this leads to the
// forward view.
void GSCamera::ResetView()
{
    // A position outside the cycle requests nothing.
    if (viewIndex < database.viewCount)
        SetView(database.viewCycle[viewIndex], 0, 1.0f);
    serviceFlags &= uint8_t(~kLookingBack);
    ResetIfVehicle(activeCamera);
}

// Stays in force while overrideOn is set: both mainCamera and renderCamera take this pose, and
// interpolation is skipped.
void GSCamera::SetOverride(const Vec4& position, const Vec4& up, const Vec4& target, float fov)
{
    overrideOn = true;
    overridePosition = position;
    overrideUp = up;
    overrideTarget = target;
    overrideFov = fov;
}

GpsCameraView* GSCamera::GpsCamera() const
{
    // A null car limits the search to the vehicle group and the built-ins. The cast gives null if
    // that type belongs to another class.
    return dynamic_cast<CameraGPS*>(FindCamera(kGpsCameraId, nullptr));
}

void GSCamera::PlaceBehind(const Vec4& point, float distance)
{
    CameraGame* camera = activeCamera ? activeCamera : &mainCamera;
    if (freeFly)
        if (CameraGame* mouse = FindMouseCamera())
            camera = mouse;
    // Behind means along the world's z axis, whatever way the point's owner faces. A distance of
    // 10 puts the eye 10 along z and 4 above the point.
    camera->SetPosition({point.x, point.y + 0.4f * distance, point.z + distance, 1.0f});
    camera->SetTarget(point);
    camera->up = {0.0f, 1.0f, 0.0f, 0.0f};
    camera->LookAt(camera->position, camera->up, camera->target);
}

// The clock of 99 already exceeds the interval of 0, so the director cuts on its next step. A kind
// or variant of -1 means none shown yet and, in the forced pair, a free choice.
void GSCamera::ResetDirectorValues()
{
    requestFlags |= kCutNow;
    directorClock = 99.0f;
    directorInterval = 0.0f;
    shotKind = shotVariant = -1;
    forcedShotKind = forcedShotVariant = -1;
}

CarState* GSCamera::PlayerCar() const
{
    if (gpScenaric && gpScenaric->localPlayer.carState)
        return gpScenaric->localPlayer.carState;
    return gpCarState ? &gpCarState->slots[0] : nullptr;
}

void GSCamera::SelectCamera(float dt)
{
    // 1. and 2. The car to follow.
    CarState* player = PlayerCar();
    CarState* wanted = (viewFlags & kViewFollowPlayer) ? player : followedCar;
    // The carId is compared as well, because the same car state can be given another car and then
    // needs cameras from another group.
    if (wanted != followedCar || (wanted && wanted->carId != followedCarId)) {
        // A car without a display is not followed. followedCar becomes null, so while the view
        // follows the player the test above succeeds again each frame until the display is there.
        if (wanted && wanted->display) {
            followedCarId = wanted->carId;
            followedCar = wanted;
            followedVehicle = wanted->physicsVehicle;
            const bool director = (requestFlags & kDirectorOn) != 0;
            const bool cockpit = activeCamera && (activeCamera->showFlags & CameraGame::kShowCockpit) &&
                                 !(activeCamera->showFlags & CameraGame::kShowDetached);
            // The director leaves a cockpit view for other cars and comes back to it; a
            // position outside the cycle selects nothing.
            if (director && wanted != player && cockpit) {
                // Position 2 needs at least three views in the cycle; a shorter one leaves the
                // cockpit view on.
                if (database.viewCount > 2) {
                    viewIndex = 2;
                    SelectCameraById(database.viewCycle[2], 0, 0.0f);
                }
                // A value of zero or more marks that the director left the cockpit; on the
                // player's car it selects this position and sets the mark back to -1.
                directorReturnPosition = 1;
            } else if (director && wanted == player && directorReturnPosition >= 0) {
                if (uint32_t(directorReturnPosition) < database.viewCount) {
                    viewIndex = uint32_t(directorReturnPosition);
                    SelectCameraById(database.viewCycle[viewIndex], 0, 0.0f);
                }
                directorReturnPosition = -1;
            }
            if (activeCamera) {
                // The same type is looked up for the new car, since its own group may hold a
                // different camera of that type.
                if (CameraGame* camera = FindCamera(activeCamera->type, followedCar)) {
                    Activate(camera, 0, 0.0f);
                    activeCamera->Update(kSelectStep, true, true);
                }
            }
        } else {
            serviceFlags &= uint8_t(~kLookingBack);
            followedCar = nullptr;
            followedVehicle = nullptr;
        }
    }

    // The followed car's vehicle is taken again every frame: a respawn gives the same car
    // state a new vehicle, and the old one is gone.
    if (followedCar)
        followedVehicle = followedCar->physicsVehicle;

    // 3. A pending request.
    if (requestedView >= 0 || requestedCamera) {
        // An explicit request ends the director, and ResetDirectorValues then drops the shot it
        // held.
        requestFlags &= uint8_t(~(kDirectorOn | kDirectorAvoidsCockpit));
        ResetDirectorValues();
        if (requestedCamera) {
            Activate(requestedCamera, requestedMode, requestedTime);
            activeCamera->Update(kSelectStep, true, true);
        } else {
            SelectCameraById(requestedView, requestedMode, requestedTime);
        }
        ResetIfVehicle(activeCamera);
        serviceFlags &= uint8_t(~kLookingBack);
        // Buttons pressed in the same frame are dropped; otherwise they would replace the
        // requested view on the next one.
        requestFlags &= uint8_t(~(kLookBackStart | kLookBackEnd | kNextView));
        requestedView = -1;
        requestedCamera = nullptr;
        return;
    }

    // Without an active camera nothing below has anything to read.
    if (!activeCamera)
        return;

    // 4. The race start asks for a cockpit view.
    if (forceCockpit) {
        // Acts just on an attached view that is not a cockpit yet, so the camera is not activated
        // anew on every frame.
        if (!(activeCamera->showFlags & (CameraGame::kShowDetached | CameraGame::kShowCockpit)) && followedCar)
            if (CameraGame* cockpit = FindFirstCockpitCamera(followedCar))
                Activate(cockpit, 0, 0.0f);
        // The press is discarded while the cockpit is forced, so it does not change the view once
        // the force ends.
        requestFlags &= uint8_t(~kNextView);
    }

    // 5. View changes.
    if (!(viewFlags & kViewChangesAllowed))
        return;
    const int32_t type = activeCamera->type;
    // Detached cameras block view changes, except the mouse, focus and steady cameras, types 1, 2
    // and 12.
    if ((activeCamera->showFlags & CameraGame::kShowDetached) && type != 1 && type != 2 && type != 12)
        return;

    const bool lookingBack = (serviceFlags & kLookingBack) != 0;
    // 6. The next view.
    if ((requestFlags & kNextView) && !lookingBack) {
        if (hudCarNameRefresh)
            hudCarNameRefresh(followedCar);
        NextView(0, 1.0f);
        // NextView reset the camera it left; this resets the one it entered, and the Update below
        // then places it.
        ResetIfVehicle(activeCamera);
        activeCamera->Update(dt, true, true);
        serviceFlags &= uint8_t(~kLookingBack);
        // Choosing a view by hand takes control from the director. The request bit is cleared with
        // it, so one press moves one position.
        requestFlags &= uint8_t(~(kDirectorOn | kDirectorAvoidsCockpit | kNextView));
        ResetDirectorValues();
        return;
    }
    if (requestFlags & kNextView)
        return;

    // 7. and 8. Looking back and forward again through the partner view.
    auto partnerOf = [this]() -> CameraGame* {
        // Partners exist for vehicle views alone; partnerView holds the camera type to look for,
        // again by the followed car's groups.
        auto* vehicle = dynamic_cast<CameraVehicle*>(activeCamera);
        return vehicle ? FindCamera(vehicle->partnerView, followedCar) : nullptr;
    };
    if (requestFlags & kLookBackStart) {
        if (CameraGame* partner = partnerOf()) {
            partner->Activate();
            Activate(partner, 0, 0.0f);
            activeCamera->Update(dt, true, true);
            // The bit stops Update from asking for the back view again while the button is held,
            // and tells it to ask for the way forward on release.
            serviceFlags |= kLookingBack;
            requestFlags &= uint8_t(~(kDirectorOn | kDirectorAvoidsCockpit | kLookBackStart));
            ResetDirectorValues();
        }
    } else if (requestFlags & kLookBackEnd) {
        // The active camera is now the rear view, so the way forward is its own partner. The two
        // database records have to name each other for the player to return to the same view.
        if (CameraGame* partner = partnerOf()) {
            Activate(partner, 0, 0.0f);
            activeCamera->Update(dt, true, true);
            serviceFlags &= uint8_t(~kLookingBack);
            requestFlags &= uint8_t(~(kDirectorOn | kDirectorAvoidsCockpit | kLookBackEnd));
            ResetDirectorValues();
        }
    }
}

// ---------------------------------------------------------------------------------------
// Stepping and the render frame

bool GSCamera::StepActiveCamera(float dt, float)
{
    // The director runs first because it may change the active camera; the pointer is read after
    // it. A road camera keeps it running even with the director bit off.
    if ((requestFlags & kDirectorOn) || (activeCamera && activeCamera->type == kReplayRoadCameraId))
        StepDirector(dt);
    if (!activeCamera)
        return false;
    CameraGame* camera = activeCamera;
    Vec4 before = camera->relPosition;
    const bool noMotion = camera->Update(dt, false, false);
    // The update may have ended a blend: the camera now active is the one stepped on.
    camera = activeCamera;
    const Vec4 after = camera->relPosition;
    const bool snapped = dt == 0.0f || camera->justActivated;
    // With before set to after, the difference below is zero, so a jump does not show up as a huge
    // velocity. The snapped value was taken earlier, since justActivated is cleared here.
    if (dt == 0.0f || noMotion || camera->justActivated) {
        before = after;
        camera->justActivated = false;
    }
    RecordPose(*camera, snapped);
    if (dt > 0.0f) {
        // A move of 0.5 units in a step of 0.02 gives 25 units per second. The branch also keeps a
        // zero step out of the division.
        const Vec4 d = (after - before) * (1.0f / dt);
        camera->velocity = {d.x, d.y, d.z, 0.0f};
    } else {
        camera->velocity = {};
    }
    // A camera attached to the car reports the car's velocity in place of its own motion, which
    // includes smoothing and shake. Without a chassis there is no body to ask and its own value
    // stays.
    if (!(camera->showFlags & CameraGame::kShowDetached) && followedVehicle && followedVehicle->HasChassis()) {
        const Vec4& v = followedVehicle->GetLinearVelocity();
        camera->velocity = {v.x, v.y, v.z, 0.0f};
    }
    return true;
}

// Keeps the last two poses for Interpolate. A move of 4 units gives 16, below 25, and is blended;
// 6 units give 36, and both poses become the new one, so the view jumps instead of sliding. The
// comparison needs the old lastPose, which is why that is overwritten afterwards.
void GSCamera::RecordPose(const CameraGame& camera, bool snapped)
{
    const Pose now{camera.relPosition, camera.relTarget, camera.up};
    if (!snapped && &camera == lastPoseCamera && ServiceDistanceSquared(now.position, lastPose.position) < 25.0f)
        prevPose = lastPose;
    else
        prevPose = now;
    lastPose = now;
    lastPoseCamera = &camera;
    poseValid = true;
}

// Copies by value, so the override and the interpolation that follow change mainCamera and leave
// the active camera's own state as it was.
void GSCamera::CopyActiveToMain()
{
    if (activeCamera)
        mainCamera = *activeCamera;
}

// Places mainCamera between the last two recorded poses: with x going from 10 to 12, an alpha of
// 0.25 shows 10.5. It does nothing at alpha 1 or more, in free fly, under an override or when the
// active camera is not the one recorded.
void GSCamera::Interpolate(float alpha)
{
    if (alpha >= 1.0f || !poseValid || freeFly || overrideOn || activeCamera != lastPoseCamera)
        return;
    if (ServiceDistanceSquared(mainCamera.relPosition, lastPose.position) > 1e-6f ||
        ServiceDistanceSquared(mainCamera.relTarget, lastPose.target) > 1e-6f) {
        // mainCamera is more than 0.001 units from the recorded pose, so the camera was moved
        // after its step. The stored pair would pull it back, and it is dropped until the next
        // RecordPose.
        poseValid = false;
        return;
    }
    mainCamera.SetRelativePosition(ServiceLerp(prevPose.position, lastPose.position, alpha));
    mainCamera.SetRelativeTarget(ServiceLerp(prevPose.target, lastPose.target, alpha));
    Vec4 up = ServiceLerp(prevPose.up, lastPose.up, alpha);
    // Blending two unit vectors shortens them, so the result is brought back to length one.
    // Opposite vectors can cancel to zero halfway; then the newest up vector is used.
    const float length = std::sqrt(Dot3(up, up));
    up = length > 0.0f ? Vec4{up.x / length, up.y / length, up.z / length, 0.0f} : lastPose.up;
    mainCamera.up = up;
}

// Applied twice a frame, to mainCamera before it is read and to renderCamera after its own LookAt,
// which would otherwise have the last word.
void GSCamera::ApplyOverride(CameraGame& camera) const
{
    if (!overrideOn)
        return;
    camera.SetRelativePosition(overridePosition);
    camera.SetRelativeTarget(overrideTarget);
    camera.up = overrideUp;
    camera.SetFieldOfView(overrideFov);
    camera.LookAt(overridePosition, overrideUp, overrideTarget);
}

void GSCamera::PushToRender()
{
    // A window of zero width or height keeps the previous aspect instead of giving an undefined
    // ratio.
    if (gpRender && gpRender->width && gpRender->height)
        mainCamera.SetAspectFromSize(float(gpRender->width), float(gpRender->height));
    if (gpRender) {
        if (serviceFlags & kOverrideOutdoorPlanes)
            gpRender->SetMainNearFar(nearPlane, farPlane);
        if (serviceFlags & kOverrideIndoorPlanes)
            gpRender->SetCockpitNearFar(indoorNearPlane, indoorFarPlane);
    }
    // The copies are taken before the new camera goes in below, so they hold the views as they
    // stood when this call began.
    if (gpRender) {
        if (RenderScene* scene = gpRender->GetScene(GSRender::kMainViewRow))
            mainViewCopy = scene->view;
        if (RenderScene* scene = gpRender->GetScene(34))
            sceneViewCopy = scene->view;
    }
    renderCamera = mainCamera;
    renderCamera.LookAt(renderCamera.relPosition, renderCamera.up, renderCamera.relTarget);
    ApplyOverride(renderCamera);
    if (gpRender) {
        RenderScene* mainView = gpRender->GetScene(GSRender::kMainViewRow);
        if (mainView && mainView->camera) {
            *mainView->camera = renderCamera;
            // Follows the camera assignment, since the projection has to be built from the new
            // values.
            mainView->view.UpdateProjection();
        }
        gpRender->UpdateLodFactor(renderCamera.fov);
    }

    RefreshReaders();
    // Two records for GetShadowFocus: the second is chosen when the active camera has both bit 4
    // and the cockpit bit. Both are written after the override, so they follow it.
    shadowFocus[0] = mainCamera.position;
    shadowFocus[1] = renderCamera.position;
    gameEye = mainCamera.position;
    Vec4 look = mainCamera.target - mainCamera.position;
    const float length = std::sqrt(Dot3(look, look));
    // An eye that stands on its target has no direction; the zero vector avoids a division by
    // zero.
    gameViewDirection = length > 0.0f ? Vec4{look.x / length, look.y / length, look.z / length, 0.0f} : Vec4{};
}

// Selection comes after the step, and the copy after both, so a camera chosen now is shown in this
// same frame. The lock covers the whole run, because the physics hook steps the same active
// camera.
void GSCamera::RunFrameSteps(float dt, float time, float alpha)
{
    CameraPhysicsLock lock;
    StepActiveCamera(dt, time);
    SelectCamera(dt);
    CopyActiveToMain();
    ApplyOverride(mainCamera);
    Interpolate(alpha);
    PushToRender();
}

void GSCamera::RebaseToOrigin()
{
    if (activeCamera)
        activeCamera->RebaseToOrigin();
    // These two are copies of the active camera, not references to it, so they have to be rebased
    // on their own.
    mainCamera.RebaseToOrigin();
    renderCamera.RebaseToOrigin();
}

// ---------------------------------------------------------------------------------------
// Camera input

namespace {

constexpr int32_t kModeFreeRide = 1;
constexpr int32_t kModeMission = 5;
constexpr int32_t kEditorCameraId = 5;
constexpr float kServicePi = 3.14159265358979f;

InputAction* ServiceAction(const char* name)
{
    PlayerInputConfig* config = GetPlayerInputConfig(0);
    return config ? config->FindAction(name) : nullptr;
}

// A missing action, or one without a binding, reads as zero, so ReadHeadLook treats it like a
// control at rest.
float ServiceActionValue(const InputAction* action)
{
    return action && action->boundCount > 0 ? action->GetValue() : 0.0f;
}

} // namespace

// A linear congruential step; unsigned overflow wraps by the rules of the language. The low 23
// bits become the mantissa of a float between 1 and 2, and taking 1 off gives 0 up to but not
// including 1. Bits 0x400000 make 1.5 and return 0.5.
float GSCamera::NextRandom()
{
    randomState = randomState * 1664525u + 1013904223u;
    const uint32_t bits = (randomState & 0x7FFFFFu) | 0x3F800000u;
    float r;
    std::memcpy(&r, &bits, sizeof r);
    return r - 1.0f;
}

// A Box-Muller draw with mean 0.5 and deviation 0.15, cut to 0..1 and stretched over centre plus
// or minus spread. For centre 10 and spread 2, a draw of 0.5 gives 10, 0.65 gives 10.6 and the
// upper end 12.
float GSCamera::RandomAround(float centre, float spread)
{
    const float u1 = NextRandom();
    const float u2 = NextRandom();
    // u1 = 0 gives an infinite radius: the clamp keeps it at an end.
    float g = std::sqrt(-2.0f * std::log(u1)) * 0.15f * std::cos(2.0f * kServicePi * u2) + 0.5f;
    g = std::clamp(g, 0.0f, 1.0f);
    return centre + (2.0f * g - 1.0f) * spread;
}

void GSCamera::SetCockpitOffsets(float height, float depth)
{
    const float d = depth < 0.0f ? depth * 0.15f : depth * 0.05f;
    const float h = height < 0.0f ? height * 0.05f : height * 0.01f;
    cockpitDepth = std::clamp(d, cockpitLimits[0], cockpitLimits[2]);
    cockpitHeight = std::clamp(h, cockpitLimits[1], cockpitLimits[3]);
}

void GSCamera::ConfigureDirector(bool avoidCockpit, bool enable)
{
    requestFlags = uint8_t(requestFlags & ~(kDirectorOn | kDirectorAvoidsCockpit));
    if (avoidCockpit)
        requestFlags |= kDirectorAvoidsCockpit;
    if (enable) {
        requestFlags |= kDirectorOn;
        // View and look-back presses still waiting are dropped; SelectCamera would serve a next
        // view by switching the director off again.
        requestFlags = uint8_t(requestFlags & ~(kLookBackStart | kLookBackEnd | kNextView));
    }
    ResetDirectorValues();
}

// Pins the current kind and variant and cuts at once, so the next step places the same shot anew.
// Before the first shot both are -1, which leaves the choice free.
void GSCamera::HoldDirectorShot(bool on)
{
    if (on) {
        forcedShotKind = shotKind;
        forcedShotVariant = shotVariant;
        requestFlags |= kCutForced;
    } else {
        forcedShotKind = forcedShotVariant = -1;
        requestFlags = uint8_t(requestFlags & ~kCutForced);
    }
}

bool GSCamera::NextDirectorShot()
{
    // Pairs of kind and variant in the order they are stepped through. Kind 2 is absent, as it is
    // from the random choice, and kind 5 appears once for each of its four variants.
    static constexpr int32_t kShots[8][2] = {{0, 0}, {1, 0}, {3, 0}, {4, 0}, {5, 0}, {5, 1}, {5, 2}, {5, 3}};
    // Puts the clock past the interval, so the shot counts as expired even without the forced cut.
    directorClock = directorInterval + 1.0f;
    requestFlags |= kCutForced;
    int32_t at = -1;
    for (int32_t i = 0; i < 8; ++i)
        if (kShots[i][0] == forcedShotKind && kShots[i][1] == forcedShotVariant)
            at = i;
    // From none the first step is the first shot; past the last it wraps.
    const int32_t next = at < 0 ? 0 : at + 1;
    const bool wrapped = next >= 8;
    // From 5,1 the next pair is 5,2. After 5,3 the index reaches 8, the first pair is taken and
    // the function returns false, which tells the caller that the round is complete.
    forcedShotKind = kShots[wrapped ? 0 : next][0];
    forcedShotVariant = kShots[wrapped ? 0 : next][1];
    return !wrapped;
}

void GSCamera::SwitchRadialBlur()
{
    // While the hold flag is set, the blur node keeps the state it has.
    if (!gpPostFX || (gpPostFX->flags & GSPostFX::kFlagRadialBlurHold))
        return;
    PostFXStep* blurStep = gpPostFX->GetStep(GSPostFX::kStepRadialBlur);
    PostFXNode* blur = blurStep ? blurStep->GetOutputNode() : nullptr;
    if (blur) {
        const int32_t mode = GetInstance() ? GetInstance()->GetActiveGameMode() : -1;
        // The blur stays off outside free ride and missions. In those modes it is on if the view
        // flags keep it, or if the active attached camera is a vehicle view with the radial blur
        // bit.
        bool on = false;
        if (mode == kModeFreeRide || mode == kModeMission) {
            if (viewFlags & kViewKeepRadialBlur)
                on = true;
            else if (activeCamera && !(activeCamera->showFlags & CameraGame::kShowDetached))
                if (const auto* vehicle = dynamic_cast<const CameraVehicle*>(activeCamera))
                    on = (vehicle->vehFlags & CameraVehicle::kRadialBlur) != 0;
        }
        blur->SetEnabled(on);
    }
    // Runs after the switch, because it reads whether the node is enabled.
    UpdateBlurSceneFlag();
}

// Clears bit 0x20 of scene 48 when radial blur or the fake depth of field is enabled, and sets it
// when both are off. Call it after either effect has been switched.
void UpdateBlurSceneFlag()
{
    if (!gpPostFX || !gpRender)
        return;
    auto enabled = [](uint32_t kind) {
        PostFXStep* step = gpPostFX->GetStep(kind);
        // A missing step or output node counts as switched off.
        const PostFXNode* node = step ? step->GetOutputNode() : nullptr;
        return node && node->IsEnabled();
    };
    RenderScene* scene = gpRender->GetScene(48);
    if (!scene)
        return;
    if (enabled(GSPostFX::kStepRadialBlur) || enabled(GSPostFX::kStepFakeDOF))
        scene->sceneFlags = uint8_t(scene->sceneFlags & ~0x20u);
    else
        scene->sceneFlags = uint8_t(scene->sceneFlags | 0x20u);
}

void GSCamera::ReadHeadLook()
{
    const float dead = lookDeadZone;
    struct Channel {
        const char* action;
        float* value;
        float sign;
    };
    // The sign fixes each channel's side: left and down are stored as positive values, right and
    // up as negative ones.
    const Channel channels[4] = {{"CAR_HEAD_LEFT", &headLeft, 1.0f},
                                 {"CAR_HEAD_RIGHT", &headRight, -1.0f},
                                 {"CAR_HEAD_UP", &headUp, -1.0f},
                                 {"CAR_HEAD_DOWN", &headDown, 1.0f}};
    for (const Channel& channel : channels) {
        const float value = ServiceActionValue(ServiceAction(channel.action));
        // The dead zone is subtracted as well as tested, so the value grows from zero without a
        // step: with 0.2, an input of 0.5 gives 0.3. An action in use takes control from the
        // mouse; at rest it returns to zero only while the mouse is not in charge.
        if (value > dead) {
            *channel.value = channel.sign * (value - dead);
            mouseLook = false;
        } else if (!mouseLook) {
            *channel.value = 0.0f;
        }
    }
    const InputAction* centre = ServiceAction("CAR_HEAD_CENTER");
    if (centre && centre->WasPressed()) {
        headLeft = headRight = headUp = headDown = 0.0f;
        // Handing control to the mouse stops the loop above from writing the channels until an
        // action passes its dead zone again.
        mouseLook = true;
    }

    const Device* mouse = gKaDev.FindDevice(kDeviceMouse, 0);
    if (!mouse)
        return;
    const float right = mouse->GetControlValue("RIGHT");
    const float upValue = mouse->GetControlValue("UP");
    const float left = mouse->GetControlValue("LEFT");
    const float down = mouse->GetControlValue("DOWN");
    const bool held = mouse->IsControlDown("BUTTON_0");
    const int32_t mode = GetInstance() ? GetInstance()->GetActiveGameMode() : -1;
    const bool worldMode = mode == kModeFreeRide || mode == kModeMission || gCameraLookActions.uiState == 2;
    // The mouse takes over when it moves with the button held, in free ride, in a mission or in
    // interface state 2.
    if ((right > 0.01f || upValue > 0.01f || left > 0.01f || down > 0.01f) && worldMode && held)
        mouseLook = true;
    if (mouseLook && held) {
        const float d = (left - right) * mouseSensitivity * 0.2f;
        // headLeft and headRight are the two halves of one yaw, and a half grows only when the
        // other is at zero. With headRight at -0.3, a step of 0.1 to the left first brings it to
        // -0.2 and leaves headLeft alone.
        if (headRight >= 0.0f)
            headLeft += d;
        if (headLeft <= 0.0f)
            headRight += d;
        const float p = (upValue - down) * mouseSensitivity;
        const float sign = (requestFlags & kInvertMousePitch) ? 1.0f : -1.0f;
        if (headDown >= 0.0f)
            headUp += sign * p;
        if (headUp <= 0.0f)
            headDown += sign * p;
        // The mouse's channels keep to their sides; the actions' signs are their own.
        const float s = 1.0f - dead;
        // The limit is the largest value an action gives after its dead zone is taken off. The
        // clamps also remove the wrong-signed rest that a step across the centre leaves in one
        // half.
        headLeft = std::clamp(headLeft, 0.0f, s);
        headRight = std::clamp(headRight, -s, 0.0f);
        headUp = std::clamp(headUp, 0.0f, s);
        headDown = std::clamp(headDown, -s, 0.0f);
    }
}

void GSCamera::Update(float, float)
{
    // Read through the followed vehicle, so without one both buttons count as released.
    const bool lookBackButton = followedVehicle && followedVehicle->lookBackButton;
    const bool changeViewButton = followedVehicle && followedVehicle->changeViewButton;

    SwitchRadialBlur();

    // A camera button held for more than a second flips a lock once.
    if (gCameraButtonHoldTime > 1.0f) {
        if (activeCamera && !(activeCamera->showFlags & CameraGame::kShowDetached)) {
            const auto* vehicle = dynamic_cast<const CameraVehicle*>(activeCamera);
            // A fixed-mount view flips the speed lock, other attached views the camera lock; the
            // HUD label follows the lock that changed.
            const bool speedLockCamera = vehicle && (vehicle->vehFlags & CameraVehicle::kFixedMount);
            if (speedLockCamera)
                gCameraSpeedLock = uint8_t(!gCameraSpeedLock);
            else
                gCameraLock = uint8_t(!gCameraLock);
            if (hudMovie) {
                const char* label = speedLockCamera ? (gCameraSpeedLock ? "speed_up" : "speed_down")
                                                    : (gCameraLock ? "unlocked" : "locked");
                hudMovie->GotoLabel(label, "/HUD/cam_ic", false);
            }
        }
        // Falls below the threshold again, so a button that stays down does not flip the lock on
        // the next frame.
        gCameraButtonHoldTime = -1.0f;
    }

    ReadHeadLook();

    const bool lookingBack = (serviceFlags & kLookingBack) != 0;
    // The press becomes a request bit that SelectCamera serves. It is ignored in the editor
    // camera, in interiors and while looking back.
    if (changeViewButton && !(activeCamera && activeCamera->type == kEditorCameraId) &&
        !(serviceFlags & kInInterior) && !lookingBack)
        requestFlags |= kNextView;

    const InputAction* left = ServiceAction("CAR_HEAD_LEFT");
    const InputAction* right = ServiceAction("CAR_HEAD_RIGHT");
    // Both head-turn actions held together act as the look-back button.
    const bool bothHeld = left && right && left->IsActive() && right->IsActive();
    if (bothHeld || lookBackButton) {
        // A waiting view change goes first; the look back is asked for again on a later frame if
        // the buttons are still held.
        if (!lookingBack && !(requestFlags & kNextView))
            requestFlags |= kLookBackStart;
    } else if (lookingBack && !(requestFlags & kNextView)) {
        requestFlags |= kLookBackEnd;
    }

    // Applies the limits again on each update, whichever way the offsets were last written.
    cockpitDepth = std::clamp(cockpitDepth, cockpitLimits[0], cockpitLimits[2]);
    cockpitHeight = std::clamp(cockpitHeight, cockpitLimits[1], cockpitLimits[3]);
}

// ---------------------------------------------------------------------------------------
// Replay director

void GSCamera::StepDirector(float dt)
{
    // Decides whether the shot ends, then picks the next: a roadside shot of the road camera, a
    // cockpit view or another view from the cycle. Without a cut it only advances the clock.
    auto* road = dynamic_cast<CameraReplayRoad*>(FindCamera(kReplayRoadCameraId, followedCar));
    const bool roadActive = activeCamera && activeCamera->type == kReplayRoadCameraId;
    bool cut = (requestFlags & kCutForced) != 0;
    if (roadActive) {
        // On the road camera, going out of range ends any shot. The clock ends kind 5, and kinds 4
        // and 2 unless they are forced; kinds 0, 1 and 3 run until the car is out of range.
        if (road && activeCamera == road && road->outOfRange)
            cut = true;
        else if ((shotKind == 5 || ((shotKind == 4 || shotKind == 2) && forcedShotKind != shotKind)) &&
                 directorClock > directorInterval)
            cut = true;
    } else if (directorClock > directorInterval) {
        cut = true;
    }
    if (cut)
        requestFlags |= kCutNow;
    else
        requestFlags = uint8_t(requestFlags & ~kCutNow);

    const float s = gReplayController.PlaybackSpeed();
    // Shot time follows the playback speed: at half speed a shot lasts twice as long, and at speed
    // zero the clock stands still.
    directorClock += dt * s;
    if (!cut)
        return;

    directorClock = 0.0f;
    requestFlags = uint8_t(requestFlags & ~kCutForced);
    const float a = gReplayCameraSettings.swapTime[0];
    const float b = gReplayCameraSettings.swapTime[1];
    // A uniform pick between the two swap times: with 4 and 8, a random value of 0.25 gives an
    // interval of 5.
    directorInterval = a + NextRandom() * (b - a);

    int32_t kind;
    do
        kind = shotRandom.Next() % 6;
    while (kind == shotKind);
    // Kind 2 is drawn again until another comes up, so random shots are of kind 0, 1, 3, 4 or 5.
    while (kind == 2)
        kind = shotRandom.Next() % 6;
    if (forcedShotKind >= 0)
        kind = forcedShotKind;
    shotKind = kind;

    bool vehicleShot = false;
    // Counts roadside shots between the others. From a count of zero, a frequency of 2 lets three
    // pass, at 0, 1 and 2, and the fourth goes on to choose a variant. Kind 5 goes there directly.
    if (kind != 5 && roadShotCount <= gReplayRecorderConfig.shotFrequency[0]) {
        ++roadShotCount;
    } else {
        roadShotCount = 0;
        int32_t variant;
        do
            variant = shotRandom.Next() & 3;
        while (variant == shotVariant);
        if (forcedShotVariant >= 0)
            variant = forcedShotVariant;
        // Comes after the forced variant, so avoiding the cockpit wins even over a forced variant
        // 3.
        if (requestFlags & kDirectorAvoidsCockpit)
            while (variant == 3)
                variant = shotRandom.Next() & 3;
        shotVariant = variant;
        // Variants 2 and 3 are shown from the car at once. Variants 0 and 1 stay on the road
        // camera until their count has passed the frequency.
        if (variant != 2 && variant != 3 && variantShotCount <= gReplayRecorderConfig.shotFrequency[1])
            ++variantShotCount;
        else
            vehicleShot = true;
    }

    if (vehicleShot) {
        variantShotCount = 0;
        if (shotVariant == 3) {
            const int32_t at = FirstCycleView(followedCar, CameraGame::kShowCockpit, 0);
            // Without a cockpit view the current camera stays on until the next cut.
            if (at >= 0)
                SelectCameraById(database.viewCycle[at], 0, 1.0f);
            return;
        }
        // A variant of 0 or 1 whose count ran out arrives here too and is recorded as 2, the kind
        // of shot it becomes.
        shotVariant = 2;
        // Only views that can be drawn: with none the shot stays on the road camera.
        const bool avoid = (requestFlags & kDirectorAvoidsCockpit) != 0;
        auto qualifies = [&](int32_t view) {
            const CameraGame* camera = FindCamera(view, followedCar);
            return camera && !(avoid && (camera->showFlags & CameraGame::kShowCockpit));
        };
        // Makes sure that at least one view qualifies, because the random draw below repeats until
        // it hits one and would not end otherwise.
        bool any = false;
        for (uint32_t i = 0; i < database.viewCount && !any; ++i)
            any = qualifies(database.viewCycle[i]);
        if (any) {
            int32_t view;
            do
                view = database.viewCycle[shotRandom.Next() % int32_t(database.viewCount)];
            while (!qualifies(view));
            // Of the values 0 to 99, the 49 above 50 swap the view for its partner.
            if (shotRandom.Next() % 100 > 50)
                if (const auto* vehicle = dynamic_cast<const CameraVehicle*>(FindCamera(view, followedCar)))
                    view = vehicle->partnerView;
            SelectCameraById(view, 0, 1.0f);
            return;
        }
    }

    if (road) {
        // Written before the selection below, because SelectCameraById already runs an Update of
        // the road camera. If that camera is active, the request alone makes it place the new
        // shot.
        road->shotMode = shotKind;
        road->shotVariant = shotVariant;
        road->placeRequest = true;
    }
    if (!roadActive)
        SelectCameraById(kReplayRoadCameraId, 0, 1.0f);
}

// ---------------------------------------------------------------------------------------
// Free fly

namespace {

// The camera and stream position that free fly replaced.
CameraGame* gFreeFlyReturnCamera = nullptr;
// Both are set on entering free fly, used on leaving it and null in between times.
const Vec4* gFreeFlyReturnStream = nullptr;

} // namespace

// Entering copies the current eye and target to the mouse camera and remembers what it replaces;
// leaving puts that back. Without a mouse camera nothing changes, not even the flag.
void GSCamera::ToggleFreeFly()
{
    CameraGame* mouse = FindMouseCamera();
    if (!mouse)
        return;
    if (!freeFly) {
        CameraGame* source = activeCamera ? activeCamera : &mainCamera;
        mouse->SetPosition(source->position);
        mouse->SetTarget(source->target);
        mouse->LookAt(mouse->position, mouse->up, mouse->target);
        if (auto* freeCamera = dynamic_cast<CameraMouse*>(mouse))
            freeCamera->ResetMotion();
        // Saved before Activate replaces it. It may be null, and leaving free fly then ends with
        // no active camera.
        gFreeFlyReturnCamera = activeCamera;
        Activate(mouse, 0, 0.0f);
        if (gpWorldStreaming) {
            gFreeFlyReturnStream = gpWorldStreaming->GetTrackedPosition();
            // World streaming is given the address of the position, not a copy, so it follows the
            // flight by itself and needs the mouse camera to exist until the old pointer is
            // restored.
            gpWorldStreaming->SetTrackedPosition(&mouse->position);
        }
        // Flying fast, the streaming manager reads what it streams at once.
        if (gpStreamingManager)
            gpStreamingManager->syncUpdates = true;
        freeFly = true;
    } else {
        Activate(gFreeFlyReturnCamera, 0, 0.0f);
        if (gpWorldStreaming)
            gpWorldStreaming->SetTrackedPosition(gFreeFlyReturnStream);
        if (gpStreamingManager)
            gpStreamingManager->syncUpdates = false;
        gFreeFlyReturnCamera = nullptr;
        gFreeFlyReturnStream = nullptr;
        freeFly = false;
    }
}
