// The render-file frame: relocation of "REAL" fields into pointer-register handles, the
// section walk, unloading, and the refusal of damaged frames.
#include "render/render_file.h"

#include "support/log_capture.h"
#include "support/render_file_writer.h"
#include "x86_pointer_emulation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

using testsupport::RenderFileSpec;
using testsupport::RenderSectionSpec;
using testsupport::RenderTag;

namespace {

// Records the tags the walks visit, as four-character names separated by spaces.
class FrameRecordingFile : public RenderFile {
public:
    // visited grows while Relocate runs and unloaded while Unload runs. Both keep call order and
    // are never cleared, so one string comparison checks which sections were reached and in what
    // sequence.
    std::string visited, unloaded;
    // Tags whose OnSection call answers false; left empty, every section is accepted.
    std::set<std::string> refuse;

    // The tag's four bytes are read in memory order and have no terminator, hence the explicit
    // length of 4.
    static std::string Name(const RenderSection* s) { return std::string(reinterpret_cast<const char*>(&s->tag), 4); }
    bool OnSection(RenderSection* s) override
    {
        // Recorded before the answer is decided, so a refused section still shows up in visited.
        visited += Name(s) + " ";
        return refuse.count(Name(s)) == 0;
    }
    void OnSectionUnload(RenderSection* s) override { unloaded += Name(s) + " "; }
};

// The array reference of length 5 admits only four-character literals plus their terminator. The
// label is the key by which links, image.Body() and image.sections find the section later;
// sections that no test looks up go without one.
RenderSectionSpec FrameSection(const char (&tag)[5], std::vector<uint8_t> body = {},
                               std::vector<RenderSectionSpec> children = {}, std::string label = {})
{
    return {RenderTag(tag), 0, 0, std::move(body), std::move(children), std::move(label), {}, {}};
}

// Handles handed out and not given back.
uint32_t FrameHandlesInUse()
{
    // With a back index of 6 and 2 handles on the free list this gives 6 - 1 - 2 = 3. The tests
    // compare the value before and after a step, so handles held from elsewhere do not disturb
    // them.
    return gPointerRegisterBackIndex - 1 - PointerRegister_FreeCount();
}

// Copies the bytes instead of casting, so the offset needs no alignment. The caller must keep at +
// 4 within the image.
uint32_t FrameFieldAt(const std::vector<uint8_t>& image, uint32_t at)
{
    uint32_t v;
    std::memcpy(&v, image.data() + at, 4);
    return v;
}

// A tree A{A1{A11}, A2} B with two pointer fields in A's body: to B and to the file header.
RenderFileSpec FrameTreeSpec()
{
    RenderFileSpec spec;
    spec.magic = RenderTag("TEST");
    // A's eight zero bytes make room for two 4-byte fields. The link below fills the one at offset
    // 0; the one at offset 4 stays zero for the test that wants a pointer to the file header.
    spec.sections = {FrameSection("A___", std::vector<uint8_t>(8, 0),
                                  {FrameSection("A1__", {}, {FrameSection("A11_")}), FrameSection("A2__")}, "A"),
                     FrameSection("B___", std::vector<uint8_t>(4, 0xEE), {}, "B")};
    // The target is the start of B's section, header included: the first test resolves the handle
    // to image.sections.at("B"), not to B's body.
    spec.links = {{"A", 0, "B", 0, true}};
    return spec;
}

} // namespace

TEST(RenderFileFrame, RealFieldsBecomeHandlesOfTheirTargetsAndUnloadFreesThem)
{
    RenderFileSpec spec = FrameTreeSpec();
    // Written twice because a relocation entry is an absolute offset: the first pass only reveals
    // where A's body lands, and the second image carries the extra entries. REAL comes last, so
    // its growth does not move A.
    testsupport::RenderFileImage image = testsupport::WriteRenderFile(spec);
    // The second field points back at offset 0 (the file header); a zero entry is skipped.
    spec.extraRealEntries = {image.Body("A") + 4, 0};
    image = testsupport::WriteRenderFile(spec);
    std::vector<uint8_t>& bytes = image.bytes;

    FrameRecordingFile file;
    ASSERT_TRUE(file.Bind(bytes.data(), bytes.size(), "test"));
    ASSERT_TRUE(file.Relocate());
    EXPECT_EQ(file.GetHeader()->flags & kRenderFileBound, kRenderFileBound);
    // Parents come before their children and siblings in file order; the top-level REAL section is
    // handed to the handler like the others, at the end.
    EXPECT_EQ(file.visited, "A___ A1__ A11_ A2__ B___ REAL ");
    // Relocation overwrites the stored offset in place, so the same four bytes now hold a handle
    // that must go through PointerRegister_Resolve.
    const uint32_t toB = FrameFieldAt(bytes, image.Body("A"));
    const uint32_t toHeader = FrameFieldAt(bytes, image.Body("A") + 4);
    EXPECT_EQ(PointerRegister_Resolve(toB), bytes.data() + image.sections.at("B"));
    EXPECT_EQ(PointerRegister_Resolve(toHeader), bytes.data());

    const uint32_t inUse = FrameHandlesInUse();
    file.Unload();
    // Two handles return, one for each non-zero entry; the zero entry took none.
    EXPECT_EQ(FrameHandlesInUse(), inUse - 2);
    EXPECT_EQ(file.unloaded, "A___ A1__ A11_ A2__ B___ REAL ");
    EXPECT_FALSE(file.IsBound());
    // Byte 4 is the low byte of the header's flags. Unloading clears the bound bit in the image
    // itself, not just in the file object.
    EXPECT_EQ(bytes[4] & 1, 0);
}

TEST(RenderFileFrame, HeaderOnlyImageRelocatesWithoutSections)
{
    // An empty spec yields the 16-byte file header alone, without even a REAL section. Having
    // nothing to relocate is no failure: the bound bit is still set.
    std::vector<uint8_t> bytes = testsupport::WriteRenderFile({}).bytes;
    ASSERT_EQ(bytes.size(), 16u);
    FrameRecordingFile file;
    ASSERT_TRUE(file.Bind(bytes.data(), bytes.size(), "test"));
    EXPECT_TRUE(file.Relocate());
    EXPECT_EQ(file.visited, "");
    EXPECT_EQ(bytes[4] & 1, 1);
}

TEST(RenderFileFrame, RefusingHandlersStopTheirLevelAndATopLevelRefusalReleasesTheHandles)
{
    {
        // A child's refusal ends its level (A2 is skipped) and hides its children; B goes on.
        std::vector<uint8_t> bytes = testsupport::WriteRenderFile(FrameTreeSpec()).bytes;
        FrameRecordingFile file;
        file.refuse = {"A1__"};
        ASSERT_TRUE(file.Bind(bytes.data(), bytes.size(), "test"));
        EXPECT_TRUE(file.Relocate());
        // A11 is missing because its parent refused, A2 because the level ended. Relocate still
        // succeeds, since only a top-level refusal fails it.
        EXPECT_EQ(file.visited, "A___ A1__ B___ REAL ");
        file.Unload();
    }
    {
        // A top-level refusal still walks its children, then fails; no handle stays taken.
        std::vector<uint8_t> bytes = testsupport::WriteRenderFile(FrameTreeSpec()).bytes;
        FrameRecordingFile file;
        file.refuse = {"A___"};
        ASSERT_TRUE(file.Bind(bytes.data(), bytes.size(), "test"));
        // Counted between Bind and Relocate, so the later equality covers the handle for A's link
        // to B.
        const uint32_t inUse = FrameHandlesInUse();
        EXPECT_FALSE(file.Relocate());
        // B and REAL are absent: the walk goes no further once a top-level section has failed.
        EXPECT_EQ(file.visited, "A___ A1__ A11_ A2__ ");
        EXPECT_EQ(FrameHandlesInUse(), inUse);
        EXPECT_EQ(bytes[4] & 1, 0);
    }
}

TEST(RenderFileFrame, BoundButNeverRelocatedUnloadsWithoutFreeingHandles)
{
    std::vector<uint8_t> bytes = testsupport::WriteRenderFile(FrameTreeSpec()).bytes;
    FrameRecordingFile file;
    ASSERT_TRUE(file.Bind(bytes.data(), bytes.size(), "test"));
    const uint32_t inUse = FrameHandlesInUse();
    file.Unload();
    // Every section gets its unload call although OnSection never ran, so an unload handler must
    // cope with a section that was never set up.
    EXPECT_EQ(file.unloaded, "A___ A1__ A11_ A2__ B___ REAL ");
    EXPECT_EQ(FrameHandlesInUse(), inUse);
}

TEST(RenderFileFrame, NestedRealSectionsAndChildlessOffsetsAreOrdinarySections)
{
    RenderFileSpec spec;
    RenderSectionSpec nestedReal = FrameSection("REAL", std::vector<uint8_t>(4, 0));
    nestedReal.body[0] = 0x10; // would name the file header's first field if it were relocated
    RenderSectionSpec past = FrameSection("PAST", std::vector<uint8_t>(16, 0));
    past.childOffsetOverride = 0x40; // beyond its size: no children
    spec.sections = {FrameSection("OUTR", {}, {nestedReal}), past};
    std::vector<uint8_t> bytes = testsupport::WriteRenderFile(spec).bytes;
    // Kept to compare the whole image afterwards. The bound bit that Relocate sets is the one
    // expected difference, so it is cleared again before the comparison.
    const std::vector<uint8_t> before = bytes;
    FrameRecordingFile file;
    ASSERT_TRUE(file.Bind(bytes.data(), bytes.size(), "test"));
    ASSERT_TRUE(file.Relocate());
    EXPECT_EQ(file.visited, "OUTR REAL PAST ");
    bytes[4] &= ~1;
    EXPECT_EQ(bytes, before); // nothing relocated
}

TEST(RenderFileFrame, DamagedFramesAreRefusedWithALogLineAndNoHandle)
{
    // Each damage function edits a fresh tree spec, and log is a fragment the refusal's message
    // must contain.
    struct Case {
        const char* what;
        void (*damage)(RenderFileSpec&);
        const char* log;
    };
    // Offsets are absolute: 8 falls in the 16-byte file header, and 16 + 8 = 24 in the header of
    // the first section. 0x80000000 is negative as a signed 32-bit offset. Repeating the first
    // link lists its field twice, and A2's three-byte body breaks the alignment of what follows
    // it.
    const Case cases[] = {
        {"entry past the image", [](RenderFileSpec& s) { s.extraRealEntries = {0x1000}; }, "outside the"},
        {"entry in the file header", [](RenderFileSpec& s) { s.extraRealEntries = {8}; }, "outside the"},
        {"target past the image", [](RenderFileSpec& s) { s.links[0].toOffset = 0x1000; }, "points at offset"},
        {"negative target", [](RenderFileSpec& s) { s.links[0].toOffset = 0x80000000u; }, "points at offset"},
        {"entry in a section header", [](RenderFileSpec& s) { s.extraRealEntries = {16 + 8}; }, "section header"},
        {"two entries for one field", [](RenderFileSpec& s) { s.links.push_back(s.links[0]); }, "overlapping"},
        {"total size 0", [](RenderFileSpec& s) { s.sections[1].sizeOverride = 0; }, "has size 0"},
        {"child past its parent", [](RenderFileSpec& s) { s.sections[0].children[0].sizeOverride = 0x100; },
         "outside its parent"},
        {"child offset inside the header", [](RenderFileSpec& s) { s.sections[0].childOffsetOverride = 8; },
         "child offset 8"},
        {"section off 4-byte alignment", [](RenderFileSpec& s) { s.sections[0].children[1].body = {1, 2, 3}; },
         "not 4-byte aligned"},
        {"header size past the image", [](RenderFileSpec& s) { s.headerSizeOverride = 0x1000; }, "header size"},
    };
    for (const Case& c : cases) {
        RenderFileSpec spec = FrameTreeSpec();
        c.damage(spec);
        std::vector<uint8_t> bytes = testsupport::WriteRenderFile(spec).bytes;
        const uint32_t inUse = FrameHandlesInUse();
        // Capture must start before Bind, which writes the message, and lasts until Stop returns
        // the text.
        testsupport::StderrLog log;
        FrameRecordingFile file;
        EXPECT_FALSE(file.Bind(bytes.data(), bytes.size(), "test")) << c.what;
        EXPECT_FALSE(file.IsBound()) << c.what;
        // After a refused Bind there is no image to work on, and Relocate has to report that by
        // returning false.
        EXPECT_FALSE(file.Relocate()) << c.what;
        EXPECT_NE(log.Stop().find(c.log), std::string::npos) << c.what;
        EXPECT_EQ(FrameHandlesInUse(), inUse) << c.what;
    }
}

TEST(RenderFileFrame, NestingDeeperThanTheLimitIsRefused)
{
    RenderSectionSpec deepest = FrameSection("LEAF");
    // The bound is inclusive, so the leaf is wrapped kMaxSectionDepth + 1 times: a limit of 4
    // would give five NEST sections around LEAF, one level too many.
    for (uint32_t i = 0; i <= kMaxSectionDepth; ++i)
        deepest = FrameSection("NEST", {}, {deepest});
    RenderFileSpec spec;
    spec.sections = {deepest};
    std::vector<uint8_t> bytes = testsupport::WriteRenderFile(spec).bytes;
    testsupport::StderrLog log;
    FrameRecordingFile file;
    EXPECT_FALSE(file.Bind(bytes.data(), bytes.size(), "test"));
    EXPECT_NE(log.Stop().find("deeper"), std::string::npos);
}
