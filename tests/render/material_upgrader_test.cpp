// The native-to-runtime conversion of 2DM images.
#include "render/material_upgrader.h"

#include "render/material.h"
#include "render/render_2dm.h"
#include "render/render_file.h"
#include "render/render_file_upgrade.h"
#include "support/log_capture.h"
#include "support/render_file_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using testsupport::Native2DMSpec;
using testsupport::RenderTag;

namespace {

// Blocks made by the upgrader go back through FreeUpgradedBlock, not through delete. A refused
// upgrade gives a null pointer, for which unique_ptr does not call the deleter.
struct UpgradedBlockDeleter {
    void operator()(uint8_t* block) const { FreeUpgradedBlock(block); }
};
using UpgradedBlock = std::unique_ptr<uint8_t, UpgradedBlockDeleter>;

// A null size means the caller does not want it; the upgrader is then given a local to write to.
// The result is null when the upgrade is refused.
UpgradedBlock UpgradeNative(const std::vector<uint8_t>& image, size_t* size = nullptr)
{
    size_t ignored = 0;
    return UpgradedBlock(MaterialUpgrader::Upgrade(image.data(), image.size(), size ? size : &ignored));
}

// Walks the top-level sections only, from just behind the 16-byte file header. The first one is
// read without a check, so the block must hold at least one section.
RenderSection* UpgradedSection(uint8_t* block, uint32_t tag)
{
    auto* header = reinterpret_cast<RenderFileHeader*>(block);
    // The end comes from the header and not from the block's size, because the slot tables behind
    // the sections are not sections and must not be walked.
    const uint8_t* end = block + header->size;
    for (auto* s = reinterpret_cast<RenderSection*>(block + 16); s; s = s->Next(end))
        if (s->tag == tag)
            return s;
    return nullptr;
}

// One slot set whose two slots share slot table 0 (a UV link and an entry of another kind),
// one single-texture layer with two parameters, one material.
Native2DMSpec UpgradeSampleSpec()
{
    Native2DMSpec spec;
    testsupport::Native2DMSlotSet set;
    // Values such as this one are arbitrary but distinct, so that a field converted to the wrong
    // place shows up in the checks.
    set.words[0] = 0x11;
    set.slots.resize(2);
    set.slots[0].name = 0x574F44414853ull; // "SHADOW"
    set.slots[0].hashcode = 0xAAAA;
    set.slots[0].settings[0] = 7;
    set.slots[0].settings[6] = 9;
    set.slots[0].table = 0;
    set.slots[1].hashcode = 0xBBBB;
    // The same table number as slot 0, which is what makes sharing visible after the upgrade.
    set.slots[1].table = 0;
    spec.sets = {set};
    testsupport::Native2DMLayer layer;
    layer.parameterHashcode = 0x0123210123210123ull;
    layer.bytes = {{21, 1}, {63, 2}};
    layer.sets = {0};
    // The data blocks differ in both length and fill, 16 bytes of 0x44 and 32 bytes of 0x99, so
    // the start and end of each can be checked.
    layer.parameters = {{4, 1, 0, std::vector<uint8_t>(16, 0x44)}, {9, 2, 1, std::vector<uint8_t>(32, 0x99)}};
    spec.layers = {layer};
    testsupport::Native2DMMaterial material;
    material.hashcode = 0xC0FFEE;
    material.layers = {0};
    // Byte 34 is the blend op. Byte 87 is the top byte of the little-endian word at 84, so it must
    // read back as word84 >> 24.
    material.state = {{34, 1}, {87, 5}};
    spec.materials = {material};
    // The first entry is of kind 0 and names UV link 0; the second is of kind 3 and names nothing,
    // hence the -1.
    spec.tables = {{{}, {{0, 0}, {3, -1}}}};
    spec.uvLinks = {0x5555AAAAull};
    return spec;
}

} // namespace

TEST(MaterialUpgrade, ARealOnlyImageBecomesAHeaderBlock)
{
    testsupport::RenderFileSpec spec;
    spec.magic = RenderTag(".2DM");
    spec.extraRealEntries = {0};
    std::vector<uint8_t> image = testsupport::WriteRenderFile(spec).bytes;
    size_t size = 0;
    UpgradedBlock block = UpgradeNative(image, &size);
    ASSERT_TRUE(block);
    // Nothing of the REAL section survives, so just the 16-byte header is left.
    EXPECT_EQ(size, 16u);
    auto* header = reinterpret_cast<RenderFileHeader*>(block.get());
    EXPECT_EQ(header->size, 16u);
    EXPECT_EQ(header->flags, kRenderFileRuntime);
    EXPECT_EQ(header->magic, RenderTag(".2DM"));
    // The runtime records hold pointers and are read in place, so the block itself must start
    // aligned.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block.get()) % 16, 0u);
    // No input is answered with null rather than with an empty block.
    EXPECT_EQ(MaterialUpgrader::Upgrade(nullptr, 0, &size), nullptr);
}

TEST(MaterialUpgrade, SectionsWidenAndSlotTablesAreSharedBehindTheSections)
{
    testsupport::RenderFileImage native = testsupport::WriteNative2DM(UpgradeSampleSpec());
    size_t size = 0;
    UpgradedBlock block = UpgradeNative(native.bytes, &size);
    ASSERT_TRUE(block);
    uint8_t* b = block.get();
    auto* header = reinterpret_cast<RenderFileHeader*>(b);
    EXPECT_LT(header->size, size); // the walk ends before the slot tables

    // These pointers lead into the block, so they hold only as long as it is kept.
    RenderSection* laya = UpgradedSection(b, RenderTag("LAYA"));
    RenderSection* para = UpgradedSection(b, RenderTag("PARA"));
    RenderSection* mata = UpgradedSection(b, RenderTag("MATA"));
    ASSERT_TRUE(laya && para && mata);
    EXPECT_EQ(UpgradedSection(b, RenderTag("REAL")), nullptr);
    RenderSection* set = laya->FirstChild();
    EXPECT_EQ(set->size, 352u);
    // A child offset equal to the section's size means there are no children.
    EXPECT_EQ(set->childOffset, 352u);
    auto* slots = reinterpret_cast<TextureSlotSet*>(set->Body());
    EXPECT_EQ(slots->word0, 0x11u);
    EXPECT_EQ(slots->slotCount, 2);
    EXPECT_EQ(slots->slots[0].name, 0x574F44414853ull);
    EXPECT_EQ(slots->slots[0].hashcode, 0xAAAAu);
    EXPECT_EQ(slots->slots[0].settings[0], 7);
    EXPECT_EQ(slots->slots[0].settings[6], 9);
    EXPECT_EQ(slots->slots[0].bitmap, nullptr);
    // Both slots name one table: it is converted once.
    SlotTable* table = slots->slots[0].table;
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(slots->slots[1].table, table);
    // The table must lie behind the last section yet still inside the block, between header->size
    // and size.
    EXPECT_GE(reinterpret_cast<uint8_t*>(table), b + header->size);
    EXPECT_LE(reinterpret_cast<uint8_t*>(table) + 112, b + size);
    EXPECT_EQ(table->count, 2u);
    // FindEntry looks an entry up by kind and gives its target, here the converted UV link.
    auto* link = static_cast<UvAnimationLink*>(SlotTable::FindEntry(table, 0));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->hashcode, 0x5555AAAAull);
    EXPECT_EQ(link->animation, nullptr);
    // An entry with nothing to point at keeps its kind and its place in the table; only the target
    // is null.
    EXPECT_EQ(table->Entries()[1].kind, 3u);
    EXPECT_EQ(table->Entries()[1].target, nullptr);

    RenderSection* layerSection = para->FirstChild();
    EXPECT_EQ(layerSection->size, 16u + 176u); // 88 + 2 entries + 48 data bytes, rounded up
    auto* layer = reinterpret_cast<MaterialLayer*>(layerSection->Body());
    EXPECT_EQ(layer->kind, 2u);
    EXPECT_EQ(layer->parameterHashcode, 0x0123210123210123ull);
    EXPECT_EQ(layer->Byte(21), 1);
    EXPECT_EQ(layer->Byte(63), 2);
    EXPECT_EQ(layer->parameterCount, 2u);
    // What was a file offset is now a pointer, and it names the section header rather than the
    // body behind it.
    EXPECT_EQ(layer->slotSet, set);
    EXPECT_EQ(layer->Entries()[1].id, 9u);
    EXPECT_EQ(layer->Entries()[1].dataSize, 32u);
    EXPECT_EQ(layer->Entries()[1].stage, 1);
    // The data starts behind the two 16-byte entries, at 88 + 32 = 120.
    EXPECT_EQ(layer->Bytes()[88 + 32], 0x44);
    // The last byte of the second parameter: 120 + 16 + 31 = 167, so the data ends at 168 and the
    // rest of the 176 is padding.
    EXPECT_EQ(layer->Bytes()[88 + 32 + 16 + 31], 0x99);

    RenderSection* hash = mata->FirstChild();
    ASSERT_EQ(hash->tag, RenderTag("HASH"));
    EXPECT_EQ(hash->size, 16u + 32u); // one 24-byte entry, rounded up
    auto* entry = reinterpret_cast<MaterialHashEntry*>(hash->Body());
    EXPECT_EQ(entry->hashcode, 0xC0FFEEu);
    // The hash table is the first child and the material follows it, so the walk needs the
    // parent's end as its limit.
    RenderSection* materialSection = hash->Next(mata->End());
    ASSERT_NE(materialSection, nullptr);
    EXPECT_EQ(entry->material, materialSection);
    EXPECT_EQ(materialSection->size, 16u + 304u);
    auto* material = reinterpret_cast<Material*>(materialSection->Body());
    EXPECT_EQ(material->layerCount, 1);
    EXPECT_EQ(material->blendOp, 1);
    EXPECT_EQ(material->word84 >> 24, 5u);
    EXPECT_EQ(material->Layers()[0], layerSection);
}

TEST(MaterialUpgrade, UnresolvableOffsetsStayNullWithAWarning)
{
    // Both counts are refused, 0 as well as 65. The rest of the image is still converted, and only
    // the two slots that name the table lose it.
    for (uint32_t count : {0u, 65u}) {
        Native2DMSpec spec = UpgradeSampleSpec();
        spec.tables[0].countOverride = count;
        testsupport::RenderFileImage native = testsupport::WriteNative2DM(spec);
        testsupport::StderrLog log;
        UpgradedBlock block = UpgradeNative(native.bytes);
        const std::string text = log.Stop();
        ASSERT_TRUE(block) << count;
        auto* set = reinterpret_cast<TextureSlotSet*>(UpgradedSection(block.get(), RenderTag("LAYA"))->FirstChild()->Body());
        EXPECT_EQ(set->slots[0].table, nullptr) << count;
        EXPECT_EQ(set->slots[1].table, nullptr) << count;
        char expected[128];
        // The message gives the offset in the native image and the place of the pointer in the
        // upgraded block. The second is worked out here from the address of slot 0's table field.
        std::snprintf(expected, sizeof(expected),
                      "Material upgrade: unresolved pointer to disk offset 0x%x (field @0x%x) - left null",
                      native.records.at("table0"), uint32_t(reinterpret_cast<uint8_t*>(&set->slots[0].table) - block.get()));
        EXPECT_NE(text.find(expected), std::string::npos) << text;
    }
    // A hashcode entry without a material is simply null.
    Native2DMSpec spec = UpgradeSampleSpec();
    testsupport::RenderFileImage native = testsupport::WriteNative2DM(spec);
    // A native hash entry is an 8-byte hashcode followed by a 4-byte offset. Offset 0 means no
    // material, so there is nothing to warn about.
    std::memset(native.bytes.data() + native.Body("HASH") + 8, 0, 4);
    testsupport::StderrLog log;
    UpgradedBlock block = UpgradeNative(native.bytes);
    ASSERT_TRUE(block);
    auto* entry = reinterpret_cast<MaterialHashEntry*>(UpgradedSection(block.get(), RenderTag("MATA"))->FirstChild()->Body());
    EXPECT_EQ(entry->material, nullptr);
    EXPECT_EQ(log.Stop().find("unresolved"), std::string::npos);
}

TEST(MaterialUpgrade, PointersToRecordsOfAnotherKindStayNull)
{
    // A hashcode entry naming a slot-set container, a UV entry naming a section, a shader
    // slot naming anything: read as what they should be, they would misread other records.
    Native2DMSpec spec = UpgradeSampleSpec();
    testsupport::RenderFileImage native = testsupport::WriteNative2DM(spec);
    // The offset of a real section, so that a mere range check would let it through; only the kind
    // of record is wrong.
    const uint32_t laya = native.sections.at("LAYA");
    std::memcpy(native.bytes.data() + native.Body("HASH") + 8, &laya, 4);
    // Skips the table's 16-byte header and the 4-byte kind of its first entry to reach that
    // entry's offset.
    std::memcpy(native.bytes.data() + native.records.at("table0") + 16 + 4, &laya, 4);
    std::memcpy(native.bytes.data() + native.Body("mat0") + 80, &laya, 4);
    testsupport::StderrLog log;
    UpgradedBlock block = UpgradeNative(native.bytes);
    const std::string text = log.Stop();
    ASSERT_TRUE(block);
    RenderSection* mata = UpgradedSection(block.get(), RenderTag("MATA"));
    auto* entry = reinterpret_cast<MaterialHashEntry*>(mata->FirstChild()->Body());
    EXPECT_EQ(entry->material, nullptr);
    auto* material = reinterpret_cast<Material*>(mata->FirstChild()->Next(mata->End())->Body());
    EXPECT_EQ(material->vertexShaders[0], nullptr);
    auto* set = reinterpret_cast<TextureSlotSet*>(UpgradedSection(block.get(), RenderTag("LAYA"))->FirstChild()->Body());
    // The table itself is sound and is still converted; just the one bad target inside it is
    // dropped.
    ASSERT_NE(set->slots[0].table, nullptr);
    EXPECT_EQ(SlotTable::FindEntry(set->slots[0].table, 0), nullptr);
    // The numbers are section tags read as little-endian words: 0x4159414c is "LAYA" and
    // 0x2e54414d is "MAT.".
    EXPECT_NE(text.find("names a 0x4159414c record, not 0x2e54414d - left null"), std::string::npos) << text;
}

TEST(MaterialUpgrade, UnknownSectionsAreCopiedAndChildlessOnesStayChildless)
{
    testsupport::RenderFileSpec spec;
    spec.magic = RenderTag(".2DM");
    // A tag the upgrader has no layout for, with five body bytes, a length that is no multiple of
    // 16.
    spec.sections = {{RenderTag("XTRA"), 3, 4, {1, 2, 3, 4, 5}, {}, "x", {}, {}}};
    std::vector<uint8_t> image = testsupport::WriteRenderFile(spec).bytes;
    UpgradedBlock block = UpgradeNative(image);
    ASSERT_TRUE(block);
    RenderSection* x = UpgradedSection(block.get(), RenderTag("XTRA"));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->value0, 3);
    EXPECT_EQ(x->value1, 4);
    // 16 header bytes and 5 body bytes make 21, rounded up to 32. The child offset has to follow
    // the rounded size, or the section would seem to have children.
    EXPECT_EQ(x->size, 32u);
    EXPECT_EQ(x->childOffset, 32u);
    EXPECT_EQ(std::vector<uint8_t>(x->Body(), x->Body() + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

TEST(MaterialUpgrade, BodiesShorterThanTheirLayoutOrRecordsPastTheImageRefuseTheUpgrade)
{
    // Each damage is a lambda without captures, so it converts to a plain function pointer.
    struct Case {
        const char* what;
        void (*damage)(Native2DMSpec&);
    };
    // The last row claims nine layers while the body has room for the single offset that was
    // written.
    const Case cases[] = {
        {"layer one word short", [](Native2DMSpec& s) { s.layers[0].bodyDelta = -4; }},
        {"parameter data past the body", [](Native2DMSpec& s) { s.layers[0].parameters[1].data.resize(8); s.layers[0].bodyDelta = -24; }},
        {"material layer offsets past the body", [](Native2DMSpec& s) { s.materials[0].layerCountOverride = 9; }},
    };
    for (const Case& c : cases) {
        // Starts again from a sound spec, so that each row fails for its own damage alone.
        Native2DMSpec spec = UpgradeSampleSpec();
        c.damage(spec);
        testsupport::RenderFileImage native = testsupport::WriteNative2DM(spec);
        testsupport::StderrLog log;
        // Damage of this kind refuses the whole image, unlike a bad pointer, which is left null
        // while the upgrade goes on.
        EXPECT_FALSE(UpgradeNative(native.bytes)) << c.what;
        EXPECT_NE(log.Stop().find("its layout needs"), std::string::npos) << c.what;
    }
    {
        // A slot table whose entries run past the image.
        Native2DMSpec spec = UpgradeSampleSpec();
        // Without UV links nothing follows the table, so a count of 3 with one entry stored
        // reaches past the end of the image.
        spec.uvLinks.clear();
        spec.tables[0].entries = {{1, -1}};
        spec.tables[0].countOverride = 3;
        testsupport::RenderFileImage native = testsupport::WriteNative2DM(spec);
        testsupport::StderrLog log;
        EXPECT_FALSE(UpgradeNative(native.bytes));
        EXPECT_NE(log.Stop().find("runs past the image"), std::string::npos);
    }
    {
        // A UV link at the very end with fewer than 8 bytes.
        Native2DMSpec spec = UpgradeSampleSpec();
        testsupport::RenderFileImage native = testsupport::WriteNative2DM(spec);
        // The link is the last record, so dropping one byte leaves it 7 of its 8.
        native.bytes.resize(native.bytes.size() - 1);
        testsupport::StderrLog log;
        EXPECT_FALSE(UpgradeNative(native.bytes));
        EXPECT_NE(log.Stop().find("lies outside the image"), std::string::npos);
    }
}

// Pointers between sections are written as soon as their target is converted; materials of
// many layers each (a pointer of 8 bytes for every native offset of 4) outgrow the block
// sized up front, which moves while they are converted: every pointer written before still
// names its record.
TEST(MaterialUpgrade, PointersWrittenBeforeTheBlockGrowsFollowIt)
{
    Native2DMSpec spec = UpgradeSampleSpec();
    // 40 materials of 100 layers hold 4000 layer references, which grow from 16000 native bytes to
    // 32000.
    constexpr int kMaterials = 40;
    constexpr int kLayers = 100;
    spec.materials.clear();
    for (int i = 0; i < kMaterials; ++i)
        spec.materials.push_back({uint64_t(0x5000 + i), std::vector<int>(kLayers, 0), {{34, 6}}, {}});
    // Slot sets of eight tables of one entry each: 32 native bytes become 112.
    for (int i = 0; i < 200; ++i) {
        testsupport::Native2DMSlotSet set;
        set.slots.resize(8);
        for (int k = 0; k < 8; ++k) {
            // Read before the push below, so it is the number of the table about to be added. The
            // sample's own table 0 stays, so the new ones start at 1.
            set.slots[size_t(k)].table = int(spec.tables.size());
            spec.tables.push_back({{}, {{3, -1}}});
        }
        // 200 sets with eight tables each give 1600 more tables, which grow from 51200 to 179200
        // bytes.
        spec.sets.push_back(set);
    }
    const std::vector<uint8_t> native = testsupport::WriteNative2DM(spec).bytes;
    size_t size = 0;
    UpgradedBlock block = UpgradeNative(native, &size);
    ASSERT_TRUE(block);
    // The test proves something only if the block really had to grow, so it stops here when the
    // result would have fitted.
    ASSERT_GT(size, native.size() + native.size() / 2 + 64) << native.size(); // past the first reservation
    uint8_t* b = block.get();
    RenderSection* laya = UpgradedSection(b, RenderTag("LAYA"));
    RenderSection* para = UpgradedSection(b, RenderTag("PARA"));
    RenderSection* mata = UpgradedSection(b, RenderTag("MATA"));
    ASSERT_TRUE(laya && para && mata);
    RenderSection* layer = para->FirstChild();
    // Written early in the conversion, this pointer would still name the old memory if it had not
    // moved along with the block.
    EXPECT_EQ(reinterpret_cast<MaterialLayer*>(layer->Body())->slotSet, laya->FirstChild());
    int materials = 0;
    // The hash table is a child of MATA too and has to be skipped, or its body would be read as a
    // material.
    for (RenderSection* s = mata->FirstChild(); s; s = s->Next(mata->End())) {
        if (s->tag == RenderTag("HASH"))
            continue;
        auto* material = reinterpret_cast<Material*>(s->Body());
        ASSERT_EQ(material->layerCount, kLayers);
        for (int k = 0; k < kLayers; ++k)
            ASSERT_EQ(material->Layers()[k], layer) << materials << " " << k;
        ++materials;
    }
    // Makes sure the loop did visit all 40 materials; a walk that ended early would otherwise pass
    // unnoticed.
    EXPECT_EQ(materials, kMaterials);
}
