/*
 * Finds the road nearest to a world point and the place on that road. FindNearestRoad gathers
 * candidates from the grid by their knots and lets a projection onto each decide; without a grid
 * or a candidate it scans the whole map. A projection picks the nearest knot and refines it by a
 * numeric search on the Bezier pieces beside it. The composite queries chain these steps on the
 * loaded map and add a lane profile, a frame or a discovery state.
 */
#include "ai/ai_road_lookup.h"

#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"
#include "ai/gs_ai.h"
#include "player_data/saved_road_discovery.h"

#include <algorithm>
#include <cmath>

namespace {

// Half the side of the square searched around the point. The knot limit below is its square, 500 *
// 500 = 250000, because knot distances are compared squared.
constexpr float kLookupWindow = 500.0f;
constexpr float kLookupKnotLimitSq = 250000.0f;
constexpr float kLookupFar = 1e10f;

// One road met in the grid, with its best segment so far. The list is kept in descending knot
// distance, so the head is the farthest candidate and the one to give up when the records run out.
struct LookupCandidate {
    AiRoad* road = nullptr;
    uint32_t segment = 0;
    float knotDistance = 0.0f;
    float projectedDistance = 0.0f;
    LookupCandidate* next = nullptr;
};

// A road passes when it is accessible and at least one of its segments is not undiscovered; a road
// without segments fails.
bool LookupRoadPassesFilter(const SavedRoadDiscovery* record, const AiRoad* road)
{
    if (!SavedRoadDiscovery::IsRoadAccessible(road->id))
        return false;
    for (int32_t s = 0; s < road->SegmentCount(); ++s) {
        if (!SavedRoadDiscovery::IsSegmentUndiscovered(record, road->id, uint32_t(s)))
            return true;
    }
    return false;
}

// Works in squared distances and gives the passed best back unchanged when no knot is nearer.
float LookupNearestKnotSq(const AiRoad* road, const AiVec4& p, float best)
{
    for (int32_t s = 0; s < road->SegmentCount(); ++s) {
        const AiRoadSegment* segment = road->Segment(s);
        for (int32_t k = 0; k <= segment->PieceCount(); ++k)
            best = std::min(best, AiDistanceSq3(segment->Knot(k), p));
    }
    return best;
}

// Evaluates the cubic with its height forced to 0; at s = 0.5 the four weights are 1/8, 3/8, 3/8
// and 1/8.
AiVec4 LookupBezierXZ(const AiVec4 q[4], float s)
{
    float v = 1.0f - s;
    AiVec4 r = q[0] * (v * v * v) + q[1] * (3.0f * s * v * v) + q[2] * (3.0f * s * s * v) + q[3] * (s * s * s);
    return AiPoint(r.x, 0.0f, r.z);
}

// Newton-like search of the parameter of the piece nearest to p in x and z.
bool LookupSolveClosest(const AiVec4 q[4], const AiVec4& p, float* result)
{
    const AiVec4 d0 = q[1] - q[0], d1 = q[2] - q[1], d2 = q[3] - q[2];
    // g and d bracket the answer, at first the whole piece 0..1. e and f hold the value of w found
    // at those bounds and stay 0 until a bound has been tested.
    float s = 0.5f, g = 0.0f, d = 1.0f, e = 0.0f, f = 0.0f;
    for (int32_t iteration = 0; iteration < 10; ++iteration) {
        s = std::clamp(s, g, d);
        const AiVec4 m = p - LookupBezierXZ(q, s);
        const float mm = m.x * m.x + m.y * m.y + m.z * m.z + m.w * m.w;
        if (mm < 0.01f)
            break;
        // Quadratic weights on the control point differences give a third of the curve's
        // derivative, so w comes out as three times the Gauss-Newton step. The limits on the step
        // below hold that in check.
        const float a = (1.0f - s) * (1.0f - s), b = 2.0f * s * (1.0f - s), c = s * s;
        const float dx = a * d0.x + b * d1.x + c * d2.x;
        const float dz = a * d0.z + b * d1.z + c * d2.z;
        const float v = dx * dx + dz * dz;
        // Coinciding control points can make the derivative vanish, and w divides by its square.
        if (v < 0.01f)
            break;
        const float w = (m.x * dx + m.z * dz) / v;
        // The quotient is the cosine of the angle between the offset and the tangent. Near 0 they
        // are perpendicular, which is the condition for a nearest point.
        if (std::fabs(w * v) / std::sqrt(mm * v) < 0.0001f)
            break;
        float scale = 1.0f;
        // A positive w puts the answer further along, so s becomes the lower bound. The scale
        // turns the step into a secant step and must be taken before e and g are replaced. From s
        // = 0.5 with w = 0.05 the next guess is 0.55; if w is 0.02 there, the scale is 0.05 / 0.03
        // = 1.67 and the step 0.033.
        if (w > 0.0f && g <= s) {
            if (e != 0.0f && e > w + 0.01f)
                scale = (s - g) / (e - w);
            // Still pulled onwards at the end of the piece: the nearest point is not inside it,
            // and the caller may try the neighbour.
            if (s >= 1.0f) {
                *result = 1.0f;
                return false;
            }
            e = w;
            g = s;
        } else if (w < 0.0f && d >= s) {
            // The mirror case: w is negative here, s becomes the upper bound, and a pull past the
            // start fails the piece.
            if (f != 0.0f && f < w - 0.01f)
                scale = (d - s) / (w - f);
            if (s <= 0.0f) {
                *result = 0.0f;
                return false;
            }
            f = w;
            d = s;
        }
        // With both bounds tested the guess splits the bracket by the two values: g = 0.5, d =
        // 0.6, e = 0.03 and f = -0.01 give 0.5 + 0.1 * 0.75 = 0.575. The 0.1..0.9 limit keeps the
        // guess off the bounds so that the bracket goes on shrinking. Until then a step is at most
        // 0.1, so five steps lead from the middle to an end, well within the ten iterations.
        if (e * f != 0.0f)
            s = g + (d - g) * std::clamp(e / (e - f), 0.1f, 0.9f);
        else
            s = s + std::clamp(scale * w, -0.1f, 0.1f);
    }
    *result = s;
    return true;
}

// The outputs are written on success alone, so LookupRefineKnot can try a second piece with the
// same arguments.
bool LookupSolvePiece(AiRoad* road, int32_t segment, int32_t piece, const AiVec4& p, AiRoadPos* pos, AiVec4* point,
                      AiVec4* direction)
{
    const AiRoadSegment* s = road->Segment(segment);
    AiVec4 q[4];
    s->ControlPoints(piece, q);
    float u = 0.0f;
    if (!LookupSolveClosest(q, p, &u))
        return false;
    // The search clamps at the start of an iteration, so the step of the last one can leave u
    // slightly outside 0..1.
    u = std::clamp(u, 0.0f, 1.0f);
    *pos = AiRoadPos{road, segment, piece, 1, u};
    *point = AiBezierEvaluate(s, piece, u);
    *direction = AiNormalise3(AiBezierDerivative(s, piece, u));
    return true;
}

// Refines a knot of a forward cursor into the nearest point of the pieces on either side.
bool LookupRefineKnot(const AiRoadKnotCursor& cursor, const AiVec4& p, AiRoadPos* pos, AiVec4* point,
                      AiVec4* direction)
{
    AiRoad* road = cursor.road;
    const AiRoadSegment* segment = cursor.Segment();
    const int32_t k = segment->PieceCount();
    const int32_t segments = road->SegmentCount();
    bool hasA = false, hasB = false;
    int32_t aSeg = 0, aPiece = 0, bSeg = 0, bPiece = 0;
    // Piece A starts at the knot and piece B ends at it, across segment borders where needed. In a
    // segment of three pieces, knot 3 takes piece 0 of the next segment as A and piece 2 of its
    // own as B. The road's first knot has no B and its last knot no A.
    if (cursor.knot < k) {
        hasA = true;
        aSeg = cursor.segment;
        aPiece = cursor.knot;
    } else if (cursor.segment + 1 < segments) {
        hasA = true;
        aSeg = cursor.segment + 1;
        aPiece = 0;
    }
    if (cursor.knot > 0) {
        hasB = true;
        bSeg = cursor.segment;
        bPiece = cursor.knot - 1;
    } else if (cursor.segment > 0) {
        hasB = true;
        bSeg = cursor.segment - 1;
        bPiece = road->Segment(bSeg)->LastPiece();
    }
    if (hasA && LookupSolvePiece(road, aSeg, aPiece, p, pos, point, direction))
        return true;
    if (hasB && LookupSolvePiece(road, bSeg, bPiece, p, pos, point, direction))
        return true;
    // Neither side has its nearest point inside the piece, as on the outside of a bend or beyond a
    // road end, so the knot itself is the answer.
    const AiVec4 knot = cursor.Point();
    *point = knot;
    AiVec4 towards = knot;
    if (cursor.knot < k) {
        AiVec4 q[4];
        segment->ControlPoints(cursor.knot, q);
        towards = q[1];
    } else if (hasB) {
        // The segment has no control point after its last knot, so the incoming one is mirrored
        // through it: a knot at x = 10 with q[2] at x = 8 aims at x = 12.
        AiVec4 q[4];
        road->Segment(bSeg)->ControlPoints(bPiece, q);
        towards = knot * 2.0f - q[2];
    }
    *direction = AiNormalise3(towards - knot);
    // The same knot is named as the end of B on the road's last knot and as the start of A
    // elsewhere. The outputs are filled although the result is false; false tells the caller that
    // the point is a bare knot.
    if (cursor.IsRoadLast() || !hasA)
        *pos = AiRoadPos{road, bSeg, bPiece, 1, 1.0f};
    else
        *pos = AiRoadPos{road, aSeg, aPiece, 1, 0.0f};
    return false;
}

AiRoad* LookupFirstRoadWithGeometry(const AiRoadMap& map)
{
    for (int32_t i = 0; i < map.RoadCount(); ++i) {
        if (map.Roads()[i].detail)
            return &map.Roads()[i];
    }
    return nullptr;
}

} // namespace

// ---- projection ----

bool AiProjectOntoRoadDirect(const AiFrame& query, AiRoadPos* position, AiFrame* outFrame, bool applyBank, AiRoad* road)
{
    if (!road || !road->detail)
        return false;
    const AiVec4 p = query.Position();
    AiRoadKnotCursor cursor;
    cursor.SetAtRoadStart(road, true);
    // Two bests are kept: knots less than 2 units above or below the point, and the others. Where
    // a road passes over itself this prefers the level the point is on, even if a knot on another
    // level is closer.
    AiRoadKnotCursor nearCursor, farCursor;
    float nearBest = kLookupFar, farBest = kLookupFar;
    bool hasNear = false, hasFar = false;
    do {
        const AiVec4 d = cursor.Point() - p;
        const float l = AiLengthSq3(d);
        if (std::fabs(d.y) < 2.0f) {
            if (l < nearBest) {
                nearBest = l;
                nearCursor = cursor;
                hasNear = true;
            }
        } else if (l < farBest) {
            farBest = l;
            farCursor = cursor;
            hasFar = true;
        }
    } while (cursor.Step(false));
    // No knot is at the point's height, so the other best takes its place and there is no second
    // one left to compare.
    if (!hasNear) {
        nearCursor = farCursor;
        hasNear = hasFar;
        hasFar = false;
    }
    if (!hasNear)
        return false;
    AiVec4 point, direction;
    const bool nearOk = LookupRefineKnot(nearCursor, p, position, &point, &direction);
    // The knot at another height replaces the first result only if it refined to a point inside a
    // piece, and then only if the first did not or is farther away.
    if (hasFar) {
        AiRoadPos farPos;
        AiVec4 farPoint, farDirection;
        if (LookupRefineKnot(farCursor, p, &farPos, &farPoint, &farDirection) &&
            (!nearOk || AiDistance3(farPoint, p) < AiDistance3(point, p))) {
            *position = farPos;
            point = farPoint;
            direction = farDirection;
        }
    }
    // The position follows the query's heading. The direction has to be negated with it, or the
    // frame below would face the other way.
    if (AiDot3(position->GetTangent(), query.Forward()) < 0.0f) {
        position->Reverse();
        direction = -direction;
    }
    if (outFrame) {
        const AiVec4& c = direction;
        // A horizontal side vector at right angles to the direction: (0, 0, 1) gives (1, 0, 0),
        // and the cross product then gives (0, 1, 0) as up.
        AiVec4 s = AiDirection(c.z, 0.0f, -c.x);
        if (applyBank) {
            float bank = position->GetBank();
            if (position->forward)
                bank = -bank;
            // The bank is used as a rise per unit of side length, with its sign depending on the
            // direction of travel, so it must be read after the reversal above.
            s.y = AiLength3(s) * bank;
        }
        s = AiNormalise3(s);
        const AiVec4 up = AiCross3(c, s);
        outFrame->row[0] = AiCross3(up, c);
        outFrame->row[1] = up;
        outFrame->row[2] = AiDirection(c.x, c.y, c.z);
        outFrame->row[3] = AiPoint(point.x, point.y, point.z);
    }
    return true;
}

bool AiProjectOntoRoad(const AiFrame& query, AiRoadPos* position, AiFrame* outFrame, bool applyBank,
                       const AiRoadPath* path)
{
    return path && AiProjectOntoRoadDirect(query, position, outFrame, applyBank, path->road);
}

// ---- nearest road ----

AiRoad* AiRoadMap::FindNearestRoad(const AiVec4& p, bool noFilter) const
{
    if (!grid_)
        return FindNearestRoadAll(AiFrame::IdentityAt(p), noFilter);
    // The window is 1000 units wide, so with cells of 500 units or more it touches at most 3 by 3
    // of them.
    const AiRoadGridCell* cells[9];
    const int32_t cellCount = grid_->CollectCells(cells, 9, AiPoint(p.x - kLookupWindow, 0.0f, p.z - kLookupWindow),
                                                  AiPoint(p.x + kLookupWindow, 0.0f, p.z + kLookupWindow));
    const SavedRoadDiscovery* record = noFilter ? nullptr : SavedRoadDiscovery::Current();
    LookupCandidate records[8];
    LookupCandidate* head = nullptr;
    int32_t used = 0;
    for (int32_t c = 0; c < cellCount; ++c) {
        const AiRoadGridCellEntry* entries = cells[c]->Entries();
        for (uint32_t i = 0; i < cells[c]->entryCount; ++i) {
            AiRoad* road = entries[i].road;
            if (!road)
                continue;
            if (!noFilter && (SavedRoadDiscovery::IsSegmentUndiscovered(record, road->id, entries[i].segment) ||
                              !SavedRoadDiscovery::IsRoadAccessible(road->id)))
                continue;
            const AiRoadSegment* segment = road->Segment(int32_t(entries[i].segment));
            if (!segment)
                continue;
            float best = kLookupKnotLimitSq;
            for (int32_t k = 0; k <= segment->PieceCount(); ++k)
                best = std::min(best, AiDistanceSq3(segment->Knot(k), p));
            if (!(best < kLookupKnotLimitSq))
                continue;
            // A road appears once in the list however many of its segments are met. A nearer
            // segment takes the road's record out so that it can be put back in its new place; a
            // farther one is skipped.
            LookupCandidate** link = &head;
            while (*link && (*link)->road != road)
                link = &(*link)->next;
            LookupCandidate* record8 = nullptr;
            if (*link) {
                if (best > (*link)->knotDistance)
                    continue;
                record8 = *link;
                *link = record8->next;
            } else if (used < 8) {
                record8 = &records[used++];
            } else {
                // The eight records are in use, so a new road must beat the farthest one, whose
                // record it then takes over.
                if (!(best < head->knotDistance))
                    continue;
                record8 = head;
                head = head->next;
            }
            record8->road = road;
            record8->segment = entries[i].segment;
            record8->knotDistance = best;
            link = &head;
            // Goes past the larger distances, which keeps the list descending.
            while (*link && (*link)->knotDistance > best)
                link = &(*link)->next;
            record8->next = *link;
            *link = record8;
        }
    }
    if (!head)
        return FindNearestRoadAll(AiFrame::IdentityAt(p), noFilter);
    AiRoad* answer = head->road;
    float minimum = kLookupKnotLimitSq;
    // Knots only preselect. A long piece can pass close to the point while its knots are farther
    // off than those of another road, so the projected distance decides.
    for (LookupCandidate* c = head; c; c = c->next) {
        AiRoadPos pos;
        AiFrame frame;
        if (!AiProjectOntoRoadDirect(AiFrame::IdentityAt(p), &pos, &frame, false, c->road))
            continue;
        c->projectedDistance = AiDistanceSq3(p, frame.Position());
        if (c->projectedDistance < minimum) {
            minimum = c->projectedDistance;
            answer = c->road;
        }
    }
    return answer;
}

AiRoad* AiRoadMap::FindNearestRoadAll(const AiFrame& frame, bool noFilter) const
{
    const AiVec4 p = frame.Position();
    const SavedRoadDiscovery* record = noFilter ? nullptr : SavedRoadDiscovery::Current();
    AiRoad* answer = nullptr;
    float best = kLookupFar;
    for (int32_t i = 0; i < roadCount_; ++i) {
        AiRoad* road = &roads_[i];
        if (!road->detail || (!noFilter && !LookupRoadPassesFilter(record, road)))
            continue;
        // Roads are compared by their knots alone here, without a projection.
        float d = LookupNearestKnotSq(road, p, kLookupFar);
        if (d < best) {
            best = d;
            answer = road;
        }
    }
    if (answer)
        return answer;
    // Nothing qualifies: the first road, as long as the map has geometry at all.
    return LookupFirstRoadWithGeometry(*this) ? roads_ : nullptr;
}

AiRoad* AiRoadMap::FindNearestRoadInRadius(const AiVec4& p, float radius) const
{
    AiRoad* answer = nullptr;
    float best = kLookupFar;
    for (int32_t i = 0; i < roadCount_; ++i) {
        AiRoad* road = &roads_[i];
        if (!road->detail)
            continue;
        // The radius merely rules out roads by their first knot: a length of 300 and a radius of
        // 2000 keep those within 2300. The nearest knot is not tested against the radius again, so
        // the answer can lie outside it.
        float reach = float(road->length) + radius;
        if (AiDistanceSq3(p, road->FirstKnot()) > reach * reach)
            continue;
        float d = LookupNearestKnotSq(road, p, kLookupFar);
        if (d < best) {
            best = d;
            answer = road;
        }
    }
    return answer;
}

// ---- composite queries ----

bool AiFindNearestRoadPos(const AiVec4& point, const AiLaneProfile** outProfile, float* outDistanceSq2D,
                          bool applyBank, AiRoadLocator* outLocator)
{
    const AiRoadMap* map = AiLoadedRoadMap();
    if (!map)
        return false;
    AiRoad* road = map->FindNearestRoad(point, true);
    if (!road || !road->detail)
        return false;
    AiRoadLocator local;
    AiRoadLocator* locator = outLocator ? outLocator : &local;
    // A failed projection thus leaves an empty position in the caller's locator and not one from
    // an earlier query.
    locator->position = AiRoadPos::Empty();
    if (!AiProjectOntoRoadDirect(AiFrame::IdentityAt(point), &locator->position, &locator->frame, applyBank, road))
        return false;
    locator->t = locator->position.t;
    if (outProfile) {
        const AiRoadSegment* s = locator->position.Segment();
        *outProfile = s ? s->laneProfile : nullptr;
    }
    if (outDistanceSq2D)
        *outDistanceSq2D = AiDistanceSq2D(point, locator->frame.Position());
    return true;
}

bool AiFindNearestRoadFrame(const AiFrame& query, AiFrame* outFrame, const AiLaneProfile** outProfile, bool applyBank)
{
    const AiRoadMap* map = AiLoadedRoadMap();
    if (!map)
        return false;
    // Undiscovered and closed roads count here too. Unlike AiFindNearestRoadPos, the query keeps
    // its own heading, which decides the direction of the result.
    AiRoad* road = map->FindNearestRoad(query.Position(), true);
    const AiRoadPath* path = AiGetRoadPath(road);
    if (!path)
        return false;
    AiRoadPos position;
    if (!AiProjectOntoRoad(query, &position, outFrame, applyBank, path))
        return false;
    if (outProfile) {
        const AiRoadSegment* s = position.Segment();
        *outProfile = s ? s->laneProfile : nullptr;
    }
    return true;
}

void AiGetRoadFrameBehind(const AiVec4& point, AiFrame* outFrame, float distance)
{
    AiRoadLocator locator;
    if (AiFindNearestRoadPos(point, nullptr, nullptr, false, &locator)) {
        // The negative distance goes back against the direction the projection chose for an
        // unrotated frame at the point. Without a road the caller gets that unrotated frame
        // itself.
        locator.position.Advance(-distance, true);
        locator.position.GetFrame(outFrame, -1);
        return;
    }
    *outFrame = AiFrame::IdentityAt(point);
}

int32_t AiSnapToRoad(const AiVec4& point, AiFrame* outFrame, int32_t placementKind, bool onSurface, bool useGrid)
{
    *outFrame = AiFrame::IdentityAt(point);
    const AiRoadMap* map = AiLoadedRoadMap();
    if (!map)
        return 0;
    AiRoad* road = useGrid ? map->FindNearestRoad(point, true) : map->FindNearestRoadInRadius(point, 2000.0f);
    if (!road || !road->detail)
        return 0;
    AiRoadPos position;
    // No frame is asked for, because SnapFrame builds it after it has chosen a side and moved the
    // position.
    if (!AiProjectOntoRoadDirect(AiFrame::IdentityAt(point), &position, nullptr, false, road))
        return 0;
    position.SnapFrame(point, outFrame, placementKind, onSurface);
    if (SavedRoadDiscovery::IsSegmentUndiscovered(SavedRoadDiscovery::Current(), road->id, uint32_t(position.segment)))
        return 1;
    return SavedRoadDiscovery::IsRoadAccessible(road->id) ? 2 : 1;
}

bool AiRoadPos::SnapFrame(const AiVec4& p, AiFrame* out, int32_t placementKind, bool onSurface)
{
    bool wantForward;
    // A road with lanes in one direction dictates the direction. Otherwise the side whose lane
    // point is nearer to p wins. This is settled first because the end knots and the sign of the
    // lateral offset below depend on it.
    if (road->backwardLanes == 0) {
        wantForward = true;
    } else if (road->forwardLanes == 0) {
        wantForward = false;
    } else {
        AiRoadPos f = *this, b = *this;
        if (!f.forward)
            f.Reverse();
        if (b.forward)
            b.Reverse();
        wantForward = AiDistanceSq3(f.GetLanePoint(0), p) < AiDistanceSq3(b.GetLanePoint(0), p);
    }
    if ((forward != 0) != wantForward)
        Reverse();
    bool backedOff = true;
    if (placementKind != 0) {
        backedOff = Advance(-20.0f, true);
        // Kind 1 is also moved away from the road's ends: a centre within 10 units of the end knot
        // goes back another 10, and one within 10 of the start knot goes 10 forward.
        if (placementKind == 1) {
            const AiVec4 centre = GetOffsetPoint(0.0f, 0.0f);
            const AiVec4 endKnot = forward ? road->LastKnot() : road->FirstKnot();
            const AiVec4 startKnot = forward ? road->FirstKnot() : road->LastKnot();
            if (AiDistance3(centre, endKnot) < 10.0f)
                Advance(-10.0f, true);
            else if (AiDistance3(centre, startKnot) < 10.0f)
                Advance(10.0f, true);
        }
    }
    AiVec4 point;
    const AiRoadSegment* s = Segment();
    if (onSurface && s && s->laneProfile && s->laneProfile->width != 0.0f) {
        // The share of the width grows with the road: a width of 10 gives 0.69 and a width of 21
        // gives 0.8. A width of 0 is kept out by the test above because of the division.
        float lateral = 0.9f - 2.1f / s->laneProfile->width;
        point = GetSurfacePoint(forward ? lateral : -lateral);
    } else {
        point = GetLanePoint(0);
    }
    GetFrame(out, 0);
    // When the 20 units back could not be taken along the road, kind 2 moves the point 10 units
    // straight back along the tangent, which may leave the road's curve.
    if (placementKind == 2 && !backedOff)
        point = point - GetTangent() * 10.0f;
    out->row[3] = AiPoint(point.x, point.y, point.z);
    return true;
}

bool AiFindNearestOpenSegmentStart(const SavedRoadDiscovery* record, const AiVec4& point, AiRoadPos* out)
{
    const AiRoadMap* map = AiLoadedRoadMap();
    if (!map)
        return false;
    float best = kLookupFar;
    bool found = false;
    for (int32_t i = 0; i < map->RoadCount(); ++i) {
        AiRoad* road = &map->Roads()[i];
        if (!road->detail || !SavedRoadDiscovery::IsRoadAccessible(road->id))
            continue;
        for (int32_t s = 0; s < road->SegmentCount(); ++s) {
            if (SavedRoadDiscovery::IsSegmentUndiscovered(record, road->id, uint32_t(s)))
                continue;
            // Segments are ranked by their starts and not by their nearest points, so a segment
            // passing close by can lose to one that begins nearer.
            AiVec4 start = AiBezierOffsetPoint(road->Segment(s), 0, 0.0f, 0.0f, 0.2f);
            float d = AiDistanceSq3(start, point);
            if (d < best) {
                best = d;
                *out = AiRoadPos{road, s, 0, 1, 0.0f};
                found = true;
            }
        }
    }
    return found;
}
