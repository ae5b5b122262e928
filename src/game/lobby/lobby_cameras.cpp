/*
 * Drives the lobby's preview cameras: a swaying players view, an orbit round the first checkpoint,
 * a fly-by of the later ones and a ride along the challenge's route. While running, a camera works
 * out an eye and a look-at point, places the base camera there and moves the world's streaming
 * position with it. The orbit, fly-by and route preview hold the fade while they wait for
 * streaming, then fade in. The route preview first turns the checkpoints into a list of road
 * stretches, then walks that list frame by frame. The small helpers ask the test hooks first, so
 * the cameras can run without the engine services.
 */
#include "game/lobby/lobby_cameras.h"

#include "ai/ai_math.h"
#include "ai/ai_road_lookup.h"
#include "ai/ai_route_request.h"
#include "ai/gs_ai.h"
#include "core/logger.h"
#include "flash/gs_flash.h"
#include "flash/mng_fade.h"
#include "input/gs_device.h"
#include "input/input_config.h"
#include "game/gm_scene.h"
#include "game/lobby/gm_lobby.h"
#include "world/mng_world.h"
#include "platform/clock.h"
#include "render/camera/camera.h"
#include "render/camera/gs_camera.h"
#include "world/gs_world.h"
#include "world/streaming_manager.h"
#include "game/scenaric/entity/entity_check_point.h"
#include "game/scenaric/entity/entity_volume.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kLobbyCamPi = 3.14159265f;
constexpr float kLobbyCamTwoPi = 6.2831853f;

// LobbyNowMs asks this after the test hook; while it is empty the platform counter is used.
std::function<uint32_t()> gLobbyClockOverride;

// The counter's frequency, read once for this unit.
double LobbyCamInverseFrequency()
{
    // A frequency of 0 gives a factor of 0, so the clock then reads 0 ms instead of dividing by
    // zero.
    static const double inverse = [] {
        const uint64_t f = platform::PerformanceFrequency();
        return f ? 1.0 / double(f) : 0.0;
    }();
    return inverse;
}

// Brings an angle into one turn starting at 0. fmod keeps the sign of its input, so -1 stays -1
// and needs the added turn to become about 5.28.
float LobbyCamWrap(float angle)
{
    angle = std::fmod(angle, kLobbyCamTwoPi);
    return angle < 0.0f ? angle + kLobbyCamTwoPi : angle;
}

// A vector without length gives Vec4{} instead of a division by zero; callers detect that by a
// Dot3 of 0 and keep their earlier direction.
Vec4 LobbyCamNormalised(const Vec4& v)
{
    const float length = std::sqrt(Dot3(v, v));
    return length > 0.0f ? Vec4{v.x / length, v.y / length, v.z / length, 0.0f} : Vec4{};
}

// Without a hook, `out` is written on success alone, so a caller may preset a fallback, as the
// players view does with its own frame.
bool LobbyCamCheckpoint(GMLobby* lobby, int32_t index, Matrix44& out)
{
    LobbyCameraHooks& hooks = GetLobbyCameraHooks();
    if (hooks.checkpoint)
        return hooks.checkpoint(index, out);
    const EntityCheckPoint* checkpoint = lobby ? lobby->FindCheckpoint(index) : nullptr;
    if (!checkpoint)
        return false;
    out = checkpoint->world;
    return true;
}

// Without a hook or a lobby the answer is 0, which leaves the route's loops over checkpoints
// nothing to do.
int32_t LobbyCamLastCheckpoint(GMLobby* lobby)
{
    LobbyCameraHooks& hooks = GetLobbyCameraHooks();
    if (hooks.lastCheckpoint)
        return hooks.lastCheckpoint();
    return lobby ? lobby->lastCheckpoint : 0;
}

MngFade* LobbyCamFadeManager()
{
    return gpGameModeScene ? &gpGameModeScene->GetFade() : nullptr;
}

Vec4 LobbyCamWorldPosition()
{
    const Vec4* p = gpWorld ? gpWorld->GetStreamPosition() : nullptr;
    return p ? *p : Vec4{0.0f, 0.0f, 0.0f, 1.0f};
}

CameraGame* LobbyCamBaseCamera()
{
    return gpCamera ? gpCamera->GetBuiltin(0) : nullptr;
}

void LobbyCamPlace(const Vec4& eye, const Vec4& target)
{
    LobbyCameraHooks& hooks = GetLobbyCameraHooks();
    if (hooks.placeCamera) {
        hooks.placeCamera(eye, target);
        return;
    }
    PlaceGameCamera(LobbyCamBaseCamera(), eye, target);
}

void LobbyCamStream(const Vec4& point)
{
    LobbyCameraHooks& hooks = GetLobbyCameraHooks();
    if (hooks.streamPosition)
        hooks.streamPosition(point);
    else if (gpWorld)
        gpWorld->SetStreamPosition(&point);
}

// The last argument is true here and false in IsPositionStreamed, so the two tests are not
// interchangeable: the start orbit waits for this one, the fly-by and the route preview for the
// other.
bool LobbyCamAreaLoaded(const Vec4& point)
{
    LobbyCameraHooks& hooks = GetLobbyCameraHooks();
    if (hooks.areaLoaded)
        return hooks.areaLoaded(point);
    return gpWorld && gpWorld->IsAreaLoaded(point, true, true);
}

bool LobbyCamStreamed(const Vec4& point)
{
    LobbyCameraHooks& hooks = GetLobbyCameraHooks();
    return hooks.positionStreamed ? hooks.positionStreamed(point) : IsPositionStreamed(point);
}

// Clears bits first and sets bits second, so a bit named in both ends up set, and flags named in
// neither carry over from the current fade. A fade-in sets running and fade-in and clears hold; a
// fade-out sets running and clears the other two.
void LobbyCamFade(uint32_t setBits, uint32_t clearBits, float seconds, std::function<void()> done)
{
    LobbyCameraHooks& hooks = GetLobbyCameraHooks();
    if (hooks.fade) {
        hooks.fade(setBits, clearBits, seconds, std::move(done));
        return;
    }
    // Without a game mode scene no fade starts and `done` is dropped, so whatever the callback was
    // to trigger does not happen.
    if (MngFade* fade = LobbyCamFadeManager())
        fade->StartFade((fade->flags & ~clearBits) | setBits, seconds, std::move(done));
}

// Looks up the road from an unrotated frame at the point. In the frame found, row 3 is the
// position on the road and row 2 the direction used as tangent. On failure the outputs are left as
// they were.
bool LobbyCamNearestRoad(const Vec4& point, Vec4& roadPoint, Vec4& tangent)
{
    LobbyCameraHooks& hooks = GetLobbyCameraHooks();
    if (hooks.nearestRoad)
        return hooks.nearestRoad(point, roadPoint, tangent);
    AiFrame query = AiFrame::IdentityAt(AiPoint(point.x, point.y, point.z));
    AiFrame frame;
    if (!AiFindNearestRoadFrame(query, &frame, nullptr, false))
        return false;
    roadPoint = {frame.row[3].x, frame.row[3].y, frame.row[3].z, 1.0f};
    tangent = LobbyCamNormalised({frame.row[2].x, frame.row[2].y, frame.row[2].z, 0.0f});
    return true;
}

// The shared activation of the players view and the start orbit: the world's free view and
// the camera service's flags and override block.
void LobbyCamActivateShared()
{
    // The camera, not the player's car, owns the view: the world streams where it looks.
    if (gpMngWorld)
        gpMngWorld->follow = 1;
    if (GetLobbyCameraHooks().placeCamera)
        return; // a test drives no camera service
    // The base camera's planes stay the lobby's while it previews.
    if (gpCamera)
        gpCamera->serviceFlags |= GSCamera::kOverrideOutdoorPlanes | GSCamera::kOverrideIndoorPlanes;
}

// Undoes the camera service's override bits alone; the world's `follow` flag set on activation
// stays set.
void LobbyCamDeactivateShared()
{
    if (GetLobbyCameraHooks().placeCamera)
        return;
    if (gpCamera)
        gpCamera->serviceFlags &= uint8_t(~(GSCamera::kOverrideOutdoorPlanes | GSCamera::kOverrideIndoorPlanes));
}

// The Flash pointer in [0, 1] while it is shown.
bool LobbyCamPointer(float& x, float& y)
{
    // When this returns false through the engine path, x and y are untouched, so the caller's
    // preset of 0.5 stands for a centred pointer.
    LobbyCameraHooks& hooks = GetLobbyCameraHooks();
    if (hooks.pointer)
        return hooks.pointer(x, y);
    if (!gpFlash)
        return false;
    const FlashCursor& cursor = gpFlash->GetCursor();
    if (!cursor.shown)
        return false;
    x = std::clamp(cursor.x, 0.0f, 1.0f);
    y = std::clamp(cursor.y, 0.0f, 1.0f);
    return true;
}

// A pedal of the first player's controls past its dead zone, rescaled to [0, 1].
float LobbyCamPedal(const char* action, float deadZone)
{
    const PlayerInputConfig* config = GetPlayerInputConfig(0);
    const InputAction* found = config ? config->FindAction(action) : nullptr;
    if (!found)
        return 0.0f;
    const float value = std::clamp(found->GetValue(), 0.0f, 1.0f);
    // A dead zone of 1 or more would make the divisor below zero or negative, so the pedal then
    // counts as released.
    if (value <= deadZone || deadZone >= 1.0f)
        return 0.0f;
    // Rescaling makes the output start from 0 at the edge of the dead zone, without a jump: with a
    // dead zone of 0.2, a value of 0.6 gives 0.5 and a value of 1 gives 1.
    return (value - deadZone) / (1.0f - deadZone);
}

float LobbyCamAccelerate()
{
    LobbyCameraHooks& hooks = GetLobbyCameraHooks();
    return hooks.accelerate ? hooks.accelerate() : LobbyCamPedal("CAR_ACCEL", gAccelDeadZone);
}

float LobbyCamBrake()
{
    LobbyCameraHooks& hooks = GetLobbyCameraHooks();
    return hooks.brake ? hooks.brake() : LobbyCamPedal("CAR_BRAKE", gBrakeDeadZone);
}

} // namespace

bool LobbyNearestRoad(const Vec4& point, Vec4& roadPoint, Vec4& tangent)
{
    return LobbyCamNearestRoad(point, roadPoint, tangent);
}


// One set of hooks is shared by all the cameras and lasts for the whole run, so a test that fills
// an entry must clear it again.
LobbyCameraHooks& GetLobbyCameraHooks()
{
    static LobbyCameraHooks hooks;
    return hooks;
}

// Sources in order of precedence: the test hook, the clock override, the platform counter. The
// result wraps after about 49.7 days, so compare times by unsigned subtraction, not by order.
uint32_t LobbyNowMs()
{
    LobbyCameraHooks& hooks = GetLobbyCameraHooks();
    if (hooks.nowMs)
        return hooks.nowMs();
    if (gLobbyClockOverride)
        return gLobbyClockOverride();
    const uint64_t counter = platform::PerformanceCounter();
    // The step through 64 bits matters: converting a double too large for uint32_t directly is
    // undefined, while narrowing from uint64_t wraps cleanly.
    return uint32_t(uint64_t(double(counter) * 1000.0 * LobbyCamInverseFrequency()));
}

void SetLobbyClockOverride(std::function<uint32_t()> clock)
{
    gLobbyClockOverride = std::move(clock);
}

// Sets the override bits on each placement, so the fly-by and the route preview, which skip the
// shared activation, have them as well. The near and far planes written here are the ones those
// bits are meant to keep.
void PlaceGameCamera(CameraGame* camera, const Vec4& eye, const Vec4& target)
{
    if (!camera)
        return;
    camera->SetPosition(eye);
    camera->nearPlane = 0.5f;
    camera->farPlane = 40000.0f;
    if (gpCamera)
        gpCamera->serviceFlags |= GSCamera::kOverrideOutdoorPlanes | GSCamera::kOverrideIndoorPlanes;
    camera->LookAt(eye, Vec4{0.0f, 1.0f, 0.0f, 0.0f}, target);
}

bool IsPositionStreamed(const Vec4& position)
{
    return gpWorld && gpWorld->IsAreaLoaded(position, true, false);
}

void LobbyFadeIn(float seconds)
{
    LobbyCamFade(kLobbyFadeRunning | kLobbyFadeIn, kLobbyFadeHold, seconds, nullptr);
}

// Adds the hold bit to the current flags without starting a fade, so no duration or callback is
// replaced. The hook sees this as a fade of -1 seconds.
void LobbyHoldFade()
{
    LobbyCameraHooks& hooks = GetLobbyCameraHooks();
    if (hooks.fade) {
        hooks.fade(kLobbyFadeHold, 0, -1.0f, nullptr);
        return;
    }
    if (MngFade* fade = LobbyCamFadeManager())
        fade->flags |= kLobbyFadeHold;
}

// ---- the players view -----------------------------------------------------------------------

bool LobbyCameraPlayersView::Activate()
{
    // If checkpoint 1 is not found, the frame keeps the value it already had and the view is built
    // on that.
    Matrix44 start;
    if (LobbyCamCheckpoint(lobby, 1, start))
        frame = start;
    // The look-at point lies `focusDistance` along the frame's row 2 from its position; Update
    // keeps both camera target and streaming on it.
    focus = frame.row[3] + focusDistance * frame.row[2];
    focus.w = 1.0f;
    LobbyCameraHooks& hooks = GetLobbyCameraHooks();
    // The field of view is stored as a fraction of pi radians: a factor of 0.25 would mean 45
    // degrees.
    if (hooks.fieldOfView)
        hooks.fieldOfView(fovFactor * kLobbyCamPi);
    else if (CameraGame* camera = LobbyCamBaseCamera())
        camera->SetFieldOfView(fovFactor * kLobbyCamPi);
    initialFocus = focus;
    LobbyCamActivateShared();
    LobbyCamStream(focus);
    return true;
}

Vec4 LobbyCameraPlayersView::Eye() const
{
    // The sway moves the eye along row 0 alone, between `side` - `swayAmplitude` and `side` +
    // `swayAmplitude`; height and depth stay fixed while the focus does not move.
    Vec4 eye = frame.row[3] + (side + swayAmplitude * std::cos(orbitAngle)) * frame.row[0] + height * frame.row[1] +
               back * frame.row[2];
    eye.w = 1.0f;
    return eye;
}

void LobbyCameraPlayersView::Update(float dt)
{
    // The angle gains pi in `halfPeriod` seconds, so a full sway there and back takes twice that.
    // `halfPeriod` must not be 0.
    orbitAngle = LobbyCamWrap(orbitAngle + dt / halfPeriod * kLobbyCamPi);
    LobbyCamStream(focus);
    LobbyCamPlace(Eye(), focus);
}

void LobbyCameraPlayersView::Deactivate()
{
    LobbyCamDeactivateShared();
}

// ---- the start orbit ------------------------------------------------------------------------

bool LobbyCameraStartOrbit::Activate()
{
    Matrix44 start;
    // The orbit's centre is checkpoint 1, or the current streaming position when that checkpoint
    // is missing.
    if (LobbyCamCheckpoint(lobby, 1, start)) {
        center = start.row[3];
    } else {
        LobbyCameraHooks& hooks = GetLobbyCameraHooks();
        center = hooks.worldPosition ? hooks.worldPosition() : LobbyCamWorldPosition();
    }
    center.w = 1.0f;
    LobbyCamActivateShared();
    LobbyCamStream(center);
    // The picture stays held until Update has seen the area loaded and a further second has gone
    // by; the two flags below step through those stages.
    LobbyHoldFade();
    waitingForArea = true;
    fadePending = true;
    areaLoadedMs = 0;
    return true;
}

Vec4 LobbyCameraStartOrbit::Eye() const
{
    // The unit direction is about (0.83, -0.55, 0), and the eye sits 15 units against it: about
    // 8.3 above the centre and 12.5 out from it. At angle 0 that is centre + (-12.5, 8.3, 0).
    const Vec4 base = LobbyCamNormalised({3.0f, -2.0f, 0.0f, 0.0f});
    const Vec4 direction{base.x * std::cos(orbitAngle), base.y, -base.x * std::sin(orbitAngle), 0.0f};
    Vec4 eye = center - 15.0f * direction;
    eye.w = 1.0f;
    return eye;
}

// Runs through three stages: wait for the area, wait a further second, then orbit. The first two
// return early, so the angle stands still and the camera is not placed until the frame after the
// fade-in began.
void LobbyCameraStartOrbit::Update(float dt)
{
    if (waitingForArea) {
        if (LobbyCamAreaLoaded(center)) {
            // The banks of the area now under the orbit are asked for again.
            if (StreamingManager* streaming = gpWorld ? gpWorld->GetStreamingManager() : nullptr) {
                streaming->sectorRefresh = true;
                streaming->fullRefresh = true;
            }
            areaLoadedMs = LobbyNowMs();
            waitingForArea = false;
        }
        return;
    }
    if (fadePending) {
        // Unsigned subtraction keeps this delay right even if the millisecond clock wraps in
        // between.
        if (LobbyNowMs() - areaLoadedMs > 1000u) {
            LobbyFadeIn(1.0f);
            fadePending = false;
        }
        return;
    }
    // 0.3926991 is pi / 8 radians per second, so one circle takes 16 seconds.
    orbitAngle = LobbyCamWrap(orbitAngle + dt * 0.3926991f);
    LobbyCamStream(center);
    LobbyCamPlace(Eye(), center);
}

void LobbyCameraStartOrbit::Deactivate()
{
    LobbyCamDeactivateShared();
}

// ---- the checkpoint fly-by ------------------------------------------------------------------

bool LobbyCameraCheckpointFlyby::Activate()
{
    // Checkpoint 1 supplies just an initial target; the flights themselves start at checkpoint 2,
    // built by the first Update in phase 0.
    Matrix44 start;
    targetSet = LobbyCamCheckpoint(lobby, 1, start);
    if (targetSet)
        target = start.row[3];
    phase = 0;
    checkpointIndex = 2;
    return true;
}

// Evaluates the Bezier curve at u in [0, 1], as a cubic over four control points or a quadratic
// over the first three.
Vec4 LobbyCameraCheckpointFlyby::CurveAt(float u) const
{
    const float v = 1.0f - u;
    Vec4 p;
    if (cubic)
        p = (v * v * v) * curve[0] + (3.0f * v * v * u) * curve[1] + (3.0f * v * u * u) * curve[2] +
            (u * u * u) * curve[3];
    else
        p = (v * v) * curve[0] + (2.0f * v * u) * curve[1] + (u * u) * curve[2];
    p.w = 1.0f;
    return p;
}

// Adds up 100 chords, so a bent curve comes out slightly short. Advance divides by it to turn a
// speed in units into a step of the parameter.
float LobbyCameraCheckpointFlyby::CurveLength() const
{
    float length = 0.0f;
    Vec4 previous = CurveAt(0.0f);
    for (int32_t i = 1; i <= 100; ++i) {
        const Vec4 point = CurveAt(float(i) * 0.01f);
        const Vec4 d = point - previous;
        length += std::sqrt(Dot3(d, d));
        previous = point;
    }
    return length;
}

// Prepares the flight past the current checkpoint. If the checkpoint or a road near it is not
// found, the phase stays 0 and the next Update tries again.
void LobbyCameraCheckpointFlyby::Build()
{
    Matrix44 checkpoint;
    if (!LobbyCamCheckpoint(lobby, checkpointIndex, checkpoint))
        return;
    Vec4 junction, roadTangent;
    if (!LobbyCamNearestRoad(checkpoint.row[3], junction, roadTangent))
        return;
    tangent = LobbyCamNormalised(roadTangent);
    side = -LobbyCamNormalised({tangent.z, 0.0f, -tangent.x, 0.0f});
    t = 0.0f;
    phase = 1;
    // The lane bounds of the road profile are not kept by the road lookup yet: the fly-by
    // looks at the road point itself.
    target = junction + Vec4{0.0f, 3.0f, 0.0f, 0.0f};
    target.w = 1.0f;
    targetSet = true;
    // The negated tangent turned about `side` by 180 radians: only its horizontal part counts.
    const float c = std::cos(180.0f);
    const Vec4 turned = (-tangent) * c;
    const Vec4 end = junction + 20.0f * turned;
    const Vec4 span = end - junction;
    // The control heights above the road point are 7, 5, 3.5 and 3.5, and the target lies 3 above
    // it. Horizontally the control points are evenly spaced, so the ground track is a straight
    // line covered at an even rate in `t`, and only the height follows a curve.
    curve[0] = junction + Vec4{0.0f, 7.0f, 0.0f, 0.0f};
    curve[1] = Vec4{junction.x + span.x / 3.0f, junction.y + 5.0f, junction.z + span.z / 3.0f, 1.0f};
    curve[2] = Vec4{junction.x + 2.0f * span.x / 3.0f, junction.y + 3.5f, junction.z + 2.0f * span.z / 3.0f, 1.0f};
    curve[3] = Vec4{end.x, junction.y + 3.5f, end.z, 1.0f};
    curve[0].w = 1.0f;
    cubic = 1;
    // A step of 0 leaves `t` at 0 but sets `position`, places the camera and moves streaming to
    // the path's start. Phase 1 needs that position for its streaming test.
    Advance(0.0f);
    LobbyHoldFade();
}

void LobbyCameraCheckpointFlyby::Advance(float dt)
{
    const float length = CurveLength();
    // The flight goes at about 2 units per second whatever the curve's length: over 20 units, a
    // frame of 0.1 s adds 0.01 to `t`.
    if (length > 0.0f)
        t += 2.0f * dt / length;
    if (t > 1.0f) {
        t = 1.0f;
        // Phase 3 has no case in Update, so the camera rests at the end and the fade-out is not
        // started again each frame; its callback moves on. The callback holds `this`, so the
        // camera must outlive the fade.
        phase = 3;
        LobbyCamFade(kLobbyFadeRunning, kLobbyFadeIn | kLobbyFadeHold, 0.5f, [this] { NextCheckpoint(); });
    }
    position = CurveAt(t);
    LobbyCamPlace(position, target);
    LobbyCamStream(position);
}

// Runs when the fade-out has ended. The index wraps to 2, not 1: with 5 as the last checkpoint the
// order is 2, 3, 4, 5, 2.
void LobbyCameraCheckpointFlyby::NextCheckpoint()
{
    checkpointIndex += 1;
    if (checkpointIndex > LobbyCamLastCheckpoint(lobby))
        checkpointIndex = 2;
    Matrix44 next;
    // Streaming is moved ahead to the next checkpoint now, before the next Update builds the path
    // there.
    if (LobbyCamCheckpoint(lobby, checkpointIndex, next))
        LobbyCamStream(next.row[3]);
    phase = 0;
}

void LobbyCameraCheckpointFlyby::Update(float dt)
{
    // Phase 0 builds a path, 1 waits for its start to be streamed behind the held fade, 2 flies
    // it, and 3 waits for the fade-out's callback, which returns to 0.
    switch (phase) {
    case 0: Build(); break;
    case 1:
        if (LobbyCamStreamed(position)) {
            LobbyFadeIn(0.5f);
            Advance(dt);
            phase = 2;
        }
        break;
    case 2: Advance(dt); break;
    default: break;
    }
}

// ---- the route preview ----------------------------------------------------------------------

namespace {

constexpr int32_t kLobbyShapeSamples = 8; // samples per Bezier piece of a road
// The route camera's height above the road point. CrossCheckpoint takes it off again so that
// checkpoints are tested at road height.
constexpr float kLobbyRouteLift = 4.5f;
// A route node shorter than this (units) is a search's zero-length end; the walk skips it.
constexpr float kLobbyShortestNode = 0.25f;

float LobbyCamClamp(float v, float lo, float hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// The point and the unit tangent (along the road's own orientation) at a fraction of the shape.
void LobbyShapeAt(const LobbyRoadShape& shape, float fraction, Vec4& point, Vec4& tangent)
{
    // An empty shape writes nothing and a single sample gives a point without a tangent, so
    // callers preset the tangent with the direction to keep.
    const size_t n = shape.points.size();
    if (n == 0)
        return;
    if (n == 1) {
        point = shape.points[0];
        return;
    }
    const float at = LobbyCamClamp(fraction, 0.0f, 1.0f) * shape.Length();
    // Finds the first sample beyond the distance, then limits it so that samples i - 1 and i both
    // exist. With distances 0, 10, 20 and a fraction of 0.75, the distance is 15, i is 2 and u is
    // 0.5. At fraction 1 the search runs off the end and i becomes n - 1.
    size_t i = size_t(std::upper_bound(shape.along.begin(), shape.along.end(), at) - shape.along.begin());
    i = i == 0 ? 1 : i >= n ? n - 1 : i;
    // Samples of zero spacing (piece joints) give no tangent: look for the next real one.
    size_t j = i;
    while (j + 1 < n && shape.along[j] - shape.along[j - 1] <= 0.0f)
        ++j;
    const float span = shape.along[i] - shape.along[i - 1];
    const float u = span > 0.0f ? (at - shape.along[i - 1]) / span : 0.0f;
    point = shape.points[i - 1] + u * (shape.points[i] - shape.points[i - 1]);
    point.w = 1.0f;
    const Vec4 heading = LobbyCamNormalised(shape.points[j] - shape.points[j - 1]);
    if (Dot3(heading, heading) > 0.0f)
        tangent = heading;
}

Vec4 LobbyCurveAt(const Vec4 c[4], bool cubic, float u)
{
    const float v = 1.0f - u;
    Vec4 p = cubic ? (v * v * v) * c[0] + (3.0f * v * v * u) * c[1] + (3.0f * v * u * u) * c[2] + (u * u * u) * c[3]
                   : (v * v) * c[0] + (2.0f * v * u) * c[1] + (u * u) * c[2];
    p.w = 1.0f;
    return p;
}

// The result is not a unit vector and can be zero where control points coincide; Advance
// normalises it and keeps its old direction in that case.
Vec4 LobbyCurveDerivative(const Vec4 c[4], bool cubic, float u)
{
    const float v = 1.0f - u;
    Vec4 d = cubic ? (3.0f * v * v) * (c[1] - c[0]) + (6.0f * v * u) * (c[2] - c[1]) + (3.0f * u * u) * (c[3] - c[2])
                   : (2.0f * v) * (c[1] - c[0]) + (2.0f * u) * (c[2] - c[1]);
    d.w = 0.0f;
    return d;
}

float LobbyCurveLength(const Vec4 c[4], bool cubic)
{
    float length = 0.0f;
    Vec4 previous = LobbyCurveAt(c, cubic, 0.0f);
    for (int32_t i = 1; i <= 100; ++i) {
        const Vec4 point = LobbyCurveAt(c, cubic, float(i) * 0.01f);
        const Vec4 d = point - previous;
        length += std::sqrt(Dot3(d, d));
        previous = point;
    }
    return length;
}

// v turned about the unit axis k by the angle.
Vec4 LobbyCamRotate(const Vec4& v, const Vec4& k, float radians)
{
    // This is Rodrigues' rotation formula, which holds only for a unit-length axis k.
    const float c = std::cos(radians), s = std::sin(radians);
    Vec4 r = c * v + s * Cross3(k, v) + (Dot3(k, v) * (1.0f - c)) * k;
    r.w = 0.0f;
    return r;
}

// Without a hook, a checkpoint that is missing, or whose volume is absent or not an EntityVolume,
// does not count as crossed.
bool LobbyCamCrosses(GMLobby* lobby, int32_t index, const Vec4& from, const Vec4& to)
{
    LobbyCameraHooks& hooks = GetLobbyCameraHooks();
    if (hooks.crossesCheckpoint)
        return hooks.crossesCheckpoint(index, from, to);
    const EntityCheckPoint* checkpoint = lobby ? lobby->FindCheckpoint(index) : nullptr;
    const auto* trigger = checkpoint ? dynamic_cast<const EntityVolume*>(checkpoint->volume) : nullptr;
    return trigger && trigger->Contains(to, &from);
}

void LobbyCamShowCheckpoint(GMLobby* lobby, int32_t index, bool visible)
{
    LobbyCameraHooks& hooks = GetLobbyCameraHooks();
    if (hooks.checkpointVisible) {
        hooks.checkpointVisible(index, visible);
        return;
    }
    if (EntityCheckPoint* checkpoint = lobby ? lobby->FindCheckpoint(index) : nullptr)
        checkpoint->SetVisible(visible);
}

} // namespace

// Finds the road nearest to the checkpoint, then projects the checkpoint onto that road to get the
// position the route search works with. Fails when no road map is loaded or the checkpoint or road
// is not found.
bool ProjectCheckpoint(GMLobby* lobby, int32_t index, AiRoadPos& out)
{
    Matrix44 checkpoint;
    const AiRoadMap* map = AiLoadedRoadMap();
    if (!map || !LobbyCamCheckpoint(lobby, index, checkpoint))
        return false;
    const Vec4& p = checkpoint.row[3];
    const AiFrame query = AiFrame::IdentityAt(AiPoint(p.x, p.y, p.z));
    AiRoad* road = map->FindNearestRoadAll(query, true);
    AiFrame frame;
    return road && AiProjectOntoRoadDirect(query, &out, &frame, false, road);
}

bool LobbyCameraRoutePreview::Activate()
{
    // A preview without a lobby keeps the loop flag it was given.
    if (lobby)
        loop = lobby->IsLoopChallenge();
    // The loop flag must be set before this, since it decides whether a closing leg is added.
    // Reset comes after it because it enters the route's first node.
    BuildRoute();
    Reset();
    if (gpMngWorld)
        gpMngWorld->routePreview = 0;
    return true;
}

const LobbyRoadShape* LobbyCameraRoutePreview::ShapeOf(const AiRoad* r) const
{
    for (const LobbyRoadShape& shape : shapes)
        if (shape.road == r)
            return &shape;
    return nullptr;
}

// Returns the road's sampled shape, making it on first use. `along` holds the running distance to
// each point. A piece adds 8 samples from its start up to 7/8, and the last piece's end is added
// once, so three pieces give 25 points.
const LobbyRoadShape& LobbyCameraRoutePreview::AddShape(AiRoad* r)
{
    if (const LobbyRoadShape* known = ShapeOf(r))
        return *known;
    LobbyRoadShape shape;
    shape.road = r;
    const auto add = [&shape](const AiVec4& q) {
        const Vec4 p{q.x, q.y, q.z, 1.0f};
        float along = 0.0f;
        if (!shape.points.empty()) {
            const Vec4 d = p - shape.points.back();
            along = shape.along.back() + std::sqrt(Dot3(d, d));
        }
        shape.points.push_back(p);
        shape.along.push_back(along);
    };
    // Every sample is kept (joints too), so a position's piece and parameter index them.
    const AiRoadSegment* lastSegment = nullptr;
    int32_t lastPiece = 0;
    for (int32_t s = 0; s < r->SegmentCount(); ++s) {
        const AiRoadSegment* segment = r->Segment(s);
        // A missing segment counts as no pieces. FractionOf skips it in the same way, which keeps
        // its sample index in step with the points stored here.
        const int32_t pieces = segment ? segment->PieceCount() : 0;
        for (int32_t piece = 0; piece < pieces; ++piece) {
            for (int32_t k = 0; k < kLobbyShapeSamples; ++k)
                add(AiBezierEvaluate(segment, piece, float(k) / float(kLobbyShapeSamples)));
            lastSegment = segment;
            lastPiece = piece;
        }
    }
    if (lastSegment)
        add(AiBezierEvaluate(lastSegment, lastPiece, 1.0f));
    shapes.push_back(std::move(shape));
    return shapes.back();
}

// Turns a road position into a fraction of the road's length, the unit in which nodes and the
// camera's progress are measured. It also creates the road's shape, so a road on the route has one
// by the time the camera reaches it.
float LobbyCameraRoutePreview::FractionOf(const AiRoadPos& position)
{
    if (!position.road)
        return 0.0f;
    const LobbyRoadShape& shape = AddShape(position.road);
    if (shape.points.size() < 2 || shape.Length() <= 0.0f)
        return 0.0f;
    int32_t ordinal = 0;
    for (int32_t s = 0; s < position.segment && s < position.road->SegmentCount(); ++s)
        if (const AiRoadSegment* segment = position.road->Segment(s))
            ordinal += segment->PieceCount();
    // The position as a fractional sample index: piece 2 at parameter 0.5 gives 2 * 8 + 0.5 * 8 =
    // 20.
    const float index = float(ordinal + std::max(position.piece, 0)) * float(kLobbyShapeSamples) +
                        LobbyCamClamp(position.BezierParameter(), 0.0f, 1.0f) * float(kLobbyShapeSamples);
    const float top = float(shape.points.size() - 1);
    const float at = LobbyCamClamp(index, 0.0f, top);
    // Stopping at the second-last sample keeps i + 1 valid; at the road's very end u becomes 1
    // instead.
    const size_t i = std::min(size_t(at), shape.points.size() - 2);
    const float u = at - float(i);
    return (shape.along[i] + u * (shape.along[i + 1] - shape.along[i])) / shape.Length();
}

void LobbyCameraRoutePreview::AppendLeg(const AiRoadPos& start, const AiRoadPos& goal)
{
    // The search runs from the leg's far checkpoint back to its near one; its roads are then
    // walked the other way, each one entered where the search left it.
    AiRouteRequest request;
    request.SetStart(start, 0);
    request.SetGoal(goal);
    const uint32_t found = request.Search(false);
    // A partial route is accepted, so a leg may stop short of its checkpoint. With no result the
    // leg adds no nodes and the route has a gap there.
    if ((found != AiRouteRequest::kStatusFound && found != AiRouteRequest::kStatusPartial) || !request.lastSpan)
        return;
    for (const AiRouteSpan* span = request.lastSpan; span; span = span->previous) {
        // Since the walk is the reverse of the search, a span is entered at its end and left at
        // its start.
        const AiRoadPos from = AiUnpackRoutePoint(span->end);
        const AiRoadPos to = AiUnpackRoutePoint(span->start);
        if (!from.road)
            continue;
        LobbyRouteNode node;
        node.road = from.road;
        node.fromFraction = FractionOf(from);
        // A span whose two ends lie on different roads gets equal fractions, hence no length, and
        // is dropped by the test below.
        node.toFraction = to.road == from.road ? FractionOf(to) : node.fromFraction;
        // The shape exists here because FractionOf has just been called for this road.
        const float length = ShapeOf(node.road)->Length();
        if (std::fabs(node.toFraction - node.fromFraction) * length < kLobbyShortestNode)
            continue;
        // The sign says whether the road is travelled along its own orientation (1) or against it
        // (-1), for movement forward along the route.
        node.travel = node.toFraction > node.fromFraction ? 1 : -1;
        // One road taken on in the same direction over a checkpoint stays one node.
        if (!route.empty() && route.back().road == node.road && route.back().travel == node.travel)
            route.back().toFraction = node.toFraction;
        else
            route.push_back(node);
    }
}

void LobbyCameraRoutePreview::BuildRoute()
{
    route.clear();
    shapes.clear();
    road = nullptr;
    // Legs join neighbouring checkpoints. One that cannot be projected loses the legs on both
    // sides of it, and the route picks up again at the next pair that can.
    const int32_t last = LobbyCamLastCheckpoint(lobby);
    AiRoadPos first, previous;
    const bool haveFirst = ProjectCheckpoint(lobby, 1, first);
    bool havePrevious = haveFirst;
    previous = first;
    for (int32_t i = 2; i <= last; ++i) {
        AiRoadPos here;
        const bool have = ProjectCheckpoint(lobby, i, here);
        if (have && havePrevious)
            AppendLeg(here, previous);
        previous = here;
        havePrevious = have;
    }
    // A loop gets one more leg, from the last checkpoint back to the first; `first` was kept for
    // this.
    if (loop && last > 1 && haveFirst && havePrevious)
        AppendLeg(first, previous);
    if (loop) {
        // A loop's last checkpoint is passed on the way round: it shows as a plain checkpoint.
        EntityCheckPoint* lastEntity = lobby ? lobby->FindCheckpoint(last) : nullptr;
        // The kind is tested first so that a later activation does not replace the checkpoint
        // again. The old pointer must not be used after the call, which may destroy that entity.
        if (lastEntity && lastEntity->kind != EntityCheckPoint::kKindCheckpoint)
            lobby->ReplaceCheckpoint(lastEntity, EntityCheckPoint::kKindCheckpoint);
    }
}

// Puts the camera at the start of a route node and drops any junction curve in progress. The index
// must be valid. The direction is not set here; the next Advance takes it from the road's shape.
void LobbyCameraRoutePreview::EnterNode(int32_t node)
{
    currentNode = node;
    const LobbyRouteNode& n = route[size_t(node)];
    road = n.road;
    travel = n.travel;
    roadFraction = n.fromFraction;
    mode = 0;
    const LobbyRoadShape* shape = ShapeOf(road);
    roadLength = shape ? shape->Length() : 0.0f;
}

void LobbyCameraRoutePreview::Reset()
{
    // With the angle at pi, the camera trails 12 units behind the road point.
    distance = 12.0f;
    angle = kLobbyCamPi;
    driving = idle = false;
    yaw = lift = 0.0f;
    idleTime = 0.0f;
    nextCheckpoint = 1;
    finished = false;
    const int32_t last = LobbyCamLastCheckpoint(lobby);
    // Hides the checkpoints before the last, then shows the first again as the one to reach next.
    for (int32_t i = 1; i < last; ++i)
        LobbyCamShowCheckpoint(lobby, i, false);
    LobbyCamShowCheckpoint(lobby, 1, true);
    if (!route.empty()) {
        EnterNode(0);
    } else {
        road = nullptr;
        currentNode = 0;
        mode = 0;
        roadFraction = 0.0f;
    }
    ++resets;
    // A move with dt 0 places the camera at the route's start without testing for crossings, and
    // gives Update the position whose streaming it waits for.
    Move(0.0f);
    LobbyHoldFade();
    waitingForArea = true;
    startDelay = 2.0f;
}

void LobbyCameraRoutePreview::Advance(float dt)
{
    if (mode == 0) {
        const LobbyRoadShape* shape = ShapeOf(road);
        if (!shape || shape->Length() <= 0.0f)
            return;
        roadLength = shape->Length();
        // The step is a signed fraction of the road: at speed 50 on a road of 200 units, 0.1 s
        // gives 0.025. With travel -1 a fraction of 0.5 then becomes 0.475.
        const float step = dt * speed / roadLength; // along the travel direction
        const float along = step * float(travel);   // along the road's orientation
        const float moved = roadFraction + along;
        // An end counts only when moved toward, so a road entered at fraction 0 and left behind in
        // the positive direction does not trigger a transition at once.
        const bool end = (along > 0.0f && moved >= 1.0f) || (along < 0.0f && moved <= 0.0f);
        roadFraction = LobbyCamClamp(moved, 0.0f, 1.0f);
        // Presets the tangent in the road's orientation; if the shape yields none, multiplying by
        // `travel` again below restores the old direction.
        Vec4 tangent = direction * float(travel);
        LobbyShapeAt(*shape, roadFraction, roadPoint, tangent);
        direction = float(travel) * tangent;
        if (end)
            StartTransition(step);
        return;
    }
    const float length = LobbyCurveLength(transition, transitionCubic);
    // A curve without length is finished in one step instead of dividing by zero.
    float du = length > 0.0f ? dt * speed / length : 1.0f;
    // A turn about runs to its end whichever way the speed points, so reversing cannot undo a
    // `travel` that has already been flipped.
    if (mode == 2)
        du = std::fabs(du);
    curveParameter = LobbyCamClamp(curveParameter + du, 0.0f, 1.0f);
    roadPoint = LobbyCurveAt(transition, transitionCubic, curveParameter);
    const Vec4 heading = LobbyCamNormalised(LobbyCurveDerivative(transition, transitionCubic, curveParameter));
    if (Dot3(heading, heading) > 0.0f)
        direction = heading;
    // A junction curve entered while backing runs from parameter 1 down to 0; the other curves end
    // at 1.
    const bool ended = mode == 1 && transitionBackward ? curveParameter <= 0.0f : curveParameter >= 1.0f;
    if (ended && du != 0.0f) {
        // On the next road (or this one turned round) at the position the curve led to.
        mode = 0;
        const LobbyRoadShape* shape = ShapeOf(road);
        roadLength = shape ? shape->Length() : 0.0f;
    }
}

void LobbyCameraRoutePreview::BeginTurn()
{
    // A loop out and back to the road point, leaving in the reversed direction of travel.
    travel = -travel;
    // The turn is laid out in the horizontal plane: `t` is the reversed direction and `side` is
    // perpendicular to it.
    const Vec4 t = LobbyCamNormalised({-direction.x, 0.0f, -direction.z, 0.0f});
    const Vec4 side = LobbyCamNormalised({t.z, 0.0f, -t.x, 0.0f});
    // Start and end are the same point, so the road fraction stays valid. Heading along +z, the
    // inner points lie at (10, 0, 10) and (-10, 0, 10) from it: the path leaves forward to one
    // side, reaches 7.5 units ahead, and comes back pointing toward -z.
    transition[0] = transition[3] = roadPoint;
    transition[1] = roadPoint + 10.0f * (-t - side);
    transition[2] = roadPoint + 10.0f * (side - t);
    transition[1].w = transition[2].w = 1.0f;
    transitionCubic = true;
    transitionBackward = false;
    curveParameter = 0.0f;
    mode = 2;
}

void LobbyCameraRoutePreview::StartTransition(float step)
{
    // Called when the camera reaches a road's end; the step's sign tells driving forward from
    // backing. The result is a turn about, a curve onto the neighbouring route node's road, or a
    // restart at the first node.
    const int32_t way = step > 0.0f ? 1 : -1; // along the route or back along it
    const int32_t count = int32_t(route.size());
    // The junction at the road's end in the direction of motion.
    const bool towardEnd = float(travel) * step > 0.0f;
    // Example: with travel -1 and a positive step the camera heads for the road's start; backing
    // on the same road it heads for the end.
    AiJunction* junction = towardEnd ? road->end : road->start;
    int32_t node = currentNode;
    // Looks onward in the direction of motion for a node on the road the camera is actually on, in
    // case `currentNode` names another.
    while (node >= 0 && node < count && route[size_t(node)].road != road)
        node += way;
    const int32_t candidate = node + way;
    const bool onRoute = node >= 0 && node < count;
    const bool sameRoad = onRoute && candidate >= 0 && candidate < count && route[size_t(candidate)].road == road;
    bool others = false;
    if (junction)
        for (int32_t i = 0; i < junction->slotCount && !others; ++i)
            others = junction->Roads()[i] && junction->Roads()[i] != road;
    // A dead end, or the route coming back along this road: turn about.
    if (!junction || !others || sameRoad) {
        BeginTurn();
        if (sameRoad)
            currentNode = candidate;
        return;
    }
    // Off the route, past either end of it, or with a next road that does not meet this junction,
    // there is nothing to curve onto, so the camera jumps to the first node.
    if (!onRoute || candidate < 0 || candidate >= count ||
        junction->GetRoadIndex(route[size_t(candidate)].road) < 0) {
        EnterNode(0);
        return;
    }
    currentNode = candidate;
    AiRoad* next = route[size_t(candidate)].road;
    // The next road is entered at whichever of its ends touches this junction: fraction 0 for its
    // start, 1 for its end.
    const bool atStart = next->start == junction;
    const float enter = atStart ? 0.0f : 1.0f;
    // Moving along the route the camera leaves the junction; moving back it faces it.
    const int32_t nextTravel = (way > 0) == atStart ? 1 : -1;
    const LobbyRoadShape* shape = ShapeOf(next);
    Vec4 b = roadPoint, k = direction * float(way);
    if (shape) {
        Vec4 tangent = k;
        LobbyShapeAt(*shape, enter, b, tangent);
        // `h` and `k` both point the way the camera moves, on the old and the new road, so the
        // curve joins them without a kink even when backing.
        k = tangent * float(nextTravel * way);
    }
    const Vec4 a = roadPoint;
    const Vec4 h = direction * float(way);
    const Vec4 d = b - a;
    const float half = 0.5f * std::sqrt(Dot3(d, d));
    // The inner control points lie half the straight gap from the ends: a gap of 8 units puts them
    // 4 along each heading.
    Vec4 c[4] = {a, a + half * h, b - half * k, b};
    c[1].w = c[2].w = 1.0f;
    if (way > 0) {
        for (int32_t i = 0; i < 4; ++i)
            transition[i] = c[i];
        curveParameter = 0.0f;
    } else {
        // When backing, the curve is stored reversed and run from 1 to 0, so its derivative still
        // gives the direction of travel while the camera moves against it.
        for (int32_t i = 0; i < 4; ++i)
            transition[i] = c[3 - i];
        curveParameter = 1.0f;
    }
    transitionCubic = true;
    transitionBackward = way < 0;
    mode = 1;
    // Road, travel and fraction already describe the next road while the curve is running; when it
    // ends, Advance just returns to mode 0 and goes on from there.
    road = next;
    travel = nextTravel;
    roadFraction = enter;
    roadLength = shape ? shape->Length() : 0.0f;
}

// Handles a route that doubles back partway along a road, where no junction would start a turn. It
// is called on crossing a checkpoint, since that is where legs meet.
void LobbyCameraRoutePreview::EndOfRoadCheck()
{
    if (mode == 2 || route.empty())
        return;
    const int32_t way = speed >= 0.0f ? 1 : -1;
    const int32_t next = currentNode + way;
    if (next < 0 || next >= int32_t(route.size()) || route[size_t(next)].road != road ||
        route[size_t(currentNode)].road != road)
        return;
    // The route turns back on this road where the current node ends: once the road point has
    // passed that place the camera loops round.
    const float turn = way > 0 ? route[size_t(currentNode)].toFraction : route[size_t(currentNode)].fromFraction;
    // The remaining share of the road up to the turning place, negative once passed. With the turn
    // at 0.6, the camera at 0.599 and a road of 200 units, 0.2 units remain, which is within the
    // limit of 1, so it turns.
    const float ahead = (turn - roadFraction) * float(travel * way);
    if (ahead * roadLength > 1.0f)
        return;
    BeginTurn();
    currentNode = next;
}

void LobbyCameraRoutePreview::CrossCheckpoint()
{
    if (finished)
        return;
    const Vec4 moved = cameraPosition - previousPosition;
    if (Dot3(moved, moved) <= 0.0f)
        return;
    const bool ahead = speed >= 0.0f;
    const int32_t last = LobbyCamLastCheckpoint(lobby);
    // Going forward the next checkpoint is watched, backing the one before it. On a loop
    // `nextCheckpoint` can be last + 1, which stands for checkpoint 1 again: with 5 checkpoints, 6
    // becomes 1.
    int32_t watched = ahead ? nextCheckpoint : nextCheckpoint - 1;
    if (ahead && watched > last)
        watched -= last;
    if (watched < 1)
        return;
    const Vec4 down{0.0f, kLobbyRouteLift, 0.0f, 0.0f};
    if (!LobbyCamCrosses(lobby, watched, previousPosition - down, cameraPosition - down))
        return;
    LobbyCamShowCheckpoint(lobby, watched, false);
    EndOfRoadCheck();
    // `k` is the expected checkpoint before this crossing. Crossing the first hands the speed to
    // the player's pedals. Going forward, an open route of 5 ends at k = 5, a loop of 5 at k = 6.
    const int32_t k = nextCheckpoint;
    if (k == 1) {
        if (ahead)
            driving = true;
        else if (driving)
            driving = false;
        nextCheckpoint = 2;
    } else if ((loop ? k - 1 : k) == last) {
        // The end of the route: a 1 s fade-out whose end starts it again at checkpoint 1.
        LobbyCamShowCheckpoint(lobby, k > last ? k - last : k, true);
        LobbyCamFade(kLobbyFadeRunning, kLobbyFadeIn | kLobbyFadeHold, 1.0f, [this] { Reset(); });
        driving = false;
        // Keeps further crossings from starting the fade again until Reset clears it.
        finished = true;
        return;
    } else if (ahead) {
        nextCheckpoint = k + 1;
    } else {
        // Backing over checkpoint 1 takes the pedals away; UserControl then pushes the speed
        // forward again until that checkpoint is crossed anew.
        if (k == 2)
            driving = false;
        nextCheckpoint = k - 1;
    }
    LobbyCamShowCheckpoint(lobby, nextCheckpoint > last ? nextCheckpoint - last : nextCheckpoint, true);
}

void LobbyCameraRoutePreview::Move(float dt)
{
    if (!road)
        return;
    // The road point must move first, because the axis, the camera position and the crossing test
    // all build on it.
    Advance(dt);
    // The turning axis stays on the same side of the direction of travel.
    Vec4 turnAxis = LobbyCamNormalised(Cross3(Vec4{0.0f, 1.0f, 0.0f, 0.0f}, direction));
    // A vertical direction gives no horizontal axis, so the previous one is kept.
    if (Dot3(turnAxis, turnAxis) <= 0.0f)
        turnAxis = axis;
    else if (Dot3(turnAxis, axis) < 0.0f)
        turnAxis = -turnAxis;
    axis = turnAxis;
    // With the angle at pi: `distance` behind the road point along the travel direction.
    cameraPosition = roadPoint + distance * LobbyCamRotate(direction, axis, angle) + Vec4{0.0f, kLobbyRouteLift, 0.0f, 0.0f};
    cameraPosition.w = 1.0f;
    // A move with dt 0 is a pure placement; without this the jump from the old place could count
    // as movement.
    if (dt == 0.0f)
        previousPosition = cameraPosition;
    Vec4 look = roadPoint;
    // Changes the look-at point for this frame, but the speed it sets takes effect in the next
    // Advance.
    UserControl(dt, look);
    Vec4 target = look + Vec4{0.0f, 1.0f, 0.0f, 0.0f};
    target.w = 1.0f;
    LobbyCamPlace(cameraPosition, target);
    LobbyCamStream(cameraPosition);
    if (dt != 0.0f)
        CrossCheckpoint();
    previousPosition = cameraPosition;
}

void LobbyCameraRoutePreview::Update(float dt)
{
    if (waitingForArea) {
        if (LobbyCamStreamed(cameraPosition)) {
            LobbyFadeIn(1.0f);
            waitingForArea = false;
        }
        return;
    }
    // The camera stands still for 2 seconds counted from the start of the fade-in.
    if (startDelay > 0.0f) {
        startDelay -= dt;
        if (startDelay > 0.0f)
            return;
        startDelay = 0.0f;
    }
    // After more than 10 seconds of standing, the camera sets off by itself. Away from a slow
    // stretch the speed grows by 10 per second, so it passes 2 and ends the idle state after about
    // 0.2 s.
    if (idle && idleTime > 10.0f) {
        AdjustSpeed(dt);
        if (std::fabs(speed) > 2.0f) {
            idle = false;
            idleTime = 0.0f;
        }
    }
    Move(dt);
}

void LobbyCameraRoutePreview::Deactivate()
{
    // The next activation starts from rest; Reset itself leaves the speed alone.
    speed = 0.0f;
    // The flag is 0 while this camera runs and 1 after it stops, the reverse of what its name
    // suggests.
    if (gpMngWorld)
        gpMngWorld->routePreview = 1;
}

void LobbyCameraRoutePreview::AdjustSpeed(float dt)
{
    bool slow = false;
    if (mode == 0 && roadLength > 0.0f) {
        // Slows over the last 50 units or the last fifth of the road, whichever is shorter: a road
        // of 500 units slows from 0.9, one of 100 from 0.8.
        if (travel > 0)
            slow = roadFraction >= std::fmax(1.0f - 50.0f / roadLength, 0.8f);
        else
            slow = roadFraction <= std::fmin(50.0f / roadLength, 0.2f);
    }
    if (slow) {
        // The steady loss of 10 per second meets a pull toward 25 that acts below it, so the speed
        // settles near 24; in the other branch it settles near 51 in the same way.
        speed -= 10.0f * dt;
        if (speed < 25.0f)
            speed += (25.0f - speed) * dt * 10.000002f;
    } else {
        speed += 10.0f * dt;
        if (speed > 50.0f)
            speed += (50.0f - speed) * dt * 10.000002f;
    }
}

void LobbyCameraRoutePreview::UserControl(float dt, Vec4& look)
{
    LobbyCameraHooks& hooks = GetLobbyCameraHooks();
    float px = 0.0f, py = 0.0f;
    float x = 0.5f, y = 0.5f;
    if (LobbyCamPointer(x, y)) {
        // Maps the pointer from [0, 1] to [-1, 1], so the centre of the screen means no turn and
        // no lift.
        px = 2.0f * (x - 0.5f);
        py = 2.0f * (y - 0.5f);
    }
    // With the vehicle list open while driving, neither branch below runs and the camera keeps its
    // speed.
    const bool listOpen = hooks.vehicleListOpen ? hooks.vehicleListOpen() : (lobby && lobby->IsVehicleListOpen());
    if (driving && !listOpen) {
        const float input = LobbyCamAccelerate() - LobbyCamBrake();
        bool apply = true;
        if (idle) {
            // Standing without input, the speed is damped quickly toward 0 and the idle time
            // counts up to 10 seconds, after which Update can start the camera again. Input during
            // the first 2 seconds of standing is ignored, so a change from forward to reverse
            // includes a pause.
            if (std::fabs(input) <= 0.0001f && idleTime < 10.0f) {
                speed += (0.0f - speed) * dt * 19.999998f;
                idleTime += dt;
                apply = false;
            } else if (idleTime < 2.0f) {
                idleTime += dt;
                apply = false;
            }
        } else if (std::fabs(speed) <= 2.0f) {
            idle = true;
            idleTime = 0.0f;
        }
        if (apply) {
            // A full pedal changes the speed by 100 per second, within limits of 80 either way.
            speed += input * dt * 100.0f;
            speed = speed < -80.0f ? -80.0f : speed > 80.0f ? 80.0f : speed;
            if (idle && std::fabs(speed) > 2.0f) {
                idle = false;
                idleTime = 0.0f;
            }
        }
    } else if (!driving) {
        // Without the pedals the camera must not back away from the start, so a negative speed is
        // cancelled at 500 per second.
        if (speed < 0.0f)
            speed += 500.0f * dt;
        if (std::fabs(idleTime) <= 0.0001f && !idle && dt > 0.0f)
            AdjustSpeed(dt);
    }
    // Looking around: the pointer turns the look-at point about the camera and lifts it.
    float yawTarget = -3.926991f * px;
    // At the right edge the target of about -3.93 is cut to -pi. On the left the target stays
    // beyond pi and only `yaw` is limited, so that side approaches its limit faster.
    if (px > 0.0f && yawTarget < -kLobbyCamPi)
        yawTarget = -kLobbyCamPi;
    yaw = LobbyCamClamp(yaw + (yawTarget - yaw) * dt * 0.999999f, -kLobbyCamPi, kLobbyCamPi);
    float liftTarget = -12.5f * py;
    if (py > 0.0f && liftTarget < -10.0f)
        liftTarget = -10.0f;
    // The lower limit of 2 applies even with the pointer centred, where the target is 0, so the
    // look-at point is raised by at least 2.
    lift = LobbyCamClamp(lift + (liftTarget - lift) * dt * 0.999999f, 2.0f, 10.0f);
    Vec4 offset = look - cameraPosition;
    // With the look-at point straight above or below the camera, the yaw would have nothing
    // horizontal to turn and the view direction would be vertical; a small offset prevents both.
    if (std::fabs(offset.x) < 0.00001f && std::fabs(offset.z) < 0.00001f)
        offset.x = 0.01f;
    const float c = std::cos(yaw), s = std::sin(yaw);
    // Turns the offset about the vertical axis, keeping its height and its distance from the
    // camera.
    const Vec4 turned{offset.x * c + offset.z * s, offset.y, -offset.x * s + offset.z * c, 0.0f};
    look = cameraPosition + turned + Vec4{0.0f, lift, 0.0f, 0.0f};
    look.w = 1.0f;
}
