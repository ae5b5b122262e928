// Junction queries: road headings and indices, opposite roads, turn kinds and lane permissions,
// highway classification, and tests against the junction's area polygons and dividing line.
#include "ai/ai_math.h"
#include "ai/ai_road_map.h"

#include <cmath>

const char* AiHighwayJunctionName(int32_t kind)
{
    static const char* const kNames[5] = {"Not highway junction", "Highway split", "Highway merge", "Highway entry",
                                          "Highway exit"};
    return kind >= 0 && kind < 5 ? kNames[kind] : kNames[0];
}

// The heading is that of the road's end at this junction. A road with both ends here gives its
// start heading, and a missing road gives 0, which looks the same as a real heading of 0.
float AiJunction::GetRoadHeading(int32_t index) const
{
    const AiRoad* road = ClampedRoad(index);
    if (!road)
        return 0.0f;
    if (road->start == this)
        return AiDecodeHeading(road->startHeading);
    if (road->end == this)
        return AiDecodeHeading(road->endHeading);
    return 0.0f;
}

// Only a null road gives -1. A road that is not at this junction gives 0, so the result cannot
// tell a miss from slot 0.
int32_t AiJunction::GetRoadIndex(const AiRoad* road) const
{
    if (!road)
        return -1;
    for (int32_t i = 0; i < slotCount; ++i) {
        if (Roads()[i] == road)
            return i;
    }
    return 0;
}

int32_t AiJunction::GetRoadIndexNth(const AiRoad* road, int32_t n) const
{
    if (!road)
        return -1;
    for (int32_t i = 0; i < slotCount; ++i) {
        // n drops only on a match: for a road in slots 1 and 3 with n = 1, slot 1 lowers n to 0
        // and slot 3 is returned.
        if (Roads()[i] == road && n-- == 0)
            return i;
    }
    return 0;
}

AiJunction* AiJunction::GetNeighbour(int32_t index) const
{
    const AiRoad* road = ClampedRoad(index);
    if (!road)
        return nullptr;
    if (road->start == this)
        return road->end;
    if (road->end == this)
        return road->start;
    return nullptr;
}

// Picks the road whose angle from the given one is nearest 180 degrees. With headings 10, 95 and
// 200 and index 0, the angles are 85 and 190, so slot 2 wins with angle 190. A tie keeps the lower
// slot; with no other slot the result is -1 and the angle 0.
int32_t AiJunction::FindOppositeRoad(int32_t index, float* angle) const
{
    const float a = GetRoadHeading(index);
    int32_t result = -1;
    float best = 0.0f, bestAngle = 0.0f;
    for (int32_t i = 0; i < slotCount; ++i) {
        if (i == index)
            continue;
        float e = GetRoadHeading(i) - a;
        if (e < 0.0f)
            e += 360.0f;
        float f = std::fabs(e - 180.0f);
        if (result < 0 || f < best) {
            result = i;
            best = f;
            bestAngle = e;
        }
    }
    if (angle)
        *angle = result < 0 ? 0.0f : bestAngle;
    return result;
}

// Angles run from the arriving road, the smaller ones to the right. When the opposite road is
// within 5 degrees of 180, it alone is straight and the others split around it: with opposite 178,
// a road at 170 is a right turn. Otherwise a fixed window decides, above 145 up to and including
// 215, and with opposite 160 the same road is straight.
int32_t AiTurnKindFromAngle(float e, float opposite, bool toOpposite)
{
    if (std::fabs(opposite - 180.0f) <= 5.0f) {
        if (toOpposite)
            return kAiTurnStraight;
        if (e == 0.0f)
            return kAiTurnNone;
        return e > opposite ? kAiTurnLeft : kAiTurnRight;
    }
    if (e == 0.0f)
        return kAiTurnNone;
    if (e <= 145.0f)
        return kAiTurnRight;
    if (e > 215.0f)
        return kAiTurnLeft;
    return kAiTurnStraight;
}

int32_t AiJunction::GetTurnKind(int32_t from, int32_t to, float* angle) const
{
    float d = 0.0f;
    const int32_t opposite = FindOppositeRoad(from, &d);
    float e = GetRoadHeading(to) - GetRoadHeading(from);
    if (e < 0.0f)
        e += 360.0f;
    if (angle)
        *angle = e;
    return AiTurnKindFromAngle(e, d, to == opposite);
}

// One arriving lane that permits the turn is enough.
bool AiJunction::CanTurn(int32_t from, int32_t to) const
{
    const int32_t kind = GetTurnKind(from, to, nullptr);
    const AiRoad* road = ClampedRoad(from);
    if (!road)
        return false;
    const bool atStart = road->start == this;
    const int32_t arriving = road->GetEndLanes(!atStart);
    if (arriving <= 0)
        return false;
    const int32_t s = road->GetEndLanes(false), e = road->GetEndLanes(true);
    for (int32_t i = 0; i < arriving; ++i) {
        // The table holds the lanes arriving at the start first, then those arriving at the end.
        // With e = 2 and s = 1, the start reads places 1 and 0, and the end reads place 2.
        int32_t p = atStart ? e - 1 - i : e + s - 1 - i;
        // The lane-use table has eight entries: any other place reads the first.
        if (p < 0 || p >= e + s || p >= 8)
            p = 0;
        const uint8_t use = road->laneUse[p];
        // A use of 0 permits every turn; otherwise the lane must have all the bits of the turn
        // kind.
        if (use == 0 || (use & kind) == kind)
            return true;
    }
    return false;
}

// Accepts only three one-way roads with control 0 or 2, two running one way and the third the
// other. On an early return queriedRoad may already be set although no kind was chosen.
void AiJunction::ClassifyMerge(AiHighwayJunctionInfo* out, uint32_t roadId) const
{
    *out = AiHighwayJunctionInfo{};
    if (slotCount != 3)
        return;
    bool incoming[3];
    for (int32_t i = 0; i < 3; ++i) {
        const AiRoad* road = Roads()[i];
        if (!road)
            return;
        if (road->id == roadId)
            out->queriedRoad = i;
        const bool oneWay = road->GetEndLanes(false) == 0 || road->GetEndLanes(true) == 0;
        const bool atStart = road->start == this;
        const uint8_t control = atStart ? road->startControl : road->endControl;
        if (!oneWay || (control != 0 && control != 2))
            return;
        incoming[i] = road->GetEndLanes(!atStart) != 0;
    }
    // A road that shares its direction with exactly one other belongs to the pair, and one that
    // shares it with none is the single. Three alike each count 2, so no pair forms and the test
    // below rejects them.
    int32_t pair[2], single = -1, paired = 0;
    for (int32_t i = 0; i < 3; ++i) {
        int32_t same = 0;
        for (int32_t j = 0; j < 3; ++j)
            same += (j != i && incoming[j] == incoming[i]) ? 1 : 0;
        if (same == 1 && paired < 2)
            pair[paired++] = i;
        else if (same == 0)
            single = i;
    }
    if (paired != 2 || single < 0)
        return;
    const bool merge = incoming[pair[0]];
    const float hd = GetRoadHeading(pair[0]), hu = GetRoadHeading(pair[1]), he = GetRoadHeading(single);
    float e = hu - hd;
    if (e > 180.0f)
        e -= 360.0f;
    else if (e < -180.0f)
        e += 360.0f;
    float v = hd - he, w = he - hu;
    if (v < -180.0f)
        v += 360.0f;
    if (w < -180.0f)
        w += 360.0f;
    if (v > 180.0f)
        v -= 360.0f;
    if (w > 180.0f)
        w -= 360.0f;
    // f is 0 when the single road lies midway between the pair. Pair headings 170 and 190 with
    // single 0 give v = 170 and w = 170, a plain split or merge. Headings 180 and 200 give 180 and
    // 160, so f = 20, and this passes as an entry or exit only because the pair is at most 45
    // degrees apart.
    const float f = std::fabs(w - v);
    if (f >= 0.001f && std::fabs(e) > 45.0f)
        return;
    // The order of the pair flips with the direction of travel: for e = 20, pair[0] comes first
    // when merging and pair[1] when splitting.
    const bool dFirst = merge ? e > 0.0f : e < 0.0f;
    out->firstPairRoad = dFirst ? pair[0] : pair[1];
    out->secondPairRoad = dFirst ? pair[1] : pair[0];
    out->singleRoad = single;
    out->kind = f < 0.001f ? (merge ? 2 : 1) : (merge ? 3 : 4);
}

bool AiJunction::IsRightOfDivider(float x, float z) const
{
    if (kind == 0)
        return false;
    float x1 = 0, z1 = 0, x2 = 0, z2 = 0;
    if (area && area->lineCount >= 2) {
        // The dividing line is stored after the points of both polygons, two floats a point.
        // Without a line the ends stay 0, the product below is 0 and the answer is false.
        const float* line = area->Points() + 2 * (area->firstCount + area->secondCount);
        x1 = line[0];
        z1 = line[1];
        x2 = line[2];
        z2 = line[3];
    }
    // For a line from (0, 0) to (0, 10), the point (1, 5) gives -10 and is on the right; a point
    // on the line is not.
    return (z - z1) * (x2 - x1) - (x - x1) * (z2 - z1) < 0.0f;
}

bool AiJunction::IsPointInArea(float x, float z) const
{
    if (!area)
        return false;
    const float* points = area->Points();
    int32_t count = area->firstCount;
    // A junction of kind 2 may have two polygons, and the side of the divider chooses which one is
    // tested.
    if (kind == 2 && area->lineCount >= 2 && area->secondCount > 0 && IsRightOfDivider(x, z)) {
        points += 2 * area->firstCount;
        count = area->secondCount;
    }
    bool inside = false;
    for (int32_t i = 0, j = count - 1; i < count; j = i++) {
        float xi = points[2 * i], zi = points[2 * i + 1];
        float xj = points[2 * j], zj = points[2 * j + 1];
        // Even-odd rule: each edge crossed on the side of larger x flips the answer. The first
        // test also skips edges of constant z, which would otherwise divide by zero.
        if ((z < zi) != (z < zj) && x < xi + (z - zi) * (xj - xi) / (zj - zi))
            inside = !inside;
    }
    return inside;
}

// Tests the polygons' points alone, not their edges, against a squared radius; a point on the
// circle counts as inside.
bool AiJunction::AreaStraddlesCircle(float x, float z, float radiusSq) const
{
    if (!area)
        return false;
    const float* points = area->Points();
    bool in = false, out = false;
    for (int32_t i = 0; i < area->firstCount + area->secondCount; ++i) {
        float dx = points[2 * i] - x, dz = points[2 * i + 1] - z;
        (dx * dx + dz * dz <= radiusSq ? in : out) = true;
    }
    return in && out;
}

bool AiJunction::ClosestAreaEdgePoint(const AiVec4& p, float radius, float* distance, AiVec4* closest) const
{
    if (!area)
        return false;
    const float* points = area->Points();
    // The search starts at the squared radius, so an edge at that distance or beyond is ignored,
    // and distance receives the radius itself when nothing is found.
    float best = radius * radius, bx = 0.0f, bz = 0.0f;
    bool found = false;
    for (int32_t i = 1; i < area->firstCount + area->secondCount; ++i) {
        float ax = points[2 * i - 2], az = points[2 * i - 1];
        float ex = points[2 * i] - ax, ez = points[2 * i + 1] - az;
        float lengthSq = ex * ex + ez * ez;
        if (!(lengthSq > 0.0f))
            continue;
        float s = ((p.x - ax) * ex + (p.z - az) * ez) / lengthSq;
        // An edge counts only if the perpendicular from the point lands on it; corners are not
        // used as a fallback.
        if (s < 0.0f || s > 1.0f)
            continue;
        float qx = ax + s * ex, qz = az + s * ez;
        float dSq = (p.x - qx) * (p.x - qx) + (p.z - qz) * (p.z - qz);
        if (dSq < best) {
            best = dSq;
            bx = qx;
            bz = qz;
            found = true;
        }
    }
    if (distance)
        *distance = std::sqrt(best);
    // The edge search is flat, so the height comes from the junction's centre. Without a hit
    // closest is left unchanged.
    if (found && closest)
        *closest = AiPoint(bx, centre[1], bz);
    return found;
}
