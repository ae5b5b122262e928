#pragma once
// Builds small synthetic movie images (.vmf): a header with its CRC, the root timeline and
// nested sprites with their frame tables and spans, character and placement records, and
// the bitmap index block. A movie takes a few lines:
//
//   VmfMovie movie;
//   movie.root.Shape({.id = 1, .bounds = {0, 200, 0, 100}}).Place({.depth = 1, .character = 1}).ShowFrame();
//   std::vector<uint8_t> image = movie.Write();
//
// Write can damage the framing on request, so that every refusal of the player is reachable.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct VmfMatrix {
    float sx = 1.0f, sy = 1.0f, r0 = 0.0f, r1 = 0.0f, tx = 0.0f, ty = 0.0f;
};

struct VmfColor {
    int16_t mult[4] = {256, 256, 256, 256};
    int16_t add[4] = {0, 0, 0, 0};
};

struct VmfBounds {
    float xmin = 0.0f, xmax = 0.0f, ymin = 0.0f, ymax = 0.0f;
};

// Parts of a placement's matrix.
enum : uint16_t {
    kVmfMatrixRotate = 1 << 7,
    kVmfMatrixScale = 1 << 8,
    kVmfMatrixTranslate = 1 << 9,
    kVmfMatrixAll = kVmfMatrixRotate | kVmfMatrixScale | kVmfMatrixTranslate,
};

// One place tag; the flags follow from the parts present. Every member has an initializer,
// so a designated initializer names only the parts a placement has.
struct VmfPlace {
    uint16_t depth = 1;
    std::optional<uint16_t> character{};
    bool move = false;
    std::optional<VmfMatrix> matrix{};
    uint16_t matrixParts = kVmfMatrixAll;
    std::optional<VmfColor> color{};
    std::optional<uint16_t> ratio{};
    std::optional<uint16_t> clipDepth{};
    std::optional<std::string> name{};
};

struct VmfFillStyle {
    uint32_t kind = 0;          // 64 repeating bitmap, 65 clipped bitmap, other: solid
    uint32_t colorOrBitmap = 0; // colour, or the bitmap character id
    VmfMatrix bitmapMatrix{};
};

struct VmfDrawCommand {
    uint32_t code = 8;          // 8 triangles, 9 line strip, 264 triangle strip, other: raw code
    uint16_t style = 1;         // 1-based fill style (8, 264)
    uint32_t color = 0;         // line colour (9)
    std::vector<std::array<int16_t, 2>> points; // 3T vertices for 8
    uint32_t jump = 0; // 3: the command it jumps to, as its offset in the stream
};

struct VmfShape {
    uint32_t id = 1;
    VmfBounds bounds;
    std::vector<VmfFillStyle> styles;
    std::vector<VmfDrawCommand> commands;
};

struct VmfGlyphQuad {
    float x0 = 0, y0 = 0, u0 = 0, v0 = 0, x1 = 0, y1 = 0, u1 = 0, v1 = 0;
};

struct VmfGlyph {
    uint32_t code = 'A';
    int32_t advance = 512;
    std::vector<VmfGlyphQuad> quads;
};

struct VmfFont {
    int16_t id = 1;
    uint32_t bitmap = 0; // character id of the glyph page
    int16_t ascent = 800;
    int16_t descent = 200;
    int16_t leading = 0;
    std::vector<VmfGlyph> glyphs;
};

struct VmfText {
    uint32_t id = 1;
    VmfBounds bounds;
    VmfMatrix matrix;
    std::vector<uint8_t> records = {0}; // the byte-packed text record stream
};

struct VmfEditText {
    uint16_t id = 1;
    VmfBounds bounds;
    uint16_t font = 0;
    uint16_t fontHeight = 1024;
    uint32_t color = 0xFFFFFFFF;
    int16_t left = 0;
    uint16_t rightMargin = 0;
    uint16_t top = 0;
    uint16_t lineSpacing = 0;
    uint16_t fontWidth = 1024;
    uint8_t flags = 0; // bits 0-1 alignment, 2 word wrap, 4 never takes focus, 5 password
    uint16_t maxLength = 16;
    std::string variable;
    std::string initialText;
};

struct VmfButtonCondition {
    uint16_t conditions = 0;
    std::vector<uint8_t> actions = {0, 0}; // raw action bytes
};

struct VmfButton {
    uint32_t id = 1;
    uint8_t flags = 0; // bit 0: menu-style tracking
    uint32_t hitShape = 0;
    VmfMatrix hitMatrix;
    std::vector<VmfButtonCondition> conditions;
};

struct VmfBitmap {
    uint32_t id = 1;
    uint32_t width = 0, height = 0, umin = 0, vmin = 0;
    float umax = 0.0f, vmax = 0.0f;
};

struct VmfIndexEntry {
    uint32_t id = 1;
    uint32_t number = 0;
    uint32_t width = 0, height = 0, umin = 0, vmin = 0;
    float umax = 0.0f, vmax = 0.0f;
};

class VmfTimeline {
public:
    uint16_t depthCount = 16;

    // A record with any id: payload is everything after the 8-byte header, written as given
    // (no padding, so the records after it may lie at any alignment).
    VmfTimeline& Raw(uint32_t tag, std::vector<uint8_t> payload);
    VmfTimeline& ShowFrame();
    VmfTimeline& Place(const VmfPlace& place);
    VmfTimeline& Remove(uint16_t depth);
    VmfTimeline& Label(const std::string& label);
    VmfTimeline& Action(std::vector<uint8_t> actions = {0, 0});
    VmfTimeline& Background(uint32_t color);
    VmfTimeline& StartSound();
    VmfTimeline& Shape(const VmfShape& shape);
    VmfTimeline& Font(const VmfFont& font);
    VmfTimeline& Text(const VmfText& text);
    VmfTimeline& EditText(const VmfEditText& field);
    VmfTimeline& Button(const VmfButton& button);
    VmfTimeline& Bitmap(const VmfBitmap& bitmap);
    VmfTimeline& Material(uint32_t id, const std::string& hashcode);
    VmfTimeline& Sound(uint32_t id);
    VmfTimeline& Sprite(uint32_t id, const VmfTimeline& child);

    // ShowFrame tags at this level.
    uint16_t FrameCount() const;

    struct Item {
        enum Kind { kRecord, kPlace, kSprite } kind = kRecord;
        uint32_t tag = 0;
        std::vector<uint8_t> payload;
        bool pad = true;
        uint32_t character = 0; // defined character id (for the dictionary size), 0 = none
        bool defines = false;
        VmfPlace place;
        std::shared_ptr<VmfTimeline> child;
    };
    std::vector<Item> items;

private:
    VmfTimeline& Record(uint32_t tag, std::vector<uint8_t> payload, std::optional<uint32_t> defines = std::nullopt);
};

enum class VmfDamage {
    kNone,
    kMagic,
    kChecksum,         // a header byte changed after the CRC was written
    kVersion,          // 2.7 with a correct CRC
    kTruncated,        // the image ends inside the tag stream
    kTagSizeBelow8,    // the first ShowFrame of the root
    kTagPastEnd,       // the first ShowFrame of the root
    kRootEndSize,      // root End size 8
    kSpriteEndSize,    // the first nested sprite's End size 0
    kSpriteHeaderSmall,      // the first nested sprite's header size 20
    kSpriteHeaderUnaligned,  // the first nested sprite's header size + 2
    kFrameTable,       // the root's frame count one above its table
    kFrameOffset,      // the root's second frame offset moved
    kSpan,             // the first nested sprite's span one word too long
    kIndexIncomplete,  // the bitmap index count one above its entries
    kTrailingBytes,    // bytes after the root End tag that are no index block
};

// Every damage Write offers (for tests and seeds).
std::vector<VmfDamage> AllVmfDamages();
const char* VmfDamageName(VmfDamage damage);

struct VmfMovie {
    float stageWidth = 12800.0f;  // twips
    float stageHeight = 9600.0f;
    uint16_t frameRate = 30;
    std::optional<uint16_t> highestCharacter; // default: the highest id defined
    uint16_t nodes = 64;
    uint16_t sprites = 32;
    uint8_t major = 2;
    uint16_t minor = 8;
    VmfTimeline root;
    bool indexBlock = true;
    std::vector<VmfIndexEntry> index;

    std::vector<uint8_t> Write(VmfDamage damage = VmfDamage::kNone) const;
};

// Recomputes the header CRC (bytes 0 to 67) of an image of at least 72 bytes.
void ResealVmf(std::vector<uint8_t>& image);

// A short action stream: the given bytes, ended by code 0.
std::vector<uint8_t> VmfActionBytes(std::initializer_list<uint8_t> bytes);

} // namespace testsupport
