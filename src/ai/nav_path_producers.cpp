// The producers of navigation paths: road points, road stretches, curves through four world
// points or through (fraction, lateral) pairs of one road, turn-arounds, and the stretch
// descriptions that the traffic navigation queues.
#include "ai/nav_path.h"

#include "ai/ai_path_geometry.h"
#include "ai/ai_road_lookup.h"
#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"
#include "ai/ai_veh_controller.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"

#include <algorithm>
#include <cmath>

namespace {

// Gives 0 when the road has no loaded path, the same value as a position at the very start, so
// callers that divide by the road length test that length separately.
float ProducerFraction(const AiRoadPos& position)
{
    const AiRoadPath* path = AiGetRoadPath(position.road);
    return path ? path->FractionFromPos(position) : 0.0f;
}

float ProducerRoadLength(AiRoad* road)
{
    const AiRoadPath* path = AiGetRoadPath(road);
    return path ? path->totalLength : 0.0f;
}

// The path lookup supplies only the place; TurnedTo then sets the driving direction, so a sample
// of a reverse-driven road keeps facing the way the caller drives. Without a path the result is a
// default position.
AiRoadPos ProducerPosFromFraction(AiRoad* road, float fraction, bool forward)
{
    AiRoadPos r;
    if (const AiRoadPath* path = AiGetRoadPath(road))
        path->PosFromFraction(fraction, &r);
    return r.TurnedTo(forward);
}

// Cubic Bezier in Bernstein form: t = 0 gives v[0] and t = 1 gives v[3], while the inner two
// values only pull the curve. With {0, 0, 1, 1} and t = 0.5 it gives 0.375 + 0.125 = 0.5.
float ProducerCubic(const float v[4], float t)
{
    const float u = 1.0f - t;
    return u * u * u * v[0] + 3.0f * t * u * u * v[1] + 3.0f * t * t * u * v[2] + t * t * t * v[3];
}

float ProducerNoNaN(float value) { return std::isnan(value) ? 0.0f : value; }

// Compares road ids rather than pointers, and a null road on either side never matches. Direction
// counts too: the same road driven the other way is a different stretch.
bool ProducerSameRoadAndDirection(const AiRoadPos& a, const AiRoadPos& b)
{
    return a.road && b.road && a.road->id == b.road->id && a.forward == b.forward;
}

} // namespace

// Appends one point of a road cross-section. An unforced point can be dropped as a duplicate or
// moved onto a nearby route entry; a forced one is placed exactly where asked. Even a forced point
// is refused when the path is full.
bool NavPath::AddRoadPoint(const AiRoadPos& position, float lateral, float speed, bool forced)
{
    if (capacity <= 0 || Full() || !position.road)
        return false;
    AiRoadPos place = position;
    if (!forced) {
        const NavPathPoint& newest = Newest();
        if (count > 0 && newest.kind == kNavPointRoad && newest.roadPosition.SamePlace(position))
            return false;
        const AiVehController* controller = vehicle ? vehicle->controller : nullptr;
        const float length = ProducerRoadLength(position.road);
        // Looks at the first two route entries and takes over the entry's own position when it
        // lies closer than one length unit, so path and route agree on that place. On a road 200
        // long the fractions must differ by less than 1 / 200 = 0.005. Without a controller the
        // loop does not run.
        for (int32_t e = 0; controller && e < 2; ++e) {
            const AiRoadPos* entry = controller->RouteEntry(e);
            if (!entry || !ProducerSameRoadAndDirection(*entry, position) || !(length > 0.0f))
                continue;
            if (std::fabs(ProducerFraction(*entry) - ProducerFraction(position)) < 1.0f / length) {
                place = *entry;
                break;
            }
        }
    }
    NavPathPoint point;
    const AiRoadSegment* segment = place.Segment();
    float offset = 0.0f, height = 0.0f;
    // The lane profile turns the lateral value into a sideways offset and a height. Without a
    // profile both stay 0, whatever lateral was asked for.
    if (segment && segment->laneProfile)
        segment->laneProfile->SampleCrossSection(lateral, &offset, &height);
    point.position = place.GetOffsetPoint(offset, height);
    point.roadPosition = place;
    point.lateral = lateral;
    point.kind = kNavPointRoad;
    point.speedLimit = speed;
    // A negative speed asks for the speed limit of the segment the point ended up on, after any
    // move to a route entry; without a map or segment it becomes 0.
    if (speed < 0.0f) {
        const AiRoadMap* map = AiLoadedRoadMap();
        point.speedLimit = map && segment ? map->SpeedLimit(segment->speedLimitIndex) : 0.0f;
    }
    return AppendPoint(point, forced);
}

// Walks from one place to another on the same road in even fraction steps, blending the lateral
// linearly. The start itself is not appended, and a stretch shorter than one length unit adds
// nothing.
bool NavPath::AddRoadStretch(const AiRoadPos& from, const AiRoadPos& to, float lateralA, float lateralB, float speed,
                             AiRoadPos* outEnd)
{
    if (!ProducerSameRoadAndDirection(from, to) || from.SamePlace(to)) {
        if (outEnd)
            *outEnd = from;
        return false;
    }
    const float length = ProducerRoadLength(from.road);
    const float c = ProducerFraction(from), d = ProducerFraction(to);
    if (!(length > 0.0f) || std::fabs(d - c) < 1.0f / length)
        return false;
    // Aims at one point per 1.1 length units but at most eight, so long stretches get wider steps.
    // From 0.2 to 0.7 on a road 110 long is 55 units, or 50 points, cut to 8 with a step of
    // 0.0625.
    const int32_t n = std::clamp(AiSaturatingInt(std::fabs(d - c) / (1.1f / length)), 1, 8);
    const float step = (d - c) / float(n);
    // Success is judged by whether the counter moved, so a single refused sample in the middle
    // does not make the whole stretch fail.
    const int32_t before = pointCounter;
    AiRoadPos last = from;
    for (int32_t k = 1; k <= n && !Full(); ++k) {
        const float f = c + float(k) * step;
        AiRoadPos sample = to;
        float lateral = lateralB;
        // Within half a step of the goal the caller's own end position and lateral are used, which
        // keeps rounding in f from shifting the end.
        if (!(std::fabs(f - d) < std::fabs(step) * 0.5f)) {
            sample = ProducerPosFromFraction(from.road, f, from.forward != 0);
            lateral = lateralA + (lateralB - lateralA) * float(k) / float(n);
        }
        // Only the final sample is forced; those before it may still be dropped as duplicates or
        // snapped to the route.
        AddRoadPoint(sample, lateral, speed, k == n);
        last = sample;
    }
    // When the path fills up early this is the last sample reached, short of the goal, so the
    // caller can carry on from there.
    if (outEnd)
        *outEnd = last;
    return pointCounter != before;
}

// Adds a free-space curve as one or two points, either completely or not at all. The start p0 is
// not appended; the last point lies on p3.
bool NavPath::AddCurve(AiJunction* junction, const AiVec4& p0, const AiVec4& p1, const AiVec4& p2, const AiVec4& p3)
{
    const AiBezier curve{{p0, p1, p2, p3}};
    const float chord = AiDistance3(p0, p3);
    // A nearly flat curve needs only its end point. Otherwise the chord is divided by 1.1 and
    // capped at 2: a chord of 3 gives 2.7 and so two points.
    const int32_t n = curve.Flatness() > 0.02f ? std::clamp(AiSaturatingInt(chord * 0.909091f), 1, 2) : 1;
    // The comparison keeps one slot free after the curve: with 10 points, 2 new ones and a
    // capacity of 12 it refuses.
    if (count + n >= capacity)
        return false;
    for (int32_t k = 1; k <= n; ++k) {
        NavPathPoint point;
        point.position = curve.PointAt(float(k) / float(n));
        point.speedLimit = 100.0f;
        point.kind = junction ? kNavPointJunction : kNavPointCurve;
        point.junction = junction;
        AppendPoint(point, true);
    }
    return true;
}

// Bends along one road using two curves: the one in world space only decides how many points are
// needed, while the points come from the curve through the (fraction, lateral) pairs. Fractions
// are clamped to the road, laterals are not.
bool NavPath::AddRoadCurve(const AiRoadPos& from, const AiRoadPos& to, const NavRoadPair pairs[4], const AiVec4& first,
                           const AiVec4& last)
{
    if (capacity <= 0 || Full())
        return false;
    float u[4], v[4];
    for (int32_t i = 0; i < 4; ++i) {
        u[i] = std::clamp(pairs[i].u, 0.0f, 1.0f);
        v[i] = pairs[i].v;
    }
    const AiRoadPath* path = AiGetRoadPath(from.road);
    if (!path)
        return false;
    AiBezier world{{first, first, last, last}};
    path->PointAtFraction(u[1], v[1], &world.p[1]);
    path->PointAtFraction(u[2], v[2], &world.p[2]);
    const float flatness = world.Flatness();
    // More bend gives more points: a flatness of 0.01 gives one, 0.1 three and 0.5 four. The room
    // test below lets the curve use the last free slot.
    const int32_t n = flatness <= 0.02f ? 1 : flatness < 0.4f ? 3 : 4;
    if (count + n > capacity)
        return false;
    for (int32_t k = 1; k <= n; ++k) {
        const float t = std::min(1.0f, float(k) / float(n));
        // The last sample takes the caller's end position as it is, so the fraction curve cannot
        // shift it by rounding.
        const AiRoadPos sample =
            k == n ? to : ProducerPosFromFraction(from.road, ProducerCubic(u, t), from.forward != 0);
        AddRoadPoint(sample, ProducerCubic(v, t), 100.0f, true);
    }
    return true;
}

// Builds a U-shaped loop that starts at lateralA, ends at lateralB and leaves the vehicle facing
// the other way on the same road.
bool NavPath::AddTurnAround(const AiRoadPos& position, float lateralA, float lateralB)
{
    // The point already at the end of the path gets the same limit of 5 as the turn points, so the
    // slowing starts before the loop.
    if (count > 0)
        NewestMutable().speedLimit = 5.0f;
    const float a = std::clamp(lateralA, -1.0f, 1.0f), b = std::clamp(lateralB, -1.0f, 1.0f);
    const AiVec4 s0 = position.GetSurfacePoint(a), s1 = position.GetSurfacePoint(b);
    const AiVec4 tangent = position.GetTangent();
    // Both inner control points lie eight tangents ahead, which makes the curve swing out and
    // return. At t = 0.5 it is 0.75 * 8 = 6 tangents ahead of the start.
    const AiBezier curve{{s0, s0 + tangent * 8.0f, s1 + tangent * 8.0f, s1}};
    // One point per 1.1 units between the two ends: a gap of 22 asks for 20 and is capped at 16.
    const int32_t n = std::clamp(AiSaturatingInt(AiDistance3(s1, s0) * 0.909091f), 1, 16);
    if (count + n >= capacity)
        return false;
    const AiRoadPath* path = AiGetRoadPath(position.road);
    for (int32_t k = 1; k <= n; ++k) {
        const float t = float(k) / float(n);
        AiRoadPos sample = position;
        float lateral = b;
        if (k == n) {
            sample.Reverse();
        } else {
            AiFrame query = AiFrame::IdentityAt(curve.PointAt(t));
            // The search frame faces along the road in the first half and against it in the
            // second, matching the way the vehicle points there. If the projection fails, the
            // starting position stands in.
            query.row[2] = t <= 0.5f ? tangent : -tangent;
            AiRoadPos projected = position;
            if (path && AiProjectOntoRoad(query, &projected, nullptr, false, path))
                sample = projected;
            sample = sample.TurnedTo(t <= 0.5f ? position.forward != 0 : position.forward == 0);
            // Measured after the turn, because the lateral is taken against the sample in its
            // final direction.
            AiLateralOfPoint(sample, curve.PointAt(t), &lateral);
        }
        AddRoadPoint(sample, lateral, 5.0f, true);
    }
    return true;
}

// Turns a stretch description into path points by evaluating its control pairs. For a junction the
// pairs are world x and z; for a road they are piece parameter and lateral. The caller pushes the
// description itself afterwards.
bool NavPath::SampleStretch(bool rebase, const NavPathStretch& stretch)
{
    // Sets the counter to one before the id of the first sample: with firstId 40 and firstSample 0
    // it becomes 39.
    if (rebase)
        pointCounter = stretch.firstId + stretch.firstSample - 1;
    float height = 0.0f;
    if (stretch.kind == NavPathStretch::kJunction) {
        // A junction is refused up front unless its eight points and its description both fit. A
        // road stretch has no such test; samples that no longer fit are left out and the call
        // still succeeds.
        if (count + 8 > capacity || stretchCount >= stretchCapacity)
            return false;
        height = (stretch.junction ? stretch.junction->centre[1] : 0.0f) + 0.2f;
    }
    // Held only while the points are committed; curvatures and crest speeds are then worked out
    // once over the whole path instead of per point.
    batch = true;
    const int32_t m = stretch.lastId - stretch.firstId + 1;
    // With points already in the path the curve starts one step in, so the join is not repeated.
    // Ten samples then run 0.1, 0.2 up to 1.0; on an empty path they run from 0 to 1 in ninths.
    const float f = count > 0 && m > 0 ? 1.0f / float(m) : 0.0f;
    // Keeps the division valid for a stretch of a single sample.
    const int32_t g = std::max(m - 1, 1);
    const float us[4] = {stretch.control[0][0], stretch.control[1][0], stretch.control[2][0], stretch.control[3][0]};
    const float vs[4] = {stretch.control[0][1], stretch.control[1][1], stretch.control[2][1], stretch.control[3][1]};
    const AiRoadPath* path = stretch.kind == NavPathStretch::kRoad ? AiGetRoadPath(stretch.road) : nullptr;
    for (int32_t k = stretch.firstSample; k <= stretch.lastSample; ++k) {
        if (Full())
            continue;
        const float t = float(k) / float(g) * (1.0f - f) + f;
        const float u = ProducerCubic(us, t), v = ProducerCubic(vs, t);
        NavPathPoint point;
        if (stretch.kind == NavPathStretch::kJunction) {
            point.position = AiPoint(u, height, v);
            point.kind = kNavPointJunction;
            point.junction = stretch.junction;
            point.curveU = u;
            point.curveV = v;
        } else if (stretch.kind == NavPathStretch::kRoad && path) {
            AiRoadPos position;
            path->PosFromPieceParam(u, &position);
            // A road stretch stores no direction, so it is read from the control pairs: a rising
            // piece parameter means forward.
            position = position.TurnedTo(us[3] >= us[0]);
            float offset = 0.0f, lift = 0.0f;
            const AiRoadSegment* segment = position.Segment();
            if (segment && segment->laneProfile)
                segment->laneProfile->SampleCrossSection(v, &offset, &lift);
            point.position = position.GetOffsetPoint(offset, lift);
            point.roadPosition = position;
            point.kind = kNavPointRoad;
            point.lateral = 0.0f;
            // Road points made here keep their lateral in curveU, while the lateral field stays 0.
            point.curveU = v;
        }
        point.speedLimit = stretch.speed >= 0.0f ? stretch.speed : 10.0f;
        CommitPoint(point);
    }
    batch = false;
    RecomputeCurvatures();
    for (int32_t i = 0; i < count; ++i)
        At(i).crestSpeed = GetCrestSpeed(i);
    // Overrides the limit of the newest point after the loop, so the stretch can end at another
    // speed than it is driven at.
    if (count > 0)
        NewestMutable().speedLimit = stretch.endSpeed;
    return true;
}

// Describes a lane change of ten samples that leaves along lateralA and arrives along lateralB,
// with ramp as the length over which each end holds its lateral.
bool NavPath::QueueRoadStretch(const AiRoadPos& from, const AiRoadPos& to, float lateralA, float lateralB, float speed,
                               float ramp)
{
    const AiRoadPath* path = AiGetRoadPath(from.road);
    if (!path || !(path->totalLength > 0.0f))
        return false;
    const float a = ProducerNoNaN(lateralA), b = ProducerNoNaN(lateralB);
    const float c = path->PieceParamFromPos(from), d = path->PieceParamFromPos(to);
    // The ramp is limited to half the stretch so the inner control points cannot cross. With
    // length 200, ramp 20 and a stretch from 0.3 to 0.4, 0.1 is cut to 0.05 and both meet at 0.35.
    // Driven backwards the half is negative and is chosen, giving the midpoint again.
    const float g = std::min(ramp / path->totalLength, (d - c) * 0.5f);
    NavPathStretch stretch;
    stretch.kind = NavPathStretch::kRoad;
    stretch.road = from.road;
    stretch.firstId = NextPointId();
    stretch.lastId = stretch.firstId + 9;
    stretch.firstSample = 0;
    stretch.lastSample = 9;
    const float control[4][2] = {{c, a}, {c + g, a}, {d - g, b}, {d, b}};
    std::copy(&control[0][0], &control[0][0] + 8, &stretch.control[0][0]);
    stretch.speed = stretch.endSpeed = speed;
    if (!SampleStretch(true, stretch))
        return false;
    PushStretch(stretch);
    return true;
}

// Joins two roads with a curve that leaves along the first tangent and arrives along the second.
// Its eight samples match the room SampleStretch demands for a junction.
bool NavPath::QueueJunctionCrossing(const AiRoadPos& from, float lateralA, const AiRoadPos& to, float lateralB,
                                    float speed)
{
    if (!from.road || !to.road)
        return false;
    const AiVec4 e0 = from.GetSurfacePoint(lateralA), e1 = to.GetSurfacePoint(lateralB);
    // Half the plan distance serves as handle length, so ends 12 apart get handles of 6. The
    // tangents are normalised first, which keeps their own length out of it.
    const float h = std::sqrt(AiDistanceSq2D(e0, e1)) * 0.5f;
    const AiVec4 p1 = e0 + AiNormalise3(from.GetTangent()) * h;
    const AiVec4 p2 = e1 - AiNormalise3(to.GetTangent()) * h;
    NavPathStretch stretch;
    stretch.kind = NavPathStretch::kJunction;
    // The junction is the one the vehicle drives towards: the road's end when going forward, its
    // start otherwise.
    stretch.junction = from.forward ? from.road->end : from.road->start;
    stretch.firstId = NextPointId();
    stretch.lastId = stretch.firstId + 7;
    stretch.firstSample = 0;
    stretch.lastSample = 7;
    const AiVec4 controls[4] = {e0, p1, p2, e1};
    for (int32_t i = 0; i < 4; ++i) {
        // Height is not stored; SampleStretch takes a single height for all points from the
        // junction centre.
        stretch.control[i][0] = controls[i].x;
        stretch.control[i][1] = controls[i].z;
    }
    stretch.speed = stretch.endSpeed = speed;
    if (!SampleStretch(false, stretch))
        return false;
    PushStretch(stretch);
    return true;
}

// Describes a straight blend of place and lateral at about seven samples per road piece. If the
// free slots do not reach the goal the stretch is cut short and outEnd tells where it stops.
bool NavPath::QueueLinearStretch(const AiRoadPos& from, const AiRoadPos& to, float lateralA, float lateralB,
                                 AiRoadPos* outEnd, float speed)
{
    const AiRoadPath* path = AiGetRoadPath(from.road);
    const int32_t free = capacity - count;
    if (!path || path->pieceCount <= 0 || free <= 3 || stretchCount >= stretchCapacity) {
        if (outEnd)
            *outEnd = from;
        return false;
    }
    const float c = path->PieceParamFromPos(from);
    float d = path->PieceParamFromPos(to);
    const float pieces = float(path->pieceCount);
    // The share of the road that the free slots cover: 14 free slots are two pieces, which on a
    // road of 10 pieces is 0.2.
    const float reach = float(free) / 7.0f / pieces;
    int32_t samples = 0;
    bool cut = false;
    // Cuts only when more than one length unit would be left over. With a reach of 0.2 on a road
    // 100 long, going from 0.1 to 0.5 leaves 20 units, so the end moves to 0.3.
    if (std::fabs(d - c) > reach && (std::fabs(d - c) - reach) * path->totalLength > 1.0f) {
        d = d > c ? c + reach : c - reach;
        samples = free;
        cut = true;
    } else {
        samples = std::max(2, AiSaturatingInt(std::ceil(std::fabs(d - c) * pieces * 7.0f)));
    }
    if (samples < 2) {
        if (outEnd)
            *outEnd = from;
        return false;
    }
    AiRoadPos end = to;
    if (cut) {
        path->PosFromPieceParam(d, &end);
        end = end.TurnedTo(from.forward != 0);
    }
    const float a = ProducerNoNaN(lateralA), b = ProducerNoNaN(lateralB);
    NavPathStretch stretch;
    stretch.kind = NavPathStretch::kRoad;
    stretch.road = from.road;
    stretch.firstId = NextPointId();
    stretch.lastId = stretch.firstId + samples - 1;
    stretch.firstSample = 0;
    stretch.lastSample = samples - 1;
    // Inner control points at exact thirds make the cubic linear in t, so samples are evenly
    // spaced: from 0 to 0.3 they are 0.1 and 0.2, and t = 0.5 gives 0.15.
    const float control[4][2] = {
        {c, a}, {(2.0f * c + d) / 3.0f, (2.0f * a + b) / 3.0f}, {(c + 2.0f * d) / 3.0f, (a + 2.0f * b) / 3.0f}, {d, b}};
    std::copy(&control[0][0], &control[0][0] + 8, &stretch.control[0][0]);
    stretch.speed = stretch.endSpeed = speed;
    if (outEnd)
        *outEnd = end.TurnedTo(from.forward != 0);
    // The result needs no test, since only junction stretches can be refused, and room for the
    // description was checked at the top.
    SampleStretch(true, stretch);
    PushStretch(stretch);
    return true;
}
