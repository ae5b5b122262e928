// Reading the comment of JPEG data: never past the data, always a terminated text.
#include "render/bitmap_helpers.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> copy(data, data + size);
    char text[64];
    std::memset(text, 'x', sizeof(text));
    const size_t textSize = size ? 1 + data[0] % sizeof(text) : sizeof(text);
    ReadJpegComment(copy.data(), copy.size(), text, textSize);
    if (std::memchr(text, 0, textSize) == nullptr)
        __builtin_trap();
    return 0;
}
