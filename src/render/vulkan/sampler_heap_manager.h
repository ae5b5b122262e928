#pragma once
// The sampler heap: one descriptor set (set 1 of every pipeline layout) with an array of
// up to 32 samplers. Each distinct sampler is created once, on first request, into the
// next free element; draws describe a sampler slot to the shaders by its heap index.

#include "render/vulkan/vulkan_api.h"

#include <cstdint>
#include <functional>
#include <unordered_map>

constexpr uint32_t kSamplerHeapCapacity = 32;
constexpr uint32_t kNumBuiltinSamplers = 20;

// Bytes: address U, V, W (0 repeat, 1 mirrored repeat, 2 clamp to edge, 3 clamp to border),
// minification, magnification and mip filters (1 nearest; 0, 2 and 3 linear; mip 3 also
// allows anisotropy), then two zero bytes.
struct SamplerKey {
    uint8_t bytes[8] = {};
    uint64_t Value() const;
};

// An unset filter (0) means linear with anisotropy allowed (3).
SamplerKey NormaliseSamplerKey(const SamplerKey& key);
// The create info of a normalised key on a device whose anisotropy limit is given.
VkSamplerCreateInfo BuildSamplerCreateInfo(const SamplerKey& key, float maxAnisotropy);
// Built-in sampler i (0 to 19), as a normalised key.
SamplerKey GetBuiltinSamplerKey(uint32_t index);

class SamplerHeap {
public:
    using Creator = std::function<VkResult(const VkSamplerCreateInfo&, VkSampler*)>;

    // Creates layout, pool and set (skipped when a creator replaces the device, in tests)
    // and the built-in samplers.
    void Init(VkDevice device, float maxAnisotropy, bool updateUnusedWhilePending, Creator creator = nullptr);
    void Destroy();
    // Heap index of the sampler of a key, created on a miss. A key that no longer fits the
    // heap is refused with a report (once per key) and gets sampler 0.
    uint32_t GetIndex(const SamplerKey& key);

    VkDescriptorSetLayout GetLayout() const { return layout_; }
    VkDescriptorSet GetSet() const { return set_; }
    size_t GetCount() const { return cache_.size(); }

private:
    struct Entry {
        SamplerKey key;
        VkSampler Object = VK_NULL_HANDLE;
        uint32_t index = 0;
    };
    bool CreateSampler(const SamplerKey& key, uint32_t* index);

    VkDevice device_ = VK_NULL_HANDLE;
    float maxAnisotropy_ = 1.0f;
    Creator creator_;
    VkDescriptorPool pool_ = VK_NULL_HANDLE;
    VkDescriptorSet set_ = VK_NULL_HANDLE;
    VkDescriptorSetLayout layout_ = VK_NULL_HANDLE;
    std::unordered_map<uint64_t, Entry> cache_;
    std::unordered_map<uint64_t, bool> refused_;
};
