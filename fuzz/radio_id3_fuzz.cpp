// Reads the tags of an arbitrary byte block as an MP3 file's: ID3v2 at the start or through
// its footer, then ID3v1.
#include "audio/radio/radio_id3.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const RadioFileReadAt read = [data, size](uint64_t offset, void* buffer, size_t count) -> size_t {
        if (offset >= size)
            return 0;
        const size_t n = std::min<size_t>(count, size - size_t(offset));
        std::memcpy(buffer, data + offset, n);
        return n;
    };
    RadioTrackTags tags;
    if (ReadId3v2Tags(read, size, tags) && (tags.title.size() > 63 || tags.artist.size() > 63))
        std::abort();
    RadioTrackTags v1;
    if (ReadId3v1Tags(read, size, v1) && (v1.title.size() > 30 || v1.artist.size() > 30))
        std::abort();
    return 0;
}
