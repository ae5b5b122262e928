// Avatar banks: any image as a binding bank and as a cache slot's bank, its render files
// bound, then every lookup by key and by path asked of it, the cache walked through a
// second name and everything unloaded. Nothing reads outside the image.
#include "core/logger.h"
#include "core/name_hash.h"
#include "game/avatar/avatar_bnk.h"
#include "support/memory_avatar_bank_files.h"
#include "support/shader_table_fixture.h"

#include <string>
#include <vector>

namespace {

void AskEverything(AvatarBnk& bank, const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        const uint64_t key = ComputeNameKey(name.c_str());
        (void)bank.FindBitmap(key);
        (void)bank.FindGeometryFile(key);
        (void)bank.FindMaterialFile(key);
        for (int32_t type : {0, 1, 2, 3, 7})
            (void)bank.FindEntryDataByKey(type, key);
        (void)bank.FindMaterialImage(name.c_str());
        (void)bank.FindSceneImage(name.c_str());
        (void)bank.FindSkeleton(name.c_str());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    GetLogSettings().silent = true;
    static testsupport::ShaderTableFixture shaders;
    testsupport::MemoryAvatarBankFiles files;
    gpAvatarBankFiles = &files;
    files.memory.files["Avatar/COMMON_BODIES.bnk"] = std::vector<uint8_t>(data, data + size);
    files.memory.files["Avatar/CLOTHES/X/M_A.bnk"] = std::vector<uint8_t>(data, data + size);

    // Names the lookups ask for: a few fixed ones and the entry names the image holds.
    std::vector<std::string> names = {"SKIN", "M_BLOUSON_MAT", "BODIES\\MAN", ""};
    {
        AvatarBnk bank(true);
        if (bank.Load("Avatar/", "COMMON_BODIES", false, 0, true)) {
            BankEntry entry;
            // Every lookup by key walks the names of all entries: a few names keep the runs fast.
            for (uint32_t i = 0; i < bank.View().GetEntryCount() && i < 4; ++i)
                if (bank.View().GetEntry(int32_t(i), entry) == BankData::kOk) {
                    names.push_back(entry.name);
                    names.push_back(AvatarBnk::BaseName(entry.name));
                }
        }
        AskEverything(bank, names);
        bank.Unload();
    }

    AvatarBnkCache cache;
    AvatarBnk* out = nullptr;
    if (cache.Acquire("Avatar/CLOTHES/X/", "M_A", true, false, out) == AvatarBnkCache::kFound) {
        AskEverything(*out, names); // still in flight: nothing is parsed
        files.memory.CompleteAll();
        AskEverything(*out, names);
    }
    (void)cache.Acquire("Avatar/CLOTHES/X/", "M_B", false, false, out);
    for (AvatarBnk& slot : cache.slots)
        slot.Unload();
    gpAvatarBankFiles = nullptr;
    return 0;
}
