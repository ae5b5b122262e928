// .zc files: decode any image into a bounded destination.
#include "filesystem/zc_file.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static std::vector<uint8_t> destination(1u << 20);
    // The capacity follows the input so that both sides of the capacity check are reached.
    uint32_t capacity = size >= 8 ? uint32_t(data[size - 1]) << 12 : 0;
    int32_t total = -1;
    bool ok = zc::DecodeMemory(data, size, destination.data(), capacity, &total);
    if ((ok && (total < 0 || uint32_t(total) > capacity)) || (!ok && total != 0 && size >= 4))
        __builtin_trap();
    return 0;
}
