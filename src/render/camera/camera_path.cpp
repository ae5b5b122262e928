/*
 * Plays a camera move from two splines, one for position and one for rotation, read at the same
 * normalised time. Both path setters fill the splines under the lock and set the active flag last.
 * Update then advances the progress, evaluates the splines and applies the optional frame; with no
 * active path it still rebuilds the view from the stored pose.
 */
#include "render/camera/camera_path.h"

#include "core/logger.h"
#include "render/camera/camera_transition.h"

#include <cstring>

CameraPath::CameraPath() : lock(nullptr)
{
    positionSpline.Allocate(kMaxKeys);
    rotationSpline.AllocateRotation(kMaxKeys);
    FitFieldOfView(1.7777778f, 0.69813174f);
}

void CameraPath::SetFrame(const Matrix44* f)
{
    hasFrame = f != nullptr;
    frame = f ? *f : Matrix44{};
}

void CameraPath::LoadKeys(TcbSpline& spline, const void* block, const char* assertion)
{
    // The count and keys are copied out with memcpy, so the block needs no alignment. A null block
    // or negative count gives zero keys, and the loop then reads nothing.
    int32_t count = 0;
    if (block)
        std::memcpy(&count, block, sizeof count);
    if (count < 0)
        count = 0;
    if (uint32_t(count) > spline.Capacity()) {
        // The keys past the capacity are not taken: the path keeps its first ten.
        LogAssertFailure(__FILE__, unsigned(__LINE__), assertion);
        count = int32_t(spline.Capacity());
    }
    const auto* keys = static_cast<const uint8_t*>(block) + sizeof(int32_t);
    for (int32_t i = 0; i < count; ++i) {
        float w[8];
        std::memcpy(w, keys + size_t(i) * sizeof w, sizeof w);
        TcbKey& key = spline.Keys()[i];
        // Uses the duration in force, so SetPath must set it before loading: a key at 3 s of a 6 s
        // path gets time 0.5.
        key.time = w[0] / duration;
        key.value = {w[1], w[2], w[3], w[4]};
        key.tension = w[5];
        key.continuity = w[6];
        key.bias = w[7];
    }
    spline.SetKeyCount(count);
}

void CameraPath::SetPath(const CameraPathRecord* record, bool reversed, float durationOverride, const Matrix44* f,
                         bool jumpToEnd)
{
    MutexGuard guard(lock);
    active = false;
    // The same path in the other direction turns back from where the camera is.
    progress = (record == pathData && reversed != reverse) ? 1.0f - progress : 0.0f;
    if (jumpToEnd)
        progress = 1.0f;
    // Replaced only after the comparison above, which needs the old record and direction. Turning
    // back at progress 0.3 gives 0.7, and Update's 1 - 0.7 lands on the same point.
    pathData = record;
    reverse = reversed;
    turnAxes = true;
    if (!record)
        return;
    duration = durationOverride > 0.0f ? durationOverride : record->duration;
    SetFrame(f);
    LoadKeys(positionSpline, record->positionKeys, "numPositionKeys <= splinePosition.MaxNumKeys");
    LoadKeys(rotationSpline, record->rotationKeys, "numRotationKeys <= splineRotation.MaxNumKeys");
    positionSpline.Build();
    rotationSpline.BuildRotation();
    active = true;
}

void CameraPath::SetPathBetween(const Matrix44& start, const Matrix44& end, float seconds, const Matrix44* f)
{
    MutexGuard guard(lock);
    progress = 0.0f;
    active = false;
    // With no record kept, a later SetPath with a record cannot match this blend and starts from
    // 0.
    pathData = nullptr;
    reverse = false;
    turnAxes = false;
    duration = seconds;
    const Matrix44* ends[2] = {&start, &end};
    for (int i = 0; i < 2; ++i) {
        TcbKey& p = positionSpline.Keys()[i];
        p = TcbKey{};
        p.time = float(i);
        p.value = ends[i]->row[3];
        TcbKey& r = rotationSpline.Keys()[i];
        r = TcbKey{};
        r.time = float(i);
        r.value = CameraRotationQuaternion(*ends[i]);
    }
    positionSpline.SetKeyCount(2);
    rotationSpline.SetKeyCount(2);
    positionSpline.Build();
    rotationSpline.BuildRotation();
    SetFrame(f);
    active = true;
}

void CameraPath::SetLookAt(const Vec4& eye, const Vec4& lookAt)
{
    SetPosition(eye);
    SetTarget(lookAt);
    up = {0, 1, 0, 0};
}

void CameraPath::Stop()
{
    MutexGuard guard(lock);
    // Progress and record stay, so setting the same record in the other direction still turns back
    // from this point.
    active = false;
}

bool CameraPath::Update(float dt, bool, bool)
{
    MutexGuard guard(lock);
    if (active) {
        progress += dt / duration;
        // A zero duration gives infinity, or NaN when dt is also zero; both end at 1. The path
        // stays active there and holds its final pose.
        if (progress > 1.0f || progress != progress)
            progress = 1.0f;
        const float u = reverse ? 1.0f - progress : progress;
        Vec4 p = positionSpline.Evaluate(u);
        p.w = 1.0f;
        const Vec4 q = rotationSpline.EvaluateRotation(u);
        SetFromPositionRotation(p, q, turnAxes, 1.0f);
        if (hasFrame) {
            const Matrix44 m = MatrixMultiply(world, frame);
            SetTransform(m);
            // Inverts m as a rigid transform, which requires unit, perpendicular axes: they are
            // transposed, and the position is projected on them and negated. With unrotated axes
            // and position (0, 0, 5), row 3 becomes (0, 0, -5).
            for (int i = 0; i < 3; ++i)
                view.row[i] = {(&m.row[0].x)[i], (&m.row[1].x)[i], (&m.row[2].x)[i], 0.0f};
            view.row[3] = {-Dot3(m.row[3], m.row[0]), -Dot3(m.row[3], m.row[1]), -Dot3(m.row[3], m.row[2]), 1.0f};
            SetRelativePosition(m.row[3]);
            SetTargetFromDirection(m, -1.0f);
        }
    }
    LookAt(position, up, target);
    ReportCameraPlanes(near, far, indoorNear, indoorFar);
    return true;
}
