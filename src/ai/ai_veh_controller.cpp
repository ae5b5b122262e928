// What every route controller shares: the route list kept in step with the plan, the
// junction ahead of a position, the pull-back before dead ends and the car's road location as
// a road position.
#include "ai/ai_veh_controller.h"

#include "ai/ai_config.h"
#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"
#include "ai/gs_ai.h"
#include "game/game_object.h"
#include "player_data/saved_road_discovery.h"

#include <cmath>

// Only the far ends of the spans are stored. The copy ends at the first span without a road or
// when the 64 entries are used, so the list can be shorter than the plan.
void AiVehController::SyncRoute()
{
    ClearRoute();
    const int32_t n = GetSpanCount();
    for (int32_t k = 0; k < n; ++k) {
        // Declared anew for each span because a GetSpan override may leave its outputs untouched;
        // a road left from the previous turn would then be appended twice.
        AiRoadPos from, to;
        GetSpan(k, from, to);
        if (!to.road || !AppendRouteEntry(to))
            break;
    }
}

AiJunction* AiJunctionAhead(const AiRoadPos& position)
{
    if (!position.road)
        return nullptr;
    return position.forward ? position.road->end : position.road->start;
}

void AiPullBackAtDeadEnd(const AiRoadPos& from, AiRoadPos& to)
{
    if (!to.road)
        return;
    // The road being left does not count as a way out, so a junction joining nothing else is a
    // dead end, and so is a road without a junction.
    const AiJunction* j = AiJunctionAhead(to);
    if (j) {
        for (int32_t i = 0; i < j->slotCount; ++i) {
            const AiRoad* r = j->Roads()[i];
            if (r && r != to.road && SavedRoadDiscovery::IsRoadAccessible(r->id))
                return;
        }
    }
    AiRoadPos pulled = to;
    // The shortened end must stay strictly past the start. With a pull-back of 30 on a span of 20
    // it does not, so the span collapses to its start.
    if (!pulled.Advance(-gAiConfig.PoliceCaptureDistance, true) || pulled.IsBehind(from) || !from.IsBehind(pulled))
        pulled = from;
    to = pulled;
}

int32_t AiRoadPosOfLocation(const GameObject& object, AiRoadPos* out)
{
    const GameRoadLocation& where = object.location;
    const uint8_t kind = where.Kind();
    const AiRoadMap* map = AiLoadedRoadMap();
    if (!map)
        return kGameLocationNone;
    if (kind == kGameLocationRoad) {
        AiRoad* road = map->GetRoad(uint64_t(where.id));
        const AiRoadPath* path = AiGetRoadPath(road);
        if (!path)
            return kGameLocationNone;
        AiRoadPos p;
        // The middle of the two extents as a fraction of the road: 0.2 and 0.4 give 0.3. The clamp
        // below keeps it between 0 and 1.
        const float along = 0.5f * (where.extent[0] + where.extent[1]);
        path->PosFromFraction(std::fmin(std::fmax(along, 0.0f), 1.0f), &p);
        *out = p.TurnedTo(where.Forward());
        return kind;
    }
    if (kind == kGameLocationJunction) {
        const AiJunction* j = map->GetJunction(uint64_t(where.id));
        if (!j || j->slotCount == 0)
            return kGameLocationNone;
        const AiVec4 c = j->Centre(), p = object.GetPosition();
        // Degrees from the +z axis towards +x. A car straight towards -x gives -90, which becomes
        // 270 below.
        float bearing = std::atan2(p.x - c.x, p.z - c.z) * 57.29578f;
        if (bearing < 0.0f)
            bearing += 360.0f;
        int32_t best = -1;
        float bestDiff = 0.0f;
        for (int32_t i = 0; i < j->slotCount; ++i) {
            float d = std::fabs(j->GetRoadHeading(i) - bearing);
            // Takes the shorter way round the circle: a heading of 350 against a bearing of 10
            // differs by 340, which becomes 20.
            d = std::fmin(d, 360.0f - d);
            if (j->Roads()[i] && (best < 0 || d < bestDiff)) {
                best = i;
                bestDiff = d;
            }
        }
        if (best < 0)
            return kGameLocationNone;
        AiRoad* road = j->Roads()[best];
        out->SetAtRoadStart(road, road->start == j);
        return kind;
    }
    return kind;
}
