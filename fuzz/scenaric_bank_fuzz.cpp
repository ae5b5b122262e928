// Scenario banks: any image held by the caller parsed, turned into objects and linked to a
// live entity list, then every lookup asked of it and the bank dropped again. Nothing reads
// outside the image.
#include "core/logger.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    GetLogSettings().silent = true;
    static GSScenaric service;
    std::vector<uint8_t> image(data, data + size);
    MngActor actors;
    ScenaricBank bank;
    bank.LoadFromMemory(image.data(), uint32_t(image.size()), 1, 2, &actors, false);
    bank.UpdateLoad();
    for (uint64_t key : {1ull, 0x5107000000000000ull, 0x5107000000000001ull}) {
        (void)bank.FindEntityByKey(key);
        (void)bank.FindVolumeByKey(key);
        (void)bank.FindPathByKey(key);
        (void)bank.FindSoundByKey(key);
        (void)bank.FindSkeleton(key);
        (void)bank.FindClip(key);
        uint32_t found = 0;
        for (uint32_t list = 0; list < ScenaricBank::kKeyLists; ++list)
            (void)bank.FindRawResource(list, key, &found);
    }
    for (uint32_t list = 0; list < ScenaricBank::kKeyLists; ++list)
        for (uint32_t i = 0; i < bank.KeyListCount(list); ++i) {
            uint32_t index = 0;
            uint64_t key = 0;
            bank.KeyListEntry(list, i, &index, &key);
            uint32_t found = 0;
            (void)bank.FindRawResource(list, key, &found);
        }
    (void)bank.FindClipByName("a.clip");
    (void)bank.FindEntity(0x5F454E54, "Entity01");
    bank.Deactivate();
    bank.ReleasePhysics();
    bank.Unload();
    return 0;
}
