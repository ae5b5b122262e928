#pragma once
// Converts a retail 3DG image (native layout) into the runtime layout: "PRIM" heads grow from
// 120 to 148 bytes with widened stream pointers, "DLST" stream sections get their 64-byte
// StreamBuffer record, "HASH" entries widen their geometry offsets, and the heights of a
// height-map primitive are copied from wherever the image keeps them into its body.

#include <cstddef>
#include <cstdint>

class GeometryUpgrader {
public:
    // A new 16-byte aligned block (free it with FreeUpgradedBlock), or null for a null or
    // damaged image; *outSize receives the block size.
    static uint8_t* Upgrade(const void* native, size_t size, size_t* outSize);
};
