#pragma once
// The damages the damaged-start sweep does to one file of a game folder: cuts, an empty file,
// flipped bytes, and words set to offsets past the end or to huge counts. A bank's damages
// go inside each of its entries (the formats its readers parse), and its own tables are
// sealed again after a change, so that the bank itself still loads and hands the damaged
// entries on.

#include <cstdint>
#include <string>
#include <vector>

namespace damagesweep {

enum class Damage {
    kCutHalf,      // the first half
    kCutHeader,    // the first 16 bytes
    kCutLastByte,  // all but the last byte
    kEmpty,        // zero bytes
    kFlipped,      // bytes all over each region inverted
    kFlippedTables,// a bank's own tables flipped, their checksums sealed again
    kPastEnd,      // the words after each region's first two set just past its end
    kHugeCounts,   // those words set to a huge count
};

const char* DamageName(Damage damage);

// The file's bytes with the damage done.
std::vector<uint8_t> DamageFile(const std::vector<uint8_t>& bytes, Damage damage);

} // namespace damagesweep
