/*
 * Copies a point with a descriptor that refers to the caller's `out` array, which must outlive it,
 * and fetches two scenes by table row.
 */
#include "world/environment_scenes.h"

#include "render/render_manager_access.h"

void CopyPointWithDescriptor(const float point[3], float out[3], FloatArrayDescriptor* descriptor)
{
    out[0] = point[0];
    out[1] = point[1];
    out[2] = point[2];
    if (descriptor)
        *descriptor = {out, 0, 1, 3};
}

RenderScene* GetOceanNormalMapScene()
{
    return GetManagerScene(kSceneOceanNormalMapRow);
}

RenderScene* GetSunMarkerScene()
{
    return GetManagerScene(kSceneSunMarkerRow);
}
