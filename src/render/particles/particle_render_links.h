#pragma once
// What the particle code needs of the render service and the world that do not offer it yet:
// the main view scene ("NEAR", table entry 43) and the particle scene ("PARTICLES", entry 59),
// the render detail level, the ground under a point. By default the scenes are found in the
// frame graph by name; the render service (or a test) installs its own answers.

#include "core/vec4.h"

#include <cstdint>

class RenderScene;

struct ParticleRenderLinks {
    RenderScene* (*nearScene)() = nullptr;     // null: the frame graph's scene "NEAR"
    RenderScene* (*particleScene)() = nullptr; // null: the frame graph's scene "PARTICLES"
    int32_t (*renderDetail)() = nullptr;       // null: detail level 0
    // Ground height and normal under a world point; false when there is no ground.
    bool (*groundHeight)(const Vec4& point, float* height, Vec4* normal) = nullptr;
};

void SetParticleRenderLinks(const ParticleRenderLinks& links);
const ParticleRenderLinks& GetParticleRenderLinks();

RenderScene* ParticleNearScene();
RenderScene* ParticleDrawScene();
int32_t ParticleRenderDetail();
// The physics ground first, then the resident height map; false when neither has ground.
bool ParticleGroundHeight(const Vec4& point, float* height, Vec4* normal);
