// Simulation and emission of particle-system images: ageing, the 2048-record limit, curves,
// start delay and bursts, one-shot groups, recycling, the grids and the link passes.
#include "render/particles/prt_view.h"

#include "core/rand15.h"
#include "support/prt_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

using testsupport::PrtSpec;

namespace {

// A particle image built from a spec, with its view and the offsets for reading fields directly.
// The layout is declared before the bytes because WritePrt fills it while the bytes are being
// initialised; declared after them, it would be initialised over the offsets just written. The
// view is opened on the buffer of the bytes, so that buffer must not be resized or replaced while
// the view is in use.
struct PrtSimImage {
    testsupport::PrtLayout layout;
    std::vector<uint8_t> bytes;
    PrtView view;

    explicit PrtSimImage(const PrtSpec& spec) : bytes(testsupport::WritePrt(spec, &layout))
    {
        // The random generator is shared by the whole program, so seeding it here gives each image
        // the same draws whatever ran before. The bit-for-bit comparisons below depend on this,
        // and on Reset getting the same argument each time.
        ParticleRandom().Seed(1);
        EXPECT_TRUE(view.Open(bytes.data(), uint32_t(bytes.size())));
        view.Reset(77);
    }
    uint32_t Group() const { return layout.groups; }
    uint32_t Node() const { return layout.emitters; }
    // Byte offset of a record from the start of the image, with no check of the index against the
    // group's count. Links inside the image are stored as the same kind of offset, so tests
    // compare them with this value directly.
    uint32_t Particle(uint32_t i) const { return layout.particles + i * prt::kParticleSize; }
    int32_t Live() const { return view.I32(layout.groups + prt::kGLive); }
    // Counts slots by walking every record of the first group, while Live reads the counter the
    // simulation keeps. The two can differ: a dead particle of a one-shot group still holds its
    // slot but is no longer live.
    int32_t CountUsed() const
    {
        int32_t used = 0;
        for (int32_t i = 0; i < view.I32(layout.groups + prt::kGCount); ++i)
            used += view.U8(Particle(uint32_t(i)) + prt::kPSlot) == prt::kSlotUsed;
        return used;
    }
};

} // namespace

// Follows one particle through its states at the edge of its lifetime. The steps of 0.25 and the
// lifetime of 0.5 are exact in binary, so the equality of age and lifetime is really reached and
// not blurred by rounding.
TEST(PrtSimulation, AgeEqualToTheLifetimeSurvivesOneMoreUpdate)
{
    PrtSpec spec = testsupport::SimplePrtSpec(4, 0, 0.5f, 1);
    // Distribution 1 spreads evenly around its base value, and a spread of zero makes the lifetime
    // exactly 0.5.
    spec.emitters[0].U8(prt::kELifeDistribution, 1).F32(prt::kELife + 4, 0.0f);
    spec.emitters[0].F32(prt::kEBurst, 1).F32(prt::kERate, 0.0001f); // one birth, then none for ages
    PrtSimImage image(spec);
    image.view.Simulate(0.25f); // born with age 0.25 (the timer's overshoot)
    ASSERT_EQ(image.Live(), 1);
    EXPECT_FLOAT_EQ(image.view.F32(image.Particle(0) + prt::kPAge), 0.25f);
    image.view.Simulate(0.25f); // age 0.5 = lifetime: alive
    EXPECT_EQ(image.view.U8(image.Particle(0) + prt::kPLife), prt::kLifeAlive);
    // The death takes two updates: the one that finds the age past the lifetime only marks the
    // particle as dying, and the next frees the slot and lowers the live count.
    image.view.Simulate(0.25f); // 0.75 > 0.5: dying
    EXPECT_EQ(image.view.U8(image.Particle(0) + prt::kPLife), prt::kLifeDying);
    image.view.Simulate(0.25f); // freed
    EXPECT_EQ(image.view.U8(image.Particle(0) + prt::kPLife), prt::kLifeDead);
    EXPECT_EQ(image.view.U8(image.Particle(0) + prt::kPSlot), prt::kSlotFree);
    EXPECT_EQ(image.Live(), 0);
    // A radius of -1 marks a group with nothing alive in it.
    EXPECT_EQ(image.view.F32(image.Group() + prt::kGRadius), -1.0f);
}

// Records 2047 and 2048 are the two sides of the limit: the last one that may be used and the
// first that must stay free, even though the group has 3000 records and asks for births in all of
// them.
TEST(PrtSimulation, AGroupOfThreeThousandUsesItsFirst2048Records)
{
    PrtSpec spec = testsupport::SimplePrtSpec(3000, 0, 10, 1); // rate 0: every free slot at once
    PrtSimImage image(spec);
    image.view.Simulate(0.1f);
    EXPECT_EQ(image.Live(), 2048);
    EXPECT_EQ(image.view.U8(image.Particle(2047) + prt::kPSlot), prt::kSlotUsed);
    EXPECT_EQ(image.view.U8(image.Particle(2048) + prt::kPSlot), prt::kSlotFree);
}

// Three curves of 16 samples write into fields of the same particle, so each target can be read
// back alone. An input from 0 to 1 is multiplied by 15 to find the place between samples.
TEST(PrtSimulation, CurvesSampleByAgeAndByInput)
{
    PrtSpec spec = testsupport::SimplePrtSpec(2, 0, 1, 1);
    testsupport::PrtForceSpec force{testsupport::DefaultPrtForce(prt::kForceCurves), {}};
    testsupport::PrtCurveSpec byteCurve, floatCurve, sizeCurve;
    for (int i = 0; i < 16; ++i) {
        byteCurve.samples[i] = float(10 * i);
        floatCurve.samples[i] = float(i * i);
        sizeCurve.samples[i] = float(i);
    }
    byteCurve.flags = prt::kCurveAgeInput | prt::kCurveByteTarget;
    byteCurve.target = prt::kPSizeByte;
    floatCurve.flags = prt::kCurveAgeInput;
    floatCurve.target = prt::kPSpare;
    sizeCurve.flags = prt::kCurveSizeInput;
    sizeCurve.divisor = 2.0f;
    sizeCurve.target = prt::kPDrag;
    force.curves = {byteCurve, floatCurve, sizeCurve};
    // The force node carries its own curve count, set here to agree with the three curves attached
    // to it.
    force.node.I32(prt::kFCurveCount, 3);
    spec.forces.push_back(force);
    spec.groups[0].forces = {0};
    // Integration is off, so the particle is not moved by the fields the curves use as targets.
    spec.groups[0].record.U8(prt::kGIntegrate, 0);
    spec.emitters[0].F32(prt::kESizeBase, 0.5f);
    PrtSimImage image(spec);
    // A zero step still gives births, because a rate of 0 fills every free slot, and it leaves the
    // ages at 0 so that the test can set them itself.
    image.view.Simulate(0.0f); // births, ages 0
    const uint32_t p = image.Particle(0);
    image.view.SetF32(p + prt::kPAge, 1.0f);
    image.view.SetF32(p + prt::kPLifetime, 1.0f);
    image.view.SetU32(image.Node() + prt::kERate, 0);
    // Stopping the emitter and stepping by zero again samples the curves without new births and
    // without ageing: the age stays 1.0, equal to the lifetime, which still counts as alive.
    image.view.SetStopped(true);
    image.view.Simulate(0.0f);
    EXPECT_EQ(image.view.U8(p + prt::kPSizeByte), 150);                      // input 1.0: the last sample
    // An input of 0.99 lands at 15 x 0.99 = 14.85, so the value lies 0.85 of the way from sample
    // 14 (196) to sample 15 (225), about 220.65. The byte curve above has no such cap and reaches
    // its last sample.
    EXPECT_NEAR(image.view.F32(p + prt::kPSpare), 196.0f + 29.0f * 0.85f, 1e-3f); // capped at 0.99
    // Size 0.5: 15 x 0.5 = 7.5, between samples 7 and 8, the step divided by 2.
    EXPECT_FLOAT_EQ(image.view.F32(p + prt::kPDrag), 7.0f + 0.5f / 2.0f);
}

// The countdown goes 0.5, 0.3, 0.1, -0.1 and holds births back until it falls below zero. The
// birth then comes in that same step, although the rate gives one per second, because the first
// interval after a reset is 0.
TEST(PrtSimulation, StartDelayHoldsTheTimer)
{
    PrtSpec spec = testsupport::SimplePrtSpec(8, 1, 10, 1); // interval 1 s
    spec.emitters[0].F32(prt::kEDelay, 0.5f);
    PrtSimImage image(spec);
    image.view.Simulate(0.2f);
    image.view.Simulate(0.2f);
    EXPECT_EQ(image.CountUsed(), 0);
    image.view.Simulate(0.2f); // countdown -0.1: the timer starts with this step
    EXPECT_EQ(image.CountUsed(), 1);
    EXPECT_NEAR(image.view.F32(image.Node() + prt::kEDelayCountdown), -0.1f, 1e-6f);
}

// A burst of 3 at a header density of 2 gives six births. The 32 slots leave room for both bursts,
// so recycling cannot hide a wrong count.
TEST(PrtSimulation, BurstsOfDensityScaledCountsPerInterval)
{
    PrtSpec spec = testsupport::SimplePrtSpec(32, 2, 10, 1); // interval 0.5 s
    spec.emitters[0].F32(prt::kEBurst, 3.0f).F32(prt::kEBurstMultiplier, 1.0f);
    PrtSimImage image(spec);
    image.view.SetF32(prt::kHeaderStart + prt::kHDensity, 2.0f);
    image.view.Simulate(0.1f); // interval 0 after the reset: the first burst at once
    EXPECT_EQ(image.CountUsed(), 6);
    // After the first burst the interval is 0.5 s, which this step does not reach; the next one
    // passes it.
    image.view.Simulate(0.3f);
    EXPECT_EQ(image.CountUsed(), 6);
    image.view.Simulate(0.3f); // 0.6 > 0.5: the next six
    EXPECT_EQ(image.CountUsed(), 12);
}

// Two ways for a group to run out of free slots. A one-shot group keeps its dead particles in
// their slots and so gives no more births, while an ordinary full group takes back its oldest
// particle to make room.
TEST(PrtSimulation, OneShotGroupsNeverReuseAndFullGroupsRecycleTheOldest)
{
    PrtSpec spec = testsupport::SimplePrtSpec(3, 0, 0.05f, 1);
    spec.groups[0].record.U8(prt::kGFlags, prt::kGroupOneShot);
    PrtSimImage oneShot(spec);
    oneShot.view.Simulate(0.01f);
    EXPECT_EQ(oneShot.CountUsed(), 3);
    // Five steps of 0.1 s are far more than the lifetime of 0.05 s, enough for every particle to
    // pass through dying to dead.
    for (int i = 0; i < 5; ++i)
        oneShot.view.Simulate(0.1f);
    EXPECT_EQ(oneShot.CountUsed(), 3); // dead but never freed
    EXPECT_EQ(oneShot.view.U8(oneShot.Particle(0) + prt::kPLife), prt::kLifeDead);
    EXPECT_EQ(oneShot.Live(), 0);
    // Used slots do not keep an image active: all three are still taken here, yet with no live
    // particle left the one-shot effect is over.
    EXPECT_FALSE(oneShot.view.IsActive());

    // Long lives in a full group: a birth takes the oldest slot back first.
    PrtSimImage full(testsupport::SimplePrtSpec(3, 10, 100, 1));
    full.view.Simulate(0.1f); // two births (the interval starts at 0), then one
    full.view.Simulate(0.1f);
    EXPECT_EQ(full.Live(), 3);
    EXPECT_GT(full.view.F32(full.Particle(0) + prt::kPAge), 0.1f);
    // The walk recycles record 0 and is born there, then recycles record 1 although no birth
    // is due: that slot stays free with its life state, a stale quad until it is born again.
    full.view.Simulate(0.1f);
    // The two live ones are record 0, just born again, and record 2; record 1 has been taken out
    // of the count although its life state still says alive.
    EXPECT_EQ(full.Live(), 2);
    EXPECT_EQ(full.view.F32(full.Particle(0) + prt::kPAge), 0.0f);
    EXPECT_EQ(full.view.U8(full.Particle(1) + prt::kPSlot), prt::kSlotFree);
    EXPECT_EQ(full.view.U8(full.Particle(1) + prt::kPLife), prt::kLifeAlive);
}

// Shows the order of move and force within a step. A particle moves with the velocity it had
// before the step, and the force changes that velocity for the next one.
TEST(PrtSimulation, ForcesIntegrateAndNewbornsMoveByTheirOwnAge)
{
    PrtSpec spec = testsupport::SimplePrtSpec(2, 0, 10, 1);
    testsupport::PrtForceSpec force{testsupport::DefaultPrtForce(prt::kForceAcceleration), {}};
    force.node.Vec(prt::kFAcceleration, 0, -10, 0);
    spec.forces.push_back(force);
    spec.groups[0].forces = {0};
    spec.emitters[0].U8(prt::kEShapeFlags, 0x00).U8(prt::kESpeedDistribution, 1).F32(prt::kESpeed, 2.0f);
    spec.emitters[0].F32(prt::kEMassBase, 1.0f);
    PrtSimImage image(spec);
    image.view.SetU32(image.Node() + prt::kERate, 0);
    // The birth comes with the whole step as its age, so the newborn is carried 2 x 0.1 = 0.2 and
    // its velocity then falls by 10 x 0.1 to 1.
    image.view.Simulate(0.1f); // born with age 0.1: moved by 0.1 along +y at speed 2
    const Vec4 p = image.view.V4(image.layout.positions);
    EXPECT_NEAR(p.y, 0.2f, 1e-5f);
    // Velocity records are 32 bytes apart, and the velocity itself is the second vector of each.
    const Vec4 v = image.view.V4(image.layout.velocities + 16);
    EXPECT_NEAR(v.y, 2.0f - 1.0f, 1e-5f);
    image.view.SetStopped(true);
    image.view.Simulate(0.1f);
    // The move adds 0.1 x 1.0, the old velocity, giving 0.3; using the new velocity of 0 would
    // leave the particle at 0.2.
    EXPECT_NEAR(image.view.V4(image.layout.positions).y, 0.2f + 0.1f * 1.0f, 1e-5f);
    EXPECT_NEAR(image.view.V4(image.layout.velocities + 16).y, 0.0f, 1e-5f);
    EXPECT_GT(image.view.F32(image.Group() + prt::kGRadius), 0.0f);
}

// The header's speed scales the emitter's speed of 5, so zero there stops every newborn whatever
// its direction. The second half calls Distribution directly: types 0 and 7 ignore their
// parameters and return 0, and type 1 with base 3 and spread 1 stays from 2 up to but not
// including 4.
TEST(PrtEmission, ZeroSpeedHeaderGivesStillNewbornsAndTypeZeroDistributionsGiveZero)
{
    PrtSpec spec = testsupport::SimplePrtSpec(4, 0, 10, 1);
    spec.emitters[0].U8(prt::kEShape, 2).U8(prt::kESpeedDistribution, 1).F32(prt::kESpeed, 5.0f);
    PrtSimImage image(spec);
    image.view.SetF32(prt::kHeaderStart + prt::kHSpeed, 0.0f);
    image.view.Simulate(0.05f);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(image.view.V4(image.layout.velocities + i * 32 + 16).x, 0.0f);
    EXPECT_EQ(image.view.Distribution(image.Node(), 0, 3.0f, 1.0f), 0.0f);
    EXPECT_EQ(image.view.Distribution(image.Node(), 7, 3.0f, 1.0f), 0.0f);
    const float u = image.view.Distribution(image.Node(), 1, 3.0f, 1.0f);
    EXPECT_TRUE(u >= 2.0f && u < 4.0f);
}

// Samples each shape directly, without births, and checks that the point lies where the shape
// allows. The expected half extent and radius are 0.5. Coordinates set to a face are compared
// exactly, while distances that go through a square root get a small tolerance.
TEST(PrtEmission, ShapesPlaceBirthsOnTheirSurfaces)
{
    // Flags change what a shape means. Shape 1 gives only corners with flags 0, where all three
    // coordinates are at 0.5 in size, but whole faces with 0x20, where one is enough. Shape 5 puts
    // every birth at the origin.
    const struct {
        uint8_t shape, flags;
        std::function<bool(const Vec4&)> onShape;
    } cases[] = {
        {1, 0x00, [](const Vec4& p) { return std::fabs(p.x) == 0.5f && std::fabs(p.y) == 0.5f && std::fabs(p.z) == 0.5f; }},
        {1, 0x20, [](const Vec4& p) { return std::fabs(p.x) == 0.5f || std::fabs(p.y) == 0.5f || std::fabs(p.z) == 0.5f; }},
        {2, 0x00, [](const Vec4& p) { return std::fabs(std::sqrt(Dot3(p, p)) - 0.5f) < 1e-5f; }},
        {3, 0x00, [](const Vec4& p) { return std::fabs(std::sqrt(p.x * p.x + p.z * p.z) - 0.5f) < 1e-5f && std::fabs(p.y) <= 0.5f; }},
        {7, 0x21, [](const Vec4& p) { return p.y == 0.0f && std::fabs(p.x) <= 0.5f; }},
        {9, 0x00, [](const Vec4& p) { return std::fabs(p.x) == 0.5f && p.y == 0.0f; }},
        {10, 0x10, [](const Vec4& p) { return std::fabs(std::sqrt(p.x * p.x + p.z * p.z) - 0.5f) < 1e-5f; }},
        {5, 0x00, [](const Vec4& p) { return p.x == 0.0f && p.y == 0.0f && p.z == 0.0f; }},
    };
    for (const auto& c : cases) {
        PrtSpec spec = testsupport::SimplePrtSpec(1, 0, 10, 1);
        spec.emitters[0].U8(prt::kEShape, c.shape).U8(prt::kEShapeFlags, c.flags);
        PrtSimImage image(spec);
        // Positions are random, so each shape is drawn several times; one point could satisfy the
        // check by chance.
        for (int i = 0; i < 6; ++i) {
            Vec4 velocity, position;
            image.view.SampleShape(image.Node(), velocity, position);
            EXPECT_TRUE(c.onShape(position)) << int(c.shape) << " " << position.x << " " << position.y << " "
                                             << position.z;
        }
    }
    // Square surface with direction mode 1 emits along the node's y axis.
    PrtSpec spec = testsupport::SimplePrtSpec(1, 0, 10, 1);
    spec.emitters[0].U8(prt::kEShape, 7).U8(prt::kEShapeFlags, 0x21).U8(prt::kESpeedDistribution, 1);
    spec.emitters[0].F32(prt::kESpeed, 1.0f);
    PrtSimImage image(spec);
    Vec4 velocity, position;
    image.view.SampleShape(image.Node(), velocity, position);
    EXPECT_FLOAT_EQ(velocity.y, 1.0f);
}

// Four particles fall into one cell that has room for two, which shows that the list is never
// written past its end.
TEST(PrtEmission, CellRegistrationStopsAtTheSlotCount)
{
    PrtSpec spec = testsupport::SimplePrtSpec(4, 0, 10, 1);
    spec.groups[0].record.U8(prt::kGMode, 2);
    spec.groups[0].withGrid = true;
    spec.groups[0].grid.cellGrid = true;
    spec.groups[0].grid.cellsPerAxis = 2;
    spec.groups[0].grid.slotsPerCell = 2;
    spec.groups[0].grid.origin[0] = spec.groups[0].grid.origin[1] = spec.groups[0].grid.origin[2] = -1.0f;
    PrtSimImage image(spec);
    image.view.Simulate(0.05f); // four births at the node's origin: cell (1, 1, 1)
    // With two cells per axis, cell (1, 1, 1) has index 1 + 1 x 2 + 1 x 4 = 7.
    const uint32_t cell = image.layout.cellGrids[0] + 7 * prt::kCellSize;
    const uint32_t slots = image.view.U32(cell + prt::kCellSlotList);
    EXPECT_EQ(image.view.U32(slots), image.Particle(0));
    EXPECT_EQ(image.view.U32(slots + 4), image.Particle(1));
    // The particle remembers its cell even when the cell had no slot left for it, so a cell offset
    // in a particle does not mean that the cell lists that particle.
    EXPECT_EQ(image.view.U32(image.Particle(3) + prt::kPCell), cell);
    // The third and fourth found the cell full; the slot after the list is untouched.
    EXPECT_EQ(image.view.U32(slots + 8), 0u);
}

// Births fill a 2 x 2 grid row by row, and each new cell is linked with the neighbours already
// there. The last two of the six births find the row cursor at 2, past the last row, and are
// linked to nothing.
TEST(PrtEmission, SpringGridLinksNeighboursAndStopsWhenFullOrOutside)
{
    PrtSpec spec = testsupport::SimplePrtSpec(6, 0, 10, 1);
    spec.groups[0].record.U8(prt::kGMode, 3);
    spec.groups[0].withGrid = true;
    spec.groups[0].grid.columns = 2;
    spec.groups[0].grid.rows = 2;
    PrtSimImage image(spec);
    image.view.Simulate(0.05f); // six births, four cells
    const uint32_t grid = image.layout.grids[0];
    EXPECT_EQ(image.view.I32(grid + prt::kGridRowCursor), 2);
    const uint32_t cells = image.view.U32(grid + prt::kGridCells);
    const uint32_t springs = image.view.U32(grid + prt::kGridSprings);
    // Cells are 4-byte entries in row order, so byte 12 is entry 3, cell (1, 1), which the fourth
    // birth takes.
    EXPECT_EQ(image.view.U32(cells + 12), image.Particle(3));
    // Cell (1, 1) links back to (0, 0) in slot 0; (0, 0) holds it in slot 7.
    EXPECT_EQ(image.view.U32(springs + 3 * 128 + 0), image.Particle(0));
    // Each cell has 128 bytes of spring data that begin with 4-byte neighbour offsets, so slot 7
    // is at byte 28. A link is written on both sides, in the new cell and in the older neighbour.
    EXPECT_EQ(image.view.U32(springs + 0 * 128 + 28), image.Particle(3));
    EXPECT_EQ(image.view.F32(springs + 3 * 128 + 96), -1.0f);

    // A cursor from the file outside the grid links nothing.
    PrtSpec outside = spec;
    // Column 5 does not exist in a grid of two columns. The cursor is read from the image, so it
    // has to be checked before it is used as an index; the four cells must stay 0, which means
    // empty.
    outside.groups[0].grid.columnCursor = 5;
    PrtSimImage bad(outside);
    bad.view.Simulate(0.05f);
    const uint32_t badCells = bad.view.U32(bad.layout.grids[0] + prt::kGridCells);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(bad.view.U32(badCells + 4 * i), 0u);
}

// A link lets an emitter node follow a particle of the group. The test makes a newborn by hand,
// runs the trigger pass by itself and then lets whole updates keep or end the attachment.
TEST(PrtSimulation, LinkPassesAttachNodesToNewbornsAndTimeThemOut)
{
    PrtSpec spec = testsupport::SimplePrtSpec(4, 0, 10, 1);
    spec.emitters.push_back(testsupport::DefaultPrtEmitter(0, 1));
    testsupport::PrtLinkSpec link{testsupport::PrtBytes(32), {1}};
    link.record.U8(prt::kLTarget, 1).U8(prt::kLTrigger, 1).F32(prt::kLDuration, 0.2f);
    spec.links.push_back(link);
    spec.groups[0].links = {0};
    PrtSimImage image(spec);
    image.view.Simulate(0.05f); // in order the trigger finds no newborn
    // The follower is the second emitter, one node size after the first. Its attachment holds the
    // offset of the followed particle, or 0 for none.
    const uint32_t follower = image.layout.emitters + prt::kNodeSize;
    EXPECT_EQ(image.view.U32(follower + prt::kEAttachment), 0u);

    // Only particle 2 is marked as newborn, so the trigger has a single candidate among the four
    // records it is given.
    image.view.SetU8(image.Particle(2) + prt::kPLife, prt::kLifeNewborn);
    image.view.RunLinkTriggers(image.Group(), image.layout.links, 4);
    EXPECT_EQ(image.view.U32(follower + prt::kEAttachment), image.Particle(2));
    image.view.SetU8(image.Particle(2) + prt::kPLife, prt::kLifeAlive);
    image.view.Simulate(0.05f);
    EXPECT_EQ(image.view.U8(follower + prt::kNEnabled), 1);
    // The followed particle dies: the node lets go.
    image.view.SetU8(image.Particle(2) + prt::kPLife, prt::kLifeDying);
    // Only 0.1 of the link's duration of 0.2 has passed by the end of the next update, so it is
    // the particle's death that ends the attachment here and not the time limit.
    image.view.SetStopped(true);
    image.view.Simulate(0.05f);
    EXPECT_EQ(image.view.U32(follower + prt::kEAttachment), 0u);
    EXPECT_EQ(image.view.U8(follower + prt::kNEnabled), 0);
}

// A colour channel drawn above 255 wraps and is not clamped: 260 is stored as 260 - 256 = 4.
TEST(PrtEmission, ByteDrawsKeepTheirLowEightBits)
{
    PrtSpec spec = testsupport::SimplePrtSpec(1, 0, 10, 1);
    spec.emitters[0].U8(prt::kEColourABase, 250).U8(prt::kEColourARange, 20);
    PrtSimImage image(spec);
    // A draw near the top of the range: 250 + 20 x r / 32768 - 10 rounds to 260.
    uint32_t seed = 1;
    // Looks for a seed whose first draw is at least 32000. There 20 x 32000 / 32768 is about
    // 19.53, so the value is 259.53 or more and rounds to 260 for every draw that passes.
    while (Rand15(seed).Next() < 32000)
        ++seed;
    // The constructor has already seeded the generator with 1, so the chosen seed must be set
    // after the image is built and directly before the birth that uses it.
    ParticleRandom().Seed(seed);
    image.view.Simulate(0.05f);
    EXPECT_EQ(image.view.U8(image.Particle(0) + prt::kPColourA), 4);
}

// Force nodes without curves take each particle through its forces, its move and its life in
// one visit; a node with the curve flag (here with no curves, so it changes nothing) sends the
// group through the passes one after the other. Both give the same image, bit for bit, with
// acceleration, drag, a vortex, group acceleration, newborns, deaths and recycling.
TEST(PrtSimulation, OneVisitPerParticleGivesTheImageOfThePasses)
{
    const auto image = [](uint16_t lastFlags) {
        // At 2000 births per second the 300 slots fill in about 0.15 s, well before a lifetime of
        // 0.35 s is over, so later births have to recycle.
        PrtSpec spec = testsupport::SimplePrtSpec(300, 2000.0f, 0.35f, 1);
        spec.emitters[0].U8(prt::kEShape, 2).U8(prt::kEShapeFlags, 0x01).U8(prt::kESpeedDistribution, 1);
        spec.emitters[0].F32(prt::kESpeed, 3.0f).F32(prt::kESpeed + 4, 1.0f).F32(prt::kEMassBase, 1.5f);
        spec.emitters[0].F32(prt::kEDragBase, 0.1f);
        spec.groups[0].record.Vec(prt::kGAcceleration, 0.5f, 0.0f, -0.25f);
        testsupport::PrtForceSpec gravity{testsupport::DefaultPrtForce(prt::kForceAcceleration), {}};
        gravity.node.Vec(prt::kFAcceleration, 0, -9.8f, 0).U8(prt::kFWorldSpace, 1);
        testsupport::PrtForceSpec drag{testsupport::DefaultPrtForce(prt::kForceDrag | prt::kForceVortex), {}};
        drag.node.F32(prt::kFDrag, 0.2f).Vec(prt::kFWind, 1.0f, 0.0f, 2.0f).Vec(prt::kFVortexAxis, 0.0f, 0.3f, 0.1f);
        drag.node.U8(prt::kFWorldSpace, 1);
        testsupport::PrtForceSpec last{testsupport::DefaultPrtForce(lastFlags), {}};
        spec.forces = {gravity, drag, last};
        spec.groups[0].forces = {0, 1, 2};
        auto sim = std::make_unique<PrtSimImage>(spec);
        // Steps of uneven length make the number of births differ from one update to the next. The
        // 40 steps add up to about 1.1 s, several times what it takes to fill the group.
        for (int step = 0; step < 40; ++step)
            sim->view.Simulate(step % 3 ? 0.016f : 0.05f);
        return sim;
    };
    // The two runs must follow one another and not be interleaved, since both draw from the shared
    // generator that each constructor seeds afresh.
    const auto passes = image(prt::kForceCurves);
    const auto oneVisit = image(0);
    ASSERT_EQ(passes->bytes.size(), oneVisit->bytes.size());
    // The last force node, index 2, differs between the images by design, so its flags are cleared
    // in both copies. Only one byte is cleared, which is enough as long as the curve flag lies in
    // the first byte of the 16-bit field.
    const uint32_t flags = passes->layout.forces + 2 * prt::kNodeSize + prt::kFFlags;
    std::vector<uint8_t> a = passes->bytes, b = oneVisit->bytes;
    a[flags] = b[flags] = 0;
    // Without live particles, two equal images would prove little.
    EXPECT_GT(passes->Live(), 0);
    EXPECT_TRUE(a == b);
}

// The one visit compiles the forces of a group once (the constant part summed ahead, one drag
// term alone, any other steps) and moves living particles in a loop of their own: each kind,
// with and without integration, and with dying, recycled and newborn particles beside the
// living ones, gives the image of the passes.
TEST(PrtSimulation, EveryKindOfCompiledForcesGivesTheImageOfThePasses)
{
    using testsupport::PrtForceSpec;
    const auto force = [](uint16_t flags) { return PrtForceSpec{testsupport::DefaultPrtForce(flags), {}}; };
    PrtForceSpec gravity = force(prt::kForceAcceleration);
    gravity.node.Vec(prt::kFAcceleration, 0, -9.8f, 0.5f).U8(prt::kFWorldSpace, 1);
    PrtForceSpec wind = force(prt::kForceDrag);
    wind.node.F32(prt::kFDrag, 0.2f).Vec(prt::kFWind, 1.0f, 0.0f, 2.0f).U8(prt::kFWorldSpace, 1);
    PrtForceSpec vortex = force(prt::kForceVortex);
    vortex.node.Vec(prt::kFVortexAxis, 0.0f, 0.3f, 0.1f).U8(prt::kFWorldSpace, 1);
    PrtForceSpec all = force(prt::kForceAcceleration | prt::kForceDrag | prt::kForceVortex);
    all.node.Vec(prt::kFAcceleration, 0.1f, 0.2f, 0.3f).F32(prt::kFDrag, 0.05f).Vec(prt::kFWind, -1, 0.5f, 0);
    all.node.Vec(prt::kFVortexAxis, 0.2f, 0.0f, 0.1f).U8(prt::kFWorldSpace, 1);
    const struct {
        const char* name;
        std::vector<PrtForceSpec> forces;
        bool groupAcceleration;
    } cases[] = {
        {"no force", {}, false},
        {"group acceleration only", {}, true},
        {"accelerations only", {gravity, gravity}, true},
        {"one drag after the accelerations", {gravity, wind}, false},
        {"one drag first", {wind}, true},
        {"a drag and then an acceleration", {wind, gravity}, false},
        {"two drags", {wind, wind}, false},
        {"a vortex", {gravity, vortex}, false},
        {"every term in one node", {all, gravity}, true},
    };
    for (const auto& c : cases) {
        for (const bool integrate : {true, false}) {
            // A comparison of whole images only says true or false, so the trace names the
            // combination that failed.
            SCOPED_TRACE(std::string(c.name) + (integrate ? ", integrated" : ", not integrated"));
            const auto image = [&](uint16_t lastFlags) {
                PrtSpec spec = testsupport::SimplePrtSpec(300, 2000.0f, 0.35f, 1);
                spec.emitters[0].U8(prt::kEShape, 2).U8(prt::kEShapeFlags, 0x01).U8(prt::kESpeedDistribution, 1);
                spec.emitters[0].F32(prt::kESpeed, 3.0f).F32(prt::kESpeed + 4, 1.0f).F32(prt::kEMassBase, 1.5f);
                // The drag range gives each particle a drag of its own, so a value wrongly shared
                // between particles would show in the image.
                spec.emitters[0].F32(prt::kEDragBase, 0.1f).F32(prt::kEDragRange, 0.3f);
                // Sizes of both signs: the sphere test must hold for negative radii too.
                spec.emitters[0].F32(prt::kESizeBase, -0.5f).F32(prt::kESizeRange, 2.0f);
                if (c.groupAcceleration)
                    spec.groups[0].record.Vec(prt::kGAcceleration, 0.5f, 0.0f, -0.25f);
                spec.groups[0].record.U8(prt::kGIntegrate, integrate ? 1 : 0);
                spec.forces = c.forces;
                // The extra node goes last and has no acceleration, drag or vortex flag, so it
                // adds no force in either image. Its flags only choose the path: the curve flag
                // forces the passes, and 0 allows the single visit.
                spec.forces.push_back(PrtForceSpec{testsupport::DefaultPrtForce(lastFlags), {}});
                for (uint32_t k = 0; k < spec.forces.size(); ++k)
                    spec.groups[0].forces.push_back(k);
                auto sim = std::make_unique<PrtSimImage>(spec);
                for (int step = 0; step < 40; ++step)
                    sim->view.Simulate(step % 3 ? 0.016f : 0.05f);
                return sim;
            };
            const auto passes = image(prt::kForceCurves);
            const auto oneVisit = image(0);
            ASSERT_EQ(passes->bytes.size(), oneVisit->bytes.size());
            // The extra node follows the case's own forces, so its index is their number: 2 for
            // gravity and wind, 0 for the case without forces.
            const uint32_t flags =
                passes->layout.forces + uint32_t(c.forces.size()) * prt::kNodeSize + prt::kFFlags;
            std::vector<uint8_t> a = passes->bytes, b = oneVisit->bytes;
            a[flags] = b[flags] = 0;
            EXPECT_GT(passes->Live(), 0);
            EXPECT_TRUE(a == b);
        }
    }
}

