// The controller of the car's current road.
#include "ai/ai_veh_ctrl_current_road.h"

#include "ai/ai_road_lookup.h"
#include "ai/ai_road_map.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"

void AiVehCtrlCurrentRoad::Attach(AiVehicle& vehicle)
{
    owner = &vehicle;
    Start(1);
}

void AiVehCtrlCurrentRoad::Reset(bool)
{
    carPos = AiRoadPos::Empty();
    current = second = AiRouteSpanPair{};
    ClearRoute();
}

// Tries three sources in order: the car's road location, the vehicle's own road position, then a
// projection onto the nearest road. If all fail, carPos keeps its last value and the plan is
// rebuilt from that.
void AiVehCtrlCurrentRoad::Update(float, float)
{
    if (!owner)
        return;
    AiRoadPos p;
    GameObject* car = owner->carState;
    // A junction location is not accepted here, as it would name a road picked by bearing, not one
    // the car is on.
    if (car && AiRoadPosOfLocation(*car, &p) == kGameLocationRoad) {
        carPos = p;
    } else if (owner->roadPosition.road) {
        carPos = owner->roadPosition;
    } else if (AiRoadMap* map = AiLoadedRoadMap()) {
        AiRoad* road = map->FindNearestRoad(owner->Position(), true);
        AiFrame frame;
        if (road && road->detail && AiProjectOntoRoadDirect(owner->matrix, &p, &frame, false, road))
            carPos = p;
    }
    if (carPos.road)
        Dispatch(kFsmUpdate);
}

bool AiVehCtrlCurrentRoad::OnFsmEvent(uint32_t event, uint32_t inState)
{
    if (inState != 1 || event != kFsmUpdate)
        return false;
    // The span covers the whole road whatever the car's place on it, so its start may lie behind
    // the car.
    current.from.SetAtRoadStart(carPos.road, carPos.forward != 0);
    current.to.SetAtRoadEnd(carPos.road, carPos.forward != 0);
    SyncRoute();
    return true;
}

bool AiVehCtrlCurrentRoad::GetCurrentSpan(AiRoadPos& from, AiRoadPos& to) { return AiCopySpan(current, from, to); }

bool AiVehCtrlCurrentRoad::GetNextSpan(AiRoadPos& from, AiRoadPos& to) { return AiCopySpan(second, from, to); }

int32_t AiVehCtrlCurrentRoad::GetSpanCount()
{
    // An empty current span means that no update has found a road since the reset.
    if (!current.from.road)
        return 0;
    return second.from.road ? 2 : 1;
}

void AiVehCtrlCurrentRoad::GetSpan(int32_t k, AiRoadPos& from, AiRoadPos& to)
{
    // Indexes other than 0 and 1 get empty positions.
    const AiRouteSpanPair empty;
    const AiRouteSpanPair& s = k == 0 ? current : k == 1 ? second : empty;
    from = s.from;
    to = s.to;
}
