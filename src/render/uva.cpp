/*
 * Walks a UV animation file in memory and records where its header and key data lie. Nothing is
 * copied: Load keeps pointers into the caller's image, which must outlive the object's use, and
 * the getters read the version and hashcode from there on demand. Until a header has been found,
 * both return 0.
 */
#include "render/uva.h"

#include "core/logger.h"
#include "core/unaligned.h"
#include "render/render_file.h"

#include <cstring>

namespace {

constexpr uint32_t kUvaTagHeader = MakeRenderTag('A', 'N', 'M', '!');
constexpr uint32_t kUvaTagData = MakeRenderTag('D', 'A', 'T', 'A');
constexpr uint32_t kUvaTagEnd = MakeRenderTag('E', 'O', 'F', '!');

} // namespace

bool UvAnimation::Load(const void* image, size_t size)
{
    header = nullptr;
    data = nullptr;
    dataSize = 0;
    if (!image)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(image);
    const uint8_t* foundHeader = nullptr;
    const uint8_t* foundData = nullptr;
    uint32_t foundDataSize = 0;
    for (size_t at = 0; size - at >= kUvaChunkHeaderSize && at < size;) {
        const uint32_t tag = LoadU32(bytes + at);
        const uint32_t bodySize = LoadU32(bytes + at + 4);
        if (tag == kUvaTagEnd)
            break;
        const size_t body = at + kUvaChunkHeaderSize;
        // Subtracting cannot wrap, since body is at most size. In a 20-byte file with a chunk at
        // 0, the body starts at 8, so 12 bytes fit and 13 are refused.
        if (bodySize > size - body) {
            LOG_WARN("UV animation chunk 0x%x of %u bytes runs past the %zu-byte file\n", tag, bodySize, size);
            return false;
        }
        if (tag == kUvaTagHeader) {
            if (bodySize < kUvaHeaderBodySize) {
                LOG_WARN("UV animation header of %u bytes is too short\n", bodySize);
                return false;
            }
            foundHeader = bytes + body;
        } else if (tag == kUvaTagData) {
            // A repeated chunk replaces the earlier one.
            foundData = bytes + body;
            foundDataSize = bodySize;
        } else {
            LOG_WARN("Unknown section with magic 0x%x found!\n", tag);
            return false;
        }
        at = body + bodySize;
    }
    header = foundHeader;
    data = foundData;
    dataSize = foundDataSize;
    // GetVersion reads through header, so the fields are assigned before this check.
    return header && data && GetVersion() == 1.1f;
}

uint64_t UvAnimation::GetHashcode() const
{
    uint64_t v = 0;
    if (header)
        std::memcpy(&v, header + 8, 8);
    return v;
}

float UvAnimation::GetVersion() const
{
    float v = 0;
    if (header)
        std::memcpy(&v, header, 4);
    return v;
}
