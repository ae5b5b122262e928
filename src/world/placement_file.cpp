/*
 * Turns quantised placement records into matrices, indexes the level's object bounds by hashcode
 * and splits a placement into rotation and scale. The decoders read their record without any
 * bounds check, so ReadHeader and RecordFits must have accepted the data first. The bounds table
 * is built in one go and then only searched, through a small bucket index and a one-entry cache.
 */
#include "world/placement_file.h"

#include <cmath>
#include <cstring>

namespace {

// A full turn is 65536 steps, so the word 16384 is a quarter turn.
constexpr float kPlacementAngleStep = 6.2831853071795864769f / 65536.0f;
// The word 16384 is scale 1, and the largest word, 65535, stays just below 4.
constexpr float kPlacementScaleStep = 1.0f / 16384.0f;

uint32_t ReadU32At(const uint8_t* p)
{
    uint32_t v;
    // Copying the bytes avoids an unaligned read, since the fields may lie at any address.
    std::memcpy(&v, p, sizeof v);
    return v;
}

float ReadF32At(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The placement matrix without its translation: scale, then the X, Z and Y rotations.
Matrix44 PlacementRotation(const uint8_t* record, bool uniform)
{
    using W = PlacementFile;
    const float sy = float(W::Word(record, 8)) * kPlacementScaleStep;
    const float sx = uniform ? sy : float(W::Word(record, 6)) * kPlacementScaleStep;
    const float sz = uniform ? sy : float(W::Word(record, 10)) * kPlacementScaleStep;
    Matrix44 m;
    m.row[0] = {sx, 0.0f, 0.0f, 0.0f};
    m.row[1] = {0.0f, sy, 0.0f, 0.0f};
    m.row[2] = {0.0f, 0.0f, sz, 0.0f};
    // Rotations do not commute, so this order is part of the format. The words are not stored in
    // that order: X is at 12, Y at 14 and Z at 16.
    RotateX(m, float(W::Word(record, 12)) * kPlacementAngleStep);
    RotateZ(m, float(W::Word(record, 16)) * kPlacementAngleStep);
    RotateY(m, float(W::Word(record, 14)) * kPlacementAngleStep);
    return m;
}

Vec4 PlacementLocal(const uint8_t* record, float minHeight, float heightStep)
{
    using W = PlacementFile;
    // Horizontal steps are 1/64 unit from -128: the word 0 gives -128 and 8192 gives 0. The height
    // counts up from the file's lowest height.
    return {float(W::Word(record, 0)) / 64.0f - 128.0f, float(W::Word(record, 2)) * heightStep + minHeight,
            float(W::Word(record, 4)) / 64.0f - 128.0f, 1.0f};
}

Vec4 CrossAxes(const Vec4& a, const Vec4& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

// Unit length; a vector of zero length stays as it is.
Vec4 NormalisedAxis(Vec4 v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (length > 0.0f) {
        v.x /= length;
        v.y /= length;
        v.z /= length;
    }
    v.w = 0.0f;
    return v;
}

float DotAxes(const Vec4& a, const Vec4& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

} // namespace

bool PlacementFile::ReadHeader(const uint8_t* data, size_t size, Header* header)
{
    // The size is tested before any field is read, so short data fails without being touched.
    if (!data || size < kHeaderSize || Word(data, 0) != 0 || Word(data, 2) != 6 || std::memcmp(data + 12, ".PMI", 4) != 0)
        return false;
    header->groupCount = ReadU32At(data + 32);
    header->minHeight = ReadF32At(data + 36);
    header->maxHeight = ReadF32At(data + 40);
    return true;
}

bool PlacementFile::RecordFits(const uint8_t* data, size_t size, const Group& group, uint32_t n)
{
    const uint64_t at = uint64_t(group.Record(n) - data);
    // Only the decoded bytes must fit, not the whole stride, so a last record without its padding
    // is still accepted.
    if (at + kDecodedBytes > size)
        return false;
    if (!group.HandsOnData())
        return true;
    if (at + kExtraDataOffset + group.dataSize > size)
        return false;
    // The zero byte must lie within the record's data, so that reading the text as a C string
    // stops there. A data size of 0 therefore always fails.
    if (group.kind == kKindPanelText)
        return std::memchr(group.Record(n) + kExtraDataOffset, 0, group.dataSize) != nullptr;
    return true;
}

void PlacementFile::DecodeInstance(const uint8_t* record, uint32_t layer, float minHeight, float heightStep,
                                   const Vec4& offset, Instance* out)
{
    out->matrix = PlacementRotation(record, layer == 0);
    const Vec4 local = PlacementLocal(record, minHeight, heightStep);
    out->matrix.row[3] = {local.x + offset.x, local.y + offset.y, local.z + offset.z, 1.0f};
    const uint32_t grey = record[20];
    // The grey byte fills three channels under full alpha: 0x80 gives 0xFF808080.
    out->colour = grey | grey << 8 | grey << 16 | 0xFF000000u;
    out->node = Word(record, 18);
    // The Y scale stands for the whole instance, even in a layer whose axes scale differently.
    out->scale = float(Word(record, 8)) * kPlacementScaleStep;
    out->heading = float(Word(record, 14)) * kPlacementAngleStep;
}

void PlacementFile::DecodeActor(Matrix44* out, const uint8_t* record, float minHeight, float heightStep,
                                int32_t cornerX, int32_t cornerZ)
{
    *out = PlacementRotation(record, false);
    const Vec4 local = PlacementLocal(record, minHeight, heightStep);
    // The sector corner shifts only x and z; the height is already absolute.
    out->row[3] = {local.x + float(cornerX), local.y, local.z + float(cornerZ), 1.0f};
}

// ---- ObjectBoundsTable

uint32_t ObjectBoundsTable::BucketOf(uint64_t hashcode)
{
    // Folds 64 bits to 32, to 16 and then to the bucket bits. 0x0000000100010203 gives h
    // 0x00010204, f 0x0205 and, after adding 2 and masking, bucket 7. The mask needs kBuckets to
    // be a power of two.
    const uint32_t h = uint32_t(hashcode) + uint32_t(hashcode >> 32);
    const uint32_t f = (h >> 16) + (h & 0xFFFFu);
    return (f + (f >> 8)) & (kBuckets - 1);
}

void ObjectBoundsTable::Clear()
{
    entries.clear();
    for (Bucket& bucket : buckets)
        bucket = Bucket();
    // The cache points into entries, so it must not outlive them.
    cache = nullptr;
}

void ObjectBoundsTable::Build(const uint8_t* data, uint64_t size)
{
    Clear();
    if (!data || size < kHeaderSize || std::memcmp(data, "PST", 4) != 0 || ReadU32At(data + 8) != kVersion)
        return;
    const uint32_t count = ReadU32At(data + 4);
    // The count comes from the file: its records must lie inside the entry.
    if (!count || uint64_t(kHeaderSize) + uint64_t(kRecordSize) * count > size)
        return;
    const uint8_t* records = data + kHeaderSize;
    uint32_t filled[kBuckets] = {};
    // A counting sort: this pass counts each bucket's records, the next turns the counts into
    // start positions and the last places the entries.
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t hashcode;
        std::memcpy(&hashcode, records + uint64_t(i) * kRecordSize, sizeof hashcode);
        ++buckets[BucketOf(hashcode)].count;
    }
    // Counts of 2, 0 and 3 give the starts 0, 2 and 2.
    uint32_t first = 0;
    for (Bucket& bucket : buckets) {
        bucket.first = first;
        first += bucket.count;
    }
    entries.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* r = records + uint64_t(i) * kRecordSize;
        Entry e;
        std::memcpy(&e.hashcode, r, sizeof e.hashcode);
        e.value = ReadU32At(r + 8);
        e.a = ReadF32At(r + 16);
        e.b = ReadF32At(r + 20);
        e.c = ReadF32At(r + 24);
        e.d = ReadF32At(r + 28);
        e.horizontalRadius = std::sqrt(e.a * e.a + e.c * e.c);
        const uint32_t b = BucketOf(e.hashcode);
        // Entries of a bucket keep their file order, so of two records with the same hashcode Find
        // returns the earlier one.
        entries[buckets[b].first + filled[b]++] = e;
    }
}

const ObjectBoundsTable::Entry* ObjectBoundsTable::Find(uint64_t hashcode) const
{
    if (entries.empty())
        return nullptr;
    // Repeated lookups of one object skip the bucket scan. Even this const method writes the
    // cache, so concurrent calls on one table need outside locking.
    if (cache && cache->hashcode == hashcode)
        return cache;
    const Bucket& bucket = buckets[BucketOf(hashcode)];
    for (uint32_t i = 0; i < bucket.count; ++i) {
        const Entry& e = entries[bucket.first + i];
        if (e.hashcode == hashcode) {
            cache = &e;
            return cache;
        }
    }
    return nullptr;
}

// ---- decomposition

bool IsFiniteVector(const Vec4& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Y keeps its direction, X is made perpendicular to Y and row 2, and Z to both, which removes any
// skew. Row 0 takes no part in the rotation, only in the scale, where each row is projected on its
// new axis: a mirrored row 0 of (-2, 0, 0) beside unit Y and Z rows gives the scale -2, 1, 1.
void DecomposePlacement(const Matrix44& matrix, float heading, Matrix44* rotation, Vec4* scale)
{
    const Vec4 y = NormalisedAxis(matrix.row[1]);
    const Vec4 x = NormalisedAxis(CrossAxes(y, matrix.row[2]));
    const Vec4 z = NormalisedAxis(CrossAxes(x, y));
    // NaN or infinite input survives the normalising as a non-finite component and is caught here,
    // before it can reach the outputs.
    if (!IsFiniteVector(x) || !IsFiniteVector(y) || !IsFiniteVector(z)) {
        MatrixFromHeading(*rotation, heading);
        *scale = {1.0f, 1.0f, 1.0f, 0.0f};
        return;
    }
    rotation->row[0] = x;
    rotation->row[1] = y;
    rotation->row[2] = z;
    rotation->row[3] = {0.0f, 0.0f, 0.0f, 1.0f};
    *scale = {DotAxes(x, matrix.row[0]), DotAxes(y, matrix.row[1]), DotAxes(z, matrix.row[2]), 0.0f};
}
