/*
 * Drives a map view through zoom levels 0 to 5: a caller-supplied free view, the globe, a wide
 * overview and three ever closer map views. StartZoom records the two ends, and Update advances
 * the progress, computes both end views afresh and blends them before ApplyView hands the result
 * to the base camera. RequestZoom only stores a zoom, which Activate later starts. Locked methods
 * call one another, so the lock must be one that its holder can take again. RefreshReaders copies
 * the state into the fields meant for reading.
 */
#include "render/camera/camera_gps.h"

#include "config/gs_config.h"
#include "flash/flash_player.h"
#include "render/gs_render.h"
#include "render/hierarchy_node.h"
#include "render/render_instance.h"
#include "world/gs_mng_resources.h"

#include <algorithm>
#include <cmath>

bool CameraGPS::displayZones = false;

namespace {

constexpr float kGpsCameraPi = 3.14159265358979f;
constexpr float kGpsSectorSize = 768.0f;
constexpr float kGpsSectorsPerArea = 8.0f;
constexpr float kGpsAreasX = 11.0f;
constexpr float kGpsAreasZ = 9.0f;

float GpsLength(const Vec4& v)
{
    return std::sqrt(Dot3(v, v));
}

// A zero vector gives zero instead of a division by zero, and w is dropped.
Vec4 GpsNormalised(const Vec4& v)
{
    const float length = GpsLength(v);
    return length > 0.0f ? Vec4{v.x / length, v.y / length, v.z / length, 0.0f} : Vec4{};
}

Vec4 GpsRotateX(const Vec4& v, float a)
{
    const float c = std::cos(a), s = std::sin(a);
    return {v.x, v.y * c - v.z * s, v.y * s + v.z * c, v.w};
}

Vec4 GpsRotateY(const Vec4& v, float a)
{
    const float c = std::cos(a), s = std::sin(a);
    return {v.x * c + v.z * s, v.y, -v.x * s + v.z * c, v.w};
}

Vec4 GpsRotateZ(const Vec4& v, float a)
{
    const float c = std::cos(a), s = std::sin(a);
    return {v.x * c - v.y * s, v.x * s + v.y * c, v.z, v.w};
}

// v turned about the unit axis by the angle (Rodrigues).
Vec4 GpsRotateAbout(const Vec4& v, const Vec4& axis, float a)
{
    const float c = std::cos(a), s = std::sin(a);
    return v * c + Cross3(axis, v) * s + axis * (Dot3(axis, v) * (1.0f - c));
}

// Falls back to 4:3 while the render service is absent or has no size.
float GpsScreenAspect()
{
    if (gpRender && gpRender->width && gpRender->height)
        return float(gpRender->width) / float(gpRender->height);
    return 4.0f / 3.0f;
}

Vec4 GpsLerp(const Vec4& a, const Vec4& b, float s)
{
    return a * (1.0f - s) + b * s;
}

CameraGPS::LevelView GpsLinearBlend(const CameraGPS::LevelView& a, const CameraGPS::LevelView& b, float s)
{
    CameraGPS::LevelView v;
    v.position = GpsLerp(a.position, b.position, s);
    v.target = GpsLerp(a.target, b.target, s);
    // A blend of two unit vectors is shorter than one, so the up vector is normalised again.
    v.up = GpsNormalised(GpsLerp(a.up, b.up, s));
    v.fov = a.fov * (1.0f - s) + b.fov * s;
    v.aspect = a.aspect * (1.0f - s) + b.aspect * s;
    v.near = a.near * (1.0f - s) + b.near * s;
    v.far = a.far * (1.0f - s) + b.far * s;
    return v;
}

} // namespace

CameraGPS::CameraGPS() : lock(nullptr)
{
    Reset(true);
}

CameraGPS::~CameraGPS() = default;

// Passing false keeps the current levels. A running zoom is dropped without its end callback being
// called, unlike in EndZoom.
void CameraGPS::Reset(bool resetLevels)
{
    MutexGuard guard(lock);
    if (resetLevels)
        toLevel = fromLevel = 4;
    centre = {0, 0, 0, 1};
    yaw = pitch = 0.0f;
    position = {0, 0, 0, 1};
    CameraGame::SetPosition(position);
    CameraGame::SetTarget({1, 0, 0, 1});
    up = {0, 1, 0, 0};
    SetFieldOfView(kGpsCameraPi / 4.0f);
    SetAspectRatio(GpsScreenAspect());
    indoorNear = 0.1f;
    indoorFar = 10000.0f;
    LookAt(position, up, target);
    earthMatrix = inverseEarth = Matrix44{};
    globeOrigin = {0, 0, 0, 1};
    globeAngle = 0.0f;
    globeDistance = kGlobeDistance;
    zooming = false;
    endCallback = nullptr;
    endUser = nullptr;
    endValue = 0;
    linearProgress = curvedProgress = elapsed = 0.0f;
    duration = 1.0f;
    pendingCallback = nullptr;
    // Equal levels mean that no zoom is waiting; Activate tests for exactly that.
    pendingFrom = pendingTo = 4;
    RefreshReaders();
}

void CameraGPS::SetCenter(const Vec4& point)
{
    MutexGuard guard(lock);
    centre = point;
}

Vec4 CameraGPS::GetCenter()
{
    MutexGuard guard(lock);
    return centre;
}

// Only stores the view; it shows when level 0 is next computed. The planes come before the lens in
// the arguments but last in the stored view.
void CameraGPS::SetFreeView(const Vec4& p, const Vec4& t, const Vec4& u, float n, float f, float fieldOfView,
                            float viewAspect)
{
    MutexGuard guard(lock);
    freeView = {p, t, u, fieldOfView, viewAspect, n, f};
}

CameraGPS::LevelView CameraGPS::ComputeLevelView(int32_t level, const Vec4& c) const
{
    LevelView v;
    v.fov = kGpsCameraPi / 4.0f;
    v.aspect = GpsScreenAspect();
    // Tangent of half the 45-degree lens, about 0.414: dividing half an extent by it gives the
    // height from which that extent fills the view.
    const float k = std::tan(kGpsCameraPi / 8.0f);
    const float s = kGpsSectorSize, n = kGpsSectorsPerArea;
    const float degrees = kGpsCameraPi / 180.0f;
    const float tilt = (displayZones ? 0.1f : 25.0f) * degrees;
    switch (level) {
    case 0: v = freeView; break;
    case 1: {
        v.target = globeOrigin;
        const float h = std::fabs(globeOrigin.y) + globeDistance;
        // The eye is placed in the globe's own space, above its centre, turned about z by the
        // globe angle and then carried into the world by the earth matrix.
        v.position = MatrixTransform(GpsRotateZ({0, h, 0, 1}, globeAngle * degrees), earthMatrix);
        v.position.w = 1.0f;
        v.up = GpsNormalised(earthMatrix.row[2] * -1.0f);
        break;
    }
    case 2: {
        const bool wide = gpConfig && gpConfig->GetDisplayFlag(kDisplayWideScreen);
        const float oz = wide ? -1000.0f : -3000.0f;
        const float hy = wide ? 25000.0f : 60000.0f;
        v.target = {kGpsAreasX * n * s / 2.0f + 13000.0f, 0.0f, kGpsAreasZ * n * s / 2.0f + oz, 1.0f};
        // Half the map's depth is 27648, which needs a height of about 66748; the margin raises it
        // to 91748 on wide screens and 126748 otherwise.
        const Vec4 point{v.target.x, kGpsAreasZ * n * s / 2.0f / k + hy, v.target.z, 1.0f};
        v.position = GpsRotateX(point, 15.0f * degrees);
        v.up = GpsRotateX({0, 0, -1, 0}, 15.0f * degrees);
        break;
    }
    case 3: {
        const float h = n * s / 2.0f / k / 2.0f + 10000.0f;
        v.target = c;
        v.position = c + Vec4{0, h * std::cos(25.0f * degrees), h * std::sin(25.0f * degrees), 0};
        break;
    }
    case 4:
    case 5: {
        // Level 4 uses half the height that frames an area of 6144 units, about 3708. Level 5 does
        // the same for one sector of 768 and adds 85, about 1012.
        const float h = level == 4 ? n * s / 2.0f / k / 2.0f : s / k / 2.0f + 85.0f;
        v.target = c;
        v.position = c + Vec4{0, h * std::cos(tilt), h * std::sin(tilt), 0};
        break;
    }
    default: break;
    }
    v.position.w = v.target.w = 1.0f;
    const bool turnable = level == 0 || level == 3 || level == 4 || level == 5;
    // Once yaw or pitch is set, the eye goes along the turned vertical axis at its old distance,
    // which replaces the level's own tilt. Levels 1 and 2 ignore both angles.
    if ((yaw != 0.0f || pitch != 0.0f) && turnable) {
        const float d = GpsLength(v.position - v.target);
        v.up = GpsRotateY(GpsRotateX(v.up, pitch), yaw);
        const Vec4 axis = GpsRotateY(GpsRotateX({0, 1, 0, 0}, pitch), yaw);
        v.position = v.target + Vec4{axis.x, axis.y, axis.z, 0.0f} * d;
    }
    // The planes follow the viewing distance: level 4, at about 3708, gets 37 and 14833. Level 0
    // keeps the planes its caller gave.
    if (level != 0) {
        const float d = GpsLength(v.position - v.target);
        v.near = 0.01f * d;
        v.far = 4.0f * d;
    }
    return v;
}

// The caller must hold the lock. A call during a running zoom changes nothing, and equal levels
// simply show that level without a transition.
void CameraGPS::StartZoom(int32_t from, int32_t to)
{
    if (zooming)
        return;
    fromLevel = from;
    toLevel = to;
    if (from != to) {
        duration = (from == 1 || to == 1) ? 1.5f : 1.25f;
        // The start keeps this centre while the destination follows the live one, so panning
        // during the zoom bends the path without moving its beginning.
        startCentre = centre;
        linearProgress = curvedProgress = elapsed = 0.0f;
        zooming = true;
    }
    ApplyView(ComputeLevelView(from, centre));
}

void CameraGPS::SetZoomLevel(int32_t from, int32_t to)
{
    MutexGuard guard(lock);
    StartZoom(from, to);
    RefreshReaders();
}

bool CameraGPS::ZoomIn()
{
    MutexGuard guard(lock);
    // Steps run from level 1 up to 5, so the free view can be neither left nor reached this way;
    // ZoomOut likewise stops at 1.
    if (zooming || toLevel < 1 || toLevel > 4)
        return false;
    StartZoom(toLevel, toLevel + 1);
    RefreshReaders();
    return true;
}

bool CameraGPS::ZoomOut()
{
    MutexGuard guard(lock);
    if (zooming || toLevel < 2 || toLevel > 5)
        return false;
    StartZoom(toLevel, toLevel - 1);
    RefreshReaders();
    return true;
}

void CameraGPS::ShowZoomLevel(FlashPlayer* movie)
{
    MutexGuard guard(lock);
    // The movie counts the other way round: level 5 shows as 1 and level 1 as 5. The free view has
    // no number and leaves the variable as it was.
    if (movie && toLevel >= 1 && toLevel <= 5)
        movie->SetVariableInt("/:WhatZoom", 6 - toLevel);
}

// A second request before activation replaces the first. Equal levels count as no request, and the
// callback is then not installed.
void CameraGPS::RequestZoom(int32_t from, int32_t to, EndCallback callback, void* user, uint64_t value)
{
    MutexGuard guard(lock);
    pendingFrom = from;
    pendingTo = to;
    pendingCallback = callback;
    pendingUser = user;
    pendingValue = value;
}

void CameraGPS::SetEndCallback(EndCallback callback, void* user, uint64_t value)
{
    MutexGuard guard(lock);
    endCallback = callback;
    endUser = user;
    endValue = value;
}

void CameraGPS::SetViewCallback(ViewCallback callback, void* user)
{
    MutexGuard guard(lock);
    viewCallback = callback;
    viewUser = user;
}

void CameraGPS::SetGlobeAngle(float degrees)
{
    MutexGuard guard(lock);
    globeAngle = degrees;
    heading = degrees;
}

void CameraGPS::SetHeading(float degrees)
{
    // Brings the angle into -180..180 first, so 270 becomes -90.
    while (degrees > 180.0f)
        degrees -= 360.0f;
    while (degrees < -180.0f)
        degrees += 360.0f;
    SetGlobeAngle(degrees);
}

float CameraGPS::DistanceUnlocked()
{
    Vec4 p = position;
    p.w = 1.0f;
    // Away from the globe x and z are dropped, so panning across the map does not change the
    // distance; only height counts. The caller must hold the lock.
    if (!(toLevel == 1 || (zooming && fromLevel == 1)))
        p = {0.0f, p.y, 0.0f, 1.0f};
    return std::max(GpsLength(MatrixTransform(p, inverseEarth)), minimumDistance);
}

float CameraGPS::GetDistance()
{
    MutexGuard guard(lock);
    return DistanceUnlocked();
}

bool CameraGPS::IsGlobeView()
{
    MutexGuard guard(lock);
    return zooming ? (toLevel == 1 || fromLevel == 1) : toLevel == 1;
}

float CameraGPS::GetPanSpeed()
{
    MutexGuard guard(lock);
    // Goes by the destination level, so the speed changes as soon as a zoom starts, not when it
    // ends.
    switch (toLevel) {
    case 0:
    case 1: return 0.0f;
    case 3: return 2.0f;
    case 5: return 0.1f;
    default: return 1.0f;
    }
}

void CameraGPS::RunEndCallback()
{
    const EndCallback callback = endCallback;
    // Cleared before the call, so it runs once and a callback may install its successor without
    // losing it.
    endCallback = nullptr;
    if (callback)
        callback(endUser, endValue);
}

// Finishes a zoom at once, wherever it stands. The zooming flag is cleared before the callback
// runs, so the callback can start another zoom. The lock stays held meanwhile.
void CameraGPS::EndZoom()
{
    MutexGuard guard(lock);
    zooming = false;
    linearProgress = curvedProgress = 1.0f;
    RunEndCallback();
    RefreshReaders();
}

void CameraGPS::Activate()
{
    MutexGuard guard(lock);
    const EarthResources* earth = gpMngResources ? &gpMngResources->earth : nullptr;
    const EarthInstance* node = earth ? &earth->earth[1] : nullptr;
    const RenderInstance* instance = node ? (node->instance ? node->instance : node->root ? node->root->instance : nullptr)
                                          : nullptr;
    if (instance) {
        // The hierarchy is updated before the world matrix is read, so that the matrix and all
        // values derived from it belong to the current pose.
        if (earth->earth[0].root)
            HierarchyNode::UpdateWorldMatrix(earth->earth[0].root, false);
        earthMatrix = instance->world;
        inverseEarth = MatrixInverted(earthMatrix);
        globeOrigin = {earthMatrix.row[3].x, earthMatrix.row[3].y, earthMatrix.row[3].z, 1.0f};
        minimumDistance = GpsLength(globeOrigin);
        // Index 0 holds level 5 and index 3 level 2. This needs the inverse matrix set just above,
        // since the distances are measured in the globe's space.
        for (int32_t i = 0; i < 4; ++i)
            levelDistances[i] = GpsLength(MatrixTransform(ComputeLevelView(5 - i, {0, 0, 0, 1}).position, inverseEarth));
        globeLevelDistance = globeDistance;
    }
    // The callback is installed before the zoom starts, and the request is then reset to equal
    // levels so that the next activation does not repeat it.
    if (pendingTo != pendingFrom) {
        endCallback = pendingCallback;
        endUser = pendingUser;
        endValue = pendingValue;
        StartZoom(pendingFrom, pendingTo);
        pendingCallback = nullptr;
        pendingFrom = pendingTo = 4;
    }
    RefreshReaders();
}

void CameraGPS::Deactivate()
{
    MutexGuard guard(lock);
    // A zoom cut short is completed, so its end callback still runs.
    if (zooming)
        EndZoom();
}

CameraGPS::LevelView CameraGPS::GlobeBlend(const LevelView& a, const LevelView& b, float s) const
{
    // Target, up vector and lens are blended linearly; only the position is replaced below, by an
    // arc around the globe, where a straight line could pass through it.
    LevelView v = GpsLinearBlend(a, b, s);
    Vec4 pa = MatrixTransform(a.position, inverseEarth);
    Vec4 pb = MatrixTransform(b.position, inverseEarth);
    const Vec4 ua = GpsNormalised(pa);
    const Vec4 ub = GpsNormalised(pb);
    const Vec4 qa = GpsNormalised({ua.x, ua.y, 0, 0});
    const Vec4 qb = GpsNormalised({ub.x, ub.y, 0, 0});
    float a1 = std::acos(std::clamp(Dot3(qa, qb), -1.0f, 1.0f));
    // The arc cosine gives no sign, so the cross product supplies the direction. From +x to +y the
    // angle is +90 degrees, and at s = 0.5 the first turn covers 45.
    if (Cross3(qa, qb).z < 0.0f)
        a1 = -a1;
    Vec4 n = GpsRotateAbout(ua, {0, 0, 1, 0}, s * a1);
    const Vec4 w = Cross3(n, ub);
    const float wLength = GpsLength(w);
    // The second turn covers the share s of the angle still left to the end direction, all of it
    // at s = 1. When the two directions nearly coincide there is no usable axis, and the turn is
    // skipped.
    if (wLength >= 0.000001f) {
        const float a2 = std::acos(std::clamp(Dot3(GpsNormalised(n), ub), -1.0f, 1.0f));
        n = GpsRotateAbout(n, w * (1.0f / wLength), s * a2);
    }
    // The radius is blended apart from the direction: from 100 to 200 at s = 0.25 it is 125.
    const float radius = (1.0f - s) * GpsLength(pa) + s * GpsLength(pb);
    Vec4 p = n * radius;
    p.w = 1.0f;
    v.position = MatrixTransform(p, earthMatrix);
    v.position.w = 1.0f;
    return v;
}

bool CameraGPS::Update(float dt, bool, bool)
{
    MutexGuard guard(lock);
    LevelView view;
    if (!zooming) {
        view = ComputeLevelView(toLevel, centre);
    } else {
        // Leaving the free view advances by a fixed step when no time passes, so the zoom cannot
        // hang at its start.
        if (dt <= 0.0f && fromLevel == 0)
            dt = kFixedPhysicsStep;
        elapsed += dt;
        linearProgress = std::clamp(duration > 0.0f ? elapsed / duration : 1.0f, 0.0f, 1.0f);
        const float p = linearProgress;
        float s;
        // Leaving the free view starts very gently, with s about 0.01 at half time; entering it
        // does the reverse, about 0.99. Other zooms follow a quarter sine, about 0.71.
        if (fromLevel == 0)
            s = (1.0f - std::cos(kGpsCameraPi * p * p * p * p)) / 2.0f;
        else if (toLevel == 0)
            s = (1.0f + std::cos(kGpsCameraPi * std::pow(1.0f - p, 4.0f))) / 2.0f;
        else
            s = std::clamp(std::sin(p * kGpsCameraPi / 2.0f), 0.0f, 1.0f);
        curvedProgress = s;
        if (s >= 1.0f) {
            EndZoom();
            s = 1.0f;
        }
        const float progressNow = linearProgress;
        const LevelView a = ComputeLevelView(fromLevel, startCentre);
        const LevelView b = ComputeLevelView(toLevel, centre);
        if (fromLevel == 1 && toLevel != 0) {
            view = GlobeBlend(a, b, s);
        } else if (fromLevel == 1 && toLevel == 0) {
            // A zoom from the globe to the free view goes by way of level 2; the first leg takes
            // half the time, so progress 0.25 is halfway along it.
            const LevelView island = ComputeLevelView(2, centre);
            view = progressNow <= 0.5f ? GlobeBlend(a, island, progressNow / 0.5f) : GpsLinearBlend(island, b, s);
        } else if (toLevel == 1) {
            view = GlobeBlend(a, b, s);
        } else {
            view = GpsLinearBlend(a, b, s);
        }
    }
    // The callback gets the view's address before it is applied, while the lock is held.
    if (viewCallback)
        viewCallback(viewUser, &view);
    ApplyView(view);
    RefreshReaders();
    return true;
}

void CameraGPS::ApplyView(const LevelView& v)
{
    CameraGame::SetPosition(v.position);
    CameraGame::SetTarget(v.target);
    up = v.up;
    SetFieldOfView(v.fov);
    SetAspectRatio(v.aspect);
    near = v.near;
    far = v.far;
    // The base class is named so that the call does not come back into this class's own Update,
    // which itself calls ApplyView.
    CameraGame::Update(0.0f, false, false);
}

// Must run under the lock after a change of state, or the copied fields lag behind. Heights run
// from level 5 at index 0 to the globe at index 4.
void CameraGPS::RefreshReaders()
{
    altitude = DistanceUnlocked();
    for (int i = 0; i < 4; ++i)
        heights[i] = levelDistances[i];
    heights[4] = globeLevelDistance;
    zoomLevel = toLevel;
    previousZoomLevel = fromLevel;
    transition = zooming;
    progress = linearProgress;
    heading = globeAngle;
    targetMatrix = Matrix44{};
    targetMatrix.row[3] = target;
    targetOffset = {};
}
