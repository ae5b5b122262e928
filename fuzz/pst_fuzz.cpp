// Object bounds tables: a table built from any entry holds only records read from inside it,
// and every record it holds is found again in its bucket.
#include "world/placement_file.h"

#include "core/logger.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    GetLogSettings().silent = true;
    std::vector<uint8_t> image(data, data + size);
    ObjectBoundsTable table;
    table.Build(image.data(), image.size());
    if (table.Size() && 16 + 32 * uint64_t(table.Size()) > image.size())
        __builtin_trap();
    for (size_t i = 0; i < table.Size() && i < 64; ++i) {
        uint64_t hashcode;
        std::memcpy(&hashcode, image.data() + 16 + 32 * i, sizeof hashcode);
        const ObjectBoundsTable::Entry* entry = table.Find(hashcode);
        if (!entry || entry->hashcode != hashcode)
            __builtin_trap();
    }
    return 0;
}
