// The physics container and the Havok packfile readers: their size and version rules, the
// region lookup, pointer resolution through the fixup tables and class names that must end
// inside the blob.
#include "physics/havok/havok_container.h"
#include "physics/havok/havok_packfile.h"
#include "support/byte_writer.h"
#include "support/havok_writer.h"
#include "support/collision_log_fixture.h"

#include <cstring>

namespace {

using testsupport::ByteWriter;
using testsupport::PhysicsContainerBytes;

class ContainerReaderTest : public testsupport::CollisionLogTest {};

TEST_F(ContainerReaderTest, HeaderAndSectionSizesDecideTheView)
{
    const std::vector<uint8_t> side(3, 0xAA), mecha(5, 0xBB), havok(7, 0xCC);
    const std::vector<uint8_t> blob = PhysicsContainerBytes({{0x1111, 1}, {0x2222, 3}}, side, mecha, havok);
    PhysicsContainer c;
    ASSERT_TRUE(c.Parse(blob.data(), uint32_t(blob.size())));
    EXPECT_EQ(c.regionCount, 2);
    EXPECT_EQ(c.side, blob.data() + 96);
    EXPECT_EQ(c.mecha, blob.data() + 99);
    EXPECT_EQ(c.havok, blob.data() + 104);
    EXPECT_EQ(c.havokSize, 7u);
    EXPECT_EQ(c.GetRegion(1).key, 0x2222u);
    EXPECT_EQ(c.GetRegion(1).kind, 3u);
    EXPECT_EQ(c.GetRegion(1).value8, 1u);
    // Index -1 and index N are the all-zero region.
    for (int32_t index : {-1, 2})
        EXPECT_EQ(c.GetRegion(index).kind, 0u) << index;
    EXPECT_EQ(NewLog(), "");

    // The Havok section ends at the blob's end: one byte less of blob overflows.
    EXPECT_FALSE(c.Parse(blob.data(), uint32_t(blob.size() - 1)));
    EXPECT_FALSE(c.valid);
    EXPECT_EQ(c.havok, nullptr);
    EXPECT_NE(NewLog().find("Physics container regions overflow the 110-byte blob"), std::string::npos);

    // Empty sections take no room and give null pointers.
    const std::vector<uint8_t> empty = PhysicsContainerBytes({}, {}, {}, {});
    ASSERT_TRUE(c.Parse(empty.data(), uint32_t(empty.size())));
    EXPECT_TRUE(c.valid);
    EXPECT_EQ(c.havok, nullptr);
    EXPECT_EQ(c.regions, nullptr);
}

TEST_F(ContainerReaderTest, RefusesOtherVersionsShortBlobsAndOverlongRegionTables)
{
    PhysicsContainer c;
    for (auto [major, minor] : {std::pair{2, 3}, std::pair{3, 2}, std::pair{0x57, 0xE0}}) {
        const std::vector<uint8_t> blob = PhysicsContainerBytes({}, {}, {}, {}, uint8_t(major), uint8_t(minor));
        EXPECT_FALSE(c.Parse(blob.data(), uint32_t(blob.size())));
        char expected[80];
        std::snprintf(expected, sizeof(expected), "Unexpected physics container version %u.%u (expected 2.2)",
                      unsigned(major), unsigned(minor));
        EXPECT_NE(NewLog().find(expected), std::string::npos) << expected;
    }
    std::vector<uint8_t> blob = PhysicsContainerBytes({{1, 1}}, {}, {}, {});
    EXPECT_FALSE(c.Parse(blob.data(), 31)); // no container, no message
    EXPECT_FALSE(c.Parse(nullptr, 64));
    EXPECT_EQ(NewLog(), "");
    blob[2] = 2; // two regions in a blob that holds one
    EXPECT_FALSE(c.Parse(blob.data(), uint32_t(blob.size())));
    EXPECT_NE(NewLog().find("Physics container regions overflow the 64-byte blob"), std::string::npos);
}

class PackfileReaderTest : public testsupport::CollisionLogTest {};

std::vector<uint8_t> PackfileHeader(int32_t sections)
{
    ByteWriter w;
    w.U32LE(HavokScene::kMagic0).U32LE(HavokScene::kMagic1).Zeros(12).U32LE(uint32_t(sections)).Zeros(40);
    return w.bytes;
}

TEST_F(PackfileReaderTest, SizeMagicAndSectionCountRules)
{
    HavokScene scene;
    std::vector<uint8_t> blob = PackfileHeader(0);
    EXPECT_FALSE(scene.Parse(blob.data(), 63));
    EXPECT_EQ(NewLog(), "");
    ASSERT_TRUE(scene.Parse(blob.data(), 64));
    EXPECT_TRUE(scene.IsValid());
    EXPECT_EQ(scene.GetDataSectionIndex(), -1);
    EXPECT_EQ(scene.ResolvePointer(0), -1);
    EXPECT_EQ(scene.GetClassName(0), nullptr);

    blob = PackfileHeader(2);
    blob.resize(160, 0);
    EXPECT_FALSE(scene.Parse(blob.data(), 159));
    EXPECT_NE(NewLog().find("Havok scene: 2 sections overflow the 159-byte scene"), std::string::npos);
    EXPECT_TRUE(scene.Parse(blob.data(), 160));
    blob[20] = 0xFF, blob[21] = 0xFF, blob[22] = 0xFF, blob[23] = 0xFF;
    EXPECT_FALSE(scene.Parse(blob.data(), 160));
    EXPECT_NE(NewLog().find("Havok scene: -1 sections overflow"), std::string::npos);
    blob[0] = 0;
    EXPECT_FALSE(scene.Parse(blob.data(), 160));
    EXPECT_NE(NewLog().find("Havok scene: bad packfile magic 57e0e000 10c0c010"), std::string::npos);
}

TEST_F(PackfileReaderTest, DataTagMatchesUpToItsFirstNulWithinSixteenBytes)
{
    struct Case {
        std::string tag;
        bool data;
    };
    // Bytes past the sixteenth are not compared.
    for (const Case& c : {Case{"__data__", true}, Case{"__data__x", false}, Case{"__dat", false},
                          Case{std::string("__data__\0\0\0\0\0\0\0\0XYZ", 19), true}}) {
        testsupport::HavokSceneWriter w;
        w.dataTag = c.tag;
        const std::vector<uint8_t> blob = w.Write();
        HavokScene scene;
        ASSERT_TRUE(scene.Parse(blob.data(), uint32_t(blob.size())));
        EXPECT_EQ(scene.GetDataSectionIndex(), c.data ? 1 : -1) << c.tag;
    }
}

TEST_F(PackfileReaderTest, PointersResolveThroughLocalThenGlobalFixupsOfTheDataSection)
{
    testsupport::HavokSceneWriter w;
    const int32_t a = w.Array(16), b = w.Array(16), c = w.Array(16);
    w.Pointer(a, b);
    w.Pointer(a, c); // the first entry wins
    w.GlobalPointer(a + 4, 1, c);
    w.GlobalPointer(a + 8, 0, 4); // into the class-name section: nothing
    w.Pointer(a + 12, 0x7FFFFFF0); // a target beyond the data present: nothing
    const std::vector<uint8_t> blob = w.Write();
    HavokScene scene;
    ASSERT_TRUE(scene.Parse(blob.data(), uint32_t(blob.size())));
    EXPECT_EQ(scene.ResolvePointer(a), b);
    EXPECT_EQ(scene.ResolvePointer(a + 4), c);
    EXPECT_EQ(scene.ResolvePointer(a + 8), -1);
    EXPECT_EQ(scene.ResolvePointer(a + 12), -1);
    EXPECT_EQ(scene.ResolvePointer(b), -1);
}

// The data section's virtual fixups sit at the end of the blob: their last entry names the
// class at `nameOffset` of section `section`.
std::vector<uint8_t> SceneWithClassAt(int32_t section, int32_t nameOffset, std::string* className)
{
    testsupport::HavokSceneWriter w;
    w.Object("hkBoxShape", 16);
    std::vector<uint8_t> blob = w.Write();
    const size_t entry = blob.size() - 12;
    std::memcpy(blob.data() + entry + 4, &section, 4);
    std::memcpy(blob.data() + entry + 8, &nameOffset, 4);
    if (className)
        *className = "hkBoxShape";
    return blob;
}

TEST_F(PackfileReaderTest, ClassNamesMustEndInsideTheBlob)
{
    std::string name;
    std::vector<uint8_t> blob = SceneWithClassAt(0, 0, &name);
    HavokScene scene;
    ASSERT_TRUE(scene.Parse(blob.data(), uint32_t(blob.size())));
    // Object 32 is the box (the root fills 0 to 32).
    ASSERT_NE(scene.GetClassName(32), nullptr);
    EXPECT_STREQ(scene.GetClassName(32), "hkBoxShape");
    EXPECT_EQ(scene.GetClassName(0), nullptr);

    // A name offset past the blob, a section out of range, or a name without its NUL
    // before the end are refused.
    const uint32_t size = uint32_t(blob.size());
    for (auto [section, offset] : {std::pair{0, int32_t(size)}, std::pair{2, 0}, std::pair{-1, 0}}) {
        blob = SceneWithClassAt(section, offset, nullptr);
        ASSERT_TRUE(scene.Parse(blob.data(), uint32_t(blob.size())));
        EXPECT_EQ(scene.GetClassName(32), nullptr) << section << " " << offset;
    }
    // Section 1 (the data) at its last byte, which is not NUL: the name runs off the end.
    blob = SceneWithClassAt(0, 0, nullptr);
    const uint32_t dataStart = uint32_t(blob[64 + 48 + 20]) | uint32_t(blob[64 + 48 + 21]) << 8;
    blob = SceneWithClassAt(1, int32_t(blob.size() - dataStart - 1), nullptr);
    blob.back() = 'x';
    ASSERT_TRUE(scene.Parse(blob.data(), uint32_t(blob.size())));
    EXPECT_EQ(scene.GetClassName(32), nullptr);

    // A first virtual fixup with a negative object ends the table: no class at all.
    testsupport::HavokSceneWriter w;
    const int32_t box = w.Object("hkBoxShape", 16);
    blob = w.Write();
    const int32_t minusOne = -1;
    std::memcpy(blob.data() + blob.size() - 12, &minusOne, 4);
    ASSERT_TRUE(scene.Parse(blob.data(), uint32_t(blob.size())));
    EXPECT_EQ(scene.GetClassName(box), nullptr);
}

TEST_F(PackfileReaderTest, FieldsAreReadOnlyInsideTheObjectBound)
{
    testsupport::HavokSceneWriter w;
    const int32_t a = w.Array(16);
    w.U32(a, 0xDEADBEEFu);
    const std::vector<uint8_t> blob = w.Write();
    HavokScene scene;
    ASSERT_TRUE(scene.Parse(blob.data(), uint32_t(blob.size())));
    EXPECT_EQ(scene.ReadU32(a), 0xDEADBEEFu);
    bool ok = true;
    EXPECT_EQ(scene.ReadU32(int64_t(scene.GetBound()) - 3, &ok), 0u);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(scene.InBound(-1, 1));
    EXPECT_FALSE(scene.InBound(0, uint64_t(scene.GetBound()) + 1));
    EXPECT_TRUE(scene.InBound(0, scene.GetBound()));
    // A blob cut short: the bound follows the bytes present.
    HavokScene cut;
    ASSERT_TRUE(cut.Parse(blob.data(), uint32_t(blob.size() - 40)));
    EXPECT_EQ(cut.GetBound(), scene.GetBound() - 40);
}

} // namespace
