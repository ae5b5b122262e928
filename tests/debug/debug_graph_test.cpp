/*
 * Feeds points to debug graphs and checks what the curves store, which ranges they take and what
 * Draw sends out. Shapes are read back from the RecordingDrawList handed to Init, while names and
 * range labels are read from the queue of the global gTextRenderer. Init builds the curves, so it
 * comes before any name, colour or point is set, and Draw comes last with the current x. Recorded
 * shape coordinates run from 0 to 1, with y growing downwards.
 */
#include "debug/debug_graph.h"
#include "render/text_renderer.h"
#include "support/recording_draw_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct DebugGraphTest : ::testing::Test {
    void SetUp() override { gTextRenderer.ReleaseQueue(); }
    void TearDown() override { gTextRenderer.ReleaseQueue(); }
    testsupport::RecordingDrawList list;
};

std::vector<float> GraphStoredXs(const DebugCurve& curve)
{
    std::vector<float> xs;
    // Walks the ring from the oldest point to the newest. The index wraps at the capacity, so
    // readIndex 2 with three points in four slots visits 2, 3 and 0. The loop ends on n, not on i,
    // and an empty curve never reaches the modulo.
    for (int32_t i = curve.readIndex, n = 0; n < curve.count; i = (i + 1) % curve.capacity, ++n)
        xs.push_back(curve.points[size_t(i)].x);
    return xs;
}

} // namespace

TEST_F(DebugGraphTest, ACurveOfCapacityFourKeepsThreePointsAndRefusesEarlierXs)
{
    DebugGraph graph;
    ASSERT_TRUE(graph.Init(1, &list, 0, 1, 4, 10));
    DebugCurve& curve = graph.curves[0];
    for (float x : {1.0f, 2.0f, 3.0f})
        curve.AddPoint(x, x);
    EXPECT_EQ(curve.count, 3);
    curve.AddPoint(4, 4);
    // The ring holds one point fewer than its capacity, so the fourth point pushes out x = 1
    // instead of raising the count to 4.
    EXPECT_EQ(GraphStoredXs(curve), (std::vector<float>{2, 3, 4}));
    // An earlier x is refused but still becomes the last x.
    curve.AddPoint(2.5f, 9);
    EXPECT_EQ(GraphStoredXs(curve), (std::vector<float>{2, 3, 4}));
    EXPECT_FLOAT_EQ(curve.lastX, 2.5f);
    // The same x as the newest is kept.
    curve.AddPoint(4, 5);
    // The ring is full again, so the point with x = 2 makes room and two points share x = 4.
    EXPECT_EQ(GraphStoredXs(curve), (std::vector<float>{3, 4, 4}));
}

TEST_F(DebugGraphTest, InitResetsCurvesAndRefusesNoCapacity)
{
    DebugGraph graph;
    ASSERT_TRUE(graph.Init(2, &list, -2, 3, 8, 5));
    graph.curves[1].AddPoint(1, 1);
    graph.curves[1].SetName("0123456789012345678901234567890123456789");
    // The 40 characters given are cut to the first 31.
    EXPECT_EQ(std::string(graph.curves[1].name), "0123456789012345678901234567890");
    // A second Init on a used graph must leave nothing of the first: curve 1 had a point, a name
    // and the range -2 to 3.
    ASSERT_TRUE(graph.Init(3, &list, 0, 1, 4, 2));
    ASSERT_EQ(graph.curves.size(), 3u);
    for (const DebugCurve& curve : graph.curves) {
        EXPECT_EQ(curve.count, 0);
        EXPECT_EQ(curve.capacity, 4);
        EXPECT_STREQ(curve.name, "NONAME");
        EXPECT_EQ(curve.colour[0], 255);
        EXPECT_EQ(curve.colour[1], 0);
        EXPECT_FLOAT_EQ(curve.lastRefresh, -1.0f);
        EXPECT_TRUE(curve.visible);
        EXPECT_FALSE(curve.autoRange);
    }
    // A refused Init also drops the three curves of the call before it, so no old curve remains to
    // be drawn.
    EXPECT_FALSE(graph.Init(3, &list, 0, 1, 0, 2));
    EXPECT_TRUE(graph.curves.empty());
    // A negative capacity acts as none.
    EXPECT_FALSE(graph.Init(2, &list, 0, 1, -5, 2));
    EXPECT_TRUE(graph.curves.empty());
    // No curves with room for points is an empty graph, not a failure.
    EXPECT_TRUE(graph.Init(0, &list, 0, 1, 4, 2));
    EXPECT_TRUE(graph.curves.empty());
}

TEST_F(DebugGraphTest, AutoRangeOfAConstantSeriesSpansATenth)
{
    DebugGraph graph;
    ASSERT_TRUE(graph.Init(1, &list, 0, 1, 16, 10));
    graph.SetAutoRange(true);
    DebugCurve& curve = graph.curves[0];
    for (float x : {0.0f, 1.0f, 2.0f})
        curve.AddPoint(x, 7.0f);
    EXPECT_FLOAT_EQ(curve.min, 7.0f);
    // The padding is a fixed 0.1 and not a tenth of the value, which would give 7.7. It keeps the
    // span of a constant series above zero.
    EXPECT_FLOAT_EQ(curve.max, 7.1f);
    curve.AddPoint(3, 9);
    // Once the values differ the padding is gone: the largest value, 9, is the upper end itself.
    EXPECT_FLOAT_EQ(curve.max, 9.0f);
    graph.SetAutoRange(false);
    EXPECT_FALSE(curve.autoRange);
}

TEST_F(DebugGraphTest, CommonRangeCoversEveryVisibleCurve)
{
    DebugGraph graph;
    ASSERT_TRUE(graph.Init(2, &list, 0, 1, 8, 10));
    graph.commonRange = true;
    graph.curves[0].AddPoint(0, 0);
    graph.curves[0].AddPoint(1, 1);
    graph.curves[1].AddPoint(0, 5);
    graph.curves[1].AddPoint(1, 10);
    graph.Draw(1);
    for (const DebugCurve& curve : graph.curves) {
        EXPECT_FLOAT_EQ(curve.min, 0.0f);
        // The curves span 0 to 1 and 5 to 10, and both receive the union, 0 to 10, in place of the
        // 0 to 1 given to Init.
        EXPECT_FLOAT_EQ(curve.max, 10.0f);
        // The common range writes min and max without switching on the curves' own auto range.
        EXPECT_FALSE(curve.autoRange);
    }
    // A constant curve adds its value, not its own tenth of padding.
    ASSERT_TRUE(graph.Init(2, &list, 0, 1, 8, 10));
    graph.commonRange = true;
    graph.curves[0].AddPoint(0, 0);
    graph.curves[0].AddPoint(1, 1);
    graph.curves[1].AddPoint(0, 5);
    graph.Draw(1);
    EXPECT_FLOAT_EQ(graph.curves[0].min, 0.0f);
    // With its own padding the constant curve would reach 5.1 and pull the shared maximum up with
    // it.
    EXPECT_FLOAT_EQ(graph.curves[0].max, 5.0f);
}

TEST_F(DebugGraphTest, ZeroLineOnlyWhenTheRangeHoldsZero)
{
    struct Case {
        float min, max;
        bool zeroLine;
    };
    for (const Case& c : {Case{-1, 1, true}, Case{2, 5, false}}) {
        // A new recorder for each case, because the number of recorded shapes is what tells
        // whether the zero line was drawn.
        testsupport::RecordingDrawList recorder;
        DebugGraph graph;
        graph.showNames = graph.showRangeLabels = false;
        ASSERT_TRUE(graph.Init(1, &recorder, c.min, c.max, 4, 10));
        graph.curves[0].colour[3] = 200;
        graph.Draw(0);
        // The frame, then the zero line across the full width at half alpha.
        ASSERT_EQ(recorder.immediate.size(), c.zeroLine ? 2u : 1u) << c.min;
        EXPECT_EQ(recorder.immediate[0].colour, 0xFFFFFFFFu);
        EXPECT_EQ(recorder.immediate[0].xyz, (std::vector<float>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}));
        if (c.zeroLine) {
            const auto& zero = recorder.immediate[1];
            EXPECT_EQ(zero.type, kDebugPrimitiveLines);
            // Alpha 200 is halved to 100, which is 0x64. The packed colour holds alpha in its top
            // byte and the curve's colour[0] in its lowest.
            EXPECT_EQ(zero.colour, 0x64FF00FFu);
            // Zero lies halfway through -1 to 1, hence y = 0.5.
            EXPECT_EQ(zero.xyz, (std::vector<float>{0, 0.5f, 0, 1, 0.5f, 0}));
        }
    }
}

TEST_F(DebugGraphTest, CurvePointsMapIntoTheRectangleAndZeroSpansToTheEdges)
{
    DebugGraph graph;
    graph.showNames = graph.showRangeLabels = false;
    graph.scroll = true;
    ASSERT_TRUE(graph.Init(1, &list, 0, 10, 8, 4));
    DebugCurve& curve = graph.curves[0];
    curve.AddPoint(-1, 0); // left of the window: not drawn
    curve.AddPoint(0, 0);
    curve.AddPoint(2, 5);
    curve.AddPoint(4, 10);
    graph.Draw(4);
    ASSERT_EQ(list.immediate.size(), 3u); // frame, zero line, curve
    // With scroll on, Draw(4) and an x range of 4 show x from 0 to 4. The point (2, 5) lands at
    // 2/4 and 1 - 5/10, so at (0.5, 0.5), and (4, 10) reaches the upper right corner.
    EXPECT_EQ(list.immediate[2].xyz, (std::vector<float>{0, 1, 0, 0.5f, 0.5f, 0, 1, 0, 0}));

    // min = max without auto range, and an empty x range: the lower and left edges.
    testsupport::RecordingDrawList flat;
    DebugGraph zero;
    zero.showNames = zero.showRangeLabels = false;
    ASSERT_TRUE(zero.Init(1, &flat, 3, 3, 4, 0));
    zero.curves[0].AddPoint(1, 3);
    zero.Draw(1);
    // Only the frame and the curve: the range 3 to 3 does not hold zero, so there is no zero line.
    ASSERT_EQ(flat.immediate.size(), 2u);
    EXPECT_EQ(flat.immediate[1].xyz, (std::vector<float>{0, 1, 0}));
}

TEST_F(DebugGraphTest, NamesAndRangeLabelsAreQueuedInTheCurveColour)
{
    DebugGraph graph;
    ASSERT_TRUE(graph.Init(2, &list, -1, 2, 4, 4));
    graph.curves[0].SetName("speed");
    graph.curves[1].SetName("rpm");
    graph.curves[1].colour[0] = 0;
    graph.curves[1].colour[1] = 255;
    graph.curves[1].colour[2] = 0;
    graph.Draw(0);
    float w = 0, h = 0;
    DebugGraph::GetScreenSize(w, h);
    // Two names come first, then a minimum and a maximum label for each curve.
    ASSERT_EQ(gTextRenderer.GetLineCount(), 6u);
    const TextRenderer::Line& first = gTextRenderer.GetLine(0);
    EXPECT_STREQ(first.text, "speed");
    EXPECT_EQ(first.x, 60);
    EXPECT_EQ(first.y, int32_t(h - 12));
    EXPECT_EQ(first.colour, 0xFFFF00FFu);
    EXPECT_STREQ(gTextRenderer.GetLine(1).text, "rpm");
    EXPECT_EQ(gTextRenderer.GetLine(1).x, 60 + 12 * 6);
    EXPECT_STREQ(gTextRenderer.GetLine(2).text, "-1.00");
    EXPECT_EQ(gTextRenderer.GetLine(2).y, int32_t(h - 12 - 12));
    EXPECT_STREQ(gTextRenderer.GetLine(3).text, "2.00");
    EXPECT_EQ(gTextRenderer.GetLine(3).y, 0);
    // The second curve's maximum goes one row of 12 below the first one's, so the labels do not
    // overlap.
    EXPECT_EQ(gTextRenderer.GetLine(5).y, 12);
    EXPECT_EQ(gTextRenderer.GetLine(5).colour, 0xFF00FF00u);
}

TEST_F(DebugGraphTest, NothingIsDrawnWithoutADrawList)
{
    DebugGraph graph;
    ASSERT_TRUE(graph.Init(1, nullptr, 0, 1, 4, 4));
    graph.curves[0].SetName("x");
    graph.Draw(0);
    // The text does not pass through the draw list, yet without one the name and labels are not
    // queued either.
    EXPECT_EQ(gTextRenderer.GetLineCount(), 0u);
    graph.Release();
    EXPECT_TRUE(graph.curves.empty());
}
