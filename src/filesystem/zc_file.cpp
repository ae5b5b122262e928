/*
 * Turns .zc streams back into plain bytes, or finds where such a stream ends, with one loop for
 * both jobs. Decode and Measure each hand a byte source to Walk, which checks the magic, reads the
 * declared size and inflates chunk after chunk until that many bytes have come out. The memory
 * variants only wrap a pointer and a size as a source. Both jobs inflate through the same static
 * buffers, so a decode and a measurement on two threads take turns under the mutex.
 */
#include "filesystem/zc_file.h"

#include "core/logger.h"

#include <cstring>
#include <mutex>
#include <zlib.h>

namespace zc {
namespace {

// A chunk always fits input, because its u16 length tops out at 65535, one less than kChunkSize.
// Touch the buffers only with mutex held.
struct Decoder {
    std::mutex mutex;
    uint8_t input[kChunkSize] = {};
    uint8_t output[kChunkSize] = {};
};

Decoder& TheDecoder()
{
    static Decoder decoder;
    return decoder;
}

class MemorySource : public ZcByteSource {
public:
    // A null pointer counts as an empty image, so the first read answers 0 and Walk reports
    // kCutShort.
    MemorySource(const void* data, size_t size) : p_(static_cast<const uint8_t*>(data)), left_(data ? size : 0) {}
    size_t ReadBytes(void* destination, size_t size) override
    {
        size_t n = size < left_ ? size : left_;
        // memcpy must not be given a null pointer, even for 0 bytes, so an empty read skips it.
        if (n)
            std::memcpy(destination, p_, n);
        p_ += n;
        left_ -= n;
        return n;
    }

private:
    const uint8_t* p_;
    size_t left_;
};

// Counts what the walk takes from a source: the extent of a measured stream.
class CountingSource : public ZcByteSource {
public:
    explicit CountingSource(ZcByteSource& inner) : inner_(inner) {}
    size_t ReadBytes(void* destination, size_t size) override
    {
        size_t n = inner_.ReadBytes(destination, size);
        count += n;
        return n;
    }
    uint64_t count = 0;

private:
    ZcByteSource& inner_;
};

// Builds the value from the most significant byte down, whatever the byte order of the machine:
// the bytes 01 02 give 0x0102, or 258. bytes may be at most 4, the size of b. A short read leaves
// value untouched.
bool ReadBE(ZcByteSource& source, uint32_t& value, int bytes)
{
    uint8_t b[4];
    if (source.ReadBytes(b, size_t(bytes)) != size_t(bytes))
        return false;
    value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | b[i];
    return true;
}

// The one reader of the format, for decoding and for measuring. Decoding copies each chunk's
// bytes to destination (capacity bytes) and logs its failures; measuring only inflates, does
// not look at a capacity and stays quiet.
StreamEnd Walk(ZcByteSource& source, bool decoding, uint8_t* destination, uint32_t capacity, uint32_t& declared,
               int32_t* outTotal)
{
    uint8_t magic[4];
    if (source.ReadBytes(magic, 4) != 4) {
        if (decoding)
            LOG_ERROR("Failed to read .zc magic from file (bad stream)\n");
        return StreamEnd::kCutShort;
    }
    if (std::memcmp(magic, kMagic, 4) != 0) {
        if (decoding)
            LOG_ERROR("kaFileDirectAccess::LoadFileInMem()=>  INVALIDValid ZC Header Found Loop\n");
        return StreamEnd::kDamaged;
    }
    if (decoding)
        LOG_INFO("kaFileDirectAccess::LoadFileInMem()=>  Valid ZC Header Found Loop\n");
    Decoder& decoder = TheDecoder();
    // Held until the walk returns, reads from the source included, since each chunk overwrites
    // both buffers. A ReadBytes that started another walk on this thread would lock a
    // non-recursive mutex twice.
    std::lock_guard lock(decoder.mutex);

    if (!ReadBE(source, declared, 4)) {
        if (decoding)
            LOG_ERROR("kaFileDirectAccess::LoadFileInMem()=>  .zc file ends before its size\n");
        return StreamEnd::kCutShort;
    }
    // Checked once, this bounds the later copies: no chunk may pass declared, and declared fits
    // capacity.
    if (decoding && declared > capacity) {
        LOG_ERROR("kaFileDirectAccess::LoadFileInMem()=>  .zc file of %u bytes does not fit %u\n", declared, capacity);
        return StreamEnd::kDamaged;
    }
    uint32_t total = 0;
    // A declared size of 0 skips the loop and is complete without a chunk.
    while (total < declared) {
        uint32_t length = 0;
        if (!ReadBE(source, length, 2)) {
            // The chunks end before the declared size: the file is truncated.
            if (decoding)
                LOG_ERROR("kaFileDirectAccess::LoadFileInMem()=>  .zc file truncated after %u of %u bytes\n", total,
                          declared);
            return StreamEnd::kCutShort;
        }
        if (source.ReadBytes(decoder.input, length) != length) {
            if (decoding)
                LOG_ERROR("kaFileDirectAccess::LoadFileInMem()=>  anormal End of ReadFile( Compress read) Loop\n");
            return StreamEnd::kCutShort;
        }
        // uncompress reads the room in output from this variable and replaces it with the bytes
        // produced, so it is set again for each chunk.
        uLongf inflated = kChunkSize;
        int result = ::uncompress(decoder.output, &inflated, decoder.input, length);
        // The subtraction can't wrap, as the loop runs only while total is below declared. With
        // 100000 declared, a first chunk of 65536 leaves 34464, and a second one that inflates to
        // more is refused before the copy.
        if (length == 0 || result != Z_OK || inflated > declared - total) {
            if (decoding)
                LOG_ERROR("kaFileDirectAccess::LoadFileInMem()=>  Error in  ReadFile(Uncom pressToDst) Loop\n");
            return StreamEnd::kDamaged;
        }
        if (decoding)
            std::memcpy(destination + total, decoder.output, inflated);
        total += uint32_t(inflated);
        if (outTotal)
            *outTotal = int32_t(total);
    }
    if (outTotal)
        *outTotal = int32_t(total);
    return StreamEnd::kComplete;
}

} // namespace

bool Decode(ZcByteSource& source, void* destination, uint32_t capacity, int32_t* outTotal)
{
    // A null destination can only take a file of size 0.
    if (!destination)
        capacity = 0;
    uint32_t declared = 0;
    if (Walk(source, true, static_cast<uint8_t*>(destination), capacity, declared, outTotal) == StreamEnd::kComplete)
        return true;
    // Walk stores a running total after each chunk, so a failure halfway has to clear it.
    if (outTotal)
        *outTotal = 0;
    return false;
}

bool DecodeMemory(const void* data, size_t size, void* destination, uint32_t capacity, int32_t* outTotal)
{
    MemorySource source(data, size);
    return Decode(source, destination, capacity, outTotal);
}

StreamExtent Measure(ZcByteSource& source)
{
    CountingSource counted(source);
    StreamExtent extent;
    extent.end = Walk(counted, false, nullptr, 0, extent.declared, nullptr);
    extent.bytes = counted.count;
    return extent;
}

StreamExtent MeasureMemory(const void* data, size_t size)
{
    MemorySource source(data, size);
    return Measure(source);
}

} // namespace zc
