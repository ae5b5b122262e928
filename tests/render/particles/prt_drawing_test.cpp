// Drawing of particle-system images into a real draw list on the recording geometry device:
// visibility and the fill budget, sorting, colours and corner shading, materials, and the
// texture-coordinate transform.
#include "render/particles/prt_view.h"

#include "particle_draw_reader.h"
#include "support/fake_geometry_device.h"
#include "support/prt_writer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

alignas(16) uint8_t gPrtDrawMaterialBytes[512];

Material* PrtDrawFindMaterial(uint64_t hashcode)
{
    return hashcode == 0x42 ? reinterpret_cast<Material*>(gPrtDrawMaterialBytes) : nullptr;
}

// An opened image of n particles with one group and one render record; particles are put in
// place by hand.
struct PrtDrawImage {
    testsupport::PrtLayout layout;
    std::vector<uint8_t> bytes;
    PrtView view;
    DrawList list;
    PrtDrawContext context;

    explicit PrtDrawImage(uint32_t n, const testsupport::PrtBytes& record = testsupport::DefaultPrtRecord())
    {
        testsupport::PrtSpec spec = testsupport::SimplePrtSpec(int32_t(n), 0, 1, 0x42);
        spec.records[0] = record;
        bytes = testsupport::WritePrt(spec, &layout);
        EXPECT_TRUE(view.Open(bytes.data(), uint32_t(bytes.size())));
        view.SetF32(layout.groups + prt::kGRadius, 1.0f);
        // Looking down -z; w = -z in view space.
        context.projection.row[2].w = -1.0f;
        context.projection.row[3].w = 0.0f;
        context.cameraRight = {1, 0, 0, 0};
        context.cameraUp = {0, 1, 0, 0};
        context.list = &list;
        context.findMaterial = PrtDrawFindMaterial;
    }
    ~PrtDrawImage()
    {
        if (list.IsCreated())
            list.Destroy();
    }
    uint32_t Particle(uint32_t i) const { return layout.particles + i * prt::kParticleSize; }
    void Place(uint32_t i, float z, float size, float age = 0.5f)
    {
        const uint32_t p = Particle(i);
        view.SetU8(p + prt::kPSlot, prt::kSlotUsed);
        view.SetU8(p + prt::kPLife, prt::kLifeAlive);
        view.SetU8(p + prt::kPSizeByte, 255);
        view.SetF32(p + prt::kPSize, size);
        view.SetF32(p + prt::kPAge, age);
        view.SetF32(p + prt::kPLifetime, 1.0f);
        view.SetU32(p + prt::kPColourA, 0xFFFFFFFFu);
        view.SetU32(p + prt::kPColourB, 0xFFFFFFFFu);
        view.SetV4(layout.positions + i * 16, Vec4{float(i), 0, z, 0});
    }
    uint32_t Draw()
    {
        if (list.IsCreated())
            list.Reset();
        view.Draw(context);
        return list.IsCreated() ? list.GetNumPrimitives() : 0;
    }
};

} // namespace

TEST(PrtDrawing, FillBudgetCapsTheScreenCoverage)
{
    testsupport::FakeGeometryDevice device;
    testsupport::PrtBytes record = testsupport::DefaultPrtRecord();
    record.U8(prt::kRDrawFlags, prt::kDrawFillBudget).U8(prt::kRFillBudget, 35);
    PrtDrawImage image(50, record);
    // Opening cleared the record's draw bytes; the type writes them afterwards.
    image.view.WriteTableBytes(true, 0, 35);
    for (uint32_t i = 0; i < 50; ++i)
        image.Place(i, -1.0f, 100.0f); // each covers the screen
    EXPECT_EQ(image.Draw(), 35u);
    EXPECT_EQ(image.view.U8(image.Particle(34) + prt::kPVisible), 1);
    EXPECT_EQ(image.view.U8(image.Particle(35) + prt::kPVisible), 0);
    EXPECT_EQ(image.list.GetName(), "ParticleRList");
    EXPECT_EQ(image.list.GetVertexCapacity(), 8192u);

    // Behind the camera: invisible with the budget on, drawn with it off.
    PrtDrawImage behind(1, record);
    behind.view.WriteTableBytes(true, 0, 35);
    behind.Place(0, 5.0f, 1.0f);
    EXPECT_EQ(behind.Draw(), 0u);
    behind.view.WriteTableBytes(true, 0, 0);
    behind.view.SetU8(behind.layout.records + prt::kRDrawFlags, 0);
    EXPECT_EQ(behind.Draw(), 1u);
}

TEST(PrtDrawing, QuadCornersColoursAndCornerShading)
{
    testsupport::FakeGeometryDevice device;
    testsupport::PrtBytes record = testsupport::DefaultPrtRecord();
    record.U8(prt::kRCorners + 2, 0x80).U8(prt::kRCorners + 3, 0x80).F32(prt::kRWidth, 2.0f);
    PrtDrawImage image(1, record);
    image.Place(0, -3.0f, 1.0f);
    ASSERT_EQ(image.Draw(), 1u);
    const std::vector<ParticleDrawnVertex> v = ReadParticlePrimitive(image.list, 0);
    ASSERT_EQ(v.size(), 4u);
    // 255 x 255 x 255 through the byte arithmetic: 253 per channel.
    EXPECT_EQ(v[1].colour, 0xFCFCFCFCu);
    EXPECT_EQ(v[3].colour, 0xFCFCFCFCu);
    EXPECT_EQ(v[0].colour, 0x7E7E7E7Eu);
    EXPECT_EQ(v[2].colour, 0x7E7E7E7Eu);
    // P - R + U, P - R - U, P + R + U, P + R - U with R = 0.5 x size x width, U = 0.5 x size.
    EXPECT_FLOAT_EQ(v[0].x, -1.0f);
    EXPECT_FLOAT_EQ(v[0].y, 0.5f);
    EXPECT_FLOAT_EQ(v[1].y, -0.5f);
    EXPECT_FLOAT_EQ(v[2].x, 1.0f);
    EXPECT_FLOAT_EQ(v[3].z, -3.0f);
    EXPECT_EQ(v[1].v, 1.0f);
    EXPECT_EQ(v[2].u, 1.0f);
}

TEST(PrtDrawing, AlphaCutOffKindsAndMaterials)
{
    testsupport::FakeGeometryDevice device;
    PrtDrawImage image(2);
    image.Place(0, -3.0f, 1.0f);
    image.Place(1, -3.0f, 1.0f);
    image.view.SetU32(prt::kHeaderStart + prt::kHColour, 0x00FFFFFFu); // emitter alpha 0
    EXPECT_EQ(image.Draw(), 2u); // cut-off 0: drawn fully transparent
    EXPECT_EQ(ReadParticlePrimitive(image.list, 0)[0].colour >> 24, 0u);
    image.view.WriteTableBytes(true, 1, 0);
    EXPECT_EQ(image.Draw(), 0u);

    image.view.SetU32(prt::kHeaderStart + prt::kHColour, 0xFFFFFFFFu);
    image.view.SetU8(image.layout.records + prt::kRKind, 2);
    EXPECT_EQ(image.Draw(), 0u);
    image.view.SetU8(image.layout.records + prt::kRKind, 3);
    EXPECT_EQ(image.Draw(), 2u);
    // A material index whose entry would lie past the image finds nothing.
    image.view.SetU32(image.layout.records + prt::kRMaterial, 1);
    EXPECT_EQ(image.Draw(), 0u);
    image.view.SetU32(image.layout.records + prt::kRMaterial, 0x10000000u);
    EXPECT_EQ(image.Draw(), 0u);
    image.view.SetU32(image.layout.records + prt::kRMaterial, 0);
    image.view.SetF32(image.layout.groups + prt::kGRadius, -1.0f);
    EXPECT_EQ(image.Draw(), 0u);
}

TEST(PrtDrawing, AgeSortingOrdersTheQuads)
{
    testsupport::FakeGeometryDevice device;
    PrtDrawImage image(3);
    const float ages[] = {0.5f, 0.1f, 0.9f};
    for (uint32_t i = 0; i < 3; ++i)
        image.Place(i, -3.0f, 1.0f, ages[i]);
    const struct {
        uint8_t flags;
        std::vector<float> firstX;
    } cases[] = {{0x01, {1, 0, 2}}, {0x02, {2, 0, 1}}, {0x00, {0, 1, 2}}, {0x04, {}}};
    for (const auto& c : cases) {
        image.view.SetU8(image.layout.records + prt::kRDrawFlags, c.flags);
        ASSERT_EQ(image.Draw(), c.firstX.size()) << int(c.flags);
        for (uint32_t q = 0; q < c.firstX.size(); ++q)
            EXPECT_FLOAT_EQ(ReadParticlePrimitive(image.list, q)[0].x + 0.5f, c.firstX[q]) << int(c.flags);
    }
}

TEST(PrtDrawing, TextureCoordinateTransforms)
{
    testsupport::FakeGeometryDevice device;
    testsupport::PrtBytes record = testsupport::DefaultPrtRecord();
    record.U16(prt::kRTexFlags, 0x0041).U16(prt::kRFrames, 16).U16(prt::kRFrames + 2, 4).U16(prt::kRFrames + 4, 4);
    PrtDrawImage image(1, record);
    image.Place(0, -3.0f, 1.0f, 0.99f);
    const uint32_t p = image.Particle(0);
    const Vec4 right{1, 0, 0, 0}, up{0, 1, 0, 0};
    for (float age : {0.99f, 1.2f}) {
        image.view.SetF32(p + prt::kPAge, age);
        const PrtTexTransform x = ComputeTexCoordTransform(image.view, image.layout.records, p, Vec4{}, right, up);
        EXPECT_FLOAT_EQ(x.a, 0.25f);
        EXPECT_FLOAT_EQ(x.e, 0.75f) << age; // column 3
        EXPECT_FLOAT_EQ(x.f, 0.75f) << age; // row 3
    }
    image.view.SetF32(p + prt::kPAge, 0.99f);
    ASSERT_EQ(image.Draw(), 1u);
    EXPECT_FLOAT_EQ(ReadParticlePrimitive(image.list, 0)[3].u, 1.0f);

    // Rotation: base 0, spin pi, half its life: a quarter turn about the centre.
    image.view.SetU16(image.layout.records + prt::kRTexFlags, 0x0021);
    image.view.SetF32(image.layout.records + prt::kRSpin, 3.14159265f);
    image.view.SetF32(p + prt::kPAge, 0.5f);
    const PrtTexTransform r = ComputeTexCoordTransform(image.view, image.layout.records, p, Vec4{}, right, up);
    EXPECT_NEAR(r.a, 0.0f, 1e-6f);
    EXPECT_NEAR(r.b, 1.0f, 1e-6f);
    EXPECT_NEAR(r.e, 1.0f, 1e-6f);
    EXPECT_NEAR(r.f, 0.0f, 1e-6f);

    // Mirror U by seed bit 6; looped sheets wrap by the frame rate.
    image.view.SetU16(image.layout.records + prt::kRTexFlags, 0x0002);
    image.view.SetU32(p + prt::kPSeed, 0x40);
    const PrtTexTransform m = ComputeTexCoordTransform(image.view, image.layout.records, p, Vec4{}, right, up);
    EXPECT_EQ(m.a, -1.0f);
    EXPECT_EQ(m.e, 1.0f);
    image.view.SetU16(image.layout.records + prt::kRTexFlags, 0x00C0);
    image.view.SetI32(image.layout.records + prt::kRFrameRate, 10);
    image.view.SetF32(p + prt::kPAge, 1.75f); // 17 ticks: frame 1
    const PrtTexTransform l = ComputeTexCoordTransform(image.view, image.layout.records, p, Vec4{}, right, up);
    EXPECT_FLOAT_EQ(l.e, 0.25f);
    EXPECT_FLOAT_EQ(l.f, 0.0f);
}
