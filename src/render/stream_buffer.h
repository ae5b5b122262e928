#pragma once
// Stream buffers: the CPU-written vertex and index streams of geometry and draw lists, with
// the device buffers they are drawn from. The writer marks the byte range it changed, the
// range is copied to the device buffer when the stream is drawn, and a double-buffered stream
// written during a frame swaps to its second copy when the frame is presented, so that the
// next frame never writes into data the previous one still reads.
//
// The record lies in the first 64 bytes of a geometry stream section ("DLST") and inside the
// memory of draw lists: its layout is fixed, because the geometry upgrader writes it in place.

#include <cstdint>

struct VulkanBuffer;

struct StreamBuffer {
    static constexpr uint8_t kModeNoWait = 1u << 0;
    static constexpr uint8_t kModeSwapPending = 1u << 1;
    // Kind nibbles of `kindBits` (its high nibble).
    static constexpr uint8_t kKindVertex = 0x10;
    static constexpr uint8_t kKindIndex = 0x20;

    VulkanBuffer* deviceBuffer = nullptr;
    uint8_t* cpuCopy = nullptr;
    int32_t size = 0;
    uint32_t dirtyStart = 0xFFFFFFFFu; // clean: 0xFFFFFFFF
    uint32_t dirtyEnd = 0;             // clean: 0
    uint32_t reserved28 = 0;
    uint8_t* secondCpuCopy = nullptr; // null for a single-buffered stream
    uint8_t dirty = 0;
    uint8_t mode = 0; // kModeNoWait, kModeSwapPending
    uint8_t byte42 = 0;
    uint8_t kindBits = 0;
    uint32_t reserved44 = 0;
    VulkanBuffer* secondDeviceBuffer = nullptr; // null when the device buffer is not doubled
    uint64_t reserved56 = 0;

    // Marks [offset, offset + bytes) as written; returns the CPU address of byte `offset`.
    uint8_t* MarkDirty(uint32_t offset, uint32_t bytes);
    // Makes the device buffer hold what the frame wrote.
    void Flush();
    // Exchanges the two copies (and the two device buffers when doubled).
    void SwapCopies();
};
static_assert(sizeof(StreamBuffer) == 64, "a stream buffer record is 64 bytes");

constexpr uint32_t kMaxFrameSwapStreams = 1024;

// The present-time swap of every listed stream.
void SwapStreamBuffers(StreamBuffer* const* list, uint32_t count);
// The streams written during this frame, swapped and emptied when the frame is presented.
void SwapFrameStreamBuffers();
uint32_t GetNumFrameSwapStreams();
void ClearFrameSwapStreams();
