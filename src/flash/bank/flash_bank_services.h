#pragma once
// What the movie and font banks need of the render side: 2DB bitmaps and 2DM material
// files loaded from bank entries, the 2D file collections that link materials to bitmaps
// by hashcode, and the movie's 2D draw list. The render adapter provides them in the
// game; tests use a fake.

#include <cstdint>

class FlashDrawTarget;

class FlashBankServices {
public:
    virtual ~FlashBankServices() = default;

    // A loaded 2DB over the entry's bytes, none when it does not load.
    virtual void* LoadBitmap(uint8_t* data, uint32_t size) = 0;
    virtual uint64_t BitmapHashcode(void* bitmap) = 0;
    virtual void UnloadBitmap(void* bitmap) = 0;

    // A loaded 2DM over the entry's bytes, none when it does not load.
    virtual void* LoadMaterials(uint8_t* data, uint32_t size) = 0;
    virtual uint32_t MaterialCount(void* materials) = 0;
    virtual void* Material(void* materials, uint32_t index) = 0;
    // The material's 16-bit type field.
    virtual void SetMaterialType(void* material, uint16_t type) = 0;
    // Texture slot 0 of the material's first layer, and the bitmap hashcode it names.
    virtual void* TextureSlot(void* material) = 0;
    virtual uint64_t TextureSlotHashcode(void* material) = 0;
    virtual void UnloadMaterials(void* materials) = 0;

    // 2D file collections: per-owner lists of bitmaps and material files; adding a
    // material file links its texture slots to the collection's bitmaps.
    virtual void* CreateCollection() = 0;
    virtual void DestroyCollection(void* collection) = 0;
    virtual void AddBitmapFile(void* collection, void* bitmap) = 0;
    virtual void RemoveBitmapFile(void* collection, void* bitmap) = 0;
    virtual void AddMaterialFile(void* collection, void* materials) = 0;
    virtual void RemoveMaterialFile(void* collection, void* materials) = 0;

    // A new draw list object (not yet created), and its end.
    virtual FlashDrawTarget* NewDrawList() = 0;
    virtual void DeleteDrawList(FlashDrawTarget* list) = 0;
    // Hands a list made by NewDrawList to the render scene "2D" for this frame.
    virtual void SubmitDrawList(FlashDrawTarget*) {}
};

// The services the banks use unless given others; none until the render side installs them.
FlashBankServices*& FlashBankServicesInstance();
