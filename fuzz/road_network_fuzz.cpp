// The road network over any pair of converted images: the input is a 32-bit little-endian
// roadmap size, the roadmap image and then the road details image. Once bound, every id is
// looked up, every road path built and every junction asked, and a nearest-road query, a
// projection, a route search and a reach search run.
#include "ai/ai_road_lookup.h"
#include "ai/ai_road_path.h"
#include "ai/ai_route_request.h"
#include "ai/gs_ai.h"
#include "fuzz_image_pair.h"
#include "platform/debugger.h"

#include <memory>

namespace {

// The service is installed on the first call and never deleted, so every later input reuses it.
// Whatever a run leaves in it is seen by the next one.
GSAI& RoadFuzzService()
{
    static GSAI* service = [] {
        auto* ai = new GSAI;
        ai->Install();
        return ai;
    }();
    return *service;
}

// Needs a bound road map. First each table is walked by id, with results dropped because only the
// calls matter; then single searches run between the first and the last road, where later steps
// use what earlier ones found.
void RoadFuzzQueries(GSAI& ai)
{
    AiRoadMap& map = ai.roadMap;
    // Ids count from 1, so the loop also asks for one id below and one above the range: with 3
    // roads it tries 0 to 4. Ids that give null are skipped.
    for (int32_t id = 0; id <= map.RoadCount() + 1; ++id) {
        AiRoad* road = map.GetRoad(uint32_t(id));
        if (!road)
            continue;
        if (AiRoadPath* path = AiGetRoadPath(road)) {
            AiRoadPos p;
            path->PosFromFraction(0.5f, &p);
            p.Advance(7.0f, true);
            AiFrame frame;
            p.GetFrame(&frame, 0);
            p.GetBankedSurfacePoint(0.5f);
            p.GetHeadingAtJunction(road->start);
        }
        map.SegmentName(road->FirstSegment());
        if (const AiRoadSegment* s = road->FirstSegment())
            map.SpeedLimit(s->speedLimitIndex);
    }
    for (int32_t id = 0; id <= map.LaneProfileCount() + 1; ++id) {
        if (const AiLaneProfile* profile = map.GetLaneProfile(uint32_t(id))) {
            float a, b;
            profile->GetLaneBounds(0, true, &a, &b);
            profile->GetDirectionDivider();
            profile->GetLaneAt(false, 0.3f);
            profile->HasHeightStep();
        }
    }
    for (int32_t id = 0; id <= map.JunctionCount() + 1; ++id) {
        const AiJunction* j = map.GetJunction(uint32_t(id));
        if (!j)
            continue;
        for (int32_t k = 0; k < j->slotCount; ++k) {
            float angle;
            j->FindOppositeRoad(k, &angle);
            // Pairs each slot with the next and the last with the first: 4 slots give 0-1, 1-2,
            // 2-3 and 3-0, a single slot gives 0-0. The loop body isn't entered with no slots, so
            // the remainder never divides by zero.
            j->CanTurn(k, (k + 1) % j->slotCount);
            j->GetNeighbour(k);
        }
        AiHighwayJunctionInfo info;
        j->ClassifyMerge(&info, 1);
        j->IsPointInArea(j->centre[0], j->centre[2]);
        j->AreaStraddlesCircle(j->centre[0], j->centre[2], 25.0f);
        float distance;
        AiVec4 closest;
        j->ClosestAreaEdgePoint(j->Centre(), 50.0f, &distance, &closest);
    }
    AiRoad* first = map.GetRoad(1);
    AiRoad* last = map.GetRoad(uint32_t(map.RoadCount()));
    // The searches need the knots of both ends, so they are left out when a road or its detail is
    // absent. With one road, first and last are the same.
    if (!first || !last || !first->detail || !last->detail)
        return;
    // Moved off the first knot, so that the nearest-road query and the projection start from a
    // point beside the knot rather than on it.
    AiVec4 query = first->FirstKnot() + AiDirection(3.0f, 1.0f, 2.0f);
    AiRoadLocator locator;
    AiFindNearestRoadPos(query, nullptr, nullptr, true, &locator);
    AiFrame frame;
    AiSnapToRoad(query, &frame, 1, true, true);
    AiRouteRequest request;
    request.ignoreOneWay = 0;
    request.SetStartFromFrame(AiFrame::IdentityAt(query));
    request.SetGoalFromFrame(AiFrame::IdentityAt(last->LastKnot()));
    // The bounds are computed only for this one search result.
    if (request.Search(true) == 3)
        request.ComputeBounds();
    AiReachSearchContext& reach = ai.reachSearch;
    // The reach search belongs to the lasting service, so an earlier result is dropped before a
    // new one is prepared.
    reach.ReleaseResult();
    reach.allowAhead = reach.allowBehind = 1;
    // Starts where the nearest-road query above put the locator, so that query has to run first.
    reach.start.Set(locator.position, 0);
    reach.PrepareReach(300);
    reach.FindReach();
    // Released here so that no result outlives the road map, which the caller unbinds next.
    reach.ReleaseResult();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzImagePair images;
    if (!SplitFuzzImagePair(data, size, images))
        return 0;
    platform::SetDebuggerOutputForced(false);
    GSAI& ai = RoadFuzzService();
    if (ai.BindRoadMap(images.first.get(), images.firstSize, images.second.get(), images.secondSize))
        RoadFuzzQueries(ai);
    // Also runs after a refused bind. It must come before the return, because the images are freed
    // there while the service lives on.
    ai.UnbindRoadMap();
    return 0;
}
