/*
 * Rebuilds the two 32-bit road streams from the converted images, copying what is the same in both
 * forms and narrowing 64-bit slots. A spec is first written as images; then the roadmap and the
 * details are converted in turn. Both steps find their source through the images' layout, which
 * must therefore match the bytes, and record in one stream layout where the pieces landed.
 */
#include "support/roadmap_stream_writer.h"

#include "support/byte_writer.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace testsupport {

namespace {

uint32_t StreamReadU32(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

uint64_t StreamReadU64(const std::vector<uint8_t>& b, size_t at)
{
    uint64_t v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}

// The roadmap: the converted image's fields narrowed back to 32 bits, tables unaligned.
void WriteRetailRoadmap(const RoadNetworkImages& images, RoadmapStreams& out)
{
    const std::vector<uint8_t>& m = images.roadMap;
    const RoadNetworkLayout& from = images.layout;
    RoadmapStreamLayout& layout = out.layout;
    const uint32_t junctionCount = StreamReadU32(m, 8), roadCount = StreamReadU32(m, 12);
    const uint32_t limits = StreamReadU32(m, 40);
    ByteWriter w;
    // The fixed 44 bytes and the speed limits have the same shape in both forms; two limits make
    // 52 bytes.
    w.Bytes(m.data(), 44 + 4 * size_t(limits));
    for (uint32_t j = 0; j < junctionCount; ++j) {
        const size_t at = from.junctions[j];
        const uint32_t n = m[at + 8];
        layout.junctions.push_back(uint32_t(w.Size()));
        w.Bytes(m.data() + at, 24).U32LE(uint32_t(StreamReadU64(m, at + 24)));
        for (uint32_t r = 0; r < n; ++r)
            w.U32LE(uint32_t(StreamReadU64(m, at + 32 + 8 * r)));
    }
    layout.roadTable = uint32_t(w.Size());
    for (uint32_t r = 0; r < roadCount; ++r) {
        // A road shrinks from 72 to 48 bytes: 28 are copied, the 4 after them are skipped, and
        // five 64-bit slots become 32-bit ones.
        const size_t at = from.roadTable + 72 * size_t(r);
        w.Bytes(m.data() + at, 28);
        for (uint32_t id = 0; id < 5; ++id)
            w.U32LE(uint32_t(StreamReadU64(m, at + 32 + 8 * id)));
    }
    // Sections A and B (the lane profiles and the name pool) as they are.
    layout.sectionA = uint32_t(w.Size());
    layout.sectionB = layout.sectionA + (from.namePool - from.profileTable);
    w.Bytes(m.data() + from.profileTable, from.grid - from.profileTable);

    // The grid: offsets of 4 bytes, lists of 8-byte entries.
    layout.entityArray = uint32_t(w.Size());
    const uint32_t d = StreamReadU32(m, from.grid + 8), e = StreamReadU32(m, from.grid + 12);
    const size_t cells = size_t(d) * e;
    std::vector<uint64_t> offsets(cells);
    for (size_t c = 0; c < cells; ++c)
        offsets[c] = StreamReadU64(m, from.grid + 16 + 8 * c);
    std::vector<uint64_t> distinct = offsets;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    // Cells that shared a list go on sharing it. Offsets are handed out in the sorted order in
    // which the lists are written below, so the two loops must agree. With 4 cells the first list
    // is at 32; if it holds 2 entries it takes 4 + 16 bytes, and the next is at 52.
    std::map<uint64_t, uint32_t> streamOffset;
    uint32_t next = 16 + 4 * uint32_t(cells);
    for (uint64_t o : distinct) {
        streamOffset[o] = next;
        next += 4 + 8 * StreamReadU32(m, from.grid + o);
    }
    w.Bytes(m.data() + from.grid, 16);
    layout.cellTable = uint32_t(w.Size());
    for (uint64_t o : offsets)
        w.U32LE(streamOffset[o]);
    for (uint64_t o : distinct) {
        layout.cellLists.push_back(uint32_t(w.Size()));
        const size_t list = from.grid + o;
        const uint32_t k = StreamReadU32(m, list);
        w.U32LE(k);
        // The 4 bytes after the source's count and the last 4 of each 16-byte entry are left out.
        for (uint32_t n = 0; n < k; ++n)
            w.U32LE(uint32_t(StreamReadU64(m, list + 8 + 16 * n))).U32LE(StreamReadU32(m, list + 16 + 16 * n));
    }
    w.PatchU32LE(20, 0); // the road table's offset is the converted image's own
    // These offsets are known only once the sections are placed, and each counts from its own base
    // (24, 32 and 36), not from the stream's start.
    w.PatchU32LE(24, layout.sectionA - 24);
    w.PatchU32LE(28, layout.sectionB - 32);
    w.PatchU32LE(32, layout.entityArray - 36);
    out.roadMap = std::move(w.bytes);
}

// The road details: entity offsets of 4 bytes, entities without their widened slot.
void WriteRetailDetails(const RoadNetworkImages& images, RoadmapStreams& out)
{
    const std::vector<uint8_t>& d = images.details;
    const RoadNetworkLayout& from = images.layout;
    RoadmapStreamLayout& layout = out.layout;
    ByteWriter w;
    w.Bytes(d.data(), 12);
    for (uint32_t detail : from.details) {
        const uint32_t m = d[detail + 8];
        const size_t start = w.Size();
        layout.details.push_back(uint32_t(start));
        layout.entities.emplace_back();
        w.Bytes(d.data() + detail, 8).U8(uint8_t(m)).Zeros(3);
        const size_t table = w.Size();
        w.Zeros(4 * size_t(m));
        for (uint32_t j = 0; j < m; ++j) {
            const size_t entity = detail + StreamReadU64(d, detail + 16 + 8 * size_t(j));
            uint16_t p;
            std::memcpy(&p, d.data() + entity, 2);
            // A leading value of 7 gives 2 records; a value of 1 gives 0 by the division, yet one
            // record is still copied.
            const int32_t t = (int32_t(p) - 1) / 3;
            const size_t records = t == 0 ? 1 : size_t(t);
            layout.entities.back().push_back(uint32_t(w.Size()));
            // Entity offsets count from the start of their detail; the table is reserved first and
            // filled in as the entities land.
            w.PatchU32LE(table + 4 * j, uint32_t(w.Size() - start));
            // Bytes 8 to 15 and 44 to 47 of the source are dropped, leaving a head of 36 bytes.
            w.Bytes(d.data() + entity, 8).Bytes(d.data() + entity + 16, 12).Bytes(d.data() + entity + 28, 16);
            w.Bytes(d.data() + entity + 48, 40 * records);
        }
    }
    layout.junctionExtras = uint32_t(w.Size());
    w.Bytes(d.data() + from.areaCount, d.size() - from.areaCount);
    out.details = std::move(w.bytes);
}

} // namespace

RoadmapStreams WriteRoadmapStreams(const RoadNetworkImages& images)
{
    RoadmapStreams out;
    WriteRetailRoadmap(images, out);
    WriteRetailDetails(images, out);
    return out;
}

RoadmapStreams WriteRoadmapStreams(const RoadNetworkSpec& spec)
{
    return WriteRoadmapStreams(WriteRoadNetwork(spec));
}

// Overwrites in place, so the stream's size and the other fields stay as they were; at + 4 must
// not pass the end.
void PatchStreamU32(std::vector<uint8_t>& stream, uint32_t at, uint32_t value)
{
    std::memcpy(stream.data() + at, &value, 4);
}

void PatchStreamU16(std::vector<uint8_t>& stream, uint32_t at, uint16_t value)
{
    std::memcpy(stream.data() + at, &value, 2);
}

} // namespace testsupport
