#pragma once
// The present pass: one full-screen triangle that reads the backbuffer and writes the
// swapchain image, applying the gamma ramp of the brightness setting and, for HDR output,
// highlight roll-off and the PQ or scaled-linear encodings. The functions below mirror the
// fragment shader (shaders/gamma_ramp.frag) on the CPU.

#include "render/vulkan/vulkan_api.h"

#include <array>
#include <cstdint>
#include <vector>

class VulkanAllocator;
struct Allocation;
struct VulkanTexture;

using GammaRampTable = std::array<float, 256 * 4>; // red, green, blue, 1.0 per entry

// The fragment shader's push constants.
struct OutputConstants {
    uint32_t uOutputTransfer = 0;
    uint32_t uApplyRamp = 0;
    float uOutputScale = 1.0f;
    uint32_t uTestPattern = 0;
    float uOutputPeak = 1.0f;
    float uHighlightStrength = 1.0f;
};
static_assert(sizeof(OutputConstants) == 24);

// What one frame's packet carries of the pass.
struct GammaPacketState {
    bool rampDirty = false;
    GammaRampTable table{};
    OutputConstants constants;
};

struct Rgb {
    float r = 0, g = 0, b = 0;
};

// CPU mirrors of the shader.
Rgb ApplyGammaRamp(const GammaRampTable& table, Rgb c);
Rgb RollOffHighlights(Rgb x, float outputPeak, float highlightStrength);
Rgb EncodePQ(Rgb v);
// Whether a fragment (pixel coordinates) lies on a test-pattern patch, and its colour.
bool GetTestPatternColor(float x, float y, float backbufferWidth, Rgb* colour);
// The whole fragment: backbuffer colour in, output colour out.
Rgb ShadeGammaPixel(const GammaRampTable& table, const OutputConstants& constants, Rgb colour, float x, float y,
                    float backbufferWidth);

class GammaRampPass {
public:
    void Init(VkDevice device, VulkanAllocator* allocator, VkPipelineCache cache);
    void CreateSwapchainResources(VkDevice device, const VulkanTexture* backbuffer, VkFormat swapchainFormat,
                                  uint32_t outputTransfer, const std::vector<VkImageView>& swapchainViews);
    void DestroySwapchainResources(VkDevice device);
    void Destroy(VkDevice device, VulkanAllocator* allocator);

    // 768 values: 256 red, 256 green, 256 blue.
    void SetRamp(const uint16_t* ramp);
    void WritePacketState(GammaPacketState* packet);
    bool WantsPresentPass(const GammaPacketState& packet) const;
    void RecordRampUpload(VkCommandBuffer cmd, const GammaPacketState& packet);
    void Record(VkCommandBuffer cmd, uint32_t frameSlot, uint32_t imageIndex, const GammaPacketState& packet);

    bool IsRampEnabled() const { return rampEnabled; }
    bool HasPipeline() const { return pipeline != VK_NULL_HANDLE; }
    const GammaRampTable& GetTable() const { return table; }

    bool rampEnabled = false;
    bool testPattern = false;
    uint32_t outputTransfer = 0;
    float outputScale = 1.0f;
    float outputPeak = 1.0f;
    float highlightStrength = 1.0f;

private:
    void CreatePipeline(VkDevice device, VkFormat format);

    VkShaderModule vertexModule = VK_NULL_HANDLE;
    VkShaderModule fragmentModule = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet sets[3] = {};
    VkBuffer rampBuffer = VK_NULL_HANDLE;
    Allocation* rampAllocation = nullptr;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkPipelineCache pipelineCache = VK_NULL_HANDLE;
    std::vector<VkFramebuffer> framebuffers;
    uint32_t width = 0;
    uint32_t height = 0;
    GammaRampTable table{};
    bool rampDirty = false;
};
