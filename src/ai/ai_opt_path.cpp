// The racing-line builder: extends the line along the vehicle's route, exchanges it with the
// optimiser pool and converts it into the dense navigation path.
#include "ai/ai_opt_path.h"

#include "ai/ai_road_lookup.h"
#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"
#include "ai/ai_config.h"
#include "ai/ai_veh_controller.h"
#include "ai/ai_veh_nav_opponent.h"
#include "ai/ai_vehicle.h"
#include "core/logger.h"
#include "world/gs_world_streaming.h"

#include <algorithm>
#include <cmath>

namespace {

// Falls back to 0, the start of the road, when the road has no path.
float BuilderFraction(const AiRoadPos& position)
{
    const AiRoadPath* path = AiGetRoadPath(position.road);
    return path ? path->FractionFromPos(position) : 0.0f;
}

// A road without a path has length 0, so code that divides by the length has to test it first.
float BuilderRoadLength(AiRoad* road)
{
    const AiRoadPath* path = AiGetRoadPath(road);
    return path ? path->totalLength : 0.0f;
}

// Half the road width is the unit of the laterals: -1 and 1 are the two edges of the profile, 0
// its middle. Without a segment or profile the result is 0, which callers treat as "no width
// known".
float BuilderHalfProfileWidth(const AiRoadPos& position)
{
    const AiRoadSegment* segment = position.Segment();
    return segment && segment->laneProfile ? segment->laneProfile->width * 0.5f : 0.0f;
}

// A lane reaches from its own entry's lateral to that of the next entry, so the last entry merely
// closes the one before it and the loop stops one short.
bool BuilderProfileHasWideLane(const AiRoadPos& position)
{
    const AiRoadSegment* segment = position.Segment();
    const AiLaneProfile* profile = segment ? segment->laneProfile : nullptr;
    if (!profile)
        return false;
    const AiLaneEntry* e = profile->Entries();
    for (int32_t i = 0; i + 1 < profile->entryCount; ++i) {
        if ((e[i].type == 0 || e[i].type == 1 || e[i].type == 5) && e[i + 1].lateral - e[i].lateral > 0.4f)
            return true;
    }
    return false;
}

bool BuilderBetweenDividedJunctions(const AiRoad* road)
{
    return road && road->start && road->end && road->start->kind == 2 && road->end->kind == 2;
}

// The junction the position is heading for: the road's end when travelling forward, otherwise its
// start. Null without a road.
AiJunction* BuilderJunctionAhead(const AiRoadPos& position)
{
    if (!position.road)
        return nullptr;
    return position.forward ? position.road->end : position.road->start;
}

// The floating world origin of the world streaming service; 0 while none is set.
AiVec4 BuilderWorldOrigin()
{
    return WorldOrigin();
}

// Whether a reached b (the same place within 0.01, or beyond it).
bool BuilderReached(const AiRoadPos& a, const AiRoadPos& b)
{
    return a.IsNear(b, 0.01f) || b.IsBehind(a);
}

// The lateral of a point on a road (-1024 when it is no road point).
float BuilderLateralOf(const AiOptPathPoint& p)
{
    // A side placement, once set, takes precedence over the plain lateral.
    return p.sideLateral != AiOptPathPoint::kNoLateral ? p.sideLateral : p.lateral;
}

} // namespace

// ---- binding ----

void AiOptPathBuilder::Bind(AiVehNavOpponent* o, AiVehicle* v, AiOptPath* l, NavPathOpponent* dense,
                            AiOptPathTracker* t)
{
    owner = o;
    vehicle = v;
    line = l;
    densePath = dense;
    tracker = t;
    // A slot of -1 means there is no optimiser exchange; each use of the pool below tests for it,
    // so the line still gets built and converted without one.
    slot = gpPathOptimizerPool ? gpPathOptimizerPool->TakeSlot() : -1;
    record.Clear();
    if (gpPathOptimizerPool && slot >= 0)
        gpPathOptimizerPool->ClearSlot(slot);
    passesDone = -1;
    if (line) {
        line->convertedIndex = 0;
        line->lastBuiltId = 0;
    }
}

// The slot goes back to the pool while its index is still known. With the pointers cleared, Step
// returns at once until the next Bind.
void AiOptPathBuilder::Unbind()
{
    if (gpPathOptimizerPool && slot >= 0)
        gpPathOptimizerPool->ReleaseSlot(slot);
    slot = -1;
    owner = nullptr;
    vehicle = nullptr;
    line = nullptr;
    densePath = nullptr;
    tracker = nullptr;
}

// Empties both paths and the local optimiser record. With forget the slot is given back too, and
// while it stays -1 ReadBack and WriteSlot skip the exchange; otherwise the slot is kept and just
// cleared.
void AiOptPathBuilder::Restart(bool forget)
{
    if (line)
        line->Reset(true);
    if (densePath)
        densePath->Reset(true);
    record.Clear();
    if (gpPathOptimizerPool && slot >= 0) {
        if (forget) {
            gpPathOptimizerPool->ReleaseSlot(slot);
            slot = -1;
        } else {
            gpPathOptimizerPool->ClearSlot(slot);
        }
    }
    // Comes last, so that the tracker copies its points from paths that are already empty.
    if (tracker) {
        tracker->CopyLinePoint();
        tracker->CopyDensePoint();
    }
}

// ---- the frame step ----

void AiOptPathBuilder::Step(Strategy strategy)
{
    if (!line || !densePath || !vehicle)
        return;
    // The order matters: WriteSlot clears the slot, so the optimiser's results must be read before
    // it, and Extend has to work on the moved points. With the optimisation disabled the line is
    // not extended either; what it already holds is still converted.
    if (!gDisablePathOpt) {
        ReadBack();
        Extend(strategy);
        WriteSlot();
    }
    // Remembers the newest point of this step. Code that replaces that point later has to carry
    // this id over to the replacement.
    line->lastBuiltId = line->Newest().id;
    ConvertToDensePath();
}

// Takes the optimised positions over into the line. The line may have changed since the slot was
// written, so the nodes are matched by id: if the slot holds ids 10 to 20 and the oldest line
// point is 13, i becomes 3 and line point 0 takes state 3. If the oldest id is not found, no
// position is copied.
void AiOptPathBuilder::ReadBack()
{
    if (gpPathOptimizerPool && slot >= 0) {
        AiPathOptimizer* shared = gpPathOptimizerPool->ReadAccess(slot);
        if (shared && shared->lastNode + 1 > 1 && line->count > 1) {
            const int32_t nodes = shared->lastNode + 1;
            int32_t i = 0;
            while (i < nodes && shared->nodes[i].id != line->Oldest().id)
                ++i;
            for (int32_t j = 0; i < nodes && j < nodes - i && j <= 31 && j < line->count; ++j) {
                AiOptPathPoint& p = line->At(j);
                // The states are relative to the origin stored with them, so that one is added
                // back rather than the present world origin, which may have moved meanwhile. The
                // height is left as it was.
                p.position.x = shared->states[i + j].x + shared->origin.x;
                p.position.z = shared->states[i + j].z + shared->origin.z;
                // The point has moved sideways, so its lateral must be measured again; a junction
                // point has no road to measure it on.
                if (p.IsRoad())
                    AiLateralOfPoint(p.roadPosition, p.position, &p.lateral);
                else
                    p.lateral = AiOptPathPoint::kNoLateral;
            }
        }
        // A private copy, made while the slot is still locked. The pass count is kept separately
        // because WriteSlot clears the slot and then puts the count back.
        if (shared) {
            record = *shared;
            passesDone = record.passesDone;
        }
        // Runs even when ReadAccess gave null, so each access is paired with one unlock.
        gpPathOptimizerPool->Unlock();
    }
    line->UpdateProgress(nullptr);
    if (tracker)
        tracker->CopyLinePoint();
}

// Hands the oldest points of the line, at most 32, to the optimiser: their corridors as nodes and
// their positions as states with no force, all relative to the world origin, which is stored along
// for ReadBack.
void AiOptPathBuilder::WriteSlot()
{
    halfCarWidth = vehicle->width * 0.5f;
    if (!gpPathOptimizerPool || slot < 0)
        return;
    AiPathOptimizer* shared = gpPathOptimizerPool->WriteAccess(slot);
    if (shared) {
        shared->Clear();
        shared->origin = BuilderWorldOrigin();
        const AiVec4& o = shared->origin;
        // Index of the last node, not a count: a line of 5 points gives 4, one of 40 points gives
        // 31. An empty line also gives 0, hence the second test in the loop.
        const int32_t n = line->count > 0 ? std::min(line->count - 1, 31) : 0;
        for (int32_t i = 0; i <= n && line->count > 0; ++i) {
            const AiOptPathPoint& p = line->At(i);
            AiPathOptimizer::Node& node = shared->nodes[i];
            node.id = p.id;
            node.centreX = p.centre[0] - o.x;
            node.centreZ = p.centre[1] - o.z;
            node.startX = p.corridorStart[0] - o.x;
            node.startZ = p.corridorStart[1] - o.z;
            node.endX = p.corridorEnd[0] - o.x;
            node.endZ = p.corridorEnd[1] - o.z;
            AiPathOptimizer::State& state = shared->states[i];
            state.x = p.position.x - o.x;
            state.z = p.position.z - o.z;
            state.forceX = state.forceZ = 0.0f;
        }
        // The first node is where the vehicle comes from: it stays put.
        AiPathOptimizer::Node& first = shared->nodes[0];
        // Both corridor ends are moved onto the point itself, which leaves it no width to move in.
        first.startX = first.endX = shared->states[0].x;
        first.startZ = first.endZ = shared->states[0].z;
        shared->lastNode = n;
        // Needs the nodes and states complete, including the narrowed first one.
        shared->UpdateEdges();
        shared->passesDone = passesDone;
        // Normally the points up to two past the car's progress are excluded as well: with
        // progressIndex 4 the first movable node is 7. This keeps the line steady right in front
        // of the car.
        shared->firstMovableNode = owner && owner->fixFirstNodeOnly ? 1 : line->progressIndex + 3;
    }
    gpPathOptimizerPool->Unlock();
}

// ---- laterals ----

float AiOptPathBuilder::CarLaneLateral(const AiRoadPos& position) const
{
    // Places the car one car width in from the edge on its side of the road: with a half width of
    // 8 and a car 2 wide that is 0.75 going forward and -0.75 going backward. Without a known
    // width it is the middle, 0.
    const float half = BuilderHalfProfileWidth(position);
    const float w = vehicle ? vehicle->width : 0.0f;
    if (!(half > 0.0f))
        return 0.0f;
    return position.forward ? 1.0f - w / half : w / half - 1.0f;
}

// Picks the lateral to aim for. Between two junctions of kind 2 it is the middle of one half of
// the road, on the side the tracker wants to keep; elsewhere it is the road's middle unless the
// vehicle keeps to its side.
float AiOptPathBuilder::StrategyLateral(Strategy strategy, const AiRoadPos& position) const
{
    if (strategy == kStrategyKeepLane)
        return CarLaneLateral(position);
    if (BuilderBetweenDividedJunctions(position.road))
        return tracker && tracker->lateralToKeep < 0.0f ? -0.5f : 0.5f;
    float lateral = 0.0f;
    if (vehicle && vehicle->keepToSide)
        AiRoadPos::TravelSideLateral(position, &lateral);
    return lateral;
}

// Gives the laterals where a turn across the road begins and ends, starting on the side the
// tracker keeps to. The margin c is the car's length in half widths, halved when no lane is wide:
// length 4 on a half width of 10 gives 0.4 or 0.2. Between junctions of kind 2 both ends stay on
// one half of the road, otherwise the swing crosses the middle.
void AiOptPathBuilder::LaneSwing(const AiRoadPos& position, float* from, float* to) const
{
    const float half = BuilderHalfProfileWidth(position);
    const float length = vehicle ? vehicle->length : 0.0f;
    const float c = half > 0.0f ? (BuilderProfileHasWideLane(position) ? length / half : length / (2.0f * half)) : 0.0f;
    const float b = tracker ? tracker->lateralToKeep : 0.0f;
    if (BuilderBetweenDividedJunctions(position.road)) {
        if (b >= 0.5f) {
            *from = 1.0f - c;
            *to = c;
        } else if (b > 0.0f) {
            *from = c;
            *to = 1.0f - c;
        } else if (b >= -0.5f) {
            *from = -c;
            *to = c - 1.0f;
        } else {
            *from = c - 1.0f;
            *to = -c;
        }
    } else if (b >= 0.0f) {
        *from = 1.0f - c;
        *to = c - 1.0f;
    } else {
        *from = c - 1.0f;
        *to = 1.0f - c;
    }
    // Limits the swing to 16 across by pulling in its end. With a half width of 20 and c = 0.2 it
    // would go from 0.8 to -0.8, which is 32, so the end becomes 0.8 - 16/20 = 0.
    if (half > 0.0f && std::fabs(*to - *from) * half > 16.0f)
        *to = *from + (*to > *from ? 16.0f : -16.0f) / half;
}

// ---- producers of the line ----

bool AiOptPathBuilder::AddRoadLeg(const AiRoadPos& from, const AiRoadPos& to, int32_t routeIndex, float lateral)
{
    // Leads the line along one road to the target. A gap above 1.1 gets a stretch of points; a
    // shorter one would crowd the line, so the newest point is replaced by the target instead. The
    // result tells whether the target was reached; Extend stops on false, which keeps it from
    // repeating a leg that makes no headway.
    const float length = BuilderRoadLength(to.road);
    if (from.road == to.road && std::fabs(BuilderFraction(to) - BuilderFraction(from)) * length > 1.1f) {
        line->AddRoadStretch(from, to, routeIndex, lateral, lateral);
    } else if (line->count > 0 && line->Newest().IsRoad() && line->Newest().roadPosition.road == to.road &&
               line->Newest().roadPosition.forward == to.forward) {
        // The replacement has its own id, so lastBuiltId must follow it if it referred to the
        // dropped point.
        const bool wasLastBuilt = line->Newest().id == line->lastBuiltId;
        line->DropLastPoint();
        line->AddRoadPoint(to, routeIndex, lateral, false);
        if (wasLastBuilt)
            line->lastBuiltId = line->Newest().id;
    }
    if (line->count == 0 || !line->Newest().IsRoad())
        return false;
    return BuilderReached(line->Newest().roadPosition, to);
}

// Leads the line over the junction ahead with two points inside it and one on the next road. There
// must be room for all three beforehand, so that no half crossing is laid: with 10 points a
// capacity of 14 is enough, 13 is refused.
bool AiOptPathBuilder::AddJunctionCrossing(const AiRoadPos& from, const AiVec4& reference, const AiRoadPos& to,
                                           int32_t routeIndex, float lateral)
{
    if (!from.road || !to.road || !(line->count + 3 < line->capacity))
        return false;
    // An empty line first gets a point on the road being left, at the lateral of the reference
    // place, for the crossing to start from.
    if (line->count == 0) {
        float lateralOfReference = 0.0f;
        AiLateralOfPoint(from, reference, &lateralOfReference);
        line->AddRoadPoint(from, 0, lateralOfReference, false);
    }
    if (line->count == 0)
        return false;
    // The line ends inside a junction, in an unfinished crossing. It is cut back to its last road
    // point and the call fails, so a later call can lay the crossing anew from there.
    if (!line->Newest().IsRoad()) {
        while (line->count > 0 && !line->Newest().IsRoad())
            line->DropLastPoint();
        return false;
    }
    const AiOptPathPoint& newest = line->Newest();
    AiJunction* junction = BuilderJunctionAhead(newest.roadPosition);
    if (!junction)
        return false;
    const AiVec4 exit = AiOptPath::MakeRoadPoint(to, lateral).position;
    const AiVec4 q = newest.position;
    if (AiDistanceSq2D(exit, q) <= 0.00001f) {
        // The two roads meet at one point (a junction without an area): no point of the
        // crossing would be taken there, so the line goes on from that place on the next road.
        const bool wasLastBuilt = newest.id == line->lastBuiltId;
        line->DropLastPoint();
        const bool added = line->AddRoadPoint(to, routeIndex, lateral, true);
        if (wasLastBuilt && line->count > 0)
            line->lastBuiltId = line->Newest().id;
        return added;
    }
    if (junction->kind == 1) {
        // Straight on and turning back, a gated area would be crossed through its sectors'
        // gates, which the road map does not lay out (README, "What it does not do yet"): the
        // generic crossing stands in. Its turns report themselves.
        const float cosine = AiDot3(AiNormalise3(from.GetTangent()), AiNormalise3(to.GetTangent()));
        const float angle = std::acos(std::clamp(cosine, -1.0f, 1.0f));
        if (!(angle < 0.1f) && !(angle > 3.0f))
            UNIMPLEMENTED_ONCE();
    }
    // The roads' headings are compared at the junction in degrees. A difference within 5 of 180
    // counts as going straight on, and the inner points then lie on the straight line between
    // entry and exit, as they do for a junction of kind 2.
    float turn = std::fabs(from.GetHeadingAtJunction(junction) - to.GetHeadingAtJunction(junction));
    turn = std::fmod(turn, 360.0f);
    AiVec4 inner[2];
    if (junction->kind == 2 || (turn > 175.0f && turn < 185.0f)) {
        inner[0] = q + (exit - q) * 0.33f;
        inner[1] = q + (exit - q) * 0.67f;
    } else {
        // For a turn the points are taken from a curve that leaves along the old road's tangent
        // and arrives along the new one's. Each handle is a third of the gap long; the one at the
        // exit is laid backward from it.
        const float third = AiDistance3(exit, q) / 3.0f;
        const AiBezier curve{{q, q + AiHorizontalScaled(AiNormalise3(from.GetTangent()), third),
                              exit + AiHorizontalScaled(-AiNormalise3(to.GetTangent()), third), exit}};
        inner[0] = curve.PointAt(0.33f);
        inner[1] = curve.PointAt(0.67f);
    }
    for (const AiVec4& position : inner) {
        AiOptPathPoint point;
        point.position = AiPoint(position.x, position.y, position.z);
        point.kind = kAiOptPointJunction;
        point.lateral = 0.0f;
        point.junction = junction;
        // The place relative to the junction's centre, in x and z.
        point.junctionOffset[0] = position.x - junction->centre[0];
        point.junctionOffset[1] = position.z - junction->centre[2];
        line->AppendPoint(point, true, -1);
    }
    line->AddRoadPoint(to, routeIndex, lateral, true);
    return true;
}

// Lays a way to turn round when the route runs against the car's direction. It needs 1.2 braking
// distances plus 16 of road, so a braking distance of 20 asks for 40, and a swing at least 8 wide.
// If this road has both, the line runs to its end and drifts to the lateral where the swing
// starts.
bool AiOptPathBuilder::AddTurnBack(const AiRoadPos& position, int32_t routeIndex)
{
    const float speed = vehicle ? vehicle->speed : 0.0f;
    float limit = 1.2f * (vehicle ? std::max(0.0f, vehicle->GetBrakingDistance(speed, 0.0f, 0.0f)) : 0.0f) + 16.0f;
    const float length = BuilderRoadLength(position.road);
    const float fraction = BuilderFraction(position);
    // Distance left to the road's end in the direction of travel: at fraction 0.75 of a road 200
    // long, 50 going forward and 150 going backward.
    const float h = (position.forward ? 1.0f - fraction : fraction) * length;
    AiRoadPos end;
    end.SetAtRoadEnd(position.road, position.forward != 0);
    float swingFrom = 0.0f, swingTo = 0.0f;
    LaneSwing(position, &swingFrom, &swingTo);
    const float lateral = StrategyLateral(kStrategyRace, position);
    if (h >= limit && std::fabs(swingTo - swingFrom) * BuilderHalfProfileWidth(position) >= 8.0f) {
        return line->AddRoadStretch(position, end, routeIndex, lateral, swingFrom);
    }
    // Too narrow to turn here: on through the junctions ahead, straight on, until the roads
    // crossed cover the distance or one is wide enough.
    line->AddRoadStretch(position, end, routeIndex, lateral, lateral);
    AiRoadPos current = end;
    // Each road crossed is taken off the distance still needed: with 40 left, roads of 25 and 30
    // end the loop after the second. The cap of 32 ends it on a loop of very short roads, which
    // might never use the distance up.
    for (int32_t k = 0; k < 32 && limit > 0.0f; ++k) {
        AiJunction* junction = BuilderJunctionAhead(current);
        if (!junction)
            break;
        const int32_t arriving = junction->GetRoadIndex(current.road);
        const int32_t opposite = junction->FindOppositeRoad(arriving, nullptr);
        AiRoad* next = junction->ClampedRoad(opposite);
        if (!next || opposite < 0)
            break;
        AiRoadPos start;
        // The next road is entered from this junction, so travel is forward exactly when the road
        // starts here.
        start.SetAtRoadStart(next, next->start == junction);
        if (!AddJunctionCrossing(current, line->Newest().EffectivePosition(), start, routeIndex, swingFrom))
            break;
        AiRoadPos nextEnd;
        nextEnd.SetAtRoadEnd(next, start.forward != 0);
        LaneSwing(start, &swingFrom, &swingTo);
        line->AddRoadStretch(start, nextEnd, routeIndex, swingFrom, swingTo);
        limit -= BuilderRoadLength(next);
        current = nextEnd;
        if (std::fabs(swingTo - swingFrom) * BuilderHalfProfileWidth(start) >= 8.0f)
            break;
    }
    return true;
}

// Goes on from the line's newest point, whatever the tracker holds, to the start of the entry's
// road. The line must not be empty and must end on a road, which Extend has tested.
bool AiOptPathBuilder::ContinueFromTracker(const AiRoadPos& entry, int32_t routeIndex, float lateral)
{
    const AiOptPathPoint& newest = line->Newest();
    AiRoadPos start;
    start.SetAtRoadStart(entry.road, entry.forward != 0);
    return AddJunctionCrossing(newest.roadPosition, newest.EffectivePosition(), start, routeIndex, lateral);
}

// Drops a line that no longer leads to the route and begins a new one at the entry. The dense path
// was made from the old line and the slot holds its nodes, so they are emptied with it.
void AiOptPathBuilder::RestartAt(const AiRoadPos& entry, int32_t routeIndex, float lateral)
{
    line->Reset(true);
    densePath->Reset(true);
    record.Clear();
    if (gpPathOptimizerPool && slot >= 0)
        gpPathOptimizerPool->ClearSlot(slot);
    if (tracker) {
        tracker->CheckRoute();
        tracker->CopyLinePoint();
    }
    line->AddRoadPoint(entry, routeIndex, lateral, true);
}

// Follows the route from the entry the newest point belongs to. Each pass compares that point with
// the entry and either adds a piece, moves on to another entry or ends the loop. The race strategy
// may also start an empty line, restart a stray one and lay wide turns; the others just continue a
// line that fits the route.
void AiOptPathBuilder::Extend(Strategy strategy)
{
    const AiVehController* controller = vehicle->controller;
    line->UpdateProgress(nullptr);
    if (tracker)
        tracker->CopyLinePoint();
    if (!controller || controller->RouteCount() == 0)
        return;
    if (strategy == kStrategyRace && line->count == 0) {
        // The route's start: the line begins where the vehicle is, on its first route road.
        const AiRoadPos* first = controller->RouteEntry(0);
        // The car's own position serves if it is already on the first route road; otherwise the
        // line begins at the route's first entry.
        AiRoadPos start = vehicle->roadPosition.road == first->road ? vehicle->roadPosition : *first;
        line->AddRoadPoint(start, 0, StrategyLateral(strategy, start), true);
    }
    if (line->count == 0)
        return;
    int32_t index = line->Newest().routeIndex;
    if (index < 0)
        return;
    // The curvatures are recomputed once the extension is laid.
    line->batch = true;
    // The guard limits the passes because some change the index without adding a point, so a full
    // line alone would not end the loop.
    for (int32_t guard = 0; guard < 4 * AiOptPath::kCapacity && !line->Full(); ++guard) {
        // A copy, since the calls below drop and append points while its road position is still in
        // use.
        const AiOptPathPoint n = line->Newest();
        const AiRoadPos* entry = controller->RouteEntry(index);
        if (!n.IsRoad() || !entry)
            break;
        const float lateral = StrategyLateral(strategy, *entry);
        // The newest point does not belong to the expected entry. If its road leads into the
        // junction where the entry's road begins, a crossing joins them; if not, the line restarts
        // at the entry. On the same road just the index is corrected.
        if (n.routeIndex != index || n.roadPosition.road != entry->road) {
            if (strategy != kStrategyRace)
                break;
            if (n.roadPosition.road != entry->road) {
                AiJunction* ahead = BuilderJunctionAhead(n.roadPosition);
                const AiJunction* entryStart = entry->forward ? entry->road->start : entry->road->end;
                if (ahead && ahead == entryStart) {
                    if (!ContinueFromTracker(*entry, index, lateral))
                        break;
                    continue;
                }
                RestartAt(*entry, index, lateral);
                break;
            }
            index = n.routeIndex;
            continue;
        }
        // Right road, wrong direction. The race strategy lays a turning manoeuvre; the others add
        // the same place reversed, at the road edge opposite the side being kept, unless the
        // vehicle may not reverse.
        if (n.roadPosition.forward != entry->forward) {
            if (strategy == kStrategyRace) {
                AddTurnBack(n.roadPosition, index);
                break;
            }
            if (vehicle->forbidReversals || line->Full())
                break;
            AiRoadPos turned = n.roadPosition;
            turned.Reverse();
            line->AddRoadPoint(turned, index, tracker && tracker->lateralToKeep > 0.0f ? -1.0f : 1.0f, true);
            continue;
        }
        if (BuilderReached(n.roadPosition, *entry)) {
            const AiRoadPos* next = controller->RouteEntry(index + 1);
            if (!next) {
                // ConvertToDensePath looks for this marker to know that no further point will
                // follow.
                line->NewestMutable().marker = kAiOptMarkerRouteEnd;
                break;
            }
            // The route doubles back on the same road, so a turn takes the place of a junction
            // crossing.
            if (next->road == entry->road && next->forward != entry->forward) {
                if (strategy == kStrategyRace) {
                    // The reversal needs several points, so it is put off while the line holds
                    // more than 30. The newest point makes way for it, since the reversal is laid
                    // from the entry itself.
                    if (line->count <= 30) {
                        float swingFrom = 0.0f, swingTo = 0.0f;
                        LaneSwing(*entry, &swingFrom, &swingTo);
                        line->DropLastPoint();
                        line->AddReversal(*entry, index, index + 1, swingFrom, swingTo);
                    }
                    break;
                }
                if (vehicle->forbidReversals || line->Full())
                    break;
                AiRoadPos turned = n.roadPosition;
                turned.Reverse();
                line->AddRoadPoint(turned, index + 1, tracker && tracker->lateralToKeep > 0.0f ? -1.0f : 1.0f, true);
                ++index;
                continue;
            }
            AiRoadPos start;
            start.SetAtRoadStart(next->road, next->forward != 0);
            if (!AddJunctionCrossing(n.roadPosition, n.EffectivePosition(), start, index + 1,
                                     StrategyLateral(strategy, start)))
                break;
            ++index;
            continue;
        }
        if (!AddRoadLeg(n.roadPosition, *entry, index, lateral))
            break;
    }
    // Batch mode has to end first; the curvatures are then computed once for the whole extension,
    // and the tracker reads the finished line.
    line->batch = false;
    line->RecomputeCurvatures();
    line->UpdateProgress(nullptr);
    if (tracker) {
        tracker->CopyLinePoint();
        tracker->CheckRoute();
    }
}

// ---- conversion into the dense path ----

void AiOptPathBuilder::CurveControls(int32_t i, AiVec4 out[4]) const
{
    // Computes the four control points of the curve between points i and i + 1. The tangent at
    // each end runs parallel to the line between its neighbours, and a handle is at most a third
    // of the shortest of the three spans, which avoids loops where spacing is uneven. With points
    // 6 apart in a row, f = 2 and the handle is 12 * 2/12 = 2.
    const AiVec4 p0 = line->At(i).EffectivePosition();
    const AiVec4 p3 = line->At(i + 1).EffectivePosition();
    // Without a previous point the car's direction stands in for it. Without a following one pn
    // equals p3, so t and f are 0, the handles vanish and the piece is straight.
    const AiVec4 pp = i >= 1 ? line->At(i - 1).EffectivePosition() : p0 - vehicle->Forward();
    const AiVec4 pn = i + 2 < line->count ? line->At(i + 2).EffectivePosition() : p3;
    const float u = std::sqrt(AiDistanceSq2D(p0, pp));
    const float v = std::sqrt(AiDistanceSq2D(p3, p0));
    const float t = std::sqrt(AiDistanceSq2D(pn, p3));
    const float f = std::min({u, v, t}) / 3.0f;
    AiVec4 p1 = p0 + (p3 - pp) * (u + v > 0.0f ? f / (u + v) : 0.0f);
    AiVec4 p2 = p3 - (pn - p0) * (t + v > 0.0f ? f / (t + v) : 0.0f);
    p1.y = p0.y;
    p2.y = p3.y;
    p1.w = p2.w = 0.0f;
    out[0] = p0;
    out[1] = p1;
    out[2] = p2;
    out[3] = p3;
}

// The same construction in road coordinates, fraction and lateral, so that the curve follows the
// road's bends. Points i and i + 1 must lie on the same road.
void AiOptPathBuilder::RoadCurveControls(int32_t i, NavRoadPair out[4]) const
{
    const AiOptPathPoint& a = line->At(i);
    const AiOptPathPoint& b = line->At(i + 1);
    const float length = BuilderRoadLength(a.roadPosition.road);
    const float half = BuilderHalfProfileWidth(a.roadPosition);
    // Brings laterals into the unit of the fractions, the road's length, so that distances can be
    // taken over both: with a half width of 8 and a length of 400 the scale is 0.02, and lateral
    // 0.5 becomes 0.01.
    const float scale = length > 0.0f ? half / length : 0.0f;
    const auto sameRoad = [&](int32_t k) {
        return k >= 0 && k < line->count && line->At(k).IsRoad() &&
               line->At(k).roadPosition.road == a.roadPosition.road &&
               line->At(k).roadPosition.forward == a.roadPosition.forward;
    };
    const auto sample = [&](const AiOptPathPoint& p, float* u, float* v) {
        *u = BuilderFraction(p.roadPosition);
        float lateral = BuilderLateralOf(p);
        if (lateral == AiOptPathPoint::kNoLateral)
            AiLateralOfPoint(p.roadPosition, p.EffectivePosition(), &lateral);
        *v = lateral * scale;
    };
    float u0, v0, u3, v3;
    sample(a, &u0, &v0);
    sample(b, &u3, &v3);
    float u1, v1, u2, v2;
    // A missing neighbour counts as fitting: its sample then equals the end point, its span is 0
    // and the piece is straight. A neighbour on another road or in the other direction has no
    // comparable fraction.
    const bool previousFits = i - 1 < 0 || sameRoad(i - 1);
    const bool nextFits = i + 2 >= line->count || sameRoad(i + 2);
    if (previousFits && nextFits) {
        float up = u0, vp = v0, un = u3, vn = v3;
        if (sameRoad(i - 1))
            sample(line->At(i - 1), &up, &vp);
        if (sameRoad(i + 2))
            sample(line->At(i + 2), &un, &vn);
        const float du = std::min(1.0f, std::hypot(u0 - up, v0 - vp));
        const float dv = std::min(1.0f, std::hypot(u3 - u0, v3 - v0));
        const float dt = std::min(1.0f, std::hypot(un - u3, vn - v3));
        const float f = std::min({du, dv, dt}) / 3.0f;
        const float k1 = du + dv > 0.0f ? f / (du + dv) : 0.0f;
        const float k2 = dt + dv > 0.0f ? f / (dt + dv) : 0.0f;
        u1 = u0 + (u3 - up) * k1;
        v1 = v0 + (v3 - vp) * k1;
        u2 = u3 - (un - u0) * k2;
        v2 = v3 - (vn - v0) * k2;
    } else {
        // The neighbours cannot be expressed on this road, so the controls are made in world space
        // and projected onto it. A control that cannot be projected falls back to the piece's
        // start.
        AiVec4 world[4];
        CurveControls(i, world);
        const AiRoadPath* path = AiGetRoadPath(a.roadPosition.road);
        const auto project = [&](const AiVec4& p, float* u, float* v) {
            AiRoadPos position = a.roadPosition;
            AiFrame query = AiFrame::IdentityAt(p);
            query.row[2] = a.roadPosition.GetTangent();
            if (path && AiProjectOntoRoad(query, &position, nullptr, false, path)) {
                *u = BuilderFraction(position);
                float lateral = 0.0f;
                AiLateralOfPoint(position, p, &lateral);
                *v = lateral * scale;
            } else {
                *u = u0;
                *v = v0;
            }
        };
        project(world[1], &u1, &v1);
        project(world[2], &u2, &v2);
    }
    u0 = std::clamp(u0, 0.0f, 1.0f);
    u3 = std::clamp(u3, 0.0f, 1.0f);
    // Keeps the inner controls between the end fractions, so the curve cannot overshoot either end
    // along the road.
    const float low = std::min(u0, u3), high = std::max(u0, u3);
    u1 = std::clamp(u1, low, high);
    u2 = std::clamp(u2, low, high);
    // Turns the scaled values back into laterals; with no known length or width they come out as
    // 0.
    const float unscale = scale > 0.0f ? 1.0f / scale : 0.0f;
    out[0] = {u0, v0 * unscale};
    out[1] = {u1, v1 * unscale};
    out[2] = {u2, v2 * unscale};
    out[3] = {u3, v3 * unscale};
}

// Takes the dense path back to its last road point, or empties it if it has none.
void AiOptPathBuilder::RemoveTrailingJunctionPoints()
{
    while (densePath->count > 0 && densePath->LastPoint().kind == kNavPointJunction)
        densePath->DropLastPoint();
}

// Converts the line pair by pair, going on from convertedIndex, which advances after a pair has
// been laid. When a piece does not fit, the index stays put and the pair is tried again in a later
// step.
void AiOptPathBuilder::ConvertToDensePath()
{
    if (densePath->capacity <= 0 || densePath->Full())
        return;
    densePath->batch = true;
    int32_t i = std::max(0, line->convertedIndex);
    // The dense path stays a point short of the line's newest, whose curve waits for the point
    // that will follow it; the route's end has none to wait for: the dense path reaches it, or
    // the navigation would never see its plan done and run out past the end.
    const bool routeEnds = line->count > 0 && line->Newest().IsRoad() && line->Newest().marker == kAiOptMarkerRouteEnd;
    // With 6 points the last pair converted is 3 and 4, and point 5 waits; if point 5 is the
    // route's end, the pair 4 and 5 is converted too.
    const int32_t last = routeEnds ? line->count : line->count - 1;
    while (!densePath->Full() && i + 1 < last) {
        AiOptPathPoint& a = line->At(i);
        AiOptPathPoint& b = line->At(i + 1);
        const bool roads = a.IsRoad() && b.IsRoad() && a.roadPosition.road == b.roadPosition.road;
        if (roads && a.roadPosition.forward == b.roadPosition.forward) {
            // The way on from a reversal is held back until the car's progress has reached the
            // turning point.
            if (a.marker == kAiOptMarkerReversalSecond && line->progressIndex < i)
                break;
            NavRoadPair pairs[4];
            RoadCurveControls(i, pairs);
            if (!densePath->AddRoadCurve(a.roadPosition, b.roadPosition, pairs, a.position, b.position))
                break;
            // The speed for the point comes from the radius at the end of the curve just laid, so
            // it has to be read before anything else is added.
            b.turnSpeed = vehicle->GetTurningSpeed(densePath->LastPoint().radius);
            line->convertedIndex = ++i;
            continue;
        }
        // Same road, opposite directions: a turn on the spot. Conversion stops here for this step
        // whether or not it could be laid.
        if (roads) {
            if (densePath->AddTurnAround(a.roadPosition, a.lateral, b.lateral))
                line->convertedIndex = i + 1;
            break;
        }
        // A crossing has two inner points, so three points on from a road point is the exit on the
        // next road. The side placement is carried over the whole crossing before its first curve
        // is computed from those positions.
        if (a.IsRoad() && a.sideLateral != AiOptPathPoint::kNoLateral && i + 3 < line->count) {
            const AiOptPathPoint& d = line->At(i + 3);
            line->SetSidePlacement(i, i + 3, a.sideLateral, BuilderLateralOf(d));
        }
        AiVec4 controls[4];
        CurveControls(i, controls);
        // At least one end normally lies in the junction; if neither does, it is the one ahead of
        // the first point.
        AiJunction* junction = b.IsJunction()   ? b.junction
                               : a.IsJunction() ? a.junction
                                                : BuilderJunctionAhead(a.roadPosition);
        if (!densePath->AddCurve(junction, controls[0], controls[1], controls[2], controls[3])) {
            RemoveTrailingJunctionPoints();
            break;
        }
        b.turnSpeed = vehicle->GetTurningSpeed(densePath->LastPoint().radius);
        // Back on a road: the curve's last junction point gives way to a road point at the same
        // place, so that the place is not in the path twice.
        if (b.IsRoad()) {
            if (densePath->LastPoint().kind == kNavPointJunction)
                densePath->DropLastPoint();
            densePath->AddRoadPoint(b.roadPosition, b.lateral, 100.0f, true);
        }
        line->convertedIndex = ++i;
    }
    // As with the line, batch mode ends before the curvatures are computed once for all the new
    // points, and the tracker copies its point after that.
    densePath->batch = false;
    densePath->RecomputeCurvatures();
    if (tracker)
        tracker->CopyDensePoint();
}
