#pragma once
// The render pass of the bound targets: a description that follows the colour and depth
// targets, turned on demand into a VkRenderPass from a cache keyed by a 64-bit hash of
// the description. The framebuffer cache beside it is keyed by views, pass and size.

#include "render/vulkan/vulkan_api.h"

#include <cstdint>
#include <functional>
#include <unordered_map>

struct VulkanTexture;

constexpr uint32_t kMaxColorAttachments = 8;

// What a render pass is made from; also stored with every pipeline of the library.
struct RenderPassDescription {
    VkAttachmentDescription attachments[9] = {};
    VkAttachmentReference references[9] = {};
    uint32_t colourCount = 0;
    uint8_t hasDepth = 0;
    uint32_t AttachmentCount() const { return colourCount + (hasDepth ? 1u : 0u); }
};

// h ^ (v + 0x9E3779B9 + (h << 6) + (h >> 2)): the combination both caches use.
uint64_t HashCombine(uint64_t h, uint64_t v);
// The cache key of a render pass create info (attachments, the subpass, the dependency).
uint64_t HashRenderPass(const VkRenderPassCreateInfo& info);
uint64_t HashFramebuffer(const VkImageView* views, uint32_t count, VkRenderPass pass, uint32_t width, uint32_t height);

class RenderPassManager {
public:
    struct Result {
        VkRenderPass pass = VK_NULL_HANDLE;
        uint64_t hash = 0;
    };
    // Makes the Vulkan object; vkCreateRenderPass unless replaced (tests without a device).
    using Creator = std::function<VkResult(const VkRenderPassCreateInfo&, VkRenderPass*)>;

    void SetDevice(VkDevice device) { device_ = device; }
    void SetCreator(Creator creator) { creator_ = std::move(creator); }

    void Reset();
    void SetColorTarget(const VulkanTexture* texture, uint32_t slot);
    void SetDepthTarget(const VulkanTexture* texture);
    Result GetCurrent();
    uint32_t CopyDescription(RenderPassDescription* record) const;
    Result GetFor(const RenderPassDescription& record);
    Result GetRenderPass(const VkAttachmentDescription* attachments, const VkAttachmentReference* references,
                         uint32_t colourCount, bool depth);
    void DestroyAll();

    bool IsDirty() const { return dirty_ != 0; }
    uint32_t GetColourCount() const { return colourCount_; }
    bool HasDepth() const { return (depth_ & 1) != 0; }
    size_t GetCachedCount() const { return cache_.size(); }

private:
    void CurrentDescription(RenderPassDescription* record) const;

    VkDevice device_ = VK_NULL_HANDLE;
    Creator creator_;
    VkRenderPassCreateInfo createInfo_ = VkInit<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    VkSubpassDescription subpass_ = {};
    VkSubpassDependency dependency_ = {};
    const VulkanTexture* colourTextures_[kMaxColorAttachments] = {};
    VkAttachmentDescription attachments_[9] = {};
    VkAttachmentReference references_[9] = {};
    // The depth attachment is kept apart and placed after the colour attachments when a
    // pass is made, so that a colour slot bound after the depth target cannot overwrite it.
    VkAttachmentDescription depthAttachment_ = {};
    uint32_t colourCount_ = 0;
    uint8_t depth_ = 0;
    const VulkanTexture* depthTexture_ = nullptr;
    std::unordered_map<uint64_t, VkRenderPass> cache_;
    Result current_;
    uint8_t dirty_ = 1;
};

class FramebufferCache {
public:
    using Creator = std::function<VkResult(const VkFramebufferCreateInfo&, VkFramebuffer*)>;
    void SetDevice(VkDevice device) { device_ = device; }
    void SetCreator(Creator creator) { creator_ = std::move(creator); }
    VkFramebuffer Get(const VkImageView* views, uint32_t count, VkRenderPass pass, uint32_t width, uint32_t height);
    // Destroys every framebuffer (swapchain rebuild and shutdown).
    void Clear();
    size_t Size() const { return cache_.size(); }

private:
    VkDevice device_ = VK_NULL_HANDLE;
    Creator creator_;
    std::unordered_map<uint64_t, VkFramebuffer> cache_;
};
