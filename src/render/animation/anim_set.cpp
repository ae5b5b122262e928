/*
 * Reads a set resource in place: Parse finds the sections, checks their offsets and keeps pointers
 * into the caller's bytes, so those bytes must outlive the set's use. ResolveRefs then builds a
 * sorted table from slot offset to clip reference, and the entry getters look their slots up
 * there. Until it has run after a successful Parse, entries carry null clip references. The
 * getters do no bounds checks of their own on the resource and rely on what Parse accepted.
 */
#include "render/animation/anim_set.h"

#include "core/logger.h"
#include "core/unaligned.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t AnimSetTag(const char (&tag)[5])
{
    // The first character lands in the lowest byte: "DATA" becomes 0x41544144.
    return uint32_t(uint8_t(tag[0])) | uint32_t(uint8_t(tag[1])) << 8 | uint32_t(uint8_t(tag[2])) << 16 |
           uint32_t(uint8_t(tag[3])) << 24;
}

constexpr uint32_t kAnimSetData = AnimSetTag("DATA");
constexpr uint32_t kAnimSetRefs = AnimSetTag("REFS");
constexpr uint32_t kAnimSetSkipped = AnimSetTag("BAS!");

// Walks the REFS records and calls visit(record, size) for every usable one (kind 1 with
// the flag). False (logged) when a record or its offsets do not fit.
template <typename Visit>
bool AnimSetWalkRefs(const uint8_t* refs, size_t size, Visit&& visit)
{
    size_t position = 4;
    while (position + 4 <= size) {
        const uint32_t b = LoadU32(refs + position);
        const uint32_t recordSize = b >> 16;
        // A size below 4 cannot cover the record's own header, and 0 would never advance; it ends
        // the list without an error.
        if (recordSize < 4)
            break;
        if (position + recordSize > size) {
            LOG_ERROR("Animation set refused: a reference record of %u bytes runs past REFS (%zu bytes)\n",
                      recordSize, size);
            return false;
        }
        if ((b & 0xFF) == 1 && (b & 0x100)) {
            const uint64_t count = recordSize >= 8 ? LoadU32(refs + position + 4) : 0;
            // The offsets are followed by two identifying words, so a count of 2 needs 8 + 8 + 8 =
            // 24 bytes. The 64-bit count keeps 4 * count from wrapping.
            if (recordSize < 8 || 8 + 4 * count + 8 > recordSize) {
                LOG_ERROR("Animation set refused: a reference record of %u bytes cannot hold %llu offsets\n",
                          recordSize, (unsigned long long)count);
                return false;
            }
            visit(refs + position, uint32_t(count));
        }
        position += recordSize;
    }
    return true;
}

} // namespace

bool AnimSet::Parse(const void* resource, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(resource);
    if (!bytes)
        return false;
    const uint8_t* data = nullptr;
    size_t dataSize = 0;
    const uint8_t* refs = nullptr;
    size_t refsSize = 0;
    size_t position = 0;
    for (uint32_t section = 0; section < kMaxSections && position + 8 <= size; ++section) {
        const uint32_t tag = LoadU32(bytes + position);
        const uint32_t payloadSize = LoadU32(bytes + position + 4);
        if (tag != kAnimSetData && tag != kAnimSetRefs && tag != kAnimSetSkipped)
            break;
        // The loop condition guarantees position + 8 <= size, so this subtraction cannot wrap,
        // whereas adding payloadSize to position might.
        if (payloadSize > size - position - 8) {
            LOG_ERROR("Animation set refused: a section of %u bytes runs past the resource (%zu bytes)\n",
                      payloadSize, size);
            return false;
        }
        const uint8_t* payload = bytes + position + 8;
        // When a tag repeats, the later section replaces the earlier one.
        if (tag == kAnimSetData) {
            data = payload;
            dataSize = payloadSize;
        } else if (tag == kAnimSetRefs) {
            refs = payload;
            refsSize = payloadSize;
        }
        position += 8 + size_t(payloadSize);
    }
    if (!data)
        return false;

    // The root header, its items and the descriptor with its entries lie inside DATA.
    if (dataSize < 4) {
        LOG_ERROR("Animation set refused: DATA of %zu bytes holds no root offset\n", dataSize);
        return false;
    }
    const uint64_t root = LoadU32(data);
    if (root + 12 > dataSize) {
        LOG_ERROR("Animation set refused: root header at %llu lies past DATA (%zu bytes)\n",
                  (unsigned long long)root, dataSize);
        return false;
    }
    // Computed in 64 bits so that a huge item count cannot wrap past the check. A root at 4 with 2
    // items puts the descriptor at 4 + 12 + 32 = 48.
    const uint64_t descriptor = root + 12 + 16 * uint64_t(LoadU32(data + root + 8));
    if (descriptor + 12 > dataSize) {
        LOG_ERROR("Animation set refused: the set descriptor at %llu lies past DATA (%zu bytes)\n",
                  (unsigned long long)descriptor, dataSize);
        return false;
    }
    if (LoadU32(data + descriptor + 4) != 0) {
        const uint64_t count = LoadU32(data + descriptor + 8);
        // Each entry takes 12 bytes, a 4-byte slot and an 8-byte pair; 3 entries behind a
        // descriptor at 48 need 96 bytes of DATA.
        if (descriptor + 12 + 12 * count > dataSize) {
            LOG_ERROR("Animation set refused: %llu entries run past DATA (%zu bytes)\n", (unsigned long long)count,
                      dataSize);
            return false;
        }
    }
    // A dry run with an empty visitor checks the records, which lets ResolveRefs ignore the walk's
    // result.
    if (refs && refsSize >= 4 && !AnimSetWalkRefs(refs, refsSize, [](const uint8_t*, uint32_t) {}))
        return false;

    // Members change only after every check has passed. The old table is dropped because its
    // offsets belong to the previous data.
    data_ = data;
    dataSize_ = dataSize;
    refs_ = refs;
    refsSize_ = refsSize;
    descriptor_ = size_t(descriptor);
    resolved_.clear();
    return true;
}

void AnimSet::ResolveRefs(AnimSetResolver resolver, void* context)
{
    if (!refs_ || refsSize_ < 4 || !resolver)
        return;
    resolved_.clear();
    AnimSetWalkRefs(refs_, refsSize_, [&](const uint8_t* record, uint32_t count) {
        // The resolver is asked once per record, and its answer is shared by all the record's
        // slots. With 2 offsets the identifying words sit at bytes 16 and 20.
        const uint8_t* ids = record + 8 + 4 * size_t(count);
        const AnimClip* const* target = resolver(context, LoadU32(ids), LoadU32(ids + 4));
        for (uint32_t i = 0; i < count; ++i)
            resolved_.push_back({LoadU32(record + 8 + 4 * size_t(i)), target});
    });
    // Sorted by slot for the lookups; among equal slots the first record keeps the lead.
    std::stable_sort(resolved_.begin(), resolved_.end(),
                     [](const Resolved& a, const Resolved& b) { return a.offset < b.offset; });
}

// The caller must have checked data_ and pass an offset inside the range Parse accepted.
uint32_t AnimSet::DataWord(size_t offset) const
{
    return LoadU32(data_ + offset);
}

const AnimClip* const* AnimSet::ResolveSlot(size_t offset) const
{
    // Needs the table sorted by offset. lower_bound lands on the first of equal slots, so the
    // earliest record wins; a slot no record named gives null.
    const auto it = std::lower_bound(resolved_.begin(), resolved_.end(), offset,
                                     [](const Resolved& r, size_t value) { return r.offset < value; });
    return it != resolved_.end() && it->offset == offset ? it->target : nullptr;
}

bool AnimSet::IsSingleClip() const
{
    return data_ && DataWord(descriptor_ + 4) == 0;
}

// Only for a set of entries, with index below the count. All slots come before all pairs: with 3
// entries, entry 1 has its slot at descriptor + 16 and its pair at descriptor + 32.
AnimEntry AnimSet::EntryAt(uint32_t index) const
{
    const size_t count = DataWord(descriptor_ + 8);
    const size_t pair = descriptor_ + 12 + 4 * count + 8 * size_t(index);
    return {ResolveSlot(descriptor_ + 12 + 4 * size_t(index)), LoadF32(data_ + pair), LoadF32(data_ + pair + 4)};
}

void AnimSet::CollectEntries(std::vector<AnimEntry>& list) const
{
    list.clear();
    if (!data_)
        return;
    if (IsSingleClip()) {
        // The slot's offset serves as the lookup key; the word stored there is not read.
        list.push_back({ResolveSlot(descriptor_ + 8), 1.0f, kAnimPhaseFollowsLayer});
        return;
    }
    const uint32_t count = DataWord(descriptor_ + 8);
    for (uint32_t i = 0; i < count; ++i)
        list.push_back(EntryAt(i));
}

bool AnimSet::GetEntry(int32_t index, AnimEntry* out) const
{
    if (!data_ || index < 0)
        return false;
    // A single-clip set has exactly one entry, as CollectEntries gives it.
    if (IsSingleClip()) {
        if (index != 0)
            return false;
        *out = {ResolveSlot(descriptor_ + 8), 1.0f, kAnimPhaseFollowsLayer};
        return true;
    }
    // The cast is sound because negative indices were rejected above.
    if (uint32_t(index) >= DataWord(descriptor_ + 8))
        return false;
    *out = EntryAt(uint32_t(index));
    return true;
}

// In a single-clip set this word is the reference slot, so the result is an entry count only when
// IsSingleClip is false.
uint32_t AnimSet::GetCount() const
{
    return data_ ? DataWord(descriptor_ + 8) : 0;
}

uint32_t AnimSet::GetFlags() const
{
    return data_ ? DataWord(descriptor_) : 0;
}
