/*
 * Works out where game objects stand on the AI road map and answers questions about their relative
 * positions. LocateAll picks the objects to update; LocateOnSegment tries roads, then junctions,
 * then falls back to off-road, and the chosen result is written to the object's location. Refile
 * then keeps the AI road buckets in step with that location. The road comparisons at the end read
 * just the stored location, so their answers are as fresh as the last locate.
 */
#include "game/game_object.h"

#include "ai/ai_road_buckets.h"
#include "ai/ai_road_lookup.h"
#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"
#include "ai/ai_road_pos.h"
#include "ai/gs_ai.h"
#include "core/logger.h"
#include "debug/debug_draw_list.h"
#include "render/frustum.h"

#include <algorithm>
#include <cmath>

namespace {

// Far larger than a real gap, which is a difference of road fractions and so at most 1.
constexpr float kGameObjectFarGap = 1000000.0f;

// Null without the AI; locations are still written then, but nothing is filed in buckets.
AiRoadBuckets* GameObjectBuckets() { return gpAI ? &gpAI->roadBuckets : nullptr; }

const AiLaneProfile* GameObjectProfile(const AiRoadPos& position)
{
    const AiRoadSegment* segment = position.Segment();
    return segment ? segment->laneProfile : nullptr;
}

// The projection of the object onto a road, and whether the object counts as on it.
struct GameObjectProjection {
    AiRoadPos position;
    AiVec4 point;
    bool valid = false;
    bool onRoad = false;
    float distanceSq = 0.0f;
};

// Projects the object's frame onto the road and measures the distance to the resulting point. A
// failed projection or a NaN road parameter leaves valid false, so callers must test that before
// using the rest.
GameObjectProjection GameObjectProject(const GameObject& object, AiRoad* road)
{
    GameObjectProjection result;
    const AiRoadPath* path = AiGetRoadPath(road);
    AiFrame frame;
    if (!AiProjectOntoRoad(object.GetMatrix(), &result.position, &frame, false, path) ||
        std::isnan(result.position.t))
        return result;
    result.valid = true;
    result.point = frame.Position();
    const AiVec4 p = object.GetPosition();
    result.distanceSq = AiDistanceSq3(p, result.point);
    const AiLaneProfile* profile = GameObjectProfile(result.position);
    const float width = (profile ? profile->width : 0.0f) + object.GetWidthOnRoad(result.position.segment);
    // Half of road width plus object width, so an object still counts while it just touches the
    // edge: a road 10 wide and an object 2 wide give a limit of 6.
    const float limit = width * 0.5f;
    // The distance includes height, and the road point must also be less than 1 unit above the
    // object, which keeps an object passing under a bridge off the road overhead.
    result.onRoad = std::sqrt(result.distanceSq) <= limit && result.point.y - p.y < 1.0f;
    return result;
}

// Maps a world vector into road coordinates of an orthogonal frame (rows r0, r1, r2).
AiVec4 GameObjectToRoadFrame(const AiVec4 rows[3], const AiVec4& v)
{
    float out[3];
    for (int32_t i = 0; i < 3; ++i) {
        const float lengthSq = AiLengthSq3(rows[i]);
        out[i] = lengthSq > 0.0f ? AiDot3(v, rows[i]) / lengthSq : 0.0f;
    }
    return AiDirection(out[0], out[1], out[2]);
}

} // namespace

// Listed objects have non-zero ids, so looking up 0 finds nothing.
GameObject* GameObjectList::Find(int32_t id) const
{
    for (GameObject* o = head; o; o = o->next) {
        if (o->listId == id)
            return o;
    }
    return nullptr;
}

GameObject::GameObject() { location.flags &= uint8_t(~GameRoadLocation::kOwnBits); }

GameObject::~GameObject() = default;

// Pushes the object at the head. A listId of 0 means not listed, which is why ids start at count +
// 1 and why adding a listed object again does nothing.
void GameObject::AddToList(GameObjectList* list)
{
    if (!list || listId != 0)
        return;
    next = list->head;
    list->head = this;
    listId = list->count + 1;
    ++list->count;
    location.flags &= uint8_t(~(GameRoadLocation::kKindMask | GameRoadLocation::kNearEdgeBit));
}

void GameObject::RemoveFromList(GameObjectList* list)
{
    if (!list || listId == 0)
        return;
    UNIMPLEMENTED_ONCE(); // the list's own book-keeping of departed members
    // Must happen before the kind bits are cleared below, because the bucket is found through the
    // location.
    if (AiRoadBuckets* buckets = GameObjectBuckets())
        buckets->RemoveObject(this);
    location.flags &= uint8_t(~(GameRoadLocation::kKindMask | GameRoadLocation::kNearEdgeBit));
    // Walking the links rather than the objects lets the head be unlinked like any other member.
    for (GameObject** link = &list->head; *link; link = &(*link)->next) {
        if ((*link)->listId == listId) {
            *link = (*link)->next;
            break;
        }
    }
    // Cleared after the walk, which compares against it.
    listId = 0;
    next = nullptr;
}

// Callers save the old kind and id, write the new location, then call this. If neither value
// changed, the object stays in its bucket and new extents need no refiling.
void GameObject::Refile(uint8_t oldKind, int32_t oldId)
{
    AiRoadBuckets* buckets = GameObjectBuckets();
    if (!buckets || (oldKind == location.Kind() && oldId == location.id))
        return;
    // The bucket is chosen by the location: take the object out under its old one.
    GameRoadLocation current = location;
    location.SetKind(oldKind);
    location.id = oldId;
    buckets->RemoveObject(this);
    // Brings back the new kind and id before adding, so the object goes into the bucket that later
    // removals will look in.
    location = current;
    buckets->AddObject(this);
}

// Tries candidates in a fixed order and stops at the first that fits: the given or linked object's
// road, the nearest active road, a junction area, and finally off-road. Without a loaded road map
// the location stays as it was.
void GameObject::LocateOnSegment(AiRoad* road, DebugDrawList* drawList)
{
    AiRoadMap* map = AiLoadedRoadMap();
    if (!map)
        return;
    // With no road given, the linked object's road is the first guess. The id goes through
    // uint32_t so that a negative stored value is not sign-extended: -1 becomes 0xFFFFFFFF, not a
    // 64-bit run of ones.
    if (!road && linkedId != 0 && gpAI) {
        const GameObject* linked = gpAI->gameObjects.Find(linkedId);
        if (linked && linked->location.Kind() == kGameLocationRoad)
            road = map->GetRoad(uint64_t(uint32_t(linked->location.id)));
    }
    if (road && road->detail) {
        GameObjectProjection projection = GameObjectProject(*this, road);
        if (projection.valid && projection.onRoad) {
            ComputeSegmentFrame(projection.position, drawList);
            return;
        }
    }

    // The roads the AI pool is driving on.
    GameObjectProjection best;
    for (int32_t s = 0; s < AiPool::kActiveRoadSlots; ++s) {
        const AiActiveRoadSlot& slot = gpAI->pool.activeRoads[s];
        if (!slot.active)
            continue;
        for (int32_t e = 0; e < slot.entryCount; ++e) {
            const AiActiveRoadEntry& entry = slot.entries[e];
            // An entry with an owner is open to that object alone; one without an owner is open to
            // everybody.
            if ((entry.owner && entry.owner != this) || !entry.road || !entry.road->detail)
                continue;
            GameObjectProjection candidate = GameObjectProject(*this, entry.road);
            // Projections that land exactly on or past a road end are refused, leaving those
            // places to another road or to the junction test. The negated comparisons also refuse
            // a NaN.
            if (!candidate.valid || !candidate.onRoad || !(candidate.position.t > 0.0f) ||
                !(candidate.position.t < 1.0f))
                continue;
            // Squared distances suffice for ranking; on a tie the earlier entry stays.
            if (!best.valid || candidate.distanceSq < best.distanceSq)
                best = candidate;
        }
    }
    if (best.valid) {
        ComputeSegmentFrame(best.position, drawList);
        return;
    }

    // The junction areas at the ends of those roads.
    const AiVec4 p = GetPosition();
    bool nearEdge = false;
    for (int32_t s = 0; s < AiPool::kActiveRoadSlots; ++s) {
        const AiActiveRoadSlot& slot = gpAI->pool.activeRoads[s];
        if (!slot.active || !slot.firstRoad)
            continue;
        const AiJunction* ends[2] = {slot.firstRoad->end, slot.firstRoad->start};
        for (const AiJunction* junction : ends) {
            if (!junction)
                continue;
            const AiVec4 centre = junction->Centre();
            // The squared form of a 100 unit radius, a cheap rejection before the area test.
            if (AiDistanceSq3(p, centre) >= 10000.0f)
                continue;
            if (centre.y - p.y < 1.0f && junction->IsPointInArea(p.x, p.z)) {
                SetInJunction(GetMatrix(), junction);
                return;
            }
            // Being near an edge is merely noted and the search goes on, since a later junction
            // may contain the point. The flag matters only if none does.
            float distance = 0.0f;
            if (junction->ClosestAreaEdgePoint(p, 3.0f, &distance, nullptr))
                nearEdge = true;
        }
    }
    // Saved before the kind changes, because Refile needs the old bucket. The id is not rewritten
    // on this path.
    const uint8_t oldKind = location.Kind();
    const int32_t oldId = location.id;
    location.SetKind(kGameLocationOffRoad);
    location.flags = uint8_t(nearEdge ? location.flags | GameRoadLocation::kNearEdgeBit
                                      : location.flags & ~GameRoadLocation::kNearEdgeBit);
    Refile(oldKind, oldId);
}

namespace {

// The road frame on the debug list: its three rows as axes from 2 units above the road point
// (red across, green along, blue up), and the object's reference point from the tip of the up
// axis, magenta along the road and yellow across it.
void DrawRoadFrame(DebugDrawList& list, const AiVec4& roadPoint, const AiVec4 (&rows)[3], const float (&reference)[2])
{
    const AiVec4 origin = roadPoint + AiDirection(0.0f, 2.0f, 0.0f);
    const auto at = [&](float x, float y, float z) { return origin + rows[0] * x + rows[1] * y + rows[2] * z; };
    const struct {
        AiVec4 from, to;
        uint32_t colour;
    } lines[5] = {
        {at(0, 0, 0), at(1, 0, 0), 0xFFFF0000u},
        {at(0, 0, 0), at(0, 1, 0), 0xFF00FF00u},
        {at(0, 0, 0), at(0, 0, 1), 0xFF0000FFu},
        {at(0, 0, 1), at(0, reference[0], 1), 0xFFFF00FFu},
        {at(0, 0, 1), at(reference[1], 0, 1), 0xFFFFFF00u},
    };
    // Five lines of two vertices each make the 10. If Begin refuses, nothing is sent and End is
    // not called.
    if (!list.Begin(kDebugPrimitiveLines, 10))
        return;
    for (const auto& line : lines) {
        list.SetColor(0, line.colour);
        list.Vertex(line.from.x, line.from.y, line.from.z);
        list.Vertex(line.to.x, line.to.y, line.to.z);
    }
    list.End();
}

} // namespace

// Builds a road frame at the projected point, with half the road width as one unit across and the
// whole path length as one unit along, then expresses the box, velocity and reference point in it.
// Without a path or lane profile the old location stays.
void GameObject::ComputeSegmentFrame(const AiRoadPos& position, DebugDrawList* drawList)
{
    const AiRoadPath* path = AiGetRoadPath(position.road);
    const AiLaneProfile* profile = GameObjectProfile(position);
    if (!path || !profile)
        return;
    AiVec4 tangent = position.GetTangent();
    if (!position.forward)
        tangent = -tangent;
    const AiVec4 roadPoint = position.GetOffsetPoint(0.0f, 0.0f);
    AiVec4 side = position.GetSideVector();
    // A side vector that is practically zero is replaced by the horizontal perpendicular of the
    // tangent, otherwise the cross product below would collapse too.
    if (side.x * side.x <= 1e-10f && side.y * side.y <= 1e-10f && side.z * side.z <= 1e-10f &&
        side.w * side.w <= 1e-10f)
        side = AiDirection(tangent.z, 0.0f, -tangent.x);
    AiVec4 up = AiCross3(side, tangent);
    // Turns the frame upright. Negating side and up together leaves the tangent alone and keeps
    // the same handedness.
    if (up.y < 0.0f) {
        side = -side;
        up = -up;
    }

    const float halfWidth = profile->width * 0.5f;
    const AiFrame box = GetBox();
    const AiVec4 d = box.row[3] - roadPoint;
    // Offset of the box centre from the road point in half widths, with height left out: 2 units
    // to the side on a road of half width 5 gives 0.4.
    const float offset = halfWidth != 0.0f ? (d.x * side.x + d.z * side.z) / halfWidth : 0.0f;
    const float along = path->FractionFromPos(position);

    // The scaled rows turn lengths into fractions. With a unit tangent on a path 200 long, a box
    // axis of 4 units along the road becomes 4 * 200 / 40000 = 0.02.
    const AiVec4 rows[3] = {side * halfWidth, tangent * path->totalLength, up};
    AiVec4 axes[3];
    for (int32_t i = 0; i < 3; ++i)
        axes[i] = GameObjectToRoadFrame(rows, box.row[i]);
    float minLateral = 0.0f, maxLateral = 0.0f, minAlong = 0.0f, maxAlong = 0.0f;
    // Each bit of the corner number picks the sign of one axis, so 0 to 7 cover the box. Corner 0
    // seeds the limits. The axes are full box lengths, hence the halves; corners are relative to
    // the box centre, which is added later through along and offset.
    for (int32_t corner = 0; corner < 8; ++corner) {
        AiVec4 c;
        for (int32_t i = 0; i < 3; ++i)
            c = c + axes[i] * ((corner >> i) & 1 ? 0.5f : -0.5f);
        if (corner == 0 || c.x < minLateral)
            minLateral = c.x;
        if (corner == 0 || c.x > maxLateral)
            maxLateral = c.x;
        if (corner == 0 || c.y < minAlong)
            minAlong = c.y;
        if (corner == 0 || c.y > maxAlong)
            maxAlong = c.y;
    }

    // Taken before the location is overwritten, for Refile at the end.
    const uint8_t oldKind = location.Kind();
    const int32_t oldId = location.id;
    // Limits the lateral extents to the second width: with 8 against a width of 10 they stay
    // within -0.8 to 0.8 half widths.
    const float z = profile->secondWidth / profile->width;
    location.SetKind(kGameLocationRoad);
    location.id = int32_t(position.road->id);
    location.flags = uint8_t(position.forward ? location.flags | GameRoadLocation::kForwardBit
                                              : location.flags & ~GameRoadLocation::kForwardBit);
    location.flags &= uint8_t(~GameRoadLocation::kNearEdgeBit);
    // An axis of 0.02 spans -0.01 to 0.01, so with its centre at fraction 0.5 the object covers
    // 0.49 to 0.51. Clamping cuts off what sticks out past the road's ends.
    location.extent[0] = std::clamp(minAlong + along, 0.0f, 1.0f);
    location.extent[1] = std::clamp(maxAlong + along, 0.0f, 1.0f);
    location.extent[2] = std::clamp(minLateral + offset, -z, z);
    location.extent[3] = std::clamp(maxLateral + offset, -z, z);
    // The rates in the road's own frame, as the extents.
    const AiVec4 rates = GameObjectToRoadFrame(rows, GetVelocity());
    // A rate here is a fraction of the path per unit of time: a velocity of 20 along a 200 long
    // path gives 0.1.
    location.alongRate = rates.y;
    location.lateralRate = rates.x;
    Refile(oldKind, oldId);

    const AiVec4 reference = GameObjectToRoadFrame(rows, GetReferencePoint());
    // The order is along first, across second, the reverse of the frame's x and y; DrawRoadFrame
    // and the heading and centre tests rely on it.
    location.reference[0] = reference.y;
    location.reference[1] = reference.x;
    if (drawList)
        DrawRoadFrame(*drawList, roadPoint, rows, location.reference);
}

// For a junction the first two extents hold x and z offsets from its centre in world units, not
// road fractions, and the other two are not written. Readers must check the kind before
// interpreting them.
void GameObject::SetInJunction(const AiFrame& reference, const AiJunction* junction)
{
    if (!junction)
        return;
    const uint8_t oldKind = location.Kind();
    const int32_t oldId = location.id;
    location.SetKind(kGameLocationJunction);
    location.id = int32_t(junction->id);
    location.extent[0] = reference.Position().x - junction->centre[0];
    location.extent[1] = reference.Position().z - junction->centre[2];
    Refile(oldKind, oldId);
}

void GameObject::SetOffRoad()
{
    const uint8_t oldKind = location.Kind();
    const int32_t oldId = location.id;
    location.SetKind(kGameLocationOffRoad);
    location.flags &= uint8_t(~GameRoadLocation::kNearEdgeBit);
    Refile(oldKind, oldId);
}

// Does nothing when delta is zero, negative or NaN. Objects of a non-zero kind are located in
// every pass; the others are located when they have no AI driver, or when the driver's state or
// its relocate flag asks for it.
void GameObject::LocateAll(GameObjectList* list, float delta, DebugDrawList* drawList)
{
    if (!list || !(delta > 0.0f))
        return;
    for (GameObject* o = list->head; o; o = o->next) {
        bool locate = o->GetKind() != 0;
        if (!locate) {
            const GameObjectAiDriver* driver = o->GetAiDriver();
            const uint8_t kind = o->location.Kind();
            locate = !driver || driver->state == 2 ||
                     (driver->state == 7 && (kind == kGameLocationNone || kind == kGameLocationOffRoad)) ||
                     driver->relocate;
        }
        if (locate)
            o->LocateOnSegment(nullptr, drawList);
    }
    UNIMPLEMENTED_ONCE(); // the located objects' debug overlay
}

// A negative radius or a missing centre selects the object's own bounding sphere, and then both
// arguments are ignored.
bool GameObject::IsVisible(const Frustum& frustum, float radius, const AiVec4* centre) const
{
    if (radius < 0.0f || !centre) {
        AiVec4 sphereCentre;
        float sphereRadius = 0.0f;
        GetBoundingSphere(&sphereCentre, &sphereRadius);
        return frustum.TestSphere(sphereCentre, sphereRadius);
    }
    return frustum.TestSphere(*centre, radius);
}

// Returns false without writing the output when the object is not on a road or the road has no
// path.
bool GameObject::GetRoadCentre(AiVec4* out) const
{
    AiRoadMap* map = AiLoadedRoadMap();
    if (!map || location.Kind() != kGameLocationRoad)
        return false;
    AiRoad* road = map->GetRoad(uint64_t(uint32_t(location.id)));
    const AiRoadPath* path = AiGetRoadPath(road);
    if (!path)
        return false;
    const float along = std::clamp((location.extent[0] + location.extent[1]) * 0.5f, 0.0f, 1.0f);
    const float lateral = std::clamp((location.extent[2] + location.extent[3]) * 0.5f, 0.0f, 1.0f);
    path->PointAtFraction(along, lateral, out);
    return true;
}

bool GameObject::IsOnSameRoad(const GameObject& other) const
{
    return location.Kind() == kGameLocationRoad && other.location.Kind() == kGameLocationRoad &&
           location.id == other.location.id;
}

// The gap is a fraction of the road's length, not a distance: extents 0.5 to 0.6 against 0.2 to
// 0.3 give 0.2, which on a 200 unit path is 40 units. Overlapping or touching extents give 0.
float GameObject::RoadGap(const GameObject& other) const
{
    if (!IsOnSameRoad(other))
        return kGameObjectFarGap;
    const GameRoadLocation& a = location;
    const GameRoadLocation& b = other.location;
    if (b.extent[1] < a.extent[0])
        return a.extent[0] - b.extent[1];
    if (a.extent[1] < b.extent[0])
        return b.extent[0] - a.extent[1];
    return 0.0f;
}

// Compares leading ends for the object's own direction: the larger fraction when it faces forward,
// the smaller one otherwise. Facing backward with a start of 0.5, an object starting at 0.4 is
// ahead. Equal ends are not ahead.
bool GameObject::IsAhead(const GameObject& other) const
{
    if (!IsOnSameRoad(other))
        return false;
    if (location.Forward())
        return other.location.extent[1] > location.extent[1];
    return location.extent[0] > other.location.extent[0];
}

// Strict on both sides, so extents that just touch do not overlap, although RoadGap also reports 0
// for them.
bool GameObject::OverlapsAlongRoad(const GameObject& other) const
{
    return IsOnSameRoad(other) && location.extent[1] > other.location.extent[0] &&
           other.location.extent[1] > location.extent[0];
}

// Compares the signs of the along-road reference components, with 0.001 of slack so that a value
// near zero fits either sign. When the forward bits differ, opposite signs are wanted: 0.2 and
// -0.2 then match, while with equal bits they do not.
bool GameObject::IsSameHeading(const GameObject& other) const
{
    if (!IsOnSameRoad(other))
        return false;
    const float a = location.reference[0];
    const float b = other.location.reference[0];
    if (location.Forward() == other.location.Forward())
        return (b <= 0.001f && a <= 0.001f) || (b >= -0.001f && a >= -0.001f);
    return (b <= 0.001f && a >= 0.001f) || (b >= -0.001f && a <= -0.001f);
}

// The limit is in half widths, so on a road of half width 5 it means more than 2 units to either
// side.
bool GameObject::IsOffCentre() const
{
    return location.Kind() == kGameLocationRoad && (location.reference[1] < -0.4f || location.reference[1] > 0.4f);
}
