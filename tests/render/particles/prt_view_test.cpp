// Particle-system images: validation (and the bounds it keeps), opening, reset, wind node,
// table bytes and the parameter pass.
#include "render/particles/prt_view.h"

#include "core/rand15.h"
#include "support/prt_writer.h"

#include <gtest/gtest.h>

#include <functional>

using testsupport::PrtSpec;
using testsupport::WritePrt;

namespace {

// Builds particle images from specs, damages chosen words in the bytes, and checks what PrtView
// accepts, what opening converts and what later calls write. The writer fills the layout with the
// offsets of tables and nodes, and the tests use them both to patch bytes and to read fields back
// through the view. Patches go into the bytes before Open, since opening turns list indices into
// offsets and the calls after it work on that result. Validate is also called alone on raw bytes,
// without a view.
struct PrtOpenedImage {
    // Must stay declared before bytes. Members are initialised in declaration order, and WritePrt
    // fills layout while bytes is being initialised, so a later position would let layout's own
    // initialisation run after the writer.
    testsupport::PrtLayout layout; // written by the writer while bytes are made
    std::vector<uint8_t> bytes;
    PrtView view;

    explicit PrtOpenedImage(const PrtSpec& spec) : bytes(WritePrt(spec, &layout)) {}
    bool Open() { return view.Open(bytes.data(), uint32_t(bytes.size())); }
};

void PrtPatchU32(std::vector<uint8_t>& bytes, uint32_t at, uint32_t v)
{
    // Copied with memcpy because the offset need not be aligned for a 32-bit store. There is no
    // range check, so the caller keeps at + 4 within the vector.
    std::memcpy(bytes.data() + at, &v, 4);
}

} // namespace

TEST(PrtImage, FrameChecksOfTheValidation)
{
    // Both tags and the byte at 20 are filled in first, so that the offset stored at 24 is what
    // remains to be refused.
    std::vector<uint8_t> tiny(32, 0);
    PrtPatchU32(tiny, 12, prt::kPrtTag);
    PrtPatchU32(tiny, 16, prt::kPrtTag);
    tiny[20] = 4;
    PrtPatchU32(tiny, 24, 16); // S + 24 = 40 > 32
    EXPECT_FALSE(PrtView::Validate(tiny.data(), tiny.size()));
    // In 32 bits 0xFFFFFFF0 + 24 would wrap to 8, which looks as if it lay inside the 32 bytes.
    // The sum has to be checked without wrapping.
    PrtPatchU32(tiny, 24, 0xFFFFFFF0u); // no 32-bit wrap
    EXPECT_FALSE(PrtView::Validate(tiny.data(), tiny.size()));

    const std::vector<uint8_t> good = WritePrt(testsupport::SimplePrtSpec(8, 10, 1, 0x42));
    EXPECT_TRUE(PrtView::Validate(good.data(), good.size()));
    // Each entry overwrites one byte in its own copy of the good image, so a refusal points to
    // that byte alone.
    const struct {
        uint32_t at;
        uint8_t value;
    } damages[] = {{12, 'X'}, {16, 'X'}, {20, 5}};
    for (const auto& d : damages) {
        std::vector<uint8_t> bad = good;
        bad[d.at] = d.value;
        EXPECT_FALSE(PrtView::Validate(bad.data(), bad.size())) << d.at;
    }
    const uint32_t s = LoadU32(good.data() + 24);
    // Flipping the lowest bit gives a different value whatever the writer stored, so the loop
    // needs no knowledge of the expected values.
    for (uint32_t at : {s + 16, s + 20, s + 22}) {
        std::vector<uint8_t> bad = good;
        bad[at] ^= 1;
        EXPECT_FALSE(PrtView::Validate(bad.data(), bad.size())) << at;
    }
}

TEST(PrtImage, TablesListsCurvesAndGridsMustLieInsideTheImage)
{
    // The image needs one of each structure damaged below: a force with a curve, a group that
    // lists it, and a 2 by 2 grid. It must pass undamaged first, or the refusals would prove
    // nothing.
    PrtSpec spec = testsupport::SimplePrtSpec(8, 10, 1, 0x42);
    spec.forces.push_back({testsupport::DefaultPrtForce(prt::kForceCurves), {testsupport::PrtCurveSpec{}}});
    spec.forces[0].node.I32(prt::kFCurveCount, 1);
    spec.groups[0].forces = {0};
    spec.groups[0].record.U8(prt::kGMode, 3);
    spec.groups[0].withGrid = true;
    spec.groups[0].grid.columns = 2;
    spec.groups[0].grid.rows = 2;
    testsupport::PrtLayout layout;
    const std::vector<uint8_t> good = WritePrt(spec, &layout);
    ASSERT_TRUE(PrtView::Validate(good.data(), good.size()));
    const uint32_t h = 32;
    const uint32_t size = uint32_t(good.size());
    const uint32_t curve = layout.forces + prt::kFCurves;
    // The two kinds of triple differ in order. A header table starts with its offset and has count
    // B at +8, while a group list starts with its count and has its offset at +8. The curve case
    // puts a four-byte float at 62, which ends at 66, past the 64-byte record.
    const std::function<void(std::vector<uint8_t>&)> damages[] = {
        [&](auto& b) { PrtPatchU32(b, h + prt::kHParticleCount, 100000); },          // particle table
        [&](auto& b) { PrtPatchU32(b, h + prt::kHEmitters + 8, 1000); },             // count B of a table
        [&](auto& b) { PrtPatchU32(b, h + prt::kHRecords, size - 8); },              // table offset
        [&](auto& b) { PrtPatchU32(b, layout.groups + prt::kGEmitterList, 70000); }, // list count
        [&](auto& b) { PrtPatchU32(b, curve + 8, 62); },                             // float target past 64
        [&](auto& b) { PrtPatchU32(b, curve + 12, size - 32); },                     // samples
        [&](auto& b) { PrtPatchU32(b, layout.grids[0] + prt::kGridRows, 1 << 20); }, // spring records
        [&](auto& b) { PrtPatchU32(b, layout.groups + prt::kGGrid, size - 4); },     // descriptor
        // Regions written while the image runs must not overlap what the walks follow.
        [&](auto& b) { PrtPatchU32(b, h + prt::kHEmitters, layout.groups); },
        [&](auto& b) { PrtPatchU32(b, h + prt::kHPositions, layout.particles + 16); },
        [&](auto& b) { PrtPatchU32(b, layout.groups + prt::kGRecordList + 8, layout.particles); },
        [&](auto& b) { PrtPatchU32(b, h + prt::kHRecords, 64); },
        // Two tables, or two lists, of different kinds on the very same bytes: the writes into
        // one land on offsets already checked in the other.
        [&](auto& b) {
            // The whole triple is copied, so both tables cover exactly the same range. Each range
            // taken alone still lies inside the image, so only a comparison between tables can
            // refuse it.
            PrtPatchU32(b, h + prt::kHForces, LoadU32(b.data() + h + prt::kHEmitters));
            PrtPatchU32(b, h + prt::kHForces + 4, LoadU32(b.data() + h + prt::kHEmitters + 4));
            PrtPatchU32(b, h + prt::kHForces + 8, LoadU32(b.data() + h + prt::kHEmitters + 8));
        },
        [&](auto& b) {
            for (uint32_t field : {0u, 4u, 8u})
                PrtPatchU32(b, layout.groups + prt::kGForceList + field,
                            LoadU32(b.data() + layout.groups + prt::kGEmitterList + field));
        },
    };
    // The lambdas carry no names, so the message prints the zero-based position in the array. A
    // new entry in the middle shifts the numbers after it.
    for (size_t i = 0; i < std::size(damages); ++i) {
        std::vector<uint8_t> bad = good;
        damages[i](bad);
        EXPECT_FALSE(PrtView::Validate(bad.data(), bad.size())) << "damage " << i;
    }
    // A byte target may use the last byte of the record.
    std::vector<uint8_t> byteTarget = good;
    // A byte at 63 ends at 64 and fits, whereas a float there would end at 67. The flag word is
    // therefore changed together with the target.
    PrtPatchU32(byteTarget, curve, prt::kCurveAgeInput | prt::kCurveByteTarget);
    PrtPatchU32(byteTarget, curve + 8, 63);
    EXPECT_TRUE(PrtView::Validate(byteTarget.data(), byteTarget.size()));
}

TEST(PrtImage, OpeningConvertsIndicesAndRefusesThoseThatNameNoRecord)
{
    PrtSpec spec = testsupport::SimplePrtSpec(8, 10, 1, 0x42);
    spec.emitters.push_back(testsupport::DefaultPrtEmitter(5, 1));
    spec.groups[0].emitters = {0, 1};
    {
        PrtOpenedImage image(spec);
        ASSERT_TRUE(image.Open());
        // The word at +8 of the list triple is the offset of the entries. After opening, an entry
        // no longer holds an index but the image offset of its node: index 1 becomes emitters + 1
        // * kNodeSize.
        const uint32_t list = image.view.U32(image.layout.groups + prt::kGEmitterList + 8);
        EXPECT_EQ(image.view.U32(list), image.layout.emitters);
        EXPECT_EQ(image.view.U32(list + 4), image.layout.emitters + prt::kNodeSize);
        EXPECT_EQ(image.view.U8(prt::kHeaderStart + prt::kHStatus), 2);
        EXPECT_EQ(image.view.U32(prt::kHeaderStart + prt::kHColour), 0xFFFFFFFFu);
        EXPECT_EQ(image.view.U8(image.layout.emitters + prt::kEColourBBase), 255);
        // The second particle lies 64 bytes into the table and carries its own number, 1.
        EXPECT_EQ(image.view.U8(image.layout.particles + 64 + prt::kPIndex), 1);
    }
    // With two emitters the valid indices are 0 and 1, so 2 is the first one past the end. The
    // refused view must also report itself closed.
    spec.groups[0].emitters = {0, 2};
    PrtOpenedImage bad(spec);
    EXPECT_FALSE(bad.Open());
    EXPECT_FALSE(bad.view.IsOpen());

    // A list shared by two groups would be converted twice: refused.
    PrtSpec shared = testsupport::SimplePrtSpec(8, 10, 1, 0x42);
    shared.groups.push_back(shared.groups[0]);
    PrtOpenedImage twice(shared);
    // The copied group is written with a list of its own. Its offset word, one kGroupSize further
    // on, is redirected to the first group's entries so that both groups name the same bytes.
    const uint32_t first = LoadU32(twice.bytes.data() + twice.layout.groups + prt::kGEmitterList + 8);
    PrtPatchU32(twice.bytes, twice.layout.groups + prt::kGroupSize + prt::kGEmitterList + 8, first);
    EXPECT_FALSE(twice.Open());

    // Unconverted entries beyond count B that a count-A walk reads refuse the image too.
    PrtOpenedImage wider(testsupport::SimplePrtSpec(8, 10, 1, 0x42));
    // Count A becomes 2 while count B stays 1, so the walks reach a second entry that the
    // conversion does not cover. Its value then decides: 0 is accepted, 1 is refused.
    PrtPatchU32(wider.bytes, wider.layout.groups + prt::kGEmitterList, 2);
    const uint32_t widerList = LoadU32(wider.bytes.data() + wider.layout.groups + prt::kGEmitterList + 8);
    PrtPatchU32(wider.bytes, widerList + 4, 0); // a zero entry is skipped by the walks
    EXPECT_TRUE(wider.Open());
    // Fresh bytes are needed because the previous Open succeeded on the old ones. widerList stays
    // usable, as the same spec gives the same layout.
    wider.bytes = WritePrt(testsupport::SimplePrtSpec(8, 10, 1, 0x42));
    PrtPatchU32(wider.bytes, wider.layout.groups + prt::kGEmitterList, 2);
    PrtPatchU32(wider.bytes, widerList + 4, 1);
    EXPECT_FALSE(wider.Open());
}

TEST(PrtImage, OpeningCutsGroupCountsAndDropsForeignAttachments)
{
    PrtSpec spec = testsupport::SimplePrtSpec(8, 10, 1, 0x42);
    // The count of 3000 is far above the eight records of this image and must come back as 8.
    spec.groups[0].record.I32(prt::kGCount, 3000);
    spec.emitters[0].U32(prt::kEAttachment, 12345);
    spec.forces.push_back({testsupport::DefaultPrtForce(0), {}});
    PrtOpenedImage image(spec);
    const uint32_t followed = image.layout.particles + 2 * prt::kParticleSize;
    // The attachment has to be an exact particle offset, here the third record, and that is known
    // only after writing. It is therefore patched into the bytes, and unlike 12345 it survives
    // opening.
    PrtPatchU32(image.bytes, image.layout.forces + prt::kFAttachment, followed);
    ASSERT_TRUE(image.Open());
    EXPECT_EQ(image.view.I32(image.layout.groups + prt::kGCount), 8);
    EXPECT_EQ(image.view.U32(image.layout.emitters + prt::kEAttachment), 0u);
    EXPECT_EQ(image.view.U32(image.layout.forces + prt::kFAttachment), followed);

    // Without a position table a group works on no records.
    PrtSpec bare = testsupport::SimplePrtSpec(8, 10, 1, 0x42);
    PrtOpenedImage noPositions(bare);
    // A zero offset stands for an absent table. The image still opens, but the group's count drops
    // to 0.
    PrtPatchU32(noPositions.bytes, prt::kHeaderStart + prt::kHPositions, 0);
    ASSERT_TRUE(noPositions.Open());
    EXPECT_EQ(noPositions.view.I32(noPositions.layout.groups + prt::kGCount), 0);
}

TEST(PrtImage, GroupSeedGivesNodeStates)
{
    PrtSpec spec = testsupport::SimplePrtSpec(8, 10, 1, 0x42);
    spec.emitters.push_back(testsupport::DefaultPrtEmitter(5, 1));
    spec.groups[0].emitters = {0, 1};
    // With a group seed of 0 the nodes draw their states from the shared generator, one draw each,
    // so the two differ. Seeding that generator first makes the draws repeatable.
    spec.groups[0].record.U32(prt::kGSeed, 0);
    ParticleRandom().Seed(7);
    PrtOpenedImage drawn(spec);
    ASSERT_TRUE(drawn.Open());
    EXPECT_NE(drawn.view.U32(drawn.layout.emitters + prt::kERandom),
              drawn.view.U32(drawn.layout.emitters + prt::kNodeSize + prt::kERandom));

    // A seed other than 0 is copied unchanged into both nodes instead, so they start from the same
    // state.
    spec.groups[0].record.U32(prt::kGSeed, 99);
    PrtOpenedImage seeded(spec);
    ASSERT_TRUE(seeded.Open());
    EXPECT_EQ(seeded.view.U32(seeded.layout.emitters + prt::kERandom), 99u);
    EXPECT_EQ(seeded.view.U32(seeded.layout.emitters + prt::kNodeSize + prt::kERandom), 99u);
}

TEST(PrtImage, ResetFreesEveryParticleAndTheImageWaitsForItsNodes)
{
    PrtSpec spec = testsupport::SimplePrtSpec(8, 0, 1, 0x42);
    spec.emitters[0].F32(prt::kEDelay, 0.3f);
    PrtOpenedImage image(spec);
    ASSERT_TRUE(image.Open());
    image.view.Reset(5);
    // The step of 0.5 is longer than the 0.3 delay, so particles are alive before the second reset
    // and it has something to free.
    image.view.Simulate(0.5f);
    EXPECT_GT(image.view.I32(image.layout.groups + prt::kGLive), 0);
    image.view.Reset(5);
    EXPECT_EQ(image.view.I32(image.layout.groups + prt::kGLive), 0);
    EXPECT_EQ(image.view.I32(image.layout.groups + prt::kGFree), 8);
    // Reset puts the full delay back into the countdown that the step had used up, and its
    // argument becomes the node's random state.
    EXPECT_EQ(image.view.F32(image.layout.emitters + prt::kEDelayCountdown), 0.3f);
    EXPECT_EQ(image.view.U32(image.layout.emitters + prt::kERandom), 5u);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(image.view.U8(image.layout.particles + i * 64 + prt::kPSlot), prt::kSlotFree);
        EXPECT_EQ(image.view.U8(image.layout.particles + i * 64 + prt::kPLife), prt::kLifeDead);
    }
    // A stopped image without live particles is inactive; running groups keep it active.
    EXPECT_TRUE(image.view.IsActive());
    image.view.SetStopped(true);
    EXPECT_FALSE(image.view.IsActive());
}

TEST(PrtImage, WindNodeTableBytesAndParameterPass)
{
    PrtSpec spec = testsupport::SimplePrtSpec(8, 10, 1, 0x42);
    spec.forces.push_back({testsupport::DefaultPrtForce(prt::kForceAcceleration), {}});
    spec.forces.push_back({testsupport::DefaultPrtForce(prt::kForceDrag), {}});
    spec.groups[0].forces = {0, 1};
    spec.records.push_back(testsupport::DefaultPrtRecord());
    PrtOpenedImage image(spec);
    ASSERT_TRUE(image.Open());
    // The drag force is the second one added, so the returned offset is one node past the start of
    // the force table, not the acceleration node.
    const uint32_t wind = image.view.FindWindNode();
    EXPECT_EQ(wind, image.layout.forces + prt::kNodeSize);
    EXPECT_EQ(image.view.U8(wind + prt::kFWorldSpace), 1);
    EXPECT_FLOAT_EQ(image.view.F32(wind + prt::kFDrag), 0.15f);

    // The second record, added above, is where the cut-off of 16 is checked. With the flag false,
    // the first record's cut-off reads 0 whatever number is passed.
    image.view.WriteTableBytes(true, 16, 50);
    EXPECT_EQ(image.view.U8(image.layout.records + prt::kRDrawFlags), prt::kDrawFillBudget);
    EXPECT_EQ(image.view.U8(image.layout.records + prt::kRFillBudget), 50);
    EXPECT_EQ(image.view.U8(image.layout.records + prt::kRecordSize + prt::kRAlphaCutOff), 16);
    image.view.WriteTableBytes(false, 16, 50);
    EXPECT_EQ(image.view.U8(image.layout.records + prt::kRAlphaCutOff), 0);

    PrtParameters p;
    p.wind = {1, 2, 3, 0};
    p.windNode = wind;
    // The components are limited to 0..1 before they become bytes: 1.5 gives 255, -0.2 gives 0 and
    // 0.5 gives 128. Alpha goes separately into the top byte of the header colour, where 0.5 gives
    // 0x80.
    p.colour = {1.5f, -0.2f, 0.5f, 1};
    p.alpha = 0.5f;
    p.scale = 2;
    p.density = 3;
    p.speed = 4;
    p.world.row[3] = {10, 20, 30, 1};
    p.origin = {1, 1, 1, 0};
    image.view.ApplyParameters(p);
    const uint32_t node = image.layout.emitters;
    EXPECT_EQ(image.view.U8(node + prt::kEColourBBase), 255);
    EXPECT_EQ(image.view.U8(node + prt::kEColourBBase + 1), 0);
    EXPECT_EQ(image.view.U8(node + prt::kEColourBBase + 2), 128);
    EXPECT_EQ(image.view.U8(node + prt::kEColourBBase + 3), 255);
    EXPECT_EQ(image.view.U32(prt::kHeaderStart + prt::kHColour), 0x80FFFFFFu);
    EXPECT_EQ(image.view.V4(wind + prt::kFWind).y, 2.0f);
    // The translation is the fourth 16-byte row of the matrix, hence +48. The origin is subtracted
    // from the world position, 10 - 1 = 9, while w stays 1.
    EXPECT_EQ(image.view.V4(node + prt::kNMatrix + 48).x, 9.0f);
    EXPECT_EQ(image.view.V4(node + prt::kNMatrix + 48).w, 1.0f);
    // A negative density is not stored, so the 3 from the first pass must still be there.
    p.density = -1;
    image.view.ApplyParameters(p);
    EXPECT_EQ(image.view.F32(prt::kHeaderStart + prt::kHDensity), 3.0f);
}
