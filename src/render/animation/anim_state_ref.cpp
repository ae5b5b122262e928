/*
 * Turns one serialised animation reference into a value and a list of keys, choosing the counted
 * layout or the single-key block by the bank format version. The caller's cursor carries both the
 * position and the failure state.
 */
#include "render/animation/anim_state_ref.h"

#include "core/logger.h"
#include "core/record_cursor.h"
#include "render/model_bank_hooks.h"

#include <cstring>

// Defined with the lowest of its readers: the animation references link below the models.
ModelBankHooks gModelBankHooks;

void AnimStateRef::Read(RecordCursor& cursor)
{
    value = cursor.ReadU32();
    keys.clear();
    if (ModelBankFormatVersion() < kSingleKeyVersion) {
        const uint32_t count = cursor.ReadU32();
        // The product is taken in 64 bits, since a count of 0x20000000 would wrap to 0 in 32.
        // Testing before the reserve keeps a bad count from allocating.
        if (!cursor.Fits(8 * uint64_t(count))) {
            if (!cursor.Failed())
                LOG_ERROR("Animation reference refused: %u keys do not fit the %zu bytes left of the record\n", count,
                          cursor.Remaining());
            cursor.Fail();
            return;
        }
        keys.reserve(count);
        for (uint32_t i = 0; i < count; ++i)
            keys.push_back(cursor.ReadU64());
        return;
    }
    if (!cursor.Fits(16)) {
        cursor.Fail();
        return;
    }
    uint8_t block[16];
    std::memcpy(block, cursor.Current(), 16);
    cursor.Skip(16);
    uint32_t first;
    std::memcpy(&first, block, 4);
    // Presence rests on the first four bytes alone, while the key takes eight.
    if (first != 0) {
        uint64_t key;
        std::memcpy(&key, block, 8);
        keys.push_back(key);
    }
}
