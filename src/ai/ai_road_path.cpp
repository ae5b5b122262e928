/*
 * Measures a road's Bezier pieces once, keeps the lengths on the road's path, and converts between
 * positions, length fractions and piece parameters. AiGetRoadPath fills a pool slot, links road
 * and path to each other and renews the stamp; Release clears the link and empties the slot. The
 * conversions walk the piece list in road order, and those that produce a position make it a
 * forward one. The path also carries the road's occupant list, whose entries are borrowed from the
 * road buckets and handed back on removal or release.
 */
#include "ai/ai_road_path.h"

#include "ai/ai_road_buckets.h"
#include "ai/ai_road_map.h"
#include "ai/ai_road_pos.h"
#include "ai/gs_ai.h"
#include "game/game_object.h"

#include <algorithm>
#include <cmath>

namespace {
int32_t gAiRoadPathUseCounter = 0;
} // namespace

int32_t AiNextRoadPathStamp()
{
    // Unsigned arithmetic keeps the wrap defined. A counter of -1 would come out as 0, the stamp
    // of a free slot, so it becomes 1 instead.
    uint32_t next = uint32_t(gAiRoadPathUseCounter) + 1u;
    if (next == 0)
        next = 1;
    gAiRoadPathUseCounter = int32_t(next);
    return gAiRoadPathUseCounter;
}

void AiSetRoadPathUseCounter(int32_t value) { gAiRoadPathUseCounter = value; }

float AiRoadPiece::Speed(const AiRoad* road, int32_t segment, int32_t piece, float u)
{
    return AiLength3(AiBezierDerivative(road->Segment(segment), piece, u));
}

// Five speed samples feed trapezoid sums over one, two and four intervals (r00, r10, r20), each
// sum reusing the one before. Two rounds of extrapolation then cancel the leading error terms; a
// constant speed of 10 over [0, 1] gives 10 at every stage. With b below a the result is negative.
float AiRoadPiece::ArcLength(const AiRoad* road, int32_t segment, int32_t piece, float a, float b)
{
    const float h = b - a;
    const float r00 = (Speed(road, segment, piece, a) + Speed(road, segment, piece, b)) * h * 0.5f;
    const float r10 = (r00 + h * Speed(road, segment, piece, a + h * 0.5f)) * 0.5f;
    const float r11 = (4.0f * r10 - r00) / 3.0f;
    const float r20 =
        (r10 + h * 0.5f * (Speed(road, segment, piece, a + h * 0.25f) + Speed(road, segment, piece, a + h * 0.75f))) *
        0.5f;
    const float r21 = (4.0f * r20 - r10) / 3.0f;
    return (16.0f * r21 - r11) / 15.0f;
}

AiRoadPath* AiGetRoadPath(AiRoad* road)
{
    if (!road || !road->detail)
        return nullptr;
    AiRoadPath* path = road->path;
    if (!path) {
        if (!gpAI)
            return nullptr;
        path = gpAI->pool.AcquireRoadPathSlot();
        // Both links are needed: road->path lets the next request find this slot, and path->road
        // lets Release clear that link again.
        path->road = road;
        road->path = path;
        path->pieces.clear();
        path->controlPointCount = path->knotCount = path->pieceCount = 0;
        path->totalLength = 0.0f;
        for (int32_t s = 0; s < road->SegmentCount(); ++s) {
            const AiRoadSegment* segment = road->Segment(s);
            const int32_t pieces = segment->PieceCount();
            path->controlPointCount += segment->controlPointCount;
            path->knotCount += pieces + 1;
            // A segment of fewer than four control points has no piece and adds nothing.
            for (int32_t p = 0; p < pieces; ++p) {
                AiRoadPiece node{s, p, AiRoadPiece::ArcLength(road, s, p, 0.0f, 1.0f)};
                path->totalLength += node.length;
                path->pieces.push_back(node);
            }
        }
        path->pieceCount = int32_t(path->pieces.size());
    }
    // Hits are stamped as well as new builds, so a road that is asked for often keeps a recent
    // stamp.
    path->useStamp = AiNextRoadPathStamp();
    return path;
}

void AiRoadPath::Release()
{
    for (AiRoadOccupant* e = occupantHead; e;) {
        // Read before the release, because the entry belongs to the pool afterwards.
        AiRoadOccupant* next = e->next;
        if (gpAI)
            gpAI->roadBuckets.ReleaseOccupant(e);
        e = next;
    }
    occupantHead = occupantTail = nullptr;
    occupantCount = 0;
    // Only a link to this very path is cleared; the road may point elsewhere by now.
    if (road && road->path == this)
        road->path = nullptr;
    road = nullptr;
    useStamp = 0;
    pieces.clear();
    controlPointCount = knotCount = pieceCount = 0;
    totalLength = 0.0f;
}

// Linear search that sums the lengths of the pieces passed on the way. On a miss the sum covers
// the whole road, so callers must test the index, not the sum.
int32_t AiRoadPath::FindPiece(const AiRoadPos& position, float* before) const
{
    float sum = 0.0f;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].segment == position.segment && pieces[i].piece == position.piece) {
            *before = sum;
            return int32_t(i);
        }
        sum += pieces[i].length;
    }
    *before = sum;
    return -1;
}

float AiRoadPath::FractionFromPos(const AiRoadPos& position) const
{
    float before = 0.0f;
    int32_t i = FindPiece(position, &before);
    if (i < 0 || !(totalLength > 0.0f))
        return 0.0f;
    return (before + position.BezierParameter() * pieces[size_t(i)].length) / totalLength;
}

float AiRoadPath::DistanceAlong(const AiRoadPath* path, bool fromStart, const AiRoadPos& position)
{
    if (path) {
        float f = path->FractionFromPos(position);
        // The fraction counts from the road's start, so backward travel has f of the length still
        // ahead. On a 200 m road at f = 0.25 a backward position has 50 m remaining and 150 m
        // covered.
        float remaining = position.forward ? path->totalLength * (1.0f - f) : path->totalLength * f;
        return fromStart ? path->totalLength - remaining : remaining;
    }
    if (!position.road)
        return 0.0f;
    AiVec4 centre = position.GetLanePoint(-1);
    const AiRoad* road = position.road;
    // Backward travel begins at the last knot, so the first knot is the reference for distance
    // covered going forward and for distance remaining going backward.
    bool firstKnot = fromStart == (position.forward != 0);
    return AiDistance3(centre, firstKnot ? road->FirstKnot() : road->LastKnot());
}

void AiRoadPath::PosFromFraction(float fraction, AiRoadPos* out) const
{
    const float d = fraction * totalLength;
    float s = 0.0f;
    for (const AiRoadPiece& node : pieces) {
        // A fraction on a boundary goes to the end of the earlier piece, and a negative one is
        // clamped to the start of the first. Beyond the last piece nothing is written, which
        // PointAtFraction detects by the road still being null.
        if (d <= s + node.length) {
            out->road = road;
            out->segment = node.segment;
            out->piece = node.piece;
            out->forward = 1;
            out->t = node.length > 0.0f ? std::clamp((d - s) / node.length, 0.0f, 1.0f) : 0.0f;
            return;
        }
        s += node.length;
    }
}

void AiRoadPath::PointAtFraction(float fraction, float lateral, AiVec4* out) const
{
    AiRoadPos position;
    PosFromFraction(fraction, &position);
    if (!position.road)
        return;
    float metres = 0.0f, height = 0.0f;
    const AiRoadSegment* segment = position.Segment();
    if (segment && segment->laneProfile)
        segment->laneProfile->SampleCrossSection(lateral, &metres, &height);
    *out = position.GetOffsetPoint(metres, height);
}

// Gives each piece an equal share whatever its length: index 2 of 4 at parameter 0.5 yields 2.5 /
// 4 = 0.625. A position that is not on the path yields 1, the road's end.
float AiRoadPath::PieceParamFromPos(const AiRoadPos& position) const
{
    float before = 0.0f;
    int32_t i = FindPiece(position, &before);
    if (i < 0 || pieceCount <= 0)
        return 1.0f;
    return std::min(1.0f, (float(i) + position.BezierParameter()) / float(pieceCount));
}

void AiRoadPath::PosFromPieceParam(float x, AiRoadPos* out) const
{
    if (pieces.empty())
        return;
    const float a = 1.0f / float(pieceCount);
    float b = a;
    for (const AiRoadPiece& node : pieces) {
        if (x <= b) {
            // Inverse of the equal shares: with 4 pieces, x = 0.625 stops at b = 0.75 and gives
            // (0.625 - 0.5) / 0.25 = 0.5 on the third piece.
            float t = std::max(0.0f, (x - (b - a)) / a);
            out->road = road;
            out->segment = node.segment;
            out->piece = node.piece;
            out->forward = 1;
            out->t = t > 0.999f ? 1.0f : t;
            return;
        }
        b += a;
    }
    // Reached when x exceeds the summed shares, through rounding or a value above 1.
    const AiRoadPiece& last = pieces.back();
    out->road = road;
    out->segment = last.segment;
    out->piece = last.piece;
    out->forward = 1;
    out->t = 1.0f;
}

void AiRoadPath::AddOccupant(GameObject* object, int32_t segment, int32_t piece, uint32_t roadId)
{
    if (!object || !gpAI)
        return;
    AiRoadOccupant* entry = gpAI->roadBuckets.AcquireOccupant();
    if (!entry)
        return;
    entry->road = roadId;
    entry->segment = segment;
    entry->piece = piece;
    entry->object = object;
    // After the last entry whose section is not greater: equal sections keep arrival order.
    AiRoadOccupant* after = occupantTail;
    // Searches from the tail, so an object entering at the far end of the list is placed without a
    // full walk.
    while (after && (after->segment > segment || (after->segment == segment && after->piece > piece)))
        after = after->previous;
    entry->previous = after;
    entry->next = after ? after->next : occupantHead;
    if (entry->next)
        entry->next->previous = entry;
    else
        occupantTail = entry;
    if (after)
        after->next = entry;
    else
        occupantHead = entry;
    ++occupantCount;
}

void AiRoadPath::RemoveOccupant(const GameObject* object, int32_t segment, int32_t piece)
{
    if (!object)
        return;
    // Removes one entry per call, the first with this list id and section. An object filed under
    // several sections keeps its other entries.
    for (AiRoadOccupant* e = occupantHead; e; e = e->next) {
        if (!e->object || e->object->listId != object->listId || e->segment != segment || e->piece != piece)
            continue;
        (e->previous ? e->previous->next : occupantHead) = e->next;
        (e->next ? e->next->previous : occupantTail) = e->previous;
        --occupantCount;
        if (gpAI)
            gpAI->roadBuckets.ReleaseOccupant(e);
        return;
    }
}
