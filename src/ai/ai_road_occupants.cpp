/*
 * Finds which objects occupy a stretch of road, when a moving one will reach a given box, and
 * which is nearest in a direction. Each query walks the objects filed in the road's bucket and
 * turns their stored location into a span with ordered bounds, then tests that span along and
 * across the road. Positions along the road are fractions of its path, so gaps and speeds become
 * metres only when multiplied by the road's length. Nothing is kept between calls; the answers
 * reflect the buckets and locations as they stand at that moment.
 */
#include "ai/ai_road_occupants.h"

#include "ai/ai_road_buckets.h"
#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"
#include "ai/ai_road_pos.h"
#include "ai/gs_ai.h"
#include "game/game_object.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kOccupantStill = 1e-6f;

// Calls f(object, span) for every object filed on the road and located on it.
template <typename F>
void OccupantsForEach(int32_t roadId, F&& f)
{
    // Without the AI service, or without a bucket for the road, the callback never runs, so
    // queries treat the road as empty.
    const AiRoadBucket* bucket = gpAI ? gpAI->roadBuckets.GetRoadBucket(roadId) : nullptr;
    if (!bucket)
        return;
    const GameObject* o = bucket->first;
    for (uint32_t i = 0; i < bucket->count && o; ++i, o = o->bucketLink) {
        AiOccupantSpan span;
        // The bucket alone is not enough: an object whose location now names another road, or is
        // not of the road kind, is skipped.
        if (o->location.id == roadId && AiOccupantSpanOf(*o, &span))
            f(*o, span);
    }
}

// Both intervals must be ascending, and touching ends count: 0.2..0.3 overlaps 0.3..0.4.
bool OccupantsOverlap(float a0, float a1, float b0, float b1) { return a1 >= b0 && b1 >= a0; }

// The signed fraction from the reference to the occupant's near end in the travel direction
// (negative or zero: not ahead).
float OccupantAheadBy(const AiOccupantSpan& span, float reference, bool forward)
{
    // With the reference at 0.4, a span 0.5..0.6 is 0.1 ahead going forward; with it at 0.7 the
    // same span is 0.1 ahead going backward.
    return forward ? span.along[0] - reference : reference - span.along[1];
}

} // namespace

// Extents may be stored in either order, so each pair is sorted here; the overlap tests rely on
// it. The rates keep their sign, positive towards rising fractions. On false the output is left
// untouched.
bool AiOccupantSpanOf(const GameObject& object, AiOccupantSpan* out)
{
    const GameRoadLocation& l = object.location;
    if (l.Kind() != kGameLocationRoad)
        return false;
    out->along[0] = std::min(l.extent[0], l.extent[1]);
    out->along[1] = std::max(l.extent[0], l.extent[1]);
    out->lateral[0] = std::min(l.extent[2], l.extent[3]);
    out->lateral[1] = std::max(l.extent[2], l.extent[3]);
    out->alongRate = l.alongRate;
    out->lateralRate = l.lateralRate;
    return true;
}

AiRoad* AiOccupantRoad(int32_t roadId)
{
    AiRoadMap* map = AiLoadedRoadMap();
    return map && roadId > 0 ? map->GetRoad(uint64_t(uint32_t(roadId))) : nullptr;
}

float AiOccupantRoadLength(AiRoad* road)
{
    if (!road)
        return 0.0f;
    // The spans are fractions of the road path's length, the road's record rounds it.
    const AiRoadPath* path = AiGetRoadPath(road);
    return path && path->totalLength > 0.0f ? path->totalLength : float(road->length);
}

// A negative lane means the full width, -1 to 1, and needs no road. Otherwise the bounds come from
// the lane profile of the segment at t, and they may differ elsewhere on the road. On false the
// outputs hold the full width, so callers must check the result.
bool AiOccupantLaneBounds(AiRoad* road, float t, int32_t lane, bool forward, float* from, float* to)
{
    *from = -1.0f;
    *to = 1.0f;
    if (lane < 0)
        return true;
    const AiRoadPath* path = AiGetRoadPath(road);
    if (!path)
        return false;
    AiRoadPos position;
    path->PosFromFraction(std::clamp(t, 0.0f, 1.0f), &position);
    const AiRoadSegment* segment = position.Segment();
    const AiLaneProfile* profile = segment ? segment->laneProfile : nullptr;
    if (!profile || profile->FindDrivingStrip(lane, forward) < 0)
        return false;
    profile->GetLaneBounds(lane, forward, from, to);
    // Left and right can come back in descending order, which the overlap test cannot take.
    if (*from > *to)
        std::swap(*from, *to);
    return true;
}

bool AiOccupantOverlapTimes(float a0, float a1, float rate, float c0, float c1, float window, float* first,
                            float* last)
{
    float lo = 0.0f, hi = window;
    // A nearly still span is not divided by its rate; it overlaps for the whole window or not at
    // all.
    if (std::fabs(rate) <= kOccupantStill) {
        if (!OccupantsOverlap(a0, a1, c0, c1))
            return false;
    } else {
        // Overlap while a1 + rate x s >= c0 and a0 + rate x s <= c1.
        const float enter = rate > 0.0f ? (c0 - a1) / rate : (c1 - a0) / rate;
        // For a span 0.2..0.3 at rate 0.1 and a target 0.5..0.6, enter is 2 and leave is 4. A
        // negative rate swaps the numerators so that enter still comes before leave.
        const float leave = rate > 0.0f ? (c1 - a0) / rate : (c0 - a1) / rate;
        lo = std::max(lo, enter);
        hi = std::min(hi, leave);
    }
    // In that example a window of 3 yields 2..3, while a window of 1 leaves lo at 2 above hi at 1,
    // so there is no meeting.
    if (lo > hi)
        return false;
    *first = lo;
    *last = hi;
    return true;
}

bool AiOccupantMeetTime(const AiOccupantSpan& span, float alongRate, float lateralRate, float c0, float c1, float l0,
                        float l1, float window, float* time)
{
    float alongFirst, alongLast, sideFirst, sideLast;
    if (!AiOccupantOverlapTimes(span.along[0], span.along[1], alongRate, c0, c1, window, &alongFirst, &alongLast) ||
        !AiOccupantOverlapTimes(span.lateral[0], span.lateral[1], lateralRate, l0, l1, window, &sideFirst, &sideLast))
        return false;
    // Both overlaps must hold at the same moment. Along 2..4 and sideways 3..6 first meet at 3;
    // sideways 5..6 would start after the other had ended.
    const float first = std::max(alongFirst, sideFirst);
    if (first > std::min(alongLast, sideLast))
        return false;
    *time = first;
    return true;
}

bool AiIsRoadBoxFree(int32_t roadId, float c0, float c1, float l0, float l1, float window, int32_t excludedListId,
                     int32_t excludedLinkedId)
{
    bool free = true;
    OccupantsForEach(roadId, [&](const GameObject& o, const AiOccupantSpan& s) {
        float time = 0.0f;
        // The walk cannot stop early, so the flag skips the arithmetic once one object blocks the
        // box. An object is excluded only when both ids match.
        if (free && !(o.listId == excludedListId && o.linkedId == excludedLinkedId) &&
            AiOccupantMeetTime(s, s.alongRate, s.lateralRate, c0, c1, l0, l1, window, &time))
            free = false;
    });
    return free;
}

int32_t AiCollectRoadOccupants(int32_t roadId, const GameObject** out, int32_t capacity, float tFrom, float tTo,
                               int32_t lane, bool forward)
{
    if (!out || capacity <= 0)
        return 0;
    AiRoad* road = AiOccupantRoad(roadId);
    float lane0 = -1.0f, lane1 = 1.0f;
    if (!road || !AiOccupantLaneBounds(road, tFrom, lane, forward, &lane0, &lane1))
        return 0;
    // Kept nearest first by their start in the travel direction.
    const auto key = [forward](const GameObject& o) {
        AiOccupantSpan s;
        // The result can be ignored because the walk only passes on objects for which this call
        // succeeded.
        AiOccupantSpanOf(o, &s);
        return forward ? s.along[0] : -s.along[1];
    };
    int32_t count = 0;
    OccupantsForEach(roadId, [&](const GameObject& o, const AiOccupantSpan& s) {
        // Going backward, tFrom is the larger fraction. Unlike the lateral test, merely touching
        // an end of the stretch does not count.
        const bool along = forward ? s.along[1] > tFrom && s.along[0] < tTo : s.along[0] < tFrom && s.along[1] > tTo;
        if (!along || !OccupantsOverlap(s.lateral[0], s.lateral[1], lane0, lane1))
            return;
        const float k = key(o);
        int32_t at = count;
        // The strict comparison keeps objects with equal keys in bucket order.
        while (at > 0 && key(*out[at - 1]) > k)
            --at;
        if (at >= capacity)
            return;
        // When the list is full the farthest entry falls off: with capacity 3 and keys 0.1, 0.3,
        // 0.5, a new 0.2 goes to index 1 and 0.5 is dropped.
        for (int32_t i = std::min(count, capacity - 1); i > at; --i)
            out[i] = out[i - 1];
        out[at] = &o;
        count = std::min(count + 1, capacity);
    });
    return count;
}

const GameObject* AiFindOccupantAheadOfPoint(int32_t roadId, float t, bool forward, float lateralFrom,
                                             float lateralTo, int32_t excludedListId, int32_t excludedLinkedId,
                                             float* gap, float* speed)
{
    AiRoad* road = AiOccupantRoad(roadId);
    const float length = AiOccupantRoadLength(road);
    const GameObject* best = nullptr;
    float bestAhead = 0.0f, bestRate = 0.0f;
    OccupantsForEach(roadId, [&](const GameObject& o, const AiOccupantSpan& s) {
        if (o.listId == excludedListId && o.linkedId == excludedLinkedId)
            return;
        const float ahead = OccupantAheadBy(s, t, forward);
        // An object that already covers the point has a negative distance and is passed over. The
        // negated comparison also rejects NaN.
        if (!(ahead >= 0.0f) || !OccupantsOverlap(s.lateral[0], s.lateral[1], lateralFrom, lateralTo))
            return;
        if (!best || ahead < bestAhead) {
            best = &o;
            bestAhead = ahead;
            bestRate = s.alongRate;
        }
    });
    // Gap and speed are written only when something is found. Speed is taken in the travel
    // direction, so an oncoming object gives a negative value.
    if (best) {
        if (gap)
            *gap = bestAhead * length;
        if (speed)
            *speed = (forward ? bestRate : -bestRate) * length;
    }
    return best;
}

const GameObject* AiFindOccupantAhead(const GameObject& occupant, int32_t excludedId, float* gap, float* speed)
{
    AiOccupantSpan own;
    if (!AiOccupantSpanOf(occupant, &own))
        return nullptr;
    const int32_t roadId = occupant.location.id;
    const bool forward = occupant.location.Forward();
    const float length = AiOccupantRoadLength(AiOccupantRoad(roadId));
    // The search starts from the object's own rear, so one that overlaps it but begins further
    // along still counts as ahead.
    const float start = forward ? own.along[0] : own.along[1];
    const GameObject* best = nullptr;
    float bestAhead = 0.0f;
    AiOccupantSpan bestSpan;
    OccupantsForEach(roadId, [&](const GameObject& o, const AiOccupantSpan& s) {
        if (&o == &occupant || o.listId == excludedId)
            return;
        // Ahead: it starts further along than the object does.
        const float ahead = OccupantAheadBy(s, start, forward);
        if (!(ahead > 0.0f) || !OccupantsOverlap(s.lateral[0], s.lateral[1], own.lateral[0], own.lateral[1]))
            return;
        if (!best || ahead < bestAhead) {
            best = &o;
            bestAhead = ahead;
            bestSpan = s;
        }
    });
    if (best) {
        const float front = forward ? own.along[1] : own.along[0];
        // The gap runs from the front instead: with own span 0.20..0.25 and another at 0.23..0.30,
        // the other is found but the raw gap of -0.02 becomes 0.
        if (gap)
            *gap = std::max(0.0f, OccupantAheadBy(bestSpan, front, forward)) * length;
        if (speed)
            *speed = (forward ? bestSpan.alongRate : -bestSpan.alongRate) * length;
    }
    return best;
}

bool AiFindOccupantNearRoadEnd(int32_t junctionId, int32_t roadId, const GameObject** out, float* distance)
{
    AiRoad* road = AiOccupantRoad(roadId);
    if (!road)
        return false;
    bool towardsEnd;
    // The end junction is tested first, so a road with both ends at this junction is judged by its
    // end.
    if (road->end && int32_t(road->end->id) == junctionId)
        towardsEnd = true;
    else if (road->start && int32_t(road->start->id) == junctionId)
        towardsEnd = false;
    else
        return false;
    const float length = AiOccupantRoadLength(road);
    const GameObject* best = nullptr;
    float bestLeft = 0.0f, bestRate = 0.0f;
    OccupantsForEach(roadId, [&](const GameObject& o, const AiOccupantSpan& s) {
        // Only objects with no linked id that head for the junction are considered.
        if (o.linkedId != 0 || o.location.Forward() != towardsEnd)
            return;
        const float left = towardsEnd ? 1.0f - s.along[1] : s.along[0];
        if (!best || left < bestLeft) {
            best = &o;
            bestLeft = left;
            bestRate = towardsEnd ? s.alongRate : -s.alongRate;
        }
    });
    if (!best)
        return false;
    const float metres = std::max(0.0f, bestLeft) * length;
    if (out)
        *out = best;
    if (distance)
        *distance = metres;
    // The length cancels out of the time, but a still or receding object would give no usable
    // value, so it gets 1000 and passes by distance alone. With 80 m left and 10 m per time unit
    // the time is 8, which passes although 80 m exceeds 50. The outputs are filled even when the
    // result is false.
    const float time = bestRate > 1e-5f ? metres / (bestRate * length) : 1000.0f;
    return metres <= 50.0f || time < 10.0f;
}

const GameObject* AiFindOccupantInLane(int32_t roadId, float t, int32_t lane, bool forward, bool flag,
                                       int32_t excludedId)
{
    AiRoad* road = AiOccupantRoad(roadId);
    float lane0 = -1.0f, lane1 = 1.0f;
    if (!road || !AiOccupantLaneBounds(road, t, lane, forward, &lane0, &lane1))
        return nullptr;
    const GameObject* best = nullptr;
    float bestM = 0.0f;
    OccupantsForEach(roadId, [&](const GameObject& o, const AiOccupantSpan& s) {
        if (o.listId == excludedId)
            return;
        const float mid = 0.5f * (s.along[0] + s.along[1]);
        // The flag chooses ahead (true) or behind (false) relative to the lane's direction. A
        // backward lane with flag true searches towards falling fractions: from t 0.6, a middle at
        // 0.5 gives 0.1.
        const float m = forward == flag ? mid - t : t - mid;
        if (!(m > 0.0f) || m > 1.0f || !OccupantsOverlap(s.lateral[0], s.lateral[1], lane0, lane1))
            return;
        if (!best || m < bestM) {
            best = &o;
            bestM = m;
        }
    });
    return best;
}
