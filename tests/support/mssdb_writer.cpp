/*
 * Serialises records into one byte image, a 32-byte header followed by the records, in either byte
 * order. The options can falsify the header's magic or count, or cut the end off, to give a reader
 * malformed input.
 */
#include "support/mssdb_writer.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

namespace {

void MssdbPut(std::vector<uint8_t>& out, uint32_t v, bool little)
{
    // For 0x01020304, little gives 04 03 02 01 and big gives 01 02 03 04.
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(little ? v >> (8 * i) : v >> (8 * (3 - i))));
}

void MssdbPutFloat(std::vector<uint8_t>& out, float f, bool little)
{
    uint32_t v;
    // The float's bits are copied unchanged, so it follows the same byte order as the integers.
    std::memcpy(&v, &f, 4);
    MssdbPut(out, v, little);
}

} // namespace

std::vector<uint8_t> WriteMssdb(const std::vector<MssdbRecord>& records, const MssdbOptions& options)
{
    const bool le = options.littleEndian;
    std::vector<uint8_t> out;
    // A negative claim means the real count. The size field below ignores the claim: two records
    // give 340.
    const uint32_t count = options.claimedCount >= 0 ? uint32_t(options.claimedCount) : uint32_t(records.size());
    MssdbPut(out, 1, le);
    MssdbPut(out, 0, le);
    MssdbPut(out, uint32_t(20 + 160 * records.size()), le);
    MssdbPut(out, options.badMagic ? 0x4D535358u : 0x4D535344u, le);
    MssdbPut(out, count, le);
    for (int i = 0; i < 3; ++i)
        out.insert(out.end(), {'P', 'A', 'D', '!'});
    for (const MssdbRecord& r : records) {
        MssdbPut(out, r.category, le);
        out.insert(out.end(), 12, 0);
        char name[64] = {};
        // At most 63 characters are copied, so the zeroed array keeps a terminator.
        std::memcpy(name, r.name.data(), std::min<size_t>(r.name.size(), 63));
        out.insert(out.end(), name, name + 64);
        for (float f : r.matrix)
            MssdbPutFloat(out, f, le);
        MssdbPutFloat(out, r.fov, le);
        MssdbPutFloat(out, r.nearPlane, le);
        MssdbPutFloat(out, r.farPlane, le);
        out.insert(out.end(), 4, 0);
    }
    // Cutting comes last, so the header still describes the full image; a larger cutTo changes
    // nothing.
    if (options.cutTo < out.size())
        out.resize(options.cutTo);
    return out;
}

} // namespace testsupport
