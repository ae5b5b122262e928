// The particle code's links to the render service and the ground queries.

#include "render/particles/particle_render_links.h"

#include "core/logger.h"
#include "render/frame_graph.h"
#include "render/gs_render.h"
#include "render/render_scene.h"
#include "render/render_world_source.h"
#include "world/gs_world_streaming.h"

namespace {

ParticleRenderLinks gParticleLinks;

constexpr uint32_t kParticleNearRow = 43;
constexpr uint32_t kParticleSceneRow = 59;

// The render service's scene of that row once it has installed its table; else the frame
// graph's scene of that name (tests that build their own frame graph).
RenderScene* FindParticleScene(uint32_t row, const char* name);

RenderScene* FindParticleSceneByName(const char* name)
{
    for (RenderObjectBase* object : gFrameGraph.GetOrder())
        if (object->kind == RenderObjectBase::kKindScene && object->name == name)
            return static_cast<RenderScene*>(object);
    return nullptr;
}

RenderScene* FindParticleScene(uint32_t row, const char* name)
{
    if (gpRender && gpRender->IsInstalled())
        return gpRender->GetScene(row);
    return FindParticleSceneByName(name);
}

} // namespace

void SetParticleRenderLinks(const ParticleRenderLinks& links)
{
    gParticleLinks = links;
}

const ParticleRenderLinks& GetParticleRenderLinks()
{
    return gParticleLinks;
}

RenderScene* ParticleNearScene()
{
    return gParticleLinks.nearScene ? gParticleLinks.nearScene() : FindParticleScene(kParticleNearRow, "NEAR");
}

RenderScene* ParticleDrawScene()
{
    return gParticleLinks.particleScene ? gParticleLinks.particleScene() : FindParticleScene(kParticleSceneRow, "PARTICLES");
}

int32_t ParticleRenderDetail()
{
    if (gParticleLinks.renderDetail)
        return gParticleLinks.renderDetail();
    return gpRender && gpRender->IsInstalled() ? gpRender->detailLevel : 0;
}

bool ParticleGroundHeight(const Vec4& point, float* height, Vec4* normal)
{
    if (gParticleLinks.groundHeight)
        return gParticleLinks.groundHeight(point, height, normal);
    const RenderWorldSource& world = GetRenderWorldSource();
    if (!world.groundHeight)
        return false;
    // Points are relative to the origin; the world answers for absolute places.
    const Vec4 origin = WorldOrigin();
    float h = 0.0f;
    Vec4 n;
    if (!world.groundHeight({point.x + origin.x, point.y + origin.y, point.z + origin.z, 1.0f}, &h, &n))
        return false;
    *height = h - origin.y;
    if (normal)
        *normal = n;
    return true;
}
