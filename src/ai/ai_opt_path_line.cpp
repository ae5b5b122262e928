// The racing line itself: appending points with their corridors, progress along the line,
// side placements and the route indices of its points.
#include "ai/ai_config.h"
#include "ai/ai_opt_path.h"
#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"
#include "ai/ai_veh_controller.h"
#include "ai/ai_vehicle.h"

#include <algorithm>
#include <cmath>

namespace {

// A road without a path gives 0, so any two positions on it compare as equal.
float LineFraction(const AiRoadPos& position)
{
    const AiRoadPath* path = AiGetRoadPath(position.road);
    return path ? path->FractionFromPos(position) : 0.0f;
}

// Fraction differences are multiplied by this to get metres; with no path it is 0, and each
// distance along that road then also comes out as 0.
float LineRoadLength(AiRoad* road)
{
    const AiRoadPath* path = AiGetRoadPath(road);
    return path ? path->totalLength : 0.0f;
}

const AiLaneProfile* LineProfile(const AiRoadPos& position)
{
    const AiRoadSegment* segment = position.Segment();
    return segment ? segment->laneProfile : nullptr;
}

// A strip of type 0, 1 or 5 wider than 0.4 m (a shoulder or a lane the car may use).
bool LineHasWideLane(const AiLaneProfile* profile)
{
    if (!profile)
        return false;
    const AiLaneEntry* e = profile->Entries();
    // Strip i runs from entry i to entry i + 1, so the last entry only closes the strip before it
    // and its type is not tested.
    for (int32_t i = 0; i + 1 < profile->entryCount; ++i) {
        const uint32_t type = e[i].type;
        if ((type == 0 || type == 1 || type == 5) && e[i + 1].lateral - e[i].lateral > 0.4f)
            return true;
    }
    return false;
}

bool LineBetweenDividedJunctions(const AiRoad* road)
{
    return road && road->start && road->end && road->start->kind == 2 && road->end->kind == 2;
}

void LineSetXZ(float out[2], float x, float z)
{
    out[0] = x;
    out[1] = z;
}

float LineDistancePointSegment(const AiVec4& p, const AiVec4& a, const AiVec4& b)
{
    const AiVec4 e = b - a;
    const float lengthSq = AiLengthSq3(e);
    // A segment of no length has no direction to project on and would divide by zero, so the
    // distance to its single point is used.
    if (!(lengthSq > 0.0f))
        return AiDistance3(p, a);
    // Clamping keeps the nearest point within the segment: a car past b is measured to b, not to
    // the line prolonged beyond it.
    const float s = std::clamp(AiDot3(p - a, e) / lengthSq, 0.0f, 1.0f);
    return AiDistance3(p, a + e * s);
}

} // namespace

// ---- life cycle ----

void AiOptPath::Init(AiVehNavOpponent* o, AiVehicle* v, AiOptPathTracker* t)
{
    InitRing(kCapacity);
    emptyPoint = AiOptPathPoint{};
    owner = o;
    vehicle = v;
    tracker = t;
    progressIndex = convertedIndex = lastBuiltId = 0;
}

// Without full only the indices rewind and the points stay in the ring.
void AiOptPath::Reset(bool full)
{
    progressIndex = convertedIndex = lastBuiltId = 0;
    if (full)
        ResetRing();
}

void AiOptPath::Release()
{
    owner = nullptr;
    vehicle = nullptr;
    tracker = nullptr;
    // clear() alone keeps the allocation, so the vector is also asked to shrink. The capacity of 0
    // then makes AppendPoint refuse points until Init runs again.
    points.clear();
    points.shrink_to_fit();
    capacity = count = 0;
}

// Used as the margin between corridor and road edge. While carStateFlag is set it is four times as
// large, so a 2 m wide car counts 4 m instead of 1 m and its corridors shrink.
float AiOptPath::HalfCarWidth() const
{
    const float w = vehicle ? vehicle->width * 0.5f : 1.0f;
    return tracker && tracker->carStateFlag ? w * 4.0f : w;
}

// ---- appending ----

AiOptPathPoint AiOptPath::MakeRoadPoint(const AiRoadPos& position, float lateral)
{
    AiOptPathPoint point;
    // Without a lane profile both stay 0, and the point lies on the position's own reference
    // whatever the lateral is.
    float offset = 0.0f, height = 0.0f;
    if (const AiLaneProfile* profile = LineProfile(position))
        profile->SampleCrossSection(lateral, &offset, &height);
    point.position = position.GetOffsetPoint(offset, height);
    point.roadPosition = position;
    point.lateral = lateral;
    point.kind = kAiOptPointRoad;
    return point;
}

// Returns whether the point was stored. Unforced points must keep a distance from the newest one;
// forced points only must not coincide with it. Any side placement in the given point is dropped,
// and the centre, normals and corridors are worked out here, so callers need not fill them.
bool AiOptPath::AppendPoint(const AiOptPathPoint& given, bool forced, int32_t routeIndex)
{
    if (capacity <= 0)
        return false;
    AiOptPathPoint point = given;
    point.sidePoint = AiVec4{};
    point.sideLateral = AiOptPathPoint::kNoLateral;
    point.routeIndex = routeIndex;
    if (count > 0) {
        AiOptPathPoint& last = NewestMutable();
        const float distanceSq = AiDistanceSq2D(point.position, last.position);
        bool passes = true;
        if (point.IsRoad() && last.IsRoad()) {
            const bool sameRoad = point.roadPosition.road == last.roadPosition.road;
            // Points facing opposite ways on one road skip the distance tests: the two points of a
            // reversal share one place and would otherwise reject each other.
            if (!(sameRoad && point.roadPosition.forward != last.roadPosition.forward)) {
                if (forced) {
                    // The limit is a squared distance, so about 3 mm.
                    passes = distanceSq > 0.00001f;
                } else {
                    const float length = LineRoadLength(last.roadPosition.road);
                    // Measured along the road: fractions 0.50 and 0.51 on a 100 m road are 1 m
                    // apart and count as close, 0.50 and 0.52 do not.
                    const bool close =
                        sameRoad &&
                        std::fabs(LineFraction(point.roadPosition) - LineFraction(last.roadPosition)) * length < 1.1f;
                    passes = !point.roadPosition.SamePlace(last.roadPosition) && !close;
                }
            }
        } else if (!point.IsRoad() || last.IsRoad()) {
            // A road point that follows a non-road point is not tested here; unless forced, it
            // still has to pass the 1 m test before the commit.
            passes = forced ? distanceSq > 0.00001f : distanceSq > 1.0f;
        }
        if (!passes)
            return false;
        // The line now goes on past this point, so it no longer marks the end of the route.
        if (last.marker == kAiOptMarkerRouteEnd)
            last.marker = kAiOptMarkerNone;
    }
    LineSetXZ(point.centre, point.position.x, point.position.z);
    if (Full())
        return false;
    if (!forced && count > 0 && AiDistanceSq2D(point.position, Newest().position) < 1.0f)
        return false;
    CommitPoint(point);
    if (Newest().IsRoad() && count > 1) {
        // A junction point's normal depends on the road points on both sides of it, and the far
        // one has only just arrived. With 10 points the normals of 6 to 9 are redone, then the
        // corridors of 7 to 9, which are built from those normals.
        if (At(count - 2).IsJunction()) {
            for (int32_t i = std::max(0, count - 4); i < count; ++i)
                UpdateNormal(i);
            for (int32_t i = std::max(0, count - 3); i < count; ++i)
                UpdateCorridor(i, false);
        } else {
            // The previous point was the line's end and took its normal from the chord behind it;
            // as an inner point it now gets it from the road's tangent.
            UpdateNormal(count - 2);
            UpdateNormal(count - 1);
            UpdateCorridor(count - 1, false);
        }
    }
    return true;
}

// Replaces a sample by the route entry it nearly reaches, so that the line passes through the
// entry itself and not just short of it. The entry must be on the same road, face the same way and
// not lie behind the sample; the given entry may be up to 2 m off, the next one up to 3 m.
AiRoadPos AiOptPath::SnapToRoute(const AiRoadPos& sample, int32_t routeIndex) const
{
    const AiVehController* controller = vehicle ? vehicle->controller : nullptr;
    if (!controller)
        return sample;
    const float length = LineRoadLength(sample.road);
    const auto candidate = [&](int32_t index, float within) {
        const AiRoadPos* entry = controller->RouteEntry(index);
        if (!entry || entry->road != sample.road || entry->forward != sample.forward || entry->IsBehind(sample))
            return static_cast<const AiRoadPos*>(nullptr);
        if (!(std::fabs(LineFraction(*entry) - LineFraction(sample)) * length < within))
            return static_cast<const AiRoadPos*>(nullptr);
        return entry;
    };
    if (const AiRoadPos* entry = candidate(routeIndex, 2.0f))
        return *entry;
    if (const AiRoadPos* entry = candidate(routeIndex + 1, 3.0f))
        return *entry;
    return sample;
}

// Lays points from one position to another on the same road and direction, not including the
// start. True means the line now ends at the target, or that both positions are the same place; a
// full ring or a stretch under 1.1 m gives false.
bool AiOptPath::AddRoadStretch(const AiRoadPos& from, const AiRoadPos& to, int32_t routeIndex, float lateralA,
                               float lateralB)
{
    if (!from.road || from.road != to.road || from.forward != to.forward)
        return false;
    if (from.SamePlace(to))
        return true;
    const float length = LineRoadLength(from.road);
    const float c = LineFraction(from), d = LineFraction(to);
    if (Full() || std::fabs(d - c) * length < 1.1f)
        return false;
    const AiRoadPath* path = AiGetRoadPath(from.road);
    const float spacing = gAiConfig.PathOptTrackDistance;
    // A whole number of equal steps: 90 m at a spacing of 30 m gives 3 steps. A stretch shorter
    // than the spacing still gets one. The step is signed, so the fractions may also fall along
    // the road.
    const int32_t n = std::max(1, AiSaturatingInt(std::fabs(d - c) * length / spacing));
    const float step = (d - c) / float(n);
    for (int32_t k = 1; k <= n && !Full(); ++k) {
        const float f = c + float(k) * step;
        AiRoadPos sample = to;
        float lateral = lateralB;
        // Only the last step comes within half a step of the end. It uses the given position
        // itself, since one rebuilt from a fraction could differ from it by rounding.
        if (!(std::fabs(f - d) < std::fabs(step) * 0.5f)) {
            path = AiGetRoadPath(from.road);
            sample = AiRoadPos{};
            path->PosFromFraction(f, &sample);
            // The direction must match the stretch, because the route snapping and the append
            // tests both compare it.
            sample = sample.TurnedTo(from.forward != 0);
            // The lateral moves evenly: from 0 to 0.6 in 3 steps the first sample gets 0.2.
            lateral = lateralA + (lateralB - lateralA) * float(k) / float(n);
        }
        if (count > 0 && Newest().IsRoad() && Newest().roadPosition.SamePlace(sample))
            continue;
        // A rejected sample does not stop the loop; success is judged afterwards by where the
        // newest point lies.
        AppendPoint(MakeRoadPoint(SnapToRoute(sample, routeIndex), lateral), false, routeIndex);
    }
    return count > 0 && Newest().IsRoad() && Newest().roadPosition.SamePlace(to);
}

// A forced point keeps its exact position. An unforced one is refused if the line already ends
// there and may otherwise be moved onto a nearby route entry.
bool AiOptPath::AddRoadPoint(const AiRoadPos& position, int32_t routeIndex, float lateral, bool forced)
{
    if (!position.road)
        return false;
    AiRoadPos place = position;
    if (!forced) {
        if (count > 0 && Newest().IsRoad() && Newest().roadPosition.road == position.road &&
            Newest().roadPosition.SamePlace(position))
            return false;
        place = SnapToRoute(position, routeIndex);
    }
    return AppendPoint(MakeRoadPoint(place, lateral), forced, routeIndex);
}

bool AiOptPath::AddReversal(const AiRoadPos& position, int32_t firstRouteIndex, int32_t secondRouteIndex,
                            float lateralBefore, float lateralAfter)
{
    // Room for both points is checked first, so a full ring cannot leave half a reversal on the
    // line.
    if (Free() < 2)
        return false;
    AiOptPathPoint first = MakeRoadPoint(position, lateralBefore);
    first.marker = kAiOptMarkerReversalFirst;
    AiRoadPos reversed = position;
    reversed.Reverse();
    AiOptPathPoint second = MakeRoadPoint(reversed, lateralAfter);
    second.marker = kAiOptMarkerReversalSecond;
    // The second point shares the first's place: it passes as a road point facing the other way.
    return AppendPoint(first, true, firstRouteIndex) && AppendPoint(second, true, secondRouteIndex);
}

// ---- corridors ----

void AiOptPath::UpdateNormal(int32_t i)
{
    // The normal is a unit vector in x and z that the corridor extends along, both ways from the
    // centre. It comes from the road's direction where there is one, and otherwise from the
    // neighbouring points, so it has to be redone when those change.
    if (i < 0 || i >= count)
        return;
    AiOptPathPoint& p = At(i);
    float nx = 0.0f, nz = 0.0f;
    if (gAiConfig.PathOptFixedNormals && p.IsRoad() && p.roadPosition.road) {
        const AiVec4 side = p.roadPosition.GetSideVector();
        nx = -side.x;
        nz = -side.z;
    }
    // Both components at 0 mean that no normal has been chosen yet.
    if (nx == 0.0f && nz == 0.0f && count > 1) {
        if (i == 0) {
            // A direction (dx, dz) turned by a quarter is (dz, -dx): a line heading along +z gets
            // the normal (1, 0).
            nx = At(1).centre[1] - p.centre[1];
            nz = -(At(1).centre[0] - p.centre[0]);
        } else if (i == count - 1) {
            nx = p.centre[1] - At(i - 1).centre[1];
            nz = -(p.centre[0] - At(i - 1).centre[0]);
        } else if (p.IsRoad()) {
            const AiVec4 t = p.roadPosition.GetTangent();
            nx = t.z;
            nz = -t.x;
        } else {
            // Inside a junction the nearest road points before and after are used. The lines along
            // their side vectors meet at the centre of the turn, and the normal is the direction
            // from that centre to this point.
            int32_t before = i - 1, after = i + 1;
            while (before >= 0 && !At(before).IsRoad())
                --before;
            while (after < count && !At(after).IsRoad())
                ++after;
            if (before >= 0 && after < count) {
                const AiOptPathPoint& rb = At(before);
                const AiOptPathPoint& ra = At(after);
                const AiVec4 sb = rb.roadPosition.GetSideVector(), sa = ra.roadPosition.GetSideVector();
                const AiVec4 b0 = AiPoint(rb.centre[0], 0.0f, rb.centre[1]);
                const AiVec4 a0 = AiPoint(ra.centre[0], 0.0f, ra.centre[1]);
                AiVec4 meet;
                if (AiSegmentIntersect2D(b0, b0 + sb, a0, a0 + sa, -1.0f, &meet) != 2) {
                    nx = p.centre[0] - meet.x;
                    nz = p.centre[1] - meet.z;
                    const int32_t ahead = std::min(i + 2, count - 1);
                    const float dx = At(ahead).centre[0] - p.centre[0], dz = At(ahead).centre[1] - p.centre[1];
                    // The direction from the centre can point either way; it is flipped if it runs
                    // against the way to the point up to two places ahead.
                    if (nx * dx + nz * dz < 0.0f) {
                        nx = -nx;
                        nz = -nz;
                    }
                } else {
                    nx = -sa.x;
                    nz = -sa.z;
                }
            } else {
                // With a road point missing on one side, the chord between the two neighbours
                // gives the direction.
                nx = At(i + 1).centre[1] - At(i - 1).centre[1];
                nz = -(At(i + 1).centre[0] - At(i - 1).centre[0]);
            }
        }
    }
    const float length = std::sqrt(nx * nx + nz * nz);
    // A zero normal is kept as it is, which makes both corridor ends fall on the centre.
    if (length > 0.0f)
        LineSetXZ(p.normal, nx / length, nz / length);
    else
        LineSetXZ(p.normal, 0.0f, 0.0f);
}

// Needs an up-to-date normal. outer asks for the wider margin even where the point itself has no
// wide lane; it is set for the last point before wide lanes begin.
void AiOptPath::UpdateCorridor(int32_t i, bool outer)
{
    if (i < 0 || i >= count)
        return;
    AiOptPathPoint& p = At(i);
    const float w = HalfCarWidth();
    float half = 0.0f;
    if (p.IsJunction()) {
        AiJunctionClipCorridor(&p, w, p.marker == kAiOptMarkerTurnBack);
        return;
    }
    if (p.marker == kAiOptMarkerReversalFirst || p.marker == kAiOptMarkerReversalSecond) {
        // Reversal points get 1 cm to each side, which all but fixes them in place.
        half = 0.01f;
    } else if (p.IsRoad()) {
        const AiLaneProfile* profile = LineProfile(p.roadPosition);
        const bool wide = LineHasWideLane(profile);
        // Where wide lanes begin, the previous point is redone with the wider margin. This goes
        // back one point only, since that point has no wide lane itself.
        if (wide && i > 0 && At(i - 1).IsRoad() && At(i - 1).roadPosition.road == p.roadPosition.road &&
            !LineHasWideLane(LineProfile(At(i - 1).roadPosition)))
            UpdateCorridor(i - 1, true);
        const float k = vehicle ? vehicle->corridorFactor : 1.0f;
        // The margin is half the car's width, or the full width where there is a wide lane or
        // outer is set.
        const float m = !wide && !outer ? w : 2.0f * w;
        const float halfProfile = profile ? profile->width * 0.5f : 0.0f;
        if (LineBetweenDividedJunctions(p.roadPosition.road)) {
            // The room shrinks as the lateral nears an edge: a 10 m profile at lateral 0.4 leaves
            // 5 * 0.6 = 3 m, less a margin of 1 m gives 2 m to each side.
            half = (halfProfile * (1.0f - std::fabs(std::clamp(p.lateral, -1.0f, 1.0f))) - m) * k;
        } else if (vehicle && vehicle->halfRoad && profile && profile->entryCount > 0) {
            const AiLaneEntry* e = profile->Entries();
            // The outer edge on the side of travel. Half of it, less the margin, is the room: an
            // edge at 6 m and a margin of 1 m give 2 m.
            const float edge = p.roadPosition.forward ? e[profile->entryCount - 1].lateral : -e[0].lateral;
            half = (edge * 0.5f - m) * k;
        } else {
            half = (halfProfile - m) * k;
        }
    }
    // The start lies against the normal and the end along it; SetSideOffset relies on this when it
    // picks an end by side.
    LineSetXZ(p.corridorStart, p.centre[0] - p.normal[0] * half, p.centre[1] - p.normal[1] * half);
    LineSetXZ(p.corridorEnd, p.centre[0] + p.normal[0] * half, p.centre[1] + p.normal[1] * half);
}

// ---- side placement ----

void AiOptPath::ClearSidePlacement(int32_t first, int32_t last)
{
    for (int32_t i = std::max(0, first); i <= last && i < count; ++i) {
        At(i).sidePoint = AiVec4{};
        At(i).sideLateral = AiOptPathPoint::kNoLateral;
    }
}

void AiOptPath::SetSidePlacement(int32_t a, int32_t b, float lateralA, float lateralB)
{
    // Two missing laterals mean removal: the four points from a are cleared, whatever b is. The
    // range may run past the line, as clearing clips it.
    if (lateralA == AiOptPathPoint::kNoLateral && lateralB == AiOptPathPoint::kNoLateral) {
        ClearSidePlacement(a, a + 3);
        return;
    }
    if (a < 0 || b >= count || a >= b)
        return;
    const auto place = [&](int32_t i, float lateral) {
        AiOptPathPoint& p = At(i);
        p.sideLateral = lateral;
        // The point is held on the road surface by the clamp, while sideLateral keeps the value as
        // given. A point off the roads has no cross-section and uses its own position.
        p.sidePoint = p.IsRoad() ? p.roadPosition.GetSurfacePoint(std::clamp(lateral, -1.0f, 1.0f)) : p.position;
    };
    place(a, lateralA);
    place(b, lateralB);
    // A turn back gets side points at its two ends only.
    if (At(a + 1).marker == kAiOptMarkerTurnBack)
        return;
    const AiVec4 s0 = At(a).sidePoint, s3 = At(b).sidePoint;
    // The curve's handles are a third of the distance between the ends, so ends 30 m apart get 10
    // m handles along the road tangents.
    const float third = AiDistance3(s0, s3) / 3.0f;
    const AiVec4 ta = At(a).IsRoad() ? At(a).roadPosition.GetTangent() : AiVec4{};
    const AiVec4 tb = At(b).IsRoad() ? At(b).roadPosition.GetTangent() : AiVec4{};
    const AiBezier curve{{s0, s0 + ta * third, s3 - tb * third, s3}};
    // With b = a + 3 these are the two points between the ends. With b = a + 2 both are the same
    // point, and the later value at 0.67 stays.
    const int32_t inner[2] = {a + 1, b - 1};
    const float at[2] = {0.33f, 0.67f};
    for (int32_t k = 0; k < 2; ++k) {
        if (inner[k] <= a || inner[k] >= b)
            continue;
        At(inner[k]).sidePoint = curve.PointAt(at[k]);
        At(inner[k]).sideLateral = 0.0f;
    }
}

void AiOptPath::ShiftRouteIndices()
{
    // Matches the line to a route whose entries have moved down by one. An index of 0 becomes -1
    // and then stays there, and CheckRoute skips such points.
    for (int32_t i = 0; i < count; ++i) {
        if (At(i).routeIndex >= 0)
            --At(i).routeIndex;
    }
}

// ---- progress ----

bool AiOptPath::IsTrackerNotBeyond(int32_t index) const
{
    // Compares only direction and order, so the caller must already know that both positions are
    // on the same road.
    if (!tracker || index < 0 || index >= count)
        return false;
    const AiRoadPos& point = At(index).roadPosition;
    const AiRoadPos& here = tracker->roadPosition;
    // Past a reversal the point faces the other way: the vehicle reaches it only after turning.
    if (point.forward != here.forward)
        return true;
    return !point.IsBehind(here);
}

float AiOptPath::DistanceToLine() const
{
    if (!tracker || progressIndex < 0 || progressIndex >= count)
        return 0.0f;
    // There is no segment behind the first point, so the distance to the point itself is used.
    if (progressIndex == 0)
        return AiDistance3(tracker->position, At(0).position);
    return LineDistancePointSegment(tracker->position, At(progressIndex - 1).position, At(progressIndex).position);
}

// Sets progressIndex to the end point of the segment the car is on, drops points far enough behind
// it and reports the distance to the line. While the tracker is suspended, a line of more than two
// points keeps its index and points.
void AiOptPath::UpdateProgress(float* distance)
{
    if (count <= 2) {
        // An empty line gives -1, which DistanceToLine answers with 0.
        progressIndex = count - 1;
    } else if (!(tracker && tracker->IsSuspended())) {
        const bool onRoad = tracker && tracker->roadPosition.road;
        int32_t found = -1;
        // The search starts at the oldest point, so the first segment whose end the car has not
        // passed wins.
        for (int32_t b = 1; b < count && found < 0; ++b) {
            const AiOptPathPoint& p = At(b - 1);
            const AiOptPathPoint& q = At(b);
            if (onRoad) {
                if (p.IsRoad() && q.IsRoad() && p.roadPosition.road == tracker->roadPosition.road &&
                    q.roadPosition.road == tracker->roadPosition.road && IsTrackerNotBeyond(b))
                    found = b;
            } else if (tracker) {
                const float ex = q.position.x - p.position.x, ez = q.position.z - p.position.z;
                const float lengthSq = ex * ex + ez * ez;
                // The car's share of the way from p to q: 4 m along a 10 m segment is 0.4. A
                // negative value, before p, also counts as not past the end. A segment of no
                // length gets 1 and is skipped.
                const float s = lengthSq > 0.0f ? ((tracker->position.x - p.position.x) * ex +
                                                   (tracker->position.z - p.position.z) * ez) /
                                                      lengthSq
                                                : 1.0f;
                if (s < 1.0f)
                    found = b;
            }
        }
        if (found >= 0) {
            progressIndex = found;
        } else {
            const AiOptPathPoint& n = Newest();
            const bool newestOnTrackerRoad = onRoad && n.IsRoad() &&
                                             n.roadPosition.road == tracker->roadPosition.road &&
                                             n.roadPosition.forward == tracker->roadPosition.forward;
            // With no segment found the index jumps to the newest point, but a valid index is kept
            // while that point is not on the car's road and direction, for example when the line
            // already leads onto another road.
            if (!(progressIndex > 0 && !newestOnTrackerRoad))
                progressIndex = count - 1;
        }
        // Old points go only while the car is on a road and its segment ends at a road point; two
        // points behind that end remain.
        while (progressIndex > 2 && At(progressIndex).IsRoad() && onRoad) {
            totalLength -= At(0).spacing;
            head = (head + 1) % capacity;
            --count;
            // Spacing is the distance from the point before, so the new oldest point has none.
            // With spacings 0, 30 and 25 the total falls from 55 to 25.
            totalLength -= At(0).spacing;
            At(0).spacing = 0.0f;
            // Both indices move down with the ring so that they still name the same points.
            if (convertedIndex > 0)
                --convertedIndex;
            --progressIndex;
        }
    }
    if (distance)
        *distance = DistanceToLine();
}

// ---- the lateral planner's helpers ----

int32_t AiOptPath::SegmentWithinRoad(int32_t start, float distance, float* length) const
{
    // Walks on from start over road points of the same road and returns the last one reached, with
    // the length covered. A negative distance means no limit. With spacings 30 and 25 and a
    // distance of 40 it stops at start + 2 with a length of 55.
    float sum = 0.0f;
    if (start < 0 || start >= count) {
        if (length)
            *length = 0.0f;
        return count - 1;
    }
    const AiRoad* road = At(start).roadPosition.road;
    int32_t last = start;
    for (int32_t i = start + 1; i < count; ++i) {
        if (!At(i).IsRoad() || At(i).roadPosition.road != road) {
            if (length)
                *length = sum;
            return last;
        }
        sum += At(i).spacing;
        last = i;
        if (distance >= 0.0f && sum >= distance)
            break;
    }
    if (length)
        *length = sum;
    return last;
}

void AiOptPath::SetLateralRange(int32_t first, int32_t last, float lateral)
{
    for (int32_t i = std::max(0, first); i <= last && i < count; ++i) {
        AiOptPathPoint& p = At(i);
        // The range ends at the first point off the roads, so it does not carry on past a
        // junction.
        if (!p.IsRoad())
            break;
        p.sideLateral = lateral;
        p.sidePoint = MakeRoadPoint(p.roadPosition, lateral).position;
    }
}

void AiOptPath::SetSideOffset(int32_t index, float distance, int32_t side)
{
    if (index < 0 || index >= count)
        return;
    AiOptPathPoint& p = At(index);
    if (!p.IsRoad() && !p.IsJunction())
        return;
    const float sign = side >= 0 ? 1.0f : -1.0f;
    const float* end = side >= 0 ? p.corridorEnd : p.corridorStart;
    // The shift is capped by the corridor on that side: 5 m asked with 3 m available gives 3 m.
    const float reach = std::sqrt((end[0] - p.position.x) * (end[0] - p.position.x) +
                                  (end[1] - p.position.z) * (end[1] - p.position.z));
    const float d = std::min(distance, reach);
    p.sidePoint = AiPoint(p.position.x + p.normal[0] * d * sign, p.position.y, p.position.z + p.normal[1] * d * sign);
    // Cleared first, so that a junction point, for which no lateral is computed, does not keep an
    // old one.
    p.sideLateral = AiOptPathPoint::kNoLateral;
    if (p.IsRoad())
        AiLateralOfPoint(p.roadPosition, p.sidePoint, &p.sideLateral);
}

float AiOptPath::SideOffsetAt(int32_t offset, float share, int32_t side) const
{
    // The offset found is for the point after this one: offset 1 reads the side point at
    // progressIndex and answers for the next point.
    const int32_t i = progressIndex + offset - 1;
    if (i < 0 || i + 1 >= count)
        return 0.0f;
    const AiOptPathPoint& p = At(i);
    const AiOptPathPoint& next = At(i + 1);
    const float current = p.HasSidePoint() ? std::sqrt(AiDistanceSq2D(p.sidePoint, p.position)) : 0.0f;
    // The offset shrinks with distance: 4 m with a share of 0.2 and a spacing of 10 m leaves 2 m.
    float result = std::max(0.0f, current - share * next.spacing);
    if (p.IsRoad() && next.IsRoad() && p.sideLateral != AiOptPathPoint::kNoLateral) {
        // Where keeping the same lateral would bring the car closer to the line, that smaller
        // distance is taken; if it would end up on the other side of the line, the result is 0 and
        // the planning stops.
        const AiVec4 target = MakeRoadPoint(next.roadPosition, p.sideLateral).position;
        const float turn = (next.position.x - p.position.x) * (target.z - next.position.z) -
                           (next.position.z - p.position.z) * (target.x - next.position.x);
        if ((turn < 0.0f) != (side < 0))
            return 0.0f;
        result = std::min(result, std::sqrt(AiDistanceSq2D(target, next.position)));
    }
    return result;
}

void AiOptPath::PlanSideOffsets()
{
    // Needs a segment behind the car and at least three points beyond its progress point.
    if (!tracker || progressIndex <= 0 || count - 1 - progressIndex <= 2)
        return;
    const AiOptPathPoint& a = At(progressIndex - 1);
    const AiOptPathPoint& b = At(progressIndex);
    // The sign of this cross product tells on which side of the current segment the car is.
    const float turn = (b.position.x - a.position.x) * (tracker->position.z - a.position.z) -
                       (b.position.z - a.position.z) * (tracker->position.x - a.position.x);
    const int32_t side = turn < 0.0f ? -1 : 1;
    // A corridor's normal may point to either turn side: each point moves along the side of
    // its normal that faces the car.
    const auto facingCar = [this](int32_t i) {
        const AiOptPathPoint& p = At(i);
        const float facing =
            p.normal[0] * (tracker->position.x - p.position.x) + p.normal[1] * (tracker->position.z - p.position.z);
        return facing < 0.0f ? -1 : 1;
    };
    for (int32_t i = 0; i <= progressIndex; ++i)
        SetSideOffset(i, tracker->distanceToLine, facingCar(i));
    // Ahead of the car the offsets taper off evenly, to nothing where the spacings summed from
    // the car's point reach the reach.
    const float reach = 0.2f * tracker->distanceToLine * tracker->speedValue;
    // With no distance or speed there is nothing to taper, and the division below would fail.
    if (!(reach > 0.0f))
        return;
    // Offset lost per metre: a distance of 2 and a speed value of 20 give a reach of 8 and a share
    // of 0.25, so 4 m ahead 1 m is left.
    const float share = tracker->distanceToLine / reach;
    float summed = 0.0f;
    for (int32_t k = progressIndex + 1; k < count; ++k) {
        summed += At(k).spacing;
        if (summed >= reach)
            break;
        // Reads the side point just set for k - 1, so the points must be handled in ascending
        // order.
        const float d = SideOffsetAt(k - progressIndex, share, side);
        if (!(d > 0.0f))
            break;
        SetSideOffset(k, d, facingCar(k));
    }
}

// ---- tracker ----

void AiOptPathTracker::CopyLinePoint()
{
    if (!line || line->count == 0) {
        linePoint = AiOptPathPoint{};
        linePoint.kind = kAiOptPointEnd;
        linePoint.lateral = AiOptPathPoint::kNoLateral;
        linePoint.sideLateral = AiOptPathPoint::kNoLateral;
        linePoint.position = AiVec4{};
        lateralToKeep = AiOptPathPoint::kNoLateral;
        return;
    }
    linePoint = line->NewestPoint();
    // A side placement takes precedence over the line's own lateral.
    lateralToKeep = linePoint.sideLateral != AiOptPathPoint::kNoLateral ? linePoint.sideLateral : linePoint.lateral;
    if (linePoint.kind == kAiOptPointEnd)
        lateralToKeep = -1000.0f;
}

void AiOptPathTracker::CopyDensePoint()
{
    if (!densePath || densePath->count == 0) {
        densePoint = NavPathPoint{};
        densePoint.position = AiVec4{};
        densePoint.kind = kNavPointCurve;
        denseLateral = NavPathPoint::kNoLateral;
        return;
    }
    densePoint = densePath->LastPoint();
    // Curve points belong to no road, so they have no lateral to compute.
    if (densePoint.kind == kNavPointCurve)
        denseLateral = -1000.0f;
    else if (densePoint.roadPosition.road)
        AiLateralOfPoint(densePoint.roadPosition, densePoint.position, &denseLateral);
    else
        denseLateral = NavPathPoint::kNoLateral;
}

bool AiOptPathTracker::IsSuspended() const { return carStateFlag && vehicle && vehicle->CarStateSecondFlag(); }

// Raises routeChanged when a road point of the line no longer matches the route entry it was laid
// for. The flag is only set here, not cleared.
void AiOptPathTracker::CheckRoute()
{
    if (!active || !vehicle || !line || (vehicle->routeState != 1 && vehicle->routeState != 6))
        return;
    const AiVehController* controller = vehicle->controller;
    if (!controller)
        return;
    for (int32_t i = 0; i < line->count; ++i) {
        const AiOptPathPoint& p = line->At(i);
        if (!p.IsRoad() || p.routeIndex < 0)
            continue;
        // Beyond the end of the route there is nothing to compare with, so the check ends without
        // reporting a change.
        if (p.routeIndex >= controller->RouteCount())
            return;
        const AiRoadPos* entry = controller->RouteEntry(p.routeIndex);
        // Before a marked point, such as the second one of a reversal, a different direction is
        // accepted; a different road is not.
        const bool nextMarked = i + 1 < line->count && line->At(i + 1).marker != kAiOptMarkerNone;
        if (entry->road != p.roadPosition.road || (entry->forward != p.roadPosition.forward && !nextMarked)) {
            routeChanged = 1;
            return;
        }
    }
}
