// The rigid-body seam: resting contact, layer filtering, contact callbacks per sub-shape pair,
// the seam's damping, centre-of-mass bookkeeping and height-field holes.
#include "physics/backend/physics_backend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <cmath>
#include <map>
#include <set>
#include <tuple>

namespace {

// Every object layer lands in the single broad-phase layer 0, and the filter below passes every
// pair, so TestPairs alone decides by layer which bodies may meet.
class TestBroadPhase : public BroadPhaseLayerInterface {
public:
    uint32_t GetNumBroadPhaseLayers() const override { return 1; }
    BroadPhaseLayer GetBroadPhaseLayer(ObjectLayer) const override { return BroadPhaseLayer{0}; }
    const char* GetBroadPhaseLayerName(BroadPhaseLayer) const override { return "ALL"; }
};
class TestObjectVsBroadPhase : public ObjectVsBroadPhaseLayerFilter {
public:
    bool ShouldCollide(ObjectLayer, BroadPhaseLayer) const override { return true; }
};
// Layer 5 meets nothing; everything else meets everything.
class TestPairs : public ObjectLayerPairFilter {
public:
    // Either side being 5 is enough to refuse, so the answer does not depend on which body comes
    // first in the pair.
    bool ShouldCollide(ObjectLayer a, ObjectLayer b) const override { return a != 5 && b != 5; }
};

// Counts each contact event under a key of both bodies and both sub-shapes, so a test can tell two
// touching pairs from one pair reported twice. The body order is kept as delivered: the same pair
// reported the other way round would land under a second key.
class CountingListener : public ContactListener {
public:
    void OnContactAdded(const Body& a, const Body& b, const ContactManifold& m, ContactSettings&) override
    {
        ++added[Key(a.GetID(), m.subShapeID1, b.GetID(), m.subShapeID2)];
        // Overwritten by each added contact, so after several steps these two fields describe the
        // latest added contact alone.
        lastNormal = m.worldSpaceNormal;
        lastBody1 = a.GetID();
    }
    void OnContactPersisted(const Body& a, const Body& b, const ContactManifold& m, ContactSettings&) override
    {
        ++persisted[Key(a.GetID(), m.subShapeID1, b.GetID(), m.subShapeID2)];
    }
    // A removal brings ids and no bodies. Its key has the same layout as the added one, so the
    // three maps can be compared key by key.
    void OnContactRemoved(const SubShapeIDPair& p) override
    {
        ++removed[Key(p.body1, p.subShape1, p.body2, p.subShape2)];
    }
    using PairKey = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;
    // The sequence number goes into the key along with the index, so a new body in a reused slot
    // is not counted as the old one.
    static PairKey Key(BodyID a, SubShapeID sa, BodyID b, SubShapeID sb)
    {
        return {a.GetIndexAndSequenceNumber(), sa.value, b.GetIndexAndSequenceNumber(), sb.value};
    }
    // The size of a map is the number of distinct pairs seen. Reading with [] a key that never
    // occurred inserts it with the count 0.
    std::map<PairKey, int> added, persisted, removed;
    Vec4 lastNormal;
    BodyID lastBody1;
};

// A complete small world for one test: layer filters, a listener and the system, with helpers for
// a floor at y 0, falling boxes and fixed steps. Each test builds its own, so no bodies or counts
// pass from one to the next.
struct SeamWorld {
    SeamWorld()
    {
        // Runs again for each world a test makes, so the call has to bear being repeated within
        // one process.
        PhysicsSystem::InstallAllocationHooks();
        system.Init(1024, 0, 1024, 1024, broadPhase, objectVsBroadPhase, pairs);
        system.SetContactListener(&listener);
    }
    // The box is 2 high and centred at y -1, so its top face lies at y 0 and the resting heights
    // in the tests are measured from there.
    BodyID Floor(ObjectLayer layer = 0)
    {
        BodyCreationSettings s;
        s.shape = Shape::CreateBox(Vec4{50, 1, 50, 0});
        s.position = Vec4{0, -1, 0, 0};
        s.motionType = EMotionType::Static;
        s.objectLayer = layer;
        return system.CreateAndAddBody(s, EActivation::DontActivate);
    }
    // A null shape means a unit cube. The motion type stays at its default, under which the body
    // falls, and the default layer 1 differs from the floor's 0 so that filters can tell them
    // apart.
    BodyID Box(const Vec4& position, ObjectLayer layer = 1, ShapeRef shape = nullptr)
    {
        BodyCreationSettings s;
        s.shape = shape ? shape : Shape::CreateBox(Vec4{0.5f, 0.5f, 0.5f, 0});
        s.position = position;
        s.objectLayer = layer;
        return system.CreateAndAddBody(s, EActivation::Activate);
    }
    // A step is always 0.01 s, so Steps(100) simulates one second; the expected fall distances and
    // impulses are worked out from that.
    void Steps(int n)
    {
        for (int i = 0; i < n; ++i)
            system.Update(0.01f, 1);
    }

    TestBroadPhase broadPhase;
    TestObjectVsBroadPhase objectVsBroadPhase;
    TestPairs pairs;
    CountingListener listener;
    // Declared last so that it is destroyed first, while the filters and the listener handed to it
    // in the constructor still exist.
    PhysicsSystem system;
};

TEST(PhysicsBackend, BoxDroppedOnFloorRestsAtItsHalfExtent)
{
    SeamWorld w;
    w.Floor();
    const BodyID box = w.Box(Vec4{0, 2, 0, 0});
    // The fall of 1.5 to the resting height takes about 0.55 s, or 55 steps; the rest of the 200
    // lets the box settle.
    w.Steps(200);
    EXPECT_NEAR(w.system.GetPosition(box).y, 0.5f, 0.02f);
    // The height alone could be met by a box just passing through 0.5, so its speed must be near
    // zero too.
    EXPECT_NEAR(w.system.GetLinearVelocity(box).y, 0.0f, 0.05f);
}

TEST(PhysicsBackend, LayerThatMeetsNothingFallsThroughWithoutContact)
{
    SeamWorld w;
    w.Floor();
    const BodyID box = w.Box(Vec4{0, 2, 0, 0}, 5);
    w.Steps(100);
    // One second of free fall covers about 4.9, which puts the box near y -2.9, far below any
    // height at which the floor could hold it.
    EXPECT_LT(w.system.GetPosition(box).y, -1.0f);
    EXPECT_TRUE(w.listener.added.empty());
}

TEST(PhysicsBackend, AddedPersistedRemovedOncePerSubShapePair)
{
    SeamWorld w;
    const BodyID floor = w.Floor();
    // Two children touch the floor: two sub-shape pairs.
    const ShapeRef child = Shape::CreateBox(Vec4{0.5f, 0.5f, 0.5f, 0});
    // The children are centred at x -1 and 1 with half extent 0.5, so a gap of 1 separates them
    // and each makes its own contact with the floor.
    const ShapeRef twin = Shape::CreateStaticCompound({{child, Vec4{-1, 0, 0, 0}, PhysicsQuat{}, 0}, {child, Vec4{1, 0, 0, 0}, PhysicsQuat{}, 0}});
    const BodyID body = w.Box(Vec4{0, 0.6f, 0, 0}, 1, twin);
    // The bottom starts 0.1 above the floor and lands after about 14 steps. That leaves some 36
    // steps of lasting contact, hence the bound of 25 on the persisted count.
    w.Steps(50);
    ASSERT_EQ(w.listener.added.size(), 2u);
    for (const auto& [key, count] : w.listener.added) {
        EXPECT_EQ(count, 1);
        EXPECT_GT(w.listener.persisted[key], 25);
        EXPECT_EQ(std::get<0>(key), floor.GetIndexAndSequenceNumber());
    }
    // Body 1 is the floor: the normal points from it to the box.
    EXPECT_GT(w.listener.lastNormal.y, 0.9f);
    // Element 3 of the key is the sub-shape on body 2, the compound. Its child index must name
    // both boxes, not the same one twice.
    std::set<uint32_t> children;
    for (const auto& [key, count] : w.listener.added)
        children.insert(SubShapeID{std::get<3>(key)}.GetChild());
    EXPECT_EQ(children, (std::set<uint32_t>{0, 1}));

    // Placing the body far above the floor ends both contacts at once. The second step shows that
    // a removal is not reported again.
    w.system.SetPosition(body, Vec4{0, 10, 0, 0}, EActivation::Activate);
    w.Steps(2);
    ASSERT_EQ(w.listener.removed.size(), 2u);
    for (const auto& [key, count] : w.listener.removed)
        EXPECT_EQ(count, 1);
}

TEST(PhysicsBackend, AngularDampingOfOneStillLetsABoxTurn)
{
    SeamWorld w;
    BodyCreationSettings s;
    s.shape = Shape::CreateBox(Vec4{0.5f, 0.5f, 0.5f, 0});
    s.angularDamping = 1.0f;
    // No gravity and no other body, so damping is the only thing that changes the spin.
    s.gravityFactor = 0.0f;
    s.angularVelocity = Vec4{0, 2, 0, 0};
    const BodyID box = w.system.CreateAndAddBody(s, EActivation::Activate);
    w.Steps(10);
    // max(0, 1 - c dt) per step: 2 x 0.99^10.
    EXPECT_NEAR(w.system.GetAngularVelocity(box).y, 2.0f * std::pow(0.99f, 10.0f), 0.01f);
}

TEST(PhysicsBackend, OffsetCentreOfMassBodyReadsItsPositionBack)
{
    SeamWorld w;
    BodyCreationSettings s;
    // The shape's centre of mass is moved away from its origin, while the position given and read
    // back is that of the origin. The two differ by the offset turned by the body's rotation.
    s.shape = Shape::CreateOffsetCenterOfMass(Shape::CreateBox(Vec4{1, 0.5f, 2, 0}), Vec4{0.3f, -0.2f, 0.7f, 0});
    s.position = Vec4{3, 4, 5, 0};
    s.rotation = QuatFromAxisAngle(Vec4{0, 1, 0, 0}, 0.7f);
    s.gravityFactor = 0.0f;
    const BodyID body = w.system.CreateAndAddBody(s, EActivation::Activate);
    const Vec4 p = w.system.GetPosition(body);
    EXPECT_NEAR(p.x, 3.0f, 1e-5f);
    EXPECT_NEAR(p.y, 4.0f, 1e-5f);
    EXPECT_NEAR(p.z, 5.0f, 1e-5f);
    const Vec4 com = w.system.GetCenterOfMassPosition(body);
    const Vec4 expected = Vec4{3, 4, 5, 0} + RotateVector(s.rotation, Vec4{0.3f, -0.2f, 0.7f, 0});
    EXPECT_NEAR(com.x, expected.x, 1e-5f);
    EXPECT_NEAR(com.z, expected.z, 1e-5f);
    // Setting a position has to apply the same offset as creation does. Were the value written
    // straight to the centre of mass, the position would read back shifted.
    w.system.SetPosition(body, Vec4{-1, 2, -3, 0}, EActivation::DontActivate);
    EXPECT_NEAR(w.system.GetPosition(body).x, -1.0f, 1e-5f);
    EXPECT_NEAR(w.system.GetPosition(body).z, -3.0f, 1e-5f);
}

TEST(PhysicsBackend, StaleIdsAnswerNothing)
{
    SeamWorld w;
    const BodyID box = w.Box(Vec4{0, 2, 0, 0});
    w.system.DestroyBody(box);
    const BodyID again = w.Box(Vec4{0, 2, 0, 0});
    // The freed slot is used again, so the index matches. The ids still differ, which is how the
    // old id is recognised as stale.
    EXPECT_EQ(again.GetIndex(), box.GetIndex());
    EXPECT_NE(again, box);
    EXPECT_FALSE(w.system.IsAdded(box));
    EXPECT_EQ(w.system.GetShape(box), nullptr);
    EXPECT_EQ(w.system.GetNumBodies(), 1u);
}

TEST(PhysicsBackend, HeightFieldSampleZeroSitsAtTheBodyAndHolesLetThrough)
{
    SeamWorld w;
    // 3 x 3 samples of height 1, spacing 2; sample (2, 2) takes part in no triangle.
    std::vector<float> samples(9, 1.0f);
    // Index 8 is row 2, column 2 of the 3 x 3 samples, the far corner of the field at x 14, z 24.
    samples[8] = cNoCollisionValue;
    BodyCreationSettings s;
    s.shape = Shape::CreateHeightField(samples, 3, Vec4{}, Vec4{2, 1, 2, 0});
    s.position = Vec4{10, 0, 20, 0};
    s.motionType = EMotionType::Static;
    const BodyID field = w.system.CreateAndAddBody(s, EActivation::DontActivate);
    RayCastResult hit;
    ASSERT_TRUE(w.system.CastRay(Vec4{10.5f, 5, 20.5f, 0}, Vec4{0, -10, 0, 0}, hit));
    EXPECT_EQ(hit.bodyID, field);
    // The fraction runs along the full direction vector, so the height hit is 5 - 10 x 0.4 = 1,
    // the height of the samples.
    EXPECT_NEAR(5.0f - 10.0f * hit.fraction, 1.0f, 1e-4f);
    EXPECT_EQ(hit.subShapeID2.GetTriangle(), 0u);
    // Cell (1, 1): its far triangle touches the hole, its near one does not.
    ASSERT_TRUE(w.system.CastRay(Vec4{12.5f, 5, 22.5f, 0}, Vec4{0, -10, 0, 0}, hit));
    // With two cells a side and two triangles a cell, cell (1, 1) is cell 3 and owns triangles 6
    // and 7. The next ray comes down where triangle 7 would be and meets nothing.
    EXPECT_EQ(hit.subShapeID2.GetTriangle(), 6u);
    EXPECT_FALSE(w.system.CastRay(Vec4{13.8f, 5, 23.8f, 0}, Vec4{0, -10, 0, 0}, hit));
    // A box over the hole falls through; one over the solid cell lands.
    const BodyID through = w.Box(Vec4{13.6f, 3, 23.6f, 0}, 1, Shape::CreateBox(Vec4{0.1f, 0.1f, 0.1f, 0}));
    const BodyID lands = w.Box(Vec4{11, 3, 21, 0}, 1, Shape::CreateBox(Vec4{0.1f, 0.1f, 0.1f, 0}));
    w.Steps(150);
    EXPECT_LT(w.system.GetPosition(through).y, 0.0f);
    // The field's height 1 plus the box's half extent 0.1.
    EXPECT_NEAR(w.system.GetPosition(lands).y, 1.1f, 0.03f);
}

} // namespace

namespace {

// A routine for height field against box that holds boxes on a floor at y = 5, reporting
// triangle 3 of the field.
void FloorAtFive(const Shape&, const Shape& box, const Matrix44&, const Matrix44& boxTransform,
                 CollideShapeCollector& collector)
{
    // The translation is in row 3 of the matrix. The 0.25 is the half extent of the boxes used by
    // the test below, so the routine fits only upright boxes of that size.
    const float bottom = boxTransform.row[3].y - 0.25f;
    // A contact is made up to 0.02 before touching, where the depth turns negative: a bottom at
    // 5.01 gives -0.01.
    if (bottom > 5.02f || box.GetSubType() != EShapeSubType::Box)
        return;
    CollideShapeResult hit;
    hit.contactPointOn1 = Vec4{boxTransform.row[3].x, 5.0f, boxTransform.row[3].z, 0};
    hit.contactPointOn2 = Vec4{boxTransform.row[3].x, bottom, boxTransform.row[3].z, 0};
    // Points up, from the field as shape 1 to the box as shape 2, to agree with the order in which
    // the routine was registered.
    hit.penetrationAxis = Vec4{0, 1, 0, 0};
    hit.penetrationDepth = 5.0f - bottom;
    hit.subShapeID1 = SubShapeID::Make(SubShapeID::kNoChild, 3);
    collector.AddHit(hit);
}

TEST(PhysicsBackend, RegisteredCollideRoutineServesBothOrdersOfThePair)
{
    RegisterCollideShape(EShapeSubType::HeightField, EShapeSubType::Box, FloorAtFive);
    // The creation order changes which body has the lower slot. The routine is registered only as
    // field against box, yet must be used and give the same result both ways.
    for (bool boxFirst : {false, true}) {
        SeamWorld w;
        BodyID box;
        if (boxFirst)
            box = w.Box(Vec4{1, 7, 1, 0}, 1, Shape::CreateBox(Vec4{0.25f, 0.25f, 0.25f, 0}));
        BodyCreationSettings s;
        s.motionType = EMotionType::Static;
        // Its bounds must reach the floor the routine makes for the pair to exist.
        s.shape = Shape::CreateHeightField({0, 0, 0, 0, 0, 6, 6, 0, 0, 6, 6, 0, 0, 0, 0, 0}, 4, Vec4{}, Vec4{1, 1, 1, 0});
        const BodyID field = w.system.CreateAndAddBody(s, EActivation::DontActivate);
        if (!boxFirst)
            box = w.Box(Vec4{1, 7, 1, 0}, 1, Shape::CreateBox(Vec4{0.25f, 0.25f, 0.25f, 0}));
        w.Steps(150);
        // The routine's floor at 5 plus the half extent 0.25. The field's own surface would not
        // hold the box at this height.
        EXPECT_NEAR(w.system.GetPosition(box).y, 5.25f, 0.03f) << boxFirst;
        ASSERT_EQ(w.listener.added.size(), 1u) << boxFirst;
        const auto& key = w.listener.added.begin()->first;
        // The field may be either body of the pair, so the sub-shape is read from whichever side
        // of the key belongs to it.
        const bool fieldIsBody1 = std::get<0>(key) == field.GetIndexAndSequenceNumber();
        EXPECT_EQ(SubShapeID{fieldIsBody1 ? std::get<1>(key) : std::get<3>(key)}.GetTriangle(), 3u) << boxFirst;
    }
    // The registration belongs to no world and outlasts each w, so it is withdrawn here before
    // other tests use height fields and boxes.
    RegisterCollideShape(EShapeSubType::HeightField, EShapeSubType::Box, nullptr);
}

} // namespace

namespace {

TEST(PhysicsBackend, QueriesNameBodiesTrianglesAndMaterials)
{
    SeamWorld w;
    PhysicsMaterial asphalt, grass;
    // Two triangles of a 4 x 4 square at y 0: triangle 0 asphalt, triangle 1 grass.
    BodyCreationSettings s;
    // The third triangle names vertex 9 of a list of four. The triangle walk at the end of the
    // test shows that it is not part of the mesh.
    s.shape = Shape::CreateMesh({{0, 0, 0, 0}, {4, 0, 0, 0}, {0, 0, 4, 0}, {4, 0, 4, 0}},
                                {{{0, 2, 1}, 0}, {{1, 2, 3}, 1}, {{0, 1, 9}, 0}}, {&asphalt, &grass});
    s.motionType = EMotionType::Static;
    const BodyID mesh = w.system.CreateAndAddBody(s, EActivation::DontActivate);
    const BodyID box = w.Box(Vec4{2, 3, 2, 0}, 1);
    // This test never steps the world, so the box floats at y 3. Put to sleep, it must still be
    // found by the queries.
    w.system.DeactivateBody(box);

    RayCastResult hit;
    // At x + z = 7 the ray is past the diagonal x + z = 4 and so over triangle 1. It starts 1
    // above the mesh with a length of 2, hence the fraction 0.5.
    ASSERT_TRUE(w.system.CastRay(Vec4{3.5f, 1, 3.5f, 0}, Vec4{0, -2, 0, 0}, hit));
    EXPECT_EQ(hit.bodyID, mesh);
    EXPECT_EQ(hit.subShapeID2.GetTriangle(), 1u);
    EXPECT_EQ(w.system.GetShape(mesh)->GetMaterial(hit.subShapeID2), &grass);
    EXPECT_NEAR(hit.fraction, 0.5f, 1e-5f);

    std::vector<RayCastResult> all;
    // The box top at y 3.5 is met at fraction 0.325 and the mesh at 0.5; the hits are expected
    // nearest first.
    w.system.CastRayAll(Vec4{1.8f, 10, 1.8f, 0}, Vec4{0, -20, 0, 0}, all);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].bodyID, box);
    EXPECT_EQ(all[1].bodyID, mesh);
    // A layer filter leaves the box out.
    struct NotMoving : ObjectLayerFilter {
        bool ShouldCollide(ObjectLayer layer) const override { return layer != 1; }
    } notMoving;
    ASSERT_TRUE(w.system.CastRay(Vec4{1.8f, 10, 1.8f, 0}, Vec4{0, -20, 0, 0}, hit, notMoving));
    EXPECT_EQ(hit.bodyID, mesh);

    // A sphere cast down lands on the box top (y 3.5) with its radius.
    ShapeCastHit cast;
    const ShapeRef ball = Shape::CreateSphere(0.5f);
    ASSERT_TRUE(w.system.CastShape(*ball, MatrixFromRotationTranslation(PhysicsQuat{}, Vec4{2, 10, 2, 1}), Vec4{0, -10, 0, 0}, cast));
    EXPECT_EQ(cast.bodyID, box);
    // The sphere's centre stops at the box top 3.5 plus the radius 0.5, which is fraction 0.6 of
    // the way down.
    EXPECT_NEAR(10.0f - 10.0f * cast.fraction, 4.0f, 0.02f);

    // A box sunk 0.1 into the mesh touches triangle 0.
    std::vector<CollideShapeHit> touching;
    w.system.CollideShape(*Shape::CreateBox(Vec4{0.2f, 0.2f, 0.2f, 0}),
                          MatrixFromRotationTranslation(PhysicsQuat{}, Vec4{0.5f, 0.1f, 0.5f, 1}), touching);
    ASSERT_FALSE(touching.empty());
    EXPECT_EQ(touching[0].bodyID, mesh);
    EXPECT_EQ(touching[0].subShapeID.GetTriangle(), 0u);
    EXPECT_NEAR(touching[0].penetrationDepth, 0.1f, 0.02f);

    // Triangles whose bounds meet the box: both here, none above the mesh.
    auto walk = [&](const Vec4& lo, const Vec4& hi) {
        int walked = 0;
        // Each triangle adds its own bit, so the sum tells which ones were visited: 3 is triangles
        // 0 and 1, and a triangle 2 would add 4.
        w.system.GetShape(mesh)->WalkTriangles(lo, hi, [&](const Vec4*, SubShapeID id) { walked += 1 << id.GetTriangle(); });
        return walked;
    };
    // Triangle 1 does not reach this corner of the square, but its bounds cover the whole of it,
    // so it is walked too.
    EXPECT_EQ(walk(Vec4{0, -1, 0, 0}, Vec4{0.5f, 1, 0.5f, 0}), 3);
    EXPECT_EQ(walk(Vec4{0, 2, 0, 0}, Vec4{0.5f, 3, 0.5f, 0}), 0);
}

TEST(PhysicsBackend, ConvexHullKeepsItsVolumeAndCentreOfMass)
{
    // A 2 x 1 x 1 block from x 0 to 2 as a hull: volume 2, centre (1, 0.5, 0.5).
    std::vector<Vec4> corners;
    // The three low bits of i choose the x, y and z side, giving all eight corners; i = 3 is (2,
    // 1, 0).
    for (int i = 0; i < 8; ++i)
        corners.push_back(Vec4{float(i & 1) * 2.0f, float((i >> 1) & 1), float((i >> 2) & 1), 0});
    const ShapeRef hull = Shape::CreateConvexHull(corners);
    ASSERT_NE(hull, nullptr);
    EXPECT_NEAR(hull->GetVolume(), 2.0f, 1e-4f);
    EXPECT_NEAR(hull->GetCenterOfMass().x, 1.0f, 1e-4f);
    EXPECT_NEAR(hull->GetCenterOfMass().y, 0.5f, 1e-4f);
    // Resting on the floor, the rounded hull keeps its extent: its origin corner at y 0.
    SeamWorld w;
    w.Floor();
    const BodyID body = w.Box(Vec4{0, 0.5f, 0, 0}, 1, hull);
    w.Steps(150);
    // The position is the shape's origin, here a corner of the block, so it rests at 0 while the
    // centre of mass is at 0.5.
    EXPECT_NEAR(w.system.GetPosition(body).y, 0.0f, 0.02f);
    // Four points in the plane z = 0 enclose no volume, so there is no hull.
    EXPECT_EQ(Shape::CreateConvexHull({{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}}), nullptr);
    // Points that are not finite make no hull, and no mesh triangle.
    corners[3].y = std::numeric_limits<float>::infinity();
    EXPECT_EQ(Shape::CreateConvexHull(corners), nullptr);
    corners[3].y = std::nanf("");
    EXPECT_EQ(Shape::CreateConvexHull(corners), nullptr);
    // Only the second triangle uses corner 3, which is now not a number. It is left out, and the
    // mesh is still made from the first.
    const ShapeRef mesh = Shape::CreateMesh(corners, {MeshTriangle{{0, 1, 2}, 0}, MeshTriangle{{1, 2, 3}, 0}}, {});
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetMeshTriangles().size(), 1u);
}

TEST(PhysicsBackend, FixedConstraintReportsTheImpulseOfItsStep)
{
    SeamWorld w;
    BodyCreationSettings anchor;
    anchor.shape = Shape::CreateBox(Vec4{0.5f, 0.5f, 0.5f, 0});
    anchor.position = Vec4{0, 10, 0, 0};
    anchor.motionType = EMotionType::Static;
    const BodyID top = w.system.CreateAndAddBody(anchor, EActivation::DontActivate);
    const BodyID hanging = w.Box(Vec4{0, 8, 0, 0}); // 1 m^3: 1000 kg
    // The link holds the bodies as they are placed now, with a gap of 1 between them, so the
    // constraint alone carries the box.
    const ConstraintRef link = w.system.CreateFixedConstraint(top, hanging);
    ASSERT_NE(link, nullptr);
    w.system.AddConstraint(link);
    w.Steps(30);
    EXPECT_NEAR(w.system.GetPosition(hanging).y, 8.0f, 0.01f);
    // Holding 1000 kg against gravity takes m g dt each step.
    const Vec4 lambda = link->GetTotalLambdaPosition();
    // The expected impulse is 98.1. Its length is compared, so the direction in which the
    // constraint reports it does not matter.
    EXPECT_NEAR(std::sqrt(Dot3(lambda, lambda)), 1000.0f * 9.81f * 0.01f, 10.0f);
    w.system.RemoveConstraint(link);
    w.Steps(60);
    // Without the link, 0.6 s of free fall lowers the box by about 1.8, to near y 6.2.
    EXPECT_LT(w.system.GetPosition(hanging).y, 7.0f);
    EXPECT_EQ(w.system.CreateFixedConstraint(top, BodyID()), nullptr);
}

} // namespace

namespace {

// Rejects every contact of body 1 with a body whose user data is 7.
class RejectingListener : public CountingListener {
public:
    // The mark is looked for on both bodies, since the marked one can be either side of the pair.
    // The count includes accepted contacts as well as refused ones.
    ValidateResult OnContactValidate(const Body& a, const Body& b, const Vec4&, const CollideShapeResult&) override
    {
        ++validations;
        return a.GetUserData() == 7 || b.GetUserData() == 7 ? ValidateResult::RejectContact
                                                             : ValidateResult::AcceptAllContactsForThisBodyPair;
    }
    int validations = 0;
};

// Lets no shape whose user data is 5 touch anything.
class NoFiveFilter : public SimShapeFilter {
public:
    // Reads the user data of the shapes, not of the bodies, which is a separate value from the one
    // the listener above checks.
    bool ShouldCollide(const Body&, const Shape* s1, SubShapeID, const Body&, const Shape* s2, SubShapeID) const override
    {
        return s1->GetUserData() != 5 && s2->GetUserData() != 5;
    }
};

TEST(PhysicsBackend, RejectedFilteredSensorAndGroupedContactsLeaveBodiesFree)
{
    SeamWorld w;
    RejectingListener listener;
    NoFiveFilter filter;
    // Takes the place of the world's own listener, so the contacts of this test are counted here
    // and not in w.listener.
    w.system.SetContactListener(&listener);
    w.system.SetSimShapeFilter(&filter);
    w.Floor();
    // The tweak runs after the defaults and can override any of them. Different x values, 3 apart,
    // keep the cases from touching each other.
    auto make = [&](float x, auto&& tweak) {
        BodyCreationSettings s;
        s.shape = Shape::CreateBox(Vec4{0.5f, 0.5f, 0.5f, 0});
        s.position = Vec4{x, 1, 0, 0};
        s.objectLayer = 1;
        tweak(s);
        return w.system.CreateAndAddBody(s, EActivation::Activate);
    };
    const BodyID rejected = make(-6, [](BodyCreationSettings& s) { s.userData = 7; });
    const ShapeRef five = Shape::CreateBox(Vec4{0.5f, 0.5f, 0.5f, 0});
    five->SetUserData(5);
    const BodyID filtered = make(-3, [&](BodyCreationSettings& s) { s.shape = five; });
    const BodyID sensor = make(0, [](BodyCreationSettings& s) {
        s.isSensor = true;
        s.gravityFactor = 0.0f;
        s.position.y = 0.3f; // sunk into the floor: reported, never pushed out
    });
    const BodyID kept = make(3, [](BodyCreationSettings&) {});
    // Two sub-groups of one group never meet: the upper box falls through the lower.
    auto groups = std::make_shared<GroupFilterTable>(2);
    groups->DisableCollision(0, 1);
    const BodyID lower = make(6, [&](BodyCreationSettings& s) { s.collisionGroup = {groups, 1, 0}; });
    // At y 1.6 the upper box already overlaps the lower one at y 1 by 0.4, so any contact between
    // them would push them apart.
    const BodyID upper = make(6, [&](BodyCreationSettings& s) {
        s.collisionGroup = {groups, 1, 1};
        s.position.y = 1.6f;
    });
    w.Steps(100);
    EXPECT_LT(w.system.GetPosition(rejected).y, -1.0f);
    EXPECT_LT(w.system.GetPosition(filtered).y, -1.0f);
    EXPECT_NEAR(w.system.GetPosition(sensor).y, 0.3f, 1e-4f);
    EXPECT_NEAR(w.system.GetPosition(kept).y, 0.5f, 0.02f);
    EXPECT_NEAR(w.system.GetPosition(lower).y, 0.5f, 0.02f);
    EXPECT_NEAR(w.system.GetPosition(upper).y, 0.5f, 0.05f); // on the floor, inside the lower box
    // Rejected pairs are asked again at every step they touch; the sensor's pair is reported.
    EXPECT_GT(listener.validations, 10);
    // The sensor may be body 1 or body 2 of its pair, so both body elements of the key are
    // compared.
    bool sensorReported = false;
    for (const auto& [key, count] : listener.added)
        sensorReported = sensorReported || std::get<2>(key) == sensor.GetIndexAndSequenceNumber() ||
                         std::get<0>(key) == sensor.GetIndexAndSequenceNumber();
    EXPECT_TRUE(sensorReported);
}

} // namespace

namespace {

// Every candidate point the routine sees: whether its axis points from body 1 to body 2.
int gAxisTowardBody2 = 0;
// The routine is a plain function with no object to keep counts in, so they are globals, set back
// to zero for each world.
int gAxisAwayFromBody2 = 0;

void RecordAxisRoutine(const Body& body1, const Body& body2, const Vec4& baseOffset, const CollideShapeResult& hit,
                       CollideShapeCollector& collector)
{
    // The floor and the compound lie one above the other, so the line between their centres of
    // mass shows which way an axis from body 1 to body 2 must point.
    const Vec4 d = body2.GetCenterOfMassPosition() - body1.GetCenterOfMassPosition();
    (Dot3(hit.penetrationAxis, d) > 0.0f ? gAxisTowardBody2 : gAxisAwayFromBody2) += 1;
    // Passes the candidate on to the standard handling. Nothing else here fills the collector, so
    // without this call the contact would be lost.
    DefaultSimCollideBodyVsBody(body1, body2, baseOffset, hit, collector);
}

} // namespace

TEST(PhysicsBackend, CompoundContactsReachTheCollideRoutineInThePairsBodyOrder)
{
    // A compound falling on the floor in both creation orders: the library may swap the
    // compound's side, the routine must not see it.
    for (bool floorFirst : {true, false}) {
        SeamWorld w;
        gAxisTowardBody2 = gAxisAwayFromBody2 = 0;
        w.system.SetSimCollideBodyVsBody(RecordAxisRoutine);
        // The lower box reaches from -0.5 to 0 and the upper one from 0 to 0.5, so the compound
        // rests with its origin at y 0.5.
        const ShapeRef compound = Shape::CreateStaticCompound(
            {CompoundChild{Shape::CreateBox(Vec4{0.5f, 0.25f, 0.5f, 0}), Vec4{0, -0.25f, 0, 0}, PhysicsQuat{}, 0},
             CompoundChild{Shape::CreateBox(Vec4{0.25f, 0.25f, 0.25f, 0}), Vec4{0, 0.25f, 0, 0}, PhysicsQuat{}, 0}});
        BodyID box;
        if (floorFirst) {
            w.Floor();
            box = w.Box(Vec4{0, 1, 0, 0}, 1, compound);
        } else {
            box = w.Box(Vec4{0, 1, 0, 0}, 1, compound);
            w.Floor();
        }
        w.Steps(150);
        EXPECT_GT(gAxisTowardBody2, 0) << floorFirst;
        EXPECT_EQ(gAxisAwayFromBody2, 0) << floorFirst;
        EXPECT_NEAR(w.system.GetPosition(box).y, 0.5f, 0.03f) << floorFirst;
    }
}

namespace {

TEST(PhysicsBackend, OnlyAPlacementSetsTheChangeMarkerAndTakingItClearsIt)
{
    SeamWorld w;
    w.Floor();
    const BodyID box = w.Box(Vec4{0, 2, 0, 0});
    EXPECT_FALSE(w.system.TakeChangeMarker(box)); // created, never placed
    w.Steps(20);                                  // the simulation moves it: no mark
    // Proves that the simulation did move the box, by about 0.2, so the missing mark that follows
    // means something.
    EXPECT_LT(w.system.GetPosition(box).y, 1.9f);
    EXPECT_FALSE(w.system.TakeChangeMarker(box));
    w.system.SetPosition(box, Vec4{3, 2, 0, 0}, EActivation::Activate);
    EXPECT_TRUE(w.system.TakeChangeMarker(box));
    EXPECT_FALSE(w.system.TakeChangeMarker(box)); // taken once
    // Leaves a mark untaken when the body is destroyed. Neither the old id nor the new body in the
    // same slot may then report it.
    w.system.SetPositionAndRotation(box, Vec4{3, 2, 1, 0}, PhysicsQuat{}, EActivation::DontActivate);
    w.system.DestroyBody(box);
    const BodyID again = w.Box(Vec4{0, 2, 0, 0}); // the same slot, a new body
    ASSERT_EQ(again.GetIndex(), box.GetIndex());
    EXPECT_FALSE(w.system.TakeChangeMarker(box)); // stale
    EXPECT_FALSE(w.system.TakeChangeMarker(again));
    EXPECT_FALSE(w.system.TakeChangeMarker(BodyID()));
}

} // namespace
