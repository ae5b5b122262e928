#pragma once
// The movie generator's own reader and writer of user-interface movie images (.vmf), apart
// from the player's loader: a whole image becomes an editable tree of tags, and a tree
// becomes an image again with everything that follows from its content recomputed (the
// header CRC, every sprite's header size, frame count, span and frame offset table, every
// tag's size). Header fields, XIXT records and trailing bytes are carried through, so an
// image that parses without a warning is written back byte for byte.
//
// Layout (little-endian): a 72-byte header ("VMF" and a zero byte, version bytes, copied
// fields, the u16 character count at 62, the CRC of bytes 0-67 at 68), the root sprite at 72,
// then the "XIXT" block of 32-byte records. A sprite header is {u32 kind, u32 header size,
// u32 sprite id, u16 frame count, u16 depth count, u32 span, frame count + 1 u32 frame
// offsets}; other tags are {u32 code, u32 size with the 8-byte header, data}. Only sprites
// (39), ShowFrame (1) and End (0) shape the tree; every other tag is kept as opaque data.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Sprites are read to this many levels, the root being level 0: the player neither
// processes nor walks a sprite at a deeper level, and the reader recurses once per level.
constexpr int32_t kVMFMaxSpriteLevels = 32;
// The most frames the 16-bit frame count and its offset table can describe.
constexpr size_t kVMFMaxSpriteFrames = 0xFFFF;

// Tag codes that the reader and the editing know (the published SWF numbering).
enum : uint32_t {
    kVMFTagEnd = 0,
    kVMFTagShowFrame = 1,
    kVMFTagPlaceObject2 = 26,
    kVMFTagRemoveObject2 = 28,
    kVMFTagDefineSprite = 39,
    kVMFTagFrameLabel = 43,
};

struct VMFTag {
    uint32_t code = 0; // for the root: the kind word of its sprite header
    std::vector<uint8_t> data; // without the 8-byte tag header; empty for sprites
    uint32_t spriteId = 0;     // sprites only
    uint16_t depthCount = 0;   // sprites only
    std::vector<VMFTag> children; // sprites only: the tags in file order, without the End tag

    // The id of the character the tag defines: the first u16 of the data of the defining
    // codes (2, 7, 10, 11, 14, 20, 37, 46, 64), the sprite id of a sprite; false otherwise.
    bool GetCharacterId(uint32_t& id) const;
    // Appends the character id of every direct PlaceObject2 child that decodes and names a
    // character (file order, duplicates kept).
    void CollectPlacedCharacters(std::vector<uint16_t>& ids) const;
};

// Flag bits of a PlaceObject2 record.
enum : uint16_t {
    kVMFPlaceMove = 0x01,
    kVMFPlaceHasCharacter = 0x02,
    kVMFPlaceHasMatrix = 0x04,
    kVMFPlaceHasColorTransform = 0x08,
    kVMFPlaceHasRatio = 0x10,
    kVMFPlaceHasName = 0x20,
    kVMFPlaceHasClipDepth = 0x40,
    kVMFPlaceMatrixRotate = 0x80,
    kVMFPlaceMatrixScale = 0x100,
    kVMFPlaceMatrixTranslate = 0x200,
};

// The decoded data of a PlaceObject2 tag. Fields whose flag is clear keep their defaults;
// the flags alone decide what Write encodes.
struct VMFPlacement {
    uint16_t depth = 0;
    uint16_t flags = 0;
    uint16_t characterId = 0;
    float scaleX = 1.0f, scaleY = 1.0f;
    float rotateSkew0 = 0.0f, rotateSkew1 = 0.0f;
    float translateX = 0.0f, translateY = 0.0f;
    std::array<int16_t, 8> colorTransform{};
    uint16_t ratio = 0;
    uint16_t clipDepth = 0;
    std::string name;
    std::vector<uint8_t> rest; // every byte after the last decoded field, written back as it was

    // False when a flagged field runs past the data (a name needs its NUL inside it).
    bool Parse(const std::vector<uint8_t>& data);
    std::vector<uint8_t> Write() const;
};

using VMFIndexRecord = std::array<uint8_t, 32>;

struct VMFMovie {
    uint8_t byte4 = 0;
    uint8_t majorVersion = 2;
    uint16_t minorVersion = 8;
    uint32_t word8 = 0;
    std::array<uint8_t, 32> headerBlock{}; // offsets 12 to 43
    std::array<uint32_t, 4> headerWords{}; // offsets 44 to 59
    uint16_t u16At60 = 60;
    uint16_t characterCount = 0; // one more than the highest character id
    uint16_t u16At64 = 0;
    uint16_t u16At66 = 0;
    VMFTag root;
    std::vector<VMFIndexRecord> xixtRecords;
    std::vector<uint8_t> trailingBytes;
    std::string error;                 // why the last parse failed
    std::vector<std::string> warnings; // what the last parse found inconsistent

    // One more than the highest character id defined anywhere in the tree (0 when none).
    uint16_t NextFreeCharacterId() const;
};

// Parses a whole image into the movie (cleared first). False, with the movie's error set,
// when the image cannot be used; warnings never fail it.
bool ParseVMF(VMFMovie& movie, const uint8_t* bytes, size_t size);
// Parses the sprite at spriteOffset, `level` levels below the root, into out; endOffset
// receives the offset just past its End tag.
bool ParseVMFSprite(VMFMovie& movie, const uint8_t* bytes, size_t size, size_t spriteOffset, bool root,
                    VMFTag& out, size_t& endOffset, int32_t level = 0);

// The image of a tree; never fails.
std::vector<uint8_t> WriteVMF(const VMFMovie& movie);
// Appends a sprite (header, tags, End tag) with its framing computed.
void WriteVMFSprite(std::vector<uint8_t>& out, const VMFTag& sprite, bool root);

// The number of the sprite's ShowFrame children.
size_t CountFrames(const VMFTag& sprite);
// A FrameLabel tag: the name, then zero bytes up to a multiple of 4 (at least one).
VMFTag MakeFrameLabelTag(const std::string& name);
