/*
 * Moves a car back to a usable place through a small state machine and, separately, works out who
 * caused a collision. In state 0 UpdateRecovery looks for a reason to recover; RequestRecovery
 * then stores a target and velocity in the block and sets state 1, and later calls place the car
 * through ApplyRecovery, at once or by way of states 2 and 3. The block carries this progress
 * between calls, so a car needs the same one each frame. For blame, ProcessCollisionEvents filters
 * the events and turns heading alignment and road faults into shares.
 */
#include "game/vehicle/car_recovery.h"

#include "ai/ai_road_lookup.h"
#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"
#include "ai/ai_road_pos.h"
#include "ai/gs_ai.h"
#include "core/logger.h"
#include "player_data/saved_road_discovery.h"

#include <algorithm>
#include <cmath>

namespace {

float RecoveryLength(const Vec4& v)
{
    return std::sqrt(Dot3(v, v));
}

Vec4 RecoveryPosition(const Matrix44& m)
{
    return Vec4{m.row[3].x, m.row[3].y, m.row[3].z, 1.0f};
}

// Writes only the position row. The other rows keep what Matrix44's default constructor gives
// them, so the car's old heading is not carried over.
Matrix44 RecoveryAt(const Vec4& p)
{
    Matrix44 m;
    m.row[3] = Vec4{p.x, p.y, p.z, 1.0f};
    return m;
}

// The road's position at a fraction; false without the road or its geometry.
bool RecoveryRoadPosAt(int32_t id, float fraction, AiRoadPos& out)
{
    const AiRoadMap* map = AiLoadedRoadMap();
    AiRoad* road = map && id > 0 ? map->GetRoad(uint64_t(id)) : nullptr;
    AiRoadPath* path = road ? AiGetRoadPath(road) : nullptr;
    if (!path)
        return false;
    path->PosFromFraction(fraction, &out);
    // A position without a segment counts as a failure, so callers may use Segment() without a
    // null test after true.
    return out.Segment() != nullptr;
}

} // namespace

CarRecoveryModeHooks gCarRecoveryModeHooks;

float AiRoadSpeedLimitAt(int32_t road, float fraction)
{
    const AiRoadMap* map = AiLoadedRoadMap();
    AiRoadPos p;
    return map && RecoveryRoadPosAt(road, fraction, p) ? map->SpeedLimit(p.Segment()->speedLimitIndex) : 0.0f;
}

float AiRoadLaneSpanAt(int32_t road, float fraction)
{
    AiRoadPos p;
    if (!RecoveryRoadPosAt(road, fraction, p) || !p.Segment()->laneProfile)
        return 0.0f;
    const AiLaneProfile& profile = *p.Segment()->laneProfile;
    const AiLaneEntry* entries = profile.Entries();
    // The two extremes use different sets: the largest looks at all entries, the smallest only at
    // offsets of zero or more. Offsets -3, 2 and 6 give 6 - 2 = 4; with only negative offsets the
    // result is 0.
    float largest = 0.0f, smallest = 0.0f;
    bool any = false;
    for (int32_t i = 0; i < profile.entryCount; ++i) {
        const float lateral = entries[i].lateral;
        largest = i == 0 ? lateral : std::max(largest, lateral);
        if (lateral >= 0.0f) {
            smallest = any ? std::min(smallest, lateral) : lateral;
            any = true;
        }
    }
    return any ? largest - smallest : 0.0f;
}

// Tests x and z only, so height does not matter, and the bounds themselves are outside. The fixed
// recovery point lies inside this rectangle.
bool InRecoveryRectangle(const Vec4& p)
{
    return p.x > 63360.0f && p.x < 65280.0f && p.z > 43776.0f && p.z < 45312.0f;
}

float RecoveryRoadFraction(float fraction, float length)
{
    // The bounds cross on a road shorter than 20: the car lands at its middle.
    if (!(length >= 20.0f))
        return 0.5f;
    // On a road of length 100 the fraction is held between 0.1 and 0.9. At exactly 20 both bounds
    // are 0.5, so the clamp still has a valid range.
    return std::clamp(fraction, 10.0f / length, 1.0f - 10.0f / length);
}

float RecoveryLateral(float halfWidth)
{
    // A half width of 5 gives 1 - 2.5 / 5 = 0.5, halfway between centre and edge. Below 2.5 the
    // result turns negative, which is past the centre line.
    return halfWidth > 0.0f ? 1.0f - 2.5f / halfWidth : 0.0f;
}

// Builds right from world up and forward, then up from forward and right, so up tilts with a
// sloping road. A zero forward becomes the z axis, and a vertical one, whose cross product with
// world up vanishes, takes the x axis as right, so neither case divides by zero.
Matrix44 RecoveryFrame(const Vec4& forward, const Vec4& position)
{
    Vec4 f = forward;
    f.w = 0.0f;
    float l = RecoveryLength(f);
    f = l > 1e-6f ? f * (1.0f / l) : Vec4{0, 0, 1, 0};
    Vec4 right = Cross3(Vec4{0, 1, 0, 0}, f);
    l = RecoveryLength(right);
    right = l > 1e-6f ? right * (1.0f / l) : Vec4{1, 0, 0, 0};
    const Vec4 up = Cross3(f, right);
    Matrix44 m;
    m.row[0] = right;
    m.row[1] = up;
    m.row[2] = f;
    m.row[3] = Vec4{position.x, position.y, position.z, 1.0f};
    return m;
}

int32_t AiRecoveryRoads::FindNearestRoad(const Vec4& position) const
{
    const AiRoadMap* map = AiLoadedRoadMap();
    const AiRoad* road = map ? map->FindNearestRoad(AiPoint(position.x, position.y, position.z), false) : nullptr;
    return road ? int32_t(road->id) : 0;
}

bool AiRecoveryRoads::IsRoadUsable(int32_t road) const
{
    return road > 0 && SavedRoadDiscovery::IsRoadAccessible(uint32_t(road));
}

// Builds a full frame from the point and direction because the projection takes a frame, not a
// bare point. The two outputs are written only on success.
bool AiRecoveryRoads::Project(int32_t id, const Vec4& point, const Vec4& dir, float& fraction, float& length) const
{
    const AiRoadMap* map = AiLoadedRoadMap();
    AiRoad* road = map && id > 0 ? map->GetRoad(uint64_t(id)) : nullptr;
    AiRoadPath* path = road ? AiGetRoadPath(road) : nullptr;
    if (!path)
        return false;
    AiFrame query;
    const Matrix44 frame = RecoveryFrame(dir, point);
    for (int i = 0; i < 4; ++i)
        query.row[i] = frame.row[i];
    AiRoadPos position;
    if (!AiProjectOntoRoad(query, &position, nullptr, false, path))
        return false;
    fraction = path->FractionFromPos(position);
    length = path->totalLength;
    return true;
}

float AiRecoveryRoads::HalfWidthAt(int32_t road, float fraction) const
{
    AiRoadPos p;
    if (!RecoveryRoadPosAt(road, fraction, p) || !p.Segment()->laneProfile)
        return 0.0f;
    return p.Segment()->laneProfile->width * 0.5f;
}

Vec4 AiRecoveryRoads::TangentAt(int32_t road, float fraction) const
{
    AiRoadPos p;
    return RecoveryRoadPosAt(road, fraction, p) ? p.GetTangent() : Vec4{0, 0, 1, 0};
}

Vec4 AiRecoveryRoads::SurfacePointAt(int32_t road, float fraction, float lateral) const
{
    AiRoadPos p;
    return RecoveryRoadPosAt(road, fraction, p) ? p.GetSurfacePoint(lateral) : Vec4{0, 0, 0, 1};
}

void FindRoadPlacement(const RecoveryRoads& roads, int32_t mode, RecoveryBlock& block, const Vec4& position,
                       const Vec4& forward, Matrix44& target, Vec4& velocity)
{
    int32_t road = block.lastRoadId;
    // Without a usable remembered road the nearest one is taken, and both remembered points move
    // to the car, since the old ones belong to another road. The remembered road id is left alone.
    if (road < 1 || !roads.IsRoadUsable(road)) {
        road = roads.FindNearestRoad(position);
        block.lastRoadPosition = block.previousRoadPosition = position;
    }
    float fraction = 0.0f, length = 0.0f;
    Vec4 dir = block.lastRoadPosition - block.previousRoadPosition;
    // A previous point at the origin means none has been recorded, so the car's own forward stands
    // in for the driving direction.
    if (RecoveryLength(block.previousRoadPosition) < 0.01f)
        dir = forward;
    dir.w = 0.0f;
    // With no road to project onto, the car is put at its present position and the velocity stays
    // as the caller passed it.
    if (road < 1 || !roads.Project(road, block.lastRoadPosition, dir, fraction, length)) {
        target = RecoveryAt(position);
        return;
    }
    fraction = RecoveryRoadFraction(fraction, length);
    float lateral = RecoveryLateral(roads.HalfWidthAt(road, fraction));
    Vec4 f = roads.TangentAt(road, fraction);
    bool moving = false;
    // Mode 0 follows the GPS direction if there is one and otherwise the tangent, turned to agree
    // with how the car was driving. Heading and lateral flip together so that the car stays on the
    // matching side: a lateral of 0.5 becomes -0.5 for the opposite direction.
    if (mode == 0) {
        Vec4 gps;
        if (roads.GpsDirection(road, block.lastRoadPosition, gps)) {
            f = gps;
            moving = true;
        }
        if (Dot3(f, dir) < 0.0f) {
            lateral = -lateral;
            f = -f;
        }
    } else {
        moving = true;
        if (mode == 2) {
            lateral = -lateral;
            f = -f;
        }
    }
    target = RecoveryFrame(f, roads.SurfacePointAt(road, fraction, lateral));
    // Row 2 is the unit forward axis, so the car starts at 10 m/s along the road. In mode 0
    // without a GPS direction the velocity is not touched.
    if (moving)
        velocity = target.row[2] * 10.0f;
}

void RequestRecovery(RecoveryBlock& block, RecoveryVehicleBytes& vehicle, const RecoveryCar& car, RecoveryHost& host,
                     int32_t mode)
{
    UNIMPLEMENTED_ONCE();
    // The car's own transform is the fallback target, used as it stands when the system is
    // inactive.
    Matrix44 target = car.worldTransform;
    Vec4 velocity;
    if (host.IsSystemActive()) {
        const Vec4 position = RecoveryPosition(car.worldTransform);
        Vec4 camera;
        if (host.GetRecoveryCameraPosition(camera)) {
            target = RecoveryAt(Vec4{camera.x, camera.y, camera.z + 2.0f, 1.0f});
        } else if (InRecoveryRectangle(position)) {
            target = RecoveryAt(kRecoveryFixedPoint);
            block.lastRoadPosition = block.previousRoadPosition = position;
        } else {
            host.FindRoadPlacement(mode, block, car, target, velocity);
        }
    }
    // Has to be read before the next line clears both request bytes. A request through requestB
    // makes the car start at rest whatever the placement chose.
    if (vehicle.requestB)
        velocity = Vec4{};
    vehicle.requestA = vehicle.requestB = 0;
    block.recoveryState = 1;
    block.recoveryTransform = target;
    block.recoveryVelocity = velocity;
    vehicle.teleportEvent = 1;
    block.resetRequested = 0;
}

// Also used to finish a faded recovery, so it must not depend on which state led here. Returning
// to state 0 lets the next frame look for a new reason to recover.
void ApplyRecovery(RecoveryBlock& block, RecoveryVehicleBytes& vehicle, RecoveryHost& host)
{
    host.Teleport(block.recoveryTransform, true);
    vehicle.placedMark = 1;
    vehicle.reEnableRequest = 1;
    if (RecoveryLength(block.recoveryVelocity) > 1.0f)
        host.SetLinearVelocity(block.recoveryVelocity);
    host.RequestGhostMode();
    block.recoveryTimer = kRecoveryTimer;
    block.recoveryState = 0;
}

void UpdateRecovery(RecoveryBlock& block, RecoveryVehicleBytes& vehicle, const RecoveryCar& car, RecoveryHost& host,
                    float delta)
{
    // The road memory: a new point every 20 along the roads the car drives.
    if (car.onRoad) {
        const Vec4 p = RecoveryPosition(car.worldTransform);
        const Vec4 l = block.lastRoadPosition;
        const bool never = RecoveryLength(l) < 0.01f;
        // Runs in all states, before the switch. The two points together give the driving
        // direction, so the older one is kept a step behind; on the first point both become the
        // same. A car that has moved 15 since the last point changes nothing, at 21 a new pair is
        // stored.
        if (RecoveryLength(p - l) > 20.0f || never) {
            block.previousRoadPosition = never ? p : l;
            block.lastRoadPosition = p;
            block.lastRoadId = car.roadId;
            block.lastRoadLanes[0] = car.roadLanes[0];
            block.lastRoadLanes[1] = car.roadLanes[1];
        }
    }
    const Vec4 q = RecoveryPosition(block.recoveryTransform);
    switch (block.recoveryState) {
    case 1:
        // Only the local car waits for its target sectors or fades when below ground; another car
        // is placed at once unless its recovery is pending.
        if ((car.local && (!host.IsAreaLoaded(q, true) || host.IsBelowGround())) || vehicle.pending) {
            host.ShowHud();
            host.PushFadeRequest(kFadeOut);
            block.recoveryState = 2;
            if (!vehicle.pending)
                vehicle.collisionRequest = 1;
        } else {
            ApplyRecovery(block, vehicle, host);
        }
        host.TurnCameraBehindCar();
        return;
    case 2:
        // The screen change must have left the queue before the car is moved. This teleport does
        // not snap to the ground, as the area may not be loaded yet; ApplyRecovery repeats it with
        // the snap in state 3.
        if (host.PeekFadeRequest() == kFadeQueueEmpty) {
            block.recoveryState = 3;
            host.Teleport(block.recoveryTransform, false);
            vehicle.reEnableRequest = 1;
        }
        return;
    case 3:
        // Stays faded out until the area is loaded and, for a pending recovery, until the rider
        // body flag has cleared. Only then does the car return to the physics world.
        if ((vehicle.pending && car.riderBody) || !host.IsAreaLoaded(q, false))
            return;
        vehicle.pending = 0;
        host.PushFadeRequest(kFadeIn);
        vehicle.collisionRequest = 2;
        ApplyRecovery(block, vehicle, host);
        host.ClearRecoveryFade();
        return;
    default:
        break;
    }

    bool below = false;
    if (car.local && !vehicle.keyframed && !vehicle.frozen && host.IsBelowGroundCheckEnabled()) {
        below = host.IsBelowGround();
        if (host.PeekFadeRequest() != kFadeQueueEmpty)
            host.PushFadeRequest(kFadeIn);
    }
    bool allowed = vehicle.inputMode != 2 && vehicle.inputMode != 3 && !vehicle.frozen && !vehicle.keyframed &&
                   !host.IsRecoveryForbidden();
    // An explicit request overrides the input mode, frozen, keyframed and forbidden tests, but not
    // the AI hold below. A request made during a hold keeps its byte set and is taken up once the
    // hold ends.
    allowed = allowed || vehicle.requestA || vehicle.requestB;
    if (car.aiHold)
        allowed = false;
    if (!host.IsCameraFlagBit1Set() && car.local && car.riderBody)
        vehicle.pending = 1;
    if (!allowed)
        return;
    // Counts down only in state 0 and while recovery is allowed, since the earlier returns skip
    // it.
    if (block.recoveryTimer > 0.0f)
        block.recoveryTimer -= delta;
    const bool reset = block.resetRequested && car.speed < kRecoveryResetSpeed && block.recoveryTimer < 0.0f;
    if (!(reset || below || vehicle.requestA || vehicle.requestB || vehicle.pending))
        return;
    block.recoveryState = 0;
    // Leaves the block in state 1, so the car is not moved in this call; the next one does that.
    RequestRecovery(block, vehicle, car, host, 0);
    block.resetRequested = 0;
    if (below)
        host.QueueBelowGroundImpact();
}

// ---- collision blame ---------------------------------------------------------------------------

float CollisionHeadingAlignment(const Vec4& contact, const Vec4& velocity)
{
    // This test uses the full velocity, the angle below only x and z. The lengths are checked
    // again because a purely vertical vector has no horizontal direction to divide by.
    if (RecoveryLength(velocity) < 0.5f)
        return 0.0f;
    const float cl = std::sqrt(contact.x * contact.x + contact.z * contact.z);
    const float vl = std::sqrt(velocity.x * velocity.x + velocity.z * velocity.z);
    if (cl <= 0.0f || vl <= 0.0f)
        return 0.0f;
    const float dot = std::clamp((contact.x * velocity.x + contact.z * velocity.z) / (cl * vl), -1.0f, 1.0f);
    // Driving straight at the contact gives 1, at 45 degrees 0.5, and from 90 degrees on 0. The
    // clamp above keeps rounding from handing acos a value outside its range.
    return std::max(0.0f, 1.0f - std::acos(dot) * 2.0f / 3.14159265f);
}

int32_t CollisionLaneCode(float speed, float x, float lo, float hi, float direction)
{
    if (speed < 0.5f)
        return 0;
    const float m = 0.5f * (lo + hi);
    // With bounds 0 and 8 the middle is 4: for a positive direction x = 3 gives 1, 6 gives 2, 9
    // gives 3 and -1 gives 0. A negative direction mirrors this, and without a direction a place
    // between the bounds counts as 1.
    if (direction > 0.0f) {
        if (x > lo)
            return x <= m ? 1 : x > hi ? 3 : 2;
    } else if (direction < 0.0f) {
        if (x < hi)
            return x >= m ? 1 : x < lo ? 3 : 2;
    } else if (lo < x && x < hi) {
        return 1;
    }
    return 0;
}

float CollisionLaneFault(int32_t laneCode, float speed, float speedLimit)
{
    // Speed below the limit earns no credit. Lane code 2 at 25 with a limit of 20 gives 0.66 + 0.5
    // = 1.16.
    return 0.33f * float(laneCode) + 0.1f * std::max(0.0f, speed - speedLimit);
}

CollisionShares CollisionBlameShares(float faultA, float faultB, float alignA, float alignB)
{
    CollisionShares s;
    // With no road fault on either side the better aligned car takes the whole blame, and equal
    // alignments split it evenly, or give 0 and 0 when both are zero.
    if (faultA == 0.0f && faultB == 0.0f) {
        if (alignA > alignB)
            s = {1.0f, 0.0f};
        else if (alignB > alignA)
            s = {0.0f, 1.0f};
        else
            s = {alignA, alignB};
    } else {
        // Faults 0.33 and 0.99 with alignments 1 and 0.5 give 0.33 and 0.495, so shares of 0.4 and
        // 0.6; IsPlayerAtFault then holds because 0.4 exceeds 0.3. A zero player product skips the
        // division, so the other share is set to 1 directly.
        s = {faultA * alignA, faultB * alignB};
        if (s.a == 0.0f && s.b != 0.0f)
            s.b = 1.0f;
    }
    if (s.a != 0.0f) {
        const float total = s.a + s.b;
        s = {s.a / total, s.b / total};
    }
    return s;
}

bool SumCollisionImpulses(std::span<const CollisionEventRef> events, size_t n, float& sum)
{
    sum = 0.0f;
    // The sum is already 0 here, so both false results leave a defined value.
    if (n >= events.size())
        return false;
    const void* other = events[n].other;
    for (size_t i = 0; i < n; ++i)
        if (events[i].other == other)
            return false;
    for (const CollisionEventRef& e : events)
        if (e.other == other)
            sum += e.impulse;
    return true;
}

void ProcessCollisionEvents(const void* car, bool local, std::span<const BlameEvent> events, CollisionHost& host)
{
    bool ownHalved = false;
    const void* halved[32] = {};
    size_t halvedCount = 0;
    for (size_t n = 0; n < events.size(); ++n) {
        const BlameEvent& e = events[n];
        if (e.kind != 1 || !e.otherVehicle)
            continue;
        const void* other = host.FindOwner(e.otherVehicle);
        // The AI hears of each vehicle event, repeats included, and for cars that are not local
        // too. That is why this comes before the local and first-event tests.
        if (other && host.HasAi(car)) {
            host.NotifyAi(car, car, other, e);
            if (host.HasAi(other))
                host.NotifyAi(other, car, other, e);
        }
        if (!local)
            continue;
        if (other && host.IsPushing(other)) {
            // Several contacts with one car arrive as several events, so the own car is halved
            // once a call and the other cars are remembered to keep a second contact from halving
            // them again.
            if (!ownHalved) {
                host.HalveVelocity(car);
                ownHalved = true;
            }
            bool done = false;
            for (size_t i = 0; i < halvedCount; ++i)
                done = done || halved[i] == other;
            if (!done) {
                host.HalveVelocity(other);
                if (halvedCount < 32)
                    halved[halvedCount++] = other;
            }
        }
        float sum = 0.0f;
        bool first = true;
        // Only the first event against a vehicle goes on to the blame, and a zero total impulse
        // drops the collision.
        for (size_t i = 0; i < n && first; ++i)
            first = !(events[i].kind == 1 && events[i].otherVehicle == e.otherVehicle);
        if (!first)
            continue;
        for (const BlameEvent& x : events)
            if (x.kind == 1 && x.otherVehicle == e.otherVehicle)
                sum += x.impulse;
        if (sum == 0.0f)
            continue;
        bool fault = true;
        // With no car state behind the other vehicle there is nothing to compare, so the fault
        // stays with the player.
        if (other) {
            if (host.HoldsCollisionNow(car, other))
                continue;
            const BlameEvent* theirs = nullptr;
            // The other car's view of the same collision is found by the shared id. Without it, or
            // with its contact farther out than 1.5 bounding radii, no blame is decided.
            for (const BlameEvent& x : host.EventsOf(other))
                if (x.id == e.id) {
                    theirs = &x;
                    break;
                }
            if (!theirs || RecoveryLength(theirs->contact) > 1.5f * host.BoundingRadius(other))
                continue;
            const float ca = CollisionHeadingAlignment(e.contact, e.velocity);
            const float cb = CollisionHeadingAlignment(theirs->contact, theirs->velocity);
            float ja = 0.0f, jb = 0.0f;
            // The two failures differ: a false for the player's car rules out blame, while a false
            // for the other car only sets its road fault to 0.
            fault = host.RoadFault(car, e, ja);
            if (!host.RoadFault(other, *theirs, jb))
                jb = 0.0f;
            fault = fault && IsPlayerAtFault(CollisionBlameShares(ja, jb, ca, cb));
        }
        // Called even when the player is not at fault, because the test also records the
        // collision. Folding it into the condition below would skip that record.
        const bool repeat = host.IsRepeat(car, other);
        if (fault && !repeat)
            host.TellCollisionListeners(car, e.kind, other);
    }
}
