/*
 * Checks two debug helpers: a printer that queues formatted lines on the global gTextRenderer, and
 * a function that shifts the streaming centre to a neighbouring cell. The printer carries its
 * position and colour from one call to the next, so the order of calls decides where a line lands.
 * The shift runs against a fake target that answers the cell queries and records each move.
 */
#include "debug/debug_streaming.h"
#include "debug/debug_text_printer.h"
#include "render/text_renderer.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

struct DebugTextPrinterTest : ::testing::Test {
    void SetUp() override { gTextRenderer.ReleaseQueue(); }
    void TearDown() override { gTextRenderer.ReleaseQueue(); }
};

class FakeStreamingShiftTarget : public StreamingShiftTarget {
public:
    bool GetCurrentCell(StreamingCell& cell) const override
    {
        cell = current;
        return hasCurrent;
    }
    bool NeighbourCell(int32_t direction, const StreamingCell& from, StreamingCell& to) const override
    {
        // The direction is only noted, and the step is the same for each one: one sector along z,
        // going over into the next area at its end. The field is mutable because the interface
        // makes this query const.
        askedDirection = direction;
        to = from;
        to.sectorZ += 1;
        if (to.sectorZ >= sectorsPerArea) {
            to.sectorZ = 0;
            to.areaZ += 1;
        }
        // The cell is filled in even at the edge, so only the return value tells the caller not to
        // use it.
        return !atEdge;
    }
    int32_t GetSectorsPerArea() const override { return sectorsPerArea; }
    void MoveStreamCentre(float x, float y, float z) override { moves.push_back({x, y, z}); }

    StreamingCell current;
    bool hasCurrent = true;
    bool atEdge = false;
    int32_t sectorsPerArea = 4;
    mutable int32_t askedDirection = -1;
    std::vector<std::vector<float>> moves;
};

} // namespace

TEST_F(DebugTextPrinterTest, PrintfMovesDownALineAndPrintAtStays)
{
    DebugTextPrinter printer;
    printer.SetPosition(7, 0);
    printer.lineStep = 12;
    printer.SetColorIndex(1);
    for (int i = 0; i < 3; ++i)
        printer.Printf("line %d", i);
    // Each Printf adds lineStep after queuing, so the lines sit at 0, 12 and 24 and y ends at 36.
    EXPECT_EQ(printer.y, 36);
    ASSERT_EQ(gTextRenderer.GetLineCount(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(gTextRenderer.GetLine(i).y, int32_t(12 * i));
        EXPECT_EQ(gTextRenderer.GetLine(i).x, 7);
        EXPECT_EQ(gTextRenderer.GetLine(i).colour, 0xFFFF0000u);
        EXPECT_EQ(std::string(gTextRenderer.GetLine(i).text), "line " + std::to_string(i));
    }
    printer.SetColorIndex(6);
    printer.PrintAt(100, 200, "%s", "here");
    // PrintAt leaves its own y behind, without a line step.
    EXPECT_EQ(printer.y, 200);
    EXPECT_EQ(gTextRenderer.GetLine(3).colour, 0xFF00FFFFu);
    EXPECT_EQ(gTextRenderer.GetLine(3).x, 100);
}

TEST_F(DebugTextPrinterTest, TheSmallestXIsPassedOnOnceAndLongTextsAreCut)
{
    DebugTextPrinter printer;
    printer.SetPosition(INT32_MIN, 0);
    printer.Printf("%s", std::string(400, 'x').c_str());
    printer.Printf("next");
    ASSERT_EQ(gTextRenderer.GetLineCount(), 2u);
    EXPECT_EQ(gTextRenderer.GetLine(0).x, INT32_MIN);
    EXPECT_EQ(std::string(gTextRenderer.GetLine(0).text).size(), 255u);
    // After the first line x falls back to 0, so INT32_MIN reaches the renderer for one line only.
    EXPECT_EQ(gTextRenderer.GetLine(1).x, 0);
    printer.SetColorIndex(12);
    EXPECT_EQ(printer.colour, 0xFFFFFFFFu);
    // An index past the colours ends as 7, which is white.
    EXPECT_EQ(printer.colourIndex, 7);
}

TEST(DebugShiftStreamingTest, MovesTheCentreToTheNeighbourCellsCorner)
{
    FakeStreamingShiftTarget streaming;
    streaming.current = {1, 2, 3, 3};
    DebugShiftStreaming(&streaming, 6);
    EXPECT_EQ(streaming.askedDirection, 6);
    // The neighbour is area (1, 3), sector (3, 0): an even row.
    ASSERT_EQ(streaming.moves.size(), 1u);
    // From sector z 3 the step crosses into the next area. With four sectors to an area and 768
    // units to a sector the centre moves to x = 7 * 768 = 5376 and z = 12 * 768 = 9216.
    EXPECT_EQ(streaming.moves[0], (std::vector<float>{(1 * 4 + 3) * 768.0f, 0, (3 * 4 + 0) * 768.0f}));
    streaming.current = {0, 0, 1, 0};
    DebugShiftStreaming(&streaming, 0);
    ASSERT_EQ(streaming.moves.size(), 2u);
    // Row 1 is odd, and odd rows are shifted by half a cell, 384, along x.
    EXPECT_EQ(streaming.moves[1], (std::vector<float>{768.0f + 384.0f, 0, 768.0f}));
    streaming.atEdge = true;
    DebugShiftStreaming(&streaming, 0);
    EXPECT_EQ(streaming.moves.size(), 2u);
}

TEST(DebugShiftStreamingTest, WithoutACurrentCellItWarnsAndMovesNothing)
{
    FakeStreamingShiftTarget streaming;
    streaming.hasCurrent = false;
    testsupport::StderrLog log;
    DebugShiftStreaming(&streaming, 1);
    DebugShiftStreaming(nullptr, 1);
    const std::string text = log.Stop();
    // The expected text holds the source path and line of the warning, so moving that log call
    // means changing it here too.
    EXPECT_NE(text.find("[WARN]  debug/debug_streaming.cpp:20 >> DebugShiftStreaming: streaming centre not "
                        "initialized (pCurrentSector is null)"),
              std::string::npos)
        << text;
    EXPECT_TRUE(streaming.moves.empty());
}
