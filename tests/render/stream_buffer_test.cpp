// Stream buffers over the recording device: one copy of the written range per flush, and the
// alternation of double-buffered copies across frames.
#include "render/stream_buffer.h"

#include "support/fake_render_device.h"

#include <gtest/gtest.h>

#include <cstring>

using testsupport::FakeRenderDevice;

TEST(StreamBuffer, TwoMarkedRangesFlushInOneLock)
{
    FakeRenderDevice device;
    uint8_t bytes[128] = {};
    StreamBuffer stream;
    stream.deviceBuffer = device.MakeBuffer(128);
    stream.cpuCopy = bytes;
    stream.size = 128;
    stream.mode = StreamBuffer::kModeNoWait;
    std::memset(stream.MarkDirty(0, 16), 0xAA, 16);
    uint8_t* second = stream.MarkDirty(64, 16);
    EXPECT_EQ(second, bytes + 64);
    std::memset(second, 0xBB, 16);
    stream.Flush();
    EXPECT_EQ(device.CallsOf("LockBuffer"), (std::vector<std::string>{"LockBuffer b1 0 80 1"}));
    EXPECT_EQ(device.CountOf("UnlockBuffer"), 1u);
    const std::vector<uint8_t>& gpu = device.BufferBytes(stream.deviceBuffer);
    EXPECT_EQ(gpu[15], 0xAA);
    EXPECT_EQ(gpu[79], 0xBB);
    EXPECT_EQ(gpu[80], 0);
    EXPECT_EQ(stream.dirtyStart, 0xFFFFFFFFu);
    EXPECT_EQ(stream.dirtyEnd, 0u);
    EXPECT_EQ(stream.dirty, 0);
    // A single-buffered stream is never listed for the present-time swap.
    EXPECT_EQ(GetNumFrameSwapStreams(), 0u);
    stream.Flush(); // clean: nothing to copy
    EXPECT_EQ(device.CountOf("LockBuffer"), 1u);
}

TEST(StreamBuffer, DoubledCopiesAlternateWhileWrittenAndReturnWhenLeftAlone)
{
    FakeRenderDevice device;
    ClearFrameSwapStreams();
    uint8_t copyA[16] = {}, copyB[16] = {};
    VulkanBuffer* bufferA = device.MakeBuffer(16);
    VulkanBuffer* bufferB = device.MakeBuffer(16);
    StreamBuffer stream;
    stream.cpuCopy = copyA;
    stream.secondCpuCopy = copyB;
    stream.deviceBuffer = bufferA;
    stream.secondDeviceBuffer = bufferB;
    stream.size = 16;

    // Frame 1 writes copy A; the present swaps to B.
    *stream.MarkDirty(0, 4) = 1;
    stream.Flush();
    EXPECT_EQ(GetNumFrameSwapStreams(), 1u);
    SwapFrameStreamBuffers();
    EXPECT_EQ(stream.cpuCopy, copyB);
    EXPECT_EQ(stream.deviceBuffer, bufferB);
    // Frame 2 writes copy B; the present swaps back to A.
    *stream.MarkDirty(0, 4) = 2;
    stream.Flush();
    EXPECT_EQ(device.BufferBytes(bufferB)[0], 2);
    SwapFrameStreamBuffers();
    EXPECT_EQ(stream.cpuCopy, copyA);
    // Frame 3 leaves it alone: its flush returns to B, which holds the last contents.
    stream.Flush();
    EXPECT_EQ(stream.cpuCopy, copyB);
    EXPECT_EQ(stream.deviceBuffer, bufferB);
    EXPECT_EQ(stream.mode & StreamBuffer::kModeSwapPending, 0);
    EXPECT_EQ(GetNumFrameSwapStreams(), 0u);
}
