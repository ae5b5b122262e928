// 2DM material files: loading (upgraded or built in memory), lookups, registration and the
// linking of bitmaps and UV animations into texture slots.
#include "render/render_2dm.h"

#include "core/name_hash.h"
#include "render/material.h"
#include "render/render_2db.h"
#include "render/texture_cache.h"
#include "render/uva.h"
#include "support/fake_texture_device.h"
#include "support/log_capture.h"
#include "support/render_file_writer.h"
#include "support/shader_table_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

using testsupport::Native2DMSpec;
using testsupport::RenderTag;

namespace {

// Two slot sets: set 0 names bitmap "wall" twice (and its first slot has a UV link), set 1
// names it once; material "bricks" uses set 0, material "stone" set 1.
Native2DMSpec MaterialFileSpec()
{
    Native2DMSpec spec;
    const uint64_t wall = ComputeNameKey("wall");
    testsupport::Native2DMSlotSet first;
    // Three slots so that a link has to pass over a foreign name: slots 0 and 2 take "wall", and
    // slot 1 between them must stay empty.
    first.slots.resize(3);
    first.slots[0].hashcode = wall;
    first.slots[0].table = 0;
    first.slots[1].hashcode = ComputeNameKey("other");
    first.slots[2].hashcode = wall;
    testsupport::Native2DMSlotSet second;
    second.slots.resize(1);
    second.slots[0].hashcode = wall;
    spec.sets = {first, second};
    testsupport::Native2DMLayer a, b;
    a.parameterHashcode = 0x1111;
    // The numbers in a layer's sets are indices into spec.sets, and those in a material's layers
    // are indices into spec.layers, so bricks reaches set 0 and stone set 1.
    a.sets = {0};
    b.parameterHashcode = 0x2222;
    b.sets = {1};
    spec.layers = {a, b};
    // Bricks blends (operation 0), stone is opaque (operation 6) and writes no depth.
    spec.materials = {{ComputeNameKey("bricks"), {0}, {}, {}}, {ComputeNameKey("stone"), {1}, {{34, 6}, {25, 2}}, {}}};
    // The one table, which the first slot names by index 0. Its single entry leads to uvLinks[0],
    // whose 0xABCD is the hashcode the UV animation test loads its animation under.
    spec.tables = {{{}, {{0, 0}}}};
    spec.uvLinks = {0xABCDull};
    return spec;
}

// TearDown empties the texture cache while the fake device still exists, since members are
// destroyed after it. A test that stops early at an ASSERT so leaves no bitmap registered for the
// next one.
class Render2DMTest : public testing::Test {
protected:
    void TearDown() override { TextureCache::Clear(); }
    testsupport::FakeTextureDevice device;
    testsupport::ShaderTableFixture shaders; // registration selects every material's shaders
};

} // namespace

TEST_F(Render2DMTest, NativeFilesAreUpgradedRegisteredAndFoundByHashcode)
{
    std::vector<uint8_t> image = testsupport::WriteNative2DM(MaterialFileSpec()).bytes;
    // The count of registered materials is global, so the test compares with the value before the
    // load and not with fixed numbers.
    const uint32_t live = gNumRegisteredMaterials;
    Render2DM file;
    ASSERT_TRUE(file.Load(image.data(), image.size()));
    ASSERT_NE(file.GetUpgradedBlock(), nullptr);
    // The file works on the block the upgrade allocated, not on the caller's bytes.
    EXPECT_EQ(file.GetImage(), file.GetUpgradedBlock());
    EXPECT_EQ(gNumRegisteredMaterials, live + 2);
    EXPECT_EQ(file.GetMaterialCount(), 2u);
    EXPECT_EQ(file.GetMaterialHashcode(1), ComputeNameKey("stone"));
    // Index 2 is one past the last material: the lookups answer 0 and null, so a caller may probe
    // with an index out of range.
    EXPECT_EQ(file.GetMaterialHashcode(2), 0u);
    EXPECT_EQ(file.GetMaterial(2), nullptr);
    Material* stone = file.FindMaterialByName("stone");
    ASSERT_NE(stone, nullptr);
    EXPECT_EQ(stone, file.GetMaterial(1));
    // 0x2222 belongs to the second layer, which shows that stone's layer index was resolved to its
    // own layer and not to the first one.
    EXPECT_EQ(stone->GetLayer(0)->parameterHashcode, 0x2222u);
    EXPECT_EQ(file.FindMaterialByName("glass"), nullptr);
    // Registration classifies them: stone is opaque and alpha tested, bricks blend.
    EXPECT_EQ(stone->bucketId, 9);
    EXPECT_EQ(file.GetMaterial(0)->bucketId, 38);
    // Unloading takes both materials out of the global count again, and the lookups then answer as
    // for an empty file.
    file.Unload();
    EXPECT_EQ(gNumRegisteredMaterials, live);
    EXPECT_EQ(file.GetUpgradedBlock(), nullptr);
    EXPECT_EQ(file.GetMaterialCount(), 0u);
    EXPECT_EQ(file.FindMaterialByName("stone"), nullptr);
}

TEST_F(Render2DMTest, TheBucketGroupWordStartsEmptyWhateverTheFileLinksThere)
{
    // The native offset at 12 names the material's own header: the upgrade turns it into a
    // pointer, which the buckets would take for a group of theirs.
    testsupport::RenderFileImage written = testsupport::WriteNative2DM(MaterialFileSpec());
    const uint32_t own = written.sections.at("mat0");
    // Patches the written image in place: the offset of the material's section goes into bytes 12
    // to 15 of its body, so the upgrade meets a link it can resolve.
    std::memcpy(written.bytes.data() + written.Body("mat0") + 12, &own, 4);
    Render2DM file;
    ASSERT_TRUE(file.Load(written.bytes.data(), written.bytes.size()));
    ASSERT_NE(file.GetMaterial(0), nullptr);
    EXPECT_EQ(file.GetMaterial(0)->link16, nullptr);
    EXPECT_EQ(file.GetMaterial(1)->link16, nullptr);
}

TEST_F(Render2DMTest, FilesClaimingTheRuntimeLayoutOrAnotherMagicAreRefused)
{
    Native2DMSpec spec = MaterialFileSpec();
    // The top flag bit says that an image is in the runtime layout already. Load refuses such a
    // file; images built in memory go through LoadBuilt instead.
    spec.flags = 0x80000000u;
    std::vector<uint8_t> image = testsupport::WriteNative2DM(spec).bytes;
    testsupport::StderrLog log;
    Render2DM file;
    EXPECT_FALSE(file.Load(image.data(), image.size()));
    EXPECT_NE(log.Stop().find("claims the runtime layout"), std::string::npos);
    EXPECT_FALSE(file.IsBound());

    std::vector<uint8_t> bitmap = testsupport::Write2DB({});
    // The same object is used again after a refusal, so a failed load must leave it unbound and
    // ready for another try.
    EXPECT_FALSE(file.Load(bitmap.data(), bitmap.size()));
    // A damaged native image fails its upgrade.
    spec = MaterialFileSpec();
    // Makes the first layer's body 4 bytes shorter than the writer would. The magic and flags are
    // right this time, so the refusal has to come from the upgrade itself.
    spec.layers[0].bodyDelta = -4;
    image = testsupport::WriteNative2DM(spec).bytes;
    testsupport::StderrLog upgradeLog;
    EXPECT_FALSE(file.Load(image.data(), image.size()));
    EXPECT_NE(upgradeLog.Stop().find("Failed to upgrade 2DM! (check log)"), std::string::npos);
    EXPECT_FALSE(file.IsBound());
}

TEST_F(Render2DMTest, BitmapsAndUvAnimationsLinkIntoEveryMatchingSlot)
{
    std::vector<uint8_t> image = testsupport::WriteNative2DM(MaterialFileSpec()).bytes;
    Render2DM file;
    ASSERT_TRUE(file.Load(image.data(), image.size()));
    testsupport::Bitmap2DBSpec wallSpec;
    // The name decides the match: its key is the hashcode that three of the four slots hold.
    wallSpec.name = "wall";
    std::vector<uint8_t> wallImage = testsupport::Write2DB(wallSpec);
    Render2DB wall;
    ASSERT_TRUE(wall.Load(wallImage.data(), wallImage.size()));

    // Linking through the file reaches the sets of both materials. A slot stores the bitmap's
    // section, not the bitmap record inside it, hence the comparisons with GetBitmapSection.
    file.LinkBitmap(&wall);
    Material* bricks = file.FindMaterialByName("bricks");
    TextureSlotSet* set0 = bricks->GetLayer(0)->GetTextureSlot(0);
    TextureSlotSet* set1 = file.FindMaterialByName("stone")->GetLayer(0)->GetTextureSlot(0);
    EXPECT_EQ(set0->slots[0].bitmap, wall.GetBitmapSection());
    EXPECT_EQ(set0->slots[1].bitmap, nullptr);
    EXPECT_EQ(set0->slots[2].bitmap, wall.GetBitmapSection());
    EXPECT_EQ(set1->slots[0].bitmap, wall.GetBitmapSection());

    std::vector<uint8_t> uvaImage = testsupport::WriteSimpleUva(0xABCD);
    UvAnimation animation;
    ASSERT_TRUE(animation.Load(uvaImage.data(), uvaImage.size()));
    file.LinkUvAnimation(&animation);
    // The animation is not stored in the slot itself: the slot leads to a table, the table's entry
    // 0 to the link, and the link holds the pointer to the animation.
    auto* link = static_cast<UvAnimationLink*>(SlotTable::FindEntry(set0->slots[0].table, 0));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->animation, &animation);
    // A null animation must be accepted; what becomes of the link is not checked here.
    file.LinkUvAnimation(nullptr);

    // The material's own linking reaches only its first layer's sets.
    set1->slots[0].bitmap = nullptr;
    // Both slots are emptied first, so a pointer found afterwards can only come from the call on
    // the material. Bricks has a single layer with set 0, so stone's set 1 stays null.
    set0->slots[0].bitmap = nullptr;
    bricks->LinkBitmap(&wall);
    EXPECT_EQ(set0->slots[0].bitmap, wall.GetBitmapSection());
    EXPECT_EQ(set1->slots[0].bitmap, nullptr);
    wall.Unload();
    file.Unload();
}

// The count written in a file is not to be followed past the eight slots a set can hold, whether
// the bitmap is linked through the file or through the material.
TEST_F(Render2DMTest, SlotCountsAboveEightStopAtEight)
{
    Native2DMSpec spec = MaterialFileSpec();
    // Growing the set from three slots to eight leaves slots 3 to 6 blank; the last one gets a
    // name so that the test sees the walk reach slot 7.
    spec.sets[0].slots.resize(8);
    spec.sets[0].slots[7].hashcode = ComputeNameKey("wall");
    // The file claims 200 slots where eight are stored. A walk that took the number as it stands
    // would read and write far behind the set.
    spec.sets[0].slotCount = 200;
    std::vector<uint8_t> image = testsupport::WriteNative2DM(spec).bytes;
    Render2DM file;
    ASSERT_TRUE(file.Load(image.data(), image.size()));
    testsupport::Bitmap2DBSpec wallSpec;
    wallSpec.name = "wall";
    std::vector<uint8_t> wallImage = testsupport::Write2DB(wallSpec);
    Render2DB wall;
    ASSERT_TRUE(wall.Load(wallImage.data(), wallImage.size()));
    file.LinkBitmap(&wall);
    Material* bricks = file.FindMaterialByName("bricks");
    bricks->LinkBitmap(&wall);
    TextureSlotSet* set0 = bricks->GetLayer(0)->GetTextureSlot(0);
    EXPECT_EQ(set0->GetSlotCount(), 8u);
    EXPECT_EQ(set0->slots[7].bitmap, wall.GetBitmapSection());
    // Slots 0, 1, 2 and 7 are named, which makes 4. The blank ones between them are not counted,
    // and they do not end the count either.
    EXPECT_EQ(CountUsedSlots(set0), 4u);
    wall.Unload();
    file.Unload();
}

TEST_F(Render2DMTest, MaterialsBuiltInMemoryLoadWithoutUpgrade)
{
    // The material is built inside this buffer and used there, so the buffer must outlive both the
    // returned pointer and the file that loads it.
    alignas(16) uint8_t buffer[1024];
    // The size has to be computed with the same 2 and 16 that the build gets, and checked first,
    // as the build is told nothing of the buffer's length.
    ASSERT_LE(Render2DM::ComputeBuildSize(2, 16), sizeof(buffer));
    // The arguments are looked for again below: 0x4242 as the layer's parameter hashcode, 3 as
    // byte 20 and as the number of used slots, 16 as the second entry's data size and 1 as byte
    // 38.
    Material* built = Render2DM::BuildInMemory(buffer, 0x4242, 3, 2, 16, 1);
    EXPECT_EQ(built->layerCount, 1);
    EXPECT_EQ(built->blendOp, 6);
    EXPECT_EQ(built->stencilReadMask, 0xFFFFFFFFu);
    EXPECT_EQ(built->colours[2][3], 1.0f);
    MaterialLayer* layer = built->GetLayer(0);
    EXPECT_EQ(layer->kind, 2u);
    EXPECT_EQ(layer->parameterHashcode, 0x4242u);
    EXPECT_EQ(layer->Byte(20), 3);
    EXPECT_EQ(layer->Byte(38), 1);
    EXPECT_EQ(layer->Entries()[1].dataSize, 16u);
    TextureSlotSet* set = layer->GetTextureSlot(0);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(CountUsedSlots(set), 3u);

    Render2DM file;
    testsupport::StderrLog log;
    ASSERT_TRUE(file.LoadBuilt(buffer, Render2DM::ComputeBuildSize(2, 16)));
    EXPECT_EQ(log.Stop().find("upgrade"), std::string::npos);
    EXPECT_EQ(file.GetUpgradedBlock(), nullptr);
    EXPECT_EQ(file.GetMaterialCount(), 1u);
    // The caller passes no hashcode for the material itself, so one built this way answers this
    // fixed value.
    EXPECT_EQ(file.GetMaterialHashcode(0), 0xdeadbeefu);
    // The same address as the build returned: loading neither copies nor moves the material.
    EXPECT_EQ(file.GetMaterial(0), built);
    file.Unload();

    // A material container whose first child is no hashcode table answers no materials.
    const uint32_t hashAt = uint32_t(Render2DM::ComputeBuildSize(2, 16) - 800 + 432);
    std::memcpy(buffer + hashAt, "XXXX", 4);
    testsupport::StderrLog assertLog;
    // The load still succeeds, because the table's tag is checked by the lookups. They log the
    // failed assertion and answer as if there were no materials, without ending the program.
    ASSERT_TRUE(file.LoadBuilt(buffer, Render2DM::ComputeBuildSize(2, 16)));
    EXPECT_EQ(file.GetMaterialCount(), 0u);
    EXPECT_EQ(file.GetHashcodeTable(), nullptr);
    EXPECT_EQ(file.GetMaterial(0), nullptr);
    EXPECT_NE(assertLog.Stop().find("pHashcodeSection->Type == kHashcodesMagic"), std::string::npos);
    file.Unload();

    alignas(16) uint8_t layers[2048];
    ASSERT_LE(Render2DM::ComputeLayersBuildSize(3), sizeof(layers));
    Material* list = Render2DM::BuildInMemoryLayers(layers, 0x77, 3);
    MaterialLayer* listLayer = list->GetLayer(0);
    EXPECT_EQ(listLayer->kind, 1u);
    // Here the number passed to the build is the count of slot sets, not of slots in one set:
    // index 2 is the last set and index 3 answers null.
    EXPECT_EQ(listLayer->GetSlotSetCount(), 3u);
    // Only bit 32 is set, so the value is lost if the hashcode is ever cut to 32 bits.
    EXPECT_EQ(listLayer->GetTextureSlot(2)->slots[0].hashcode, 0x100000000ull);
    EXPECT_EQ(listLayer->GetTextureSlot(3), nullptr);
    ASSERT_TRUE(file.LoadBuilt(layers, Render2DM::ComputeLayersBuildSize(3)));
    EXPECT_EQ(file.GetMaterialHashcode(0), 0xdeadbeef00000000ull);
    EXPECT_EQ(file.GetMaterial(0), list);
    file.Unload();
}

TEST_F(Render2DMTest, StaticMaterialsTakeTheNextIdAndTheirBlendState)
{
    // The declarators are initialised from left to right, so opaque takes its id first and blended
    // the next one. Swapping them, or making another static material between them, would break the
    // check below.
    StaticMaterial opaque(0, 0x10), blended(1, 0x20);
    EXPECT_EQ(blended.GetMaterial()->bucketId, opaque.GetMaterial()->bucketId + 1);
    // The first constructor argument picks the blend state: 0 gives operation 6, as in the opaque
    // stone above, and 1 gives operation 1 with source 5 and destination 6.
    EXPECT_EQ(opaque.GetMaterial()->blendOp, 6);
    EXPECT_EQ(opaque.GetMaterial()->blendSrc, 2);
    EXPECT_EQ(blended.GetMaterial()->blendSrc, 5);
    EXPECT_EQ(blended.GetMaterial()->blendDst, 6);
    EXPECT_EQ(blended.GetMaterial()->blendOp, 1);
    EXPECT_EQ(blended.GetMaterial()->cullMode, 3);
    EXPECT_EQ(blended.GetMaterial()->colours[0][3], 0.0f);
    EXPECT_EQ(blended.GetMaterial()->colours[1][0], 1.0f);
    EXPECT_EQ(blended.GetMaterial()->GetLayer(0)->parameterHashcode, 0x20u);
}
