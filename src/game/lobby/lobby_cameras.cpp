#include "game/lobby/lobby_cameras.h"

#include "ai/ai_math.h"
#include "ai/ai_road_lookup.h"
#include "ai/ai_route_request.h"
#include "ai/gs_ai.h"
#include "core/logger.h"
#include "flash/mng_fade.h"
#include "game/gm_scene.h"
#include "game/lobby/gm_lobby.h"
#include "platform/clock.h"
#include "render/camera/camera.h"
#include "render/camera/gs_camera.h"
#include "world/gs_world.h"
#include "game/scenaric/entity/entity_check_point.h"

#include <cmath>

namespace {

constexpr float kLobbyCamPi = 3.14159265f;
constexpr float kLobbyCamTwoPi = 6.2831853f;

std::function<uint32_t()> gLobbyClockOverride;

// The counter's frequency, read once for this unit.
double LobbyCamInverseFrequency()
{
    static const double inverse = [] {
        const uint64_t f = platform::PerformanceFrequency();
        return f ? 1.0 / double(f) : 0.0;
    }();
    return inverse;
}

float LobbyCamWrap(float angle)
{
    angle = std::fmod(angle, kLobbyCamTwoPi);
    return angle < 0.0f ? angle + kLobbyCamTwoPi : angle;
}

Vec4 LobbyCamNormalised(const Vec4& v)
{
    const float length = std::sqrt(Dot3(v, v));
    return length > 0.0f ? Vec4{v.x / length, v.y / length, v.z / length, 0.0f} : Vec4{};
}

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

void LobbyCamFade(uint32_t setBits, uint32_t clearBits, float seconds, std::function<void()> done)
{
    LobbyCameraHooks& hooks = GetLobbyCameraHooks();
    if (hooks.fade) {
        hooks.fade(setBits, clearBits, seconds, std::move(done));
        return;
    }
    if (MngFade* fade = LobbyCamFadeManager())
        fade->StartFade((fade->flags & ~clearBits) | setBits, seconds, std::move(done));
}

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

// Appends the road points of the road network's route from one point to the next (about every
// 2 units along each road, the road's end recorded in `roadEnds` as a distance from the start
// of the whole walk); false, with nothing appended, when the roads give no route.
constexpr float kLobbyRouteStep = 2.0f;
constexpr int32_t kLobbyRouteMaxSteps = 20000;

void LobbyCamAppendPoint(const Vec4& point, std::vector<Vec4>& points, std::vector<float>& along)
{
    Vec4 p{point.x, point.y, point.z, 1.0f};
    if (points.empty()) {
        points.push_back(p);
        along.push_back(0.0f);
        return;
    }
    const Vec4 d = p - points.back();
    const float step = std::sqrt(Dot3(d, d));
    if (step <= 0.0001f)
        return;
    points.push_back(p);
    along.push_back(along.back() + step);
}

bool LobbyCamRoadRoute(const Vec4& from, const Vec4& to, std::vector<Vec4>& points, std::vector<float>& along,
                       std::vector<float>& roadEnds)
{
    if (!gpAI)
        return false;
    const auto facing = [](const Vec4& at, const Vec4& toward) {
        AiFrame frame = AiFrame::IdentityAt(AiPoint(at.x, at.y, at.z));
        const Vec4 heading = LobbyCamNormalised({toward.x - at.x, 0.0f, toward.z - at.z, 0.0f});
        if (Dot3(heading, heading) > 0.0f) {
            frame.row[2] = AiDirection(heading.x, 0.0f, heading.z);
            frame.row[0] = AiDirection(heading.z, 0.0f, -heading.x);
        }
        return frame;
    };
    AiRouteRequest route;
    route.SetStartFromFrame(facing(from, to));
    route.SetGoalFromFrame(facing(to, to + (to - from)));
    if (route.status != AiRouteRequest::kStatusNone)
        return false;
    const uint32_t found = route.Search(false);
    if ((found != AiRouteRequest::kStatusFound && found != AiRouteRequest::kStatusPartial) || !route.firstSpan)
        return false;
    for (const AiRouteSpan* span = route.firstSpan; span; span = span->next) {
        AiRoadPos at = AiUnpackRoutePoint(span->start);
        const AiRoadPos end = AiUnpackRoutePoint(span->end);
        if (!at.road)
            continue;
        LobbyCamAppendPoint(at.GetOffsetPoint(0.0f, 0.0f), points, along);
        for (int32_t i = 0; i < kLobbyRouteMaxSteps; ++i) {
            AiRoadPos next = at;
            if (!next.Advance(kLobbyRouteStep, false))
                break;
            AiRoadPos limit = end, probe = next;
            if (next.road != end.road || AiRoadPos::CompareAlongRoad(&limit, &probe, end.forward != 0))
                break;
            at = next;
            LobbyCamAppendPoint(at.GetOffsetPoint(0.0f, 0.0f), points, along);
        }
        LobbyCamAppendPoint(end.GetOffsetPoint(0.0f, 0.0f), points, along);
        roadEnds.push_back(along.back());
    }
    return true;
}

// The shared activation of the players view and the start orbit: the world's free view and
// the camera service's flags and override block.
void LobbyCamActivateShared()
{
    if (GetLobbyCameraHooks().placeCamera)
        return; // a test drives no camera service
    // The base camera's planes stay the lobby's while it previews.
    if (gpCamera)
        gpCamera->serviceFlags |= GSCamera::kOverrideOutdoorPlanes | GSCamera::kOverrideIndoorPlanes;
}

void LobbyCamDeactivateShared()
{
    if (GetLobbyCameraHooks().placeCamera)
        return;
    if (gpCamera)
        gpCamera->serviceFlags &= uint8_t(~(GSCamera::kOverrideOutdoorPlanes | GSCamera::kOverrideIndoorPlanes));
}

} // namespace

LobbyCameraHooks& GetLobbyCameraHooks()
{
    static LobbyCameraHooks hooks;
    return hooks;
}

uint32_t LobbyNowMs()
{
    LobbyCameraHooks& hooks = GetLobbyCameraHooks();
    if (hooks.nowMs)
        return hooks.nowMs();
    if (gLobbyClockOverride)
        return gLobbyClockOverride();
    const uint64_t counter = platform::PerformanceCounter();
    return uint32_t(uint64_t(double(counter) * 1000.0 * LobbyCamInverseFrequency()));
}

void SetLobbyClockOverride(std::function<uint32_t()> clock)
{
    gLobbyClockOverride = std::move(clock);
}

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
    Matrix44 start;
    if (LobbyCamCheckpoint(lobby, 1, start))
        frame = start;
    focus = frame.row[3] + focusDistance * frame.row[2];
    focus.w = 1.0f;
    LobbyCameraHooks& hooks = GetLobbyCameraHooks();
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
    Vec4 eye = frame.row[3] + (side + swayAmplitude * std::cos(orbitAngle)) * frame.row[0] + height * frame.row[1] +
               back * frame.row[2];
    eye.w = 1.0f;
    return eye;
}

void LobbyCameraPlayersView::Update(float dt)
{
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
    if (LobbyCamCheckpoint(lobby, 1, start)) {
        center = start.row[3];
    } else {
        LobbyCameraHooks& hooks = GetLobbyCameraHooks();
        center = hooks.worldPosition ? hooks.worldPosition() : LobbyCamWorldPosition();
    }
    center.w = 1.0f;
    LobbyCamActivateShared();
    LobbyCamStream(center);
    LobbyHoldFade();
    waitingForArea = true;
    fadePending = true;
    areaLoadedMs = 0;
    return true;
}

Vec4 LobbyCameraStartOrbit::Eye() const
{
    const Vec4 base = LobbyCamNormalised({3.0f, -2.0f, 0.0f, 0.0f});
    const Vec4 direction{base.x * std::cos(orbitAngle), base.y, -base.x * std::sin(orbitAngle), 0.0f};
    Vec4 eye = center - 15.0f * direction;
    eye.w = 1.0f;
    return eye;
}

void LobbyCameraStartOrbit::Update(float dt)
{
    if (waitingForArea) {
        if (LobbyCamAreaLoaded(center)) {
            areaLoadedMs = LobbyNowMs();
            waitingForArea = false;
        }
        return;
    }
    if (fadePending) {
        if (LobbyNowMs() - areaLoadedMs > 1000u) {
            LobbyFadeIn(1.0f);
            fadePending = false;
        }
        return;
    }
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
    Matrix44 start;
    targetSet = LobbyCamCheckpoint(lobby, 1, start);
    if (targetSet)
        target = start.row[3];
    phase = 0;
    checkpointIndex = 2;
    return true;
}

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
    curve[0] = junction + Vec4{0.0f, 7.0f, 0.0f, 0.0f};
    curve[1] = Vec4{junction.x + span.x / 3.0f, junction.y + 5.0f, junction.z + span.z / 3.0f, 1.0f};
    curve[2] = Vec4{junction.x + 2.0f * span.x / 3.0f, junction.y + 3.5f, junction.z + 2.0f * span.z / 3.0f, 1.0f};
    curve[3] = Vec4{end.x, junction.y + 3.5f, end.z, 1.0f};
    curve[0].w = 1.0f;
    cubic = 1;
    Advance(0.0f);
    LobbyHoldFade();
}

void LobbyCameraCheckpointFlyby::Advance(float dt)
{
    const float length = CurveLength();
    if (length > 0.0f)
        t += 2.0f * dt / length;
    if (t > 1.0f) {
        t = 1.0f;
        phase = 3;
        LobbyCamFade(kLobbyFadeRunning, kLobbyFadeIn | kLobbyFadeHold, 0.5f, [this] { NextCheckpoint(); });
    }
    position = CurveAt(t);
    LobbyCamPlace(position, target);
    LobbyCamStream(position);
}

void LobbyCameraCheckpointFlyby::NextCheckpoint()
{
    checkpointIndex += 1;
    if (checkpointIndex > LobbyCamLastCheckpoint(lobby))
        checkpointIndex = 2;
    Matrix44 next;
    if (LobbyCamCheckpoint(lobby, checkpointIndex, next))
        LobbyCamStream(next.row[3]);
    phase = 0;
}

void LobbyCameraCheckpointFlyby::Update(float dt)
{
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

bool LobbyCameraRoutePreview::Activate()
{
    // A preview without a lobby keeps the loop flag it was given.
    if (lobby)
        loop = lobby->IsLoopChallenge();
    BuildRoute();
    Reset();
    return true;
}

void LobbyCameraRoutePreview::BuildRoute()
{
    routePoints.clear();
    routeAlong.clear();
    roadEnds.clear();
    checkpointAlong.assign(1, 0.0f);
    const int32_t last = LobbyCamLastCheckpoint(lobby);
    Matrix44 first;
    if (!LobbyCamCheckpoint(lobby, 1, first))
        return;
    checkpointAlong.push_back(0.0f);
    Vec4 previous = first.row[3];
    LobbyCamAppendPoint(previous, routePoints, routeAlong);
    direction = LobbyCamNormalised(first.row[2]);
    // Each leg runs along the roads between two checkpoints; without a route it runs straight.
    const auto leg = [&](const Vec4& to) {
        if (!LobbyCamRoadRoute(previous, to, routePoints, routeAlong, roadEnds)) {
            LobbyCamAppendPoint(to, routePoints, routeAlong);
            roadEnds.push_back(routeAlong.back());
        }
        LobbyCamAppendPoint(to, routePoints, routeAlong);
        checkpointAlong.push_back(routeAlong.back());
        previous = to;
    };
    for (int32_t i = 2; i <= last; ++i) {
        Matrix44 checkpoint;
        if (!LobbyCamCheckpoint(lobby, i, checkpoint))
            break;
        leg(checkpoint.row[3]);
    }
    if (loop && last > 1 && int32_t(checkpointAlong.size()) == last + 1)
        leg(first.row[3]);
}

void LobbyCameraRoutePreview::Reset()
{
    distance = 12.0f;
    angle = kLobbyCamPi;
    driving = idle = false;
    yaw = lift = 0.0f;
    idleTime = 0.0f;
    nextCheckpoint = 1;
    mode = 0;
    roadFraction = 0.0f;
    travel = 1;
    walked = 0.0f;
    routeCursor = 0;
    finished = false;
    ++resets;
    Move(0.0f);
    LobbyHoldFade();
    waitingForArea = true;
    startDelay = 2.0f;
}

void LobbyCameraRoutePreview::Walk(float dt)
{
    if (routePoints.empty())
        return;
    if (routePoints.size() == 1) {
        roadPoint = routePoints[0];
        return;
    }
    const float total = routeAlong.back();
    walked = std::fmin(std::fmax(walked + dt * speed, 0.0f), total);
    while (routeCursor + 2 < routePoints.size() && routeAlong[routeCursor + 1] < walked)
        ++routeCursor;
    while (routeCursor > 0 && routeAlong[routeCursor] > walked)
        --routeCursor;
    const Vec4& a = routePoints[routeCursor];
    const Vec4& b = routePoints[routeCursor + 1];
    const float span = routeAlong[routeCursor + 1] - routeAlong[routeCursor];
    const float u = span > 0.0f ? (walked - routeAlong[routeCursor]) / span : 0.0f;
    roadPoint = a + u * (b - a);
    roadPoint.w = 1.0f;
    const Vec4 heading = LobbyCamNormalised(b - a);
    if (Dot3(heading, heading) > 0.0f)
        direction = heading;
    // The road under the camera: its length and how far along it the camera is.
    float roadStart = 0.0f;
    for (const float end : roadEnds) {
        if (walked <= end) {
            roadLength = end - roadStart;
            roadFraction = roadLength > 0.0f ? (walked - roadStart) / roadLength : 0.0f;
            break;
        }
        roadStart = end;
    }
}

void LobbyCameraRoutePreview::CrossCheckpoints(float previousWalked)
{
    if (finished || checkpointAlong.size() < 2)
        return;
    const int32_t last = int32_t(checkpointAlong.size()) - 1; // the last to reach: the first again on a loop
    const int32_t k = nextCheckpoint;
    if (walked > previousWalked && k <= last) {
        const float at = checkpointAlong[size_t(k)];
        if (!(k == 1 ? walked > at : walked >= at && previousWalked < at))
            return;
        if (k == 1) {
            driving = true;
            nextCheckpoint = 2;
        } else if (k == last) {
            // The end of the route: a 1 s fade-out, then the walk starts again at checkpoint 1.
            driving = false;
            finished = true;
            LobbyCamFade(kLobbyFadeRunning, kLobbyFadeIn | kLobbyFadeHold, 1.0f, [this] { Reset(); });
        } else {
            nextCheckpoint = k + 1;
        }
    } else if (walked < previousWalked && k > 1) {
        const float at = checkpointAlong[size_t(k - 1)];
        if (walked < at && previousWalked >= at) {
            if (k == 2)
                driving = false;
            nextCheckpoint = k - 1;
        }
    }
}

void LobbyCameraRoutePreview::Move(float dt)
{
    const float previousWalked = walked;
    if (!finished)
        Walk(dt);
    // Behind the road point along the travel direction, raised by 4.5.
    cameraPosition = roadPoint + distance * std::cos(angle) * direction + Vec4{0.0f, 4.5f, 0.0f, 0.0f};
    cameraPosition.w = 1.0f;
    if (dt == 0.0f)
        previousPosition = cameraPosition;
    UserControl(dt);
    Vec4 look = roadPoint + Vec4{0.0f, 1.0f + lift, 0.0f, 0.0f};
    look.w = 1.0f;
    LobbyCamPlace(cameraPosition, look);
    LobbyCamStream(cameraPosition);
    previousPosition = cameraPosition;
    CrossCheckpoints(previousWalked);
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
    if (startDelay > 0.0f) {
        startDelay -= dt;
        if (startDelay > 0.0f)
            return;
        startDelay = 0.0f;
    }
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
    speed = 0.0f;
}

void LobbyCameraRoutePreview::AdjustSpeed(float dt)
{
    bool slow = false;
    if (mode == 0 && roadLength > 0.0f) {
        if (travel > 0)
            slow = roadFraction >= std::fmax(1.0f - 50.0f / roadLength, 0.8f);
        else
            slow = roadFraction <= std::fmin(50.0f / roadLength, 0.2f);
    }
    if (slow) {
        speed -= 10.0f * dt;
        if (speed < 25.0f)
            speed += (25.0f - speed) * dt * 10.000002f;
    } else {
        speed += 10.0f * dt;
        if (speed > 50.0f)
            speed += (50.0f - speed) * dt * 10.000002f;
    }
}

void LobbyCameraRoutePreview::UserControl(float dt)
{
    LobbyCameraHooks& hooks = GetLobbyCameraHooks();
    const bool listOpen = hooks.vehicleListOpen ? hooks.vehicleListOpen() : (lobby && lobby->IsVehicleListOpen());
    if (driving && !listOpen) {
        const float input = (hooks.accelerate ? hooks.accelerate() : 0.0f) - (hooks.brake ? hooks.brake() : 0.0f);
        bool apply = true;
        if (idle) {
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
            speed += input * dt * 100.0f;
            speed = speed < -80.0f ? -80.0f : speed > 80.0f ? 80.0f : speed;
            if (idle && std::fabs(speed) > 2.0f) {
                idle = false;
                idleTime = 0.0f;
            }
        }
    } else if (!driving) {
        if (speed < 0.0f)
            speed += 500.0f * dt;
        if (std::fabs(idleTime) <= 0.0001f && !idle && dt > 0.0f)
            AdjustSpeed(dt);
    }
}
