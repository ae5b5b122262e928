#pragma once
// A CPU-written vertex or index stream and the device buffer it is drawn from. The record
// lies in the first 64 bytes of a geometry stream section ("DLST") and inside the memory of
// draw lists; its layout is fixed because the geometry upgrader writes it in place.

#include <cstdint>

struct VulkanBuffer;

struct StreamBuffer {
    // Kind nibbles of `kindBits` (its high nibble).
    static constexpr uint8_t kKindVertex = 0x10;
    static constexpr uint8_t kKindIndex = 0x20;

    VulkanBuffer* buffer;       // current device buffer
    uint8_t* data;              // current CPU copy
    int32_t size;               // bytes
    uint32_t dirtyStart;        // clean: 0xFFFFFFFF
    uint32_t dirtyEnd;          // clean: 0
    uint32_t reserved28;
    uint8_t* secondData;        // null for a single-buffered stream
    uint8_t dirty;
    uint8_t mode;               // bit 0 write without waiting, bit 1 swap pending
    uint8_t byte42;
    uint8_t kindBits;
    uint32_t reserved44;
    VulkanBuffer* secondBuffer; // null when the device buffer is not doubled
    uint64_t reserved56;
};
static_assert(sizeof(StreamBuffer) == 64, "a stream buffer record is 64 bytes");
