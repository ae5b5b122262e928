// Material classification into the render service's buckets (one table of hashcode and bytes
// in, bucket and bytes rewritten out), the bucket table, parameter lookups and cloning.
#include "render/render_buckets.h"
#include "render/material.h"
#include "render/render_2dm.h"
#include "render/render_file.h"
#include "render/render_buckets.h"
#include "support/render_module_fixture.h"
#include "support/shader_table_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

// One raw byte to poke or to check. The offset counts from the start of the material in the state
// lists and from the start of the layer in the option lists.
struct BucketTestByte {
    uint32_t offset;
    uint8_t value;
};

// Only x and y vary between cases. The constructor stores them as the first half of a 16-byte
// value whose other two floats are zero.
struct BucketTestParameter {
    uint32_t id;
    float x, y;
};

// A one-material image built in memory: a single-texture layer of 5 placeholder slots.
class BucketTestMaterial {
public:
    // ComputeBuildSize answers in bytes while the vector counts 16-byte chunks, so the added chunk
    // makes up for the remainder the division drops. Each parameter reserves 16 bytes of data.
    explicit BucketTestMaterial(uint64_t hashcode, const std::vector<BucketTestParameter>& parameters = {})
        : image(Render2DM::ComputeBuildSize(uint32_t(parameters.size()), 16 * uint32_t(parameters.size())) / 16 + 1)
    {
        // The five slots let the cases look at slots 1 to 4. As built, a slot's hashcode is 1,
        // which is how a slot that classification left alone is told from one it cleared.
        material = Render2DM::BuildInMemory(image.data(), hashcode, 5, uint32_t(parameters.size()),
                                            16 * uint32_t(parameters.size()), 0);
        layer = material->GetLayer(0);
        // The ids and values go in after the build, because BuildInMemory is told only how many
        // parameters there are and how much data they take.
        for (size_t i = 0; i < parameters.size(); ++i) {
            layer->Entries()[i].id = parameters[i].id;
            const float data[4] = {parameters[i].x, parameters[i].y, 0, 0};
            std::memcpy(layer->GetParameterData(uint32_t(i)), data, 16);
        }
    }
    // Gives the raw material bytes, so a case can set and check state by offset without needing a
    // named field for it.
    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(material); }
    uint64_t Slot(uint32_t n) { return layer->GetTextureSlot(0)->slots[n].hashcode; }

    // The alignment belongs to the element type, so the vector's storage starts on a 16-byte
    // boundary, which a plain byte vector would not promise.
    struct alignas(16) Chunk {
        uint8_t bytes[16];
    };
    // Owns the memory that material and layer point into. It must not be resized while those
    // pointers are in use, since a reallocation would leave them dangling.
    std::vector<Chunk> image;
    Material* material = nullptr;
    MaterialLayer* layer = nullptr;
};

// Material state offsets.
constexpr uint32_t kBucketTestDepthMode = 24, kBucketTestDepthWrite = 25, kBucketTestAlphaTest = 29,
                   kBucketTestAlphaRef = 31, kBucketTestBlendOp = 34, kBucketTestColourMask = 35, kBucketTestFlags = 4;

} // namespace

// Each row builds a material, pokes its bytes, classifies it, then checks both the bucket and the
// bytes that classification rewrote. To add a rule, add a row.
TEST(MaterialBucket, ClassificationTable)
{
    // The lists after the call name just the bytes and slots worth checking. An empty list
    // therefore means that nothing is checked there, not that nothing changed.
    struct Case {
        const char* what;
        uint64_t hashcode;
        std::vector<BucketTestByte> state;     // material bytes before
        std::vector<BucketTestByte> options;   // layer bytes before
        // The building rows turn on these values. With id 62 at x 0 and y 5, slot 4 and layer byte
        // 28 are cleared while slot 3 keeps its 1; with x 5 and y 0.00005, slots 4 and 3 go along
        // with bytes 28 and 25. When id 62 is absent, the first entry is read in its place.
        std::vector<BucketTestParameter> parameters;
        uint32_t bucket;
        // Material bytes expected after the call. The road row starts with blend op 0 and alpha
        // test 0, lands in bucket 10 and must come out with blend op 6 and alpha test 1.
        std::vector<BucketTestByte> stateAfter;
        std::vector<BucketTestByte> optionsAfter;
        // Pairs of slot index and expected hashcode: 0 for a slot that was cleared, 1 for one left
        // as built, and 0x100000000 where classification puts a hashcode of its own.
        std::vector<std::pair<uint32_t, uint64_t>> slotsAfter;
    };
    // An alpha test byte of 0 means the test is on: it moves the default material from bucket 8 to
    // 9. Depth write 2 matters as well, taking the blended material from 38 to 40. Rows that share
    // a hashcode show how state picks between the buckets of one family, as with the car hashcode,
    // which gives 0 or 1.
    const Case cases[] = {
        {"defaults", 0x1234, {}, {}, {}, 8, {{40, 1}, {56, 0}, {57, 0}, {58, 2}, {59, 7}}, {}, {}},
        {"alpha tested", 0x1234, {{kBucketTestAlphaTest, 0}}, {}, {}, 9, {}, {}, {}},
        {"blended", 0x1234, {{kBucketTestBlendOp, 1}}, {}, {}, 38, {{40, 0}}, {}, {}},
        {"blended, no depth", 0x1234, {{kBucketTestBlendOp, 1}, {kBucketTestDepthWrite, 2}}, {}, {}, 40, {}, {}, {}},
        {"car", 0x183157B81C6C7357, {}, {}, {}, 0, {{40, 1}}, {}, {}},
        {"car alpha test", 0x183157B81C6C7357, {{kBucketTestAlphaTest, 0}}, {}, {}, 1, {}, {}, {}},
        {"car blended", 0xABCDEFFEDCBAABCD, {{kBucketTestBlendOp, 0}}, {}, {}, 34, {}, {}, {}},
        {"avatar 3", 0xD5013ED0DB79DADB, {{kBucketTestDepthWrite, 2}}, {{56, 1}, {57, 1}}, {}, 33, {{40, 0}}, {}, {}},
        {"avatar 1", 0xD5013ED0DB79BBBB, {{kBucketTestDepthWrite, 2}}, {{56, 1}}, {}, 31, {}, {}, {}},
        {"avatar past 3", 0xD5013ED0DB79BABA, {{kBucketTestDepthWrite, 2}}, {{57, 2}}, {}, 2, {}, {}, {}},
        {"avatar blended", 0xD5013ED0DB79EAEA, {{kBucketTestBlendOp, 0}}, {}, {}, 27, {}, {}, {}},
        {"avatar alpha test", 0xD5013ED0DBDEDEDE, {{kBucketTestAlphaTest, 0}}, {}, {}, 3, {}, {}, {}},
        {"vegetation full alpha", 0x73078865CACA336D, {{kBucketTestDepthWrite, 2}, {kBucketTestAlphaTest, 0}}, {}, {},
         36, {{kBucketTestAlphaTest, 1}}, {}, {}},
        {"vegetation", 0x73078865CACACACA, {}, {}, {}, 6, {}, {}, {}},
        {"building loses slot 4", 0x241375B81C6CEE57, {}, {{28, 1}}, {{62, 0.0f, 5.0f}}, 4, {}, {{28, 0}},
         {{4, 0}, {3, 1}}},
        {"building loses slots 4 and 3", 0x241375B81C6CEE57, {}, {{28, 1}, {25, 1}}, {{62, 5.0f, 0.00005f}}, 4, {},
         {{28, 0}, {25, 0}}, {{4, 0}, {3, 0}}},
        {"building keeps its feature", 0x241375B81C6CEE57, {{kBucketTestBlendOp, 0}}, {{28, 1}}, {{62, 1.0f, 5.0f}}, 28,
         {}, {{28, 1}}, {{4, 1}}},
        {"building, parameter 62 absent: entry 0", 0x241375B81C6CEE57, {{kBucketTestDepthWrite, 2}}, {{28, 1}},
         {{7, 0.0f, 1.0f}}, 29, {}, {{28, 0}}, {{4, 0}}},
        {"building variant", 0x183157B81C6CFF57, {{kBucketTestAlphaTest, 0}}, {{28, 1}, {25, 1}, {60, 1}, {31, 1}},
         {{62, 0.0f, 1.0f}, {27, 0.0f, 0.0f}}, 5, {}, {{28, 0}, {25, 0}, {60, 0}, {31, 0}}, {{3, 0}, {2, 0}, {4, 1}}},
        {"road", 0xC8AD93C95455291B, {{kBucketTestBlendOp, 0}, {kBucketTestAlphaTest, 0}}, {}, {}, 10,
         {{kBucketTestBlendOp, 6}, {kBucketTestAlphaTest, 1}, {40, 1}}, {}, {}},
        {"shadow receiver, undecided", 0xB0F1234B0F123473, {}, {}, {}, 8, {}, {{58, 1}}, {{2, 0x100000000ull}}},
        {"hard instance", 0xCD453201027C8ABA, {}, {}, {}, 21,
         {{kBucketTestFlags, 4}, {kBucketTestAlphaRef, 10}, {32, 5}, {33, 6}, {kBucketTestBlendOp, 1}, {kBucketTestAlphaTest, 0}},
         {}, {}},
        {"cloud opaque", 0x8EAF208EE0D55315, {{kBucketTestAlphaTest, 0}}, {}, {}, 8, {{kBucketTestAlphaTest, 1}}, {}, {}},
        {"cloud", 0x8EAF208EE0D55315, {{kBucketTestBlendOp, 0}}, {}, {}, 17, {}, {}, {}},
        {"cloud full alpha", 0x33378865CA373333, {{kBucketTestDepthWrite, 2}}, {}, {}, 18, {}, {}, {}},
        {"water", 0x0123210456210123, {}, {}, {}, 15, {{40, 0}}, {}, {}},
        {"water full alpha", 0x0123210123210123, {{kBucketTestDepthWrite, 2}}, {}, {}, 16, {}, {}, {}},
        {"sea", 0x0CEA000000000002, {}, {}, {}, 14, {{40, 1}}, {}, {}},
        {"tall grass", 0xCAFE8DECA8C8CACA, {}, {}, {}, 25, {}, {}, {}},
        {"opaque family", 0xCE03A89B647B3BE4, {{kBucketTestBlendOp, 0}}, {}, {}, 8, {}, {}, {}},
        {"sun", 0xFACAA96BDEBDBAEF, {}, {}, {}, 41, {}, {}, {}},
        {"shadow", 0xFD9658BAC68E90CD, {}, {}, {}, 20, {{40, 0}}, {}, {}},
        {"undecided with option bytes", 0x83078865CACA336D, {{kBucketTestBlendOp, 0}}, {}, {}, 38, {}, {{38, 1}, {29, 1}},
         {}},
        {"full alpha", 0xAC78CE32BC4589EE, {}, {}, {}, 40, {{kBucketTestAlphaTest, 0}, {kBucketTestAlphaRef, 0}, {kBucketTestDepthWrite, 2}},
         {}, {}},
        {"shadow plane, depth mode 1", 0xAC78DF32BC4589FF, {{kBucketTestBlendOp, 0}}, {{38, 1}}, {}, 8,
         {{kBucketTestBlendOp, 6}, {kBucketTestAlphaTest, 1}, {kBucketTestColourMask, 4}}, {{38, 0}}, {}},
        {"shadow plane", 0xAC78DF32BC4589FF, {{kBucketTestDepthMode, 2}}, {}, {}, 37, {{40, 1}}, {}, {}},
        {"road patch", 0x97ABE1891446886D, {}, {{31, 1}}, {}, 19,
         {{kBucketTestAlphaRef, 10}, {kBucketTestAlphaTest, 0}, {kBucketTestDepthWrite, 2}}, {{31, 0}, {40, 1}, {41, 0}, {38, 1}},
         {{2, 0x100000000ull}}},
        {"option 36", 0xDDDDDDDD1C6C7357, {}, {}, {}, 8, {}, {{36, 2}}, {}},
        {"slot 1 shadow map", 0x643CDCB28A4EFD79, {}, {}, {}, 8, {}, {}, {{1, 0x100000000ull}}},
        {"video", 0xFFEEDDCCCCDDEEFF, {{kBucketTestBlendOp, 0}}, {}, {}, 43, {{40, 1}}, {}, {}},
    };
    for (const Case& c : cases) {
        // A fresh material for each row, because GetBucket writes to the material and its layer
        // and would carry one row's changes into the next.
        BucketTestMaterial m(c.hashcode, c.parameters);
        for (const BucketTestByte& b : c.state)
            m.Bytes()[b.offset] = b.value;
        for (const BucketTestByte& b : c.options)
            m.layer->Byte(b.offset) = b.value;
        // This first call does the rewriting, so the pokes have to come before it and the checks
        // on bytes and slots after it.
        EXPECT_EQ(m.material->GetBucket(), c.bucket) << c.what;
        for (const BucketTestByte& b : c.stateAfter)
            EXPECT_EQ(m.Bytes()[b.offset], b.value) << c.what << " material byte " << b.offset;
        for (const BucketTestByte& b : c.optionsAfter)
            EXPECT_EQ(m.layer->Byte(b.offset), b.value) << c.what << " layer byte " << b.offset;
        for (const auto& [slot, hashcode] : c.slotsAfter)
            EXPECT_EQ(m.Slot(slot), hashcode) << c.what << " slot " << slot;
        // Classification settles the material: a second call answers the same.
        EXPECT_EQ(m.material->GetBucket(), c.bucket) << c.what << " (again)";
        // The free function that is handed to the module as its selector has to agree with the
        // method, here on a material that is already settled.
        EXPECT_EQ(SelectMaterialBucket(m.material), c.bucket) << c.what;
    }
}

// Classifying a material of this family also changes which stage one of its parameters belongs to.
TEST(MaterialBucket, CarShadersReadParameter62InThePixelStage)
{
    // Parameter 62 sits in the second entry on purpose: the entry must be found by its id, and its
    // neighbour with id 5 must keep stage 0.
    BucketTestMaterial car(0x1B38348331D3942A, {{5, 1, 1}, {62, 1, 1}});
    EXPECT_EQ(car.material->GetBucket(), 0u);
    EXPECT_EQ(car.layer->GetParameterEntry(1)->stage, 1);
    EXPECT_EQ(car.layer->GetParameterEntry(0)->stage, 0);
    // Another car family leaves it.
    BucketTestMaterial other(0xB39C35015789E65C, {{62, 1, 1}});
    // Called for its side effects alone; the bucket is of no interest here.
    other.material->GetBucket();
    EXPECT_EQ(other.layer->GetParameterEntry(0)->stage, 0);
}

TEST(MaterialBucket, TextureListsAndMaterialsWithoutLayers)
{
    // The size is in bytes and the vector holds 8-byte words, so the two extra words cover the
    // remainder of the division and leave one to spare.
    std::vector<uint64_t> image(Render2DM::ComputeLayersBuildSize(2) / 8 + 2);
    // The table above sends this same hashcode to bucket 43 for a single-texture material, so an
    // 11 here can only come from the material being a texture list.
    Material* list = Render2DM::BuildInMemoryLayers(image.data(), 0xFFEEDDCCCCDDEEFF, 2);
    EXPECT_EQ(list->GetBucket(), 11u); // the hashcode does not classify texture lists
    list->alphaTestMode = 0;
    EXPECT_EQ(list->GetBucket(), 12u);
    // Alpha test is still 0 from the step before, so 13 shows that blending wins over alpha
    // testing.
    list->blendOp = 0;
    EXPECT_EQ(list->GetBucket(), 13u);
    EXPECT_EQ(list->GetTextureListCount(), 2u);

    BucketTestMaterial plain(0x1234);
    // With no layer there is no parameter hashcode to go by, and the material lands in the same
    // bucket 8 as an unknown hashcode.
    plain.material->layerCount = 0;
    EXPECT_EQ(plain.material->GetBucket(), 8u);
}

TEST(MaterialBucket, RegisterStoresTheBucket)
{
    testsupport::ShaderTableFixture shaders; // registration selects the material's shaders
    BucketTestMaterial m(0xFACAA96BDEBDBAEF);
    // The global count outlives a single test, so it is compared with its earlier value rather
    // than with a fixed number.
    const uint32_t before = gNumRegisteredMaterials;
    uint32_t live = 0;
    // Register takes the section around the material, not the material itself, and raises the
    // count it is given; the global count must stay as it was.
    Material::Register(&live, m.material->Section());
    EXPECT_EQ(m.material->bucketId, 41);
    EXPECT_EQ(live, 1u);
    EXPECT_EQ(gNumRegisteredMaterials, before);
}

// Code may index the table with a bucket number only as long as each entry's id equals its
// position, which the loop checks.
TEST(MaterialBucket, TheRenderServiceTable)
{
    ASSERT_EQ(kNumRenderServiceBuckets, 45u);
    for (uint32_t i = 0; i < kNumRenderServiceBuckets; ++i)
        EXPECT_EQ(gRenderServiceBuckets[i].id, i);
    EXPECT_STREQ(gRenderServiceBuckets[0].name, "CAR");
    EXPECT_STREQ(gRenderServiceBuckets[33].name, "AVATAR_FULLALPHA_3");
    EXPECT_STREQ(gRenderServiceBuckets[44].name, "PROFILE");
    EXPECT_EQ(FindRenderServiceBucket("OPAQUE"), 8);
    // The result is signed because an unknown name gives -1, while 0 is a real bucket.
    EXPECT_EQ(FindRenderServiceBucket("NONE"), -1);
    uint32_t vegetation = 0, interface = 0;
    for (const RenderBucketDefinition& b : gRenderServiceBuckets) {
        // Adds one for each definition that has the flag, since the comparison converts to 0 or 1.
        vegetation += (b.flags & kBucketVegetation) != 0;
        interface += (b.flags & kBucketNoGrouping) != 0;
    }
    EXPECT_EQ(vegetation, 4u);
    EXPECT_EQ(interface, 3u);
}

TEST(MaterialBucket, TheModuleTakesTheTableAndTheSelector)
{
    testsupport::RenderModuleFixture module(10240, false);
    // The table and the selector are set before Init, which is when the module takes over the
    // bucket definitions checked below.
    gKaRender.config.BucketTable = gRenderServiceBuckets;
    gKaRender.config.BucketSelector = SelectMaterialBucket;
    ASSERT_EQ(gKaRender.Init(), 0);
    EXPECT_EQ(gRenderBuckets.GetNumBuckets(), 45u);
    EXPECT_STREQ(gRenderBuckets.GetDefinitions()[40].name, "FULLALPHA");
    BucketTestMaterial m(0x0CEA000000000002);
    EXPECT_EQ(gKaRender.config.BucketSelector(m.material), 14u);
}

TEST(MaterialParameters, LookupsStayInsideTheLayer)
{
    // Id 3 appears twice, with different values, so that a lookup by id alone can be told from one
    // by id and stage.
    BucketTestMaterial m(0x1234, {{3, 1, 2}, {9, 3, 4}, {3, 5, 6}});
    m.layer->GetParameterEntry(2)->stage = 1;
    float value;
    // The lookup gives the address of raw data, so the float is copied out instead of being read
    // through a cast pointer.
    std::memcpy(&value, m.layer->FindParameterData(9), 4);
    EXPECT_EQ(value, 3.0f);
    // Id 77 does not exist, so the data of the first entry comes back, whose x is 1. The plain
    // lookup below answers null for the same id.
    std::memcpy(&value, m.layer->FindParameterDataOrFirst(77), 4);
    EXPECT_EQ(value, 1.0f);
    EXPECT_EQ(m.layer->FindParameterData(77), nullptr);
    // Entry 0 has the right id but stage 0, so the search must go on to entry 2, whose x is 5.
    std::memcpy(&value, m.layer->FindParameterDataForStage(3, 1), 4);
    EXPECT_EQ(value, 5.0f);
    // 99 is no valid index here, so reading 1 afterwards proves that the lookup wrote it.
    uint32_t index = 99;
    EXPECT_NE(m.layer->FindParameterEntry(9, &index), nullptr);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(m.layer->GetLastParameterEntry(), 2);
    // There are three entries, so index 3 is the first one past the end.
    EXPECT_EQ(m.layer->GetParameterData(3), nullptr);
    // A data size from a damaged file that runs past the layer's section reads nothing.
    m.layer->GetParameterEntry(0)->dataSize = 0x10000;
    EXPECT_EQ(m.layer->GetParameterData(0), nullptr);
    // Entry 1 has a sound size of its own, but its data lies behind that of entry 0, so the
    // oversized entry pushes it out of the section too.
    EXPECT_EQ(m.layer->GetParameterData(1), nullptr);
    // So does a count whose entry table would run past it.
    m.layer->parameterCount = 1000;
    EXPECT_LT(m.layer->GetParameterCount(), 1000u);
}

TEST(MaterialClone, SizesAndCopies)
{
    BucketTestMaterial m(0x1234, {{1, 1, 1}, {2, 2, 2}});
    // Depth 0 or less copies the material alone: a 16-byte section header and a 304-byte body.
    EXPECT_EQ(m.material->GetCloneSize(0), 320u);
    EXPECT_EQ(m.material->GetCloneSize(-3), 320u);
    // Depth 1 adds the layer: 16 header bytes, 88 fixed bytes, two 16-byte entries and 32 data
    // bytes make 168, rounded up to 176. With the material's 320 that is 496.
    EXPECT_EQ(m.material->GetCloneSize(1), 160u + 336u);
    // Depth 2 adds the 352-byte slot set as well: 352 + 176 + 320 = 848.
    EXPECT_EQ(m.material->GetCloneSize(2), 848u);
    // An unusual value, so that finding it in the clone shows the state was copied rather than set
    // to a default.
    m.material->alphaRef = 77;

    struct alignas(16) CloneMemory {
        uint8_t bytes[1024];
    };
    CloneMemory memory{};
    // The three clones are built in the same memory, so each one overwrites the last, and a
    // clone's pointer must not be used once the next is made.
    Material* zero = m.material->Clone(memory.bytes, 0);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->alphaRef, 77);
    EXPECT_EQ(zero->GetLayer(0), m.layer); // shared
    Material* one = m.material->Clone(memory.bytes, 1);
    ASSERT_NE(one, nullptr);
    EXPECT_NE(one->GetLayer(0), m.layer);
    EXPECT_EQ(one->GetLayer(0)->parameterHashcode, 0x1234u);
    EXPECT_EQ(one->GetLayer(0)->GetTextureSlot(0), m.layer->GetTextureSlot(0)); // set shared
    Material* two = m.material->Clone(memory.bytes, 2);
    ASSERT_NE(two, nullptr);
    // Set, layer and material one after the other.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(two) - 16 + 320 - memory.bytes, 848);
    // At depth 2 the set is a copy as well, so the write below must not reach the source material.
    TextureSlotSet* set = two->GetLayer(0)->GetTextureSlot(0);
    EXPECT_NE(set, m.layer->GetTextureSlot(0));
    EXPECT_EQ(set->slotCount, 5);
    set->slots[0].hashcode = 42;
    EXPECT_EQ(m.Slot(0), 1u); // the source keeps its own
    EXPECT_EQ(two->GetCloneSize(2), 848u);

    // Other shapes do not clone.
    m.material->layerCount = 2;
    EXPECT_EQ(m.material->GetCloneSize(0), 0u);
    EXPECT_EQ(m.material->Clone(memory.bytes, 0), nullptr);
    // Put back to one layer, so that the next zero can only come from the set count.
    m.material->layerCount = 1;
    m.layer->setCount = 2;
    EXPECT_EQ(m.material->GetCloneSize(1), 0u);
}

TEST(MaterialClone, TextureListsCopyEachSetFromItsOwnPointer)
{
    std::vector<uint64_t> image(Render2DM::ComputeLayersBuildSize(3) / 8 + 2);
    Material* list = Render2DM::BuildInMemoryLayers(image.data(), 0x5555, 3);
    MaterialLayer* layer = list->GetLayer(0);
    // Gives the sets the hashcodes 100, 101 and 102, so that each can be recognised after the
    // swap.
    for (uint32_t n = 0; n < 3; ++n)
        layer->GetTextureSlot(n)->slots[0].hashcode = 100 + n;
    // The sets in another order than in memory.
    std::swap(layer->SetSection(0), layer->SetSection(2));
    // Three sets of 352 bytes plus 496 for the layer and the material, 1552 in all.
    EXPECT_EQ(list->GetTextureListCloneSize(), 352u * 3 + 496);

    // Exactly the size the clone asks for, so the bound checked further down leaves no slack.
    struct alignas(16) ListCloneMemory {
        uint8_t bytes[352 * 3 + 496];
    };
    ListCloneMemory memory{};
    Material* clone = list->CloneTextureList(memory.bytes);
    ASSERT_NE(clone, nullptr);
    MaterialLayer* copied = clone->GetLayer(0);
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, layer);
    // After the swap, set 0 of the source reads 102. A clone that copied the sets in memory order
    // would have 100 there.
    for (uint32_t n = 0; n < 3; ++n) {
        TextureSlotSet* set = copied->GetTextureSlot(n);
        ASSERT_NE(set, nullptr);
        EXPECT_NE(set, layer->GetTextureSlot(n));
        EXPECT_EQ(set->slots[0].hashcode, layer->GetTextureSlot(n)->slots[0].hashcode) << n;
    }
    EXPECT_EQ(clone->blendOp, list->blendOp);
    // The list has one layer, so one past its first layer pointer marks how far the clone's
    // pointer table reaches.
    EXPECT_LE(reinterpret_cast<uint8_t*>(clone->Layers() + 1) - memory.bytes, ptrdiff_t(sizeof(memory)));

    // A set count past the layer's eight pointers clones eight sets.
    layer->setCount = 40;
    EXPECT_EQ(list->GetTextureListCloneSize(), 352u * 8 + 496);
    // A single-texture material is no texture list.
    BucketTestMaterial single(0x1234);
    // Size 0 and a null clone go together, so a caller can tell from the size alone that there is
    // nothing to copy.
    EXPECT_EQ(single.material->GetTextureListCloneSize(), 0u);
    EXPECT_EQ(single.material->CloneTextureList(memory.bytes), nullptr);
}
