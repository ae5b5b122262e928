#pragma once
// The pipeline library: device-independent descriptions of every graphics pipeline the
// device had to create, so that the next start can create them before the first frame
// needs them. File (32-bit little-endian words): "RVPL", version 3, record count, then per
// record its word count and its words.
//
// The file is outside input: a damaged or edited library must never reach pipeline
// creation, so decoding checks every enumeration and count it will hand to the driver.

#include "render/vulkan/render_pass_manager.h"
#include "render/vulkan/vulkan_api.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class PsoFactory;
struct VertexLayout;
struct VulkanShader;

constexpr uint32_t kPsoLibraryVersion = 3;
constexpr uint32_t kPsoMaxBindings = 16;
constexpr uint32_t kPsoMaxElements = 32;
constexpr uint32_t kPsoMaxBlendAttachments = 8;

struct PsoElement {
    uint32_t binding = 0;
    uint32_t offset = 0;
    uint32_t format = 0;
    uint32_t usage = 0;
    uint32_t usageIndex = 0;
};

struct PsoBinding {
    uint32_t binding = 0;
    uint32_t stride = 0;
    uint32_t inputRate = 0;
};

struct PsoRecord {
    uint64_t key = 0;
    uint64_t vertexHash = 0;
    uint64_t pixelHash = 0;
    uint32_t primitiveType = 0;
    uint32_t specVertex = 0;
    uint32_t specPixel1 = 0;
    uint32_t specPixel2 = 0;
    uint32_t specShared = 1;
    std::vector<PsoBinding> bindings;
    std::vector<PsoElement> elements;
    VkPipelineRasterizationStateCreateInfo rasterization =
        VkInit<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    VkPipelineDepthStencilStateCreateInfo depthStencil =
        VkInit<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
    uint32_t sampleCount = 1;
    std::vector<VkPipelineColorBlendAttachmentState> blendAttachments;
    float blendConstants[4] = {1, 1, 1, 1};
    RenderPassDescription renderPass;

    void Encode(std::vector<uint32_t>& words) const;
    bool Decode(const uint32_t* words, size_t count);
    // Loads the record into a factory's state, with the shaders, layout and pass made for it.
    void ApplyTo(PsoFactory& factory, const VulkanShader* vertexShader, const VulkanShader* pixelShader,
                 const VertexLayout* layout, VkRenderPass pass, uint64_t passKey) const;
    // A vertex layout of the record's bindings and elements (the caller owns it).
    VertexLayout* BuildLayout() const;
};

class PsoLibrary {
public:
    void Load(const std::string& path);
    bool Save(const std::string& path);
    void Add(const PsoFactory& factory, uint64_t key, const RenderPassDescription& renderPass);
    void Remove(uint64_t key);
    void Rekey(uint64_t oldKey, uint64_t newKey);

    size_t Size() const { return records_.size(); }
    const PsoRecord& Record(size_t i) const { return records_[i]; }
    bool Contains(uint64_t key) const { return index_.count(key) != 0; }
    bool IsDirty() const { return dirty_; }
    void Append(PsoRecord record); // tests and tools: adds a record unless its key is known

private:
    std::vector<PsoRecord> records_;
    std::unordered_map<uint64_t, size_t> index_;
    bool dirty_ = false;
};

// Creates the folders of path, writes the bytes to path + ".tmp" and renames it over path.
// On failure returns false with the message to log in *error (0 write failed, 1 rename).
struct AtomicWriteResult {
    bool ok = false;
    bool renameFailed = false;
    std::string error; // the system's text for a failed rename
};
AtomicWriteResult WriteFileAtomically(const std::string& path, const void* data, size_t size);
