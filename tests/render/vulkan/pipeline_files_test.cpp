// Pipeline descriptions and keys, the pipeline library file and the pipeline cache file:
// pure logic, pipelines are counted instead of created.
#include "render/vulkan/pipeline_cache_file.h"
#include "render/vulkan/pso_factory.h"
#include "render/vulkan/pso_library.h"
#include "render/vulkan/vertex_layout.h"

#include "core/logger.h"
#include "render/shaders/shader_binary_cache.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>

namespace {

// A factory set up for one draw, with a creator that counts pipelines. Shader modules, the render
// pass and the pipelines are small integers cast to handle types, so they can be compared but not
// given to a driver. The factory holds pointers to the shaders and layout in here and its creator
// captures this, so a fixture has to stay at its address.
struct Fixture {
    Fixture()
    {
        // Position at byte 0 and colour at byte 12 of one stream, closed by the kVertexTypeEnd
        // element. The attribute offsets 0 and 12 expected further down come from this list.
        const VertexElement list[] = {{0, 0, 0, 0, 0, 0}, {0, 12, 2, 0, 10, 0}, {0, 0, kVertexTypeEnd, 0, 0, 0}};
        layout.reset(BuildVertexLayout(list, false));
        vs.hashcode = 0x1111;
        vs.module = reinterpret_cast<VkShaderModule>(uintptr_t(1));
        ps.hashcode = 0x2222;
        ps.module = reinterpret_cast<VkShaderModule>(uintptr_t(2));
        // The attribute array is copied out because the create info belongs to the factory and is
        // read here only during the call. Counting up before the cast makes the first handle 1, so
        // a created pipeline is not mistaken for a null handle.
        factory.SetCreator([this](const VkGraphicsPipelineCreateInfo& info, VkPipeline* p) {
            lastAttributes.assign(info.pVertexInputState->pVertexAttributeDescriptions,
                                  info.pVertexInputState->pVertexAttributeDescriptions +
                                      info.pVertexInputState->vertexAttributeDescriptionCount);
            *p = reinterpret_cast<VkPipeline>(uintptr_t(++created));
            return VK_SUCCESS;
        });
        // The creator is installed before this call although Prepare resets the factory: Reset
        // leaves it in place, as the counts in the tests show.
        Prepare(factory);
    }
    // Puts a factory into the one state that the tests start from. It is also called on other
    // factories, which then describe the same pipeline with the same shader and layout pointers.
    // MarkChanged comes last, since a lookup on a factory not marked may hand back the entry it
    // found before.
    void Prepare(PsoFactory& f)
    {
        f.Reset();
        f.SetShader(1, &vs);
        f.SetShader(0, &ps);
        f.pVertexLayout = layout.get();
        f.renderPass = reinterpret_cast<VkRenderPass>(uintptr_t(7));
        f.renderPassKey = 0x77;
        f.primitiveType = 3;
        // One attachment with all four channel bits written (1 + 2 + 4 + 8 = 0xF); SampleRecord
        // uses the same mask.
        f.colorBlend.attachmentCount = 1;
        f.blendAttachments[0].colorWriteMask = 0xF;
        f.MarkChanged();
    }
    // Declared before the factory, as the shaders are, so that they are destroyed after it:
    // members go in reverse order and the factory keeps plain pointers to all three.
    std::unique_ptr<VertexLayout> layout;
    VulkanShader vs, ps;
    PsoFactory factory;
    uint32_t created = 0;
    std::vector<VkVertexInputAttributeDescription> lastAttributes;
};

} // namespace

TEST(PsoFactory, StencilValuesAreNeverKeyedAndDynamicStateOnlyWithTheExtension)
{
    Fixture f;
    const uint64_t base = f.factory.ComputeDescriptionKey();
    // Written straight into the state without MarkChanged: ComputeDescriptionKey works from the
    // current fields, so a keyed field would show up at once.
    f.factory.depthStencil.front.reference = 9;
    f.factory.depthStencil.back.compareMask = 0x0F;
    f.factory.depthStencil.front.writeMask = 0xF0;
    EXPECT_EQ(f.factory.ComputeDescriptionKey(), base);

    // The lambdas capture nothing and therefore convert to plain function pointers; each can touch
    // just the factory it is given.
    struct Change {
        void (*apply)(PsoFactory&);
    };
    const Change dynamicChanges[] = {
        {[](PsoFactory& p) { p.rasterization.cullMode = VK_CULL_MODE_BACK_BIT; }},
        {[](PsoFactory& p) { p.depthStencil.depthTestEnable = 1; }},
        {[](PsoFactory& p) { p.depthStencil.depthWriteEnable = 1; }},
        {[](PsoFactory& p) { p.depthStencil.depthCompareOp = VK_COMPARE_OP_LESS; }},
        {[](PsoFactory& p) { p.depthStencil.stencilTestEnable = 1; }},
        {[](PsoFactory& p) { p.depthStencil.front.passOp = VK_STENCIL_OP_REPLACE; }},
    };
    for (bool extended : {false, true}) {
        Fixture g;
        g.factory.extendedDynamicState = extended;
        // Prepared again because the constructor ran before the flag was set. The flag survives
        // the Reset inside Prepare, otherwise both rounds of the loop would give the same result.
        g.Prepare(g.factory);
        const uint64_t k = g.factory.ComputeDescriptionKey();
        for (const Change& c : dynamicChanges) {
            // A new fixture for each change, so that the key differs from k by that one field and
            // not by the changes before it.
            Fixture h;
            h.factory.extendedDynamicState = extended;
            h.Prepare(h.factory);
            c.apply(h.factory);
            // The comparison itself is compared with the flag: with the extension the key must
            // equal k, without it the key must differ. Six changes in two modes make twelve
            // checks.
            EXPECT_EQ(h.factory.ComputeDescriptionKey() == k, extended);
        }
    }
    // Keyed state: shader, layout, topology, pass, blend.
    f.factory.primitiveType = 4;
    // f still carries the stencil values written above, which left the key at base, so the
    // difference comes from the topology going from 3 to 4 alone.
    EXPECT_NE(f.factory.ComputeDescriptionKey(), base);
}

TEST(PsoFactory, LookupsReuseEntriesAndSharedCreateInfosShareAPipeline)
{
    Fixture f;
    // Null handles are enough here, as the fixture's creator uses neither of them.
    const PsoEntry* e1 = f.factory.GetPipeline(VK_NULL_HANDLE, VK_NULL_HANDLE);
    ASSERT_NE(e1, nullptr);
    EXPECT_EQ(f.created, 1u);
    EXPECT_EQ(f.factory.GetPipeline(VK_NULL_HANDLE, VK_NULL_HANDLE), e1); // unchanged: no work
    // The change is marked this time, so the factory has to look again. The reference value is
    // outside the key, the description is found under its old key and the creator is not called a
    // second time.
    f.factory.depthStencil.front.reference = 3;
    f.factory.MarkChanged();
    EXPECT_EQ(f.factory.GetPipeline(VK_NULL_HANDLE, VK_NULL_HANDLE), e1);
    EXPECT_EQ(f.created, 1u);
    EXPECT_EQ(f.factory.GetLastPipelineName(),
              FormatPipelineName(e1->pipelineKey, 0x1111, true, 0x2222));
    // Keys and hashes print as 16 upper-case hex digits padded with zeros. Without a pixel shader
    // the whole PS part is left out, but the space before the closing bracket stays.
    EXPECT_EQ(FormatPipelineName(0xAB, 0x1111, false, 0), "00000000000000AB (VS: 0000000000001111 )");
    EXPECT_EQ(FormatPipelineName(0xAB, 0x1, true, 0xC), "00000000000000AB (VS: 0000000000000001 | PS: 000000000000000C )");

    // A description never seen whose create info equals a known one: a layout with an extra
    // element the shader does not read. The pipeline is reused and the description registered.
    ShaderReflection r;
    // Each input is location, usage, usage index: the shader reads usage 0 at location 0 and usage
    // 10 at location 6. Declared before g, whose shader keeps a pointer to it.
    r.vertexInputs = {{0, 0, 0}, {6, 10, 0}};
    Fixture g;
    g.vs.reflection = &r;
    const PsoEntry* first = g.factory.GetPipeline(VK_NULL_HANDLE, VK_NULL_HANDLE);
    // The extra element has usage 5, index 3, which no input asks for. It lies on the colour's own
    // bytes with the colour's type, so the vertex does not grow and the create info can come out
    // the same as before.
    const VertexElement wider[] = {{0, 0, 0, 0, 0, 0}, {0, 12, 2, 0, 10, 0}, {0, 12, 2, 0, 5, 3},
                                   {0, 0, kVertexTypeEnd, 0, 0, 0}};
    std::unique_ptr<VertexLayout> other(BuildVertexLayout(wider, false));
    // Without different layout keys the next lookup would be a plain hit on the known description,
    // and the sharing of create infos would go untested.
    ASSERT_NE(other->key, g.layout->key);
    g.factory.pVertexLayout = other.get();
    g.factory.MarkChanged();
    EXPECT_EQ(g.factory.GetPipeline(VK_NULL_HANDLE, VK_NULL_HANDLE), first);
    EXPECT_EQ(g.created, 1u);
    // Two descriptions now lead to one pipeline, so the number of descriptions is no measure of
    // how many pipelines exist.
    EXPECT_EQ(g.factory.GetDescriptionCount(), 2u);
    // A different topology is a new pipeline.
    f.factory.primitiveType = 4;
    f.factory.MarkChanged();
    const PsoEntry* e2 = f.factory.GetPipeline(VK_NULL_HANDLE, VK_NULL_HANDLE);
    EXPECT_NE(e2, e1);
    EXPECT_EQ(f.factory.GetPipelineCount(), 2u);
}

// A shader input the layout has no element for (the default material's texture coordinate on
// a mesh without one) still gets an attribute, on the first matched element, and the vertex
// stage's constant 14 names its location; a layout with every input names none.
TEST(PsoFactory, AnInputTheLayoutLacksReadsTheFirstElementAndIsNamedToTheShader)
{
    ShaderReflection r;
    // Position at location 0, colour at 6 and a texture coordinate (usage 5) at 8. The bits in
    // absent are counted by these locations, not by the order in this list.
    r.vertexInputs = {{0, 0, 0}, {6, 10, 0}, {8, 5, 0}};
    struct Case {
        std::vector<VertexElement> elements;
        // One bit for each shader location that the layout cannot feed. The second layout has just
        // a position, so locations 6 and 8 are missing: 64 + 256 = 320.
        uint32_t absent;
    } cases[] = {
        {{{0, 0, 0, 0, 0, 0}, {0, 12, 2, 0, 10, 0}, {0, 0, kVertexTypeEnd, 0, 0, 0}}, 1u << 8},
        {{{0, 0, 0, 0, 0, 0}, {0, 0, kVertexTypeEnd, 0, 0, 0}}, 1u << 6 | 1u << 8},
        {{{0, 0, 0, 0, 0, 0}, {0, 12, 2, 0, 10, 0}, {0, 16, 12, 0, 5, 0}, {0, 0, kVertexTypeEnd, 0, 0, 0}}, 0},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.vs.reflection = &r;
        std::unique_ptr<VertexLayout> layout(BuildVertexLayout(c.elements.data(), false));
        f.factory.pVertexLayout = layout.get();
        std::vector<uint32_t> constants;
        // Replaces the fixture's creator, so f.created stays 0 in this test; the new one also
        // reads the specialization constants while the create info is at hand.
        f.factory.SetCreator([&](const VkGraphicsPipelineCreateInfo& info, VkPipeline* p) {
            f.lastAttributes.assign(info.pVertexInputState->pVertexAttributeDescriptions,
                                    info.pVertexInputState->pVertexAttributeDescriptions +
                                        info.pVertexInputState->vertexAttributeDescriptionCount);
            const VkSpecializationInfo* spec = info.pStages[0].pSpecializationInfo;
            // Entries are found by constant ID and not by position. The offset is in bytes into
            // untyped data, hence the memcpy rather than a cast to a uint32_t pointer.
            for (uint32_t i = 0; i < spec->mapEntryCount; ++i) {
                uint32_t value = 0;
                std::memcpy(&value, static_cast<const uint8_t*>(spec->pData) + spec->pMapEntries[i].offset, 4);
                if (spec->pMapEntries[i].constantID == 14)
                    constants.push_back(value);
            }
            *p = reinterpret_cast<VkPipeline>(uintptr_t(1));
            return VK_SUCCESS;
        });
        f.factory.MarkChanged();
        ASSERT_NE(f.factory.GetPipeline(VK_NULL_HANDLE, VK_NULL_HANDLE), nullptr);
        // Compared as a list of exactly one value: a constant that is left out fails as much as
        // one given twice. The third layout has every input and still has to pass the constant,
        // with the value 0.
        ASSERT_EQ(constants, std::vector<uint32_t>{c.absent});
        // Three attributes in every case, since each reflected input gets one whether or not the
        // layout has an element for it.
        ASSERT_EQ(f.lastAttributes.size(), 3u);
        for (const VkVertexInputAttributeDescription& a : f.lastAttributes) {
            if (c.absent & (1u << a.location)) {
                // The position element stands in.
                EXPECT_EQ(a.offset, 0u) << a.location;
                EXPECT_EQ(a.format, VK_FORMAT_R32G32B32_SFLOAT) << a.location;
            }
        }
    }
}

TEST(PsoFactory, VertexAttributesFollowTheReflectedInputs)
{
    Fixture f;
    ShaderReflection r;
    r.vertexInputs = {{6, 10, 0}, {9, 5, 1}, {0, 0, 0}}; // colour, an unmatched texcoord, position
    f.vs.reflection = &r;
    f.factory.GetPipeline(VK_NULL_HANDLE, VK_NULL_HANDLE);
    // Matched inputs come first in their reflected order and unmatched ones follow, so the inputs
    // 6, 9, 0 come out as locations 6, 0, 9.
    ASSERT_EQ(f.lastAttributes.size(), 3u);
    EXPECT_EQ(f.lastAttributes[0].location, 6u);
    EXPECT_EQ(f.lastAttributes[0].offset, 12u);
    EXPECT_EQ(f.lastAttributes[1].location, 0u);
    // The unmatched input reads the first matched element (the shader is told to ignore it).
    EXPECT_EQ(f.lastAttributes[2].location, 9u);
    EXPECT_EQ(f.lastAttributes[2].offset, 12u);
    // A layout that holds none of the shader's inputs makes no pipeline: the draw is skipped.
    Fixture none;
    ShaderReflection unmatched;
    unmatched.vertexInputs = {{9, 5, 1}};
    none.vs.reflection = &unmatched;
    // With nothing matched there is no element to stand in for the missing input. Callers have to
    // expect null; the creator is not reached, so the count stays 0.
    EXPECT_EQ(none.factory.GetPipeline(VK_NULL_HANDLE, VK_NULL_HANDLE), nullptr);
    EXPECT_EQ(none.created, 0u);
    // Without reflected inputs every element binds at the location of its index.
    Fixture g;
    g.factory.GetPipeline(VK_NULL_HANDLE, VK_NULL_HANDLE);
    // The layout list had three entries; the end marker gives no attribute.
    ASSERT_EQ(g.lastAttributes.size(), 2u);
    EXPECT_EQ(g.lastAttributes[1].location, 1u);
}

TEST(PsoFactory, MergeKeepsTheMainEntryAndParentPipelinesAreReused)
{
    Fixture f;
    const PsoEntry* mainEntry = f.factory.GetPipeline(VK_NULL_HANDLE, VK_NULL_HANDLE);
    PsoFactory seeding;
    uint32_t seeded = 0;
    // Handles from this factory begin at 101, well apart from those of the fixture's own, which
    // begin at 1.
    seeding.SetCreator([&](const VkGraphicsPipelineCreateInfo&, VkPipeline* p) {
        *p = reinterpret_cast<VkPipeline>(uintptr_t(100 + ++seeded));
        return VK_SUCCESS;
    });
    // Without a parent the seeding factory makes a duplicate; merging drops it.
    f.Prepare(seeding);
    const PsoEntry* duplicate = seeding.GetPipeline(VK_NULL_HANDLE, VK_NULL_HANDLE);
    // The pipeline key depends on the state described and not on the factory or the handle, which
    // is what lets a merge recognise duplicates.
    EXPECT_EQ(duplicate->pipelineKey, mainEntry->pipelineKey);
    f.factory.Merge(VK_NULL_HANDLE, seeding);
    EXPECT_EQ(f.factory.GetPipelineCount(), 1u);
    // Merging empties the source even when its entry is dropped, so duplicate is not touched from
    // here on.
    EXPECT_EQ(seeding.GetPipelineCount(), 0u);
    // With the main factory as parent its pipeline is returned, nothing is made.
    seeding.parent = &f.factory;
    // Prepare marks the state as changed, so the lookup is really carried out. The result is the
    // parent's own entry, not a copy of it.
    f.Prepare(seeding);
    EXPECT_EQ(seeding.GetPipeline(VK_NULL_HANDLE, VK_NULL_HANDLE), mainEntry);
    EXPECT_EQ(seeded, 1u);
    // A new pipeline made by seeding moves into the main factory with its entry.
    seeding.primitiveType = 1;
    seeding.MarkChanged();
    const PsoEntry* fresh = seeding.GetPipeline(VK_NULL_HANDLE, VK_NULL_HANDLE);
    f.factory.Merge(VK_NULL_HANDLE, seeding);
    EXPECT_EQ(f.factory.GetPipelineCount(), 2u);
    // The entry object itself changes owner, so a pointer obtained from the seeding factory can
    // still be read after the merge.
    EXPECT_TRUE(f.factory.HasPipeline(fresh->pipelineKey));
}

namespace {

// A record that Decode accepts, with the shader hashes, topology and vertex elements of Fixture.
// Only the key varies, so two samples with the same key are duplicates in every word.
PsoRecord SampleRecord(uint64_t key)
{
    PsoRecord r;
    r.key = key;
    r.vertexHash = 0x1111;
    r.pixelHash = 0x2222;
    r.primitiveType = 3;
    // Binding 0 with a stride of 16 bytes: 12 for the position and 4 for the colour.
    r.bindings = {{0, 16, 0}};
    r.elements = {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0, 0}, {0, 12, VK_FORMAT_B8G8R8A8_UNORM, 10, 0}};
    r.rasterization.lineWidth = 1.0f;
    r.rasterization.frontFace = VK_FRONT_FACE_CLOCKWISE;
    VkPipelineColorBlendAttachmentState a = {};
    a.colorWriteMask = 0xF;
    // The number of blend attachments has to match renderPass.colourCount below; Decode refuses a
    // record where the two differ.
    r.blendAttachments = {a};
    r.renderPass.colourCount = 1;
    r.renderPass.attachments[0].format = VK_FORMAT_B8G8R8A8_UNORM;
    r.renderPass.attachments[0].samples = VK_SAMPLE_COUNT_1_BIT;
    r.renderPass.attachments[0].initialLayout = r.renderPass.attachments[0].finalLayout =
        VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    r.renderPass.references[0] = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    return r;
}

// Encoded words also serve as the equality test for records, which covers every field that reaches
// the file.
std::vector<uint32_t> Words(const PsoRecord& r)
{
    std::vector<uint32_t> w;
    r.Encode(w);
    return w;
}

// Offsets of record words: after key, hashes (6), five values (11), binding count (11).
constexpr size_t kPrimitiveWord = 6;
// 6 words of key and hashes plus 5 values put the binding count at word 11; its bindings follow
// from word 12 with three words each.
constexpr size_t kBindingCountWord = 11;

// Logger state is shared by the process, so it is reset on both sides of each test; several checks
// here rely on the exact text logged, or on there being none.
class PsoLibraryFile : public testing::Test {
protected:
    void SetUp() override { LogResetForTests(); }
    void TearDown() override { LogResetForTests(); }
    // The default name is the same for each call, so a later block in a test overwrites the file
    // of an earlier one.
    std::string WriteWords(const std::vector<uint32_t>& words, const char* name = "pso_library.bin")
    {
        dir_.WriteFile(name, words.data(), words.size() * 4);
        return dir_ / name;
    }
    // Builds a library file: three header words, then each record behind its length in words. The
    // count is passed in and not taken from the records, so that a test can announce more than the
    // file holds.
    static std::vector<uint32_t> File(const std::vector<std::vector<uint32_t>>& records, uint32_t count,
                                      uint32_t version = 3)
    {
        std::vector<uint32_t> w = {0x4C505652u, version, count};
        for (const auto& r : records) {
            w.push_back(uint32_t(r.size()));
            w.insert(w.end(), r.begin(), r.end());
        }
        return w;
    }
    testsupport::TempDir dir_;
};

} // namespace

TEST(PsoRecord, EncodeDecodeRoundTripAndRangeChecks)
{
    const PsoRecord r = SampleRecord(0xABCDEF0123456789ull);
    std::vector<uint32_t> w = Words(r);
    PsoRecord back;
    ASSERT_TRUE(back.Decode(w.data(), w.size()));
    EXPECT_EQ(back.key, r.key);
    EXPECT_EQ(back.elements.size(), 2u);
    EXPECT_EQ(back.elements[1].usage, 10u);
    EXPECT_EQ(back.rasterization.sType, VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    EXPECT_EQ(back.rasterization.lineWidth, 1.0f);
    // Encoding the decoded record again compares all the words, including the fields that are not
    // checked one by one above.
    EXPECT_EQ(Words(back), w);

    // Every damaged word that would reach the driver refuses the record.
    const size_t elementFormat = kBindingCountWord + 1 + 3 + 1 + 2;
    // Offsets add up the parts before them. The binding count, one binding and the element count
    // fill words 11 to 15, two elements of five words follow, and rasterization begins at 26. By
    // the same sums depth begins at 37, blend at 61 and the pass at 73.
    const size_t raster = kBindingCountWord + 1 + 3 + 1 + 10;
    const size_t depth = raster + 11;
    const size_t blend = depth + 23 + 1;
    const size_t pass = blend + 8 + 4; // colour attachment count
    struct Damage {
        size_t word;
        uint32_t value;
        const char* what;
    };
    // Several values are the first number past a core Vulkan enumeration: compare and stencil
    // operations end at 7, blend factors at 18, blend operations at 4 and load operations at 2, so
    // 8, 19, 5 and 3 are refused.
    const Damage damages[] = {
        {kPrimitiveWord, 8, "primitive type 8"},
        {kPrimitiveWord, 6, "patch list without tessellation"},
        {kBindingCountWord + 1 + 2, 2, "input rate"},
        {elementFormat, 0, "element format undefined"},
        {elementFormat, 0x7FFFFFFF, "element format out of range"},
        {elementFormat - 2, 5, "element of an absent binding"},
        {raster + 3, 3, "polygon mode"},
        {raster + 4, 4, "cull mode"},
        {raster + 5, 2, "front face"},
        {depth + 3, 8, "depth compare op"},
        {depth + 6, 8, "stencil fail op"},
        {depth + 22, 3, "sample count not a power of two"},
        {blend + 1, 19, "blend factor"},
        {blend + 3, 5, "blend op"},
        {blend + 7, 0x10, "colour write mask"},
        {pass, 2, "colour count differing from the blend attachments"},
        {pass + 2 + 1, 0, "attachment format"},
        {pass + 2 + 3, 3, "load op"},
        {pass + 2 + 7, 12345, "initial layout"},
        {pass + 2 + 9, 4, "reference index"},
    };
    for (const Damage& d : damages) {
        std::vector<uint32_t> bad = w;
        // Guards the offsets above: if the record layout changes, a stale offset past the end
        // stops the test here instead of writing outside the copy.
        ASSERT_LT(d.word, bad.size()) << d.what;
        bad[d.word] = d.value;
        PsoRecord out;
        EXPECT_FALSE(out.Decode(bad.data(), bad.size())) << d.what;
    }
    // 17 bindings: the count itself is refused.
    std::vector<uint32_t> many = w;
    // Seventeen bindings would take 51 words and end at word 63, still inside the record, so the
    // length alone would not give this count away.
    many[kBindingCountWord] = 17;
    PsoRecord out;
    EXPECT_FALSE(out.Decode(many.data(), many.size()));
    // One word more than the content, or one less.
    std::vector<uint32_t> longer = w;
    longer.push_back(0);
    EXPECT_FALSE(out.Decode(longer.data(), longer.size()));
    EXPECT_FALSE(out.Decode(w.data(), w.size() - 1));
}

TEST_F(PsoLibraryFile, ShortOutdatedAndDamagedFiles)
{
    // One library goes through all the blocks, so each Load also has to replace the records and
    // the dirty flag left by the one before.
    PsoLibrary lib;
    {
        testsupport::StderrLog log;
        // Two words are less than the three-word header. Such a file is treated like a missing
        // one: no message, no records and no reason to save.
        lib.Load(WriteWords({0x4C505652u, 3}));
        lib.Load(dir_ / "missing.bin");
        EXPECT_EQ(log.Stop(), "");
        EXPECT_EQ(lib.Size(), 0u);
        EXPECT_FALSE(lib.IsDirty());
    }
    {
        testsupport::StderrLog log;
        const std::string path = WriteWords(File({Words(SampleRecord(1))}, 1, 2));
        lib.Load(path);
        EXPECT_NE(log.Stop().find("PSO library '" + path + "' is outdated; discarding it\n"), std::string::npos);
        EXPECT_EQ(lib.Size(), 0u);
        // Dirty although empty, so that the next save replaces the outdated file with a current
        // header and a count of 0.
        EXPECT_TRUE(lib.IsDirty());
        ASSERT_TRUE(lib.Save(path));
        std::ifstream in(path, std::ios::binary);
        uint32_t head[3] = {};
        in.read(reinterpret_cast<char*>(head), 12);
        EXPECT_EQ(head[1], 3u);
        EXPECT_EQ(head[2], 0u);
    }
    {
        // Record 2 is damaged (17 bindings), record 3 duplicates record 1's key, record 4
        // runs past the end: four discarded, record 1 kept.
        std::vector<uint32_t> damaged = Words(SampleRecord(2));
        damaged[kBindingCountWord] = 17;
        // The header announces 5. Record 1 is kept, the damaged one and the duplicate are dropped,
        // and the length that runs past the end stops the reading, so the fourth and fifth count
        // as lost too: 5 - 1 = 4.
        std::vector<uint32_t> file = File({Words(SampleRecord(1)), damaged, Words(SampleRecord(1))}, 5);
        file.push_back(1000);
        file.push_back(0);
        testsupport::StderrLog log;
        const std::string path = WriteWords(file);
        lib.Load(path);
        const std::string text = log.Stop();
        EXPECT_NE(text.find("PSO library '" + path + "': discarded 4 invalid record(s)\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Loaded PSO library '" + path + "' (1 PSOs)\n"), std::string::npos);
        EXPECT_EQ(lib.Size(), 1u);
        EXPECT_TRUE(lib.IsDirty());
    }
    {
        // A header announcing more records than present: no warning.
        testsupport::StderrLog log;
        // The file ends exactly behind a whole record, unlike the one above, so the seven records
        // it lacks are not counted as discarded and the library stays unmodified.
        lib.Load(WriteWords(File({Words(SampleRecord(1)), Words(SampleRecord(2))}, 9)));
        EXPECT_EQ(log.Stop().find("discarded"), std::string::npos);
        EXPECT_EQ(lib.Size(), 2u);
        EXPECT_FALSE(lib.IsDirty());
    }
}

TEST_F(PsoLibraryFile, AddRemoveRekeyAndSaveRoundTrip)
{
    Fixture f;
    PsoLibrary lib;
    RenderPassDescription pass = SampleRecord(0).renderPass;
    lib.Add(f.factory, 10, pass);
    EXPECT_TRUE(lib.IsDirty());
    // The cache folder does not exist yet in the new temporary folder, so Save has to create it.
    ASSERT_TRUE(lib.Save(dir_ / "cache/pso_library.bin"));
    EXPECT_FALSE(lib.IsDirty());
    lib.Add(f.factory, 10, pass); // present: nothing changes
    EXPECT_FALSE(lib.IsDirty());
    EXPECT_EQ(lib.Record(0).vertexHash, 0x1111u);
    EXPECT_EQ(lib.Record(0).pixelHash, 0x2222u);
    EXPECT_EQ(lib.Record(0).elements.size(), 2u);

    PsoLibrary loaded;
    loaded.Load(dir_ / "cache/pso_library.bin");
    ASSERT_EQ(loaded.Size(), 1u);
    EXPECT_EQ(Words(loaded.Record(0)), Words(lib.Record(0)));

    lib.Append(SampleRecord(20));
    lib.Append(SampleRecord(30));
    // The order 10, 20, 30 becomes 30, 20. An index obtained before a Remove may therefore name
    // another record afterwards.
    lib.Remove(10); // the last record moves into its place
    EXPECT_EQ(lib.Size(), 2u);
    EXPECT_EQ(lib.Record(0).key, 30u);
    lib.Rekey(30, 40);
    EXPECT_TRUE(lib.Contains(40));
    EXPECT_FALSE(lib.Contains(30));
    EXPECT_EQ(lib.Record(0).key, 40u);
    lib.Rekey(40, 20); // onto a key already present: the old record goes
    EXPECT_EQ(lib.Size(), 1u);
    EXPECT_EQ(lib.Record(0).key, 20u);
    // Rekeying to the same key must not take the record for its own duplicate and remove it.
    lib.Rekey(20, 20);
    EXPECT_EQ(lib.Size(), 1u);
}

TEST(PipelineCacheFile, HeaderMustMatchTheDeviceAndDriver)
{
    uint8_t uuid[16];
    for (int i = 0; i < 16; ++i)
        uuid[i] = uint8_t(i * 7);
    // 32 bytes of header as Vulkan defines it, then 16 bytes of payload. The header holds its
    // size, its version, the vendor and device IDs, and the 16-byte cache UUID.
    std::vector<uint8_t> data(48, 0);
    const uint32_t head[4] = {32, 1, 0x1AE0, 0xC0DE};
    std::memcpy(data.data(), head, 16);
    std::memcpy(data.data() + 16, uuid, 16);
    EXPECT_TRUE(IsPipelineCacheCompatible(data.data(), data.size(), 0x1AE0, 0xC0DE, uuid));
    // One byte short of a full header: refused even though all the bytes present would match.
    EXPECT_FALSE(IsPipelineCacheCompatible(data.data(), 31, 0x1AE0, 0xC0DE, uuid));
    EXPECT_FALSE(IsPipelineCacheCompatible(data.data(), data.size(), 0x10DE, 0xC0DE, uuid)); // other GPU
    EXPECT_FALSE(IsPipelineCacheCompatible(data.data(), data.size(), 0x1AE0, 0xC0DF, uuid));
    uint8_t other[16];
    std::memcpy(other, uuid, 16);
    // A single bit in the last byte, which shows that the comparison runs over the whole UUID.
    other[15] ^= 1; // other driver
    EXPECT_FALSE(IsPipelineCacheCompatible(data.data(), data.size(), 0x1AE0, 0xC0DE, other));
    // The header's own fields, one at a time: a size of 31 at byte 0 and a version of 2 at byte 4,
    // with the IDs and UUID left correct.
    for (auto [offset, value] : {std::pair<size_t, uint32_t>{0, 31}, {4, 2}}) {
        std::vector<uint8_t> bad = data;
        std::memcpy(bad.data() + offset, &value, 4);
        EXPECT_FALSE(IsPipelineCacheCompatible(bad.data(), bad.size(), 0x1AE0, 0xC0DE, uuid));
    }
}

TEST(PipelineCacheFile, SavesOnceAfterTenQuietSeconds)
{
    // The schedule takes its time in nanoseconds; this is one second.
    constexpr uint64_t s = 1'000'000'000ull;
    PipelineSaveSchedule schedule;
    schedule.Reset(0, 0);
    // A run that never creates a pipeline never saves.
    for (uint64_t t = 0; t < 60; ++t)
        EXPECT_FALSE(schedule.OnFrame(0, t * s));
    // Pipelines created steadily for a minute, then none: one save, 10 s after the last.
    size_t count = 0;
    int saves = 0;
    uint64_t savedAt = 0;
    for (uint64_t t = 60 * 10; t < 200 * 10; ++t) { // tenths of a second
        // A pipeline every half second. Each one restarts the ten quiet seconds, so no save can
        // fall into this minute; the last is at t = 1195.
        if (t < 120 * 10 && t % 5 == 0)
            ++count;
        if (schedule.OnFrame(count, t * s / 10)) {
            ++saves;
            savedAt = t;
        }
    }
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(savedAt, (1195u + 100u)); // last creation at 119.5 s, saved at 129.5 s
    // New pipelines later: saved again once they are quiet.
    EXPECT_FALSE(schedule.OnFrame(count + 1, 300 * s));
    // Nine seconds after the count was first seen to change is too early; exactly ten is enough.
    // The last check shows that a finished save is not repeated while the count stands still.
    EXPECT_FALSE(schedule.OnFrame(count + 1, 309 * s));
    EXPECT_TRUE(schedule.OnFrame(count + 1, 310 * s));
    EXPECT_FALSE(schedule.OnFrame(count + 1, 400 * s));
}

TEST(PipelineCacheFile, AtomicWritesLeaveTheOldFileOnFailure)
{
    testsupport::TempDir dir;
    const std::string path = dir / "cache/pso_cache.bin";
    ASSERT_TRUE(WriteFileAtomically(path, "abcd", 4).ok);
    EXPECT_EQ(ReadPipelineFile(path).size(), 4u);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    // A folder in the way of the rename: the old content stays and the .tmp is removed.
    const std::string blocked = dir / "blocked";
    // The folder is given something inside, so a file cannot be renamed over it. The write to the
    // .tmp succeeds and the failure comes at the last step, which renameFailed tells apart.
    std::filesystem::create_directories(blocked + "/inner");
    const AtomicWriteResult r = WriteFileAtomically(blocked, "xy", 2);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.renameFailed);
    EXPECT_FALSE(r.error.empty());
    EXPECT_FALSE(std::filesystem::exists(blocked + ".tmp"));
    // A missing file reads as no bytes, the same result as an empty file.
    EXPECT_TRUE(ReadPipelineFile(dir / "none").empty());
}
