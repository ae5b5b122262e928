/*
 * Collects the shaders, vertex layout and fixed-function state of the next draw and turns them
 * into a Vulkan pipeline, reusing those already built. GetPipeline returns its last result while
 * nothing has changed. Otherwise it looks the state up by a hash of its description, and failing
 * that builds the full create info and looks that up by a second hash before it asks the driver.
 * pipelines_ owns the results and descriptions_ points at them, so the two must be emptied
 * together. Merge moves another factory's pipelines into this one, and Destroy frees them.
 */
#include "render/vulkan/pso_factory.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "render/shaders/shader_binary_cache.h"
#include "render/vulkan/vertex_layout.h"

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>

namespace {

// These values are set on the command buffer, so both hashes leave them out and draws that differ
// in them alone share a pipeline.
const VkDynamicState kBasicDynamicStates[5] = {
    VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_STENCIL_REFERENCE,
    VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK, VK_DYNAMIC_STATE_STENCIL_WRITE_MASK};
// WriteCreateInfoWords recognises this list by its length of 11, so a state added here must be
// matched there and in Reset.
const VkDynamicState kExtendedDynamicStates[11] = {
    VK_DYNAMIC_STATE_VIEWPORT,          VK_DYNAMIC_STATE_SCISSOR,           VK_DYNAMIC_STATE_STENCIL_REFERENCE,
    VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK, VK_DYNAMIC_STATE_STENCIL_WRITE_MASK, VK_DYNAMIC_STATE_CULL_MODE,
    VK_DYNAMIC_STATE_DEPTH_TEST_ENABLE, VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE, VK_DYNAMIC_STATE_DEPTH_COMPARE_OP,
    VK_DYNAMIC_STATE_STENCIL_TEST_ENABLE, VK_DYNAMIC_STATE_STENCIL_OP};

// The cull mode is left out when it is dynamic, or draws that differ in it alone would each build
// a pipeline. Floats go in bit for bit, so 0.0 and -0.0 count as different.
void PushRasterisation(std::vector<uint32_t>& w, const VkPipelineRasterizationStateCreateInfo& r, bool withCull)
{
    w.insert(w.end(), {r.flags, r.depthClampEnable, r.rasterizerDiscardEnable, uint32_t(r.polygonMode)});
    if (withCull)
        w.push_back(r.cullMode);
    w.insert(w.end(), {uint32_t(r.frontFace), r.depthBiasEnable, std::bit_cast<uint32_t>(r.depthBiasConstantFactor),
                       std::bit_cast<uint32_t>(r.depthBiasClamp), std::bit_cast<uint32_t>(r.depthBiasSlopeFactor), std::bit_cast<uint32_t>(r.lineWidth)});
}

// withDynamic is true when the depth and stencil tests are baked into the pipeline. The stencil
// masks and reference are left out either way, because both dynamic lists contain them.
void PushDepthStencil(std::vector<uint32_t>& w, const VkPipelineDepthStencilStateCreateInfo& d, bool withDynamic)
{
    w.insert(w.end(), {d.flags, d.depthBoundsTestEnable});
    if (withDynamic) {
        w.insert(w.end(), {d.depthTestEnable, d.depthWriteEnable, uint32_t(d.depthCompareOp), d.stencilTestEnable,
                           uint32_t(d.front.failOp), uint32_t(d.front.passOp), uint32_t(d.front.depthFailOp),
                           uint32_t(d.front.compareOp), uint32_t(d.back.failOp), uint32_t(d.back.passOp),
                           uint32_t(d.back.depthFailOp), uint32_t(d.back.compareOp)});
    }
    w.insert(w.end(), {std::bit_cast<uint32_t>(d.minDepthBounds), std::bit_cast<uint32_t>(d.maxDepthBounds)});
}

// The attachment count goes ahead of the attachments, eight words each, so lists of different
// length cannot be mistaken for one another.
void PushColourBlend(std::vector<uint32_t>& w, const VkPipelineColorBlendStateCreateInfo& c)
{
    w.insert(w.end(), {c.flags, c.logicOpEnable, uint32_t(c.logicOp), c.attachmentCount});
    for (uint32_t i = 0; i < c.attachmentCount && c.pAttachments; ++i) {
        const VkPipelineColorBlendAttachmentState& a = c.pAttachments[i];
        w.insert(w.end(), {a.blendEnable, uint32_t(a.srcColorBlendFactor), uint32_t(a.dstColorBlendFactor),
                           uint32_t(a.colorBlendOp), uint32_t(a.srcAlphaBlendFactor), uint32_t(a.dstAlphaBlendFactor),
                           uint32_t(a.alphaBlendOp), a.colorWriteMask});
    }
    for (float f : c.blendConstants)
        w.push_back(std::bit_cast<uint32_t>(f));
}

// Values above 6 give the enum's maximum, which is not a topology a pipeline can be built with.
VkPrimitiveTopology Topology(uint8_t primitiveType)
{
    switch (primitiveType) {
    case 0: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case 1: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    case 2: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    case 3: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    case 4: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    case 5: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN;
    case 6: return VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
    default: return VK_PRIMITIVE_TOPOLOGY_MAX_ENUM;
    }
}

} // namespace

// Bindings 13 to 21 map to bits 8 to 0, in reverse: binding 21 sets bit 0 and binding 13 sets bit
// 8. Others are ignored, and a shader without reflection gives 0.
uint64_t ComputeShaderResourceMask(const ShaderReflection* reflection)
{
    uint64_t mask = 0;
    if (!reflection)
        return 0;
    for (const ShaderBinding& b : reflection->bindings)
        if (b.binding >= 13 && b.binding <= 21)
            mask |= 1ull << (21 - b.binding);
    return mask;
}

// The longer form takes 63 characters, so it fits the buffer with its terminator.
std::string FormatPipelineName(uint64_t key, uint64_t vertexHash, bool hasPixel, uint64_t pixelHash)
{
    char text[96];
    if (hasPixel)
        std::snprintf(text, sizeof text, "%016llX (VS: %016llX | PS: %016llX )", (unsigned long long)key,
                      (unsigned long long)vertexHash, (unsigned long long)pixelHash);
    else
        std::snprintf(text, sizeof text, "%016llX (VS: %016llX )", (unsigned long long)key,
                      (unsigned long long)vertexHash);
    return text;
}

PsoFactory::PsoFactory() { Reset(); }

// Without a device no layout is created, but the draw state is still reset.
void PsoFactory::Init(VkDevice device, VkDescriptorSetLayout resourceLayout, VkDescriptorSetLayout samplerLayout)
{
    if (device) {
        const VkDescriptorSetLayout layouts[2] = {resourceLayout, samplerLayout};
        // Both ranges cover the same 128 bytes, so a vkCmdPushConstants call on them must name the
        // vertex and the fragment stage together. 128 bytes is the least that Vulkan guarantees.
        const VkPushConstantRange ranges[2] = {{VK_SHADER_STAGE_VERTEX_BIT, 0, 128},
                                               {VK_SHADER_STAGE_FRAGMENT_BIT, 0, 128}};
        auto info = VkInit<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
        info.setLayoutCount = 2;
        info.pSetLayouts = layouts;
        info.pushConstantRangeCount = 2;
        info.pPushConstantRanges = ranges;
        const VkResult psoLayout = vkCreatePipelineLayout(device, &info, nullptr, &PipelineLayout);
        ASSERT(psoLayout == VK_SUCCESS);
    }
    Reset();
}

// Puts the draw state back to defaults. The pipelines already built and the tables that find them
// stay.
void PsoFactory::Reset()
{
    pGraphicsShaderStages[0] = pGraphicsShaderStages[1] = nullptr;
    pVertexLayout = nullptr;
    bIsStageBound[0] = bIsStageBound[1] = 0;
    rasterization = VkInit<VkPipelineRasterizationStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    rasterization.frontFace = VK_FRONT_FACE_CLOCKWISE;
    rasterization.lineWidth = 1.0f;
    depthStencil =
        VkInit<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
    colorBlend = VkInit<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    for (float& f : colorBlend.blendConstants)
        f = 1.0f;
    // Points into this object, so a plain copy of the factory would go on using the blend states
    // of the first one.
    colorBlend.pAttachments = blendAttachments;
    std::memset(blendAttachments, 0, sizeof blendAttachments);
    blendEnable = 0;
    srcBlend = 1;
    dstBlend = 0;
    blendOp = 0x7FFFFFFF;
    inputAssembly =
        VkInit<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    renderPass = VK_NULL_HANDLE;
    renderPassKey = 0;
    dynamicState = VkInit<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    // extendedDynamicState is read here. After changing it Reset must run again, or the dynamic
    // list no longer agrees with what the description words leave out.
    dynamicState.dynamicStateCount = extendedDynamicState ? 11 : 5;
    dynamicState.pDynamicStates = extendedDynamicState ? kExtendedDynamicStates : kBasicDynamicStates;
    multisample =
        VkInit<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    primitiveType = 0;
    reserved = 0;
    specVertex = 0;
    specPixel2 = 0;
    specShared = 1;
    // Bit 0 makes the next GetPipeline look the state up again; the upper four bits keep their
    // value.
    changeFlags = uint8_t((changeFlags & 0xF0) | 7);
    last_ = nullptr;
}

// Stage 1 goes to slot 0, the vertex shader, and any other value to slot 1, the pixel shader. Null
// unbinds the slot. Setting the same shader again returns early, so GetPipeline can keep its last
// result.
void PsoFactory::SetShader(uint32_t stage, const VulkanShader* shader)
{
    const int i = stage == 1 ? 0 : 1;
    const uint8_t bound = shader != nullptr;
    if (pGraphicsShaderStages[i] == shader && bIsStageBound[i] == bound)
        return;
    pGraphicsShaderStages[i] = shader;
    bIsStageBound[i] = bound;
    changeFlags |= 1;
}

// Writes the raw state for the quick lookup, before any Vulkan structure is built. Shaders, layout
// and render pass go in by hash or key rather than by pointer. State added to the factory that
// affects the pipeline must be written here too, or GetPipeline would return one built for a
// different state.
void PsoFactory::WriteDescriptionWords(std::vector<uint32_t>& w) const
{
    w.clear();
    const VulkanShader* vs = pGraphicsShaderStages[0];
    const VulkanShader* ps = pGraphicsShaderStages[1];
    PushWords64(w, vs ? vs->hashcode : 0);
    w.push_back(bIsStageBound[1]);
    PushWords64(w, bIsStageBound[1] && ps ? ps->hashcode : 0);
    PushWords64(w, pVertexLayout ? pVertexLayout->key : 0);
    w.insert(w.end(), {specVertex, specPixel1, specPixel2, specShared, primitiveType});
    PushRasterisation(w, rasterization, !extendedDynamicState);
    const VkPipelineMultisampleStateCreateInfo& m = multisample;
    w.insert(w.end(), {m.flags, uint32_t(m.rasterizationSamples), m.sampleShadingEnable, std::bit_cast<uint32_t>(m.minSampleShading),
                       m.pSampleMask ? 1u : 0u, m.alphaToCoverageEnable, m.alphaToOneEnable});
    PushDepthStencil(w, depthStencil, !extendedDynamicState);
    PushColourBlend(w, colorBlend);
    // Keeps the two forms apart, since the helpers above write fewer words when the extended
    // states are dynamic.
    w.push_back(extendedDynamicState);
    PushWords64(w, reserved);
    PushWords64(w, renderPassKey);
}

// Gives the key that GetPipeline would compute for the present state, using a vector of its own
// because the method is const.
uint64_t PsoFactory::ComputeDescriptionKey() const
{
    std::vector<uint32_t> w;
    WriteDescriptionWords(w);
    return CityHash64(w.data(), w.size() * 4);
}

// Flattens a create info into words that do not depend on addresses. Shader modules are replaced
// by their hashes and the render pass by passKey. The pipeline layout is left out, so factories
// that share pipelines must have the same one; Merge checks this.
void PsoFactory::WriteCreateInfoWords(const VkGraphicsPipelineCreateInfo& info, uint64_t vertexHash,
                                      uint64_t pixelHash, uint32_t vertexValue, uint64_t reservedValue,
                                      uint64_t passKey, std::vector<uint32_t>& w)
{
    w.clear();
    w.push_back(info.stageCount);
    for (uint32_t s = 0; s < info.stageCount; ++s) {
        const VkPipelineShaderStageCreateInfo& st = info.pStages[s];
        w.push_back(st.stage);
        PushWords64(w, st.stage == VK_SHADER_STAGE_VERTEX_BIT ? vertexHash : pixelHash);
        const VkSpecializationInfo* sp = st.pSpecializationInfo;
        if (!sp) {
            w.push_back(0);
            continue;
        }
        // Counts are written before their lists here and below, so that the end of one list cannot
        // pass for the start of the next.
        w.push_back(sp->mapEntryCount);
        for (uint32_t e = 0; e < sp->mapEntryCount; ++e)
            w.insert(w.end(), {sp->pMapEntries[e].constantID, sp->pMapEntries[e].offset,
                               uint32_t(sp->pMapEntries[e].size)});
        // Reads whole 32-bit words, which suits the 16 bytes per stage that GetPipeline passes.
        const uint32_t* data = static_cast<const uint32_t*>(sp->pData);
        for (size_t k = 0; k < sp->dataSize / 4; ++k)
            w.push_back(data[k]);
    }
    w.push_back(vertexValue);
    const VkPipelineVertexInputStateCreateInfo* vi = info.pVertexInputState;
    const uint32_t bindingCount = vi ? vi->vertexBindingDescriptionCount : 0;
    w.push_back(bindingCount);
    for (uint32_t b = 0; b < bindingCount; ++b) {
        const VkVertexInputBindingDescription& d = vi->pVertexBindingDescriptions[b];
        w.insert(w.end(), {d.binding, d.stride, uint32_t(d.inputRate)});
    }
    const uint32_t attributeCount = vi ? vi->vertexAttributeDescriptionCount : 0;
    w.push_back(attributeCount);
    for (uint32_t a = 0; a < attributeCount; ++a) {
        const VkVertexInputAttributeDescription& d = vi->pVertexAttributeDescriptions[a];
        w.insert(w.end(), {d.location, d.binding, uint32_t(d.format), d.offset});
    }
    // With the long dynamic list, the cull, depth and stencil values in the structures have no
    // effect on the pipeline and are left out.
    const bool extended = info.pDynamicState && info.pDynamicState->dynamicStateCount == 11;
    // Writes 1 or 0 ahead of each optional structure, so that a missing one still leaves its mark
    // in the words.
    auto present = [&w](const void* p) {
        w.push_back(p ? 1u : 0u);
        return p != nullptr;
    };
    if (present(info.pInputAssemblyState))
        w.insert(w.end(), {info.pInputAssemblyState->flags, uint32_t(info.pInputAssemblyState->topology),
                           info.pInputAssemblyState->primitiveRestartEnable});
    if (present(info.pTessellationState))
        w.insert(w.end(), {info.pTessellationState->flags, info.pTessellationState->patchControlPoints});
    if (present(info.pViewportState))
        w.insert(w.end(), {info.pViewportState->flags, info.pViewportState->viewportCount,
                           info.pViewportState->scissorCount});
    if (present(info.pRasterizationState))
        PushRasterisation(w, *info.pRasterizationState, !extended);
    if (present(info.pMultisampleState)) {
        const VkPipelineMultisampleStateCreateInfo& m = *info.pMultisampleState;
        w.insert(w.end(), {m.flags, uint32_t(m.rasterizationSamples), m.sampleShadingEnable, std::bit_cast<uint32_t>(m.minSampleShading),
                           m.pSampleMask ? 1u : 0u});
        // One mask word per 32 samples, rounded up: 1 sample reads one word and 64 samples read
        // two.
        if (m.pSampleMask)
            for (uint32_t k = 0; k < (uint32_t(m.rasterizationSamples) + 31) / 32; ++k)
                w.push_back(m.pSampleMask[k]);
        w.insert(w.end(), {m.alphaToCoverageEnable, m.alphaToOneEnable});
    }
    if (present(info.pDepthStencilState))
        PushDepthStencil(w, *info.pDepthStencilState, !extended);
    if (present(info.pColorBlendState))
        PushColourBlend(w, *info.pColorBlendState);
    if (present(info.pDynamicState)) {
        w.insert(w.end(), {info.pDynamicState->flags, info.pDynamicState->dynamicStateCount});
        for (uint32_t k = 0; k < info.pDynamicState->dynamicStateCount; ++k)
            w.push_back(uint32_t(info.pDynamicState->pDynamicStates[k]));
    }
    w.push_back(info.subpass);
    PushWords64(w, reservedValue);
    PushWords64(w, passKey);
}

// The factory or its parent owns the returned entry. The result is null when the layout or vertex
// shader is missing, or when the layout has none of the shader's inputs. An entry may also hold a
// null pipeline after a failed creation, so callers have to check both.
const PsoEntry* PsoFactory::GetPipeline(VkDevice device, VkPipelineCache cache)
{
    // Code that changes the state must set bit 0, or the old pipeline is returned. The stored
    // result may be null, so a draw that was skipped stays skipped until something changes.
    if (!(changeFlags & 1))
        return last_;
    changeFlags &= ~1u;
    if (!pVertexLayout)
        LogAssertFailure(__FILE__, unsigned(__LINE__), "pVertexLayout != nullptr");
    if (!pGraphicsShaderStages[0])
        LogAssertFailure(__FILE__, unsigned(__LINE__), "pGraphicsShaderStages[0] != nullptr");

    WriteDescriptionWords(descriptionScratch_);
    const uint64_t descriptionKey = CityHash64(descriptionScratch_.data(), descriptionScratch_.size() * 4);
    const auto known = descriptions_.find(descriptionKey);
    // The words are compared as well as the hash. On a clash the code goes on to the full lookup
    // and later overwrites this entry, which costs time but does not return a wrong pipeline.
    if (known != descriptions_.end() && known->second.words == descriptionScratch_) {
        last_ = known->second.entry;
        return last_;
    }
    if (!bIsStageBound[0])
        LogAssertFailure(__FILE__, unsigned(__LINE__), "bIsStageBound[0]");
    if (!renderPass)
        LogAssertFailure(__FILE__, unsigned(__LINE__), "renderPass != nullptr");
    // Execution can get here if the reports above return. The code below reads through both
    // pointers, so it has to stop.
    if (!pVertexLayout || !pGraphicsShaderStages[0]) {
        last_ = nullptr;
        return nullptr;
    }

    inputAssembly.topology = Topology(primitiveType);
    const VulkanShader* vs = pGraphicsShaderStages[0];
    const VulkanShader* ps = bIsStageBound[1] ? pGraphicsShaderStages[1] : nullptr;

    // Specialisation of both stages.
    // Constant 14: the input locations the vertex layout has no element for (filled below).
    uint32_t vertexData[4] = {1, specVertex << 21, specShared, 0};
    // Each entry is a constant id, a byte offset and a size. Constant 5 reads the second word,
    // specVertex shifted left by 21, so a value of 1 arrives as 0x200000. vertexSpec refers to the
    // array itself, so the mask stored in its last word further down still reaches the driver.
    const VkSpecializationMapEntry vertexEntries[4] = {{12, 0, 4}, {5, 4, 4}, {13, 8, 4}, {14, 12, 4}};
    const uint32_t pixelData[4] = {1, specPixel1, specPixel2, specShared};
    // Ids 1 and 2 carry the pixel stage's own values, while ids 12 and 13 get the same values as
    // in the vertex stage.
    const VkSpecializationMapEntry pixelEntries[4] = {{12, 0, 4}, {1, 4, 4}, {2, 8, 4}, {13, 12, 4}};
    const VkSpecializationInfo vertexSpec = {4, vertexEntries, sizeof vertexData, vertexData};
    const VkSpecializationInfo pixelSpec = {4, pixelEntries, sizeof pixelData, pixelData};
    VkPipelineShaderStageCreateInfo stages[2];
    stages[0] = VkInit<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vs->module;
    stages[0].pName = "main";
    stages[0].pSpecializationInfo = &vertexSpec;
    // The copy takes over the structure type and the entry point. Without a pixel shader this
    // element is still filled in, but stageCount is 1 and the driver does not read it.
    stages[1] = stages[0];
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = ps ? ps->module : VK_NULL_HANDLE;
    stages[1].pSpecializationInfo = &pixelSpec;

    // Vertex input: the shader's reflected inputs find their element by usage.
    std::vector<VkVertexInputBindingDescription> bindings;
    for (const VertexBinding& b : pVertexLayout->bindings)
        bindings.push_back({b.binding, b.stride, VkVertexInputRate(b.inputRate)});
    std::vector<VkVertexInputAttributeDescription> attributes;
    const ShaderReflection* reflection = vs->reflection;
    if (reflection && !reflection->vertexInputs.empty()) {
        uint32_t absent = 0;
        // Matching by usage and index lets one shader read layouts whose elements come in a
        // different order; the first match wins. If a shader reads locations 0, 1 and 2 and the
        // layout lacks the element for 2, absent becomes 4. Locations must stay below 32 to fit
        // the mask.
        for (const ShaderVertexInput& input : reflection->vertexInputs) {
            bool found = false;
            for (const VertexAttribute& a : pVertexLayout->attributes) {
                if (a.usage == input.usage && a.usageIndex == input.usageIndex) {
                    attributes.push_back({input.location, a.binding, VkFormat(a.format), a.offset});
                    found = true;
                    break;
                }
            }
            if (!found)
                absent |= 1u << input.location;
        }
        // A layout with none of the inputs the shader reads (a mesh of bad data) cannot feed
        // it: such a draw is skipped rather than built into a pipeline that reads nothing.
        if (attributes.empty()) {
            // Shared by all factories, so one warning is printed per run, whichever shader comes
            // first. The atomic exchange lets a single thread print it.
            static std::atomic<bool> reported{false};
            if (!reported.exchange(true))
                LOG_WARN("Vertex layout holds no input of shader %016llx; its draws are skipped\n",
                         (unsigned long long)vs->hashcode);
            last_ = nullptr;
            return nullptr;
        }
        // An input the layout lacks still needs an attribute: it reads the first matched
        // element, and the shader learns from constant 14 to use its own value instead (the
        // default material draws meshes of every layout).
        const VkVertexInputAttributeDescription first = attributes.front();
        // The first attribute was copied beforehand because push_back may move the vector's
        // storage. Continuing the example, location 2 gets the binding, format and offset of that
        // first match.
        for (const ShaderVertexInput& input : reflection->vertexInputs) {
            if (absent & (1u << input.location))
                attributes.push_back({input.location, first.binding, first.format, first.offset});
        }
        vertexData[3] = absent;
    } else {
        // Without reflected inputs the elements are numbered in layout order, so the shader's
        // locations have to follow that order.
        for (uint32_t i = 0; i < pVertexLayout->attributes.size(); ++i) {
            const VertexAttribute& a = pVertexLayout->attributes[i];
            attributes.push_back({i, a.binding, VkFormat(a.format), a.offset});
        }
    }
    auto vertexInput =
        VkInit<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    vertexInput.vertexBindingDescriptionCount = uint32_t(bindings.size());
    vertexInput.pVertexBindingDescriptions = bindings.data();
    vertexInput.vertexAttributeDescriptionCount = uint32_t(attributes.size());
    vertexInput.pVertexAttributeDescriptions = attributes.data();
    auto viewport = VkInit<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    // Just the counts are given: the viewport and scissor rectangles are dynamic in both lists.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;

    auto info = VkInit<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    info.stageCount = ps ? 2 : 1;
    info.pStages = stages;
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &inputAssembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &rasterization;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depthStencil;
    info.pColorBlendState = &colorBlend;
    info.pDynamicState = &dynamicState;
    info.layout = PipelineLayout;
    info.renderPass = renderPass;
    info.subpass = 0;
    info.basePipelineIndex = -1;

    // Done before pNext is set, so the feedback request does not take part in the key.
    // Descriptions can differ and still meet here, for example two layouts that differ in an
    // element the shader does not read; they then share one pipeline.
    WriteCreateInfoWords(info, vs->hashcode, ps ? ps->hashcode : 0, specVertex, reserved, renderPassKey,
                         createScratch_);
    const uint64_t pipelineKey = CityHash64(createScratch_.data(), createScratch_.size() * 4);

    PsoEntry* entry = nullptr;
    const auto existing = pipelines_.find(pipelineKey);
    if (existing != pipelines_.end()) {
        // Unlike a clash between descriptions, this one cannot be passed over: the table holds one
        // pipeline per key, and the one found was built from other state.
        if (createWords_[pipelineKey] != createScratch_)
            ::LogFatal("[ERROR] %s:%u >> PSO hashcode collision (%016llx)!\n", __FILE__, unsigned(__LINE__),
                       (unsigned long long)pipelineKey);
        entry = existing->second.get();
    } else if (parent && parent->pipelines_.count(pipelineKey)) {
        // The parent keeps ownership, and nothing is stored in this factory's tables. When the
        // state changes and comes back, the full lookup runs again and asks the parent once more.
        last_ = parent->pipelines_[pipelineKey].get();
        return last_;
    } else {
        auto created = std::make_unique<PsoEntry>();
        VkPipelineCreationFeedback feedback{};
        auto feedbackInfo = VkInit<VkPipelineCreationFeedbackCreateInfo>(
            VK_STRUCTURE_TYPE_PIPELINE_CREATION_FEEDBACK_CREATE_INFO);
        feedbackInfo.pPipelineCreationFeedback = &feedback;
        // creator_ replaces the driver call, so there is neither feedback to ask for nor a cache
        // to measure.
        const bool askFeedback = creationFeedback && !creator_;
        if (askFeedback)
            info.pNext = &feedbackInfo;
        // Comparing the cache size before and after is the second way to recognise a cache hit. It
        // is used when feedback is not requested, or once the driver has been seen to leave it
        // empty.
        const bool compareSizes = !creator_ && cache && (!askFeedback || feedbackUnreported_);
        const size_t cacheBefore = compareSizes ? PipelineCacheSize(device, cache) : 0;
        const VkResult psoCreationResult = creator_ ? creator_(info, &created->pipeline)
                                                    : vkCreateGraphicsPipelines(device, cache, 1, &info, nullptr,
                                                                                &created->pipeline);
        info.pNext = nullptr;
        ASSERT(psoCreationResult == VK_SUCCESS);
        // If the assertion returns, the entry is still stored with a null handle, so the same
        // state is not sent to the driver again at each draw.
        if (psoCreationResult != VK_SUCCESS) {
            created->pipeline = VK_NULL_HANDLE;
        } else {
            ++creationCounts.created;
            if (askFeedback && (feedback.flags & VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT)) {
                if (feedback.flags & VK_PIPELINE_CREATION_FEEDBACK_APPLICATION_PIPELINE_CACHE_HIT_BIT)
                    ++creationCounts.cacheHits;
            } else if (compareSizes) {
                // A cache that has not grown is counted as a hit, since a newly compiled pipeline
                // would normally add data to it.
                if (PipelineCacheSize(device, cache) == cacheBefore)
                    ++creationCounts.cacheHits;
            } else if (askFeedback) {
                // This driver does not fill the feedback in: tell hits by the cache size from now on.
                feedbackUnreported_ = true;
            }
        }
        lastName_ = FormatPipelineName(pipelineKey, vs->hashcode, ps != nullptr, ps ? ps->hashcode : 0);
        // The naming function comes from an extension, so its pointer is tested before the call.
        if (created->pipeline && device && vkSetDebugUtilsObjectNameEXT) {
            auto name = VkInit<VkDebugUtilsObjectNameInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT);
            name.objectType = VK_OBJECT_TYPE_PIPELINE;
            name.objectHandle = uint64_t(reinterpret_cast<uintptr_t>(created->pipeline));
            name.pObjectName = lastName_.c_str();
            vkSetDebugUtilsObjectNameEXT(device, &name);
        }
        created->pipelineKey = pipelineKey;
        // A resource used by either stage counts as used by the pipeline.
        created->resourceMask = vs->resourceMask | (ps ? ps->resourceMask : 0);
        // The plain pointer is taken before ownership moves into the table. It stays valid because
        // the entry itself does not move.
        entry = created.get();
        pipelines_.emplace(pipelineKey, std::move(created));
        createWords_.emplace(pipelineKey, createScratch_);
    }
    // Stored for pipelines found in the table as well as for new ones, so the next lookup of this
    // state ends at the first hash.
    Description& d = descriptions_[descriptionKey];
    d.words = descriptionScratch_;
    d.entry = entry;
    last_ = entry;
    return entry;
}

// Passing no buffer makes Vulkan report the size alone, without copying the cache.
size_t PsoFactory::PipelineCacheSize(VkDevice device, VkPipelineCache cache) const
{
    size_t size = 0;
    if (vkGetPipelineCacheData(device, cache, &size, nullptr) != VK_SUCCESS)
        return 0;
    return size;
}

// Empties the other factory's tables into this one. Entries that move keep their address, so
// pointers to them remain valid.
void PsoFactory::Merge(VkDevice device, PsoFactory& other)
{
    if (PipelineLayout != other.PipelineLayout)
        LogAssertFailure(__FILE__, unsigned(__LINE__), "PipelineLayout == other.PipelineLayout");
    for (auto& [key, entry] : other.pipelines_) {
        // Both factories built the same pipeline, so the other's copy is destroyed and its entry
        // goes when the table is cleared below. Nobody may still hold that entry, and the GPU must
        // have finished with the pipeline.
        if (pipelines_.count(key)) {
            if (entry->pipeline && device && !other.creator_)
                vkDestroyPipeline(device, entry->pipeline, nullptr);
        } else {
            pipelines_.emplace(key, std::move(entry));
        }
    }
    other.pipelines_.clear();
    // These records point at entries that have moved away or are gone. With bit 0 set and last_
    // cleared, the other factory looks its state up anew.
    other.descriptions_.clear();
    other.changeFlags |= 1;
    other.last_ = nullptr;
    for (auto& [key, words] : other.createWords_)
        createWords_.emplace(key, std::move(words));
    other.createWords_.clear();
}

// The GPU must have finished with the pipelines before this runs. The tables are emptied too, so
// entries handed out earlier become invalid.
void PsoFactory::Destroy(VkDevice device)
{
    if (device && PipelineLayout)
        vkDestroyPipelineLayout(device, PipelineLayout, nullptr);
    PipelineLayout = VK_NULL_HANDLE;
    // Handles made by creator_ did not come from vkCreateGraphicsPipelines, so they are not passed
    // to vkDestroyPipeline.
    for (auto& [key, entry] : pipelines_)
        if (device && entry->pipeline && !creator_)
            vkDestroyPipeline(device, entry->pipeline, nullptr);
    pipelines_.clear();
    createWords_.clear();
    descriptions_.clear();
    // Without this and the cleared last_, the next GetPipeline would return a pointer to a deleted
    // entry.
    changeFlags |= 1;
    last_ = nullptr;
}
