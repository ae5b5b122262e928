#pragma once
// Road patches: the quadrilateral stains, marks and repairs that sector banks list over their
// roads. The detail keeps the lists of the resident sectors, picks every frame the patches near
// and in front of the camera, fades them with distance, lifts them a little above the road and
// draws them from one texture atlas in one draw list.

#include "world/details/gs_details.h"

#include <cstdint>
#include <memory>

class DrawList;
class Render2DB;
class Render2DM;
class Sector;
struct Material;

class RoadPatch : public KRVDetail {
public:
    static constexpr uint32_t kSlots = 7;
    static constexpr uint32_t kMaxSelected = 60;
    static constexpr uint32_t kHeaderSize = 48;
    static constexpr uint32_t kRecordSize = 80;
    static constexpr uint32_t kCells = 11;
    static constexpr uint64_t kBaseShader = 0x97ABE1891446886DULL;
    static constexpr float kNearLift = 0.01f;
    static constexpr float kFarLift = 0.05f;
    static constexpr float kFullAlphaDistance = 100.0f;
    static constexpr float kMaxDistance = 140.0f;

    struct Slot {
        const Sector* sector = nullptr;
        uint8_t* list = nullptr;
        int32_t count = 0;
    };

    RoadPatch();
    ~RoadPatch() override;

    bool Load() override;
    void Draw() override;
    void Unload() override;

    void OnSectorLoaded(const Sector* sector, uint8_t* list, uint32_t size);
    void OnSectorUnloaded(const Sector* sector);

    // The frame selection of one slot against a camera (absolute position and view direction);
    // fills the two layer lists with record pointers and writes alpha and lift into the records.
    void SelectPatches(const Slot& slot, const Vec4& camera, const Vec4& view);
    uint32_t GetSelectedCount(uint32_t layer) const { return selectedCount[layer]; }
    const uint8_t* GetSelected(uint32_t layer, uint32_t n) const { return selected[layer][n]; }
    const Slot& GetSlot(uint32_t index) const { return slots[index]; }
    DrawList* GetDrawList() const { return drawList.get(); }
    Material* GetMaterial(uint32_t slot, uint32_t layer) const { return layerMaterials[slot * 2 + layer]; }

    // Alpha (0 to 255) and lift (thousandths) of a patch at squared distance w.
    static uint8_t AlphaAt(float w);
    static uint16_t LiftAt(float w);

private:
    bool PrepareMaterials();

    std::unique_ptr<Render2DB[]> bitmapFiles;
    std::unique_ptr<Render2DM> materialFile;
    Material* base = nullptr;
    Material* layerMaterials[kSlots * 2] = {};
    uint8_t* cloneBuffer = nullptr;
    std::unique_ptr<DrawList> drawList;
    Slot slots[kSlots];
    uint8_t* selected[2][kMaxSelected] = {};
    uint32_t selectedCount[2] = {};
};
