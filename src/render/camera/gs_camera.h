#pragma once
// The camera service as the render managers and effects read it: the active camera with its
// id and flags, the shadow focus positions, the current game camera's eye and view direction,
// and the GPS map camera. The service itself (creating, loading, choosing and blending
// cameras) is still to come; until it exists the pointer stays null and its readers skip it,
// or whoever drives the view sets the active camera.

#include "core/logger.h"
#include "core/vec4.h"
#include "render/camera/camera.h"

#include <cstdint>

// The GPS map camera: its altitude, the heights that bound its zoom bands, its zoom levels,
// the zoom transition, its heading and its target.
class CameraGPS : public Camera {
public:
    // Degrees, wrapped into -180..180.
    void SetHeading(float degrees)
    {
        while (degrees > 180.0f)
            degrees -= 360.0f;
        while (degrees < -180.0f)
            degrees += 360.0f;
        heading = degrees;
    }

    float altitude = 0.0f;
    float heights[6] = {}; // H0 (the lowest) to H5
    int32_t zoomLevel = 1;  // 1 to 5
    int32_t previousZoomLevel = 1;
    bool transition = false;
    float progress = 0.0f; // of the transition, 0 to 1
    float heading = 0.0f;
    bool locked = false;
    Matrix44 targetMatrix;
    Vec4 targetOffset;
};

class GSCamera {
public:
    static constexpr int32_t kGpsCameraId = 3;
    // Active camera flags.
    static constexpr uint32_t kFlagDrawCar = 1u << 0;
    static constexpr uint32_t kFlagEnvMapCapture = 1u << 3;
    static constexpr uint32_t kFlagBit4 = 1u << 4;
    static constexpr uint32_t kFlagCockpit = 1u << 18;
    static constexpr uint32_t kFlagHood = 1u << 19;

    // The camera of that id; only the GPS camera is known so far.
    Camera* FindCamera(int32_t id, int32_t /*group*/) const { return id == kGpsCameraId ? gpsCamera : nullptr; }
    bool IsGpsActive() const { return activeCameraId == kGpsCameraId; }
    // The second record when the active camera's flags have both bit 4 and bit 18.
    const Vec4& GetShadowFocus() const
    {
        const uint32_t both = kFlagBit4 | kFlagCockpit;
        return shadowFocus[(activeCameraFlags & both) == both ? 1 : 0];
    }

    Camera* GetActiveCamera() const { return activeCamera; }
    // After the floating origin moved: the origin-relative matrices of the active camera and
    // of the service's working copies from their absolute ones. Comes with the service.
    void RebaseToOrigin(const Vec4& /*origin*/) { UNIMPLEMENTED_ONCE(); }
    void SetActiveCamera(Camera* camera) { activeCamera = camera; }

    Camera* activeCamera = nullptr;
    int32_t activeCameraId = -1;
    uint32_t activeCameraFlags = 0;
    Vec4 shadowFocus[2];
    // The current game camera record.
    Vec4 gameEye;
    Vec4 gameViewDirection;
    CameraGPS* gpsCamera = nullptr;
};

// The camera service, null while it does not exist.
inline GSCamera* gpCamera = nullptr;
