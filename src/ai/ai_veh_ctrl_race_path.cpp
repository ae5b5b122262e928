// The race controller: legs searched between the current race's checkpoints.
#include "ai/ai_veh_ctrl_race_path.h"

#include "ai/ai_game_event.h"
#include "ai/ai_race_descriptor.h"
#include "ai/ai_road_lookup.h"
#include "ai/ai_road_path.h"
#include "ai/ai_route_request.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"

#include <algorithm>

AiVehCtrlRacePath::AiVehCtrlRacePath() = default;
AiVehCtrlRacePath::~AiVehCtrlRacePath() = default;

void AiVehCtrlRacePath::Attach(AiVehicle& vehicle)
{
    owner = &vehicle;
    route = std::make_unique<AiRouteRequest>();
    Start(kStateIdle);
}

// The request itself is kept, so planning can start over without another Attach. A checkpoint
// count of zero makes ExtendPlan read it from the race again.
void AiVehCtrlRacePath::Reset(bool full)
{
    if (full && route)
        route->Clear();
    checkpointCount = 0;
    checkpointIndex = 0;
    SyncRoute();
}

void AiVehCtrlRacePath::Update(float, float) { Dispatch(kFsmUpdate); }

void AiVehCtrlRacePath::Detach()
{
    if (route)
        route->Clear();
    route.reset();
    Reset(true);
}

int32_t AiVehCtrlRacePath::GetSpanCount() { return route ? route->spanCount : 0; }

void AiVehCtrlRacePath::GetSpan(int32_t k, AiRoadPos& from, AiRoadPos& to)
{
    const int32_t n = GetSpanCount();
    if (n <= 0 || !route->firstSpan)
        return;
    const AiRouteSpan* s = route->firstSpan;
    // The index is clamped, so one past the end gives the last span. With no spans the outputs
    // stay untouched, which is why GetCurrentSpan and GetNextSpan empty them first.
    for (int32_t i = std::clamp(k, 0, n - 1); i > 0 && s->next; --i)
        s = s->next;
    from = AiUnpackRoutePoint(s->start);
    to = AiUnpackRoutePoint(s->end);
}

bool AiVehCtrlRacePath::GetCurrentSpan(AiRoadPos& from, AiRoadPos& to)
{
    from = to = AiRoadPos::Empty();
    if (GetSpanCount() <= 0)
        return false;
    GetSpan(0, from, to);
    return from.road && to.road;
}

bool AiVehCtrlRacePath::GetNextSpan(AiRoadPos& from, AiRoadPos& to)
{
    from = to = AiRoadPos::Empty();
    if (GetSpanCount() <= 1)
        return false;
    GetSpan(1, from, to);
    return from.road && to.road;
}

void AiVehCtrlRacePath::PopSpan()
{
    if (route)
        route->PopFront();
    SyncRoute();
}

void AiVehCtrlRacePath::OnGameEvent(const AiGameEvent& event)
{
    if (event.channel != 0)
        return;
    switch (event.code) {
    case 0: RequestState(kStateGrid); break;
    case 1: RequestState(kStateStart); break;
    case 3: RequestState(kStateGo); break;
    case 6: Start(kStateIdle); break;
    default: break;
    }
}

bool AiVehCtrlRacePath::OnFsmEvent(uint32_t event, uint32_t inState)
{
    if (inState == kStateGrid && event == kFsmEnter) {
        Reset(true);
        return true;
    }
    if ((inState == kStateStart || inState == kStateGo) && event == kFsmUpdate) {
        ExtendPlan();
        return true;
    }
    return inState == kStateIdle;
}

// Adds at most one leg per call and relies on the updates in the start and go states to add the
// rest.
void AiVehCtrlRacePath::ExtendPlan()
{
    AiRaceDescriptor* race = gpAI ? gpAI->currentRace : nullptr;
    if (!race || !route || !owner)
        return;
    if (checkpointCount == 0)
        checkpointCount = race->GetCheckpointCount();
    if (checkpointCount <= 0)
        return;
    // With the default limit, 51 spans left put the next leg off and 50 let it be searched.
    // Planning ends once the index equals the count.
    if (route->spanCount > replanBelow || checkpointIndex == checkpointCount)
        return;
    // Checkpoints are numbered from 1, so index 0 means that no leg has been planned and the last
    // checkpoint equals the count.
    const int32_t next = checkpointIndex + 1;
    AiRoadPos goal;
    if (!race->GetCheckpoint(next, goal) || !goal.road)
        return;
    AiRoadPos start;
    // With no spans to continue from, the leg starts where the car itself projects onto the road
    // network. A failed projection changes nothing, so the next update tries again.
    if (route->spanCount == 0 || !route->lastSpan) {
        AiFrame frame;
        if (!AiProjectOntoRoad(owner->matrix, &start, &frame, false, AiGetRoadPath(goal.road)))
            return;
    } else {
        // Starting at the end of the last span joins the legs without a gap.
        start = AiUnpackRoutePoint(route->lastSpan->end);
    }
    AiRouteRequest leg;
    leg.SetStart(start, 0);
    leg.SetGoal(goal);
    leg.Search(false);
    // The positions held by the search are written back to the race. With three checkpoints, the
    // second leg writes checkpoint 1 and the third writes 2 and 3; the last has no following leg
    // to do it.
    if (checkpointIndex > 0)
        race->SetCheckpoint(checkpointIndex, leg.startPosition);
    if (next == checkpointCount)
        race->SetCheckpoint(next, leg.goalPosition);
    route->Append(leg, true);
    checkpointIndex = next;
    leg.Clear();
    // The legs were appended to the request directly, so the route list has to be rebuilt here.
    SyncRoute();
}
