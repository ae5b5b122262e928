/*
 * Turns a road network description into two binary images: the road map (junctions, roads, lane
 * profiles, names and a lookup grid) and the details (segment curves and junction areas).
 * WriteRoadNetwork appends the records in order, leaves zeroed slots for offsets it does not know
 * yet and fills them once the targets are placed, noting record positions in the layout as it
 * goes. Name offsets are gathered first because the detail records need them. The other functions
 * build descriptions, from single straight roads up to whole networks, that a caller can alter
 * before writing. Junctions and roads are numbered from 1 by their position in the lists.
 */
#include "support/road_network_writer.h"

#include "support/byte_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace testsupport {

namespace {

// Bounds in the ground plane; height is ignored. The limits start inverted, so the first point
// added sets all four sides.
struct RoadWriterBox {
    float minX = 1e30f, minZ = 1e30f, maxX = -1e30f, maxZ = -1e30f;
    void Add(const RoadVec3& p)
    {
        minX = std::min(minX, p.x);
        minZ = std::min(minZ, p.z);
        maxX = std::max(maxX, p.x);
        maxZ = std::max(maxZ, p.z);
    }
};

float RoadWriterDistance(const RoadVec3& a, const RoadVec3& b)
{
    float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

RoadVec3 RoadWriterLerp(const RoadVec3& a, const RoadVec3& b, float s)
{
    return {a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, a.z + (b.z - a.z) * s};
}

// Picks the nearest of 16 directions, 0 degrees being +z and 90 being +x. The high two bits of the
// code are the quarter turn and the low two select 0, 30, 45 or 60 degrees within it. For example
// (1, 0) gives 90 degrees and code 4. On a tie the lower code stays, and a zero vector gives code
// 0.
int8_t RoadWriterHeadingCode(float dx, float dz)
{
    static const float kHeadings[4] = {0.0f, 30.0f, 45.0f, 60.0f};
    float degrees = std::atan2(dx, dz) * 57.29577951f;
    if (degrees < 0.0f)
        degrees += 360.0f;
    int8_t best = 0;
    float bestError = 1e9f;
    for (int8_t code = 0; code < 16; ++code) {
        float h = float(code / 4) * 90.0f + kHeadings[code & 3];
        float error = std::fabs(degrees - h);
        // Measures the shorter way round: 350 degrees is 10 from code 0 but 20 from code 15 (330),
        // so code 0 wins.
        error = std::min(error, 360.0f - error);
        if (error < bestError) {
            bestError = error;
            best = code;
        }
    }
    return best;
}

// Flattens a segment to its starting knot plus three points per piece. Neighbouring pieces share a
// knot, so two pieces give 7 points, not 8.
std::vector<RoadVec3> RoadWriterControlPoints(const RoadSegmentSpec& s)
{
    std::vector<RoadVec3> points{s.knot0};
    for (const RoadPieceSpec& p : s.pieces) {
        points.push_back(p.p1);
        points.push_back(p.p2);
        points.push_back(p.p3);
    }
    return points;
}

void RoadWriterVec(ByteWriter& w, const RoadVec3& v) { w.F32LE(v.x).F32LE(v.y).F32LE(v.z); }

} // namespace

// Splits the line into equal pieces with inner control points at one and two thirds of each. From
// x = 0 to 60 in two pieces, the points lie at 0, 10, 20, 30, 40, 50 and 60. With zero pieces the
// segment holds just its starting knot.
RoadSegmentSpec StraightSegment(RoadVec3 a, RoadVec3 b, int32_t pieces)
{
    RoadSegmentSpec s;
    s.knot0 = a;
    for (int32_t p = 0; p < pieces; ++p) {
        RoadVec3 from = RoadWriterLerp(a, b, float(p) / float(pieces));
        RoadVec3 to = RoadWriterLerp(a, b, float(p + 1) / float(pieces));
        s.pieces.push_back({RoadWriterLerp(from, to, 1.0f / 3.0f), RoadWriterLerp(from, to, 2.0f / 3.0f), to, 0.0f});
    }
    return s;
}

// The ends are junction numbers counted from 1, and 0 leaves an end unconnected. The points a and
// b are not checked against the junction centres, which lets callers stop a road at the edge of a
// junction area.
RoadSpec StraightRoad(uint32_t startJunction, uint32_t endJunction, RoadVec3 a, RoadVec3 b, int32_t pieces)
{
    RoadSpec r;
    r.startJunction = startJunction;
    r.endJunction = endJunction;
    r.segments.push_back(StraightSegment(a, b, pieces));
    return r;
}

// The height is the last parameter here, although the stored vector has it in the middle.
JunctionSpec JunctionAt(float x, float z, float y)
{
    JunctionSpec j;
    j.centre = {x, y, z};
    return j;
}

// Positions put in the layout count from the start of the image that holds the record: details,
// segments, areas and the area count belong to the details image, the rest to the road map. Many
// counts are narrowed to 8 or 16 bits without a check, so a description has to stay within those
// ranges.
RoadNetworkImages WriteRoadNetwork(const RoadNetworkSpec& spec)
{
    RoadNetworkImages out;
    RoadNetworkLayout& layout = out.layout;
    std::vector<RoadLaneProfileSpec> profiles = spec.profiles;
    // An empty profile list still yields a table with one profile, so simple networks need not
    // describe any lanes.
    if (profiles.empty()) {
        RoadLaneProfileSpec p;
        p.entries = {{-4.0f, 0.0f, 2}, {0.0f, 0.0f, 2}, {4.0f, 0.0f, 0}};
        profiles.push_back(p);
    }
    const uint32_t junctionCount = uint32_t(spec.junctions.size());
    const uint32_t roadCount = uint32_t(spec.roads.size());

    // Names and their offsets in the pool (offset 0 is the empty name).
    std::string pool(1, '\0');
    // A name shared by several segments is stored once. With "Main", "Main" and "Hill" in that
    // order, Main gets offset 1 and Hill 6, after Main's four letters and terminator. Offsets are
    // 16 bits wide, which limits the pool to 64 KiB.
    std::map<std::string, uint16_t> nameOffsets{{"", 0}};
    for (const RoadSpec& r : spec.roads) {
        for (const RoadSegmentSpec& s : r.segments) {
            if (!nameOffsets.count(s.name)) {
                nameOffsets[s.name] = uint16_t(pool.size());
                pool += s.name;
                pool.push_back('\0');
            }
        }
    }

    // Road slots of the junctions.
    std::vector<std::vector<uint32_t>> slots(junctionCount);
    // Unless a junction supplies its own list, its roads are found by comparing road ends with the
    // junction's position plus one, not with an id it may override. The two ends are tested
    // separately, so a road that loops back to the same junction is listed twice.
    for (uint32_t j = 0; j < junctionCount; ++j) {
        if (spec.junctions[j].roadsGiven) {
            slots[j] = spec.junctions[j].roads;
            continue;
        }
        for (uint32_t r = 0; r < roadCount; ++r) {
            uint32_t id = spec.roads[r].id ? spec.roads[r].id : r + 1;
            if (spec.roads[r].startJunction == j + 1)
                slots[j].push_back(id);
            if (spec.roads[r].endJunction == j + 1)
                slots[j].push_back(id);
        }
    }

    ByteWriter m;
    // The 16 zero bytes after the counts, at offsets 20 to 35, are four offset slots for the later
    // sections. They are patched at the end, so adding a field before them means moving the patch
    // positions too.
    m.Zeros(8).U32LE(junctionCount).U32LE(roadCount).U32LE(uint32_t(profiles.size()));
    m.Zeros(16).U32LE(spec.headerWord).U32LE(uint32_t(spec.speedLimits.size()));
    for (float v : spec.speedLimits)
        m.F32LE(v);
    m.Align(8);
    layout.firstJunction = uint32_t(m.Size());
    for (uint32_t j = 0; j < junctionCount; ++j) {
        const JunctionSpec& js = spec.junctions[j];
        layout.junctions.push_back(uint32_t(m.Size()));
        // A junction record is 32 bytes plus 8 for each road slot, so three roads make 56 bytes.
        // The second count byte follows the slot count unless the description sets edgeCount,
        // which allows the two to differ.
        m.U32LE(0).U32LE(js.id ? js.id : j + 1).U8(uint8_t(slots[j].size()));
        m.U8(uint8_t(js.edgeCount >= 0 ? js.edgeCount : int32_t(slots[j].size()))).U8(js.kind).U8(0);
        RoadWriterVec(m, js.centre);
        m.U64LE(0x5A5A0000u + j); // the converted file value, never a pointer
        for (uint32_t id : slots[j])
            m.U64LE(id);
    }
    layout.roadTable = uint32_t(m.Size());
    for (uint32_t r = 0; r < roadCount; ++r) {
        const RoadSpec& rs = spec.roads[r];
        // A negative lane count means it is derived: backward lanes come from the first segment
        // and forward lanes from the last. A road without segments gets one lane each way.
        uint8_t backward = rs.backwardLanes >= 0 ? uint8_t(rs.backwardLanes)
                           : rs.segments.empty()  ? 1
                                                  : rs.segments.front().backwardLanes;
        uint8_t forward = rs.forwardLanes >= 0 ? uint8_t(rs.forwardLanes)
                          : rs.segments.empty() ? 1
                                                : rs.segments.back().forwardLanes;
        // Adds up the straight distances between piece ends, starting afresh at each segment's
        // first knot, so a gap between segments is not counted. This is exact for straight pieces
        // and an underestimate for bent ones. It is used, rounded, when no length is given.
        float chord = 0.0f;
        for (const RoadSegmentSpec& s : rs.segments) {
            RoadVec3 from = s.knot0;
            for (const RoadPieceSpec& p : s.pieces) {
                chord += RoadWriterDistance(from, p.p3);
                from = p.p3;
            }
        }
        // Both headings point from the road's end into the road, so the end heading runs from the
        // last control point back to the one before it. A straight road towards +x therefore
        // starts with code 4 (90 degrees) and ends with code 12 (270 degrees). Explicit headings
        // replace these below.
        int8_t startHeading = 0, endHeading = 0;
        if (!rs.segments.empty()) {
            std::vector<RoadVec3> first = RoadWriterControlPoints(rs.segments.front());
            std::vector<RoadVec3> last = RoadWriterControlPoints(rs.segments.back());
            if (first.size() >= 2)
                startHeading = RoadWriterHeadingCode(first[1].x - first[0].x, first[1].z - first[0].z);
            if (last.size() >= 2) {
                const RoadVec3& e = last.back();
                const RoadVec3& n = last[last.size() - 2];
                endHeading = RoadWriterHeadingCode(n.x - e.x, n.z - e.z);
            }
        }
        if (rs.startHeading >= 0)
            startHeading = int8_t(rs.startHeading);
        if (rs.endHeading >= 0)
            endHeading = int8_t(rs.endHeading);
        // Every road record has the same 72 bytes, so road r starts at roadTable + 72 * r. Keep
        // this in mind when adding a field, since the layout stores just the table's start and not
        // each record.
        m.U32LE(0).U32LE(rs.id ? rs.id : r + 1).U8(backward).U8(forward).U8(rs.costByte).U8(0);
        m.U8(rs.startControl).U8(rs.endControl).Zeros(2);
        m.U16LE(uint16_t(rs.length >= 0 ? rs.length : int32_t(std::lround(chord))));
        m.U8(uint8_t(startHeading)).U8(uint8_t(endHeading));
        m.Bytes(rs.laneUse, 8);
        m.U32LE(rs.startJunction).U64LE(rs.startJunction).U64LE(rs.endJunction).U64LE(0);
        m.U64LE(0xD00D0000u + r).U64LE(0xBEEF0000u + r); // file values of the detail and path slots
    }
    layout.profileTable = uint32_t(m.Size());
    for (size_t k = 0; k < profiles.size(); ++k) {
        const RoadLaneProfileSpec& p = profiles[k];
        // Profiles vary in length, 36 bytes plus 12 per entry, so each start is recorded. A
        // negative second width repeats the first.
        layout.profiles.push_back(uint32_t(m.Size()));
        m.U32LE(0).U32LE(p.id ? p.id : uint32_t(k + 1)).Zeros(8).U32LE(uint32_t(p.entries.size()));
        m.U32LE(p.lowSideLanes)
            .U32LE(p.highSideLanes)
            .F32LE(p.width)
            .F32LE(p.secondWidth >= 0.0f ? p.secondWidth : p.width);
        for (const RoadLaneEntrySpec& e : p.entries)
            m.F32LE(e.lateral).F32LE(e.height).U32LE(e.type);
    }
    layout.namePool = uint32_t(m.Size());
    m.Text(pool);
    m.Align(8);

    // The grid over every control point, cells listing the segments whose box they overlap.
    RoadWriterBox world;
    // The grid begins at the world origin rather than at the smallest coordinate. Adding the
    // origin also keeps the bounds valid for a network without segments, which then gets a single
    // cell.
    world.Add({0, 0, 0});
    for (const RoadSpec& r : spec.roads)
        for (const RoadSegmentSpec& s : r.segments)
            for (const RoadVec3& p : RoadWriterControlPoints(s))
                world.Add(p);
    // The extra cell makes room for points on the far edge: a maximum of 300 with cells of 100
    // gives 4 columns, and x = 300 falls in column 3. The cell size must be above zero.
    const int32_t nx = int32_t(std::max(0.0f, world.maxX) / spec.cellSize) + 1;
    const int32_t nz = int32_t(std::max(0.0f, world.maxZ) / spec.cellSize) + 1;
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> cells(size_t(nx) * size_t(nz));
    // Coordinates at or below zero go to the first cell and those past the end to the last, so the
    // index stays within the table.
    auto cellIndex = [&](float v, int32_t n) {
        float f = v / spec.cellSize;
        return f <= 0.0f ? 0 : std::min(int32_t(f), n - 1);
    };
    // Roads without detail stay out of the grid, since they have no segment records to refer to. A
    // segment enters each cell its bounding box touches, even if the curve itself misses it. With
    // cells of 100, a box from x = 150 to 250 covers columns 1 and 2. Cells are ordered by column,
    // then row: i * nz + j.
    for (uint32_t r = 0; r < roadCount; ++r) {
        const RoadSpec& rs = spec.roads[r];
        if (!rs.hasDetail)
            continue;
        for (size_t s = 0; s < rs.segments.size(); ++s) {
            RoadWriterBox box;
            for (const RoadVec3& p : RoadWriterControlPoints(rs.segments[s]))
                box.Add(p);
            for (int32_t i = cellIndex(box.minX, nx); i <= cellIndex(box.maxX, nx); ++i)
                for (int32_t j = cellIndex(box.minZ, nz); j <= cellIndex(box.maxZ, nz); ++j)
                    cells[size_t(i) * size_t(nz) + size_t(j)].push_back({rs.id ? rs.id : r + 1, uint32_t(s)});
        }
    }
    layout.grid = uint32_t(m.Size());
    m.F32LE(spec.cellSize).F32LE(spec.cellSize).U32LE(uint32_t(nx)).U32LE(uint32_t(nz));
    // One 8-byte slot per cell follows the 16-byte grid header and is filled as the cells are
    // written. Slot values count from the start of the grid, not of the image.
    const size_t slotTable = m.Size();
    m.Zeros(8 * cells.size());
    layout.firstCell = uint32_t(m.Size());
    // Cells without segments all point to this one record with a count of zero, so each slot leads
    // to a readable count. With 4 cells its offset is 16 + 32 = 48.
    const uint32_t emptyCell = uint32_t(m.Size()) - layout.grid;
    m.U32LE(0).U32LE(0);
    for (size_t c = 0; c < cells.size(); ++c) {
        uint32_t offset = emptyCell;
        if (!cells[c].empty()) {
            offset = uint32_t(m.Size()) - layout.grid;
            m.U32LE(uint32_t(cells[c].size())).U32LE(0);
            for (const auto& e : cells[c])
                m.U64LE(e.first).U32LE(e.second).U32LE(0);
        }
        layout.cells.push_back(layout.grid + offset);
        uint64_t slot = offset;
        std::memcpy(&m.bytes[slotTable + 8 * c], &slot, 8);
    }
    // The stored offsets are relative, with two different bases. The road and profile tables count
    // from their own slot, the names and the grid from the byte just after theirs. A road table at
    // 400 is stored as 380, while a name pool at 400 is stored as 368.
    m.PatchU32LE(20, layout.roadTable - 20);
    m.PatchU32LE(24, layout.profileTable - 24);
    m.PatchU32LE(28, layout.namePool - 32);
    m.PatchU32LE(32, layout.grid - 36);
    out.roadMap = std::move(m.bytes);

    // Road details: one record per road with geometry, then the junction areas.
    ByteWriter d;
    uint32_t detailCount = 0;
    // This condition has to match the skip in the loop below, or the count in the header would
    // disagree with the records that follow.
    for (const RoadSpec& r : spec.roads)
        detailCount += r.hasDetail && !r.segments.empty() ? 1 : 0;
    d.Zeros(8).U32LE(detailCount).Align(8);
    layout.firstDetail = uint32_t(d.Size());
    for (uint32_t r = 0; r < roadCount; ++r) {
        const RoadSpec& rs = spec.roads[r];
        if (!rs.hasDetail || rs.segments.empty())
            continue;
        const size_t record = d.Size();
        layout.details.push_back(uint32_t(record));
        // The detail record's own road id comes first, then the road's id, then its position plus
        // one. Setting the first lets a record name a different road from the one it was built
        // from.
        const uint32_t roadId = rs.detailRoadId ? rs.detailRoadId : rs.id ? rs.id : r + 1;
        d.U32LE(0).U32LE(roadId).U8(uint8_t(rs.segments.size())).Zeros(7);
        // Segment slots hold offsets from the start of this road's record. With two segments, the
        // first lies at 16 + 16 = 32.
        const size_t segmentSlots = d.Size();
        d.Zeros(8 * rs.segments.size());
        for (size_t s = 0; s < rs.segments.size(); ++s) {
            const RoadSegmentSpec& ss = rs.segments[s];
            const size_t at = d.Size();
            layout.segments.push_back(uint32_t(at));
            uint64_t slot = at - record;
            std::memcpy(&d.bytes[segmentSlots + 8 * s], &slot, 8);
            // The stored count can be overridden without altering the points written, so a test
            // can produce a record whose count and data differ.
            const int32_t cpc = ss.controlPointCount >= 0 ? ss.controlPointCount : int32_t(3 * ss.pieces.size() + 1);
            d.U16LE(uint16_t(cpc)).U8(ss.speedLimitIndex).U8(0xAA).U32LE(ss.laneProfileId).U64LE(ss.laneProfileId);
            // The name lookup finds an entry for each segment because the first pass over the
            // roads visited them all, including roads without detail.
            d.U8(ss.backwardLanes).U8(ss.forwardLanes).U16LE(nameOffsets[ss.name]).Zeros(4).U8(0).Zeros(3);
            RoadWriterVec(d, ss.knot0);
            d.F32LE(ss.bank0).Zeros(4);
            for (const RoadPieceSpec& p : ss.pieces) {
                RoadWriterVec(d, p.p1);
                RoadWriterVec(d, p.p2);
                RoadWriterVec(d, p.p3);
                d.F32LE(p.bank);
            }
            // Extends the record with zeros when the count promises more pieces than were given.
            // The fixed part takes 48 bytes and a piece 40, so a count of 10 means 3 pieces and
            // 168 bytes; with one real piece (88 bytes), 80 zeros are added. At least one piece is
            // reserved, even for a lone knot. A smaller count does not cut the pieces already
            // written.
            const int32_t recordPieces = cpc >= 1 ? std::max((cpc - 1) / 3, 1) : 1;
            const size_t want = at + 48 + 40 * size_t(recordPieces);
            if (d.Size() < want)
                d.Zeros(want - d.Size());
        }
    }
    layout.areaCount = uint32_t(d.Size());
    uint32_t areas = 0;
    for (const JunctionSpec& j : spec.junctions)
        areas += j.hasArea ? 1 : 0;
    d.U32LE(areas);
    for (uint32_t j = 0; j < junctionCount; ++j) {
        const JunctionSpec& js = spec.junctions[j];
        if (!js.hasArea)
            continue;
        layout.areas.push_back(uint32_t(d.Size()));
        // An area is 12 bytes plus 8 per point, as the heights are dropped. The three lists follow
        // each other without separators, so the count bytes alone tell where one ends.
        d.U32LE(0).U32LE(js.id ? js.id : j + 1);
        d.U8(uint8_t(js.area.first.size())).U8(uint8_t(js.area.second.size())).U8(uint8_t(js.area.line.size())).U8(0);
        for (const auto* list : {&js.area.first, &js.area.second, &js.area.line})
            for (const RoadVec3& p : *list)
                d.F32LE(p.x).F32LE(p.z);
    }
    out.details = std::move(d.bytes);
    return out;
}

// ---- ready-made networks ----

RoadNetworkSpec GridNetwork(int32_t nx, int32_t nz, float spacing, float origin)
{
    RoadNetworkSpec spec;
    auto at = [&](int32_t i, int32_t j) { return RoadVec3{origin + spacing * float(i), 0.0f, origin + spacing * float(j)}; };
    auto id = [&](int32_t i, int32_t j) { return uint32_t(j * nx + i + 1); };
    for (int32_t j = 0; j < nz; ++j)
        for (int32_t i = 0; i < nx; ++i)
            spec.junctions.push_back(JunctionAt(at(i, j).x, at(i, j).z));
    for (int32_t j = 0; j < nz; ++j)
        for (int32_t i = 0; i + 1 < nx; ++i)
            spec.roads.push_back(StraightRoad(id(i, j), id(i + 1, j), at(i, j), at(i + 1, j), 2));
    for (int32_t j = 0; j + 1 < nz; ++j)
        for (int32_t i = 0; i < nx; ++i)
            spec.roads.push_back(StraightRoad(id(i, j), id(i, j + 1), at(i, j), at(i, j + 1), 2));
    return spec;
}

// Numbers junctions and orders roads as GridNetwork does, but each junction has a square area and
// the roads stop at its edge. With a spacing of 100 and a half size of 10, a road covers the 80
// units between two squares. The spacing must exceed twice the half size, or the roads would run
// backwards.
RoadNetworkSpec GridNetworkWithAreas(int32_t nx, int32_t nz, float areaHalf, float spacing, float origin)
{
    RoadNetworkSpec spec;
    auto at = [&](int32_t i, int32_t j) { return RoadVec3{origin + spacing * float(i), 0.0f, origin + spacing * float(j)}; };
    auto id = [&](int32_t i, int32_t j) { return uint32_t(j * nx + i + 1); };
    const float h = areaHalf;
    for (int32_t j = 0; j < nz; ++j)
        for (int32_t i = 0; i < nx; ++i) {
            const RoadVec3 c = at(i, j);
            JunctionSpec junction = JunctionAt(c.x, c.z);
            junction.hasArea = true;
            junction.area.first = {{c.x - h, 0, c.z - h}, {c.x + h, 0, c.z - h}, {c.x + h, 0, c.z + h}, {c.x - h, 0, c.z + h}};
            spec.junctions.push_back(junction);
        }
    for (int32_t j = 0; j < nz; ++j)
        for (int32_t i = 0; i + 1 < nx; ++i) {
            const RoadVec3 a = at(i, j), b = at(i + 1, j);
            spec.roads.push_back(StraightRoad(id(i, j), id(i + 1, j), {a.x + h, 0, a.z}, {b.x - h, 0, b.z}, 2));
        }
    for (int32_t j = 0; j + 1 < nz; ++j)
        for (int32_t i = 0; i < nx; ++i) {
            const RoadVec3 a = at(i, j), b = at(i, j + 1);
            spec.roads.push_back(StraightRoad(id(i, j), id(i, j + 1), {a.x, 0, a.z + h}, {b.x, 0, b.z - h}, 2));
        }
    return spec;
}

// Road 1 starts and ends at junction 1, which therefore lists roads 1, 1 and 2. Its last point is
// 5 units away from its first, so the two ends can be told apart by position.
RoadNetworkSpec LoopNetwork()
{
    RoadNetworkSpec spec;
    spec.junctions = {JunctionAt(100, 100), JunctionAt(300, 100)};
    RoadSpec loop;
    loop.startJunction = loop.endJunction = 1;
    RoadVec3 corners[5] = {{100, 0, 100}, {100, 0, 200}, {200, 0, 200}, {200, 0, 110}, {105, 0, 100}};
    for (int32_t s = 0; s < 4; ++s)
        loop.segments.push_back(StraightSegment(corners[s], corners[s + 1]));
    spec.roads.push_back(loop);
    spec.roads.push_back(StraightRoad(1, 2, {100, 0, 100}, {300, 0, 100}));
    return spec;
}

// Road 2 ends at junction 0, which matches no junction, so it appears in the slots of junction 2
// alone.
RoadNetworkSpec DeadEndNetwork()
{
    RoadNetworkSpec spec;
    spec.junctions = {JunctionAt(100, 100), JunctionAt(200, 100)};
    spec.roads.push_back(StraightRoad(1, 2, {100, 0, 100}, {200, 0, 100}));
    spec.roads.push_back(StraightRoad(2, 0, {200, 0, 100}, {300, 0, 100}));
    return spec;
}

RoadNetworkSpec OneWayNetwork()
{
    RoadNetworkSpec spec;
    spec.junctions = {JunctionAt(100, 100), JunctionAt(200, 100), JunctionAt(300, 100)};
    RoadSpec oneWay = StraightRoad(1, 2, {100, 0, 100}, {200, 0, 100});
    // StraightRoad makes exactly one segment, so this sets the backward lanes along the whole
    // road.
    oneWay.segments[0].backwardLanes = 0;
    spec.roads.push_back(oneWay);
    spec.roads.push_back(StraightRoad(2, 3, {200, 0, 100}, {300, 0, 100}));
    return spec;
}

RoadNetworkSpec DividedJunctionNetwork()
{
    RoadNetworkSpec spec;
    spec.junctions = {JunctionAt(100, 100), JunctionAt(200, 100), JunctionAt(300, 100)};
    // The reference points into the vector, so no junction may be added while it is in use.
    JunctionSpec& divided = spec.junctions[1];
    divided.kind = 2;
    divided.hasArea = true;
    // The dividing line runs along x through the junction; the polygons lie either side.
    divided.area.first = {{190, 0, 100}, {210, 0, 100}, {210, 0, 110}, {190, 0, 110}};
    divided.area.second = {{190, 0, 90}, {210, 0, 90}, {210, 0, 100}, {190, 0, 100}};
    divided.area.line = {{190, 0, 100}, {210, 0, 100}};
    spec.roads.push_back(StraightRoad(1, 2, {100, 0, 100}, {200, 0, 100}));
    spec.roads.push_back(StraightRoad(2, 3, {200, 0, 100}, {300, 0, 100}));
    return spec;
}

// The path from junction 1 to 4 runs along +x, then +z, then +x again, with a right-angle turn at
// junctions 2 and 3. Roads stop 12 units from the centres, on the edges of the square areas.
RoadNetworkSpec TurnNetwork(uint8_t junctionKind)
{
    RoadNetworkSpec spec;
    const RoadVec3 centres[4] = {{100, 0, 100}, {300, 0, 100}, {300, 0, 300}, {500, 0, 300}};
    for (const RoadVec3& c : centres) {
        JunctionSpec j = JunctionAt(c.x, c.z);
        j.kind = junctionKind;
        j.hasArea = true;
        j.area.first = {{c.x - 12, 0, c.z - 12}, {c.x + 12, 0, c.z - 12}, {c.x + 12, 0, c.z + 12}, {c.x - 12, 0, c.z + 12}};
        spec.junctions.push_back(j);
    }
    spec.roads.push_back(StraightRoad(1, 2, {112, 0, 100}, {288, 0, 100}, 2));
    spec.roads.push_back(StraightRoad(2, 3, {300, 0, 112}, {300, 0, 288}, 2));
    spec.roads.push_back(StraightRoad(3, 4, {312, 0, 300}, {488, 0, 300}, 2));
    return spec;
}

RoadNetworkSpec GenerateLargeNetwork(int32_t roadCount, uint32_t seed)
{
    // An n x (n + 1) grid has 2 n^2 - 1 roads.
    int32_t n = 2;
    while (2 * (n + 1) * (n + 1) - 1 <= roadCount)
        ++n;
    const int32_t nx = n, nz = n + 1;
    const float spacing = 120.0f, origin = 100.0f;
    // The generator below would stay at zero forever if started there, so seed 0 is replaced and
    // gives the same network as seed 1.
    uint32_t state = seed ? seed : 1;
    auto next = [&]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    std::vector<RoadVec3> places;
    RoadNetworkSpec spec;
    for (int32_t j = 0; j < nz; ++j) {
        for (int32_t i = 0; i < nx; ++i) {
            // Shifts each junction by whole units from -20 to 20 on both axes. With a spacing of
            // 120, neighbours stay at least 80 apart along their grid axis.
            float jx = float(next() % 41) - 20.0f, jz = float(next() % 41) - 20.0f;
            places.push_back({origin + spacing * float(i) + jx, 0.0f, origin + spacing * float(j) + jz});
            spec.junctions.push_back(JunctionAt(places.back().x, places.back().z));
        }
    }
    auto add = [&](int32_t a, int32_t b) {
        RoadSpec r = StraightRoad(uint32_t(a + 1), uint32_t(b + 1), places[size_t(a)], places[size_t(b)], 1 + int32_t(next() % 3));
        // About one road in four draws a cost, and the second draw happens just for those. Since
        // the draws share one sequence, adding, removing or reordering one changes everything
        // generated after it for a given seed.
        r.costByte = uint8_t(next() % 4 == 0 ? next() % 200 : 0);
        if (next() % 11 == 0)
            r.segments[0].backwardLanes = 0;
        spec.roads.push_back(r);
    };
    for (int32_t j = 0; j < nz; ++j)
        for (int32_t i = 0; i + 1 < nx; ++i)
            add(j * nx + i, j * nx + i + 1);
    for (int32_t j = 0; j + 1 < nz; ++j)
        for (int32_t i = 0; i < nx; ++i)
            add(j * nx + i, (j + 1) * nx + i);
    return spec;
}

} // namespace testsupport

namespace testsupport {

RoadNetworkSpec MultiLaneRoadNetwork(float length)
{
    RoadNetworkSpec spec;
    spec.junctions = {JunctionAt(0.0f, 0.0f), JunctionAt(length, 0.0f)};
    RoadSpec road = StraightRoad(1, 2, {0, 0, 0}, {length, 0, 0}, 4);
    for (RoadSegmentSpec& s : road.segments)
        s.backwardLanes = s.forwardLanes = 2;
    spec.roads = {road};
    RoadLaneProfileSpec profile;
    profile.width = 16.0f;
    profile.lowSideLanes = profile.highSideLanes = 2;
    // Five entries 4 units apart mark the edges of four lanes, two on each side of zero, matching
    // the width of 16.
    profile.entries = {{-8, 0, 2}, {-4, 0, 2}, {0, 0, 2}, {4, 0, 2}, {8, 0, 0}};
    spec.profiles = {profile};
    return spec;
}

RoadNetworkSpec CrossJunctionNetwork(uint8_t lanesEachWay)
{
    RoadNetworkSpec spec;
    // Centre 1, then west 2, east 3, south 4 and north 5.
    const RoadVec3 c{300, 0, 300};
    spec.junctions = {JunctionAt(c.x, c.z), JunctionAt(100, 300), JunctionAt(500, 300), JunctionAt(300, 100),
                      JunctionAt(300, 500)};
    // Each arm starts at its outer junction and ends 12 units short of the centre, so junction 1
    // is the end of all four roads.
    auto arm = [&](uint32_t outer, RoadVec3 from, RoadVec3 to) {
        RoadSpec r = StraightRoad(outer, 1, from, to, 2);
        for (RoadSegmentSpec& s : r.segments)
            s.backwardLanes = s.forwardLanes = lanesEachWay;
        return r;
    };
    spec.roads.push_back(arm(2, {100, 0, 300}, {288, 0, 300}));
    spec.roads.push_back(arm(3, {500, 0, 300}, {312, 0, 300}));
    spec.roads.push_back(arm(4, {300, 0, 100}, {300, 0, 288}));
    spec.roads.push_back(arm(5, {300, 0, 500}, {300, 0, 312}));
    // With one lane each way the list stays empty and WriteRoadNetwork supplies its default
    // profile.
    if (lanesEachWay > 1) {
        RoadLaneProfileSpec profile;
        profile.width = 16.0f;
        profile.lowSideLanes = profile.highSideLanes = lanesEachWay;
        profile.entries = {{-8, 0, 2}, {-4, 0, 2}, {0, 0, 2}, {4, 0, 2}, {8, 0, 0}};
        spec.profiles.push_back(profile);
    }
    return spec;
}

// Road i + 1 leaves junction 1 at the given angle in degrees and ends at junction i + 2. It starts
// 10 units out, so the length must be greater than that. Heading 90 with length 200 runs from
// about (1010, 1000) to (1200, 1000) in (x, z). Since junction 1 is the start of each road, the
// requested angle shows up in the derived start heading, rounded to the nearest code.
RoadNetworkSpec HeadingJunctionNetwork(const std::vector<float>& headings, float length)
{
    RoadNetworkSpec spec;
    const RoadVec3 c{1000, 0, 1000};
    spec.junctions.push_back(JunctionAt(c.x, c.z));
    for (size_t i = 0; i < headings.size(); ++i) {
        const float a = headings[i] * 3.14159265f / 180.0f;
        // Heading h leaves the junction along (sin h, cos h) in (x, z).
        const RoadVec3 near{c.x + std::sin(a) * 10.0f, 0, c.z + std::cos(a) * 10.0f};
        const RoadVec3 far{c.x + std::sin(a) * length, 0, c.z + std::cos(a) * length};
        spec.junctions.push_back(JunctionAt(far.x, far.z));
        RoadSpec r = StraightRoad(1, uint32_t(i + 2), near, far, 2);
        spec.roads.push_back(r);
    }
    return spec;
}

} // namespace testsupport
