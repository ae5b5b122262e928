/*
 * Rebuilds two binary streams with wider reference fields by reading the input front to back and
 * appending to a growing buffer. A reader answers whether a range lies inside the input, and its
 * accessors rely on that question having been asked first. References whose target is not yet
 * written are appended as zeros and patched once its position is known. The roadmap goes header,
 * junctions, roads, unchanged middle, then the grid of lists, and its section offsets are patched
 * last. The output block is allocated only on success, so a failed conversion leaves nothing to
 * free.
 */
#include "ai/roadmap_upgrader.h"

#include "core/logger.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Every position and size below is worked out in 64 bits, so no value read from a stream can
// wrap past a bounds test.
class UpgradeReader {
public:
    UpgradeReader(const uint8_t* data, size_t size) : data(data), size(size) {}

    // The position is tested first, so the subtraction cannot wrap. With size 100, eight bytes at
    // 96 fail because only four remain.
    bool Has(uint64_t at, uint64_t bytes) const { return at <= size && bytes <= size - at; }
    // Does no bounds test of its own. It copies bytes instead of casting the pointer because
    // positions in the stream need not be aligned.
    uint32_t U32(uint64_t at) const
    {
        uint32_t v;
        std::memcpy(&v, data + at, 4);
        return v; // little-endian machines only, as the whole road network
    }
    int32_t I32(uint64_t at) const { return int32_t(U32(at)); }
    uint16_t U16(uint64_t at) const
    {
        uint16_t v;
        std::memcpy(&v, data + at, 2);
        return v;
    }
    uint8_t U8(uint64_t at) const { return data[at]; }
    const uint8_t* At(uint64_t at) const { return data + at; }

    const uint8_t* data;
    uint64_t size;
};

class UpgradeWriter {
public:
    uint64_t Size() const { return bytes.size(); }
    // Pads with zeros up to the next multiple: a size of 44 becomes 48, and 48 stays.
    void Align(uint64_t alignment) { bytes.resize((bytes.size() + alignment - 1) / alignment * alignment, 0); }
    void Bytes(const uint8_t* p, uint64_t n) { bytes.insert(bytes.end(), p, p + n); }
    void Zeros(uint64_t n) { bytes.resize(bytes.size() + n, 0); }
    void U32(uint32_t v) { Bytes(reinterpret_cast<const uint8_t*>(&v), 4); }
    // Widens a 32-bit value to eight bytes with a zero upper half; the value itself is unchanged.
    void Slot(uint32_t v)
    {
        const uint64_t slot = v;
        Bytes(reinterpret_cast<const uint8_t*>(&slot), 8);
    }
    // Both patch calls overwrite bytes that are already there and never grow the buffer, so the
    // place must have been appended before.
    void PatchU32(uint64_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
    void PatchSlot(uint64_t at, uint64_t v) { std::memcpy(bytes.data() + at, &v, 8); }

    // At least one byte is allocated, so even an empty result is a non-null block, with 0 reported
    // as its size.
    uint8_t* Finish(size_t* outSize) const
    {
        auto* block = new uint8_t[bytes.empty() ? 1 : bytes.size()];
        if (!bytes.empty())
            std::memcpy(block, bytes.data(), bytes.size());
        if (outSize)
            *outSize = bytes.size();
        return block;
    }

    std::vector<uint8_t> bytes;
};

// These sizes describe the narrow input records. A road is 28 plain bytes and five 4-byte
// references, 48 in all, and becomes 72 bytes in the output.
constexpr uint64_t kRoadmapHeaderBytes = 44;
constexpr uint64_t kJunctionHeadBytes = 28;
constexpr uint64_t kRoadInBytes = 48;
constexpr uint64_t kEntityHeadBytes = 16;
constexpr uint64_t kDetailHeadBytes = 12;
constexpr uint64_t kRoadEntityHeadBytes = 36;
constexpr uint64_t kRoadEntityRecordBytes = 40;

// The grid of road lists at `start` (E) of the input, appended at the next multiple of 8.
bool UpgradeEntityArray(const UpgradeReader& in, uint64_t start, UpgradeWriter& out, uint64_t* outStart)
{
    if (!in.Has(start, kEntityHeadBytes))
        return false;
    const int32_t d = in.I32(start + 8), e = in.I32(start + 12);
    if (d < 0 || e < 0)
        return false;
    // Two non-negative 32-bit counts cannot overflow this product, and dividing the remaining
    // bytes by 4 below avoids multiplying an unchecked count.
    const uint64_t cells = uint64_t(d) * uint64_t(e);
    const uint64_t table = start + kEntityHeadBytes;
    if (cells > (in.size - table) / 4)
        return false;
    out.Align(8);
    // The list offsets written into the cells are relative to this start, as they are relative to
    // `start` in the input.
    const uint64_t x = out.Size();
    *outStart = x;
    out.Bytes(in.At(start), kEntityHeadBytes);
    const uint64_t slots = out.Size();
    out.Zeros(8 * cells);

    std::vector<uint32_t> offsets(cells);
    for (uint64_t c = 0; c < cells; ++c)
        offsets[c] = in.U32(table + 4 * c);
    // Sorting and removing duplicates gives each shared list once and in stream order, which lets
    // one forward pass copy lists and gaps.
    std::vector<uint32_t> distinct = offsets;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

    std::vector<uint64_t> mapped(distinct.size());
    uint64_t cursor = table + 4 * cells; // where the input has been copied up to
    for (size_t i = 0; i < distinct.size(); ++i) {
        const uint64_t list = start + distinct[i];
        // A list that starts before the cursor would overlap the cell table or the previous list,
        // so it is rejected.
        if (list < cursor || !in.Has(list, 4))
            return false;
        const uint32_t k = in.U32(list);
        if (uint64_t(k) > (in.size - list - 4) / 8)
            return false;
        out.Bytes(in.At(cursor), list - cursor); // what lies between, in its place
        out.Align(8);
        mapped[i] = out.Size() - x;
        // The list head grows from 4 to 8 bytes and each record from 8 to 16, with zero padding. A
        // list of 3 goes from 28 to 56 bytes.
        out.U32(k);
        out.Zeros(4);
        for (uint64_t n = 0; n < k; ++n) {
            out.Slot(in.U32(list + 4 + 8 * n));
            out.U32(in.U32(list + 8 + 8 * n));
            out.Zeros(4);
        }
        cursor = list + 4 + 8 * uint64_t(k);
    }
    out.Bytes(in.At(cursor), in.size - cursor);
    for (uint64_t c = 0; c < cells; ++c) {
        // The search finds an exact match, since the sorted table was made from these same
        // offsets. Offsets {64, 32, 64} give the table {32, 64} and the indices 1, 0, 1.
        const size_t at = size_t(std::lower_bound(distinct.begin(), distinct.end(), offsets[c]) - distinct.begin());
        out.PatchSlot(slots + 8 * c, mapped[at]);
    }
    return true;
}

} // namespace

namespace RoadmapUpgrader {

uint8_t* UpgradeRoadmap(const uint8_t* stream, size_t size, size_t* outSize)
{
    // Cleared first, so each failing return reports a size of 0.
    if (outSize)
        *outSize = 0;
    // A null stream is treated as empty and fails the header test below.
    const UpgradeReader in(stream, stream ? size : 0);
    if (!in.Has(0, kRoadmapHeaderBytes)) {
        LOG_ERROR("Roadmap stream is too small\n");
        return nullptr;
    }
    const int32_t junctions = in.I32(8), roads = in.I32(12), limits = in.I32(40);
    if (junctions < 0 || roads < 0 || limits < 0) {
        LOG_ERROR("Invalid roadmap header\n");
        return nullptr;
    }
    const uint64_t limitsEnd = kRoadmapHeaderBytes + 4 * uint64_t(limits);
    if (!in.Has(0, limitsEnd)) {
        LOG_ERROR("Truncated roadmap speed limits\n");
        return nullptr;
    }
    UpgradeWriter out;
    // The header goes out with its old section offsets, which are overwritten at the end.
    out.Bytes(in.At(0), limitsEnd);

    uint64_t at = limitsEnd;
    out.Align(8);
    for (int32_t i = 0; i < junctions; ++i) {
        // The count byte is read only once the fixed head is known to fit; the second test then
        // covers the head with its list.
        const uint64_t n = in.Has(at, kJunctionHeadBytes) ? in.U8(at + 8) : 0;
        if (!in.Has(at, kJunctionHeadBytes) || !in.Has(at, kJunctionHeadBytes + 4 * n)) {
            LOG_ERROR("Truncated roadmap junction %d\n", i);
            return nullptr;
        }
        // The head grows from 28 to 32 bytes and each list entry from 4 to 8. With three entries
        // 40 bytes become 56, and the size stays a multiple of 8, so the next junction needs no
        // padding.
        out.Bytes(in.At(at), 24);
        out.Slot(in.U32(at + 24));
        for (uint64_t r = 0; r < n; ++r)
            out.Slot(in.U32(at + kJunctionHeadBytes + 4 * r));
        at += kJunctionHeadBytes + 4 * n;
    }

    if (!in.Has(at, kRoadInBytes * uint64_t(roads))) {
        LOG_ERROR("Truncated roadmap road table\n");
        return nullptr;
    }
    out.Align(8);
    const uint64_t roadTable = out.Size();
    for (int32_t r = 0; r < roads; ++r, at += kRoadInBytes) {
        // Copies 32 bytes although the references begin at 28. The four extra bytes repeat the
        // first one in narrow form and put the wide slots on a multiple of 8.
        out.Bytes(in.At(at), 32);
        for (uint64_t id = 0; id < 5; ++id)
            out.Slot(in.U32(at + 28 + 4 * id));
    }

    // Each offset counts from its own base, here 24, 32 and 36, and the patches at the end must
    // use the same bases.
    const uint64_t sectionA = 24 + uint64_t(in.U32(24));
    const uint64_t sectionB = 32 + uint64_t(in.U32(28));
    const uint64_t entities = 36 + uint64_t(in.U32(32));
    // Both sections must lie at or after the end of the road table, otherwise the subtractions
    // below would wrap.
    if (sectionA < at || sectionB < at || entities < at || entities > in.size) {
        LOG_ERROR("Unexpected roadmap section order\n");
        return nullptr;
    }
    out.Align(4);
    const uint64_t copied = out.Size();
    // This part moves as one piece, so a section keeps its distance from its start. With at 1000,
    // sectionA 1040 and copied 1600 it lands at 1640, stored as 1616.
    out.Bytes(in.At(at), entities - at);

    uint64_t entityStart = 0;
    // Must come last, because it also copies everything up to the end of the input.
    if (!UpgradeEntityArray(in, entities, out, &entityStart)) {
        LOG_ERROR("Invalid roadmap entity array\n");
        return nullptr;
    }
    out.PatchU32(20, uint32_t(roadTable - 20));
    out.PatchU32(24, uint32_t(copied + (sectionA - at) - 24));
    out.PatchU32(28, uint32_t(copied + (sectionB - at) - 32));
    out.PatchU32(32, uint32_t(entityStart - 36));
    return out.Finish(outSize);
}

uint8_t* UpgradeRoadDetails(const uint8_t* stream, size_t size, size_t* outSize)
{
    if (outSize)
        *outSize = 0;
    const UpgradeReader in(stream, stream ? size : 0);
    if (!in.Has(0, kDetailHeadBytes)) {
        LOG_ERROR("Road details stream is too small\n");
        return nullptr;
    }
    UpgradeWriter out;
    out.Bytes(in.At(0), kDetailHeadBytes);
    const int32_t details = in.I32(8);
    uint64_t at = kDetailHeadBytes;
    for (int32_t i = 0; i < details; ++i) {
        if (!in.Has(at, kDetailHeadBytes)) {
            LOG_ERROR("Truncated road detail %d\n", i);
            return nullptr;
        }
        const uint64_t m = in.U8(at + 8);
        if (m == 0 || !in.Has(at, kDetailHeadBytes + 4 * m)) {
            LOG_ERROR("Invalid road detail %d\n", i);
            return nullptr;
        }
        out.Align(8);
        const uint64_t detail = out.Size();
        out.Bytes(in.At(at), 8);
        // The count byte and seven zeros make the detail head 16 bytes, so the slots after it are
        // aligned.
        out.Bytes(in.At(at + 8), 1);
        out.Zeros(7);
        const uint64_t slots = out.Size();
        out.Zeros(8 * m);
        uint64_t next = at + kDetailHeadBytes + 4 * m;
        for (uint64_t j = 0; j < m; ++j) {
            // Entity offsets count from the start of their detail in the input, and the patched
            // slots count from its start in the output.
            const uint64_t entity = at + uint64_t(in.U32(at + kDetailHeadBytes + 4 * j));
            // The record count follows from the leading 16-bit value: 4 gives 1 and 7 gives 2.
            // Values below 4 give 0 and are raised to one record. An entity outside the stream
            // reads as 0 here and is rejected just below.
            const int32_t t = (int32_t(in.Has(entity, 2) ? in.U16(entity) : 0) - 1) / 3;
            const uint64_t records = t == 0 ? 1 : uint64_t(uint32_t(t));
            const uint64_t bytes = kRoadEntityHeadBytes + kRoadEntityRecordBytes * records;
            if (!in.Has(entity, kRoadEntityHeadBytes + kRoadEntityRecordBytes) || !in.Has(entity, bytes)) {
                LOG_ERROR("Truncated road detail %d entity %d\n", i, int32_t(j));
                return nullptr;
            }
            out.Align(8);
            out.PatchSlot(slots + 8 * j, out.Size() - detail);
            // The entity head grows from 36 to 48 bytes: the field at 4 is copied in place and
            // again as a wide slot, and four zeros at the end align the records.
            out.Bytes(in.At(entity), 8);
            out.Slot(in.U32(entity + 4));
            out.Bytes(in.At(entity + 8), 12);
            out.Bytes(in.At(entity + 20), 16);
            out.Zeros(4);
            out.Bytes(in.At(entity + kRoadEntityHeadBytes), kRoadEntityRecordBytes * records);
            // The next detail is expected right after the entity listed last.
            next = entity + bytes;
        }
        at = next;
    }
    out.Align(4);
    out.Bytes(in.At(at), in.size - at);
    return out.Finish(outSize);
}

} // namespace RoadmapUpgrader
