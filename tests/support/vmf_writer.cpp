/*
 * Serializes a movie described in memory into a little-endian VMF image, and can break one chosen
 * detail of it. Most VmfTimeline builder methods turn their arguments into payload bytes at once
 * and queue them as items; placements and sprites stay unserialized until VmfMovie::Write, because
 * their bytes depend on where things land. Write emits the 72-byte header, walks the timelines
 * recursively, appends the index block, then patches the header and its CRC. VmfLayout carries
 * offsets noted during the walk to the damage step, most of which runs after the CRC is sealed.
 */
#include "support/vmf_writer.h"

#include "support/byte_writer.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

namespace {

// The standard CRC-32 of the header, computed here so that this file includes neither the
// core's CRC nor zlib (the two name one symbol differently and meet in unity builds).
uint32_t VmfCrc32(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // The subtraction yields all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void VmfPutMatrix(ByteWriter& w, const VmfMatrix& m)
{
    w.F32LE(m.sx).F32LE(m.sy).F32LE(m.r0).F32LE(m.r1).F32LE(m.tx).F32LE(m.ty);
}

void VmfPutBounds(ByteWriter& w, const VmfBounds& b)
{
    w.F32LE(b.xmin).F32LE(b.xmax).F32LE(b.ymin).F32LE(b.ymax);
}

// Stores the low byte first; at + 1 must lie inside the buffer, as nothing is checked here.
void VmfPatchU16(std::vector<uint8_t>& bytes, size_t at, uint16_t v)
{
    bytes[at] = uint8_t(v);
    bytes[at + 1] = uint8_t(v >> 8);
}

uint32_t VmfReadU32(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint32_t(bytes[at]) | (uint32_t(bytes[at + 1]) << 8) | (uint32_t(bytes[at + 2]) << 16) |
           (uint32_t(bytes[at + 3]) << 24);
}

// Where the damages apply, noted while writing.
struct VmfLayout {
    // Offsets count from the start of the image. In firstShowFrame and firstSprite, 0 means none
    // seen yet, which cannot clash with a real offset because the root timeline starts at 72.
    size_t rootEnd = 0;
    size_t firstShowFrame = 0;
    size_t firstSprite = 0;
    size_t firstSpriteEnd = 0;
    size_t index = 0;
    uint32_t highest = 0;
};

// recordStart is the image offset of the record's first header byte. It is needed because the
// padding inside the payload aligns to the image, not to the record.
std::vector<uint8_t> VmfPlacePayload(const VmfPlace& p, size_t recordStart)
{
    uint16_t flags = p.move ? 1 : 0;
    if (p.character)
        flags |= 1 << 1;
    // Bit 2 says that a matrix is present, bits 7 to 9 which of its float pairs follow. With
    // matrixParts 0 the bit is set but no float is written.
    if (p.matrix)
        flags |= (1 << 2) | (p.matrixParts & kVmfMatrixAll);
    if (p.color)
        flags |= 1 << 3;
    if (p.ratio)
        flags |= 1 << 4;
    if (p.name)
        flags |= 1 << 5;
    if (p.clipDepth)
        flags |= 1 << 6;
    ByteWriter w;
    w.U16LE(p.depth).U16LE(flags);
    if (p.character)
        w.U16LE(*p.character);
    // The 8 is the record header, written later. For a record at 100 with a character, the payload
    // holds 6 bytes, so 114 is padded with two zeros to 116.
    auto align = [&] {
        while ((recordStart + 8 + w.Size()) % 4)
            w.U8(0);
    };
    if (p.matrix) {
        align();
        if (p.matrixParts & kVmfMatrixScale)
            w.F32LE(p.matrix->sx).F32LE(p.matrix->sy);
        if (p.matrixParts & kVmfMatrixRotate)
            w.F32LE(p.matrix->r0).F32LE(p.matrix->r1);
        if (p.matrixParts & kVmfMatrixTranslate)
            w.F32LE(p.matrix->tx).F32LE(p.matrix->ty);
    }
    if (p.color) {
        align();
        for (int16_t m : p.color->mult)
            w.U16LE(uint16_t(m));
        for (int16_t a : p.color->add)
            w.U16LE(uint16_t(a));
    }
    if (p.ratio)
        w.U16LE(*p.ratio);
    if (p.clipDepth)
        w.U16LE(*p.clipDepth);
    // The name goes last, behind the clip depth, although its flag bit is the lower of the two.
    if (p.name)
        w.CString(*p.name);
    return w.bytes;
}

void VmfWriteRecord(ByteWriter& w, uint32_t tag, const std::vector<uint8_t>& payload, bool pad)
{
    // The size field counts the header and the padding: 5 payload bytes give 13, rounded up to 16
    // with three zeros. Unpadded, it stays 13 and the next record starts unaligned.
    size_t size = 8 + payload.size();
    if (pad)
        size = (size + 3) & ~size_t(3);
    w.U32LE(tag).U32LE(uint32_t(size)).Bytes(payload);
    w.Zeros(size - 8 - payload.size());
}

void VmfWriteTimeline(ByteWriter& w, const VmfTimeline& t, uint32_t id, bool root, VmfLayout& layout)
{
    const size_t start = w.Size();
    const uint16_t frames = t.FrameCount();
    // Twenty fixed bytes plus one offset per frame and one extra, so two frames give 20 + 4 * 3 =
    // 32.
    const uint32_t headerSize = 20 + 4 * (uint32_t(frames) + 1);
    w.U32LE(39).U32LE(headerSize).U32LE(id).U16LE(frames).U16LE(t.depthCount).U32LE(0);
    // The first table entry points just past the header, where the first frame's records begin.
    // The others are reserved as zeros and patched as each ShowFrame is written.
    w.U32LE(headerSize);
    w.Zeros(4 * size_t(frames));
    uint32_t shown = 0;
    for (const VmfTimeline::Item& item : t.items) {
        if (item.defines)
            layout.highest = std::max(layout.highest, item.character);
        switch (item.kind) {
        case VmfTimeline::Item::kRecord:
            // This must stay the same test as in FrameCount, which sized the table; otherwise the
            // patch below could run past it. A Raw record with tag 1 therefore counts as a frame
            // too.
            if (item.tag == 1) {
                ++shown;
                if (root && !layout.firstShowFrame)
                    layout.firstShowFrame = w.Size();
                VmfWriteRecord(w, item.tag, item.payload, item.pad);
                // The entry holds the offset just behind this ShowFrame, counted from the
                // timeline's own start. The first one goes to start + 24, the slot after the
                // initial entry.
                w.PatchU32LE(start + 20 + 4 * shown, uint32_t(w.Size() - start));
            } else {
                VmfWriteRecord(w, item.tag, item.payload, item.pad);
            }
            break;
        case VmfTimeline::Item::kPlace:
            // The payload is built before VmfWriteRecord writes anything, so w.Size() is the
            // offset where this record will start.
            VmfWriteRecord(w, 26, VmfPlacePayload(item.place, w.Size()), true);
            break;
        case VmfTimeline::Item::kSprite:
            layout.highest = std::max(layout.highest, item.character);
            if (!layout.firstSprite) {
                // Set before the recursion, so that a sprite nested inside this one takes the
                // other branch and does not replace it. The End record is the last 8 bytes the
                // child writes, hence the subtraction afterwards.
                layout.firstSprite = w.Size();
                VmfWriteTimeline(w, *item.child, item.character, false, layout);
                layout.firstSpriteEnd = w.Size() - 8;
            } else {
                VmfWriteTimeline(w, *item.child, item.character, false, layout);
            }
            break;
        }
    }
    if (root)
        layout.rootEnd = w.Size();
    // The End record's size field is 0 for the root and 8 for a nested sprite. The span patched
    // next runs from the timeline's first header byte through this record.
    w.U32LE(0).U32LE(root ? 0 : 8);
    w.PatchU32LE(start + 16, uint32_t(w.Size() - start));
}

} // namespace

VmfTimeline& VmfTimeline::Record(uint32_t tag, std::vector<uint8_t> payload, std::optional<uint32_t> defines)
{
    Item item;
    item.kind = Item::kRecord;
    item.tag = tag;
    item.payload = std::move(payload);
    // An id given here raises the highest character id that Write puts in the header; records
    // without one leave it alone.
    if (defines) {
        item.defines = true;
        item.character = *defines;
    }
    items.push_back(std::move(item));
    return *this;
}

VmfTimeline& VmfTimeline::Raw(uint32_t tag, std::vector<uint8_t> payload)
{
    // Record appends the item, so back() is the one just added and only its padding is switched
    // off.
    Record(tag, std::move(payload));
    items.back().pad = false;
    return *this;
}

VmfTimeline& VmfTimeline::ShowFrame()
{
    return Record(1, {});
}

// Keeps the placement as it is, since its padding is known only once Write reaches its position.
VmfTimeline& VmfTimeline::Place(const VmfPlace& place)
{
    Item item;
    item.kind = Item::kPlace;
    item.place = place;
    items.push_back(std::move(item));
    return *this;
}

VmfTimeline& VmfTimeline::Remove(uint16_t depth)
{
    ByteWriter w;
    w.U16LE(depth);
    return Record(28, w.bytes);
}

VmfTimeline& VmfTimeline::Label(const std::string& label)
{
    ByteWriter w;
    w.CString(label);
    return Record(43, w.bytes);
}

VmfTimeline& VmfTimeline::Action(std::vector<uint8_t> actions)
{
    return Record(12, std::move(actions));
}

VmfTimeline& VmfTimeline::Background(uint32_t color)
{
    ByteWriter w;
    w.U32LE(color);
    return Record(9, w.bytes);
}

VmfTimeline& VmfTimeline::StartSound()
{
    return Record(15, {0, 0, 0, 0});
}

VmfTimeline& VmfTimeline::Shape(const VmfShape& shape)
{
    // Offsets inside the record are counted from record + 4; the payload starts at record + 8.
    const size_t stylesAt = 32 + 4 * shape.styles.size();
    // Each style takes 32 bytes: kind, colour or bitmap, and six floats. With one style the styles
    // start at record offset 36 and the commands at 68, stored as 32 and 64.
    const size_t commandsAt = stylesAt + 32 * shape.styles.size();
    ByteWriter w;
    w.U32LE(shape.id);
    VmfPutBounds(w, shape.bounds);
    w.U32LE(uint32_t(commandsAt - 4));
    for (size_t i = 0; i < shape.styles.size(); ++i)
        w.U32LE(uint32_t(stylesAt + 32 * i - 4));
    for (const VmfFillStyle& s : shape.styles) {
        w.U32LE(s.kind).U32LE(s.colorOrBitmap);
        VmfPutMatrix(w, s.bitmapMatrix);
    }
    for (const VmfDrawCommand& c : shape.commands) {
        w.U32LE(c.code);
        // The count is in triangles, but every point is written, so the number of points must be a
        // multiple of three for the stream to stay in step.
        if (c.code == 8) {
            w.U16LE(uint16_t(c.points.size() / 3)).U16LE(c.style);
        } else if (c.code == 9) {
            w.U16LE(uint16_t(c.points.size())).U16LE(0).U32LE(c.color);
        } else if (c.code == 264) {
            w.U16LE(uint16_t(c.points.size())).U16LE(c.style);
        } else if (c.code == 3) {
            // Like every offset of the record, counted from record + 4.
            w.U32LE(uint32_t(commandsAt - 4 + c.jump));
            continue;
        } else {
            // Other codes are written as the bare code word; their points are ignored.
            continue;
        }
        for (const auto& pt : c.points)
            w.U16LE(uint16_t(pt[0])).U16LE(uint16_t(pt[1]));
    }
    // Code 0 ends the command stream.
    w.U32LE(0);
    return Record(2, w.bytes, shape.id);
}

VmfTimeline& VmfTimeline::Font(const VmfFont& font)
{
    ByteWriter w; // payload; record offset = payload offset + 8
    w.U16LE(uint16_t(font.id)).U16LE(uint16_t(font.glyphs.size())).U32LE(font.bitmap);
    w.U16LE(uint16_t(font.ascent)).U16LE(uint16_t(font.descent)).U16LE(uint16_t(font.leading));
    // Fills the header up to record offset 88, where the table for codes 0 to 255 begins.
    w.Zeros(88 - 8 - w.Size());
    const size_t tableAt = w.Size();
    w.Zeros(256 * 4);
    const size_t entriesAt = w.Size();
    // Reserved before the glyphs because each entry needs an offset known only when its glyph is
    // written. With one glyph, that glyph starts at record offset 88 + 1024 + 8 = 1120.
    w.Zeros(8 * font.glyphs.size());
    for (size_t i = 0; i < font.glyphs.size(); ++i) {
        const VmfGlyph& g = font.glyphs[i];
        const uint32_t offset = uint32_t(w.Size() + 8);
        w.U32LE(0).U32LE(uint32_t(g.advance));
        for (const VmfGlyphQuad& q : g.quads) {
            w.U32LE(8).Zeros(16);
            w.F32LE(q.x0).F32LE(q.y0).F32LE(q.u0).F32LE(q.v0).F32LE(q.x1).F32LE(q.y1).F32LE(q.u1).F32LE(q.v1);
        }
        w.U32LE(0);
        // Codes from 256 up are reachable only through the entry list. A table slot left at 0 has
        // no glyph, and of two glyphs with the same code the later one takes the slot.
        if (g.code < 256)
            w.PatchU32LE(tableAt + 4 * g.code, offset);
        w.PatchU32LE(entriesAt + 8 * i, g.code);
        w.PatchU32LE(entriesAt + 8 * i + 4, offset);
    }
    // A negative id is written into the record but counts as 0 for the highest id, where a cast
    // would give a huge number.
    return Record(10, w.bytes, font.id < 0 ? 0 : uint32_t(font.id));
}

VmfTimeline& VmfTimeline::Text(const VmfText& text)
{
    ByteWriter w;
    w.U32LE(text.id);
    VmfPutBounds(w, text.bounds);
    VmfPutMatrix(w, text.matrix);
    w.Bytes(text.records);
    return Record(11, w.bytes, text.id);
}

VmfTimeline& VmfTimeline::EditText(const VmfEditText& f)
{
    ByteWriter w;
    w.U16LE(f.id).U16LE(0);
    VmfPutBounds(w, f.bounds);
    w.U16LE(f.font).U16LE(f.fontHeight).U32LE(f.color).U16LE(uint16_t(f.left)).U16LE(f.rightMargin).U16LE(f.top).U16LE(f.lineSpacing);
    w.U16LE(f.fontWidth).U8(f.flags).U8(0xEE).U16LE(f.maxLength);
    // The fields before it take 42 bytes, so 69 characters and the terminator just fill the 112
    // that end at record offset 120, where the initial text starts.
    std::string variable = f.variable.substr(0, 69);
    // The size is read after CString has run, an order that C++17 guarantees for chained calls.
    w.CString(variable).Zeros(120 - 8 - w.Size());
    w.CString(f.initialText);
    return Record(37, w.bytes, f.id);
}

VmfTimeline& VmfTimeline::Button(const VmfButton& b)
{
    ByteWriter w;
    // The conditions start at record offset 52, stored counted from record + 4: 8 header bytes, 20
    // of fields and 24 of matrix.
    w.U32LE(b.id).U8(b.flags).Zeros(3).U32LE(52 - 4).U32LE(0).U32LE(b.hitShape);
    VmfPutMatrix(w, b.hitMatrix);
    for (size_t i = 0; i < b.conditions.size(); ++i) {
        const VmfButtonCondition& c = b.conditions[i];
        std::vector<uint8_t> actions = c.actions;
        if (actions.size() % 2)
            actions.push_back(0);
        // Each condition begins with the distance to the next one, and 0 marks the last. Three
        // action bytes are padded to four, giving a distance of 8.
        const bool last = i + 1 == b.conditions.size();
        w.U16LE(last ? 0 : uint16_t(4 + actions.size())).U16LE(c.conditions).Bytes(actions);
    }
    return Record(7, w.bytes, b.id);
}

VmfTimeline& VmfTimeline::Bitmap(const VmfBitmap& b)
{
    ByteWriter w;
    w.U32LE(b.id).U32LE(b.width).U32LE(b.height).U32LE(b.umin).U32LE(b.vmin).F32LE(b.umax).F32LE(b.vmax);
    return Record(20, w.bytes, b.id);
}

VmfTimeline& VmfTimeline::Material(uint32_t id, const std::string& hashcode)
{
    ByteWriter w;
    w.U32LE(id).Zeros(28);
    // The hash field is always 32 bytes: longer text is cut, shorter text is filled with zeros,
    // and a full one has no terminator.
    std::string hash = hashcode.substr(0, 32);
    w.Text(hash).Zeros(32 - hash.size());
    return Record(64, w.bytes, id);
}

VmfTimeline& VmfTimeline::Sound(uint32_t id)
{
    ByteWriter w;
    w.U32LE(id);
    for (int i = 0; i < 8; ++i)
        w.U8(0xAA); // the runtime slot; the player zeroes it
    return Record(14, w.bytes, id);
}

VmfTimeline& VmfTimeline::Sprite(uint32_t id, const VmfTimeline& child)
{
    Item item;
    item.kind = Item::kSprite;
    item.character = id;
    item.defines = true;
    // Copies the child, so later changes to the caller's timeline do not reach this sprite. Copies
    // of the parent share this one child.
    item.child = std::make_shared<VmfTimeline>(child);
    items.push_back(std::move(item));
    return *this;
}

uint16_t VmfTimeline::FrameCount() const
{
    uint16_t n = 0;
    for (const Item& item : items)
        if (item.kind == Item::kRecord && item.tag == 1)
            ++n;
    return n;
}

std::vector<uint8_t> VmfMovie::Write(VmfDamage damage) const
{
    ByteWriter w;
    w.Text("VMF").U8(0).U8(1).U8(major).U16LE(minor).Zeros(36).F32LE(0.0f).F32LE(stageWidth).F32LE(0.0f);
    w.F32LE(stageHeight).U16LE(frameRate).U16LE(0).U16LE(nodes).U16LE(sprites).U32LE(0);
    VmfLayout layout;
    VmfWriteTimeline(w, root, 0, true, layout);
    if (indexBlock) {
        layout.index = w.Size();
        w.Text("XIXT").U32LE(uint32_t(index.size()));
        for (const VmfIndexEntry& e : index)
            w.U32LE(e.id).U32LE(e.number).U32LE(e.width).U32LE(e.height).U32LE(e.umin).U32LE(e.vmin).F32LE(e.umax).F32LE(e.vmax);
    }
    std::vector<uint8_t>& image = w.bytes;
    // Known only after the walk, so it is patched over the zero written at offset 62. Ids above
    // 0xFFFF are clamped to fit the field.
    VmfPatchU16(image, 62, highestCharacter ? *highestCharacter : uint16_t(std::min<uint32_t>(layout.highest, 0xFFFF)));
    // Version and magic are changed before the reseal, so the CRC matches and only the changed
    // field is wrong.
    if (damage == VmfDamage::kVersion)
        VmfPatchU16(image, 6, 7);
    if (damage == VmfDamage::kMagic)
        image[0] = 'X';
    ResealVmf(image);
    // The offsets below come from the walk, so the movie must contain what a damage targets: a
    // ShowFrame in the root, a nested sprite or an index block.
    auto patch32 = [&](size_t at, uint32_t v) {
        if (at && at + 4 <= image.size())
            w.PatchU32LE(at, v);
    };
    switch (damage) {
    case VmfDamage::kChecksum: image[10] ^= 0x40; break;
    // Cuts off the root End record and the last two bytes before it.
    case VmfDamage::kTruncated: image.resize(layout.rootEnd - 2); break;
    case VmfDamage::kTagSizeBelow8: patch32(layout.firstShowFrame + 4, 4); break;
    // The record starts after the header, so a size equal to the whole image must reach past its
    // end.
    case VmfDamage::kTagPastEnd: patch32(layout.firstShowFrame + 4, uint32_t(image.size())); break;
    case VmfDamage::kRootEndSize: patch32(layout.rootEnd + 4, 8); break;
    case VmfDamage::kSpriteEndSize: patch32(layout.firstSpriteEnd + 4, 0); break;
    case VmfDamage::kSpriteHeaderSmall: patch32(layout.firstSprite + 4, 20); break;
    case VmfDamage::kSpriteHeaderUnaligned:
        patch32(layout.firstSprite + 4, VmfReadU32(image, layout.firstSprite + 4) + 2);
        break;
    // The root timeline starts at 72 with its frame count at 12; its second frame offset, used
    // below, is at 24.
    case VmfDamage::kFrameTable: VmfPatchU16(image, 72 + 12, uint16_t(root.FrameCount() + 1)); break;
    case VmfDamage::kFrameOffset: patch32(72 + 24, VmfReadU32(image, 72 + 24) + 8); break;
    case VmfDamage::kSpan: patch32(layout.firstSprite + 16, VmfReadU32(image, layout.firstSprite + 16) + 4); break;
    case VmfDamage::kIndexIncomplete: patch32(layout.index + 4, VmfReadU32(image, layout.index + 4) + 1); break;
    // The index block is dropped first, so that the nine bytes directly follow the root End
    // record.
    case VmfDamage::kTrailingBytes:
        if (indexBlock)
            image.resize(layout.index);
        image.insert(image.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9});
        break;
    default: break;
    }
    return image;
}

void ResealVmf(std::vector<uint8_t>& image)
{
    // A shorter image has no complete CRC field and is left unchanged. The CRC covers the bytes
    // before its own field at 68, so resealing twice gives the same result.
    if (image.size() < 72)
        return;
    const uint32_t crc = VmfCrc32(image.data(), 68);
    for (int i = 0; i < 4; ++i)
        image[68 + i] = uint8_t(crc >> (8 * i));
}

std::vector<VmfDamage> AllVmfDamages()
{
    // kNone is left out. A new damage has to be added here by hand, as well as in Write and
    // VmfDamageName.
    return {VmfDamage::kMagic, VmfDamage::kChecksum, VmfDamage::kVersion, VmfDamage::kTruncated,
            VmfDamage::kTagSizeBelow8, VmfDamage::kTagPastEnd, VmfDamage::kRootEndSize, VmfDamage::kSpriteEndSize,
            VmfDamage::kSpriteHeaderSmall, VmfDamage::kSpriteHeaderUnaligned, VmfDamage::kFrameTable,
            VmfDamage::kFrameOffset, VmfDamage::kSpan, VmfDamage::kIndexIncomplete, VmfDamage::kTrailingBytes};
}

const char* VmfDamageName(VmfDamage damage)
{
    switch (damage) {
    case VmfDamage::kNone: return "none";
    case VmfDamage::kMagic: return "magic";
    case VmfDamage::kChecksum: return "checksum";
    case VmfDamage::kVersion: return "version";
    case VmfDamage::kTruncated: return "truncated";
    case VmfDamage::kTagSizeBelow8: return "tag size below 8";
    case VmfDamage::kTagPastEnd: return "tag past the end";
    case VmfDamage::kRootEndSize: return "root End size";
    case VmfDamage::kSpriteEndSize: return "sprite End size";
    case VmfDamage::kSpriteHeaderSmall: return "sprite header small";
    case VmfDamage::kSpriteHeaderUnaligned: return "sprite header unaligned";
    case VmfDamage::kFrameTable: return "frame table";
    case VmfDamage::kFrameOffset: return "frame offset";
    case VmfDamage::kSpan: return "span";
    case VmfDamage::kIndexIncomplete: return "index incomplete";
    case VmfDamage::kTrailingBytes: return "trailing bytes";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

std::vector<uint8_t> VmfActionBytes(std::initializer_list<uint8_t> bytes)
{
    std::vector<uint8_t> out(bytes);
    // Pads to an even length before the two closing zeros, so three bytes become six.
    if (out.size() % 2)
        out.push_back(0);
    out.push_back(0);
    out.push_back(0);
    return out;
}

} // namespace testsupport
