// The draw path of the render device: vertex layouts and shaders, the draw-state setters,
// prepareDrawCall (render passes begun lazily with clears folded into their load
// operations, pipelines, dynamic state, vertex buffers, descriptor sets and push
// constants, each recorded only when it changed), draw batching, the pipeline library and
// cache files, pipeline seeding and render-target snapshots.

#include "render/vulkan/render_device.h"

#include "core/logger.h"
#include "render/shaders/shader_binary_cache.h"
#include "render/vulkan/format_tables.h"
#include "render/vulkan/render_snapshot.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace {

// Upper limit on indirect commands in one frame slot. BeginFrameRecording takes the smaller of
// this and kIndirectBufferSize / 20, so a full batch list needs 32768 * 20 = 655360 bytes of
// mapped buffer.
constexpr uint32_t kIndirectCapacity = 32768;
constexpr uint8_t kStatePipeline = 1u << 0;
// Marks the stencil reference, compare mask and write mask of both faces as waiting to be
// recorded. RecordDynamicState clears it, and JoinPreparedDraw refuses a draw while it is set.
constexpr uint8_t kStateStencilValues = 1u << 1;
// Marks cull mode, depth and stencil operation changes that go out as commands when extended
// dynamic state is available. Without that feature the same changes go through
// PsoFactory::MarkChanged instead.
constexpr uint8_t kStateDynamic = 1u << 2;
// A mode rather than a dirty mark: recording leaves it alone, and so does the start of a frame. It
// decides whether the front-face stencil setters write the back face as well.
constexpr uint8_t kStateTwoSided = 1u << 3;

// Indexed by the caller's factor number, which does not match the numbering of VkBlendFactor.
// Entries 0 and 1 both give ZERO, and 12 and 13 repeat entries 5 and 6. The setters clamp to 13,
// so that limit and the table length have to change together.
const VkBlendFactor kBlendFactors[14] = {
    VK_BLEND_FACTOR_ZERO,           VK_BLEND_FACTOR_ZERO,          VK_BLEND_FACTOR_ONE,
    VK_BLEND_FACTOR_SRC_COLOR,      VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR, VK_BLEND_FACTOR_SRC_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
    VK_BLEND_FACTOR_DST_COLOR,      VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR, VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
    VK_BLEND_FACTOR_SRC_ALPHA,      VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA};
// Entries 0 and 1 both mean ADD. SetBlendOp clamps to 5, so larger numbers become MAX.
const VkBlendOp kBlendOps[6] = {VK_BLEND_OP_ADD, VK_BLEND_OP_ADD, VK_BLEND_OP_SUBTRACT, VK_BLEND_OP_REVERSE_SUBTRACT,
                                VK_BLEND_OP_MIN, VK_BLEND_OP_MAX};
// Entries 0 and 2 both cull back faces. SetCullMode clamps to 3, so an out-of-range mode turns
// culling off.
const VkCullModeFlags kCullModes[4] = {VK_CULL_MODE_BACK_BIT, VK_CULL_MODE_FRONT_BIT, VK_CULL_MODE_BACK_BIT,
                                       VK_CULL_MODE_NONE};
const VkPolygonMode kPolygonModes[4] = {VK_POLYGON_MODE_FILL, VK_POLYGON_MODE_POINT, VK_POLYGON_MODE_LINE,
                                        VK_POLYGON_MODE_FILL};
// The order equals the numeric order of VkStencilOp, as kCompareOps equals that of VkCompareOp.
// What the tables add is the clamp at their lookups: a number above 7 becomes DECREMENT_AND_WRAP
// here and ALWAYS there.
const VkStencilOp kStencilOps[8] = {VK_STENCIL_OP_KEEP,
                                    VK_STENCIL_OP_ZERO,
                                    VK_STENCIL_OP_REPLACE,
                                    VK_STENCIL_OP_INCREMENT_AND_CLAMP,
                                    VK_STENCIL_OP_DECREMENT_AND_CLAMP,
                                    VK_STENCIL_OP_INVERT,
                                    VK_STENCIL_OP_INCREMENT_AND_WRAP,
                                    VK_STENCIL_OP_DECREMENT_AND_WRAP};
const VkCompareOp kCompareOps[8] = {VK_COMPARE_OP_NEVER,   VK_COMPARE_OP_LESS,      VK_COMPARE_OP_EQUAL,
                                    VK_COMPARE_OP_LESS_OR_EQUAL, VK_COMPARE_OP_GREATER, VK_COMPARE_OP_NOT_EQUAL,
                                    VK_COMPARE_OP_GREATER_OR_EQUAL, VK_COMPARE_OP_ALWAYS};

// Turns a primitive count into an index count, with topologies numbered as in VkPrimitiveTopology.
// Ten primitives need 20 indices as a line list, 11 as a line strip, 12 as a triangle strip or
// fan, and 30 as a triangle list, which is the default case.
uint32_t IndexCount(uint32_t topology, uint32_t n)
{
    switch (topology) {
    case 0: return n;
    case 1: return 2 * n;
    case 2: return n + 1;
    case 4:
    case 5: return n + 2;
    default: return 3 * n;
    }
}

} // namespace

// Records batches on the frame's command buffer.
struct RenderDevice::DrawPathSink : DrawSink {
    // The sink is a short-lived stack object that FlushDrawBatch and SubmitIndexedDraw build
    // around the device. It holds a plain reference, so it must not outlive that device.
    explicit DrawPathSink(RenderDevice& d) : device(d) {}
    void DrawIndexed(const IndexedDrawCommand& c) override
    {
        vkCmdDrawIndexed(device.currentCommandBuffer, c.indexCount, c.instanceCount, c.firstIndex, c.vertexOffset,
                         c.firstInstance);
        device.drawStatistics.indexedDraws++;
        device.drawStatistics.lastIndexed = c;
    }
    void DrawIndexedIndirect(uint32_t first, uint32_t count) override
    {
        // The buffer of the current frame slot is the one BeginFrameRecording handed to the
        // batcher, so `first` counts commands from the start of that mapped memory.
        MappedBuffer& indirect = device.frameSlots[device.frameSlot].indirect;
        // The commands were written by the CPU, and memory that is not host coherent needs this
        // flush before the GPU can read them. With first = 3 and count = 4 it covers 80 bytes from
        // offset 60, as a command is five 32-bit values, or 20 bytes.
        device.allocator.Flush(indirect.allocation, VkDeviceSize(first) * 20, VkDeviceSize(count) * 20);
        vkCmdDrawIndexedIndirect(device.currentCommandBuffer, indirect.buffer, VkDeviceSize(first) * 20, count, 20);
        device.drawStatistics.indirectDraws++;
        device.drawStatistics.lastIndirectCount = count;
    }
    RenderDevice& device;
};

// ---------------------------------------------------------------------------------
// Bring-up, frames and shutdown

void RenderDevice::InitDrawPath()
{
    // The order of bring-up matters. The pipeline factory takes its layouts from the resource
    // binder and the sampler heap, so both are initialised before it, and the gamma ramp pass
    // takes the pipeline cache that LoadPipelineCaches creates.
    renderPassManager.SetDevice(device);
    renderPassManager.Reset();
    framebufferCache.SetDevice(device);
    // Without the anisotropy feature the heap gets a limit of 1.0.
    samplerHeap.Init(device, capabilities.samplerAnisotropy ? capabilities.maxAnisotropy : 1.0f,
                     capabilities.updateUnusedWhilePending != 0);
    resourceBinder.Init(device, &allocator, deviceProperties.properties.limits.minUniformBufferOffsetAlignment);
    // This choice steers the draw-state setters: with it, cull, depth and stencil operation
    // changes become commands, and without it they become part of the pipeline and lead to a
    // different one.
    psoFactory.extendedDynamicState = capabilities.extendedDynamicState;
    // Pipeline creation feedback became core in Vulkan 1.3, so it is asked for only from that
    // level on.
    psoFactory.creationFeedback = !capabilities.apiBelow13;
    psoFactory.Init(device, resourceBinder.GetLayout(), samplerHeap.GetLayout());
    LoadPipelineCaches();
    gammaRampPass.Init(device, &allocator, pipelineCache);
    // The default draw constants.
    std::memset(drawConstants, 0, sizeof drawConstants);
    // The block is an array of 32-bit words that is pushed as raw bytes, so float defaults are
    // stored by their bit patterns. A plain assignment of 1.0f would store the integer 1.
    drawConstants[4] = drawConstants[5] = drawConstants[8] = drawConstants[10] = std::bit_cast<uint32_t>(1.0f);
    drawConstants[9] = std::bit_cast<uint32_t>(64.0f);
    drawConstants[7] = std::bit_cast<uint32_t>(1.0f);
    // All ones tells the shaders that the draw index does not come from this word. prepareDrawCall
    // replaces it with the real index for instanced layouts.
    drawConstants[13] = 0xFFFFFFFFu;
    saveSchedule.Reset(0, 0);
    drawPathReady = true;
}

// Saving comes first, because both save steps read objects that are destroyed further down: the
// pipeline count for the log comes from psoFactory. The ready flag turns a second call, or a call
// without a completed InitDrawPath, into a no-op.
void RenderDevice::ShutdownDrawPath()
{
    if (!drawPathReady)
        return;
    SavePipelineCache();
    SavePsoLibrary();
    ReleaseSeedShaders();
    seedFactory.Destroy(VK_NULL_HANDLE); // its pipelines were merged; the layout is the main factory's
    psoFactory.Destroy(device);
    gammaRampPass.DestroySwapchainResources(device);
    gammaRampPass.Destroy(device, &allocator);
    framebufferCache.Clear();
    renderPassManager.DestroyAll();
    resourceBinder.Destroy();
    samplerHeap.Destroy();
    // Snapshot copies that WriteSnapshot has not yet written to disk still own their host buffers,
    // so these are released here.
    for (auto& [buffer, allocation] : rawSnapshotBuffers)
        allocator.DestroyBuffer(buffer, allocation);
    rawSnapshotBuffers.clear();
    drawPathReady = false;
}

// A command buffer starts without bound state, so everything remembered about the previous one has
// to be forgotten here. A remembered value left behind would make a later draw skip a bind that
// this command buffer still needs. New `recorded...` or `pushed...` fields need a reset in this
// method too.
void RenderDevice::BeginFrameRecording()
{
    // The pipeline state starts from its defaults: the layout and shaders are set again.
    psoFactory.Reset();
    currentLayout = nullptr;
    resourceBinder.SetDefaultViews(defaultTexture.ImageView, defaultVolumeTexture.ImageView, defaultCubeTexture.ImageView);
    resourceBinder.BeginFrame(frameSlot);
    MappedBuffer& indirect = frameSlots[frameSlot].indirect;
    drawBatcher.Configure(drawBatching, multiDrawIndirect, capabilities.maxDrawIndirectCount);
    // The batcher writes its commands straight into the mapped indirect buffer of this frame slot.
    // If the buffer is not mapped it gets a capacity of 0, so there is no room for indirect
    // commands.
    drawBatcher.BeginFrame(reinterpret_cast<IndexedDrawCommand*>(indirect.mapped),
                           indirect.mapped ? std::min<uint32_t>(kIndirectCapacity, uint32_t(kIndirectBufferSize / 20))
                                           : 0);
    // The values from here on are chosen to match no real draw: a binding count is never negative,
    // and no index buffer has the MAX_ENUM type. The first comparison in the frame therefore fails
    // and the bind is recorded.
    recordedVertexCount = -1;
    recordedIndexBuffer = VK_NULL_HANDLE;
    recordedIndexType = VK_INDEX_TYPE_MAX_ENUM;
    constantsPushed = false;
    pushedSamplerCount = 0;
    dynamicRecorded = false;
    openDebugLabels = 0;
    drawStateSettled = false;
    viewportDirty = true;
    boundPipeline = VK_NULL_HANDLE;
    boundResourceSet = VK_NULL_HANDLE;
    // With no active pass, the first prepared draw starts with `newPass` true even though the
    // remembered framebuffer may still match.
    activePass = VK_NULL_HANDLE;
    std::fill(std::begin(passColour), std::end(passColour), nullptr);
    passDepth = nullptr;
    // Not a topology number, so the first draw of the frame writes its topology into the freshly
    // reset factory.
    currentTopology = 0xFFFFFFFFu;
    resourceBinder.MarkAllDirty();
    stateFlags |= kStatePipeline | kStateStencilValues | kStateDynamic;
}

// ---------------------------------------------------------------------------------
// Vertex layouts and shaders

VertexLayout* RenderDevice::CreateVertexLayout(const VertexElement* elements, bool packed)
{
    return BuildVertexLayout(elements, packed);
}

// Both references are dropped before the delete. Otherwise a later layout allocated at the same
// address would look unchanged to SetVertexLayout and be ignored. Until another layout is set,
// prepareDrawCall refuses to draw.
void RenderDevice::DestroyVertexLayout(VertexLayout* layout)
{
    if (currentLayout == layout)
        currentLayout = nullptr;
    if (psoFactory.pVertexLayout == layout)
        psoFactory.pVertexLayout = nullptr;
    delete layout;
}

// Returns null for missing code, for a size of zero or one that is not a multiple of four (SPIR-V
// consists of 32-bit words), and when Vulkan rejects the module. The caller owns the result and
// gives it back through DestroyShader. The reflection is kept as a pointer, so it has to outlive
// the shader.
VulkanShader* RenderDevice::CreateShader(uint64_t codeSize, const void* code, const ShaderReflection* reflection,
                                         uint64_t hashcode)
{
    if (!code || codeSize == 0 || codeSize % 4 != 0)
        return nullptr;
    auto info = VkInit<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    info.codeSize = size_t(codeSize);
    info.pCode = static_cast<const uint32_t*>(code);
    VkShaderModule module = VK_NULL_HANDLE;
    if (vkCreateShaderModule(device, &info, nullptr, &module) != VK_SUCCESS)
        return nullptr;
    auto* shader = new VulkanShader;
    shader->module = module;
    shader->reflection = reflection;
    shader->resourceMask = ComputeShaderResourceMask(reflection);
    shader->hashcode = hashcode;
    return shader;
}

void RenderDevice::DestroyShader(VulkanShader* shader)
{
    if (!shader)
        return;
    // The two numberings run opposite ways: pGraphicsShaderStages holds the vertex shader at 0 and
    // the pixel shader at 1, while SetShader takes 1 for vertex and 0 for pixel. Unbinding first
    // keeps the factory from holding a pointer to the deleted shader.
    for (int i = 0; i < 2; ++i)
        if (psoFactory.pGraphicsShaderStages[i] == shader)
            psoFactory.SetShader(i == 0 ? 1 : 0, nullptr);
    // Vulkan lets a module be destroyed once pipeline creation has finished, so pipelines already
    // built from it stay valid.
    vkDestroyShaderModule(device, shader->module, nullptr);
    delete shader;
}

// ---------------------------------------------------------------------------------
// Draw-state setters

void RenderDevice::SetVertexLayout(VertexLayout* layout)
{
    // Binding the same layout again leaves the factory unmarked and a settled draw state intact.
    if (layout == currentLayout)
        return;
    currentLayout = layout;
    psoFactory.pVertexLayout = layout;
    psoFactory.MarkChanged();
}

void RenderDevice::SetVertexShader(VulkanShader* shader) { psoFactory.SetShader(1, shader); }
void RenderDevice::SetPixelShader(VulkanShader* shader) { psoFactory.SetShader(0, shader); }

// Blending is fixed in the pipeline, so a change is reported with MarkChanged. The comparison
// keeps repeated calls with the same value from marking the factory.
void RenderDevice::SetAlphaBlendEnable(bool on)
{
    if (psoFactory.blendEnable != uint32_t(on)) {
        psoFactory.blendEnable = on;
        psoFactory.MarkChanged();
    }
}

void RenderDevice::SetSrcBlend(uint32_t factor)
{
    const uint32_t v = kBlendFactors[std::min(factor, 13u)];
    if (psoFactory.srcBlend != v) {
        psoFactory.srcBlend = v;
        psoFactory.MarkChanged();
    }
}

void RenderDevice::SetDestBlend(uint32_t factor)
{
    const uint32_t v = kBlendFactors[std::min(factor, 13u)];
    if (psoFactory.dstBlend != v) {
        psoFactory.dstBlend = v;
        psoFactory.MarkChanged();
    }
}

void RenderDevice::SetBlendOp(uint32_t op)
{
    const uint32_t v = kBlendOps[std::min(op, 5u)];
    if (psoFactory.blendOp != v) {
        psoFactory.blendOp = v;
        psoFactory.MarkChanged();
    }
}

// The bits equal VkColorComponentFlagBits, so the mask goes into the blend attachment unchanged:
// red, green and alpha give 1 + 2 + 8 = 11. The factory is not marked here. Clearing the settled
// mark sends the next draw through prepareDrawCall, which compares the whole attachment and marks
// the factory if it differs.
uint32_t RenderDevice::SetColorWriteMask(bool red, bool green, bool blue, bool alpha)
{
    drawStateSettled = false;
    colourWriteMask = (red ? 1u : 0u) | (green ? 2u : 0u) | (blue ? 4u : 0u) | (alpha ? 8u : 0u);
    return colourWriteMask;
}

void RenderDevice::SetCullMode(uint32_t mode)
{
    const VkCullModeFlags v = kCullModes[std::min(mode, 3u)];
    if (psoFactory.rasterization.cullMode == v)
        return;
    psoFactory.rasterization.cullMode = v;
    // With extended dynamic state RecordDynamicState sends the mode as a command and the pipeline
    // stays the same. Otherwise a pipeline with this cull mode is needed.
    if (psoFactory.extendedDynamicState)
        stateFlags |= kStateDynamic;
    else
        psoFactory.MarkChanged();
}

namespace {
// Shared path of the depth and stencil setters: an equal value does nothing, and a new one is
// marked for a command or for a pipeline change. Callers with a bool expression name VkBool32
// explicitly, because the field and the value would otherwise deduce different types.
template <typename T>
void SetDepthStencilValue(T& field, T value, PsoFactory& factory, uint8_t& stateFlags)
{
    if (field == value)
        return;
    field = value;
    if (factory.extendedDynamicState)
        stateFlags |= kStateDynamic;
    else
        factory.MarkChanged();
}
} // namespace

void RenderDevice::SetDepthTestEnable(bool on)
{
    // The request is stored separately from the value in effect. If testing is enabled while no
    // depth target is bound, the request is true and the factory holds false. ApplyDepthRequests
    // turns it on once a target is there, without the caller asking again.
    depthTestRequested = on;
    SetDepthStencilValue<VkBool32>(psoFactory.depthStencil.depthTestEnable, on && depthTarget != nullptr, psoFactory,
                                   stateFlags);
}

void RenderDevice::SetDepthWriteEnable(bool on)
{
    depthWriteRequested = on;
    SetDepthStencilValue<VkBool32>(psoFactory.depthStencil.depthWriteEnable, on && depthTarget != nullptr, psoFactory,
                                   stateFlags);
}

// Depth testing and writing need a depth target: binding or unbinding one applies the
// stored requests again, so an unbound target never leaves depth testing on.
void RenderDevice::ApplyDepthRequests()
{
    SetDepthStencilValue<VkBool32>(psoFactory.depthStencil.depthTestEnable, depthTestRequested && depthTarget != nullptr,
                                   psoFactory, stateFlags);
    SetDepthStencilValue<VkBool32>(psoFactory.depthStencil.depthWriteEnable,
                                   depthWriteRequested && depthTarget != nullptr, psoFactory, stateFlags);
}

void RenderDevice::SetDepthFunc(uint32_t func)
{
    SetDepthStencilValue(psoFactory.depthStencil.depthCompareOp, kCompareOps[std::min(func, 7u)], psoFactory,
                         stateFlags);
}

void RenderDevice::SetStencilEnable(bool on)
{
    SetDepthStencilValue<VkBool32>(psoFactory.depthStencil.stencilTestEnable, on, psoFactory, stateFlags);
}

void RenderDevice::SetFillMode(uint32_t mode)
{
    // Vulkan allows point and line modes only with the fillModeNonSolid feature, so without it
    // each request becomes FILL. The polygon mode is not among the dynamic states recorded here,
    // so a change needs another pipeline in either configuration.
    const VkPolygonMode v = capabilities.fillModeNonSolid ? kPolygonModes[std::min(mode, 3u)] : VK_POLYGON_MODE_FILL;
    if (psoFactory.rasterization.polygonMode != v) {
        psoFactory.rasterization.polygonMode = v;
        psoFactory.MarkChanged();
    }
}

// A front-face stencil value also applies to the back face unless two-sided stencil is on.
template <typename T>
void SetFrontStencilValue(T VkStencilOpState::*member, T value, PsoFactory& factory, uint8_t& stateFlags)
{
    // `member` selects one of the four fields of VkStencilOpState, so one helper serves fail,
    // depth-fail, pass and compare. The reference and the masks have their own setters, since they
    // are recorded under a different flag.
    SetDepthStencilValue(factory.depthStencil.front.*member, value, factory, stateFlags);
    if (!(stateFlags & kStateTwoSided))
        SetDepthStencilValue(factory.depthStencil.back.*member, value, factory, stateFlags);
}

void RenderDevice::SetStencilFail(uint32_t op)
{
    SetFrontStencilValue(&VkStencilOpState::failOp, kStencilOps[std::min(op, 7u)], psoFactory, stateFlags);
}

void RenderDevice::SetStencilZFail(uint32_t op)
{
    SetFrontStencilValue(&VkStencilOpState::depthFailOp, kStencilOps[std::min(op, 7u)], psoFactory, stateFlags);
}

void RenderDevice::SetStencilPass(uint32_t op)
{
    SetFrontStencilValue(&VkStencilOpState::passOp, kStencilOps[std::min(op, 7u)], psoFactory, stateFlags);
}

void RenderDevice::SetStencilFunc(uint32_t func)
{
    SetFrontStencilValue(&VkStencilOpState::compareOp, kCompareOps[std::min(func, 7u)], psoFactory, stateFlags);
}

// The back-face setters write whether or not two-sided stencil is on. While it is off, the value
// lasts only until the matching front setter is called or SetTwoSidedStencil(false) copies the
// front over it, so two-sided mode should be switched on first.
void RenderDevice::SetBackStencilFail(uint32_t op)
{
    SetDepthStencilValue(psoFactory.depthStencil.back.failOp, kStencilOps[std::min(op, 7u)], psoFactory, stateFlags);
}

void RenderDevice::SetBackStencilZFail(uint32_t op)
{
    SetDepthStencilValue(psoFactory.depthStencil.back.depthFailOp, kStencilOps[std::min(op, 7u)], psoFactory,
                         stateFlags);
}

void RenderDevice::SetBackStencilPass(uint32_t op)
{
    SetDepthStencilValue(psoFactory.depthStencil.back.passOp, kStencilOps[std::min(op, 7u)], psoFactory, stateFlags);
}

void RenderDevice::SetBackStencilFunc(uint32_t func)
{
    SetDepthStencilValue(psoFactory.depthStencil.back.compareOp, kCompareOps[std::min(func, 7u)], psoFactory,
                         stateFlags);
}

// Switching on changes no value: the back face keeps its present settings, often a mirror of the
// front, until the back setters replace them. From then on the front setters leave the back alone.
void RenderDevice::SetTwoSidedStencil(bool on)
{
    if (on) {
        stateFlags |= kStateTwoSided;
        return;
    }
    stateFlags &= uint8_t(~kStateTwoSided);
    // One-sided again: the back face follows the front.
    VkStencilOpState& front = psoFactory.depthStencil.front;
    VkStencilOpState& back = psoFactory.depthStencil.back;
    back.failOp = front.failOp;
    back.passOp = front.passOp;
    back.depthFailOp = front.depthFailOp;
    back.compareOp = front.compareOp;
    back.compareMask = front.compareMask;
    back.writeMask = front.writeMask;
    back.reference = front.reference;
    // The copied fields travel by two routes. Masks and reference belong to this flag, while the
    // four operations belong to the extended dynamic state or to the pipeline, so both routes are
    // marked.
    stateFlags |= kStateStencilValues;
    if (psoFactory.extendedDynamicState)
        stateFlags |= kStateDynamic;
    else
        psoFactory.MarkChanged();
}

// The reference and the two masks are recorded as commands in either configuration, so changing
// them needs no other pipeline. The setters mark them without comparing, so even an equal value
// makes the next draw take the full preparation.
void RenderDevice::SetStencilRef(uint32_t value)
{
    psoFactory.depthStencil.front.reference = value;
    if (!(stateFlags & kStateTwoSided))
        psoFactory.depthStencil.back.reference = value;
    stateFlags |= kStateStencilValues;
}

void RenderDevice::SetStencilMask(uint32_t value)
{
    psoFactory.depthStencil.front.compareMask = value;
    if (!(stateFlags & kStateTwoSided))
        psoFactory.depthStencil.back.compareMask = value;
    stateFlags |= kStateStencilValues;
}

void RenderDevice::SetStencilWriteMask(uint32_t value)
{
    psoFactory.depthStencil.front.writeMask = value;
    if (!(stateFlags & kStateTwoSided))
        psoFactory.depthStencil.back.writeMask = value;
    stateFlags |= kStateStencilValues;
}

// Stored as a plain integer from 0 to 255, unlike the float bit patterns that InitDrawPath puts in
// neighbouring words. The settled mark has to be cleared because JoinPreparedDraw does not compare
// the draw constants, and a joined draw would run with the old reference.
void RenderDevice::SetAlphaRef(uint8_t value)
{
    drawConstants[6] = value;
    drawStateSettled = false;
}

void RenderDevice::SetDrawTag(uint32_t tag)
{
    drawConstants[7] = tag;
    drawStateSettled = false;
}

// Alpha testing is expressed through feature bits that prepareDrawCall turns into pixel
// specialisation values. The value 15 at bit 27 is 0x78000000, which is just the mask that
// prepareDrawCall applies to word 2. Disabling resets the function field to 7 as well.
void RenderDevice::SetAlphaTestEnable(bool on)
{
    if (on) {
        resourceBinder.SetFeatureBits(2, 27, 5, 15);
    } else {
        resourceBinder.SetFeatureBits(1, 21, 3, 7);
        resourceBinder.SetFeatureBits(2, 27, 5, 0);
    }
}

// Choosing a function also writes the enabling value 15. To end with the test off,
// SetAlphaTestEnable(false) has to come after this call.
void RenderDevice::SetAlphaFunc(uint32_t func)
{
    resourceBinder.SetFeatureBits(1, 21, 3, func);
    resourceBinder.SetFeatureBits(2, 27, 5, 15);
}

void RenderDevice::SetSharedSpecialization(bool on)
{
    if (psoFactory.specShared != uint32_t(on)) {
        psoFactory.specShared = on;
        psoFactory.MarkChanged();
    }
}

void RenderDevice::SetClipPlane(uint32_t index, const float plane[4]) { resourceBinder.SetClipPlane(index, plane); }

void RenderDevice::SetClipPlaneEnable(uint32_t mask)
{
    // The count returned for the mask is used twice: as feature bits for the shaders and as the
    // vertex specialisation value of the pipeline.
    const uint32_t n = resourceBinder.SetClipPlaneCount(mask);
    resourceBinder.SetFeatureBits(5, 21, 3, n);
    // Depth clamping is switched on together with clip planes, and only where the device supports
    // it. Both the clamp and the plane count are pipeline state, so a change in either marks the
    // factory once.
    const VkBool32 clamp = mask != 0 && capabilities.depthClamp;
    if (clamp != psoFactory.rasterization.depthClampEnable || n != psoFactory.specVertex) {
        psoFactory.rasterization.depthClampEnable = clamp;
        psoFactory.specVertex = n;
        psoFactory.MarkChanged();
    }
}

void RenderDevice::SetSampler(const SamplerKey& key, uint32_t slot)
{
    // JoinPreparedDraw does not look at the sampler indices, so the settled mark is cleared to
    // make the next draw compare and push them in prepareDrawCall.
    drawStateSettled = false;
    const uint32_t index = slot;
    ASSERT(index < 21);
    if (index >= 21)
        return;
    // The shaders receive 16-bit indices into the sampler heap rather than descriptors for
    // individual samplers. The check above keeps a slot of 21 or more from writing past the slots
    // in use, also in a build where ASSERT does nothing.
    samplerIndices[index] = uint16_t(samplerHeap.GetIndex(key));
}

void RenderDevice::SetShaderConstants(eShaderType stage, const float* data, uint32_t first, uint32_t count)
{
    resourceBinder.SetShaderConstants(stage, data, first, count);
}

void RenderDevice::BindTexture(VulkanTexture* texture, uint32_t slot) { resourceBinder.BindTexture(texture, 0, slot); }

// Bit 30 marks the setting as an instance count held in the remaining bits: 0x40000008 asks for 8
// instances, and 0x40000000 becomes 1. A setting without that bit is ignored. The count applies to
// one indexed draw, because DrawIndexedPrimitive puts it back to 1.
void RenderDevice::SetStreamSourceFrequency(uint32_t, uint32_t setting)
{
    if (setting & (1u << 30))
        nextInstanceCount = std::max(1u, setting & ~(1u << 30));
}

void RenderDevice::SetViewport(const Viewport& v)
{
    // Draws already in the batch were made for the old viewport, so they are recorded before it
    // changes.
    FlushDrawBatch();
    if (v.noFlip)
        viewport = {v.x, v.y, v.width, v.height, 0.0f, 1.0f};
    else
        viewport = {v.x + 0.5f, v.y + v.height + 0.5f, v.width, -v.height, 0.0f, 1.0f};
    // Setting a viewport also replaces the scissor with the same rectangle, so a caller that wants
    // a smaller scissor has to call SetScissor afterwards. Negative sizes become 0, since the
    // extent is unsigned.
    scissor = {{int32_t(v.x), int32_t(v.y)}, {uint32_t(std::max(0.0f, v.width)), uint32_t(std::max(0.0f, v.height))}};
    if (v.flags & 1)
        viewportValue = v.value;
    viewportSet = true;
    viewportDirty = true;
}

void RenderDevice::SetScissor(int32_t x, int32_t y, int32_t width, int32_t height)
{
    FlushDrawBatch();
    scissor = {{x, y}, {uint32_t(std::max(0, width)), uint32_t(std::max(0, height))}};
    // One flag covers both states: RecordDynamicState records the viewport and the scissor
    // together.
    viewportDirty = true;
}

void RenderDevice::SetGammaRamp(const uint16_t* ramp) { gammaRampPass.SetRamp(ramp); }

void RenderDevice::BeginDebugLabel(const char* name)
{
    if (!IsRecording())
        return;
    // The pending draws belong before the label, so they are recorded first. Otherwise they would
    // show up inside the new region.
    FlushDrawBatch();
    if (!debugUtilsEnabled || !vkCmdBeginDebugUtilsLabelEXT)
        return;
    auto label = VkInit<VkDebugUtilsLabelEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT);
    label.pLabelName = name ? name : "";
    vkCmdBeginDebugUtilsLabelEXT(currentCommandBuffer, &label);
    // The count covers labels opened in the current frame's recording; BeginFrameRecording sets it
    // to 0. EndDebugLabel relies on it to pair each close with an open.
    ++openDebugLabels;
}

void RenderDevice::EndDebugLabel()
{
    if (!IsRecording())
        return;
    FlushDrawBatch();
    // A close without an open region would be a validation error: it is dropped.
    if (openDebugLabels == 0 || !vkCmdEndDebugUtilsLabelEXT)
        return;
    vkCmdEndDebugUtilsLabelEXT(currentCommandBuffer);
    --openDebugLabels;
}

void RenderDevice::SetDrawBatching(bool on)
{
    drawBatching = on;
    // Multi-draw needs the device feature and a limit of at least two commands per call. The
    // batcher receives this value in BeginFrameRecording, whereas `drawBatching` is also read by
    // the next indexed draw.
    multiDrawIndirect = on && capabilities.multiDrawIndirect && capabilities.maxDrawIndirectCount >= 2;
}

void RenderDevice::InvalidatePipelineBinding()
{
    // With no pipeline remembered, the next prepared draw binds one even if the state is
    // unchanged. That bind in turn makes it send the stencil values and the descriptor sets again.
    boundPipeline = VK_NULL_HANDLE;
    drawStateSettled = false;
}

// ---------------------------------------------------------------------------------
// Recording

void RenderDevice::FlushDrawBatch()
{
    // The batch holds draws that are prepared but not yet in the command buffer. Code that records
    // a state change, ends the pass or clears must call this first, or those draws would run under
    // state set after them. It does nothing when the batch is empty or no frame is being recorded.
    if (!IsRecording() || drawBatcher.PendingCount() == 0)
        return;
    DrawPathSink sink(*this);
    drawBatcher.Flush(sink);
}

void RenderDevice::EndRenderPass()
{
    if (activePass == VK_NULL_HANDLE || !IsRecording())
        return;
    // The batched draws belong to this pass, so they have to be recorded before it ends.
    FlushDrawBatch();
    vkCmdEndRenderPass(currentCommandBuffer);
    activePass = VK_NULL_HANDLE;
}

void RenderDevice::RecordDynamicState()
{
    VkCommandBuffer cmd = currentCommandBuffer;
    const VkPipelineDepthStencilStateCreateInfo& ds = psoFactory.depthStencil;
    if (viewportDirty) {
        FlushDrawBatch();
        // `viewportSet` stays false here, so when prepareDrawCall sees a new framebuffer size and
        // marks the viewport dirty, the default is worked out again for that size.
        if (!viewportSet) {
            // No viewport yet: the whole target, flipped like every viewport the engine sets.
            viewport = {0.5f, float(framebufferHeight) + 0.5f, float(framebufferWidth), -float(framebufferHeight), 0, 1};
            scissor = {{0, 0}, {framebufferWidth, framebufferHeight}};
        }
        vkCmdSetViewport(cmd, 0, 1, &viewport);
        vkCmdSetScissor(cmd, 0, 1, &scissor);
        viewportDirty = false;
    }
    if (stateFlags & kStateStencilValues) {
        FlushDrawBatch();
        vkCmdSetStencilReference(cmd, VK_STENCIL_FACE_FRONT_BIT, ds.front.reference);
        vkCmdSetStencilReference(cmd, VK_STENCIL_FACE_BACK_BIT, ds.back.reference);
        vkCmdSetStencilCompareMask(cmd, VK_STENCIL_FACE_FRONT_BIT, ds.front.compareMask);
        vkCmdSetStencilCompareMask(cmd, VK_STENCIL_FACE_BACK_BIT, ds.back.compareMask);
        vkCmdSetStencilWriteMask(cmd, VK_STENCIL_FACE_FRONT_BIT, ds.front.writeMask);
        vkCmdSetStencilWriteMask(cmd, VK_STENCIL_FACE_BACK_BIT, ds.back.writeMask);
        stateFlags &= uint8_t(~kStateStencilValues);
    }
    // Without extended dynamic state or its entry points these values are part of the pipeline.
    // The flag then stays set, which is why JoinPreparedDraw tests the same three conditions
    // before it refuses a draw.
    if ((stateFlags & kStateDynamic) && psoFactory.extendedDynamicState && pfnSetCullMode) {
        // Nothing has been recorded yet in this frame, so the remembered values describe an older
        // command buffer and each state is sent once regardless of them. Later calls send just the
        // differences.
        const bool all = !dynamicRecorded;
        const VkPipelineDepthStencilStateCreateInfo& r = recordedDepthStencil;
        FlushDrawBatch();
        if (all || recordedCull != psoFactory.rasterization.cullMode)
            pfnSetCullMode(cmd, psoFactory.rasterization.cullMode);
        if (all || r.depthTestEnable != ds.depthTestEnable)
            pfnSetDepthTestEnable(cmd, ds.depthTestEnable);
        if (all || r.depthWriteEnable != ds.depthWriteEnable)
            pfnSetDepthWriteEnable(cmd, ds.depthWriteEnable);
        if (all || r.depthCompareOp != ds.depthCompareOp)
            pfnSetDepthCompareOp(cmd, ds.depthCompareOp);
        if (all || r.stencilTestEnable != ds.stencilTestEnable)
            pfnSetStencilTestEnable(cmd, ds.stencilTestEnable);
        // The first 16 bytes of VkStencilOpState are its fail, pass, depth-fail and compare
        // fields, four bytes each. The masks and the reference come after them and were handled
        // above.
        if (all || std::memcmp(&r.front, &ds.front, 16) != 0)
            pfnSetStencilOp(cmd, VK_STENCIL_FACE_FRONT_BIT, ds.front.failOp, ds.front.passOp, ds.front.depthFailOp,
                            ds.front.compareOp);
        if (all || std::memcmp(&r.back, &ds.back, 16) != 0)
            pfnSetStencilOp(cmd, VK_STENCIL_FACE_BACK_BIT, ds.back.failOp, ds.back.passOp, ds.back.depthFailOp,
                            ds.back.compareOp);
        recordedDepthStencil = ds;
        recordedCull = psoFactory.rasterization.cullMode;
        dynamicRecorded = true;
        stateFlags &= uint8_t(~kStateDynamic);
    }
}

// Brings the command buffer to the point where a draw with the current state can be recorded, and
// returns false if it cannot. Callers must not record a draw after false. The order is fixed by
// Vulkan: image layouts and the framebuffer are settled before the pass begins, and the pipeline
// is bound before descriptors and constants complete the state.
bool RenderDevice::prepareDrawCall(uint32_t topology)
{
    // The mark is set again only at the very end, so after an early return the next draw goes
    // through the full preparation.
    drawStateSettled = false;
    if (!IsRecording() || !vertexSlots[0].buffer || !currentLayout || currentLayout->bindings.empty())
        return false;
    const uint32_t bindingCount = uint32_t(currentLayout->bindings.size());
    for (uint32_t i = 0; i < bindingCount; ++i) {
        // Sixteen is the size of the local buffer and offset arrays filled further down, so a
        // layout with more bindings is refused here before it could overrun them.
        if (i >= 16 || !vertexSlots[i].buffer) {
            LOG_ERROR("prepareDrawCall: vertex buffer slot %d is unbound but required by the current PSO (%d total "
                      "bindings)\n",
                      int(i), int(bindingCount));
            return false;
        }
    }
    // Holds `inDraw` true for the rest of this method. The destructor clears it on each of the
    // return paths, so no return statement has to remember it.
    struct Mark {
        bool& flag;
        explicit Mark(bool& f) : flag(f) { flag = true; }
        ~Mark() { flag = false; }
    } mark(inDraw);

    // Topology and the pixel specialisation values.
    if (topology != currentTopology) {
        currentTopology = topology;
        psoFactory.primitiveType = uint8_t(topology);
        psoFactory.MarkChanged();
    }
    // Just these bits select a different pipeline: 21 to 25 of word 1 and 27 to 30 of word 2.
    // Changes in the other feature bits do not mark the factory here.
    const uint32_t pixel1 = resourceBinder.GetFeatureWord(1) & 0x3E00000u;
    const uint32_t pixel2 = resourceBinder.GetFeatureWord(2) & 0x78000000u;
    if (pixel1 != psoFactory.specPixel1 || pixel2 != psoFactory.specPixel2) {
        psoFactory.specPixel1 = pixel1;
        psoFactory.specPixel2 = pixel2;
        psoFactory.MarkChanged();
    }

    // A pending clear of the bound targets waits to be folded into the pass.
    bool foldClear = false;
    if (pendingClear.pending) {
        // A clear can be folded only if it was requested for exactly the targets bound now,
        // compared slot by slot. Otherwise it belongs to other images and has to run by itself
        // before this draw.
        bool same = pendingClear.depthTarget == depthTarget;
        for (uint32_t i = 0; same && i < 8; ++i)
            same = pendingClear.colourTargets[i] == colourTargets[i];
        if (same) {
            foldClear = true;
        } else {
            FlushPendingClear();
        }
    }
    // From here on, anything that makes the active pass unusable sets this flag: a layout change,
    // another render pass or another framebuffer.
    bool newPass = activePass == VK_NULL_HANDLE;
    // A clear that is folded into the pass is set aside while the targets and textures
    // change layout: each layout change would otherwise run it first as an image clear,
    // which leaves its targets in GENERAL behind the pass's back.
    PendingClear heldClear;
    if (foldClear) {
        heldClear = pendingClear;
        // With the mark off, the transitions below find no clear to run. The held copy is put back
        // after the last of them.
        pendingClear.pending = 0;
    }

    if (depthTarget && depthTarget->layout != VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL) {
        TransitionImage(depthTarget, VkImageLayout(depthTarget->layout), VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                        VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                            VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                        VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                        VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
        newPass = true;
    }

    // The render pass of the bound targets.
    for (uint32_t i = 0; i < 8; ++i)
        if (colourTargets[i])
            renderPassManager.SetColorTarget(colourTargets[i], i);
    renderPassManager.SetDepthTarget(depthTarget);
    const RenderPassManager::Result pass = renderPassManager.GetCurrent();
    // The second test covers a factory whose render pass no longer agrees although the key is the
    // same, such as after its reset at the start of a frame.
    if (pass.hash != lastPassKey || psoFactory.renderPass != pass.pass) {
        lastPassKey = pass.hash;
        psoFactory.renderPass = pass.pass;
        psoFactory.renderPassKey = pass.hash;
        psoFactory.MarkChanged();
        newPass = true;
    }

    VkImageView views[8];
    uint32_t n = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        if (!colourTargets[i])
            continue;
        ASSERT(colourTargets[i]->ImageView);
        // Views are packed without gaps: colour targets in slots 0 and 2 plus a depth target give
        // views 0 and 1 for colour and view 2 for depth.
        views[n++] = colourTargets[i]->ImageView;
    }
    if (depthTarget && n > 7)
        n = 7; // with a depth target at most seven colour targets fit the eight views
    for (uint32_t i = 0, used = 0; i < 8 && used < n; ++i) {
        VulkanTexture* t = colourTargets[i];
        if (!t)
            continue;
        ++used;
        if (t->layout != VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL) {
            TransitionImage(t, VkImageLayout(t->layout), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                            VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                                VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                            VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                            VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
            newPass = true;
        }
    }
    if (psoFactory.colorBlend.attachmentCount != n) {
        psoFactory.colorBlend.attachmentCount = n;
        psoFactory.MarkChanged();
    }
    VkPipelineColorBlendAttachmentState blend = {};
    blend.blendEnable = psoFactory.blendEnable;
    blend.srcColorBlendFactor = blend.srcAlphaBlendFactor = VkBlendFactor(psoFactory.srcBlend);
    blend.dstColorBlendFactor = blend.dstAlphaBlendFactor = VkBlendFactor(psoFactory.dstBlend);
    // The value 0x7FFFFFFF is Vulkan's MAX_ENUM filler and not a real operation. It gives ADD, as
    // does disabled blending, so the operation set while blending is off does not lead to extra
    // pipelines.
    blend.colorBlendOp = blend.alphaBlendOp =
        psoFactory.blendEnable && psoFactory.blendOp != 0x7FFFFFFFu ? VkBlendOp(psoFactory.blendOp) : VK_BLEND_OP_ADD;
    blend.colorWriteMask = colourWriteMask;
    // Comparing the first attachment is enough because the entries are written together with one
    // value. The struct consists of eight 4-byte fields without padding, so memcmp sees nothing
    // but real values. The pointer is checked too, as it may have been reset with the factory.
    if (std::memcmp(&psoFactory.blendAttachments[0], &blend, sizeof blend) != 0 ||
        psoFactory.colorBlend.pAttachments != psoFactory.blendAttachments) {
        for (auto& a : psoFactory.blendAttachments)
            a = blend;
        psoFactory.colorBlend.pAttachments = psoFactory.blendAttachments;
        psoFactory.MarkChanged();
    }
    const uint32_t colourViews = n;
    // Depth goes last, matching the pass description, where the depth attachment sits at index
    // colourCount.
    if (depthTarget && n < 8)
        views[n++] = depthTarget->ImageView;

    uint32_t width = 0, height = 0, samples = 1;
    VulkanTexture* first = nullptr;
    for (VulkanTexture* t : colourTargets)
        if (t) {
            first = t;
            break;
        }
    // The first bound colour target sets the size and sample count, and the depth target does so
    // when there is none. The depth target has to have the same sample count as the colour
    // targets.
    if (first && first->width) {
        width = first->width;
        height = first->height;
        samples = first->SampleCount;
    } else if (depthTarget) {
        width = depthTarget->width;
        height = depthTarget->height;
        samples = depthTarget->SampleCount;
    }
    if (depthTarget && first)
        ASSERT(depthTarget->SampleCount == samples);
    if (samples != activeSampleCount || psoFactory.multisample.rasterizationSamples != VkSampleCountFlagBits(samples)) {
        activeSampleCount = samples;
        psoFactory.multisample.rasterizationSamples = VkSampleCountFlagBits(samples);
        psoFactory.MarkChanged();
    }
    // The comparison with the last framebuffer avoids a cache lookup for consecutive draws to the
    // same targets. A difference in views, pass or size also means that a new pass must begin.
    if (n != framebufferViewCount || std::memcmp(views, framebufferViews, n * sizeof(VkImageView)) != 0 ||
        framebufferPass != pass.pass || width != framebufferWidth || height != framebufferHeight) {
        currentFramebuffer = framebufferCache.Get(views, n, pass.pass, width, height);
        std::memcpy(framebufferViews, views, n * sizeof(VkImageView));
        framebufferViewCount = n;
        framebufferPass = pass.pass;
        // The default viewport covers the whole target, so it depends on this size. This test has
        // to come before the remembered size is overwritten.
        if (width != framebufferWidth || height != framebufferHeight)
            viewportDirty = true;
        framebufferWidth = width;
        framebufferHeight = height;
        newPass = true;
    }

    // Textures bound for sampling.
    for (uint32_t s = 0; s < kNumTextureSlots; ++s) {
        VulkanTexture* t = resourceBinder.GetTexture(s);
        // A texture that was rendered to or uploaded earlier has to be readable before the shaders
        // sample it. The change needs a barrier outside the pass, hence the new pass.
        if (t && t->layout != VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) {
            TransitionImage(t, VkImageLayout(t->layout), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                            VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                                VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                            VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                                VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
            newPass = true;
        }
    }

    if (foldClear)
        pendingClear = heldClear;

    bool passBegun = false;
    // The pass can go on, so the clear is recorded as a command inside it instead of ending the
    // pass just to use load operations.
    if (!newPass && foldClear) {
        // The clear inside the active pass.
        PendingClear clear = pendingClear;
        pendingClear.pending = 0;
        // Draws issued before the clear must reach the command buffer ahead of it, or the clear
        // would come first and leave their output standing.
        FlushDrawBatch();
        // Room for eight colour attachments and one for depth and stencil.
        VkClearAttachment attachments[9];
        uint32_t count = 0;
        if (clear.clearColour)
            for (uint32_t i = 0; i < colourViews; ++i) {
                attachments[count].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
                attachments[count].colorAttachment = i;
                std::memcpy(attachments[count].clearValue.color.float32, clear.colour, 16);
                ++count;
            }
        if (depthTarget && (clear.clearDepth || clear.clearStencil)) {
            VkImageAspectFlags aspect = clear.clearDepth ? VK_IMAGE_ASPECT_DEPTH_BIT : 0;
            // The stencil aspect may be named only for a format that has one. If neither aspect
            // remains, no depth entry is added, and with a count of 0 no command is recorded.
            if (clear.clearStencil && HasStencilBits(VkFormat(depthTarget->ViewFormat)))
                aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;
            if (aspect) {
                attachments[count].aspectMask = aspect;
                attachments[count].colorAttachment = 0;
                attachments[count].clearValue.depthStencil = {clear.depth, clear.stencil};
                ++count;
            }
        }
        const VkClearRect rect = {{{0, 0}, {width, height}}, 0, 1};
        if (count)
            vkCmdClearAttachments(currentCommandBuffer, count, attachments, 1, &rect);
    } else if (newPass) {
        VkRenderPass beginPass = pass.pass;
        VkClearValue clearValues[9] = {};
        uint32_t clearCount = 0;
        // The pass is begun in a variant whose load operations clear. Vulkan ignores load
        // operations when it compares passes for compatibility, so the framebuffer and the
        // pipelines made for the plain pass also work with the variant.
        if (foldClear) {
            RenderPassDescription d;
            renderPassManager.CopyDescription(&d);
            const PendingClear& clear = pendingClear;
            for (uint32_t i = 0; i < d.colourCount; ++i) {
                if (clear.clearColour) {
                    d.attachments[i].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
                    std::memcpy(clearValues[i].color.float32, clear.colour, 16);
                }
            }
            if (d.hasDepth) {
                VkAttachmentDescription& a = d.attachments[d.colourCount];
                if (clear.clearDepth)
                    a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
                // A stencil load operation other than LOAD is left as it is, so an attachment
                // whose stencil contents are not loaded does not gain a clear.
                if (clear.clearStencil && a.stencilLoadOp == VK_ATTACHMENT_LOAD_OP_LOAD)
                    a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
                // Clear values are indexed by attachment, so the depth value has to stand at the
                // depth attachment's index and the count has to cover all attachments, including
                // those that load.
                clearValues[d.colourCount].depthStencil = {clear.depth, clear.stencil};
            }
            clearCount = d.AttachmentCount();
            beginPass = renderPassManager.GetFor(d).pass;
            pendingClear.pending = 0;
            drawStatistics.clearLoadPasses++;
        }
        // Targets of the previous pass that are not drawn now become readable.
        for (VulkanTexture* t : passColour) {
            if (!t || t->SampleCount > 1 || t->layout == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)
                continue;
            // A target that is still bound keeps its attachment layout, as the pass about to begin
            // draws to it. Multisampled targets were passed over above, and so were targets that
            // are already readable.
            if (std::find(std::begin(colourTargets), std::end(colourTargets), t) != std::end(colourTargets))
                continue;
            TransitionImage(t, VkImageLayout(t->layout), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                            VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                            VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                            VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                            VK_ACCESS_SHADER_READ_BIT);
        }
        EndRenderPass();
        FlushDrawBatch();
        auto begin = VkInit<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
        begin.renderPass = beginPass;
        begin.framebuffer = currentFramebuffer;
        begin.renderArea = {{0, 0}, {width, height}};
        begin.clearValueCount = clearCount;
        begin.pClearValues = clearCount ? clearValues : nullptr;
        vkCmdBeginRenderPass(currentCommandBuffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
        // This may be the clearing variant, but the other uses here only test it against null. The
        // checks for a changed pass use `lastPassKey` and `framebufferPass`, which hold the plain
        // pass, so the next draw to the same targets stays in this pass.
        activePass = beginPass;
        std::copy(std::begin(colourTargets), std::end(colourTargets), passColour);
        passDepth = depthTarget;
        drawStatistics.renderPassesBegun++;
        passBegun = true;
    }

    // Pipeline.
    const size_t before = psoFactory.GetPipelineCount();
    const PsoEntry* entry = psoFactory.GetPipeline(device, pipelineCache);
    if (!entry || !entry->pipeline)
        return false; // a pipeline that could not be made is never bound
    if (psoFactory.GetPipelineCount() > before) {
        RenderPassDescription d;
        renderPassManager.CopyDescription(&d);
        userLibrary.Add(psoFactory, entry->pipelineKey, d);
    }
    if (entry->pipeline != boundPipeline || passBegun) {
        FlushDrawBatch();
        vkCmdBindPipeline(currentCommandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, entry->pipeline);
        boundPipeline = entry->pipeline;
        // After a bind the stencil values are sent again in full. The extended states are compared
        // with what was last recorded, so just the differences go out.
        stateFlags |= kStateStencilValues | kStateDynamic;
        if (passBegun)
            viewportDirty = true;
        passBegun = true; // descriptors are bound again after a pipeline bind
    }
    RecordDynamicState();

    // Vertex buffers.
    VkBuffer buffers[16];
    VkDeviceSize offsets[16];
    for (uint32_t i = 0; i < bindingCount; ++i) {
        VertexSlot& slot = vertexSlots[i];
        ResolveBuffer(slot.buffer, slot.offset, &buffers[i], &offsets[i]);
    }
    // The count is -1 at the start of a frame, which forces the first bind. A different number of
    // bindings also counts as a change, even if the shared ones are equal.
    bool vertexChanged = recordedVertexCount != int32_t(bindingCount);
    for (uint32_t i = 0; !vertexChanged && i < bindingCount; ++i)
        vertexChanged = buffers[i] != recordedBuffers[i] || offsets[i] != recordedOffsets[i];
    if (vertexChanged) {
        FlushDrawBatch();
        vkCmdBindVertexBuffers(currentCommandBuffer, 0, bindingCount, buffers, offsets);
        std::memcpy(recordedBuffers, buffers, bindingCount * sizeof(VkBuffer));
        std::memcpy(recordedOffsets, offsets, bindingCount * sizeof(VkDeviceSize));
        recordedVertexCount = int32_t(bindingCount);
    }

    const VulkanShader* pixelShader = psoFactory.pGraphicsShaderStages[1];
    if (pixelShader && pixelShader->reflection)
        resourceBinder.CheckPixelShaderBindings(pixelShader->reflection);
    {
        const VulkanShader* vertexShader = psoFactory.pGraphicsShaderStages[0];
        resourceBinder.DeclareShaderViews(vertexShader ? vertexShader->reflection : nullptr,
                                          pixelShader ? pixelShader->reflection : nullptr);
    }

    // Descriptors: set 0 the resources, set 1 the sampler heap.
    const bool binderDirty = resourceBinder.IsDirty();
    const VkDescriptorSet set = resourceBinder.PrepareForDraw(frameSlot);
    if (binderDirty || passBegun || set != boundResourceSet) {
        FlushDrawBatch();
        const VkDescriptorSet both[2] = {set, samplerHeap.GetSet()};
        // Both sets are bound in one call. The six dynamic offsets have to match the number of
        // dynamic buffers in the pipeline layout.
        vkCmdBindDescriptorSets(currentCommandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, psoFactory.PipelineLayout, 0, 2,
                                both, 6, resourceBinder.GetDynamicOffsets());
        boundResourceSet = set;
    }

    // Draw constants and sampler indices.
    drawConstants[13] = currentLayout->instanced ? resourceBinder.GetDrawIndex() : 0xFFFFFFFFu;
    if (!constantsPushed || std::memcmp(drawConstants, pushedConstants, sizeof drawConstants) != 0) {
        FlushDrawBatch();
        vkCmdPushConstants(currentCommandBuffer, psoFactory.PipelineLayout,
                           VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof drawConstants,
                           drawConstants);
        std::memcpy(pushedConstants, drawConstants, sizeof drawConstants);
        constantsPushed = true;
    }
    uint32_t samplerBytes = 0;
    // The sampler indices are pushed once for both stages, so the larger need decides how many
    // bytes go up.
    for (const VulkanShader* s : psoFactory.pGraphicsShaderStages)
        if (s && s->reflection)
            samplerBytes = std::max(samplerBytes, s->reflection->samplerIndexBytes);
    const uint32_t samplerIndexes = samplerBytes;
    ASSERT(samplerIndexes <= sizeof(pushedSamplers));
    samplerBytes = std::min<uint32_t>(samplerBytes, sizeof pushedSamplers);
    if (samplerBytes > 0 &&
        (samplerBytes > pushedSamplerCount || std::memcmp(pushedSamplers, samplerIndices, samplerBytes) != 0)) {
        FlushDrawBatch();
        // The indices start at byte 64 of the push constants, so `drawConstants` must not grow
        // beyond 64 bytes. Vulkan also wants a size that is a multiple of four, which the
        // reflected byte count has to respect.
        vkCmdPushConstants(currentCommandBuffer, psoFactory.PipelineLayout,
                           VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 64, samplerBytes, samplerIndices);
        std::memcpy(pushedSamplers, samplerIndices, samplerBytes);
        pushedSamplerCount = std::max(pushedSamplerCount, samplerBytes);
    }
    drawStateSettled = true;
    return true;
}

// A draw that follows a prepared draw with nothing changed in between (no setter, no
// lock, no recorded command: each of them clears the settled mark, and any command outside
// the draw path flushes the batch) finds every binding of the full preparation already
// recorded, its vertex and index buffers included. Only its per-draw block goes up, so
// same-mesh draws join the pending batch at the cost of that copy.
bool RenderDevice::JoinPreparedDraw(uint32_t topology)
{
    // An empty batch leaves nothing to join. Instanced layouts are refused because their draw
    // index lies in the push constants, which would have to change between the draws. The
    // remaining tests look for state that is changed but not yet recorded.
    if (!drawStateSettled || drawBatcher.PendingCount() == 0 || topology != currentTopology || !currentLayout ||
        currentLayout->instanced || activePass == VK_NULL_HANDLE || pendingClear.pending || viewportDirty ||
        (psoFactory.changeFlags & 1) || resourceBinder.IsDirty() || (stateFlags & kStateStencilValues) ||
        ((stateFlags & kStateDynamic) && psoFactory.extendedDynamicState && pfnSetCullMode) ||
        recordedVertexCount != int32_t(currentLayout->bindings.size()))
        return false;
    const VkDescriptorSet set = resourceBinder.PrepareForDraw(frameSlot);
    if (set != boundResourceSet) {
        // The per-draw block moved on to a new chunk of its ring.
        FlushDrawBatch();
        const VkDescriptorSet both[2] = {set, samplerHeap.GetSet()};
        vkCmdBindDescriptorSets(currentCommandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, psoFactory.PipelineLayout, 0, 2,
                                both, 6, resourceBinder.GetDynamicOffsets());
        boundResourceSet = set;
    }
    return true;
}

void RenderDevice::DrawPrimitive(uint32_t topology, uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex)
{
    if (!prepareDrawCall(topology))
        return;
    // Draws without indices do not enter the batch, so the pending indexed draws are recorded
    // first to keep the order in which they were issued.
    FlushDrawBatch();
    // The draw index travels in firstInstance, where the shader can find its per-draw data.
    // Instanced draws start at 0 and take the index from draw constant 13.
    const uint32_t firstInstance = currentLayout->instanced ? 0 : resourceBinder.GetDrawIndex();
    vkCmdDraw(currentCommandBuffer, vertexCount, std::max(1u, instanceCount), firstVertex, firstInstance);
    drawStatistics.draws++;
}

void RenderDevice::DrawIndexedPrimitive(uint32_t topology, int32_t baseVertex, uint32_t, uint32_t,
                                        uint32_t startIndex, uint32_t primitiveCount)
{
    // The cheap path is tried first. If it fails, prepareDrawCall does the full work, and `joined`
    // stays false so that the index buffer is checked as well.
    const bool joined = drawBatching && drawStateSettled && indexBuffer && JoinPreparedDraw(topology);
    if (!joined && !prepareDrawCall(topology))
        return;
    if (!indexBuffer) {
        LogAssertFailure(__FILE__, unsigned(__LINE__), "pIndexBuffer != nullptr");
        return;
    }
    if (!joined) {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceSize offset = 0;
        ResolveBuffer(indexBuffer, 0, &buffer, &offset);
        // For an index buffer the format field holds a VkIndexType. The type is part of the
        // comparison because the same buffer and offset can be read with another index size.
        const VkIndexType type = VkIndexType(indexBuffer->format);
        if (buffer != recordedIndexBuffer || offset != recordedIndexOffset || type != recordedIndexType) {
            FlushDrawBatch();
            vkCmdBindIndexBuffer(currentCommandBuffer, buffer, offset, type);
            recordedIndexBuffer = buffer;
            recordedIndexOffset = offset;
            recordedIndexType = type;
        }
    }
    IndexedDrawCommand command;
    command.indexCount = IndexCount(topology, primitiveCount);
    command.instanceCount = nextInstanceCount;
    command.firstIndex = startIndex;
    command.vertexOffset = baseVertex;
    command.firstInstance = currentLayout->instanced ? 0 : resourceBinder.GetDrawIndex();
    // The instance count set by SetStreamSourceFrequency is used up by this command, so the next
    // draw has one instance unless it is set again.
    nextInstanceCount = 1;
    // The batcher can still turn the command down. It then takes the ordinary route through
    // SubmitIndexedDraw, with the bindings already in place.
    if (joined && drawBatcher.TryJoin(command))
        return;
    SubmitIndexedDraw(command);
}

void RenderDevice::SubmitIndexedDraw(const IndexedDrawCommand& command)
{
    const bool instanced = currentLayout && currentLayout->instanced;
    // prepareDrawCall has consumed a pending clear by the time DrawIndexedPrimitive gets here.
    // This covers a submission without that preparation, where the clear has to be recorded ahead
    // of a command that is not held back.
    if (!drawBatcher.IsBatchable(command, instanced) && !inDraw)
        FlushPendingClear();
    DrawPathSink sink(*this);
    drawBatcher.Submit(command, instanced, sink);
}

// ---------------------------------------------------------------------------------
// Pipeline library and cache files

void RenderDevice::LoadPipelineCaches()
{
    // An explicit folder wins; else the save folder of the file service, when there is one
    // (asking for it builds it when it is not known yet).
    std::string cacheFolder = pipelineCacheFolder;
    // With neither folder available both paths stay empty. The cache then starts empty, and the
    // save methods return without writing.
    if (cacheFolder.empty() && saveFolderSource) {
        const std::string saves = saveFolderSource();
        if (!saves.empty())
            cacheFolder = (std::filesystem::path(saves) / "cache").string();
    }
    if (!cacheFolder.empty()) {
        const std::filesystem::path folder(cacheFolder);
        pipelineCachePath = (folder / "pso_cache.bin").string();
        userLibraryPath = (folder / "pso_library.bin").string();
        userLibrary.Load(userLibraryPath);
    }
    std::error_code ec;
    std::filesystem::path seedFolder(seedLibraryFolder);
    // A relative seed folder is taken from the working directory. The error_code overload does not
    // throw if that directory cannot be read.
    if (seedFolder.is_relative())
        seedFolder = std::filesystem::current_path(ec) / seedFolder;
    seedLibrary.Load((seedFolder / "pso_library.bin").string());

    std::vector<uint8_t> data;
    if (!pipelineCachePath.empty())
        data = ReadPipelineFile(pipelineCachePath);
    // The driver's data is tied to the vendor, the device and the cache UUID. A file from another
    // device or driver version is dropped and the cache starts empty.
    if (!data.empty() &&
        !IsPipelineCacheCompatible(data.data(), data.size(), deviceProperties.properties.vendorID,
                                   deviceProperties.properties.deviceID, deviceProperties.properties.pipelineCacheUUID)) {
        LOG_INFO("Pipeline cache '%s' was created for another device/driver; discarding it\n",
                 pipelineCachePath.c_str());
        data.clear();
    }
    // A cache left from an earlier call is destroyed first, so loading again does not leak it.
    if (pipelineCache) {
        vkDestroyPipelineCache(device, pipelineCache, nullptr);
        pipelineCache = VK_NULL_HANDLE;
    }
    auto info = VkInit<VkPipelineCacheCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO);
    info.initialDataSize = data.size();
    info.pInitialData = data.empty() ? nullptr : data.data();
    VkResult result = vkCreatePipelineCache(device, &info, nullptr, &pipelineCache);
    // The driver may refuse data even after the header matched. A second attempt without data
    // means that a bad file costs just the saved pipelines.
    if (result != VK_SUCCESS && !data.empty()) {
        LOG_WARN("Failed to load pipeline cache '%s' (error %d); starting from an empty cache\n",
                 pipelineCachePath.c_str(), int(result));
        data.clear();
        info.initialDataSize = 0;
        info.pInitialData = nullptr;
        result = vkCreatePipelineCache(device, &info, nullptr, &pipelineCache);
    }
    // Pipelines can be created without a cache, as Vulkan accepts a null handle there, so this
    // failure is logged and start-up goes on.
    if (result != VK_SUCCESS) {
        pipelineCache = VK_NULL_HANDLE;
        LOG_WARN("Failed to create pipeline cache (error %d)\n", int(result));
        return;
    }
    // Remembers the loaded size, or 0 after a discarded file, so that SavePipelineCache can tell
    // whether the cache has changed.
    pipelineCacheLastSize = data.size();
    LOG_INFO("Pipeline cache ready (%zu bytes loaded)\n", pipelineCacheLastSize);
}

void RenderDevice::SavePipelineCache()
{
    if (!pipelineCache || pipelineCachePath.empty())
        return;
    const auto start = std::chrono::steady_clock::now();
    size_t size = 0;
    // The first call asks just for the size. An unchanged size is taken to mean nothing new, so
    // data with the same length as last time is not written.
    if (vkGetPipelineCacheData(device, pipelineCache, &size, nullptr) != VK_SUCCESS || size == 0 ||
        size == pipelineCacheLastSize)
        return;
    std::vector<uint8_t> data(size);
    // The second call fills the buffer and sets `size` to the bytes really written, which is why
    // the file is written with `size`. If the cache grew in between, Vulkan returns VK_INCOMPLETE
    // and this save is given up.
    if (vkGetPipelineCacheData(device, pipelineCache, &size, data.data()) != VK_SUCCESS)
        return;
    const AtomicWriteResult written = WriteFileAtomically(pipelineCachePath, data.data(), size);
    if (!written.ok) {
        if (written.renameFailed)
            LOG_WARN("Failed to save pipeline cache '%s': %s\n", pipelineCachePath.c_str(), written.error.c_str());
        else
            LOG_WARN("Failed to write pipeline cache '%s'\n", written.error.c_str());
        return;
    }
    // Updated only after a successful write, so a failed save is tried again at the next call.
    pipelineCacheLastSize = size;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    LOG_INFO("Saved pipeline cache (%zu bytes, %zu PSOs, %.2f ms)\n", size, psoFactory.GetPipelineCount(), ms);
}

void RenderDevice::SavePsoLibrary()
{
    if (userLibrary.IsDirty() && !userLibraryPath.empty())
        userLibrary.Save(userLibraryPath);
}

// ---------------------------------------------------------------------------------
// Pipeline seeding

VulkanShader* RenderDevice::GetSeedShader(uint64_t hashcode, bool vertex)
{
    // Failures are stored as null entries too, so a shader that is not in the cache is looked up
    // once and not again for each record that uses it.
    const auto known = seedShaders.find(hashcode);
    if (known != seedShaders.end())
        return known->second;
    ShaderDescriptor d;
    d.hashcode = hashcode;
    // The same numbering as PsoFactory::SetShader: 1 for vertex, 0 for pixel.
    d.stage = vertex ? 1 : 0;
    d.family = "PSO library";
    ShaderBinaryCache& cache = GetShaderBinaryCache();
    const ShaderModuleRef module = cache.GetShader(d);
    const ShaderReflection* reflection = cache.GetReflection(d);
    VulkanShader* shader = nullptr;
    if (module.code && reflection)
        shader = CreateShader(module.size, module.code, reflection, hashcode);
    seedShaders.emplace(hashcode, shader);
    return shader;
}

void RenderDevice::ReleaseSeedShaders()
{
    // The map owns these shaders, including null entries for failed lookups. Pipelines already
    // built no longer need the modules.
    for (auto& [hash, shader] : seedShaders) {
        if (shader) {
            vkDestroyShaderModule(device, shader->module, nullptr);
            delete shader;
        }
    }
    seedShaders.clear();
}

// Builds one recorded pipeline in the seed factory and merges it into the main one. It returns
// false if the device lacks a needed format or sample count, a shader is not available, or
// creation fails. `newKey` is written only when an entry was obtained.
bool RenderDevice::CreatePipelineFromRecord(const PsoRecord& record, uint64_t* newKey)
{
    // A record can stem from a different device, so its vertex formats are tested before a
    // pipeline is attempted.
    for (const PsoElement& e : record.elements) {
        VkFormatProperties p;
        vkGetPhysicalDeviceFormatProperties(physicalDevice, VkFormat(e.format), &p);
        if (!(p.bufferFeatures & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT))
            return false;
    }
    const VkPhysicalDeviceLimits& limits = deviceProperties.properties.limits;
    for (uint32_t i = 0; i < record.renderPass.AttachmentCount(); ++i) {
        const VkAttachmentDescription& a = record.renderPass.attachments[i];
        const bool depth = i == record.renderPass.colourCount;
        VkFormatProperties p;
        vkGetPhysicalDeviceFormatProperties(physicalDevice, a.format, &p);
        const VkFormatFeatureFlags need =
            depth ? VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
        // Sample counts are single bits, so the AND tests whether this count is supported: 4
        // samples are bit value 4 in the limit mask.
        const VkSampleCountFlags counts =
            depth ? limits.framebufferDepthSampleCounts : limits.framebufferColorSampleCounts;
        if (!(p.optimalTilingFeatures & need) || !(counts & a.samples))
            return false;
    }
    VulkanShader* vs = GetSeedShader(record.vertexHash, true);
    VulkanShader* ps = record.pixelHash ? GetSeedShader(record.pixelHash, false) : nullptr;
    // A pixel hash of 0 means a pipeline without a pixel shader and is valid. A non-zero hash
    // whose shader cannot be found is a failure.
    if (!vs || (record.pixelHash && !ps))
        return false;
    // The factory works with a raw pointer to this layout, so it has to live until GetPipeline has
    // returned.
    std::unique_ptr<VertexLayout> layout(record.BuildLayout());
    const RenderPassManager::Result pass = renderPassManager.GetFor(record.renderPass);
    if (!pass.pass)
        return false;
    record.ApplyTo(seedFactory, vs, ps, layout.get(), pass.pass, pass.hash);
    const PsoEntry* entry = seedFactory.GetPipeline(device, pipelineCache);
    const bool ok = entry && entry->pipeline;
    if (entry)
        *newKey = entry->pipelineKey;
    psoFactory.Merge(device, seedFactory);
    return ok;
}

// Works through the user library and then the seed library, trying at most `budget` pipelines per
// call, and returns the number of records still to visit. It is meant to be called repeatedly
// until it returns 0, and the closing steps run in that last call.
size_t RenderDevice::SeedPipelines(size_t budget)
{
    if (!seedingInitialised) {
        seedFactory.Reset();
        seedFactory.extendedDynamicState = psoFactory.extendedDynamicState;
        seedFactory.creationFeedback = psoFactory.creationFeedback;
        // The seed factory borrows the main factory's pipeline layout, which is why
        // ShutdownDrawPath destroys it without a device of its own.
        seedFactory.PipelineLayout = psoFactory.PipelineLayout;
        seedFactory.parent = &psoFactory;
        seedFactory.Reset();
        seedingInitialised = true;
    }
    size_t spent = 0;
    while (spent < budget) {
        const bool user = seedUserIndex < userLibrary.Size();
        if (!user && seedSeedIndex >= seedLibrary.Size())
            break;
        const PsoRecord& record = user ? userLibrary.Record(seedUserIndex++) : seedLibrary.Record(seedSeedIndex++);
        // A pipeline that already exists costs no budget. With a budget of 4 and ten records of
        // which the first six exist, one call passes over those six and tries the other four.
        if (psoFactory.HasPipeline(record.key))
            continue;
        ++spent;
        uint64_t newKey = 0;
        // The counters in the factory keep running, so the share of this record is the difference
        // between before and after.
        const PipelineCreationCounts before = seedFactory.creationCounts;
        const bool created = CreatePipelineFromRecord(record, &newKey);
        seedStatistics.created += size_t(seedFactory.creationCounts.created - before.created);
        seedStatistics.fromCache += size_t(seedFactory.creationCounts.cacheHits - before.cacheHits);
        if (created) {
            // Changes to the user library are collected and applied after the loop. Rekeying or
            // removing records here could shift them under the running index. Records of the seed
            // library are just counted, since that library is not modified.
            if (user && newKey != record.key)
                seedRehash.emplace_back(record.key, newKey);
        } else if (user) {
            seedDiscard.push_back(record.key);
        } else {
            ++seedSkipped;
        }
    }
    // The min keeps the subtraction from wrapping around if an index lies beyond a library that
    // has become smaller.
    const size_t remaining = (userLibrary.Size() - std::min(seedUserIndex, userLibrary.Size())) +
                             (seedLibrary.Size() - std::min(seedSeedIndex, seedLibrary.Size()));
    if (remaining)
        return remaining;
    ReleaseSeedShaders();
    if (seedStatistics.created && !seedingReported) {
        LOG_INFO("Seeded %zu PSO(s): %zu built, %zu from the pipeline cache\n", seedStatistics.created,
                 seedStatistics.created - seedStatistics.fromCache, seedStatistics.fromCache);
        seedingReported = true;
    }
    if (seedSkipped) {
        LOG_INFO("Skipped %zu stale/unsupported PSO seed record(s)\n", seedSkipped);
        seedSkipped = 0;
    }
    if (!seedRehash.empty()) {
        LOG_INFO("Rehashed %zu PSO record(s)\n", seedRehash.size());
        for (auto& [oldKey, newKey] : seedRehash)
            userLibrary.Rekey(oldKey, newKey);
        seedRehash.clear();
        // Moves the index to the end, so that records which changed place through the rekeying are
        // not visited again. The removal below does the same for a library that has shrunk.
        seedUserIndex = userLibrary.Size();
    }
    if (!seedDiscard.empty()) {
        LOG_INFO("Discarded %zu stale/unsupported PSO record(s)\n", seedDiscard.size());
        for (uint64_t key : seedDiscard)
            userLibrary.Remove(key);
        seedDiscard.clear();
        seedUserIndex = userLibrary.Size();
    }
    return 0;
}

// ---------------------------------------------------------------------------------
// Snapshots

void RenderDevice::RequestRawSnapshot(VulkanTexture* texture, const char* name)
{
    if (!texture || !name || !IsRecording())
        return;
    // A result of 0 means that the format cannot be read back, and no buffer is created for it.
    const uint32_t bytesPerTexel = GetReadableBytesPerPixel(VkFormat(texture->ViewFormat));
    if (bytesPerTexel == 0) {
        LOG_ERROR("Unsupported render target format 0x%x\n", texture->ViewFormat);
        return;
    }
    // Vulkan copies images to buffers only from single-sample images, so this is refused before
    // anything is allocated.
    if (texture->SampleCount > 1) {
        LOG_WARN("Cannot snapshot a multisampled render target\n");
        return;
    }
    // The first cast makes the product 64 bits wide. A 1920 by 1080 target with 4 bytes per texel
    // needs 8294400 bytes, with no padding between rows.
    const uint64_t size = uint64_t(texture->width) * texture->height * bytesPerTexel;
    auto info = VkInit<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = size;
    info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    Allocation* allocation = nullptr;
    if (allocator.CreateBuffer(info, MemoryUsage::Auto, kAllocationHostRandom | kAllocationMapped, &buffer,
                               &allocation) != VK_SUCCESS) {
        LOG_ERROR("Failed to allocate a %llu bytes host buffer\n", (unsigned long long)size);
        return;
    }
    // A clear still waiting for a draw has to take effect first, or the copy would show the old
    // contents. The pass is ended after it because neither the barrier nor the copy is allowed
    // inside one.
    FlushPendingClear();
    EndRenderPass();
    const VkImageLayout former = VkImageLayout(texture->layout);
    TransitionImage(texture, former, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                    VK_ACCESS_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT);
    VkBufferImageCopy region = {};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {texture->width, texture->height, 1};
    vkCmdCopyImageToBuffer(currentCommandBuffer, texture->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1,
                           &region);
    // The texture goes back to the layout it had, so the code around the request sees no change.
    // UNDEFINED is left out because Vulkan does not allow a transition into it; such a texture
    // stays in the transfer layout.
    if (former != VK_IMAGE_LAYOUT_UNDEFINED)
        TransitionImage(texture, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, former, VK_PIPELINE_STAGE_TRANSFER_BIT,
                        VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                        VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
    // The two lists run in parallel: entry i of the buffers belongs to entry i of the files, so
    // they have to grow and be cleared together.
    rawSnapshotBuffers.emplace_back(buffer, allocation);
    rawSnapshotFiles.emplace_back(MakeRawSnapshotPath(name, texture->width, texture->height, texture->ViewFormat),
                                  size);
}

void RenderDevice::WriteSnapshot()
{
    if (rawSnapshotBuffers.empty() && snapshotRequests.empty())
        return;
    // The copies must have finished on the GPU before their buffers are read and destroyed.
    WaitIdle();
    for (size_t i = 0; i < rawSnapshotBuffers.size(); ++i) {
        auto& [buffer, allocation] = rawSnapshotBuffers[i];
        const auto& [path, size] = rawSnapshotFiles[i];
        void* mapped = nullptr;
        if (allocator.Map(allocation, &mapped) == VK_SUCCESS) {
            // Makes the GPU's writes visible to the CPU where the memory is not host coherent.
            allocator.Invalidate(allocation, 0, size);
            if (WriteSnapshotFile(path, nullptr, 0, mapped, size))
                LOG_INFO("Wrote render target snapshot '%s'\n", path.c_str());
            else
                LOG_ERROR("Failed to open '%s' for writing\n", path.c_str());
            allocator.Unmap(allocation);
        }
        // The buffer is released even when mapping or writing failed, so a failed snapshot is not
        // tried again.
        allocator.DestroyBuffer(buffer, allocation);
    }
    rawSnapshotBuffers.clear();
    rawSnapshotFiles.clear();
    // The requests are moved out and the member list is emptied before they are handled, so the
    // loop runs over a list of its own.
    std::vector<SnapshotRequest> requests = std::move(snapshotRequests);
    snapshotRequests.clear();
    for (const SnapshotRequest& r : requests) {
        std::vector<uint8_t> bytes;
        if (!r.texture || !ReadRenderTargetPixels(r.texture, bytes))
            continue;
        // TGA stores its pixels in blue, green, red, alpha order, so this format can be written
        // unchanged behind the 18-byte header. Other formats go out as raw bytes without a header.
        const bool tga = r.texture->ViewFormat == VK_FORMAT_B8G8R8A8_UNORM;
        const std::string path = MakeSnapshotFileName(r.fileName.c_str()) + (tga ? ".tga" : ".raw");
        uint8_t header[18];
        BuildTgaHeader(header, r.texture->width, r.texture->height);
        if (WriteSnapshotFile(path, tga ? header : nullptr, tga ? 18 : 0, bytes.data(), bytes.size()))
            LOG_INFO("Dumped render target (%ux%u, %u bytes/texel) to '%s'\n", r.texture->width, r.texture->height,
                     GetReadableBytesPerPixel(VkFormat(r.texture->ViewFormat)), path.c_str());
        else
            LOG_ERROR("Failed to open '%s' for writing\n", path.c_str());
    }
}
