/*
 * Turns a list of route points into cubic curves and sails a boat along them by a loop parameter
 * running from 0 to 1. AddPoint stores a point at each even element and an empty segment after it;
 * Build then fills the segments and the table of cumulative length fractions, on which placing and
 * sailing rely. PlaceAt puts the boat on an element, Advance updates its speed, parameter and
 * element once a frame, and Place turns that state into a matrix. PickHornBoat stands apart and
 * only compares distances.
 */
#include "world/boat_path.h"

#include "core/logger.h"
#include "world/path_curve.h"

#include <algorithm>
#include <cmath>

namespace {

Vec4 BoatNormalised(const Vec4& v)
{
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return l > 0.0f ? Vec4{v.x / l, v.y / l, v.z / l, 0.0f} : Vec4{0, 0, 0, 0};
}

Vec4 BoatPointOf(const BoatPathElement& e)
{
    return Vec4{e.x, e.y, e.z, 1.0f};
}

bool BoatSegmentIndex(uint32_t i)
{
    return (i & 1u) != 0;
}

} // namespace

void BoatPath::AddPoint(const Vec4& position, int32_t routeKind, float wait)
{
    // Both new elements must fit, so the 40 elements hold 20 points and a further point is dropped
    // without notice.
    if (elements.size() + 2 > kMaxElements)
        return;
    const int32_t mode = routeKind;
    ASSERT_ONCE(mode <= 2);
    BoatPathElement point;
    // Route kinds sit one below the element kinds because 0 is taken by segments: route kind 1
    // becomes kStop, which is 2. A negative kind becomes a plain point too.
    point.kind = routeKind >= 0 && routeKind <= 2 ? routeKind + 1 : BoatPathElement::kPoint;
    point.x = position.x;
    point.y = position.y;
    point.z = position.z;
    point.wait = wait;
    elements.push_back(point);
    elements.push_back(BoatPathElement());
}

// Each segment is a Bezier curve whose inner control points lie a third of the chord length from
// its ends, along the headings there, so neighbouring segments meet without a kink. With fewer
// than three points on a closed route, or two on an open one, nothing is changed.
void BoatPath::Build(bool closed, const BoatPath* source)
{
    const uint32_t count = uint32_t(elements.size());
    const uint32_t n = count / 2;
    if ((closed && count < 6) || (!closed && count < 4))
        return;
    auto p = [&](uint32_t i) { return BoatPointOf(elements[2 * i]); };
    auto kindOf = [&](uint32_t i) { return elements[2 * i].kind; };
    // On a closed route this is the direction from the last point to the second, the same rule the
    // last segment's end follows, so the seam is smooth as well.
    Vec4 start = closed ? BoatNormalised(p(1) - p(n - 1)) : BoatNormalised(p(1) - p(0));
    const uint32_t segments = closed ? n : n - 1;
    for (uint32_t i = 0; i < segments; ++i) {
        const uint32_t next = (i + 1) % n;
        const Vec4 chord = p(next) - p(i);
        const float d = std::sqrt(chord.x * chord.x + chord.y * chord.y + chord.z * chord.z);
        Vec4 end;
        bool turned = false;
        // An open route has no point beyond its last one to aim at, so the final segment ends
        // along its own chord.
        const bool last = !closed && i + 2 >= n;
        if (last) {
            end = d > 0.0f ? Vec4{chord.x / d, chord.y / d, chord.z / d, 0} : Vec4{};
        } else if (kindOf(next) == BoatPathElement::kReverse || kindOf((i + 2) % n) == BoatPathElement::kReverse) {
            end = d > 0.0f ? Vec4{chord.x / d, chord.y / d, chord.z / d, 0} : Vec4{};
            turned = true;
        } else {
            end = BoatNormalised(p((i + 2) % n) - p(i));
        }
        BoatPathElement& s = elements[2 * i + 1];
        const Vec4 a = p(i), b = p(next);
        s.kind = BoatPathElement::kSegment;
        s.y = a.y;
        s.cx[0] = a.x, s.cz[0] = a.z;
        s.cx[1] = a.x + start.x * d / 3, s.cz[1] = a.z + start.z * d / 3;
        s.cx[2] = b.x - end.x * d / 3, s.cz[2] = b.z - end.z * d / 3;
        s.cx[3] = b.x, s.cz[3] = b.z;
        // After a turn the next segment leaves against the heading of arrival, which makes the
        // path double back.
        start = turned ? Vec4{-end.x, -end.y, -end.z, 0} : end;
    }
    // The segment after an open route's last point leads nowhere. Marked as a point it adds no
    // length, and Advance steps straight over it.
    if (!closed)
        elements[count - 1].kind = BoatPathElement::kPoint;
    // The source must be built already and have the same elements, since its fractions are looked
    // up by this path's element indices.
    if (source) {
        length = source->length;
        cumulative = source->cumulative;
        return;
    }
    std::vector<float> lengths(count, 0.0f);
    length = 0.0f;
    for (uint32_t j = 0; j < count; ++j)
        if (BoatSegmentIndex(j) && elements[j].kind == BoatPathElement::kSegment) {
            const BoatPathElement& s = elements[j];
            PathCurve curve{{Vec4{s.cx[0], s.y, s.cz[0], 1}, Vec4{s.cx[1], s.y, s.cz[1], 1},
                            Vec4{s.cx[2], s.y, s.cz[2], 1}, Vec4{s.cx[3], s.y, s.cz[3], 1}}};
            lengths[j] = curve.ApproxLength(0.1f);
            length += lengths[j];
        }
    // Entry j is the share of the length lying before element j, so points have no width and the
    // two extra entries stay at 1. Three segments of 100, 200 and 100 units give 0, 0, 0.25, 0.25,
    // 0.75, 0.75, 1, 1.
    cumulative.assign(count + 2, 1.0f);
    float sum = 0.0f;
    for (uint32_t j = 0; j < count; ++j) {
        cumulative[j] = length > 0.0f ? sum / length : 0.0f;
        sum += lengths[j];
    }
}

void BoatPath::EvaluateSegment(uint32_t i, float at, Vec4* position, Vec4* heading) const
{
    const BoatPathElement& s = elements[i];
    const float span = GetCumulative(i + 1) - GetCumulative(i);
    const float t = span > 0.0f ? (at - GetCumulative(i)) / span : 0.0f;
    const Vec4 q[4] = {Vec4{s.cx[0], s.y, s.cz[0], 1}, Vec4{s.cx[1], s.y, s.cz[1], 1}, Vec4{s.cx[2], s.y, s.cz[2], 1},
                       Vec4{s.cx[3], s.y, s.cz[3], 1}};
    PathCurve curve{{q[0], q[1], q[2], q[3]}};
    *position = curve.PointAt(t);
    *heading = PathCurve::UnitTangent(q, t);
}

void BoatPath::PlaceAt(float u0)
{
    u = u0;
    const uint32_t count = GetElementCount();
    index = count ? count - 1 : 0;
    // With the fractions 0, 0, 0.25, 0.25, 0.75, 0.75 a u of 0.5 first fits at j = 4 and gives
    // segment 3, while 0.9 fits none and keeps the last element.
    for (uint32_t j = 2; j < count; ++j)
        if (u <= GetCumulative(j)) {
            index = j - 1;
            break;
        }
}

float BoatPath::TargetSpeed() const
{
    const uint32_t count = GetElementCount();
    if (count == 0)
        return 0.0f;
    if (elements[index].kind == BoatPathElement::kStop)
        return 0.0f;
    const int32_t next = elements[(index + 1) % count].kind;
    if (next != BoatPathElement::kStop && next != BoatPathElement::kReverse)
        return cruiseSpeed;
    for (uint32_t j = 2; j < count + 2; ++j)
        if (u <= GetCumulative(j)) {
            const float span = GetCumulative(j) - GetCumulative(j - 1);
            const float e = span > 0.0f ? (u - GetCumulative(j - 1)) / span : 0.0f;
            // At a cruise speed of 10 this gives 7.5 halfway along the segment and 0.975, raised
            // to 1, at 95 percent. Without the floor the boat would creep ever slower and might
            // not reach the point.
            return std::max(1.0f, (1.0f - e * e) * cruiseSpeed);
        }
    return std::max(1.0f, cruiseSpeed);
}

void BoatPath::Advance(float dt)
{
    const uint32_t count = GetElementCount();
    if (count == 0)
        return;
    timeAtElement += dt;
    const float target = TargetSpeed();
    // Speed changes by at most one unit per second for each second, both up and down.
    speed += std::clamp(target - speed, -dt, dt);
    if (length > 0.0f) {
        u += speed * dt / length;
        // The overshoot is dropped, and the loop below then carries index from the last element
        // round to the first.
        if (u >= 1.0f)
            u = 0.0f;
    }
    // Walks on until an element holds the boat; the bound ends the walk when none does.
    for (uint32_t step = 0; step < 2 * count; ++step) {
        const BoatPathElement& e = elements[index];
        if (e.kind == BoatPathElement::kSegment) {
            if (GetCumulative(index) <= u && u <= GetCumulative(index + 1))
                break;
        } else if (e.kind == BoatPathElement::kStop) {
            // The time restarts on arrival, so even a wait of 0 holds the boat for the rest of
            // this frame. Speed was zeroed on arrival and TargetSpeed keeps it there, so u stands
            // still meanwhile.
            if (e.wait >= timeAtElement)
                break;
        } else if (e.kind != BoatPathElement::kPoint && e.kind != BoatPathElement::kReverse) {
            break;
        }
        index = (index + 1) % count;
        timeAtElement = 0.0f;
        if (elements[index].kind == BoatPathElement::kStop)
            speed = 0.0f;
    }
}

bool BoatPath::Place(Matrix44* matrix) const
{
    const uint32_t count = GetElementCount();
    if (count == 0)
        return false;
    uint32_t used = index;
    Vec4 position, heading;
    if (elements[index].kind == BoatPathElement::kStop) {
        used = (index + 1) % count;
        const BoatPathElement& s = elements[used];
        const Vec4 q[4] = {Vec4{s.cx[0], s.y, s.cz[0], 1}, Vec4{s.cx[1], s.y, s.cz[1], 1},
                           Vec4{s.cx[2], s.y, s.cz[2], 1}, Vec4{s.cx[3], s.y, s.cz[3], 1}};
        position = q[0];
        heading = PathCurve::UnitTangent(q, 0.0f);
    } else if (elements[index].kind == BoatPathElement::kSegment) {
        EvaluateSegment(index, u, &position, &heading);
    } else {
        return false;
    }
    if (elements[(used + 1) % count].kind == BoatPathElement::kReverse)
        heading = Vec4{-heading.x, -heading.y, -heading.z, 0.0f};
    const Vec4 f = BoatNormalised(heading);
    const Vec4 up{0, 1, 0, 0};
    // Right is up cross forward, and the second row is forward cross right. A heading straight up
    // or down leaves no right axis, and the matrix then stays untouched.
    const Vec4 r = BoatNormalised(Vec4{up.y * f.z - up.z * f.y, up.z * f.x - up.x * f.z, up.x * f.y - up.y * f.x, 0});
    const Vec4 u2 = BoatNormalised(Vec4{f.y * r.z - f.z * r.y, f.z * r.x - f.x * r.z, f.x * r.y - f.y * r.x, 0});
    auto empty = [](const Vec4& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; };
    if (empty(f) || empty(r) || empty(u2))
        return false;
    matrix->row[0] = r;
    matrix->row[1] = u2;
    matrix->row[2] = f;
    matrix->row[3] = Vec4{position.x, position.y, position.z, 1.0f};
    return true;
}

int32_t PickHornBoat(const std::vector<Vec4>& boats, const Vec4& listener)
{
    int32_t best = -1;
    // This is 2000 squared, as distances are compared without a root. The strict test keeps the
    // earlier of two equally near boats.
    float nearest = 4000000.0f;
    for (size_t i = 0; i < boats.size(); ++i) {
        const float dx = boats[i].x - listener.x, dz = boats[i].z - listener.z;
        const float w = dx * dx + dz * dz;
        if (w < nearest) {
            nearest = w;
            best = int32_t(i);
        }
    }
    return best;
}
