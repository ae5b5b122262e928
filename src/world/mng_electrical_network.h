#pragma once
// MngElectricalNetwork: the cables of the island's power lines. The poles are scenery of the
// streamed sectors; this manager knows where each pole stands and where its cables hang. Every
// resident sector with a power-line file registers it here (at most 7 at once, each with a
// quadtree of its links); every frame the links in view are bent into sagging, wind-swung
// cubic curves and all cables of the frame are built into one triangle strip, drawn as one
// draw list in the render scene "NEAR".
//
// Registration comes from the sector bank's build on the resource worker; it, the update,
// unregistration and release share one lock over the slots and the shared tree pools.

#include "game_system.h"

#include <cstdint>
#include <memory>

class DrawList;
class Sector;

class MngElectricalNetwork : public Manager {
public:
    static constexpr int32_t kSlots = 7;
    static constexpr uint32_t kMaxLayouts = 32;
    static constexpr uint32_t kMaxLinks = 400;
    static constexpr uint32_t kPoolNodes = 1536;
    static constexpr uint32_t kPoolReferences = 3072;
    static constexpr uint32_t kMaxVertices = 7500;
    static constexpr uint32_t kMaxIndices = 12500;
    static constexpr uint64_t kMaterialHashcode = 0xEDF0E570CACAFFFFull;
    static constexpr uint32_t kMaterialBytes = 928;

    MngElectricalNetwork();
    ~MngElectricalNetwork() override;

    const char* GetName() const override { return "ElectricalNetworkMng"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float delta, float time) override;
    void Draw() override;
    void Release() override;

    // A sector's power-line file of `size` bytes; the slot 0..6 or -1 (logged).
    int32_t RegisterSector(const Sector* sector, const uint8_t* file, uint32_t size);
    // Ignored for a slot above 6 or not used.
    void UnregisterSector(int32_t slot);

    bool IsActive() const { return active != 0; }
    // The power lines' display: off while a map lies over the world (they keep updating).
    uint8_t display = 1;
    bool AreResourcesReady() const { return resourcesReady != 0; }
    int32_t GetUsedSlotCount() const;
    bool IsSlotUsed(int32_t slot) const;
    int32_t GetVertexCount() const { return vertexCount; }
    int32_t GetIndexCount() const { return indexCount; }
    // The frame's staging data: three floats a vertex, 16-bit indices.
    const float* GetStagedPositions() const;
    const uint16_t* GetStagedIndices() const;
    DrawList* GetDrawList() const;
    // Nodes and references of the shared pools in use.
    int32_t GetNodesInUse() const;
    int32_t GetReferencesInUse() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
    uint8_t resourcesReady = 0;
    uint8_t active = 1;
    int32_t vertexCount = 0;
    int32_t indexCount = 0;
};

inline MngElectricalNetwork* gpMngElectricalNetwork = nullptr;
