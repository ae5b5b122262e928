// Validation, opening, reset, wind node, table bytes and the per-frame parameter pass of a
// particle-system image copy.

#include "render/particles/prt_view.h"

#include "core/rand15.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace prt {

// The generator is built on the first call and then shared by all callers, so the numbers one
// caller gets depend on how many draws came before. Opening an image draws from it for emitters
// whose group has a zero seed.
Rand15& ParticleRandom()
{
    static Rand15 generator;
    return generator;
}

namespace {

// Byte range [offset, offset + bytes) inside an image of `size` bytes (64-bit arithmetic).
bool PrtInside(uint64_t offset, uint64_t bytes, uint64_t size)
{
    // The first test guards the subtraction, which would wrap for an offset past the end; adding
    // offset and bytes instead could wrap too. With size 100, offset 96 and 8 bytes, 8 <= 4 fails;
    // offset 100 with 0 bytes passes.
    return offset <= size && bytes <= size - offset;
}

int32_t PrtNonNegative(int32_t v)
{
    return v > 0 ? v : 0;
}

// Reads of the read-only validation, bounds already known.
uint32_t PrtReadU32(const uint8_t* image, uint64_t at)
{
    return LoadUnaligned<uint32_t>(image + at);
}

int32_t PrtReadI32(const uint8_t* image, uint64_t at)
{
    return LoadUnaligned<int32_t>(image + at);
}

// Cells of a cell grid (n per axis); a count that cannot fit any image counts as too many.
uint64_t PrtCellCount(const uint8_t* image, uint64_t cellGrid)
{
    const int32_t n = PrtReadI32(image, cellGrid + kCellGridCount);
    if (n <= 0)
        return 0;
    // The cube of an arbitrary 32-bit count can overflow 64 bits, so large counts are cut off
    // first. At the limit, 2048 cubed is 2^33, which still leaves room for the multiplication by
    // the cell size in the callers.
    if (n > 2048)
        return UINT32_MAX;
    return uint64_t(n) * uint64_t(n) * uint64_t(n);
}

// headerField is where the header keeps the table's image offset; the two record counts follow it
// at +4 and +8.
struct PrtTableShape {
    uint32_t headerField;
    uint32_t recordSize;
};

// The position of a table in this array is added to PrtRegionKind::kTable, so the array must stay
// shorter than the 32 values reserved there.
constexpr PrtTableShape kPrtCountedTables[] = {
    {kHGroups, kGroupSize}, {kHEmitters, kNodeSize}, {kHForces, kNodeSize},
    {kHLinks, kLinkSize},   {kHRecords, kRecordSize},
};

// Records of a counted table that any walk may visit: the larger of its two counts.
uint64_t PrtTableRecords(const uint8_t* image, uint32_t headerField)
{
    const uint8_t* h = image + kHeaderStart;
    // Some walks in this class run to the first count (Reset) and others to the second (Open), so
    // bounds must hold for both. Counts of 3 and 5 give 5, and a negative count gives 0.
    const int32_t a = PrtNonNegative(LoadUnaligned<int32_t>(h + headerField + 4));
    const int32_t b = PrtNonNegative(LoadUnaligned<int32_t>(h + headerField + 8));
    return uint64_t(a > b ? a : b);
}

// A list of u32 entries (count A, count B, offset at `at`) inside the image.
bool PrtListInside(const uint8_t* image, uint64_t size, uint64_t at)
{
    const int32_t a = PrtNonNegative(PrtReadI32(image, at));
    const int32_t b = PrtNonNegative(PrtReadI32(image, at + 4));
    const uint32_t offset = PrtReadU32(image, at + 8);
    // Unlike the header tables, a list stores its two counts before its offset. Offset 0 means
    // there is no list, whatever the counts say.
    return offset == 0 || PrtInside(offset, uint64_t(a > b ? a : b) * 4, size);
}


// What a region of the image holds; identical ranges are one region only when they hold the
// same kind of thing (a grid, or a list, shared by two groups).
enum class PrtRegionKind : uint8_t {
    kHeader,
    kParticles,
    kVelocities,
    kPositions,
    kTable, // + the table's index in kPrtCountedTables
    // Each of a group's four lists has its own number, kGroupList + 0 to + 3, which is why the
    // next kind starts at + 4. An emitter list and a force list on the same bytes therefore count
    // as an overlap.
    kGroupList = kTable + 32, // + the list's index
    kGridDescriptor = kGroupList + 4,
    kGridCells,
    kGridSprings,
    kCellGrid,
    kCellSlots,
    kLinkNodes,
};

// A half-open range [first, second) of image bytes. Ordering by start, then end, then kind puts
// identical regions next to each other, which the duplicate test after the sort relies on.
struct PrtRegion {
    uint64_t first, second;
    uint32_t kind;
    bool operator<(const PrtRegion& o) const
    {
        return first != o.first ? first < o.first : second != o.second ? second < o.second : kind < o.kind;
    }
};

// The image is written in place while it runs (particles, nodes, groups, grid cursors): the
// header, the tables, the lists and the grids must not overlap, or a write into one would
// change the offsets and counts that the walks of another follow. Two groups may share a grid
// or a list: identical ranges of the same kind are one region, of two kinds they overlap.
bool PrtRegionsApart(const uint8_t* image)
{
    std::vector<PrtRegion> regions;
    // Absent parts (offset 0) and empty ones are dropped here, so the walks below can pass on
    // whatever they read without testing it.
    auto add = [&regions](uint64_t offset, uint64_t bytes, PrtRegionKind kind, uint32_t index = 0) {
        if (offset && bytes)
            regions.push_back({offset, offset + bytes, uint32_t(kind) + index});
    };
    // The region starts at 0 rather than at the header, so nothing may lie over the frame fields
    // in front of it either.
    regions.push_back({0, kHeaderStart + kHeaderSize, uint32_t(PrtRegionKind::kHeader)});
    const uint8_t* h = image + kHeaderStart;
    const uint64_t particles = uint64_t(PrtNonNegative(LoadUnaligned<int32_t>(h + kHParticleCount)));
    add(LoadUnaligned<uint32_t>(h + kHParticles), particles * kParticleSize, PrtRegionKind::kParticles);
    add(LoadUnaligned<uint32_t>(h + kHVelocities), particles * kVelocitySize, PrtRegionKind::kVelocities);
    add(LoadUnaligned<uint32_t>(h + kHPositions), particles * kPositionSize, PrtRegionKind::kPositions);
    uint32_t table = 0;
    for (const PrtTableShape& t : kPrtCountedTables)
        add(LoadUnaligned<uint32_t>(h + t.headerField), PrtTableRecords(image, t.headerField) * t.recordSize,
            PrtRegionKind::kTable, table++);
    const uint32_t groups = LoadUnaligned<uint32_t>(h + kHGroups);
    for (uint64_t i = 0; groups && i < PrtTableRecords(image, kHGroups); ++i) {
        const uint64_t g = groups + i * kGroupSize;
        uint32_t listIndex = 0;
        for (uint32_t list : {kGEmitterList, kGForceList, kGLinkList, kGRecordList}) {
            const int32_t a = PrtNonNegative(PrtReadI32(image, g + list));
            const int32_t b = PrtNonNegative(PrtReadI32(image, g + list + 4));
            add(PrtReadU32(image, g + list + 8), uint64_t(a > b ? a : b) * 4, PrtRegionKind::kGroupList, listIndex++);
        }
        const uint8_t mode = image[g + kGMode];
        const uint32_t grid = PrtReadU32(image, g + kGGrid);
        // The grid field counts as an offset only in modes 2 and 3; in other modes it is ignored,
        // here as in Validate.
        if ((mode != 2 && mode != 3) || !grid)
            continue;
        add(grid, kGridDescriptorSize, PrtRegionKind::kGridDescriptor);
        if (mode == 3) {
            const uint64_t cells = uint64_t(PrtNonNegative(PrtReadI32(image, grid + kGridColumns))) *
                                   uint64_t(PrtNonNegative(PrtReadI32(image, grid + kGridRows)));
            add(PrtReadU32(image, grid + kGridCells), cells * 4, PrtRegionKind::kGridCells);
            add(PrtReadU32(image, grid + kGridSprings), cells * kSpringSize, PrtRegionKind::kGridSprings);
        } else {
            const uint32_t cellGrid = PrtReadU32(image, grid + kGridCellGrid);
            const uint64_t cells = cellGrid ? PrtCellCount(image, cellGrid) : 0;
            // The grid's own fields and its cell records both start at cellGrid, so they form one
            // region as long as the larger of the two. A grid without cells still reserves its
            // fields.
            add(cellGrid, std::max<uint64_t>(kCellGridOrigin + 12, cells * kCellSize), PrtRegionKind::kCellGrid);
            for (uint64_t c = 0; c < cells; ++c) {
                const uint64_t cell = cellGrid + c * kCellSize;
                add(PrtReadU32(image, cell + kCellSlotList),
                    uint64_t(PrtNonNegative(PrtReadI32(image, cell + kCellSlotCount))) * 4, PrtRegionKind::kCellSlots);
            }
        }
    }
    const uint32_t links = LoadUnaligned<uint32_t>(h + kHLinks);
    for (uint64_t i = 0; links && i < PrtTableRecords(image, kHLinks); ++i) {
        const uint64_t link = links + i * kLinkSize;
        add(PrtReadU32(image, link + kLNodeList), uint64_t(PrtNonNegative(PrtReadI32(image, link + kLNodeCount))) * 4,
            PrtRegionKind::kLinkNodes);
    }
    // After sorting, one sweep is enough: `end` is the furthest byte taken so far, and a region
    // starting before it overlaps an earlier one. Regions that merely touch pass: [100, 200)
    // followed by [200, 240) is accepted, while [100, 200) followed by [150, 160) is refused.
    std::sort(regions.begin(), regions.end());
    uint64_t end = 0;
    for (size_t i = 0; i < regions.size(); ++i) {
        const bool sameRange = i && regions[i].first == regions[i - 1].first && regions[i].second == regions[i - 1].second;
        // A repeat of the same range and kind is shared data and is skipped. The same range with
        // another kind goes on to the next test and fails there, since `end` already lies beyond
        // its start.
        if (sameRange && regions[i].kind == regions[i - 1].kind)
            continue;
        if (regions[i].first < end)
            return false;
        end = std::max(end, regions[i].second);
    }
    return true;
}

} // namespace

int32_t PrtRound(float v)
{
    // nearbyint follows the current rounding mode; in the default mode ties go to the even number,
    // so 2.5 gives 2 and 3.5 gives 4.
    const float r = std::nearbyint(v);
    // Converting a float outside the int32 range is undefined, so such values and NaN give
    // INT32_MIN. Both comparisons are false for NaN, and the two limits are exact as floats.
    return (r > -2147483648.0f && r < 2147483648.0f) ? int32_t(r) : INT32_MIN;
}

uint8_t PrtColourByte(float x)
{
    // Scales 0..1 to 0..255, clamps, and rounds to nearest by adding a half before truncation: 0.5
    // becomes 127.5, then 128.
    const float v = x * 255.0f;
    if (v <= 0.0f)
        return 0;
    if (v >= 255.0f)
        return 255;
    // NaN fails both clamps above and would reach the integer conversion, which is undefined for
    // it; it gives 0 instead.
    if (!(v == v))
        return 0;
    return uint8_t(v + 0.5f);
}

// Checks the image without changing it. The order matters: each step proves the bounds that the
// reads of the next one need, from frame to header, to tables, to the lists and grids named by
// table records. An offset of 0 generally means that the part is absent and is accepted.
bool PrtView::Validate(const uint8_t* image, uint64_t size)
{
    if (!image || size < kHeaderStart)
        return false;
    if (PrtReadU32(image, kFrameMagic) != kPrtTag || PrtReadU32(image, kFrameSectionTag) != kPrtTag ||
        LoadUnaligned<uint16_t>(image + kFrameVersion) != kPrtVersion)
        return false;
    // Held in 64 bits so that adding 24 cannot wrap. Those 24 bytes cover the fields read next,
    // the last being two bytes at s + 22.
    const uint64_t s = PrtReadU32(image, kFrameSectionSize);
    if (s + 24 > size)
        return false;
    if (LoadUnaligned<uint16_t>(image + s + 20) != 1 || LoadUnaligned<uint16_t>(image + s + 22) != 0 ||
        PrtReadU32(image, s + 16) != kMatTag)
        return false;

    // Everything below is read in place by the later operations, so it must lie inside.
    if (!PrtInside(kHeaderStart, kHeaderSize, size))
        return false;
    const uint8_t* h = image + kHeaderStart;
    const uint64_t particles = uint64_t(PrtNonNegative(LoadUnaligned<int32_t>(h + kHParticleCount)));
    const struct {
        uint32_t field;
        uint32_t recordSize;
    } perParticle[] = {{kHParticles, kParticleSize}, {kHVelocities, kVelocitySize}, {kHPositions, kPositionSize}};
    for (const auto& t : perParticle) {
        const uint32_t offset = LoadUnaligned<uint32_t>(h + t.field);
        if (offset && !PrtInside(offset, particles * t.recordSize, size))
            return false;
    }
    // All counted tables are checked before any record is read, because the loops below walk
    // groups, forces and links up to the same larger count.
    for (const PrtTableShape& t : kPrtCountedTables) {
        const uint32_t offset = LoadUnaligned<uint32_t>(h + t.headerField);
        if (offset && !PrtInside(offset, PrtTableRecords(image, t.headerField) * t.recordSize, size))
            return false;
    }

    const uint32_t groups = LoadUnaligned<uint32_t>(h + kHGroups);
    for (uint64_t i = 0; groups && i < PrtTableRecords(image, kHGroups); ++i) {
        const uint64_t g = groups + i * kGroupSize;
        for (uint32_t list : {kGEmitterList, kGForceList, kGLinkList, kGRecordList})
            if (!PrtListInside(image, size, g + list))
                return false;
        const uint8_t mode = image[g + kGMode];
        const uint32_t grid = PrtReadU32(image, g + kGGrid);
        if ((mode == 2 || mode == 3) && grid) {
            if (!PrtInside(grid, kGridDescriptorSize, size))
                return false;
            if (mode == 3) {
                const int64_t cells = int64_t(PrtNonNegative(PrtReadI32(image, grid + kGridColumns))) *
                                      PrtNonNegative(PrtReadI32(image, grid + kGridRows));
                const uint32_t cellTable = PrtReadU32(image, grid + kGridCells);
                const uint32_t springs = PrtReadU32(image, grid + kGridSprings);
                if ((cellTable && !PrtInside(cellTable, uint64_t(cells) * 4, size)) ||
                    (springs && !PrtInside(springs, uint64_t(cells) * kSpringSize, size)))
                    return false;
            } else {
                const uint32_t cellGrid = PrtReadU32(image, grid + kGridCellGrid);
                // The fixed fields must be inside before PrtCellCount may read the count among
                // them; only then can the extent of the cells be worked out and checked.
                if (cellGrid && !PrtInside(cellGrid, kCellGridOrigin + 12, size))
                    return false;
                // Registration writes into the slot lists of the cells: all of them lie inside.
                const uint64_t cells = cellGrid ? PrtCellCount(image, cellGrid) : 0;
                if (cells && !PrtInside(cellGrid, cells * kCellSize, size))
                    return false;
                for (uint64_t c = 0; c < cells; ++c) {
                    const uint64_t cell = cellGrid + c * kCellSize;
                    const uint32_t list = PrtReadU32(image, cell + kCellSlotList);
                    const int32_t slots = PrtNonNegative(PrtReadI32(image, cell + kCellSlotCount));
                    if (list && !PrtInside(list, uint64_t(slots) * 4, size))
                        return false;
                }
            }
        }
    }

    const uint32_t forces = LoadUnaligned<uint32_t>(h + kHForces);
    for (uint64_t i = 0; forces && i < PrtTableRecords(image, kHForces); ++i) {
        const uint64_t node = forces + i * kNodeSize;
        // Curve entries are looked at only in force nodes that carry the curve flag; in other
        // nodes those bytes are not checked.
        if (!(LoadUnaligned<uint16_t>(image + node + kFFlags) & kForceCurves))
            continue;
        const int32_t curves = PrtReadI32(image, node + kFCurveCount);
        for (int32_t k = 0; k < curves && k < int32_t(kMaxCurves); ++k) {
            // A curve entry takes 16 bytes: flags at +0, target at +8, samples at +12. The target
            // is an offset within a particle record and is checked against kParticleSize, for one
            // byte or four depending on the flag; the samples are an offset in the image.
            const uint64_t entry = node + kFCurves + 16u * uint32_t(k);
            const uint32_t flags = PrtReadU32(image, entry);
            const uint32_t target = PrtReadU32(image, entry + 8);
            const uint32_t samples = PrtReadU32(image, entry + 12);
            if (!PrtInside(target, (flags & kCurveByteTarget) ? 1 : 4, kParticleSize) ||
                !PrtInside(samples, kCurveSamples * 4, size))
                return false;
        }
    }

    const uint32_t links = LoadUnaligned<uint32_t>(h + kHLinks);
    for (uint64_t i = 0; links && i < PrtTableRecords(image, kHLinks); ++i) {
        const uint64_t link = links + i * kLinkSize;
        const uint32_t list = PrtReadU32(image, link + kLNodeList);
        const int32_t count = PrtNonNegative(PrtReadI32(image, link + kLNodeCount));
        if (list && !PrtInside(list, uint64_t(count) * 4, size))
            return false;
    }
    // Must come last: it follows the same offsets and counts again without bounds tests of its
    // own.
    return PrtRegionsApart(image);
}

// Limits the stored count to 0..kMaxGroupParticles, so a negative or oversized count in the group
// never reaches the caller.
uint32_t PrtView::GroupParticles(uint32_t group) const
{
    const int32_t count = I32(group + kGCount);
    if (count <= 0)
        return 0;
    return count < int32_t(kMaxGroupParticles) ? uint32_t(count) : kMaxGroupParticles;
}

bool PrtView::IsParticleOffset(uint32_t offset) const
{
    const uint32_t table = HeaderU32(kHParticles);
    const int32_t count = HeaderCount(kHParticleCount);
    // The order test comes before the subtraction, which is unsigned and would wrap for an offset
    // below the table. An offset into the middle of a record is refused by the remainder.
    if (!table || offset < table || (offset - table) % kParticleSize != 0)
        return false;
    return (offset - table) / kParticleSize < uint32_t(count);
}

// Advances a linear congruential generator whose state lives in the node, so each node has its own
// repeatable sequence. The result is in [0, 1).
float PrtView::NodeRandom(uint32_t node)
{
    const uint32_t state = U32(node + kERandom) * 1664525u + 1013904223u;
    SetU32(node + kERandom, state);
    // The low 23 bits of the state become the mantissa of a float with the exponent of 1.0, giving
    // a value in [1, 2) from which 1 is taken. From state 0 the next state is 0x3C6EF35F, its low
    // bits are 0x6EF35F, and the result is about 0.8668.
    const uint32_t bits = 0x3F800000u | (state & 0x7FFFFFu);
    float value;
    std::memcpy(&value, &bits, 4);
    return value - 1.0f;
}

namespace {

// An index of the file turned into the image offset of a record of its table; false when the
// index names no record (or the table is absent).
bool PrtConvertIndex(PrtView& view, uint32_t at, uint32_t tableField, uint32_t recordSize)
{
    const uint32_t table = view.HeaderU32(tableField);
    const int32_t a = view.CountA(tableField), b = view.CountB(tableField);
    const uint32_t index = view.U32(at);
    if (!table || index >= uint32_t(a > b ? a : b))
        return false;
    // The entry is overwritten in place, so it can be converted only once. For a table at 4096
    // with records of 64 bytes, index 3 becomes 4096 + 192 = 4288.
    view.SetU32(at, table + index * recordSize);
    return true;
}

// An offset that a walk follows: 0 (skipped) or a record of the table.
bool PrtIsRecordOffset(const PrtView& view, uint32_t offset, uint32_t tableField, uint32_t recordSize)
{
    if (offset == 0)
        return true;
    const uint32_t table = view.HeaderU32(tableField);
    const int32_t a = view.CountA(tableField), b = view.CountB(tableField);
    // Only the exact start of a record passes. For a table at 4096 with records of 64 bytes, 4288
    // is record 3, while 4300 leaves a remainder and is refused.
    if (!table || offset < table || (offset - table) % recordSize != 0)
        return false;
    return (offset - table) / recordSize < uint32_t(a > b ? a : b);
}

// Ties a list in a group to the header table its entries must point into, so that the check after
// conversion can treat all four lists alike.
struct PrtListKind {
    uint32_t groupField;
    uint32_t tableField;
    uint32_t recordSize;
};

constexpr PrtListKind kPrtGroupLists[] = {
    {kGEmitterList, kHEmitters, kNodeSize},
    {kGForceList, kHForces, kNodeSize},
    {kGLinkList, kHLinks, kLinkSize},
    {kGRecordList, kHRecords, kRecordSize},
};

// `at` is the image offset of the first of two adjacent counts: the list field itself for a
// group's list, but the header field + 4 for a table, whose offset comes first.
int32_t PrtLargerCount(const PrtView& view, uint32_t at)
{
    const int32_t a = view.I32(at), b = view.I32(at + 4);
    const int32_t m = a > b ? a : b;
    return m > 0 ? m : 0;
}

} // namespace

// Works in two passes. The first turns file indices into image offsets and sets starting values,
// following the second count of the groups and of their lists; the second checks entries up to the
// larger count. Since it edits the image as it goes, a false return leaves it partly converted,
// and Open then closes the view.
bool PrtView::ConvertAndCheckLists()
{
    const uint32_t groups = HeaderU32(kHGroups);
    const int32_t groupsB = CountB(kHGroups);
    for (int32_t i = 0; groups && i < groupsB; ++i) {
        const uint32_t g = groups + uint32_t(i) * kGroupSize;
        SetU8(g + kGPresent, 1);
        SetU8(g + kGEnabled, 1);
        SetI16(g + kGRecycle, 0);
        // The file stores the index of the group's first particle; from here on the field holds
        // that particle's image offset.
        SetU32(g + kGFirst, uint32_t(uint64_t(U32(g + kGFirst)) * kParticleSize + HeaderU32(kHParticles)));

        const uint32_t emitters = U32(g + kGEmitterList + 8);
        for (int32_t k = 0; emitters && k < PrtNonNegative(I32(g + kGEmitterList + 4)); ++k) {
            if (!PrtConvertIndex(*this, emitters + 4u * uint32_t(k), kHEmitters, kNodeSize))
                return false;
            const uint32_t node = U32(emitters + 4u * uint32_t(k));
            const uint32_t seed = U32(g + kGSeed);
            // Emitters of a group with a nonzero seed all start from that seed and so repeat from
            // one opening to the next; with seed 0 each takes its own draw from the shared
            // generator.
            SetU32(node + kERandom, seed ? seed : uint32_t(ParticleRandom().Next()));
            // Keeps the matrix as it came from the file. ApplyParameters rebuilds the current
            // matrix from this copy on each call; starting from the current one would pile up the
            // world transform.
            std::memmove(base + node + kNSecondMatrix, base + node + kNMatrix, 64);
            SetF32(node + kESizeFactor, 1.0f);
        }
        const uint32_t forces = U32(g + kGForceList + 8);
        for (int32_t k = 0; forces && k < PrtNonNegative(I32(g + kGForceList + 4)); ++k) {
            if (!PrtConvertIndex(*this, forces + 4u * uint32_t(k), kHForces, kNodeSize))
                return false;
            const uint32_t node = U32(forces + 4u * uint32_t(k));
            std::memmove(base + node + kNMatrixCopy, base + node + kNMatrix, 64);
        }
        const uint32_t links = U32(g + kGLinkList + 8);
        for (int32_t k = 0; links && k < PrtNonNegative(I32(g + kGLinkList + 4)); ++k) {
            if (!PrtConvertIndex(*this, links + 4u * uint32_t(k), kHLinks, kLinkSize))
                return false;
            const uint32_t link = U32(links + 4u * uint32_t(k));
            const uint8_t target = U8(link + kLTarget);
            const uint32_t list = U32(link + kLNodeList);
            // The target byte tells what the link's node list names: 1 for emitters, 2 for forces.
            // With other values the list is neither converted here nor checked in the second pass.
            if (target != 1 && target != 2)
                continue;
            for (int32_t j = 0; list && j < PrtNonNegative(I32(link + kLNodeCount)); ++j)
                if (!PrtConvertIndex(*this, list + 4u * uint32_t(j), target == 1 ? kHEmitters : kHForces, kNodeSize))
                    return false;
        }
        const uint32_t records = U32(g + kGRecordList + 8);
        for (int32_t k = 0; records && k < PrtNonNegative(I32(g + kGRecordList + 4)); ++k) {
            if (!PrtConvertIndex(*this, records + 4u * uint32_t(k), kHRecords, kRecordSize))
                return false;
            const uint32_t record = U32(records + 4u * uint32_t(k));
            // WriteTableBytes later sets these two bytes, so it has to run after opening or its
            // values would be cleared here.
            SetU8(record + kRDrawFlags, 0);
            SetU8(record + kRFillBudget, 0);
            SetF32(record + kRUnread, -1.0f);
            SetM44(record + kRMatrix, Matrix44{});
        }
    }

    // Every entry a later walk follows (any group, either count) must name a record: entries
    // converted twice (lists shared between groups) or left unconverted refuse the image.
    const int32_t allGroups = PrtLargerCount(*this, kHeaderStart + kHGroups + 4);
    const int32_t particleRecords = HeaderCount(kHParticleCount);
    const bool perParticleTables = HeaderU32(kHParticles) && HeaderU32(kHVelocities) && HeaderU32(kHPositions);
    for (int32_t i = 0; groups && i < allGroups; ++i) {
        const uint32_t g = groups + uint32_t(i) * kGroupSize;
        for (const PrtListKind& kind : kPrtGroupLists) {
            const uint32_t list = U32(g + kind.groupField + 8);
            for (int32_t k = 0; list && k < PrtLargerCount(*this, g + kind.groupField); ++k) {
                const uint32_t entry = U32(list + 4u * uint32_t(k));
                if (!PrtIsRecordOffset(*this, entry, kind.tableField, kind.recordSize))
                    return false;
                if (kind.groupField != kGLinkList || entry == 0)
                    continue;
                const uint8_t target = U8(entry + kLTarget);
                const uint32_t nodes = U32(entry + kLNodeList);
                if (target != 1 && target != 2)
                    continue;
                for (int32_t j = 0; nodes && j < PrtNonNegative(I32(entry + kLNodeCount)); ++j)
                    if (!PrtIsRecordOffset(*this, U32(nodes + 4u * uint32_t(j)), target == 1 ? kHEmitters : kHForces,
                                           kNodeSize))
                        return false;
            }
        }
        // The group works on records of the per-particle tables only.
        const int32_t limit = perParticleTables ? particleRecords : 0;
        if (I32(g + kGCount) > limit)
            SetI32(g + kGCount, limit);
    }

    // Followed particles must be particles of the table.
    for (const auto& t : {std::pair{kHEmitters, kEAttachment}, std::pair{kHForces, kFAttachment}}) {
        const uint32_t table = HeaderU32(t.first);
        for (int32_t i = 0; table && i < PrtLargerCount(*this, kHeaderStart + t.first + 4); ++i) {
            const uint32_t at = table + uint32_t(i) * kNodeSize + t.second;
            // Values 0 and 1 are not offsets and stay as they are. A larger value that is not the
            // start of a particle record is replaced by 0 instead of refusing the image.
            if (U32(at) > 1 && !IsParticleOffset(U32(at)))
                SetU32(at, 0);
        }
    }
    return true;
}

// Works directly on the caller's buffer, which must therefore stay alive and writable while the
// view is open. Validation runs before any write; once it has passed, a failure in the list
// conversion still closes the view.
bool PrtView::Open(uint8_t* image, uint32_t imageSize)
{
    Close();
    if (!Validate(image, imageSize))
        return false;
    base = image;
    header = image + kHeaderStart;
    size = imageSize;
    SetU32(kHeaderStart + kHColour, 0xFFFFFFFFu);
    SetF32(kHeaderStart + kHDensity, 1.0f);
    SetF32(kHeaderStart + kHSpeed, 1.0f);
    SetF32(kHeaderStart + kHScale, 1.0f);

    const uint32_t particles = HeaderU32(kHParticles);
    for (int32_t i = 0; particles && i < HeaderCount(kHParticleCount); ++i) {
        const uint32_t p = particles + uint32_t(i) * kParticleSize;
        // The index passes through a signed 16-bit value and is sign-extended: particle 5 stores
        // 5, while particle 40000 stores 0xFFFF9C40.
        SetU32(p + kPIndex, uint32_t(int32_t(int16_t(uint16_t(i)))));
        SetU8(p + kPSlot, 1);
        SetU8(p + kPVisible, 1);
    }
    if (!ConvertAndCheckLists()) {
        Close();
        return false;
    }
    const uint32_t emitters = HeaderU32(kHEmitters);
    for (int32_t i = 0; emitters && i < CountB(kHEmitters); ++i) {
        const uint32_t node = emitters + uint32_t(i) * kNodeSize;
        SetF32(node + kEDelayCountdown, F32(node + kEDelay));
        SetU8(node + kNPresent, 1);
        SetU8(node + kNEnabled, 1);
        // A white base with zero range is the neutral start; ApplyParameters later replaces the
        // base with the caller's colour.
        SetU8(node + kEColourBBase, 255);
        SetU8(node + kEColourBBase + 1, 255);
        SetU8(node + kEColourBBase + 2, 255);
        SetU32(node + kEColourBRange, 0);
        SetU8(node + kESizeByteBase, 255);
        SetU8(node + kESizeByteRange, 0);
    }
    // Groups got their starting bytes during list conversion and emitters in the loop above; this
    // covers the remaining three tables, setting bytes 0 and 2 of each record.
    for (const PrtTableShape& t : {PrtTableShape{kHForces, kNodeSize}, PrtTableShape{kHLinks, kLinkSize},
                                   PrtTableShape{kHRecords, kRecordSize}}) {
        const uint32_t table = HeaderU32(t.headerField);
        for (int32_t i = 0; table && i < CountB(t.headerField); ++i) {
            SetU8(table + uint32_t(i) * t.recordSize, 1);
            SetU8(table + uint32_t(i) * t.recordSize + 2, 1);
        }
    }
    // Written last, once everything has succeeded. Reset does nothing while this status is 0.
    SetU8(kHeaderStart + kHStatus, 2);
    return true;
}

// Returns an open image to its starting state without touching the converted offsets or the values
// set by ApplyParameters, so it can be called repeatedly. Groups and emitters are walked by their
// first count.
void PrtView::Reset(uint32_t seed)
{
    if (!IsOpen() || U8(kHeaderStart + kHStatus) == 0)
        return;
    const uint32_t groups = HeaderU32(kHGroups);
    for (int32_t i = 0; groups && i < CountA(kHGroups); ++i) {
        const uint32_t g = groups + uint32_t(i) * kGroupSize;
        SetI32(g + kGFree, I32(g + kGCount));
        SetI32(g + kGLive, 0);
        if (U32(g + kGFirst))
            SetI16(g + kGRecycle, 0);
        // Resetting also lifts a stop, so a caller that wants the system to stay stopped must call
        // SetStopped again afterwards.
        SetU8(g + kGFlags, uint8_t(U8(g + kGFlags) & ~kGroupStopped));
    }
    const uint32_t emitters = HeaderU32(kHEmitters);
    for (int32_t i = 0; emitters && i < CountA(kHEmitters); ++i) {
        const uint32_t node = emitters + uint32_t(i) * kNodeSize;
        SetF32(node + kETimer, 0.0f);
        SetF32(node + kEInterval, 0.0f);
        SetF32(node + kEDelayCountdown, F32(node + kEDelay));
        // Replaces the state chosen at opening. All emitters reached here get the same seed, so
        // their NodeRandom sequences start out identical.
        SetU32(node + kERandom, seed);
    }
    const uint32_t particles = HeaderU32(kHParticles);
    for (int32_t i = 0; particles && i < HeaderCount(kHParticleCount); ++i) {
        const uint32_t p = particles + uint32_t(i) * kParticleSize;
        SetU8(p + kPSlot, kSlotFree);
        SetU8(p + kPLife, kLifeDead);
    }
}

// More than a lookup: the first force with the drag flag is also switched to world space and given
// a fixed drag. The returned offset is meant for PrtParameters::windNode, where 0 (no such force)
// makes ApplyParameters skip the wind.
uint32_t PrtView::FindWindNode()
{
    const uint32_t forces = HeaderU32(kHForces);
    for (int32_t i = 0; forces && i < CountA(kHForces); ++i) {
        const uint32_t node = forces + uint32_t(i) * kNodeSize;
        if (U16(node + kFFlags) & kForceDrag) {
            SetU8(node + kFWorldSpace, 1);
            SetF32(node + kFDrag, 0.15f);
            return node;
        }
    }
    return 0;
}

void PrtView::WriteTableBytes(bool found, uint8_t alphaCutOff, uint8_t fillBudget)
{
    const uint32_t records = HeaderU32(kHRecords);
    for (int32_t i = 0; records && i < CountA(kHRecords); ++i) {
        const uint32_t record = records + uint32_t(i) * kRecordSize;
        // Without a match or with a zero budget, the flag and budget keep their earlier values,
        // whereas the alpha cut-off below is written in every case and becomes 0 when nothing was
        // found.
        if (found && fillBudget) {
            SetU8(record + kRDrawFlags, uint8_t(U8(record + kRDrawFlags) | kDrawFillBudget));
            SetU8(record + kRFillBudget, fillBudget);
        }
        SetU8(record + kRAlphaCutOff, found ? alphaCutOff : 0);
    }
}

// Meant to be repeated with new values: each result is computed from the parameters and from data
// kept since opening, not from the previous call's output.
void PrtView::ApplyParameters(const PrtParameters& p)
{
    if (p.windNode)
        SetV4(p.windNode + kFWind, p.wind);
    const uint8_t r = PrtColourByte(p.colour.x), g = PrtColourByte(p.colour.y), b = PrtColourByte(p.colour.z);
    const uint8_t alpha = PrtColourByte(p.alpha);
    const uint32_t emitters = HeaderU32(kHEmitters);
    const int32_t count = CountB(kHEmitters);
    for (int32_t i = 0; emitters && i < count; ++i) {
        const uint32_t node = emitters + uint32_t(i) * kNodeSize;
        const uint8_t colourB[4] = {r, g, b, 255};
        std::memcpy(base + node + kEColourBBase, colourB, 4);
        SetU32(node + kEColourBRange, 0);
    }
    // Alpha fills the top byte and the colour bytes stay white, because the tint goes into the
    // emitters instead. An alpha of 0.5 gives 128 and so 0x80FFFFFF.
    SetU32(kHeaderStart + kHColour, uint32_t(alpha) << 24 | 0xFFFFFFu);
    SetF32(kHeaderStart + kHScale, p.scale);
    // A negative density means no change: the value already in the header stays.
    if (!(p.density < 0.0f))
        SetF32(kHeaderStart + kHDensity, p.density);
    SetF32(kHeaderStart + kHSpeed, p.speed);
    for (int32_t i = 0; emitters && i < count; ++i) {
        const uint32_t node = emitters + uint32_t(i) * kNodeSize;
        Matrix44 current = MatrixMultiply(M44(node + kNSecondMatrix), p.world);
        // Row 3 holds the translation, so subtracting the origin here makes the node's position
        // relative to it and leaves rotation and scale alone.
        current.row[3] = current.row[3] - p.origin;
        SetM44(node + kNMatrix, current);
    }
}

// Changes the stop bit alone, so the other group flags survive. Live particles are not removed,
// and IsActive goes on reporting true while there are some.
void PrtView::SetStopped(bool stopped)
{
    const uint32_t groups = HeaderU32(kHGroups);
    for (int32_t i = 0; groups && i < CountB(kHGroups); ++i) {
        const uint32_t g = groups + uint32_t(i) * kGroupSize;
        const uint8_t flags = U8(g + kGFlags);
        SetU8(g + kGFlags, stopped ? uint8_t(flags | kGroupStopped) : uint8_t(flags & ~kGroupStopped));
    }
}

// A single group with live particles settles it at once. Otherwise the system can still emit if
// some group is not stopped and some group is not one-shot; the two are gathered separately over
// the groups. With no groups the answer is false.
bool PrtView::IsActive() const
{
    const uint32_t groups = HeaderU32(kHGroups);
    bool someRunning = false, someRepeating = false;
    for (int32_t i = 0; groups && i < CountB(kHGroups); ++i) {
        const uint32_t g = groups + uint32_t(i) * kGroupSize;
        if (I32(g + kGLive) != 0)
            return true;
        someRunning |= (U8(g + kGFlags) & kGroupStopped) == 0;
        someRepeating |= (U8(g + kGFlags) & kGroupOneShot) == 0;
    }
    return someRunning && someRepeating;
}

} // namespace prt
