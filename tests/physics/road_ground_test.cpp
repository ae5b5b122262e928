// The road ground of a sector: the strip record walk and its checks, the mesh of a strip's
// rows and profile points, the one body, phantoms and road curves of a sector, and their
// removal with the sector.
#include "collision_world_fixture.h"
#include "physics/road_strip.h"
#include "support/road_strip_writer.h"

#include <cstring>

namespace {

using testsupport::RoadStripBytes;
using testsupport::RoadStripDesc;

// The walk stops at the first record that fails, so the records before it are kept. A second
// record starts at 256 and needs 292 bytes: 548 is just enough and 547 is one too few.
TEST(RoadStripParseTest, RecordsUpToTheFirstThatFailsItsChecks)
{
    // One record of two profile points fills 256 bytes; a second starts there.
    RoadStripDesc good;
    EXPECT_EQ(ParseRoadStrips(RoadStripBytes({good}).data(), 292).size(), 1u);
    EXPECT_EQ(ParseRoadStrips(RoadStripBytes({good, good}, 548).data(), 548).size(), 2u);
    // The second record needs 292 bytes from its start.
    EXPECT_EQ(ParseRoadStrips(RoadStripBytes({good, good}, 547).data(), 547).size(), 1u);
    EXPECT_TRUE(ParseRoadStrips(nullptr, 292).empty());

    struct Case {
        const char* what;
        RoadStripDesc desc;
    };
    std::vector<Case> cases;
    // Starts from a valid description and changes one thing, so a rejected record points to a
    // single check.
    auto add = [&](const char* what, auto change) {
        RoadStripDesc d;
        change(d);
        cases.push_back({what, d});
    };
    add("one profile point", [](RoadStripDesc& d) { d.heights = {0}, d.laterals = {0}; });
    // The count is set apart from the arrays, so the record claims 257 points without holding
    // them. Together with the case above this fixes the range at 2 to 256.
    add("257 profile points", [](RoadStripDesc& d) { d.count = 257; });
    add("bad magic", [](RoadStripDesc& d) { d.magic = "SR21"; });
    add("bad end marker", [](RoadStripDesc& d) { d.endMarker = "ER21"; });
    // The bad record starts at 256 of 600 bytes, which leaves 344. Two floats at 340 would end at
    // 348, four bytes past the blob.
    add("heights past the blob", [](RoadStripDesc& d) { d.heightOffset = 340; });
    add("laterals past the blob", [](RoadStripDesc& d) { d.lateralOffset = 340; });
    // Offsets that a signed reading would take for negative ones, pointing before the record.
    add("negative height offset", [](RoadStripDesc& d) { d.heightOffset = 0xFFFFFF00u; });
    // As a signed number this is -16, which from the second record lands inside the first. That
    // memory is readable, so a wrong reading would bring no crash, just false points.
    add("negative lateral offset", [](RoadStripDesc& d) { d.lateralOffset = 0xFFFFFFF0u; });
    for (const Case& c : cases) {
        const std::vector<uint8_t> blob = RoadStripBytes({good, c.desc}, 600);
        const auto records = ParseRoadStrips(blob.data(), uint32_t(blob.size()));
        // One record is the good one in front; 2 would mean that the bad one got through.
        EXPECT_EQ(records.size(), 1u) << c.what;
    }
}

// Each field gets a value of its own, so two fields read in the wrong order would show. The curve
// and box values checked at the end are the writer's defaults.
TEST(RoadStripParseTest, FieldsAndArraysOfARecord)
{
    RoadStripDesc d;
    d.flag = 5;
    d.road = 0x1234;
    d.firstSection = 7;
    d.secondSection = 9;
    d.heights = {0.5f, 1.5f, 2.5f};
    d.laterals = {-1, 0, 1};
    const std::vector<uint8_t> blob = RoadStripBytes({d});
    const auto records = ParseRoadStrips(blob.data(), uint32_t(blob.size()));
    ASSERT_EQ(records.size(), 1u);
    const RoadStripRecord& r = records[0];
    EXPECT_EQ(r.flag, 5u);
    EXPECT_EQ(r.road, 0x1234);
    EXPECT_EQ(r.firstSection, 7);
    EXPECT_EQ(r.secondSection, 9);
    // The count is not set above; it follows from the three heights.
    EXPECT_EQ(r.count, 3);
    EXPECT_EQ(r.heights, (std::vector<float>{0.5f, 1.5f, 2.5f}));
    EXPECT_EQ(r.laterals, (std::vector<float>{-1, 0, 1}));
    EXPECT_FLOAT_EQ(r.p[3].x, 10.0f);
    EXPECT_FLOAT_EQ(r.boxMax.y, 1.0f);
}

// Vertices are relative to the first control point of the first record, which keeps their numbers
// small far from the world's origin.
TEST(RoadStripMeshTest, RowsRunAlongTheCurveAndProfilesAcrossIt)
{
    RoadStripDesc d; // straight along +x, laterals -2 and 2
    d.p[0] = Vec4{100, 5, 200, 0};
    d.p[1] = Vec4{100 + 10.0f / 3, 5, 200, 0};
    d.p[2] = Vec4{100 + 20.0f / 3, 5, 200, 0};
    d.p[3] = Vec4{110, 5, 200, 0};
    d.heights = {0.0f, 0.5f};
    const std::vector<uint8_t> blob = RoadStripBytes({d, d}, 600);
    const RoadGroundMesh mesh = BuildRoadGroundMesh(ParseRoadStrips(blob.data(), uint32_t(blob.size())));
    EXPECT_FLOAT_EQ(mesh.origin.x, 100.0f);
    EXPECT_FLOAT_EQ(mesh.origin.z, 200.0f);
    // Two records of 11 rows with 2 profile points each give 44 vertices; the records share none.
    ASSERT_EQ(mesh.vertices.size(), 2u * 22u);
    // The lateral direction is (0, 0, 1): the offsets run along +z; heights add to y.
    EXPECT_NEAR(mesh.vertices[0].z, -2.0f, 1e-5f);
    EXPECT_NEAR(mesh.vertices[1].z, 2.0f, 1e-5f);
    EXPECT_NEAR(mesh.vertices[1].y, 0.5f, 1e-5f);
    // Row 10 is the last one, and with two points per row it starts at vertex 20. Its x is 110 -
    // 100 = 10.
    EXPECT_NEAR(mesh.vertices[2 * 10].x, 10.0f, 1e-4f);
    // Two records share one list: 20 triangles each, every one facing up.
    ASSERT_EQ(mesh.triangles.size(), 40u);
    // The cross product of two edges points up only if the corners run the right way round, so
    // this checks the winding.
    for (const MeshTriangle& t : mesh.triangles) {
        const Vec4 n = Cross3(mesh.vertices[t.index[1]] - mesh.vertices[t.index[0]],
                              mesh.vertices[t.index[2]] - mesh.vertices[t.index[0]]);
        EXPECT_GT(n.y, 0.0f);
    }
}

// Where the control points coincide, the curve has no direction to take a lateral from. The
// builder then reuses the last good one, even from the strip before.
TEST(RoadStripMeshTest, CoincidentControlPointsKeepThePreviousLateralDirection)
{
    RoadStripDesc curve;
    curve.p[0] = Vec4{0, 0, 0, 0};
    curve.p[1] = curve.p[2] = curve.p[3] = Vec4{0, 0, 10, 0}; // ends heading along +z
    RoadStripDesc point;
    for (Vec4& p : point.p)
        p = Vec4{3, 0, 3, 0};
    const std::vector<uint8_t> blob = RoadStripBytes({curve, point}, 600);
    const auto records = ParseRoadStrips(blob.data(), uint32_t(blob.size()));
    ASSERT_EQ(records.size(), 2u);
    const RoadGroundMesh mesh = BuildRoadGroundMesh(records);
    // The point strip's rows all lie across (-1, 0, 0), the curve's last direction; its
    // triangles are all degenerate and dropped.
    const Vec4 v = mesh.vertices[22];
    // Vertex 22 is the first of the second strip, after 11 rows of 2. Its lateral of -2 along (-1,
    // 0, 0) adds 2 to x: 3 + 2 = 5.
    EXPECT_NEAR(v.x, 3.0f + 2.0f, 1e-4f);
    EXPECT_NEAR(v.z, 3.0f, 1e-4f);
    // Those of the curve alone: the vertices of the point strip stay in the mesh while its
    // triangles go.
    EXPECT_EQ(mesh.triangles.size(), 20u);
    // At the very start, with nothing before, the direction is (0, 0, 1).
    const std::vector<uint8_t> alone = RoadStripBytes({point});
    const RoadGroundMesh single = BuildRoadGroundMesh(ParseRoadStrips(alone.data(), uint32_t(alone.size())));
    // The mesh origin is the point itself, so the lateral -2 shows directly as z.
    EXPECT_NEAR(single.vertices[0].z, -2.0f, 1e-5f);
    EXPECT_TRUE(single.triangles.empty());
}

// A sector is known to the service by its address alone, so two plain integers can stand for two
// sectors.
class RoadGroundTest : public testsupport::CollisionWorldTest {
protected:
    // A size of 0 stands for the whole blob; another value hands over the same bytes with a
    // different length.
    void Add(const std::vector<uint8_t>& blob, uint32_t size = 0)
    {
        service->AddRoadGround(&sector, blob.data(), size ? size : uint32_t(blob.size()));
    }
    int sector = 0;
    int otherSector = 0;
};

// The same bytes are added twice, first with the length cut to 291, one short of the 292 a record
// needs. That call must leave neither a body nor a curve behind.
TEST_F(RoadGroundTest, OneRecordGivesOneBodyOfTwentyTriangles)
{
    const std::vector<uint8_t> blob = RoadStripBytes({RoadStripDesc{}});
    Add(blob, 291);
    EXPECT_TRUE(service->GetSectorBodies(&sector).empty());
    EXPECT_TRUE(service->GetRoadCurves().empty());
    Add(blob);
    const std::vector<BodyID> bodies = service->GetSectorBodies(&sector);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(System().GetShape(bodies[0])->GetMeshTriangles().size(), 20u);
    EXPECT_EQ(System().GetObjectLayer(bodies[0]), Layers::kRoadGround);
    EXPECT_EQ(System().GetUserData(bodies[0]), 1u);
    EXPECT_EQ(System().GetMotionType(bodies[0]), EMotionType::Static);
    EXPECT_NE(NewLog().find("SR20 road ground: 1 records, 20 triangles"), std::string::npos);
    ASSERT_EQ(service->GetRoadCurves().size(), 1u);
    EXPECT_EQ(service->GetRoadCurves()[0].sector, &sector);
    EXPECT_FLOAT_EQ(service->GetRoadCurves()[0].p[3].x, 10.0f);
}

// The box is grown by 5 on each side: y from 0 to 2 becomes -5 to 7, and z up to 10 becomes 15.
TEST_F(RoadGroundTest, APhantomPerRecordOverItsBoxGrownByFive)
{
    RoadStripDesc d;
    d.boxMin = Vec4{0, 0, 0, 0};
    d.boxMax = Vec4{10, 2, 10, 0};
    d.road = 12;
    d.firstSection = 3;
    d.secondSection = 4;
    Add(RoadStripBytes({d}));
    RoadPhantomManager& phantoms = service->GetRoadPhantoms();
    ASSERT_EQ(phantoms.CountPhantoms(), 1);
    const RoadPhantom* p = phantoms.GetPhantom(0);
    EXPECT_EQ(p->owner, &sector);
    EXPECT_EQ(p->road, 12);
    EXPECT_EQ(p->segment, 4); // the second section byte
    // The two section bytes change places on the way: the first becomes the piece and the second
    // the segment.
    EXPECT_EQ(p->piece, 3);
    Vec4 lo, hi;
    ASSERT_TRUE(System().GetWorldBounds(BodyID(p->body), lo, hi));
    EXPECT_NEAR(lo.x, -5.0f, 1e-4f);
    EXPECT_NEAR(lo.y, -5.0f, 1e-4f);
    EXPECT_NEAR(hi.y, 7.0f, 1e-4f);
    EXPECT_NEAR(hi.z, 15.0f, 1e-4f);
}

// The record passes the parser, but its triangles are all degenerate. Slot, phantom and curve must
// therefore not be claimed before the mesh is known to have triangles.
TEST_F(RoadGroundTest, NothingToBuildWarnsAndChangesNothing)
{
    RoadStripDesc point;
    for (Vec4& p : point.p)
        p = Vec4{3, 0, 3, 0};
    Add(RoadStripBytes({point}));
    EXPECT_NE(NewLog().find("SR20 road ground: no triangles produced (size=292)"), std::string::npos);
    EXPECT_EQ(service->CountFreeSectorSlots(), GSPhysics::kSectorSlots);
    EXPECT_EQ(service->GetRoadPhantoms().CountPhantoms(), 0);
    EXPECT_TRUE(service->GetRoadCurves().empty());
}

// Three additions of two records take three slots and six phantoms. Removing the first sector must
// find both of its slots and leave the other sector's slot, two phantoms and two curves alone.
TEST_F(RoadGroundTest, RemovingTheSectorTakesItsPhantomsCurvesAndSlots)
{
    const std::vector<uint8_t> blob = RoadStripBytes({RoadStripDesc{}, RoadStripDesc{}}, 600);
    Add(blob);
    Add(blob); // a second slot of the same sector
    service->AddRoadGround(&otherSector, blob.data(), uint32_t(blob.size()));
    EXPECT_EQ(service->CountFreeSectorSlots(), GSPhysics::kSectorSlots - 3);
    RoadPhantomManager& phantoms = service->GetRoadPhantoms();
    ASSERT_EQ(phantoms.CountPhantoms(), 6);
    // Two bodies are put inside one phantom of the sector that is about to go.
    phantoms.OnContactAdded(phantoms.GetPhantom(0)->body, 500, &sector);
    phantoms.OnContactAdded(phantoms.GetPhantom(0)->body, 501, &otherSector);
    // Drops the events of the two entries, so the queue afterwards holds just what the removal
    // adds.
    phantoms.ClearEvents();

    service->RemoveSectorCollision(&sector);
    // One leaving event for each body inside the phantom: removal must report them, or a listener
    // would believe the bodies to be on the road still.
    EXPECT_EQ(phantoms.QueuedEventCount(), 2);
    EXPECT_EQ(phantoms.GetQueuedEvent(0).entered, 0);
    EXPECT_EQ(phantoms.CountPhantoms(), 2);
    EXPECT_EQ(service->CountFreeSectorSlots(), GSPhysics::kSectorSlots - 1);
    ASSERT_EQ(service->GetRoadCurves().size(), 2u);
    for (const RoadCurveRecord& c : service->GetRoadCurves())
        EXPECT_EQ(c.sector, &otherSector);
    EXPECT_EQ(WorldBodies(), 1u + 2u); // the other sector's ground and phantoms
}

} // namespace
