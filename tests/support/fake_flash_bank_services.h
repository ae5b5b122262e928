#pragma once
// The render side of the movie banks for tests that load real movie banks without a device:
// no pictures or materials, and draw lists that record what the movies draw.

#include "flash/bank/flash_bank_services.h"
#include "support/flash_draw_recorder.h"

#include <memory>
#include <vector>

namespace testsupport {

class FakeFlashBankServices : public FlashBankServices {
public:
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
    void* CreateCollection() override
    {
        ++collections;
        return &collection;
    }
    void DestroyCollection(void*) override { --collections; }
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
    int collections = 0; // alive
};

// The same, installed as the banks' services while it lives.
class InstalledFakeFlashBankServices : public FakeFlashBankServices {
public:
    InstalledFakeFlashBankServices() : previous(FlashBankServicesInstance()) { FlashBankServicesInstance() = this; }
    ~InstalledFakeFlashBankServices() override { FlashBankServicesInstance() = previous; }
    InstalledFakeFlashBankServices(const InstalledFakeFlashBankServices&) = delete;
    InstalledFakeFlashBankServices& operator=(const InstalledFakeFlashBankServices&) = delete;

private:
    FlashBankServices* previous = nullptr;
};

} // namespace testsupport
