#pragma once
// Small routines the ocean and the sun flare take from the world environment: a point handed
// over with a descriptor of its floats, and the render scenes "OCEAN_NMAP" (row 4 of the scene
// table) and "SUNMARKER" (row 57).

#include <cstdint>

class RenderScene;

struct FloatArrayDescriptor {
    const float* data = nullptr;
    uint32_t offset = 0;
    uint32_t stride = 0;
    uint32_t length = 0;
};

// Copies the three floats into `out` and describes them (offset 0, stride 1, length 3).
void CopyPointWithDescriptor(const float point[3], float out[3], FloatArrayDescriptor* descriptor);

constexpr uint32_t kSceneOceanNormalMapRow = 4;
constexpr uint32_t kSceneSunMarkerRow = 57;
// Null without a scene table or the row.
RenderScene* GetOceanNormalMapScene();
RenderScene* GetSunMarkerScene();
