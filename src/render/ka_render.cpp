/*
 * Starts the renderer, runs its frames and stops it, and keeps the state these steps share: the
 * pool cursor, the bound targets, the default bitmaps, the registries and the vertex-layout cache.
 * Init carves the tables out of the memory named in the configuration; StartDevice then makes the
 * device, hands it to the texture and post-effect code and builds the resources that Resize later
 * releases and rebuilds. RenderFrame first settles a pending window resize, then runs the frame
 * graph between the context's begin and end of frame. Shutdown releases the users of the device
 * before the device itself.
 */
#include "render/ka_render.h"

#include "core/logger.h"
#include "filesystem/gs_file.h"
#include "render/draw_adapters.h"
#include "render/draw_list.h"
#include "render/file_collection_3d.h"
#include "render/frame_graph.h"
#include "render/gs_render.h"
#include "render/heightmap_renderer.h"
#include "render/hierarchy_node.h"
#include "render/instance_batch.h"
#include "render/object_pool.h"
#include "render/postfx/postfx_device.h"
#include "render/postfx/postfx_renderer.h"
#include "render/postfx/postfx_stack.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/render_buckets.h"
#include "render/render_context.h"
#include "render/render_core_device.h"
#include "render/render_instance.h"
#include "render/render_target.h"
#include "render/setup_node.h"
#include "render/state_cache.h"
#include "render/stream_buffer.h"
#include "render/text_renderer.h"
#include "render/vulkan/bitmap.h"
#include "render/vulkan/render_device.h"
#include "render/vulkan/vertex_layout.h"
#include "system/ka_sys.h"

#include <cstring>
#include <vector>

kaRender gKaRender;

namespace {

// The render pool cursor.
struct RenderPoolCursor {
    unsigned char* base = nullptr;
    unsigned char* next = nullptr;
    uint64_t capacity = 0;
    // Equals the distance from base to next; every carve has to move both by the same amount.
    uint64_t used = 0;
};
RenderPoolCursor gRenderPool;

// The bound render targets and the textures last handed to the device.
RenderTarget* gBoundTargets[kaRender::kNumTargetSlots] = {};
// Kept apart from the targets so that two targets sharing a texture do not cause a second device
// call.
VulkanTexture* gBoundColourTextures[kaRender::kNumTargetSlots] = {};
VulkanTexture* gBoundDepthTexture = nullptr;

// A 2 x 2 bitmap record followed by its pixels.
struct alignas(16) RenderDefaultBitmap {
    Bitmap record;
    // Four pixels of four bytes each.
    uint8_t pixels[16];
};
RenderDefaultBitmap gMissingBitmap{};
RenderDefaultBitmap gWhiteBitmap{};
constexpr uint64_t kMissingBitmapHashcode = 0xCDCDCDCD00000000ull;
constexpr uint64_t kWhiteBitmapHashcode = 0xDCDCDCDC00000000ull;
constexpr uint32_t kDefaultBitmapFormat = 31; // VF_SRGB_A8R8G8B8
constexpr uint32_t kDefaultBitmapCreateBits = 0x20;

// The vertex-layout cache.
struct CachedVertexLayout {
    VertexLayout* pLayout;
    uint32_t key;
};
CachedVertexLayout gCachedVertexLayout[kaRender::kMaxNumVertexLayout];
uint32_t gNumVertexLayout = 0;

// The window size a resize is waiting on, and how many more frames it must stay unchanged.
struct PendingResize {
    uint32_t width = 0;
    uint32_t height = 0;
    // Counted down by RenderFrame; a change of size sets it back to 3.
    int32_t stableFrames = 0;
};
PendingResize gPendingResize;

// A registry of render files: 24-byte links on a free list and 256 bucket heads.
struct RenderRegistry {
    struct Link {
        void* object;
        uint64_t key;
        Link* next;
    };
    static_assert(sizeof(Link) == 24);
    Link* freeHead = nullptr;
    Link* heads[256] = {};
    uint32_t capacity = 0;

    static uint64_t Bytes(uint32_t count) { return RenderPoolBlockSize(count, sizeof(Link)); }
    void Build(uint32_t count)
    {
        // The pool hands out zeroed memory, so object and key start empty and only the next links
        // need setting. With a count of 3 the chain is 0, 1, 2, null.
        auto* links = static_cast<Link*>(gKaRender.AllocatePool(Bytes(count)));
        for (uint32_t i = 0; i < count; ++i)
            links[i].next = i + 1 < count ? &links[i + 1] : nullptr;
        freeHead = count ? links : nullptr;
        std::memset(heads, 0, sizeof(heads));
        capacity = count;
    }
    void Clear()
    {
        // Only forgets the links. Their memory belongs to the render pool and is not given back
        // one block at a time.
        freeHead = nullptr;
        std::memset(heads, 0, sizeof(heads));
        capacity = 0;
    }
};
RenderRegistry gBitmapRegistry;
RenderRegistry gPrimitiveRegistry;

// The two reserved free lists of 8-byte nodes.
void* gReservedFreeLists[2] = {};

// The fixed pools of the module: 24-byte links and 8-byte payloads for the module slots.
constexpr uint32_t kModuleSlotBytes = 32;
ObjectPool<RenderInstance> gInstancePool;
ObjectPool<HierarchyNode> gHierarchyNodePool;
// The hardware-instancing batch that draws many copies of one primitive in one call.

RenderLight gDefaultLight = [] {
    RenderLight light;
    light.kind = 2;
    light.colour0 = {1, 1, 1, 0};
    light.colour1 = {0.2f, 0.2f, 0.2f, 1};
    light.colour2 = {0, 0, 0, 1};
    light.vector = {-1, -1, 0, 0};
    return light;
}();

void* RenderCarveModuleSlots(uint32_t count)
{
    // Links first, then the payloads; each link points at its payload.
    auto* block = static_cast<unsigned char*>(gKaRender.AllocatePool(RenderPoolBlockSize(count, kModuleSlotBytes)));
    struct SlotLink {
        void* object;
        void* self;
        void* next;
    };
    auto* links = reinterpret_cast<SlotLink*>(block);
    // A slot takes 32 bytes, 24 for its link and 8 for its payload. With 256 slots the payloads
    // start at byte 6144, and that of slot 2 is at byte 6160.
    unsigned char* payload = block + uint64_t(count) * sizeof(SlotLink);
    for (uint32_t i = 0; i < count; ++i) {
        links[i].object = payload + uint64_t(i) * 8;
        links[i].self = &links[i];
        links[i].next = i + 1 < count ? &links[i + 1] : nullptr;
    }
    return block;
}

// A carve of the pool that is linked but left as it was (the reserved free lists).
void* RenderCarveUnzeroed(uint64_t bytes)
{
    if (gRenderPool.used + bytes > gRenderPool.capacity)
        return gKaRender.AllocatePool(bytes); // reports the overflow
    void* block = gRenderPool.next;
    gRenderPool.next += bytes;
    gRenderPool.used += bytes;
    return block;
}

void* RenderBuildFreeList(uint32_t count)
{
    // A node is nothing but the pointer to the next one, so the list needs no other storage and
    // the loop writes every node the list uses.
    auto* nodes = static_cast<void**>(RenderCarveUnzeroed(RenderPoolBlockSize(count, 8)));
    for (uint32_t i = 0; i < count; ++i)
        nodes[i] = i + 1 < count ? &nodes[i + 1] : nullptr;
    return count ? nodes : nullptr;
}

void RenderFillDefaultBitmap(RenderDefaultBitmap& bitmap, uint64_t hashcode, const uint8_t pixel[4])
{
    Bitmap& record = bitmap.record;
    record.hashcode = hashcode;
    record.width = 2;
    record.height = 2;
    record.depth = 1;
    record.mipCount = 1;
    record.format = kDefaultBitmapFormat;
    record.flags = kDefaultBitmapCreateBits;
    // The same four bytes go into each of the 2 x 2 pixels, at offsets 0, 4, 8 and 12.
    for (int i = 0; i < 4; ++i)
        std::memcpy(bitmap.pixels + i * 4, pixel, 4);
}

// The CRC register of the vertex-layout keys: each byte enters the low byte, then eight
// shifts to the right with the polynomial of IEEE 802.3 in its normal form.
uint32_t RenderLayoutCrc(const uint8_t* bytes, size_t length)
{
    uint32_t value = 0x12F3E481u;
    for (size_t i = 0; i < length; ++i) {
        value ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            // The bit about to be shifted out decides whether the polynomial is mixed in, so it is
            // read before the shift.
            const bool out = value & 1;
            value >>= 1;
            if (out)
                value ^= 0x04C11DB7u;
        }
    }
    return value;
}

} // namespace

InstanceBatch gInstanceBatch;

// Fills in the table sizes but neither PoolMemory nor PoolSize. The size depends on these values,
// so call this before ComputePoolSize.
void kaRenderConfig::SetRenderServiceValues(uint32_t maxInstances, uint32_t maxHierNodes)
{
    NumBuckets = kNumRenderServiceBuckets;
    BucketTable = gRenderServiceBuckets;
    BucketSelector = SelectMaterialBucket;
    MaxNumLightGroups = 30;
    MaxNumMaterialGroups = 1000;
    MaxNumDrawItems = 15000;
    MaxNumGeometryGroups = 3600;
    // One count per slot array of the frame graph, in the order in which ComputePoolSize64 and the
    // graph index them.
    const uint32_t slots[7] = {154, 90, 500, 10000, 100, 50, 380};
    std::memcpy(FrameGraphSlots, slots, sizeof(slots));
    HashSize = 10000;
    MaxNumHashLinks = 10000;
    MaxNumConstantLayouts = 4;
    ShaderBinaryCache.MaxNumPS = 10000;
    ShaderBinaryCache.MaxNumVS = 10000;
    MaxNumContextRecords = 128;
    // Init carves these five in order, the last three after the instance and node pools are made.
    // At 32 bytes a slot the 3944 slots need 126208 bytes before any rounding by
    // RenderPoolBlockSize.
    const uint32_t moduleSlots[5] = {384, 256, 1000, 2048, 256};
    std::memcpy(ModuleSlots, moduleSlots, sizeof(moduleSlots));
    MaxNumInstances = maxInstances;
    MaxNumHierNodes = maxHierNodes;
    FreeListSizes[0] = 4096;
    FreeListSizes[1] = 4096;
    MaxNumPostFXEntries = 64;
    ExtraPoolBytes = 1228800;
    MaxNumPrimitiveLinks = 8000;
    MaxNumBitmapLinks = 2048;
    MaxNumDrawListLinks = 512;
}

uint32_t ComputeVertexLayoutKey(const VertexElement* elements, uint32_t count, bool variant)
{
    // Taken over the raw bytes of the elements, so their order counts as well as their values.
    const uint32_t key = RenderLayoutCrc(reinterpret_cast<const uint8_t*>(elements), size_t(count) * sizeof(VertexElement));
    // Inverting the key keeps the two variants of one element list apart in the cache: 0x12345678
    // becomes 0xEDCBA987.
    return variant ? ~key : key;
}

void ShaderConstantMap::Set(uint32_t index, const float* data, uint32_t numVectors) const
{
    // A register of -1 means the constant has no place in this shader, so the call does nothing.
    // The test also keeps -1 from being turned into a huge unsigned register number below.
    if (!registers || index >= kNumLogicalConstants || registers[index] == -1)
        return;
    if (RenderCoreDevice* core = GetCoreDevice())
        core->SetShaderConstants(stage == 0, data, uint32_t(registers[index]), numVectors);
}

kaRender::kaRender() : kaBase(kModuleRender) {}

kaRender::~kaRender() = default;

// ---------------------------------------------------------------------------------------------
// The render pool

uint64_t kaRender::ComputePoolSize64() const
{
    // Every row is exactly what Init carves for the configuration, in 64-bit arithmetic, so
    // that a pool of this size is used to the byte but for the spare bytes. The instances and
    // hierarchy nodes live in pools of their own and take nothing from it.
    const kaRenderConfig& c = config;
    // Each block that Init carves needs its row here with the same count and element size. A carve
    // added there without a row eats into the spare bytes and, once they are gone, overflows the
    // pool.
    uint64_t size = 0;
    size += RenderPoolBlockSize(c.FreeListSizes[0], 8) + RenderPoolBlockSize(c.FreeListSizes[1], 8);
    size += PostFXStack::ReserveSize(c.MaxNumPostFXEntries);
    size += RenderContext::PoolBytes(c);
    size += RenderRegistry::Bytes(c.MaxNumBitmapLinks) + RenderRegistry::Bytes(c.MaxNumPrimitiveLinks) +
            DrawListRegistry::Bytes(c.MaxNumDrawListLinks);
    size += RenderPoolBlockSize(c.NumBuckets, RenderBuckets::kBucketBytes);
    size += RenderPoolBlockSize(c.MaxNumLightGroups, RenderBuckets::kLightGroupBytes);
    size += RenderPoolBlockSize(c.MaxNumMaterialGroups, RenderBuckets::kMaterialGroupBytes);
    size += RenderPoolBlockSize(c.MaxNumDrawItems, RenderBuckets::kDrawItemBytes);
    size += RenderPoolBlockSize(c.MaxNumGeometryGroups, RenderBuckets::kGeometryGroupBytes);
    for (uint32_t i = 0; i < FrameGraph::kNumSlotArrays; ++i)
        size += FrameGraph::SlotArrayBytes(i, c.FrameGraphSlots[i]);
    for (uint32_t count : c.ModuleSlots)
        size += RenderPoolBlockSize(count, kModuleSlotBytes);
    // The spare bytes, the only row that does not stand for a carve made by Init.
    size += c.ExtraPoolBytes;
    return size;
}

uint32_t kaRender::ComputePoolSize() const
{
    const uint64_t size = ComputePoolSize64();
    // Answers 0 when the size does not fit 32 bits, instead of a truncated and far too small
    // number. A caller has to treat 0 as a configuration that cannot be used.
    return size > UINT32_MAX ? 0 : uint32_t(size);
}

void* kaRender::AllocatePool(uint64_t bytes)
{
    // The second test catches a sum that wraps around 64 bits and would look small enough to the
    // first.
    if (gRenderPool.used + bytes > gRenderPool.capacity || gRenderPool.used + bytes < gRenderPool.used)
        FATAL("Render pool overflow: %llu + %llu byte(s) exceeds its %llu byte capacity!",
              static_cast<unsigned long long>(gRenderPool.used), static_cast<unsigned long long>(bytes),
              static_cast<unsigned long long>(gRenderPool.capacity));
    // Blocks follow each other without padding, so a block is aligned only as far as the pool
    // start and the sizes carved before it allow. There is no way to free a single block.
    void* block = gRenderPool.next;
    gRenderPool.next += bytes;
    gRenderPool.used += bytes;
    std::memset(block, 0, size_t(bytes));
    return block;
}

uint64_t kaRender::GetPoolUsed() const
{
    return gRenderPool.used;
}

uint64_t kaRender::GetPoolCapacity() const
{
    return gRenderPool.capacity;
}

ObjectPool<RenderInstance>& kaRender::GetInstancePool()
{
    return gInstancePool;
}

ObjectPool<HierarchyNode>& kaRender::GetHierarchyNodePool()
{
    return gHierarchyNodePool;
}

// ---------------------------------------------------------------------------------------------
// Start and stop

int32_t kaRender::Init()
{
    // Assumed until a step fails; each failing step overwrites it and returns before
    // SetInitialised.
    state = kStateRunning;
    // All blocks are laid out from this address, so their alignment can be no better than its own.
    if (reinterpret_cast<uintptr_t>(config.PoolMemory) % 16 != 0) {
        state = kStatePoolMisaligned;
        return int32_t(state);
    }
    // The instances and hierarchy nodes live in pools of their own, but count against the
    // same limit, as they would inside the render pool.
    const uint64_t needed = ComputePoolSize64() +
                            uint64_t(config.MaxNumInstances) * ObjectPool<RenderInstance>::kStride +
                            uint64_t(config.MaxNumHierNodes) * ObjectPool<HierarchyNode>::kStride;
    // This checks only the 32-bit limit. A PoolSize below what the tables need shows up later, as
    // an overflow in AllocatePool.
    if (needed > UINT32_MAX) {
        LOG_ERROR("The render configuration needs a pool of %llu bytes, more than a pool can hold!\n",
                  static_cast<unsigned long long>(needed));
        state = kStateInitFailed;
        return int32_t(state);
    }
    // Has to come before the first carve, since every table below takes its memory from this
    // cursor.
    gRenderPool.base = gRenderPool.next = static_cast<unsigned char*>(config.PoolMemory);
    gRenderPool.capacity = config.PoolSize;
    gRenderPool.used = 0;

    gReservedFreeLists[0] = RenderBuildFreeList(config.FreeListSizes[0]);
    gReservedFreeLists[1] = RenderBuildFreeList(config.FreeListSizes[1]);

    // The renderer.
    if (!gPostFXStack.Init(config)) {
        state = kStateInitFailed;
        return int32_t(state);
    }
    // Drops what an earlier run left in the cache, so that its layouts are not found again by key.
    ReleaseVertexLayouts();
    ResetSetupStacks();
    // Removed before it is added, so that a repeated Init does not enter the default light twice.
    gDefaultLightSetupNode.RemoveLight(&gDefaultLight);
    gDefaultLightSetupNode.AddLight(&gDefaultLight);
    gStateCache.Reset();
    gpRenderContext->Reset();
    gpRenderContext->Init(config);
    // The three registries are carved after the context has taken its blocks; together they use
    // the row of registry sizes in ComputePoolSize64.
    gBitmapRegistry.Build(config.MaxNumBitmapLinks);
    gPrimitiveRegistry.Build(config.MaxNumPrimitiveLinks);
    gLiveDrawLists.Build(AllocatePool(DrawListRegistry::Bytes(config.MaxNumDrawListLinks)), config.MaxNumDrawListLinks);

    if (!gRenderBuckets.Init(config)) {
        state = kStateInitFailed;
        return int32_t(state);
    }

    // RenderFrame and Shutdown test this pointer, so it is set here and cleared at shutdown.
    frameGraph = &gFrameGraph;
    frameGraph->Init(config.FrameGraphSlots);

    RenderCarveModuleSlots(config.ModuleSlots[0]);
    RenderCarveModuleSlots(config.ModuleSlots[1]);
    gInstancePool.Init(config.MaxNumInstances);
    gHierarchyNodePool.Init(config.MaxNumHierNodes);
    // The file collections get the pools only once both have their storage; Shutdown takes them
    // away before releasing them.
    FileCollection3D::SetPools(&gInstancePool, &gHierarchyNodePool);
    RenderCarveModuleSlots(config.ModuleSlots[2]);
    RenderCarveModuleSlots(config.ModuleSlots[3]);
    RenderCarveModuleSlots(config.ModuleSlots[4]);

    // Forgets a size noted in an earlier run, so the first resize request waits its full number of
    // frames.
    gPendingResize = PendingResize();
    InstallDrawAdapters();
    SetInitialised(true);
    return int32_t(state);
}

bool kaRender::StartDevice()
{
    if (!gKaSys.GetWindow()) {
        LOG_ERROR("Cannot start the render device: there is no window\n");
        return false;
    }
    device = std::make_unique<RenderDevice>();
    // The window and the source of the pipeline cache folder are given to the device before its
    // Init runs.
    device->SetWindow(gKaSys.GetWindow());
    // A folder set explicitly wins; the save folder is asked for only when there is none.
    if (!pipelineCacheFolder.empty()) {
        device->SetPipelineCacheFolder(pipelineCacheFolder);
    } else {
        // The pipeline files live in the "cache" folder of the active save folder; asking
        // for it builds the save folder when the file service does not know it yet.
        device->SetSaveFolderSource([]() -> std::string { return gpFile ? gpFile->SaveFolderPath(0) : std::string(); });
    }
    device->Init();
    // From here on a false answer leaves the device object in place, and Shutdown is what releases
    // it.
    if (!RenderTarget::CreateBackBufferRecord() || !device->InitFormatCaps())
        return false;
    // The texture and post-effect code get the device before anything is created through them,
    // CreateDeviceResources included.
    UseRenderDeviceForTextures(device.get());
    UsePostFXRenderDevice(device.get());
    if (!gInstanceBatch.Create())
        return false;
    gpRenderContext->BuildConstantMaps();
    gpRenderContext->ResetShaders();
    gpRenderContext->PreloadShaders();
    gPostFXStack.ReleaseAllAtStart();
    // Without its font only the debug text is disabled; the device start goes on.
    gTextRenderer.LoadFont();
    // Kept in a function of its own because Resize has to build the same resources again.
    if (!CreateDeviceResources())
        return false;
    gpRenderContext->ResolveDefaultMaterials();
    return device != nullptr;
}

bool kaRender::CreateDeviceResources()
{
    // The steps run in order and the first failure ends them; whatever was made before it stays.
    // The render targets come last.
    if (!gStateCache.CreateDefaultStates() || !gStateCache.CreateSamplerStates())
        return false;
    if (!gPostFXRenderer.Init() || !gTextRenderer.CreateBuffers())
        return false;
    if (!gHeightmapRenderer.BuildGrid() || !gHeightmapRenderer.BuildPatterns())
        return false;
    return RenderTarget::RecreateAll();
}

bool kaRender::Resize(uint32_t width, uint32_t height, bool vsync)
{
    if (!device)
        return false;
    device->SetVSync(vsync);
    // Frames already handed to the device may still use the resources released below, so it has to
    // be idle first.
    device->FlushAndWaitIdle();
    gTextRenderer.ReleaseBuffers();
    gPostFXRenderer.ReleaseDeviceResources();
    gPostFXStack.ReleaseAll();
    gHeightmapRenderer.ReleaseGrid();
    gHeightmapRenderer.ReleasePatterns();
    // The target textures go before the back buffer changes size and come back through
    // CreateDeviceResources.
    RenderTarget::ReleaseAllTextures();
    // On failure nothing is rebuilt: the resources released above stay released and the caller
    // gets false.
    if (!device->ResizeBackbuffer(width, height))
        return false;
    return CreateDeviceResources();
}

void kaRender::Shutdown()
{
    // The pointer is still null when Init stopped before reaching the frame graph.
    if (frameGraph)
        frameGraph->Reset();
    gpRenderContext->Shutdown();
    gRenderBuckets.Shutdown();
    // Clears the records only, without a call to the device, which is about to go away.
    for (uint32_t i = 0; i < kNumTargetSlots; ++i) {
        gBoundTargets[i] = nullptr;
        gBoundColourTextures[i] = nullptr;
    }
    gBoundDepthTexture = nullptr;
    ClearFrameSwapStreams();
    // The file collections must lose their pointers before the pools behind them are released.
    FileCollection3D::SetPools(nullptr, nullptr);
    gInstancePool.Release();
    gHierarchyNodePool.Release();

    // InstanceBatch::Release can destroy its layouts and buffer only while there is a geometry
    // device, so it runs before the device is reset.
    gInstanceBatch.Release();
    gHeightmapRenderer.ReleaseGrid();
    gHeightmapRenderer.ReleasePatterns();
    ResetDrawAdapters();
    gTextRenderer.DestroyDeviceResources();
    gTextRenderer.Unload();
    gPostFXRenderer.Shutdown();
    gPostFXStack.ReleaseAll();
    // The device's shutdown saves the pipeline cache and the user pipeline library.
    UsePostFXRenderDevice(nullptr);
    UseRenderDeviceForTextures(nullptr);
    // Comes after both users of the device have been given null, so neither keeps a pointer to the
    // destroyed object.
    device.reset();
    frameGraph = nullptr;
    // Forgets the pool memory without freeing it; the block named in the configuration stays with
    // whoever supplied it.
    gRenderPool = RenderPoolCursor();
    SetInitialised(false);
}

void kaRender::ReleaseDeviceObjects()
{
    // The same releases as in Resize, but without waiting for the device and without the
    // height-map grid and patterns.
    gTextRenderer.ReleaseBuffers();
    gPostFXRenderer.ReleaseDeviceResources();
    gPostFXStack.ReleaseAll();
    RenderTarget::ReleaseAllTextures();
}

void kaRender::ReleaseBackBuffer()
{
    gTextRenderer.ReleaseQueue();
    RenderTarget::DestroyBackBuffer();
}

void kaRender::ReleasePostFXAtShutdown()
{
    gPostFXRenderer.Shutdown();
}

void kaRender::ClearRegistries()
{
    // The links themselves lie in the render pool, so clearing is enough; the registries hold no
    // links until they are built again.
    gBitmapRegistry.Clear();
    gPrimitiveRegistry.Clear();
    gLiveDrawLists.Clear();
}

void kaRender::RemoveDefaultLight()
{
    if (!gDefaultLightSetupNode.IsEmpty())
        gDefaultLightSetupNode.RemoveLight(&gDefaultLight);
}

// ---------------------------------------------------------------------------------------------
// Frames

uint32_t kaRender::RenderFrame(bool draw)
{
    // The flag is cleared only when there is a device, so a display change noticed earlier is kept
    // until one exists.
    if (gSysDisplayChanged && device) {
        gSysDisplayChanged = false;
        device->PollHdrPeak();
    }
    if (gSysResizePending) {
        const uint32_t w = uint32_t(gSysWindowWidth), h = uint32_t(gSysWindowHeight);
        // A window being dragged changes size from frame to frame, and each change starts the wait
        // again. A size first seen in frame 1 sets the count to 3; frames 2 and 3 lower it to 2
        // and 1, and frame 4 reaches 0 and resizes. The waiting frames are still rendered. A new
        // request for the size already noted finds the count used up and is carried out at once.
        if (w != gPendingResize.width || h != gPendingResize.height) {
            gPendingResize.width = w;
            gPendingResize.height = h;
            gPendingResize.stableFrames = 3;
        } else if (--gPendingResize.stableFrames <= 0) {
            gSysResizePending = false;
            if (gpRender) {
                gpRender->OnWindowResized(w, h);
                // The frame graph does not run in this frame, so the lists collected for it are
                // dropped rather than left for the next one.
                if (draw && frameGraph && frameGraph->IsInitialised())
                    frameGraph->ClearFrameLists();
                // Answers 0 here, not the module state.
                return 0;
            }
        }
    }
    switch (gpRenderContext->BeginFrame()) {
    case RenderContext::kFrameNoDevice:
        // The state is kept, so the caller sees the missing device in the return value and in
        // later frames.
        state = kStateNoDevice;
        break;
    case RenderContext::kFrameDeviceLost:
        if (frameGraph)
            frameGraph->Execute(false);
        break;
    default:
        if (frameGraph)
            frameGraph->Execute(draw);
        if (onFramePresented)
            onFramePresented();
        gpRenderContext->EndFrame(draw);
        if (draw)
            gpRenderContext->Present();
        // Advancing the frame and invalidating the state also happen when nothing is drawn; only
        // Present depends on draw.
        gpRenderContext->AdvanceFrame();
        gpRenderContext->InvalidateState();
        if (onFrameEnd)
            onFrameEnd();
        break;
    }
    return state;
}

void kaRender::EndFrame()
{
    if (device)
        device->EndFrame();
}

// ---------------------------------------------------------------------------------------------
// Render targets

void kaRender::SetRenderTarget(RenderTarget* target, uint32_t slot, bool copyCurrent)
{
    // A target already bound to the slot is not looked at again, even if its textures were remade
    // in the meantime. UnbindAllTargets has to clear the record first for the new textures to
    // reach the device.
    if (slot >= kNumTargetSlots || gBoundTargets[slot] == target)
        return;
    RenderCoreDevice* core = GetCoreDevice();
    if (!target) {
        if (core)
            core->SetRenderTarget(nullptr, slot);
        // Unbinding clears the colour target of this slot only; the depth target and the viewport
        // stay as they are.
        gBoundColourTextures[slot] = nullptr;
        gBoundTargets[slot] = nullptr;
        return;
    }
    target->SetBoundSlot(slot);
    if (core) {
        if (target->GetTexture() != gBoundColourTextures[slot]) {
            core->SetRenderTarget(target->GetTexture(), slot);
            gBoundColourTextures[slot] = target->GetTexture();
        }
        // The depth target follows slot 0. Targets bound to the other slots bring only their
        // colour texture.
        if (slot == 0 && target->GetDepthTexture() != gBoundDepthTexture) {
            core->SetDepthStencilTarget(target->GetDepthTexture());
            gBoundDepthTexture = target->GetDepthTexture();
        }
        // Set for whichever slot is bound, so with several targets the last one bound decides the
        // viewport.
        DeviceViewport viewport;
        viewport.width = float(target->GetWidth());
        viewport.height = float(target->GetHeight());
        core->SetViewport(viewport);
        core->SetRenderTargetFlag(target->GetSampleKind() != 0);
    }
    Render2DB* file = target->GetRender2DB();
    if (copyCurrent && file && file->GetBitmapSection()) {
        Bitmap* record = file->GetBitmap();
        // A target with a sample kind other than 0 gets the bitmap through the post-effect
        // renderer; the rest take a direct texture copy.
        if (target->GetSampleKind() != 0) {
            gPostFXRenderer.CopyBitmapToTarget(record, uint32_t(target->GetWidth()), uint32_t(target->GetHeight()));
        } else if (core) {
            VulkanTexture* pSrcTex = record ? record->GetTexture() : nullptr;
            ASSERT(pSrcTex);
            if (pSrcTex)
                core->CopyTextureToRenderTarget(pSrcTex, target->GetTexture());
        }
    }
    // Recorded last, so while the bitmap is copied GetRenderTarget still answers the previous
    // target of the slot.
    gBoundTargets[slot] = target;
}

void kaRender::SetRenderTargetAndViewport(RenderTarget* target, uint32_t slot)
{
    ASSERT(target != nullptr);
    if (!target)
        return;
    SetRenderTarget(target, slot, false);
    if (RenderCoreDevice* core = GetCoreDevice()) {
        // Set here again because SetRenderTarget returns early for a target that is already bound,
        // and the viewport may have been changed since.
        DeviceViewport viewport;
        viewport.width = float(target->GetWidth());
        viewport.height = float(target->GetHeight());
        core->SetViewport(viewport);
    }
}

RenderTarget* kaRender::GetRenderTarget(uint32_t slot) const
{
    return slot < kNumTargetSlots ? gBoundTargets[slot] : nullptr;
}

void kaRender::UnbindAllTargets()
{
    // Forgets the bindings without telling the device, so the next SetRenderTarget with a target
    // goes through the full path instead of returning early.
    for (uint32_t i = 0; i < kNumTargetSlots; ++i) {
        gBoundTargets[i] = nullptr;
        gBoundColourTextures[i] = nullptr;
    }
    gBoundDepthTexture = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Default textures and formats

void kaRender::CreateDefaultTextures()
{
    static constexpr uint8_t kMissingPixel[4] = {0x00, 0x44, 0x88, 0xFF};
    static constexpr uint8_t kWhitePixel[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    struct {
        RenderDefaultBitmap& bitmap;
        uint64_t hashcode;
        const uint8_t* pixel;
    } defaults[2] = {{gMissingBitmap, kMissingBitmapHashcode, kMissingPixel},
                     {gWhiteBitmap, kWhiteBitmapHashcode, kWhitePixel}};
    for (auto& entry : defaults) {
        // A bitmap that has its texture is left alone, so calling this again creates nothing
        // twice.
        if (entry.bitmap.record.texture)
            continue;
        // Size, format and flags must be in the record before the texture is created from it; the
        // pixels are uploaded only if that worked.
        RenderFillDefaultBitmap(entry.bitmap, entry.hashcode, entry.pixel);
        if (entry.bitmap.record.CreateTexture())
            entry.bitmap.record.UploadNow();
    }
}

void kaRender::ReleaseDefaultTextures()
{
    for (RenderDefaultBitmap* bitmap : {&gMissingBitmap, &gWhiteBitmap}) {
        if (bitmap->record.texture)
            bitmap->record.ReleaseTexture();
    }
}

Bitmap* kaRender::GetMissingBitmap() const
{
    return &gMissingBitmap.record;
}

Bitmap* kaRender::GetWhiteBitmap() const
{
    // The record exists from program start, but it has a size and a texture only after
    // CreateDefaultTextures.
    return &gWhiteBitmap.record;
}

bool kaRender::IsFormatBlendable(uint32_t format) const
{
    RenderCoreDevice* core = GetCoreDevice();
    // Bit 2 of the format's capabilities stands for blending; without a device the answer is
    // false.
    return core && (core->GetFormatCaps(format) & 2) != 0;
}

bool kaRender::IsRenderTargetFormatSupported(uint32_t sampleKind, uint32_t format) const
{
    RenderCoreDevice* core = GetCoreDevice();
    const uint8_t caps = core ? core->GetFormatCaps(format) : 0;
    // Bit 1 is needed for every sample kind, and kinds 1 and 2 also need bits 4 and 8. With
    // capabilities 5 a format passes for kinds 0 and 1 but not for 2. Without a device the
    // capabilities count as 0.
    if (!(caps & 1))
        return false;
    if (sampleKind == 1)
        return (caps & 4) != 0;
    if (sampleKind == 2)
        return (caps & 8) != 0;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Vertex layouts

VertexLayout* kaRender::GetVertexLayout(const VertexElement* elements, uint32_t count, bool variant)
{
    // The key alone identifies a layout in the cache; the elements themselves are not stored or
    // compared.
    const uint32_t key = ComputeVertexLayoutKey(elements, count, variant);
    for (uint32_t i = 0; i < gNumVertexLayout; ++i) {
        if (gCachedVertexLayout[i].key == key) {
            ASSERT(gCachedVertexLayout[i].pLayout);
            return gCachedVertexLayout[i].pLayout;
        }
    }
    // A full cache answers null: nothing is stored past its entries.
    ASSERT(gNumVertexLayout < kMaxNumVertexLayout);
    if (gNumVertexLayout >= kMaxNumVertexLayout)
        return nullptr;
    RenderCoreDevice* core = GetCoreDevice();
    VertexLayout* layout = nullptr;
    if (core) {
        // The device reads the list up to an end element, which count does not include. It is
        // added to a copy, so the caller's array stays unchanged: 3 elements become a list of 4.
        std::vector<VertexElement> list(elements, elements + count);
        VertexElement end;
        end.type = kVertexTypeEnd;
        list.push_back(end);
        layout = core->CreateVertexLayout(list.data(), variant);
    }
    gCachedVertexLayout[gNumVertexLayout++] = {layout, key};
    return layout;
}

// Layout pointers that GetVertexLayout handed out earlier must not be used after this.
void kaRender::ReleaseVertexLayouts()
{
    RenderCoreDevice* core = GetCoreDevice();
    for (uint32_t i = 0; i < gNumVertexLayout; ++i) {
        if (core && gCachedVertexLayout[i].pLayout)
            core->DestroyVertexLayout(gCachedVertexLayout[i].pLayout);
        // The entry is emptied even when there is no device to destroy its layout with.
        gCachedVertexLayout[i] = {nullptr, 0};
    }
    gNumVertexLayout = 0;
}

uint32_t kaRender::GetNumVertexLayouts() const
{
    return gNumVertexLayout;
}
