#pragma once
// The banks' render side over the render file formats: 2DB bitmaps and 2DM material files
// loaded in place from bank memory, 2D file collections that link them by hashcode, and the
// movie's draw list: a 2D draw list (position, one colour, one texture coordinate, 16-bit
// indices) that goes to the render scene "2D".

#include "flash/bank/flash_bank_services.h"
#include "flash/implementation/flash_draw.h"

#include <memory>

class DrawList;

// The player's draw-list operations onto a render draw list.
class FlashRenderDrawList : public FlashDrawTarget {
public:
    FlashRenderDrawList();
    ~FlashRenderDrawList() override;

    bool Create(int32_t maxPrimitives, int32_t maxVertices, int32_t maxIndices, bool dynamic, const char* name,
                bool indexed) override;
    void Destroy() override;
    void Reset() override;
    bool Begin(int32_t primitive, uint32_t vertexCount) override;
    void SetColor(int32_t channel, uint32_t color) override;
    void SetTexCoord(int32_t channel, float u, float v) override;
    void Vertex(float x, float y, float z) override;
    void End() override;
    void ResetMatrix() override;
    void SetMaterial(void* material) override;

    DrawList& List() { return *list; }

private:
    std::unique_ptr<DrawList> list;
};

class FlashBankRenderServices : public FlashBankServices {
public:
    void* LoadBitmap(uint8_t* data, uint32_t size) override;
    uint64_t BitmapHashcode(void* bitmap) override;
    void UnloadBitmap(void* bitmap) override;
    void* LoadMaterials(uint8_t* data, uint32_t size) override;
    uint32_t MaterialCount(void* materials) override;
    void* Material(void* materials, uint32_t index) override;
    void SetMaterialType(void* material, uint16_t type) override;
    void* TextureSlot(void* material) override;
    uint64_t TextureSlotHashcode(void* material) override;
    void UnloadMaterials(void* materials) override;
    void* CreateCollection() override;
    void DestroyCollection(void* collection) override;
    void AddBitmapFile(void* collection, void* bitmap) override;
    void RemoveBitmapFile(void* collection, void* bitmap) override;
    void AddMaterialFile(void* collection, void* materials) override;
    void RemoveMaterialFile(void* collection, void* materials) override;
    FlashDrawTarget* NewDrawList() override;
    void DeleteDrawList(FlashDrawTarget* list) override;
    void SubmitDrawList(FlashDrawTarget* list) override;
};

// The render side the flash service installs unless another one is set.
FlashBankRenderServices& FlashRenderServices();
