/*
 * Answers road-discovery queries by installing four functions in the shared hooks. Two look a road
 * up in the current AI service, one hands out the loaded map, and the length query walks whichever
 * map it is given.
 */
#include "ai/ai_player_data_answers.h"

#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"
#include "ai/ai_road_pos.h"
#include "ai/gs_ai.h"
#include "player_data/saved_road_discovery.h"

namespace {

bool DiscoveryRoadExists(uint32_t roadId)
{
    return gpAI && gpAI->roadMap.GetRoad(roadId);
}

// Gives -1 when there is no service, road or path; otherwise the path converts the fraction to a
// position whose segment is returned.
int32_t DiscoverySegmentAt(uint32_t roadId, float fraction)
{
    AiRoad* road = gpAI ? gpAI->roadMap.GetRoad(roadId) : nullptr;
    AiRoadPath* path = road ? AiGetRoadPath(road) : nullptr;
    if (!path)
        return -1;
    AiRoadPos position;
    path->PosFromFraction(fraction, &position);
    return position.segment;
}

const AiRoadMap* DiscoveryLoadedMap()
{
    return AiLoadedRoadMap();
}

// The length of one segment: the arc length of its pieces.
float DiscoverySegmentLength(const AiRoad* road, int32_t segment)
{
    const AiRoadSegment* record = road->Segment(segment);
    if (!record)
        return 0.0f;
    float length = 0.0f;
    for (int32_t p = 0; p < record->PieceCount(); ++p)
        length += AiRoadPiece::ArcLength(road, segment, p, 0.0f, 1.0f);
    return length;
}

// With all set, the discovery record is not consulted and every segment counts. Otherwise segments
// of 100 and 50 with only the first discovered give 100. A map without roads gives 0.
float DiscoveryRoadLength(const AiRoadMap& map, const SavedRoadDiscovery& discovery, bool all)
{
    float total = 0.0f;
    const AiRoad* roads = map.Roads();
    for (int32_t r = 0; roads && r < map.RoadCount(); ++r) {
        const AiRoad& road = roads[r];
        for (int32_t s = 0; s < road.SegmentCount(); ++s) {
            if (all || !SavedRoadDiscovery::IsSegmentUndiscovered(&discovery, road.id, uint32_t(s)))
                total += DiscoverySegmentLength(&road, s);
        }
    }
    return total;
}

} // namespace

void InstallAiPlayerDataAnswers()
{
    RoadDiscoveryHooks& hooks = GetRoadDiscoveryHooks();
    hooks.roadExists = DiscoveryRoadExists;
    hooks.segmentAt = DiscoverySegmentAt;
    hooks.loadedMap = DiscoveryLoadedMap;
    hooks.roadLength = DiscoveryRoadLength;
}
