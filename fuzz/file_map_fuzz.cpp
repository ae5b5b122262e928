// File maps: attach any image, bound it by an archive from the input, and look up names,
// the stored keys and the loose paths. Compressed records are walked in the archive.
//
// Input: a u32 (little-endian) whose bit 0 binds an archive and whose other bits give the
// length of the map image; the image; then the archive's bytes.
#include "filesystem/file_map.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (1u << 20))
        return 0;
    uint32_t word;
    std::memcpy(&word, data, 4);
    data += 4;
    size -= 4;
    const bool bound = (word & 1) != 0;
    const size_t mapLength = bound && (word >> 1) < size ? size_t(word >> 1) : size;
    const uint8_t* archive = data + mapLength;
    const size_t archiveLength = size - mapLength;
    FileMap map;
    map.SetStripPrefix("EURO/BNK/");
    void* image = FileMap::AllocImage(mapLength);
    if (mapLength)
        std::memcpy(image, data, mapLength);
    if (!map.Attach(image, uint32_t(mapLength))) {
        FileMap::FreeImage(image);
        return 0;
    }
    map.SetBigFile("fuzz.big");
    if (bound)
        map.SetArchiveImage(archiveLength ? archive : nullptr, archiveLength);
    const uint32_t n = map.RecordCount();
    for (uint32_t i = 0; i < n && i < 256; ++i) {
        FileMapRecord record;
        FileMap::DecodeRecord(map.RecordBytes(i), &record);
        const FileMapRecord* found = map.FindByHash(record.key);
        if (found && found->key != record.key)
            __builtin_trap();
        // A compressed record is served only when its stream starts inside the archive.
        if (found && bound && found->compressed && found->offset >= archiveLength)
            __builtin_trap();
    }
    const FileMapRecord* record = nullptr;
    map.Lookup("euro/bnk/Level/A.bnk", &record);
    map.Lookup(std::string(reinterpret_cast<const char*>(data), mapLength < 32 ? mapLength : 32).c_str(), &record);
    (void)map.LoosePath("EURO/BNK/Level/A.bnk", true);
    return 0;
}
