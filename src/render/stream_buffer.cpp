/*
 * Carries CPU writes to the device buffers of the streams. MarkDirty widens one byte range, and
 * Flush, called before a draw, copies that range and lists a stream with a second copy for the
 * swap at present. SwapFrameStreamBuffers exchanges the copies of the listed streams and marks the
 * swap pending, which the next Flush settles.
 */
#include "render/stream_buffer.h"

#include "render/render_core_device.h"

#include <cstring>
#include <utility>

namespace {

StreamBuffer* gFrameSwapStreams[kMaxFrameSwapStreams];
uint32_t gNumFrameSwapStreams = 0;

} // namespace

uint8_t* StreamBuffer::MarkDirty(uint32_t offset, uint32_t bytes)
{
    dirty = 1;
    if (offset < dirtyStart)
        dirtyStart = offset;
    // One range covers all writes: 16 bytes at 0 and 20 at 100 give 0 to 120, gap included.
    if (offset + bytes > dirtyEnd)
        dirtyEnd = offset + bytes;
    return cpuCopy + offset;
}

void StreamBuffer::SwapCopies()
{
    std::swap(cpuCopy, secondCpuCopy);
    if (secondDeviceBuffer)
        std::swap(deviceBuffer, secondDeviceBuffer);
}

void StreamBuffer::Flush()
{
    if (dirty) {
        if (secondCpuCopy && gNumFrameSwapStreams < kMaxFrameSwapStreams)
            gFrameSwapStreams[gNumFrameSwapStreams++] = this;
        RenderCoreDevice* device = GetCoreDevice();
        if (device && deviceBuffer && dirtyEnd > dirtyStart) {
            const uint32_t length = dirtyEnd - dirtyStart;
            if (void* bytes = device->LockBuffer(deviceBuffer, dirtyStart, length, (mode & kModeNoWait) != 0)) {
                std::memcpy(bytes, cpuCopy + dirtyStart, length);
                device->UnlockBuffer(deviceBuffer);
            }
        }
        mode &= ~kModeSwapPending;
        dirtyStart = 0xFFFFFFFFu;
        dirtyEnd = 0;
        dirty = 0;
    } else if (mode & kModeSwapPending) {
        // Swapped but not written since: the latest data lies in the other copy, so the swap is
        // undone.
        SwapCopies();
        mode &= ~kModeSwapPending;
    }
}

void SwapStreamBuffers(StreamBuffer* const* list, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        list[i]->mode |= StreamBuffer::kModeSwapPending;
        list[i]->SwapCopies();
    }
}

void SwapFrameStreamBuffers()
{
    SwapStreamBuffers(gFrameSwapStreams, gNumFrameSwapStreams);
    gNumFrameSwapStreams = 0;
}

uint32_t GetNumFrameSwapStreams()
{
    return gNumFrameSwapStreams;
}

void ClearFrameSwapStreams()
{
    gNumFrameSwapStreams = 0;
}
