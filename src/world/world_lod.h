#pragma once
// The world's level-of-detail proxies: a model placed by the scenario can stand in the
// streamed world as a cheaper proxy instance of the world's own scene file. The record lives
// inside the model; the world's LOD manager decides each frame which of the two is drawn.

#include "core/matrix44.h"

class RenderInstance;

class WorldLodRecord {
public:
    // Whether the world can use the instance as the proxy.
    bool Accept();
    // Prepares the record's distances from the instance's levels and the scale.
    void Setup(float recordScale);
    // Refreshes the record from the world's level-of-detail data.
    void Update();

    RenderInstance* proxy = nullptr;
    float scale = 1.0f;
    Matrix44 matrix;
};

class WorldLodManager {
public:
    // Whether the world draws the proxy of this record this frame.
    bool IsProxyShown(const WorldLodRecord& record) const;
};

// Null while the world runs no LOD manager.
extern WorldLodManager* gpWorldLodManager;
