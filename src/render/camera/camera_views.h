#pragma once
// The views the camera service publishes to the services below it: the main and render
// cameras, the active camera's type and show flags, the shadow focus, the eye the reflections
// are captured from, the map camera, and the few requests those services make (a view, a
// cycle position, the free-fly camera, a shot behind a point). The camera service derives
// from it and answers `CurrentCameraViews()` with itself for as long as it exists; while it
// does not, the answer is null and every reader takes its own "no camera" answer.

#include "core/matrix44.h"
#include "render/camera/camera.h"
#include "render/frame_graph.h"

#include <cstdint>

// The map camera as the map screens and the map manager see it: the altitude, the heights
// that bound the zoom bands (levels 5, 4, 3, 2 and the globe), the levels, the zoom, the
// heading and the target, refreshed by every operation of the camera.
class GpsCameraView : public CameraGame {
public:
    using EndCallback = void (*)(void* user, uint64_t value);

    // The centre of the map views.
    virtual void SetCenter(const Vec4& point) = 0;
    // The view of level 0, the one a zoom from the driving view starts at: where the camera
    // stands and looks, its up vector and its projection.
    virtual void SetFreeView(const Vec4& position, const Vec4& target, const Vec4& up, float near, float far, float fov,
                             float aspect) = 0;
    // A zoom from one level to another; `callback` runs with `user` and `value` at its end.
    virtual void RequestZoom(int32_t from, int32_t to, EndCallback callback, void* user, uint64_t value) = 0;
    // The map manager's turn of the globe: degrees, wrapped into -180..180.
    virtual void SetHeading(float degrees) = 0;

    float altitude = 0.0f;
    float heights[6] = {};
    int32_t zoomLevel = 4;
    int32_t previousZoomLevel = 4;
    bool transition = false;
    float progress = 0.0f;
    float heading = 0.0f;
    bool locked = false;
    // The map camera's mode word: 1 while the map shows the credits.
    int32_t modeWord = 0;
    Matrix44 targetMatrix;
    Vec4 targetOffset;
};

class CameraViews {
public:
    static constexpr int32_t kGpsCameraId = 3;
    // Active camera flags, as the render managers read them.
    static constexpr uint32_t kFlagDrawCar = 1u << 0;
    static constexpr uint32_t kFlagEnvMapCapture = 1u << 3;
    static constexpr uint32_t kFlagBit4 = 1u << 4;
    static constexpr uint32_t kFlagCockpit = 1u << 18;
    static constexpr uint32_t kFlagHood = 1u << 19;
    // View flags.
    static constexpr uint8_t kViewDirectActivation = 1u << 3;
    static constexpr uint8_t kViewFollowPlayer = 1u << 4;
    static constexpr uint8_t kViewChangesAllowed = 1u << 5;
    static constexpr uint8_t kViewKeepRadialBlur = 1u << 7;
    // The free camera's restrictions: car recovery neither goes to the free camera nor marks a
    // thrown rider's car for recovery while it is set.
    static constexpr uint8_t kViewFreeCameraRestricted = 1u << 1;
    // Request flags.
    static constexpr uint8_t kInvertMousePitch = 1u << 0;
    static constexpr uint8_t kDirectorOn = 1u << 1;
    static constexpr uint8_t kLookBackStart = 1u << 2;
    static constexpr uint8_t kLookBackEnd = 1u << 3;
    static constexpr uint8_t kNextView = 1u << 4;
    static constexpr uint8_t kDirectorAvoidsCockpit = 1u << 5;
    static constexpr uint8_t kCutNow = 1u << 6;
    static constexpr uint8_t kCutForced = 1u << 7;

    CameraViews() = default;
    virtual ~CameraViews() = default;
    CameraViews(const CameraViews&) = delete;
    CameraViews& operator=(const CameraViews&) = delete;

    // Places the view behind a point at that distance (the vehicle and aircraft shots).
    virtual void PlaceBehind(const Vec4& point, float distance) = 0;
    // Hands the view to the free-fly camera and back.
    virtual void ToggleFreeFly() = 0;
    // Switches to a view with a blend mode and time.
    virtual void SetView(int32_t view, uint32_t mode, float time) = 0;
    // Selects the cycle position of a view (the saved choice of the player).
    virtual void SelectCycleView(int32_t view) = 0;
    // The view at a cycle position, -1 outside the cycle.
    virtual int32_t CycleView(uint32_t position) const = 0;
    // The map camera, null when the service has none.
    virtual GpsCameraView* GpsCamera() const = 0;

    bool IsGpsActive() const { return activeCameraId == kGpsCameraId; }
    // The second record when the active camera's flags have both bit 4 and bit 18.
    const Vec4& GetShadowFocus() const
    {
        const uint32_t both = kFlagBit4 | kFlagCockpit;
        return shadowFocus[(activeCameraFlags & both) == both ? 1 : 0];
    }
    CameraGame* GetActiveCamera() const { return activeCamera; }

    CameraGame mainCamera;
    CameraGame renderCamera;
    RenderView mainViewCopy; // of render scene 43, refreshed every frame
    uint8_t viewFlags = 0x1C;
    uint8_t requestFlags = 0;
    uint8_t lookFlags = 0;
    uint32_t viewIndex = 0;
    float mouseSensitivity = 0.5f;
    bool freeFly = false;

    // What the render managers read: the active camera's type and show flags (-1 and 0
    // without one), the shadow focus (`mainCamera`'s and `renderCamera`'s positions) and
    // `mainCamera`'s eye and look direction.
    CameraGame* activeCamera = nullptr;
    int32_t activeCameraId = -1;
    uint32_t activeCameraFlags = 0;
    Vec4 shadowFocus[2];
    Vec4 gameEye;
    Vec4 gameViewDirection;
};

// Where the services below the camera service find its views.
struct CameraViewsHooks {
    // The camera service's views; unset, or null: there is no camera service.
    CameraViews* (*views)() = nullptr;
};
extern CameraViewsHooks gCameraViewsHooks;

// The camera service's views, null while there is none.
inline CameraViews* CurrentCameraViews()
{
    return gCameraViewsHooks.views ? gCameraViewsHooks.views() : nullptr;
}
