/*
 * Turns the bound colour and depth targets into Vulkan render passes and framebuffers, creating
 * one only when no cached object has the same hash. Binding a target rewrites its attachment
 * description and marks the state dirty; GetCurrent then packs the description and passes it
 * through GetFor to GetRenderPass, which fills the create info, hashes it and looks it up. While
 * nothing changes, GetCurrent returns its last result without hashing. Reset has to run before
 * targets are bound for a new set, since colour slots are not released one by one.
 */
#include "render/vulkan/render_pass_manager.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "render/vulkan/render_device.h"

#include <cstring>

namespace {

// Reduces the bytes to one 64-bit value and folds that into h, so the result depends on both the
// content and the order of the calls.
uint64_t Mix(uint64_t h, const void* data, size_t size) { return HashCombine(h, CityHash64(data, size)); }

uint64_t MixU32(uint64_t h, uint32_t v) { return Mix(h, &v, 4); }

// Decides whether SetDepthTarget keeps the stencil contents; a depth-only format such as
// VK_FORMAT_D32_SFLOAT gives false.
bool HasStencil(uint32_t format)
{
    return format == VK_FORMAT_D24_UNORM_S8_UINT || format == VK_FORMAT_D32_SFLOAT_S8_UINT;
}

} // namespace

// Not symmetric, so order counts: (0, 1) gives 0x9E3779BA, while (1, 0) gives 0x9E3779F8.
uint64_t HashCombine(uint64_t h, uint64_t v) { return h ^ (v + 0x9E3779B9ull + (h << 6) + (h >> 2)); }

uint64_t HashRenderPass(const VkRenderPassCreateInfo& info)
{
    // The structs are hashed as raw bytes, which works only without padding: nine and seven 4-byte
    // fields fill them exactly. Padding would bring indeterminate bytes into the key and make
    // equal descriptions miss the cache.
    static_assert(sizeof(VkAttachmentDescription) == 36 && sizeof(VkSubpassDependency) == 28);
    uint64_t h = 0;
    for (uint32_t i = 0; i < info.attachmentCount; ++i)
        h = Mix(h, &info.pAttachments[i], sizeof(VkAttachmentDescription));
    for (uint32_t s = 0; s < info.subpassCount; ++s) {
        // The subpass holds pointers, so it is hashed field by field and through the arrays they
        // point to. Hashing the struct itself would mix in addresses, and the same description at
        // another address would get another key.
        const VkSubpassDescription& sp = info.pSubpasses[s];
        const uint32_t head[2] = {sp.flags, uint32_t(sp.pipelineBindPoint)};
        h = Mix(h, head, 8);
        // Each count goes in ahead of its array, so a reference moved from one list to the next
        // changes the key even though the array bytes are the same.
        h = MixU32(h, sp.inputAttachmentCount);
        if (sp.inputAttachmentCount)
            h = Mix(h, sp.pInputAttachments, 8 * sp.inputAttachmentCount);
        h = MixU32(h, sp.colorAttachmentCount);
        if (sp.colorAttachmentCount)
            h = Mix(h, sp.pColorAttachments, 8 * sp.colorAttachmentCount);
        // Vulkan gives the resolve array no count of its own: it is either null or as long as the
        // colour array.
        const uint32_t resolveCount = sp.pResolveAttachments ? sp.colorAttachmentCount : 0;
        h = MixU32(h, resolveCount);
        if (resolveCount)
            h = Mix(h, sp.pResolveAttachments, 8 * resolveCount);
        h = MixU32(h, sp.pDepthStencilAttachment ? 1u : 0u);
        if (sp.pDepthStencilAttachment)
            h = Mix(h, sp.pDepthStencilAttachment, 8);
        h = MixU32(h, sp.preserveAttachmentCount);
        if (sp.preserveAttachmentCount)
            h = Mix(h, sp.pPreserveAttachments, 4 * sp.preserveAttachmentCount);
    }
    for (uint32_t d = 0; d < info.dependencyCount; ++d)
        h = Mix(h, &info.pDependencies[d], sizeof(VkSubpassDependency));
    return h;
}

// The views are hashed by handle value and in order, so the same views in another order make
// another key.
uint64_t HashFramebuffer(const VkImageView* views, uint32_t count, VkRenderPass pass, uint32_t width, uint32_t height)
{
    uint64_t h = 0;
    for (uint32_t i = 0; i < count; ++i)
        h = Mix(h, &views[i], 8);
    h = Mix(h, &pass, 8);
    h = MixU32(h, width);
    return MixU32(h, height);
}

// Leaves the cached passes, device and creator alone, so descriptions seen before still find their
// pass. Zeroing the attachments sets each format to VK_FORMAT_UNDEFINED, which SetColorTarget
// reads as a slot not yet used.
void RenderPassManager::Reset()
{
    createInfo_ = VkInit<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    std::memset(attachments_, 0, sizeof attachments_);
    std::memset(references_, 0, sizeof references_);
    std::memset(&depthAttachment_, 0, sizeof depthAttachment_);
    for (auto& t : colourTextures_)
        t = nullptr;
    colourCount_ = 0;
    depth_ = 0;
    depthTexture_ = nullptr;
    current_ = {};
    dirty_ = 1;
}

// Null does not unbind a slot; it is ignored, as are a slot of 8 or more and the texture already
// bound there. Slots should be filled from 0 without gaps, because CurrentDescription copies the
// first colourCount_ entries.
void RenderPassManager::SetColorTarget(const VulkanTexture* texture, uint32_t slot)
{
    if (!texture || slot >= kMaxColorAttachments || colourTextures_[slot] == texture)
        return;
    // Must be worked out before the slot is overwritten below. Binding A and then B to slot 0
    // counts the slot once, so colourCount_ stays 1.
    const bool firstUse = colourTextures_[slot] == nullptr && attachments_[slot].format == VK_FORMAT_UNDEFINED;
    colourTextures_[slot] = texture;
    dirty_ = 1;
    ASSERT(VK_FORMAT_UNDEFINED != texture->ViewFormat);
    VkAttachmentDescription& a = attachments_[slot];
    a.flags = 0;
    a.format = VkFormat(texture->ViewFormat);
    a.samples = VkSampleCountFlagBits(texture->SampleCount ? texture->SampleCount : 1);
    // Load and store keep the image contents when a pass is ended and begun again.
    a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // With equal initial and final layouts the pass makes no lasting transition; the image must
    // already be in this layout when the pass begins.
    a.initialLayout = a.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    references_[slot] = {slot, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    if (firstUse)
        colourCount_++;
}

void RenderPassManager::SetDepthTarget(const VulkanTexture* texture)
{
    // Compares the flag as well as the pointer, so clearing an absent depth target does not mark
    // the state dirty.
    if (texture == depthTexture_ && (texture != nullptr) == HasDepth())
        return;
    if (!texture) {
        if (depthTexture_ || HasDepth())
            dirty_ = 1;
        // depthAttachment_ keeps its old values; HasDepth decides whether they are used.
        depth_ &= ~1u;
        depthTexture_ = nullptr;
        return;
    }
    depthTexture_ = texture;
    dirty_ = 1;
    ASSERT(VK_FORMAT_UNDEFINED != texture->ViewFormat);
    VkAttachmentDescription& a = depthAttachment_;
    a.flags = 0;
    a.format = VkFormat(texture->ViewFormat);
    a.samples = VkSampleCountFlagBits(texture->SampleCount ? texture->SampleCount : 1);
    a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    const bool stencil = HasStencil(texture->ViewFormat);
    a.stencilLoadOp = stencil ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a.stencilStoreOp = stencil ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
    a.initialLayout = a.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    depth_ |= 1;
}

void RenderPassManager::CurrentDescription(RenderPassDescription* record) const
{
    *record = RenderPassDescription{};
    // With a depth target at most seven colour attachments fit the eight framebuffer views.
    const uint32_t colours = HasDepth() ? std::min(colourCount_, kMaxColorAttachments - 1) : colourCount_;
    for (uint32_t i = 0; i < colours; ++i) {
        record->attachments[i] = attachments_[i];
        record->references[i] = references_[i];
    }
    record->colourCount = colours;
    if (HasDepth()) {
        // Depth goes right behind the colours: with three colours it takes index 3 and the
        // attachment count is 4. With eight colours bound, the last is dropped and depth takes
        // index 7.
        record->attachments[colours] = depthAttachment_;
        record->references[colours] = {colours, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
        record->hasDepth = 1;
    }
}

uint32_t RenderPassManager::CopyDescription(RenderPassDescription* record) const
{
    CurrentDescription(record);
    return record->AttachmentCount();
}

RenderPassManager::Result RenderPassManager::GetCurrent()
{
    if (dirty_) {
        RenderPassDescription d;
        CurrentDescription(&d);
        current_ = GetFor(d);
        dirty_ = 0;
    }
    return current_;
}

RenderPassManager::Result RenderPassManager::GetFor(const RenderPassDescription& record)
{
    return GetRenderPass(record.attachments, record.references, record.colourCount, record.hasDepth != 0);
}

// Expects the depth entry, if any, directly after the colours in both arrays. The create info
// borrows those arrays, so its pointers hold only while the caller's data lives.
RenderPassManager::Result RenderPassManager::GetRenderPass(const VkAttachmentDescription* attachments,
                                                           const VkAttachmentReference* references,
                                                           uint32_t colourCount, bool depth)
{
    colourCount = std::min(colourCount, depth ? kMaxColorAttachments - 1 : kMaxColorAttachments);
    subpass_ = {};
    subpass_.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass_.colorAttachmentCount = colourCount;
    subpass_.pColorAttachments = colourCount ? references : nullptr;
    subpass_.pDepthStencilAttachment = depth ? &references[colourCount] : nullptr;
    dependency_ = {};
    dependency_.srcSubpass = VK_SUBPASS_EXTERNAL;
    dependency_.dstSubpass = 0;
    // Makes earlier colour and depth writes visible before this pass loads or writes its
    // attachments. Both fragment test stages are named because depth is accessed in them.
    dependency_.srcStageMask = dependency_.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                                                         VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                                                         VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
    dependency_.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    dependency_.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                                VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                                VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    createInfo_ = VkInit<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    createInfo_.attachmentCount = colourCount + (depth ? 1 : 0);
    createInfo_.pAttachments = attachments;
    createInfo_.subpassCount = 1;
    createInfo_.pSubpasses = &subpass_;
    createInfo_.dependencyCount = 1;
    createInfo_.pDependencies = &dependency_;

    Result result;
    // Only formats, samples, operations and layouts enter the key, not the textures: rebinding
    // slot 0 to another texture of equal format and sample count sets dirty, yet finds the same
    // pass.
    result.hash = HashRenderPass(createInfo_);
    const auto it = cache_.find(result.hash);
    if (it != cache_.end()) {
        result.pass = it->second;
        return result;
    }
    VkResult renderPassCreationResult;
    if (creator_)
        renderPassCreationResult = creator_(createInfo_, &result.pass);
    else
        renderPassCreationResult = vkCreateRenderPass(device_, &createInfo_, nullptr, &result.pass);
    ASSERT(renderPassCreationResult == VK_SUCCESS);
    // A failed creation is not cached, so the next call here with this description tries again.
    if (renderPassCreationResult != VK_SUCCESS)
        return Result{VK_NULL_HANDLE, result.hash};
    cache_.emplace(result.hash, result.pass);
    return result;
}

// The GPU must have finished with the passes. The bound targets stay, and the dirty flag makes the
// next GetCurrent build a new pass instead of returning a destroyed handle.
void RenderPassManager::DestroyAll()
{
    // Handles from a replacement creator are only forgotten, not passed to Vulkan, so the creator
    // should not be switched while the cache holds passes.
    if (!creator_ && device_) {
        for (auto& [hash, pass] : cache_)
            vkDestroyRenderPass(device_, pass, nullptr);
    }
    cache_.clear();
    current_ = {};
    dirty_ = 1;
}

// The views must follow the attachment order of the pass, colours first and then depth. Keys hold
// raw handle values, which Vulkan may reuse after destruction, so call Clear when a view or pass
// used here is destroyed.
VkFramebuffer FramebufferCache::Get(const VkImageView* views, uint32_t count, VkRenderPass pass, uint32_t width,
                                    uint32_t height)
{
    const uint64_t hash = HashFramebuffer(views, count, pass, width, height);
    const auto it = cache_.find(hash);
    if (it != cache_.end())
        return it->second;
    VkFramebufferCreateInfo info = VkInit<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    info.renderPass = pass;
    info.attachmentCount = count;
    info.pAttachments = views;
    info.width = width;
    info.height = height;
    info.layers = 1;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    const VkResult fbCreationResult =
        creator_ ? creator_(info, &framebuffer) : vkCreateFramebuffer(device_, &info, nullptr, &framebuffer);
    ASSERT(fbCreationResult == VK_SUCCESS);
    if (fbCreationResult != VK_SUCCESS)
        return VK_NULL_HANDLE;
    cache_.emplace(hash, framebuffer);
    return framebuffer;
}

// As with the passes, the GPU must be done with the framebuffers, and those from a replacement
// creator are dropped without a Vulkan call.
void FramebufferCache::Clear()
{
    if (!creator_ && device_) {
        for (auto& [hash, fb] : cache_)
            vkDestroyFramebuffer(device_, fb, nullptr);
    }
    cache_.clear();
}
