#pragma once
// The pipeline factory: the device's current pipeline state and the pipelines made from
// it. Each pipeline is found again under two 64-bit keys: the description key (a hash of
// the state as a short word list) and the pipeline key (a hash of the create info). A
// draw whose state did not change costs nothing; a changed state costs one hash.

#include "render/vulkan/vulkan_api.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct ShaderReflection;
struct VertexLayout;

// A device shader: the module, its reflection, the resource mask and its hashcode.
struct VulkanShader {
    VkShaderModule module = VK_NULL_HANDLE;
    const ShaderReflection* reflection = nullptr;
    uint64_t resourceMask = 0;
    uint64_t hashcode = 0;
};
// Bit (21 - n) for every reflected binding number n from 13 to 21.
uint64_t ComputeShaderResourceMask(const ShaderReflection* reflection);

struct PsoEntry {
    VkPipeline pipeline = VK_NULL_HANDLE;
    uint64_t pipelineKey = 0;
    uint64_t resourceMask = 0;
};

// What the pipeline creations of a factory reported: pipelines the driver made, and how
// many of those it found in the pipeline cache instead of compiling them.
struct PipelineCreationCounts {
    uint64_t created = 0;
    uint64_t cacheHits = 0;
};

// "<key> (VS: <hash>[ | PS: <hash>] )" with 16 upper-case hexadecimal digits each.
// A 64-bit value appended to a word stream, low word first.
inline void PushWords64(std::vector<uint32_t>& words, uint64_t value)
{
    words.push_back(uint32_t(value));
    words.push_back(uint32_t(value >> 32));
}

std::string FormatPipelineName(uint64_t key, uint64_t vertexHash, bool hasPixel, uint64_t pixelHash);

class PsoFactory {
public:
    // Makes the Vulkan pipeline; vkCreateGraphicsPipelines unless replaced (tests).
    using Creator = std::function<VkResult(const VkGraphicsPipelineCreateInfo&, VkPipeline*)>;

    PsoFactory();
    ~PsoFactory() = default;
    PsoFactory(const PsoFactory&) = delete;
    PsoFactory& operator=(const PsoFactory&) = delete;

    // The pipeline layout: set 0 the binder's, set 1 the sampler heap's, two push-constant
    // ranges of 128 bytes; then the default state.
    void Init(VkDevice device, VkDescriptorSetLayout resourceLayout, VkDescriptorSetLayout samplerLayout);
    void Reset();
    void SetShader(uint32_t stage, const VulkanShader* shader);
    const PsoEntry* GetPipeline(VkDevice device, VkPipelineCache cache);
    void Merge(VkDevice device, PsoFactory& other);
    void Destroy(VkDevice device);
    void SetCreator(Creator creator) { creator_ = std::move(creator); }
    // Marks the state changed (writers of the fields below call it when they change one).
    void MarkChanged() { changeFlags |= 1; }

    void WriteDescriptionWords(std::vector<uint32_t>& words) const;
    static void WriteCreateInfoWords(const VkGraphicsPipelineCreateInfo& info, uint64_t vertexHash,
                                     uint64_t pixelHash, uint32_t vertexValue, uint64_t reserved,
                                     uint64_t renderPassKey, std::vector<uint32_t>& words);
    uint64_t ComputeDescriptionKey() const;

    size_t GetPipelineCount() const { return pipelines_.size(); }
    bool HasPipeline(uint64_t key) const { return pipelines_.count(key) != 0; }
    size_t GetDescriptionCount() const { return descriptions_.size(); }
    const std::string& GetLastPipelineName() const { return lastName_; }
    const VkPipelineColorBlendAttachmentState* GetBlendAttachments() const { return colorBlend.pAttachments; }

    // The pipeline state, written by the draw-state setters, the draw path and the
    // pipeline library.
    const VulkanShader* pGraphicsShaderStages[2] = {};
    const VertexLayout* pVertexLayout = nullptr;
    VkPipelineRasterizationStateCreateInfo rasterization{};
    VkPipelineDepthStencilStateCreateInfo depthStencil{};
    VkPipelineColorBlendStateCreateInfo colorBlend{};
    VkPipelineColorBlendAttachmentState blendAttachments[8] = {};
    uint32_t blendEnable = 0;
    uint32_t srcBlend = 1;
    uint32_t dstBlend = 0;
    uint32_t blendOp = 0x7FFFFFFF;
    VkPipelineInputAssemblyStateCreateInfo inputAssembly{};
    VkRenderPass renderPass = VK_NULL_HANDLE;
    uint64_t renderPassKey = 0;
    VkPipelineDynamicStateCreateInfo dynamicState{};
    VkPipelineMultisampleStateCreateInfo multisample{};
    uint8_t primitiveType = 0;
    uint64_t reserved = 0;
    uint32_t specVertex = 0;  // clip-plane count
    uint32_t specPixel1 = 0;  // feature word bits
    uint32_t specPixel2 = 0;  // feature word bits
    uint32_t specShared = 1;
    VkPipelineLayout PipelineLayout = VK_NULL_HANDLE;
    uint8_t changeFlags = 7;
    uint8_t bIsStageBound[2] = {};
    uint8_t extendedDynamicState = 0;
    PsoFactory* parent = nullptr;
    // The driver reports creation feedback (Vulkan 1.3); without it a cache hit is told by
    // the pipeline cache not growing.
    uint8_t creationFeedback = 0;
    PipelineCreationCounts creationCounts;

private:
    size_t PipelineCacheSize(VkDevice device, VkPipelineCache cache) const;

    struct Description {
        std::vector<uint32_t> words;
        PsoEntry* entry = nullptr;
    };

    std::unordered_map<uint64_t, std::unique_ptr<PsoEntry>> pipelines_;
    std::unordered_map<uint64_t, std::vector<uint32_t>> createWords_;
    std::unordered_map<uint64_t, Description> descriptions_;
    std::vector<uint32_t> descriptionScratch_;
    std::vector<uint32_t> createScratch_;
    PsoEntry* last_ = nullptr;
    Creator creator_;
    std::string lastName_;
    bool feedbackUnreported_ = false; // a creation came back without valid feedback
};
