// The layer tables, the combine quantisations, the asphalt normal rule and the wheel-sphere
// filter's classes.
#include "physics/physics_layers.h"
#include "physics/surface_materials.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Each row is one object layer and each character the layer it is tested against, with '1' for a
// collision. Row 0, for example, meets layers 1, 4 and 6 but not itself, and row 5 meets nothing.
TEST(PhysicsLayers, PairTableIsSymmetricAndLayersPastItMeetNothing)
{
    const char* rows[Layers::kCount] = {"0100101", "1111101", "0100101", "0100101", "1111100", "0000000", "1111000"};
    const KRVObjectLayerPairFilter pairs;
    for (ObjectLayer a = 0; a < Layers::kCount; ++a)
        for (ObjectLayer b = 0; b < Layers::kCount; ++b) {
            EXPECT_EQ(pairs.ShouldCollide(a, b), rows[a][b] == '1') << a << " " << b;
            EXPECT_EQ(pairs.ShouldCollide(a, b), pairs.ShouldCollide(b, a));
        }
    // Layer 7 and beyond would index past the table: they meet nothing, not even layer 1.
    for (ObjectLayer far : {ObjectLayer(7), ObjectLayer(8), ObjectLayer(0xFFFF)}) {
        // The layer past the table is tried on both sides, since either argument could be used as
        // an index.
        EXPECT_FALSE(pairs.ShouldCollide(far, Layers::kMoving));
        EXPECT_FALSE(pairs.ShouldCollide(Layers::kVehicle, far));
    }
}

TEST(PhysicsLayers, BroadPhaseLayersAndTheirFilter)
{
    const KRVBPLayerInterface layers;
    // Eight names for object layers 0 to 7: the last is one past the pair table and still gets a
    // broad-phase layer, MOVING.
    const char* expected[] = {"NON_MOVING", "MOVING", "SENSOR", "NON_MOVING", "MOVING", "NON_MOVING", "MOVING", "MOVING"};
    for (ObjectLayer l = 0; l < 8; ++l)
        EXPECT_STREQ(layers.GetBroadPhaseLayerName(layers.GetBroadPhaseLayer(l)), expected[l]) << l;
    EXPECT_STREQ(layers.GetBroadPhaseLayerName(BroadPhaseLayer{3}), "INVALID");
    EXPECT_EQ(layers.GetNumBroadPhaseLayers(), 3u);

    // Which broad-phase layers (NON_MOVING, MOVING, SENSOR) each object layer meets.
    const char* meets[Layers::kCount] = {"010", "111", "010", "010", "111", "000", "111"};
    // The strings follow from the pair table. Layer 0 meets 1, 4 and 6, which are all in MOVING,
    // giving "010". If the two disagreed, a pair the table allows could be dropped before it is
    // ever tested.
    const KRVObjectVsBroadPhaseLayerFilter filter;
    for (ObjectLayer l = 0; l < Layers::kCount; ++l)
        for (uint8_t b = 0; b < 3; ++b)
            EXPECT_EQ(filter.ShouldCollide(l, BroadPhaseLayer{b}), meets[l][b] == '1') << l << " " << int(b);
}

TEST(PhysicsLayers, CombinesQuantiseAndWrap)
{
    EXPECT_FLOAT_EQ(QuantiseFriction(0.5f, 0.5f), 0.5f);
    // The root of 0.3 is about 0.5477; times 256 that is 140.2, cut to 140. Restitution uses 128
    // steps, so the same inputs give 70.1, cut to 70.
    EXPECT_FLOAT_EQ(QuantiseFriction(1.0f, 0.3f), 140.0f / 256.0f);
    EXPECT_FLOAT_EQ(QuantiseRestitution(1.0f, 0.3f), 70.0f / 128.0f);
    // A root of 2 reaches 256/128: the 8-bit value wraps to 0, as stored values do.
    EXPECT_FLOAT_EQ(QuantiseRestitution(2.0f, 2.0f), 0.0f);
    // The root is 256, and 256 * 256 = 65536 is one more than 16 bits hold, so it comes back as 0.
    EXPECT_FLOAT_EQ(QuantiseFriction(256.0f, 256.0f), 0.0f);
}

TEST(PhysicsLayers, AsphaltNormalGoesHorizontalOnSteepFaces)
{
    // With y at 0.7 the face counts as steep: y is dropped and the rest is scaled to unit length,
    // 0.714 here, giving about (0.840, 0, 0.542).
    const Vec4 steep = AsphaltContactNormal(Vec4{0.6f, 0.7f, 0.387f, 0});
    const float len = std::sqrt(0.6f * 0.6f + 0.387f * 0.387f);
    EXPECT_NEAR(steep.x, 0.6f / len, 1e-6f);
    EXPECT_EQ(steep.y, 0.0f);
    EXPECT_NEAR(steep.z, 0.387f / len, 1e-6f);
    // A y of 2 is kept and the vector is only normalised.
    const Vec4 flat = AsphaltContactNormal(Vec4{0.0f, 2.0f, 0.0f, 0});
    EXPECT_FLOAT_EQ(flat.y, 1.0f);
    // The y as given is what counts, not the direction: 0.5 straight up is treated as steep, and
    // with no horizontal part left the result is the zero vector. Callers can't rely on a unit
    // length.
    const Vec4 none = AsphaltContactNormal(Vec4{0.0f, 0.5f, 0.0f, 0});
    EXPECT_EQ(Dot3(none, none), 0.0f);
}

TEST(PhysicsLayers, SurfaceTableClampsAndGroupFilterSeparatesSubGroups)
{
    EXPECT_EQ(SurfaceMaterialTable::Get(200), SurfaceMaterialTable::Get(47));
    EXPECT_EQ(SurfaceMaterialTable::IndexOf(SurfaceMaterialTable::Get(12)), 12u);
    // A material that is not in the table, or none at all, is reported as the last index, 47, the
    // same entry that large indices are clamped to.
    PhysicsMaterial foreign;
    EXPECT_EQ(SurfaceMaterialTable::IndexOf(&foreign), 47u);
    EXPECT_EQ(SurfaceMaterialTable::IndexOf(nullptr), 47u);
    const GroupFilterTable& groups = *GetSharedGroupFilter();
    // Bodies in the shared group meet only when their sub-group numbers are equal.
    EXPECT_TRUE(groups.IsCollisionEnabled(3, 3));
    EXPECT_FALSE(groups.IsCollisionEnabled(3, 4));
    EXPECT_EQ(GetSharedGroupFilter().get(), &groups);
}

// Wheel spheres in a small world: the filter sees real bodies and shapes.
class PhysicsWheelFilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hooks go in before Init and the shapes make their allocations.
        PhysicsSystem::InstallAllocationHooks();
        system.Init(64, 0, 64, 64, layers, objectVsBroadPhase, pairs);
        wheel = Shape::CreateSphere(0.3f);
        // The tag sits in the upper 32 bits of the shape's user data; it is what sets the wheel
        // apart from the plain box.
        wheel->SetUserData(uint64_t(kWheelShapeTag) << 32);
        plain = Shape::CreateBox(Vec4{1, 1, 1, 0});
    }
    // Bodies are created but not added to the world, which is enough because the filter is called
    // directly and nothing is stepped.
    BodyID Make(uint8_t tag, ObjectLayer layer, ShapeRef shape)
    {
        BodyCreationSettings s;
        s.shape = shape;
        s.userData = tag;
        s.objectLayer = layer;
        return system.CreateBody(s);
    }
    // Asks the filter with both bodies locked, the second inside the first's callback. A body
    // tested against itself is locked twice. The result starts as false, so a callback that didn't
    // run would read as no collision.
    bool Collide(BodyID a, const Shape* sa, BodyID b, const Shape* sb)
    {
        bool result = false;
        system.LockBody(a, [&](const Body& ba) {
            system.LockBody(b, [&](const Body& bb) { result = filter.ShouldCollide(ba, sa, {}, bb, sb, {}); });
        });
        return result;
    }

    // The three filters are handed to the system in Init. They are declared ahead of it, so they
    // are destroyed after it.
    KRVBPLayerInterface layers;
    KRVObjectVsBroadPhaseLayerFilter objectVsBroadPhase;
    KRVObjectLayerPairFilter pairs;
    PhysicsSystem system;
    ShapeRef wheel, plain;
    // Static because the filter's callback captures nothing. The value outlives a test, so a test
    // sets it before asking the filter.
    static inline BodyID activeChassis;
    WheelSphereFilter filter{[](BodyID id) { return id == activeChassis ? kWheelClassActive : kWheelClassInactive; }};
};

TEST_F(PhysicsWheelFilterTest, ActiveWheelsTouchTheWorldButNoChassis)
{
    const BodyID car = Make(BodyTags::kChassis, Layers::kVehicle, plain);
    const BodyID other = Make(BodyTags::kChassis, Layers::kVehicle, plain);
    const BodyID ghost = Make(BodyTags::kChassis, Layers::kGhostVehicle, plain);
    const BodyID ground = Make(0, Layers::kStatic, plain);
    const BodyID prop = Make(0, Layers::kMoving, plain);
    const BodyID strip = Make(BodyTags::kRoadGround, Layers::kRoadGround, plain);
    const BodyID mesh = Make(BodyTags::kMeshB, Layers::kStatic, plain);
    activeChassis = car;
    const Shape* w = wheel.get();
    const Shape* p = plain.get();
    EXPECT_TRUE(Collide(car, w, ground, p));
    EXPECT_TRUE(Collide(car, w, prop, p));
    // The wheel is the second shape here: the filter has to recognise it on either side.
    EXPECT_TRUE(Collide(mesh, p, car, w));
    EXPECT_TRUE(Collide(car, w, car, w));
    EXPECT_FALSE(Collide(car, w, other, p));
    EXPECT_FALSE(Collide(car, w, ghost, p));
    // The strip is refused although the ground and the mesh are accepted.
    EXPECT_FALSE(Collide(car, w, strip, p));
    // The wheels of a body in no active slot never collide; plain shapes always do.
    EXPECT_FALSE(Collide(other, w, ground, p));
    EXPECT_TRUE(Collide(other, p, ghost, p));
}

} // namespace
