/*
 * Builds a particle-system image as one growing byte vector, and banks that hold such images.
 * WritePrt first reserves the flat tables, then adds the blocks they refer to (index lists, grids,
 * link nodes, curve samples) and patches their offsets in, and ends with the header, the material
 * section and the frame. Blocks are addressed by offset from the image start and not by pointer,
 * because reserving can move the bytes. An offset of 0 stands for an absent block, which is
 * unambiguous since the frame occupies the start.
 */
#include "support/prt_writer.h"

#include "support/bnk_writer.h"
#include "support/render_file_writer.h"

#include <cstdlib>

namespace testsupport {

namespace {

// Copies bytes into the image and grows it with zeros when the write ends past its end, so callers
// need no room made beforehand.
void PrtPut(std::vector<uint8_t>& image, uint32_t at, const void* data, size_t size)
{
    if (at + size > image.size())
        image.resize(at + size);
    std::memcpy(image.data() + at, data, size);
}

void PrtPutU32(std::vector<uint8_t>& image, uint32_t at, uint32_t v)
{
    PrtPut(image, at, &v, 4);
}

void PrtPutU16(std::vector<uint8_t>& image, uint32_t at, uint16_t v)
{
    PrtPut(image, at, &v, 2);
}

// Reserves an aligned block at the end of the image and answers its offset.
uint32_t PrtReserve(std::vector<uint8_t>& image, size_t size)
{
    // Rounds the end up to a multiple of 16: 160 stays 160, 161 becomes 176. A block of size 0
    // still gets an offset, so two empty blocks in a row share one.
    const uint32_t at = uint32_t((image.size() + 15) & ~size_t(15));
    image.resize(at + size, 0);
    return at;
}

// Lays the records end to end at a fixed stride of `size` bytes. An empty table leaves the image
// untouched and answers 0.
uint32_t PrtTable(std::vector<uint8_t>& image, const std::vector<PrtBytes>& records, uint32_t size)
{
    if (records.empty())
        return 0;
    const uint32_t at = PrtReserve(image, records.size() * size);
    // A record shorter than the stride keeps the reserved zeros in its tail, and a longer one is
    // cut so that it can't run into its neighbour.
    for (size_t i = 0; i < records.size(); ++i)
        PrtPut(image, at + uint32_t(i) * size, records[i].bytes.data(), std::min<size_t>(size, records[i].bytes.size()));
    return at;
}

// Writes the entries as consecutive 32-bit words. An empty list takes no room and answers 0.
uint32_t PrtList(std::vector<uint8_t>& image, const std::vector<uint32_t>& entries)
{
    if (entries.empty())
        return 0;
    const uint32_t at = PrtReserve(image, entries.size() * 4);
    for (size_t i = 0; i < entries.size(); ++i)
        PrtPutU32(image, at + uint32_t(i) * 4, entries[i]);
    return at;
}

} // namespace

PrtBytes DefaultPrtGroup(int32_t particles)
{
    PrtBytes g(144);
    g.U8(9, 1).I32(16, particles).F32(76, 1.0f).U32(128, 1234);
    return g;
}

PrtBytes DefaultPrtEmitter(float rate, float life)
{
    PrtBytes n(560);
    n.Vec(16, 1, 1, 1).Identity(64).Identity(128);
    n.U8(13, 1).U8(14, 8); // uniform lifetime, point shape
    n.F32(328, 1.0f).F32(332, 1.0f).F32(368, rate).F32(384, life);
    n.F32(440, 1.0f).U8(412, 255);
    n.U8(416, 255).U8(417, 255).U8(418, 255).U8(419, 255);
    return n;
}

PrtBytes DefaultPrtForce(uint16_t flags)
{
    PrtBytes n(560);
    n.Vec(16, 1, 1, 1).Identity(64).Identity(128).U16(550, flags);
    return n;
}

PrtBytes DefaultPrtRecord(uint32_t material)
{
    PrtBytes r(272);
    r.U8(14, 1).U32(64, material).F32(116, 1.0f);
    r.U8(188, 0xFF).U8(189, 0xFF).U8(190, 0xFF).U8(191, 0xFF);
    return r;
}

PrtSpec SimplePrtSpec(int32_t particles, float rate, float life, uint64_t material)
{
    PrtSpec spec;
    spec.particles = particles;
    PrtGroupSpec group;
    group.record = DefaultPrtGroup(particles);
    // Both lists hold table indices: 0 picks the one emitter and the one record pushed below.
    group.emitters = {0};
    group.records = {0};
    spec.groups.push_back(group);
    spec.emitters.push_back(DefaultPrtEmitter(rate, life));
    spec.records.push_back(DefaultPrtRecord(0));
    spec.materials = {material};
    return spec;
}

std::vector<uint8_t> WritePrt(const PrtSpec& spec, PrtLayout* layoutOut)
{
    PrtLayout layout;
    // The 128-byte particle header follows 32 bytes of frame and section header. The highest field
    // written relative to `h` ends at h + 116, inside that room.
    std::vector<uint8_t> image(32 + 128, 0);
    const uint32_t h = 32;
    // A negative count becomes 0, because the unsigned sizes below would turn it into a huge one.
    // The group records keep the number they were given.
    const uint32_t count = uint32_t(spec.particles > 0 ? spec.particles : 0);
    // Without the tables their three offsets stay 0 in the header, yet the particle count is still
    // written.
    if (spec.particleTables) {
        layout.particles = PrtReserve(image, size_t(count) * 64);
        layout.velocities = PrtReserve(image, size_t(count) * 32);
        layout.positions = PrtReserve(image, size_t(count) * 16);
    }
    std::vector<PrtBytes> groupRecords;
    for (const PrtGroupSpec& g : spec.groups)
        groupRecords.push_back(g.record);
    std::vector<PrtBytes> forceRecords;
    for (const PrtForceSpec& f : spec.forces)
        forceRecords.push_back(f.node);
    std::vector<PrtBytes> linkRecords;
    for (const PrtLinkSpec& l : spec.links)
        linkRecords.push_back(l.record);
    // The records are copied as the caller filled them. The loops further down then overwrite the
    // list fields, so counts or offsets set there by the caller are lost.
    layout.groups = PrtTable(image, groupRecords, 144);
    layout.emitters = PrtTable(image, spec.emitters, 560);
    layout.forces = PrtTable(image, forceRecords, 560);
    layout.links = PrtTable(image, linkRecords, 32);
    layout.records = PrtTable(image, spec.records, 272);

    for (size_t i = 0; i < spec.groups.size(); ++i) {
        const PrtGroupSpec& g = spec.groups[i];
        const uint32_t at = layout.groups + uint32_t(i) * 144;
        // Three words a list: the size twice, then the offset. The emitter list, for example,
        // fills 28, 32 and 36 of the group record, and the force list starts at 40.
        const struct {
            uint32_t field;
            const std::vector<uint32_t>* entries;
        } lists[] = {{28, &g.emitters}, {40, &g.forces}, {52, &g.links}, {64, &g.records}};
        for (const auto& list : lists) {
            const uint32_t offset = PrtList(image, *list.entries);
            PrtPutU32(image, at + list.field, uint32_t(list.entries->size()));
            PrtPutU32(image, at + list.field + 4, uint32_t(list.entries->size()));
            PrtPutU32(image, at + list.field + 8, offset);
        }
        uint32_t grid = 0, cellGrid = 0;
        if (g.withGrid) {
            const PrtGridSpec& s = g.grid;
            grid = PrtReserve(image, 32);
            PrtPutU32(image, grid + 0, uint32_t(s.columns));
            PrtPutU32(image, grid + 4, uint32_t(s.rows));
            PrtPutU32(image, grid + 8, uint32_t(s.columnCursor));
            PrtPutU32(image, grid + 12, uint32_t(s.rowCursor));
            // Negative extents count as 0, and without cells the offsets at 16 and 20 stay 0. A 3
            // by 2 grid reserves 24 bytes and then 768.
            const size_t cells = size_t(s.columns > 0 ? s.columns : 0) * size_t(s.rows > 0 ? s.rows : 0);
            if (cells) {
                PrtPutU32(image, grid + 16, PrtReserve(image, cells * 4));
                PrtPutU32(image, grid + 20, PrtReserve(image, cells * 128));
            }
            if (s.cellGrid) {
                const size_t n = size_t(s.cellsPerAxis);
                // Cells lie 144 bytes apart from the start of this block. The grid's own fields at
                // 4, 8 and 16 to 27 share the first cell's bytes and miss the two words written
                // for a cell, at 0 and 32. Two cells per axis make 8 cells and 8 * 144 + 32 = 1184
                // bytes.
                cellGrid = PrtReserve(image, n * n * n * 144 + 32);
                PrtPut(image, cellGrid + 4, &s.cellSize, 4);
                PrtPutU32(image, cellGrid + 8, uint32_t(s.cellsPerAxis));
                PrtPut(image, cellGrid + 16, s.origin, 12);
                for (size_t c = 0; c < n * n * n; ++c) {
                    const uint32_t cell = cellGrid + uint32_t(c) * 144;
                    const uint32_t slots = PrtReserve(image, size_t(s.slotsPerCell) * 4);
                    PrtPutU32(image, cell + 0, uint32_t(s.slotsPerCell));
                    PrtPutU32(image, cell + 32, slots);
                }
                PrtPutU32(image, grid + 28, cellGrid);
            }
            PrtPutU32(image, at + 116, grid);
        }
        // Pushed as 0 for a group without a grid too, so that both vectors can be indexed by
        // group.
        layout.grids.push_back(grid);
        layout.cellGrids.push_back(cellGrid);
    }
    for (size_t i = 0; i < spec.links.size(); ++i) {
        const uint32_t at = layout.links + uint32_t(i) * 32;
        PrtPutU32(image, at + 16, uint32_t(spec.links[i].nodes.size()));
        PrtPutU32(image, at + 20, PrtList(image, spec.links[i].nodes));
    }
    for (size_t i = 0; i < spec.forces.size(); ++i) {
        const uint32_t at = layout.forces + uint32_t(i) * 560;
        // Entries of 16 bytes from 432 on: six of them end at 528, before the flags that
        // DefaultPrtForce puts at 550. Further curves are dropped.
        for (size_t k = 0; k < spec.forces[i].curves.size() && k < 6; ++k) {
            const PrtCurveSpec& c = spec.forces[i].curves[k];
            const uint32_t samples = PrtReserve(image, 64);
            PrtPut(image, samples, c.samples, 64);
            const uint32_t entry = at + 432 + uint32_t(k) * 16;
            PrtPutU32(image, entry, c.flags);
            PrtPut(image, entry + 4, &c.divisor, 4);
            PrtPutU32(image, entry + 8, c.target);
            PrtPutU32(image, entry + 12, samples);
        }
    }

    // Header.
    PrtPut(image, h + 20, &spec.fixedStep, 4);
    PrtPutU32(image, h + 36, layout.particles);
    PrtPutU32(image, h + 40, count);
    PrtPutU32(image, h + 48, layout.velocities);
    PrtPutU32(image, h + 52, layout.positions);
    const struct {
        uint32_t field, offset;
        size_t count;
    } tables[] = {{56, layout.groups, spec.groups.size()},
                  {68, layout.emitters, spec.emitters.size()},
                  {80, layout.forces, spec.forces.size()},
                  {92, layout.links, spec.links.size()},
                  {104, layout.records, spec.records.size()}};
    for (const auto& t : tables) {
        PrtPutU32(image, h + t.field, t.offset);
        PrtPutU32(image, h + t.field + 4, uint32_t(t.count));
        PrtPutU32(image, h + t.field + 8, uint32_t(t.count));
    }

    // "MAT." section and frame.
    // Entry i lies at S + 32 + 16 i, that is 16 + 16 i after the section tag at S + 16.
    uint32_t matAt = uint32_t((image.size() + 15) & ~size_t(15));
    // Padding moves the section so that the image ends at padTo: with one material and padTo 4096
    // the section starts at 4096 - 16 - 16 = 4064. A padTo that is already reached changes
    // nothing.
    if (spec.padTo > matAt + 16 + 16 * spec.materials.size())
        matAt = uint32_t(spec.padTo - 16 - 16 * spec.materials.size());
    image.resize(matAt + 16 + 16 * spec.materials.size(), 0);
    PrtPutU32(image, matAt, 0x2E54414Du);
    PrtPutU16(image, matAt + 4, 1);
    PrtPutU16(image, matAt + 6, 0);
    // The hashcode is the second half of its 16-byte entry, hence 24 and not 16. The last one ends
    // exactly at the image's end.
    for (size_t i = 0; i < spec.materials.size(); ++i)
        PrtPut(image, matAt + 24 + uint32_t(i) * 16, &spec.materials[i], 8);
    layout.materialSection = matAt;
    PrtPutU16(image, 0, 2);
    // Needs the final size, so nothing may be appended after this.
    PrtPutU32(image, 8, uint32_t(image.size()));
    PrtPutU32(image, 12, 0x5452502Eu);
    PrtPutU32(image, 16, 0x5452502Eu);
    PrtPutU16(image, 20, 4);
    // The distance from the tag at 16 to the tag of the material section.
    PrtPutU32(image, 24, matAt - 16);
    if (layoutOut)
        *layoutOut = layout;
    return image;
}

// The materials share one layer with one single-slot set. With `withLayers` off the layer is still
// written, but no material links to it.
std::vector<uint8_t> WriteParticleMaterials(const std::vector<uint64_t>& hashcodes, bool withLayers)
{
    Native2DMSpec spec;
    Native2DMSlotSet set;
    set.slots.resize(1);
    set.slots[0].hashcode = 0x1234;
    spec.sets = {set};
    Native2DMLayer layer;
    layer.parameterHashcode = 0x5555;
    layer.sets = {0};
    spec.layers = {layer};
    // Drawn as particles are: both faces, added to the target by their alpha.
    const std::map<uint32_t, uint8_t> additive = {{27, 3}, {32, 5}, {33, 2}, {34, 1}};
    for (uint64_t hashcode : hashcodes)
        spec.materials.push_back({hashcode, withLayers ? std::vector<int>{0} : std::vector<int>{}, additive, {}});
    return WriteNative2DM(spec).bytes;
}

// Bitmaps and materials get paths numbered by their position in the spec, while systems keep the
// path given with them.
std::vector<uint8_t> WriteParticleBank(const ParticleBankSpec& spec)
{
    std::vector<BnkEntrySpec> entries;
    for (size_t i = 0; i < spec.bitmaps.size(); ++i)
        entries.push_back({"FX\\texture" + std::to_string(i) + ".2db", 15, 3, spec.bitmaps[i], 0});
    for (size_t i = 0; i < spec.materials.size(); ++i)
        entries.push_back({"FX\\materials" + std::to_string(i) + ".2dm", 15, 2, spec.materials[i], 0});
    for (const auto& system : spec.systems)
        entries.push_back({system.first, kParticleSystemEntryType, kParticleSystemEntrySubtype, system.second, 0});
    return WriteBnk(entries);
}

} // namespace testsupport
