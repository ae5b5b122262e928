/*
 * Computes the final output colour of a pixel on the CPU, and owns the Vulkan pass that draws the
 * back buffer into a swapchain image through the gamma shaders. Settings travel in a packet:
 * SetRamp fills the table, WritePacketState snapshots it with the constants, RecordRampUpload
 * copies the table to the uniform buffer and Record draws. Init must run before
 * CreateSwapchainResources, which uses its modules, layouts and sets. On a swapchain change
 * DestroySwapchainResources comes first, as creation overwrites the handles and appends
 * framebuffers.
 */
#include "render/vulkan/gamma_ramp_pass.h"

#include "core/logger.h"
#include "render/vulkan/gamma_ramp_spirv.h"
#include "render/vulkan/memory_allocator.h"
#include "render/vulkan/render_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Interpolates linearly between neighbouring ramp entries: 0.5 lands at 127.5, halfway between
// entries 127 and 128. The part of c above 1 is added after the lookup, so 3.0 gives the top entry
// plus 2 and bright values are not cut off.
float RampChannel(const GammaRampTable& table, float c, int channel)
{
    const float excess = std::max(c - 1.0f, 0.0f);
    const float position = std::clamp(c, 0.0f, 1.0f) * 255.0f;
    // Capped at 254 so that index + 1 stays inside the table; c = 1 then gives weight 1 and
    // returns entry 255 exactly.
    const int index = std::min(int(position), 254);
    const float weight = position - float(index);
    const float a = table[size_t(index) * 4 + channel];
    const float b = table[size_t(index + 1) * 4 + channel];
    return a + (b - a) * weight + excess;
}

// Leaves values below 1 alone and bends higher ones towards peak, which they approach but don't
// pass. Just above 1 the slope equals strength. With peak 4 and strength 1, an input of 4 gives 1
// + 3 * (1 - e^-1), about 2.9.
float RollOffChannel(float x, float peak, float strength)
{
    const float range = peak - 1.0f;
    const float excess = std::max(x - 1.0f, 0.0f) * strength;
    // A peak of 1 or less leaves no headroom, so highlights clip at 1 and the division by range is
    // avoided.
    const float rolled = range > 0.0f ? 1.0f + range * (1.0f - std::exp(-excess / range)) : 1.0f;
    return x < 1.0f ? x : rolled;
}

// The SMPTE ST 2084 curve, where an input of 1 stands for 10000 nits and encodes to exactly 1. The
// clamp also keeps negative input away from pow, which would return NaN.
float PQ(float v)
{
    const float m1 = 0.1593017578125f, m2 = 78.84375f, c1 = 0.8359375f, c2 = 18.8515625f, c3 = 18.6875f;
    const float y = std::pow(std::clamp(v, 0.0f, 1.0f), m1);
    return std::pow((c1 + c2 * y) / (1.0f + c3 * y), m2);
}

// The result is not handed back, so a caller that has to react to a failure must test the result
// or the handle itself.
void Check(VkResult result)
{
    if (result != VK_SUCCESS)
        LogAssertFailure(__FILE__, unsigned(__LINE__), "result == VK_SUCCESS");
}

} // namespace

Rgb ApplyGammaRamp(const GammaRampTable& table, Rgb c)
{
    return {RampChannel(table, c.r, 0), RampChannel(table, c.g, 1), RampChannel(table, c.b, 2)};
}

Rgb RollOffHighlights(Rgb x, float peak, float strength)
{
    return {RollOffChannel(x.r, peak, strength), RollOffChannel(x.g, peak, strength),
            RollOffChannel(x.b, peak, strength)};
}

Rgb EncodePQ(Rgb v) { return {PQ(v.r), PQ(v.g), PQ(v.b)}; }

// The pattern is 504 x 216 pixels, placed 24 from the top and right edges: seven columns and three
// rows with a 72 pixel pitch. Colours are linear and may exceed 1. False means the pixel is
// outside or in a gap, where the caller keeps the image; colour is then black, not left unset.
bool GetTestPatternColor(float fx, float fy, float backbufferWidth, Rgb* colour)
{
    const float x = fx - (backbufferWidth - 528.0f);
    const float y = fy - 24.0f;
    *colour = {};
    if (x < 0.0f || y < 0.0f || x >= 504.0f || y >= 216.0f)
        return false;
    const int row = int(y / 72.0f);
    if (row < 2) {
        const int cell = int(x / 72.0f);
        // Each 72 pixel cell is a 64 pixel patch followed by an 8 pixel gap, to the right and
        // below.
        if (std::fmod(x, 72.0f) >= 64.0f || std::fmod(y, 72.0f) >= 64.0f)
            return false;
        static const float kGreys[7] = {0.0f, 0.18f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f};
        static const Rgb kColours[7] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {4, 0, 0}, {0, 4, 0}, {0, 0, 4}, {4, 4, 0}};
        *colour = row == 0 ? Rgb{kGreys[cell], kGreys[cell], kGreys[cell]} : kColours[cell];
        return true;
    }
    if (y - 144.0f >= 64.0f)
        return false;
    // The bottom row is a continuous ramp without column gaps, one doubling per 72 pixels: 0.125
    // at the left edge, 1 at x = 216 and nearly 16 at the right.
    const float g = std::exp2(x / 72.0f - 3.0f);
    *colour = {g, g, g};
    return true;
}

// With transfer 0 the result stays a gamma-encoded signal. Otherwise it is made linear, rolled off
// and scaled, then PQ-encoded for transfer 1 or left linear for other values. The ramp works on
// the encoded signal, so it has to come before the linearisation.
Rgb ShadeGammaPixel(const GammaRampTable& table, const OutputConstants& k, Rgb colour, float x, float y,
                    float backbufferWidth)
{
    Rgb rgb = k.uApplyRamp ? ApplyGammaRamp(table, colour) : colour;
    Rgb patch;
    // Pixel centres lie at .5, so floor turns the position into the whole pixel number the pattern
    // is laid out in.
    const bool onPatch = k.uTestPattern && GetTestPatternColor(std::floor(x), std::floor(y), backbufferWidth, &patch);
    auto encode = [](float v) { return std::pow(std::clamp(v, 0.0f, 1.0f), 0.454545f); };
    // Patches are linear and replace the ramped colour, so here they need encoding. The clamp
    // makes the grey patches from 1 to 8 look alike in this mode.
    if (onPatch && k.uOutputTransfer == 0)
        rgb = {encode(patch.r), encode(patch.g), encode(patch.b)};
    if (k.uOutputTransfer != 0) {
        // Negative input is raised to 0, as pow with a fractional exponent would give NaN.
        auto lin = [](float v) { return std::pow(std::max(v, 0.0f), 2.2f); };
        Rgb linear = onPatch ? patch : Rgb{lin(rgb.r), lin(rgb.g), lin(rgb.b)};
        linear = RollOffHighlights(linear, k.uOutputPeak, k.uHighlightStrength);
        if (k.uOutputTransfer == 1) {
            const float s = k.uOutputScale;
            // Converts BT.709 primaries to BT.2020, which must happen on linear light. Each row
            // sums to 1, so greys stay neutral. The scale brings values into the range of PQ: with
            // 0.02, a white of 1 comes out at 200 nits.
            const Rgb bt2020 = {
                (0.627404f * linear.r + 0.329282f * linear.g + 0.0433136f * linear.b) * s,
                (0.069097f * linear.r + 0.91954f * linear.g + 0.0113612f * linear.b) * s,
                (0.0163916f * linear.r + 0.0880132f * linear.g + 0.895595f * linear.b) * s,
            };
            rgb = EncodePQ(bt2020);
        } else {
            rgb = {linear.r * k.uOutputScale, linear.g * k.uOutputScale, linear.b * k.uOutputScale};
        }
    }
    return rgb;
}

// Takes 768 values, 256 for red, then green, then blue, and interleaves them into four floats per
// entry; the fourth only fills the slot. ramp must not be null.
void GammaRampPass::SetRamp(const uint16_t* ramp)
{
    bool identity = true;
    for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < 3; ++c) {
            const uint16_t v = ramp[c * 256 + i];
            table[size_t(i) * 4 + c] = float(v) / 65535.0f;
            // The identity ramp is i * 257, which maps 255 to 65535. A single differing entry
            // makes the ramp count as active.
            identity = identity && v == uint32_t(i) * 257u;
        }
        table[size_t(i) * 4 + 3] = 1.0f;
    }
    rampEnabled = !identity;
    // Set for an identity ramp too, so the uploaded table follows the last SetRamp even while the
    // ramp is switched off.
    rampDirty = true;
}

// Hands the pending upload over to the packet and clears the flag. Only this packet carries the
// new table, so it must reach RecordRampUpload; later packets keep whatever their table held and
// mark it as not dirty.
void GammaRampPass::WritePacketState(GammaPacketState* packet)
{
    packet->rampDirty = rampDirty;
    if (rampDirty) {
        packet->table = table;
        rampDirty = false;
    }
    packet->constants.uOutputTransfer = outputTransfer;
    packet->constants.uApplyRamp = rampEnabled ? 1u : 0u;
    packet->constants.uOutputScale = outputScale;
    packet->constants.uTestPattern = testPattern ? 1u : 0u;
    packet->constants.uOutputPeak = outputPeak;
    packet->constants.uHighlightStrength = highlightStrength;
}

// Decides from the packet's snapshot and not from the current members, which may have changed
// since. Without a pipeline the answer is false whatever the settings.
bool GammaRampPass::WantsPresentPass(const GammaPacketState& packet) const
{
    const OutputConstants& k = packet.constants;
    return (k.uApplyRamp || k.uTestPattern || k.uOutputTransfer != 0) && pipeline != VK_NULL_HANDLE;
}

// Creates what doesn't depend on the swapchain, so it survives a resize. The cache is only kept
// for CreatePipeline and is not destroyed by this class.
void GammaRampPass::Init(VkDevice device, VulkanAllocator* allocator, VkPipelineCache cache)
{
    pipelineCache = cache;
    auto moduleInfo = VkInit<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    moduleInfo.codeSize = sizeof kGammaRampVertSpirv;
    moduleInfo.pCode = kGammaRampVertSpirv;
    Check(vkCreateShaderModule(device, &moduleInfo, nullptr, &vertexModule));
    moduleInfo.codeSize = sizeof kGammaRampFragSpirv;
    moduleInfo.pCode = kGammaRampFragSpirv;
    Check(vkCreateShaderModule(device, &moduleInfo, nullptr, &fragmentModule));

    VkDescriptorSetLayoutBinding bindings[2] = {};
    // A sampled image without a sampler: the fragment shader can fetch texels but not filter them.
    bindings[0] = {0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    bindings[1] = {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    auto layoutInfo = VkInit<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    layoutInfo.bindingCount = 2;
    layoutInfo.pBindings = bindings;
    Check(vkCreateDescriptorSetLayout(device, &layoutInfo, nullptr, &setLayout));

    const VkPushConstantRange range = {VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(OutputConstants)};
    auto pipelineLayoutInfo = VkInit<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    pipelineLayoutInfo.setLayoutCount = 1;
    pipelineLayoutInfo.pSetLayouts = &setLayout;
    pipelineLayoutInfo.pushConstantRangeCount = 1;
    pipelineLayoutInfo.pPushConstantRanges = &range;
    Check(vkCreatePipelineLayout(device, &pipelineLayoutInfo, nullptr, &pipelineLayout));

    // Three sets, one per frame slot. This number, the pool sizes and the frameSlot limit in
    // Record must change together.
    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 3}, {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 3}};
    auto poolInfo = VkInit<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    poolInfo.maxSets = 3;
    poolInfo.poolSizeCount = 2;
    poolInfo.pPoolSizes = sizes;
    Check(vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool));
    const VkDescriptorSetLayout layouts[3] = {setLayout, setLayout, setLayout};
    auto allocInfo = VkInit<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    allocInfo.descriptorPool = pool;
    allocInfo.descriptorSetCount = 3;
    allocInfo.pSetLayouts = layouts;
    Check(vkAllocateDescriptorSets(device, &allocInfo, sets));

    auto bufferInfo = VkInit<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bufferInfo.size = sizeof(GammaRampTable);
    // Transfer destination is needed because RecordRampUpload fills the buffer with
    // vkCmdUpdateBuffer.
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    Check(allocator->CreateBuffer(bufferInfo, MemoryUsage::Auto, 0, &rampBuffer, &rampAllocation));
    // The ramp buffer lives as long as the sets, so binding 1 is written once here; binding 0
    // follows the back buffer in CreateSwapchainResources.
    for (VkDescriptorSet set : sets) {
        if (!set || !rampBuffer)
            continue;
        const VkDescriptorBufferInfo info = {rampBuffer, 0, sizeof(GammaRampTable)};
        auto write = VkInit<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        write.dstSet = set;
        write.dstBinding = 1;
        write.descriptorCount = 1;
        write.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        write.pBufferInfo = &info;
        vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
    }
}

// Builds the render pass first, since the framebuffers and the pipeline refer to it. The size
// comes from the back buffer, so the swapchain images must be at least as large.
void GammaRampPass::CreateSwapchainResources(VkDevice device, const VulkanTexture* backbuffer, VkFormat format,
                                             uint32_t transfer, const std::vector<VkImageView>& views)
{
    width = backbuffer ? backbuffer->width : 0;
    height = backbuffer ? backbuffer->height : 0;
    outputTransfer = transfer;

    VkAttachmentDescription attachment = {};
    attachment.format = format;
    attachment.samples = VK_SAMPLE_COUNT_1_BIT;
    // The old contents are dropped, here and through the undefined initial layout, so the draw
    // must cover the whole image. The final layout makes the pass end with the image ready to
    // present, without a barrier of its own.
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    attachment.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    const VkAttachmentReference reference = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass = {};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &reference;
    VkSubpassDependency dependency = {};
    dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
    dependency.dstSubpass = 0;
    // Holds the layout transition back until the colour output stage, so that a semaphore wait at
    // that stage also covers it.
    dependency.srcStageMask = dependency.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    auto passInfo = VkInit<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    passInfo.attachmentCount = 1;
    passInfo.pAttachments = &attachment;
    passInfo.subpassCount = 1;
    passInfo.pSubpasses = &subpass;
    passInfo.dependencyCount = 1;
    passInfo.pDependencies = &dependency;
    Check(vkCreateRenderPass(device, &passInfo, nullptr, &renderPass));

    // Framebuffers follow the order of the views, because Record picks one by the swapchain image
    // index.
    for (VkImageView view : views) {
        auto fbInfo = VkInit<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
        fbInfo.renderPass = renderPass;
        fbInfo.attachmentCount = 1;
        fbInfo.pAttachments = &view;
        fbInfo.width = width;
        fbInfo.height = height;
        fbInfo.layers = 1;
        VkFramebuffer fb = VK_NULL_HANDLE;
        Check(vkCreateFramebuffer(device, &fbInfo, nullptr, &fb));
        framebuffers.push_back(fb);
    }
    CreatePipeline(device, format);

    // The GPU must not be using the sets while they are rewritten. The back buffer has to be in
    // the shader read layout when the pass runs, as nothing in this class moves it there.
    for (VkDescriptorSet set : sets) {
        if (!set || !backbuffer)
            continue;
        const VkDescriptorImageInfo image = {VK_NULL_HANDLE, backbuffer->ImageView,
                                             VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        auto write = VkInit<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        write.dstSet = set;
        write.dstBinding = 0;
        write.descriptorCount = 1;
        write.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        write.pImageInfo = &image;
        vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
    }
}

// Viewport and scissor are baked in with no dynamic state, so a new size needs a new pipeline. No
// vertex buffer is described; the vertex shader has to work from the vertex index. Depth state can
// be left out because the subpass has no depth attachment.
void GammaRampPass::CreatePipeline(VkDevice device, VkFormat)
{
    VkPipelineShaderStageCreateInfo stages[2];
    for (int i = 0; i < 2; ++i) {
        stages[i] = VkInit<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
        stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[i].module = i == 0 ? vertexModule : fragmentModule;
        stages[i].pName = "main";
    }
    auto vertexInput =
        VkInit<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    auto assembly =
        VkInit<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    const VkViewport viewport = {0, 0, float(width), float(height), 0, 1};
    const VkRect2D scissor = {{0, 0}, {width, height}};
    auto viewportState = VkInit<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    viewportState.viewportCount = 1;
    viewportState.pViewports = &viewport;
    viewportState.scissorCount = 1;
    viewportState.pScissors = &scissor;
    auto raster = VkInit<VkPipelineRasterizationStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_CLOCKWISE;
    raster.lineWidth = 1.0f;
    auto multisample =
        VkInit<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState blend = {};
    blend.colorWriteMask = 0xF;
    auto blendState =
        VkInit<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    blendState.attachmentCount = 1;
    blendState.pAttachments = &blend;
    auto info = VkInit<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewportState;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pColorBlendState = &blendState;
    info.layout = pipelineLayout;
    info.renderPass = renderPass;
    info.subpass = 0;
    const VkResult result = vkCreateGraphicsPipelines(device, pipelineCache, 1, &info, nullptr, &pipeline);
    Check(result);
    // A null pipeline is the sign that the pass is off: WantsPresentPass then returns false and
    // Record does nothing.
    if (result != VK_SUCCESS)
        pipeline = VK_NULL_HANDLE;
}

// The GPU must have finished with these objects. Handles are nulled and the list emptied, so a
// second call does nothing and CreateSwapchainResources can start afresh.
void GammaRampPass::DestroySwapchainResources(VkDevice device)
{
    if (pipeline)
        vkDestroyPipeline(device, pipeline, nullptr);
    pipeline = VK_NULL_HANDLE;
    for (VkFramebuffer fb : framebuffers)
        if (fb)
            vkDestroyFramebuffer(device, fb, nullptr);
    framebuffers.clear();
    if (renderPass)
        vkDestroyRenderPass(device, renderPass, nullptr);
    renderPass = VK_NULL_HANDLE;
}

// Releases only what Init created; the pipeline, framebuffers and render pass need
// DestroySwapchainResources.
void GammaRampPass::Destroy(VkDevice device, VulkanAllocator* allocator)
{
    if (rampBuffer)
        allocator->DestroyBuffer(rampBuffer, rampAllocation);
    rampBuffer = VK_NULL_HANDLE;
    rampAllocation = nullptr;
    if (pool)
        vkDestroyDescriptorPool(device, pool, nullptr);
    pool = VK_NULL_HANDLE;
    // Destroying the pool frees its sets, so their handles are cleared rather than freed one by
    // one.
    std::memset(sets, 0, sizeof sets);
    if (pipelineLayout)
        vkDestroyPipelineLayout(device, pipelineLayout, nullptr);
    pipelineLayout = VK_NULL_HANDLE;
    if (setLayout)
        vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
    setLayout = VK_NULL_HANDLE;
    if (vertexModule)
        vkDestroyShaderModule(device, vertexModule, nullptr);
    if (fragmentModule)
        vkDestroyShaderModule(device, fragmentModule, nullptr);
    vertexModule = fragmentModule = VK_NULL_HANDLE;
}

// Must be recorded outside a render pass, where vkCmdUpdateBuffer is not allowed, and before the
// Record that reads the new table. A packet that isn't dirty leaves the previous table in the
// buffer.
void GammaRampPass::RecordRampUpload(VkCommandBuffer cmd, const GammaPacketState& packet)
{
    if (!packet.rampDirty || !rampBuffer)
        return;
    // All frame slots share one buffer, so earlier draws must finish reading before it is
    // overwritten. A write after a read needs only this execution dependency, with no memory
    // barrier.
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                         nullptr, 0, nullptr);
    // The data is copied into the command buffer while recording, so the packet need not outlive
    // this call. The command accepts at most 65536 bytes.
    vkCmdUpdateBuffer(cmd, rampBuffer, 0, sizeof(GammaRampTable), packet.table.data());
    auto barrier = VkInit<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_UNIFORM_READ_BIT;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = rampBuffer;
    barrier.offset = 0;
    barrier.size = VK_WHOLE_SIZE;
    // Makes the written table visible to uniform reads in the fragment shader; without it the draw
    // could see old values.
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 1,
                         &barrier, 0, nullptr);
}

// Skips the draw when there is no pipeline or an index is out of range, so the swapchain image
// then keeps its layout and is not made ready to present here.
void GammaRampPass::Record(VkCommandBuffer cmd, uint32_t frameSlot, uint32_t imageIndex,
                           const GammaPacketState& packet)
{
    if (!pipeline || imageIndex >= framebuffers.size() || frameSlot >= 3)
        return;
    auto begin = VkInit<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    begin.renderPass = renderPass;
    begin.framebuffer = framebuffers[imageIndex];
    begin.renderArea = {{0, 0}, {width, height}};
    vkCmdBeginRenderPass(cmd, &begin, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout, 0, 1, &sets[frameSlot], 0, nullptr);
    // Stage, offset and size must match the push constant range declared in Init.
    vkCmdPushConstants(cmd, pipelineLayout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(OutputConstants),
                       &packet.constants);
    // One triangle, which has to cover the whole render area, since the attachment's old contents
    // are not loaded.
    vkCmdDraw(cmd, 3, 1, 0, 0);
    vkCmdEndRenderPass(cmd);
}
