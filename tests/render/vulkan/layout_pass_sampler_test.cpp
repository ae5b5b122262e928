// Vertex layouts, render-pass descriptions and hashes, and sampler keys: no device needed.
#include "render/vulkan/format_tables.h"
#include "render/vulkan/render_device.h"
#include "render/vulkan/render_pass_manager.h"
#include "render/vulkan/sampler_heap_manager.h"
#include "render/vulkan/vertex_layout.h"

#include "core/logger.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Shortens the element tables below. The fourth member is fixed at 0, so the arguments after the
// type are usage and usage index.
VertexElement E(uint16_t stream, uint16_t offset, uint8_t type, uint8_t usage = 0, uint8_t index = 0)
{
    return VertexElement{stream, offset, type, 0, usage, index};
}
// Terminates a list; the type is what marks the end, as the test with both end types shows.
const VertexElement kEnd = E(0xFF, 0, kVertexTypeEnd);

// Takes the list by value, so adding the end marker leaves the caller's vector alone; the stride
// test relies on this when it compares attributes with c.list.size(). The unique_ptr takes
// ownership of the raw pointer that BuildVertexLayout returns.
std::unique_ptr<VertexLayout> Build(std::vector<VertexElement> list, bool packed = false)
{
    list.push_back(kEnd);
    return std::unique_ptr<VertexLayout>(BuildVertexLayout(list.data(), packed));
}

} // namespace

TEST(VertexLayout, StridesFollowTheLargestEndRoundedTo16)
{
    struct Case {
        std::vector<VertexElement> list;
        bool packed;
        std::vector<uint32_t> strides;
    };
    // Types 0, 2 and 12 take 12, 4 and 8 bytes. In the second case the last element ends at 16 + 8
    // = 24, which rounds up to 32. A lone element gives its own size, without its offset or
    // rounding: 8 in the third case, not 16. Packed adds up all streams, 12 + 8 + 4 = 24, and
    // gives that stride to both bindings.
    const Case cases[] = {
        {{E(0, 0, 0), E(0, 12, 2)}, false, {16}},              // end 16
        {{E(0, 0, 0), E(0, 12, 2), E(0, 16, 12)}, false, {32}}, // end 24 -> 32
        {{E(0, 8, 12)}, false, {8}},                           // single element: its size
        {{E(0, 0, 0), E(1, 0, 12), E(1, 8, 2)}, false, {12, 16}},
        {{E(0, 0, 0), E(1, 0, 12), E(1, 8, 2)}, true, {24, 24}}, // packed: every element of the list
        {{E(0, 0, 4), E(0, 16, 5)}, false, {32}},              // types 4 and 5 keep 16 and 8 bytes
    };
    for (const Case& c : cases) {
        auto layout = Build(c.list, c.packed);
        // Stops here on a wrong count, since the loop below indexes the bindings by the expected
        // strides.
        ASSERT_EQ(layout->bindings.size(), c.strides.size());
        for (size_t i = 0; i < c.strides.size(); ++i)
            EXPECT_EQ(layout->bindings[i].stride, c.strides[i]) << i;
        EXPECT_EQ(layout->attributes.size(), c.list.size());
    }
}

TEST(VertexLayout, AttributesEndMarkersInstancingAndKey)
{
    // Stream 1 is listed before stream 0 on purpose: attributes must keep the list order, and a
    // binding must carry its stream number rather than its position.
    auto layout = Build({E(1, 4, 2, 10, 1), E(0, 0, 0, 0, 0)});
    ASSERT_EQ(layout->attributes.size(), 2u);
    EXPECT_EQ(layout->attributes[0].binding, 1u);
    EXPECT_EQ(layout->attributes[0].offset, 4u);
    EXPECT_EQ(layout->attributes[0].format, uint32_t(GetVertexElementFormat(2)));
    EXPECT_EQ(layout->attributes[0].usage, 10);
    EXPECT_EQ(layout->attributes[0].usageIndex, 1);
    // Bindings in order of first appearance.
    EXPECT_EQ(layout->bindings[0].binding, 1u);
    EXPECT_EQ(layout->bindings[1].binding, 0u);

    for (uint8_t end : {kVertexTypeEnd, kVertexTypeEndAlt}) {
        const VertexElement only[] = {E(0, 0, end)};
        // Calls BuildVertexLayout directly because Build would append kEnd, which would hide
        // whether the other end type stops the list.
        std::unique_ptr<VertexLayout> empty(BuildVertexLayout(only, false));
        EXPECT_TRUE(empty->attributes.empty());
        EXPECT_TRUE(empty->bindings.empty());
    }

    // The render module's instanced layouts: three transform rows and a colour per instance.
    auto instanced = Build({E(0, 0, 0), E(0, 12, 2), E(1, 0, 27, 5, 0), E(1, 16, 27, 5, 1), E(1, 32, 27, 5, 2),
                            E(1, 48, 2, 10, 0)});
    ASSERT_EQ(instanced->bindings.size(), 2u);
    EXPECT_EQ(instanced->bindings[0].inputRate, 0u);
    EXPECT_EQ(instanced->bindings[1].inputRate, 1u);
    // The last element ends at 48 + 4 = 52, which rounds up to 64.
    EXPECT_EQ(instanced->bindings[1].stride, 64u);
    EXPECT_EQ(instanced->instanced, 1);
    // This layout uses stream 1 as well, so the stream number alone does not make a layout
    // instanced.
    EXPECT_EQ(layout->instanced, 0);

    // The key changes with any attribute or binding value.
    auto same = Build({E(1, 4, 2, 10, 1), E(0, 0, 0, 0, 0)});
    // Differs from the first list only in one usage index, 2 instead of 1.
    auto other = Build({E(1, 4, 2, 10, 2), E(0, 0, 0, 0, 0)});
    EXPECT_EQ(same->key, layout->key);
    EXPECT_NE(other->key, layout->key);
    // The attributes are the same; only the strides differ, 20 and 20 packed against 12 and 8, so
    // the key must cover the bindings too.
    EXPECT_NE(Build({E(0, 0, 0), E(1, 0, 12)}, true)->key, Build({E(0, 0, 0), E(1, 0, 12)})->key);
}

namespace {

// Sets just the format and the sample count. The manager is handed the texture's address, so tests
// keep the result in a local variable.
VulkanTexture Target(VkFormat format, uint32_t samples = 1)
{
    VulkanTexture t;
    t.ViewFormat = format;
    t.SampleCount = samples;
    return t;
}

// A manager whose passes are counted instead of created.
struct CountingManager {
    CountingManager()
    {
        // Hands out the handles 1, 2, 3 and so on, which are distinct and never null but have no
        // driver object behind them. The lambda holds this, so a CountingManager must not be
        // copied or moved.
        manager.SetCreator([this](const VkRenderPassCreateInfo&, VkRenderPass* pass) {
            *pass = reinterpret_cast<VkRenderPass>(uintptr_t(++created));
            return VK_SUCCESS;
        });
        manager.Reset();
    }
    RenderPassManager manager;
    uint32_t created = 0;
};

} // namespace

TEST(RenderPassManager, SameTargetsStayCleanAndNullLeavesTheDescription)
{
    CountingManager m;
    VulkanTexture c0 = Target(VK_FORMAT_B8G8R8A8_UNORM), c1 = Target(VK_FORMAT_R16G16B16A16_SFLOAT);
    m.manager.SetColorTarget(&c0, 0);
    // GetCurrent creates the pass on first use and clears the dirty state, which the next checks
    // depend on.
    const auto first = m.manager.GetCurrent();
    EXPECT_EQ(m.created, 1u);
    EXPECT_FALSE(m.manager.IsDirty());
    m.manager.SetColorTarget(&c0, 0);
    // A null colour target is ignored, unlike a null depth target, which removes the depth
    // attachment.
    m.manager.SetColorTarget(nullptr, 0);
    EXPECT_FALSE(m.manager.IsDirty());
    EXPECT_EQ(m.manager.GetCurrent().hash, first.hash);

    m.manager.SetColorTarget(&c1, 1);
    EXPECT_TRUE(m.manager.IsDirty());
    EXPECT_EQ(m.manager.GetColourCount(), 2u);
    const auto two = m.manager.GetCurrent();
    EXPECT_NE(two.hash, first.hash);
    EXPECT_EQ(m.created, 2u);
    // Another texture of the same format in a used slot: dirty, same pass, count unchanged.
    VulkanTexture c0b = Target(VK_FORMAT_B8G8R8A8_UNORM);
    // Dirtiness follows the texture bound, while the pass cache follows the description, so a new
    // texture of the same format finds the old pass and created stays at 2.
    m.manager.SetColorTarget(&c0b, 0);
    EXPECT_TRUE(m.manager.IsDirty());
    EXPECT_EQ(m.manager.GetCurrent().pass, two.pass);
    EXPECT_EQ(m.manager.GetColourCount(), 2u);
    EXPECT_EQ(m.created, 2u);
}

TEST(RenderPassManager, DepthAfterColourAndClearVariants)
{
    CountingManager m;
    VulkanTexture c0 = Target(VK_FORMAT_B8G8R8A8_UNORM), d16 = Target(VK_FORMAT_D16_UNORM),
                  d24 = Target(VK_FORMAT_D24_UNORM_S8_UINT);
    m.manager.SetColorTarget(&c0, 0);
    m.manager.SetDepthTarget(&d16);
    RenderPassDescription d;
    // One colour attachment plus depth. Depth comes after the colours, so it is at index 1 here.
    EXPECT_EQ(m.manager.CopyDescription(&d), 2u);
    EXPECT_EQ(d.hasDepth, 1);
    EXPECT_EQ(d.attachments[1].format, VK_FORMAT_D16_UNORM);
    EXPECT_EQ(d.references[1].attachment, 1u);
    EXPECT_EQ(d.references[1].layout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    // D16 has no stencil part, so there is nothing to load or store; D24S8 below must keep its
    // stencil contents.
    EXPECT_EQ(d.attachments[1].stencilLoadOp, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
    EXPECT_EQ(d.attachments[1].stencilStoreOp, VK_ATTACHMENT_STORE_OP_DONT_CARE);
    m.manager.SetDepthTarget(&d24);
    m.manager.CopyDescription(&d);
    EXPECT_EQ(d.attachments[1].stencilLoadOp, VK_ATTACHMENT_LOAD_OP_LOAD);
    EXPECT_EQ(d.attachments[1].stencilStoreOp, VK_ATTACHMENT_STORE_OP_STORE);

    const auto load = m.manager.GetCurrent();
    // Starts from a copy of the current description, so the load op is the only difference that
    // can change the hash.
    RenderPassDescription clear = d;
    clear.attachments[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    const auto cleared = m.manager.GetFor(clear);
    EXPECT_NE(cleared.hash, load.hash);
    EXPECT_EQ(m.manager.GetCachedCount(), 2u);
    // The second request for the clear variant has to come from the cache: created stays at 2, one
    // load pass and one clear pass.
    EXPECT_EQ(m.manager.GetFor(clear).pass, cleared.pass);
    EXPECT_EQ(m.created, 2u);

    // Unbinding the depth target: dirty, colour only again; the colour count never shrinks.
    m.manager.SetDepthTarget(nullptr);
    EXPECT_TRUE(m.manager.IsDirty());
    EXPECT_EQ(m.manager.CopyDescription(&d), 1u);
    m.manager.SetDepthTarget(nullptr);
    // Brings the manager back to clean, so the next call shows that unbinding an already absent
    // depth target does not mark it dirty again.
    m.manager.GetCurrent();
    m.manager.SetDepthTarget(nullptr);
    EXPECT_FALSE(m.manager.IsDirty());
}

TEST(RenderPassManager, HashCombinationAndFramebufferKeys)
{
    // With a zero seed both shifts vanish, leaving just the value plus the constant; the sum still
    // fits in 32 bits.
    EXPECT_EQ(HashCombine(0, 5), 5u + 0x9E3779B9u);
    const uint64_t h = 0x123456789ABCDEF0ull;
    // A seed with high bits set checks that the mixing runs in 64 bits; the additions wrap on
    // overflow.
    EXPECT_EQ(HashCombine(h, 7), h ^ (7 + 0x9E3779B9ull + (h << 6) + (h >> 2)));

    // Made-up handles are enough, because the hash and the counting creator use no driver object.
    const VkImageView views[2] = {reinterpret_cast<VkImageView>(uintptr_t(0x10)),
                                  reinterpret_cast<VkImageView>(uintptr_t(0x20))};
    const VkRenderPass pass = reinterpret_cast<VkRenderPass>(uintptr_t(0x30));
    const uint64_t base = HashFramebuffer(views, 2, pass, 64, 32);
    // Each comparison changes one thing: the view count, then width and height swapped, then the
    // order of the views.
    EXPECT_NE(base, HashFramebuffer(views, 1, pass, 64, 32));
    EXPECT_NE(base, HashFramebuffer(views, 2, pass, 32, 64));
    const VkImageView swapped[2] = {views[1], views[0]};
    EXPECT_NE(base, HashFramebuffer(swapped, 2, pass, 64, 32));

    FramebufferCache cache;
    uint32_t made = 0;
    cache.SetCreator([&](const VkFramebufferCreateInfo& info, VkFramebuffer* fb) {
        EXPECT_EQ(info.layers, 1u);
        *fb = reinterpret_cast<VkFramebuffer>(uintptr_t(++made));
        return VK_SUCCESS;
    });
    EXPECT_EQ(cache.Get(views, 2, pass, 64, 32), cache.Get(views, 2, pass, 64, 32));
    EXPECT_NE(cache.Get(views, 2, pass, 64, 32), cache.Get(views, 1, pass, 64, 32));
    // Four lookups but two distinct keys, so two framebuffers are made.
    EXPECT_EQ(made, 2u);
    cache.Clear();
    EXPECT_EQ(cache.Size(), 0u);
}

namespace {

// Fills the key from the front; bytes not listed keep the defaults of SamplerKey. The list must
// not be longer than the bytes array.
SamplerKey Key(std::initializer_list<uint8_t> b)
{
    SamplerKey k;
    size_t i = 0;
    for (uint8_t v : b)
        k.bytes[i++] = v;
    return k;
}

struct CountingHeap {
    explicit CountingHeap(float anisotropy = 8.0f)
    {
        // Init runs with a null device, so samplers come from this creator, which records each
        // create info. The handle is the count after the push, so it starts at 1 and is never
        // null. The lambda holds this, so the struct must stay where it was built.
        heap.Init(VK_NULL_HANDLE, anisotropy, false, [this](const VkSamplerCreateInfo& info, VkSampler* s) {
            infos.push_back(info);
            *s = reinterpret_cast<VkSampler>(uintptr_t(infos.size()));
            return VK_SUCCESS;
        });
    }
    SamplerHeap heap;
    std::vector<VkSamplerCreateInfo> infos;
};

} // namespace

TEST(SamplerHeap, NormalisationBuiltinsAndReuse)
{
    CountingHeap h;
    // Init has already created the built-in samplers through the creator, so later counts start
    // from here.
    ASSERT_EQ(h.infos.size(), kNumBuiltinSamplers);
    // Unset filters become 3: the key {0,0,0,2,2,0} is built-in sampler 0.
    EXPECT_EQ(h.heap.GetIndex(Key({0, 0, 0, 2, 2, 0})), 0u);
    EXPECT_EQ(h.heap.GetIndex(Key({0, 0, 2, 0, 0, 0})), 8u);
    EXPECT_EQ(h.heap.GetIndex(Key({1, 3, 2, 2, 2, 2})), 19u);
    // All three lookups matched built-ins after normalisation; a key compared before its zeros
    // were replaced would have created a new sampler.
    EXPECT_EQ(h.infos.size(), kNumBuiltinSamplers);
    const SamplerKey fresh = Key({3, 3, 3, 1, 2, 1});
    // The built-ins take indices 0 to 19, so the first new key gets 20, and asking again returns
    // the same slot.
    EXPECT_EQ(h.heap.GetIndex(fresh), 20u);
    EXPECT_EQ(h.heap.GetIndex(fresh), 20u);
    ASSERT_EQ(h.infos.size(), kNumBuiltinSamplers + 1);
    const VkSamplerCreateInfo& info = h.infos.back();
    EXPECT_EQ(info.addressModeU, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);
    // The two filter bytes differ, 1 and 2, so swapped min and mag filters would fail here.
    EXPECT_EQ(info.minFilter, VK_FILTER_NEAREST);
    EXPECT_EQ(info.magFilter, VK_FILTER_LINEAR);
    EXPECT_EQ(info.mipmapMode, VK_SAMPLER_MIPMAP_MODE_NEAREST);
    // 1000 is VK_LOD_CLAMP_NONE, which leaves the mip range open at the top.
    EXPECT_EQ(info.maxLod, 1000.0f);
    EXPECT_EQ(info.borderColor, VK_BORDER_COLOR_INT_OPAQUE_BLACK);
    EXPECT_EQ(info.compareOp, VK_COMPARE_OP_ALWAYS);
}

TEST(SamplerHeap, AnisotropyFollowsTheMipByteAndTheDeviceLimit)
{
    struct Case {
        uint8_t mip;
        float limit;
        VkBool32 enabled;
        float value;
    };
    // Mip byte 0 normalises to 3, so the first two cases agree. Bytes 1 and 2 turn anisotropy off,
    // and so does a limit of 1. A limit of 32 is capped at 16.
    const Case cases[] = {{0, 8, VK_TRUE, 8}, {3, 8, VK_TRUE, 8}, {2, 8, VK_FALSE, 1}, {1, 8, VK_FALSE, 1},
                          {3, 1, VK_FALSE, 1}, {3, 32, VK_TRUE, 16}};
    for (const Case& c : cases) {
        const VkSamplerCreateInfo info =
            BuildSamplerCreateInfo(NormaliseSamplerKey(Key({0, 0, 0, 2, 2, c.mip})), c.limit);
        EXPECT_EQ(info.anisotropyEnable, c.enabled) << int(c.mip) << " " << c.limit;
        EXPECT_EQ(info.maxAnisotropy, c.value);
    }
}

TEST(SamplerHeap, A33rdSamplerIsRefusedWithAReport)
{
    // Starts from a fresh logger, because this test counts how often a message appears.
    LogResetForTests();
    CountingHeap h;
    // The seventh byte alone makes these keys distinct. They fill the 32 - 20 = 12 free slots,
    // with indices 20 to 31.
    for (uint8_t i = 0; i < kSamplerHeapCapacity - kNumBuiltinSamplers; ++i)
        EXPECT_EQ(h.heap.GetIndex(Key({3, 3, 3, 1, 1, 1, i})), kNumBuiltinSamplers + i);
    EXPECT_EQ(h.heap.GetCount(), kSamplerHeapCapacity);
    // Capturing starts after the heap is full, so the text covers only the two refused lookups.
    testsupport::StderrLog log;
    // A refused key gets index 0, a valid built-in slot, instead of one past the end. It is asked
    // for twice to check that the report is not repeated.
    EXPECT_EQ(h.heap.GetIndex(Key({3, 3, 3, 1, 1, 1, 200})), 0u);
    EXPECT_EQ(h.heap.GetIndex(Key({3, 3, 3, 1, 1, 1, 200})), 0u);
    const std::string text = log.Stop();
    EXPECT_EQ(h.heap.GetCount(), kSamplerHeapCapacity);
    // The refused key must not reach the creator either, so the number of create infos stays at
    // the capacity.
    EXPECT_EQ(h.infos.size(), kSamplerHeapCapacity);
    const size_t at = text.find("Sampler heap is full (32 samplers)");
    ASSERT_NE(at, std::string::npos) << text;
    // Searching from at + 1 skips the first report, so a hit would be a second one.
    EXPECT_EQ(text.find("Sampler heap is full", at + 1), std::string::npos); // reported once per key
    // Known samplers are still found.
    EXPECT_EQ(h.heap.GetIndex(Key({3, 3, 3, 1, 1, 1, 5})), kNumBuiltinSamplers + 5);
}
