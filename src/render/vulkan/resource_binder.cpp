/*
 * Collects shader constants, feature bits, clip planes and textures in CPU-side copies and marks
 * what differs in dirty_. When a draw is prepared, UploadChanges copies the marked pieces into the
 * frame slot's rings, records their offsets or draw index, and looks up a descriptor set only if
 * textures or ring buffers changed. Sets are found by a hash of texture ids, confirmed by a full
 * comparison, and recycled after a spell without use. Init comes first, then BeginFrame for a slot
 * before its draws, and FenceUploads before the commands are submitted.
 */
#include "render/vulkan/resource_binder.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "render/shaders/shader_binary_cache.h"
#include "render/vulkan/bitmap.h"
#include "render/vulkan/memory_allocator.h"
#include "render/vulkan/render_device.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Sizes in vec4s, each one past the highest index the register maps below hand out. Block 0 takes
// indices 0 to 40 from the vertex map and 41 to 135 from the pixel map, hence 136. A range added
// to a map needs its block's size raised to match, since SetShaderConstants writes by these
// indices without a further check.
constexpr uint32_t kBlockSizes[kNumConstantBlocks] = {136, 32, 49, 96, 36};
constexpr uint32_t kClipPlaneBytes = 96;
// The bound range and ring element span 60 bytes, while an upload copies the six words, 24 bytes.
constexpr uint32_t kFeatureElementBytes = 60;
constexpr uint32_t kFeatureBytes = 24;
constexpr uint32_t kBlockBindings[kNumConstantBlocks] = {0, 1, 2, 4, 10};
constexpr uint32_t kClipBinding = 3;
constexpr uint32_t kFeatureBinding = 31;
constexpr uint32_t kFirstTextureBinding = 13;
// Where each ring's dynamic offset goes (binding order 0, 2, 3, 4, 10, 31); -1 for the
// per-draw storage block, which is indexed instead.
constexpr int kOffsetIndex[ResourceBinder::kNumRings] = {0, -1, 1, 3, 4, 2, 5};

// The per-draw block into its ring: a run of draws writes one fresh block after the other
// and the processor never reads them again, so where both ends lie on 16 bytes the copy
// streams past the caches (no line is fetched only to be overwritten, nor pushes the frame's
// other data out). The stores are made visible by FenceUploads before the frame's commands
// are handed over.
void CopyPerDrawBlock(uint8_t* to, const float* from, uint32_t bytes)
{
#if defined(__SSE2__)
    // The aligned load and stream instructions need 16-byte addresses, and the loop moves 64 bytes
    // per round, so the 512 bytes of block 1 take eight rounds. Anything else goes through memcpy
    // below.
    if ((reinterpret_cast<uintptr_t>(to) & 15u) == 0 && (reinterpret_cast<uintptr_t>(from) & 15u) == 0 &&
        bytes % 64 == 0) {
        auto* out = reinterpret_cast<__m128i*>(to);
        const auto* in = reinterpret_cast<const __m128i*>(from);
        for (uint32_t i = 0; i < bytes / 16; i += 4) {
            const __m128i a = _mm_load_si128(in + i), b = _mm_load_si128(in + i + 1);
            const __m128i c = _mm_load_si128(in + i + 2), d = _mm_load_si128(in + i + 3);
            _mm_stream_si128(out + i, a);
            _mm_stream_si128(out + i + 1, b);
            _mm_stream_si128(out + i + 2, c);
            _mm_stream_si128(out + i + 3, d);
        }
        return;
    }
#endif
    std::memcpy(to, from, bytes);
}

// Registers first to last, both inclusive, land in consecutive vec4s of the block starting at
// index. Vertex register 41 falls in {40, 43, 1, 12} and so goes to block 1, vec4 13.
struct Range {
    uint16_t first, last, block, index;
};

// Register ranges of the vertex stage; registers outside every range are dropped.
constexpr Range kVertexMap[] = {
    {0, 7, 0, 0},      {8, 11, 1, 0},     {12, 15, 0, 8},    {16, 23, 1, 4},    {24, 31, 0, 12},
    {36, 39, 0, 20},   {40, 43, 1, 12},   {48, 55, 0, 24},   {56, 58, 2, 0},    {76, 83, 2, 3},
    {84, 87, 1, 16},   {88, 91, 2, 11},   {93, 96, 1, 20},   {98, 98, 2, 15},   {101, 104, 1, 24},
    {107, 107, 0, 32}, {109, 109, 2, 16}, {114, 117, 2, 17}, {118, 119, 1, 28}, {120, 122, 2, 21},
    {123, 123, 0, 33}, {124, 128, 2, 24}, {129, 224, 3, 0},  {225, 225, 0, 34}, {226, 237, 2, 29},
    {238, 238, 1, 30}, {239, 246, 2, 41}, {247, 247, 0, 35}, {250, 250, 1, 31}, {251, 255, 0, 36},
};
// Pixel registers share block 0 with the vertex stage but start at vec4 41, behind the last one
// the vertex map uses, so neither stage overwrites the other's values.
constexpr Range kPixelMap[] = {
    {0, 32, 4, 0},
    {33, 124, 0, 41},
    {125, 127, 4, 33},
    {221, 223, 0, 133},
};

// The ranges unrolled into one entry per register, so a constant upload needs no search. The first
// index is the stage as eShaderType numbers it, 0 pixel and 1 vertex; registers no range covers
// keep the default target, which drops the write.
struct RegisterTable {
    RegisterTarget entries[2][kNumShaderConstants];
    RegisterTable()
    {
        for (const Range& r : kVertexMap)
            for (uint32_t c = r.first; c <= r.last; ++c)
                entries[1][c] = {r.block, uint16_t(r.index + (c - r.first))};
        for (const Range& r : kPixelMap)
            for (uint32_t c = r.first; c <= r.last; ++c)
                entries[0][c] = {r.block, uint16_t(r.index + (c - r.first))};
    }
};

const RegisterTable& Registers()
{
    // Built on the first call; the language makes that initialisation happen once even when
    // several threads arrive together.
    static const RegisterTable table;
    return table;
}

// Vulkan alignments are powers of two.
uint32_t AlignUp(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

} // namespace

// A register past the table gives the dropping target instead of an error. Every stage other than
// vertex reads the pixel half.
RegisterTarget MapShaderRegister(eShaderType stage, uint32_t reg)
{
    if (reg >= kNumShaderConstants)
        return {};
    return Registers().entries[stage == eShaderType::ST_Vertex ? 1 : 0][reg];
}

uint32_t GetConstantBlockSize(uint32_t block) { return block < kNumConstantBlocks ? kBlockSizes[block] : 0; }

// Compares the two arrays one by one rather than the whole struct, whose padding bytes could
// differ between equal contents.
bool ResourceBinder::SetContents::operator==(const SetContents& o) const
{
    return std::memcmp(ids, o.ids, sizeof ids) == 0 && std::memcmp(chunks, o.chunks, sizeof chunks) == 0;
}

// Sizes the CPU copies in floats, four per vec4, so block 0 holds 544. They exist before Init, and
// their sizes stay fixed afterwards.
ResourceBinder::ResourceBinder()
{
    for (uint32_t b = 0; b < kNumConstantBlocks; ++b)
        blocks_[b].assign(kBlockSizes[b] * 4, 0.0f);
}

ResourceBinder::~ResourceBinder() { Destroy(); }

// Builds the layout and pool when there is a device, then gives each ring of each frame slot its
// first chunk, and ends with zeroed constants and everything marked dirty so that the first draw
// uploads a full state.
void ResourceBinder::Init(VkDevice device, VulkanAllocator* allocator, VkDeviceSize minUniformAlignment)
{
    device_ = device;
    allocator_ = allocator;
    // At least 16, so that each uniform element starts on a vec4 boundary even if the device asks
    // for less.
    uniformAlignment_ = std::max<VkDeviceSize>(minUniformAlignment, 16);
    const uint32_t ua = uint32_t(uniformAlignment_);

    if (device_) {
        // Exactly full: six buffer bindings, eight textures and the feature words make 15. One
        // more binding needs a larger array here and a matching write in WriteSet.
        VkDescriptorSetLayoutBinding bindings[15] = {};
        uint32_t n = 0;
        auto add = [&](uint32_t binding, VkDescriptorType type, VkShaderStageFlags stages) {
            bindings[n].binding = binding;
            bindings[n].descriptorType = type;
            bindings[n].descriptorCount = 1;
            bindings[n].stageFlags = stages;
            ++n;
        };
        const VkShaderStageFlags vf = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
        add(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, vf);
        add(1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_VERTEX_BIT);
        add(2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, VK_SHADER_STAGE_VERTEX_BIT);
        add(4, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, VK_SHADER_STAGE_VERTEX_BIT);
        add(10, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, VK_SHADER_STAGE_FRAGMENT_BIT);
        add(3, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, VK_SHADER_STAGE_VERTEX_BIT);
        for (uint32_t t = 0; t < kNumBoundTextureSlots; ++t)
            add(kFirstTextureBinding + t, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_SHADER_STAGE_FRAGMENT_BIT);
        add(31, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, vf);
        auto layoutInfo = VkInit<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
        layoutInfo.bindingCount = n;
        layoutInfo.pBindings = bindings;
        VkResult op = vkCreateDescriptorSetLayout(device_, &layoutInfo, nullptr, &layout_);
        ASSERT(op == VK_SUCCESS);

        // Room for 12288 sets: six dynamic uniform buffers each give 73728, eight images each give
        // 98304, and one storage buffer each gives 12288. A change to the layout has to be carried
        // over to these counts.
        const VkDescriptorPoolSize sizes[3] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 73728},
                                               {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 98304},
                                               {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 12288}};
        auto poolInfo = VkInit<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
        // The pool is not created for freeing single sets, which is why AgeCache keeps retired
        // ones in a list for reuse instead of handing them back.
        poolInfo.flags = VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT;
        poolInfo.maxSets = 12288;
        poolInfo.poolSizeCount = 3;
        poolInfo.pPoolSizes = sizes;
        op = vkCreateDescriptorPool(device_, &poolInfo, nullptr, &pool_);
        ASSERT(op == VK_SUCCESS);
    }

    for (uint32_t s = 0; s < kBinderFrameSlots; ++s) {
        for (uint32_t r = 0; r < kNumRings; ++r) {
            Ring& ring = rings_[s][r];
            // Starts with an empty chunk list; buffers from an earlier Init are released by
            // Destroy, not here.
            ring = Ring{};
            if (r < kNumConstantBlocks) {
                ring.elementSize = kBlockSizes[r] * 16;
                // Shaders index block 1 as an array, so its elements must follow each other
                // without padding; the other rings are reached by dynamic offsets, which must be
                // multiples of the device's uniform alignment.
                ring.alignment = r == 1 ? 16u : ua;
                ring.bufferUsage = r == 1 ? VK_BUFFER_USAGE_STORAGE_BUFFER_BIT : VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
            } else {
                ring.elementSize = r == kClipRing ? kClipPlaneBytes : kFeatureElementBytes;
                ring.alignment = ua;
                ring.bufferUsage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
            }
            const uint32_t stride = AlignUp(ring.elementSize, ring.alignment);
            // A whole number of strides. With 256-byte alignment, block 0's 2176 bytes take a
            // stride of 2304, and a chunk is 4096 times that.
            ring.capacity = kRingCapacityElements * stride;
            // A shift can replace the division only when elements are unpadded and a power of two
            // in size. Block 1's 512 bytes give 9; the other rings stay at 0, which readers take
            // as "no shift".
            if (stride == ring.elementSize && (stride & (stride - 1)) == 0)
                while ((1u << ring.elementShift) < stride)
                    ++ring.elementShift;
            // The call stands outside the ASSERT so that the chunk is made whatever the macro
            // expands to.
            if (!AddChunk(ring))
                ASSERT(false);
        }
    }
    for (auto& b : blocks_)
        std::fill(b.begin(), b.end(), 0.0f);
    dirty_ = kAllDirty;
}

// Appends one mapped buffer of the ring's capacity, or plain host memory when device or allocator
// is missing. On failure the ring is left as it was. Growing the list moves the Chunk objects, so
// references to them must not be held across this call; the mapped addresses themselves stay the
// same.
bool ResourceBinder::AddChunk(Ring& ring)
{
    Chunk chunk;
    if (!device_ || !allocator_) {
        chunk.host.reset(new uint8_t[ring.capacity]);
        chunk.mapped = chunk.host.get();
    } else {
        auto info = VkInit<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
        info.size = ring.capacity;
        info.usage = ring.bufferUsage;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        const MemoryUsage usage = gVkAutoBufferPlacement ? MemoryUsage::Auto : MemoryUsage::AutoPreferHost;
        if (allocator_->CreateBuffer(info, usage, kAllocationMapped | kAllocationHostSequentialWrite, &chunk.buffer,
                                     &chunk.allocation) != VK_SUCCESS)
            return false;
        void* mapped = nullptr;
        if (allocator_->Map(chunk.allocation, &mapped) != VK_SUCCESS) {
            // The chunk has not joined the ring yet, so Destroy would never reach this buffer.
            allocator_->DestroyBuffer(chunk.buffer, chunk.allocation);
            return false;
        }
        chunk.mapped = static_cast<uint8_t*>(mapped);
        chunk.needsFlush = !allocator_->IsHostCoherent(chunk.allocation);
    }
    ring.chunks.push_back(std::move(chunk));
    return true;
}

// Releases the buffers first, then the pool, which takes all its sets with it, and the layout. The
// device must have finished with all of them. Handles are nulled at the end, so the destructor
// finds nothing left to release after an explicit call.
void ResourceBinder::Destroy()
{
    for (auto& slot : rings_) {
        for (Ring& ring : slot) {
            for (Chunk& c : ring.chunks) {
                if (c.buffer && allocator_) {
                    allocator_->Unmap(c.allocation);
                    allocator_->DestroyBuffer(c.buffer, c.allocation);
                }
            }
            ring.chunks.clear();
        }
    }
    if (device_) {
        if (pool_)
            vkDestroyDescriptorPool(device_, pool_, nullptr);
        if (layout_)
            vkDestroyDescriptorSetLayout(device_, layout_, nullptr);
    }
    pool_ = VK_NULL_HANDLE;
    layout_ = VK_NULL_HANDLE;
    // The records and free lists name sets of the pool just destroyed and must not outlive it.
    for (FrameCache& c : frameCaches_)
        c = FrameCache{};
    device_ = VK_NULL_HANDLE;
    allocator_ = nullptr;
}

// Runs once per BeginFrame of the slot and adds one to the age of each live record; a hit in
// GetDescriptorSet puts it back to 0. Since BeginFrame also clears currentSet_, a set still in use
// is looked up again in each frame that draws with it.
void ResourceBinder::AgeCache(uint32_t frameSlot)
{
    FrameCache& cache = frameCaches_[frameSlot];
    for (uint32_t i = 0; i < cache.records.size(); ++i) {
        SetRecord& r = cache.records[i];
        if (!r.live)
            continue;
        r.age++;
        // A set last used at age 0 is retired by the 32nd BeginFrame of its slot after that.
        if (r.set && r.age > 31) {
            // Several records can share a key, so the entry to erase is the one holding this
            // index, not just any with the key. This has to happen before the record is reset,
            // which wipes the key.
            auto range = cache.byKey.equal_range(r.key);
            for (auto it = range.first; it != range.second; ++it) {
                if (it->second == i) {
                    cache.byKey.erase(it);
                    break;
                }
            }
            cache.freeSets.push_back(r.set);
            r = SetRecord{};
            cache.freeRecords.push_back(i);
        }
    }
}

// Rewinds the slot's rings to their first chunk and clears per-frame state. The device must be
// done with the slot's previous frame, because its ring memory is about to be overwritten and its
// sets may be rewritten. Constant blocks, default views and declared kinds carry over; marking
// everything dirty copies the constants into this slot's own rings.
void ResourceBinder::BeginFrame(uint32_t frameSlot)
{
    currentSet_ = VK_NULL_HANDLE;
    dirty_ = kAllDirty;
    for (Ring& ring : rings_[frameSlot]) {
        ring.usage = 0;
        ring.current = 0;
    }
    AgeCache(frameSlot);
    std::memset(clipPlanes_, 0, sizeof clipPlanes_);
    // Word 0 holds the texture view kinds, so it is cleared along with the texture slots below.
    std::memset(features_, 0, sizeof features_);
    for (TextureSlot& t : textures_)
        t = TextureSlot{};
    std::memset(dynamicOffsets_, 0, sizeof dynamicOffsets_);
    drawIndex_ = 0;
    ringChanged_ = false;
}

void ResourceBinder::FenceUploads()
{
#if defined(__SSE2__)
    // Streamed stores are weakly ordered, and the fence orders only those of the calling thread,
    // so it has to run on the thread that prepared the draws.
    _mm_sfence();
#endif
}

// Takes count registers of four floats each, starting at register first, and spreads them over the
// blocks through the stage's map. One call can touch several blocks: vertex registers 7 and 8 go
// to blocks 0 and 1.
void ResourceBinder::SetShaderConstants(eShaderType stage, const float* data, uint32_t first, uint32_t count)
{
    ASSERT(stage == eShaderType::ST_Vertex || stage == eShaderType::ST_Pixel);
    const uint32_t offset = first, numVectors = count;
    // Summed in 64 bits, since a first near the top of the 32-bit range plus count could wrap to a
    // small number and pass the test.
    if (uint64_t(offset) + numVectors > kNumShaderConstants)
        LogFatalAssert(__FILE__, unsigned(__LINE__), "offset + numVectors <= kNumShaderConstants");
    const RegisterTable& table = Registers();
    const RegisterTarget* map = table.entries[stage == eShaderType::ST_Vertex ? 1 : 0];
    for (uint32_t i = 0; i < count; ++i) {
        const RegisterTarget t = map[first + i];
        if (t.block >= kNumConstantBlocks)
            continue;
        float* slot = &blocks_[t.block][size_t(t.index) * 4];
        // Compares bytes, not float values: an unchanged NaN counts as equal, while 0.0 against
        // -0.0 counts as a change. Skipping equal writes saves a new ring element for the block.
        if (std::memcmp(slot, data + 4 * i, 16) != 0) {
            std::memcpy(slot, data + 4 * i, 16);
            // For block 1 this yields bit 9, the same bit as kDirtyPerDraw, which the short path
            // in UploadChanges tests for.
            dirty_ |= kDirtyBlock0 << t.block;
        }
    }
}

// Replaces one bit field in a feature word and marks the words dirty only if the result differs.
// Bits of value beyond the field's width are cut off rather than spilling into neighbours.
void ResourceBinder::SetFeatureBits(uint32_t word, uint32_t firstBit, uint32_t bitCount, uint32_t value)
{
    const uint32_t dwordIndex = word;
    ASSERT(dwordIndex < 6);
    if (dwordIndex >= 6 || firstBit >= 32 || bitCount == 0)
        return;
    // A field running past bit 31 is shortened: first bit 30 with four bits keeps two.
    const uint32_t width = std::min(bitCount, 32 - firstBit);
    // Shifting a 32-bit value by 32 is undefined, so a full-word field gets its mask directly.
    const uint32_t fieldMask = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
    const uint32_t mask = fieldMask << firstBit;
    const uint32_t next = (features_[word] & ~mask) | ((value & fieldMask) << firstBit);
    if (next != features_[word]) {
        features_[word] = next;
        dirty_ |= kDirtyFeatures;
    }
}

void ResourceBinder::BindTexture(const Bitmap* bitmap, uint32_t slot)
{
    if (!bitmap) {
        BindTexture(static_cast<VulkanTexture*>(nullptr), 0, slot);
        return;
    }
    // The volume flag wins when both flags are set.
    const uint32_t kind = (bitmap->flags & kBitmapVolume) ? 1u : (bitmap->flags & kBitmapCube) ? 2u : 0u;
    BindTexture(bitmap->GetTexture(), kind, slot);
}

// Null unbinds the slot. The view kind arrives as 0 for 2D, 1 for volume and 2 for cube; it is
// stored that way in the feature word and as 1, 2 and 3 in the slot, to match the numbering of
// shader reflection.
void ResourceBinder::BindTexture(VulkanTexture* pVulkanTex, uint32_t viewKind, uint32_t slot)
{
    if (slot >= kNumTextureSlots)
        return;
    if (pVulkanTex) {
        ASSERT(pVulkanTex->ImageView != nullptr);
    } else {
        viewKind = 0;
    }
    // Two bits per slot, so the 16 slots fill word 0 exactly. A cube in slot 3 sets bits 6 and 7
    // to binary 10, or 0x80.
    SetFeatureBits(0, slot * 2, 2, viewKind);
    TextureSlot& t = textures_[slot];
    const uint64_t id = pVulkanTex ? pVulkanTex->id : 0;
    const uint8_t kind = viewKind == 1 ? 2 : viewKind == 2 ? 3 : 1;
    // The id is compared as well as the pointer, because a new texture can be created at the
    // address of a destroyed one.
    if (id != t.id || pVulkanTex != t.texture || kind != t.kind) {
        t.id = id;
        t.texture = pVulkanTex;
        t.view = pVulkanTex ? pVulkanTex->ImageView : VK_NULL_HANDLE;
        t.kind = kind;
        dirty_ |= kDirtyTextures;
    }
}

void ResourceBinder::SetDefaultViews(VkImageView view2D, VkImageView volume, VkImageView cube)
{
    // Indexed by declared kind. Entry 0 serves slots no shader declares, and a missing volume or
    // cube view falls back to the 2D one.
    const VkImageView views[4] = {view2D, view2D, volume ? volume : view2D, cube ? cube : view2D};
    if (std::memcmp(views, defaultViews_, sizeof views) != 0) {
        std::memcpy(defaultViews_, views, sizeof views);
        dirty_ |= kDirtyTextures;
    }
}

// Gathers the view kinds of both stages from scratch, so slots declared by earlier shaders fall
// back to 0. The pixel stage is visited second and wins where both name the same slot.
void ResourceBinder::DeclareShaderViews(const ShaderReflection* vertex, const ShaderReflection* pixel)
{
    uint8_t kinds[kNumBoundTextureSlots] = {};
    for (const ShaderReflection* stage : {vertex, pixel}) {
        if (!stage)
            continue;
        for (const ShaderBinding& binding : stage->bindings) {
            if (binding.descriptorType != kDescriptorTypeSampledImage || binding.binding < kFirstTextureBinding)
                continue;
            // Binding 13 is slot 0 and binding 20 is slot 7. The test above has already turned
            // away lower bindings, which would wrap here.
            const uint32_t slot = binding.binding - kFirstTextureBinding;
            if (slot < kNumBoundTextureSlots && binding.viewType >= 1 && binding.viewType <= 3)
                kinds[slot] = uint8_t(binding.viewType);
        }
    }
    if (std::memcmp(kinds, declaredKinds_, sizeof kinds) != 0) {
        std::memcpy(declaredKinds_, kinds, sizeof kinds);
        dirty_ |= kDirtyTextures;
    }
}

bool ResourceBinder::SlotUsesDefault(uint32_t slot) const
{
    const TextureSlot& t = textures_[slot];
    if (!t.view)
        return true;
    // Slots from 8 up have no declaration, so for them only a missing view counts.
    const uint8_t declared = slot < kNumBoundTextureSlots ? declaredKinds_[slot] : 0;
    return declared != 0 && declared != t.kind;
}

// Gives the number that stands for a slot's view in cache keys. It has to follow the declaration
// as well as the texture, since the same texture may be replaced by a default under another
// shader. An empty slot declared as cube gives the top bit plus 3.
uint64_t ResourceBinder::SlotKeyId(uint32_t slot) const
{
    if (slot >= kNumBoundTextureSlots || !SlotUsesDefault(slot))
        return textures_[slot].id;
    // Ids of textures count up from 1: the top bit marks a default view and its kind.
    return (1ull << 63) | declaredKinds_[slot];
}

VkImageView ResourceBinder::GetSlotView(uint32_t slot) const
{
    if (slot >= kNumBoundTextureSlots)
        return VK_NULL_HANDLE;
    return SlotUsesDefault(slot) ? defaultViews_[declaredKinds_[slot]] : textures_[slot].view;
}

void ResourceBinder::SetClipPlane(uint32_t index, const float plane[4])
{
    if (index >= 6)
        return;
    std::memcpy(&clipPlanes_[index * 4], plane, 16);
    dirty_ |= kDirtyClipPlanes;
}

// The count is the highest set bit among the lower six, plus one, because planes are counted from
// 0 without gaps. Mask 0x5 gives 3 and zeroes plane 1.
uint32_t ResourceBinder::SetClipPlaneCount(uint32_t mask)
{
    uint32_t n = 0;
    if (mask & 0x20)
        n = 6;
    else
        for (uint32_t b = 0; b < 6; ++b)
            if (mask & (1u << b))
                n = b + 1;
    // This clears the stored plane itself, so SetClipPlane must supply it again before it is
    // enabled later.
    for (uint32_t p = 0; p < n; ++p)
        if (!(mask & (1u << p)))
            std::memset(&clipPlanes_[p * 4], 0, 16);
    dirty_ |= kDirtyClipPlanes;
    return n;
}

uint8_t* ResourceBinder::ChunkMemory(Chunk& chunk) { return chunk.mapped; }

bool ResourceBinder::Reserve(Ring& ring, uint32_t* offset)
{
    if (ring.chunks.empty())
        return false;
    const uint32_t ElementSize = ring.elementSize;
    // Usage moves in whole strides and capacity is 4096 of them, so the 4097th element of a frame
    // is the first to go to another chunk.
    if (ring.usage + ElementSize > ring.capacity) {
        // The frame needs more versions of this block than one chunk holds: go on in the
        // next chunk (kept for later frames of the slot), making it when it does not exist.
        if (ring.current + 1 >= ring.chunks.size() && !AddChunk(ring)) {
            LOG_ERROR("Fatal: Assertion failure: '%s'\n", "Usage + ElementSize <= Capacity");
            return false;
        }
        ring.current++;
        ring.usage = 0;
        // Descriptor sets name a buffer, so the bound one no longer fits; UploadChanges looks up
        // another before the draw.
        ringChanged_ = true;
    }
    *offset = ring.usage;
    // Rounding up here keeps each later offset aligned, as usage starts from 0.
    ring.usage = AlignUp(ring.usage + ElementSize, ring.alignment);
    return true;
}

// Works on the chunk being filled, so it must follow the write and come before another Reserve on
// the same ring. Coherent and host memory need nothing.
void ResourceBinder::FlushChunk(Ring& ring, uint32_t offset)
{
    Chunk& chunk = ring.chunks[ring.current];
    if (chunk.needsFlush && chunk.allocation && allocator_)
        allocator_->Flush(chunk.allocation, offset, ring.elementSize);
}

// Brings the slot's rings up to date with the CPU copies and returns the set to bind. Each upload
// takes a fresh element instead of overwriting the last, since earlier draws of the frame still
// refer to theirs.
VkDescriptorSet ResourceBinder::UploadChanges(uint32_t frameSlot)
{
    Ring* rings = rings_[frameSlot];
    if (dirty_ == kDirtyPerDraw && currentSet_ && !ringChanged_) {
        // The common case of a run of draws of one mesh: only the per-draw block changed,
        // and it fits in the chunk the bound set points at.
        Ring& ring = rings[1];
        constexpr uint32_t kPerDrawBytes = kBlockSizes[1] * 16;
        // A full chunk falls through to the general path, where Reserve chains the next one and a
        // matching set is found.
        if (ring.elementShift != 0 && ring.usage + kPerDrawBytes <= ring.capacity) {
            const uint32_t offset = ring.usage;
            Chunk& chunk = ring.chunks[ring.current];
            CopyPerDrawBlock(chunk.mapped + offset, blocks_[1].data(), kPerDrawBytes);
            ring.usage = AlignUp(offset + kPerDrawBytes, ring.alignment);
            if (chunk.needsFlush)
                FlushChunk(ring, offset);
            // With 512-byte elements, offset 1024 is draw index 2.
            drawIndex_ = offset >> ring.elementShift;
            dirty_ = 0;
            return currentSet_;
        }
    }
    auto upload = [&](uint32_t r, const void* data, uint32_t bytes) {
        Ring& ring = rings[r];
        uint32_t offset = 0;
        if (!Reserve(ring, &offset))
            return;
        std::memcpy(ChunkMemory(ring.chunks[ring.current]) + offset, data, bytes);
        FlushChunk(ring, offset);
        // Block 1 is addressed by element number, the other rings by a byte offset handed over at
        // bind time.
        if (kOffsetIndex[r] < 0)
            drawIndex_ = ring.elementShift ? offset >> ring.elementShift : offset / ring.elementSize;
        else
            dynamicOffsets_[kOffsetIndex[r]] = offset;
    };
    for (uint32_t b = 0; b < kNumConstantBlocks; ++b)
        if (dirty_ & (kDirtyBlock0 << b))
            upload(b, blocks_[b].data(), kBlockSizes[b] * 16);
    if (dirty_ & kDirtyClipPlanes)
        upload(kClipRing, clipPlanes_, kClipPlaneBytes);
    if (dirty_ & kDirtyFeatures)
        upload(kFeatureRing, features_, kFeatureBytes);

    // Must come after the uploads: Reserve may have moved a ring to another chunk, and both the
    // lookup and WriteSet read the current chunks. Changes to constants alone keep the bound set,
    // as they show only in offsets.
    if ((dirty_ & kDirtyTextures) || !currentSet_ || ringChanged_) {
        uint64_t ids[kNumTextureSlots];
        for (uint32_t i = 0; i < kNumTextureSlots; ++i)
            ids[i] = SlotKeyId(i);
        // The hash covers texture ids but not ring chunks, so sets with the same textures and
        // different chunks share a key and are told apart by their contents.
        const uint64_t key = CityHash64(ids, sizeof ids);
        currentSet_ = GetDescriptorSet(key, frameSlot);
        ringChanged_ = false;
    }
    dirty_ = 0;
    return currentSet_;
}

// Returns a cached set for the current textures and chunks, or fills a new record and writes a set
// for it. Chunk numbers are enough to identify buffers because each slot has its own cache and its
// chunks stay in place until Destroy.
VkDescriptorSet ResourceBinder::GetDescriptorSet(uint64_t key, uint32_t frameSlot)
{
    FrameCache& cache = frameCaches_[frameSlot];
    SetContents contents;
    for (uint32_t i = 0; i < kNumTextureSlots; ++i)
        contents.ids[i] = SlotKeyId(i);
    for (uint32_t r = 0; r < kNumRings; ++r)
        contents.chunks[r] = rings_[frameSlot][r].current;

    auto range = cache.byKey.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        SetRecord& record = cache.records[it->second];
        // The full comparison also guards against two different id lists hashing to the same key.
        if (record.contents == contents) {
            record.age = 0;
            return record.set;
        }
    }
    uint32_t index;
    if (!cache.freeRecords.empty()) {
        index = cache.freeRecords.back();
        cache.freeRecords.pop_back();
    } else {
        index = uint32_t(cache.records.size());
        cache.records.emplace_back();
    }
    // Taken only after the list has grown, since emplace_back can move the records. For the same
    // reason the key map stores indices, not pointers.
    SetRecord& record = cache.records[index];
    record.key = key;
    record.age = 0;
    record.contents = contents;
    record.live = true;
    // Retired sets come first, which keeps the pool from running out as textures come and go.
    // Their old contents do not matter, because WriteSet fills every binding.
    if (!cache.freeSets.empty()) {
        record.set = cache.freeSets.back();
        cache.freeSets.pop_back();
    } else if (device_) {
        auto info = VkInit<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
        info.descriptorPool = pool_;
        info.descriptorSetCount = 1;
        info.pSetLayouts = &layout_;
        const VkResult op = vkAllocateDescriptorSets(device_, &info, &record.set);
        if (op != VK_SUCCESS) {
            LOG_ERROR("Fatal: Assertion failure: '%s'\n", "op == VK_SUCCESS");
            record.set = VK_NULL_HANDLE;
        } else {
            allocatedSets_++;
        }
    } else {
        record.set = reinterpret_cast<VkDescriptorSet>(uintptr_t(++allocatedSets_));
    }
    cache.byKey.emplace(key, index);
    if (record.set)
        WriteSet(record.set, frameSlot);
    return record.set;
}

// Points all 15 bindings at the current chunk of each ring and the view of each bound texture
// slot.
void ResourceBinder::WriteSet(VkDescriptorSet set, uint32_t frameSlot)
{
    if (!device_)
        return;
    Ring* rings = rings_[frameSlot];
    // The write entries keep pointers into these two arrays, so both must live until the update
    // call at the end.
    VkDescriptorBufferInfo buffers[kNumRings] = {};
    VkDescriptorImageInfo images[kNumBoundTextureSlots] = {};
    VkWriteDescriptorSet writes[kNumRings + kNumBoundTextureSlots];
    uint32_t n = 0;
    const uint32_t ringBindings[kNumRings] = {kBlockBindings[0], kBlockBindings[1], kBlockBindings[2],
                                              kBlockBindings[3], kBlockBindings[4], kClipBinding,
                                              kFeatureBinding};
    for (uint32_t r = 0; r < kNumRings; ++r) {
        const Ring& ring = rings[r];
        buffers[r].buffer = ring.chunks[ring.current].buffer;
        buffers[r].offset = 0;
        // A dynamic binding sees one element from offset 0, and the offset given at bind time
        // moves that window. The per-draw buffer is bound whole so that shaders can reach any
        // index.
        buffers[r].range = r == 1 ? VK_WHOLE_SIZE : ring.elementSize;
        writes[n] = VkInit<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        writes[n].dstSet = set;
        writes[n].dstBinding = ringBindings[r];
        writes[n].descriptorCount = 1;
        writes[n].descriptorType =
            r == 1 ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
        writes[n].pBufferInfo = &buffers[r];
        ++n;
    }
    for (uint32_t t = 0; t < kNumBoundTextureSlots; ++t) {
        images[t].imageView = GetSlotView(t);
        images[t].imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        writes[n] = VkInit<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        writes[n].dstSet = set;
        writes[n].dstBinding = kFirstTextureBinding + t;
        writes[n].descriptorCount = 1;
        writes[n].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        writes[n].pImageInfo = &images[t];
        ++n;
    }
    vkUpdateDescriptorSets(device_, n, writes, 0, nullptr);
}

// Warns about textures the pixel shader reads but nobody bound. It looks at the slots' own views,
// so a slot covered by a default view is still reported.
void ResourceBinder::CheckPixelShaderBindings(const ShaderReflection* pMetadata) const
{
    ASSERT(pMetadata != nullptr);
    if (!pMetadata)
        return;
    for (const ShaderBinding& binding : pMetadata->bindings) {
        if (binding.descriptorType != kDescriptorTypeSampledImage)
            continue;
        // Texture bindings start at 13; a lower number would wrap in the subtraction below.
        if (binding.binding <= 12)
            LogFatalAssert(__FILE__, unsigned(__LINE__), "binding.descriptorType != VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE");
        const uint32_t slot = binding.binding - kFirstTextureBinding;
        // Told once per shader and binding: the same draw comes every frame.
        if ((slot >= kNumTextureSlots || !textures_[slot].view) &&
            reportedMissingViews_.First(LogCauseSet::Combine({uint64_t(uintptr_t(pMetadata)), binding.binding})))
            LOG_WARN("Missing SRV at index %u (ResourceBinder index %u)!\n", binding.binding, slot);
    }
}
