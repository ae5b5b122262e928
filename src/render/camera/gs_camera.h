#pragma once
// The camera service ("Camera"): it owns the built-in cameras and the vehicle cameras of
// "DataBase/Cameras.bin", keeps one camera active, follows one car, cycles the player's
// views, blends between cameras through the transition, steps the active camera with
// physics, interpolates it to the render frame and hands it to the main view.
//
// Each frame, in this order: `StepActiveCamera` after every physics step; then, under the
// physics lock, `SelectCamera`, the copy of the active camera into `mainCamera`,
// `ApplyOverride`, `Interpolate` and `PushToRender`.

#include "core/logger.h"
#include "core/vec4.h"
#include "game_system.h"
#include "render/camera/camera.h"
#include "render/camera/camera_database.h"
#include "render/camera/camera_gps.h"
#include "render/camera/camera_transition.h"
#include "render/camera/camera_views.h"
#include "core/rand15.h"
#include "render/frame_graph.h"

#include <cstdint>

class CarState;
class PhysicsVehicle;

class GSCamera : public GameSystem, public CameraViews {
public:
    static constexpr int32_t kMouseCameraId = 1;
    static constexpr uint32_t kMaxBuiltins = 15;
    static constexpr float kSelectStep = 1.0f / 60.0f;
    // Service flags.
    static constexpr uint8_t kOverrideOutdoorPlanes = 1u << 0;
    static constexpr uint8_t kOverrideIndoorPlanes = 1u << 1;
    static constexpr uint8_t kLookingBack = 1u << 2;
    static constexpr uint8_t kInInterior = 1u << 3;
    // State flags: bit 7 is set while a view from above or an editing view owns the screen
    // (the world map, the challenge editor, photo mode, a screenshot run).
    static constexpr uint8_t kStateOverheadView = 1u << 7;

    // A pose for interpolation: position, target, up (origin-relative).
    struct Pose {
        Vec4 position;
        Vec4 target;
        Vec4 up{0, 1, 0, 0};
    };

    GSCamera();
    ~GSCamera() override;
    GSCamera(const GSCamera&) = delete;
    GSCamera& operator=(const GSCamera&) = delete;

    const char* GetName() const override { return "Camera"; }
    bool Init(EngineInstance* engineInstance) override;
    void Release() override;
    void OnStop() override;
    void OnStart() override;
    // The camera input of one frame: radial-blur switch, lock toggle, head-look channels,
    // mouse look, look-back and next-view requests.
    void Update(float time, float delta) override;
    // The debug panel: planes, free fly, a forced camera and the active camera's values.
    void DrawDebug(float delta) override;

    // The cockpit eye offsets of the options: height and depth, each -1 to 1.
    void SetCockpitOffsets(float height, float depth);
    // The replay director's controls.
    void ConfigureDirector(bool avoidCockpit, bool enable);
    void HoldDirectorShot(bool on);
    // Steps the forced shot through the shot list; false when it wrapped to the first.
    bool NextDirectorShot();
    // Hands the view to the free-fly camera ("MOUSE") and back.
    void ToggleFreeFly() override;

    // The replay screen's camera choice (-1 automatic, 0 zoom, 1 large, 2 travelling, 3 fixed,
    // 4 helicopter, 5 car) and car view (0 wheel, 1 car, 2 in game, 3 cockpit), the replay
    // mode and the cut flag.
    // Steps automatic, 0, 1, 3, 4, then 5 with views 0 to 3 (travelling is skipped), each step
    // cutting; after the last car view the choice goes back to 0 and the answer is false.
    bool NextReplayCamera()
    {
        requestFlags |= kCutForced;
        if (replayChoice == 5) {
            if (replayCarView < 3) {
                ++replayCarView;
                return true;
            }
            replayChoice = 0;
            replayCarView = -1;
            return false;
        }
        replayChoice = replayChoice < 0 ? 0 : replayChoice == 1 ? 3 : replayChoice + 1;
        if (replayChoice == 5)
            replayCarView = 0;
        return true;
    }
    void SetReplayCameraAuto(bool)
    {
        replayChoice = replayCarView = -1;
        requestFlags &= uint8_t(~kCutForced);
    }
    void SetReplayMode(bool first, bool replay)
    {
        replayAutoKinds[0] = replayAutoKinds[1] = -1;
        replayChoice = replayCarView = -1;
        replayShotTime = 99.0f;
        replayFirst = first;
        if (replay && !replayMode)
            requestFlags &= uint8_t(~(kCutNow | kDirectorAvoidsCockpit | kNextView));
        replayMode = replay;
    }
    void SetCameraCut() { requestFlags |= kCutForced; }
    // Switches to the camera of that id at the next update, with a blend of 1.
    void SwitchToCamera(int32_t id)
    {
        requestedView = id;
        requestedCamera = nullptr;
        requestedTime = 1.0f;
    }
    int32_t replayChoice = -1;
    int32_t replayCarView = -1;
    int32_t replayAutoKinds[2] = {-1, -1};
    float replayShotTime = 99.0f;
    bool replayMode = false;
    bool replayFirst = false;

    // The camera random source shared by the cameras: 0 <= r < 1.
    float NextRandom();
    // centre + (2g - 1) spread with g a normal value around 0.5 kept within 0..1.
    float RandomAround(float centre, float spread);
    uint32_t randomState = 0;
    // The 15-bit generator of the director's shot draws.
    Rand15 shotRandom;

    // The camera of that type for a car: its camera group, then 9999 (10000 for a bike),
    // 9998 and 9997; the first two keys are -1 without a car.
    CameraGame* FindCamera(int32_t type, const CarState* car) const;
    CameraGame* FindFirstCockpitCamera(const CarState* car) const;
    int32_t FindFirstHoodView() const;
    int32_t FindFirstCockpitView() const;
    int32_t FindFirstExteriorView() const;
    CameraGame* FindMouseCamera() const { return FindCamera(kMouseCameraId, nullptr); }
    int32_t CycleView(uint32_t position) const override;
    CameraGame* CurrentCycleCamera() const { return FindCamera(CycleView(viewIndex), followedCar); }

    void Activate(CameraGame* camera, uint32_t mode, float time);
    CameraGame* SelectCameraById(int32_t type, uint32_t mode, float time);
    void NextView(uint32_t mode, float time);
    void SetView(int32_t view, uint32_t mode, float time) override;
    void SelectCycleView(int32_t view) override;
    // The options' seat offset (height and position, each -1..1), scaled by the ranges below
    // and above 0; the interior views read it.
    void SetSeatOffset(float height, float position);
    void ResetView();
    void SetOverride(const Vec4& position, const Vec4& up, const Vec4& target, float fov);
    void ClearOverride() { overrideOn = false; }
    void PlaceBehind(const Vec4& point, float distance) override;
    GpsCameraView* GpsCamera() const override;

    // The frame steps.
    bool StepActiveCamera(float dt, float time);
    void SelectCamera(float dt);
    void CopyActiveToMain();
    void ApplyOverride(CameraGame& camera) const;
    void Interpolate(float alpha);
    void PushToRender();
    // One frame's steps after its physics step, in their order (what the car state service
    // runs under the physics lock).
    void RunFrameSteps(float dt, float time, float alpha);
    // After the floating origin moved: the active camera, `mainCamera` and `renderCamera`.
    void RebaseToOrigin();
    // Takes the service's calls out of the physics step (the install puts them in).
    static void ReleasePhysicsStepHooks();

    // Parses a copy of a database image in place of the loaded one (the first cycle view is
    // selected again), as the install does with the file; false when it was refused.
    bool UseDatabase(const uint8_t* image, size_t size);

    // Where a car row's camera group comes from; the database column is still to come.
    using CarGroupLookup = int32_t (*)(const CarState* car);
    void SetCarGroupLookup(CarGroupLookup lookup) { carGroupLookup = lookup; }

    void SetActiveCamera(CameraGame* camera);
    bool IsBlending() const { return activeCamera == &transition; }
    CameraTransition& GetTransition() { return transition; }
    const CameraDatabase& GetDatabase() const { return database; }
    uint32_t GetBuiltinCount() const { return builtinCount; }
    CameraGame* GetBuiltin(uint32_t n) const { return n < builtinCount ? builtins[n] : nullptr; }
    const Pose& GetPrevPose() const { return prevPose; }
    const Pose& GetLastPose() const { return lastPose; }
    bool IsPoseValid() const { return poseValid; }

    float nearPlane = 0.5f;
    float farPlane = 40000.0f;
    float indoorNearPlane = 0.5f;
    float indoorFarPlane = 40000.0f;
    float lookDeadZone = 0.0f;
    float headLeft = 0.0f;
    float headRight = 0.0f;
    float headDown = 0.0f;
    float headUp = 0.0f;
    uint8_t serviceFlags = 0;
    uint8_t stateFlags = 0;
    float shakeOption = 0.0f;
    float seatRanges[2][2] = {{1.0f, 1.0f}, {1.0f, 1.0f}}; // [height, position][below, above]
    float seatOffset[2] = {};                               // height, position
    float blurOption = 0.0f;
    CameraGame blendSource;
    RenderView sceneViewCopy; // of render scene 34
    int32_t requestedView = -1;
    CameraGame* previousCamera = nullptr;
    CameraGame* requestedCamera = nullptr;
    uint32_t requestedMode = 0;
    float requestedTime = 0.0f;
    CarState* followedCar = nullptr;
    PhysicsVehicle* followedVehicle = nullptr;
    float cockpitDepth = 0.0f;
    float cockpitHeight = 0.0f;
    float cockpitLimits[4] = {-0.15f, -0.05f, 0.05f, 0.01f};
    int32_t followedCarId = 0;
    float directorClock = 0.0f;
    float directorInterval = 0.0f;
    int32_t shotKind = 0;
    int32_t shotVariant = 0;
    int32_t forcedShotKind = -1;
    int32_t forcedShotVariant = -1;
    int32_t directorReturnPosition = -1;
    bool forceCockpit = false;
    bool mouseLook = false;
    // Director cuts that stayed on the road camera, before a vehicle shot or a variant change.
    int32_t roadShotCount = 0;
    int32_t variantShotCount = 0;
    // The HUD movie that shows the lock state ("/HUD/cam_ic") and the HUD's refresh of the
    // car name when the player changes view; null without a HUD.
    class FlashPlayer* hudMovie = nullptr;
    void (*hudCarNameRefresh)(CarState* car) = nullptr;
    // What the panel's "Bind" remembered.
    CameraGame* boundCamera = nullptr;
    Vec4 boundStreamPosition;
    bool boundStreamRemembered = false;
    int32_t panelSelection = 0;


private:
    // The first cycle position whose camera for the car has any of `anyOf` (0: any flags)
    // and none of `noneOf`; -1 when none has.
    int32_t FirstCycleView(const CarState* car, uint32_t anyOf, uint32_t noneOf) const;
    void CreateBuiltins();
    bool TakeDatabaseImage(void* image, size_t size);
    void DestroyBuiltins();
    void SelectFirstCycleView();
    void ResetDirectorValues();
    void StepDirector(float dt);
    void SwitchRadialBlur();
    void ReadHeadLook();
    void ResetIfVehicle(CameraGame* camera) const;
    void RecordPose(const CameraGame& camera, bool snapped);
    void RefreshReaders();
    void SetPlanes(float near, float far, float indoorNear, float indoorFar);
    static void ReceivePlanes(float near, float far, float indoorNear, float indoorFar);
    CarState* PlayerCar() const;

    CameraGame* builtins[16] = {};
    uint32_t builtinCount = 0;
    CameraDatabase database;
    void* cameraFile = nullptr;
    CameraTransition transition;
    bool overrideOn = false;
    Vec4 overridePosition;
    Vec4 overrideUp;
    Vec4 overrideTarget;
    float overrideFov = 0.0f;
    Pose prevPose;
    Pose lastPose;
    const CameraGame* lastPoseCamera = nullptr;
    bool poseValid = false;
    CarGroupLookup carGroupLookup = nullptr;
};

// Flag 0x20 of render scene 48: set while neither the radial blur nor the fake depth of
// field is on.
void UpdateBlurSceneFlag();

// The camera service, null while it does not exist.
inline GSCamera* gpCamera = nullptr;
// The one service object, built on first use; the engine registers it without owning it.
GSCamera* StaticCamera();

// The program-wide values that belong to the service: the camera lock (1 unlocked), the
// speed lock and the camera button hold time (seconds, -1 once read).
inline uint8_t gCameraLock = 1;
inline uint8_t gCameraSpeedLock = 0;
inline float gCameraButtonHoldTime = -1.0f;
