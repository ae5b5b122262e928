// The physics debug lines: mass markers, the vertex limit and the line material.
#include "physics/debug_lines.h"
#include "render/material.h"
#include "render/render_2dm.h"

#include <gtest/gtest.h>

namespace {

TEST(DebugLinesTest, AMassMarkerIsFifteenLinesAndTheListStopsAtItsLimit)
{
    DebugLines::Clear();
    DebugLines::AddMassMarker(Vec4{1, 2, 3, 1}, Vec4{1, 0, 0, 0}, Vec4{0, 1, 0, 0}, Vec4{0, 0, 1, 0}, 2.0f, 0xFF00FF00u);
    const auto& v = DebugLines::Vertices();
    ASSERT_EQ(v.size(), 30u);
    // The first axis from c - 2x to c + 2x, then the diamond of x and y at half length.
    EXPECT_FLOAT_EQ(v[0].x, -1.0f);
    EXPECT_FLOAT_EQ(v[1].x, 3.0f);
    EXPECT_FLOAT_EQ(v[5].z, 5.0f);
    EXPECT_FLOAT_EQ(v[6].x, 2.0f); // c + x
    EXPECT_FLOAT_EQ(v[7].y, 3.0f); // c + y
    EXPECT_FLOAT_EQ(v[9].x, 0.0f); // c - x
    EXPECT_EQ(v[29].colour, 0xFF00FF00u);
    // A line is added while fewer than 65535 vertices are held.
    DebugLines::Vertices().resize(DebugLines::kMaxVertices - 1);
    DebugLines::AddLine(Vec4{}, Vec4{1, 1, 1, 0}, 1);
    EXPECT_EQ(DebugLines::Vertices().size(), DebugLines::kMaxVertices + 1);
    DebugLines::AddLine(Vec4{}, Vec4{1, 1, 1, 0}, 1);
    EXPECT_EQ(DebugLines::Vertices().size(), DebugLines::kMaxVertices + 1);
    DebugLines::Clear();
}

TEST(DebugLinesTest, TheLineMaterialIsMadeOnceFromItsKey)
{
    Material* m = GetDebugLineMaterial();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetDebugLineMaterial(), m);
    EXPECT_EQ(Render2DM::CreateKeyedMaterial(0x0D7B9F2A4C61E305ull), m);
    EXPECT_NE(Render2DM::CreateKeyedMaterial(1), m);
    EXPECT_EQ(m->depthMode, 2);
    EXPECT_EQ(m->depthWriteMode, 2);
}

} // namespace
