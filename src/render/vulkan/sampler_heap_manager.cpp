/*
 * Turns 8-byte sampler keys into VkSampler objects and gives each key a fixed element in one
 * descriptor array. A key is normalised, looked up in a map by its 64-bit value and, on a miss,
 * expanded to a create info, created and written to the next element. Elements are numbered by the
 * size of the map, so entries leave it only when the whole heap is destroyed. Init has to run
 * before the first lookup, because it places the built-in samplers at the start of the array. The
 * map changes without a lock, so calls must not overlap.
 */
#include "render/vulkan/sampler_heap_manager.h"

#include "core/logger.h"

#include <algorithm>
#include <cstring>

namespace {

// Code 0 and any code above 3 end in the default, so an unknown code gives repeat addressing.
VkSamplerAddressMode AddressMode(uint8_t code)
{
    switch (code) {
    case 1: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case 2: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case 3: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    default: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    }
}

VkFilter Filter(uint8_t code) { return code == 1 ? VK_FILTER_NEAREST : VK_FILTER_LINEAR; }

// U V W, min mag mip of the built-in samplers, heap indices 0 to 19.
constexpr uint8_t kBuiltins[kNumBuiltinSamplers][6] = {
    {0, 0, 0, 2, 2, 3}, {0, 0, 0, 2, 2, 1}, {2, 2, 2, 2, 2, 3}, {2, 2, 2, 2, 2, 1}, {2, 2, 2, 1, 1, 3},
    {0, 0, 0, 1, 1, 3}, {2, 2, 2, 1, 1, 1}, {0, 0, 0, 1, 1, 1}, {0, 0, 2, 3, 3, 3}, {1, 1, 2, 3, 3, 3},
    {2, 3, 2, 3, 3, 3}, {2, 1, 2, 3, 3, 3}, {1, 2, 2, 3, 3, 3}, {3, 3, 2, 2, 2, 2}, {1, 1, 2, 2, 2, 1},
    {0, 0, 2, 1, 1, 3}, {1, 1, 2, 1, 1, 1}, {3, 1, 2, 2, 2, 2}, {3, 2, 2, 2, 2, 2}, {1, 3, 2, 2, 2, 2},
};

} // namespace

// All eight bytes enter the value in host byte order, so the last two must stay zero for equal
// samplers to share an entry. On a little-endian machine 2 2 2 2 2 3 0 0 gives 0x0000030202020202.
uint64_t SamplerKey::Value() const
{
    uint64_t v;
    std::memcpy(&v, bytes, 8);
    return v;
}

SamplerKey NormaliseSamplerKey(const SamplerKey& key)
{
    SamplerKey k = key;
    // Only the filter bytes are filled in, since 0 is a real address mode. Without this, 2 2 2 0 0
    // 0 and 2 2 2 3 3 3 would take two heap elements for one sampler.
    for (int i = 3; i <= 5; ++i)
        if (k.bytes[i] == 0)
            k.bytes[i] = 3;
    return k;
}

SamplerKey GetBuiltinSamplerKey(uint32_t index)
{
    SamplerKey k;
    // Six bytes are copied and the last two keep their zero initialiser, as Value needs. An index
    // past the table leaves the key at its defaults.
    if (index < kNumBuiltinSamplers)
        std::memcpy(k.bytes, kBuiltins[index], 6);
    return k;
}

VkSamplerCreateInfo BuildSamplerCreateInfo(const SamplerKey& key, float maxAnisotropy)
{
    VkSamplerCreateInfo info = VkInit<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    info.addressModeU = AddressMode(key.bytes[0]);
    info.addressModeV = AddressMode(key.bytes[1]);
    info.addressModeW = AddressMode(key.bytes[2]);
    info.minFilter = Filter(key.bytes[3]);
    info.magFilter = Filter(key.bytes[4]);
    info.mipmapMode = key.bytes[5] == 1 ? VK_SAMPLER_MIPMAP_MODE_NEAREST : VK_SAMPLER_MIPMAP_MODE_LINEAR;
    info.mipLodBias = 0.0f;
    // Anisotropy needs both mip code 3 and a limit above 1, so passing 1 turns it off for the
    // whole heap. The limit is capped at 16: a device that allows 8 gets 8, one that allows 64
    // gets 16.
    if (key.bytes[5] == 3 && maxAnisotropy > 1.0f) {
        info.anisotropyEnable = VK_TRUE;
        info.maxAnisotropy = std::min(maxAnisotropy, 16.0f);
    } else {
        info.anisotropyEnable = VK_FALSE;
        info.maxAnisotropy = 1.0f;
    }
    info.compareEnable = VK_FALSE;
    info.compareOp = VK_COMPARE_OP_ALWAYS;
    info.minLod = 0.0f;
    // Equals VK_LOD_CLAMP_NONE, so the mip chain is not cut short by the sampler.
    info.maxLod = 1000.0f;
    info.borderColor = VK_BORDER_COLOR_INT_OPAQUE_BLACK;
    info.unnormalizedCoordinates = VK_FALSE;
    return info;
}

void SamplerHeap::Init(VkDevice device, float maxAnisotropy, bool updateUnusedWhilePending, Creator creator)
{
    device_ = device;
    maxAnisotropy_ = maxAnisotropy;
    creator_ = std::move(creator);
    // With a creator, set_ stays null, and CreateSampler then skips its descriptor write.
    if (!creator_) {
        VkDescriptorSetLayoutBinding binding = {};
        binding.binding = 0;
        binding.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
        binding.descriptorCount = kSamplerHeapCapacity;
        binding.stageFlags = VK_SHADER_STAGE_ALL_GRAPHICS;
        // Samplers are still added on later misses, when the set may already be bound, which needs
        // update-after-bind. Partially bound lets the elements not yet written stay empty as long
        // as no shader uses them.
        VkDescriptorBindingFlags bindingFlags =
            VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT | VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT;
        // Vulkan accepts this flag only if the matching device feature is enabled. It allows
        // writes to elements that pending command buffers do not use.
        if (updateUnusedWhilePending)
            bindingFlags |= VK_DESCRIPTOR_BINDING_UPDATE_UNUSED_WHILE_PENDING_BIT;
        auto flagsInfo = VkInit<VkDescriptorSetLayoutBindingFlagsCreateInfo>(
            VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO);
        flagsInfo.bindingCount = 1;
        flagsInfo.pBindingFlags = &bindingFlags;
        auto layoutInfo = VkInit<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
        layoutInfo.pNext = &flagsInfo;
        // Layout and pool must both carry their update-after-bind flag, or the set cannot be
        // allocated from this pool.
        layoutInfo.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
        layoutInfo.bindingCount = 1;
        layoutInfo.pBindings = &binding;
        VkResult op = vkCreateDescriptorSetLayout(device_, &layoutInfo, nullptr, &layout_);
        ASSERT(op == VK_SUCCESS);

        VkDescriptorPoolSize size = {VK_DESCRIPTOR_TYPE_SAMPLER, kSamplerHeapCapacity};
        auto poolInfo = VkInit<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
        poolInfo.flags = VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT;
        poolInfo.maxSets = 1;
        poolInfo.poolSizeCount = 1;
        poolInfo.pPoolSizes = &size;
        op = vkCreateDescriptorPool(device_, &poolInfo, nullptr, &pool_);
        ASSERT(op == VK_SUCCESS);

        auto allocInfo = VkInit<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
        allocInfo.descriptorPool = pool_;
        allocInfo.descriptorSetCount = 1;
        allocInfo.pSetLayouts = &layout_;
        op = vkAllocateDescriptorSets(device_, &allocInfo, &set_);
        ASSERT(op == VK_SUCCESS);
    }
    // Runs after the set exists, so the descriptors get written. The table holds no duplicate keys
    // and the map starts empty, so built-in i lands at index i, and 12 of the 32 elements remain
    // for other keys.
    for (uint32_t i = 0; i < kNumBuiltinSamplers; ++i) {
        uint32_t index = 0;
        CreateSampler(GetBuiltinSamplerKey(i), &index);
        const auto it = cache_.find(GetBuiltinSamplerKey(i).Value());
        const Entry& cacheEntry = it->second;
        ASSERT(cacheEntry.Object != nullptr);
    }
}

// The GPU must have finished with the samplers and the set before this call. Samplers made by a
// creator are not destroyed here and remain the creator's concern. The set goes with its pool.
void SamplerHeap::Destroy()
{
    if (!creator_ && device_) {
        for (auto& [value, entry] : cache_)
            if (entry.Object)
                vkDestroySampler(device_, entry.Object, nullptr);
        if (layout_)
            vkDestroyDescriptorSetLayout(device_, layout_, nullptr);
        if (pool_)
            vkDestroyDescriptorPool(device_, pool_, nullptr);
    }
    cache_.clear();
    refused_.clear();
    layout_ = VK_NULL_HANDLE;
    pool_ = VK_NULL_HANDLE;
    set_ = VK_NULL_HANDLE;
}

uint32_t SamplerHeap::GetIndex(const SamplerKey& rawKey)
{
    const SamplerKey key = NormaliseSamplerKey(rawKey);
    const auto it = cache_.find(key.Value());
    if (it != cache_.end())
        return it->second.index;
    uint32_t index = 0;
    return CreateSampler(key, &index) ? index : 0u;
}

// Expects a normalised key that is not in the map yet: emplace would keep an existing entry and
// lose the new sampler. Returns false, with index untouched, only when the heap is full.
bool SamplerHeap::CreateSampler(const SamplerKey& key, uint32_t* index)
{
    if (cache_.size() >= kSamplerHeapCapacity) {
        // The heap's array has no element left: writing one more would go past it.
        if (refused_.emplace(key.Value(), true).second)
            LOG_ERROR("Sampler heap is full (%u samplers): sampler %02x %02x %02x %02x %02x %02x refused, "
                      "sampler 0 used instead\n",
                      kSamplerHeapCapacity, key.bytes[0], key.bytes[1], key.bytes[2], key.bytes[3], key.bytes[4],
                      key.bytes[5]);
        return false;
    }
    const VkSamplerCreateInfo info = BuildSamplerCreateInfo(key, maxAnisotropy_);
    Entry entry;
    entry.key = key;
    entry.index = uint32_t(cache_.size());
    const VkResult op = creator_ ? creator_(info, &entry.Object) : vkCreateSampler(device_, &info, nullptr, &entry.Object);
    ASSERT(op == VK_SUCCESS);
    if (op != VK_SUCCESS)
        entry.Object = VK_NULL_HANDLE;
    // Stored even when the handle is null, so the key keeps its index and later requests do not
    // try the creation again.
    cache_.emplace(key.Value(), entry);
    if (entry.Object && set_) {
        VkDescriptorImageInfo image = {};
        image.sampler = entry.Object;
        auto write = VkInit<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        write.dstSet = set_;
        write.dstBinding = 0;
        write.dstArrayElement = entry.index;
        write.descriptorCount = 1;
        write.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
        write.pImageInfo = &image;
        vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
    }
    *index = entry.index;
    return true;
}
