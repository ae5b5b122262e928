#pragma once
// The resource binder: the retail shaders' numbered vec4 constant registers and texture
// stages mapped onto one descriptor set (set 0 of every pipeline layout).
//
// Each register belongs to one of five constant blocks; a block's current contents are
// copied into a per-frame ring when a draw needs them and bound with a dynamic offset.
// Block 1 is a per-draw record in a storage buffer that shaders index by the draw index.
// Clip planes and six feature words of render state have rings of their own, and
// textures go to eight sampled-image bindings. Descriptor sets are cached per frame slot
// by the ids of the bound textures (and the ring buffers they point at).
//
// A ring that fills up within a frame chains a further buffer of the same size instead
// of ending the program; the sets that point at the new buffer are made on demand.

#include "core/log_repeats.h"
#include "render/vulkan/vulkan_api.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class VulkanAllocator;
struct Allocation;
struct Bitmap;
struct ShaderReflection;
struct VulkanTexture;

enum class eShaderType : uint32_t { ST_Pixel = 0, ST_Vertex = 1 };

constexpr uint32_t kNumShaderConstants = 256;
constexpr uint32_t kNumConstantBlocks = 5;
constexpr uint32_t kNoConstantBlock = 5;
constexpr uint32_t kNumFeatureWords = 6;
constexpr uint32_t kNumTextureSlots = 16;
constexpr uint32_t kNumBoundTextureSlots = 8; // slots with a descriptor binding (13 to 20)
constexpr uint32_t kRingCapacityElements = 4096;
constexpr uint32_t kBinderFrameSlots = 3;

// The block and vec4 index a register of a stage writes; block 5 drops the write.
struct RegisterTarget {
    uint16_t block = kNoConstantBlock;
    uint16_t index = 0;
};
RegisterTarget MapShaderRegister(eShaderType stage, uint32_t reg);
// vec4 count of constant block i.
uint32_t GetConstantBlockSize(uint32_t block);

class ResourceBinder {
public:
    enum DirtyBit : uint32_t {
        kDirtyClipPlanes = 1u << 3,
        kDirtyFeatures = 1u << 4,
        kDirtyTextures = 1u << 6,
        kDirtyBlock0 = 1u << 8, // blocks 0 to 4: bits 8 to 12
        kDirtyPerDraw = 1u << 9,
    };
    static constexpr uint32_t kAllDirty = kDirtyClipPlanes | kDirtyFeatures | kDirtyTextures | (0x1Fu << 8);

    // Rings, 0 to 4 the constant blocks, 5 the clip planes, 6 the feature words.
    static constexpr uint32_t kNumRings = 7;
    static constexpr uint32_t kClipRing = 5;
    static constexpr uint32_t kFeatureRing = 6;

    ResourceBinder();
    ~ResourceBinder();
    ResourceBinder(const ResourceBinder&) = delete;
    ResourceBinder& operator=(const ResourceBinder&) = delete;

    // With a device: the set layout, the pool and device rings. Without one (tests), the
    // rings live in host memory and descriptor sets are numbered stand-ins.
    void Init(VkDevice device, VulkanAllocator* allocator, VkDeviceSize minUniformAlignment);
    void Destroy();
    // The views a slot gets when nothing of the kind its shader reads there is bound.
    void SetDefaultView(VkImageView view) { SetDefaultViews(view, VK_NULL_HANDLE, VK_NULL_HANDLE); }
    void SetDefaultViews(VkImageView view2D, VkImageView volume, VkImageView cube);
    // The view kinds the next draw's shaders read at the texture slots (either stage may be
    // null). A slot whose texture is of another kind, or has none, gets the default view of
    // the declared kind.
    void DeclareShaderViews(const ShaderReflection* vertex, const ShaderReflection* pixel);
    // The view a slot's descriptor points at for the draw (tests).
    VkImageView GetSlotView(uint32_t slot) const;

    void BeginFrame(uint32_t frameSlot);
    void SetShaderConstants(eShaderType stage, const float* data, uint32_t first, uint32_t count);
    void SetFeatureBits(uint32_t word, uint32_t firstBit, uint32_t bitCount, uint32_t value);
    void BindTexture(const Bitmap* bitmap, uint32_t slot);
    void BindTexture(VulkanTexture* texture, uint32_t viewKind, uint32_t slot);
    void SetClipPlane(uint32_t index, const float plane[4]);
    // Planes below the count whose bit is clear are zeroed; returns the count (0 to 6).
    uint32_t SetClipPlaneCount(uint32_t mask);
    // Makes the streamed per-draw blocks visible to other threads and the device; called
    // before the frame's commands are handed over for submission.
    static void FenceUploads();
    bool IsDirty() const { return (dirty_ & ~uint32_t(kDirtyPerDraw)) != 0; }
    void MarkAllDirty() { dirty_ = kAllDirty; }

    // Uploads what changed and gives the set to bind for the next draw.
    VkDescriptorSet PrepareForDraw(uint32_t frameSlot)
    {
        if (dirty_ == 0 && currentSet_ && !ringChanged_)
            return currentSet_;
        return UploadChanges(frameSlot);
    }
    void CheckPixelShaderBindings(const ShaderReflection* pMetadata) const;

    uint32_t GetDrawIndex() const { return drawIndex_; }
    // Dynamic offsets in binding order 0, 2, 3, 4, 10, 31.
    const uint32_t* GetDynamicOffsets() const { return dynamicOffsets_; }
    uint32_t GetFeatureWord(uint32_t word) const { return word < kNumFeatureWords ? features_[word] : 0; }
    const float* GetBlock(uint32_t block) const { return blocks_[block].data(); }
    const float* GetClipPlanes() const { return clipPlanes_; }
    VulkanTexture* GetTexture(uint32_t slot) const { return slot < kNumTextureSlots ? textures_[slot].texture : nullptr; }
    VkDescriptorSetLayout GetLayout() const { return layout_; }
    // Tests and statistics.
    uint32_t GetRingChunkCount(uint32_t frameSlot, uint32_t ring) const
    {
        return uint32_t(rings_[frameSlot][ring].chunks.size());
    }
    // The per-draw block of a draw index in the chunk being filled.
    const float* GetPerDrawElement(uint32_t frameSlot, uint32_t drawIndex) const
    {
        const Ring& ring = rings_[frameSlot][1];
        return reinterpret_cast<const float*>(ring.chunks[ring.current].mapped + size_t(drawIndex) * ring.elementSize);
    }
    size_t GetCachedSetCount(uint32_t frameSlot) const { return frameCaches_[frameSlot].byKey.size(); }
    uint32_t GetAllocatedSetCount() const { return allocatedSets_; }

private:
    struct Chunk {
        VkBuffer buffer = VK_NULL_HANDLE;
        Allocation* allocation = nullptr;
        uint8_t* mapped = nullptr;
        std::unique_ptr<uint8_t[]> host; // the memory of a ring without a device
        bool needsFlush = false;         // mapped memory that is not host-coherent
    };
    struct Ring {
        std::vector<Chunk> chunks;
        uint32_t current = 0; // chunk being filled
        uint32_t elementSize = 0;
        uint32_t alignment = 16;
        uint32_t capacity = 0; // bytes of one chunk
        uint32_t usage = 0;    // bytes used in the current chunk
        uint32_t elementShift = 0; // log2 of the aligned element size when it is a power of two, else 0
        VkBufferUsageFlags bufferUsage = 0;
    };
    struct TextureSlot {
        VkImageView view = VK_NULL_HANDLE;
        uint64_t id = 0;
        VulkanTexture* texture = nullptr;
        uint8_t kind = 0; // the view's kind in the shaders' numbering: 1 2D, 2 3D, 3 cube
    };
    // What a descriptor set points at: the texture ids and the ring chunk of every ring.
    struct SetContents {
        uint64_t ids[kNumTextureSlots] = {};
        uint32_t chunks[kNumRings] = {};
        bool operator==(const SetContents& o) const;
    };
    struct SetRecord {
        uint64_t key = 0;
        VkDescriptorSet set = VK_NULL_HANDLE;
        uint32_t age = 0;
        SetContents contents;
        bool live = false;
    };
    struct FrameCache {
        std::vector<SetRecord> records;
        std::vector<uint32_t> freeRecords;
        std::vector<VkDescriptorSet> freeSets;
        std::unordered_multimap<uint64_t, uint32_t> byKey;
    };

    VkDescriptorSet UploadChanges(uint32_t frameSlot);
    // Whether a slot takes a default view, and the id that stands for the view in set keys.
    bool SlotUsesDefault(uint32_t slot) const;
    uint64_t SlotKeyId(uint32_t slot) const;
    bool AddChunk(Ring& ring);
    // Room for one element in the ring (chaining a chunk when full); false when no chunk
    // could be made. Sets offset to the element's place in the current chunk.
    bool Reserve(Ring& ring, uint32_t* offset);
    uint8_t* ChunkMemory(Chunk& chunk);
    void FlushChunk(Ring& ring, uint32_t offset);
    VkDescriptorSet GetDescriptorSet(uint64_t key, uint32_t frameSlot);
    void WriteSet(VkDescriptorSet set, uint32_t frameSlot);
    void AgeCache(uint32_t frameSlot);

    VkDevice device_ = VK_NULL_HANDLE;
    VulkanAllocator* allocator_ = nullptr;
    VkDeviceSize uniformAlignment_ = 256;
    VkDescriptorSetLayout layout_ = VK_NULL_HANDLE;
    VkDescriptorPool pool_ = VK_NULL_HANDLE;
    VkImageView defaultViews_[4] = {}; // by kind: 0 and 1 2D, 2 3D, 3 cube
    uint8_t declaredKinds_[kNumBoundTextureSlots] = {}; // 0: no shader reads the slot
    mutable LogCauseSet reportedMissingViews_;
    uint32_t allocatedSets_ = 0;

    std::vector<float> blocks_[kNumConstantBlocks];
    float clipPlanes_[6 * 4] = {};
    uint32_t features_[kNumFeatureWords] = {};
    TextureSlot textures_[kNumTextureSlots];
    uint32_t dirty_ = kAllDirty;
    bool ringChanged_ = false;
    VkDescriptorSet currentSet_ = VK_NULL_HANDLE;
    uint32_t drawIndex_ = 0;
    uint32_t dynamicOffsets_[6] = {};
    Ring rings_[kBinderFrameSlots][kNumRings];
    FrameCache frameCaches_[kBinderFrameSlots];
};
