#include "render/text_renderer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TextRendererQueueTest : ::testing::Test {
    void SetUp() override { gTextRenderer.ReleaseQueue(); }
    void TearDown() override
    {
        gTextRenderer.ReleaseQueue();
        TextRenderer::SetColor(&TextRenderer::kDefaultColour);
    }
};

} // namespace

TEST_F(TextRendererQueueTest, LinesKeepTheColourThatWasCurrentWhenQueued)
{
    EXPECT_EQ(gTextRenderer.GetColour(), TextRenderer::kDefaultColour);
    const uint32_t blue = 0xFF0000FF, white = 0xFFFFFFFF;
    TextRenderer::SetColor(&blue);
    TextRenderer::Print(256, 5, "[PAUSED]");
    TextRenderer::SetColor(&white);
    TextRenderer::PrintAt(&gTextRenderer, -3, 40, "second");
    ASSERT_EQ(gTextRenderer.GetLineCount(), 2u);
    const TextRenderer::Line& first = gTextRenderer.GetLine(0);
    EXPECT_EQ(first.x, 256);
    EXPECT_EQ(first.y, 5);
    EXPECT_EQ(first.colour, blue);
    EXPECT_STREQ(first.text, "[PAUSED]");
    EXPECT_EQ(gTextRenderer.GetLine(1).x, -3);
    EXPECT_EQ(gTextRenderer.GetLine(1).colour, white);
    // The end of the frame empties the queue, also without a font.
    gTextRenderer.DrawQueued();
    EXPECT_EQ(gTextRenderer.GetLineCount(), 0u);
}

TEST_F(TextRendererQueueTest, LongTextsAndA257thLineAreDropped)
{
    TextRenderer::Print(0, 0, std::string(600, 'a').c_str());
    TextRenderer::Print(0, 0, std::string(512, 'b').c_str());
    EXPECT_EQ(gTextRenderer.GetLineCount(), 0u);
    TextRenderer::Print(0, 0, std::string(511, 'c').c_str());
    ASSERT_EQ(gTextRenderer.GetLineCount(), 1u);
    EXPECT_EQ(std::string(gTextRenderer.GetLine(0).text), std::string(511, 'c'));
    TextRenderer::Print(0, 0, nullptr);
    for (int i = 1; i < 300; ++i)
        TextRenderer::Print(i, i, "line");
    EXPECT_EQ(gTextRenderer.GetLineCount(), 256u);
    EXPECT_EQ(gTextRenderer.GetLine(255).x, 255);
    gTextRenderer.Flush();
    EXPECT_EQ(gTextRenderer.GetLineCount(), 0u);
}
