/*
 * Writes render files for tests: bitmaps, materials, geometry and object files, and the loose
 * records beside them. The format writers describe their output as labelled sections, records and
 * links and hand that to WriteRenderFile, which places the sections, then the records, and
 * resolves the links once the positions are known. A link can thus name something that is
 * described later. Override and delta fields in the specs let a file carry sizes and counts that
 * disagree with its content. The UVA, model record and runtime height map writers fill their bytes
 * directly, without links.
 */
#include "support/render_file_writer.h"

#include "core/name_hash.h"

#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

// Doesn't grow the buffer, so the target bytes must already exist; RfwAppend is the one that makes
// room.
void RfwPut(std::vector<uint8_t>& out, size_t at, const void* data, size_t size)
{
    std::memcpy(out.data() + at, data, size);
}

// Writes as many bytes as T has. Callers spell T out where the field's width must not depend on
// the argument's type.
template <typename T>
void RfwPutValue(std::vector<uint8_t>& out, size_t at, T v)
{
    RfwPut(out, at, &v, sizeof(v));
}

template <typename T>
void RfwAppend(std::vector<uint8_t>& out, T v)
{
    const size_t at = out.size();
    out.resize(at + sizeof(v));
    RfwPutValue(out, at, v);
}

// Pads with zeros to a multiple of `alignment`, which must not be 0: 21 bytes become 24 for an
// alignment of 4.
void RfwAlign(std::vector<uint8_t>& out, size_t alignment)
{
    while (out.size() % alignment)
        out.push_back(0);
}

// What the recursion in Section and the label lookups share. `out` is the byte vector inside
// `image`, so the positions noted in the image's maps are offsets into the finished file.
struct RfwState {
    const RenderFileSpec& spec;
    RenderFileImage& image;
    std::vector<uint8_t>& out;

    // Appends a section and, by recursion, its children. The 16 header bytes are reserved first
    // and filled last, because size and child offset are known only once the content is out. A
    // body of 48 bytes and one child with a 16-byte body give a child offset of 64 and a size of
    // 96.
    void Section(const RenderSectionSpec& s)
    {
        if (spec.runtimeAlign)
            RfwAlign(out, 16);
        const uint32_t at = uint32_t(out.size());
        // A section without a label can't be linked, and a repeated label keeps the last position,
        // so linked labels must be unique in the file.
        if (!s.label.empty())
            image.sections[s.label] = at;
        out.resize(at + 16);
        out.insert(out.end(), s.body.begin(), s.body.end());
        if (spec.runtimeAlign)
            RfwAlign(out, 16);
        const uint32_t childOffset = uint32_t(out.size()) - at;
        for (const RenderSectionSpec& child : s.children)
            Section(child);
        // Covers header, body, padding and children. Without children it equals the child offset.
        const uint32_t size = uint32_t(out.size()) - at;
        RfwPutValue(out, at, s.tag);
        RfwPutValue(out, at + 4, s.value0);
        RfwPutValue(out, at + 6, s.value1);
        RfwPutValue(out, at + 8, s.sizeOverride.value_or(size));
        RfwPutValue(out, at + 12, s.childOffsetOverride.value_or(childOffset));
    }

    // Base for the field a link fills: in a section, field offsets count from the body, after the
    // 16-byte header, while a record has no header. An unknown label throws.
    uint32_t FieldBase(const std::string& label) const
    {
        if (auto it = image.sections.find(label); it != image.sections.end())
            return it->second + 16;
        if (auto it = image.records.find(label); it != image.records.end())
            return it->second;
        throw std::runtime_error("render file writer: no section or record " + label);
    }

    // Unlike FieldBase this answers the position of the section's header, as links point at
    // sections and not at their bodies.
    uint32_t TargetBase(const std::string& label) const
    {
        if (auto it = image.sections.find(label); it != image.sections.end())
            return it->second;
        if (auto it = image.records.find(label); it != image.records.end())
            return it->second;
        throw std::runtime_error("render file writer: no section or record " + label);
    }
};

} // namespace

// Reads by copy, which allows an unaligned `at`; the 4 bytes must lie inside the image.
uint32_t RenderFileImage::U32(uint32_t at) const
{
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

uint64_t RenderFileImage::U64(uint32_t at) const
{
    uint64_t v;
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
}

// Lays out the 16-byte file header, the sections, an optional REAL section and the records, in
// that order. Links and file header are written last, when the positions and the size they need
// are known.
RenderFileImage WriteRenderFile(const RenderFileSpec& spec)
{
    RenderFileImage image;
    std::vector<uint8_t>& out = image.bytes;
    out.resize(16);
    RfwState state{spec, image, out};
    for (const RenderSectionSpec& s : spec.sections)
        state.Section(s);
    // Collected for its size: the REAL section must get its room before the records are placed,
    // though its entries can be filled only after them.
    std::vector<const RenderLinkSpec*> listed;
    for (const RenderLinkSpec& link : spec.links)
        if (link.real)
            listed.push_back(&link);
    const size_t entries = listed.size() + spec.extraRealEntries.size();
    if (entries) {
        RenderSectionSpec real;
        real.tag = RenderTag("REAL");
        real.body.resize(entries * 4);
        // Section would align by itself, but the position noted next must be that of the header
        // and not of the padding before it.
        if (spec.runtimeAlign)
            RfwAlign(out, 16);
        image.realSection = uint32_t(out.size());
        state.Section(real);
    }
    if (spec.runtimeAlign)
        RfwAlign(out, 16);
    // The records lie behind this point, so the header size leaves them out unless it is
    // overridden.
    const uint32_t sectionsEnd = uint32_t(out.size());
    for (const RenderRecordSpec& r : spec.records) {
        RfwAlign(out, r.alignment);
        image.records[r.label] = uint32_t(out.size());
        out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    }
    size_t entry = 0;
    // Stores the target's offset from the start of the file and, for a real link, the position of
    // the field itself in the next REAL entry. A field at body offset 8 of a section placed at 32
    // lies at 32 + 16 + 8 = 56, and 56 is what the entry holds.
    for (const RenderLinkSpec& link : spec.links) {
        const uint32_t field = state.FieldBase(link.from) + link.field;
        RfwPutValue<uint32_t>(out, field, state.TargetBase(link.to) + link.toOffset);
        if (link.real)
            RfwPutValue<uint32_t>(out, image.realSection + 16 + 4 * entry++, field);
    }
    // Raw entries follow those of the links and are written unchecked, so a test can list a
    // position that no link fills.
    for (uint32_t raw : spec.extraRealEntries)
        RfwPutValue<uint32_t>(out, image.realSection + 16 + 4 * entry++, raw);
    RfwPutValue<uint16_t>(out, 0, spec.major);
    RfwPutValue<uint16_t>(out, 2, spec.minor);
    RfwPutValue<uint32_t>(out, 4, spec.flags);
    RfwPutValue<uint32_t>(out, 8, spec.headerSizeOverride.value_or(sectionsEnd));
    RfwPutValue<uint32_t>(out, 12, spec.magic);
    return image;
}

// ---- 2DB

uint64_t Bitmap2DBLevelSize(uint32_t format, uint32_t w, uint32_t h)
{
    // Half a byte a pixel, with the width halved first: 8 by 8 takes 32 bytes, and a width of 1
    // takes none.
    if (format == 23 || format == 51)
        return uint64_t(w / 2) * h;
    if ((format >= 24 && format <= 27) || (format >= 52 && format <= 55) || format == 61)
        return uint64_t(w) * h;
    if (format == 22)
        return 16ull * w * h;
    // Formats not named above count as four bytes a pixel.
    return 4ull * w * h;
}

uint64_t Bitmap2DBPixelSize(const Bitmap2DBSpec& s)
{
    if (s.flags & 0x200)
        return 0;
    uint64_t face = 0;
    // Extents halve per level and stop at 1. At four bytes a pixel, 8 by 4 with 3 mips gives 128 +
    // 32 + 8 = 168 bytes, and six faces make 1008.
    for (uint32_t n = 0; n < s.mips; ++n) {
        const uint32_t w = s.width >> n ? s.width >> n : 1;
        const uint32_t h = s.height >> n ? s.height >> n : 1;
        face += Bitmap2DBLevelSize(s.format, w, h);
    }
    // Flag 0x40 wins over 0x800. The depth multiplies the whole mip chain and isn't halved from
    // level to level.
    const uint64_t faces = (s.flags & 0x40) ? 6 : (s.flags & 0x800) ? s.depth : 1;
    return face * faces;
}

std::vector<uint8_t> Bitmap2DBRecord(const Bitmap2DBSpec& s)
{
    std::vector<uint8_t> r(48, 0);
    // A hashcode of 0 in the spec means that the key is computed from the name.
    RfwPutValue<uint64_t>(r, 0, s.hashcode ? s.hashcode : ComputeNameKey(s.name.c_str()));
    RfwPutValue<uint16_t>(r, 8, s.width);
    RfwPutValue<uint16_t>(r, 10, s.height);
    RfwPutValue<uint16_t>(r, 12, s.depth);
    r[14] = s.mips;
    r[15] = 0xCC;
    RfwPutValue<uint32_t>(r, 16, s.flags);
    RfwPutValue<uint64_t>(r, 20, s.textureField);
    RfwPutValue<uint32_t>(r, 28, s.format);
    r[33] = s.loadFlags;
    return r;
}

std::vector<uint8_t> Write2DB(const Bitmap2DBSpec& s)
{
    RenderFileSpec file;
    file.major = s.major;
    file.minor = s.minor;
    file.magic = s.magic;
    RenderSectionSpec bmap;
    bmap.tag = RenderTag("BMAP");
    bmap.body = Bitmap2DBRecord(s);
    std::vector<uint8_t> pixels = s.pixels;
    // Without pixels in the spec a pattern fills the computed size: 3, 10, 17 and so on, modulo
    // 256. Neighbouring bytes differ, so a read that is off by one byte gets other values.
    if (pixels.empty()) {
        pixels.resize(size_t(Bitmap2DBPixelSize(s)));
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t(i * 7 + 3);
    }
    // Makes the pixel block shorter or longer than the record implies, while the section's size
    // follows the real body. A negative delta must not exceed the block.
    if (s.pixelBytesDelta < 0)
        pixels.resize(pixels.size() - size_t(-s.pixelBytesDelta));
    else
        pixels.resize(pixels.size() + size_t(s.pixelBytesDelta));
    bmap.body.insert(bmap.body.end(), pixels.begin(), pixels.end());
    file.sections.push_back(bmap);
    return WriteRenderFile(file).bytes;
}

// ---- UVA

std::vector<uint8_t> UvaHeaderBody(float version, uint64_t hashcode)
{
    std::vector<uint8_t> body(16, 0);
    RfwPutValue(body, 0, version);
    RfwPutValue(body, 8, hashcode);
    return body;
}

// Chunks follow one another unpadded, as tag, body size and body. The size leaves out the 8 bytes
// of tag and size; an override changes that number and not the bytes written.
std::vector<uint8_t> WriteUva(const std::vector<UvaChunkSpec>& chunks)
{
    std::vector<uint8_t> out;
    for (const UvaChunkSpec& c : chunks) {
        RfwAppend<uint32_t>(out, c.tag);
        RfwAppend<uint32_t>(out, c.sizeOverride.value_or(uint32_t(c.body.size())));
        out.insert(out.end(), c.body.begin(), c.body.end());
    }
    return out;
}

// `keys` becomes the body of the DATA chunk unchanged; UvaDataBody builds such a body.
std::vector<uint8_t> WriteSimpleUva(uint64_t hashcode, const std::vector<uint8_t>& keys)
{
    return WriteUva({{RenderTag("ANM!"), UvaHeaderBody(1.1f, hashcode), {}},
                     {RenderTag("DATA"), keys, {}},
                     {RenderTag("EOF!"), {}, {}}});
}

// After 24 fixed bytes come the channels, back to back: a 16-bit key count, the layout byte, a
// zero, the times, then the values. Two times and two values take 4 + 8 + 8 = 20 bytes.
std::vector<uint8_t> UvaDataBody(float length, uint16_t mask, const std::vector<UvaChannelSpec>& channels)
{
    std::vector<uint8_t> body(24, 0);
    std::memcpy(body.data() + 4, &length, 4);
    body[12] = uint8_t(mask);
    body[13] = uint8_t(mask >> 8);
    auto putFloat = [&body](float v) {
        const size_t at = body.size();
        body.resize(at + 4);
        std::memcpy(body.data() + at, &v, 4);
    };
    for (const UvaChannelSpec& channel : channels) {
        // The count comes from the times alone and must fit 16 bits; how many values go with a
        // time is up to the caller.
        const uint16_t n = uint16_t(channel.times.size());
        body.push_back(uint8_t(n));
        body.push_back(uint8_t(n >> 8));
        body.push_back(channel.layout);
        body.push_back(0);
        for (float t : channel.times)
            putFloat(t);
        for (float v : channel.values)
            putFloat(v);
    }
    return body;
}

// ---- native 2DM

RenderFileImage WriteNative2DM(const Native2DMSpec& spec)
{
    // Labels made of a word and an index tie the file together: hash entries lead to materials,
    // materials to layers, layers to slot sets, slots to tables and table entries to UV records.
    RenderFileSpec file;
    file.magic = RenderTag(".2DM");
    file.flags = spec.flags;
    const bool real = spec.realEntries;

    RenderSectionSpec laya{RenderTag("LAYA"), 0, 0, {}, {}, "LAYA", {}, {}};
    for (size_t i = 0; i < spec.sets.size(); ++i) {
        const Native2DMSlotSet& set = spec.sets[i];
        // 272 bytes are 16 for the words and the slot count, plus 8 slots of 32.
        RenderSectionSpec s{RenderTag("LAY."), 0, 0, std::vector<uint8_t>(272, 0), {}, "set" + std::to_string(i), {}, {}};
        for (int w = 0; w < 3; ++w)
            RfwPutValue<uint32_t>(s.body, 4 * w, set.words[w]);
        // Slots beyond the eighth aren't written below, yet they count here unless slotCount
        // replaces the number.
        s.body[12] = set.slotCount.value_or(uint8_t(set.slots.size()));
        for (size_t k = 0; k < set.slots.size() && k < 8; ++k) {
            const Native2DMSlot& slot = set.slots[k];
            const uint32_t at = 16 + 32 * uint32_t(k);
            RfwPutValue(s.body, at, slot.name);
            RfwPutValue(s.body, at + 8, slot.hashcode);
            std::memcpy(s.body.data() + at + 20, slot.settings, 7);
            // A negative index adds no link, so the field stays 0; the other optional indices
            // below work the same way.
            if (slot.table >= 0)
                file.links.push_back({s.label, at + 28, "table" + std::to_string(slot.table), 0, real});
        }
        laya.children.push_back(s);
    }

    RenderSectionSpec para{RenderTag("PARA"), 0, 0, {}, {}, "PARA", {}, {}};
    for (size_t i = 0; i < spec.layers.size(); ++i) {
        const Native2DMLayer& layer = spec.layers[i];
        RenderSectionSpec s{RenderTag("PAR."), 0, 0, {}, {}, "layer" + std::to_string(i), {}, {}};
        // Kind 1 has a fixed 128-byte body whose last 32 bytes hold up to 8 set links. Other kinds
        // link to their first set alone and carry a parameter table from 80 on.
        if (layer.kind == 1) {
            s.body.assign(128, 0);
            RfwPutValue<uint32_t>(s.body, 4, uint32_t(layer.sets.size()));
            for (size_t n = 0; n < layer.sets.size() && n < 8; ++n)
                file.links.push_back({s.label, 96 + 4 * uint32_t(n), "set" + std::to_string(layer.sets[n]), 0, real});
        } else {
            size_t data = 0;
            for (const auto& p : layer.parameters)
                data += p.data.size();
            // The data blocks lie behind the table in parameter order. Two parameters with 8 and 4
            // bytes of data make 80 + 32 + 12 = 124 bytes, with the blocks at 112 and 120.
            s.body.assign(80 + 16 * layer.parameters.size() + data, 0);
            RfwPutValue<uint32_t>(s.body, 4, 1);
            RfwPutValue<uint32_t>(s.body, 64, uint32_t(layer.parameters.size()));
            if (!layer.sets.empty())
                file.links.push_back({s.label, 68, "set" + std::to_string(layer.sets[0]), 0, real});
            size_t at = 80 + 16 * layer.parameters.size();
            for (size_t n = 0; n < layer.parameters.size(); ++n) {
                const Native2DMParameter& p = layer.parameters[n];
                RfwPutValue<uint32_t>(s.body, 80 + 16 * n, p.id);
                RfwPutValue<uint32_t>(s.body, 84 + 16 * n, p.value);
                RfwPutValue<uint32_t>(s.body, 88 + 16 * n, uint32_t(p.data.size()));
                s.body[92 + 16 * n] = p.stage;
                std::memcpy(s.body.data() + at, p.data.data(), p.data.size());
                at += p.data.size();
            }
        }
        RfwPutValue<uint32_t>(s.body, 0, layer.kind);
        RfwPutValue<uint64_t>(s.body, 8, layer.parameterHashcode);
        // Applied after the regular fields so that a test can overwrite them; the offsets must lie
        // inside the body.
        for (const auto& [offset, value] : layer.bytes)
            s.body[offset] = value;
        // Done last, since the writes above need the full body.
        if (layer.bodyDelta < 0)
            s.body.resize(s.body.size() - size_t(-layer.bodyDelta));
        else
            s.body.resize(s.body.size() + size_t(layer.bodyDelta));
        para.children.push_back(s);
    }

    RenderSectionSpec mata{RenderTag("MATA"), 0, 0, {}, {}, "MATA", {}, {}};
    RenderSectionSpec hash{RenderTag("HASH"), 0, 0, std::vector<uint8_t>(16 * spec.materials.size(), 0), {}, "HASH", {}, {}};
    // An entry is 16 bytes: the hashcode, then at 8 the link to the material's section.
    for (size_t i = 0; i < spec.materials.size(); ++i) {
        RfwPutValue<uint64_t>(hash.body, 16 * i, spec.materials[i].hashcode);
        file.links.push_back({"HASH", 16 * uint32_t(i) + 8, "mat" + std::to_string(i), 0, real});
    }
    mata.children.push_back(hash);
    for (size_t i = 0; i < spec.materials.size(); ++i) {
        const Native2DMMaterial& m = spec.materials[i];
        RenderSectionSpec s{RenderTag("MAT."), 0, 0, std::vector<uint8_t>(208 + 4 * m.layers.size(), 0), {},
                            "mat" + std::to_string(i), {}, {}};
        // The override changes the count alone; the links from 208 on still follow the real list
        // of layers.
        RfwPutValue<uint16_t>(s.body, 2, m.layerCountOverride.value_or(uint16_t(m.layers.size())));
        for (const auto& [offset, value] : m.state)
            s.body[offset - 8] = value; // runtime 24..87 are native 16..79
        for (size_t n = 0; n < m.layers.size(); ++n)
            file.links.push_back({s.label, 208 + 4 * uint32_t(n), "layer" + std::to_string(m.layers[n]), 0, real});
        mata.children.push_back(s);
    }
    file.sections = {laya, para, mata};

    for (size_t i = 0; i < spec.tables.size(); ++i) {
        const Native2DMSlotTable& t = spec.tables[i];
        // Tables and UV records lie after the sections, outside the section tree, and are reached
        // by link.
        RenderRecordSpec r{"table" + std::to_string(i), std::vector<uint8_t>(16 + 16 * t.entries.size(), 0), 4};
        RfwPutValue<uint32_t>(r.bytes, 0, t.countOverride.value_or(uint32_t(t.entries.size())));
        for (size_t n = 0; n < t.entries.size(); ++n) {
            RfwPutValue<uint32_t>(r.bytes, 16 + 16 * n, t.entries[n].first);
            if (t.entries[n].second >= 0)
                file.links.push_back({r.label, 16 + 16 * uint32_t(n) + 4, "uv" + std::to_string(t.entries[n].second), 0,
                                      real});
        }
        file.records.push_back(r);
    }
    for (size_t i = 0; i < spec.uvLinks.size(); ++i) {
        RenderRecordSpec r{"uv" + std::to_string(i), std::vector<uint8_t>(8, 0), 4};
        RfwPutValue<uint64_t>(r.bytes, 0, spec.uvLinks[i]);
        file.records.push_back(r);
    }
    return WriteRenderFile(file);
}

// ---- native 3DG

uint32_t Native3DGFormatBytes(uint8_t format)
{
    static const uint8_t kBytes[26] = {12, 8, 4, 4, 16, 8, 12, 16, 0, 4, 8, 8, 8, 4, 4, 4, 2, 4, 4, 8, 12, 12, 4, 8, 8, 0};
    // A format past the table gives 0 bytes, so its element shares an offset with the one after
    // it.
    return format < 26 ? kBytes[format] : 0;
}

std::vector<uint8_t> IndexStreamData(const std::vector<uint32_t>& indices, bool sixteenBit)
{
    std::vector<uint8_t> out;
    for (uint32_t i : indices) {
        // Sixteen-bit output keeps the low half of an index: 65537 becomes 1.
        if (sixteenBit)
            RfwAppend<uint16_t>(out, uint16_t(i));
        else
            RfwAppend<uint32_t>(out, i);
    }
    return out;
}

std::vector<uint8_t> PositionStreamData(const std::vector<float>& xyz)
{
    std::vector<uint8_t> out;
    for (float f : xyz)
        RfwAppend<float>(out, f);
    return out;
}

RenderFileImage WriteNative3DG(const Native3DGSpec& spec)
{
    // Geometries are children of GEOA and hold PRIM children. Index and vertex data sit in DLST
    // sections after GEOA, and the primitives link to them.
    RenderFileSpec file;
    file.major = spec.major;
    file.magic = RenderTag(".3DG");
    file.flags = spec.flags;
    RenderSectionSpec geoa{RenderTag("GEOA"), 0, 0, {}, {}, "GEOA", {}, {}};
    const size_t entries = spec.geometries.size() + spec.extraHashEntries.size();
    RenderSectionSpec hash{RenderTag("HASH"), 0, 0, std::vector<uint8_t>(16 * entries, 0), {}, "HASH", {}, {}};
    for (size_t i = 0; i < spec.geometries.size(); ++i) {
        RfwPutValue<uint64_t>(hash.body, 16 * i, spec.geometries[i].hashcode);
        file.links.push_back({"HASH", 16 * uint32_t(i) + 8, "geo" + std::to_string(i), 0, true});
    }
    // Extra entries come after the geometries' own and may lead to any labelled place plus an
    // offset, for instance to give one geometry a second hashcode.
    for (size_t n = 0; n < spec.extraHashEntries.size(); ++n) {
        const size_t i = spec.geometries.size() + n;
        const auto& [hashcode, label, offset] = spec.extraHashEntries[n];
        RfwPutValue<uint64_t>(hash.body, 16 * i, hashcode);
        file.links.push_back({"HASH", 16 * uint32_t(i) + 8, label, offset, true});
    }
    geoa.children.push_back(hash);
    for (size_t g = 0; g < spec.geometries.size(); ++g) {
        const Native3DGGeometry& geometry = spec.geometries[g];
        RenderSectionSpec geo{geometry.tag, 0, 0, {}, {}, "geo" + std::to_string(g), {}, {}};
        for (size_t p = 0; p < geometry.primitives.size(); ++p) {
            const Native3DGPrimitive& prim = geometry.primitives[p];
            const std::string label = "prim" + std::to_string(g) + "_" + std::to_string(p);
            uint32_t d = 0;
            for (const auto& desc : prim.descriptors)
                d += desc.first;
            std::vector<uint32_t> offsets = prim.streamOffsets;
            // Gives an element one run for all vertices before the next element starts. With 4
            // vertices, an element of 12 bytes at 0 puts the next one at 48.
            if (offsets.empty()) {
                uint32_t at = 0;
                for (const auto& desc : prim.descriptors)
                    for (uint32_t e = 0; e < desc.first; ++e) {
                        offsets.push_back(at);
                        at += Native3DGFormatBytes(desc.second) * prim.vertexCount;
                    }
            }
            // The loop that writes the offsets reads d of them, so a list from the spec is padded
            // with zeros or cut to that length.
            offsets.resize(d, 0);
            std::vector<uint8_t> trailing = prim.trailing;
            // The heights link fills the field at 120. Without stream offsets that field lies in
            // the trailing bytes, which therefore need at least 4.
            if (!prim.heights.empty() && trailing.size() < 4)
                trailing.resize(4, 0);
            RenderSectionSpec ps{RenderTag("PRIM"), 0, 0, std::vector<uint8_t>(120 + 4 * d, 0), {}, label, {}, {}};
            RfwPutValue<uint32_t>(ps.body, 0, prim.word0);
            ps.body[4] = prim.type;
            ps.body[25] = prim.byte25;
            RfwPutValue<uint16_t>(ps.body, 28, prim.indexFormat);
            RfwPutValue<uint32_t>(ps.body, 32, prim.firstVertex);
            // A primitive with heights stores their number in place of the vertex count.
            RfwPutValue<uint32_t>(ps.body, 36,
                                  prim.heights.empty() ? prim.vertexCount
                                                       : prim.heightCountOverride.value_or(uint32_t(prim.heights.size())));
            RfwPutValue<uint32_t>(ps.body, 40, prim.firstIndex);
            RfwPutValue<uint32_t>(ps.body, 44, prim.indexCount);
            // 13 descriptors, 4 bytes apart, reach from 48 to 99. Later ones are left out here but
            // still count in d.
            for (size_t k = 0; k < prim.descriptors.size() && k < 13; ++k) {
                ps.body[48 + 4 * k] = prim.descriptors[k].first;
                ps.body[49 + 4 * k] = prim.descriptors[k].second;
            }
            for (uint32_t e = 0; e < d; ++e)
                RfwPutValue<uint32_t>(ps.body, 120 + 4 * e, offsets[e]);
            ps.body.insert(ps.body.end(), trailing.begin(), trailing.end());
            if (prim.bodySize)
                ps.body.resize(*prim.bodySize);
            if (prim.indexStream >= 0)
                file.links.push_back({label, 8, "stream" + std::to_string(prim.indexStream), 0, true});
            if (prim.vertexStream >= 0)
                file.links.push_back({label, 12, "stream" + std::to_string(prim.vertexStream), 0, true});
            if (!prim.heights.empty()) {
                RenderRecordSpec r{"heights" + std::to_string(g) + "_" + std::to_string(p), {}, 4};
                for (float h : prim.heights)
                    RfwAppend<float>(r.bytes, h);
                file.records.push_back(r);
                // A negative delta wraps in the unsigned cast and again in WriteRenderFile's
                // addition, so -4 ends up 4 bytes before the record.
                file.links.push_back({label, 120, r.label, uint32_t(prim.heightsOffsetDelta), true});
            }
            geo.children.push_back(ps);
        }
        geoa.children.push_back(geo);
    }
    file.sections.push_back(geoa);
    for (size_t k = 0; k < spec.streams.size(); ++k) {
        const Native3DGStream& stream = spec.streams[k];
        // The stream's data begins 64 bytes into the body, which is 80 from the section start that
        // links point to.
        RenderSectionSpec ss{RenderTag("DLST"), 0, 0, std::vector<uint8_t>(64, 0), {}, "stream" + std::to_string(k), {}, {}};
        for (int w = 0; w < 3; ++w)
            RfwPutValue<uint32_t>(ss.body, 8 + 4 * w, stream.words[w]);
        RfwPutValue<uint16_t>(ss.body, 24, stream.word24);
        ss.body[26] = stream.bytes26[0];
        ss.body[27] = stream.bytes26[1];
        ss.body.insert(ss.body.end(), stream.data.begin(), stream.data.end());
        RfwAlign(ss.body, 4); // sections stay 4-byte aligned
        if (stream.bodySize)
            ss.body.resize(*stream.bodySize);
        file.sections.push_back(ss);
    }
    return WriteRenderFile(file);
}

// ---- native 3DD

RenderFileImage WriteNative3DD(const Native3DDSpec& spec)
{
    // Hash entries lead to objects, instances and hierarchy records; records link to instances,
    // and instances to a material bank and to the objects of their levels.
    RenderFileSpec file;
    file.magic = RenderTag(".3DD");
    file.flags = spec.flags;

    RenderSectionSpec mbna{RenderTag("MBNA"), 0, 0, {}, {}, "MBNA", {}, {}};
    for (size_t i = 0; i < spec.banks.size(); ++i) {
        const Native3DDBank& bank = spec.banks[i];
        RenderSectionSpec b{RenderTag("MBNK"), 0, 0, {}, {}, "bank" + std::to_string(i), {}, {}};
        // 16 bytes an entry: the hashcode, then zeros. The raw entries put a number of the
        // caller's into the word at 8 instead.
        for (uint64_t m : bank.materials) {
            RfwAppend<uint64_t>(b.body, m);
            RfwAppend<uint64_t>(b.body, 0);
        }
        for (const auto& [m, raw] : bank.rawEntries) {
            RfwAppend<uint64_t>(b.body, m);
            RfwAppend<uint32_t>(b.body, raw);
            RfwAppend<uint32_t>(b.body, 0);
        }
        mbna.children.push_back(b);
    }

    RenderSectionSpec obja{RenderTag("OBJA"), 0, 0, {}, {}, "OBJA", {}, {}};
    // This file can hold three HASH sections, so their labels differ from the tag. A shared label
    // would send the links to the last one placed.
    RenderSectionSpec objHash{RenderTag("HASH"), 0, 0, std::vector<uint8_t>(16 * spec.objects.size(), 0), {}, "objHASH", {}, {}};
    for (size_t i = 0; i < spec.objects.size(); ++i) {
        RfwPutValue<uint64_t>(objHash.body, 16 * i, spec.objects[i].hashcode);
        file.links.push_back({"objHASH", 16 * uint32_t(i) + 8, "obj" + std::to_string(i), 0, true});
    }
    obja.children.push_back(objHash);
    for (size_t i = 0; i < spec.objects.size(); ++i) {
        const Native3DDObject& o = spec.objects[i];
        // Both kinds share the layout of the first 32 bytes; a height map adds four words and then
        // its data.
        RenderSectionSpec s{RenderTag(o.heightMap ? "HMAP" : "OBJ."), 0, 0, std::vector<uint8_t>(o.heightMap ? 48 : 32, 0),
                            {}, "obj" + std::to_string(i), {}, {}};
        RfwPutValue<uint32_t>(s.body, 0, o.word0);
        RfwPutValue<uint32_t>(s.body, 12, o.primitiveCount);
        for (int k = 0; k < 4; ++k)
            RfwPutValue<float>(s.body, 16 + 4 * k, o.sphere[k]);
        if (o.heightMap) {
            for (int k = 0; k < 4; ++k)
                RfwPutValue<uint32_t>(s.body, 32 + 4 * k, o.heightMapWords[k]);
            s.body.insert(s.body.end(), o.heightMapData.begin(), o.heightMapData.end());
        }
        if (o.bodySize)
            s.body.resize(*o.bodySize);
        obja.children.push_back(s);
    }

    RenderSectionSpec insa{RenderTag("INSA"), 0, 0, {}, {}, "INSA", {}, {}};
    RenderSectionSpec insHash{RenderTag("HASH"), 0, 0, std::vector<uint8_t>(16 * spec.instances.size(), 0), {}, "insHASH", {}, {}};
    for (size_t i = 0; i < spec.instances.size(); ++i) {
        RfwPutValue<uint64_t>(insHash.body, 16 * i, spec.instances[i].hashcode);
        file.links.push_back({"insHASH", 16 * uint32_t(i) + 8, "ins" + std::to_string(i), 0, true});
    }
    insa.children.push_back(insHash);
    for (size_t i = 0; i < spec.instances.size(); ++i) {
        const Native3DDInstance& d = spec.instances[i];
        const std::string label = "ins" + std::to_string(i);
        RenderSectionSpec s{RenderTag("INS."), 0, 0, std::vector<uint8_t>(160, 0), {}, label, {}, {}};
        for (int k = 0; k < 16; ++k)
            RfwPutValue<float>(s.body, 4 * k, d.world[k]);
        if (d.bank >= 0)
            file.links.push_back({label, 68, "bank" + std::to_string(d.bank), 0, true});
        RfwPutValue<uint32_t>(s.body, 72, d.colour);
        RfwPutValue<uint16_t>(s.body, 78, d.levelCountOverride.value_or(uint16_t(d.levels.size())));
        // Four levels of 20 bytes fill 80 to 159, the end of the 160-byte body. Further levels are
        // dropped, though the count at 78 includes them unless it is overridden.
        for (size_t l = 0; l < d.levels.size() && l < 4; ++l) {
            const uint32_t at = 80 + 20 * uint32_t(l);
            if (d.levels[l].object >= 0)
                file.links.push_back({label, at, "obj" + std::to_string(d.levels[l].object), 0, true});
            RfwPutValue<float>(s.body, at + 4, d.levels[l].threshold);
        }
        if (d.bodySize)
            s.body.resize(*d.bodySize);
        insa.children.push_back(s);
    }

    RenderSectionSpec hiea{RenderTag("HIEA"), 0, 0, {}, {}, "HIEA", {}, {}};
    RenderSectionSpec hieHash{RenderTag("HASH"), 0, 0, std::vector<uint8_t>(16 * spec.hierarchies.size(), 0), {}, "hieHASH", {}, {}};
    // The loops are guarded as well as the section: a link from or to a label that was left out
    // would make WriteRenderFile throw.
    for (size_t i = 0; spec.withHierarchies && i < spec.hierarchies.size(); ++i) {
        RfwPutValue<uint64_t>(hieHash.body, 16 * i, spec.hierarchies[i].first);
        file.links.push_back({"hieHASH", 16 * uint32_t(i) + 8, "rec" + std::to_string(spec.hierarchies[i].second), 0, true});
    }
    hiea.children.push_back(hieHash);
    // Nodes are written flat, in the order of the spec. The tree shows in the parent links and in
    // the subtreeCount values, which the caller must keep consistent.
    for (size_t i = 0; spec.withHierarchies && i < spec.records.size(); ++i) {
        const Native3DDRecord& r = spec.records[i];
        const std::string label = "rec" + std::to_string(i);
        RenderSectionSpec s{RenderTag("NODE"), 0, 0, std::vector<uint8_t>(16, 0), {}, label, {}, {}};
        RfwPutValue<uint32_t>(s.body, 0, r.flags);
        if (r.instance >= 0)
            file.links.push_back({label, 4, "ins" + std::to_string(r.instance), 0, true});
        RfwPutValue<uint16_t>(s.body, 8, r.subtreeCount);
        RfwPutValue<uint16_t>(s.body, 10, r.word10);
        if (r.parent >= 0)
            file.links.push_back({label, 12, "rec" + std::to_string(r.parent), 0, true});
        if (r.bodySize)
            s.body.resize(*r.bodySize);
        hiea.children.push_back(s);
    }
    file.sections = {mbna, obja, insa};
    if (spec.withHierarchies)
        file.sections.push_back(hiea);
    return WriteRenderFile(file);
}

// ---- model-instance records

std::vector<uint8_t> WriteModelRecord(const ModelRecordSpec& spec, uint32_t bankVersion)
{
    // The layout depends on the version: the entry list is there from 4 on, the proxy hashcode in
    // front from 20 on. A record of version 10 thus starts with the reference count and ends with
    // the entries.
    std::vector<uint8_t> out;
    if (bankVersion > 19)
        RfwAppend<uint64_t>(out, spec.proxyHashcode);
    // Taken from the spec and not from the number of references, so the two can differ.
    RfwAppend<uint32_t>(out, spec.referenceCount);
    for (uint64_t r : spec.references)
        RfwAppend<uint64_t>(out, r);
    if (bankVersion > 3) {
        RfwAppend<uint32_t>(out, spec.entryCountOverride.value_or(uint32_t(spec.entries.size())));
        for (uint64_t e : spec.entries)
            RfwAppend<uint64_t>(out, e);
    }
    return out;
}

std::vector<uint8_t> WriteHeightMapPyramid(const std::vector<HeightMapTileError>& tiles)
{
    // 256 tiles of five floats are 5120 bytes: four errors, then the height. Missing tiles stay 0
    // and surplus ones are ignored.
    std::vector<uint8_t> out(256 * 5 * 4, 0);
    for (size_t t = 0; t < 256 && t < tiles.size(); ++t) {
        const float values[5] = {tiles[t].e[0], tiles[t].e[1], tiles[t].e[2], tiles[t].e[3], tiles[t].height};
        std::memcpy(out.data() + 20 * t, values, sizeof(values));
    }
    return out;
}

std::vector<uint8_t> WriteRuntimeHeightMapSection(const float sphere[4], uint32_t numTiles, float tileSize,
                                                  const std::vector<uint8_t>& pyramid)
{
    // A pyramid of 5120 bytes gives a body of 5184 and a section size of 5200.
    const uint32_t bodySize = 64 + uint32_t(pyramid.size());
    std::vector<uint8_t> out(16 + bodySize, 0);
    const uint32_t tag = RenderTag("HMAP"), size = 16 + bodySize;
    std::memcpy(out.data(), &tag, 4);
    std::memcpy(out.data() + 8, &size, 4);
    // There are no children, so the child offset equals the size, as in RfwState::Section.
    std::memcpy(out.data() + 12, &size, 4);
    // The sphere lies at body offset 32, which is 16 bytes later than in the HMAP sections of
    // WriteNative3DD.
    std::memcpy(out.data() + 16 + 32, sphere, 16);
    std::memcpy(out.data() + 16 + 48, &numTiles, 4);
    std::memcpy(out.data() + 16 + 60, &tileSize, 4);
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!pyramid.empty())
        std::memcpy(out.data() + 16 + 64, pyramid.data(), pyramid.size());
    return out;
}

std::vector<uint8_t> WriteSpotScreensBank(bool withBitmap)
{
    // The slot's hashcode is the name key of the same word that the bitmap takes as its name.
    // Without the bitmap, the material's slot refers to a texture that this bank doesn't hold.
    Native2DMSpec spec;
    Native2DMSlotSet set;
    set.slots.resize(1);
    set.slots[0].hashcode = ComputeNameKey("spotscr");
    spec.sets = {set};
    Native2DMLayer layer;
    layer.sets = {0};
    spec.layers = {layer};
    // The state offset 29 counts in the runtime record; WriteNative2DM takes 8 off, so the 7 lands
    // at body offset 21.
    spec.materials.push_back({ComputeNameKey("undf"), {0}, {{29, 7}}, {}});
    std::vector<BnkEntrySpec> entries = {{"spotscr.2dm", 1, 2, WriteNative2DM(spec).bytes}};
    Bitmap2DBSpec bitmap;
    bitmap.name = "spotscr";
    if (withBitmap)
        entries.push_back({"spotscr.2db", 1, 3, Write2DB(bitmap)});
    return WriteBnk(entries);
}

} // namespace testsupport
