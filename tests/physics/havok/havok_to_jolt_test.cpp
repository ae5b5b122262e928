// The conversion of Havok packfile objects into backend shapes and body records, asserted on
// the shapes' own descriptions: kinds, extents, radii, child transforms, triangles and
// materials.
#include "physics/havok/havok_packfile.h"
#include "physics/havok/havok_to_jolt.h"
#include "physics/surface_materials.h"
#include "support/havok_writer.h"
#include "support/collision_log_fixture.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using testsupport::HavokSceneWriter;

// Fixture that turns a writer's objects into a parsed scene and hands them to the converter. The
// scene is parsed from a raw pointer into blob, so both are members: after a helper returns, a
// test can keep converting other offsets of the same scene. Each helper call replaces both.
class HavokToJoltTest : public testsupport::CollisionLogTest {
protected:
    // Converts the shape at `shape` of the writer's scene.
    ShapeRef Convert(const HavokSceneWriter& w, int32_t shape)
    {
        // Write takes the writer as it stands now, so an object added afterwards is missing from
        // the scene until the next call.
        blob = w.Write();
        // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and
        // will not compile in a function that returns one.
        EXPECT_TRUE(scene.Parse(blob.data(), uint32_t(blob.size())));
        return HavokToJolt::ConvertShape(scene, shape, 0);
    }
    // Goes through the scene's body list instead of a single shape. The parsed scene stays in
    // place, so offsets taken from w can still be passed to ConvertShape afterwards.
    std::vector<FactoryBody> Bodies(const HavokSceneWriter& w)
    {
        blob = w.Write();
        EXPECT_TRUE(scene.Parse(blob.data(), uint32_t(blob.size())));
        std::vector<FactoryBody> bodies;
        HavokToJolt::ConvertBodies(scene, bodies);
        return bodies;
    }

    std::vector<uint8_t> blob;
    HavokScene scene;
};

// A box's radius is held between zero and 0.8 of its smallest half extent, while a half extent
// that is zero, negative, NaN or far too large gives no shape at all.
TEST_F(HavokToJoltTest, BoxesKeepTheirExtentsAndARadiusWithinEightTenthsOfTheThinnestSide)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        Vec4 half;
        float radius;
        float convex; // -1: no shape
    };
    // With a smallest half extent of 0.1 the limit is 0.1 x 0.8 = 0.08: a radius of 0.05 passes
    // unchanged and 0.2 is cut to 0.08. A radius of -0.5 becomes 0 and the box survives, whereas
    // the last four rows are refused for their extents, although their radius of 0.05 is fine.
    const Case cases[] = {{{1, 0.1f, 1, 0}, 0.05f, 0.05f},   {{1, 0.1f, 1, 0}, 0.2f, 0.08f},
                          {{1, 1, 1, 0}, -0.5f, 0.0f},       {{0, 1, 1, 0}, 0.05f, -1},
                          {{1, -1, 1, 0}, 0.05f, -1},        {{1, nan, 1, 0}, 0.05f, -1},
                          {{200000, 1, 1, 0}, 0.05f, -1}};
    for (const Case& c : cases) {
        HavokSceneWriter w;
        // The box is added while the arguments are evaluated, before Convert's body calls Write,
        // so it is part of the scene being parsed. A new writer for each case keeps the cases
        // apart.
        const ShapeRef shape = Convert(w, w.Box(c.half, c.radius, 5));
        if (c.convex < 0) {
            EXPECT_EQ(shape, nullptr) << c.half.x << " " << c.half.y;
            // Leaves before the checks below, which dereference the shape.
            continue;
        }
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->GetSubType(), EShapeSubType::Box);
        EXPECT_NEAR(shape->GetConvexRadius(), c.convex, 1e-6f);
        EXPECT_FLOAT_EQ(shape->GetBoxHalfExtent().y, c.half.y);
        EXPECT_EQ(shape->GetShapeMaterial(), SurfaceMaterialTable::Get(5));
    }
}

// A capsule comes back as a compound with one child: the child shape holds only radius and half
// height along y, and the child's position and rotation carry where the two end points put it.
TEST_F(HavokToJoltTest, CapsulesAreTurnedFromTheUpAxisAndEqualEndsMakeASphere)
{
    HavokSceneWriter w;
    const int32_t equal = w.Capsule({1, 2, 3, 0}, {1, 2, 3, 0}, 0.5f, 200);
    // The ends are 2 apart, so the half height is 1. The axis runs from +y to -y, exactly opposite
    // to up, where a cross product of the two directions is zero and gives no turning axis.
    const int32_t down = w.Capsule({0, 1, 0, 0}, {0, -1, 0, 0}, 0.25f);
    // Ends at x = -2 and x = 2 give a half height of 2 and a centre of (0, 5, 0), which the
    // position check below reads back.
    const int32_t along = w.Capsule({-2, 5, 0, 0}, {2, 5, 0, 0}, 0.25f);
    const int32_t flat = w.Capsule({0, 0, 0, 0}, {0, 1, 0, 0}, 0.0f);
    // Called for its side effect: it writes and parses the scene that holds all four capsules. The
    // conversions below only read that scene.
    Convert(w, equal);

    const ShapeRef sphere = HavokToJolt::ConvertShape(scene, equal, 0);
    ASSERT_NE(sphere, nullptr);
    ASSERT_EQ(sphere->GetChildren().size(), 1u);
    const CompoundChild& ball = sphere->GetChildren()[0];
    EXPECT_EQ(ball.shape->GetSubType(), EShapeSubType::Sphere);
    EXPECT_FLOAT_EQ(ball.shape->GetRadius(), 0.5f);
    // The sphere's centre is in the child's position, since the sphere shape itself has only a
    // radius.
    EXPECT_FLOAT_EQ(ball.position.z, 3.0f);
    EXPECT_EQ(ball.shape->GetShapeMaterial(), nullptr); // surface id 200 is no material

    const ShapeRef turned = HavokToJolt::ConvertShape(scene, down, 0);
    ASSERT_NE(turned, nullptr);
    const CompoundChild& capsule = turned->GetChildren()[0];
    EXPECT_EQ(capsule.shape->GetSubType(), EShapeSubType::Capsule);
    EXPECT_FLOAT_EQ(capsule.shape->GetHalfHeight(), 1.0f);
    // The absolute value is compared because a quaternion and its negation are the same rotation.
    EXPECT_NEAR(std::fabs(capsule.rotation.z), 1.0f, 1e-6f); // a half turn about z
    EXPECT_NEAR(capsule.rotation.w, 0.0f, 1e-6f);

    const ShapeRef sideways = HavokToJolt::ConvertShape(scene, along, 0);
    ASSERT_NE(sideways, nullptr);
    const CompoundChild& x = sideways->GetChildren()[0];
    const Vec4 up = RotateVector(x.rotation, Vec4{0, 1, 0, 0});
    // The capsule is the same from either end, so its turned up axis may point along +x or -x.
    EXPECT_NEAR(std::fabs(up.x), 1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(x.position.y, 5.0f);
    EXPECT_FLOAT_EQ(x.shape->GetHalfHeight(), 2.0f);

    EXPECT_EQ(HavokToJolt::ConvertShape(scene, flat, 0), nullptr);
}

TEST_F(HavokToJoltTest, ListsOfOneChildGiveTheChildAndNestedTransformsStopBelowDepthSixteen)
{
    HavokSceneWriter w;
    const int32_t box = w.Box({1, 1, 1, 0}, 0.05f);
    // The unknown class converts to nothing, which leaves the list with one usable child. The
    // result is then the box itself, not a compound around it.
    const int32_t single = w.List({box, w.Object("hkUnknownShape", 16)});
    const Vec4 X{1, 0, 0, 0}, Y{0, 1, 0, 0}, Z{0, 0, 1, 0};
    // A quarter turn about y, 2 along x, around a list of two.
    const int32_t turned = w.Transform(w.List({box, w.Sphere(1)}), {0, 0, -1, 0}, Y, {1, 0, 0, 0}, {2, 0, 0, 0});
    // Each wrapper moves its content by 1 along y, so the final height tells how many levels were
    // applied.
    int32_t deep = box;
    for (int i = 0; i < 20; ++i)
        deep = w.Transform(deep, X, Y, Z, {0, 1, 0, 0});
    int32_t shallow = box;
    for (int i = 0; i < 16; ++i)
        shallow = w.Transform(shallow, X, Y, Z, {0, 1, 0, 0});
    // Both chains go in as bodies, so the number of bodies that come out shows which chain was
    // refused.
    for (int32_t top : {deep, shallow}) {
        HavokSceneWriter::BodyDesc d;
        d.shape = top;
        w.Body(d);
    }
    const std::vector<FactoryBody> bodies = Bodies(w);

    // Uses the scene that Bodies parsed above. The unhandled class is reported in the log by name
    // and the rest of the list still converts.
    const ShapeRef one = HavokToJolt::ConvertShape(scene, single, 0);
    EXPECT_NE(Log().find("HavokToJolt: unhandled shape class 'hkUnknownShape' @0x"), std::string::npos);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->GetSubType(), EShapeSubType::Box);

    // The transform's list is carried into one compound, each child placed by the turn.
    const ShapeRef placed = HavokToJolt::ConvertShape(scene, turned, 0);
    ASSERT_NE(placed, nullptr);
    ASSERT_EQ(placed->GetChildren().size(), 2u);
    for (const CompoundChild& child : placed->GetChildren()) {
        // Both children sit at the list's own origin, so each lands exactly on the transform's
        // translation. The first rotation column is (0, 0, -1), which is why x turns to -z.
        EXPECT_FLOAT_EQ(child.position.x, 2.0f);
        const Vec4 xAxis = RotateVector(child.rotation, X);
        EXPECT_NEAR(xAxis.z, -1.0f, 1e-5f);
    }
    EXPECT_EQ(placed->GetChildren()[1].shape->GetSubType(), EShapeSubType::Sphere);

    // Twenty levels are dropped with their body; sixteen still convert, the translations summed.
    ASSERT_EQ(bodies.size(), 1u);
    ASSERT_EQ(bodies[0].shape->GetChildren().size(), 1u);
    // Sixteen moves of 1 along y add up to 16 in a single child instead of sixteen nested shapes.
    EXPECT_NEAR(bodies[0].shape->GetChildren()[0].position.y, 16.0f, 1e-4f);
}

// Parts are joined into one mesh: each part's indices are shifted by the vertices already taken,
// and a part or triangle that fails its checks is left out without losing the others.
TEST_F(HavokToJoltTest, MeshPartsReadStripsScaledVerticesAndSkipBadIndices)
{
    HavokSceneWriter w;
    HavokSceneWriter::MeshPart strip;
    strip.vertices = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {1, 0, 1, 0}, {0, 0, 2, 0}};
    strip.vertexStriding = 16;
    // Three strip triangles use the first five indices, and the last 0 is never reached. A
    // striding of 2 bytes starts each triangle one index after the one before.
    strip.indices = {0, 1, 2, 3, 4, 0};
    strip.indexStriding = 2;
    strip.triangleCount = 3;
    HavokSceneWriter::MeshPart list;
    list.vertices = {{0, 1, 0, 0}, {1, 1, 0, 0}, {0, 1, 1, 0}};
    // The second triangle names vertex 9 of only three, so this part yields one triangle.
    list.indices = {0, 1, 2, 0, 2, 9};
    list.indexType = 2;
    // Twelve bytes per triangle, the size of three 4-byte indices.
    list.indexStriding = 12;
    list.triangleCount = 2;
    HavokSceneWriter::MeshPart broken = list;
    broken.vertexStriding = 8; // below a vertex: skipped
    const ShapeRef mesh = Convert(w, w.Mesh({strip, broken, list}, {2, 1, 1, 0}, "hkFastMeshShape"));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetSubType(), EShapeSubType::Mesh);
    const std::vector<MeshTriangle> t = mesh->GetMeshTriangles();
    ASSERT_EQ(t.size(), 4u);
    // The strip's second triangle is 1, 3, 2 and not 1, 2, 3: every other strip triangle has two
    // indices swapped to keep one winding. The list's 0, 1, 2 becomes 5, 6, 7 after the strip's
    // five vertices, which also shows that the skipped part added no vertices, as does the total
    // of 5 + 3 = 8.
    const uint32_t expected[4][3] = {{0, 1, 2}, {1, 3, 2}, {2, 3, 4}, {5, 6, 7}};
    for (size_t k = 0; k < 4; ++k)
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(t[k].index[i], expected[k][i]) << k;
    const std::vector<Vec4> v = mesh->GetMeshVertices();
    ASSERT_EQ(v.size(), 8u);
    EXPECT_FLOAT_EQ(v[1].x, 2.0f); // scaled
    EXPECT_TRUE(mesh->GetMeshMaterials().empty());

    // The simple mesh: unscaled 16-byte vertices and index triples in range.
    HavokSceneWriter s;
    // The triangle with index -1 is dropped and the one in range is kept.
    const ShapeRef simple = Convert(s, s.SimpleMesh({{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}}, {0, 1, 2, 0, 1, -1}));
    ASSERT_NE(simple, nullptr);
    EXPECT_EQ(simple->GetMeshTriangles().size(), 1u);
}

// Every count here is far larger than its data. Conversion must end quickly, either without a
// shape or with only what is really present.
TEST_F(HavokToJoltTest, CountsFromTheFileCannotWrapTheBoundChecks)
{
    // 2^28 vertices of 16 bytes are 2^32 bytes: zero in 32 bits, far past the bound in 64.
    HavokSceneWriter w;
    const int32_t simple = w.SimpleMesh({{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}}, {0, 1, 2});
    w.U32(simple + 20, 0x10000000u);
    // A zero index striding would repeat one triangle for any count: the part is skipped.
    HavokSceneWriter::MeshPart part;
    part.vertices = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}};
    part.indices = {0, 1, 2};
    part.indexStriding = 0;
    // With a striding of zero each step would stay within bounds, so a bound check alone would not
    // stop this count.
    part.triangleCount = 0x7FFFFFFF;
    const int32_t mesh = w.Mesh({part});
    // A list whose 64 children are the list itself: 64 to the sixteenth power conversions
    // without the budget that ends it.
    const int32_t list = w.Object("hkListShape", 32);
    const int32_t entries = w.Array(8 * 64);
    w.Pointer(list + 16, entries);
    // The list's count at +20 matches the 64 entries of 8 bytes that the pointer at +16 leads to,
    // so nothing is out of bounds and only the recursion is at fault.
    w.U32(list + 20, 64);
    for (int32_t i = 0; i < 64; ++i)
        w.Pointer(entries + 8 * i, list);
    // A body count far past the bodies the array holds.
    HavokSceneWriter::BodyDesc d;
    d.shape = w.Sphere(1.0f);
    w.Body(d);
    Convert(w, simple);
    EXPECT_EQ(HavokToJolt::ConvertShape(scene, simple, 0), nullptr);
    EXPECT_EQ(HavokToJolt::ConvertShape(scene, mesh, 0), nullptr);
    // No branch ever reaches a real shape, so the list ends up empty and gives none.
    EXPECT_EQ(HavokToJolt::ConvertShape(scene, list, 0), nullptr);
    blob = w.Write();
    const int32_t count = 0x7FFFFFFF;
    // The file header takes 64 bytes and each section header 48, so this reads the data section's
    // start at +20 of the second section header. Only the two low bytes are read, which is enough
    // while the start lies below 65536.
    const uint32_t dataStart = uint32_t(blob[64 + 48 + 20]) | uint32_t(blob[64 + 48 + 21]) << 8;
    std::memcpy(blob.data() + dataStart + 12, &count, 4);
    // Parsed again because the count was patched into blob after the scene was last read.
    ASSERT_TRUE(scene.Parse(blob.data(), uint32_t(blob.size())));
    std::vector<FactoryBody> bodies;
    HavokToJolt::ConvertBodies(scene, bodies);
    EXPECT_EQ(bodies.size(), 1u);
}

// Material ids are looked up per storage but merged across the mesh, so an id that two storages
// share takes one slot.
TEST_F(HavokToJoltTest, StorageMeshesShareOneMaterialPerSurfaceId)
{
    HavokSceneWriter w;
    HavokSceneWriter::Storage a;
    a.vertices = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {1, 0, 1, 0}};
    a.indices16 = {0, 1, 2, 1, 3, 2};
    a.materialIds = {5, 200};
    // Values index materialIds, not the surface table: the first triangle has id 200 and the
    // second id 5.
    a.triangleMaterials = {1, 0};
    HavokSceneWriter::Storage b;
    b.vertices = a.vertices;
    // Vertex 7 lies past the four vertices, so the second triangle is dropped and the mesh has 2 +
    // 1 = 3.
    b.indices32 = {0, 1, 2, 0, 1, 7};
    b.materialIds = {5};
    b.triangleMaterials = {0};
    const ShapeRef mesh = Convert(w, w.StorageMesh({a, b}));
    ASSERT_NE(mesh, nullptr);
    const auto& materials = mesh->GetMeshMaterials();
    ASSERT_EQ(materials.size(), 2u);
    EXPECT_EQ(materials[0], SurfaceMaterialTable::Get(5));
    // Id 200 falls back to entry 47 in a mesh, whereas the capsule test expects no material for
    // the same id.
    EXPECT_EQ(materials[1], SurfaceMaterialTable::Get(47));
    const std::vector<MeshTriangle> t = mesh->GetMeshTriangles();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].material, 1u);
    EXPECT_EQ(t[1].material, 0u);
    EXPECT_EQ(t[2].index[0], 4u); // the second storage's vertices follow the first's
    EXPECT_EQ(t[2].material, 0u);
}

// Bodies come out in the order they were written, minus those without a shape, so the indices
// below follow the calls to Body.
TEST_F(HavokToJoltTest, BodiesTakeMotionMassRegionAndSurface)
{
    HavokSceneWriter w;
    const int32_t box = w.Box({1, 1, 1, 0}, 0.05f);
    HavokSceneWriter::BodyDesc d;
    d.shape = box;
    // The x axis maps to -z and the z axis to +x, a quarter turn about y. Its quaternion has a y
    // of sin(45 degrees), the square root of 0.5.
    d.columns[0] = {0, 0, -1, 0}, d.columns[2] = {1, 0, 0, 0};
    d.position = {1, 2, 3, 0};
    d.region = 4;
    d.friction = 0.7f;
    d.restitution = 0.1f;
    // Mass is 1 / inverse mass: 1e-5 gives 100000, while 100 would give 0.01 and is raised to 0.1.
    // An inverse mass of zero gives mass 0, yet the body is not marked fixed; the motion class
    // decides that.
    for (float inverseMass : {0.0f, 100.0f, 1e-5f}) {
        d.inverseMass = inverseMass;
        w.Body(d);
    }
    d.motionClass = "hkFixedRigidMotion";
    w.Body(d);
    HavokSceneWriter::BodyDesc loose;
    // The tree wrapper is removed and only leaves its mark in the body's tree flag, so the shape
    // is the hull itself.
    loose.shape = w.Tree(w.ConvexVertices({{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 1, 1, 0}}));
    loose.motionClass.clear();
    w.Body(loose);
    w.Body(HavokSceneWriter::BodyDesc{}); // no shape: dropped
    const int32_t a = w.Body(d);
    const int32_t b = w.Body(loose);
    w.Constraint(a, a, 250.0f);
    w.Constraint(a, b); // b has no region: no link
    const std::vector<FactoryBody> bodies = Bodies(w);
    // Three masses, the fixed body, the tree body, then a and b: seven, with the shapeless one
    // dropped.
    ASSERT_EQ(bodies.size(), 7u);
    const float masses[] = {0.0f, 0.1f, 100000.0f};
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(bodies[size_t(i)].mass, masses[i]) << i;
    const FactoryBody& first = bodies[0];
    EXPECT_FLOAT_EQ(first.position.z, 3.0f);
    EXPECT_NEAR(std::fabs(first.rotation.y), std::sqrt(0.5f), 1e-5f); // a quarter turn about y
    EXPECT_EQ(first.regionIndex, 4);
    EXPECT_FLOAT_EQ(first.friction, 0.7f);
    EXPECT_FLOAT_EQ(first.restitution, 0.1f);
    // The primitive keeps a box's dimensions so that RescaleBodyShape can rebuild it. A hull has
    // none and reports kNone.
    EXPECT_EQ(first.primitive.kind, ShapePrimitive::kBox);
    EXPECT_EQ(first.fixed, 0);
    EXPECT_EQ(bodies[3].fixed, 1);
    const FactoryBody& tree = bodies[4];
    EXPECT_EQ(tree.tree, 1);
    EXPECT_EQ(tree.shape->GetSubType(), EShapeSubType::ConvexHull);
    EXPECT_EQ(tree.regionIndex, -1);
    EXPECT_FLOAT_EQ(tree.position.x, 0.0f); // no motion: the origin
    EXPECT_FLOAT_EQ(tree.rotation.w, 1.0f);
    EXPECT_EQ(tree.primitive.kind, ShapePrimitive::kNone);

    std::vector<FactoryConstraintLink> links;
    // Reads the scene left by Bodies. A link names regions, not bodies, so both ends need one.
    HavokToJolt::ConvertConstraints(scene, links);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].regionA, 4);
    EXPECT_EQ(links[0].breakable, 1);
    EXPECT_FLOAT_EQ(links[0].threshold, 250.0f);
}

TEST_F(HavokToJoltTest, ObjectsReachingPastTheBlobAreNotConverted)
{
    HavokSceneWriter w;
    const int32_t box = w.Box({1, 1, 1, 0}, 0.05f);
    blob = w.Write();
    // Only the first 20 bytes of the box lie in the blob: its half extents do not.
    const uint32_t dataStart = uint32_t(blob[64 + 48 + 20]) | uint32_t(blob[64 + 48 + 21]) << 8;
    // Object offsets count from the data section's start, so the cut falls at that start plus the
    // box's offset plus 20.
    std::vector<uint8_t> cut(blob.begin(), blob.begin() + ptrdiff_t(dataStart) + box + 20);
    HavokScene shortScene;
    // Parsing accepts the shortened scene, so it is the conversion that has to notice the missing
    // bytes.
    ASSERT_TRUE(shortScene.Parse(cut.data(), uint32_t(cut.size())));
    EXPECT_EQ(HavokToJolt::ConvertShape(shortScene, box, 0), nullptr);
    ASSERT_TRUE(scene.Parse(blob.data(), uint32_t(blob.size())));
    // The same offset converts from the whole blob, which ties the null above to the cut alone.
    EXPECT_NE(HavokToJolt::ConvertShape(scene, box, 0), nullptr);
}

// The new shape is returned and body.shape stays the box built here throughout, which is why the
// fallback checks can compare against it.
TEST_F(HavokToJoltTest, RescalingRebuildsPrimitivesAndKeepsOtherShapes)
{
    FactoryBody body;
    body.primitive.kind = ShapePrimitive::kBox;
    body.primitive.halfExtent = {1, 2, 3, 0};
    body.primitive.radius = 0.05f;
    body.shape = HavokToJolt::MakeBox(body.primitive.halfExtent, 0.05f, nullptr);
    // Each half extent takes its own factor: 1 x 3, 2 x 1 and 3 x 2 give (3, 2, 6). The radius is
    // not scaled.
    const ShapeRef box = HavokToJolt::RescaleBodyShape(body, {3, 1, 2, 0});
    EXPECT_FLOAT_EQ(box->GetBoxHalfExtent().x, 3.0f);
    EXPECT_FLOAT_EQ(box->GetBoxHalfExtent().z, 6.0f);
    EXPECT_FLOAT_EQ(box->GetConvexRadius(), 0.05f);

    body.primitive.kind = ShapePrimitive::kCapsule;
    body.primitive.endA = {0, -1, 0, 0}, body.primitive.endB = {0, 1, 0, 0};
    // The ends at -1 and 1 move to -3 and 3, a half height of 3, and the radius grows from 0.05 to
    // 0.1 with the x factor of 2.
    const ShapeRef capsule = HavokToJolt::RescaleBodyShape(body, {2, 3, 1, 0});
    EXPECT_FLOAT_EQ(capsule->GetChildren()[0].shape->GetHalfHeight(), 3.0f);
    EXPECT_FLOAT_EQ(capsule->GetChildren()[0].shape->GetRadius(), 0.1f);

    body.primitive.kind = ShapePrimitive::kSphere;
    body.primitive.radius = 1.0f;
    // A sphere follows the x factor alone, so the two factors of 9 have no effect.
    EXPECT_FLOAT_EQ(HavokToJolt::RescaleBodyShape(body, {0.5f, 9, 9, 0})->GetRadius(), 0.5f);
    // A rebuild that fails, or no primitive, gives the body's own shape.
    EXPECT_EQ(HavokToJolt::RescaleBodyShape(body, {0, 1, 1, 0}), body.shape);
    body.primitive.kind = ShapePrimitive::kNone;
    EXPECT_EQ(HavokToJolt::RescaleBodyShape(body, {2, 2, 2, 0}), body.shape);
}

} // namespace
