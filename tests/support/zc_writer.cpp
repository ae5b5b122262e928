/*
 * Compresses data chunk by chunk into a framed byte vector in memory; the size in the head can be
 * made to disagree with the data.
 */
#include "support/zc_writer.h"

#include "support/byte_writer.h"

#include <stdexcept>
#include <zlib.h>

namespace testsupport {

std::vector<uint8_t> WriteZc(const std::vector<uint8_t>& data, int64_t declaredSize, uint32_t chunkSize)
{
    ByteWriter w;
    w.U8(0x2E).U8(0x5A).U8(0x43).U8(0x00);
    w.U32BE(uint32_t(declaredSize < 0 ? data.size() : uint64_t(declaredSize)));
    // Empty data leaves the eight-byte head alone; chunkSize must be above zero for the loop to
    // advance.
    for (size_t at = 0; at < data.size(); at += chunkSize) {
        size_t n = data.size() - at < chunkSize ? data.size() - at : chunkSize;
        uLongf packed = compressBound(uLong(n));
        std::vector<uint8_t> out(packed);
        if (compress2(out.data(), &packed, data.data() + at, uLong(n), 9) != Z_OK || packed > 65535)
            throw std::runtime_error("zc chunk does not compress into 65535 bytes");
        w.U16BE(uint16_t(packed)).Bytes(out.data(), packed);
    }
    return w.bytes;
}

} // namespace testsupport
