// Frames of the render device: frame start and end, the submission thread that
// submits, presents and retires frames, serial waits, and the swapchain with its
// backbuffer and HDR output settings.

#include "render/vulkan/render_device.h"

#include "core/logger.h"
#include "render/vulkan/format_tables.h"

#include <SDL.h>
#include <SDL_vulkan.h>

#include <algorithm>
#include <chrono>
#include <limits>

// Opens recording for the current frame slot: takes a serial, collects the finished upload command
// buffers, waits until the slot's previous frame has retired, then begins the slot's command
// buffer. A second call while recording returns at once and takes no serial.
void RenderDevice::BeginFrame()
{
    if (IsRecording())
        return;
    // Must come before a serial is taken and recording starts: the rebuild waits for the device to
    // go idle and destroys the backbuffer that this frame would otherwise already reference.
    if (rebuildRequested.load() || swapchainMissing)
        RebuildSwapchain();
    currentSerial = ++serialCounter;
    extraCommandBuffers.clear();

    // Uploads recorded since the last frame are closed here and kept in extraCommandBuffers, so
    // EndFrame submits them in the same batch as this frame and ahead of its draws.
    UploadContext& context = uploadContexts[currentUploadContext];
    bool handedOver = false;
    for (uint32_t i = 0; i < 2; ++i) {
        if (context.begun[i]) {
            vkEndCommandBuffer(context.commandBuffers[i]);
            context.begun[i] = false;
            extraCommandBuffers.push_back(context.commandBuffers[i]);
            handedOver = true;
        }
    }
    if (handedOver) {
        // The context is tagged with the serial of the frame that executes it, since its command
        // buffers stay in use until that serial retires. Recording moves on to the next context in
        // the ring, and a context with nothing begun stays current.
        context.serial = currentSerial;
        currentUploadContext = (currentUploadContext + 1) % kNumUploadContexts;
    }

    // The slot's command buffer, ring and indirect memory may still be read by the GPU until this
    // wait returns. Retirement also resets the slot's command pools, which makes the buffer ready
    // for the vkBeginCommandBuffer below. If BeginFrame runs again without AdvanceFrame, the slot
    // is the same and this waits for the frame just queued.
    WaitForSerial(slotSerials[frameSlot]);
    slotSerials[frameSlot] = currentSerial;
    FrameSlot& slot = frameSlots[frameSlot];
    currentCommandBuffer = slot.frameCommandBuffer;
    slot.ring.used = 0;
    slot.indirect.used = 0;
    allocator.SetCurrentFrameIndex(uint32_t(frameNumber));

    VkCommandBufferBeginInfo begin = VkInit<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    VkResult beginResult = vkBeginCommandBuffer(currentCommandBuffer, &begin);
    ASSERT(beginResult == VK_SUCCESS);
    flags |= kFlagRecording;

    // CreateBackbuffer sets this flag because a new image has undefined contents. The clear is
    // recorded once, in the first frame after creation, before any drawing of that frame.
    if (flags & kFlagClearBackbuffer) {
        if (backbufferTexture && backbufferTexture->image) {
            TransitionImage(backbufferTexture, VK_IMAGE_LAYOUT_GENERAL);
            VkClearColorValue black{{0.0f, 0.0f, 0.0f, 1.0f}};
            VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            vkCmdClearColorImage(currentCommandBuffer, backbufferTexture->image, VK_IMAGE_LAYOUT_GENERAL, &black, 1,
                                 &range);
        } else {
            LOG_WARN("Tried to clear null texture...\n");
        }
        flags &= uint8_t(~kFlagClearBackbuffer);
    }
    BeginFrameRecording();
}

// Closes the recorded frame into a SubmitPacket and passes it to the submission thread, so the
// calling thread neither submits nor presents. The part after the recording block also runs when
// no frame was open, which lets a pending swapchain rebuild go through.
void RenderDevice::EndFrame()
{
    if (IsRecording()) {
        EndActiveRenderPass();
        SubmitPacket packet;
        packet.serial = currentSerial;
        packet.frameSlot = frameSlot;
        // Upload command buffers go in front of the frame's own buffer, which is appended further
        // down. Command buffers of one submit start in array order, and the barriers in them rely
        // on that order.
        for (VkCommandBuffer cb : extraCommandBuffers)
            packet.commandBuffers[packet.commandBufferCount++] = cb;
        extraCommandBuffers.clear();
        // The present pass when a ramp, the test pattern or HDR output needs it, else a copy.
        gammaRampPass.outputScale = hdrOutput.outputScale;
        gammaRampPass.outputPeak = hdrOutput.outputPeak;
        gammaRampPass.highlightStrength = hdrOutput.highlightStrength;
        // The gamma state is copied into the packet because the submission thread reads it later,
        // when this thread may already be changing the settings for the next frame.
        gammaRampPass.WritePacketState(&packet.gamma);
        packet.usePresentPass = gammaRampPass.WantsPresentPass(packet.gamma);
        // With no backbuffer image, packet.backbufferImage is not set here, and SubmitAndPresent
        // then only moves the swapchain image to its presentable layout. Otherwise the final
        // layout has to match the way the image is read there: sampled by the present pass, or the
        // source of a copy.
        if (backbufferTexture && backbufferTexture->image) {
            packet.backbufferImage = backbufferTexture->image;
            packet.backbufferWidth = backbuffer.width;
            packet.backbufferHeight = backbuffer.height;
            TransitionImage(backbufferTexture, VkImageLayout(backbufferTexture->layout),
                            packet.usePresentPass ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL
                                                  : VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT,
                            packet.usePresentPass ? VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT
                                                  : VK_PIPELINE_STAGE_TRANSFER_BIT,
                            packet.usePresentPass ? VK_ACCESS_SHADER_READ_BIT : VK_ACCESS_TRANSFER_READ_BIT);
        }
        FlushPendingClear();
        FlushDrawBatch();
        for (; openDebugLabels > 0; --openDebugLabels)
            vkCmdEndDebugUtilsLabelEXT(currentCommandBuffer); // regions left open end with the frame
        ResourceBinder::FenceUploads();
        VkResult opResult = vkEndCommandBuffer(currentCommandBuffer);
        ASSERT(opResult == VK_SUCCESS);
        packet.commandBuffers[packet.commandBufferCount++] = currentCommandBuffer;
        currentCommandBuffer = VK_NULL_HANDLE;
        // Metadata travels with the packet so that vkSetHdrMetadataEXT is called on the submission
        // thread, which is the one using the swapchain. Several changes within one frame collapse
        // into the last value.
        if (hdrMetadataPending) {
            packet.hdrMetadataPending = true;
            packet.hdrMetadata = hdrOutput.metadata;
            hdrMetadataPending = false;
        }
        // Host buffers of this frame's fills go with the frame.
        for (const HostBufferDump& dump : hostBufferDumps)
            currentDeletions.buffers.push_back({dump.buffer, dump.allocation});
        hostBufferDumps.clear();
        // The packet takes the objects this frame may still use, and they are destroyed when it
        // retires. Objects held back for the next frame move up one place: something put in
        // nextDeletions during frame 10 becomes current here and leaves with frame 11.
        packet.deletions = std::move(currentDeletions);
        currentDeletions = std::move(nextDeletions);
        nextDeletions = DeletionList();
        {
            std::unique_lock<std::mutex> lock(submitMutex);
            // At most one packet waits in the queue. If the submission thread has not yet taken
            // the previous one, the calling thread blocks here, which keeps it from running ahead
            // of the GPU without limit.
            submitCondition.wait(lock, [this] { return submitQueue.empty(); });
            // Raised under the same lock as the push, so a thread that sees this serial as queued
            // can count on the packet being there to retire.
            lastQueuedSerial = packet.serial;
            submitQueue.push_back(std::move(packet));
        }
        submitCondition.notify_all();
        currentSerial = 0;
        flags &= uint8_t(~kFlagRecording);
    }
    WriteSnapshot();
    // A swapchain that could not be rebuilt is tried again at every frame end.
    if (rebuildRequested.load() || (flags & kFlagRebuildSwapchain) || swapchainMissing) {
        // Recording has ended and the packet is queued by now, so the WaitIdle inside
        // RebuildSwapchain covers this frame too. The flag is cleared first; a failed rebuild is
        // remembered in swapchainMissing instead.
        flags &= uint8_t(~kFlagRebuildSwapchain);
        RebuildSwapchain();
    }
}

// Moves to the next frame slot, and must run between EndFrame and BeginFrame; during recording it
// does nothing, because EndFrame still needs the slot the frame began with. Slots are reused in
// turn: with three slots, frame 7 would use slot 1, last used by frame 4.
void RenderDevice::AdvanceFrame()
{
    if (IsRecording())
        return;
    ++frameNumber;
    frameSlot = uint32_t(frameNumber % kNumFrameSlots);
    // Both pipeline files are written once pipeline creation has been quiet for 10 seconds.
    const uint64_t now = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
    if (saveSchedule.OnFrame(psoFactory.GetPipelineCount(), now)) {
        SavePipelineCache();
        SavePsoLibrary();
    }
}

// Loop of the submission thread. Queued packets come first, then retirements that a waiter asked
// for, and the stop request last, so packets queued before the stop are still submitted.
// submitMutex is held except while sleeping, submitting or retiring.
void RenderDevice::SubmissionThread()
{
    std::unique_lock<std::mutex> lock(submitMutex);
    for (;;) {
        // Sleeps only when there is nothing to submit, nothing to stop for and no waiter that an
        // in-flight frame could satisfy. An unmet waitTarget with an empty inFlight also sleeps,
        // since there is nothing to retire until another packet arrives.
        if (!stopThread && submitQueue.empty() && (lastRetiredSerial >= waitTarget || inFlight.empty())) {
            submitCondition.wait(lock);
            continue;
        }
        if (!submitQueue.empty()) {
            SubmitPacket packet = std::move(submitQueue.front());
            submitQueue.pop_front();
            // Between the pop and the push to inFlight the packet is in neither container. This
            // flag covers that gap, so WaitIdle does not take an empty queue for finished work.
            submitting = true;
            lock.unlock();
            // The queue has room again, so an EndFrame blocked on it can continue while this
            // thread is busy submitting and presenting.
            submitCondition.notify_all();
            SubmitAndPresent(packet);
            lock.lock();
            inFlight.push_back(std::move(packet));
            submitting = false;
            // One frame stays in flight: after frame 8 is submitted, this waits for frame 7 and
            // retires it. Frame 8 then retires after the next submit, or earlier if a waiter
            // raises waitTarget.
            while (inFlight.size() > 1)
                RetireOldestFrame(lock);
            submitCondition.notify_all();
        } else if (lastRetiredSerial < waitTarget && !inFlight.empty()) {
            RetireOldestFrame(lock);
            submitCondition.notify_all();
        } else if (stopThread) {
            return;
        }
    }
}

// Waits for the oldest in-flight frame on the GPU and releases what it held. Called with the lock
// held and returns with it held, but drops it in between so other threads can queue frames. The
// reference to the front element relies on only the submission thread pushing to and popping from
// inFlight.
void RenderDevice::RetireOldestFrame(std::unique_lock<std::mutex>& lock)
{
    SubmitPacket& packet = inFlight.front();
    lock.unlock();
    FrameSlot& slot = frameSlots[packet.frameSlot];
    // The fence is signalled by the slot's second submit, and a fence signal also covers work
    // submitted earlier to the same queue. It therefore proves both the frame and the present
    // command buffers complete, as the pool resets and the deletions below require.
    vkWaitForFences(device, 1, &slot.fence, VK_TRUE, UINT64_MAX);
    vkResetFences(device, 1, &slot.fence);
    vkResetCommandPool(device, slot.framePool, 0);
    vkResetCommandPool(device, slot.presentPool, 0);
    RunDeletionList(packet.deletions);
    lock.lock();
    // Published last, so a thread woken by this serial finds the slot's fence and pools reset and
    // the frame's deletions done.
    lastRetiredSerial = packet.serial;
    inFlight.pop_front();
}

// Submits the frame, acquires a swapchain image, records the present pass or the copy, submits
// that and presents. Without an image the second submit still happens, because it carries the
// fence that retirement waits on.
void RenderDevice::SubmitAndPresent(SubmitPacket& packet)
{
    VkQueue queue = queues[0].queue;
    FrameSlot& slot = frameSlots[packet.frameSlot];
    // A VkQueue may be used by one thread at a time. The lock is held for the whole function,
    // including the wait for a swapchain image, so other users of queueMutex can be blocked that
    // long.
    std::lock_guard<std::mutex> queueLock(queueMutex);

    VkSubmitInfo submit = VkInit<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = packet.commandBufferCount;
    submit.pCommandBuffers = packet.commandBuffers;
    // The frame's own work does not touch the swapchain, so it starts without waiting for an
    // image. No fence is given here; the one on the second submit covers both.
    VkResult result = vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE);
    if (result == VK_ERROR_DEVICE_LOST)
        deviceLost = true;
    ASSERT(result == VK_SUCCESS || result == VK_ERROR_DEVICE_LOST);

    uint32_t imageIndex = UINT32_MAX;
    if (swapchain) {
        result = vkAcquireNextImageKHR(device, swapchain, UINT64_MAX, slot.acquireSemaphore, VK_NULL_HANDLE, &imageIndex);
        // A suboptimal acquire still delivers an image and signals the semaphore, so the frame is
        // presented and the rebuild comes later. Any other failure leaves no image to present. The
        // rebuild itself is left to the thread that runs BeginFrame and EndFrame.
        if (result == VK_SUBOPTIMAL_KHR) {
            rebuildRequested = true;
        } else if (result != VK_SUCCESS) {
            imageIndex = UINT32_MAX;
            rebuildRequested = true;
        }
    }
    bool haveImage = imageIndex != UINT32_MAX;
    if (packet.hdrMetadataPending && (hdrFlags & 1) && swapchain)
        vkSetHdrMetadataEXT(device, 1, &swapchain, &packet.hdrMetadata);

    VkCommandBuffer cmd = slot.presentCommandBuffer;
    VkCommandBufferBeginInfo begin = VkInit<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cmd, &begin);
    if (packet.usePresentPass)
        gammaRampPass.RecordRampUpload(cmd, packet.gamma);
    if (haveImage && packet.backbufferImage && packet.usePresentPass) {
        gammaRampPass.Record(cmd, packet.frameSlot, imageIndex, packet.gamma);
    } else if (haveImage && packet.backbufferImage) {
        VkImage image = swapchainImages[imageIndex];
        VkImageMemoryBarrier barrier = VkInit<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
        barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = image;
        barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        // The undefined old layout lets the driver discard the image's former contents. That is
        // fine because the copy overwrites the whole image: the backbuffer is created with the
        // swapchain's extent.
        barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        // The source stage equals the stage at which the submit waits on the acquire semaphore.
        // This chains the layout change behind the acquire; with an earlier source stage it could
        // run while the image is still being displayed.
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                             nullptr, 0, nullptr, 1, &barrier);
        VkImageCopy region{};
        region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.extent = {packet.backbufferWidth, packet.backbufferHeight, 1};
        // An image copy does no format conversion and needs texels of equal size. That holds for
        // SDR, where the backbuffer takes the swapchain's format; a float backbuffer for an HDR10
        // swapchain has to go through the present pass.
        vkCmdCopyImage(cmd, packet.backbufferImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, image,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        barrier.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
        barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        // No access mask is needed on the destination side, since the semaphore that
        // vkQueuePresentKHR waits on makes the writes visible to the presentation engine.
        barrier.dstAccessMask = 0;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr,
                             0, nullptr, 1, &barrier);
    } else if (haveImage) {
        // Nothing to copy: the image still has to reach the presentable layout.
        VkImageMemoryBarrier barrier = VkInit<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
        barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = swapchainImages[imageIndex];
        barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        barrier.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                             0, 0, nullptr, 0, nullptr, 1, &barrier);
    }
    vkEndCommandBuffer(cmd);

    VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo present = VkInit<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    present.commandBufferCount = 1;
    present.pCommandBuffers = &cmd;
    if (haveImage) {
        present.waitSemaphoreCount = 1;
        present.pWaitSemaphores = &slot.acquireSemaphore;
        present.pWaitDstStageMask = &waitStage;
        present.signalSemaphoreCount = 1;
        // The present semaphore is chosen by image, not by frame slot. The slot's fence does not
        // tell when the presentation engine has finished waiting on a semaphore, but acquiring the
        // same image again does. The acquire semaphore belongs to the slot because the image index
        // is not known before the acquire.
        present.pSignalSemaphores = &presentSemaphores[imageIndex];
    }
    result = vkQueueSubmit(queue, 1, &present, slot.fence);
    if (result == VK_ERROR_DEVICE_LOST)
        deviceLost = true;
    ASSERT(result == VK_SUCCESS || result == VK_ERROR_DEVICE_LOST);

    if (haveImage) {
        VkPresentInfoKHR info = VkInit<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
        info.waitSemaphoreCount = 1;
        info.pWaitSemaphores = &presentSemaphores[imageIndex];
        info.swapchainCount = 1;
        info.pSwapchains = &swapchain;
        info.pImageIndices = &imageIndex;
        result = vkQueuePresentKHR(queue, &info);
        if (result == VK_SUBOPTIMAL_KHR || result == VK_ERROR_OUT_OF_DATE_KHR)
            rebuildRequested = true;
        else if (result == VK_ERROR_DEVICE_LOST)
            deviceLost = true;
        if (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR)
            ++presentedFrames;
    }
}

// Blocks until the given frame has retired. It must not be called on the submission thread, which
// does the retiring, nor for the frame now being recorded, whose serial is not queued yet.
void RenderDevice::WaitForSerial(uint64_t serial)
{
    std::unique_lock<std::mutex> lock(submitMutex);
    ASSERT(serial <= lastQueuedSerial);
    // A frame that was never queued can never retire: waiting for it would never end.
    if (serial > lastQueuedSerial)
        return;
    if (lastRetiredSerial < serial) {
        // The newest frame in flight is not retired on its own, so the target tells the submission
        // thread how far to go. Taking the maximum keeps a waiter for an older serial from
        // lowering the target of another one.
        waitTarget = std::max(waitTarget, serial);
        submitCondition.notify_all();
        submitCondition.wait(lock, [this, serial] { return lastRetiredSerial >= serial; });
    }
}

uint64_t RenderDevice::GetLastRetiredSerial()
{
    std::lock_guard<std::mutex> lock(submitMutex);
    return lastRetiredSerial;
}

uint64_t RenderDevice::GetLastQueuedSerial()
{
    std::lock_guard<std::mutex> lock(submitMutex);
    return lastQueuedSerial;
}

// Waits for the queued frames, then the pending uploads, then the device. A frame still being
// recorded is not included; FlushAndWaitIdle ends it first.
void RenderDevice::WaitIdle()
{
    {
        std::unique_lock<std::mutex> lock(submitMutex);
        waitTarget = std::max(waitTarget, lastQueuedSerial);
        submitCondition.notify_all();
        submitCondition.wait(lock, [this] {
            return submitQueue.empty() && !submitting && lastRetiredSerial >= lastQueuedSerial;
        });
    }
    SubmitUploadsAndWait();
    {
        // vkDeviceWaitIdle requires that no other thread uses the device's queues during the call,
        // hence the same mutex that SubmitAndPresent holds.
        std::lock_guard<std::mutex> lock(queueMutex);
        vkDeviceWaitIdle(device);
    }
    // With the device idle and no open frame, nothing can refer to the objects in either list.
    // During recording the open command buffer may still use them, so they stay and leave with
    // their frame.
    if (!IsRecording()) {
        RunDeletionList(currentDeletions);
        RunDeletionList(nextDeletions);
    }
}

void RenderDevice::FlushAndWaitIdle()
{
    if (IsRecording())
        EndFrame();
    WaitIdle();
}

// Destroys the listed objects at once, so the caller must know that the GPU is done with them. The
// list is emptied at the end, and running it again does nothing.
void RenderDevice::RunDeletionList(DeletionList& list)
{
    for (const DeletionList::BufferEntry& e : list.buffers) {
        if (e.buffer)
            vkDestroyBuffer(device, e.buffer, nullptr);
        if (e.allocation)
            allocator.Free(e.allocation);
    }
    for (const DeletionList::ImageEntry& e : list.images) {
        // An image with an allocation goes back through the allocator together with its memory.
        // One without an allocation has only its handle destroyed.
        if (e.allocation)
            allocator.DestroyImage(e.image, e.allocation);
        else if (e.image)
            vkDestroyImage(device, e.image, nullptr);
        if (e.view)
            vkDestroyImageView(device, e.view, nullptr);
    }
    for (VkFramebuffer f : list.framebuffers)
        vkDestroyFramebuffer(device, f, nullptr);
    for (VkRenderPass p : list.renderPasses)
        vkDestroyRenderPass(device, p, nullptr);
    list = DeletionList();
}

// Picks the list for an object released now. While a frame is recording, open upload command
// buffers will go out with the next frame, and they may use the object, so it has to outlive that
// frame as well. Outside recording, both the open uploads and currentDeletions go with the next
// frame.
DeletionList& RenderDevice::ChooseDeletionList()
{
    const UploadContext& context = uploadContexts[currentUploadContext];
    if (IsRecording() && (context.begun[0] || context.begun[1]))
        return nextDeletions;
    return currentDeletions;
}

// Creates the swapchain, its views and semaphores, and a backbuffer of the same size. The old
// swapchain must be destroyed first: a window surface supports one active swapchain, and the view
// and semaphore lists are appended to here. A false return may leave some objects created, which
// DestroySwapchain removes before the next attempt.
bool RenderDevice::createSwapchain()
{
    // The surface is created once and kept across rebuilds, because DestroySwapchain leaves it
    // alone.
    if (!surface) {
        if (!sdlWindow || !SDL_Vulkan_CreateSurface(sdlWindow, instance, &surface)) {
            LOG_ERROR("Failed to create the window surface: %s\n", SDL_GetError());
            surface = VK_NULL_HANDLE;
            return false;
        }
    }
    // A positive count makes that many calls fail on purpose, which exercises the path where
    // frames run without a swapchain and the rebuild is retried.
    if (failSwapchainCreations > 0) {
        --failSwapchainCreations;
        return false;
    }
    VkBool32 supported = VK_FALSE;
    if (vkGetPhysicalDeviceSurfaceSupportKHR(physicalDevice, queues[0].family, surface, &supported) != VK_SUCCESS ||
        !supported)
        return false;

    VkSurfaceCapabilitiesKHR caps;
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physicalDevice, surface, &caps);
    uint32_t count = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(physicalDevice, surface, &count, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(count);
    vkGetPhysicalDeviceSurfaceFormatsKHR(physicalDevice, surface, &count, formats.data());
    vkGetPhysicalDeviceSurfacePresentModesKHR(physicalDevice, surface, &count, nullptr);
    std::vector<VkPresentModeKHR> modes(count);
    vkGetPhysicalDeviceSurfacePresentModesKHR(physicalDevice, surface, &count, modes.data());

    SurfaceFormatChoice choice = ChooseSurfaceFormats(formats.data(), uint32_t(formats.size()));
    if (!choice.sdrFound)
        LogFatalAssert(__FILE__, unsigned(__LINE__), "pickedFormatIndex != std::numeric_limits<uint32_t>::max()");
    // Bit 1 of hdrFlags records that the surface offers an HDR format, whether or not HDR was
    // requested.
    if (choice.hdrFound)
        hdrFlags |= 2;
    else
        hdrFlags &= uint8_t(~2);
    hdr.outputTransfer = 0;
    VkSurfaceFormatKHR surfaceFormat = choice.sdr;
    VkFormat backbufferFormat = choice.sdr.format;
    if ((flags & kFlagHdrRequested) && choice.hdrFound) {
        surfaceFormat = choice.hdr;
        hdr.outputTransfer = choice.hdrTransfer;
        // In HDR the backbuffer is a float format whatever the swapchain uses, so it can hold
        // values above 1.0 until the present pass encodes them.
        backbufferFormat = VK_FORMAT_R16G16B16A16_SFLOAT;
        LOG_INFO("HDR output: format %u, color space %u\n", unsigned(surfaceFormat.format),
                 unsigned(surfaceFormat.colorSpace));
    } else if (flags & kFlagHdrRequested) {
        LOG_WARN("HDR output requested but the display surface does not expose an HDR color space%s; using SDR\n",
                 (flags & kFlagSwapchainColorspace) ? "" : " (VK_EXT_swapchain_colorspace missing)");
    }

    VkExtent2D extent = caps.currentExtent;
    // This width is Vulkan's marker for a surface that takes its size from the swapchain, so the
    // size is read from the window instead.
    if (extent.width == 0xFFFFFFFFu) {
        int w = 0, h = 0;
        SDL_Vulkan_GetDrawableSize(sdlWindow, &w, &h);
        extent = {uint32_t(std::max(w, 0)), uint32_t(std::max(h, 0))};
    }
    // A minimised window has no area to present to; the rebuild is tried again later.
    if (extent.width == 0 || extent.height == 0)
        return false;

    VkSwapchainCreateInfoKHR info = VkInit<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    info.surface = surface;
    // The preferred count is raised to the surface's minimum and then capped by its maximum, where
    // 0 means no limit. A preference of 3 with limits 4 to 8 gives 4; with limits 1 to 2 it gives
    // 2.
    info.minImageCount = std::max(ChooseImageCount(caps.maxImageCount), caps.minImageCount);
    if (caps.maxImageCount)
        info.minImageCount = std::min(info.minImageCount, caps.maxImageCount);
    info.imageFormat = surfaceFormat.format;
    info.imageColorSpace = surfaceFormat.colorSpace;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    // Colour attachment use serves the present pass and transfer destination use serves the plain
    // copy, since either can be chosen from frame to frame.
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT)
        info.imageUsage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    info.presentMode = ChoosePresentMode((flags & kFlagVSync) != 0, modes.data(), uint32_t(modes.size()));
    info.clipped = VK_TRUE;
    if (vkCreateSwapchainKHR(device, &info, nullptr, &swapchain) != VK_SUCCESS) {
        swapchain = VK_NULL_HANDLE;
        return false;
    }
    swapchainFormat = surfaceFormat.format;
    swapchainColorSpace = surfaceFormat.colorSpace;
    vkGetSwapchainImagesKHR(device, swapchain, &count, nullptr);
    swapchainImages.resize(count);
    vkGetSwapchainImagesKHR(device, swapchain, &count, swapchainImages.data());
    VkSemaphoreCreateInfo semaphoreInfo = VkInit<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    for (uint32_t i = 0; i < count; ++i) {
        VkSemaphore semaphore = VK_NULL_HANDLE;
        VkResult semaphoreCreation = vkCreateSemaphore(device, &semaphoreInfo, nullptr, &semaphore);
        ASSERT(semaphoreCreation == VK_SUCCESS);
        presentSemaphores.push_back(semaphore);
        VkImageView view =
            CreateView(swapchainImages[i], VK_IMAGE_VIEW_TYPE_2D, swapchainFormat, VK_IMAGE_ASPECT_COLOR_BIT, 1, 1);
        VkResult imageCreationResult = view ? VK_SUCCESS : VK_ERROR_INITIALIZATION_FAILED;
        ASSERT(imageCreationResult == VK_SUCCESS);
        swapchainViews.push_back(view);
    }
    if (!CreateBackbuffer(backbufferFormat, extent.width, extent.height))
        return false;
    uint32_t number = GetBackbufferFormatNumber(backbufferFormat);
    if (number == UINT32_MAX)
        FATAL("Unsupported/invalid swapchain format %x", unsigned(backbufferFormat));
    backbuffer.texture = backbufferTexture;
    backbuffer.width = extent.width;
    backbuffer.height = extent.height;
    backbuffer.format = number;
    return true;
}

// Creates the image that frames are drawn into. The VulkanTexture object is reused across
// rebuilds, so pointers to it stay valid while its image, view and id change. The previous image
// is not freed here; DestroySwapchain must have done that.
bool RenderDevice::CreateBackbuffer(VkFormat format, uint32_t width, uint32_t height)
{
    if (!backbufferTexture)
        backbufferTexture = new VulkanTexture();
    VulkanTexture& t = *backbufferTexture;
    t.ViewFormat = format;
    t.SampleCount = 1;
    t.NumMipmap = 1;
    t.layerCount = 1;
    t.width = width;
    t.height = height;
    t.flags &= uint8_t(~1u);
    flags |= kFlagClearBackbuffer;
    VkImageCreateInfo info = VkInit<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                 VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (allocator.CreateImage(info, MemoryUsage::Auto, kAllocationDedicated, 1.0f, &t.image, &t.allocation) !=
        VK_SUCCESS) {
        LOG_ERROR("Failed to allocate the backbuffer (format %u)\n", unsigned(format));
        return false;
    }
    // The recorded layout has to match the new image's real one, because later transitions take
    // their old layout from it.
    t.layout = VK_IMAGE_LAYOUT_UNDEFINED;
    t.ImageView = CreateView(t.image, VK_IMAGE_VIEW_TYPE_2D, format, VK_IMAGE_ASPECT_COLOR_BIT, 1, 1);
    VkResult imageCreationResult = t.ImageView ? VK_SUCCESS : VK_ERROR_INITIALIZATION_FAILED;
    ASSERT(imageCreationResult == VK_SUCCESS);
    t.id = nextTextureId++;
    if (debugUtilsEnabled && vkSetDebugUtilsObjectNameEXT) {
        VkDebugUtilsObjectNameInfoEXT name = VkInit<VkDebugUtilsObjectNameInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT);
        name.objectType = VK_OBJECT_TYPE_IMAGE;
        name.objectHandle = uint64_t(t.image);
        name.pObjectName = "Backbuffer";
        vkSetDebugUtilsObjectNameEXT(device, &name);
    }
    return true;
}

// Destroys all that depends on the swapchain's size or format; the device must be idle. Handles
// are reset, so a second call finds nothing to destroy. The VulkanTexture object stays with a null
// image, which is why BeginFrame and EndFrame test the image as well as the pointer.
void RenderDevice::DestroySwapchain()
{
    // The present pass resources were built from the backbuffer and the swapchain views, so they
    // go before those do.
    gammaRampPass.DestroySwapchainResources(device);
    if (backbufferTexture) {
        if (backbufferTexture->ImageView)
            vkDestroyImageView(device, backbufferTexture->ImageView, nullptr);
        if (backbufferTexture->image)
            allocator.DestroyImage(backbufferTexture->image, backbufferTexture->allocation);
        backbufferTexture->ImageView = VK_NULL_HANDLE;
        backbufferTexture->image = VK_NULL_HANDLE;
        backbufferTexture->allocation = nullptr;
        backbufferTexture->layout = VK_IMAGE_LAYOUT_UNDEFINED;
    }
    for (VkImageView v : swapchainViews)
        vkDestroyImageView(device, v, nullptr);
    swapchainViews.clear();
    // The images belong to the swapchain and are freed with it, so only the handles are dropped.
    swapchainImages.clear();
    if (swapchain)
        vkDestroySwapchainKHR(device, swapchain, nullptr);
    swapchain = VK_NULL_HANDLE;
    for (VkSemaphore s : presentSemaphores)
        vkDestroySemaphore(device, s, nullptr);
    presentSemaphores.clear();
}

// Cached framebuffers can refer to the backbuffer view that was just destroyed. The current one is
// forgotten too, so that no later pass continues with a stale handle.
void RenderDevice::ClearFramebufferCache()
{
    framebufferCache.Clear();
    currentFramebuffer = VK_NULL_HANDLE;
    framebufferViewCount = 0;
}

// Replaces the swapchain and all that hangs on it. Call it outside recording, since WaitIdle does
// not cover an open frame that may already use the backbuffer.
void RenderDevice::RebuildSwapchain()
{
    WaitIdle();
    // Cleared only after the wait: until the submission thread is idle it can still set the flag
    // for the old swapchain, and that would cause a needless second rebuild.
    rebuildRequested = false;
    DestroySwapchain();
    ClearFramebufferCache();
    if (createSwapchain()) {
        swapchainMissing = false;
        ++swapchainRebuildCount;
        UpdateHdrPeak();
    } else {
        // The device has no swapchain now; frames go on and the rebuild is retried.
        swapchainMissing = true;
    }
}

// The size passed in only decides whether a rebuild is needed; createSwapchain takes the real
// extent from the surface or the window. During recording the rebuild is put off until EndFrame.
// The result is true even if the rebuild failed, as swapchainMissing then keeps the retries going.
bool RenderDevice::ResizeBackbuffer(uint32_t width, uint32_t height)
{
    if (width == backbuffer.width && height == backbuffer.height && !swapchainMissing)
        return true;
    if (IsRecording())
        flags |= kFlagRebuildSwapchain;
    else
        RebuildSwapchain();
    return true;
}

// The present mode is fixed when a swapchain is created, so a change needs a rebuild, which the
// next EndFrame performs. Setting the same value again costs nothing.
void RenderDevice::SetVSync(bool on)
{
    bool was = (flags & kFlagVSync) != 0;
    if (on)
        flags |= kFlagVSync;
    else
        flags &= uint8_t(~kFlagVSync);
    if (was != on)
        flags |= kFlagRebuildSwapchain;
}

// Runs after each successful rebuild. The output is recomputed even if the peak is unchanged,
// because HDR metadata belongs to a swapchain and the new one has none yet. The present pass then
// gets resources for the new views, with 1 for HDR10, 2 for extended linear sRGB and 0 for other
// color spaces.
void RenderDevice::UpdateHdrPeak()
{
    PollHdrPeak();
    UpdateHdrOutput();
    if (drawPathReady)
        gammaRampPass.CreateSwapchainResources(
            device, backbufferTexture, swapchainFormat,
            swapchainColorSpace == VK_COLOR_SPACE_HDR10_ST2084_EXT             ? 1u
            : swapchainColorSpace == VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT ? 2u
                                                                              : 0u,
            swapchainViews);
}

void RenderDevice::PollHdrPeak()
{
    // SDL2 windows expose no HDR headroom or SDR white level: both keep their
    // defaults, so the display peak is unknown and the output uses the fallbacks.
    float headroom = 1.0f;
    float white = 1.0f;
    float peak = ComputeDisplayPeak(white, headroom);
    // Acting only on a change avoids repeated log lines and needless metadata updates.
    if (peak != hdr.displayPeak) {
        LOG_INFO("Display HDR peak: %.0f nits\n", double(peak));
        hdr.displayPeak = peak;
        UpdateHdrOutput();
    }
}

// Derives hdrOutput from the settings in hdr, and has to run after any of them changes. EndFrame
// copies the result into the present pass and sends pending metadata with the next packet.
void RenderDevice::UpdateHdrOutput()
{
    hdrOutput = ComputeHdrOutput(hdr, (hdrFlags & 1) && swapchain != VK_NULL_HANDLE);
    if (hdrOutput.hasMetadata)
        hdrMetadataPending = true;
}

// Takes effect with the next EndFrame and needs no rebuild, since the strength is only a parameter
// of the present pass.
void RenderDevice::SetHdrHighlights(float strength)
{
    hdr.highlightStrength = ClampHdrHighlights(strength);
    UpdateHdrOutput();
}

// The paper white level is stored even while HDR is off, ready for when it is turned on. Switching
// HDR changes the surface format and the backbuffer format, so only that asks for a rebuild.
void RenderDevice::SetHdrPaperWhite(bool hdrOn, float nits)
{
    hdr.paperWhite = ClampHdrPaperWhite(nits);
    UpdateHdrOutput();
    if (hdrOn != ((flags & kFlagHdrRequested) != 0)) {
        if (hdrOn)
            flags |= kFlagHdrRequested;
        else
            flags &= uint8_t(~kFlagHdrRequested);
        flags |= kFlagRebuildSwapchain;
    }
}

void RenderDevice::SetHdrPeakLuminance(float nits)
{
    hdr.peakLuminance = ClampHdrPeakLuminance(nits);
    UpdateHdrOutput();
}
