/*
 * Closes off the side roads at the junctions a race route crosses, using a fixed pool of barrier
 * entities. ComputeBlockedRoads must run first: it searches the route between checkpoints, sorts
 * the arms of each crossed junction into on route, left or right, and clones the pool. Update then
 * compares the player's distance with each junction, placing barriers when the player comes near
 * and taking them back in a band further out. Stop clears the road but keeps the junctions and the
 * pool, and Release gives up both.
 */
#include "game/mng_blckrds.h"

#include "ai/ai_road_map.h"
#include "ai/gs_ai.h"
#include "game/mechanism/game_mech_components.h"
#include "game/mng_hud.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_check_point.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/entity/entity_node.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/vehicle/car_state.h"

#include <algorithm>
#include <cmath>

namespace {

// The same frame turned half a turn about the vertical axis at its own position.
AiFrame BlckRdsTurned(const AiFrame& f)
{
    // Turning negates x and z of rows 0 and 2, so an axis (0, 0, 1) becomes (0, 0, -1). Row 1 and
    // the position in row 3 stay as they are.
    AiFrame out = f;
    for (int32_t r : {0, 2}) {
        out.row[r].x = -f.row[r].x;
        out.row[r].z = -f.row[r].z;
    }
    return out;
}

Matrix44 BlckRdsMatrix(const AiFrame& f)
{
    Matrix44 m;
    for (int32_t r = 0; r < 4; ++r)
        m.row[r] = f.row[r];
    return m;
}

// Returns false when there is no HUD car, and Update then leaves the barriers as they stand. A
// test's hook is asked first and replaces the HUD altogether.
bool BlckRdsPlayer(AiVec4* out)
{
    const BlckRdsTestSeam& h = GetBlckRdsTestSeam();
    if (h.playerPosition)
        return h.playerPosition(out);
    if (!gpHud || !gpHud->car)
        return false;
    *out = gpHud->car->GetPosition();
    return true;
}

} // namespace

// One shared set of hooks, returned by reference so that a test can fill it in. Where a hook is
// set, the code calls it in place of the engine.
BlckRdsTestSeam& GetBlckRdsTestSeam()
{
    static BlckRdsTestSeam hooks;
    return hooks;
}

MngBlckRds::~MngBlckRds() { Release(); }

// Turns the course's checkpoints, counted from 1, into frames and passes them to the overload
// below. Without a course the list is empty, which still clears the results of an earlier race.
void MngBlckRds::ComputeBlockedRoads(GameMechRaceHUD* course)
{
    std::vector<AiFrame> frames;
    const int32_t n = course ? course->GetTotalCheckpoints() : 0;
    for (int32_t p = 1; p <= n; ++p) {
        EntityCheckPoint* e = course->FindCheckpoint(course->LapWrap(p));
        if (!e) {
            frames.push_back(AiFrame{});
            frames.back().row[3].w = 0.0f; // a missing checkpoint breaks its two legs
            continue;
        }
        Matrix44 m;
        e->GetWorldTransform(m);
        AiFrame f;
        for (int32_t r = 0; r < 4; ++r)
            f.row[r] = m.row[r];
        frames.push_back(f);
    }
    ComputeBlockedRoads(frames);
}

void MngBlckRds::ComputeBlockedRoads(const std::vector<AiFrame>& checkpoints)
{
    route.Clear();
    // Writing p + 1 < size() handles an empty list, where size() - 1 would wrap round to a huge
    // number.
    for (size_t p = 0; p + 1 < checkpoints.size(); ++p) {
        if (checkpoints[p].row[3].w == 0.0f || checkpoints[p + 1].row[3].w == 0.0f)
            continue;
        AiRouteRequest leg;
        // Both ends of the leg are turned half round from the checkpoint frames. The legs are
        // appended in checkpoint order, since the loop below reads turns from neighbouring spans.
        leg.SetStartFromFrame(BlckRdsTurned(checkpoints[p]));
        leg.SetGoalFromFrame(BlckRdsTurned(checkpoints[p + 1]));
        leg.Search(true);
        route.Append(leg, false);
    }
    const AiRoadMap* map = gpAI ? &gpAI->roadMap : nullptr;
    // One mark per junction of the map, stored at the junction's id minus 1 because ids start at
    // 1. Without a map there are none, so the loop that reads map further down does not run.
    junctionMarks.assign(size_t(map ? map->JunctionCount() : 0), JunctionMark{});
    routeReady = true;
    // A junction is crossed where one span ends on a different road from the one the next span
    // starts on. The last span has no follower and so gives no turn.
    for (const AiRouteSpan* s = route.firstSpan; s && s->next; s = s->next) {
        const AiRoadPos a = AiUnpackRoutePoint(s->end), b = AiUnpackRoutePoint(s->next->start);
        if (!a.road || b.road == a.road)
            continue;
        // Driving forward leaves a road at its end junction, driving backward at its start
        // junction.
        if (AiJunction* j = a.forward ? a.road->end : a.road->start)
            ClassifyJunction(j, a, b);
    }
    // The route was needed just to mark the junctions, so it is dropped here.
    route.Clear();
    blockedJunctions.clear();
    for (size_t i = 0; i < junctionMarks.size(); ++i) {
        const JunctionMark& m = junctionMarks[i];
        // Testing the first class is enough, because ClassifyJunction fills the arms from index 0
        // upwards.
        if (m.classes[0] == kNotCrossed)
            continue;
        BlockedJunction b;
        std::copy(std::begin(m.classes), std::end(m.classes), b.classes);
        std::copy(std::begin(m.arms), std::end(m.arms), b.arms);
        b.junction = map->GetJunction(i + 1);
        if (b.junction) {
            const AiVec4 c = b.junction->Centre();
            b.x = c.x;
            b.z = c.z;
        }
        blockedJunctions.push_back(b);
    }
    junctionMarks.clear();
    junctionMarks.shrink_to_fit();
    // When disabled, the junctions are still worked out but no barriers are cloned.
    if (!enabled)
        return;
    const BlckRdsTestSeam& h = GetBlckRdsTestSeam();
    const ScenaricBank* bank = gpScenaric ? gpScenaric->worldActorsBank : nullptr;
    const Entity* templates[2] = {bank ? bank->FindEntity(EntityCode::kACTS, kLeftBarrierTemplate) : nullptr,
                                  bank ? bank->FindEntity(EntityCode::kACTS, kRightBarrierTemplate) : nullptr};
    // The first kBarriersPerSide entries are left barriers and the rest right ones. PlaceBarriers
    // relies on this split to find its half of the pool.
    for (int32_t i = 0; i < kBarriers; ++i) {
        const bool left = i < kBarriersPerSide;
        barriers[i] = h.cloneBarrier ? h.cloneBarrier(left) : MngActor::CloneEntity(nullptr, templates[left ? 0 : 1]);
        inUse[i] = false;
    }
}

// Lists the junction's arms, each as a position at the junction's end of a road, facing into the
// junction. A road that both starts and ends here gives two arms.
int32_t MngBlckRds::CollectArms(const AiJunction* junction, AiRoadPos* arms)
{
    int32_t count = 0;
    const int32_t roads = std::min<int32_t>(junction->slotCount, kArms);
    for (int32_t i = 0; i < roads && count < kArms; ++i) {
        AiRoad* road = junction->Roads()[i];
        // A road without segments would give -1 as its last segment below.
        if (!road || road->SegmentCount() == 0)
            continue;
        for (int32_t side = 0; side < 2 && count < kArms; ++side) {
            AiRoadPos arm;
            if (side == 0 && road->end == junction) {
                const int32_t last = road->SegmentCount() - 1;
                arm = {road, last, road->Segment(last)->LastPiece(), 1, 1.0f};
            } else if (side == 1 && road->start == junction) {
                arm = {road, 0, 0, 0, 1.0f};
            } else {
                continue;
            }
            // The same road may sit in more than one slot of the junction, so a repeat with the
            // same direction is skipped.
            bool listed = false;
            for (int32_t k = 0; k < count; ++k)
                listed |= arms[k].road == arm.road && arms[k].forward == arm.forward;
            if (!listed)
                arms[count++] = arm;
        }
    }
    return count;
}

// Marks each arm as on the route or as lying left or right of the line from the entering to the
// leaving point. It can run several times for one junction, and CollectArms lists the arms in the
// same order each time, so index i stays the same arm.
void MngBlckRds::ClassifyJunction(AiJunction* junction, const AiRoadPos& entering, const AiRoadPos& leaving)
{
    if (!junction || junction->id == 0 || junction->id > junctionMarks.size())
        return;
    JunctionMark& mark = junctionMarks[junction->id - 1];
    const AiVec4 a = entering.GetOffsetPoint(0.0f, 0.0f), b = leaving.GetOffsetPoint(0.0f, 0.0f);
    AiVec4 d = b - a;
    const float dl = std::sqrt(d.x * d.x + d.z * d.z);
    // Two equal points would divide by zero, so they give a zero direction instead.
    d = dl > 0.0f ? AiDirection(d.x / dl, 0.0f, d.z / dl) : AiDirection(0, 0, 0);
    AiRoadPos arms[kArms];
    const int32_t count = CollectArms(junction, arms);
    for (int32_t i = 0; i < count; ++i) {
        AiPackRoutePoint(arms[i], &mark.arms[i]);
        uint8_t f = kOnRoute;
        if (!arms[i].IsNear(entering, 0.1f) && !arms[i].IsNear(leaving, 0.1f)) {
            AiVec4 g = arms[i].GetOffsetPoint(0.0f, 0.0f) - a;
            const float gl = std::sqrt(g.x * g.x + g.z * g.z);
            g = gl > 0.0f ? AiDirection(g.x / gl, 0.0f, g.z / gl) : AiDirection(0, 0, 0);
            // The sign of the cross product on the ground plane gives the side. Heading along +z,
            // d is (0, 1) in x and z; an arm at x -1 gives 0 * 0 + 1 * 1 = 1 and is left. Zero
            // counts as right.
            f = g.z * d.x - g.x * d.z > 0.0f ? kLeft : kRight;
        }
        uint8_t& c = mark.classes[i];
        // The first crossing sets the class. On a later one, on route wins over left or right, so
        // a road the race uses once is not blocked because of another pass.
        if (c == kNotCrossed)
            c = f;
        else if (f == kOnRoute)
            c = kOnRoute;
    }
}

void MngBlckRds::PlaceBarriers(const AiPackedRoutePoint& arm, uint8_t armClass, BlockedJunction& junction)
{
    const AiRoadPos r = AiUnpackRoutePoint(arm);
    const AiRoadSegment* s = r.Segment();
    if (!s || (armClass != kLeft && armClass != kRight))
        return;
    // The lane counts are swapped for an arm driven backward, so nf is the number of lanes towards
    // the junction and nb the number away from it.
    const int32_t nf = r.forward ? s->forwardLanes : s->backwardLanes;
    const int32_t nb = r.forward ? s->backwardLanes : s->forwardLanes;
    const BlckRdsTestSeam& h = GetBlckRdsTestSeam();
    const int32_t first = armClass == kLeft ? 0 : kBarriersPerSide;
    for (int32_t j = 0; j < nf + nb; ++j) {
        AiFrame frame;
        if (j < nf) {
            if (!r.GetFrame(&frame, j))
                continue;
        } else {
            // Oncoming lanes are read from the reversed position and turned back, so all barriers
            // across the road face the same way. With nf 2 and nb 1, j 2 is lane 0 of the reversed
            // side.
            AiRoadPos back = r;
            back.Reverse();
            if (!back.GetFrame(&frame, j - nf))
                continue;
            frame = BlckRdsTurned(frame);
        }
        // A barrier the junction cannot record could never be taken away again: the lane
        // stays open instead.
        if (junction.placedCount >= kPlacedPerJunction)
            return;
        int32_t k = first;
        // Entries in use and entries that were not cloned are both skipped. When this side's half
        // has run out, the remaining lanes stay open.
        while (k < first + kBarriersPerSide && (inUse[k] || !barriers[k]))
            ++k;
        if (k == first + kBarriersPerSide)
            return;
        inUse[k] = true;
        placed.push_back(barriers[k]);
        junction.placed[junction.placedCount++] = barriers[k];
        if (h.placeBarrier)
            h.placeBarrier(barriers[k], frame);
        else
            barriers[k]->SetTransformAndNode(BlckRdsMatrix(frame), true);
        // The running mode's actors draw it while it stands.
        if (gpMngActorWorld)
            gpMngActorWorld->AddEntity(barriers[k]);
    }
}

// Returns the junction's barriers to the pool for use elsewhere; the entities themselves live on
// until Release. With nothing placed it does nothing, so Stop can call it for all junctions.
void MngBlckRds::TakeAway(BlockedJunction& junction)
{
    const BlckRdsTestSeam& h = GetBlckRdsTestSeam();
    for (int32_t i = 0; i < junction.placedCount; ++i) {
        Entity* e = junction.placed[i];
        for (int32_t k = 0; k < kBarriers; ++k)
            if (barriers[k] == e)
                inUse[k] = false;
        placed.erase(std::remove(placed.begin(), placed.end(), e), placed.end());
        if (gpMngActorWorld && e)
            gpMngActorWorld->RemoveEntity(e);
        if (h.removeBarrier)
            h.removeBarrier(e);
        else if (e && e->entityNode)
            e->entityNode->SyncTransform();
        junction.placed[i] = nullptr;
    }
    junction.placedCount = 0;
}

void MngBlckRds::Update(float, float)
{
    if (!enabled || !routeReady)
        return;
    AiVec4 p;
    if (!BlckRdsPlayer(&p))
        return;
    for (BlockedJunction& j : blockedJunctions) {
        // Squared distance on the ground plane, compared with squared limits, so no root is needed
        // and height does not count.
        const float s = (j.x - p.x) * (j.x - p.x) + (j.z - p.z) * (j.z - p.z);
        j.distanceSquared = s;
        // The far flag lets the change happen once instead of on each update. It is cleared even
        // if the pool could not cover all lanes, and those are not tried again until the junction
        // has been far once more.
        if (s < kNearSquared && j.far) {
            j.far = false;
            for (int32_t a = 0; a < kArms; ++a)
                if (j.classes[a] == kLeft || j.classes[a] == kRight)
                    PlaceBarriers(j.arms[a], j.classes[a], j);
        } else if (s >= kNearSquared && s < kFarSquared && !j.far) {
            j.far = true;
            TakeAway(j);
        }
    }
}

void MngBlckRds::Stop()
{
    for (BlockedJunction& j : blockedJunctions) {
        TakeAway(j);
        // Setting far again lets a later Update place the barriers anew if the player is still
        // near.
        j.far = true;
    }
}

void MngBlckRds::Release()
{
    // The barriers must come off the road before they are destroyed, because TakeAway still uses
    // the entity pointers.
    Stop();
    const BlckRdsTestSeam& h = GetBlckRdsTestSeam();
    for (int32_t i = 0; i < kBarriers; ++i) {
        // Barriers made by a test's clone hook are not given to the engine to destroy, even when
        // the test has no destroy hook.
        if (barriers[i] && h.destroyBarrier)
            h.destroyBarrier(barriers[i]);
        else if (barriers[i] && !h.cloneBarrier)
            MngActor::DestroyEntity(nullptr, barriers[i]); // the clones are this manager's own
        // With the pointers cleared, a second call, such as the one from the destructor, finds
        // nothing left to destroy.
        barriers[i] = nullptr;
        inUse[i] = false;
    }
    placed.clear();
    blockedJunctions.clear();
    junctionMarks.clear();
    route.Clear();
    routeReady = false;
}
