// The per-frame object work of the resident sectors: which placed instances are shown (by
// the distance of their cell-tree node and their own maximum distance), the drawing of the
// shown ones nearest node first (at most 1000 per sector and frame), and the objects a sector
// gives the environment-map pass.

#include "world/streaming_manager.h"

#include "core/matrix44.h"
#include "render/camera/camera.h"
#include "render/render_instance.h"
#include "render/render_scene.h"
#include "world/area_geometry.h"
#include "world/sector.h"
#include "world/sector_cells.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

const SectorCellNode* SectorCellTree()
{
    // Computed once: leaves of 48 units with a ring outside the sector, then 8 x 8, 4 x 4,
    // 2 x 2 and the whole sector.
    static const auto* tree = [] {
        static SectorCellNode nodes[kSectorCellNodes];
        struct Level {
            uint32_t first, side;
            float size;
            int32_t shift;
        };
        const Level levels[] = {{0, 18, 48.0f, -1}, {324, 8, 96.0f, 0}, {388, 4, 192.0f, 0},
                                {404, 2, 384.0f, 0}, {408, 1, 768.0f, 0}};
        for (const Level& level : levels)
            for (uint32_t k = 0; k < level.side * level.side; ++k) {
                SectorCellNode& node = nodes[level.first + k];
                const float half = level.size * 0.5f;
                node.centreX = float(int32_t(k % level.side) + level.shift) * level.size + half;
                node.centreZ = float(int32_t(k / level.side) + level.shift) * level.size + half;
                // 2 x half^2, one rounding step under it.
                node.radiusSquared = std::nextafter(2.0f * half * half, 0.0f);
            }
        return nodes;
    }();
    return tree;
}

void SortNodesNearestFirst(float cornerX, float cornerZ, float x, float z, std::vector<uint32_t>& nodes)
{
    // Each node's distance once, sorted with its place in the list as the tie's order (the
    // order a stable sort of the distances gives) and without a stable sort's buffer.
    thread_local std::vector<std::pair<float, uint32_t>> keyed;
    keyed.clear();
    const SectorCellNode* tree = SectorCellTree();
    for (uint32_t i = 0; i < nodes.size(); ++i) {
        const SectorCellNode& n = tree[nodes[i]];
        const float dx = cornerX + n.centreX - x, dz = cornerZ + n.centreZ - z;
        keyed.push_back({dx * dx + dz * dz, i});
    }
    std::sort(keyed.begin(), keyed.end(), [](const std::pair<float, uint32_t>& a, const std::pair<float, uint32_t>& b) {
        return a.first < b.first || (!(b.first < a.first) && a.second < b.second);
    });
    thread_local std::vector<uint32_t> sorted;
    sorted.clear();
    for (const auto& [distance, place] : keyed)
        sorted.push_back(nodes[place]);
    nodes.swap(sorted);
}

namespace {

// The squared horizontal distance from the camera to the node's circle (negative inside).
float NodeDistance(const Sector& sector, uint32_t node, const Vec4& cameraWorld)
{
    const SectorCellNode& n = SectorCellTree()[node];
    const float dx = float(sector.cornerX) + n.centreX - cameraWorld.x;
    const float dz = float(sector.cornerZ) + n.centreZ - cameraWorld.z;
    return dx * dx + dz * dz - n.radiusSquared;
}

bool InFrontOfCamera(const Camera& camera, const Vec4& centre, float radius)
{
    // Only what lies wholly behind the eye is left out here.
    const Vec4 v = MatrixTransform({centre.x, centre.y, centre.z, 1.0f}, camera.view);
    return !(v.z - radius > 0.0f);
}

} // namespace

void StreamingManager::CullSector(Sector& sector, const Vec4& cameraWorld, float detailScale)
{
    for (InstanceLayer& layer : sector.content.layers)
        for (uint32_t node = 0; node < InstanceLayer::kNodes; ++node) {
            std::vector<PlacedInstance*>& list = layer.nodes[node];
            if (list.empty())
                continue;
            const float d = NodeDistance(sector, node, cameraWorld) * detailScale;
            bool beyond = false;
            for (PlacedInstance* placed : list) {
                // The lists are ordered by decreasing maximum distance: once one is beyond
                // its distance, so is every later one.
                beyond = beyond || d > placed->fadeLimit;
                const bool shown = !beyond && placed->instance;
                placed->flags = uint16_t(shown ? placed->flags | 1u : placed->flags & ~1u);
            }
        }
}

uint32_t StreamingManager::DrawSector(Sector& sector, RenderScene* scene, const Camera& camera, float detailScale)
{
    if (!scene)
        return 0;
    const Vec4 origin = WorldOrigin();
    const Vec4 eye = camera.world.row[3];
    const Vec4 cameraWorld{eye.x + origin.x, eye.y + origin.y, eye.z + origin.z, 1.0f};
    // Kept from frame to frame, so that a sector's draw allocates nothing.
    thread_local std::vector<uint32_t> order;
    order.clear();
    for (uint32_t node = 0; node < InstanceLayer::kNodes; ++node)
        if (!sector.content.layers[0].nodes[node].empty() || !sector.content.layers[1].nodes[node].empty())
            order.push_back(node);
    SortNodesNearestFirst(float(sector.cornerX), float(sector.cornerZ), cameraWorld.x, cameraWorld.z, order);
    uint32_t added = 0;
    for (uint32_t node : order) {
        const float d = NodeDistance(sector, node, cameraWorld) * detailScale;
        for (InstanceLayer& layer : sector.content.layers)
            for (PlacedInstance* placed : layer.nodes[node]) {
                if (added >= kMaxDrawnPerSector)
                    return added;
                if (!(d < placed->fadeLimit) || !(placed->flags & 1u) || !placed->instance)
                    continue;
                if (!InFrontOfCamera(camera, placed->centre, placed->radius * (placed->scale > 0 ? placed->scale : 1)))
                    continue;
                placed->instance->SelectLevel(camera);
                scene->AddInstance(placed->instance);
                ++added;
            }
    }
    return added;
}

void StreamingManager::GatherSector(uint32_t slot, RenderScene* scene, float cullScale)
{
    Sector& sector = sectors[slot];
    sector.envMapObjects.clear();
    if (!sector.content.terrain.heightMap || !scene || !scene->camera)
        return;
    const Vec4 origin = WorldOrigin();
    const Vec4 eye = scene->camera->world.row[3];
    const Vec4 cameraWorld{eye.x + origin.x, eye.y + origin.y, eye.z + origin.z, 1.0f};
    const float scale = cullScale * cullScale;
    for (InstanceLayer& layer : sector.content.layers)
        for (uint32_t node = 0; node < InstanceLayer::kNodes; ++node) {
            const float d = NodeDistance(sector, node, cameraWorld) * scale;
            for (PlacedInstance* placed : layer.nodes[node]) {
                if (!(placed->fadeLimit > d))
                    break;
                if (sector.envMapObjects.size() >= kMaxDrawnPerSector)
                    return;
                if (placed->instance &&
                    InFrontOfCamera(*scene->camera, placed->centre, placed->radius * (placed->scale > 0 ? placed->scale : 1)))
                    sector.envMapObjects.push_back(placed->instance);
            }
        }
}

void StreamingManager::SubmitSectorObjects(uint32_t slot, RenderScene* scene)
{
    if (!scene)
        return;
    for (RenderInstance* instance : sectors[slot].envMapObjects)
        scene->AddInstance(instance);
}

void StreamingManager::SubmitSectorHeightMap(uint32_t slot, RenderScene* scene, int32_t variant)
{
    if (variant >= 0)
        sectors[slot].content.terrain.AddToScene(scene, uint32_t(variant));
}

void StreamingManager::Draw(RenderScene* scene)
{
    // Nothing is drawn without a camera to see it.
    if (!scene || !camera)
        return;
    if (drawSectors && pCurrentSector)
        for (uint32_t s = 0; s < kSectorSlots; ++s) {
            Sector& sector = sectors[s];
            if (sector.state != Sector::kResident)
                continue;
            for (RenderInstance* instance : sector.content.terrain.instances)
                scene->AddInstance(instance);
            sector.content.AddNetworkHierarchiesToScene(scene);
            DrawSector(sector, scene, *camera, detailScale);
            const Vec4 origin = WorldOrigin();
            const Vec4 eye = camera->world.row[3];
            DrawSectorEntities(sector, scene, {eye.x + origin.x, eye.y + origin.y, eye.z + origin.z, 1.0f});
            if (sector.content.actors)
                sector.content.actors->DrawActors(scene);
            sector.content.terrain.AddToScene(scene, 0);
        }
    if (drawSectorsOnce)
        drawSectors = false;
    if (drawAreas && areasValid)
        for (uint32_t a = 0; a < kAreaSlots; ++a)
            if (Area(a).state == AreaBank::kResident)
                Area(a).terrain.AddToScene(scene, 0);
    if (drawAreasOnce)
        drawAreas = drawAreasOnce = false;
    if (drawLevelTerrain)
        LevelTerrain().AddToScene(scene, 0);
}
