#pragma once
// Converts a retail 2DM image (native layout) into the runtime layout: "LAY." slot sets of
// 272 bytes become 336, "PAR." layers and "MAT." records widen their offsets, "HASH" entries
// grow from 16 to 24 bytes, and the slot tables with their UV-animation links are appended
// behind the sections (the header's size ends with the sections).

#include <cstddef>
#include <cstdint>

class MaterialUpgrader {
public:
    // A new 16-byte aligned block (free it with FreeUpgradedBlock), or null for a null or
    // damaged image; *outSize receives the block size.
    static uint8_t* Upgrade(const void* native, size_t size, size_t* outSize);
};
