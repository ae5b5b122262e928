#pragma once
// How the house, market and lobby modes switch the streamed world's drawing: the streaming
// manager's area, sector and level-terrain passes. Streaming itself (what is loaded) is left
// alone; these only say what is drawn.

#include "world/gs_world.h"
#include "world/streaming_manager.h"

// The world's streaming manager, null without a world or before it has one.
inline StreamingManager* WorldDrawStreaming()
{
    return gpWorld ? gpWorld->GetStreamingManager() : nullptr;
}

// The three passes on or off together ("stop"/"off" of the modes).
inline void SetWorldDrawSwitches(StreamingManager* streaming, bool on)
{
    if (!streaming)
        return;
    streaming->drawAreas = on;
    streaming->drawSectors = on;
    streaming->drawLevelTerrain = on;
}

// The world behind an interior: areas and sectors drawn once more, no level terrain.
inline void SetWorldHidden(StreamingManager* streaming)
{
    if (!streaming)
        return;
    streaming->drawAreasOnce = true;
    streaming->drawSectorsOnce = true;
    streaming->drawLevelTerrain = false;
}

// One refresh of areas and sectors, with their passes on.
inline void RequestWorldRefreshOnce(StreamingManager* streaming)
{
    if (!streaming)
        return;
    streaming->drawAreas = true;
    streaming->drawSectors = true;
    streaming->drawAreasOnce = true;
    streaming->drawSectorsOnce = true;
}
