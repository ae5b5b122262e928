#pragma once
// The render side of the flash banks for tests that only need a movie to load and play: no
// pictures or materials, and recording draw lists. Installed as the banks' services while it
// lives.

#include "flash/bank/flash_bank_services.h"
#include "support/flash_draw_recorder.h"

#include <memory>
#include <vector>

namespace testsupport {

struct NullFlashBankServices : FlashBankServices {
    NullFlashBankServices() : previous(FlashBankServicesInstance()) { FlashBankServicesInstance() = this; }
    ~NullFlashBankServices() override { FlashBankServicesInstance() = previous; }
    NullFlashBankServices(const NullFlashBankServices&) = delete;
    NullFlashBankServices& operator=(const NullFlashBankServices&) = delete;

    void* LoadBitmap(uint8_t*, uint32_t) override { return nullptr; }
    uint64_t BitmapHashcode(void*) override { return 0; }
    void UnloadBitmap(void*) override {}
    void* LoadMaterials(uint8_t*, uint32_t) override { return nullptr; }
    uint32_t MaterialCount(void*) override { return 0; }
    void* Material(void*, uint32_t) override { return nullptr; }
    void SetMaterialType(void*, uint16_t) override {}
    void* TextureSlot(void*) override { return nullptr; }
    uint64_t TextureSlotHashcode(void*) override { return 0; }
    void UnloadMaterials(void*) override {}
    void* CreateCollection() override { return &collection; }
    void DestroyCollection(void*) override {}
    void AddBitmapFile(void*, void*) override {}
    void RemoveBitmapFile(void*, void*) override {}
    void AddMaterialFile(void*, void*) override {}
    void RemoveMaterialFile(void*, void*) override {}
    FlashDrawTarget* NewDrawList() override
    {
        lists.push_back(std::make_unique<FlashDrawRecorder>());
        return lists.back().get();
    }
    void DeleteDrawList(FlashDrawTarget*) override {}

    std::vector<std::unique_ptr<FlashDrawRecorder>> lists;
    int collection = 0;
    FlashBankServices* previous = nullptr;
};

} // namespace testsupport
