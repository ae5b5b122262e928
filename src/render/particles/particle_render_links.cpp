// The particle code's links to the render service and the ground queries.

#include "render/particles/particle_render_links.h"

#include "core/logger.h"
#include "render/frame_graph.h"
#include "render/render_scene.h"

namespace {

ParticleRenderLinks gParticleLinks;

RenderScene* FindParticleSceneByName(const char* name)
{
    for (RenderObjectBase* object : gFrameGraph.GetOrder())
        if (object->kind == RenderObjectBase::kKindScene && object->name == name)
            return static_cast<RenderScene*>(object);
    return nullptr;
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
    return gParticleLinks.nearScene ? gParticleLinks.nearScene() : FindParticleSceneByName("NEAR");
}

RenderScene* ParticleDrawScene()
{
    return gParticleLinks.particleScene ? gParticleLinks.particleScene() : FindParticleSceneByName("PARTICLES");
}

int32_t ParticleRenderDetail()
{
    return gParticleLinks.renderDetail ? gParticleLinks.renderDetail() : 0;
}

bool ParticleGroundHeight(const Vec4& point, float* height, Vec4* normal)
{
    if (gParticleLinks.groundHeight)
        return gParticleLinks.groundHeight(point, height, normal);
    // The physics service's ground ray and the resident height maps come with the physics
    // world and the terrain queries; until then there is no ground and sparks fly through.
    UNIMPLEMENTED_ONCE();
    return false;
}
