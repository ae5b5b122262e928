#pragma once
// The banks' render side over the render file formats: 2DB bitmaps and 2DM material files
// loaded in place from bank memory. The 2D file collections and the movie's 2D draw list
// are not part of the render side yet: those operations report that they are missing.

#include "flash/bank/flash_bank_services.h"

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
};
