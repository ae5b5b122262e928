/*
 * Turns buffer and image requests into bound device memory. CreateBuffer and CreateImage create
 * the object, ask Allocate for memory and bind it, undoing the earlier steps when a later one
 * fails. Allocate scores the memory types, takes either a range of a shared block or a memory
 * object of its own, and moves on to the next type if that fails. Free tells the two kinds apart
 * by whether the allocation has a block. One mutex guards the block list, the free ranges and the
 * counters. Init must run first, as it supplies the device and the memory types.
 */
#include "render/vulkan/memory_allocator.h"

#include "core/logger.h"

#include <algorithm>
#include <bit>

// A device memory object that buffers are carved from. Free ranges are kept sorted
// by offset and merged with their neighbours when an allocation returns.
struct MemoryBlock {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    uint32_t memoryType = 0;
    // Start of the block's mapping; null when the type is not host-visible or when mapping it
    // failed.
    uint8_t* mapped = nullptr;
    struct Range {
        VkDeviceSize offset;
        VkDeviceSize size;
    };
    // Release finds its place here by binary search, so a range inserted out of order would break
    // the merging.
    std::vector<Range> freeRanges;
    uint32_t liveCount = 0;
    // Sum of the carved sizes after rounding to atoms. Padding skipped for alignment stays in
    // freeRanges and is not counted.
    VkDeviceSize usedBytes = 0;

    // First fit: takes the first range that still holds size bytes once its start is rounded up,
    // and gives back what is left on either side. Carving 100 bytes at alignment 64 from [10, 300)
    // yields offset 64 and leaves [10, 64) and [164, 300). The alignment must not be zero.
    bool Carve(VkDeviceSize size, VkDeviceSize alignment, VkDeviceSize* offset)
    {
        for (size_t i = 0; i < freeRanges.size(); ++i) {
            Range r = freeRanges[i];
            VkDeviceSize start = (r.offset + alignment - 1) / alignment * alignment;
            if (start + size > r.offset + r.size)
                continue;
            freeRanges.erase(freeRanges.begin() + ptrdiff_t(i));
            VkDeviceSize end = start + size;
            // The tail goes in before the head, both at index i, so the head ends up in front and
            // the order by offset is kept.
            if (end < r.offset + r.size)
                freeRanges.insert(freeRanges.begin() + ptrdiff_t(i), Range{end, r.offset + r.size - end});
            if (start > r.offset)
                freeRanges.insert(freeRanges.begin() + ptrdiff_t(i), Range{r.offset, start - r.offset});
            *offset = start;
            return true;
        }
        return false;
    }

    // The offset and size must be exactly what one Carve handed out; a range returned twice would
    // count as free space twice. With [0, 64) and [128, 256) free, returning [64, 128) joins all
    // three into [0, 256).
    void Release(VkDeviceSize offset, VkDeviceSize size)
    {
        auto it = std::lower_bound(freeRanges.begin(), freeRanges.end(), offset,
                                   [](const Range& r, VkDeviceSize o) { return r.offset < o; });
        it = freeRanges.insert(it, Range{offset, size});
        // The following range is merged first: erasing it leaves the iterator valid, and the merge
        // with the range before then takes in the combined size.
        if (it + 1 != freeRanges.end() && it->offset + it->size == (it + 1)->offset) {
            it->size += (it + 1)->size;
            freeRanges.erase(it + 1);
        }
        if (it != freeRanges.begin() && (it - 1)->offset + (it - 1)->size == it->offset) {
            (it - 1)->size += it->size;
            freeRanges.erase(it);
        }
    }
};

// Host-visible memory is a hard requirement as soon as the CPU needs a pointer. The other flags
// just change the score in ChooseMemoryType, so a device without them still gets memory.
MemoryTypeRequest GetMemoryTypeRequest(MemoryUsage usage, uint32_t flags, bool transferOnly)
{
    MemoryTypeRequest request;
    bool hostAccess = (flags & (kAllocationHostSequentialWrite | kAllocationHostRandom)) != 0;
    if ((flags & kAllocationMapped) || hostAccess)
        request.required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    // Tested before sequential write, so an allocation with both flags is treated as read-back.
    if (flags & kAllocationHostRandom) {
        // Read by the CPU: cached memory, wherever it is.
        request.preferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    } else if (hostAccess) {
        // Written by the CPU: host memory for staging and for AutoPreferHost,
        // device-local host-visible memory when the GPU reads it often.
        if (usage == MemoryUsage::AutoPreferHost || transferOnly)
            request.notPreferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        else
            request.preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        request.notPreferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    } else {
        if (usage == MemoryUsage::AutoPreferHost)
            request.notPreferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        else
            request.preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        // This also applies when kAllocationMapped alone made host-visible memory required. Each
        // candidate then carries the same penalty, so the ranking does not change.
        request.notPreferred |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    }
    return request;
}

// With device-local preferred and host-visible unwanted, a purely device-local type costs 0, one
// with both flags costs 1 and a plain host-visible type costs 2.
uint32_t ChooseMemoryType(const VkPhysicalDeviceMemoryProperties& properties, uint32_t typeBits,
                          const MemoryTypeRequest& request)
{
    // Memory kinds the device never asks for unless required.
    const VkMemoryPropertyFlags avoided = VK_MEMORY_PROPERTY_PROTECTED_BIT | VK_MEMORY_PROPERTY_DEVICE_COHERENT_BIT_AMD |
                                          VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT;
    uint32_t best = UINT32_MAX;
    int bestCost = 1 << 30;
    // The limit of 32 keeps the shift below within the width of typeBits.
    for (uint32_t i = 0; i < properties.memoryTypeCount && i < 32; ++i) {
        if (!(typeBits & (1u << i)))
            continue;
        VkMemoryPropertyFlags f = properties.memoryTypes[i].propertyFlags;
        if ((f & request.required) != request.required)
            continue;
        // These kinds are dropped outright; a mere cost would let one win when nothing cheaper is
        // left.
        if (f & avoided & ~request.required)
            continue;
        int cost = std::popcount(uint32_t(request.preferred & ~f)) + std::popcount(uint32_t(request.notPreferred & f));
        // Strictly less keeps the lower index on a tie. Vulkan lists types with identical flags in
        // order of falling performance, so the earlier one is the better choice.
        if (cost < bestCost) {
            bestCost = cost;
            best = i;
        }
    }
    return best;
}

// Offset 100 and size 50 with an atom of 64 become offset 64 and size 128. In a memory object of
// 160 bytes the end stops at 160 and the size is 96; Vulkan accepts a range that ends with the
// memory even when that is no whole atom.
void AlignToAtoms(VkDeviceSize offset, VkDeviceSize size, VkDeviceSize atom, VkDeviceSize memorySize,
                  VkDeviceSize* alignedOffset, VkDeviceSize* alignedSize)
{
    if (atom == 0)
        atom = 1;
    VkDeviceSize start = offset / atom * atom;
    VkDeviceSize end = offset + size;
    end = (end + atom - 1) / atom * atom;
    if (end > memorySize)
        end = memorySize;
    *alignedOffset = start;
    *alignedSize = end > start ? end - start : 0;
}

VulkanAllocator::VulkanAllocator() = default;

// Destroy returns at once when it has already run. One of the two must happen before the device is
// destroyed, since the blocks are freed through it.
VulkanAllocator::~VulkanAllocator()
{
    Destroy();
}

// The type table and the atom size are copied once; later choices read these copies instead of
// asking the driver again.
void VulkanAllocator::Init(VkPhysicalDevice physical, VkDevice logical, uint32_t apiVersion, bool maintenance4)
{
    physicalDevice = physical;
    device = logical;
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memoryProperties);
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(physicalDevice, &properties);
    // At least 1, because the rounding in AllocateFromBlocks divides by it.
    nonCoherentAtomSize = std::max<VkDeviceSize>(1, properties.limits.nonCoherentAtomSize);
}

// Frees the shared blocks. Dedicated memory is not listed here, so its owners must pass it to Free
// beforehand, while the device handle is still set.
void VulkanAllocator::Destroy()
{
    if (device == VK_NULL_HANDLE)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    if (allocationCount != 0)
        LOG_ERROR("Memory allocator destroyed with %u allocations alive\n", allocationCount);
    for (auto& block : blocks) {
        if (block->mapped)
            vkUnmapMemory(device, block->memory);
        vkFreeMemory(device, block->memory, nullptr);
    }
    blocks.clear();
    device = VK_NULL_HANDLE;
}

VkMemoryPropertyFlags VulkanAllocator::GetMemoryTypeFlags(uint32_t typeIndex) const
{
    return typeIndex < memoryProperties.memoryTypeCount ? memoryProperties.memoryTypes[typeIndex].propertyFlags : 0;
}

// Runs with the mutex held by Allocate. The block pointer stays null, which tells Free to release
// the whole memory object.
VkResult VulkanAllocator::AllocateDedicated(uint32_t type, VkDeviceSize size, Allocation** out)
{
    VkMemoryAllocateInfo info = VkInit<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    info.allocationSize = size;
    info.memoryTypeIndex = type;
    VkDeviceMemory memory;
    VkResult result = vkAllocateMemory(device, &info, nullptr, &memory);
    if (result != VK_SUCCESS)
        return result;
    auto* a = new Allocation;
    a->memory = memory;
    a->size = size;
    a->memorySize = size;
    a->memoryType = type;
    // Host-visible memory is mapped here whether or not the caller asked for it. A failed mapping
    // does not fail the allocation: mapped stays null and Map reports the error.
    if (memoryProperties.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
        void* p = nullptr;
        if (vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &p) == VK_SUCCESS)
            a->mapped = static_cast<uint8_t*>(p);
    }
    ++dedicatedCount;
    *out = a;
    return VK_SUCCESS;
}

// Looks for room in the existing blocks of this type and adds a new block when there is none. Runs
// with the mutex held by Allocate.
VkResult VulkanAllocator::AllocateFromBlocks(uint32_t type, const VkMemoryRequirements& req, Allocation** out)
{
    VkDeviceSize alignment = std::max<VkDeviceSize>(req.alignment, 1);
    VkDeviceSize size = req.size;
    if (memoryProperties.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
        // Whole atoms, so that a flush or an invalidate never touches a neighbour.
        alignment = std::max(alignment, nonCoherentAtomSize);
        // With an atom of 64, a request of 100 bytes takes 128.
        size = (size + nonCoherentAtomSize - 1) / nonCoherentAtomSize * nonCoherentAtomSize;
    }
    MemoryBlock* chosen = nullptr;
    VkDeviceSize offset = 0;
    for (auto& block : blocks) {
        // A successful Carve has already changed the block, so the search must stop at the first
        // one.
        if (block->memoryType == type && block->Carve(size, alignment, &offset)) {
            chosen = block.get();
            break;
        }
    }
    if (!chosen) {
        VkMemoryAllocateInfo info = VkInit<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        info.allocationSize = kBlockSize;
        info.memoryTypeIndex = type;
        VkDeviceMemory memory;
        VkResult result = vkAllocateMemory(device, &info, nullptr, &memory);
        if (result != VK_SUCCESS)
            return result;
        auto block = std::make_unique<MemoryBlock>();
        block->memory = memory;
        block->size = kBlockSize;
        block->memoryType = type;
        block->freeRanges.push_back({0, kBlockSize});
        if (memoryProperties.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
            void* p = nullptr;
            if (vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &p) == VK_SUCCESS)
                block->mapped = static_cast<uint8_t*>(p);
        }
        // The raw pointer is taken before the move empties the unique_ptr. The block itself stays
        // where it is on the heap, so the pointers held by allocations survive growth of the
        // vector.
        chosen = block.get();
        blocks.push_back(std::move(block));
        if (!chosen->Carve(size, alignment, &offset))
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    auto* a = new Allocation;
    a->block = chosen;
    a->memory = chosen->memory;
    a->offset = offset;
    // The rounded size, not the requested one: Free hands it to Release, which has to get back the
    // whole carved range.
    a->size = size;
    a->memorySize = chosen->size;
    a->memoryType = type;
    a->mapped = chosen->mapped ? chosen->mapped + offset : nullptr;
    ++chosen->liveCount;
    chosen->usedBytes += size;
    *out = a;
    return VK_SUCCESS;
}

// Takes the mutex itself, so the caller must not hold it. Each failure clears one bit of typeBits,
// which ends the loop after at most 32 tries. Whatever error the driver gave, the caller then sees
// VK_ERROR_OUT_OF_DEVICE_MEMORY.
VkResult VulkanAllocator::Allocate(const VkMemoryRequirements& req, MemoryUsage usage, uint32_t flags,
                                   bool transferOnly, bool dedicated, Allocation** out)
{
    MemoryTypeRequest request = GetMemoryTypeRequest(usage, flags, transferOnly);
    uint32_t typeBits = req.memoryTypeBits;
    std::lock_guard<std::mutex> lock(mutex);
    // Fall back to the next best type when a heap is exhausted.
    for (;;) {
        uint32_t type = ChooseMemoryType(memoryProperties, typeBits, request);
        if (type == UINT32_MAX)
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        // Two requests above half a block could not share one, so they get their own memory. With
        // blocks of 32 MiB, a 20 MiB buffer is dedicated and one of exactly 16 MiB is carved.
        bool ownMemory = dedicated || req.size > kBlockSize / 2;
        VkResult result = ownMemory ? AllocateDedicated(type, req.size, out) : AllocateFromBlocks(type, req, out);
        if (result == VK_SUCCESS) {
            ++allocationCount;
            return VK_SUCCESS;
        }
        typeBits &= ~(1u << type);
    }
}

// On failure both outputs are null and neither the buffer nor its memory is left behind.
VkResult VulkanAllocator::CreateBuffer(const VkBufferCreateInfo& info, MemoryUsage usage, uint32_t flags,
                                       VkBuffer* buffer, Allocation** allocation)
{
    *buffer = VK_NULL_HANDLE;
    *allocation = nullptr;
    VkResult result = vkCreateBuffer(device, &info, nullptr, buffer);
    if (result != VK_SUCCESS)
        return result;
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device, *buffer, &req);
    const VkBufferUsageFlags transferBits = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    // True when the buffer has no use besides copying; a single vertex or uniform bit turns it
    // off. It matters for buffers the CPU writes, which then go to host memory.
    bool transferOnly = (info.usage & ~transferBits) == 0;
    result = Allocate(req, usage, flags, transferOnly, (flags & kAllocationDedicated) != 0, allocation);
    if (result == VK_SUCCESS)
        result = vkBindBufferMemory(device, *buffer, (*allocation)->memory, (*allocation)->offset);
    if (result != VK_SUCCESS) {
        // Allocate leaves the pointer null when it fails, so it is set here when the bind was the
        // step that failed.
        if (*allocation)
            Free(*allocation);
        vkDestroyBuffer(device, *buffer, nullptr);
        *buffer = VK_NULL_HANDLE;
        *allocation = nullptr;
    }
    return result;
}

// Follows the same steps and the same undo as CreateBuffer, but kAllocationDedicated makes no
// difference here.
VkResult VulkanAllocator::CreateImage(const VkImageCreateInfo& info, MemoryUsage usage, uint32_t flags,
                                      float priority, VkImage* image, Allocation** allocation)
{
    // Priorities need VK_EXT_memory_priority, which the device does not enable.
    (void)priority;
    *image = VK_NULL_HANDLE;
    *allocation = nullptr;
    VkResult result = vkCreateImage(device, &info, nullptr, image);
    if (result != VK_SUCCESS)
        return result;
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(device, *image, &req);
    // Images always get their own memory, so no image shares a block with buffers.
    result = Allocate(req, usage, flags, false, true, allocation);
    if (result == VK_SUCCESS)
        result = vkBindImageMemory(device, *image, (*allocation)->memory, (*allocation)->offset);
    if (result != VK_SUCCESS) {
        if (*allocation)
            Free(*allocation);
        vkDestroyImage(device, *image, nullptr);
        *image = VK_NULL_HANDLE;
        *allocation = nullptr;
    }
    return result;
}

// Accepts null. The mutex is taken here, so this cannot be called from code that already holds it.
void VulkanAllocator::Free(Allocation* a)
{
    if (!a)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    // A block whose last allocation returns is kept for later requests; its memory goes back to
    // the driver in Destroy.
    if (a->block) {
        a->block->Release(a->offset, a->size);
        --a->block->liveCount;
        a->block->usedBytes -= a->size;
    } else {
        if (a->mapped)
            vkUnmapMemory(device, a->memory);
        vkFreeMemory(device, a->memory, nullptr);
        --dedicatedCount;
    }
    --allocationCount;
    delete a;
}

// The buffer goes before its memory: once Free has returned the range, another buffer may be bound
// to it. Either argument may be null.
void VulkanAllocator::DestroyBuffer(VkBuffer buffer, Allocation* allocation)
{
    if (buffer != VK_NULL_HANDLE)
        vkDestroyBuffer(device, buffer, nullptr);
    Free(allocation);
}

void VulkanAllocator::DestroyImage(VkImage image, Allocation* allocation)
{
    if (image != VK_NULL_HANDLE)
        vkDestroyImage(device, image, nullptr);
    Free(allocation);
}

// Makes no driver call: it hands out the lasting mapping, already moved to the start of the
// allocation. Memory without a mapping gives null and an error.
VkResult VulkanAllocator::Map(Allocation* allocation, void** data)
{
    if (!allocation || !allocation->mapped) {
        *data = nullptr;
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    ++allocation->mapCount;
    *data = allocation->mapped;
    return VK_SUCCESS;
}

void VulkanAllocator::Unmap(Allocation* allocation)
{
    // Memory stays mapped for its whole life; only the count is kept.
    if (allocation && allocation->mapCount > 0)
        --allocation->mapCount;
}

// Shared by Flush and Invalidate. Coherent memory needs neither, so it returns success before any
// driver call.
VkResult VulkanAllocator::RangeOp(Allocation* a, VkDeviceSize offset, VkDeviceSize size, bool flush)
{
    if (!a || size == 0)
        return VK_SUCCESS;
    if (memoryProperties.memoryTypes[a->memoryType].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)
        return VK_SUCCESS;
    // VK_WHOLE_SIZE is tested first, because adding an offset to it would wrap around. It and a
    // range that is too long are cut to the end of the allocation: offset 64 in 256 bytes leaves
    // 192.
    if (size == VK_WHOLE_SIZE || offset + size > a->size)
        size = offset < a->size ? a->size - offset : 0;
    VkMappedMemoryRange range = VkInit<VkMappedMemoryRange>(VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE);
    range.memory = a->memory;
    // The driver counts from the start of the memory object, hence the added a->offset. The clamp
    // to memorySize matters for dedicated memory, whose size is not rounded to atoms.
    AlignToAtoms(a->offset + offset, size, nonCoherentAtomSize, a->memorySize, &range.offset, &range.size);
    return flush ? vkFlushMappedMemoryRanges(device, 1, &range) : vkInvalidateMappedMemoryRanges(device, 1, &range);
}

bool VulkanAllocator::IsHostCoherent(const Allocation* a) const
{
    return a && (memoryProperties.memoryTypes[a->memoryType].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
}

VkResult VulkanAllocator::Flush(Allocation* allocation, VkDeviceSize offset, VkDeviceSize size)
{
    return RangeOp(allocation, offset, size, true);
}

VkResult VulkanAllocator::Invalidate(Allocation* allocation, VkDeviceSize offset, VkDeviceSize size)
{
    return RangeOp(allocation, offset, size, false);
}

// blockBytes and usedBytes cover the shared blocks; dedicated memory shows up in the counts alone.
AllocatorStatistics VulkanAllocator::GetStatistics() const
{
    std::lock_guard<std::mutex> lock(mutex);
    AllocatorStatistics s;
    s.blockCount = uint32_t(blocks.size());
    s.dedicatedCount = dedicatedCount;
    s.allocationCount = allocationCount;
    for (const auto& b : blocks) {
        s.blockBytes += b->size;
        s.usedBytes += b->usedBytes;
    }
    return s;
}
