#pragma once
// The .zc compressed form of a retail file (big-endian): the magic 2E 5A 43 00, the u32
// size of the uncompressed file, then chunks of a u16 length L (1 to 65535) and L bytes of
// one zlib stream that inflates to at most 65536 bytes, until the declared size is reached.
//
// One file is decoded at a time through two shared 64 KiB buffers guarded by the decoder's
// own mutex; no allocation happens per file.

#include <cstddef>
#include <cstdint>

class ZcByteSource {
public:
    virtual ~ZcByteSource() = default;
    // Reads up to size bytes; answers the bytes read (fewer only at the end or on an error).
    virtual size_t ReadBytes(void* destination, size_t size) = 0;
};

namespace zc {

inline constexpr uint8_t kMagic[4] = {0x2E, 0x5A, 0x43, 0x00};
inline constexpr uint32_t kChunkSize = 65536;

// Decodes from source into destination (capacity bytes). True when the declared size was
// decoded exactly; a damaged, truncated or oversized file answers false (logged) with
// *outTotal 0 and the destination holding what was copied before the failure.
bool Decode(ZcByteSource& source, void* destination, uint32_t capacity, int32_t* outTotal);

// The same over a file image held in memory.
bool DecodeMemory(const void* data, size_t size, void* destination, uint32_t capacity, int32_t* outTotal);

// How a stream walked by Measure ends.
enum class StreamEnd : uint8_t {
    kComplete, // every chunk up to the declared size was read and inflated
    kCutShort, // the source ended inside the stream
    kDamaged,  // a wrong magic or a chunk that does not inflate: the rest of the stream is unknown
};

struct StreamExtent {
    StreamEnd end = StreamEnd::kCutShort;
    uint64_t bytes = 0;    // bytes of the source the stream occupies (read up to the end or the fault)
    uint32_t declared = 0; // the uncompressed size in the head
};

// Walks the stream in source exactly as Decode reads it (head, chunk lengths, chunks, their
// inflation), without a destination, and answers where it ends. Quiet: callers log.
StreamExtent Measure(ZcByteSource& source);
StreamExtent MeasureMemory(const void* data, size_t size);

} // namespace zc
