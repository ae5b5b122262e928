#pragma once
// The device's memory allocator: chooses memory types from required and preferred
// property flags, gives images dedicated allocations, sub-allocates buffers from
// large blocks, keeps host-visible memory persistently mapped and flushes or
// invalidates ranges aligned to the device's non-coherent atom size. It offers the
// operations the render device uses and nothing more.

#include "render/vulkan/vulkan_api.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Where an allocation should live. Auto lets the resource decide (device-local for
// GPU resources); AutoPreferHost keeps CPU-written buffers in host memory.
enum class MemoryUsage : uint8_t { Auto, AutoPreferHost };

enum AllocationFlag : uint32_t {
    kAllocationMapped = 1u << 0,              // mapped for the allocation's whole life
    kAllocationHostSequentialWrite = 1u << 1, // the CPU writes it front to back
    kAllocationHostRandom = 1u << 2,          // the CPU reads it (read-back)
    kAllocationDedicated = 1u << 3,           // its own device memory object
};

struct MemoryTypeRequest {
    VkMemoryPropertyFlags required = 0;
    VkMemoryPropertyFlags preferred = 0;
    VkMemoryPropertyFlags notPreferred = 0;
};

// The property flags that a usage and flags ask for. transferOnly: the resource is
// used only as a copy source or destination (staging), which prefers host memory.
MemoryTypeRequest GetMemoryTypeRequest(MemoryUsage usage, uint32_t flags, bool transferOnly);

// The best memory type among typeBits that has every required flag: the fewest
// missing preferred flags plus present unwanted flags, the lowest index on ties.
// UINT32_MAX when no type qualifies.
uint32_t ChooseMemoryType(const VkPhysicalDeviceMemoryProperties& properties, uint32_t typeBits,
                          const MemoryTypeRequest& request);

// Widens [offset, offset + size) to whole non-coherent atoms, without passing memorySize.
void AlignToAtoms(VkDeviceSize offset, VkDeviceSize size, VkDeviceSize atom, VkDeviceSize memorySize,
                  VkDeviceSize* alignedOffset, VkDeviceSize* alignedSize);

struct MemoryBlock;

struct Allocation {
    MemoryBlock* block = nullptr; // null for a dedicated allocation
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0; // inside the memory object
    VkDeviceSize size = 0;
    VkDeviceSize memorySize = 0; // size of the whole memory object
    uint32_t memoryType = 0;
    uint8_t* mapped = nullptr; // persistent mapping of the memory object (start of the allocation)
    uint32_t mapCount = 0;
};

struct AllocatorStatistics {
    uint32_t blockCount = 0;
    uint32_t dedicatedCount = 0;
    uint32_t allocationCount = 0;
    VkDeviceSize blockBytes = 0;
    VkDeviceSize usedBytes = 0;
};

class VulkanAllocator {
public:
    static constexpr VkDeviceSize kBlockSize = 32ull << 20;

    VulkanAllocator();
    ~VulkanAllocator();
    VulkanAllocator(const VulkanAllocator&) = delete;
    VulkanAllocator& operator=(const VulkanAllocator&) = delete;

    void Init(VkPhysicalDevice physicalDevice, VkDevice device, uint32_t apiVersion, bool maintenance4);
    // Frees every block; allocations still alive are reported.
    void Destroy();
    bool IsInitialised() const { return device != VK_NULL_HANDLE; }

    VkResult CreateBuffer(const VkBufferCreateInfo& info, MemoryUsage usage, uint32_t flags, VkBuffer* buffer,
                          Allocation** allocation);
    VkResult CreateImage(const VkImageCreateInfo& info, MemoryUsage usage, uint32_t flags, float priority,
                         VkImage* image, Allocation** allocation);
    void DestroyBuffer(VkBuffer buffer, Allocation* allocation);
    void DestroyImage(VkImage image, Allocation* allocation);
    void Free(Allocation* allocation);

    VkResult Map(Allocation* allocation, void** data);
    void Unmap(Allocation* allocation);
    VkResult Flush(Allocation* allocation, VkDeviceSize offset, VkDeviceSize size);
    // Writes through the mapping need no flush.
    bool IsHostCoherent(const Allocation* allocation) const;
    VkResult Invalidate(Allocation* allocation, VkDeviceSize offset, VkDeviceSize size);

    uint32_t GetMemoryTypeIndex(const Allocation* allocation) const { return allocation->memoryType; }
    VkMemoryPropertyFlags GetMemoryTypeFlags(uint32_t typeIndex) const;
    void SetCurrentFrameIndex(uint32_t index) { frameIndex = index; }
    AllocatorStatistics GetStatistics() const;

private:
    VkResult Allocate(const VkMemoryRequirements& requirements, MemoryUsage usage, uint32_t flags,
                      bool transferOnly, bool dedicated, Allocation** allocation);
    VkResult AllocateFromBlocks(uint32_t type, const VkMemoryRequirements& requirements, Allocation** allocation);
    VkResult AllocateDedicated(uint32_t type, VkDeviceSize size, Allocation** allocation);
    VkResult RangeOp(Allocation* allocation, VkDeviceSize offset, VkDeviceSize size, bool flush);

    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties memoryProperties{};
    VkDeviceSize nonCoherentAtomSize = 1;
    uint32_t frameIndex = 0;
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<MemoryBlock>> blocks;
    uint32_t dedicatedCount = 0;
    uint32_t allocationCount = 0;
};
