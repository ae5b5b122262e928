#pragma once
// Reading a movie image in place: unaligned-safe little-endian loads, the view of one tag
// record that keeps every field read inside the record, and the framing check run once
// when a movie is bound.
//
// After the framing check has passed, every tag record of the stream lies inside the image
// with a size of at least 8 (sprite records: a consistent header, frame table and span), so
// the timeline may step from record to record by their sizes without further tests.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace flashimage {

inline uint16_t LoadU16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t LoadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline float LoadF32(const uint8_t* p)
{
    const uint32_t bits = LoadU32(p);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}
inline void StoreU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

constexpr uint32_t kHeaderSize = 72;
constexpr uint32_t kRootOffset = 72;
constexpr uint32_t kMagic = 0x464D56;      // "VMF\0"
constexpr uint32_t kIndexMagic = 0x54584958; // "XIXT" read as a little-endian word
constexpr uint32_t kIndexEntrySize = 32;
constexpr uint32_t kSpriteHeaderMin = 24;

// Tag ids the player reads.
enum : uint32_t {
    kTagEnd = 0,
    kTagShowFrame = 1,
    kTagShape = 2,
    kTagButton = 7,
    kTagBackground = 9,
    kTagFont = 10,
    kTagText = 11,
    kTagAction = 12,
    kTagSound = 14,
    kTagStartSound = 15,
    kTagBitmap = 20,
    kTagPlace = 26,
    kTagRemove = 28,
    kTagEditText = 37,
    kTagSprite = 39,
    kTagFrameLabel = 43,
    kTagMorphShape = 46,
    kTagMaterial = 64,
};

inline uint32_t TagId(const uint8_t* record)
{
    return LoadU32(record);
}
inline uint32_t TagSize(const uint8_t* record)
{
    return LoadU32(record + 4);
}

// One tag record: reads outside [0, size) give 0 (texts: the empty text), so a field that a
// short record lacks reads as absent instead of reaching into the next record.
struct Record {
    const uint8_t* data = nullptr;
    uint32_t size = 0;

    Record() = default;
    Record(const uint8_t* record, uint32_t recordSize) : data(record), size(recordSize) {}
    // The record's own extent: its size field, at least the 8-byte header.
    explicit Record(const uint8_t* record) : data(record), size(record ? TagSize(record) : 0)
    {
        if (record && size < 8)
            size = 8;
    }

    bool Has(uint32_t offset, uint32_t bytes) const { return data && offset <= size && bytes <= size - offset; }
    uint8_t U8(uint32_t offset) const { return Has(offset, 1) ? data[offset] : 0; }
    uint16_t U16(uint32_t offset) const { return Has(offset, 2) ? LoadU16(data + offset) : 0; }
    int16_t I16(uint32_t offset) const { return int16_t(U16(offset)); }
    uint32_t U32(uint32_t offset) const { return Has(offset, 4) ? LoadU32(data + offset) : 0; }
    int32_t I32(uint32_t offset) const { return int32_t(U32(offset)); }
    float F32(uint32_t offset, float otherwise = 0.0f) const { return Has(offset, 4) ? LoadF32(data + offset) : otherwise; }
    // Copies the NUL-terminated text at offset (cut at the record end and at capacity - 1)
    // and always terminates it; returns the length copied.
    size_t Text(uint32_t offset, char* out, size_t capacity) const;
};

// The framing of a movie image (sprite headers, tag sizes, End tags, frame tables, spans,
// bitmap index block). Fills the facts binding needs; on failure logs one line naming the
// offset and returns false.
struct Framing {
    uint32_t rootEnd = 0;      // offset of the root End tag
    uint32_t indexOffset = 0;  // offset of the bitmap index block, 0 when there is none
    uint32_t indexCount = 0;
    uint32_t shownFrames = 0;  // ShowFrame records of the whole stream, nested sprites included
};
bool CheckFraming(const uint8_t* image, uint32_t size, Framing& out);

} // namespace flashimage
