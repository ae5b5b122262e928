#pragma once
// The path camera ("PATH"): flies the view along a keyed path, a position spline and a
// rotation spline over normalised time, forwards or backwards over a duration. The interior
// scenes hand it their camera path records (or two poses to blend between) from the game-mode
// side while the camera service steps it, hence its own lock.

#include "core/mutex.h"
#include "core/tcb_spline.h"
#include "render/camera/camera.h"

#include <cstdint>

// A camera path of an interior's bank (read, not owned). A key block is an i32 key count
// followed by that many keys of eight floats: time in seconds, value x, y, z, w, tension,
// continuity, bias. A missing block counts as no keys.
struct CameraPathRecord {
    float duration = 0.0f;
    const void* positionKeys = nullptr;
    const void* rotationKeys = nullptr;
};

class CameraPath : public CameraGame {
public:
    static constexpr uint32_t kMaxKeys = 10;

    CameraPath();

    // Keeps its own planes: the base activation is not run.
    void Activate() override {}
    void Deactivate() override {}
    bool Update(float dt, bool selected, bool reset) override;

    // durationOverride <= 0 takes the record's duration; frame (or none) is the local frame
    // the path is expressed in.
    void SetPath(const CameraPathRecord* record, bool reverse, float durationOverride, const Matrix44* frame,
                 bool jumpToEnd);
    void SetPathBetween(const Matrix44& start, const Matrix44& end, float duration, const Matrix44* frame);
    void SetLookAt(const Vec4& eye, const Vec4& lookAt);
    void Stop();

    bool IsActive() const { return active; }
    // The blend value the interiors give the camera back with when a showcase ends (1.0: the
    // path's own pose in full).
    float blendValue = 1.0f;
    float GetProgress() const { return progress; }
    const TcbSpline& GetPositionSpline() const { return positionSpline; }
    const TcbSpline& GetRotationSpline() const { return rotationSpline; }

private:
    void SetFrame(const Matrix44* frame);
    void LoadKeys(TcbSpline& spline, const void* block, const char* assertion);

    Mutex lock;
    const CameraPathRecord* pathData = nullptr;
    TcbSpline positionSpline;
    TcbSpline rotationSpline;
    float progress = 0.0f;
    float duration = 0.0f;
    bool reverse = false;
    bool active = false;
    bool turnAxes = false;
    Matrix44 frame;
    bool hasFrame = false;
};
