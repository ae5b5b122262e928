/*
 * Builds small level files in memory, with tags, counts and offsets laid out by hand. Headers and
 * most entries are padded with zeros to 16-byte steps. Section sizes and offsets are computed
 * before the data they describe is written, so a change to any field width must be matched in
 * those sums.
 */
#include "support/environment_file_writer.h"

#include "support/byte_writer.h"


namespace testsupport {

std::vector<uint8_t> WritePowerLineLayout(const std::vector<PoleLayoutDesc>& layouts)
{
    ByteWriter w;
    w.Zeros(12).Text("CPEN").Text("LAYO").Zeros(12).U32LE(uint32_t(layouts.size())).Zeros(12);
    for (const PoleLayoutDesc& layout : layouts) {
        w.U32LE(uint32_t(layout.style)).U32LE(uint32_t(layout.attachments.size())).Zeros(8);
        // Each point must hold at least three floats, as they are read without a size check.
        for (const std::vector<float>& point : layout.attachments)
            w.F32LE(point[0]).F32LE(point[1]).F32LE(point[2]).Zeros(4);
    }
    return w.bytes;
}

std::vector<uint8_t> WriteSectorPowerLines(const std::vector<PowerPostDesc>& posts,
                                           const std::vector<PowerLinkDesc>& links)
{
    ByteWriter w;
    // Size of the "POST" section counted from its tag at byte 16: 32 bytes of header and count,
    // then 24 per post. Two posts give 80, which puts "LINK" at byte 96.
    const uint32_t postSection = 32 + 24 * uint32_t(posts.size());
    w.Zeros(12).Text("SPEN").Text("POST").Zeros(4).U32LE(postSection).Zeros(4);
    w.U32LE(uint32_t(posts.size())).Zeros(12);
    for (const PowerPostDesc& p : posts)
        w.F32LE(p.x).F32LE(p.y).F32LE(p.z).F32LE(p.rx).F32LE(p.ry).F32LE(p.rz);
    w.Text("LINK").Zeros(12).U32LE(uint32_t(links.size())).Zeros(12);
    for (const PowerLinkDesc& l : links)
        w.U16LE(l.postA).U16LE(l.layoutA).U16LE(l.postB).U16LE(l.layoutB);
    return w.bytes;
}

std::vector<uint8_t> WritePanelFont(const std::vector<PanelGlyphDesc>& glyphs,
                                    const std::vector<std::vector<PanelLineDesc>>& layouts)
{
    ByteWriter w;
    // Counted from the "UVMP" tag at byte 16, so three glyphs give 80 and "LAYO" starts at 96.
    const uint32_t uvmp = 32 + 16 * uint32_t(glyphs.size());
    w.U16LE(1).U16LE(0).Zeros(8).Text(".ppl").Text("UVMP").U16LE(1).U16LE(0).U32LE(uvmp).Zeros(4);
    w.U32LE(uint32_t(glyphs.size())).Zeros(12);
    for (const PanelGlyphDesc& g : glyphs)
        w.U16LE(g.x0).U16LE(g.x1).U16LE(g.y0).U16LE(g.y1).Zeros(8);
    w.Text("LAYO").U16LE(1).U16LE(0).Zeros(8).U32LE(uint32_t(layouts.size())).Zeros(12);
    for (const std::vector<PanelLineDesc>& layout : layouts) {
        w.U32LE(uint32_t(layout.size())).Zeros(12);
        for (const PanelLineDesc& l : layout)
            w.F32LE(l.x0).F32LE(l.y0).F32LE(l.z0).F32LE(l.x1).F32LE(l.y1).F32LE(l.z1).Zeros(4).U8(l.characters).Zeros(3);
    }
    return w.bytes;
}

std::vector<uint8_t> WriteDistrictTable(const std::vector<std::string>& names, int32_t areasX, int32_t areasZ,
                                        int32_t sectorsPerArea, uint32_t (*index)(int32_t, int32_t, int32_t, int32_t))
{
    const uint32_t n = uint32_t(names.size());
    // The name offset table is filled up to a multiple of four entries. With 5 names, 2 x 1 areas
    // and 2 sectors per area, it has 8 entries, the rows start at 48 + 32 + 8 = 88 and the names
    // at 88 + 2 * 16 = 120.
    const uint32_t rounded = (n + 3) & ~3u;
    const uint32_t areas = uint32_t(areasX * areasZ);
    const uint32_t rowBytes = 4u * uint32_t(sectorsPerArea * sectorsPerArea);
    const uint32_t rowsAt = 48 + 4 * rounded + 4 * areas;
    uint32_t namesAt = rowsAt + areas * rowBytes;
    ByteWriter w;
    w.Zeros(32).U32LE(n).Zeros(12);
    uint32_t at = namesAt;
    for (const std::string& name : names) {
        w.U32LE(at);
        // The extra byte is the terminator that CString writes after each name.
        at += uint32_t(name.size()) + 1;
    }
    w.Zeros(4 * (rounded - n));
    // Row offsets run with x fastest, which must match the nesting of the loops below.
    for (uint32_t a = 0; a < areas; ++a)
        w.U32LE(rowsAt + a * rowBytes);
    for (int32_t az = 0; az < areasZ; ++az)
        for (int32_t ax = 0; ax < areasX; ++ax)
            for (int32_t sz = 0; sz < sectorsPerArea; ++sz)
                for (int32_t sx = 0; sx < sectorsPerArea; ++sx)
                    w.U32LE(index(ax, az, sx, sz));
    for (const std::string& name : names)
        w.CString(name);
    return w.bytes;
}

} // namespace testsupport
