/*
 * Answers geometric questions for curves, road positions, junction areas and boxes, nearly all of
 * them in the horizontal x/z plane. The routines keep no state between calls; results come back by
 * value, through out pointers or in the point passed in. Junction clipping builds on the others:
 * it picks a polygon, searches outwards along the point's normal both ways, pulls the two ends
 * inwards and writes the corridor back. The box tests look for a separating axis, and the vehicle
 * test turns two vehicles into flat boxes and sweeps them twice. Degenerate input such as zero
 * lengths mostly gets an explicit fallback value instead of a division.
 */
#include "ai/ai_path_geometry.h"

#include "ai/ai_opt_path_point.h"
#include "ai/ai_road_map.h"
#include "ai/ai_road_pos.h"
#include "ai/ai_vehicle.h"
#include "core/logger.h"

#include <algorithm>
#include <cmath>

namespace {

// Positive when b is turned from a in the sense from +x towards +z: (1, 0) with (0, 1) gives 1.
// For unit vectors it is the sine of the angle between them.
float GeometryCross2D(float ax, float az, float bx, float bz) { return ax * bz - az * bx; }

// Projection parameter of p onto the segment a-b in x/z (0 for a segment without length).
float GeometryProjectParameter2D(const AiVec4& p, const AiVec4& a, const AiVec4& b)
{
    const float ex = b.x - a.x, ez = b.z - a.z;
    const float lengthSq = ex * ex + ez * ez;
    if (!(lengthSq > 0.0f))
        return 0.0f;
    // Not clamped: below 0 lies before a and above 1 beyond b, which the corridor clipping relies
    // on to tell which end was passed.
    return ((p.x - a.x) * ex + (p.z - a.z) * ez) / lengthSq;
}

// Works in all three dimensions and on the endless line, so the result may lie outside a-b. When a
// and b coincide there is no line and a itself is returned.
AiVec4 GeometryProjectOntoLine(const AiVec4& p, const AiVec4& a, const AiVec4& b)
{
    const AiVec4 e = b - a;
    const float lengthSq = AiLengthSq3(e);
    if (!(lengthSq > 0.0f))
        return a;
    return a + e * (AiDot3(p - a, e) / lengthSq);
}

// A zero divisor means two projected points coincide; the large finite ratio marks the curve as
// far from flat without producing an infinity.
float GeometryFlatnessRatio(float numerator, float divisor) { return divisor == 0.0f ? 1000.0f : numerator / divisor; }

bool GeometryPolygonContains(const float* points, int32_t count, float x, float z)
{
    // Even-odd rule: each edge crossed by the ray from the point towards +x flips the result, so
    // winding order does not matter and the last vertex joins back to the first. With a count of 0
    // the loop never runs and the answer is false.
    bool inside = false;
    for (int32_t i = 0, j = count - 1; i < count; j = i++) {
        const float xi = points[2 * i], zi = points[2 * i + 1];
        const float xj = points[2 * j], zj = points[2 * j + 1];
        // The first test passes only when the edge's ends lie on different sides of z, so zj - zi
        // cannot be zero in the division. Using the same strict comparison for both ends counts a
        // vertex shared by two edges consistently.
        if ((z < zi) != (z < zj) && x < xi + (z - zi) * (xj - xi) / (zj - zi))
            inside = !inside;
    }
    return inside;
}

// Half the projected extent of a box on a unit axis.
float GeometryBoxRadius(const AiBox2D& box, float ax, float az)
{
    return box.halfU * std::fabs(box.uX * ax + box.uZ * az) + box.halfV * std::fabs(box.vX * ax + box.vZ * az);
}

AiBox2D GeometryVehicleBox(const AiVehicle& vehicle)
{
    AiBox2D box;
    const AiFrame& m = vehicle.matrix;
    box.centreX = m.Position().x;
    box.centreZ = m.Position().z;
    box.halfU = vehicle.width * 0.5f;
    box.halfV = vehicle.length * 0.5f;
    // A pitched or rolled vehicle has axes whose x/z part is shorter than the full axis, so they
    // are rescaled to unit length; the separating-axis tests need unit axes to compare distances
    // in metres. An axis with no horizontal part keeps the box's default direction. U runs across
    // the vehicle and V along it.
    const float su = std::sqrt(m.Side().x * m.Side().x + m.Side().z * m.Side().z);
    const float fv = std::sqrt(m.Forward().x * m.Forward().x + m.Forward().z * m.Forward().z);
    if (su > 0.0f) {
        box.uX = m.Side().x / su;
        box.uZ = m.Side().z / su;
    }
    if (fv > 0.0f) {
        box.vX = m.Forward().x / fv;
        box.vZ = m.Forward().z / fv;
    }
    return box;
}

} // namespace

// ---- cubic curves ----

AiVec4 AiBezier::PointAt(float t) const
{
    const float u = 1.0f - t;
    // The weights add up to 1; at t = 0.5 they are 1/8, 3/8, 3/8 and 1/8. A t outside 0 to 1 is
    // not rejected and extrapolates the cubic.
    AiVec4 r = p[0] * (u * u * u) + p[1] * (3.0f * t * u * u) + p[2] * (3.0f * t * t * u) + p[3] * (t * t * t);
    // The weighted sum also blends the w components, so w is set back to that of a point.
    r.w = 1.0f;
    return r;
}

float AiBezier::ApproxLength(float step) const
{
    // A step that does not advance would never reach the end.
    if (!(step > 0.0f))
        return 0.0f;
    float sum = 0.0f;
    AiVec4 previous = PointAt(0.0f);
    for (int32_t k = 1;; ++k) {
        // Multiplying instead of adding the step up keeps rounding errors from accumulating. The
        // last sample may overshoot the curve's end: a step of 0.3 samples 0.3, 0.6, 0.9 and 1.2,
        // and the chord to 1.2 is included.
        const float t = float(k) * step;
        const AiVec4 q = PointAt(t);
        sum += AiDistance3(previous, q);
        previous = q;
        if (t >= 1.0f)
            break;
    }
    return sum;
}

float AiBezier::Flatness() const
{
    // g1 and g2 are the feet of the inner control points on the chord's line. Every length below
    // is squared, so the result is a ratio of squares that does not change with the curve's scale.
    // With P0 to P3 at x = 0, 1, 2, 3 and z = 0, 1, 1, 0, all five are 1 and the result is 1 + 1 =
    // 2.
    const AiVec4 g1 = GeometryProjectOntoLine(p[1], p[0], p[3]);
    const AiVec4 g2 = GeometryProjectOntoLine(p[2], p[0], p[3]);
    const float l1 = AiDistanceSq3(p[1], g1), l2 = AiDistanceSq3(p[2], g2);
    const float s = AiDistanceSq3(g2, g1), a1 = AiDistanceSq3(g1, p[0]), a2 = AiDistanceSq3(p[3], g2);
    // A control point exactly on the line contributes 0 before any ratio is formed, so coinciding
    // feet cannot make a straight cubic look bent.
    const float a = l1 == 0.0f ? 0.0f : std::max(GeometryFlatnessRatio(l1, s), GeometryFlatnessRatio(l1, a1));
    const float b = l2 == 0.0f ? 0.0f : std::max(GeometryFlatnessRatio(l2, a2), GeometryFlatnessRatio(l2, s));
    return a + b;
}

bool AiCircleThroughPoints(const AiVec4& a, const AiVec4& b, const AiVec4& c, AiVec4* centre, float* radius)
{
    const float abx = b.x - a.x, abz = b.z - a.z, bcx = c.x - b.x, bcz = c.z - b.z;
    const float cross = GeometryCross2D(abx, abz, bcx, bcz);
    const float lengths = std::sqrt((abx * abx + abz * abz) * (bcx * bcx + bcz * bcz));
    // Dividing the cross product by both lengths gives the sine of the turn at b, so the threshold
    // is independent of point spacing. Coinciding neighbours give 0 > 0 and are rejected here as
    // well, which keeps d below from being zero. On failure neither output is written.
    if (!(std::fabs(cross) > 0.0001f * lengths))
        return false;
    // Intersection of the perpendicular bisectors of ab and bc.
    const float a2 = a.x * a.x + a.z * a.z, b2 = b.x * b.x + b.z * b.z, c2 = c.x * c.x + c.z * c.z;
    // For a = (0, 0), b = (1, 1), c = (2, 0) in x/z, d is -4, the centre comes out at (1, 0) and
    // the radius is 1. The sign of d cancels in the divisions.
    const float d = 2.0f * (a.x * (b.z - c.z) + b.x * (c.z - a.z) + c.x * (a.z - b.z));
    const float cx = (a2 * (b.z - c.z) + b2 * (c.z - a.z) + c2 * (a.z - b.z)) / d;
    const float cz = (a2 * (c.x - b.x) + b2 * (a.x - c.x) + c2 * (b.x - a.x)) / d;
    if (centre)
        *centre = AiPoint(cx, b.y, cz);
    if (radius)
        *radius = std::sqrt((b.x - cx) * (b.x - cx) + (b.z - cz) * (b.z - cz));
    return true;
}

float AiSignedCurvature(const AiVec4& a, const AiVec4& b, const AiVec4& c)
{
    AiVec4 centre;
    float r = 0.0f;
    if (!AiCircleThroughPoints(a, b, c, &centre, &r) || !(r > 0.0f))
        return 0.0f;
    const float curvature = 1.0f / r;
    // The sign follows the turn from a to c as seen from the centre. Around the origin, a = (10,
    // 0) and c = (0, 10) give a positive product and a curvature of +0.1; swapping a and c gives
    // -0.1. This reading holds while the arc spans less than half a circle.
    if ((c.z - centre.z) * (a.x - centre.x) - (a.z - centre.z) * (c.x - centre.x) < 0.0f)
        return -curvature;
    return curvature;
}

bool AiLateralOfPoint(const AiRoadPos& position, const AiVec4& point, float* lateral)
{
    const AiVec4 low = position.GetSurfacePoint(-1.0f);
    const AiVec4 high = position.GetSurfacePoint(1.0f);
    const float ex = high.x - low.x, ez = high.z - low.z;
    const float lengthSq = ex * ex + ez * ez;
    // The fraction runs from 0 at lateral -1 to 1 at lateral +1 and is then clamped, so points off
    // the road land on its edge. On an 8 m wide road a point 6 m from the low edge gives 0.75,
    // hence lateral 0.5. A road without width yields the middle, 0.
    const float s = lengthSq > 0.0f ? ((point.x - low.x) * ex + (point.z - low.z) * ez) / lengthSq : 0.5f;
    *lateral = 2.0f * std::clamp(s, 0.0f, 1.0f) - 1.0f;
    return true;
}

int32_t AiSegmentIntersect2D(const AiVec4& a0, const AiVec4& a1, const AiVec4& b0, const AiVec4& b1, float tolerance,
                             AiVec4* out)
{
    // A negative tolerance selects the default; 0 is kept as a real, strictest tolerance.
    if (tolerance < 0.0f)
        tolerance = 0.001f;
    const auto unit = [](float x, float z, float* ux, float* uz) {
        const float length = std::sqrt(x * x + z * z);
        *ux = length > 0.0f ? x / length : 0.0f;
        *uz = length > 0.0f ? z / length : 0.0f;
        return length;
    };
    float ax = 0, az = 0, bx = 0, bz = 0, cx = 0, cz = 0;
    const float lengthA = unit(a1.x - a0.x, a1.z - a0.z, &ax, &az);
    const float lengthB = unit(b1.x - b0.x, b1.z - b0.z, &bx, &bz);
    unit(b0.x - a0.x, b0.z - a0.z, &cx, &cz);
    const float sineDirections = GeometryCross2D(ax, az, bx, bz);
    // Both tests compare sines, since all the vectors are unit length. The first also returns 2
    // when a0 lies on b's line or coincides with b0, so 2 does not by itself prove the directions
    // parallel.
    if (std::fabs(GeometryCross2D(bx, bz, cx, cz)) <= tolerance || std::fabs(sineDirections) <= tolerance) {
        if (out)
            *out = AiPoint(0.0f, 0.0f, 0.0f);
        return 2;
    }
    const float dx = b0.x - a0.x, dz = b0.z - a0.z;
    // s and u are distances in metres along each segment, not fractions, which is why they are
    // compared with the lengths. With a from (0, 0) to (4, 0) and b from (2, -1) to (2, 3), s = 2
    // and u = 1, so they cross at (2, 0). The point is written even when it lies outside the
    // segments, and takes its height from a0.
    const float s = GeometryCross2D(dx, dz, bx, bz) / sineDirections;
    const float u = GeometryCross2D(dx, dz, ax, az) / sineDirections;
    if (out)
        *out = AiPoint(a0.x + ax * s, a0.y, a0.z + az * s);
    return s >= 0.0f && s <= lengthA && u >= 0.0f && u <= lengthB ? 1 : 0;
}

// With place set, the point ends up the given distance short of the target; otherwise it advances
// by that distance. From x = 0 towards x = 10 with distance 3 it lands at 7 or at 3. A point
// already closer than the distance is left alone, and height never changes.
void AiMoveTowards2D(AiVec4* point, const AiVec4& target, float distance, bool place)
{
    const float dx = target.x - point->x, dz = target.z - point->z;
    const float length = std::sqrt(dx * dx + dz * dz);
    if (length < distance || !(length > 0.0f))
        return;
    const float ux = dx / length, uz = dz / length;
    if (place) {
        point->x = target.x - ux * distance;
        point->z = target.z - uz * distance;
    } else {
        point->x += ux * distance;
        point->z += uz * distance;
    }
}

// Only x and z are rescaled; y and w pass through. A vector without horizontal part has no
// direction to scale, so its x and z become 0 whatever length was asked for.
AiVec4 AiHorizontalScaled(const AiVec4& v, float length)
{
    const float h = std::sqrt(v.x * v.x + v.z * v.z);
    if (!(h > 0.0f))
        return {0.0f, v.y, 0.0f, v.w};
    return {v.x / h * length, v.y, v.z / h * length, v.w};
}

// ---- junction areas ----

bool AiJunctionArea::Contains(const AiJunction* junction, const AiVec4& point, int32_t polygon)
{
    if (!junction || !junction->area)
        return false;
    const AiJunctionArea* area = junction->area;
    const float* points = area->Points();
    int32_t count = area->firstCount;
    bool second = polygon == 1;
    // A negative polygon lets the sample itself decide by its side of the divider; 0 and 1 force
    // the choice.
    if (polygon < 0)
        second = junction->kind == 2 && area->lineCount >= 2 && junction->IsRightOfDivider(point.x, point.z);
    // Both outlines share one array of x, z pairs, the second directly after the first, hence two
    // floats skipped per vertex. An empty second outline falls back to the first.
    if (second && area->secondCount > 0) {
        points += 2 * area->firstCount;
        count = area->secondCount;
    }
    return GeometryPolygonContains(points, count, point.x, point.z);
}

AiVec4 AiJunctionArea::FarthestInside(const AiJunction* junction, const AiVec4& start, const AiVec4& direction,
                                      int32_t polygon)
{
    AiVec4 best = start;
    // Halving search: for an edge 60 m away the samples go 50 in, 75 out, 62.5 out, 56.25 in, and
    // so on. The reach stays just under 100 m for a unit direction, and the final step is about
    // 1.5 mm. It assumes one crossing along the ray; with several it settles on one of them. If no
    // sample is inside, the start is returned, even when the start itself is outside.
    float distance = 50.0f, step = 25.0f;
    for (int32_t k = 0; k < 16; ++k) {
        const AiVec4 sample = AiPoint(start.x + direction.x * distance, start.y, start.z + direction.z * distance);
        if (Contains(junction, sample, polygon)) {
            best = sample;
            distance += step;
        } else {
            distance -= step;
        }
        step *= 0.5f;
    }
    return best;
}

AiVec4 AiJunctionArea::GateMidpoint(const AiJunction* junction, int32_t, int32_t)
{
    // The road map gives a gated area's dividing line no sector or gate layout (README, "What
    // it does not do yet"): the junction's centre stands in.
    return junction ? junction->Centre() : AiPoint(0.0f, 0.0f, 0.0f);
}

void AiJunctionClipCorridor(AiOptPathPoint* point, float margin, bool)
{
    const AiJunction* junction = point->junction;
    if (!junction)
        return;
    // A gated area (kind 1) would clip to its sector's gate, which the road map does not lay
    // out (README, "What it does not do yet"): the polygon clip stands in.
    const AiVec4 c = AiPoint(point->centre[0], point->position.y, point->centre[1]);
    const AiVec4 n = AiDirection(point->normal[0], 0.0f, point->normal[1]);
    int32_t polygon = -1;
    // Fixing the polygon by the corridor's centre keeps both searches in the same half. Left at
    // -1, each sample would choose by its own side of the divider and the corridor could run
    // across it.
    if (junction->kind == 2) {
        if (AiJunctionArea::Contains(junction, c, 0))
            polygon = 0;
        else if (AiJunctionArea::Contains(junction, c, 1))
            polygon = 1;
    }
    AiVec4 high = AiJunctionArea::FarthestInside(junction, c, n, polygon);
    AiVec4 low = AiJunctionArea::FarthestInside(junction, c, -n, polygon);
    const AiVec4 middle = AiPoint((high.x + low.x) * 0.5f, c.y, (high.z + low.z) * 0.5f);
    // The middle is taken before either end moves, so both ends shrink evenly. Ends at 0 and 10
    // with margin 1 become 1 and 9; if half the width is less than the margin, the ends stay put
    // and cannot swap over.
    AiMoveTowards2D(&high, middle, margin, false);
    AiMoveTowards2D(&low, middle, margin, false);
    point->corridorStart[0] = low.x;
    point->corridorStart[1] = low.z;
    point->corridorEnd[0] = high.x;
    point->corridorEnd[1] = high.z;
    const float s = GeometryProjectParameter2D(c, low, high);
    // Shrinking may leave the centre outside the corridor, so it is pulled to the nearer end.
    if (s < 0.0f) {
        point->centre[0] = low.x;
        point->centre[1] = low.z;
    } else if (s > 1.0f) {
        point->centre[0] = high.x;
        point->centre[1] = high.z;
    }
}

// ---- road positions ----

AiRoadPos AiRoadPos::TurnedTo(bool fwd) const
{
    AiRoadPos r = *this;
    // The stored direction is an integer, so it is reduced to a bool before comparing. The
    // original position is untouched; only the copy is reversed.
    if ((r.forward != 0) != fwd)
        r.Reverse();
    return r;
}

bool AiRoadPos::TravelSideLateral(const AiRoadPos& position, float* lateral)
{
    *lateral = 0.0f;
    if (!position.road)
        return false;
    // c counts the lanes in the direction of travel, d the opposing ones.
    const int32_t c = position.forward ? position.road->forwardLanes : position.road->backwardLanes;
    const int32_t d = position.forward ? position.road->backwardLanes : position.road->forwardLanes;
    if (c == 0)
        return false;
    // With equally wide lanes this is the middle of the travel side: two forward and one backward
    // lane give 1/3 going forward and -2/3 going backward. Without opposing lanes it is 0, the
    // road's middle.
    const float share = float(d) / float(c + d);
    *lateral = position.forward ? share : -share;
    return true;
}

bool AiRoadPos::CompareAlongRoad(AiRoadPos* a, AiRoadPos* b, bool fwd)
{
    // False here means the positions cannot be compared, not that a is ahead. Past this check both
    // arguments are overwritten with their turned versions, so callers see the change.
    if (!a->road || a->road != b->road)
        return false;
    *a = a->TurnedTo(fwd);
    *b = b->TurnedTo(fwd);
    return a->IsBehind(*b);
}

// ---- boxes ----

bool AiBox2D::Overlaps(const AiBox2D& other) const
{
    // Two rectangles are apart exactly when one of their four edge directions separates them.
    // Boxes that just touch count as overlapping, because the test is strictly greater.
    const float axes[4][2] = {{uX, uZ}, {vX, vZ}, {other.uX, other.uZ}, {other.vX, other.vZ}};
    const float dx = other.centreX - centreX, dz = other.centreZ - centreZ;
    for (const auto& a : axes) {
        const float d = std::fabs(dx * a[0] + dz * a[1]);
        if (d > GeometryBoxRadius(*this, a[0], a[1]) + GeometryBoxRadius(other, a[0], a[1]))
            return false;
    }
    return true;
}

float AiBox2D::SweepContact(const AiVec4& velocity, const AiBox2D& other, const AiVec4& otherVelocity,
                            float horizon) const
{
    // Only relative motion matters, so the other box is treated as standing still.
    const AiVec4 r = velocity - otherVelocity;
    if (r.x * r.x <= 1e-10f && r.y * r.y <= 1e-10f && r.z * r.z <= 1e-10f && r.w * r.w <= 1e-10f)
        return Overlaps(other) ? 0.0f : -1.0f;
    const float axes[4][2] = {{uX, uZ}, {vX, vZ}, {other.uX, other.uZ}, {other.vX, other.vZ}};
    const float dx = other.centreX - centreX, dz = other.centreZ - centreZ;
    // The boxes overlap while all axes overlap at once: enter collects the latest start and leave
    // the earliest end. Starting enter at 0 makes boxes that already overlap report contact now.
    float enter = 0.0f, leave = horizon + 10000.0f;
    for (const auto& a : axes) {
        const float radii = GeometryBoxRadius(*this, a[0], a[1]) + GeometryBoxRadius(other, a[0], a[1]);
        const float distance = dx * a[0] + dz * a[1];
        const float speed = r.x * a[0] + r.z * a[1];
        // No motion along this axis: it either separates the boxes for good or sets no time limit.
        if (std::fabs(speed) <= 1e-6f) {
            if (std::fabs(distance) > radii)
                return -1.0f;
            continue;
        }
        // Apart (or just touching) on this axis and moving away: no contact ahead.
        if (std::fabs(distance) >= radii && distance * speed <= 0.0f)
            return -1.0f;
        // With distance 10, radii 4 and closing speed 3 the axis overlaps from 2 s to about 4.67
        // s. A negative speed yields the two times in reverse order, hence the swap.
        float t0 = (distance - radii) / speed, t1 = (distance + radii) / speed;
        if (t0 > t1)
            std::swap(t0, t1);
        enter = std::max(enter, t0);
        leave = std::min(leave, t1);
        if (enter > horizon || leave < enter)
            return -1.0f;
    }
    return enter;
}

bool AiBox3D::Overlaps(const AiBox3D& other) const
{
    AiVec4 a[3], b[3];
    float ea[3], eb[3];
    for (int32_t i = 0; i < 3; ++i) {
        // The rows carry the full size, so half their length is the half extent, and the direction
        // is normalised separately.
        ea[i] = AiLength3(frame.row[i]) * 0.5f;
        eb[i] = AiLength3(other.frame.row[i]) * 0.5f;
        a[i] = AiNormalise3(frame.row[i]);
        b[i] = AiNormalise3(other.frame.row[i]);
    }
    const AiVec4 d = other.frame.row[3] - frame.row[3];
    const auto separates = [&](const AiVec4& axis) {
        const float lengthSq = AiLengthSq3(axis);
        // Axes need not be unit length, since both sides of the comparison scale alike, but one of
        // almost no length proves nothing and must not separate.
        if (!(lengthSq > 1e-12f))
            return false;
        float ra = 0.0f, rb = 0.0f;
        for (int32_t i = 0; i < 3; ++i) {
            ra += ea[i] * std::fabs(AiDot3(a[i], axis));
            rb += eb[i] * std::fabs(AiDot3(b[i], axis));
        }
        return std::fabs(AiDot3(d, axis)) > ra + rb;
    };
    bool parallel = false;
    for (int32_t i = 0; i < 3; ++i) {
        if (separates(a[i]) || separates(b[i]))
            return false;
        for (int32_t j = 0; j < 3; ++j)
            parallel = parallel || std::fabs(AiDot3(a[i], b[j])) > 0.999f;
    }
    // Edge cross products are needed only when no two axes nearly line up. With a parallel pair
    // the problem reduces to a flat one that the face axes settle, and some cross products would
    // be close to zero.
    if (!parallel) {
        for (int32_t i = 0; i < 3; ++i)
            for (int32_t j = 0; j < 3; ++j)
                if (separates(AiCross3(a[i], b[j])))
                    return false;
    }
    return true;
}

float AiVehicleSweptContact(const AiVehicle& vehicle, const AiVehicle& other, float horizon)
{
    AiBox2D a = GeometryVehicleBox(vehicle), b = GeometryVehicleBox(other);
    const float t = a.SweepContact(vehicle.velocity, b, other.velocity, horizon);
    if (t < 0.0f)
        return -1.0f;
    // The second sweep starts from centres moved by half the motion up to the contact time and
    // serves only to confirm the hit. The time returned is still the first one, measured from the
    // present positions.
    a.centreX += vehicle.motion.x * t * 0.5f;
    a.centreZ += vehicle.motion.z * t * 0.5f;
    b.centreX += other.motion.x * t * 0.5f;
    b.centreZ += other.motion.z * t * 0.5f;
    return a.SweepContact(vehicle.velocity, b, other.velocity, horizon) < 0.0f ? -1.0f : t;
}
