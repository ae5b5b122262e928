#include "filesystem/zc_file.h"

#include "core/logger.h"

#include <cstring>
#include <mutex>
#include <zlib.h>

namespace zc {
namespace {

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
    MemorySource(const void* data, size_t size) : p_(static_cast<const uint8_t*>(data)), left_(data ? size : 0) {}
    size_t ReadBytes(void* destination, size_t size) override
    {
        size_t n = size < left_ ? size : left_;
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

} // namespace

bool Decode(ZcByteSource& source, void* destination, uint32_t capacity, int32_t* outTotal)
{
    auto fail = [&]() {
        if (outTotal)
            *outTotal = 0;
        return false;
    };
    uint8_t magic[4];
    if (source.ReadBytes(magic, 4) != 4) {
        LOG_ERROR("Failed to read .zc magic from file (bad stream)\n");
        return fail();
    }
    if (std::memcmp(magic, kMagic, 4) != 0) {
        LOG_ERROR("kaFileDirectAccess::LoadFileInMem()=>  INVALIDValid ZC Header Found Loop\n");
        return fail();
    }
    LOG_INFO("kaFileDirectAccess::LoadFileInMem()=>  Valid ZC Header Found Loop\n");
    Decoder& decoder = TheDecoder();
    std::lock_guard lock(decoder.mutex);

    uint32_t declared = 0;
    if (!ReadBE(source, declared, 4)) {
        LOG_ERROR("kaFileDirectAccess::LoadFileInMem()=>  .zc file ends before its size\n");
        return fail();
    }
    if (declared > capacity) {
        LOG_ERROR("kaFileDirectAccess::LoadFileInMem()=>  .zc file of %u bytes does not fit %u\n", declared, capacity);
        return fail();
    }
    if (!destination && declared)
        return fail();
    auto* out = static_cast<uint8_t*>(destination);
    uint32_t total = 0;
    while (total < declared) {
        uint32_t length = 0;
        if (!ReadBE(source, length, 2)) {
            // The chunks end before the declared size: the file is truncated.
            LOG_ERROR("kaFileDirectAccess::LoadFileInMem()=>  .zc file truncated after %u of %u bytes\n", total, declared);
            return fail();
        }
        if (source.ReadBytes(decoder.input, length) != length) {
            LOG_ERROR("kaFileDirectAccess::LoadFileInMem()=>  anormal End of ReadFile( Compress read) Loop\n");
            return fail();
        }
        uLongf inflated = kChunkSize;
        int result = ::uncompress(decoder.output, &inflated, decoder.input, length);
        if (length == 0 || result != Z_OK || inflated > declared - total) {
            LOG_ERROR("kaFileDirectAccess::LoadFileInMem()=>  Error in  ReadFile(Uncom pressToDst) Loop\n");
            return fail();
        }
        std::memcpy(out + total, decoder.output, inflated);
        total += uint32_t(inflated);
        if (outTotal)
            *outTotal = int32_t(total);
    }
    if (outTotal)
        *outTotal = int32_t(total);
    return true;
}

bool DecodeMemory(const void* data, size_t size, void* destination, uint32_t capacity, int32_t* outTotal)
{
    MemorySource source(data, size);
    return Decode(source, destination, capacity, outTotal);
}

} // namespace zc
