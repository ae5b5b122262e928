/*
 * Declares the renderer's front door to Vulkan: plain records for textures, buffers and finished
 * frames, and the class that creates, records, submits and retires them. Settings marked "before
 * Init" have to be in place first; after that the main thread records commands, and each frame's
 * work leaves it as a SubmitPacket tagged with a 64-bit serial. Packets pass through queues
 * guarded by submitMutex, and the serials tell when the GPU no longer needs a frame's resources.
 * Replaced objects travel in deletion lists for the same reason. Much of the private state mirrors
 * what the current command buffer already contains.
 */
#pragma once
// The Vulkan render device: the one backend object of the renderer. It owns the
// instance, the chosen GPU and its logical device, the memory allocator, three frame
// slots, the swapchain with its offscreen backbuffer, buffers, textures and render
// target images, and the submission thread that submits and presents each frame.
//
// Resource and recording operations run on the main thread; the submission thread
// touches only what a frame packet hands it.

#include "render/vulkan/bitmap.h"
#include "render/vulkan/device_choice.h"
#include "render/vulkan/draw_batcher.h"
#include "render/vulkan/gamma_ramp_pass.h"
#include "render/vulkan/memory_allocator.h"
#include "render/vulkan/pipeline_cache_file.h"
#include "render/vulkan/pso_factory.h"
#include "render/vulkan/pso_library.h"
#include "render/vulkan/render_pass_manager.h"
#include "render/vulkan/resource_binder.h"
#include "render/vulkan/sampler_heap_manager.h"
#include "render/vulkan/vertex_layout.h"
#include "render/vulkan/swapchain_choice.h"
#include "render/vulkan/vulkan_api.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct SDL_Window;

// Switches set by the command-line options of the device.
extern bool gVkEnableValidationLayer; // -vk_enable_validation_layer
extern bool gNoDrawBatching;          // -nodrawbatching
extern bool gVkAutoBufferPlacement;   // -vk_auto_buffer_placement

// Validation messages reported through the device's callback since start (error
// severity only); the device tests check that it stays 0.
uint32_t GetValidationErrorCount();

// Each kind of buffer has its placement reported once a process; tests that read the
// report of a bring-up forget the kinds that earlier devices of their process reported.
void ResetBufferPlacementReportsForTests();

// Turns 8-byte half-float RGBA texels into 4-byte BGRA, each channel clamped to 0..1.
void ConvertRgba16fToBgra8(std::vector<uint8_t>& bytes);

// Plain record without a destructor: dropping it releases neither the image, the view nor the
// allocation. DeletionList::ImageEntry has a field for each of the three.
struct VulkanTexture {
    VkImage image = VK_NULL_HANDLE;
    Allocation* allocation = nullptr;
    VkImageView ImageView = VK_NULL_HANDLE;
    // Holds a VkImageLayout value as a plain integer. In Vulkan a transition out of
    // VK_IMAGE_LAYOUT_UNDEFINED may discard the image's contents, so this has to match the real
    // layout before contents worth keeping are transitioned.
    uint32_t layout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The device's nextTextureId counter starts at 1, so the default 0 differs from the first
    // number it can give.
    uint64_t id = 0;
    // A VkFormat value, unlike BackbufferDesc::format, which uses the renderer's own VF_
    // numbering. The two cannot be compared directly.
    uint32_t ViewFormat = VK_FORMAT_UNDEFINED;
    uint32_t SampleCount = 1;
    uint32_t NumMipmap = 1;
    uint32_t layerCount = 1;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 1; // slices of a volume
    uint8_t flags = 0;
    // The bitmap's face size before its mip count was adjusted; UINT64_MAX: the record's own.
    uint64_t sourceFaceSize = UINT64_MAX;
};

// What format means depends on kind, and it changes again in VulkanBuffer: an index buffer with
// 2-byte indices has format 2 here, but VK_INDEX_TYPE_UINT16, which is the value 0, in the buffer
// record.
struct BufferDesc {
    uint32_t kind = 0; // 1 vertex buffer, 2 index buffer
    uint32_t size = 0;
    uint32_t format = 0; // vertex: stride; index: bytes per index
    uint8_t flags = 0;   // bit 0 dynamic
};

// One logical buffer that may be backed by several device buffers. The sizes of copies and dirty
// are literal 3s equal to RenderDevice::kNumFrameSlots, so a change to that constant needs a look
// here too.
struct VulkanBuffer {
    struct Copy {
        VkBuffer buffer = VK_NULL_HANDLE;
        Allocation* allocation = nullptr;
    };
    // The defaults put start above end, so a fresh range covers nothing. They also suit growing by
    // minimum and maximum: merging the default with 16..48 gives min(0xFFFFFFFF, 16) = 16 and
    // max(0, 48) = 48.
    struct Range {
        uint32_t start = 0xFFFFFFFFu;
        uint32_t end = 0;
    };
    Copy copies[3];
    uint32_t copyCount = 0;
    uint32_t ByteSize = 0;
    uint32_t format = 0; // vertex: stride; index: VkIndexType
    // Ordinary host memory held by value, so it goes away with the record, while the handles in
    // copies need an explicit release.
    std::vector<uint8_t> shadow;
    // There is one lock range per buffer, so the record cannot keep two separate open locks apart.
    Range lockRange;
    // One range for each entry of copies, since each copy can lag behind the newest data by a
    // different amount.
    Range dirty[3];
    uint8_t transient = 0;
    uint64_t lastTransientSerial = 0;
    uint64_t ringSerial = 0;
    // A place inside someone else's buffer: no Allocation is stored beside it, unlike in Copy, so
    // it must not be freed through this record.
    VkBuffer ringBuffer = VK_NULL_HANDLE;
    uint64_t ringOffset = 0;
};

// Raw handles waiting for destruction, because Vulkan forbids destroying an object while a pending
// command buffer still uses it. The list has no destructor that frees them, so discarding a filled
// list leaks its objects, and running two copies of one list would destroy them twice.
struct DeletionList {
    struct BufferEntry {
        VkBuffer buffer;
        Allocation* allocation;
    };
    struct ImageEntry {
        VkImage image;
        Allocation* allocation;
        VkImageView view;
    };
    std::vector<BufferEntry> buffers;
    std::vector<ImageEntry> images;
    // Objects of one-off clears recorded outside the render pass manager.
    std::vector<VkFramebuffer> framebuffers;
    std::vector<VkRenderPass> renderPasses;
    // Has to name each vector of the struct. If a new kind of object is added and left out here, a
    // list holding nothing else would count as empty.
    bool Empty() const { return buffers.empty() && images.empty() && framebuffers.empty() && renderPasses.empty(); }
};

// Carries the frame's values by value, such as the backbuffer's image and size, so the submission
// thread does not have to read main-thread fields that may already belong to the next frame.
struct SubmitPacket {
    uint64_t serial = 0;
    uint32_t frameSlot = 0;
    // Room for three command buffers; commandBufferCount tells how many entries are filled and
    // must not exceed 3.
    VkCommandBuffer commandBuffers[3] = {};
    uint32_t commandBufferCount = 0;
    bool usePresentPass = false;
    VkImage backbufferImage = VK_NULL_HANDLE;
    uint32_t backbufferWidth = 0;
    uint32_t backbufferHeight = 0;
    bool hdrMetadataPending = false;
    // Vulkan identifies a structure by its sType, so it is set here at initialisation. The values
    // mean something once hdrMetadataPending is set.
    VkHdrMetadataEXT hdrMetadata = VkInit<VkHdrMetadataEXT>(VK_STRUCTURE_TYPE_HDR_METADATA_EXT);
    GammaPacketState gamma;
    // Stays with the packet, so these objects remain reachable for as long as the packet itself is
    // kept.
    DeletionList deletions;
};

struct BackbufferDesc {
    VulkanTexture* texture = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0; // VF_ number
};

// Zero-filled by default, so both strings start out empty and terminated.
struct AdapterInfo {
    // Vulkan's device name limit, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE, is also 256 with the
    // terminator, so a device name fits whole.
    char name[256] = {};
    char description[256] = {};
    uint32_t deviceId = 0;
    uint32_t subSystemId = 0;
    uint32_t revision = 0;
    uint32_t vendorId = 0;
    uint32_t driverVersion = 0;
};

class RenderDevice {
public:
    // Sizes frameSlots and slotSerials. A higher count lets the CPU run further ahead of the GPU,
    // at the price of another ring, indirect buffer and set of command pools for each slot.
    static constexpr uint32_t kNumFrameSlots = 3;
    static constexpr uint32_t kNumUploadContexts = 4;
    // 4 MiB. Each frame slot has a ring field of its own, so three slots of this size come to 12
    // MiB.
    static constexpr VkDeviceSize kTransientRingSize = 0x400000;
    // 0xA0000 is 655360 bytes, which is room for 32768 tightly packed VkDrawIndexedIndirectCommand
    // structures of 20 bytes.
    static constexpr VkDeviceSize kIndirectBufferSize = 0xA0000;

    RenderDevice();
    ~RenderDevice();
    RenderDevice(const RenderDevice&) = delete;
    RenderDevice& operator=(const RenderDevice&) = delete;

    // The window the swapchain presents to; set before Init (the system object's window).
    void SetWindow(SDL_Window* window) { sdlWindow = window; }
    // Call it after SetWindow and the folder setters, whose values are read from members rather
    // than passed as arguments.
    void Init();

    // Frames.
    void BeginFrame();
    void EndFrame();
    void AdvanceFrame();
    void WaitForSerial(uint64_t serial);
    void WaitIdle();
    void FlushAndWaitIdle();
    void SubmitUploadsAndWait();
    bool IsRecording() const { return (flags & kFlagRecording) != 0; }
    // Reads an atomic, so it can be called from either thread without taking submitMutex.
    bool IsDeviceLost() const { return deviceLost.load(); }
    uint64_t GetCurrentSerial() const { return currentSerial; }
    // Not const, unlike GetCurrentSerial: the retired and queued serials are guarded by
    // submitMutex, and a const method could not lock that member because it is not mutable.
    uint64_t GetLastRetiredSerial();
    uint64_t GetLastQueuedSerial();
    VkCommandBuffer GetCommandBuffer() const { return currentCommandBuffer; }

    // Swapchain and HDR output.
    bool ResizeBackbuffer(uint32_t width, uint32_t height);
    void RebuildSwapchain();
    void SetVSync(bool on);
    void SetHdrHighlights(float strength);
    void SetHdrPaperWhite(bool hdrOn, float nits);
    void SetHdrPeakLuminance(float nits);
    void PollHdrPeak();
    const BackbufferDesc& GetBackbuffer() const { return backbuffer; }
    // The handle is replaced when the swapchain is rebuilt, so callers should ask again rather
    // than keep it.
    VkSwapchainKHR GetSwapchain() const { return swapchain; }
    VkFormat GetSwapchainFormat() const { return swapchainFormat; }
    // The driver may create more images than were asked for, so this number is independent of
    // kNumFrameSlots and must not be used to index frame slots.
    uint32_t GetSwapchainImageCount() const { return uint32_t(swapchainImages.size()); }
    uint32_t GetSwapchainRebuildCount() const { return swapchainRebuildCount; }
    uint64_t GetPresentedFrameCount() const { return presentedFrames.load(); }
    const HdrOutput& GetHdrOutput() const { return hdrOutput; }
    const HdrSettings& GetHdrSettings() const { return hdr; }
    // Tells what was asked for, while IsHdrOutputAvailable tells what the surface offers; one can
    // be true without the other.
    bool IsHdrRequested() const { return (flags & kFlagHdrRequested) != 0; }
    // Whether the display's surface offers HDR output.
    bool IsHdrOutputAvailable() const { return (hdrFlags & 2) != 0; }
    // Fault injection for tests: the next n swapchain creations fail.
    uint32_t failSwapchainCreations = 0;

    // Formats and reports.
    bool InitFormatCaps();
    // Valid numbers are 0 to 62. A larger one yields 0, so an unknown format looks like one
    // without capabilities and does not read past the table.
    uint8_t GetFormatCaps(uint32_t vfFormat) const { return vfFormat < 63 ? formatCaps[vfFormat] : 0; }
    // Bit 1 of the capability byte stands for blending: a byte of 3 passes the test, a byte of 1
    // does not.
    bool IsFormatBlendable(uint32_t vfFormat) const { return (GetFormatCaps(vfFormat) & 2) != 0; }
    uint32_t GetVertexFormatMask() const { return vertexFormatMask; }
    bool GetAdapterInfo(uint32_t index, AdapterInfo* info);
    void ReportBufferPlacement(Allocation* allocation, const char* label);
    const DeviceCapabilities& GetCapabilities() const { return capabilities; }
    bool IsDrawBatching() const { return drawBatching; }
    bool IsMultiDrawIndirect() const { return multiDrawIndirect; }
    VulkanAllocator& GetAllocator() { return allocator; }
    VkDevice GetDevice() const { return device; }
    // Relies on the graphics queue being entry 0 of queues. Before any queue is recorded it
    // returns UINT32_MAX, which is not a valid family index.
    uint32_t GetGraphicsQueueFamily() const { return queues.empty() ? UINT32_MAX : queues[0].family; }

    // Buffers.
    VulkanBuffer* CreateBuffer(const BufferDesc& desc);
    void DestroyBuffer(VulkanBuffer* buffer);
    void* LockBuffer(VulkanBuffer* buffer, uint32_t offset, uint32_t length, bool transient);
    void UnlockBuffer(VulkanBuffer* buffer);
    // Slots run from 0 to 15, the size of vertexSlots.
    void SetVertexBuffer(VulkanBuffer* buffer, uint32_t slot, uint32_t stride, uint32_t offset);
    void SetIndexBuffer(VulkanBuffer* buffer);
    // The device buffer and offset a buffer resolves to for drawing now.
    bool ResolveBuffer(VulkanBuffer* buffer, uint32_t offset, VkBuffer* out, VkDeviceSize* outOffset);
    // The slot is not checked here, so it must be below kNumFrameSlots.
    VkBuffer GetTransientRing(uint32_t slot) const { return frameSlots[slot].ring.buffer; }
    VkDeviceSize GetTransientRingUsage(uint32_t slot) const { return frameSlots[slot].ring.used; }
    uint32_t GetFrameSlot() const { return frameSlot; }
    // Counts the two lists still held by the device. Deletions already moved into a submit packet
    // are not included.
    size_t GetPendingBufferDeletions() const { return currentDeletions.buffers.size() + nextDeletions.buffers.size(); }

    // Textures.
    VulkanTexture* CreateTexture(Bitmap* bitmap);
    bool UploadTexture(Bitmap* bitmap);
    void GenerateMips(Bitmap* bitmap);
    void GenerateMipsNow(Bitmap* bitmap);
    void DestroyTexture(VulkanTexture* texture);
    VulkanTexture* GetRenderTargetTexture(Bitmap* bitmap);
    void TransitionImage(VulkanTexture* texture, VkImageLayout newLayout);
    // For callers that know the exact source and destination accesses. Passing
    // VK_IMAGE_LAYOUT_UNDEFINED as the old layout allows the driver to drop the contents, so use
    // it only when the image will be fully overwritten.
    void TransitionImage(VulkanTexture* texture, VkImageLayout oldLayout, VkImageLayout newLayout,
                         VkPipelineStageFlags srcStages, VkAccessFlags srcAccess, VkPipelineStageFlags dstStages,
                         VkAccessFlags dstAccess);
    // An upload context holds two command buffers, so which selects 0 or 1.
    VkCommandBuffer GetUploadCommandBuffer(uint32_t which);
    // Points at a member of the device: it is not null, and the caller must not destroy it.
    VulkanTexture* GetDefaultTexture() { return &defaultTexture; }
    // Binds a bitmap's texture to a texture slot of the resource binder.
    void BindTexture(Bitmap* bitmap, uint32_t slot);

    // Render targets, clears, copies and read-back.
    VulkanTexture* CreateTargetImage(uint32_t width, uint32_t height, uint32_t format, uint32_t multisampleType);
    // Colour slots run from 0 to 7, the size of colourTargets.
    void SetRenderTarget(VulkanTexture* texture, uint32_t slot);
    void SetDepthStencilTarget(VulkanTexture* texture);
    // A clear can be held in pendingClear instead of being recorded at once. Code that needs the
    // cleared contents in the image therefore has to consider FlushPendingClear first.
    void Clear(uint32_t colour, float depth, uint32_t stencil, bool clearColour, bool clearDepth, bool clearStencil);
    void FlushPendingClear();
    bool HasPendingClear() const { return pendingClear.pending != 0; }
    uint8_t GetPendingClearMask() const;
    void ClearRenderTarget(VulkanTexture* texture, uint32_t colour, const VkRect2D* rect);
    void CopyTextureToRenderTarget(VulkanTexture* source, VulkanTexture* destination);
    // Copies a render target's texture into mip level `level` of the texture of the
    // bitmap attached to it (the render target hands over both textures).
    void CopyRenderTargetToTexture(VulkanTexture* targetTexture, VulkanTexture* bitmapTexture, uint32_t level);
    void fillRenderTargetRegion(VulkanTexture* texture, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                const float colour[4]);
    bool ReadRenderTargetPixels(VulkanTexture* texture, std::vector<uint8_t>& bytes);
    bool ReadBackbufferPixels(std::vector<uint8_t>& bytes, uint32_t* width, uint32_t* height, uint32_t* format);
    void RequestSnapshot(VulkanTexture* texture, const char* fileName);
    // A null texture counts as not multisampled.
    bool IsMultisampled(const VulkanTexture* texture) const { return texture && texture->SampleCount > 1; }
    void SetRenderTargetFlag(bool bit) { renderTargetFlag = bit; }
    bool GetRenderTargetFlag() const { return renderTargetFlag; }

    // Vertex layouts, shaders and draw state (render_device_draw.cpp).
    VertexLayout* CreateVertexLayout(const VertexElement* elements, bool packed);
    void DestroyVertexLayout(VertexLayout* layout);
    // The range check comes first because shifting a 32-bit value by 32 or more is undefined. With
    // a mask of binary 1010, type 3 gives 1010 >> 3 = 1 and is supported, while type 2 gives 10,
    // whose lowest bit is 0.
    bool IsVertexTypeSupported(uint32_t type) const { return type < 32 && (vertexFormatMask >> type & 1) != 0; }
    VulkanShader* CreateShader(uint64_t codeSize, const void* code, const ShaderReflection* reflection,
                               uint64_t hashcode);
    void DestroyShader(VulkanShader* shader);
    void SetVertexLayout(VertexLayout* layout);
    void SetVertexShader(VulkanShader* shader);
    void SetPixelShader(VulkanShader* shader);
    void SetAlphaBlendEnable(bool on);
    void SetSrcBlend(uint32_t factor);
    void SetDestBlend(uint32_t factor);
    void SetBlendOp(uint32_t op);
    uint32_t SetColorWriteMask(bool red, bool green, bool blue, bool alpha);
    void SetCullMode(uint32_t mode);
    void SetFillMode(uint32_t mode);
    void SetDepthTestEnable(bool on);
    void SetDepthWriteEnable(bool on);
    void SetDepthFunc(uint32_t func);
    void SetStencilEnable(bool on);
    void SetStencilFail(uint32_t op);
    void SetStencilZFail(uint32_t op);
    void SetStencilPass(uint32_t op);
    void SetStencilFunc(uint32_t func);
    void SetBackStencilFail(uint32_t op);
    void SetBackStencilZFail(uint32_t op);
    void SetBackStencilPass(uint32_t op);
    void SetBackStencilFunc(uint32_t func);
    void SetTwoSidedStencil(bool on);
    void SetStencilRef(uint32_t value);
    void SetStencilMask(uint32_t value);
    void SetStencilWriteMask(uint32_t value);
    void SetAlphaTestEnable(bool on);
    void SetAlphaFunc(uint32_t func);
    void SetSharedSpecialization(bool on);
    void SetAlphaRef(uint8_t value);
    void SetDrawTag(uint32_t tag);
    void SetClipPlane(uint32_t index, const float plane[4]);
    void SetClipPlaneEnable(uint32_t mask);
    void SetSampler(const SamplerKey& key, uint32_t slot);
    void SetShaderConstants(eShaderType stage, const float* data, uint32_t first, uint32_t count);
    // Overloads the version that takes a Bitmap. A bare nullptr fits both, so a call that unbinds
    // a slot has to cast it to one of the pointer types.
    void BindTexture(VulkanTexture* texture, uint32_t slot);
    void SetStreamSourceFrequency(uint32_t stream, uint32_t setting);
    // The default has zero width and height, whereas VkViewport requires a width above 0, so the
    // size must be filled in before use.
    struct Viewport {
        float x = 0, y = 0, width = 0, height = 0;
        float value = 0;
        uint8_t flags = 0;
        uint8_t noFlip = 0;
    };
    void SetViewport(const Viewport& viewport);
    void SetScissor(int32_t x, int32_t y, int32_t width, int32_t height);
    void SetGammaRamp(const uint16_t* ramp);
    GammaRampPass& GetGammaRampPass() { return gammaRampPass; }
    void InvalidatePipelineBinding();
    void BeginDebugLabel(const char* name);
    void EndDebugLabel();
    // Bit 0 pipeline description changed, 1 stencil values, 2 dynamic depth-stencil state,
    // 3 two-sided stencil.
    uint8_t GetStateFlags() const { return stateFlags; }
    // Returns the live array of 14 values, 56 bytes, and not a snapshot: later state changes show
    // through the pointer.
    const uint32_t* GetDrawConstants() const { return drawConstants; }

    // Drawing.
    void DrawPrimitive(uint32_t topology, uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex);
    // The last argument counts primitives, whereas DrawPrimitive counts vertices: twelve separate
    // triangles are 12 here and 36 there.
    void DrawIndexedPrimitive(uint32_t topology, int32_t baseVertex, uint32_t minIndex, uint32_t vertexCount,
                              uint32_t startIndex, uint32_t primitiveCount);
    void SubmitIndexedDraw(const IndexedDrawCommand& command);
    void EndRenderPass();
    // What the draw path recorded since start (tests and statistics).
    struct DrawStatistics {
        uint64_t indexedDraws = 0;
        uint64_t indirectDraws = 0;
        uint64_t draws = 0;
        uint64_t renderPassesBegun = 0;
        uint64_t clearLoadPasses = 0;
        IndexedDrawCommand lastIndexed{};
        uint32_t lastIndirectCount = 0;
    };
    const DrawStatistics& GetDrawStatistics() const { return drawStatistics; }
    // Benchmarks compare both modes on one device; takes effect at the next frame.
    void SetDrawBatching(bool on);
    PsoFactory& GetPsoFactory() { return psoFactory; }
    ResourceBinder& GetResourceBinder() { return resourceBinder; }
    SamplerHeap& GetSamplerHeap() { return samplerHeap; }
    RenderPassManager& GetRenderPassManager() { return renderPassManager; }

    // Pipeline library and cache files.
    // The folder of "pso_cache.bin" and the user "pso_library.bin" (the cache folder of the
    // active save folder); empty: nothing is loaded or saved. Set before Init.
    void SetPipelineCacheFolder(const std::string& folder) { pipelineCacheFolder = folder; }
    // The folder of the read-only seed library (default "ruvane_data"). Set before Init.
    void SetSeedLibraryFolder(const std::string& folder) { seedLibraryFolder = folder; }
    void SavePipelineCache();
    void SavePsoLibrary();
    // Seeding can be spread over several calls: seedUserIndex and seedSeedIndex are members, so
    // the position in both libraries outlives a call.
    size_t SeedPipelines(size_t budget);
    // Pipelines that seeding has created so far, and how many of them the driver took
    // from the pipeline cache.
    struct SeedStatistics {
        size_t created = 0;
        size_t fromCache = 0;
    };
    const SeedStatistics& GetSeedStatistics() const { return seedStatistics; }
    // Builds the cache folder when no folder was set: the save folder it returns (empty
    // when unknown) + "cache". Set before Init (the render module passes the file service's).
    void SetSaveFolderSource(std::function<std::string()> source) { saveFolderSource = std::move(source); }
    const std::string& GetPipelineCachePath() const { return pipelineCachePath; }
    const std::string& GetUserLibraryPath() const { return userLibraryPath; }
    const PsoLibrary& GetUserLibrary() const { return userLibrary; }
    const PsoLibrary& GetSeedLibrary() const { return seedLibrary; }
    size_t GetPipelineCacheBytesLoaded() const { return pipelineCacheLastSize; }

    // Snapshots.
    void RequestRawSnapshot(VulkanTexture* texture, const char* name);
    void WriteSnapshot();

    // Static because Vulkan calls it through a plain function pointer without an object; user
    // carries whatever pointer was registered. It runs on the thread whose Vulkan call caused the
    // message, which may be the submission thread, so anything it touches must tolerate both
    // threads.
    static VkBool32 VKAPI_PTR OnValidationMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                  VkDebugUtilsMessageTypeFlagsEXT types,
                                                  const VkDebugUtilsMessengerCallbackDataEXT* data, void* user);

private:
    // Bits of the flags member. Bit 7 is the highest that fits in its uint8_t. The byte is not
    // atomic, and setting one bit rewrites all eight, so a change from a second thread could lose
    // another flag.
    enum : uint8_t {
        kFlagRecording = 1u << 2,
        kFlagRebuildSwapchain = 1u << 3,
        kFlagVSync = 1u << 4,
        kFlagClearBackbuffer = 1u << 5,
        kFlagHdrRequested = 1u << 6,
        kFlagSwapchainColorspace = 1u << 7,
    };
    // A buffer with its host address. used is a byte count from the start of the buffer, and the
    // space beyond it is still free.
    struct MappedBuffer {
        VkBuffer buffer = VK_NULL_HANDLE;
        Allocation* allocation = nullptr;
        uint8_t* mapped = nullptr;
        VkDeviceSize used = 0;
    };
    // What one frame needs for itself. A slot cannot be reused until its fence has signalled:
    // until then the GPU may still read the ring and indirect buffers, and Vulkan forbids
    // resetting a pool whose command buffers are pending.
    struct FrameSlot {
        VkFence fence = VK_NULL_HANDLE;
        VkSemaphore acquireSemaphore = VK_NULL_HANDLE;
        VkCommandPool framePool = VK_NULL_HANDLE;
        VkCommandBuffer frameCommandBuffer = VK_NULL_HANDLE;
        // Separate from framePool because Vulkan requires outside synchronisation for a command
        // pool. Two pools let two threads record at the same time without a lock.
        VkCommandPool presentPool = VK_NULL_HANDLE;
        VkCommandBuffer presentCommandBuffer = VK_NULL_HANDLE;
        MappedBuffer ring;
        MappedBuffer indirect;
    };
    // begun runs parallel to commandBuffers: a buffer that was not begun has nothing to end or
    // submit.
    struct UploadContext {
        VkCommandPool pool = VK_NULL_HANDLE;
        VkCommandBuffer commandBuffers[2] = {};
        bool begun[2] = {};
        uint64_t serial = 0;
    };
    // Keeps the targets next to the values, so the clear still names its own images after other
    // targets are bound. The pointers do not own the textures, so a texture must not be freed
    // while it is named here.
    struct PendingClear {
        uint8_t pending = 0;
        uint8_t clearColour = 0, clearDepth = 0, clearStencil = 0;
        float colour[4] = {};
        float depth = 0;
        uint32_t stencil = 0;
        VulkanTexture* colourTargets[8] = {};
        VulkanTexture* depthTarget = nullptr;
    };
    // Holds the requested buffer and offset beside the device buffer they resolve to. The resolved
    // pair can change while the request stays the same, since a logical buffer may have several
    // copies or sit in a ring.
    struct VertexSlot {
        VulkanBuffer* buffer = nullptr;
        uint32_t offset = 0;
        VkBuffer resolved = VK_NULL_HANDLE;
        VkDeviceSize resolvedOffset = 0;
    };
    struct HostBufferDump {
        VkBuffer buffer;
        Allocation* allocation;
    };

    // Bring-up (instance, device).
    bool createVulkanInstance();
    bool selectPhysicalDevice();
    bool createDevice();
    PhysicalDeviceRecord ReadDeviceRecord(VkPhysicalDevice physical);
    void CreateDefaultTexture();
    void CreateDefaultTextureOfKind(VulkanTexture& texture, VkImageViewType viewType);
    void CreateMappedBuffer(MappedBuffer& b, VkDeviceSize size, VkBufferUsageFlags usage, const char* label);

    // Submission.
    void SubmissionThread();
    void SubmitAndPresent(SubmitPacket& packet);
    // Called with submitMutex held through lock. Taking the lock by reference lets the method
    // release it during a wait, so callers should check guarded state again afterwards.
    void RetireOldestFrame(std::unique_lock<std::mutex>& lock);
    void RunDeletionList(DeletionList& list);
    // Returns a reference to a list, so callers append to the list itself. Use the reference
    // straight away, as the choice may differ at the next call.
    DeletionList& ChooseDeletionList();

    // Swapchain.
    bool createSwapchain();
    bool CreateBackbuffer(VkFormat format, uint32_t width, uint32_t height);
    void DestroySwapchain();
    void ClearFramebufferCache();
    void UpdateHdrPeak();
    void UpdateHdrOutput();

    // Recording helpers.
    void EndActiveRenderPass() { EndRenderPass(); }
    // Draws gathered in a batch are not yet in the command buffer. Commands that must follow them,
    // such as a barrier or the end of the pass, need this call first or the order changes.
    void FlushDrawBatch();
    void InitDrawPath();
    void ShutdownDrawPath();
    void BeginFrameRecording();
    // On false the state for the draw is incomplete, and the draw must not be recorded.
    bool prepareDrawCall(uint32_t topology);
    void LoadPipelineCaches();
    bool CreatePipelineFromRecord(const PsoRecord& record, uint64_t* newKey);
    VulkanShader* GetSeedShader(uint64_t hashcode, bool vertex);
    void ReleaseSeedShaders();
    void RecordDynamicState();
    void FlushDynamicCopy(VulkanBuffer* buffer, uint32_t copy);
    VkImageView CreateView(VkImage image, VkImageViewType type, VkFormat format, VkImageAspectFlags aspect,
                           uint32_t levels, uint32_t layers);
    // Hands back a command pool through the pointer along with the command buffer. Both have to go
    // to EndOneOffCommands, which takes them by value.
    VkCommandBuffer BeginOneOffCommands(VkCommandPool* pool);
    void EndOneOffCommands(VkCommandPool pool, VkCommandBuffer cmd);
    void ClearRectangle(VulkanTexture* texture, const VkClearColorValue& value, const VkRect2D& rect);
    void ExecuteClearOutsidePass(const PendingClear& clear);
    void RecordMipChain(VkCommandBuffer cmd, VulkanTexture* texture, uint32_t faces);

    SDL_Window* sdlWindow = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    // The raw handles have no destructors, and members are destroyed after the body of
    // ~RenderDevice. Everything made from this device therefore has to be released before the body
    // destroys the device.
    VkDevice device = VK_NULL_HANDLE;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    VulkanAllocator allocator;
    VkPipelineCache pipelineCache = VK_NULL_HANDLE;

    // Holds pointers, not strings, so the text has to outlive the list. A name taken from an entry
    // of availableInstanceExtensions would dangle once that vector reallocates.
    std::vector<const char*> instanceExtensions;
    std::vector<const char*> instanceLayers;
    std::vector<VkExtensionProperties> availableInstanceExtensions;
    std::vector<VkPhysicalDevice> physicalDevices;
    std::vector<const char*> deviceExtensions;
    bool debugUtilsEnabled = false;
    VkPhysicalDeviceProperties2 deviceProperties = VkInit<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
    int physicalDeviceIndex = -1;
    DeviceCapabilities capabilities;
    // These commands belong to Vulkan's extended dynamic state and have to be looked up at run
    // time. They stay null where that is not done, so check before calling.
    PFN_vkCmdSetCullMode pfnSetCullMode = nullptr;
    PFN_vkCmdSetDepthTestEnable pfnSetDepthTestEnable = nullptr;
    PFN_vkCmdSetDepthWriteEnable pfnSetDepthWriteEnable = nullptr;
    PFN_vkCmdSetDepthCompareOp pfnSetDepthCompareOp = nullptr;
    PFN_vkCmdSetStencilTestEnable pfnSetStencilTestEnable = nullptr;
    PFN_vkCmdSetStencilOp pfnSetStencilOp = nullptr;
    struct QueueRecord {
        uint32_t family = UINT32_MAX;
        uint32_t index = UINT32_MAX;
        VkQueue queue = VK_NULL_HANDLE;
    };
    std::vector<QueueRecord> queues;

    FrameSlot frameSlots[kNumFrameSlots];
    UploadContext uploadContexts[kNumUploadContexts];
    uint32_t currentUploadContext = 0;
    // Three kinds are needed because the view bound to a shader must match the dimension the
    // shader declares: a 2D view cannot stand in for a volume or a cube.
    VulkanTexture defaultTexture;       // 2D
    VulkanTexture defaultVolumeTexture; // 3D
    VulkanTexture defaultCubeTexture;
    // The size is repeated as the literal 63 in GetFormatCaps; change both together.
    uint8_t formatCaps[63] = {};
    uint32_t vertexFormatMask = 0;
    bool drawBatching = false;
    bool multiDrawIndirect = false;

    // Swapchain state.
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    VkFormat swapchainFormat = VK_FORMAT_UNDEFINED;
    VkColorSpaceKHR swapchainColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    // The images belong to the swapchain and vanish with it, so they must not be destroyed one by
    // one. The views beside them were created separately and have to be destroyed before the
    // swapchain.
    std::vector<VkImage> swapchainImages;
    std::vector<VkImageView> swapchainViews;
    std::vector<VkSemaphore> presentSemaphores;
    VulkanTexture* backbufferTexture = nullptr;
    BackbufferDesc backbuffer;
    uint8_t flags = 0;
    uint8_t hdrFlags = 0; // bit 0 hdr metadata enabled, bit 1 surface offers HDR
    HdrSettings hdr;
    HdrOutput hdrOutput;
    bool hdrMetadataPending = false;
    uint32_t swapchainRebuildCount = 0;
    bool swapchainMissing = false;

    // Submission state, guarded by submitMutex.
    std::mutex queueMutex; // every use of the graphics queue
    std::mutex submitMutex;
    // A condition variable can wake without cause, so each wait has to test the guarded state
    // again.
    std::condition_variable submitCondition;
    std::deque<SubmitPacket> submitQueue;
    std::deque<SubmitPacket> inFlight;
    uint64_t lastQueuedSerial = 0;
    // Trails lastQueuedSerial: with 7 queued and 5 retired, frames 6 and 7 are still unfinished.
    uint64_t lastRetiredSerial = 0;
    uint64_t waitTarget = 0;
    bool submitting = false;
    // Not atomic, so it must be set under submitMutex and followed by a notification. Otherwise
    // the thread could test it, miss the change and sleep on.
    bool stopThread = false;
    // These three are atomics because they are shared between the threads outside the lock.
    std::atomic<bool> rebuildRequested{false};
    std::atomic<bool> deviceLost{false};
    std::atomic<uint64_t> presentedFrames{0};
    // Has to be joined before the device goes away: destroying a std::thread that is still
    // joinable terminates the program.
    std::thread submissionThread;

    // Main-thread frame state.
    uint64_t serialCounter = 0;
    uint64_t currentSerial = 0;
    // The serial that last used each slot, which is the one to wait for before the slot's buffers
    // and pools are reused.
    uint64_t slotSerials[kNumFrameSlots] = {};
    uint64_t frameNumber = 0;
    uint32_t frameSlot = 0;
    VkCommandBuffer currentCommandBuffer = VK_NULL_HANDLE;
    std::vector<VkCommandBuffer> extraCommandBuffers;
    DeletionList currentDeletions;
    DeletionList nextDeletions;
    std::vector<HostBufferDump> hostBufferDumps;
    uint64_t nextTextureId = 1;

    // Bound state.
    VertexSlot vertexSlots[16];
    VulkanBuffer* indexBuffer = nullptr;
    VulkanTexture* colourTargets[8] = {};
    bool colourTargetBound[8] = {};
    VulkanTexture* depthTarget = nullptr;
    bool depthTargetBound = false;
    PendingClear pendingClear;
    bool renderTargetFlag = false;
    // Keeps a copy of the file name, so the caller's string may go away, but only a pointer to the
    // texture, which has to live until the request is handled.
    struct SnapshotRequest {
        VulkanTexture* texture;
        std::string fileName;
    };
    std::vector<SnapshotRequest> snapshotRequests;
    std::vector<std::pair<VkBuffer, Allocation*>> rawSnapshotBuffers;
    std::vector<std::pair<std::string, uint64_t>> rawSnapshotFiles;

    // Draw path state (render_device_draw.cpp).
    struct DrawPathSink;
    friend struct DrawPathSink;
    RenderPassManager renderPassManager;
    FramebufferCache framebufferCache;
    ResourceBinder resourceBinder;
    SamplerHeap samplerHeap;
    PsoFactory psoFactory;
    // A second factory, so that building pipelines from library records does not disturb the
    // description that psoFactory holds for the next draw.
    PsoFactory seedFactory;
    PsoLibrary userLibrary;
    PsoLibrary seedLibrary;
    GammaRampPass gammaRampPass;
    DrawBatcher drawBatcher;
    PipelineSaveSchedule saveSchedule;
    DrawStatistics drawStatistics;
    std::string pipelineCacheFolder;
    std::string seedLibraryFolder = "ruvane_data";
    std::string pipelineCachePath;
    std::string userLibraryPath;
    size_t pipelineCacheLastSize = 0;
    bool drawPathReady = false;
    uint8_t stateFlags = 0;
    VertexLayout* currentLayout = nullptr;
    uint32_t drawConstants[14] = {};
    // Starts as zeros, just like drawConstants, so a comparison alone would find no difference
    // before anything was pushed. constantsPushed tells that case apart.
    uint32_t pushedConstants[14] = {};
    bool constantsPushed = false;
    uint16_t samplerIndices[21] = {};
    uint8_t pushedSamplers[32] = {};
    uint32_t pushedSamplerCount = 0;
    // All four low bits set: one for each of red, green, blue and alpha.
    uint32_t colourWriteMask = 0xF;
    VkRenderPass activePass = VK_NULL_HANDLE;
    uint64_t lastPassKey = 0;
    VulkanTexture* passColour[8] = {};
    VulkanTexture* passDepth = nullptr;
    // The views, pass and size that currentFramebuffer was made for. A Vulkan framebuffer is fixed
    // to its views and size, so a change in any of them calls for another one.
    VkImageView framebufferViews[8] = {};
    uint32_t framebufferViewCount = 0;
    VkRenderPass framebufferPass = VK_NULL_HANDLE;
    uint32_t framebufferWidth = 0, framebufferHeight = 0;
    VkFramebuffer currentFramebuffer = VK_NULL_HANDLE;
    uint32_t activeSampleCount = 1;
    // From here on, the bound and recorded values describe the current command buffer. A new
    // command buffer inherits no bindings, so they have to be reset with it, or needed binds would
    // be skipped.
    VkPipeline boundPipeline = VK_NULL_HANDLE;
    VkDescriptorSet boundResourceSet = VK_NULL_HANDLE;
    // -1 matches no real count, so the first comparison always finds a difference.
    int32_t recordedVertexCount = -1;
    VkBuffer recordedBuffers[16] = {};
    VkDeviceSize recordedOffsets[16] = {};
    VkBuffer recordedIndexBuffer = VK_NULL_HANDLE;
    VkDeviceSize recordedIndexOffset = 0;
    // An impossible value is needed here because zero is VK_INDEX_TYPE_UINT16 and would look like
    // a 16-bit index buffer that is already bound.
    VkIndexType recordedIndexType = VK_INDEX_TYPE_MAX_ENUM;
    uint32_t nextInstanceCount = 1;
    // Matches no real topology, so the first draw counts as a change. lastPixelSpec uses the same
    // marker.
    uint32_t currentTopology = 0xFFFFFFFFu;
    uint32_t lastPixelSpec[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    bool inDraw = false;
    // What the caller asked for, kept apart from what is in effect, so that the wish survives
    // while it cannot be applied.
    bool depthTestRequested = false;
    bool depthWriteRequested = false;
    uint32_t openDebugLabels = 0;
    // The last prepareDrawCall succeeded and no draw input changed since.
    bool drawStateSettled = false;
    // Takes the topology alone because drawStateSettled already covers the other inputs of the
    // draw.
    bool JoinPreparedDraw(uint32_t topology);
    void ApplyDepthRequests();
    VkViewport viewport{};
    VkRect2D scissor{};
    bool viewportSet = false;
    // Starts true so that the first use does not rely on a viewport that no command buffer has
    // received.
    bool viewportDirty = true;
    float viewportValue = 0;
    // While false, the recorded values below mean nothing: a recordedCull of 0 is also the valid
    // VK_CULL_MODE_NONE, so comparing it could skip a command that is needed.
    bool dynamicRecorded = false;
    VkPipelineDepthStencilStateCreateInfo recordedDepthStencil{};
    VkCullModeFlags recordedCull = 0;
    // Shaders by hash code, so records that share one can reuse it. The map holds raw pointers,
    // and clearing it does not destroy the shaders.
    std::unordered_map<uint64_t, VulkanShader*> seedShaders;
    bool seedingInitialised = false;
    size_t seedUserIndex = 0, seedSeedIndex = 0, seedSkipped = 0;
    std::vector<std::pair<uint64_t, uint64_t>> seedRehash;
    std::vector<uint64_t> seedDiscard;
    SeedStatistics seedStatistics;
    bool seedingReported = false;
    std::function<std::string()> saveFolderSource;
};
