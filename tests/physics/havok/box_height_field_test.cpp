// The box-against-height-field contact generator: eight corner spheres against the terrain
// triangles below them, within -0.4 < d < 0.1 of the surface.
#include "physics/havok/havok_container.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct RecordingCollector : CollideShapeCollector {
    void AddHit(const CollideShapeResult& hit) override { hits.push_back(hit); }
    std::vector<CollideShapeResult> hits;
};

// A 4 x 4 flat field at height 0, spacing 1, its origin at (10, 0, 20).
ShapeRef FlatField(std::vector<float> samples = std::vector<float>(16, 0.0f))
{
    return Shape::CreateHeightField(samples, 4, Vec4{}, Vec4{1, 1, 1, 0});
}

Matrix44 At(float x, float y, float z)
{
    Matrix44 m;
    m.row[3] = Vec4{x, y, z, 1};
    return m;
}

std::vector<CollideShapeResult> Collide(const Shape& box, const Shape& field, float x, float y, float z)
{
    RecordingCollector collector;
    CollideBoxVsHeightField(box, field, At(x + 10.0f, y, z + 20.0f), At(10.0f, 0.0f, 20.0f), collector);
    return collector.hits;
}

TEST(BoxVsHeightField, CornerSpheresTouchWithinTheBand)
{
    // Half extent 0.5, radius 0.05: the bottom corner spheres' centres lie 0.45 below the
    // box centre, so d = y - 0.5.
    const ShapeRef box = Shape::CreateBox(Vec4{0.5f, 0.5f, 0.5f, 0}, 0.05f);
    const ShapeRef field = FlatField();
    struct Case {
        float d;
        size_t hits;
    };
    for (const Case& c : {Case{0.05f, 4}, Case{0.1f, 0}, Case{-0.4f, 0}, Case{-0.3f, 4}, Case{0.0999f, 4}}) {
        const std::vector<CollideShapeResult> hits = Collide(*box, *field, 1.5f, 0.5f + c.d, 1.5f);
        ASSERT_EQ(hits.size(), c.hits) << c.d;
        for (const CollideShapeResult& hit : hits) {
            EXPECT_NEAR(hit.penetrationDepth, -c.d, 1e-5f);
            EXPECT_NEAR(hit.penetrationAxis.y, -1.0f, 1e-6f);
            EXPECT_NEAR(hit.contactPointOn1.y, c.d, 1e-5f); // corner centre less the radius
            EXPECT_NEAR(hit.contactPointOn2.y, 0.0f, 1e-5f);
            EXPECT_NE(hit.subShapeID2.GetTriangle(), SubShapeID::kNoTriangle);
        }
    }
}

TEST(BoxVsHeightField, HolesFieldEdgesAndTheLastRowGiveNoContact)
{
    const ShapeRef box = Shape::CreateBox(Vec4{0.5f, 0.5f, 0.5f, 0}, 0.05f);
    std::vector<float> samples(16, 0.0f);
    samples[1 * 4 + 1] = cNoCollisionValue; // sample (1, 1): every triangle around it is gone
    const ShapeRef holey = FlatField(samples);
    // Corners at x, z = 0.55 and 1.45: all four bottom corners touch cells next to the hole.
    EXPECT_TRUE(Collide(*box, *holey, 1.0f, 0.55f, 1.0f).empty());
    // Beyond the field (the last cells end at 3) and before it.
    const ShapeRef field = FlatField();
    EXPECT_TRUE(Collide(*box, *field, 3.5f, 0.55f, 1.5f).empty());
    EXPECT_TRUE(Collide(*box, *field, -0.6f, 0.55f, 1.5f).empty());
    // Straddling the last sample: only the two corners inside the field touch.
    EXPECT_EQ(Collide(*box, *field, 2.9f, 0.55f, 1.5f).size(), 2u);
}

TEST(BoxVsHeightField, SlopesGiveTheTriangleNormalAndATurnedBoxUsesItsCorners)
{
    // Height = x: a 45-degree slope rising along x.
    std::vector<float> samples(16);
    for (int z = 0; z < 4; ++z)
        for (int x = 0; x < 4; ++x)
            samples[size_t(z * 4 + x)] = float(x);
    const ShapeRef slope = FlatField(samples);
    const ShapeRef box = Shape::CreateBox(Vec4{0.2f, 0.2f, 0.2f, 0}, 0.05f);
    // The -x bottom corner at (1.35, ., 1.35): surface 1.35, the corner sphere 0.02 above it.
    RecordingCollector collector;
    CollideBoxVsHeightField(*box, *slope, At(11.5f, 1.35f + 0.15f + 0.05f + 0.02f, 21.5f), At(10, 0, 20), collector);
    ASSERT_FALSE(collector.hits.empty());
    const float s = std::sqrt(0.5f);
    for (const CollideShapeResult& hit : collector.hits) {
        EXPECT_NEAR(hit.penetrationAxis.x, s, 1e-5f);
        EXPECT_NEAR(hit.penetrationAxis.y, -s, 1e-5f);
    }
    EXPECT_NEAR(collector.hits[0].penetrationDepth, -0.02f, 1e-4f);

    // A collector that wants no more hits ends the routine at the first.
    struct FirstOnly : RecordingCollector {
        void AddHit(const CollideShapeResult& hit) override
        {
            RecordingCollector::AddHit(hit);
            earlyOutFraction = -FLT_MAX;
        }
    } first;
    const ShapeRef flat = FlatField();
    const ShapeRef cube = Shape::CreateBox(Vec4{0.5f, 0.5f, 0.5f, 0}, 0.05f);
    CollideBoxVsHeightField(*cube, *flat, At(11.5f, 0.55f, 21.5f), At(10, 0, 20), first);
    EXPECT_EQ(first.hits.size(), 1u);
    // Shapes of other kinds are not this routine's.
    RecordingCollector none;
    CollideBoxVsHeightField(*flat, *cube, At(11.5f, 0.55f, 21.5f), At(10, 0, 20), none);
    EXPECT_TRUE(none.hits.empty());
}

} // namespace
