/*
 * Packs the records one behind another into a single blob, each padded so that the next starts on
 * a multiple of 16 bytes, then fills up with zeros to the least size asked for.
 */
#include "support/road_strip_writer.h"

#include "support/byte_writer.h"

namespace testsupport {

namespace {

void StripPointOut(ByteWriter& w, const Vec4& p) { w.F32LE(p.x).F32LE(p.y).F32LE(p.z).Zeros(4); }

} // namespace

std::vector<uint8_t> RoadStripBytes(const std::vector<RoadStripDesc>& records, uint32_t minSize)
{
    ByteWriter w;
    for (const RoadStripDesc& r : records) {
        const uint32_t n = uint32_t(r.heights.size());
        w.Text(std::string_view(r.magic, 4)).Zeros(8).U32LE(r.flag);
        for (int i = 0; i < 3; ++i)
            StripPointOut(w, r.p[i]);
        w.F32LE(r.p[3].x).F32LE(r.p[3].y).F32LE(r.p[3].z).Zeros(96).U32LE(uint32_t(r.count.value_or(int32_t(n))));
        StripPointOut(w, r.boxMin);
        StripPointOut(w, r.boxMax);
        w.U16LE(r.road).U8(r.firstSection).U8(r.secondSection).Zeros(12);
        // The default lateral offset follows the heights actually written, not an overridden
        // count: two heights give 232 + 8 = 240.
        w.U32LE(r.heightOffset.value_or(232)).U32LE(r.lateralOffset.value_or(232 + 4 * n));
        for (float h : r.heights)
            w.F32LE(h);
        for (float l : r.laterals)
            w.F32LE(l);
        w.Text(std::string_view(r.endMarker, 4));
        w.Align(16);
    }
    if (w.Size() < minSize)
        w.Zeros(minSize - w.Size());
    return w.bytes;
}

} // namespace testsupport
