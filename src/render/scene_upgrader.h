#pragma once
// Converts a retail 3DD image (native layout) into the runtime layout: objects, instance
// descriptors and hierarchy records widen their offsets into pointers, and "HASH" and "MBNK"
// entries widen theirs. Whether a child is an instance descriptor or a hierarchy record is
// decided by its parent's tag.

#include <cstddef>
#include <cstdint>

class SceneUpgrader {
public:
    // A new 16-byte aligned block (free it with FreeUpgradedBlock), or null for a null or
    // damaged image; *outSize receives the block size.
    static uint8_t* Upgrade(const void* native, size_t size, size_t* outSize);
};
