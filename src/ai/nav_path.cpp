/*
 * Places a vehicle on a ring of path points and turns the points ahead into a heading and a speed.
 * Advance finds the segment the vehicle is on, sets travelled and the road position, and then
 * drops the points behind it. ComputeSteeringTarget works from the travelled value that Advance
 * left, so Advance has to run first in a frame. Its speeds come through the virtual
 * GetSpeedProfile: the base path lists its points one by one, while the opponent path first groups
 * them into curves. A negative speed in a point or a profile entry means that it sets no limit.
 */
#include "ai/nav_path.h"

#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"
#include "ai/ai_vehicle.h"
#include "game/game_object.h"

#include <algorithm>
#include <cmath>

namespace {

// Takes the place of a missing limit when a minimum is formed; readers turn it back into the top
// speed or -1.
constexpr float kNavNoSpeed = 10000.0f;

// The projection parameter of v onto the segment a-b (3D), -1 without a segment, adjusted:
// a little before the start counts as the start, a little past the end as the end.
float NavSegmentParameter(const AiVec4& v, const AiVec4& a, const AiVec4& b)
{
    const AiVec4 e = b - a;
    const float lengthSq = AiLengthSq3(e);
    // Written as a negation so that a NaN length is rejected as well as a zero one.
    if (!(lengthSq > 0.0f))
        return -1.0f;
    const float p = AiDot3(v - a, e) / lengthSq;
    // The snapping keeps a vehicle at a joint on one of the two segments despite rounding: -0.005
    // becomes 0 and 1.005 becomes 1. A value further out, such as -0.02, is returned as it is, and
    // Advance takes it as a miss.
    if (p >= -0.01f && p < 0.0f)
        return 0.0f;
    if (p >= 0.0f && p <= 1.01f)
        return std::min(p, 1.0f);
    return p;
}

float NavNonNegative(float value) { return value < 0.0f ? kNavNoSpeed : value; }

} // namespace

// ---- life cycle ----

void NavPath::Init(AiVehicle* v)
{
    // Sets up the point ring only. The stretch ring keeps its capacity, which is 0 on a new path,
    // so PushStretch refuses until InitStretchRing has run.
    InitRing(kCapacity);
    emptyPoint = NavPathPoint{};
    vehicle = v;
    targetIndex = 0;
    travelled = 0.0f;
}

void NavPath::InitStretchRing(AiVehicle* v)
{
    Init(v);
    NavPathStretch blank;
    blank.speed = blank.endSpeed = -1.0f;
    stretches.assign(kCapacity, blank);
    stretchCapacity = kCapacity;
    ResetStretchRing();
}

// Frees the storage and zeroes the capacities, so AppendPoint and PushStretch refuse everything
// until the path is initialised again.
void NavPath::Clear()
{
    points.clear();
    points.shrink_to_fit();
    capacity = count = 0;
    stretches.clear();
    stretches.shrink_to_fit();
    stretchCapacity = stretchCount = 0;
}

// A partial reset only moves the target back to the first point; the points and stretches stay
// queued.
void NavPath::Reset(bool full)
{
    targetIndex = 0;
    if (!full)
        return;
    ResetRing();
    ResetStretchRing();
}

// The head is the slot before the oldest entry, which is why StretchAt adds 1. With 32 slots the
// head becomes 31, and StretchAt(0) reads slot 0, the next one written.
void NavPath::ResetStretchRing()
{
    stretchCount = 0;
    stretchHead = stretchCapacity - 1;
    stretchWrite = 0;
}

bool NavPath::PushStretch(const NavPathStretch& stretch)
{
    // A full ring refuses the new stretch instead of overwriting the oldest, whose points may
    // still be in use.
    if (stretchCapacity <= 0 || stretchCount >= stretchCapacity)
        return false;
    stretches[size_t(stretchWrite)] = stretch;
    stretchWrite = (stretchWrite + 1) % stretchCapacity;
    ++stretchCount;
    return true;
}

// Returns false both for a full ring and for a point less than one unit, measured in plan, from
// the newest. Forcing skips the distance test but not the capacity test.
bool NavPath::AppendPoint(const NavPathPoint& point, bool forced)
{
    if (capacity <= 0 || Full())
        return false;
    if (!forced && count > 0 && AiDistanceSq2D(point.position, Newest().position) < 1.0f)
        return false;
    CommitPoint(point);
    return true;
}

bool NavPath::CanQueueJunction() const { return Free() >= 8 && stretchCount < stretchCapacity; }

int32_t NavPath::NextPointId() const
{
    // Ids continue from the newest stretch. Adding the capacity before the modulo keeps the index
    // in range when the write slot is 0: (0 + 32 - 1) % 32 = 31.
    if (stretchCount > 0)
        return stretches[size_t((stretchWrite + stretchCapacity - 1) % stretchCapacity)].lastId + 1;
    return pointCounter + 1;
}

// ---- readers ----

const NavPathPoint& NavPath::TargetPoint() const
{
    return targetIndex >= 0 && targetIndex < count ? At(targetIndex) : emptyPoint;
}

void NavPath::PositionAndBankAt(float distance, AiVec4* position, float* bank) const
{
    int32_t segment = -1;
    float fraction = 0.0f;
    *position = PointAtDistance(distance, &segment, &fraction);
    *bank = 0.0f;
    // Segment i runs from point i - 1 to point i, so below 1 there is no pair to blend and the
    // bank stays 0.
    if (count < 2 || segment < 1)
        return;
    const NavPathPoint& a = At(segment - 1);
    const NavPathPoint& b = At(segment);
    const float bankA = a.kind == kNavPointRoad ? a.roadPosition.GetBank() : 0.0f;
    const float bankB = b.kind == kNavPointRoad ? b.roadPosition.GetBank() : 0.0f;
    *bank = bankA + (bankB - bankA) * fraction;
}

// Extends the tangent at point i to the distance of the next point and compares that height with
// the real one. The further the path falls below the tangent, the lower the speed. With a level
// tangent, 10 units ahead and a drop of 1, the limit is 98.1 and the speed about 9.9.
float NavPath::GetCrestSpeed(int32_t i) const
{
    if (i < 0 || i + 1 >= count)
        return -1.0f;
    const AiVec4 tangent = GetTangentAt(i);
    if (AiLength3(tangent) <= 0.0001f)
        return -1.0f;
    const float horizontal = std::sqrt(tangent.x * tangent.x + tangent.z * tangent.z);
    const float pitch = std::atan2(tangent.y, horizontal);
    const AiVec4& p = At(i).position;
    const AiVec4& q = At(i + 1).position;
    const float d = std::sqrt(AiDistanceSq2D(p, q));
    const float rise = q.y - p.y;
    const float predicted = std::tan(pitch) * d;
    // Equal heights would divide by zero below. A next point above the tangent gives a negative
    // limit, which the test for less than 1 turns into -1.
    if (predicted == rise)
        return -1.0f;
    const float limit = d * 9.81f / (predicted - rise);
    if (limit < 1.0f)
        return -1.0f;
    return std::sqrt(limit) / std::cos(pitch);
}

// The lowest of the turning, crest and posted speeds; kNavNoSpeed comes back when none of them
// applies.
float NavPath::GetPointSpeed(const NavPathPoint& point) const
{
    const float turning = vehicle ? vehicle->GetTurningSpeed(point.radius) : -1.0f;
    return std::min({NavNonNegative(turning), NavNonNegative(point.crestSpeed), NavNonNegative(point.speedLimit)});
}

float NavPath::GetTargetSpeed() const
{
    if (count == 0)
        return 0.0f;
    // The point before the target starts the segment being driven, so its limit is the one in
    // force. The clamp covers a target index of 0.
    const int32_t i = std::clamp(targetIndex - 1, 0, count - 1);
    const float speed = GetPointSpeed(At(i));
    if (speed >= kNavNoSpeed || speed < 0.0f)
        return vehicle ? vehicle->topSpeed : 0.0f;
    return speed;
}

void NavPath::GetSpeedProfile(int32_t* outCount, NavSpeedEntry* entries, int32_t max)
{
    int32_t n = 0;
    float sum = 0.0f;
    for (int32_t i = 0; i < count && n < max; ++i) {
        sum += At(i).spacing;
        const float speed = GetPointSpeed(At(i));
        // Both the sum and travelled count from the front of the ring, so passed points come out
        // at zero or below. Spacings 0, 10, 10 with travelled 12 give -12, -2 and 8.
        entries[n].distance = sum - travelled;
        entries[n].speed = speed >= kNavNoSpeed ? -1.0f : speed;
        ++n;
    }
    *outCount = n;
}

// Gives an unnormalised direction to a point ahead and the speed to hold now. Without points, a
// vehicle or a usable direction, it returns false with the forward direction and speed 0. A
// negative wanted speed means the top speed.
bool NavPath::ComputeSteeringTarget(AiVec4* direction, float* speed, float wanted, float blend)
{
    const float vmax = vehicle ? vehicle->topSpeed : 0.0f;
    if (wanted < 0.0f)
        wanted = vmax;
    const auto none = [&]() {
        *direction = vehicle ? vehicle->Forward() : AiDirection(0.0f, 0.0f, 1.0f);
        *speed = 0.0f;
        return false;
    };
    if (count == 0 || !vehicle)
        return none();
    const float s = vehicle->speed;
    // Looks ahead as far as the vehicle gets in half a time unit at its present speed, but at
    // least one unit, so that a standing vehicle still gets a direction.
    const AiVec4 look = PointAtDistance(travelled + std::max(s * 0.5f, 1.0f));
    AiVec4 d = look - vehicle->Position();
    d.w = 0.0f;
    if (std::isnan(d.x) || AiLengthSq3(d) < 0.001f)
        return none();
    *direction = d;

    NavSpeedEntry entries[32];
    int32_t entryCount = 0;
    GetSpeedProfile(&entryCount, entries, 32);
    const float grade = vehicle->roadPosition.road ? vehicle->roadPosition.GetGrade() : 0.0f;
    float reference = 0.0f;
    if (vehicle->racingPersonality) {
        reference = std::max(s, vmax * 0.1f);
    } else {
        // Braking is planned from the speed the vehicle may soon reach, not just its present one,
        // but at most double that or a tenth of the top speed. At speed 5 with target 30 and top
        // speed 50, the reference is 10.
        reference = std::max(s, GetTargetSpeed());
        if (reference > 2.0f * s)
            reference = std::max(vmax * 0.1f, 2.0f * s);
    }
    int32_t taken = -1;
    float bestRemaining = 10000.0f, bestSpeed = 0.0f;
    for (int32_t i = 0; i < entryCount; ++i) {
        const NavSpeedEntry& e = entries[i];
        if (!(e.speed >= 0.0f) || !(e.speed < reference) || !(e.distance > 0.0f))
            continue;
        // The distance left before braking has to start; it is negative when the braking distance
        // is already longer than the way to the point.
        const float remaining = e.distance - vehicle->GetBrakingDistance(reference, e.speed, grade);
        // The point that needs braking soonest wins, but among points due within 10 units a slower
        // one replaces it even if its braking starts later.
        if (remaining < bestRemaining || (remaining <= 10.0f && e.speed < bestSpeed)) {
            taken = i;
            bestRemaining = remaining;
            bestSpeed = e.speed;
        }
    }
    float fallback = 0.0f;
    // A first entry at or behind the vehicle already applies, so its speed is used, with the top
    // speed if it has no limit.
    if (entryCount > 0 && entries[0].distance <= 0.0f)
        fallback = entries[0].speed < 0.0f ? vmax : entries[0].speed;
    else
        fallback = GetTargetSpeed();
    float target = taken >= 0 && bestRemaining <= 10.0f ? bestSpeed : fallback;
    // The wanted speed can only lower the result. Target 20, wanted 10 and blend 0.25 give 17.5.
    if (wanted < target) {
        const float k = std::clamp(blend, 0.0f, 1.0f);
        target = (1.0f - k) * target + k * wanted;
    }
    *speed = target;
    return true;
}

// ---- the frame step ----

float NavPath::DropFrontPoints(int32_t n)
{
    const float sum = DropFront(n);
    if (count == 0) {
        ResetStretchRing();
        return sum;
    }
    // Stretches whose last point has gone are released, so that the stretch ring stays in step
    // with the points.
    const int32_t oldest = At(0).id;
    while (stretchCount > 0) {
        NavPathStretch& first = StretchAt(0);
        if (first.lastId >= oldest) {
            // Trims a partly driven stretch to its remaining samples, one per id: last sample 8,
            // last id 20 and oldest id 15 give first sample 3.
            first.firstSample = first.lastSample + oldest - first.lastId;
            break;
        }
        stretchHead = (stretchHead + 1) % stretchCapacity;
        --stretchCount;
    }
    return sum;
}

// Sets the road state from the fraction d of the segment that ends at point b. Requires a vehicle,
// since onRoad writes to it unchecked; in a junction the vehicle's last road position is left as
// it was.
void NavPath::LocateOnPath(const AiFrame& m, int32_t b, float d)
{
    GameObject* carState = vehicle ? vehicle->carState : nullptr;
    const NavPathPoint& a = At(b > 0 ? b - 1 : 0);
    const NavPathPoint& e = At(b);
    const auto onRoad = [&](const AiRoadPos& position) {
        if (carState)
            carState->ComputeSegmentFrame(position, nullptr);
        vehicle->roadPosition = position;
    };
    const auto inJunction = [&](const AiJunction* junction) {
        if (carState)
            carState->SetInJunction(m, junction);
    };
    if (a.kind == kNavPointRoad && e.kind == kNavPointRoad) {
        onRoad(AiRoadPos::Lerp(a.roadPosition, e.roadPosition, d));
    } else if (a.kind == kNavPointRoad && e.kind == kNavPointJunction) {
        AiRoadPos end;
        end.SetAtRoadEnd(a.roadPosition.road, a.roadPosition.forward != 0);
        const float spacing = e.spacing;
        // The part of the segment that lies before the road's end. With spacing 10 and 4 units of
        // road left it is 0.4, so d = 0.2 is halfway from the point to the road's end.
        float share = spacing > 0.0f ? std::sqrt(AiDistanceSq2D(a.roadPosition.GetOffsetPoint(0.0f, 0.0f),
                                                                end.GetOffsetPoint(0.0f, 0.0f))) /
                                           spacing
                                     : 0.0f;
        share = std::clamp(share, 0.0f, 1.0f);
        // The second test also keeps the division by share below away from zero.
        if (d > share || share < 0.0001f)
            inJunction(e.junction);
        else
            onRoad(AiRoadPos::Lerp(a.roadPosition, end, d / share));
    } else if (a.kind == kNavPointJunction && e.kind == kNavPointRoad) {
        AiRoadPos start;
        start.SetAtRoadStart(e.roadPosition.road, e.roadPosition.forward != 0);
        const float spacing = e.spacing;
        // Here the junction comes first, so share is the part before the road starts. With spacing
        // 10 and 4 units of road it is 0.6, and d = 0.8 lies halfway from the road's start to the
        // point.
        float share = spacing > 0.0f ? (spacing - AiDistance3(start.GetOffsetPoint(0.0f, 0.0f),
                                                              e.roadPosition.GetOffsetPoint(0.0f, 0.0f))) /
                                           spacing
                                     : 0.0f;
        share = std::clamp(share, 0.0f, 1.0f);
        // A share near 1 leaves almost no road and would make the divisor vanish, so it counts as
        // junction.
        if (d >= share && share <= 0.999f)
            onRoad(AiRoadPos::Lerp(start, e.roadPosition, (d - share) / (1.0f - share)));
        else
            inJunction(a.junction);
    } else if (a.kind == kNavPointJunction && e.kind == kNavPointJunction) {
        inJunction(a.junction);
    } else if (carState) {
        carState->SetOffRoad();
    }
}

void NavPath::Advance(const AiFrame& m)
{
    if (count == 0)
        return;
    const AiVec4 v = m.Position();
    int32_t n = std::clamp(targetIndex, 0, count - 1);
    float best = AiDistanceSq3(v, At(n).position);
    for (int32_t i = 0; i < count; ++i) {
        const float d = AiDistanceSq3(v, At(i).position);
        // On a tie the later point wins, which favours progress along the path.
        if (d <= best) {
            best = d;
            n = i;
        }
    }
    float c = n >= 1 ? NavSegmentParameter(v, At(n - 1).position, At(n).position) : -1.0f;
    float d = n + 1 < count ? NavSegmentParameter(v, At(n).position, At(n + 1).position) : -1.0f;
    int32_t b = n;
    bool onSegment = true;
    float distanceSq = best;
    // The segment after the nearest point is preferred to the one before it. Until the spacings
    // are added below, travelled holds only the offset from point n: 3 for d = 0.3 on a spacing of
    // 10.
    if (d >= 0.0f && d <= 1.0f) {
        travelled = d * At(n + 1).spacing;
        b = n + 1;
        const AiVec4 q = At(n).position + (At(n + 1).position - At(n).position) * d;
        distanceSq = AiDistanceSq3(v, q);
        if (c >= 0.0f && c <= 1.0f) {
            const AiVec4 r = At(n - 1).position + (At(n).position - At(n - 1).position) * c;
            distanceSq = std::min(distanceSq, AiDistanceSq3(v, r));
        }
    } else if (c >= 0.0f && c < 1.0f) {
        // The vehicle is short of point n, so the offset is negative: c = 0.8 on a spacing of 10
        // gives -2.
        travelled = -(1.0f - c) * At(n).spacing;
        b = n;
        d = c;
        const AiVec4 r = At(n - 1).position + (At(n).position - At(n - 1).position) * c;
        distanceSq = AiDistanceSq3(v, r);
    } else {
        // Beside neither segment, as before the first point or past the last, the vehicle is taken
        // to be level with point n. Its road position is copied only when it is a road point
        // within one unit.
        onSegment = false;
        b = n == 0 && count > 1 ? 1 : n;
        travelled = 0.0f;
        const NavPathPoint& p = At(n);
        GameObject* carState = vehicle ? vehicle->carState : nullptr;
        if (best > 1.0f || p.kind != kNavPointRoad) {
            if (carState)
                carState->LocateOnSegment(p.roadPosition.road, nullptr);
        } else {
            if (carState)
                carState->ComputeSegmentFrame(p.roadPosition, nullptr);
            if (vehicle)
                vehicle->roadPosition = p.roadPosition;
        }
    }
    for (int32_t i = 0; i <= n; ++i)
        travelled += At(i).spacing;
    if (std::isnan(travelled))
        travelled = 0.0f;
    // Without a segment the target and the points are left alone.
    if (!onSegment)
        return;
    // More than 10 units from the path the car counts as off road, though the path still moves on
    // below.
    if (distanceSq > 100.0f) {
        if (vehicle && vehicle->carState)
            vehicle->carState->SetOffRoad();
    } else if (vehicle) {
        // Has to come before the drop, because b indexes the ring as it is now.
        LocateOnPath(m, b, d);
    }
    // Keeps point b - 1 as the new front, so the current segment runs from index 0 to 1. On a
    // segment b is at least 1, so the number dropped is never negative. The dropped length comes
    // off travelled to keep it measured from the front.
    if (b != targetIndex) {
        const float dropped = DropFrontPoints(b - 1);
        travelled -= std::isnan(dropped) ? 0.0f : dropped;
        targetIndex = 1;
    }
}

// ---- opponents ----

void NavPathOpponent::Init(AiVehicle* v)
{
    NavPath::Init(v);
    curves.assign(kCurveCapacity, NavPathCurve{});
    curveCapacity = kCurveCapacity;
    curveCount = 0;
    curveHead = kCurveCapacity - 1;
    curveWrite = 0;
}

void NavPathOpponent::Clear()
{
    NavPath::Clear();
    curves.clear();
    curves.shrink_to_fit();
    curveCapacity = curveCount = 0;
}

void NavPathOpponent::Reset(bool full)
{
    NavPath::Reset(full);
    if (full) {
        curveCount = 0;
        curveHead = curveCapacity - 1;
        curveWrite = 0;
    }
}

// Rebuilds the curve list from the present points, so the indices in it hold only until points are
// dropped or the ring is reset.
void NavPathOpponent::AnalyseCurves()
{
    curveCount = 0;
    curveHead = curveCapacity - 1;
    curveWrite = 0;
    if (count == 0 || curveCapacity <= 0)
        return;
    int32_t groupStarts[kCapacity];
    int32_t groups = 0;
    float mean = 0.0f;
    int32_t size = 0;
    for (int32_t i = 0; i < count; ++i) {
        const float c = At(i).curvature;
        // A point joins the run if it bends the same way as the running mean, with 0.001 of
        // tolerance around straight, and is close to it in size. Otherwise it starts a new run.
        const bool sameSign = (c <= 0.001f && mean <= 0.001f) || (c >= -0.001f && mean >= -0.001f);
        if (size > 0 && sameSign && std::fabs(c - mean) <= std::max(std::fabs(mean), 1.0f)) {
            mean = (mean * float(size) + c) / float(size + 1);
            ++size;
            continue;
        }
        if (groups < kCapacity)
            groupStarts[groups++] = i;
        mean = c;
        size = 1;
    }
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t first = groupStarts[g];
        // A run extends to the first point of the next one, so neighbouring curves share that
        // point.
        const int32_t last = std::min(g + 1 < groups ? groupStarts[g + 1] : count - 1, count - 1);
        int32_t sharpest = first;
        for (int32_t j = first; j <= last; ++j) {
            if (std::fabs(At(j).curvature) > std::fabs(At(sharpest).curvature))
                sharpest = j;
        }
        const AiVec4 t1 = GetTangentAt(first), t2 = GetTangentAt(last);
        // The signed plan angle between the first and last tangents, from their cross and dot
        // products.
        const float angle = std::atan2(t1.x * t2.z - t1.z * t2.x, t1.x * t2.x + t1.z * t2.z);
        // A run with no net turn yields no curve, so it adds no entries to the speed profile.
        if (angle == 0.0f || curveCount >= curveCapacity)
            continue;
        NavPathCurve& curve = curves[size_t(curveWrite)];
        // The floor on the curvature caps the radius at 1000 and avoids dividing by zero.
        curve.minRadius = 1.0f / std::max(0.001f, std::fabs(At(sharpest).curvature));
        curve.turnAngle = -angle;
        curve.first = first;
        curve.sharpest = sharpest;
        curve.last = last;
        curveWrite = (curveWrite + 1) % curveCapacity;
        ++curveCount;
    }
}

void NavPathOpponent::GetSpeedProfile(int32_t* outCount, NavSpeedEntry* entries, int32_t max)
{
    AnalyseCurves();
    int32_t n = 0;
    float running = travelled;
    for (int32_t c = 0; c < curveCount && n < max; ++c) {
        const NavPathCurve& curve = CurveAt(c);
        const float theta = std::fabs(curve.turnAngle);
        // Starts after the first point because the preceding run already ends on it.
        for (int32_t j = curve.first + 1; j <= curve.last && n < max; ++j) {
            const NavPathPoint& p = At(j);
            float distance = 0.0f;
            // Points up to the target keep distance 0, so ComputeSteeringTarget does not brake for
            // them, though the first entry can still supply its fallback speed.
            if (j > targetIndex) {
                running += p.spacing;
                distance = running;
            }
            float speed = vehicle ? vehicle->GetTurningSpeed(p.radius) : -1.0f;
            // Slight bends may be taken faster: the factor falls from 2 at no turn through 1.5 at
            // about 9 degrees to 1 at 18 degrees and beyond.
            speed *= theta < 0.314159f ? 2.0f - theta / 0.314159f : 1.0f;
            // Crest speeds count only in curves that turn more than about 11 degrees. The posted
            // limit is not read here, unlike in GetPointSpeed.
            if (theta > 0.19634955f && p.crestSpeed > 0.0f && p.crestSpeed < speed)
                speed = p.crestSpeed;
            entries[n].speed = speed;
            entries[n].distance = distance;
            ++n;
        }
    }
    *outCount = n;
}
