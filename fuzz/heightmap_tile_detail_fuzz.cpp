// Height-map bodies ("HMAP" sections of scene files): the tile detail of a camera over the
// sector, with and without footprint culling, the stitch mask made of the first bytes, and
// the draws the grid turns into.
#include "render/heightmap_tile_detail.h"

#include "core/logger.h"
#include "core/matrix44.h"
#include "render/camera/camera.h"
#include "render/frame_graph.h"
#include "render/heightmap_renderer.h"
#include "render/render_file.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    GetLogSettings().silent = true;
    static const HeightmapPatternTable table = [] {
        HeightmapPatternTable built;
        BuildHeightmapPatterns(nullptr, &built);
        return built;
    }();
    // The section as it lies in a loaded scene: header, then the body.
    std::vector<uint64_t> storage((size + 16) / 8 + 2, 0);
    auto* section = reinterpret_cast<RenderSection*>(storage.data());
    section->tag = MakeRenderTag('H', 'M', 'A', 'P');
    section->size = uint32_t(size + 16);
    section->childOffset = section->size;
    if (size)
        std::memcpy(section->Body(), data, size);

    Camera camera;
    camera.LookAt({40, 60, 40, 1}, {0, 1, 0, 0}, {200, 0, 200, 1});
    RenderView view;
    view.SetCamera(&camera, false);
    view.far = 2000;
    Matrix44 world;
    uint8_t grid[kTileDetailBytes];
    uint8_t mask[kTileDetailBytes] = {};
    std::memcpy(mask, data, size < sizeof(mask) ? size : sizeof(mask));
    for (bool cull : {false, true}) {
        ComputeHeightmapTileDetail(section, world, &camera, &view, cull, kHeightmapDefaultThreshold, grid);
        ApplyHeightmapTileOverrides(grid, mask);
        ForEachHeightmapTileDraw(grid, table, true, nullptr, nullptr);
    }
    return 0;
}
