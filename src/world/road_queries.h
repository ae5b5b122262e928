#pragma once
// What the world asks of the AI service above it about the island's roads: the road map the
// level's island bank carried, which the world map's road network draws.

class AiRoadMap;

struct RoadQueries {
    // The AI's road map of the level; null (and unset): no road map is loaded.
    const AiRoadMap* (*loadedRoadMap)() = nullptr;
};
extern RoadQueries gRoadQueries;
