/*
 * Looks down at a target point from an eye placed by yaw, tilt and distance. Update takes the view
 * direction from the angles, applies the editor's input according to the mode, and then rebuilds
 * the pose, so a turn or tilt reaches the eye on the next update while a scroll shows at once.
 * Scrolling and zooming share Approach for their speeds. Activate and Deactivate work as a pair
 * through the activated flag.
 */
#include "render/camera/camera_gme.h"

#include "render/camera/camera_neighbours.h"
#include "render/camera/camera_vehicle.h"
#include "render/gs_render.h"
#include "render/mng_shadow.h"
#include "render/render_scene.h"
#include "world/gs_world_streaming.h"
#include "world/streaming_manager.h"

#include <algorithm>
#include <cmath>

float CameraGME::editorNear = 100.0f;

namespace {

constexpr float kGmePi = 3.14159265358979f;
constexpr uint8_t kGmeShadowBit = 1u << 5;

float GmeSquaredHorizontal(const Vec4& a, const Vec4& b)
{
    const float dx = a.x - b.x, dz = a.z - b.z;
    return dx * dx + dz * dz;
}

} // namespace

// A downward push takes precedence over an upward one. Speed builds by a in the direction already
// taken and by b when reversing; without a push it brakes by b and stops at zero rather than
// crossing it. With a = 1 and b = 5, an upward push of 1 takes 10 to 11 but -10 to -5, and no push
// takes 10 to 5 and then 0.
float CameraGME::Approach(float value, float pushDown, float pushUp, float a, float b, float m)
{
    if (pushDown > 0.0f)
        value -= (value <= 0.0f ? a : b) * pushDown;
    else if (pushUp > 0.0f)
        value += (value < 0.0f ? b : a) * pushUp;
    else if (value > 0.0f)
        value = std::max(0.0f, value - b);
    else if (value < 0.0f)
        value = std::min(0.0f, value + b);
    return std::clamp(value, -m, m);
}

void CameraGME::Activate()
{
    CameraGame::Activate();
    activated = true;
    autoZoom = false;
    // Only the distance and the automatic zoom are reset; target, yaw, tilt and pan speeds carry
    // over from the last use.
    distance = kMinDistance;
    if (uint8_t* flag = gCameraNeighbours.worldStreamFlag)
        *flag = 1;
    if (gpMngShadow)
        gpMngShadow->SetFlag(kGmeShadowBit, false);
}

void CameraGME::Deactivate()
{
    // Without this guard, a camera that was never activated would switch streaming and drawing
    // back on.
    if (!activated)
        return;
    activated = false;
    // The editor may have switched streaming and drawing off: all of it comes back on.
    if (StreamingManager* streaming = gpStreamingManager) {
        streaming->bStreamSector = true;
        streaming->areasEnabled = true;
        streaming->drawAreas = true;
        streaming->drawSectors = true;
        streaming->drawLevelTerrain = true;
    }
    if (gpWorldStreaming)
        gpWorldStreaming->UpdateOrigin();
    if (uint8_t* flag = gCameraNeighbours.worldStreamFlag)
        *flag = 0;
    if (gpMngShadow)
        gpMngShadow->SetFlag(kGmeShadowBit, false);
}

void CameraGME::ScrollAndTurn(float dt)
{
    if (!editor)
        return;
    // Acceleration, braking and top speed all scale with distance, so scrolling feels alike on
    // screen at any height. At distance 50 and dt 0.02 they are 0.6, 3 and 27.5.
    const float a = 0.6f * distance * dt, b = 5.0f * a, m = 0.55f * distance;
    float factor[4];
    for (int i = 0; i < 4; ++i)
        factor[i] = (editor->scroll[i] ? 1.0f : 0.0f) * (editor->alternateInput ? 1.0f : editor->scrollSpeed[i]);
    panSpeedX = Approach(panSpeedX, factor[0], factor[1], a, b, m);
    panSpeedZ = Approach(panSpeedZ, factor[2], factor[3], a, b, m);
    const Vec4 before = target;
    // The pan axes are turned by the yaw, so scrolling follows the view; at yaw 0 the two speeds
    // act along world x and z.
    Vec4 moved = target + Vec4{std::cos(yaw), 0, -std::sin(yaw), 0} * (panSpeedX * dt) +
                 Vec4{std::sin(yaw), 0, std::cos(yaw), 0} * (panSpeedZ * dt);
    moved.w = 1.0f;
    if (editor->hasSelection) {
        const float was = GmeSquaredHorizontal(before, editor->selection);
        // Squared distances avoid a root; the limit is about 5347 units. A refused step is dropped
        // whole, without sliding along the edge.
        const float now = GmeSquaredHorizontal(moved, editor->selection);
        // Moving back towards the item is always allowed.
        if (now > was && now > kLeashSquared)
            moved = before;
    }
    SetTarget(moved);
    if (autoZoom) {
        // During an automatic zoom the editor's tilt input is ignored, and the tilt falls only
        // once the delay has run out.
        if (autoZoomDelay <= 0.0f)
            tilt -= 0.15f * dt;
    } else {
        tilt += (editor->tiltUp - editor->tiltDown) * 0.5f * dt;
    }
    tilt = std::clamp(tilt, kMinTilt, kMaxTilt);
    if (editor->turnLeft)
        yaw += kGmePi / 2.0f * dt;
    if (editor->turnRight)
        yaw -= kGmePi / 2.0f * dt;
    if (yaw > 2.0f * kGmePi)
        yaw -= 2.0f * kGmePi;
    else if (yaw < -2.0f * kGmePi)
        yaw += 2.0f * kGmePi;
}

void CameraGME::Zoom(float dt)
{
    if (!editor || !editor->configurationLoaded)
        return;
    const float a = 0.68f * distance * dt;
    const float closer = autoZoom ? 0.0f : editor->closer;
    const float farther = (autoZoom && autoZoomDelay <= 0.0f) ? 1.0f : editor->farther;
    zoomSpeed = Approach(zoomSpeed, closer, farther, a, 5.0f * a, 0.7f * distance);
    if (autoZoom)
        zoomSpeed *= 1.5f;
    distance = std::clamp(distance + zoomSpeed * dt, kMinDistance, kMaxDistance);
    if (distance >= kMaxDistance)
        autoZoom = false;
}

bool CameraGME::Update(float dt, bool selected, bool reset)
{
    CameraGame::Update(dt, selected, reset);
    if (autoZoom && autoZoomDelay > 0.0f)
        autoZoomDelay -= dt;
    // A tilt of zero would look straight down; at the upper limit of 60 degrees and yaw 0 the
    // direction is (0, -0.5, -0.866).
    const float ct = std::cos(tilt), st = std::sin(tilt);
    // (0, -1, 0) about X by the tilt, then about Y by the yaw.
    const Vec4 tilted{0.0f, -ct, -st, 0.0f};
    viewDirection = {tilted.x * std::cos(yaw) + tilted.z * std::sin(yaw), tilted.y,
                     -tilted.x * std::sin(yaw) + tilted.z * std::cos(yaw), 0.0f};
    if (mode == 1) {
        ScrollAndTurn(dt);
    } else if (mode == 2) {
        // The near plane is 3.5 at distance 50. It is static, so mode 1 goes on using whatever
        // mode 2 last stored.
        editorNear = 0.07f * distance;
        ScrollAndTurn(dt);
        Zoom(dt);
        const float ground = GroundHeightAt(target, nullptr);
        // Keeps the target on the ground after it has scrolled, but not below height 0.
        SetTarget({target.x, std::max(ground, 0.0f), target.z, 1.0f});
        if (editor) {
            // Equal distance bounds give the nearest level.
            const float span = kMaxDistance - kMinDistance;
            const float level = span != 0.0f ? 2.5f + 7.0f * (distance - kMinDistance) / span : 2.5f;
            editor->detailLevel = std::clamp(level, 2.5f, 9.5f);
        }
    }
    const Vec4 eye{target.x - distance * viewDirection.x, target.y - distance * viewDirection.y,
                   target.z - distance * viewDirection.z, 1.0f};
    const Vec4 look = target;
    SetPosition(eye);
    SetTarget(look);
    LookAt(position, up, target);
    SetPosition(eye);
    SetTarget(look);
    near = editorNear;
    far = 10000.0f;
    ReportCameraPlanes(near, far, indoorNear, indoorFar);
    if (editor && editor->cursorRequest && gpRender) {
        if (RenderScene* scene = gpRender->GetScene(GSRender::kMainViewRow)) {
            const Vec4 c{editor->cursorWorld.x, editor->cursorWorld.y, editor->cursorWorld.z, 1.0f};
            // Runs after the pose is set, so that the cursor matches this frame's view. Depth
            // division gives -1..1, mapped to 0..1 with y flipped: the centre becomes 0.5, 0.5 and
            // the top edge 0. A zero w keeps the previous place.
            const Vec4 p = MatrixTransform(MatrixTransform(c, view), scene->view.projection);
            if (p.w != 0.0f) {
                editor->cursorScreen[0] = (1.0f + p.x / p.w) / 2.0f;
                editor->cursorScreen[1] = (1.0f - p.y / p.w) / 2.0f;
            }
        }
        // The toggle flips and the request clears even when no scene was found or w was zero, so a
        // flip alone does not prove a new place.
        editor->cursorToggle = !editor->cursorToggle;
        editor->cursorRequest = false;
    }
    return true;
}
