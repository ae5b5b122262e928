#pragma once
// The animation reference inside a serialised actor record of a scenario bank: a 32-bit value,
// then the 8-byte keys of the animation states it names (which the scenario service resolves).
// Below bank format version 16 they are a count and that many keys; from 16 on one 16-byte block
// holds a single key, present when its first word is not 0.

#include <cstdint>
#include <vector>

class RecordCursor;

struct AnimStateRef {
    static constexpr uint32_t kSingleKeyVersion = 16;

    uint32_t value = 0;
    std::vector<uint64_t> keys;

    // Reads the reference at the cursor, in the layout of the scenario bank being read, and
    // advances the cursor. Keys that do not fit the record are refused with a log line: the
    // reference is left without keys and the cursor fails.
    void Read(RecordCursor& cursor);
};
