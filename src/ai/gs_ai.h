#pragma once
// The AI service as far as the road network needs it: the bound roadmap and its loaded flag,
// the route node pool with the route and reach search contexts, and the AI pool's road-path
// slots. Bank loading, the roadmap upgrader and the rest of the service build on this.

#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"
#include "ai/ai_route_search.h"

#include <cstdint>

class AiPool {
public:
    static constexpr int32_t kRoadPathSlots = 32;

    // The lowest-index slot with the smallest use stamp, released first when it still belongs
    // to a road; never fails.
    AiRoadPath* AcquireRoadPath();
    void ReleaseRoadPaths();
    AiRoadPath* RoadPathSlot(int32_t i) { return &roadPaths_[i]; }

private:
    AiRoadPath roadPaths_[kRoadPathSlots];
};

class GSAI {
public:
    static constexpr int32_t kSearchNodes = 3072;
    static constexpr int32_t kRouteNodes = 1024;

    GSAI();
    ~GSAI();
    GSAI(const GSAI&) = delete;
    GSAI& operator=(const GSAI&) = delete;

    // Installation: the route node pool and both search contexts.
    void Install();
    // Binds the converted roadmap and road details images (kept alive by the caller) and sets
    // the roadmap-loaded flag; false, with the flag clear and the map reset, when either is refused.
    bool BindRoadMap(void* roadMapImage, uint32_t roadMapSize, void* detailsImage, uint32_t detailsSize);
    // Forgets the map: road paths released, searches reset, flag cleared.
    void UnbindRoadMap();

    AiRoadMap roadMap;
    uint8_t roadMapLoaded = 0;
    AiRouteNodePool routeNodePool;
    AiRouteSearchContext routeSearch;
    AiReachSearchContext reachSearch;
    AiPool pool;
};

// The AI service; null before it exists.
extern GSAI* gpAI;

// The bound map when the AI service exists and its roadmap is loaded, else null.
inline AiRoadMap* AiLoadedRoadMap() { return gpAI && gpAI->roadMapLoaded ? &gpAI->roadMap : nullptr; }
