// Resources of the render device: vertex and index buffers with the transient ring,
// bitmap textures with their uploads, mip chains and layout transitions, render
// target images, clears, copies and read-back.

#include "render/vulkan/render_device.h"

#include "core/logger.h"
#include "render/vulkan/format_tables.h"

#include <algorithm>
#include <cstring>

namespace {

// One row says which pipeline stages and which kinds of access go with an image layout. The same
// row serves both sides of a barrier: as source it says what to wait for, as destination what has
// to wait.
struct LayoutRow {
    VkPipelineStageFlags stages;
    VkAccessFlags access;
};

// Maps a layout to the stages and accesses that TransitionImage and RecordMipChain put in their
// barriers. A use of a layout that its row doesn't list needs its own synchronisation, as the
// render pass in ClearRectangle shows for colour attachment writes in GENERAL.
LayoutRow GetLayoutRow(VkImageLayout layout)
{
    switch (layout) {
    // An undefined image has no contents worth keeping, so as a source there is no earlier work to
    // wait for and no write to make available.
    case VK_IMAGE_LAYOUT_UNDEFINED: return {VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0};
    // GENERAL is the working layout for clears, blits, resolves and copies here, so its row joins
    // transfer access with shader reads. It holds no attachment access.
    case VK_IMAGE_LAYOUT_GENERAL:
        return {VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT};
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
        return {VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT};
    case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
    case VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL:
        return {VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT};
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
        return {VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT};
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL: return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT};
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL: return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT};
    // Layouts without a row of their own get the widest dependency: slower, but it covers whatever
    // stage used the image.
    default: return {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT};
    }
}

// Mask of the write bits. Only writes have to be made available by a barrier; for earlier reads,
// waiting on their stages is enough. Source accesses are therefore cut down with this mask: the
// SHADER_READ_ONLY row becomes 0, while the GENERAL row keeps just its transfer write.
const VkAccessFlags kWriteAccess = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                                   VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT |
                                   VK_ACCESS_HOST_WRITE_BIT | VK_ACCESS_MEMORY_WRITE_BIT;

// Picks the aspects a barrier must name. For a format with both depth and stencil it returns both,
// because without separate depth and stencil layouts Vulkan wants the two transitioned together. A
// format that is neither of the two depth-only ones and has no stencil bits counts as colour.
VkImageAspectFlags GetAspect(VkFormat format)
{
    if (format == VK_FORMAT_D16_UNORM || format == VK_FORMAT_D32_SFLOAT)
        return VK_IMAGE_ASPECT_DEPTH_BIT;
    if (HasStencilBits(format))
        return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    return VK_IMAGE_ASPECT_COLOR_BIT;
}

// Records one image barrier over all array layers and, by default, all mip levels. It neither
// reads nor updates t->layout: the caller passes the true old layout and stores the new one
// afterwards, otherwise the next barrier would start from a wrong layout.
void RecordBarrier(VkCommandBuffer cmd, const VulkanTexture* t, VkImageLayout oldLayout, VkImageLayout newLayout,
                   VkPipelineStageFlags srcStages, VkAccessFlags srcAccess, VkPipelineStageFlags dstStages,
                   VkAccessFlags dstAccess, uint32_t baseLevel = 0, uint32_t levelCount = VK_REMAINING_MIP_LEVELS)
{
    VkImageMemoryBarrier barrier = VkInit<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    // No change of queue family ownership is asked for; the barrier does just the layout change
    // and the memory dependency.
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = t->image;
    barrier.oldLayout = oldLayout;
    barrier.newLayout = newLayout;
    barrier.srcAccessMask = srcAccess;
    barrier.dstAccessMask = dstAccess;
    barrier.subresourceRange = {GetAspect(VkFormat(t->ViewFormat)), baseLevel, levelCount, 0, VK_REMAINING_ARRAY_LAYERS};
    vkCmdPipelineBarrier(cmd, srcStages, dstStages, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

// Unpacks a colour with component 0 in the lowest byte and scales each byte to 0..1. For example
// 0x80FF0000 gives 0, 0, 1 and 128/255, about 0.502, as red, green, blue and alpha.
VkClearColorValue ColourFromU32(uint32_t colour)
{
    VkClearColorValue v;
    for (int i = 0; i < 4; ++i)
        v.float32[i] = float((colour >> (8 * i)) & 0xFFu) / 255.0f;
    return v;
}

} // namespace

// Makes a view that starts at level 0 and layer 0. A null handle is the only sign of failure, so
// callers have to test the result.
VkImageView RenderDevice::CreateView(VkImage image, VkImageViewType type, VkFormat format, VkImageAspectFlags aspect,
                                     uint32_t levels, uint32_t layers)
{
    VkImageViewCreateInfo info = VkInit<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    info.image = image;
    info.viewType = type;
    info.format = format;
    info.subresourceRange = {aspect, 0, levels, 0, layers};
    VkImageView view = VK_NULL_HANDLE;
    if (vkCreateImageView(device, &info, nullptr, &view) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return view;
}

// ---------------------------------------------------------------------------------
// Buffers

VulkanBuffer* RenderDevice::CreateBuffer(const BufferDesc& desc)
{
    // A buffer comes in two forms. A dynamic one has three GPU copies, picked by frameSlot, plus a
    // CPU shadow that locks write into. A static one has a single copy that LockBuffer maps
    // directly. The rest of the buffer code tells the two apart by copyCount == 3.
    auto* b = new VulkanBuffer();
    const bool dynamic = (desc.flags & 1) != 0;
    b->ByteSize = desc.size;
    b->copyCount = dynamic ? 3 : 1;
    VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if (desc.kind == 1) {
        usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
        b->format = desc.format;
    } else if (desc.kind == 2) {
        usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
        // For index buffers the format field holds a Vulkan index type instead of the caller's
        // format: 2 selects 16-bit indices and other values select 32-bit ones.
        b->format = desc.format == 2 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32;
    } else {
        ASSERT(false && "UNIMPLEMENTED");
    }
    VkBufferCreateInfo info = VkInit<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    // Vulkan does not allow a buffer of size zero, so an empty request still gets one byte.
    // ByteSize keeps the requested 0, so lock ranges stay empty.
    info.size = std::max<VkDeviceSize>(desc.size, 1);
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    MemoryUsage memoryUsage = MemoryUsage::Auto;
    // With automatic placement switched off, dynamic buffers are steered towards host memory,
    // because the CPU rewrites them often.
    if (dynamic && !gVkAutoBufferPlacement)
        memoryUsage = MemoryUsage::AutoPreferHost;
    // The sequential-write flag is set for static buffers too, since LockBuffer maps their single
    // copy in place.
    for (uint32_t i = 0; i < b->copyCount; ++i) {
        VkResult opResult = allocator.CreateBuffer(info, memoryUsage, kAllocationHostSequentialWrite,
                                                   &b->copies[i].buffer, &b->copies[i].allocation);
        ASSERT_FATAL(opResult == VK_SUCCESS);
    }
    ReportBufferPlacement(b->copies[0].allocation, dynamic ? "Dynamic VB/IB" : "Static VB/IB");
    // The shadow starts zeroed and spans the whole buffer, so any dirty range within ByteSize can
    // be copied from it.
    if (dynamic)
        b->shadow.assign(desc.size, 0);
    return b;
}

// Takes ownership of the record and deletes it at once, but hands the Vulkan buffers to a deletion
// list, because commands already recorded may still read them. UploadTexture relies on this when
// it destroys its staging buffer straight after recording the copy.
void RenderDevice::DestroyBuffer(VulkanBuffer* buffer)
{
    drawStateSettled = false;
    if (!buffer)
        return;
    DeletionList& list = ChooseDeletionList();
    for (uint32_t i = 0; i < buffer->copyCount; ++i)
        list.buffers.push_back({buffer->copies[i].buffer, buffer->copies[i].allocation});
    // No slot may keep the record once it is gone.
    for (VertexSlot& v : vertexSlots)
        if (v.buffer == buffer)
            v = VertexSlot();
    if (indexBuffer == buffer)
        indexBuffer = nullptr;
    delete buffer;
}

// Returns a pointer for the CPU to write through, to be paired with UnlockBuffer. For a dynamic
// buffer it points into the shadow, so nothing reaches GPU memory before the unlock. For a static
// buffer it points into the mapped GPU memory itself. The buffer must not be null.
void* RenderDevice::LockBuffer(VulkanBuffer* pBuffer, uint32_t offset, uint32_t length, bool transient)
{
    drawStateSettled = false;
    ASSERT(offset <= pBuffer->ByteSize);
    // A lock that starts past the end has no bytes to hand out.
    if (offset > pBuffer->ByteSize)
        return nullptr;
    if (pBuffer->copyCount == 3) {
        uint32_t remaining = pBuffer->ByteSize - offset;
        // A length of 0, or one that runs past the end, means up to the end. With ByteSize 1000,
        // offset 200 and length 0, n is 800 and the lock range becomes 200 to 1000. An offset
        // equal to ByteSize gives an empty range, which the unlock ignores.
        uint32_t n = (length > 0 && length < remaining) ? length : remaining;
        pBuffer->lockRange = {offset, offset + n};
        // The transient request counts only while a frame is being recorded, since the ring it may
        // lead to belongs to the current frame slot.
        pBuffer->transient = (transient && IsRecording()) ? 1 : 0;
        return pBuffer->shadow.data() + offset;
    }
    void* pMappedMemory = nullptr;
    VkResult opResult = allocator.Map(pBuffer->copies[0].allocation, &pMappedMemory);
    ASSERT(opResult == VK_SUCCESS && pMappedMemory != nullptr);
    if (!pMappedMemory)
        return nullptr;
    return static_cast<uint8_t*>(pMappedMemory) + offset;
}

// Brings one GPU copy of a dynamic buffer up to date from the shadow. Each copy has its own dirty
// range, so a copy can lag behind for a few frames and catch up when its frame slot comes round.
// Static buffers and copy numbers past 2 are ignored.
void RenderDevice::FlushDynamicCopy(VulkanBuffer* b, uint32_t copy)
{
    if (b->copyCount != 3 || copy >= 3)
        return;
    VulkanBuffer::Range& dirty = b->dirty[copy];
    // A start that is not below the end means this copy has nothing to catch up on.
    if (dirty.start >= dirty.end)
        return;
    void* mapped = nullptr;
    if (allocator.Map(b->copies[copy].allocation, &mapped) == VK_SUCCESS && mapped) {
        std::memcpy(static_cast<uint8_t*>(mapped) + dirty.start, b->shadow.data() + dirty.start, dirty.end - dirty.start);
        allocator.Unmap(b->copies[copy].allocation);
        allocator.Flush(b->copies[copy].allocation, dirty.start, dirty.end - dirty.start);
    }
    dirty = VulkanBuffer::Range();
}

// Publishes what was written since LockBuffer. A dynamic buffer first marks the range dirty in its
// three copies, then places the data in the transient ring or in the current frame's copy, and
// finally refreshes the vertex slots that point at it. A static buffer just needs its mapping
// flushed and released.
void RenderDevice::UnlockBuffer(VulkanBuffer* b)
{
    if (!b)
        return;
    if (b->copyCount != 3) {
        allocator.Flush(b->copies[0].allocation, 0, VK_WHOLE_SIZE);
        allocator.Unmap(b->copies[0].allocation);
        return;
    }
    if (b->lockRange.start < b->lockRange.end) {
        // Every copy's range grows to cover the new bytes, not only the current one, as the others
        // will be used in later frames. Ranges merge into one span: 100 to 200 joined with 300 to
        // 400 gives 100 to 400. The gap is copied too, which does no harm because the shadow holds
        // its right contents.
        for (VulkanBuffer::Range& d : b->dirty) {
            d.start = std::min(d.start, b->lockRange.start);
            d.end = std::max(d.end, b->lockRange.end);
        }
    }
    bool ringTook = false;
    // The first transient lock under a serial goes to the frame's own copy. A second one under the
    // same serial would overwrite bytes that draws already recorded still have to read, so its
    // data goes to a new place in the ring.
    if (b->transient && b->lastTransientSerial == currentSerial) {
        MappedBuffer& ring = frameSlots[frameSlot].ring;
        // Rounds the start up to a multiple of 256: with 300 bytes used the next block begins at
        // 512, with exactly 512 used it begins at 512 as well.
        VkDeviceSize offset = (ring.used + 255) / 256 * 256;
        // The block runs from byte 0 of the buffer to the end of the lock, not just over the
        // locked part. Offsets into the buffer thus stay valid once ringOffset is added, and data
        // ahead of the lock is there as well. Bytes past the end of the lock are not in the block.
        VkDeviceSize end = b->lockRange.end;
        if (!ring.buffer || offset + end > kTransientRingSize) {
            LOG_ERROR("Transient ring full!\n");
        } else {
            std::memcpy(ring.mapped + offset, b->shadow.data(), end);
            allocator.Flush(ring.allocation, offset, end);
            ring.used = offset + end;
            b->ringBuffer = ring.buffer;
            b->ringOffset = offset;
            b->ringSerial = currentSerial;
            ringTook = true;
        }
    }
    // Recorded only after the ring test above; set earlier, it would make the first transient lock
    // of a serial look like a repeat.
    if (b->transient)
        b->lastTransientSerial = currentSerial;
    b->transient = 0;
    b->lockRange = VulkanBuffer::Range{0, 0};
    // Without a ring block the newest data lives in the frame's copy. Clearing ringSerial stops
    // ResolveBuffer from returning an older ring block that was written under the same serial.
    if (IsRecording() && !ringTook) {
        b->ringSerial = 0;
        FlushDynamicCopy(b, frameSlot);
    }
    // The data may have moved to another buffer or offset, so slots that cached the old place are
    // resolved again. The index buffer needs no such step here, as SetIndexBuffer stores just the
    // record.
    for (VertexSlot& v : vertexSlots)
        if (v.buffer == b)
            ResolveBuffer(b, v.offset, &v.resolved, &v.resolvedOffset);
}

// Finds the Vulkan buffer and offset that hold the current contents. It returns false for null and
// leaves the outputs untouched. The answer can go out of date with the next unlock or frame, so it
// should not be kept without resolving again.
bool RenderDevice::ResolveBuffer(VulkanBuffer* b, uint32_t offset, VkBuffer* out, VkDeviceSize* outOffset)
{
    if (!b)
        return false;
    // A ring block is valid only under the serial it was written in. After that the ring space may
    // be reused, and the lookup falls back to the frame's copy. That copy gets the same data
    // because UnlockBuffer also marked it dirty.
    if (b->copyCount == 3 && IsRecording() && b->ringSerial != 0 && b->ringSerial == currentSerial) {
        *out = b->ringBuffer;
        *outOffset = b->ringOffset + offset;
        return true;
    }
    uint32_t copy = b->copyCount == 3 ? frameSlot : 0;
    // This is where a copy that missed earlier unlocks catches up before it is used. For a static
    // buffer the call returns at once.
    if (IsRecording())
        FlushDynamicCopy(b, copy);
    *out = b->copies[copy].buffer;
    *outOffset = offset;
    return true;
}

// Binds a buffer to one of 16 slots and resolves its place right away. A slot number of 16 or more
// is ignored, and a null buffer resets the slot.
void RenderDevice::SetVertexBuffer(VulkanBuffer* buffer, uint32_t slot, uint32_t stride, uint32_t offset)
{
    drawStateSettled = false;
    if (slot >= 16)
        return;
    VertexSlot& v = vertexSlots[slot];
    if (!buffer) {
        v = VertexSlot();
        return;
    }
    v.buffer = buffer;
    v.offset = offset;
    ResolveBuffer(buffer, offset, &v.resolved, &v.resolvedOffset);
}

void RenderDevice::SetIndexBuffer(VulkanBuffer* buffer)
{
    drawStateSettled = false;
    indexBuffer = buffer;
}

// ---------------------------------------------------------------------------------
// Textures

VulkanTexture* RenderDevice::CreateTexture(Bitmap* bitmap)
{
    if (!bitmap)
        return nullptr;
    // What the file holds: the upload reads no further, whatever chain the texture gets.
    const uint64_t sourceFaceSize = bitmap->GetFaceSize();
    // Has to come after the face size is taken, because these rules may change the mip chain that
    // the size depends on, and before mipCount and the other fields are read for the image.
    ApplyTextureMipRules(*bitmap);
    VkFormat format = GetVkFormat(bitmap->format);
    if (format == VK_FORMAT_UNDEFINED) {
        LOG_ERROR("Bitmap format %s has no texture format\n", GetFormatName(bitmap->format));
        return nullptr;
    }
    const uint32_t f = bitmap->flags;
    const bool volume = (f & kBitmapVolume) != 0;
    const bool cube = (f & kBitmapCube) && !volume;
    const uint32_t mips = std::max<uint32_t>(1, bitmap->mipCount);
    // For bitmaps that are not volumes, depth is the number of layers, so a cube with depth 6 gets
    // six. A volume keeps one layer and passes its depth through extent.depth instead.
    const uint32_t layers = (!volume && bitmap->depth >= 2) ? bitmap->depth : 1;

    VkImageCreateInfo info = VkInit<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.imageType = volume ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {bitmap->width, bitmap->height, volume && bitmap->depth > 1 ? uint32_t(bitmap->depth) : 1u};
    info.mipLevels = mips;
    info.arrayLayers = layers;
    info.flags = cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    // The attachment usage has to be fixed at creation. The same test guards
    // GetRenderTargetTexture, so a texture it hands out was created with this bit as long as the
    // bitmap's properties have not changed since.
    if (BitmapServesAsColourTarget(*bitmap, GetFormatCaps(bitmap->format)))
        info.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;

    // A format and usage the device cannot make fails here rather than as an invalid image.
    VkImageFormatProperties limits;
    VkResult imageCreationResult = vkGetPhysicalDeviceImageFormatProperties(
        physicalDevice, format, info.imageType, info.tiling, info.usage, info.flags, &limits);
    // The limits hold values only if the query succeeded, hence the order of the tests. Oversized
    // images and those of zero width or height are turned into the same error, so that one failure
    // path below handles them together.
    if (imageCreationResult == VK_SUCCESS &&
        (info.mipLevels > limits.maxMipLevels || info.arrayLayers > limits.maxArrayLayers ||
         info.extent.width > limits.maxExtent.width || info.extent.height > limits.maxExtent.height ||
         info.extent.depth > limits.maxExtent.depth || info.extent.width == 0 || info.extent.height == 0))
        imageCreationResult = VK_ERROR_FORMAT_NOT_SUPPORTED;
    auto* t = new VulkanTexture();
    if (imageCreationResult == VK_SUCCESS)
        imageCreationResult = allocator.CreateImage(info, MemoryUsage::Auto, kAllocationDedicated, 1.0f, &t->image,
                                                    &t->allocation);
    ASSERT(imageCreationResult == VK_SUCCESS);
    if (imageCreationResult != VK_SUCCESS) {
        delete t;
        return nullptr;
    }
    if (debugUtilsEnabled && vkSetDebugUtilsObjectNameEXT) {
        // The debug name is taken from the bytes of the hash code: up to eight, stopping at the
        // first zero byte and skipping those that are not printable ASCII. The ninth element stays
        // zero and ends the string.
        char name[9] = {};
        const auto* bytes = reinterpret_cast<const uint8_t*>(&bitmap->hashcode);
        uint32_t n = 0;
        for (uint32_t i = 0; i < 8 && bytes[i] != 0; ++i)
            if (bytes[i] >= 0x20 && bytes[i] < 0x7F)
                name[n++] = char(bytes[i]);
        VkDebugUtilsObjectNameInfoEXT nameInfo = VkInit<VkDebugUtilsObjectNameInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT);
        nameInfo.objectType = VK_OBJECT_TYPE_IMAGE;
        nameInfo.objectHandle = uint64_t(t->image);
        nameInfo.pObjectName = name;
        vkSetDebugUtilsObjectNameEXT(device, &nameInfo);
    }
    VkImageViewType viewType = volume ? VK_IMAGE_VIEW_TYPE_3D : (cube ? VK_IMAGE_VIEW_TYPE_CUBE : VK_IMAGE_VIEW_TYPE_2D);
    t->ImageView = CreateView(t->image, viewType, format, VK_IMAGE_ASPECT_COLOR_BIT, mips, layers);
    VkResult imageViewCreationResult = t->ImageView ? VK_SUCCESS : VK_ERROR_INITIALIZATION_FAILED;
    ASSERT(imageViewCreationResult == VK_SUCCESS);
    if (imageViewCreationResult != VK_SUCCESS) {
        // The image can be destroyed at once here, without a deletion list, because no command has
        // used it yet.
        allocator.DestroyImage(t->image, t->allocation);
        delete t;
        return nullptr;
    }
    t->layout = VK_IMAGE_LAYOUT_UNDEFINED;
    t->id = nextTextureId++;
    t->ViewFormat = format;
    t->SampleCount = 1;
    t->NumMipmap = mips;
    t->layerCount = layers;
    t->width = bitmap->width;
    t->height = bitmap->height;
    t->depth = info.extent.depth;
    t->sourceFaceSize = sourceFaceSize;
    // The new image holds no pixels, so the bitmap is marked as not uploaded even if an earlier
    // texture of it was.
    bitmap->uploaded = 0;
    return t;
}

// Copies a bitmap's pixels to its texture by way of a staging buffer. PlanTextureStaging lays out
// the regions, the CPU fills them, and the copy is recorded into the frame's commands or into an
// upload buffer. True means the copy is recorded, not that the GPU has run it.
bool RenderDevice::UploadTexture(Bitmap* bitmap)
{
    VulkanTexture* t = bitmap ? bitmap->GetTexture() : nullptr;
    if (!t)
        return false;
    std::vector<StagingRegion> regions;
    uint64_t stagingSize = 0;
    if (!PlanTextureStaging(*bitmap, VkFormat(t->ViewFormat), &regions, &stagingSize, t->sourceFaceSize)) {
        LOG_ERROR("Bitmap %s of %ux%u cannot be uploaded: its level sizes do not match its format\n",
                  GetFormatName(bitmap->format), bitmap->width, bitmap->height);
        return false;
    }
    // Nothing to copy counts as success. The texture's layout is then left as it was.
    if (regions.empty())
        return true;

    auto* staging = new VulkanBuffer();
    staging->copyCount = 1;
    staging->ByteSize = uint32_t(stagingSize);
    VkBufferCreateInfo info = VkInit<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = stagingSize;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VkResult opResult = allocator.CreateBuffer(info, MemoryUsage::Auto, kAllocationHostSequentialWrite,
                                               &staging->copies[0].buffer, &staging->copies[0].allocation);
    ASSERT(opResult == VK_SUCCESS);
    void* pMappedMemory = nullptr;
    if (opResult == VK_SUCCESS)
        opResult = allocator.Map(staging->copies[0].allocation, &pMappedMemory);
    ASSERT(opResult == VK_SUCCESS && pMappedMemory != nullptr);
    if (!pMappedMemory) {
        // DestroyBuffer also deletes the record, so this covers a failed creation as well as a
        // failed mapping.
        DestroyBuffer(staging);
        return false;
    }
    auto* dst = static_cast<uint8_t*>(pMappedMemory);
    // The pixel data lies directly behind the Bitmap header in memory, so it begins one Bitmap
    // past the pointer.
    const uint8_t* pixels = reinterpret_cast<const uint8_t*>(bitmap + 1);
    const bool volume = (bitmap->flags & kBitmapVolume) != 0;
    for (const StagingRegion& r : regions) {
        // Zeroed first because the source may be shorter than the region; the part it does not
        // fill then reads as zero instead of leftover memory.
        std::memset(dst + r.stagingOffset, 0, r.stagingBytes);
        if (volume) {
            // The staging side packs slices tightly, while the source may space them by
            // sliceStride. With 4096 staging bytes and depth 4, slices go to offsets 0, 1024, 2048
            // and 3072 of the region. Copying slice by slice bridges the two spacings, and the
            // smaller size guards both sides. The region's depth must not be zero.
            uint64_t slice = r.stagingBytes / r.depth;
            for (uint32_t k = 0; k < r.depth; ++k)
                std::memcpy(dst + r.stagingOffset + k * slice, pixels + r.sourceOffset + k * r.sliceStride,
                            std::min(slice, r.sourceBytes));
        } else {
            std::memcpy(dst + r.stagingOffset, pixels + r.sourceOffset, std::min(r.sourceBytes, r.stagingBytes));
        }
    }
    // The flush comes before the copy can be submitted and while the memory is still mapped; on
    // memory that is not host coherent the GPU could otherwise read stale bytes.
    allocator.Flush(staging->copies[0].allocation, 0, VK_WHOLE_SIZE);
    allocator.Unmap(staging->copies[0].allocation);

    VkCommandBuffer cmd;
    // During a frame the copy goes into the frame's own commands, so it lands between the draws
    // before and after it. Vulkan does not allow this copy inside a render pass, so an open one is
    // ended first.
    if (IsRecording()) {
        EndActiveRenderPass();
        FlushPendingClear();
        FlushDrawBatch();
        cmd = currentCommandBuffer;
    } else {
        cmd = GetUploadCommandBuffer(0);
    }
    // Starting from UNDEFINED drops whatever the image held before, which also makes the call
    // valid for a freshly created image.
    RecordBarrier(cmd, t, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                  VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
    std::vector<VkBufferImageCopy> copies;
    for (const StagingRegion& r : regions) {
        VkBufferImageCopy c{};
        c.bufferOffset = r.stagingOffset;
        c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, r.level, r.face, 1};
        c.imageExtent = {r.width, r.height, r.depth};
        copies.push_back(c);
    }
    vkCmdCopyBufferToImage(cmd, staging->copies[0].buffer, t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           uint32_t(copies.size()), copies.data());
    RecordBarrier(cmd, t, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                  VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                  VK_ACCESS_SHADER_READ_BIT);
    drawStateSettled = false;
    t->layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    // Only the record goes away now; the Vulkan buffer sits in a deletion list while the recorded
    // copy still needs it.
    DestroyBuffer(staging);
    return true;
}

// Builds each level from the one above it with a linear blit. A level is written in TRANSFER_DST
// layout, then turned into TRANSFER_SRC to be the source of the next. Level 0 must already hold
// its pixels. t->layout describes the image as a whole and keeps its old value until the end,
// because levels not yet reached are still in that layout.
void RenderDevice::RecordMipChain(VkCommandBuffer cmd, VulkanTexture* t, uint32_t faces)
{
    (void)faces; // every layer is blitted at once
    RecordBarrier(cmd, t, VkImageLayout(t->layout), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                  GetLayoutRow(VkImageLayout(t->layout)).stages, GetLayoutRow(VkImageLayout(t->layout)).access & kWriteAccess,
                  VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT, 0, 1);
    for (uint32_t j = 1; j < t->NumMipmap; ++j) {
        // The old contents of level j are about to be overwritten, so no earlier write needs to be
        // made available; waiting for the stages of the old layout is enough.
        RecordBarrier(cmd, t, VkImageLayout(t->layout), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                      GetLayoutRow(VkImageLayout(t->layout)).stages, 0, VK_PIPELINE_STAGE_TRANSFER_BIT,
                      VK_ACCESS_TRANSFER_WRITE_BIT, j, 1);
        VkImageBlit blit{};
        blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, j - 1, 0, t->layerCount};
        // Halving stops at 1 so that long, narrow images keep a valid extent. A 256x4 image at
        // level 3 is 32 wide, and its height of 4 >> 3 = 0 becomes 1.
        blit.srcOffsets[1] = {int32_t(std::max(1u, t->width >> (j - 1))), int32_t(std::max(1u, t->height >> (j - 1))), 1};
        blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, j, 0, t->layerCount};
        blit.dstOffsets[1] = {int32_t(std::max(1u, t->width >> j)), int32_t(std::max(1u, t->height >> j)), 1};
        vkCmdBlitImage(cmd, t->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, t->image,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
        // Makes the blit's result visible before the next round reads it. Without this barrier
        // level j + 1 could be built from unfinished pixels.
        RecordBarrier(cmd, t, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                      VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                      VK_ACCESS_TRANSFER_READ_BIT, j, 1);
    }
    // By now level 0 and the levels made in the loop are all in TRANSFER_SRC layout, so one
    // barrier can move the whole image.
    RecordBarrier(cmd, t, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                  VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                  VK_ACCESS_SHADER_READ_BIT);
    drawStateSettled = false;
    t->layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
}

// Records the mip chain into upload buffer 1, apart from buffer 0 that UploadTexture uses outside
// a frame. Textures with a single level are turned away.
void RenderDevice::GenerateMips(Bitmap* bitmap)
{
    VulkanTexture* pTexture = bitmap ? bitmap->GetTexture() : nullptr;
    if (!pTexture)
        return;
    ASSERT(pTexture->NumMipmap > 1);
    if (pTexture->NumMipmap <= 1)
        return;
    RecordMipChain(GetUploadCommandBuffer(1), pTexture, std::max<uint32_t>(1, bitmap->depth));
}

// Records the mip chain at the present point of the frame's commands, for a texture whose level 0
// changes during the frame. Outside recording it does nothing. The render pass is ended first
// because blits are not allowed inside one.
void RenderDevice::GenerateMipsNow(Bitmap* bitmap)
{
    VulkanTexture* t = bitmap ? bitmap->GetTexture() : nullptr;
    if (!t || t->NumMipmap <= 1 || !IsRecording())
        return;
    EndActiveRenderPass();
    RecordMipChain(currentCommandBuffer, t, std::max<uint32_t>(1, bitmap->depth));
}

// Deletes the record at once and queues the image, its memory and its view for later destruction,
// as recorded commands may still use them.
void RenderDevice::DestroyTexture(VulkanTexture* texture)
{
    drawStateSettled = false;
    if (!texture)
        return;
    for (VulkanTexture*& c : colourTargets)
        if (c == texture)
            c = nullptr;
    if (depthTarget == texture)
        depthTarget = nullptr;
    // A waiting clear keeps its own list of targets and would otherwise follow a dangling pointer
    // when it is finally recorded.
    for (VulkanTexture*& c : pendingClear.colourTargets)
        if (c == texture)
            c = nullptr;
    if (pendingClear.depthTarget == texture)
        pendingClear.depthTarget = nullptr;
    ChooseDeletionList().images.push_back({texture->image, texture->allocation, texture->ImageView});
    delete texture;
}

VulkanTexture* RenderDevice::GetRenderTargetTexture(Bitmap* bitmap)
{
    if (!bitmap || !bitmap->GetTexture() || !BitmapServesAsColourTarget(*bitmap, GetFormatCaps(bitmap->format)))
        return nullptr;
    return bitmap->GetTexture();
}

// Moves a texture from its tracked layout to a new one, with stages and accesses taken from the
// layout table. It needs a frame being recorded and ends an open render pass unless it returns
// early.
void RenderDevice::TransitionImage(VulkanTexture* texture, VkImageLayout newLayout)
{
    drawStateSettled = false;
    bool bRecordingCommands = IsRecording();
    ASSERT(bRecordingCommands);
    if (!bRecordingCommands || !texture)
        return;
    // Must come before layout is read: the waiting clear may involve this very texture and leave
    // it in GENERAL.
    FlushPendingClear();
    // GENERAL to GENERAL still records a barrier, because writes in that layout, such as a clear
    // followed by a blit, have to be ordered although the layout stays the same. This also means
    // that a request for GENERAL always reaches the end of the render pass below.
    if (texture->layout == uint32_t(newLayout) && newLayout != VK_IMAGE_LAYOUT_GENERAL)
        return;
    EndActiveRenderPass();
    LayoutRow from = GetLayoutRow(VkImageLayout(texture->layout));
    LayoutRow to = GetLayoutRow(newLayout);
    RecordBarrier(currentCommandBuffer, texture, VkImageLayout(texture->layout), newLayout, from.stages,
                  from.access & kWriteAccess, to.stages, to.access);
    texture->layout = newLayout;
}

// Variant for callers who know the exact stages and accesses. Unlike the other overload it records
// a barrier even if the two layouts are equal.
void RenderDevice::TransitionImage(VulkanTexture* texture, VkImageLayout oldLayout, VkImageLayout newLayout,
                                   VkPipelineStageFlags srcStages, VkAccessFlags srcAccess,
                                   VkPipelineStageFlags dstStages, VkAccessFlags dstAccess)
{
    drawStateSettled = false;
    bool bRecordingCommands = IsRecording();
    ASSERT(bRecordingCommands);
    if (!bRecordingCommands || !texture)
        return;
    // The caller worked out oldLayout before the waiting clear was recorded. That clear can move
    // the texture to GENERAL, so the value is read again.
    if (pendingClear.pending) {
        FlushPendingClear();
        oldLayout = VkImageLayout(texture->layout);
    }
    EndActiveRenderPass();
    RecordBarrier(currentCommandBuffer, texture, oldLayout, newLayout, srcStages, srcAccess, dstStages, dstAccess);
    texture->layout = newLayout;
}

// Returns an upload command buffer and opens it on first use. The two buffers of a context share
// one pool and are begun separately, so either can be in use without the other.
VkCommandBuffer RenderDevice::GetUploadCommandBuffer(uint32_t which)
{
    UploadContext& context = uploadContexts[currentUploadContext];
    if (!context.begun[which]) {
        // A nonzero serial means the pool's last commands were submitted, and they have to finish
        // before the pool is reset. The reset hits both buffers, so serial is cleared at once:
        // when the second buffer is opened later, it must not reset the first one in the middle of
        // its recording.
        if (context.serial != 0) {
            WaitForSerial(context.serial);
            vkResetCommandPool(device, context.pool, 0);
            context.serial = 0;
        }
        VkCommandBufferBeginInfo begin = VkInit<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(context.commandBuffers[which], &begin);
        context.begun[which] = true;
    }
    return context.commandBuffers[which];
}

void RenderDevice::BindTexture(Bitmap* bitmap, uint32_t slot)
{
    resourceBinder.BindTexture(bitmap, slot);
}

// ---------------------------------------------------------------------------------
// Render targets, clears, copies and read-back

VulkanTexture* RenderDevice::CreateTargetImage(uint32_t width, uint32_t height, uint32_t format, uint32_t multisampleType)
{
    VkFormat vkFormat;
    VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    if (format == kTargetFormatD24S8 || format == kTargetFormatD32S8 || format == kTargetFormatD16) {
        vkFormat = format == kTargetFormatD24S8 ? VK_FORMAT_D24_UNORM_S8_UINT
                   : format == kTargetFormatD32S8 ? VK_FORMAT_D32_SFLOAT_S8_UINT
                                                  : VK_FORMAT_D16_UNORM;
        // Many devices (and the software driver) have no packed 24-bit depth with stencil:
        // the 32-bit depth with stencil keeps every bit of it and the same stencil.
        if (vkFormat == VK_FORMAT_D24_UNORM_S8_UINT) {
            VkFormatProperties properties = {};
            vkGetPhysicalDeviceFormatProperties(physicalDevice, vkFormat, &properties);
            if (!(properties.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT))
                vkFormat = VK_FORMAT_D32_SFLOAT_S8_UINT;
        }
        usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
        aspect = format == kTargetFormatD16 ? VK_IMAGE_ASPECT_DEPTH_BIT
                                            : VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    } else {
        vkFormat = GetVkFormat(format);
        usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    }
    if (vkFormat == VK_FORMAT_UNDEFINED) {
        LOG_ERROR("Render target format %s has no image format\n", GetFormatName(format));
        return nullptr;
    }
    // Type 1 asks for 2 samples, type 2 for 4, and other values for 1. Vulkan's sample count flags
    // equal the counts themselves, so the number works directly as a bit in the limits and in the
    // image info.
    uint32_t samples = multisampleType == 1 ? 2 : (multisampleType == 2 ? 4 : 1);
    const VkPhysicalDeviceLimits& limits = deviceProperties.properties.limits;
    // The count must be supported for colour and for depth alike. Colour and depth targets made
    // with the same type thus fall back together and still match in one framebuffer.
    if (samples > 1 && !((limits.framebufferColorSampleCounts & limits.framebufferDepthSampleCounts) & samples)) {
        LOG_WARN("Requested MSAA sample count (0x%x) is not supported by this device; falling back to single-sample.\n",
                 samples);
        samples = 1;
    }
    VkImageCreateInfo info = VkInit<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = vkFormat;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VkSampleCountFlagBits(samples);
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // A format the device cannot render to fails here rather than as an invalid image.
    VkImageFormatProperties formatLimits;
    VkResult imageCreationResult = vkGetPhysicalDeviceImageFormatProperties(
        physicalDevice, vkFormat, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, usage, 0, &formatLimits);
    if (imageCreationResult != VK_SUCCESS)
        LOG_ERROR("Render target format %s is not supported by this device\n", GetFormatName(format));
    auto* t = new VulkanTexture();
    if (imageCreationResult == VK_SUCCESS)
        imageCreationResult =
            allocator.CreateImage(info, MemoryUsage::Auto, kAllocationDedicated, 1.0f, &t->image, &t->allocation);
    ASSERT(imageCreationResult == VK_SUCCESS);
    if (imageCreationResult != VK_SUCCESS) {
        delete t;
        return nullptr;
    }
    if (debugUtilsEnabled && vkSetDebugUtilsObjectNameEXT) {
        VkDebugUtilsObjectNameInfoEXT name = VkInit<VkDebugUtilsObjectNameInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT);
        name.objectType = VK_OBJECT_TYPE_IMAGE;
        name.objectHandle = uint64_t(t->image);
        name.pObjectName = "RenderTarget";
        vkSetDebugUtilsObjectNameEXT(device, &name);
    }
    t->ImageView = CreateView(t->image, VK_IMAGE_VIEW_TYPE_2D, vkFormat, aspect, 1, 1);
    VkResult imageViewCreationResult = t->ImageView ? VK_SUCCESS : VK_ERROR_INITIALIZATION_FAILED;
    ASSERT(imageViewCreationResult == VK_SUCCESS);
    t->layout = VK_IMAGE_LAYOUT_UNDEFINED;
    t->ViewFormat = vkFormat;
    t->SampleCount = samples;
    t->NumMipmap = 1;
    t->layerCount = 1;
    t->width = width;
    t->height = height;
    t->id = nextTextureId++;
    return t;
}

void RenderDevice::SetRenderTarget(VulkanTexture* texture, uint32_t slot)
{
    drawStateSettled = false;
    if (slot >= 8)
        return;
    colourTargets[slot] = texture;
    colourTargetBound[slot] = texture != nullptr;
}

// The depth requests are applied after the new target is stored, so that they work on the new
// binding.
void RenderDevice::SetDepthStencilTarget(VulkanTexture* texture)
{
    drawStateSettled = false;
    depthTarget = texture;
    depthTargetBound = texture != nullptr;
    ApplyDepthRequests();
}

// Packs the waiting clear into bits: 1 for colour, 2 for depth, 4 for stencil. A waiting colour
// and stencil clear gives 5.
uint8_t RenderDevice::GetPendingClearMask() const
{
    if (!pendingClear.pending)
        return 0;
    return uint8_t((pendingClear.clearColour ? 1 : 0) | (pendingClear.clearDepth ? 2 : 0) |
                   (pendingClear.clearStencil ? 4 : 0));
}

// Notes a clear of the current targets instead of recording it; FlushPendingClear records it
// later. Calls on the same targets merge, so a colour clear followed by a depth clear becomes one
// request, and a repeated colour clear keeps the last colour.
void RenderDevice::Clear(uint32_t colour, float depth, uint32_t stencil, bool clearColour, bool clearDepth,
                         bool clearStencil)
{
    if (!clearColour && !clearDepth && !clearStencil)
        return;
    // Merging is allowed only if the depth target and all eight colour slots are unchanged. One
    // differing slot would make the merged clear hit the wrong images.
    bool same = pendingClear.pending && pendingClear.depthTarget == depthTarget;
    for (uint32_t i = 0; same && i < 8; ++i)
        same = pendingClear.colourTargets[i] == colourTargets[i];
    VkClearColorValue c = ColourFromU32(colour);
    if (same) {
        if (clearColour) {
            std::memcpy(pendingClear.colour, c.float32, sizeof pendingClear.colour);
            pendingClear.clearColour = 1;
        }
        if (clearDepth) {
            pendingClear.depth = depth;
            pendingClear.clearDepth = 1;
        }
        if (clearStencil) {
            pendingClear.stencil = stencil;
            pendingClear.clearStencil = 1;
        }
        return;
    }
    if (pendingClear.pending)
        FlushPendingClear();
    PendingClear p;
    p.pending = 1;
    p.clearColour = clearColour;
    p.clearDepth = clearDepth;
    p.clearStencil = clearStencil;
    std::memcpy(p.colour, c.float32, sizeof p.colour);
    p.depth = depth;
    p.stencil = stencil;
    // The targets are copied because the clear belongs to those bound now. A later SetRenderTarget
    // must not redirect it.
    std::copy(std::begin(colourTargets), std::end(colourTargets), p.colourTargets);
    p.depthTarget = depthTarget;
    pendingClear = p;
}

void RenderDevice::FlushPendingClear()
{
    if (!pendingClear.pending || !IsRecording())
        return;
    // No render pass is ever active here yet, so every clear is an image clear.
    PendingClear copy = pendingClear;
    // Has to be reset before the clear is executed: ExecuteClearOutsidePass calls TransitionImage,
    // which calls back into this method. With the flag still set the two would recurse without
    // end.
    pendingClear.pending = 0;
    ExecuteClearOutsidePass(copy);
}

// Records a clear with image commands, which are not allowed inside a render pass. It touches
// level 0 and layer 0 of each target and leaves the cleared images in GENERAL.
void RenderDevice::ExecuteClearOutsidePass(const PendingClear& clear)
{
    EndActiveRenderPass();
    if (clear.clearColour) {
        VkClearColorValue value;
        std::memcpy(value.float32, clear.colour, sizeof value.float32);
        for (VulkanTexture* t : clear.colourTargets) {
            if (!t || !t->image)
                continue;
            TransitionImage(t, VK_IMAGE_LAYOUT_GENERAL);
            VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            vkCmdClearColorImage(currentCommandBuffer, t->image, VK_IMAGE_LAYOUT_GENERAL, &value, 1, &range);
        }
    }
    VulkanTexture* d = clear.depthTarget;
    if (d && d->image && (clear.clearDepth || clear.clearStencil)) {
        VkImageAspectFlags aspect = 0;
        if (clear.clearDepth)
            aspect |= VK_IMAGE_ASPECT_DEPTH_BIT;
        // Stencil is dropped for a format without it. If stencil was the only request, aspect
        // stays 0 and the depth image is neither transitioned nor cleared.
        if (clear.clearStencil && HasStencilBits(VkFormat(d->ViewFormat)))
            aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;
        if (aspect) {
            TransitionImage(d, VK_IMAGE_LAYOUT_GENERAL);
            VkClearDepthStencilValue value{clear.depth, clear.stencil};
            VkImageSubresourceRange range{aspect, 0, 1, 0, 1};
            vkCmdClearDepthStencilImage(currentCommandBuffer, d->image, VK_IMAGE_LAYOUT_GENERAL, &value, 1, &range);
        }
    }
}

// Clears part of a colour image. vkCmdClearColorImage cannot be limited to a rectangle, so this
// builds a small render pass and framebuffer and clears the attachment inside it. It relies on
// ClearRenderTarget having checked that a frame is being recorded.
void RenderDevice::ClearRectangle(VulkanTexture* t, const VkClearColorValue& value, const VkRect2D& rect)
{
    // Clip to the texture; an offset past the edge leaves nothing to clear.
    if (rect.offset.x < 0 || rect.offset.y < 0 || uint32_t(rect.offset.x) >= t->width ||
        uint32_t(rect.offset.y) >= t->height)
        return;
    VkRect2D r = rect;
    // The offset was shown to lie inside the texture, so the subtraction cannot wrap. On a texture
    // 100 wide, offset 90 and width 50 leave 10.
    r.extent.width = std::min(r.extent.width, t->width - uint32_t(r.offset.x));
    r.extent.height = std::min(r.extent.height, t->height - uint32_t(r.offset.y));
    if (r.extent.width == 0 || r.extent.height == 0)
        return;
    // A request for GENERAL also ends an open render pass, which is needed before another one can
    // begin below.
    TransitionImage(t, VK_IMAGE_LAYOUT_GENERAL);

    VkAttachmentDescription attachment{};
    attachment.format = VkFormat(t->ViewFormat);
    attachment.samples = VkSampleCountFlagBits(t->SampleCount);
    // Loading and storing keep the pixels outside the rectangle as they are.
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachment.initialLayout = VK_IMAGE_LAYOUT_GENERAL;
    attachment.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_GENERAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &ref;
    VkSubpassDependency dependencies[2] = {};
    // The GENERAL row of the layout table has no colour attachment access, so the barrier above
    // does not cover this pass. This dependency makes earlier writes visible to it.
    dependencies[0].srcSubpass = VK_SUBPASS_EXTERNAL;
    dependencies[0].dstSubpass = 0;
    dependencies[0].srcStageMask = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    dependencies[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dependencies[0].srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    dependencies[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    // The way out has the same gap: a later transition from GENERAL would not wait for colour
    // attachment writes. This dependency makes the cleared pixels visible to whatever follows.
    dependencies[1].srcSubpass = 0;
    dependencies[1].dstSubpass = VK_SUBPASS_EXTERNAL;
    dependencies[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dependencies[1].dstStageMask = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    dependencies[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    dependencies[1].dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    VkRenderPassCreateInfo passInfo = VkInit<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    passInfo.attachmentCount = 1;
    passInfo.pAttachments = &attachment;
    passInfo.subpassCount = 1;
    passInfo.pSubpasses = &subpass;
    passInfo.dependencyCount = 2;
    passInfo.pDependencies = dependencies;
    VkRenderPass pass = VK_NULL_HANDLE;
    if (vkCreateRenderPass(device, &passInfo, nullptr, &pass) != VK_SUCCESS)
        return;
    VkFramebufferCreateInfo fbInfo = VkInit<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    fbInfo.renderPass = pass;
    fbInfo.attachmentCount = 1;
    fbInfo.pAttachments = &t->ImageView;
    fbInfo.width = t->width;
    fbInfo.height = t->height;
    fbInfo.layers = 1;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    if (vkCreateFramebuffer(device, &fbInfo, nullptr, &framebuffer) != VK_SUCCESS) {
        vkDestroyRenderPass(device, pass, nullptr);
        return;
    }
    VkRenderPassBeginInfo begin = VkInit<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    begin.renderPass = pass;
    begin.framebuffer = framebuffer;
    begin.renderArea = r;
    vkCmdBeginRenderPass(currentCommandBuffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
    VkClearAttachment clear{VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
    clear.clearValue.color = value;
    VkClearRect clearRect{r, 0, 1};
    vkCmdClearAttachments(currentCommandBuffer, 1, &clear, 1, &clearRect);
    vkCmdEndRenderPass(currentCommandBuffer);
    // The recorded pass uses both objects until the GPU is done with it, so they are queued for
    // deletion instead of being destroyed here.
    DeletionList& list = currentDeletions; // goes with this frame
    list.framebuffers.push_back(framebuffer);
    list.renderPasses.push_back(pass);
}

void RenderDevice::ClearRenderTarget(VulkanTexture* texture, uint32_t colour, const VkRect2D* rect)
{
    if (!texture) {
        LOG_WARN("Tried to clear null texture...\n");
        return;
    }
    bool bRecordingCommands = IsRecording();
    ASSERT(bRecordingCommands);
    if (!bRecordingCommands)
        return;
    VkClearColorValue value = ColourFromU32(colour);
    if (rect && (rect->offset.x != 0 || rect->offset.y != 0)) {
        // A rectangle that does not start at the origin is cleared alone.
        ClearRectangle(texture, value, *rect);
        return;
    }
    TransitionImage(texture, VK_IMAGE_LAYOUT_GENERAL);
    VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(currentCommandBuffer, texture->image, VK_IMAGE_LAYOUT_GENERAL, &value, 1, &range);
}

// Copies level 0 of one colour image to another and picks the command by sample count. Both images
// end in GENERAL. Null images, a copy onto itself and calls outside recording do nothing.
void RenderDevice::CopyTextureToRenderTarget(VulkanTexture* pSrc, VulkanTexture* pDst)
{
    ASSERT(pSrc != nullptr);
    ASSERT(pDst != nullptr);
    if (!pSrc || !pDst || pSrc == pDst || !IsRecording())
        return;
    EndActiveRenderPass();
    TransitionImage(pSrc, VK_IMAGE_LAYOUT_GENERAL);
    TransitionImage(pDst, VK_IMAGE_LAYOUT_GENERAL);
    const bool srcMs = pSrc->SampleCount > 1, dstMs = pDst->SampleCount > 1;
    VkImageSubresourceLayers layers{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    // Resolves and multisample copies cannot scale, so they work on the top left area that both
    // images have. A 1920x1080 source and a 1280x1080 target share 1280x1080. The blit scales the
    // full images instead.
    VkExtent3D common{std::min(pSrc->width, pDst->width), std::min(pSrc->height, pDst->height), 1};
    if (!srcMs && !dstMs) {
        VkImageBlit blit{};
        blit.srcSubresource = layers;
        blit.srcOffsets[1] = {int32_t(pSrc->width), int32_t(pSrc->height), 1};
        blit.dstSubresource = layers;
        blit.dstOffsets[1] = {int32_t(pDst->width), int32_t(pDst->height), 1};
        vkCmdBlitImage(currentCommandBuffer, pSrc->image, VK_IMAGE_LAYOUT_GENERAL, pDst->image, VK_IMAGE_LAYOUT_GENERAL,
                       1, &blit, VK_FILTER_NEAREST);
    } else if (srcMs && !dstMs) {
        VkImageResolve resolve{layers, {}, layers, {}, common};
        vkCmdResolveImage(currentCommandBuffer, pSrc->image, VK_IMAGE_LAYOUT_GENERAL, pDst->image,
                          VK_IMAGE_LAYOUT_GENERAL, 1, &resolve);
    } else if (srcMs && dstMs && pSrc->SampleCount == pDst->SampleCount) {
        VkImageCopy copy{layers, {}, layers, {}, common};
        vkCmdCopyImage(currentCommandBuffer, pSrc->image, VK_IMAGE_LAYOUT_GENERAL, pDst->image, VK_IMAGE_LAYOUT_GENERAL,
                       1, &copy);
    } else {
        // Two multisampled images with different sample counts end up here as well, since neither
        // a copy nor a resolve can join them.
        FATAL("Cannot transfer a single-sampled source into a multisampled render target! (bad logic)\n");
    }
}

// Copies a target into one mip level of a texture and leaves the texture ready for sampling, while
// the source stays in GENERAL. A level beyond the chain is ignored.
void RenderDevice::CopyRenderTargetToTexture(VulkanTexture* source, VulkanTexture* destination, uint32_t level)
{
    if (!source || !destination || source == destination || !IsRecording() || level >= destination->NumMipmap)
        return;
    EndActiveRenderPass();
    TransitionImage(source, VkImageLayout(source->layout), VK_IMAGE_LAYOUT_GENERAL,
                    VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                    VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                    VK_ACCESS_TRANSFER_READ_BIT);
    // The barrier moves all levels of the destination, not just the one written, because the
    // record tracks one layout for the whole image. The old layout is passed on truthfully, so
    // defined contents of the other levels survive.
    TransitionImage(destination, VkImageLayout(destination->layout), VK_IMAGE_LAYOUT_GENERAL,
                    VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
    // Size of the chosen level: a 256 wide texture at level 3 takes 32 pixels. The full source is
    // scaled to that size unless it is multisampled, in which case only the common top left area
    // is resolved.
    uint32_t w = std::max(1u, destination->width >> level);
    uint32_t h = std::max(1u, destination->height >> level);
    VkImageSubresourceLayers src{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    VkImageSubresourceLayers dst{VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
    if (source->SampleCount == 1) {
        VkImageBlit blit{};
        blit.srcSubresource = src;
        blit.srcOffsets[1] = {int32_t(source->width), int32_t(source->height), 1};
        blit.dstSubresource = dst;
        blit.dstOffsets[1] = {int32_t(w), int32_t(h), 1};
        vkCmdBlitImage(currentCommandBuffer, source->image, VK_IMAGE_LAYOUT_GENERAL, destination->image,
                       VK_IMAGE_LAYOUT_GENERAL, 1, &blit, VK_FILTER_NEAREST);
    } else {
        VkImageResolve resolve{src, {}, dst, {}, {std::min(source->width, w), std::min(source->height, h), 1}};
        vkCmdResolveImage(currentCommandBuffer, source->image, VK_IMAGE_LAYOUT_GENERAL, destination->image,
                          VK_IMAGE_LAYOUT_GENERAL, 1, &resolve);
    }
    TransitionImage(destination, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                    VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                    VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                    VK_ACCESS_SHADER_READ_BIT);
}

// Fills a rectangle of a half-float target by copying from a host buffer that holds the colour
// once per pixel. The rectangle is clipped to the texture, and the image returns to its previous
// layout where it had one.
void RenderDevice::fillRenderTargetRegion(VulkanTexture* texture, uint32_t x, uint32_t y, uint32_t width,
                                          uint32_t height, const float colour[4])
{
    if (!IsRecording() || !texture)
        return;
    if (texture->ViewFormat != VK_FORMAT_R16G16B16A16_SFLOAT || texture->SampleCount != 1) {
        LOG_WARN("fillRenderTargetRegion: only single sampled RGBA16F targets are supported (format 0x%x)\n",
                 texture->ViewFormat);
        return;
    }
    // A rectangle that starts outside the texture fills nothing.
    if (x >= texture->width || y >= texture->height)
        return;
    uint32_t w = std::min(width, texture->width - x);
    uint32_t h = std::min(height, texture->height - y);
    if (w == 0 || h == 0)
        return;
    // Four half floats take 8 bytes per pixel, so a 64x64 area needs 32768 bytes. The cast comes
    // first so that the product is formed in 64 bits.
    VkDeviceSize size = VkDeviceSize(w) * h * 8;
    VkBufferCreateInfo info = VkInit<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = size;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    HostBufferDump dump{VK_NULL_HANDLE, nullptr};
    if (allocator.CreateBuffer(info, MemoryUsage::Auto, kAllocationHostRandom, &dump.buffer, &dump.allocation) !=
        VK_SUCCESS) {
        LOG_ERROR("Failed to allocate a %llu bytes host buffer\n", (unsigned long long)size);
        return;
    }
    // The colour is converted once and the same 8 bytes are repeated, which avoids a conversion
    // per pixel.
    uint16_t halves[4];
    for (int i = 0; i < 4; ++i)
        halves[i] = FloatToHalfTruncating(colour[i]);
    void* mapped = nullptr;
    allocator.Map(dump.allocation, &mapped);
    auto* p = static_cast<uint8_t*>(mapped);
    for (VkDeviceSize i = 0; i < VkDeviceSize(w) * h; ++i)
        std::memcpy(p + i * 8, halves, 8);
    allocator.Flush(dump.allocation, 0, VK_WHOLE_SIZE);
    allocator.Unmap(dump.allocation);

    VkImageLayout previous = VkImageLayout(texture->layout);
    TransitionImage(texture, previous, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                    VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                    VK_ACCESS_TRANSFER_WRITE_BIT);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageOffset = {int32_t(x), int32_t(y), 0};
    region.imageExtent = {w, h, 1};
    vkCmdCopyBufferToImage(currentCommandBuffer, dump.buffer, texture->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                           &region);
    // UNDEFINED is not allowed as the new layout of a barrier, so an image that had none goes to
    // the shader-read layout.
    VkImageLayout back = previous == VK_IMAGE_LAYOUT_UNDEFINED ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : previous;
    TransitionImage(texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, back, VK_PIPELINE_STAGE_TRANSFER_BIT,
                    VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                    VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
    // The GPU reads the buffer only when the frame runs, so it is kept in the list instead of
    // being freed here.
    hostBufferDumps.push_back(dump);
}

// Opens a command buffer in a pool of its own, so it can be submitted without touching the frame's
// or the uploads' commands. The pool is handed back through the pointer and must go to
// EndOneOffCommands, which destroys it together with the command buffer.
VkCommandBuffer RenderDevice::BeginOneOffCommands(VkCommandPool* pool)
{
    VkCommandPoolCreateInfo poolInfo = VkInit<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    poolInfo.queueFamilyIndex = queues[0].family;
    vkCreateCommandPool(device, &poolInfo, nullptr, pool);
    VkCommandBufferAllocateInfo allocInfo = VkInit<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    allocInfo.commandPool = *pool;
    allocInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocInfo.commandBufferCount = 1;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    vkAllocateCommandBuffers(device, &allocInfo, &cmd);
    VkCommandBufferBeginInfo begin = VkInit<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cmd, &begin);
    return cmd;
}

void RenderDevice::EndOneOffCommands(VkCommandPool pool, VkCommandBuffer cmd)
{
    vkEndCommandBuffer(cmd);
    VkFenceCreateInfo fenceInfo = VkInit<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    VkFence fence = VK_NULL_HANDLE;
    vkCreateFence(device, &fenceInfo, nullptr, &fence);
    VkSubmitInfo submit = VkInit<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd;
    {
        // A Vulkan queue must not be used by two threads at once. The lock covers the submission
        // alone, so other threads can submit during the wait below.
        std::lock_guard<std::mutex> lock(queueMutex);
        vkQueueSubmit(queues[0].queue, 1, &submit, fence);
    }
    // The timeout is in nanoseconds, just under ten seconds.
    vkWaitForFences(device, 1, &fence, VK_TRUE, 9999999999ull);
    vkDestroyFence(device, fence, nullptr);
    vkDestroyCommandPool(device, pool, nullptr);
}

// Reads level 0 of a single-sampled image into tightly packed rows, blocking until the copy has
// run. It uses its own submission, so work recorded in an open frame but not yet submitted is not
// in the result.
bool RenderDevice::ReadRenderTargetPixels(VulkanTexture* texture, std::vector<uint8_t>& bytes)
{
    if (!texture || !texture->image)
        return false;
    uint32_t bpp = GetReadableBytesPerPixel(VkFormat(texture->ViewFormat));
    if (bpp == 0 || texture->SampleCount != 1) {
        LOG_ERROR("Unsupported render target format 0x%x\n", texture->ViewFormat);
        return false;
    }
    // A volume reads back whole, slice after slice.
    const uint32_t depth = std::max<uint32_t>(1, texture->depth);
    // For a 1920x1080 image with 8 bytes per pixel this is 16588800 bytes. The leading cast keeps
    // the product in 64 bits.
    VkDeviceSize size = VkDeviceSize(texture->width) * texture->height * depth * bpp;
    VkBufferCreateInfo info = VkInit<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = size;
    info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VkBuffer buffer;
    Allocation* allocation;
    if (allocator.CreateBuffer(info, MemoryUsage::Auto, kAllocationHostRandom, &buffer, &allocation) != VK_SUCCESS) {
        LOG_ERROR("Failed to allocate a %llu bytes readback buffer\n", (unsigned long long)size);
        return false;
    }
    VkCommandPool pool;
    VkCommandBuffer cmd = BeginOneOffCommands(&pool);
    VkImageLayout layout = VkImageLayout(texture->layout);
    // An image never written has no layout to return to; it is left in GENERAL.
    VkImageLayout back = layout == VK_IMAGE_LAYOUT_UNDEFINED ? VK_IMAGE_LAYOUT_GENERAL : layout;
    // This barrier waits for no earlier work. The caller has to make sure that GPU writes to the
    // image are finished, as ReadBackbufferPixels does with WaitIdle.
    RecordBarrier(cmd, texture, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                  VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {texture->width, texture->height, depth};
    vkCmdCopyImageToBuffer(cmd, texture->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
    RecordBarrier(cmd, texture, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, back, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                  VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0);
    EndOneOffCommands(pool, cmd);
    drawStateSettled = false;
    texture->layout = back;
    void* mapped = nullptr;
    allocator.Map(allocation, &mapped);
    // Needed before the CPU reads: on memory that is not host coherent, the cache could still hold
    // bytes from before the GPU's copy.
    allocator.Invalidate(allocation, 0, VK_WHOLE_SIZE);
    bytes.resize(size_t(size));
    std::memcpy(bytes.data(), mapped, size_t(size));
    allocator.Unmap(allocation);
    allocator.DestroyBuffer(buffer, allocation);
    return true;
}

// Turns pixels of four half floats into four bytes in blue, green, red, alpha order, halving the
// size of the vector. Trailing bytes that do not make up a full 8-byte pixel are dropped.
void ConvertRgba16fToBgra8(std::vector<uint8_t>& bytes)
{
    size_t texels = bytes.size() / 8;
    std::vector<uint8_t> out(texels * 4);
    for (size_t i = 0; i < texels; ++i) {
        float c[4];
        for (int k = 0; k < 4; ++k) {
            uint16_t h;
            // Copied bytewise because the vector holds plain bytes; reading them through a
            // uint16_t pointer would break the aliasing rules.
            std::memcpy(&h, &bytes[i * 8 + size_t(k) * 2], 2);
            float v = HalfToFloat(h);
            v = std::clamp(v, 0.0f, 1.0f); // not-a-number stays out of range below
            // Clamping passes not-a-number through, since its comparisons are false. It is the
            // only value that differs from itself, and it becomes 0 here, because converting it to
            // a byte would be undefined.
            if (!(v == v))
                v = 0.0f;
            c[k] = v;
        }
        // Adding 0.5 rounds to the nearest step: 0.5 gives 128, and 1.0 gives 255.5, which is cut
        // to 255. Components 0 and 2 trade places for the blue-first order.
        out[i * 4 + 0] = uint8_t(c[2] * 255.0f + 0.5f);
        out[i * 4 + 1] = uint8_t(c[1] * 255.0f + 0.5f);
        out[i * 4 + 2] = uint8_t(c[0] * 255.0f + 0.5f);
        out[i * 4 + 3] = uint8_t(c[3] * 255.0f + 0.5f);
    }
    bytes.swap(out);
}

// Reads the backbuffer after the GPU has gone idle. The pixels go to a local vector first, so on
// failure the caller's vector and the three output values keep what they had.
bool RenderDevice::ReadBackbufferPixels(std::vector<uint8_t>& bytes, uint32_t* width, uint32_t* height,
                                        uint32_t* format)
{
    if (!backbufferTexture || !backbufferTexture->image)
        return false;
    WaitIdle();
    std::vector<uint8_t> read;
    if (!ReadRenderTargetPixels(backbufferTexture, read))
        return false;
    *width = backbuffer.width;
    *height = backbuffer.height;
    *format = backbuffer.format;
    // Pixels of format 19 are converted to four bytes each, and the reported format changes to 3
    // with them, so that the caller reads the data with the right pixel size.
    if (backbuffer.format == 19) {
        ConvertRgba16fToBgra8(read);
        *format = 3;
    }
    bytes.swap(read);
    return true;
}

// Puts a request in the queue and reads no pixels itself. A null texture or file name is ignored.
void RenderDevice::RequestSnapshot(VulkanTexture* texture, const char* fileName)
{
    if (!texture || !fileName)
        return;
    snapshotRequests.push_back({texture, fileName});
}
