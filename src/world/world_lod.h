#pragma once
// The world's level-of-detail proxies: a model placed by the scenario can stand in the
// streamed world as a cheaper proxy instance of the world's own scene file. The record, a
// placed instance of its own, lives inside the model; the world's LOD manager decides each
// frame which of the two is drawn.

#include "world/placed_instance.h"

class WorldLodRecord : public PlacedInstance {
public:
    WorldLodRecord() { scale = 1.0f; }
};

class WorldLodManager {
public:
    // Whether the world draws the proxy of this record this frame.
    bool IsProxyShown(const WorldLodRecord& record) const;
};

// Null while the world runs no LOD manager.
extern WorldLodManager* gpWorldLodManager;
