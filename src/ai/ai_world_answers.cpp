/*
 * Gives the world map the road segments inside a box, read from the AI's loaded road map through
 * installed function pointers. Collecting walks the grid cells that meet the box, and a stamp
 * written into each segment keeps one listed in several cells from being copied twice. That stamp
 * lives in the shared road map, so the caller picks a fresh value for each pass and clears the
 * stamps before using one again.
 */
#include "ai/ai_world_answers.h"

#include "ai/ai_road_map.h"
#include "ai/gs_ai.h"
#include "player_data/saved_road_discovery.h"
#include "world/road_queries.h"
#include "world/streaming_manager.h"

#include <algorithm>
#include <vector>

namespace {

void AiReadIslandBank(Bank& islandBank)
{
    if (gpAI)
        gpAI->OnLevelBankLoaded(islandBank);
}

// Both the map and its grid are needed, the same condition under which a window can be collected.
bool AiAnswerRoadGridLoaded()
{
    const AiRoadMap* map = AiLoadedRoadMap();
    return map && map->Grid();
}

// No road file places these bytes: every segment is drawn as a major road, every road at the
// lowest density.
uint8_t AiMapSegmentClass(const AiRoadSegment*)
{
    return 0;
}

uint8_t AiMapRoadDensity(const AiRoad*)
{
    return 0;
}

void AiAnswerCollectWindow(const Vec4& boxMin, const Vec4& boxMax, uint8_t stamp, uint8_t drawnClasses,
                           uint32_t cellRoom, uint32_t room, RoadMapWindow* out)
{
    const AiRoadMap* map = AiLoadedRoadMap();
    if (!map || !map->Grid())
        return;
    // The cells of the window, kept from frame to frame.
    static std::vector<const AiRoadGridCell*> cells;
    // The collector writes straight into this buffer, so it must have its full size first. Being
    // static, it is shared by all calls, which must not overlap.
    cells.resize(cellRoom);
    const int32_t cellCount = std::max(0, map->Grid()->CollectCells(cells.data(), int32_t(cellRoom), boxMin, boxMax));
    const SavedRoadDiscovery* discovery = SavedRoadDiscovery::Current();
    // The limit counts what the window already holds: with 2 segments in it and room for 5, at
    // most 3 are added.
    for (int32_t c = 0; c < cellCount && out->segments.size() < room; ++c) {
        const AiRoadGridCell* cell = cells[size_t(c)];
        const AiRoadGridCellEntry* entries = cell->Entries();
        for (uint32_t e = 0; e < cell->entryCount && out->segments.size() < room; ++e) {
            const AiRoad* road = entries[e].road;
            AiRoadSegment* segment = road ? road->Segment(int32_t(entries[e].segment)) : nullptr;
            // Cleared segments carry mark 0, so a pass with stamp 0 would skip them all.
            if (!segment || segment->runtimeMark == stamp)
                continue;
            const uint8_t roadClass = AiMapSegmentClass(segment);
            if (roadClass >= 3)
                continue;
            // Marked before the class filter, so a segment filtered out is not examined again in
            // its other cells.
            segment->runtimeMark = stamp;
            // Pieces share their end points: 7 control points give 3 ends and so 2 pieces, while 3
            // points give a single end and nothing to draw.
            const int32_t pieceEnds = (segment->controlPointCount + 2) / 3;
            if (!(drawnClasses & (1u << roadClass)) || pieceEnds <= 1)
                continue;
            RoadMapSegment& item = out->segments.emplace_back();
            item.road = road;
            item.roadId = road->id;
            item.segmentIndex = uint16_t(entries[e].segment);
            item.controlPointCount = segment->controlPointCount;
            item.roadSegmentCount = road->SegmentCount();
            if (road->start) {
                item.hasStartJunction = true;
                item.startJunction = {road->start->centre[0], road->start->centre[1], road->start->centre[2], 1.0f};
            }
            if (road->end) {
                item.hasEndJunction = true;
                item.endJunction = {road->end->centre[0], road->end->centre[1], road->end->centre[2], 1.0f};
            }
            item.backwardLanes = segment->backwardLanes;
            item.forwardLanes = segment->forwardLanes;
            item.roadClass = roadClass;
            item.density = AiMapRoadDensity(road);
            // A segment that is undiscovered or not accessible is still added, with this flag
            // false.
            item.shown = !SavedRoadDiscovery::IsSegmentUndiscovered(discovery, road->id, item.segmentIndex) &&
                         SavedRoadDiscovery::IsRoadAccessible(road->id);
            // Taken before the points go in, as each piece appends four: 2 pieces occupy 8 places
            // from here.
            item.firstControlPoint = uint32_t(out->controlPoints.size());
            for (int32_t piece = 0; piece <= pieceEnds - 2; ++piece) {
                Vec4 points[4];
                segment->ControlPoints(piece, points);
                out->controlPoints.insert(out->controlPoints.end(), points, points + 4);
            }
        }
    }
}

void AiAnswerClearStamps()
{
    const AiRoadMap* map = AiLoadedRoadMap();
    if (!map)
        return;
    // The stamp is a single byte, so a counting caller runs out of values; this pass over each
    // segment makes them usable again.
    for (int32_t r = 0; r < map->RoadCount(); ++r) {
        const AiRoad& road = map->Roads()[r];
        for (int32_t s = 0; s < road.SegmentCount(); ++s)
            if (AiRoadSegment* segment = road.Segment(s))
                segment->runtimeMark = 0;
    }
}

} // namespace

void InstallAiWorldAnswers()
{
    gLevelBankHooks.islandBankLoaded = &AiReadIslandBank;
    gRoadQueries.roadGridLoaded = &AiAnswerRoadGridLoaded;
    gRoadQueries.collectWindow = &AiAnswerCollectWindow;
    gRoadQueries.clearStamps = &AiAnswerClearStamps;
}
