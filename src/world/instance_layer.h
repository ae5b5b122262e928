#pragma once
// The instance layers of a sector's content: the placements of one placement file turned into
// render instances, with their lamps, their static prop bodies, their bounds, the lists of
// the sector's cell-tree nodes and, for layer 1, per-sector clones of shadow-receiving
// materials.

#include "core/vec4.h"
#include "world/placed_instance.h"
#include "world/placement_file.h"
#include "world/rvn_lights.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class RenderInstance;
class SectorContent;
struct Material;

class InstanceLayer {
public:
    static constexpr size_t kMaxRecords = 4000;
    static constexpr size_t kMaxClones = 64;
    static constexpr uint32_t kNodes = 409;
    // First-layer hashcode of the materials that receive the sector's shadow.
    static constexpr uint64_t kShadowReceiverLayer = 0xB0F1234B0F123473ull;

    InstanceLayer();
    ~InstanceLayer();
    InstanceLayer(const InstanceLayer&) = delete;
    InstanceLayer& operator=(const InstanceLayer&) = delete;

    // Builds the layer (index 0 or 1) from a placement file: placements are made relative to
    // the origin with the offset (the sector corner minus the origin). A missing or invalid
    // file leaves the layer empty and not built.
    void Build(SectorContent& content, uint32_t index, const uint8_t* file, size_t size, const Vec4& offset,
               const Vec4& origin);
    // Forgets the records, node lists, copied tables, clones and lamps (the render instances
    // are the caller's to give back first).
    void Clear();
    bool IsBuilt() const { return built; }

    // Gives the instance a copy of its material table in which every shadow-receiving material
    // is a clone of the layer's own, offset for the sector.
    void CloneShadowMaterials(RenderInstance* instance, float offsetX, float offsetZ);
    // The layer's clone of a material (made once per build, at most 64); null when full or
    // the material cannot be cloned.
    Material* CloneMaterial(Material* source, float offsetX, float offsetZ);

    std::vector<PlacedInstance> records;
    std::vector<PlacedInstance*> nodes[kNodes];
    std::vector<Material*> clones;
    std::vector<Lamp> lamps; // world positions

private:
    // One placement's instance made part of the layer: its placement, bounds and record.
    void AddPlacement(SectorContent& content, const PlacementFile::Group& group, const uint8_t* record,
                      const PlacementFile::Instance& placed, RenderInstance* instance, const float* descriptorMatrix,
                      uint32_t index, const Vec4& offset, const Vec4& origin);

    struct AlignedFree {
        void operator()(uint8_t* p) const;
    };
    using Block = std::unique_ptr<uint8_t, AlignedFree>;
    static Block NewBlock(size_t size);

    bool built = false;
    std::vector<Block> tableCopies;
    std::vector<Block> cloneBlocks;
    std::vector<std::pair<Material*, Material*>> clonedFrom; // source, clone
};
