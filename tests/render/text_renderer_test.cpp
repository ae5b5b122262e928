/*
 * Checks a text renderer in two stages: first the queue of lines alone, then the vertices and
 * device calls drawn from it. Print and PrintAt store a line with the current colour, and Flush or
 * DrawQueued later draws the queue and empties it, while DrawText writes glyphs straight into the
 * vertex buffer. The renderer is the global gTextRenderer, so both fixtures release its queue
 * before and after a test. The drawing tests run on fakes that record calls as strings, which lets
 * them compare byte offsets, sizes and the discard flag exactly.
 */
#include "render/text_renderer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TextRendererQueueTest : ::testing::Test {
    void SetUp() override { gTextRenderer.ReleaseQueue(); }
    void TearDown() override
    {
        gTextRenderer.ReleaseQueue();
        // The current colour outlives a test, and the first test starts by expecting the default,
        // so it is put back here.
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
    // The longest text that is queued has 511 characters. One of 512 is dropped whole, not cut
    // short.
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
    // With the line of c's at index 0, the loop's line i lands at index i. Had the null text taken
    // a place, x would be 254 here, which the count of 256 alone would not show.
    EXPECT_EQ(gTextRenderer.GetLine(255).x, 255);
    gTextRenderer.Flush();
    EXPECT_EQ(gTextRenderer.GetLineCount(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Drawing on the recording fakes

#include "render/gs_render.h"
#include "render/vulkan/bitmap.h"
#include "support/fake_postfx_device.h"
#include "support/fake_render_device.h"
#include "support/render_module_fixture.h"
#include "support/shader_table_fixture.h"

#include <algorithm>
#include <cstring>

namespace {

// Mirrors the renderer's vertex byte for byte: 16 bytes of position, 4 of colour and 8 of texture
// coordinates make 28. The lock sizes expected below are multiples of it.
struct TextDrawVertex {
    float x, y, z, w;
    uint32_t colour;
    float u, v;
};

struct TextRendererDrawTest : ::testing::Test {
    testsupport::RenderModuleFixture module;
    testsupport::FakeRenderDevice core;
    // Writes into the call list of core, so core has to be declared before it and is destroyed
    // after it.
    testsupport::FakePostFXDevice postfx{&core.calls};
    testsupport::ShaderTableFixture shaders{false};
    Bitmap atlas{};
    // Read when the fixture is constructed, before SetUp puts 640 x 480 into the global gRender.
    uint32_t savedWidth = gRender.width, savedHeight = gRender.height;

    void SetUp() override
    {
        shaders.AddVertexShader(TextRenderer::kVertexShaderHash);
        shaders.AddPixelShader(TextRenderer::kPixelShaderHash);
        atlas.width = atlas.height = 256;
        atlas.format = 3;
        gRender.width = 640;
        gRender.height = 480;
        gTextRenderer.ReleaseQueue();
        ASSERT_TRUE(gTextRenderer.CreateDeviceResources());
        gTextRenderer.SetAtlas(&atlas);
    }
    void TearDown() override
    {
        // The atlas is a member of this fixture and the renderer is global, so the pointer must be
        // cleared before the fixture goes away.
        gTextRenderer.SetAtlas(nullptr);
        gTextRenderer.DestroyDeviceResources();
        gTextRenderer.ReleaseQueue();
        gRender.width = savedWidth;
        gRender.height = savedHeight;
    }
    // Copies vertices from the start of the buffer locked last. The count must not exceed what
    // that buffer holds, since the copy does not check it.
    std::vector<TextDrawVertex> Vertices(uint32_t count)
    {
        std::vector<TextDrawVertex> out(count);
        std::memcpy(out.data(), postfx.BufferBytes(postfx.lastLocked).data(), count * sizeof(TextDrawVertex));
        return out;
    }
};

} // namespace

TEST_F(TextRendererDrawTest, GlyphsAdvanceTenPixelsAndANewlineStartsSixteenPixelsLower)
{
    const uint32_t white = 0xFFFFFFFF;
    TextRenderer::SetColor(&white);
    // Capture the buffer through its first lock: the fake hands out its own bytes.
    TextRenderer::Print(100, 50, "AB\nC \xC3\x7F");
    gTextRenderer.Flush();
    TextRenderer::SetColor(&TextRenderer::kDefaultColour);
    ASSERT_EQ(core.CountOf("Draw 3 24 1 0"), 1u) << "A, B, C and character 127; the blank and byte 0xC3 none";
    EXPECT_EQ(gTextRenderer.GetVerticesWritten(), 24u);
    EXPECT_EQ(core.CountOf("SetShaderConstants vs 225 1"), 1u);
    // The scale is 2/640 and 2/480 and the offset -1, which maps pixel positions to the range -1
    // to 1.
    EXPECT_EQ(core.constantWrites.back(), "vs 225 1 : 0.003125 0.00416667 -1 -1");
}

TEST_F(TextRendererDrawTest, VertexPositionsFollowThePenOfTheGrid)
{
    const uint32_t count = gTextRenderer.DrawText(100, 50, 0xFF00FF00u, "AB\nC D", 0, 0);
    ASSERT_EQ(count, 24u);
    // The lock is sized by characters, not by glyphs drawn: six characters, with the newline and
    // the blank, x 6 vertices x 28 bytes = 1008. Only 24 vertices are then written.
    EXPECT_EQ(core.CallsOf("LockBuffer"), (std::vector<std::string>{"LockBuffer 0 1008 0"}));
    const std::vector<TextDrawVertex> v = Vertices(24);
    struct {
        uint32_t vertex;
        // Vertex 6n + 1 is the top left corner of glyph n, 5 pixels left of the pen: 100 gives 95.
        // Quads are 20 wide but the pen moves by 10, so neighbours overlap. D stands at 115
        // because the blank before it also advanced the pen.
        float x, y;
    } corners[] = {{1, 95, 50}, {7, 105, 50}, {13, 95, 66}, {19, 115, 66}, {0, 95, 66}, {3, 115, 50}};
    for (const auto& c : corners) {
        EXPECT_EQ(v[c.vertex].x, c.x) << c.vertex;
        EXPECT_EQ(v[c.vertex].y, c.y) << c.vertex;
    }
    // 'A' is cell 33: column 9, row 2.
    EXPECT_FLOAT_EQ(v[1].u, 180.0f / 256.0f);
    EXPECT_FLOAT_EQ(v[1].v, 34.0f / 256.0f);
    EXPECT_FLOAT_EQ(v[2].u, 200.0f / 256.0f);
    EXPECT_FLOAT_EQ(v[2].v, 50.0f / 256.0f);
    EXPECT_EQ(v[5].colour, 0xFF00FF00u);
    EXPECT_EQ(v[5].w, 1.0f);
}

TEST_F(TextRendererDrawTest, ALineOfMoreThan499GlyphsRestartsItsBatchAndLocksWithDiscardFromThen)
{
    const std::string text(510, 'A');
    const uint32_t last = gTextRenderer.DrawText(0, 0, 0xFFFFFFFF, text.c_str(), 0, 0);
    // 510 glyphs are 499 + 11, and the result counts only the vertices of the last batch: 11 x 6 =
    // 66. Passing it to the next DrawText continues behind them.
    EXPECT_EQ(last, 66u);
    EXPECT_EQ(core.CallsOf("Draw 3"), (std::vector<std::string>{"Draw 3 2994 1 0", "Draw 3 66 1 0"}));
    EXPECT_EQ(core.CallsOf("LockBuffer"), (std::vector<std::string>{"LockBuffer 0 83832 0", "LockBuffer 0 83832 1"}));
    // The rest of the frame discards too; the next frame starts without.
    gTextRenderer.DrawText(0, 20, 0xFFFFFFFF, "B", 0, 66);
    // Starts at vertex 66: 66 x 28 = 1848 bytes, and one glyph takes 6 x 28 = 168.
    EXPECT_EQ(core.CallsOf("LockBuffer").back(), "LockBuffer 1848 168 1");
    gTextRenderer.Flush();
    TextRenderer::Print(0, 0, "C");
    gTextRenderer.Flush();
    EXPECT_EQ(core.CallsOf("LockBuffer").back(), "LockBuffer 0 168 0");
}

TEST_F(TextRendererDrawTest, AFrameDropsTheLinesThatWouldExceedTheVertexBudget)
{
    for (int i = 0; i < 8; ++i)
        TextRenderer::Print(0, i * 16, std::string(72, 'A').c_str());
    gTextRenderer.Flush();
    // The eighth line would bring the total to 3456. It is dropped whole and is not carried over
    // to the next frame, as the empty queue shows.
    EXPECT_EQ(core.CountOf("Draw 3 432 1"), 7u) << "7 x 72 glyphs are 3024 vertices; an eighth line exceeds 3428";
    EXPECT_EQ(gTextRenderer.GetLineCount(), 0u);
}
