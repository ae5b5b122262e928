/*
 * Rebuilds a native image, whose records refer to each other by 32-bit offset, as a single block
 * holding 64-bit addresses. Run walks the top-level sections, ConvertSection recurses through
 * their children, and the virtual converters size and fill the bodies. MapOffset notes where
 * converted records landed, while Widen only queues pointer fields; a queued field is written
 * after its section if its target is already mapped, else at the end of Run. The block may move
 * when it grows, so positions are kept as offsets into it. An object serves one Run, since its
 * records and fixups are not cleared.
 */
#include "render/render_file_upgrade.h"

#include "core/logger.h"
#include "render/render_file.h"

#include <algorithm>
#include <cstring>
#include <new>

// Offsets in the image are 32-bit, so a larger size is capped. Neither the image nor the label is
// copied.
RenderFileUpgrade::RenderFileUpgrade(const void* image, size_t size, const char* what)
    : native(static_cast<const uint8_t*>(image)), nativeSize(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size), label(what)
{
}

RenderFileUpgrade::~RenderFileUpgrade()
{
    FreeUpgradedBlock(output);
}

bool RenderFileUpgrade::Reserve(size_t bytes)
{
    if (bytes <= outputCapacity)
        return true;
    const size_t capacity = std::max(bytes, outputCapacity * 2);
    auto* grown = static_cast<uint8_t*>(::operator new(capacity, std::align_val_t(kSectionAlign), std::nothrow));
    if (!grown) {
        LOG_ERROR("%s: cannot allocate %zu bytes\n", label, capacity);
        return false;
    }
    if (outputSize)
        std::memcpy(grown, output, outputSize);
    // Pointers already written hold addresses in the old block.
    for (const uint32_t field : resolvedFields) {
        uint64_t pointer = 0;
        std::memcpy(&pointer, grown + field, 8);
        // The distance from the old block's start is kept: with the old block at 0x1000 and the
        // new one at 0x9000, a field holding 0x1040 becomes 0x9040. Unsigned arithmetic wraps, so
        // this also works when the new block lies lower.
        pointer = pointer - uint64_t(reinterpret_cast<uintptr_t>(output)) + uint64_t(reinterpret_cast<uintptr_t>(grown));
        std::memcpy(grown + field, &pointer, 8);
    }
    FreeUpgradedBlock(output);
    output = grown;
    outputCapacity = capacity;
    return true;
}

// The first record entered for an offset wins; a repeat is ignored. An offset above the last
// sorted one joins sectionRecords whatever its section flag, and the others go to the hash table,
// so sectionRecords stays strictly ascending for Find's binary search.
void RenderFileUpgrade::MapOffset(uint32_t nativeOffset, uint32_t outputOffset, uint32_t kind, bool section)
{
    if (Find(nativeOffset))
        return;
    const MappedRecord record{nativeOffset, outputOffset, kind, section};
    if (sectionRecords.empty() || sectionRecords.back().native < nativeOffset) {
        const size_t page = size_t(nativeOffset >> kRecordPageShift);
        // Pages that the records skipped get the index of the record about to be added. With
        // records at 0x20, 0x800 and 0x3010, pageFirst becomes {0, 2, 2, 2}: pages 1 and 2 are
        // empty ranges and page 3 starts at record 2.
        if (pageFirst.size() <= page)
            pageFirst.resize(page + 1, uint32_t(sectionRecords.size()));
        sectionRecords.push_back(record);
    } else {
        AddExtra(record);
    }
}

// The result points into a vector, so the next MapOffset may invalidate it.
const RenderFileUpgrade::MappedRecord* RenderFileUpgrade::Find(uint32_t nativeOffset) const
{
    const size_t page = size_t(nativeOffset >> kRecordPageShift);
    if (page < pageFirst.size()) {
        const auto begin = sectionRecords.begin() + ptrdiff_t(pageFirst[page]);
        const auto end = page + 1 < pageFirst.size() ? sectionRecords.begin() + ptrdiff_t(pageFirst[page + 1])
                                                     : sectionRecords.end();
        auto it = std::lower_bound(begin, end, nativeOffset,
                                   [](const MappedRecord& r, uint32_t n) { return r.native < n; });
        if (it != end && it->native == nativeOffset)
            return &*it;
    }
    return FindExtra(nativeOffset);
}

// The shift is 32 minus the log2 of the slot count: 64 slots give 26, leaving the top 6 bits.
// Shifting a 32-bit value by 32 is undefined, hence the separate case.
size_t RenderFileUpgrade::ExtraSlotAt(uint32_t nativeOffset) const
{
    // The upper bits of a multiplicative hash: offsets share their low bits (alignment).
    return extraSlotShift >= 32 ? 0 : size_t((nativeOffset * 0x9E3779B1u) >> extraSlotShift);
}

const RenderFileUpgrade::MappedRecord* RenderFileUpgrade::FindExtra(uint32_t nativeOffset) const
{
    // With no records the slot table is empty, and size() - 1 would wrap to a useless mask.
    if (extraRecords.empty())
        return nullptr;
    const size_t mask = extraSlots.size() - 1;
    // Linear probing; it ends because the table is at most half full and so holds an empty slot.
    for (size_t at = ExtraSlotAt(nativeOffset); extraSlots[at].record; at = (at + 1) & mask)
        if (extraSlots[at].native == nativeOffset)
            return &extraRecords[extraSlots[at].record - 1];
    return nullptr;
}

void RenderFileUpgrade::AddExtra(const MappedRecord& record)
{
    extraRecords.push_back(record);
    // The new record is counted already: the first one makes 64 slots, and the 33rd gives 66 > 64
    // and doubles them to 128 with shift 25. The loop below stops short of the new record, which
    // the code after this block enters in either case.
    if (2 * extraRecords.size() > extraSlots.size()) {
        // Twice the slots, every record entered again.
        size_t slots = std::max<size_t>(64, 2 * extraSlots.size());
        uint32_t shift = 32;
        for (size_t n = slots; n > 1; n /= 2)
            --shift;
        extraSlots.assign(slots, ExtraSlot{0, 0});
        extraSlotShift = shift;
        for (size_t i = 0; i + 1 < extraRecords.size(); ++i) {
            size_t at = ExtraSlotAt(extraRecords[i].native);
            while (extraSlots[at].record)
                at = (at + 1) & (slots - 1);
            extraSlots[at] = {extraRecords[i].native, uint32_t(i + 1)};
        }
    }
    const size_t mask = extraSlots.size() - 1;
    size_t at = ExtraSlotAt(record.native);
    while (extraSlots[at].record)
        at = (at + 1) & mask;
    extraSlots[at] = {record.native, uint32_t(extraRecords.size())};
}

uint16_t RenderFileUpgrade::NativeU16(uint32_t at) const
{
    uint16_t v;
    std::memcpy(&v, native + at, 2);
    return v;
}

uint32_t RenderFileUpgrade::NativeU32(uint32_t at) const
{
    uint32_t v;
    std::memcpy(&v, native + at, 4);
    return v;
}

uint64_t RenderFileUpgrade::NativeU64(uint32_t at) const
{
    uint64_t v;
    std::memcpy(&v, native + at, 8);
    return v;
}

void RenderFileUpgrade::PutU32(uint32_t at, uint32_t v)
{
    std::memcpy(output + at, &v, 4);
}

void RenderFileUpgrade::PutU64(uint32_t at, uint64_t v)
{
    std::memcpy(output + at, &v, 8);
}

void RenderFileUpgrade::CopyNative(uint32_t out, uint32_t from, uint32_t count)
{
    if (count)
        std::memcpy(output + out, native + from, count);
}

bool RenderFileUpgrade::Grow(uint64_t count, uint32_t* at)
{
    return GrowAround(count, at, 0, 0);
}

bool RenderFileUpgrade::GrowAround(uint64_t count, uint32_t* at, uint64_t from, uint64_t to)
{
    const uint64_t old = outputSize;
    // Output offsets have to fit 32 bits. The limit is itself a multiple of 16, so rounding an
    // accepted size up to 16 never crosses it.
    if (old + count > 0xFFFFFFF0u) {
        LOG_ERROR("%s: the converted image would pass 4 GiB\n", label);
        return false;
    }
    if (!Reserve(size_t(old + count)))
        return false;
    // A range that is reversed or passes the new bytes is dropped, and everything is zeroed. For
    // count 64 with [16, 48), bytes 0 to 15 and 48 to 63 are cleared; the caller has to overwrite
    // the rest, which is uninitialised.
    if (from > to || to > count)
        from = to = 0;
    std::memset(output + old, 0, size_t(from));
    std::memset(output + old + to, 0, size_t(count - to));
    outputSize = size_t(old + count);
    if (at)
        *at = uint32_t(old);
    return true;
}

void RenderFileUpgrade::AlignOutput(uint32_t alignment)
{
    const size_t aligned = (outputSize + alignment - 1) / alignment * alignment;
    Grow(aligned - outputSize, nullptr);
}

void RenderFileUpgrade::Widen(uint32_t field, uint32_t nativeOffset, uint32_t expectedKind)
{
    if (nativeOffset)
        fixups.push_back({field, nativeOffset, expectedKind});
}

// Tests the same conditions as the final loop in Run, which spells them out to log each case;
// change both together.
bool RenderFileUpgrade::ResolvedPointer(const Fixup& f, uint64_t* pointer) const
{
    const MappedRecord* record = Find(f.target);
    if (!record || (f.expectedKind == kAnySection && !record->section) ||
        (f.expectedKind != kAnyTarget && f.expectedKind != kAnySection && record->kind != f.expectedKind))
        return false;
    *pointer = uint64_t(reinterpret_cast<uintptr_t>(output + record->output));
    return true;
}

// Compacts the list in place: kept never passes i, so no unread fixup is overwritten. Fixups
// before first are not retried, so a pointer to a later section waits for Run's final loop.
void RenderFileUpgrade::ResolveKnownFixups(size_t first)
{
    size_t kept = first;
    for (size_t i = first; i < fixups.size(); ++i) {
        const Fixup& f = fixups[i];
        uint64_t pointer = 0;
        // A record once entered never changes, so what resolves now resolves the same at the
        // end; what does not (not converted yet, or of another kind) waits for the end, where
        // its warning is logged in field order as before.
        if (uint64_t(f.field) + 8 <= outputSize && ResolvedPointer(f, &pointer)) {
            std::memcpy(output + f.field, &pointer, 8);
            resolvedFields.push_back(f.field);
        } else {
            fixups[kept++] = f;
        }
    }
    fixups.resize(kept);
}

bool RenderFileUpgrade::ConvertSection(uint32_t offset, uint32_t depth, uint32_t parentTag)
{
    NativeSection s;
    s.offset = offset;
    s.tag = NativeU32(offset);
    s.size = NativeU32(offset + 8);
    const uint32_t childOffset = NativeU32(offset + 12);
    s.body = offset + kSectionHeaderSize;
    s.bodySize = (childOffset < s.size ? childOffset : s.size) - kSectionHeaderSize;
    s.parentTag = parentTag;

    AlignOutput(kSectionAlign);
    const uint32_t headerAt = OutputSize();
    // Entered before the body is converted, so that pointers from the body or from children back
    // to this section can resolve at once.
    MapOffset(offset, headerAt, SectionKind(s), true);
    uint64_t bodySize = 0;
    uint32_t bodyAt = 0;
    if (!Grow(kSectionHeaderSize, nullptr) || !GetRuntimeBodySize(s, &bodySize))
        return false;
    // Rounding here puts whatever follows the body, a child or the next section, on an aligned
    // offset: 0x34 becomes 0x40.
    bodySize = (bodySize + kSectionAlign - 1) / kSectionAlign * kSectionAlign;
    uint64_t copiedFrom = 0, copiedTo = 0;
    CopiedBodyRange(s, bodySize, &copiedFrom, &copiedTo);
    const size_t firstFixup = fixups.size();
    if (!GrowAround(bodySize, &bodyAt, copiedFrom, copiedTo) || !ConvertBody(s, bodyAt))
        return false;
    ResolveKnownFixups(firstFixup);
    // Children, when the native section has any (the frame check vouched for their bounds).
    if (childOffset < s.size && s.size - childOffset >= kSectionHeaderSize && depth < kMaxSectionDepth) {
        const uint32_t end = offset + s.size;
        for (uint32_t at = offset + childOffset; end - at >= kSectionHeaderSize;) {
            const uint32_t childSize = NativeU32(at + 8);
            if (!ConvertSection(at, depth + 1, s.tag))
                return false;
            at += childSize;
            // Leaves before the loop test, where the unsigned end - at would wrap to a large
            // number once at passes end.
            if (at >= end)
                break;
        }
    }
    // Written last because the size covers the children and is known only now; the address is
    // taken from output afresh, as the block may have moved meanwhile.
    RenderSection header{s.tag, NativeU16(offset + 4), NativeU16(offset + 6), OutputSize() - headerAt,
                         uint32_t(kSectionHeaderSize + bodySize)};
    std::memcpy(output + headerAt, &header, sizeof(header));
    return true;
}

uint8_t* RenderFileUpgrade::Run(size_t* outSize)
{
    if (outSize)
        *outSize = 0;
    if (!native)
        return nullptr;
    if (!CheckRenderFileFrame(native, nativeSize, label))
        return nullptr;
    // Sized up front so that growing stays off the per-record path (the upgrade is linear).
    if (!Reserve(nativeSize + nativeSize / 2 + 64))
        return nullptr;
    sectionRecords.reserve(nativeSize / 128 + 16);
    fixups.reserve(nativeSize / 64 + 16);
    resolvedFields.reserve(nativeSize / 64 + 16);
    Grow(kRenderFileHeaderSize, nullptr);
    std::memcpy(output, native, kRenderFileHeaderSize);
    const uint32_t sectionsEnd = NativeU32(8);
    for (uint32_t at = kRenderFileHeaderSize; sectionsEnd - at >= kSectionHeaderSize;) {
        const uint32_t size = NativeU32(at + 8);
        if (NativeU32(at) != kRenderTagReal && !ConvertSection(at, 0, 0))
            return nullptr;
        at += size;
        if (at >= sectionsEnd)
            break;
    }
    AlignOutput(kSectionAlign);
    const uint32_t sectionsSize = OutputSize();
    if (!ConvertExtraRecords())
        return nullptr;
    AlignOutput(kSectionAlign);
    const size_t blockSize = outputSize;
    uint8_t* block = output;
    const uint32_t flags = kRenderFileRuntime;
    const uint32_t headerSize = HeaderSizeIsBlockSize() ? uint32_t(blockSize) : sectionsSize;
    std::memcpy(block + 4, &flags, 4);
    std::memcpy(block + 8, &headerSize, 4);
    // Nothing grows the output past this point, so addresses taken here are final. A field without
    // a fitting target gets null and a warning, and the upgrade still succeeds.
    for (const Fixup& f : fixups) {
        uint64_t pointer = 0;
        const MappedRecord* record = Find(f.target);
        if (!record)
            LOG_WARN("%s: unresolved pointer to disk offset 0x%x (field @0x%x) - left null\n", label, f.target, f.field);
        else if (f.expectedKind == kAnySection && !record->section)
            LOG_WARN("%s: pointer to disk offset 0x%x (field @0x%x) names a 0x%08x record, not a section - left null\n",
                     label, f.target, f.field, record->kind);
        else if (f.expectedKind != kAnyTarget && f.expectedKind != kAnySection && record->kind != f.expectedKind)
            LOG_WARN("%s: pointer to disk offset 0x%x (field @0x%x) names a 0x%08x record, not 0x%08x - left null\n",
                     label, f.target, f.field, record->kind, f.expectedKind);
        else
            pointer = reinterpret_cast<uintptr_t>(block + record->output);
        std::memcpy(block + f.field, &pointer, 8);
    }
    // The block is the caller's now.
    output = nullptr;
    outputSize = outputCapacity = 0;
    if (outSize)
        *outSize = blockSize;
    return block;
}

// Memory from the aligned operator new has to go back through the delete with the same alignment.
void FreeUpgradedBlock(uint8_t* block)
{
    if (block)
        ::operator delete(block, std::align_val_t(kSectionAlign));
}
