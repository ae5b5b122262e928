/*
 * Builds small XMB images in memory, opens them through XmbNode::OpenRoot and compares what the
 * node cursors return with the values that were written. The first tests read whole images: typed
 * values, strings, arrays, groups and links. Several depend on the order of calls, because a node
 * remembers the last child it reached and the next lookup through that same node starts from
 * there. Later tests patch words at known byte offsets or cut the image short and expect empty
 * nodes or defaults. Walk and ExpectBulkReadsAsOneByOne go through such trees recursively, so a
 * read outside the image shows up under a memory checker.
 */
#include "core/ka_xmb.h"
#include "platform/debugger.h"
#include "support/xmb_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace testsupport::xmb;

XmbNode Open(const Image& image)
{
    return XmbNode::OpenRoot(image.Data(), image.Size());
}

// Visits everything reachable below a node, reading every value, the way a careless
// caller would. Returns the number of nodes reached.
int Walk(XmbNode node, int depth = 0)
{
    // A damaged image can claim huge counts or links that lead back up the tree. The depth limit
    // here and the limit of 64 in the loops below keep the walk finite whatever the image says.
    if (depth > 8 || node.IsEmpty())
        return 0;
    int reached = 1;
    (void)node.GetUInt(0);
    (void)node.GetFloat(0.0f);
    // strlen runs to the terminator, so each byte of the string is really read. The comparison
    // adds 1 only for a string of more than 1000000 characters; in these tests it merely keeps the
    // result in use.
    if (const char* s = node.GetBlob(nullptr))
        reached += int(std::strlen(s) > 1000000);
    (void)std::strlen(node.GetName());
    // Elements and children are both visited, so an array of groups is entered twice: once per
    // element and once through the child count the array itself reports.
    for (uint32_t i = 0; i < node.GetArrayCount() && i < 64; ++i)
        reached += Walk(node.GetArrayElement(i), depth + 1);
    // Signed, so that the backward loop below can end: a node without children starts it at -1 and
    // the loop body does not run.
    const int32_t count = int32_t(node.GetChildCount());
    for (int32_t i = 0; i < count && i < 64; ++i)
        reached += Walk(node.GetChildAt(i), depth + 1);
    // Stepping backwards makes the node drop its cached position and add up the slot offsets
    // again. At most the last four children are read this way, for nine children 8, 7, 6 and 5,
    // and they are not counted a second time.
    for (int32_t i = count - 1; i >= 0 && i >= count - 4; --i)
        (void)node.GetChildAt(i).GetUInt(0);
    return reached;
}

// Shared by several tests that hard-code its shape: nine children under the root and 29 nodes for
// Walk. Adding or removing a field means changing those numbers too.
Node RichDocument()
{
    return Group("doc", {
        UInt32("count", 3),
        String("title", "Varossa"),
        NoString("none"),
        Group("engine", {Float("power", 210.5f), Int16("torque", -12), Bool("turbo", true)}),
        Array("gears", {Float("", 3.1f), Float("", 1.9f), Float("", 1.2f)}),
        Array("names", {String("", "first"), NoString(""), String("", "third")}),
        Array("wheels", {Group("", {UInt8("id", 1), Double("r", 0.3)}), Group("", {UInt8("id", 2), Double("r", 0.4)})}),
        Link("shared", Group("target", {UInt64("big", 0x123456789ull), String("label", "linked")})),
        Int64("last", -7),
    });
}

TEST(XmbNode, OpenRootReadsTheHeaderAndRefusesOtherData)
{
    Image image = Build(RichDocument());
    XmbNode root = Open(image);
    EXPECT_FALSE(root.IsEmpty());
    EXPECT_STREQ(root.GetName(), "doc");
    EXPECT_EQ(root.GetType(), 0u);
    EXPECT_EQ(root.GetChildCount(), 9u);

    // A default-constructed node is the same kind of result that a failed open or lookup gives, so
    // callers can test IsEmpty or, as these tests often do, the name.
    XmbNode empty;
    EXPECT_STREQ(empty.GetName(), "Empty");
    EXPECT_TRUE(empty.IsEmpty());

    // One changed byte in the leading magic is enough to refuse an image that is otherwise whole.
    std::vector<uint8_t> wrongMagic = image.bytes;
    wrongMagic[3] = 'G';
    EXPECT_TRUE(XmbNode::OpenRoot(wrongMagic.data(), wrongMagic.size()).IsEmpty());
    EXPECT_TRUE(XmbNode::OpenRoot(nullptr, 100).IsEmpty());
    // One byte less than the header must be refused even though the pointer leads to a complete
    // image: the size passed in is what counts.
    EXPECT_TRUE(XmbNode::OpenRoot(image.Data(), XmbNode::kHeaderSize - 1).IsEmpty());
    EXPECT_STREQ(XmbNode::OpenRoot(nullptr, 0).GetName(), "Empty");

    // The unused header word may hold anything.
    Image versioned = image;
    versioned.Patch32(4, 0xDEADBEEF);
    EXPECT_EQ(Open(versioned).GetChildUInt("count", 0), 3u);
}

TEST(XmbNode, PoolOffsetOfTwoToTheTwentyFourthIsReportedUnsupported)
{
    Image image = Build(Group("r", {UInt32("a", 1)}));
    // Byte 8 of the header holds the pool offset. kMaxPoolOffset itself is already one too many,
    // and it is reported through an assertion besides giving the empty node.
    image.Patch32(8, XmbNode::kMaxPoolOffset);
    // Forces the debugger channel on so that the capture can see the report. It is switched off
    // again before the checks, so tests that run later do not inherit it.
    platform::SetDebuggerOutputForced(true);
    testing::internal::CaptureStderr();
    XmbNode root = Open(image);
    std::string log = testing::internal::GetCapturedStderr();
    platform::SetDebuggerOutputForced(false);
    EXPECT_TRUE(root.IsEmpty());
    EXPECT_NE(log.find("[ERROR] core/ka_xmb.cpp:"), std::string::npos) << log;
    EXPECT_NE(log.find("Assertion failure: 'false && \"UNIMPLEMENTED\"'"), std::string::npos) << log;

    image.Patch32(8, XmbNode::kMaxPoolOffset - 1); // supported, but outside this image
    EXPECT_TRUE(Open(image).IsEmpty());
}

TEST(XmbNode, TypedReadsOfEveryValueType)
{
    // The name inside node is also the key used for the lookups, so each row needs a name of its
    // own. With a repeated name, lookups through root would alternate between the two rows.
    struct Case {
        Node node;
        uint32_t uintValue; // GetUInt(77)
        float floatValue;   // GetChildFloat(name, 5.5)
        bool boolValue;     // GetChildBool(name, false)
    };
    // Integers keep their low 32 bits as uint but convert to float from the full value:
    // 0x100000007 reads as 7 and as about 4294967303. Floats are cut towards zero as signed
    // numbers and held to the signed range, so -1.5 gives 0xFFFFFFFF, 1e20 gives 0x7FFFFFFF and
    // NaN gives 0. In rows with a numeric value the bool is true exactly when the uint is nonzero,
    // which makes 0xFFFFFFFF00000000 false.
    const Case cases[] = {
        {Bool("bool1", true), 1, 1.0f, true},
        {Raw("bool2", 1, {2}), 2, 2.0f, true},
        {Bool("bool0", false), 0, 0.0f, false},
        {Int8("i8", -2), 0xFFFFFFFEu, -2.0f, true},
        {Int16("i16", -300), uint32_t(-300), -300.0f, true},
        {Int32("i32", -5), uint32_t(-5), -5.0f, true},
        {Int64("i64", 0x100000007ll), 7, 4294967303.0f, true},
        {Int64("i64n", -3), uint32_t(-3), -3.0f, true},
        {UInt8("u8", 200), 200, 200.0f, true},
        {UInt16("u16", 60000), 60000, 60000.0f, true},
        {UInt32("u32", 0xFFFFFFF0u), 0xFFFFFFF0u, 4294967280.0f, true},
        {UInt64("u64", 0xFFFFFFFF00000000ull), 0, 18446744069414584320.0f, false},
        {Float("f", 2.9f), 2, 2.9f, true},
        {Float("fn", -1.5f), 0xFFFFFFFFu, -1.5f, true},
        {Float("fbig", 1e20f), 0x7FFFFFFFu, 1e20f, true},
        {Float("fsmall", -1e20f), 0x80000000u, -1e20f, true},
        {Float("fnan", std::nanf("")), 0, std::nanf(""), false},
        {Double("d", 2.5), 2, 2.5f, true},
        {Double("dn", -7.75), uint32_t(-7), -7.75f, true},
        {String("s", "12"), 77, 0.0f, false},
        {Group("g", {UInt8("x", 1)}), 77, 0.0f, false},
        {Raw("unknown14", 14, {1, 2, 3, 4}), 77, 0.0f, false},
        {Link("lnk", UInt16("target", 513)), 513, 513.0f, true},
    };
    std::vector<Node> children;
    for (const Case& c : cases)
        children.push_back(c.node);
    Image image = Build(Group("root", children));
    XmbNode root = Open(image);
    for (const Case& c : cases) {
        const char* name = c.node.name.c_str();
        XmbNode child = root.GetChild(name);
        EXPECT_STREQ(child.GetName(), name);
        // The same value is read through the child cursor and straight from the parent; both ways
        // must convert alike.
        EXPECT_EQ(child.GetUInt(77), c.uintValue) << name;
        EXPECT_EQ(root.GetChildUInt(name, 77), c.uintValue) << name;
        // The default of 5.5 is for a missing child only. A string, a group or an unknown type is
        // present but holds no number, and the float read then gives 0 while the uint read still
        // gives its default of 77.
        const float f = root.GetChildFloat(name, 5.5f);
        // NaN compares unequal to itself, so that row needs a check of its own.
        if (std::isnan(c.floatValue))
            EXPECT_TRUE(std::isnan(f)) << name;
        else
            EXPECT_EQ(f, c.floatValue) << name;
        EXPECT_EQ(root.GetChildBool(name, false), c.boolValue) << name;
    }

    // A missing child gives every default.
    XmbNode missing = root.GetChild("absent");
    EXPECT_STREQ(missing.GetName(), "Empty");
    EXPECT_EQ(root.GetChildUInt("absent", 42), 42u);
    EXPECT_EQ(root.GetChildFloat("absent", 5.5f), 5.5f);
    // Both defaults are tried, since a lookup that returned a fixed value would pass with just one
    // of them.
    EXPECT_TRUE(root.GetChildBool("absent", true));
    EXPECT_FALSE(root.GetChildBool("absent", false));
    EXPECT_STREQ(root.GetChildString("absent", "dflt"), "dflt");
    // Names match exactly, with case.
    EXPECT_TRUE(root.GetChild("U8").IsEmpty());
    EXPECT_TRUE(root.GetChild(nullptr).IsEmpty());
}

// A string slot can exist without a string. The child is then present, unlike a missing one, but
// its value pointer is null and string reads fall back to the default.
TEST(XmbNode, StringsAndTheMissingStringSlot)
{
    Image image = Build(Group("r", {String("name", "car"), NoString("none"), String("empty", ""), UInt32("n", 1)}));
    XmbNode root = Open(image);
    EXPECT_STREQ(root.GetChildString("name", "dflt"), "car");
    EXPECT_STREQ(root.GetChildString("none", "dflt"), "dflt");
    EXPECT_FALSE(root.GetChild("none").IsEmpty());
    EXPECT_EQ(root.GetChild("none").GetValuePtr(), nullptr);
    EXPECT_STREQ(root.GetChildString("empty", "dflt"), "");
    // Numbers are not turned into text: a string read of a uint gives the default, and the value
    // pointer of a scalar is null.
    EXPECT_STREQ(root.GetChildString("n", "dflt"), "dflt");
    EXPECT_STREQ(static_cast<const char*>(root.GetChild("name").GetValuePtr()), "car");
    EXPECT_EQ(root.GetChild("n").GetValuePtr(), nullptr);
}

TEST(XmbNode, RepeatedLookupOfOneNameRotatesFromTheCachedChild)
{
    // VALUE, ITEM, ITEM: the lookups alternate between the two items.
    Image rotating = Build(Group("r", {UInt32("VALUE", 10), UInt32("ITEM", 11), UInt32("ITEM", 12)}));
    XmbNode root = Open(rotating);
    // With the cache at 0 the scan passes VALUE and stops at child 1. The next lookup goes on to
    // child 2, and the one after that wraps round past VALUE to child 1, hence 11, 12, 11. All
    // lookups must go through the same node for this to happen.
    const uint32_t expected[] = {11, 12, 11, 12, 11};
    for (uint32_t v : expected)
        EXPECT_EQ(root.GetChildUInt("ITEM", 0), v);

    // ITEM, VALUE, ITEM: once child 0 is reached the cache index 0 restarts the scan at 0.
    Image stuck = Build(Group("r", {UInt32("ITEM", 20), UInt32("VALUE", 21), UInt32("ITEM", 22)}));
    XmbNode other = Open(stuck);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(other.GetChildUInt("ITEM", 0), 20u);
    // Reaching the second ITEM by index moves the cache; the next lookup wraps to the first.
    EXPECT_EQ(other.GetChildAt(2).GetUInt(0), 22u);
    EXPECT_EQ(other.GetChildUInt("ITEM", 0), 20u);

    // Lookups through a copy leave the original's cache alone.
    XmbNode fresh = Open(rotating);
    XmbNode copy = fresh;
    EXPECT_EQ(copy.GetChildUInt("ITEM", 0), 11u);
    EXPECT_EQ(fresh.GetCacheIndex(), 0);
    // Index 1 is the first ITEM, the child the copy has just returned.
    EXPECT_EQ(copy.GetCacheIndex(), 1);
}

// The cache offset is the byte position of the cached child's slot among the parent's values.
// Slots are packed without padding, so b starts at 1, right after the one byte of a. Going forward
// adds the slots in between; going back starts again from 0.
TEST(XmbNode, ChildSlotOffsetsFollowTheCacheForwardAndRestartBackward)
{
    Image image = Build(Group("r", {UInt8("a", 1), UInt64("b", 2), UInt16("c", 3), String("s", "x"),
                                    Array("arr", {UInt32("", 5)}), UInt32("d", 4)}));
    XmbNode root = Open(image);
    EXPECT_EQ(root.GetChildAt(1).GetUInt(0), 2u);
    EXPECT_EQ(root.GetCacheOffset(), 1);
    EXPECT_EQ(root.GetChildAt(0).GetUInt(0), 1u);
    EXPECT_EQ(root.GetCacheIndex(), 0);
    EXPECT_EQ(root.GetCacheOffset(), 0);
    EXPECT_EQ(root.GetChildAt(1).GetUInt(0), 2u);
    EXPECT_EQ(root.GetChildAt(2).GetUInt(0), 3u);
    EXPECT_EQ(root.GetCacheOffset(), 1 + 8);
    EXPECT_EQ(root.GetChildAt(5).GetUInt(0), 4u); // string slot 4, array slot 8
    EXPECT_EQ(root.GetCacheOffset(), 1 + 8 + 2 + 4 + 8);
    // Going back from child 5 to 4 and then to 3 makes the offset be summed afresh each time, for
    // slots that hold references rather than plain values.
    EXPECT_EQ(root.GetChildAt(4).GetArrayElement(0).GetUInt(0), 5u);
    EXPECT_STREQ(root.GetChildAt(3).GetBlob(nullptr), "x");

    // The group has six children, so 6 is the first index past the end and -1 the first before the
    // start.
    for (int32_t bad : {-1, 6, 1000}) {
        XmbNode out = root.GetChildAt(bad);
        EXPECT_TRUE(out.IsEmpty()) << bad;
        EXPECT_STREQ(out.GetName(), "Empty");
    }
    // The empty node has no children.
    EXPECT_TRUE(XmbNode().GetChildAt(0).IsEmpty());
    EXPECT_TRUE(XmbNode().GetChild("a").IsEmpty());
}

TEST(XmbNode, ArraysOfScalarsStringsAndGroups)
{
    Image image = Build(RichDocument());
    XmbNode root = Open(image);

    XmbNode gears = root.GetChild("gears");
    EXPECT_TRUE(gears.IsArray());
    EXPECT_EQ(gears.GetArrayCount(), 3u);
    EXPECT_EQ(gears.GetUInt(9), 9u); // an array has no scalar value
    EXPECT_EQ(gears.GetFloat(9.0f), 9.0f);
    ASSERT_NE(gears.GetValuePtr(), nullptr);
    float first;
    // Copied rather than read through a float pointer, because packed values need not be aligned.
    // The pointer of an array leads to its first element.
    std::memcpy(&first, gears.GetValuePtr(), 4);
    EXPECT_EQ(first, 3.1f);
    EXPECT_EQ(gears.GetArrayElement(1).GetFloat(0.0f), 1.9f);
    // An element cursor stands for one value and is no longer an array; 1.2 read as uint is cut to
    // 1.
    EXPECT_FALSE(gears.GetArrayElement(2).IsArray());
    EXPECT_EQ(gears.GetArrayElement(2).GetUInt(0), 1u);
    EXPECT_STREQ(gears.GetArrayElement(3).GetName(), "Empty");
    // Indexing something that is not an array gives the empty node even for index 0.
    EXPECT_TRUE(root.GetChild("count").GetArrayElement(0).IsEmpty());

    XmbNode names = root.GetChild("names");
    EXPECT_STREQ(names.GetArrayElement(0).GetBlob("d"), "first");
    // The slot without a string keeps its place, so "third" is still element 2.
    EXPECT_STREQ(names.GetArrayElement(1).GetBlob("d"), "d");
    EXPECT_STREQ(names.GetArrayElement(2).GetBlob("d"), "third");
    EXPECT_STREQ(names.GetBlob("d"), "d");

    XmbNode wheels = root.GetChild("wheels");
    ASSERT_EQ(wheels.GetArrayCount(), 2u);
    // The later element is read first. Both wheels have the same fields, so an element that took
    // its values from the start of the array would give 1 here instead of 2.
    XmbNode second = wheels.GetArrayElement(1);
    EXPECT_EQ(second.GetChildUInt("id", 0), 2u);
    EXPECT_EQ(second.GetChildFloat("r", 0.0f), 0.4f);
    EXPECT_EQ(wheels.GetArrayElement(0).GetChildUInt("id", 0), 1u);

    Image empty = Build(Group("r", {Array("none", {})}));
    XmbNode none = Open(empty).GetChild("none");
    // An array without elements is still a present node, so callers can tell it from a missing one
    // by IsArray.
    EXPECT_TRUE(none.IsArray());
    EXPECT_EQ(none.GetArrayCount(), 0u);
    EXPECT_TRUE(none.GetArrayElement(0).IsEmpty());
}

TEST(XmbNode, NestedGroupsAndLinkedNodes)
{
    Image image = Build(RichDocument());
    XmbNode root = Open(image);
    XmbNode engine = root.GetChild("engine");
    EXPECT_EQ(engine.GetType(), 0u);
    EXPECT_EQ(engine.GetChildFloat("power", 0.0f), 210.5f);
    EXPECT_EQ(engine.GetChildUInt("torque", 0), uint32_t(-12));
    EXPECT_TRUE(engine.GetChildBool("turbo", false));
    EXPECT_EQ(engine.GetChildFloat("absent", 1.0f), 1.0f);
    EXPECT_EQ(root.GetChildFloat("engine", 1.0f), 0.0f); // present, but no value of its own

    XmbNode shared = root.GetChild("shared");
    // A link keeps its own name and takes type and children from the node it leads to; the name
    // "target" does not appear.
    EXPECT_STREQ(shared.GetName(), "shared");
    EXPECT_EQ(shared.GetType(), 0u); // the linked node's type
    // 0x123456789 is cut to its low 32 bits.
    EXPECT_EQ(shared.GetChildUInt("big", 0), 0x23456789u);
    EXPECT_STREQ(shared.GetChildString("label", nullptr), "linked");
    // This child comes after the link, so it reads correctly only if the slots of all children
    // before it are skipped at their right sizes.
    EXPECT_EQ(root.GetChildUInt("last", 0), uint32_t(-7));
    // Root 1, the four plain children 4, engine 4, gears 4, names 4, shared 3, and wheels 9: the
    // array itself, two elements with two fields each, and the two fields seen through the array.
    EXPECT_EQ(Walk(root), 29); // the wheel fields count twice: through the array and each element
}

// Every prefix of a valid image must open to the empty node or to a tree whose every
// read stays inside the prefix (AddressSanitizer sees each prefix as its own block).
TEST(XmbNode, TruncatedImagesNeverReadOutsideThemselves)
{
    Image image = Build(RichDocument());
    int fullyReadable = 0;
    // Runs from no bytes at all up to and including the full size, so the one complete image is
    // among the cases.
    for (size_t size = 0; size <= image.Size(); ++size) {
        std::vector<uint8_t> prefix(image.bytes.begin(), image.bytes.begin() + ptrdiff_t(size));
        prefix.shrink_to_fit();
        XmbNode root = XmbNode::OpenRoot(prefix.data(), prefix.size());
        // Empty nodes add nothing to the count, so a tree that lost any node stays below 29.
        if (Walk(root) == 29)
            ++fullyReadable;
    }
    EXPECT_EQ(fullyReadable, 1); // only the whole image holds the whole tree
}

TEST(XmbNode, BadOffsetsAndCountsGiveTheEmptyNode)
{
    const Image good = Build(Group("r", {UInt32("n", 5), String("s", "abc"), Array("a", {UInt32("", 1), UInt32("", 2)}),
                                         Link("l", UInt32("t", 8))}));
    // Root descriptor: word 0, word 1, then {name, ref} per child.
    const XmbNode goodRoot = Open(good);
    // Taken from the opened image, so the test need not assume where the writer placed the root's
    // descriptor.
    const uint32_t rootIndex = goodRoot.GetDescriptorIndex();
    // Byte offset of a child's name word (which = 0) or reference word (which = 1). The reference
    // of child 1 is descriptor word rootIndex + 2 + 2 + 1.
    auto childWord = [&](uint32_t child, uint32_t which) {
        return good.DescriptorWordOffset(rootIndex + 2 + 2 * child + which);
    };
    const uint32_t size = uint32_t(good.Size());
    // Value area of the root: n at 0, s at 4, a at 8 (count, offset), l at 16 (index, offset).
    const size_t values = good.valueOffset;

    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;
        // True when the damage must make OpenRoot refuse the whole image, false when the root must
        // stay usable.
        bool rootEmpty;
        const char* emptyChild; // child that must be the empty node
    };
    // The first five rows damage header words and lose the whole tree; the others damage one child
    // and leave the root open. The huge array count is chosen with care: 0x40000000 elements of
    // four bytes are 2^32 bytes, which is 0 in 32-bit arithmetic, so a range check done in 32 bits
    // would let it through.
    const Case cases[] = {
        {"pool offset past the end", 8, size + 1, true, nullptr},
        {"descriptor offset past the end", 12, size + 1, true, nullptr},
        {"value offset past the end", 16, size + 1, true, nullptr},
        {"root name past the end", 20, size, true, nullptr},
        {"root descriptor past the end", 24, 0x3FFFFFFF, true, nullptr},
        {"child name past the end", childWord(0, 0), 0xFFFFFFF0u, false, "n"},
        {"child descriptor past the end", childWord(0, 1), 0x3FFFFFF0u, false, "n"},
        {"string past the end", values + 4, size, false, "s"},
        {"string offset huge", values + 4, 0x7FFFFFFF, false, "s"},
        {"array count huge", values + 8, 0x40000000u, false, "a"},
        {"array offset past the end", values + 12, size, false, "a"},
        {"linked descriptor past the end", values + 16, 0x10000000u, false, "l"},
        {"linked value past the end", values + 20, size, false, "l"},
    };
    for (const Case& c : cases) {
        // Each row patches a fresh copy, so the damage of one row does not leak into the next.
        Image bad = good;
        bad.Patch32(c.offset, c.value);
        XmbNode root = Open(bad);
        EXPECT_EQ(root.IsEmpty(), c.rootEmpty) << c.what;
        if (c.emptyChild) {
            EXPECT_STREQ(root.GetChild(c.emptyChild).GetName(), "Empty") << c.what;
            EXPECT_EQ(root.GetChildUInt(c.emptyChild, 99), 99u) << c.what;
        }
        // The count is not checked here. The walk is made to read everything that is still
        // reachable in the damaged image.
        Walk(root);
    }

    // A child count beyond the descriptor table: the missing words give empty children.
    Image many = good;
    const uint32_t word0 = good.U32(good.DescriptorWordOffset(rootIndex));
    // The child count sits in bits 4 to 14 of word 0. 2047 is the largest number those 11 bits can
    // hold, and the mask leaves the other bits as they were.
    many.Patch32(good.DescriptorWordOffset(rootIndex), (word0 & ~0x7FF0u) | (2047u << 4));
    XmbNode root = Open(many);
    EXPECT_EQ(root.GetChildCount(), 2047u);
    EXPECT_TRUE(root.GetChildAt(2046).IsEmpty());
    // A name that matches nothing makes the lookup go past every claimed child, including those
    // whose descriptor words do not exist.
    EXPECT_TRUE(root.GetChild("missing").IsEmpty());
    Walk(root);

    // A string that runs to the end of the image without its terminator.
    Image open = Build(Group("r", {String("s", "abc")}));
    EXPECT_STREQ(Open(open).GetChildString("s", nullptr), "abc");
    open.bytes.back() = 'x'; // the last byte is the terminator of "abc"
    EXPECT_TRUE(Open(open).GetChild("s").IsEmpty());
}

TEST(XmbNode, ValueWiderThanItsSlotAtTheImageEndReadsAsDefault)
{
    // A 32-bit type with a one-byte value: reading four bytes would pass the end.
    Image image = Build(Group("r", {Raw("x", 4, {7})}));
    XmbNode root = Open(image);
    XmbNode x = root.GetChild("x");
    // Here the child itself is found and only its value is refused, so each read gives its own
    // default.
    EXPECT_FALSE(x.IsEmpty());
    EXPECT_EQ(x.GetUInt(99), 99u);
    EXPECT_EQ(x.GetFloat(1.0f), 1.0f);

    // A zero value size leaves a scalar without a value.
    Node zero = UInt32("z", 5);
    zero.valueSize = 0;
    Image z = Build(Group("r", {zero}));
    EXPECT_EQ(Open(z).GetChildUInt("z", 99), 99u);
}

} // namespace

TEST(XmbNode, AnArrayOfElementsWithoutBytesCountsNoMoreThanTheImageHolds)
{
    // Empty groups take no bytes, so nothing in the image bounds their count: a damaged
    // count must not make readers walk billions of elements.
    Image image = Build(Group("r", {Array("slots", {Group("", {}), Group("", {}), Group("", {})})}));
    ASSERT_EQ(Open(image).GetChild("slots").GetArrayCount(), 3u);
    bool patched = false;
    // Finds the count by trial instead of assuming its place: each aligned word holding 3, low
    // byte first, is set to all ones, and the first one that changes the array's count is kept.
    // Words that held 3 for another reason are put back.
    for (size_t at = 0; at + 4 <= image.bytes.size() && !patched; at += 4) {
        if (image.bytes[at] != 3 || image.bytes[at + 1] || image.bytes[at + 2] || image.bytes[at + 3])
            continue;
        std::memset(&image.bytes[at], 0xFF, 4);
        if (Open(image).GetChild("slots").GetArrayCount() != 3u)
            patched = true;
        else
            image.bytes[at] = 3, image.bytes[at + 1] = image.bytes[at + 2] = image.bytes[at + 3] = 0;
    }
    // Without a hit the image would be undamaged and the checks below would pass without testing
    // anything.
    ASSERT_TRUE(patched);
    XmbNode slots = Open(image).GetChild("slots");
    EXPECT_LE(slots.GetArrayCount(), image.bytes.size());
    // The reduced count must agree with element access: the last element it promises has to open.
    EXPECT_FALSE(slots.GetArrayElement(slots.GetArrayCount() - 1).IsEmpty());
}

namespace {

// Comparing bits lets a NaN equal itself and tells -0 from 0, which a plain float comparison does
// not.
uint32_t XmbFloatBits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// Every array below a node: the bulk reads give what the element cursors give, one by one,
// and a child index found on the array serves each element as a lookup by name does.
void ExpectBulkReadsAsOneByOne(XmbNode node, const std::vector<std::string>& names, const std::string& where,
                               int depth = 0)
{
    if (node.IsEmpty() || depth > 4)
        return;
    if (node.IsArray()) {
        const uint32_t count = std::min<uint32_t>(node.GetArrayCount(), 64);
        std::vector<float> floats(count);
        std::vector<uint32_t> uints(count);
        // Both ways of reading get the same defaults, so elements that cannot be read must match
        // as well. For an empty array count is 0 and data() may be null.
        node.ReadArrayFloats(floats.data(), count, -5.0f);
        node.ReadArrayUInts(uints.data(), count, 77u);
        for (uint32_t i = 0; i < count; ++i) {
            XmbNode element = node.GetArrayElement(i);
            EXPECT_EQ(XmbFloatBits(floats[i]), XmbFloatBits(element.GetFloat(-5.0f))) << where << "[" << i << "]";
            EXPECT_EQ(uints[i], element.GetUInt(77u)) << where << "[" << i << "]";
            for (const std::string& name : names) {
                const int32_t index = node.FindChildIndex(name.c_str());
                // Takes a new element cursor on purpose. GetChildAt moves the cache of element,
                // and a lookup by name would go on from there: in the first wheel, after reading r
                // at child 1, "id" would find the 9 at child 2 instead of the 1 at child 0.
                XmbNode byName = node.GetArrayElement(i).GetChild(name.c_str());
                XmbNode byIndex = index < 0 ? XmbNode() : element.GetChildAt(index);
                // Compared apart from the value, since an empty node and a present one without a
                // number both read as 3.
                EXPECT_EQ(byIndex.IsEmpty(), byName.IsEmpty()) << where << "[" << i << "]." << name;
                EXPECT_EQ(byIndex.GetUInt(3u), byName.GetUInt(3u)) << where << "[" << i << "]." << name;
            }
            // The comparisons above cover up to 64 elements, but the recursion goes down into the
            // first four only.
            if (i < 4)
                ExpectBulkReadsAsOneByOne(element, names, where + "[]", depth + 1);
        }
        // An array of groups also reports children of its own; without this return they would be
        // walked again as if the array were a group.
        return;
    }
    const int32_t count = int32_t(std::min<uint32_t>(node.GetChildCount(), 64));
    for (int32_t i = 0; i < count; ++i) {
        XmbNode child = node.GetChildAt(i);
        ExpectBulkReadsAsOneByOne(child, names, where + "." + child.GetName(), depth + 1);
    }
}

} // namespace

TEST(XmbNode, BulkArrayReadsAndChildIndicesAnswerAsTheOneByOneReadsEvenCut)
{
    Node packed = Array("packed", {Group("", {UInt8("id", 5)}), Group("", {UInt8("id", 6)})});
    packed.valueSize = 0; // elements that take no bytes: all of them read the first's value
    // The values are picked to strain the conversions: 1e30 is far beyond 32 bits and 1 << 40 has
    // only zeros in its low 32. Each wheel holds id twice, so picking the wrong one shows.
    Image image = Build(Group("doc", {
        Array("gears", {Float("", 3.1f), Float("", -1.9f), Float("", 1e30f)}),
        Array("small", {Int8("", -3), Int8("", 100)}),
        Array("wide", {UInt16("", 65535), UInt16("", 7)}),
        Array("longs", {Int64("", -9), Int64("", 1ll << 40)}),
        Array("doubles", {Double("", 0.25), Double("", -1e300)}),
        Array("flags", {Bool("", true), Bool("", false)}),
        Array("names", {String("", "first"), NoString(""), String("", "3")}),
        Array("wheels", {Group("", {UInt8("id", 1), Double("r", 0.3), UInt8("id", 9)}),
                         Group("", {UInt8("id", 2), Double("r", 0.4), UInt8("id", 8)})}),
        packed,
        Array("none", {}),
    }));
    const std::vector<std::string> names = {"id", "r", "missing", ""};
    ExpectBulkReadsAsOneByOne(Open(image), names, "doc");
    // With two fields of that name the index is that of the first, 0 and not 2.
    EXPECT_EQ(Open(image).GetChild("wheels").FindChildIndex("id"), 0);
    EXPECT_EQ(Open(image).GetChild("wheels").FindChildIndex("r"), 1);
    EXPECT_EQ(Open(image).GetChild("wheels").FindChildIndex("missing"), -1);
    // Cut anywhere, every read stays inside the image and the two ways still agree.
    for (size_t size = image.Size(); size-- > XmbNode::kHeaderSize;) {
        const std::vector<uint8_t> cut(image.bytes.begin(), image.bytes.begin() + std::ptrdiff_t(size));
        ExpectBulkReadsAsOneByOne(XmbNode::OpenRoot(cut.data(), cut.size()), names, "cut " + std::to_string(size));
    }
}
