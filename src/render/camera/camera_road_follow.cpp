/*
 * Drives a point along roads and looks at it from an eye held at a pitch and distance. Update
 * reads the controls, advances the point, then turns the travel direction about the side vector to
 * find the eye. Advance has two states, told apart by inTransition: on a road, travel is the
 * fraction of its length; on a junction curve, it is the curve's parameter from 0 to 1.
 * ChooseNextRoad starts a curve at a road's end, and Advance goes back to the road when it is
 * done. Activate has to find a road first, as Update does nothing while roadPos has none.
 */
#include "render/camera/camera_road_follow.h"

#include "ai/ai_path_geometry.h"
#include "ai/ai_random.h"
#include "ai/ai_road_lookup.h"
#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"
#include "ai/gs_ai.h"
#include "core/logger.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/gs_car_state.h"
#include "input/ka_dev.h"
#include "render/camera/camera_neighbours.h"
#include "render/camera/gs_camera.h"
#include "world/gs_world_streaming.h"

#include <algorithm>
#include <cmath>

namespace {

Vec4 FollowNormalised(const Vec4& v)
{
    const float length = std::sqrt(Dot3(v, v));
    return length > 0.0f ? Vec4{v.x / length, v.y / length, v.z / length, 0.0f} : Vec4{};
}

Vec4 FollowRoadPoint(const AiRoadPos& position)
{
    const Vec4 p = position.GetOffsetPoint(0.0f, 0.0f);
    return {p.x, p.y, p.z, 1.0f};
}

// travel runs in the road's own direction whichever way it is driven, so the end ahead is 1 going
// forward and 0 going back.
bool FollowAtEnd(const AiRoadPos& position, float travel)
{
    return position.forward ? travel >= 1.0f : travel <= 0.0f;
}

bool FollowKeyDown(const char* name)
{
    const Device* keyboard = gKaDev.FindDevice(kDeviceKeyboard, 0);
    return keyboard && keyboard->IsControlDown(name);
}

} // namespace

void CameraSetStreamPosition(const Vec4& point)
{
    if (gpWorldStreaming)
        gpWorldStreaming->SetTarget(point);
}

void CameraRoadFollow::PlaceOnRoad(const AiRoadPos& position)
{
    roadPos = position;
    if (const AiRoadPath* path = roadPos.road ? AiGetRoadPath(roadPos.road) : nullptr) {
        travel = path->FractionFromPos(roadPos);
        inTransition = false;
    }
    roadPoint = FollowRoadPoint(roadPos);
    direction = FollowNormalised(roadPos.GetTangent());
    side = FollowNormalised({direction.z, 0.0f, -direction.x, 0.0f});
}

void CameraRoadFollow::Activate()
{
    AiFrame pose;
    // The scenario's player car, else the first car slot when it is taken.
    const CarState* player = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    if (!player && gpCarState && gpCarState->IsOccupied(0))
        player = &gpCarState->slots[0];
    if (player) {
        for (int i = 0; i < 4; ++i)
            pose.row[i] = player->motion.worldTransform.row[i];
    } else if (gpScenaric) {
        // Without a car the local player's last position.
        const Vec4& p = gpScenaric->localPlayer.lastPosition;
        pose.row[3] = {p.x, p.y, p.z, 1.0f};
    }
    // Emptied first, so that a search that finds nothing does not leave the road of an earlier
    // activation.
    roadPos = AiRoadPos::Empty();
    if (const AiRoadMap* map = AiLoadedRoadMap()) {
        if (AiRoad* road = map->FindNearestRoadAll(pose, true)) {
            AiRoadPos position;
            AiFrame frame;
            if (AiProjectOntoRoadDirect(pose, &position, &frame, false, road))
                PlaceOnRoad(position);
        }
    }
    // Starts at rest: the point stays where it was placed until the wheel gives it speed.
    speed = 0.0f;
    turnPreference = kRandomTurn;
    uTurnRequest = false;
    activated = true;
    Update(0.0f, false, false);
    // Forced on while this camera runs; Deactivate puts the old value back.
    if (uint8_t* flag = gCameraNeighbours.worldStreamFlag) {
        savedWorldFlag = *flag != 0;
        *flag = 1;
    } else {
        savedWorldFlag = true;
    }
}

void CameraRoadFollow::Deactivate()
{
    // Without this guard a second call, or one with no activation before it, would write a stale
    // savedWorldFlag over the flag.
    if (!activated)
        return;
    activated = false;
    if (uint8_t* flag = gCameraNeighbours.worldStreamFlag)
        *flag = savedWorldFlag ? 1 : 0;
}

void CameraRoadFollow::ReadControls()
{
    const Device* mouse = gKaDev.FindDevice(kDeviceMouse, 0);
    const float v = mouse ? mouse->GetControlValue("UP") : 0.0f;
    if (std::fabs(v) >= 0.01f)
        pitch -= v;
    pitch = std::max(std::min(pitch, maxPitch), minPitch);

    if (FollowKeyDown("PAD_PLUS"))
        distance *= 0.9f;
    else if (FollowKeyDown("PAD_MINUS"))
        distance *= 1.1f;
    distance = std::min(std::max(distance, minDistance), maxDistance);

    const int w = int(mouse && mouse->IsControlDown("WHEEL_UP")) - int(mouse && mouse->IsControlDown("WHEEL_DOWN"));
    // Multiplying 0 would never get the point moving, so the wheel jumps to 1 at the low end, and
    // turning down from 1 or less stops it.
    if (w > 0)
        speed = speed < 1.0f ? 1.0f : speed * 1.1f;
    else if (w < 0)
        speed = speed <= 1.0f ? 0.0f : speed * 0.9f;
    speed = std::max(std::min(speed, maxSpeed), 0.0f);

    bool button[3] = {};
    if (mouse)
        for (int i = 0; i < 3; ++i) {
            const int32_t at = mouse->FindControlOfKind(kControlDigital, i);
            button[i] = at >= 0 && mouse->Control(uint32_t(at)).IsDown();
            // The press counts, not the hold. The request waits until Advance takes it on a road,
            // so one made on a junction curve is kept.
            if (i == 2 && at >= 0 && mouse->Control(uint32_t(at)).WasPressed())
                uTurnRequest = true;
        }
    turnPreference = button[0] ? (button[1] ? kStraightest : kLargestTurn) : button[1] ? kSmallestTurn : kRandomTurn;
}

void CameraRoadFollow::ChooseNextRoad()
{
    inTransition = true;
    int32_t m = turnPreference;
    if (m == kRandomTurn) {
        const int32_t r = AiRandomInt(randomState, 0, 2);
        m = r == 0 ? kLargestTurn : r == 1 ? kStraightest : kSmallestTurn;
    }
    AiRoad* current = roadPos.road;
    AiJunction* junction = roadPos.forward ? current->end : current->start;
    AiRoad* winner = nullptr;
    float best = 0.0f;
    if (junction) {
        const float e = junction->GetRoadHeading(junction->GetRoadIndex(current));
        for (int32_t i = 0; i < junction->slotCount; ++i) {
            AiRoad* road = junction->Roads()[i];
            if (!road)
                continue;
            // The angle from the current road, brought into 0 to 360 because fmod keeps the sign.
            // An angle of 0 is the current road itself, or one on the same heading, and is
            // skipped. Of roads at 90, 170 and 270, the smallest turn takes 90, the largest 270
            // and the straightest 170, which is only 10 off straight on.
            float h = std::fmod(junction->GetRoadHeading(i) - e, 360.0f);
            while (h < 0.0f)
                h += 360.0f;
            if (h == 0.0f)
                continue;
            const float score = m == kStraightest ? std::fabs(180.0f - h) : h;
            const bool better = !winner || (m == kLargestTurn ? score > best : score < best);
            if (better) {
                winner = road;
                best = score;
            }
        }
    }
    if (winner) {
        AiRoadPos next;
        next.SetAtRoadStart(winner, winner->start == junction);
        const Vec4 p0 = FollowRoadPoint(roadPos);
        const Vec4 p3 = FollowRoadPoint(next);
        const Vec4 t0 = roadPos.GetTangent();
        const Vec4 t3 = next.GetTangent();
        const Vec4 span = p3 - p0;
        const float s = std::sqrt(Dot3(span, span));
        const float t0Length = std::sqrt(Dot3(t0, t0));
        // The lead is half the gap, 10 for a gap of 20, so the curve leaves along the old road's
        // tangent; the third point makes it arrive along the new one's.
        const Vec4 lead = t0Length > 0.0f ? t0 * (0.5f * s / t0Length) : Vec4{};
        junctionCurve[0] = p0;
        junctionCurve[1] = p0 + Vec4{lead.x, lead.y, lead.z, 0.0f};
        junctionCurve[2] = p3 - Vec4{t3.x, t3.y, t3.z, 0.0f} * (0.5f * s);
        junctionCurve[3] = p3;
        // From here roadPos already names the road ahead, while travel, reset below, counts along
        // the curve until Advance ends the transition.
        roadPos = next;
    } else {
        // A dead end: a 10-unit loop turns the point back onto the same road.
        roadPos.forward = roadPos.forward ? 0 : 1;
        roadPos.t = 0.0f;
        const Vec4 p = FollowRoadPoint(roadPos);
        const Vec4 t = roadPos.GetTangent();
        const Vec4 s = roadPos.GetSideVector();
        const Vec4 a{-t.x - s.x, -t.y - s.y, -t.z - s.z, 0.0f};
        const Vec4 b{s.x - t.x, s.y - t.y, s.z - t.z, 0.0f};
        junctionCurve[0] = p;
        junctionCurve[1] = p + a * 10.0f;
        junctionCurve[2] = p + b * 10.0f;
        junctionCurve[3] = p;
    }
    travel = 0.0f;
}

void CameraRoadFollow::Advance(float dt)
{
    if (!inTransition) {
        const AiRoadPath* path = AiGetRoadPath(roadPos.road);
        if (!path)
            return;
        if (uTurnRequest) {
            uTurnRequest = false;
            roadPos.Reverse();
        }
        const float length = path->totalLength;
        const float x = length > 0.0f ? dt * speed / length : 0.0f;
        // Tested before moving: a step that would overrun stops exactly at the end, and the next
        // step with some movement chooses the road. A standing point chooses nothing.
        if (x > 0.0f && FollowAtEnd(roadPos, travel)) {
            ChooseNextRoad();
            return;
        }
        const bool forward = roadPos.forward != 0;
        if (forward) {
            travel = std::min(1.0f, travel + x);
            path->PosFromFraction(travel, &roadPos);
        } else {
            travel = std::max(0.0f, travel - x);
            path->PosFromFraction(travel, &roadPos);
            roadPos.Reverse();
        }
        roadPoint = FollowRoadPoint(roadPos);
        direction = FollowNormalised(roadPos.GetTangent());
    } else {
        AiBezier curve;
        for (int i = 0; i < 4; ++i)
            curve.p[i] = junctionCurve[i];
        const float length = curve.ApproxLength(0.01f);
        // A curve of no length is finished by any movement, which avoids dividing by 0.
        const float x = length > 0.0f ? dt * speed / length : (dt * speed > 0.0f ? 1.0f : 0.0f);
        if (x > 0.0f && travel >= 1.0f) {
            if (const AiRoadPath* path = AiGetRoadPath(roadPos.road))
                travel = path->FractionFromPos(roadPos);
            inTransition = false;
            return;
        }
        travel = std::min(1.0f, travel + x);
        const Vec4 p = curve.PointAt(travel);
        roadPoint = {p.x, p.y, p.z, 0.0f};
        const float t = travel;
        // The derivative of the cubic without its factor 3, which normalising makes needless.
        const Vec4 d = (junctionCurve[1] - junctionCurve[0]) * ((1 - t) * (1 - t)) +
                       (junctionCurve[2] - junctionCurve[1]) * (2 * t * (1 - t)) + (junctionCurve[3] - junctionCurve[2]) * (t * t);
        direction = FollowNormalised(d);
    }
    side = FollowNormalised({direction.z, 0.0f, -direction.x, 0.0f});
}

bool CameraRoadFollow::Update(float dt, bool, bool)
{
    if (!roadPos.road)
        return false;
    ReadControls();
    Advance(dt);
    // The tested value is the height of Cross3(side, direction). Flipping side when it is negative
    // makes the turn by pitch lift the eye: at pitch 2.67 and distance 25 on a level road it sits
    // about 22 behind and 11 above the point.
    if (direction.x * side.z - direction.z * side.x < 0.0f)
        side = side * -1.0f;
    const Vec4 k = side, v = direction;
    const float c = std::cos(pitch), s = std::sin(pitch);
    const Vec4 o = v * c + Cross3(k, v) * s + k * (Dot3(k, v) * (1.0f - c));
    const Vec4 point{roadPoint.x, roadPoint.y, roadPoint.z, 1.0f};
    SetPosition(point + Vec4{o.x, o.y, o.z, 0.0f} * distance);
    SetTarget(point);
    CameraSetStreamPosition(point);
    LookAt(position, {0, 1, 0, 0}, target);
    ReportCameraPlanes(near, far, indoorNear, indoorFar);
    return false;
}
