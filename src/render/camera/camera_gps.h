#pragma once
// The camera of the map screens ("GPS"): six zoom levels (a caller's free view, the Earth
// from space, the whole island and three closer views around a map centre) and the zooms
// between them, which swing around the Earth model on a spherical path where the globe
// takes part. Map screens call it from any point of the frame: every operation holds its
// lock, the callbacks included.

#include "core/mutex.h"
#include "render/camera/camera_views.h"

#include <cstdint>

class FlashPlayer;

class CameraGPS : public GpsCameraView {
public:
    struct LevelView {
        Vec4 position{0, 0, 0, 1};
        Vec4 target{0, 0, 0, 1};
        Vec4 up{0, 0, -1, 0};
        float fov = 0.0f;
        float aspect = 0.0f;
        float near = 0.0f;
        float far = 0.0f;
    };
    using ViewCallback = void (*)(void* user, LevelView* view);

    static constexpr float kGlobeDistance = 20000000.0f;
    static constexpr float kFixedPhysicsStep = 0.01f;

    CameraGPS();
    ~CameraGPS() override;
    CameraGPS(const CameraGPS&) = delete;
    CameraGPS& operator=(const CameraGPS&) = delete;

    void Activate() override;
    bool Update(float dt, bool selected, bool reset) override;
    void Deactivate() override;

    void SetCenter(const Vec4& point) override;
    Vec4 GetCenter();
    void SetFreeView(const Vec4& position, const Vec4& target, const Vec4& up, float near, float far, float fov,
                     float aspect) override;
    void SetZoomLevel(int32_t from, int32_t to);
    bool ZoomIn();
    bool ZoomOut();
    // "/:WhatZoom" = 6 - level for levels 1 to 5.
    void ShowZoomLevel(FlashPlayer* movie);
    void RequestZoom(int32_t from, int32_t to, EndCallback callback, void* user, uint64_t value) override;
    void SetEndCallback(EndCallback callback, void* user, uint64_t value);
    void SetViewCallback(ViewCallback callback, void* user);
    void SetGlobeAngle(float degrees);
    void SetHeading(float degrees) override;
    float GetDistance();
    bool IsGlobeView();
    float GetPanSpeed();
    void EndZoom();
    void Reset(bool resetLevels);
    LevelView ComputeLevelView(int32_t level, const Vec4& centre) const;

    int32_t GetToLevel() const { return toLevel; }
    int32_t GetFromLevel() const { return fromLevel; }
    bool IsZooming() const { return zooming; }
    float GetDuration() const { return duration; }
    float GetCurvedProgress() const { return curvedProgress; }
    const Matrix44& GetEarthMatrix() const { return earthMatrix; }

    float yaw = 0.0f;
    float pitch = 0.0f;
    // The world map's "Display Zones" switch: levels 4 and 5 look nearly straight down.
    static bool displayZones;


private:
    void StartZoom(int32_t from, int32_t to);
    void ApplyView(const LevelView& view);
    void RunEndCallback();
    LevelView GlobeBlend(const LevelView& a, const LevelView& b, float s) const;
    void RefreshReaders();
    float DistanceUnlocked();

    Mutex lock;
    EndCallback pendingCallback = nullptr;
    void* pendingUser = nullptr;
    uint64_t pendingValue = 0;
    int32_t pendingFrom = 4;
    int32_t pendingTo = 4;
    LevelView freeView;
    Vec4 centre{0, 0, 0, 1};
    Vec4 startCentre{0, 0, 0, 1};
    int32_t toLevel = 4;
    int32_t fromLevel = 4;
    bool zooming = false;
    float linearProgress = 0.0f;
    float curvedProgress = 0.0f;
    float elapsed = 0.0f;
    float duration = 1.0f;
    float minimumDistance = 0.0f;
    float levelDistances[4] = {};
    float globeLevelDistance = 0.0f;
    Matrix44 earthMatrix;
    Matrix44 inverseEarth;
    Vec4 globeOrigin{0, 0, 0, 1};
    float globeAngle = 0.0f;
    float globeDistance = kGlobeDistance;
    EndCallback endCallback = nullptr;
    void* endUser = nullptr;
    uint64_t endValue = 0;
    ViewCallback viewCallback = nullptr;
    void* viewUser = nullptr;
};
