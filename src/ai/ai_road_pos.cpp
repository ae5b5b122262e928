/*
 * Evaluates cubic Bezier road pieces and moves positions along them in either travel direction. An
 * AiRoadPos names a segment, a piece and a t that grows from 0 to 1 in the direction of travel, so
 * a backward position mirrors it to reach the curve. Points, frames and slopes are built on the
 * Bezier functions, with lateral offsets and heights from the segment's lane profile. Advance
 * measures with AiRoadPath and changes piece with StepPiece, while AiRoadKnotCursor walks the same
 * road from knot to knot.
 */
#include "ai/ai_road_pos.h"

#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"

#include <algorithm>
#include <cmath>

// ---- Bezier pieces ----

AiVec4 AiBezierEvaluate(const AiRoadSegment* segment, int32_t piece, float u)
{
    if (!segment)
        return AiPoint(0, 0, 0);
    AiVec4 p[4];
    segment->ControlPoints(piece, p);
    float v = 1.0f - u;
    AiVec4 r = p[0] * (v * v * v) + p[1] * (3.0f * u * v * v) + p[2] * (3.0f * u * u * v) + p[3] * (u * u * u);
    r.w = 1.0f;
    return r;
}

AiVec4 AiBezierDerivative(const AiRoadSegment* segment, int32_t piece, float u)
{
    if (!segment)
        return {};
    AiVec4 p[4];
    segment->ControlPoints(piece, p);
    float v = 1.0f - u;
    // The derivative is taken by u, so its length is metres per unit of u, which
    // AiRoadPiece::ArcLength integrates. The w of 0 marks a direction, as 1 marks a point.
    AiVec4 r = (p[1] - p[0]) * (3.0f * v * v) + (p[2] - p[1]) * (6.0f * u * v) + (p[3] - p[2]) * (3.0f * u * u);
    r.w = 0.0f;
    return r;
}

AiVec4 AiBezierMidpoint(const AiRoadSegment* segment, int32_t piece)
{
    if (!segment)
        return AiPoint(0, 0, 0);
    AiVec4 p[4];
    segment->ControlPoints(piece, p);
    // The cubic weights at u = 0.5, worked out in advance: 1/8, 3/8, 3/8, 1/8.
    AiVec4 r = p[0] * 0.125f + p[1] * 0.375f + p[2] * 0.375f + p[3] * 0.125f;
    r.w = 1.0f;
    return r;
}

// The lateral axis is the horizontal direction of increasing u turned a quarter, whichever way
// anyone travels. On a piece running towards +z a positive lateral moves the point towards -x.
// Height is added straight up, not along the road's normal.
AiVec4 AiBezierOffsetPoint(const AiRoadSegment* segment, int32_t piece, float u, float lateral, float height)
{
    AiVec4 p = AiBezierEvaluate(segment, piece, u);
    AiVec4 d = AiBezierDerivative(segment, piece, u);
    float horizontal = std::sqrt(d.x * d.x + d.z * d.z);
    // A piece that runs straight up has no horizontal direction: no lateral offset then.
    if (horizontal > 0.0f) {
        float ex = d.x / horizontal, ez = d.z / horizontal;
        p.x += lateral * -ez;
        p.z += lateral * ex;
    }
    p.y += height;
    return p;
}

AiVec4 AiBezierUnitTangent(const AiVec4 q[4], float u)
{
    float v = 1.0f - u;
    // The common factor 3 of the derivative is left out because the result is normalised anyway.
    // Coinciding control points can make the sum zero, and then a zero vector is returned.
    AiVec4 r = (q[1] - q[0]) * (v * v) + (q[2] - q[1]) * (2.0f * u * v) + (q[3] - q[2]) * (u * u);
    float length = AiLength3(r);
    if (!(length > 0.0f))
        return {};
    return AiDirection(r.x / length, r.y / length, r.z / length);
}

// ---- positions ----

const AiRoadSegment* AiRoadPos::Segment() const { return road ? road->Segment(segment) : nullptr; }

// The start is meant in the travel direction: going backward it is the last piece of the last
// segment, still with t = 0.
void AiRoadPos::SetAtRoadStart(AiRoad* r, bool fwd)
{
    road = r;
    forward = fwd ? 1 : 0;
    t = 0.0f;
    if (fwd || !r || r->SegmentCount() == 0) {
        segment = 0;
        piece = 0;
    } else {
        segment = r->SegmentCount() - 1;
        piece = r->LastSegment()->LastPiece();
    }
}

void AiRoadPos::SetAtRoadEnd(AiRoad* r, bool fwd)
{
    road = r;
    forward = fwd ? 1 : 0;
    t = 1.0f;
    if (!fwd || !r || r->SegmentCount() == 0) {
        segment = 0;
        piece = 0;
    } else {
        segment = r->SegmentCount() - 1;
        piece = r->LastSegment()->LastPiece();
    }
}

// Moves to the neighbouring piece and leaves t alone, which Advance relies on. At either end of
// the road it returns false with the position unchanged.
bool AiRoadPos::StepPiece(bool backwards)
{
    const AiRoadSegment* s = Segment();
    if (!s)
        return false;
    bool higher = (forward != 0) != backwards;
    if (higher) {
        if (piece < s->LastPiece()) {
            ++piece;
            return true;
        }
        if (segment >= road->SegmentCount() - 1)
            return false;
        ++segment;
        piece = 0;
        return true;
    }
    if (piece > 0) {
        --piece;
        return true;
    }
    if (segment <= 0)
        return false;
    --segment;
    piece = road->Segment(segment)->LastPiece();
    return true;
}

// Moves by x metres, negative meaning against the travel direction. When the road is too short it
// returns false and leaves the position at the road's end on that side.
bool AiRoadPos::Advance(float x, bool useRoadPath)
{
    if (std::fabs(x) < 0.001f)
        return true;
    const AiRoadPath* path = useRoadPath && road ? AiGetRoadPath(road) : nullptr;
    const bool ahead = x >= 0.0f;
    const float distance = std::fabs(x);
    const float c = AiRoadPath::DistanceAlong(path, ahead, *this);
    const float t0 = t;
    // Puts t at the piece's far end to measure e, the distance available before the piece must
    // change.
    t = ahead ? 1.0f : 0.0f;
    float e = AiRoadPath::DistanceAlong(path, ahead, *this) - c;
    if (e >= distance) {
        // Within a piece t is taken as proportional to distance. From t0 = 0.25 with 30 m left, a
        // 10 m move gives 0.25 + 0.75 / 30 * 10 = 0.5.
        t = ahead ? t0 + (1.0f - t0) / e * distance : t0 - t0 / e * distance;
        return true;
    }
    // Straight-line distances can shrink while moving along a bend, so the move is given up and t
    // restored.
    if (e < 0.0f) {
        t = t0;
        return false;
    }
    for (;;) {
        if (!StepPiece(!ahead))
            return false;
        float f = AiRoadPath::DistanceAlong(path, ahead, *this) - c;
        if (f >= distance) {
            // Here e is the distance to the near end of this piece and f to its far end. With e =
            // 30, f = 50 and distance 35, w is 0.25; moving backward it counts down from t = 1,
            // giving 0.75.
            float w = (distance - e) / (f - e);
            t = ahead ? w : 1.0f - w;
            return true;
        }
        e = f;
    }
}

bool AiRoadPos::IsOnFirstPiece() const
{
    if (!road || road->SegmentCount() == 0)
        return false;
    if (forward)
        return segment == 0 && piece == 0;
    return segment == road->SegmentCount() - 1 && piece == road->LastSegment()->LastPiece();
}

bool AiRoadPos::IsOnLastPiece() const
{
    if (!road || road->SegmentCount() == 0)
        return false;
    if (!forward)
        return segment == 0 && piece == 0;
    return segment == road->SegmentCount() - 1 && piece == road->LastSegment()->LastPiece();
}

bool AiRoadPos::IsOnSegmentLastPiece() const
{
    const AiRoadSegment* s = Segment();
    if (!s)
        return false;
    return forward ? piece == s->LastPiece() : piece == 0;
}

bool AiRoadPos::IsBehind(const AiRoadPos& o) const
{
    if (!road || road != o.road || forward != o.forward)
        return false;
    if (segment == o.segment) {
        // Since t grows with travel, the same comparison serves both directions, unlike the piece
        // and segment numbers below. Equal positions are not behind each other.
        if (piece == o.piece)
            return o.t > t;
        return forward ? piece < o.piece : piece > o.piece;
    }
    return forward ? segment < o.segment : segment > o.segment;
}

// The tolerance is in units of t, not metres, and points on either side of a piece boundary never
// count as near.
bool AiRoadPos::IsNear(const AiRoadPos& o, float tolerance) const
{
    if (!road || !o.road || road->id != o.road->id || segment != o.segment || piece != o.piece)
        return false;
    if (forward == o.forward)
        return std::fabs(t - o.t) <= tolerance;
    // Opposite directions see mirrored values: t = 0.3 one way and 0.7 the other are the same
    // point.
    return std::fabs(1.0f - t - o.t) <= tolerance;
}

// Interpolates in b's travel direction, which the result also takes. For different pieces the path
// is the rest of a's piece plus the start of b's, so b's piece has to be the next one after a's.
// With a.t = 0.75, b.t = 0.5 and x = 0.5, c is 0.25 and s is 0.375, which lands on b's piece at
// 0.125.
AiRoadPos AiRoadPos::Lerp(const AiRoadPos& a, const AiRoadPos& b, float x)
{
    if (!a.road || !b.road || a.road->id != b.road->id)
        return a;
    float ta = a.forward == b.forward ? a.t : 1.0f - a.t;
    AiRoadPos r = b;
    if (a.segment == b.segment && a.piece == b.piece) {
        r.t = ta + (b.t - ta) * x;
        return r;
    }
    float c = 1.0f - ta;
    float s = (c + b.t) * x;
    if (s > c) {
        r.t = s - c;
        return r;
    }
    r.road = a.road;
    r.segment = a.segment;
    r.piece = a.piece;
    r.t = ta + s;
    return r;
}

AiVec4 AiRoadPos::GetTangent() const
{
    const AiRoadSegment* s = Segment();
    if (forward)
        return AiNormalise3(AiBezierDerivative(s, piece, t));
    // Backward travel reads the curve at the mirrored parameter and flips the result, so the
    // tangent points where the traveller is heading.
    return -AiNormalise3(AiBezierDerivative(s, piece, 1.0f - t));
}

// Builds a right-angled frame from the tangent: row 0 is horizontal, row 1 is the up vector tilted
// with the slope, row 2 is the travel direction and row 3 the lane point. On failure, as on a
// vertical piece, the caller is left with the identity.
bool AiRoadPos::GetFrame(AiFrame* out, int32_t lane) const
{
    *out = AiFrame::Identity();
    const AiRoadSegment* s = Segment();
    if (!s)
        return false;
    AiVec4 c;
    if (t != 0.0f) {
        c = GetTangent();
    } else {
        AiVec4 p[4];
        s->ControlPoints(piece, p);
        // At t = 0 the tangent follows the first control-point edge in the travel direction, which
        // for backward travel runs from p[3] to p[2].
        c = AiNormalise3(forward ? p[1] - p[0] : p[2] - p[3]);
    }
    float f2 = c.x * c.x + c.z * c.z;
    if (!(f2 > 0.0f))
        return false;
    float f = std::sqrt(f2);
    out->row[0] = AiDirection(c.z / f, 0.0f, -c.x / f);
    out->row[1] = AiDirection(-c.y * c.x / f, f, -c.y * c.z / f);
    out->row[2] = AiDirection(c.x, c.y, c.z);
    out->row[3] = GetLanePoint(lane);
    return true;
}

AiVec4 AiRoadPos::GetLanePoint(int32_t lane) const
{
    const AiRoadSegment* s = Segment();
    if (!s)
        return AiPoint(0, 0, 0);
    // Lane -1 stands for the road's centre line, raised by 0.2, and needs no lane profile.
    if (lane == -1)
        return GetOffsetPoint(0.0f, 0.2f);
    float lateral = 0.0f, height = 0.0f;
    if (s->laneProfile)
        s->laneProfile->GetLaneCentre(forward != 0, lane, &lateral, &height);
    return GetOffsetPoint(lateral, height);
}

AiVec4 AiRoadPos::GetOffsetPoint(float lateral, float height) const
{
    return AiBezierOffsetPoint(Segment(), piece, BezierParameter(), lateral, height);
}

AiVec4 AiRoadPos::GetSurfacePoint(float x) const
{
    const AiRoadSegment* s = Segment();
    if (!s)
        return AiPoint(0, 0, 0);
    float lateral = 0.0f, height = 0.0f;
    if (s->laneProfile)
        s->laneProfile->SampleCrossSection(x, &lateral, &height);
    return GetOffsetPoint(lateral, height);
}

AiVec4 AiRoadPos::GetBankedSurfacePoint(float x) const
{
    const AiRoadSegment* s = Segment();
    if (!s)
        return AiPoint(0, 0, 0);
    float lateral = 0.0f, height = 0.0f;
    if (s->laneProfile)
        s->laneProfile->SampleCrossSection(x, &lateral, &height);
    // Bank is the rise per metre of lateral offset: a bank of 0.05 at 4 m across adds 0.2 m.
    return GetOffsetPoint(lateral, height + GetBank() * lateral);
}

// Follows the travel direction, so for backward travel it points opposite to the positive lateral
// of GetOffsetPoint. It is also the negative of row 0 of GetFrame.
AiVec4 AiRoadPos::GetSideVector() const
{
    AiVec4 c = GetTangent();
    float h = std::sqrt(c.x * c.x + c.z * c.z);
    if (!(h > 0.0f))
        return {};
    return AiDirection(-c.z / h, 0.0f, c.x / h);
}

float AiRoadPos::GetGrade() const
{
    AiVec4 c = GetTangent();
    float h = std::sqrt(c.x * c.x + c.z * c.z);
    if (h < 0.0001f)
        return 0.0f;
    // Rise over horizontal run, positive when climbing in the travel direction. A tangent of (0,
    // 0.6, 0.8) gives 0.75, which is limited to 0.5.
    return std::clamp(c.y / h, -0.5f, 0.5f);
}

float AiRoadPos::GetBank() const
{
    const AiRoadSegment* s = Segment();
    if (!s)
        return 0.0f;
    float u = BezierParameter();
    // The clamp keeps both knots p and p + 1 inside the segment.
    int32_t p = std::clamp(piece, 0, s->LastPiece());
    return u * s->KnotBank(p + 1) + (1.0f - u) * s->KnotBank(p);
}

float AiRoadPos::GetHeadingAtJunction(const AiJunction* junction) const
{
    if (!road || !junction)
        return 0.0f;
    bool isStart = road->start == junction, isEnd = road->end == junction;
    // A loop road meets the same junction at both ends, so the end nearer to this position in a
    // straight line decides, with a tie going to the road's end.
    if (isStart && isEnd) {
        AiVec4 centre = GetOffsetPoint(0.0f, 0.0f);
        bool nearFirst = AiDistanceSq3(centre, road->FirstKnot()) < AiDistanceSq3(centre, road->LastKnot());
        return AiDecodeHeading(nearFirst ? road->startHeading : road->endHeading);
    }
    if (isStart)
        return AiDecodeHeading(road->startHeading);
    if (isEnd)
        return AiDecodeHeading(road->endHeading);
    return 0.0f;
}

// ---- knot cursor ----

const AiRoadSegment* AiRoadKnotCursor::Segment() const { return detail ? detail->Segment(segment) : nullptr; }

AiVec4 AiRoadKnotCursor::Point() const
{
    const AiRoadSegment* s = Segment();
    return s ? s->Knot(knot) : AiPoint(0, 0, 0);
}

// Knots are numbered from 0 to PieceCount inclusive, one more than the pieces, so backward travel
// starts at PieceCount.
void AiRoadKnotCursor::SetAtRoadStart(AiRoad* r, bool fwd)
{
    road = r;
    detail = r ? r->detail : nullptr;
    forward = fwd ? 1 : 0;
    if (fwd || !detail) {
        segment = 0;
        knot = 0;
    } else {
        segment = detail->segmentCount - 1;
        knot = detail->Segment(segment)->PieceCount();
    }
}

// A segment change visits the last knot of one segment and then knot 0 of the next as separate
// steps. Returns false at the road's end, leaving the cursor in place.
bool AiRoadKnotCursor::Step(bool backwards)
{
    const AiRoadSegment* s = Segment();
    if (!s)
        return false;
    bool higher = (forward != 0) != backwards;
    if (higher) {
        if (knot < s->PieceCount()) {
            ++knot;
            return true;
        }
        if (segment >= detail->segmentCount - 1)
            return false;
        ++segment;
        knot = 0;
        return true;
    }
    if (knot > 0) {
        --knot;
        return true;
    }
    if (segment <= 0)
        return false;
    --segment;
    knot = detail->Segment(segment)->PieceCount();
    return true;
}

bool AiRoadKnotCursor::IsRoadFirst() const
{
    // Without geometry the cursor counts as both first and last, so a walk that tests for either
    // stops at once.
    if (!detail)
        return true;
    if (forward)
        return segment == 0 && knot == 0;
    return segment == detail->segmentCount - 1 && knot == detail->Segment(segment)->PieceCount();
}

bool AiRoadKnotCursor::IsRoadLast() const
{
    if (!detail)
        return true;
    if (!forward)
        return segment == 0 && knot == 0;
    return segment == detail->segmentCount - 1 && knot == detail->Segment(segment)->PieceCount();
}
