#include "render/render_buckets.h"

#include "render/ka_render.h"

RenderBuckets gRenderBuckets;

const RenderBucketDefinition kEngineRenderBuckets[5] = {
    {0, "OPAQUE", 0}, {1, "OPAQUE_NO_ZWRITE", 0}, {2, "ALPHA_SORTED", 1}, {3, "ALPHA_NOT_SORTED", 0}, {4, "FULLALPHA", 0},
};

bool RenderBuckets::Init(const kaRenderConfig& config)
{
    if (config.NumBuckets == 0)
        return false;
    numBuckets = config.NumBuckets;
    definitions = config.BucketTable ? config.BucketTable : kEngineRenderBuckets;
    buckets = gKaRender.AllocatePool(RenderPoolBlockSize(config.NumBuckets, kBucketBytes));
    // The reserved group blocks: nothing draws from them.
    gKaRender.AllocatePool(RenderPoolBlockSize(config.MaxNumLightGroups, kLightGroupBytes));
    gKaRender.AllocatePool(RenderPoolBlockSize(config.MaxNumMaterialGroups, kMaterialGroupBytes));
    gKaRender.AllocatePool(RenderPoolBlockSize(config.MaxNumDrawItems, kDrawItemBytes));
    gKaRender.AllocatePool(RenderPoolBlockSize(config.MaxNumGeometryGroups, kGeometryGroupBytes));
    return true;
}

void RenderBuckets::Shutdown()
{
    buckets = nullptr;
    definitions = nullptr;
    numBuckets = 0;
}
