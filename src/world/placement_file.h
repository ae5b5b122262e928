#pragma once
// Placement files (".PMI"): compact lists of quantised placements, grouped by the object they
// place. A 464-byte header (u16 0, u16 6, ".PMI" at 12, the group count at 32, the lowest and
// highest height at 36 and 40) is followed by the groups: a 32-byte header (the key at 16, the
// record count at 24, the record data size n at 26, the kind at 30) and records spaced 32 + n
// rounded up to 16 bytes, of which the first 22 bytes are 16-bit words: x, height, z, three
// scales, three angles, the cell-tree node, and a grey byte; data a record hands on follows
// from its byte 32. Also the level's object bounds table ("PST") and the decomposition of a
// placement into rotation and scale for the physics props.
//
// Nothing here logs bad data: short or malformed parts are skipped.

#include "core/matrix44.h"
#include "core/vec4.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class PlacementFile {
public:
    static constexpr uint32_t kHeaderSize = 464;
    static constexpr uint32_t kGroupHeaderSize = 32;
    static constexpr uint32_t kDecodedBytes = 22;
    static constexpr uint32_t kExtraDataOffset = 32;
    // Group kinds: 0 and 2 place nothing, 3 and 4 hand data on (4: a road panel's text).
    static constexpr uint8_t kKindSkipped0 = 0;
    static constexpr uint8_t kKindSkipped2 = 2;
    static constexpr uint8_t kKindExtraData = 3;
    static constexpr uint8_t kKindPanelText = 4;
    // Node indices from here on belong to no cell-tree node.
    static constexpr uint16_t kNodeCount = 409;

    struct Header {
        uint32_t groupCount = 0;
        float minHeight = 0.0f, maxHeight = 0.0f;
        // Height of one step of the height word.
        float HeightStep() const { return (maxHeight - minHeight) / 65536.0f; }
    };

    struct Group {
        const uint8_t* header = nullptr;
        uint64_t key = 0;
        uint16_t count = 0;
        uint16_t dataSize = 0;
        uint8_t kind = 0;
        uint32_t stride = 0;

        const uint8_t* Record(uint32_t n) const { return header + kGroupHeaderSize + uint64_t(stride) * n; }
        bool IsSkipped() const { return kind == kKindSkipped0 || kind == kKindSkipped2; }
        bool HandsOnData() const { return kind == kKindExtraData || kind == kKindPanelText; }
    };

    struct Instance {
        Matrix44 matrix;
        uint32_t colour = 0; // (g, g, g, 255)
        uint16_t node = 0;
        float scale = 0.0f;   // the scale-y word
        float heading = 0.0f; // the Y angle
    };

    // False for data shorter than the header or failing its checks.
    static bool ReadHeader(const uint8_t* data, size_t size, Header* header);
    // Calls visit(group) for every group whose header lies inside the data, in file order,
    // until the group count or the data ends.
    template <class Visit>
    static void ForEachGroup(const uint8_t* data, size_t size, const Header& header, Visit visit);
    // Whether record n of the group may be read: its decoded words inside the data, and for a
    // group that hands data on, its whole data too (a panel text must end with a zero byte
    // within it). A record that may not ends its group.
    static bool RecordFits(const uint8_t* data, size_t size, const Group& group, uint32_t n);

    // Layer 0 scales uniformly by the scale-y word; layer 1 and actors per axis. The offset is
    // added to the translation (instance layers: the sector corner minus the origin).
    static void DecodeInstance(const uint8_t* record, uint32_t layer, float minHeight, float heightStep,
                               const Vec4& offset, Instance* out);
    // Absolute world matrix of an actor or spot: offset (corner x, 0, corner z).
    static void DecodeActor(Matrix44* out, const uint8_t* record, float minHeight, float heightStep, int32_t cornerX,
                            int32_t cornerZ);

    // Every record of every group not of kind 0 or 2 whose key the filter accepts, decoded as
    // an instance: visit(key, matrix).
    template <class Filter, class Visit>
    static void ForEachRecord(const uint8_t* data, size_t size, uint32_t layer, const Vec4& offset, Filter filter,
                              Visit visit);

    static uint16_t Word(const uint8_t* record, uint32_t offset)
    {
        return uint16_t(record[offset] | record[offset + 1] << 8);
    }
};

template <class Visit>
void PlacementFile::ForEachGroup(const uint8_t* data, size_t size, const Header& header, Visit visit)
{
    uint64_t at = kHeaderSize;
    for (uint32_t g = 0; g < header.groupCount && at + kGroupHeaderSize <= size; ++g) {
        Group group;
        group.header = data + at;
        uint64_t key = 0;
        for (int i = 7; i >= 0; --i)
            key = key << 8 | group.header[16 + i];
        group.key = key;
        group.count = Word(group.header, 24);
        group.dataSize = Word(group.header, 26);
        group.kind = group.header[30];
        group.stride = (uint32_t(group.dataSize) + 47u) & ~15u;
        visit(group);
        at += kGroupHeaderSize + uint64_t(group.stride) * group.count;
    }
}

template <class Filter, class Visit>
void PlacementFile::ForEachRecord(const uint8_t* data, size_t size, uint32_t layer, const Vec4& offset, Filter filter,
                                  Visit visit)
{
    Header header;
    if (!ReadHeader(data, size, &header))
        return;
    ForEachGroup(data, size, header, [&](const Group& group) {
        if (group.IsSkipped() || !filter(group.key))
            return;
        for (uint32_t n = 0; n < group.count && RecordFits(data, size, group, n); ++n) {
            Instance decoded;
            DecodeInstance(group.Record(n), layer, header.minHeight, header.HeightStep(), offset, &decoded);
            visit(group.key, decoded.matrix);
        }
    });
}

// The level's bounds of placed objects by hashcode: "PST" and a zero byte, the record count at
// 4, version 100 at 8, and from byte 16 one 32-byte record per object {hashcode, value, 4
// ignored bytes, a, b, c, d}, where (a, b, c) is the bounding centre and d its radius.
class ObjectBoundsTable {
public:
    static constexpr uint32_t kVersion = 100;
    static constexpr uint32_t kBuckets = 64;
    static constexpr uint32_t kHeaderSize = 16;
    static constexpr uint32_t kRecordSize = 32;

    struct Entry {
        uint64_t hashcode = 0;
        uint32_t value = 0;
        float horizontalRadius = 0.0f; // sqrt(a^2 + c^2)
        float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;
    };
    static_assert(sizeof(Entry) == 32, "a bounds entry is 32 bytes");

    // Builds from an entry of `size` bytes; a bad magic or version, no records, or records
    // that would pass the entry's end leave the table empty.
    void Build(const uint8_t* data, uint64_t size);
    // The entry of the hashcode, null when none; the last hit is kept.
    const Entry* Find(uint64_t hashcode) const;
    void Clear();
    size_t Size() const { return entries.size(); }
    static uint32_t BucketOf(uint64_t hashcode);

private:
    struct Bucket {
        uint32_t first = 0, count = 0;
    };
    std::vector<Entry> entries;
    Bucket buckets[kBuckets];
    mutable const Entry* cache = nullptr;
};

// All three components finite.
bool IsFiniteVector(const Vec4& v);
// A placement's rotation (rows X, Y, Z of unit length, no translation) and per-axis scale;
// an axis that does not come out finite gives the pure heading rotation and unit scale.
void DecomposePlacement(const Matrix44& matrix, float heading, Matrix44* rotation, Vec4* scale);
