/*
 * Parses animation sets and animation state references from bytes that the test writers generate,
 * then checks what they yield and what they refuse. A set is used in three steps: Parse validates
 * the tagged sections, ResolveRefs asks a callback for one clip slot per record, and GetEntry or
 * CollectEntries hands out slot, weight and phase. Malformed input is made by changing single
 * words of a sound buffer, and refusal must show both as a result and as a log line. State
 * references also depend on the format version in the scenaric that the global gpScenaric points
 * at.
 */
#include "render/animation/anim_set.h"
#include "render/animation/anim_state_ref.h"

#include "anim_test_rig.h"
#include "core/record_cursor.h"
#include "game/scenaric/gs_scenaric.h"
#include "support/log_capture.h"

#include <cstring>
#include <string>

namespace {

using testsupport::AnimSetLayout;
using testsupport::AnimSetSpec;

// Clip slots that the resolver hands out: clip id i names slot i.
struct SetTestSlots {
    // The pointers stay null because the tests compare slot addresses only: an entry refers to the
    // slot, not to the clip in it.
    const AnimClip* slots[4] = {};
    int calls = 0;
};

const AnimClip* const* SetTestResolve(void* context, uint32_t first, uint32_t second)
{
    auto* slots = static_cast<SetTestSlots*>(context);
    ++slots->calls;
    // A wrong second word or an id past the four slots resolves to null, so a reference read from
    // the wrong place shows up as a missing clip.
    if (second != testsupport::kAnimSetFixtureSecondWord || first >= 4)
        return nullptr;
    return &slots->slots[first];
}

void SetTestPatch(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

AnimSetSpec SetTestThreeEntries()
{
    AnimSetSpec spec;
    spec.flags = 0;
    // Three entries share two records, so the last one has no record to resolve. The padding and
    // the leading skipped section keep the parser from relying on fixed positions.
    spec.itemCount = 2;
    spec.rootPadding = 8;
    spec.leadingSkippedSection = true;
    spec.entries = {{1, 0.5f, 2.0f}, {2, 0.25f, 0.75f}, {0, 1.0f, 0.0f}};
    return spec;
}

TEST(AnimSet, ParsesEntriesAndResolvesTheirClipSlots)
{
    const std::vector<uint8_t> bytes = testsupport::WriteAnimSet(SetTestThreeEntries());
    AnimSet set;
    ASSERT_TRUE(set.Parse(bytes.data(), bytes.size()));
    SetTestSlots slots;
    set.ResolveRefs(&SetTestResolve, &slots);
    EXPECT_EQ(slots.calls, 2) << "one call per record";
    EXPECT_EQ(set.GetCount(), 3u);
    EXPECT_EQ(set.GetFlags(), 0u);
    EXPECT_FALSE(set.IsSingleClip());

    std::vector<AnimEntry> entries;
    set.CollectEntries(entries);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].clip, &slots.slots[1]);
    EXPECT_EQ(entries[0].weight, 0.5f);
    EXPECT_EQ(entries[0].phase, 2.0f);
    EXPECT_EQ(entries[1].clip, &slots.slots[2]);
    EXPECT_EQ(entries[1].phase, 0.75f);
    // The entry itself is still delivered, so callers must expect a null slot in a list whose
    // count is right.
    EXPECT_EQ(entries[2].clip, nullptr) << "a slot without a record yields no clip";

    AnimEntry e;
    ASSERT_TRUE(set.GetEntry(1, &e));
    EXPECT_EQ(e.clip, &slots.slots[2]);
    EXPECT_EQ(e.weight, 0.25f);
    // Valid indices are 0 to 2; both the count itself and a negative index are refused.
    EXPECT_FALSE(set.GetEntry(3, &e));
    EXPECT_FALSE(set.GetEntry(-1, &e));

    AnimSet empty;
    EXPECT_FALSE(empty.GetEntry(0, &e));
    EXPECT_EQ(empty.GetCount(), 0u);
    // The vector still holds three entries from above, so this shows that CollectEntries replaces
    // the contents and does not append.
    empty.CollectEntries(entries);
    EXPECT_TRUE(entries.empty());
}

TEST(AnimSet, ASingleClipSetIsOneEntryOfWeightOneFollowingTheLayer)
{
    AnimSetSpec spec;
    spec.singleClip = true;
    // The stored weight and phase of 0.1 must not come through: a single-clip set reports weight 1
    // and phase 2, the phase that follows the layer's time.
    spec.entries = {{3, 0.1f, 0.1f}};
    const std::vector<uint8_t> bytes = testsupport::WriteAnimSet(spec);
    AnimSet set;
    ASSERT_TRUE(set.Parse(bytes.data(), bytes.size()));
    SetTestSlots slots;
    set.ResolveRefs(&SetTestResolve, &slots);
    EXPECT_TRUE(set.IsSingleClip());
    std::vector<AnimEntry> entries;
    set.CollectEntries(entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].clip, &slots.slots[3]);
    EXPECT_EQ(entries[0].weight, 1.0f);
    EXPECT_EQ(entries[0].phase, 2.0f);
    AnimEntry e;
    ASSERT_TRUE(set.GetEntry(0, &e));
    EXPECT_EQ(e.clip, &slots.slots[3]);
    EXPECT_EQ(e.phase, 2.0f);
    EXPECT_FALSE(set.GetEntry(1, &e));
}

TEST(AnimSet, TheSectionWalkEndsAtAnotherTagOrAfterThirtyTwoSections)
{
    AnimSetSpec spec = SetTestThreeEntries();
    spec.trailingUnknownSection = true; // a DATA behind it would point past its bytes
    std::vector<uint8_t> bytes = testsupport::WriteAnimSet(spec);
    AnimSet set;
    ASSERT_TRUE(set.Parse(bytes.data(), bytes.size()));
    // The unknown section ends the walk without failing it, so what was read before it stands.
    EXPECT_EQ(set.GetCount(), 3u);

    // Another tag first: no DATA is found.
    std::memcpy(bytes.data(), "JUNK", 4);
    AnimSet unknownFirst;
    EXPECT_FALSE(unknownFirst.Parse(bytes.data(), bytes.size()));

    // Thirty-two skipped sections: DATA after them is not read; after 31 it is.
    std::vector<uint8_t> many;
    // Each of these is an eight-byte header with size 0. The 31 here and the set's own skipped
    // section use up all 32 places in the walk.
    for (int i = 0; i < 31; ++i) // with the set's own: 32
        many.insert(many.end(), {'B', 'A', 'S', '!', 0, 0, 0, 0});
    const std::vector<uint8_t> tail = testsupport::WriteAnimSet(SetTestThreeEntries());
    many.insert(many.end(), tail.begin(), tail.end());
    AnimSet tooMany;
    EXPECT_FALSE(tooMany.Parse(many.data(), many.size()));
    // Removing eight bytes drops exactly one empty section, which leaves 31 and makes the next
    // section the 32nd.
    many.erase(many.begin(), many.begin() + 8);
    EXPECT_TRUE(tooMany.Parse(many.data(), many.size()));
}

TEST(AnimSet, RefusesOffsetsAndRecordsOutsideTheirSectionsAndKeepsItsState)
{
    AnimSetLayout layout;
    const std::vector<uint8_t> good = testsupport::WriteAnimSet(SetTestThreeEntries(), &layout);
    const size_t data = layout.dataPayload;
    const size_t refs = layout.refsPayload;
    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;
    };
    // Each case replaces one 32-bit word, so the refusal must come from that word. The word just
    // before the DATA payload is the section's size; set to the length of the whole buffer, it
    // reaches past the end, since the payload does not start at 0.
    const Case cases[] = {
        {"root offset past DATA", data, uint32_t(layout.dataSize - 8)},
        {"items past DATA", data + 12 + 8, 0x10000000},
        {"entry count past DATA", data + layout.descriptor + 8, 4},
        {"section past the resource", data - 4, uint32_t(good.size())},
        {"REFS record past REFS", refs + 4, 1u | 0x100u | (0x40u << 16)},
        {"offsets past their record", refs + 8, 3},
    };
    for (const Case& c : cases) {
        AnimSet set;
        // The same object first takes the sound bytes, so the checks after the refusal show
        // whether a failed Parse disturbs what it held.
        ASSERT_TRUE(set.Parse(good.data(), good.size()));
        std::vector<uint8_t> bytes = good;
        SetTestPatch(bytes, c.offset, c.value);
        testsupport::StderrLog log;
        EXPECT_FALSE(set.Parse(bytes.data(), bytes.size())) << c.what;
        EXPECT_NE(log.Stop().find("Animation set refused"), std::string::npos) << c.what;
        // The earlier, sound parse still stands.
        SetTestSlots slots;
        set.ResolveRefs(&SetTestResolve, &slots);
        AnimEntry e;
        ASSERT_TRUE(set.GetEntry(0, &e)) << c.what;
        EXPECT_EQ(e.clip, &slots.slots[1]) << c.what;
    }
}

TEST(AnimStateRef, ReadsBothLayoutsAndRefusesAKeyCountPastTheRecord)
{
    GSScenaric scenaric;
    // The reader finds the format version through this global. It points at a local object and is
    // set back to null near the end of the test.
    gpScenaric = &scenaric;
    struct Case {
        uint32_t version;
        std::vector<uint64_t> keys;
        size_t expectedKeys;
        size_t bytes;
    };
    // Up to version 15 a value and a key count of 4 bytes each come before the 8-byte keys, so two
    // keys take 24 bytes. From version 16 the value is followed by a fixed 16 bytes, used or not,
    // so the record is always 20 bytes long.
    const Case cases[] = {
        {0, {0x1111222233334444ull, 7}, 2, 4 + 4 + 16},
        {15, {}, 0, 8},
        {16, {0x55556666ull}, 1, 4 + 16},
        {16, {}, 0, 4 + 16}, // first word 0: no key
    };
    for (const Case& c : cases) {
        scenaric.formatVersion = c.version;
        std::vector<uint8_t> bytes = testsupport::WriteAnimStateRef(0xABCD, c.keys, c.version);
        // With a byte following the record, a reader that takes too much would move the position
        // without failing, and the position check would catch it.
        bytes.push_back(0xEE); // the next field of the record
        RecordCursor cursor(bytes.data(), bytes.size());
        AnimStateRef ref;
        ref.Read(cursor);
        EXPECT_FALSE(cursor.Failed()) << c.version;
        EXPECT_EQ(cursor.Position(), c.bytes) << c.version;
        EXPECT_EQ(ref.value, 0xABCDu);
        ASSERT_EQ(ref.keys.size(), c.expectedKeys) << c.version;
        for (size_t i = 0; i < c.expectedKeys; ++i)
            EXPECT_EQ(ref.keys[i], c.keys[i]);
    }

    scenaric.formatVersion = 3;
    std::vector<uint8_t> bytes = testsupport::WriteAnimStateRef(1, {1, 2}, 3);
    // The count sits after the 4-byte value. Three keys need 24 bytes and only 16 follow.
    SetTestPatch(bytes, 4, 3); // three keys, two present
    RecordCursor cursor(bytes.data(), bytes.size());
    AnimStateRef ref;
    testsupport::StderrLog log;
    ref.Read(cursor);
    EXPECT_NE(log.Stop().find("Animation reference refused"), std::string::npos);
    EXPECT_TRUE(cursor.Failed());
    // A refused reference ends up with no keys at all, not with the two that were present.
    EXPECT_TRUE(ref.keys.empty());

    // Without the service the older layout is read.
    gpScenaric = nullptr;
    const std::vector<uint8_t> old = testsupport::WriteAnimStateRef(2, {9}, 0);
    RecordCursor oldCursor(old.data(), old.size());
    ref.Read(oldCursor);
    ASSERT_EQ(ref.keys.size(), 1u);
    EXPECT_EQ(ref.keys[0], 9u);
}

} // namespace
