// Seeds of the particle-system fuzz target, written with the PRT writer.
#include "fuzz_seeds.h"

#include "support/prt_writer.h"

namespace testsupport {

// Emits a simple particle system, then a rich one twice, the second time with a changed first
// byte. The rich spec is grown from the simple one, and its parts refer to each other by position
// in the spec's lists, so the order of the push_back calls matters.
RUVANE_FUZZ_SEEDS(prt_fuzz)
{
    emit(WritePrt(SimplePrtSpec(16, 10, 1, 0x42)));

    // Forces with curves, two groups, a spring grid and a cell grid, a link.
    PrtSpec spec = SimplePrtSpec(24, 20, 0.5f, 0x42);
    PrtForceSpec force{DefaultPrtForce(0x0069), {}};
    PrtCurveSpec curve;
    for (int i = 0; i < 16; ++i)
        curve.samples[i] = float(i);
    // Both variants start as copies of the finished ramp 0 to 15, so the samples must be filled
    // before this line.
    PrtCurveSpec byteCurve = curve;
    byteCurve.flags = 0x41;
    byteCurve.target = 8;
    PrtCurveSpec distance = curve;
    distance.flags = 0x02;
    force.curves = {curve, byteCurve, distance};
    force.node.I32(532, 3).Vec(368, 0, -9.8f, 0).Vec(352, 0, 1, 0).U8(549, 1);
    spec.forces.push_back(force);
    spec.forces.push_back({DefaultPrtForce(0x0020), {}});
    spec.groups[0].forces = {0, 1};
    spec.groups[0].record.U8(4, 3);
    spec.groups[0].withGrid = true;
    spec.groups[0].grid.columns = 3;
    spec.groups[0].grid.rows = 3;
    spec.emitters[0].U8(14, 2).U8(15, 0x31).U8(6, 3).U8(7, 2).F32(336, 2.0f).F32(340, 1.0f).F32(344, 0.3f);
    spec.emitters.push_back(DefaultPrtEmitter(5, 2));
    spec.emitters[1].U8(14, 1).U8(15, 0x21).U32(8, 1).F32(380, 0.0f);
    PrtGroupSpec second;
    second.record = DefaultPrtGroup(24);
    second.record.U8(4, 2);
    second.withGrid = true;
    second.grid.cellGrid = true;
    second.grid.origin[0] = second.grid.origin[1] = second.grid.origin[2] = -2;
    // The positions refer to the spec's lists: 1 is the emitter appended just above, and 0 is the
    // first record and the first link.
    second.emitters = {1};
    second.records = {0};
    second.links = {0};
    spec.groups.push_back(second);
    PrtLinkSpec link{PrtBytes(32), {1}};
    link.record.U8(8, 1).U8(9, 1).F32(12, 0.5f);
    spec.links.push_back(link);
    PrtBytes record = DefaultPrtRecord(0);
    record.U16(120, 0x0FFF).U16(122, 16).U16(124, 4).U16(126, 4).F32(184, 0.5f).U8(11, 0x13).U8(13, 20);
    spec.records[0] = record;
    std::vector<uint8_t> rich = WritePrt(spec);
    emit(rich);
    // Sets one bit in the bytes already emitted, so the last two seeds differ at most there.
    rich[0] |= 1; // every force flag
    emit(rich);
}

} // namespace testsupport
