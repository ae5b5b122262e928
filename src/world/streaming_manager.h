#pragma once
// The world's streaming manager as the render managers read it: its seven sector slots, its
// three spot records and areas, its request flags, the terrain detail thresholds and the game
// camera it streams with. The manager itself (loading and evicting banks) is still to come;
// until it exists the pointer stays null. Object lists are the depth-first node arrays of
// the loaded scenes, each node knowing how many descendants follow it.

#include "core/logger.h"
#include "core/vec4.h"
#include "world/gs_world_streaming.h"

#include <cstdint>
#include <vector>

class Camera;
class HierarchyNode;
class RenderInstance;
class RenderScene;

struct StreamingSectorSlot {
    static constexpr int32_t kResident = 1;

    int32_t state = 0;
    Vec4 origin;
    Vec4 size;
    RenderInstance* heightMap = nullptr;
    RenderInstance* coarser[2] = {};
    // The height-map detail thresholds of the instance and of its two coarser ones.
    float detailThreshold[3] = {0.00005f, 0.00005f, 0.00005f};
    std::vector<HierarchyNode*> objects;
    std::vector<RenderInstance*> instances;
};

struct StreamingSpot {
    int32_t state = 0;
    std::vector<HierarchyNode*> objects;
};

struct StreamingArea {
    int32_t state = 0;
    float detailThreshold = 0.00005f;
};

class StreamingManager {
public:
    static constexpr uint32_t kSectorSlots = 7;
    static constexpr uint32_t kSpots = 3;
    static constexpr uint32_t kForceSectors = 1;
    static constexpr uint32_t kForceAreas = 2;
    static constexpr uint32_t kForceGlobal = 4;

    // (radius + 550)^2 >= the squared x/z distance between the centre and the sector's centre
    // (origin + 384 in x and z, made absolute with the floating origin).
    bool SectorMeetsSphere(uint32_t slot, float radius, const Vec4& centre) const
    {
        const Vec4 origin = WorldOrigin();
        const StreamingSectorSlot& sector = sectors[slot];
        const float dx = centre.x - (sector.origin.x + 384.0f + origin.x);
        const float dz = centre.z - (sector.origin.z + 384.0f + origin.z);
        const float reach = radius + 550.0f;
        return reach * reach >= dx * dx + dz * dz;
    }

    void ForceTerrainDetail(uint32_t flags)
    {
        if (flags & kForceSectors)
            for (StreamingSectorSlot& sector : sectors)
                if (sector.state == StreamingSectorSlot::kResident)
                    for (float& threshold : sector.detailThreshold)
                        threshold = 0.000006f;
        if (flags & kForceAreas)
            for (StreamingArea& area : areas)
                if (area.state == StreamingSectorSlot::kResident)
                    area.detailThreshold = 0.000006f;
        if (flags & kForceGlobal)
            for (float& threshold : globalThresholds)
                threshold = 0.000001f;
    }

    void ScaleTerrainDetail(uint32_t flags, float factor)
    {
        if (flags & kForceSectors)
            for (StreamingSectorSlot& sector : sectors)
                if (sector.state == StreamingSectorSlot::kResident)
                    for (float& threshold : sector.detailThreshold)
                        threshold *= factor;
        if (flags & kForceAreas)
            for (StreamingArea& area : areas)
                if (area.state == StreamingSectorSlot::kResident)
                    area.detailThreshold *= factor;
        if (flags & kForceGlobal)
            for (float& threshold : globalThresholds)
                threshold *= factor;
    }

    // Collecting a sector's visible objects and handing them to a scene come with the
    // streaming itself.
    void GatherSector(uint32_t /*slot*/, RenderScene* /*scene*/, float /*cullScale*/) { UNIMPLEMENTED_ONCE(); }
    void SubmitSectorObjects(uint32_t /*slot*/, RenderScene* /*scene*/) { UNIMPLEMENTED_ONCE(); }
    void SubmitSectorHeightMap(uint32_t /*slot*/, RenderScene* /*scene*/, int32_t /*variant*/) { UNIMPLEMENTED_ONCE(); }

    StreamingSectorSlot sectors[kSectorSlots];
    StreamingSpot spots[kSpots];
    std::vector<StreamingArea> areas;
    float globalThresholds[2] = {0.00005f, 0.00005f};
    // Request flags.
    int32_t farMode = 0;
    bool sectorRefresh = false;
    bool fullRefresh = false; // with an update of the floating origin
    Camera* camera = nullptr;
};

inline StreamingManager* gpStreamingManager = nullptr;
