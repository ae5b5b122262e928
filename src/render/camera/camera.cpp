/*
 * Keeps a camera's lens values and its two matrices in step, and adds a game camera described by
 * position, target and up. The setters of CameraGame store each point both in world space and
 * relative to WorldOrigin; its Update then reports the clip planes and rebuilds the matrices from
 * the world-space forms. SetFromPositionRotation instead writes the matrices at once, along with a
 * matching position, target and up. The plane receiver is a single pointer shared by all cameras.
 */
#include "render/camera/camera.h"

#include "render/gs_render.h"
#include "world/gs_world_streaming.h"

#include <algorithm>
#include <cmath>

namespace {
CameraPlaneReceiver cameraPlaneReceiver = nullptr;

Vec4 CameraNormalised(const Vec4& v)
{
    const float lengthSquared = Dot3(v, v);
    // Written as a negation so that NaN also takes this exit. A zero vector comes back unchanged
    // instead of being divided by zero.
    if (!(lengthSquared > 0.0f))
        return v;
    const float scale = 1.0f / std::sqrt(lengthSquared);
    return {v.x * scale, v.y * scale, v.z * scale, 0.0f};
}

Vec4 CameraPoint(const Vec4& v)
{
    return {v.x, v.y, v.z, 1.0f};
}
} // namespace

void SetCameraPlaneReceiver(CameraPlaneReceiver receiver)
{
    cameraPlaneReceiver = receiver;
}

void ReportCameraPlanes(float near, float far, float indoorNear, float indoorFar)
{
    if (cameraPlaneReceiver)
        cameraPlaneReceiver(near, far, indoorNear, indoorFar);
}

Camera::Camera()
{
    // Going through the setters fills the derived values too: the inverse aspect, and for this 45
    // degree angle a half-angle tangent of about 0.414.
    SetAspectRatio(4.0f / 3.0f);
    SetFieldOfView(0.7853982f);
}

Camera::Camera(const Camera& other)
{
    *this = other;
}

Camera& Camera::operator=(const Camera& other)
{
    fov = other.fov;
    invAspect = other.invAspect;
    aspect = other.aspect;
    cosHalfFov = other.cosHalfFov;
    sinHalfFov = other.sinHalfFov;
    tanHalfFov = other.tanHalfFov;
    nearPlane = other.nearPlane;
    midPlane = other.midPlane;
    farPlane = other.farPlane;
    view = other.view;
    world = other.world;
    spare = other.spare;
    return *this;
}

bool Camera::Update(float, bool, bool)
{
    return true;
}

float Camera::SetAspectRatio(float value)
{
    aspect = value;
    invAspect = 1.0f / value;
    return invAspect;
}

void Camera::SetAspectFromSize(float width, float height)
{
    aspect = width / height;
    invAspect = 1.0f / aspect;
}

float Camera::SetFieldOfView(float radians)
{
    fov = radians;
    cosHalfFov = std::cos(radians * 0.5f);
    sinHalfFov = std::sin(radians * 0.5f);
    tanHalfFov = sinHalfFov / cosHalfFov;
    return tanHalfFov;
}

float Camera::FitFieldOfView(float wantedAspect, float radians)
{
    // The screen's aspect comes from the render size; before there is one, the camera's own.
    float screen = aspect;
    if (gpRender && gpRender->width != 0 && gpRender->height != 0)
        screen = float(gpRender->width) / float(gpRender->height);
    // A 16:9 view wanted on a 4:3 screen scales the angle by 1.778 / 1.333 = 1.333, so 0.6 radians
    // become 0.8. A screen at least as wide as wanted leaves the angle alone.
    if (wantedAspect > screen)
        radians *= wantedAspect / screen;
    aspect = screen;
    invAspect = 1.0f / screen;
    return SetFieldOfView(radians);
}

void Camera::BuildLookMatrix(Matrix44* matrix, const Vec4& eye, const Vec4& up, const Vec4& target)
{
    // Points from the target to the eye, because the camera looks along its negative row 2.
    const Vec4 back = CameraNormalised(-(target - eye));
    // Up must not be parallel to the viewing direction: the cross product would be zero, the right
    // row would stay zero, and the matrix would have no inverse for LookAt.
    const Vec4 right = CameraNormalised(Cross3(up, back));
    // The second cross product makes up perpendicular to the other two axes, so the caller's up
    // need only be roughly right.
    const Vec4 trueUp = CameraNormalised(Cross3(back, right));
    matrix->row[0] = {right.x, right.y, right.z, 0.0f};
    matrix->row[1] = {trueUp.x, trueUp.y, trueUp.z, 0.0f};
    matrix->row[2] = {back.x, back.y, back.z, 0.0f};
    matrix->row[3] = CameraPoint(eye);
}

void Camera::LookAt(const Vec4& eye, const Vec4& up, const Vec4& target)
{
    BuildLookMatrix(&world, eye, up, target);
    view = MatrixInverted(world);
}

void Camera::SetScreenView()
{
    // Looks from z = -2 at the point (0.5, 0.5, 0). With up at -Y the right axis works out as +X,
    // which gives X to the right and Y downwards.
    const Vec4 eye{0.5f, 0.5f, -2.0f, 1.0f};
    LookAt(eye, {0.0f, -1.0f, 0.0f, 0.0f}, eye + Vec4{0.0f, 0.0f, 2.0f, 0.0f});
}

int Camera::ClassifySphere(const Vec4& centre, float radius) const
{
    const Vec4 v = MatrixTransform(centre, view);
    // Points ahead have negative z in view space, so this holds only when the whole sphere lies
    // behind the eye: z = 2 with radius 1 is out, z = 0.5 is not.
    if (v.z - radius > 0.0f)
        return 0; // behind the camera
    const float x = std::fabs(v.x) * invAspect;
    const float y = std::fabs(v.y) * invAspect;
    const float z = std::fabs(v.z);
    // Signed distance to the side plane, positive outside; the cosine and sine form a unit normal,
    // so it compares directly with the radius. With a 90 degree field, aspect 1 and a centre 10
    // straight ahead, both values are -7.07: radius 1 is inside, radius 8 intersects.
    const float outsideX = cosHalfFov * x - sinHalfFov * z;
    const float outsideY = cosHalfFov * y - sinHalfFov * z;
    if (x >= z * tanHalfFov || y >= z * tanHalfFov)
        return (outsideX > radius || outsideY > radius) ? 0 : 2;
    if (std::fabs(outsideY) <= radius || std::fabs(outsideX) <= radius)
        return 2;
    return 1;
}

CameraGame& CameraGame::operator=(const CameraGame& other)
{
    Camera::operator=(other);
    // The base assignment leaves this flag out, so it is copied here. Copy construction goes
    // through the base copy constructor instead and leaves it false.
    marked = other.marked;
    name = other.name;
    version = other.version;
    groupTag = other.groupTag;
    type = other.type;
    showFlags = other.showFlags;
    near = other.near;
    far = other.far;
    indoorNear = other.indoorNear;
    indoorFar = other.indoorFar;
    position = other.position;
    up = other.up;
    velocity = other.velocity;
    target = other.target;
    relPosition = other.relPosition;
    relTarget = other.relTarget;
    justActivated = other.justActivated;
    std::copy(std::begin(other.depthOfField), std::end(other.depthOfField), std::begin(depthOfField));
    return *this;
}

void CameraGame::Activate()
{
    justActivated = true;
    // Without a renderer the camera keeps the planes it already has.
    if (gpRender) {
        near = gpRender->nearPlane;
        far = gpRender->farPlane;
        indoorNear = gpRender->cockpitNear;
        indoorFar = gpRender->cockpitFar;
    }
}

bool CameraGame::Update(float, bool, bool)
{
    ReportCameraPlanes(near, far, indoorNear, indoorFar);
    LookAt(position, up, target);
    return true;
}

void CameraGame::SetPosition(const Vec4& point)
{
    position = CameraPoint(point);
    // CameraPoint sets w back to 1, whatever the subtraction left there.
    relPosition = CameraPoint(point - WorldOrigin());
}

void CameraGame::SetRelativePosition(const Vec4& point)
{
    relPosition = CameraPoint(point);
    position = CameraPoint(WorldOrigin() + point);
}

void CameraGame::SetTarget(const Vec4& point)
{
    target = CameraPoint(point);
    relTarget = CameraPoint(point - WorldOrigin());
}

void CameraGame::SetRelativeTarget(const Vec4& point)
{
    relTarget = CameraPoint(point);
    target = CameraPoint(WorldOrigin() + point);
}

void CameraGame::SetTargetFromDirection(const Matrix44& frame, float distance)
{
    // Builds on relPosition, so the position has to be set first. Row 2 of this frame points
    // forward and is added, whereas SetFromPositionRotation subtracts row 2 because there it is
    // the back axis.
    relTarget = CameraPoint(relPosition + frame.row[2] * distance);
    target = CameraPoint(WorldOrigin() + relTarget);
    up = frame.row[1];
}

void CameraGame::SetFromPositionRotation(const Vec4& where, const Vec4& q, bool turnAxes, float distance)
{
    Matrix44 m;
    // Expects a unit quaternion. For (0, 0, 0.7071, 0.7071) row 0 comes out as (0, -1, 0).
    m.row[0] = {1 - 2 * (q.y * q.y + q.z * q.z), 2 * (q.x * q.y - q.w * q.z), 2 * (q.x * q.z + q.w * q.y), 0};
    m.row[1] = {2 * (q.x * q.y + q.w * q.z), 1 - 2 * (q.x * q.x + q.z * q.z), 2 * (q.y * q.z - q.w * q.x), 0};
    m.row[2] = {2 * (q.x * q.z - q.w * q.y), 2 * (q.y * q.z + q.w * q.x), 1 - 2 * (q.x * q.x + q.y * q.y), 0};

    // Gram-Schmidt over the three axis columns.
    Vec4 column[3];
    for (int c = 0; c < 3; ++c)
        column[c] = {(&m.row[0].x)[c], (&m.row[1].x)[c], (&m.row[2].x)[c], 0.0f};
    // The first column keeps its direction; the second loses its part along the first, and the
    // third its parts along both. This order has to stay, as each step uses the finished columns
    // before it.
    column[0] = CameraNormalised(column[0]);
    column[1] = CameraNormalised(column[1] - column[0] * Dot3(column[1], column[0]));
    column[2] = CameraNormalised(column[2] - column[0] * Dot3(column[2], column[0]) -
                                 column[1] * Dot3(column[2], column[1]));
    for (int r = 0; r < 3; ++r)
        m.row[r] = {(&column[0].x)[r], (&column[1].x)[r], (&column[2].x)[r], 0.0f};

    if (turnAxes) {
        // Row 1 is saved because the next line overwrites it. From an identity rotation, row 2
        // becomes (0, 1, 0) and the camera looks straight down.
        const Vec4 oldRow1 = m.row[1];
        m.row[1] = -m.row[2];
        m.row[2] = oldRow1;
    }
    m.row[3] = CameraPoint(where);
    SetTransform(m);
    // The rigid inverse holds only for perpendicular unit axes, which the steps above provide.
    view = MatrixRigidInverse(m);

    const Vec4 origin = WorldOrigin();
    relPosition = CameraPoint(where - origin);
    position = CameraPoint(origin + relPosition);
    relTarget = CameraPoint(relPosition - m.row[2] * distance);
    target = CameraPoint(origin + relTarget);
    up = m.row[1];
}

// Treats the world-space forms as the truth and leaves them alone. With position x = 1010, an
// origin moved from 1000 to 1005 changes the relative x from 10 to 5.
void CameraGame::RebaseToOrigin()
{
    const Vec4 origin = WorldOrigin();
    relPosition = CameraPoint(position - origin);
    relTarget = CameraPoint(target - origin);
}
