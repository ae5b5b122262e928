// Placement files: word decoding at its edges, the group walk (skipped kinds, records that
// would pass the end, data handed on), the bounds table and the decomposition of placements.
#include "world/placement_file.h"

#include "support/world_bank_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using testsupport::PmiGroupSpec;
using testsupport::PmiRecordSpec;
using testsupport::PmiSpec;

namespace {

// Checks how placement records turn into matrices, first from single records and then from whole
// files with good and damaged headers, counts and data. One helper packs words low byte first into
// a zeroed 32-byte record whose byte 20 holds the grey, so ten words fit before it. The other
// helper walks a file and collects what is visited, which lets tests compare counts, keys and
// matrices. The later tests cover the bounds table, which must empty itself on bad input, and the
// split of a matrix into rotation and scale.
std::vector<uint8_t> RecordOfWords(std::vector<uint16_t> words, uint8_t grey = 0)
{
    std::vector<uint8_t> r(32, 0);
    for (size_t i = 0; i < words.size(); ++i) {
        r[2 * i] = uint8_t(words[i]);
        r[2 * i + 1] = uint8_t(words[i] >> 8);
    }
    r[20] = grey;
    return r;
}

struct Visited {
    uint64_t key;
    Matrix44 matrix;
};

// The first callback answers true for each key, so a record missing from the result was dropped by
// the walk itself. Results keep the order of the file.
std::vector<Visited> VisitAll(const std::vector<uint8_t>& file, uint32_t layer = 1, Vec4 offset = {})
{
    std::vector<Visited> out;
    PlacementFile::ForEachRecord(
        file.data(), file.size(), layer, offset, [](uint64_t) { return true; },
        [&out](uint64_t key, const Matrix44& m) { out.push_back({key, m}); });
    return out;
}

} // namespace

TEST(PlacementFileTest, WordsDecodeToTheirEdges)
{
    // x, height, z, scales, angles, node; min 10 and max 20 heights.
    const std::vector<uint8_t> low = RecordOfWords({0, 0, 0, 16384, 16384, 16384, 0, 0, 0, 7}, 0x40);
    // A scale word of 16384 stands for 1, so 8192 gives 0.5 on x, 32768 gives 2 on y and 16384
    // gives 1 on z.
    const std::vector<uint8_t> high = RecordOfWords({65535, 65535, 65535, 8192, 32768, 16384, 0, 0, 0, 409});
    PlacementFile::Instance a, b;
    // Dividing by 65536 and not 65535 keeps the largest word one step below the maximum: 65535
    // gives just under 20, never 20 itself.
    const float step = (20.0f - 10.0f) / 65536.0f;
    PlacementFile::DecodeInstance(low.data(), 1, 10.0f, step, {100.0f, 1.0f, 200.0f, 0.0f}, &a);
    // Word 0 decodes to -128 and the offset is then added, giving -28 on x and 72 on z.
    EXPECT_EQ(a.matrix.row[3].x, -128.0f + 100.0f);
    EXPECT_EQ(a.matrix.row[3].y, 10.0f + 1.0f);
    EXPECT_EQ(a.matrix.row[3].z, -128.0f + 200.0f);
    EXPECT_EQ(a.matrix.row[3].w, 1.0f);
    // The single grey byte 0x40 is repeated in the three colour channels under a full top byte.
    EXPECT_EQ(a.colour, 0xFF404040u);
    EXPECT_EQ(a.node, 7u);
    PlacementFile::DecodeInstance(high.data(), 1, 10.0f, step, {}, &b);
    // Positions count in 64ths from -128: 65535 / 64 = 1023.984375, less 128 is 895.984375. A
    // float holds this exactly, so the test can ask for equality.
    EXPECT_EQ(b.matrix.row[3].x, 895.984375f);
    EXPECT_EQ(b.matrix.row[3].z, 895.984375f);
    EXPECT_FLOAT_EQ(b.matrix.row[3].y, 65535.0f * step + 10.0f);
    EXPECT_EQ(b.matrix.row[0].x, 0.5f); // per axis in layer 1
    EXPECT_EQ(b.matrix.row[1].y, 2.0f);
    // The single scale value follows the y word, even in layer 1 where the matrix is scaled per
    // axis.
    EXPECT_EQ(b.scale, 2.0f);
    // Layer 0 scales every axis by the y word.
    PlacementFile::DecodeInstance(high.data(), 0, 10.0f, step, {}, &b);
    EXPECT_EQ(b.matrix.row[0].x, 2.0f);
    EXPECT_EQ(b.matrix.row[2].z, 2.0f);
    // Actors are absolute: the corner, no height offset.
    Matrix44 actor;
    PlacementFile::DecodeActor(&actor, low.data(), 10.0f, step, 768, 1536);
    // Word 0 is again -128, now added to the corner: 768 - 128 = 640 on x and 1536 - 128 = 1408 on
    // z.
    EXPECT_EQ(actor.row[3].x, 640.0f);
    EXPECT_EQ(actor.row[3].z, 1408.0f);
}

// Two quarter turns are used because they do not commute: with Y done before X, the x axis would
// end with z = 0 instead of the -1 checked below.
TEST(PlacementFileTest, RotationsTurnAboutXThenZThenY)
{
    const float quarter = 3.14159265f / 2.0f;
    PmiSpec spec;
    PmiRecordSpec r;
    r.angles[0] = quarter; // about X, then about Y
    r.angles[1] = quarter;
    spec.groups = {{0x51, 1, 0, {r}, {}}};
    const auto visited = VisitAll(testsupport::WritePmi(spec));
    ASSERT_EQ(visited.size(), 1u);
    Matrix44 expected;
    // Each call adds its turn after those already in the matrix, so the order of these three lines
    // is the order under test.
    RotateX(expected, quarter);
    RotateZ(expected, 0.0f);
    RotateY(expected, quarter);
    for (int row = 0; row < 3; ++row) {
        // The angles pass through 16-bit words in the file, so the rows are compared within a
        // tolerance.
        EXPECT_NEAR(visited[0].matrix.row[row].x, expected.row[row].x, 1e-4f) << row;
        EXPECT_NEAR(visited[0].matrix.row[row].y, expected.row[row].y, 1e-4f) << row;
        EXPECT_NEAR(visited[0].matrix.row[row].z, expected.row[row].z, 1e-4f) << row;
    }
    // The X axis of X-then-Y is the Y rotation's own X row: (0, 0, -1).
    EXPECT_NEAR(visited[0].matrix.row[0].z, -1.0f, 1e-4f);
    EXPECT_NEAR(visited[0].matrix.row[1].x, -1.0f, 1e-4f); // y went to -z, then to -x
}

TEST(PlacementFileTest, HeadingMatrixAndRotationsFollowTheRowConvention)
{
    Matrix44 heading;
    MatrixFromHeading(heading, 0.5f);
    Matrix44 turned;
    RotateY(turned, 0.5f);
    for (int row = 0; row < 4; ++row) {
        EXPECT_FLOAT_EQ(heading.row[row].x, turned.row[row].x) << row;
        EXPECT_FLOAT_EQ(heading.row[row].z, turned.row[row].z) << row;
    }
    // The loop would still pass if both functions turned the wrong way, so the sign is pinned
    // here: a positive heading takes the x axis towards -z.
    EXPECT_FLOAT_EQ(heading.row[0].z, -std::sin(0.5f));
    Matrix44 z;
    RotateZ(z, 0.5f);
    EXPECT_FLOAT_EQ(z.row[0].y, std::sin(0.5f));
    EXPECT_FLOAT_EQ(z.row[1].x, -std::sin(0.5f));
}

TEST(PlacementFileTest, GroupWalkSkipsKindsAndStopsAtTheEnd)
{
    PmiSpec spec;
    PmiRecordSpec r;
    r.x = 10.0f;
    // Kinds 0 and 2 are skipped, but the walk must still step over their records to find the next
    // group. Groups 3 and 4 then give two records and one.
    spec.groups = {{1, 0, 0, {r}, {}}, {2, 2, 0, {r}, {}}, {3, 1, 0, {r, r}, {}}, {4, 5, 0, {r}, {}}};
    std::vector<uint8_t> file = testsupport::WritePmi(spec);
    auto visited = VisitAll(file);
    ASSERT_EQ(visited.size(), 3u);
    EXPECT_EQ(visited[0].key, 3u);
    EXPECT_EQ(visited[2].key, 4u);

    // A group claiming more records than the file holds reads only those inside.
    spec.groups = {{9, 1, 0, {r, r}, uint16_t(50)}};
    file = testsupport::WritePmi(spec);
    // Records without data are 32 bytes apart and just the first 22 are decoded, so cutting the
    // last 10 bytes loses nothing. One byte less and the second record is refused.
    file.resize(file.size() - 32 + 22); // the second record's 22 decoded bytes still fit
    EXPECT_EQ(VisitAll(file).size(), 2u);
    file.pop_back();
    EXPECT_EQ(VisitAll(file).size(), 1u);

    // The header checks.
    const struct {
        const char* what;
        PmiSpec spec;
        size_t cut;
    } bad[] = {
        {"word 0", [] { PmiSpec s; s.word0 = 1; return s; }(), 0},
        {"word 2", [] { PmiSpec s; s.word2 = 5; return s; }(), 0},
        {"magic", [] { PmiSpec s; s.magic = ".PMX"; return s; }(), 0},
        {"short", PmiSpec(), 1},
    };
    for (const auto& b : bad) {
        PmiSpec s = b.spec;
        // A valid group is added to each case, so an empty walk below can come from the refused
        // header alone.
        s.groups = {{9, 1, 0, {r}, {}}};
        std::vector<uint8_t> f = testsupport::WritePmi(s);
        // The cut value serves here as a yes or no; the length itself is fixed.
        if (b.cut)
            f.resize(463);
        PlacementFile::Header header;
        EXPECT_FALSE(PlacementFile::ReadHeader(f.data(), f.size(), &header)) << b.what;
        EXPECT_TRUE(VisitAll(f).empty()) << b.what;
    }
}

TEST(PlacementFileTest, DataHandedOnMustLieInTheFileAndPanelTextsMustEnd)
{
    PmiRecordSpec ended, open;
    ended.extra = {'A', '1', 0};
    // Four characters fill the four data bytes completely, leaving no room for a zero.
    open.extra = {'A', '1', '2', '3'};
    const struct {
        uint8_t kind;
        std::vector<PmiRecordSpec> records;
        size_t cut; // bytes cut from the end of the file
        size_t read;
    } cases[] = {
        {4, {ended, ended}, 0, 2},
        {4, {ended, open, ended}, 0, 1}, // a text without its zero ends the group
        {3, {open, open}, 0, 2},         // kind 3 data need no terminator
        {3, {open, open}, 13, 1},        // the last record's data pass the end (48-byte spacing)
        {1, {open, open}, 12, 2},        // plain records need only their 22 bytes
    };
    // With 4 data bytes a record needs 32 + 4 = 36 of its 48 bytes. Cutting 13 leaves 35, so a
    // kind 3 record is refused. In the second case the last text is well formed yet not read,
    // because the walk leaves the group at the bad one.
    for (const auto& c : cases) {
        PmiSpec spec;
        spec.groups = {{7, c.kind, 4, c.records, {}}};
        std::vector<uint8_t> file = testsupport::WritePmi(spec);
        file.resize(file.size() - c.cut);
        EXPECT_EQ(VisitAll(file).size(), c.read) << int(c.kind) << " " << c.cut;
    }
}

TEST(PlacementFileTest, BoundsTableFindsItsEntriesAndRefusesBadTables)
{
    std::vector<testsupport::PstRecordSpec> records;
    for (uint64_t h = 1; h <= 200; ++h)
        records.push_back({h * 0x9E3779B97F4A7C15ull, uint32_t(h), 3.0f, 1.0f, 4.0f, 9.0f});
    std::vector<uint8_t> pst = testsupport::WritePst(records);
    ObjectBoundsTable table;
    table.Build(pst.data(), pst.size());
    ASSERT_EQ(table.Size(), 200u);
    for (const auto& r : records) {
        const ObjectBoundsTable::Entry* e = table.Find(r.hashcode);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->value, r.value);
        // The root of 3 * 3 + 4 * 4 is 5; the 1 between them is left out.
        EXPECT_EQ(e->horizontalRadius, 5.0f);
        EXPECT_EQ(e->d, 9.0f);
        EXPECT_EQ(table.Find(r.hashcode), e); // the cached hit
    }
    EXPECT_EQ(table.Find(12345), nullptr);

    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } bad[] = {
        {"count 0", testsupport::WritePst({}, 100)},
        {"version 101", testsupport::WritePst(records, 101)},
        {"count past the entry", testsupport::WritePst(records, 100, 201u)},
        {"huge count", testsupport::WritePst(records, 100, 0xFFFFFFFFu)},
        {"magic", [&] { auto b = pst; b[3] = 'X'; return b; }()},
    };
    for (const auto& b : bad) {
        // The good table is built first so that a refused one must also clear the 200 old entries.
        // The huge count matters because multiplying it by a record size in 32 bits would wrap
        // round to a smaller number.
        table.Build(pst.data(), pst.size());
        table.Build(b.bytes.data(), b.bytes.size());
        EXPECT_EQ(table.Size(), 0u) << b.what;
        EXPECT_EQ(table.Find(records[0].hashcode), nullptr) << b.what;
    }
}

TEST(PlacementFileTest, DecompositionFallsBackToTheHeadingForNonFiniteAxes)
{
    Matrix44 m;
    m.row[0] = {2.0f, 0.0f, 0.0f, 0.0f};
    m.row[1] = {0.0f, 3.0f, 0.0f, 0.0f};
    m.row[2] = {0.0f, 0.0f, 4.0f, 0.0f};
    Matrix44 rotation;
    Vec4 scale;
    // With finite axes the scale is the length of each row and the rotation holds the rows divided
    // by it; the heading is not used.
    DecomposePlacement(m, 0.0f, &rotation, &scale);
    EXPECT_EQ(scale.x, 2.0f);
    EXPECT_EQ(scale.y, 3.0f);
    EXPECT_EQ(scale.z, 4.0f);
    EXPECT_EQ(rotation.row[1].y, 1.0f);

    // One bad component is enough to drop the whole matrix: the scales of 2 and 4 on the sound
    // axes are replaced by 1 as well.
    m.row[1].x = std::numeric_limits<float>::quiet_NaN();
    DecomposePlacement(m, 0.7f, &rotation, &scale);
    Matrix44 heading;
    MatrixFromHeading(heading, 0.7f);
    EXPECT_EQ(scale.x, 1.0f);
    EXPECT_EQ(scale.y, 1.0f);
    EXPECT_EQ(scale.z, 1.0f);
    EXPECT_FLOAT_EQ(rotation.row[0].z, heading.row[0].z);

    // A zero scale word: the axis stays zero and so does its scale.
    Matrix44 flat;
    // Dividing by the zero length would give NaN, so the row must be left as it is. Falling back
    // to the heading would show as a scale of 1 instead of 0.
    flat.row[1] = {0.0f, 0.0f, 0.0f, 0.0f};
    DecomposePlacement(flat, 0.0f, &rotation, &scale);
    EXPECT_EQ(scale.y, 0.0f);
    EXPECT_EQ(rotation.row[1].y, 0.0f);
}
