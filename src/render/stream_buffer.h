#pragma once
// Stream buffers: the CPU-written vertex and index streams of draw lists. The writer marks the
// byte range it changed, the range is copied to the device buffer when the stream is drawn,
// and a double-buffered stream written during a frame swaps to its second copy when the frame
// is presented, so that the next frame never writes into data the previous one still reads.

#include <cstdint>

struct VulkanBuffer;

struct StreamBuffer {
    static constexpr uint8_t kModeNoWait = 1u << 0;
    static constexpr uint8_t kModeSwapPending = 1u << 1;

    VulkanBuffer* deviceBuffer = nullptr;
    uint8_t* cpuCopy = nullptr;
    int32_t size = 0;
    uint32_t dirtyStart = 0xFFFFFFFFu;
    uint32_t dirtyEnd = 0;
    uint8_t* secondCpuCopy = nullptr; // null for a single-buffered stream
    uint8_t dirty = 0;
    uint8_t mode = 0;
    VulkanBuffer* secondDeviceBuffer = nullptr; // null when the device buffer is not doubled

    // Marks [offset, offset + bytes) as written; returns the CPU address of byte `offset`.
    uint8_t* MarkDirty(uint32_t offset, uint32_t bytes);
    // Makes the device buffer hold what the frame wrote.
    void Flush();
    // Exchanges the two copies (and the two device buffers when doubled).
    void SwapCopies();
};

constexpr uint32_t kMaxFrameSwapStreams = 1024;

// The present-time swap of every listed stream.
void SwapStreamBuffers(StreamBuffer* const* list, uint32_t count);
// The streams written during this frame, swapped and emptied when the frame is presented.
void SwapFrameStreamBuffers();
uint32_t GetNumFrameSwapStreams();
void ClearFrameSwapStreams();
