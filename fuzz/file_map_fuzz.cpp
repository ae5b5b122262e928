// File maps: attach any image, bound it by an archive size from the input, and look up
// names, the stored keys and the loose paths.
#include "filesystem/file_map.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (1u << 20))
        return 0;
    uint32_t archive;
    std::memcpy(&archive, data, 4);
    data += 4;
    size -= 4;
    FileMap map;
    map.SetStripPrefix("EURO/BNK/");
    void* image = FileMap::AllocImage(size);
    if (size)
        std::memcpy(image, data, size);
    if (!map.Attach(image, uint32_t(size))) {
        FileMap::FreeImage(image);
        return 0;
    }
    map.SetBigFile("fuzz.big");
    if (archive & 1)
        map.SetArchiveSize(archive >> 1);
    const uint32_t n = map.RecordCount();
    for (uint32_t i = 0; i < n && i < 256; ++i) {
        FileMapRecord record;
        FileMap::DecodeRecord(map.RecordBytes(i), &record);
        const FileMapRecord* found = map.FindByHash(record.key);
        if (found && found->key != record.key)
            __builtin_trap();
    }
    const FileMapRecord* record = nullptr;
    map.Lookup("euro/bnk/Level/A.bnk", &record);
    map.Lookup(std::string(reinterpret_cast<const char*>(data), size < 32 ? size : 32).c_str(), &record);
    (void)map.LoosePath("EURO/BNK/Level/A.bnk", true);
    return 0;
}
