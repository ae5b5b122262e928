// The lateral planner: entries of the racing line's segments, the occupants' predicted bands,
// the corridor probe and the choice of a lateral.
#include "ai/ai_lateral_planner.h"

#include "ai/ai_config.h"
#include "ai/ai_opt_path.h"
#include "ai/ai_path_geometry.h"
#include "ai/ai_road_buckets.h"
#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "game/vehicle/car_state.h"
#include "physics/vehicle/physics_vehicle.h"

#include <algorithm>
#include <cmath>

namespace {

// Turns the objects on the roads and junctions ahead into blocked lateral bands and picks a
// lateral for the path that avoids them. Entry i describes the stretch from path point i to i + 1,
// with laterals scaled to -1..1 across the road and positions along it as fractions of its length.
// CollectObstacles empties and refills the entries; CheckCorridor then tests them stretch by
// stretch, looks for a gap where one is blocked and writes the result into the path. Both work
// from the path's progress index and need the pointers that Attach stores.
constexpr float kPlannerMinSpeed = 0.001f;

float PlannerFraction(const AiRoadPos& p)
{
    const AiRoadPath* path = p.road ? AiGetRoadPath(p.road) : nullptr;
    return path ? path->FractionFromPos(p) : 0.0f;
}

AiRoad* PlannerRoad(int32_t id)
{
    AiRoadMap* map = AiLoadedRoadMap();
    return map && id > 0 ? map->GetRoad(uint64_t(id)) : nullptr;
}

float PlannerRoadLength(int32_t id)
{
    AiRoad* road = PlannerRoad(id);
    const AiRoadPath* path = road ? AiGetRoadPath(road) : nullptr;
    // The fallback of 1 keeps this usable as a divisor when the road or its path is unknown.
    return path && path->totalLength > 0.0f ? path->totalLength : 1.0f;
}

int32_t PlannerRoadId(const AiRoadPos& p) { return p.road ? int32_t(p.road->id) : AiLateralEntry::kNoRoad; }

const AiLaneProfile* PlannerProfile(const AiRoadPos& p)
{
    const AiRoadSegment* segment = p.Segment();
    return segment ? segment->laneProfile : nullptr;
}

// The usable share of the segment's width: bands that reach an edge end there.
float PlannerUsable(const AiRoadPos& p)
{
    const AiLaneProfile* profile = PlannerProfile(p);
    // A profile 10 wide with a secondWidth of 8 gives 0.8, so bands and gaps on it end at -0.8 and
    // 0.8.
    return profile && profile->width > 0.0f && profile->secondWidth > 0.0f ? profile->secondWidth / profile->width
                                                                            : 1.0f;
}

float PlannerWidth(const AiRoadPos& p)
{
    const AiLaneProfile* profile = PlannerProfile(p);
    return profile && profile->width > 0.0f ? profile->width : 1.0f;
}

float PlannerLateralOf(const AiOptPathPoint& p)
{
    // A side placement, once set on a point, takes precedence over the point's own lateral.
    return p.sideLateral != AiOptPathPoint::kNoLateral ? p.sideLateral : p.lateral;
}

float PlannerMid(float a, float b) { return 0.5f * (a + b); }

void PlannerMergeRange(AiLateralBand& into, float fracFrom, float fracTo, float time)
{
    // The result spans both ranges and keeps the earlier time, so a time of -1 wins over any
    // positive one.
    into.fracFrom = std::min(into.fracFrom, fracFrom);
    into.fracTo = std::max(into.fracTo, fracTo);
    into.time = std::min(into.time, time);
}

const AiRoadBucket* PlannerBucket(int32_t id, bool junction)
{
    if (!gpAI)
        return nullptr;
    return junction ? gpAI->roadBuckets.GetJunctionBucket(id) : gpAI->roadBuckets.GetRoadBucket(id);
}

} // namespace

// ---- entries ----

void AiLateralEntry::Reserve()
{
    bands.reserve(kReservedBands);
    occupants.reserve(kMaxOccupants);
}

void AiLateralEntry::Clear()
{
    // A preference counts when its magnitude is at most 1, which is how the collecting and
    // choosing code tests for one.
    roadId = kNoRoad;
    forward = true;
    fracStart = obstacleFrom = obstacleTo = fracEnd = -1.0f;
    timeStart = timeEnd = 0.0f;
    preferredLateral = kNoPreference;
    bands.clear();
    occupants.clear();
}

void AiLateralEntry::CopyFrom(const AiLateralEntry& o)
{
    roadId = o.roadId;
    forward = o.forward;
    fracStart = o.fracStart;
    obstacleFrom = o.obstacleFrom;
    obstacleTo = o.obstacleTo;
    fracEnd = o.fracEnd;
    timeStart = o.timeStart;
    timeEnd = o.timeEnd;
    preferredLateral = o.preferredLateral;
    // assign reuses the storage already reserved, so repeated copies into merged_ need not
    // allocate.
    bands.assign(o.bands.begin(), o.bands.end());
    occupants.assign(o.occupants.begin(), o.occupants.end());
}

void AiLateralEntry::AddOccupant(const GameObject* occupant)
{
    // Null, duplicate and surplus occupants are dropped silently. The list holds plain pointers
    // that ProbeStretch later dereferences, so the objects must still exist when the corridor is
    // checked.
    if (!occupant || occupants.size() >= kMaxOccupants ||
        std::find(occupants.begin(), occupants.end(), occupant) != occupants.end())
        return;
    occupants.push_back(occupant);
}

// Keeps the records as a flat, sorted list of alternating starts and ends whose bands do not
// overlap. With -0.5..-0.2 and 0.1..0.4 stored, adding -0.3..0.2 starts inside the first band,
// absorbs the records at -0.2 and 0.1 and ends inside the second, leaving the single band
// -0.5..0.4. Bands that merely touch are joined too.
void AiLateralEntry::AddBand(float start, float end, float fracFrom, float fracTo, float time)
{
    // One call adds at most two records, so the list stays close to the limit; a band that comes
    // later is dropped.
    if (bands.size() > kBandLimit)
        return;
    if (end < start)
        std::swap(start, end);
    size_t p = 0;
    while (p < bands.size() && bands[p].lateral < start)
        ++p;
    size_t first;
    // Records alternate, so an end found here has its own start directly before it and p - 1 is a
    // valid index.
    if (p < bands.size() && bands[p].kind == AiLateralBand::kEnd) {
        // The start lies inside a band: that band takes the new one in.
        first = p - 1;
        PlannerMergeRange(bands[first], fracFrom, fracTo, time);
    } else {
        const AiLateralBand record{start, fracFrom, fracTo, time, AiLateralBand::kStart};
        bands.insert(bands.begin() + std::ptrdiff_t(p), record);
        first = p;
    }
    AiLateralBand& head = bands[first];
    // The running range starts from the head record, so that whatever is absorbed below is added
    // to what the band already covers.
    fracFrom = head.fracFrom;
    fracTo = head.fracTo;
    time = head.time;
    // Everything up to the new end is absorbed into it.
    size_t j = first + 1;
    while (j < bands.size() && bands[j].lateral <= end) {
        fracFrom = std::min(fracFrom, bands[j].fracFrom);
        fracTo = std::max(fracTo, bands[j].fracTo);
        time = std::min(time, bands[j].time);
        bands.erase(bands.begin() + std::ptrdiff_t(j));
    }
    if (j < bands.size() && bands[j].kind == AiLateralBand::kEnd) {
        // The end lies inside a following band: the two join.
        PlannerMergeRange(bands[j], fracFrom, fracTo, time);
    } else {
        const AiLateralBand record{end, fracFrom, fracTo, time, AiLateralBand::kEnd};
        bands.insert(bands.begin() + std::ptrdiff_t(j), record);
    }
    // These references are taken after the last insertion, because an insertion can move the
    // vector's storage.
    AiLateralBand& last = bands[j];
    AiLateralBand& start0 = bands[first];
    // Both records of a band finish with the same range and time; MergeEntries relies on this and
    // reads them from the start record alone.
    PlannerMergeRange(start0, last.fracFrom, last.fracTo, last.time);
    last.fracFrom = start0.fracFrom;
    last.fracTo = start0.fracTo;
    last.time = start0.time;
}

// ---- life cycle ----

void AiLateralPlanner::Attach(AiVehNavOpponent* n, AiVehicle* v, AiOptPath* p, NavPathOpponent* np,
                              AiOptPathTracker* t)
{
    // The planner only borrows these objects: Release frees its own lists and leaves the pointers
    // as they are.
    nav = n;
    vehicle = v;
    path = p;
    navPath = np;
    tracking = t;
    for (AiLateralEntry& e : entries) {
        e.Clear();
        e.Reserve();
    }
    merged_.Clear();
    merged_.Reserve();
}

void AiLateralPlanner::Reset()
{
    for (AiLateralEntry& e : entries)
        e.Clear();
}

void AiLateralPlanner::Release()
{
    for (AiLateralEntry& e : entries) {
        e.Clear();
        // clear keeps the capacity, so the storage has to be given back by a separate request.
        e.bands.shrink_to_fit();
        e.occupants.shrink_to_fit();
    }
    merged_.Clear();
    merged_.bands.shrink_to_fit();
    merged_.occupants.shrink_to_fit();
}

// ---- helpers ----

float AiLateralPlanner::CarSpeed() const
{
    const float s = vehicle ? vehicle->speed : 0.0f;
    // The floor keeps the divisions by speed finite. A standing car gets very long times instead:
    // 50 units away becomes 50000.
    return s < kPlannerMinSpeed ? kPlannerMinSpeed : s;
}

bool AiLateralPlanner::OnAutopilot() const
{
    const CarState* car = vehicle ? vehicle->Car() : nullptr;
    return vehicle && (vehicle->kind == AiVehicle::kKindAutopilot || (car && car->infringement.autopilot != 0));
}

float AiLateralPlanner::RoomMultiplier() const
{
    // Decides how much room the car asks for, as a multiple of its width; autopilot is tested
    // first and so wins over the tracker's flag.
    return OnAutopilot() ? 3.0f : tracking && tracking->carStateFlag ? 4.0f : 2.0f;
}

float AiLateralPlanner::RoomFactor() const
{
    const float security = vehicle ? vehicle->driverProfile.steeringSecurityFactor : 1.0f;
    // On autopilot the driver's own factor is left out. Otherwise a factor of 1.2 with the
    // ordinary multiplier of 2 gives 2.4.
    return OnAutopilot() ? 3.0f : security * RoomMultiplier();
}

bool AiLateralPlanner::CarOnRoad() const
{
    return tracking && tracking->carLocation.Kind() == kGameLocationRoad && tracking->carRoadPos.road;
}

bool AiLateralPlanner::IsOwnCar(const GameObject& o) const
{
    const GameObject* own = vehicle ? vehicle->carState : nullptr;
    if (!own)
        return false;
    // An object linked to the car counts as the car itself; the test for 0 keeps unlinked objects
    // from matching.
    return &o == own || o.listId == own->listId || (o.linkedId != 0 && o.linkedId == own->listId);
}

// Gives the speed above which traffic ahead is not treated as an obstacle. It looks one point
// beyond both ends of the stretch: with limits of 40, none and 25 and a top speed of 60, the
// result is 0.8 * 25 = 20.
float AiLateralPlanner::SpeedCap(int32_t k0, int32_t k1) const
{
    const float top = vehicle ? vehicle->topSpeed : 100.0f;
    float lowest = top;
    for (int32_t j = std::max(0, k0 - 1); j <= k1 + 1 && j < path->count; ++j) {
        const float limit = path->At(j).turnSpeed;
        // No limit (-1) and a limit not computed yet count as the top speed.
        lowest = std::min(lowest, limit > 0.0f ? limit : top);
    }
    return 0.8f * lowest;
}

// Sets the road, direction, fractions and arrival times of entry i from points k0 to k1. On false
// the entry is left untouched. Bands and occupants are not cleared here, so what was added earlier
// survives.
bool AiLateralPlanner::PrepareEntry(int32_t i, int32_t k0, int32_t k1)
{
    if (!path || i < 0 || i >= kEntries || k0 < 0 || k1 < k0 || k1 >= path->count)
        return false;
    const AiOptPathPoint& p = path->At(k0);
    if (p.marker != kAiOptMarkerNone || !p.IsRoad())
        return false;
    AiLateralEntry& e = entries[i];
    e.roadId = PlannerRoadId(p.roadPosition);
    e.forward = p.roadPosition.forward != 0;
    e.fracStart = PlannerFraction(p.roadPosition);
    e.fracEnd = path->At(k1).IsRoad() ? PlannerFraction(path->At(k1).roadPosition) : e.fracStart;
    // The obstacle range starts inside out, from the end back to the start, so that the first
    // overlap found by OverlapsStretch replaces it through min and max.
    e.obstacleFrom = e.fracEnd;
    e.obstacleTo = e.fracStart;
    const float s = CarSpeed();
    const int32_t cursor = std::clamp(path->progressIndex, 0, path->count - 1);
    // Times are the distance along the path divided by the present speed. With the car 10 short of
    // the cursor, spacings of 20 to k0 and 30 more to k1, and a speed of 10, the entry runs from 3
    // to 6.
    const float t0 = AiDistance3(vehicle->Position(), path->At(cursor).position) / s;
    float sum = 0.0f;
    for (int32_t j = cursor + 1; j <= k0; ++j)
        sum += path->At(j).spacing;
    e.timeStart = t0 + sum / s;
    // Starting after both the cursor and k0 avoids counting a spacing twice, or one that lies
    // behind the cursor.
    for (int32_t j = std::max(cursor + 1, k0 + 1); j <= k1; ++j)
        sum += path->At(j).spacing;
    e.timeEnd = t0 + sum / s;
    return true;
}

float AiLateralPlanner::TimeToPoint(int32_t k) const
{
    // An index outside the path gives a time long enough to read as out of reach; a point behind
    // the cursor gives the time to the cursor.
    if (!path || k < 0 || k >= path->count)
        return 1000.0f;
    const int32_t cursor = std::clamp(path->progressIndex, 0, path->count - 1);
    float d = AiDistance3(vehicle->Position(), path->At(cursor).position);
    for (int32_t j = cursor + 1; j <= k; ++j)
        d += path->At(j).spacing;
    return d / CarSpeed();
}

// Tests whether an occupant whose middle moves from f to w, with length len, touches entry i
// during the car's passage. If so, it also widens the entry's obstacle range, which ProbeStretch
// later uses as the distance to the obstacle.
bool AiLateralPlanner::OverlapsStretch(int32_t i, float f, float w, float v, float len)
{
    AiLateralEntry& e = entries[i];
    const bool ownRoad = CarOnRoad() && e.roadId == tracking->roadId;
    const float security = vehicle->driverProfile.steeringSecurityFactor;
    // The margin is a road fraction. On the car's own road the tracker already holds the car's
    // length in that unit; elsewhere it is converted with the other road's length.
    const float margin =
        security * (ownRoad ? tracking->carLengthFraction : vehicle->length / PlannerRoadLength(e.roadId));
    const float carSpeed = tracking ? tracking->carLocation.alongRate : 0.0f;
    const float lo = std::min(f, w), hi = std::max(f, w);
    if (e.forward) {
        // An occupant moving along the road faster than the car is pulling away and cannot be
        // caught.
        if (v > carSpeed)
            return false;
        if (!(hi > e.fracStart - len - margin && lo < e.fracEnd + len + margin))
            return false;
        // With a stretch of 0.2..0.4, a standing occupant at 0.3, a length of 0.02 and a margin of
        // 0.01, the range becomes 0.27..0.33. Values past the stretch's ends are cut off there.
        e.obstacleFrom = lo - len - margin <= e.fracStart ? e.fracStart : std::min(e.obstacleFrom, lo - len - margin);
        e.obstacleTo = hi + margin + len >= e.fracEnd ? e.fracEnd : std::max(e.obstacleTo, hi + margin + len);
        return true;
    }
    // Against the road's direction rates are negative and fractions fall, so the comparisons are
    // mirrored and obstacleFrom is the higher value.
    if (v < carSpeed)
        return false;
    if (!(hi > e.fracEnd - len - margin && lo < e.fracStart + margin + len))
        return false;
    e.obstacleFrom = hi + margin + len >= e.fracStart ? e.fracStart : std::max(e.obstacleFrom, hi + margin + len);
    e.obstacleTo = lo - len - margin <= e.fracEnd ? e.fracEnd : std::min(e.obstacleTo, lo - len - margin);
    return true;
}

// Lets a chasing vehicle disregard its own target once that moves fast enough: 30 for a cop, 10
// for others unless their personality avoids collisions. A slower target is still treated as an
// obstacle.
bool AiLateralPlanner::IgnoreChaseTarget(const GameObject& o, AiLateralEntry* entry)
{
    if (vehicle->controllerType != AiVehicle::kControllerChase || vehicle->ctrlChase.target == nullptr ||
        static_cast<const GameObject*>(vehicle->ctrlChase.target) != &o || o.IsFixed())
        return false;
    const float speed = AiLength3(o.GetVelocity());
    if (vehicle->kind == AiVehicle::kKindCop) {
        // A cop near its target also steers for the target's lateral. This happens even when the
        // target is too slow to be disregarded, so the entry can hold both a preference and a
        // band.
        if (entry && AiDistance3(o.GetPosition(), vehicle->Position()) < 3.0f * gAiConfig.PathOptTrackDistance)
            entry->preferredLateral = PlannerMid(o.location.extent[2], o.location.extent[3]);
        return speed >= 30.0f;
    }
    if (vehicle->driverProfile.personality.avoid_collision)
        return false;
    return speed >= 10.0f;
}

// Projects an occupant to the times at which the car enters and leaves the stretch, then blocks
// the laterals it sweeps in between. In its extents, 0 and 1 run along the road and 2 and 3 across
// it.
void AiLateralPlanner::AddPredictedBand(int32_t i, const GameObject& o, float margin, float time)
{
    AiLateralEntry& e = entries[i];
    const GameRoadLocation& l = o.location;
    const float a = e.timeStart, b = e.timeEnd;
    const float mid = PlannerMid(l.extent[0], l.extent[1]);
    const float len = std::fabs(l.extent[1] - l.extent[0]);
    const float v = l.alongRate;
    const float f = v * a + mid, w = v * b + mid;
    const float fracFrom = std::max(0.0f, std::min(f, w) - len - margin);
    const float fracTo = std::min(1.0f, std::max(f, w) + len + margin);
    float s0 = l.extent[2], s1 = l.extent[3];
    const float lateralRate = l.lateralRate;
    // A sideways mover is widened on its leading side: extents of -0.2..0.1 with a rate of 0.05
    // between times 2 and 4 give -0.1..0.3.
    if (lateralRate > 0.0f) {
        s0 += a * lateralRate;
        s1 += b * lateralRate;
    } else if (lateralRate < 0.0f) {
        s0 += b * lateralRate;
        s1 += a * lateralRate;
    }
    // This test must come first, as an occupant that misses the stretch may add neither a band nor
    // an occupant.
    if (!OverlapsStretch(i, f, w, v, len))
        return;
    // Fixed objects still block laterals but are not listed, so they play no part in the road
    // block search of ProbeStretch.
    if (!o.IsFixed())
        e.AddOccupant(&o);
    e.AddBand(s0, s1, fracFrom, fracTo, time);
}

void AiLateralPlanner::AddBandToAll(float start, float end)
{
    // The band covers the full length of the road with a time of 0, so any later merge with it
    // keeps that widest range.
    for (AiLateralEntry& e : entries)
        e.AddBand(start, end, 0.0f, 1.0f, 0.0f);
}

void AiLateralPlanner::AddBandToRoad(int32_t roadId, float start, float end)
{
    // Matching goes by the path points rather than the entries' roadId, so stretches that have not
    // been prepared yet are reached as well.
    for (int32_t j = 0; j < kEntries && j < path->count; ++j)
        if (path->At(j).IsRoad() && PlannerRoadId(path->At(j).roadPosition) == roadId)
            entries[j].AddBand(start, end, 0.0f, 1.0f, 0.0f);
}

// True when a bot whose personality blocks the player has the local player's car close behind and
// gaining. Callers then take the player's lateral as the preferred one.
bool AiLateralPlanner::BlocksPlayer(const GameObject& o, bool forward) const
{
    if (vehicle->kind != AiVehicle::kKindBot || !vehicle->driverProfile.personality.block_player || o.IsFixed() ||
        static_cast<const GameObject*>(AiLocalPlayerCar()) != &o)
        return false;
    const GameRoadLocation& car = tracking->carLocation;
    const GameRoadLocation& p = o.location;
    // The gap runs from the car's rear to the player's front in the direction of travel, as a road
    // fraction.
    const float gap = forward ? car.extent[0] - p.extent[1] : p.extent[0] - car.extent[1];
    const bool faster = forward ? p.alongRate > car.alongRate : p.alongRate < car.alongRate;
    return std::fabs(gap) < gAiConfig.PathOptTrackDistance * tracking->spanTolerance && faster;
}

// ---- obstacles ----

void AiLateralPlanner::AddRoadObstacles(int32_t k0, int32_t k1, int32_t i)
{
    // Preparation comes first because the predictions below use the entry's direction, fractions
    // and times.
    if (!PrepareEntry(i, k0, k1))
        return;
    AiLateralEntry& e = entries[i];
    const float cap = SpeedCap(k0, k1);
    const float length = PlannerRoadLength(e.roadId);
    const AiRoadBucket* bucket = PlannerBucket(e.roadId, false);
    if (!bucket)
        return;
    const bool onCarRoad = CarOnRoad() && e.roadId == tracking->roadId;
    const GameRoadLocation& car = tracking->carLocation;
    const float security = vehicle->driverProfile.steeringSecurityFactor;
    const GameObject* o = bucket->first;
    // The bucket is a linked list; the walk ends at its count or at a null link, whichever comes
    // first.
    for (uint32_t n = 0; n < bucket->count && o; ++n, o = o->bucketLink) {
        const GameRoadLocation& l = o->location;
        // The negated comparison drops occupants with an empty lateral extent, and also those
        // whose extents are not numbers.
        if (IsOwnCar(*o) || l.Kind() != kGameLocationRoad || l.id != e.roadId || !(l.extent[3] > l.extent[2]))
            continue;
        // The rate is in road fractions, so multiplying by the length gives a speed: 0.05 on a
        // road of 400 is 20. Oncoming traffic comes out negative and therefore stays below a
        // positive cap.
        if ((e.forward ? l.alongRate : -l.alongRate) * length > cap)
            continue;
        if (IgnoreChaseTarget(*o, nullptr))
            continue;
        float margin, time;
        // Without a common road there is no gap to measure, so the time is simply the car's
        // arrival at the stretch.
        if (!onCarRoad) {
            margin = security / length * vehicle->length;
            time = TimeToPoint(k0);
        } else {
            const bool behind = e.forward ? l.extent[1] < car.extent[0] : car.extent[1] < l.extent[0];
            // What lies behind on the car's road is no obstacle, though a player coming up there
            // can still set the preferred lateral.
            if (behind) {
                if (BlocksPlayer(*o, e.forward))
                    e.preferredLateral = PlannerMid(l.extent[2], l.extent[3]);
                continue;
            }
            margin = security * tracking->carLengthFraction;
            const float near = e.forward ? car.extent[1] : car.extent[0];
            const float facing = e.forward ? l.extent[0] : l.extent[1];
            const float closing = car.alongRate - l.alongRate;
            // The time to contact is the gap divided by the difference in rates: a front at 0.30,
            // a rear at 0.40 and rates of 0.05 and 0.03 give 5.
            time = closing == 0.0f ? -1.0f : (facing - near) / closing;
            // A contact in the past or beyond either end of the road is marked -1; at 0.30 with a
            // rate of 0.2, 5 later would be 1.3. The band itself is still added.
            if (time < 0.0f || time * car.alongRate + near < 0.0f || time * car.alongRate + near > 1.0f)
                time = -1.0f;
        }
        AddPredictedBand(i, *o, margin, time);
    }
}

// Fills the stretch the car is on at present. PrepareEntry is bypassed because this stretch begins
// at the car's own fraction and at time 0, not at the path point behind it.
void AiLateralPlanner::AddOwnRoadObstacles()
{
    const int32_t cursor = path->progressIndex;
    const int32_t i = cursor - 1;
    if (i < 0 || i >= kEntries || cursor >= path->count)
        return;
    const AiOptPathPoint& c = path->At(cursor);
    AiLateralEntry& e = entries[i];
    const GameRoadLocation& car = tracking->carLocation;
    e.roadId = PlannerRoadId(c.roadPosition);
    e.forward = c.roadPosition.forward != 0;
    e.fracStart = e.obstacleTo = tracking->carFraction;
    e.fracEnd = e.obstacleFrom = PlannerFraction(c.roadPosition);
    e.timeStart = 0.0f;
    const float length = PlannerRoadLength(e.roadId);
    const float limit = c.turnSpeed > 0.0f ? c.turnSpeed : vehicle->topSpeed;
    // The crossing time uses the mean of the allowed and the present speed: a limit of 30, a speed
    // of 20 and a spacing of 50 give 50 / 25 = 2.
    const float closing = (limit + std::fabs(car.alongRate * length)) * 0.5f;
    e.timeEnd = closing > 0.0f ? c.spacing / closing : 0.0f;
    const float d = PlannerUsable(c.roadPosition);

    const AiRoad* road = c.roadPosition.road;
    if (road && road->start && road->end && road->start->kind == 2 && road->end->kind == 2) {
        // Between two divided junctions the corridor's sides close the far half of the road.
        float u = 0.0f, v = 0.0f;
        AiLateralOfPoint(c.roadPosition, AiPoint(c.corridorStart[0], c.position.y, c.corridorStart[1]), &u);
        AiLateralOfPoint(c.roadPosition, AiPoint(c.corridorEnd[0], c.position.y, c.corridorEnd[1]), &v);
        u = std::clamp(u, -1.0f, 1.0f);
        v = std::clamp(v, -1.0f, 1.0f);
        // The side nearer the road's middle becomes the barrier. With a usable share of 0.8, sides
        // at 0.1 and 0.9 close -0.8..0.1, while -0.9 and -0.1 close -0.1..0.8.
        if (std::min(u, v) > 0.0f)
            AddBandToRoad(e.roadId, -d, std::min(u, v));
        else
            AddBandToRoad(e.roadId, std::max(u, v), d);
    }

    const AiRoadBucket* bucket = PlannerBucket(e.roadId, false);
    if (!bucket)
        return;
    const float cap = SpeedCap(i, cursor);
    const AiBotPersonality& personality = vehicle->driverProfile.personality;
    const float rear = e.forward ? car.extent[0] : car.extent[1];
    const float front = e.forward ? car.extent[1] : car.extent[0];
    // This is how far forward an occupant must reach to count as beside the car: level with the
    // rear for drivers who avoid collisions, with the front for those who block, and with the
    // tracked position otherwise.
    const float reference = personality.avoid_collision ? rear
                            : personality.block_player  ? front
                                                        : tracking->carFraction;
    const float margin = vehicle->driverProfile.steeringSecurityFactor * tracking->carLengthFraction;
    // Rule S: an occupant beside the car closes its side of the road.
    const auto sideRule = [&](const GameRoadLocation& l) {
        // With the car at -0.1..0.1, a neighbour at -0.5..-0.2 closes everything up to -0.2. An
        // occupant that lies within the car's own lateral extent closes neither side.
        if (l.extent[3] <= car.extent[3] && l.extent[2] < car.extent[2])
            AddBandToAll(-d, l.extent[3]);
        else if (l.extent[3] > car.extent[3])
            AddBandToRoad(e.roadId, l.extent[2], d);
    };
    const GameObject* o = bucket->first;
    for (uint32_t n = 0; n < bucket->count && o; ++n, o = o->bucketLink) {
        const GameRoadLocation& l = o->location;
        if (IsOwnCar(*o) || l.Kind() != kGameLocationRoad || l.id != e.roadId || !(l.extent[3] > l.extent[2]))
            continue;
        if ((e.forward ? l.alongRate : -l.alongRate) * length > cap)
            continue;
        if (IgnoreChaseTarget(*o, &e))
            continue;
        // The condition depends on the car alone, so it holds for the remaining occupants too and
        // the walk can end.
        if ((car.alongRate > 0.0f && !e.forward) || (car.alongRate < 0.0f && e.forward))
            break;
        if (e.forward) {
            if (l.extent[0] >= car.extent[1]) {
                AddPredictedBand(i, *o, margin, 0.0f);
            } else if (BlocksPlayer(*o, true)) {
                e.preferredLateral = PlannerMid(l.extent[2], l.extent[3]);
            } else if (l.extent[1] >= reference) {
                // A neighbour that also overlaps the car sideways leaves no clear side to close,
                // so its present laterals are blocked on the entries in addition to its predicted
                // band.
                const bool overlaps = l.extent[3] > car.extent[2] && l.extent[2] < car.extent[3];
                if (!overlaps) {
                    sideRule(l);
                } else {
                    AddBandToAll(l.extent[2], l.extent[3]);
                    AddPredictedBand(i, *o, margin, 0.0f);
                }
            }
        } else {
            // Fractions fall in the direction of travel here, so ahead means below the car's low
            // end.
            if (l.extent[1] <= car.extent[0]) {
                AddPredictedBand(i, *o, margin, 0.0f);
            } else {
                if (BlocksPlayer(*o, false))
                    e.preferredLateral = PlannerMid(l.extent[2], l.extent[3]);
                if (l.extent[0] <= reference)
                    sideRule(l);
            }
        }
    }
}

// Handles a run of path points on the road the car is on, starting at point a; runs on other roads
// are left alone. CollectObstacles calls it once per run, so it has to walk the whole run itself.
void AiLateralPlanner::AddRoadRun(int32_t a)
{
    if (!CarOnRoad())
        return;
    const int32_t cursor = path->progressIndex;
    const int32_t count = path->count;
    const auto sameRoad = [&](int32_t i) {
        return path->At(i).IsRoad() && path->At(i).roadPosition.road == path->At(i - 1).roadPosition.road;
    };
    // The run that starts just behind the cursor contains the car, so its first stretch needs the
    // occupants beside the car as well as those ahead.
    if (a + 1 == cursor) {
        const AiOptPathPoint& c = path->At(cursor);
        if (c.IsRoad()) {
            if (c.roadPosition.road != tracking->carRoadPos.road)
                return;
            const bool carForward = tracking->carRoadPos.forward != 0;
            const float f = PlannerFraction(c.roadPosition);
            const bool ahead = carForward ? f > tracking->carFraction : f < tracking->carFraction;
            const AiOptPathPoint& before = path->At(cursor - 1);
            // The own-road rules assume the path leads on from the car in its own direction. If
            // the next point lies behind it or faces the other way, the general rules are used.
            if ((c.roadPosition.forward != 0) == carForward && ahead && before.IsRoad() &&
                before.roadPosition.forward == c.roadPosition.forward)
                AddOwnRoadObstacles();
            else
                AddRoadObstacles(cursor - 1, cursor, cursor - 1);
        }
        for (int32_t i = cursor + 1; i < count; ++i) {
            if (!sameRoad(i))
                break;
            // A pair of points with opposite directions is a turn, not a stretch, so it is passed
            // over while the run continues behind it.
            if (path->At(i).roadPosition.forward == path->At(i - 1).roadPosition.forward)
                AddRoadObstacles(i - 1, i, i - 1);
        }
        return;
    }
    if (a < 0 || a >= count || !path->At(a).IsRoad() || path->At(a).roadPosition.road != tracking->carRoadPos.road)
        return;
    for (int32_t i = a + 1; i < count; ++i) {
        // Unlike the run that contains the car, this one ends at the first change of direction.
        if (!sameRoad(i) || path->At(i).roadPosition.forward != path->At(i - 1).roadPosition.forward)
            break;
        AddRoadObstacles(i - 1, i, i - 1);
    }
}

// Blocks laterals on the roads either side of a junction. Point k - 3 stands for the approach and
// k + 1 for the exit; entry k - 4 is the stretch that ends at the approach, and entry k the one
// that leads out.
void AiLateralPlanner::AddJunctionObstacles(int32_t junctionId, int32_t k)
{
    // Point k - 3 is read below without a further check, so smaller indices must be turned away
    // here.
    if (k < 3)
        return;
    const int32_t count = path->count;
    const AiRoadPos* before = nullptr;
    const AiRoadPos* after = nullptr;
    if (k > 3 && path->At(k - 3).IsRoad()) {
        before = &path->At(k - 3).roadPosition;
        // The approach may already have been filled as a road stretch, and preparing it again
        // would discard its obstacle range.
        if (k - 4 < kEntries && entries[k - 4].roadId == AiLateralEntry::kNoRoad)
            PrepareEntry(k - 4, k - 4, k - 3);
    }
    if (k < count - 1 && path->At(k + 1).IsRoad()) {
        after = &path->At(k + 1).roadPosition;
        PrepareEntry(k, k, k + 1);
    }
    // On the junction only occupants nearer to the exit than the car count.
    float gate = 100.0f;
    AiVec4 exit, tangent;
    float tangentSq = 0.0f;
    if (after) {
        exit = after->GetSurfacePoint(0.0f);
        tangent = after->GetTangent();
        tangentSq = AiLengthSq3(tangent);
    }
    const auto along = [&](const AiVec4& p) {
        // Dividing by the squared length gives the distance in units of the tangent: 10 along a
        // tangent of length 20 is 200 / 400 = 0.5.
        return tangentSq > 0.0f ? std::fabs(AiDot3(p - exit, tangent)) / tangentSq : 0.0f;
    };
    if (tracking->carLocation.Kind() == kGameLocationJunction && after)
        gate = along(vehicle->Position());
    const AiRoadBucket* bucket = PlannerBucket(junctionId, true);
    if (!bucket)
        return;
    const float carSpeed = vehicle->speed;
    const GameObject* o = bucket->first;
    for (uint32_t n = 0; n < bucket->count && o; ++n, o = o->bucketLink) {
        if (IsOwnCar(*o))
            continue;
        if (gate < 100.0f && along(o->GetPosition()) > gate)
            continue;
        // Fixed objects skip the timing tests below, since they stay where they are.
        if (!o->IsFixed()) {
            const AiVec4 vo = o->GetVelocity();
            const AiVec4 u = path->At(std::min(k, count - 1)).position - path->At(k - 3).position;
            const float g = std::sqrt(vo.x * vo.x + vo.z * vo.z);
            const float ul = std::sqrt(u.x * u.x + u.z * u.z);
            // A standing occupant has no direction, so it is treated as moving the same way as the
            // path.
            const float cosine = g > 0.0f && ul > 0.0f ? (u.x * vo.x + u.z * vo.z) / (g * ul) : 1.0f;
            const float angle = std::acos(std::clamp(cosine, -1.0f, 1.0f)) * 57.2957795f;
            const float c = AiDistance3(o->GetPosition(), vehicle->Position());
            bool counts;
            // Oncoming: the closing speed is the sum of both speeds, and the car must reach the
            // approach point no later than 1 after the two would meet.
            if (angle > 90.0f + 1e-3f)
                counts = carSpeed + g != 0.0f && TimeToPoint(k - 3) <= c / (carSpeed + g) + 1.0f;
            else if (angle >= 90.0f - 1e-3f)
                counts = carSpeed != 0.0f && before &&
                         std::sin(angle / 57.2957795f) * (c / carSpeed) * g <= PlannerWidth(*before);
            else
                counts = carSpeed - g > 0.0f && c / (carSpeed - g) + 1.0f <= TimeToPoint(k);
            if (!counts || IgnoreChaseTarget(*o, nullptr))
                continue;
        }
        const AiFrame box = o->GetBox();
        // Rows 0 and 2 are halved and added to the centre in row 3, which gives the corners of the
        // box as seen from above.
        const AiVec4 h1 = box.row[0] * 0.5f, h2 = box.row[2] * 0.5f, centre = box.row[3];
        const AiVec4 corners[4] = {centre + h1 + h2, centre + h1 - h2, centre - h1 + h2, centre - h1 - h2};
        const struct {
            int32_t entry;
            const AiRoadPos* at;
        } sides[2] = {{k - 4, before}, {k, after}};
        for (const auto& side : sides) {
            if (!side.at || side.entry < 0 || side.entry >= kEntries ||
                entries[side.entry].roadId == AiLateralEntry::kNoRoad)
                continue;
            const float d = PlannerUsable(*side.at);
            float lo = 1e9f, hi = -1e9f;
            for (const AiVec4& corner : corners) {
                float lateral = 0.0f;
                AiLateralOfPoint(*side.at, corner, &lateral);
                lo = std::min(lo, lateral);
                hi = std::max(hi, lateral);
            }
            // A box wholly beside the road collapses onto one edge and is then skipped: with a
            // limit of 0.8, laterals of 1.1..1.6 both become 0.8.
            lo = std::clamp(lo, -d, d);
            hi = std::clamp(hi, -d, d);
            if (!(lo < hi))
                continue;
            AiLateralEntry& e = entries[side.entry];
            if (!o->IsFixed())
                e.AddOccupant(o);
            // The band covers the whole stretch; the fractions are put in order because they fall
            // when travelling against the road.
            e.AddBand(lo, hi, std::min(e.fracStart, e.fracEnd), std::max(e.fracStart, e.fracEnd), e.timeStart);
        }
    }
}

// Rebuilds the entries from the cursor onwards, sending each pair of path points to the road or
// the junction rules. Returns true when some entry holds a band or a preferred lateral.
bool AiLateralPlanner::CollectObstacles()
{
    // The progress index must be positive because collecting starts one point before it.
    if (!path || !vehicle || !tracking || path->progressIndex <= 0 || path->count <= 0)
        return false;
    Reset();
    path->ClearSidePlacement(0, path->count - 1);
    const AiRoad* lastRoad = nullptr;
    for (int32_t i = path->progressIndex - 1; i + 2 < path->count; ++i) {
        const AiOptPathPoint& p = path->At(i);
        const AiOptPathPoint& q = path->At(i + 1);
        if (p.IsRoad() && q.IsRoad() && p.roadPosition.road != q.roadPosition.road) {
            // The junction being entered is at the road's end when it is driven forward and at its
            // start otherwise; for the road being left behind a junction, line by line below, the
            // choice is reversed.
            const AiJunction* j = p.roadPosition.forward ? p.roadPosition.road->end : p.roadPosition.road->start;
            if (j)
                AddJunctionObstacles(int32_t(j->id), i + 1);
        } else if (p.IsRoad() && q.IsRoad()) {
            if (p.roadPosition.forward == q.roadPosition.forward) {
                // AddRoadRun covers the rest of the run by itself, so further pairs on the same
                // road must not start it again.
                if (p.roadPosition.road != lastRoad) {
                    AddRoadRun(i);
                    lastRoad = p.roadPosition.road;
                }
            } else {
                // After a turn the same road has to be able to start a new run.
                lastRoad = nullptr;
            }
        } else if (p.IsJunction() && q.IsRoad()) {
            const AiJunction* j = q.roadPosition.forward ? q.roadPosition.road->start : q.roadPosition.road->end;
            if (j)
                AddJunctionObstacles(int32_t(j->id), i + 1);
        }
    }
    for (const AiLateralEntry& e : entries)
        if (!e.bands.empty() || std::fabs(e.preferredLateral) <= 1.0f)
            return true;
    return false;
}

// ---- the corridor ----

bool AiLateralPlanner::MergeEntries(AiLateralEntry& a, const AiLateralEntry& b)
{
    // Stretches combine when road, direction and preference all agree; otherwise a is left as it
    // was and false is returned.
    if (a.roadId != b.roadId || a.forward != b.forward || a.preferredLateral != b.preferredLateral)
        return false;
    a.timeStart = std::min(a.timeStart, b.timeStart);
    a.timeEnd = std::max(a.timeEnd, b.timeEnd);
    // Fractions rise along a forward stretch and fall along the other kind, so the start is the
    // minimum in one case and the maximum in the other.
    if (a.forward) {
        a.fracStart = std::min(a.fracStart, b.fracStart);
        a.obstacleFrom = std::min(a.obstacleFrom, b.obstacleFrom);
        a.fracEnd = std::max(a.fracEnd, b.fracEnd);
        a.obstacleTo = std::max(a.obstacleTo, b.obstacleTo);
    } else {
        a.fracStart = std::max(a.fracStart, b.fracStart);
        a.obstacleFrom = std::max(a.obstacleFrom, b.obstacleFrom);
        a.fracEnd = std::min(a.fracEnd, b.fracEnd);
        a.obstacleTo = std::min(a.obstacleTo, b.obstacleTo);
    }
    for (size_t k = 0; k + 1 < b.bands.size(); k += 2)
        a.AddBand(b.bands[k].lateral, b.bands[k + 1].lateral, b.bands[k].fracFrom, b.bands[k].fracTo, b.bands[k].time);
    for (const GameObject* o : b.occupants)
        a.AddOccupant(o);
    return true;
}

// Tests whether the car can move from its probe lateral to that of the next point without touching
// a band, counting the whole width swept in between plus room on both sides.
bool AiLateralPlanner::IsLateralFree(int32_t i, const Probe& probe, int32_t next) const
{
    if (i < 0 || i >= kEntries)
        return false;
    const AiLateralEntry& e = entries[i];
    if (e.bands.empty())
        return true;
    const bool nextValid = next >= 0 && next < path->count;
    const AiRoadPos& segmentAt =
        probe.roadPosition && probe.roadPosition->road ? *probe.roadPosition
        : nextValid                                    ? path->At(next).roadPosition
                                                       : AiRoadPos::Empty();
    // The width ratio already equals half the car's width on the -1..1 scale. A car 2 wide on a
    // road of 10 with a factor of 2.4 needs 0.48 on each side.
    const float w = (vehicle->width / PlannerWidth(segmentAt)) * RoomFactor();
    const float g = probe.optimisedLateral != kNoLateral ? probe.optimisedLateral : probe.lateral;
    const float l = nextValid ? PlannerLateralOf(path->At(next)) : g;
    const float lo = std::min(g, l) - w, hi = std::max(g, l) + w;
    if (e.bands.front().lateral > hi || e.bands.back().lateral < lo)
        return true;
    const float d = nextValid && path->At(next).IsRoad() ? PlannerUsable(path->At(next).roadPosition) : 1.0f;
    if (lo >= -d && hi <= e.bands.front().lateral)
        return true;
    // Odd records are ends and the following even ones are starts, so each step looks at the gap
    // between two neighbouring bands.
    for (size_t k = 1; k + 1 < e.bands.size(); k += 2)
        if (lo >= e.bands[k].lateral && hi <= e.bands[k + 1].lateral)
            return true;
    return false;
}

// Looks for the best gap between the bands of m for a car now at lateral e. With a needed width of
// 0.8, a band at -0.3..0.1 and e = 0, the gap below is 0.7 and too narrow; the one above is 0.9,
// and the result is 0.1 + 0.4 = 0.5.
bool AiLateralPlanner::ChooseLateral(const AiLateralEntry& m, int32_t row, float e, float* out) const
{
    const AiRoadPos& at = row >= 0 && row < path->count ? path->At(row).roadPosition : AiRoadPos::Empty();
    const float dd =
        vehicle->driverProfile.steeringSecurityFactor * vehicle->width / (0.5f * PlannerWidth(at)) * RoomMultiplier();
    const float half = 0.5f * dd;
    const float d = PlannerUsable(at);
    const size_t n = m.bands.size();
    const float p = m.preferredLateral;
    bool found = false;
    float best = 0.0f, bestDistance = 0.0f;
    // Gap g runs from the end of band g - 1 (-d for the first) to the start of band g (+d
    // after the last), between the start of band g - 1 and the end of band g.
    const size_t pairs = n / 2;
    for (size_t g = 0; g <= pairs; ++g) {
        const float t = g == 0 ? -d : m.bands[2 * g - 1].lateral;
        const float gapEnd = g == pairs ? d : m.bands[2 * g].lateral;
        const float o = g == 0 ? -d : m.bands[2 * g - 2].lateral;
        const float u = g == pairs ? d : m.bands[2 * g + 1].lateral;
        if (!(std::fabs(gapEnd - t) > dd))
            continue;
        // The target lies half the needed width in from whichever end of the gap is nearer to the
        // car, which keeps the sideways move short.
        const float v = std::fabs(t - e) >= std::fabs(gapEnd - e) ? gapEnd - half : t + half;
        // Both the car and the target must lie between the outer sides of the two bands around the
        // gap, so a gap that could be reached only across a further band is refused.
        if (!(e > o && e < u && v > o && v < u))
            continue;
        // A preferred lateral inside a wide enough gap ends the search at once. It is used as it
        // stands if there is room on both sides of it, and otherwise the gap's own target is
        // taken.
        if (std::fabs(p) <= 1.0f && p > t && p < gapEnd) {
            *out = p - t > half && gapEnd - p > half ? p : v;
            return true;
        }
        if (!found || std::fabs(v - e) < bestDistance) {
            found = true;
            best = v;
            bestDistance = std::fabs(v - e);
        }
    }
    if (found) {
        *out = best;
        return true;
    }
    // No gap: the car keeps to its travel side.
    if (m.forward)
        *out = e < dd ? half : e;
    else
        *out = e > -dd ? -half : e;
    // The output is set even on failure, and ProbeStretch still writes it to the path. Forward
    // travel keeps to positive laterals: with a needed width of 0.8, a car at 0.1 is sent to 0.4,
    // while one at 0.9 stays.
    return false;
}

bool AiLateralPlanner::ProbeStretch(int32_t start, float distance, const Probe& probe, float* covered,
                                    int32_t* last, bool* mustStop)
{
    *covered = 0.0f;
    *last = start;
    // Nothing is known beyond the entries, so such a stretch passes with no distance covered.
    // CheckCorridor still ends, because its start index moves on by three each time.
    if (start < 0 || start >= path->count || start >= kEntries)
        return true;
    const int32_t lastOnRoad = path->SegmentWithinRoad(start, -1.0f, nullptr);
    float length = 0.0f;
    int32_t end = path->SegmentWithinRoad(start, distance, &length);
    // A very short stretch is extended by one point where the road allows: start 4, end 5 and a
    // last point of 7 make the end 6.
    if (end - start < 2 && lastOnRoad >= end + 1)
        end = end + 1;
    *last = lastOnRoad;
    *covered = length;
    if (length == 0.0f)
        return true;
    merged_.CopyFrom(entries[start]);
    // An entry that does not fit is left out of the merged one, but the loop below still tests it
    // on its own.
    for (int32_t j = start + 1; j < end && j < kEntries; ++j)
        MergeEntries(merged_, entries[j]);
    const float g = probe.optimisedLateral != kNoLateral ? probe.optimisedLateral : probe.lateral;
    bool blocked = false;
    for (int32_t i = start; i < end && !blocked; ++i)
        blocked = !IsLateralFree(i, probe, i + 1);
    if (!blocked) {
        // Even with a clear way, a preference such as the lateral of a chased or blocked car is
        // written to the path.
        if (std::fabs(merged_.preferredLateral) <= 1.0f)
            path->SetLateralRange(start, lastOnRoad, merged_.preferredLateral);
        return true;
    }
    float h = g;
    const bool found = ChooseLateral(merged_, start, g, &h);
    // A far obstacle asks for a gentle slope towards the gap.
    const float rw = PlannerWidth(path->At(start).roadPosition);
    // This is the distance along the road to the start of the obstacle; at 1 or less the full move
    // is kept, which also avoids dividing by almost nothing.
    const float x = std::fabs((merged_.obstacleFrom - tracking->carFraction) * PlannerRoadLength(merged_.roadId));
    if (x > 1.0f) {
        // The slope is sideways distance over distance ahead. On a road 10 wide, a move from 0 to
        // 0.5 is 2.5; with 10 to go the slope is 0.25, so a third of the move is made now. With 3
        // to go the full move stands.
        const float q = std::fabs((h - g) * rw * 0.5f) / x;
        if (q * 4.0f / 3.0f < 1.0f)
            h = g + (h - g) * q * 4.0f / 3.0f;
    }
    h = std::clamp(h, -1.0f, 1.0f);
    path->SetLateralRange(start, lastOnRoad, h);
    if (found)
        return true;
    *mustStop = false;
    // With no gap left, stopping is demanded only if one of the blocking occupants is a car whose
    // AI vehicle belongs to a road block. The cast gives null for occupants that are not cars.
    for (const GameObject* o : merged_.occupants) {
        const CarState* car = dynamic_cast<const CarState*>(o);
        if (car && car->aiVehicle && car->aiVehicle->roadBlock)
            *mustStop = true;
    }
    return false;
}

// Probes the path ahead until the reach is used up, a stretch fails or the next road point is
// missing. False means that a stretch has no gap or that there was nothing to probe; mustStop
// tells whether a road block is the cause.
bool AiLateralPlanner::CheckCorridor(bool& mustStop)
{
    mustStop = false;
    if (!path || !vehicle || !tracking || path->count <= 0)
        return false;
    // Progress must be brought up to date before the cursor is read, as the stretches below are
    // numbered from it.
    path->UpdateProgress(nullptr);
    const int32_t cursor = path->progressIndex;
    if (cursor <= 0)
        return false;
    const float reach = 4.0f * vehicle->GetBrakingDistance(vehicle->speed, 0.0f, 0.0f);
    bool first = true, rest = true;
    float covered = 0.0f;
    // If the first probe is skipped, this start value makes the loop below begin at the cursor
    // itself.
    int32_t lastProbed = cursor - 3;
    if (CarOnRoad() && path->At(cursor).IsRoad() && path->At(cursor - 1).IsRoad()) {
        Probe probe;
        probe.roadPosition = &tracking->carRoadPos;
        // The first stretch is judged from where the car really is; later ones start from the
        // lateral the path has at their first point.
        probe.lateral = tracking->lateralMid;
        probe.speed = vehicle->speed;
        first = ProbeStretch(cursor - 1, reach, probe, &covered, &lastProbed, &mustStop);
    }
    while (covered < reach) {
        // The step of three leads from the last point of one road across a junction to the next
        // road, the same spacing AddJunctionObstacles uses.
        const int32_t f = lastProbed + 3;
        if (f < 0 || f >= path->count || !path->At(f).IsRoad())
            break;
        Probe probe;
        probe.roadPosition = &tracking->carRoadPos;
        probe.lateral = path->At(f).lateral;
        probe.speed = vehicle->speed;
        float distance = 0.0f;
        // Only the distance still left is probed, so all stretches together share one reach.
        rest = ProbeStretch(f, reach - covered, probe, &distance, &lastProbed, &mustStop);
        covered += distance;
        if (!rest)
            break;
    }
    return first && rest;
}
