// The post effects and the debug text on the real device (SwiftShader under Xvfb, validation
// layer on), drawn with GLSL stand-ins of the effects' shaders packed under their hashcodes:
// the stencil-limited pass, the blur, the tone map's adaptation and the text's glyph cells.

#include "core/logger.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/postfx/postfx_node.h"
#include "render/postfx/postfx_renderer.h"
#include "render/postfx/postfx_steps.h"
#include "render/postfx/effects/postfx_blur.h"
#include "render/render_2db.h"
#include "render/render_context.h"
#include "render/render_core_device.h"
#include "render/render_target.h"
#include "render/shaders/shader_binary_cache.h"
#include "render/shaders/shader_object.h"
#include "render/state_cache.h"
#include "render/text_renderer.h"
#include "render/vulkan/bitmap.h"
#include "render/vulkan/render_device.h"
#include "support/render_file_writer.h"
#include "support/render_module_fixture.h"
#include "support/shader_table_fixture.h"
#include "support/temp_dir.h"
#include "system/ka_sys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_set>

#ifdef RUVANE_POSTFX_TEST_SHADERS

namespace {

// Modules listed here are registered as vertex shaders, the others as pixel shaders. A new vertex
// shader in the test package must be added, or it is registered as the wrong kind.
constexpr uint64_t kPostFXDeviceVertexShaders[] = {0xECF48BB0FC0643C7ull, 0xECF48BB0BC0643C7ull,
                                                   0xECF48BB0AC0643C7ull, 0xA5C7E2F1B3D40981ull};

// Decodes a finite 16-bit float: one sign bit, five exponent bits and ten mantissa bits.
float PostFXHalfToFloat(uint16_t h)
{
    const int exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    const float sign = (h & 0x8000) ? -1.0f : 1.0f;
    // With a zero exponent there is no implicit leading bit, so the value is the mantissa times
    // 2^-24; this also covers zero.
    if (exponent == 0)
        return sign * std::ldexp(float(mantissa), -24);
    // The implicit bit is added as 0x400, and 25 is the exponent bias of 15 plus the ten mantissa
    // bits. For 0x3C00 the exponent is 15 and the mantissa 0, so 1024 * 2^-10 = 1.
    return sign * std::ldexp(float(mantissa | 0x400), exponent - 25);
}

// Starts the real render module for each test, registers the test shaders under their hashes and
// owns the targets that tests make. A test fills and draws between BeginFrame and EndFrame, then
// reads the pixels back. TearDown expects no validation errors, so each test checks correct use of
// the device besides its own pixels.
class PostFXDeviceTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
        // Both this flag and the cache folder below are set before StartDevice, so that the device
        // starts with them.
        gVkEnableValidationLayer = true;
        ASSERT_EQ(gKaSys.Init(), 0);
        module = std::make_unique<testsupport::RenderModuleFixture>();
        gKaRender.SetPipelineCacheFolder(dir / "cache");
        ASSERT_TRUE(gKaRender.StartDevice());
        device = gKaRender.GetDevice();
        table = std::make_unique<testsupport::ShaderTableFixture>(false);
        ASSERT_TRUE(cache.LoadTable(RUVANE_POSTFX_TEST_SHADERS, modules));
        const std::unordered_set<uint64_t> vertex(std::begin(kPostFXDeviceVertexShaders),
                                                  std::end(kPostFXDeviceVertexShaders));
        for (const auto& [hash, module] : modules) {
            // The shader keeps a pointer to its reflection. A deque does not move its elements
            // when it grows at the end, which a vector could do.
            ShaderReflection& reflection = reflections.emplace_back();
            ASSERT_TRUE(ShaderBinaryCache::ParseSpirv(module.code, module.size, &reflection));
            Shader* shader = vertex.count(hash) ? static_cast<Shader*>(table->AddVertexShader(hash))
                                                : static_cast<Shader*>(table->AddPixelShader(hash));
            shader->code = module.code;
            shader->codeSize = module.size;
            shader->reflection = &reflection;
            // The "PostFX" rows name constant map 1; the debug font writes its register directly.
            shader->constantMap = (hash >> 32) == 0xA5C7E2F1u ? 0 : 1;
            shaders.push_back(shader);
        }
        ASSERT_TRUE(gPostFXRenderer.Init()) << "the defaults are looked up again";
        ASSERT_NE(gPostFXRenderer.GetDefaultPixelShader(), nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp stopped early, and then there may be no device yet.
        // Otherwise the device must be idle before anything it might still use is destroyed.
        if (device) {
            device->WaitIdle();
            // Targets draw into the bitmaps of the files, so they go before the files are cleared.
            // The state cache is then set back to its defaults, and device shaders are destroyed
            // only where one was created.
            for (RenderTarget* target : targets)
                RenderTarget::Destroy(target);
            files.clear();
            gStateCache.ApplyDefaults();
            for (Shader* shader : shaders)
                if (shader->deviceShader)
                    device->DestroyShader(shader->deviceShader);
        }
        table.reset();
        module.reset();
        gKaRender.SetPipelineCacheFolder(std::string());
        gKaSys.Shutdown();
        // Counted last, so that errors raised while the module shuts down are included.
        EXPECT_EQ(GetValidationErrorCount(), 0u);
    }

    // A target drawing into a run-time 2DB of its own (with a depth-stencil buffer on demand).
    RenderTarget* MakeTarget(uint32_t width, uint32_t height, uint32_t format, bool depth = false)
    {
        RuntimeRender2DB& file = files.emplace_back();
        if (!PostFXCreateTargetBitmap(file, width, height, format, 0, "pfxtest"))
            return nullptr;
        RenderTarget* target = RenderTarget::CreateFromRender2DB(&file, depth ? 0 : RenderTarget::k2DBNoDepth);
        targets.push_back(target);
        return target;
    }
    // A frame as the render module runs it: the device forgets its pipeline state at the start
    // of every frame, the render state cache at the end.
    void BeginFrame()
    {
        gpRenderContext->InvalidateState();
        // A failure here leaves only this helper, not the test that called it.
        ASSERT_EQ(gpRenderContext->BeginFrame(), RenderContext::kFrameDraw);
    }
    void EndFrame()
    {
        gpRenderContext->EndFrame(true);
        gpRenderContext->Present();
        gpRenderContext->AdvanceFrame();
        gpRenderContext->InvalidateState();
        // Waiting here means a test can read a target back, or let its nodes go out of scope, with
        // no work of the frame still running.
        device->WaitIdle();
    }
    // A failed read is reported but still returns, so callers check the size before they index the
    // bytes.
    std::vector<uint8_t> Read(const RenderTarget* target)
    {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(device->ReadRenderTargetPixels(target->GetTexture(), bytes));
        return bytes;
    }
    // Red of texel (x, y) of a float target read back.
    static float HalfRed(const std::vector<uint8_t>& bytes, uint32_t width, uint32_t x, uint32_t y)
    {
        uint16_t h;
        // A texel is four halves, 8 bytes, with red first and no padding between rows. Texel (7,
        // 5) of a target 16 wide starts at (5 * 16 + 7) * 8 = 696.
        std::memcpy(&h, &bytes[(size_t(y) * width + x) * 8], 2);
        return PostFXHalfToFloat(h);
    }
    void Fill(RenderTarget* target, uint32_t x, uint32_t y, uint32_t w, uint32_t h, float value)
    {
        const float colour[4] = {value, value, value, 1.0f};
        device->fillRenderTargetRegion(target->GetTexture(), x, y, w, h, colour);
    }

    testsupport::TempDir dir;
    std::unique_ptr<testsupport::RenderModuleFixture> module;
    std::unique_ptr<testsupport::ShaderTableFixture> table;
    RenderDevice* device = nullptr;
    ShaderBinaryCache cache;
    ShaderBinaryCache::ModuleMap modules;
    std::deque<ShaderReflection> reflections;
    std::vector<Shader*> shaders;
    std::deque<RuntimeRender2DB> files;
    std::vector<RenderTarget*> targets;
};

} // namespace

TEST_F(PostFXDeviceTest, AStencilLimitedPassClearsToTransparentBlackAndDrawsOnlyWhereTheStencilHoldsItsBit)
{
    RenderTarget* input = MakeTarget(16, 16, 19);
    RenderTarget* output = MakeTarget(16, 16, 3, true);
    ASSERT_NE(output, nullptr);
    ASSERT_NE(output->GetDepthTexture(), nullptr);
    BeginFrame();
    Fill(input, 0, 0, 16, 16, 1.0f);
    // The stencil: 8 in the left half of the output, 0 elsewhere; red in the colour.
    gKaRender.SetRenderTargetAndViewport(output, 0);
    // The red is there to be wiped: any of it left in the right half would show that the node did
    // not clear its output.
    GetCoreDevice()->Clear(0xFF0000FFu, 1.0f, 0, true, true, true);
    gPostFXRenderer.SetShaders(nullptr, nullptr);
    gpRenderContext->BindVertexShader(gPostFXRenderer.GetDefaultVertexShader());
    gpRenderContext->BindPixelShader(gPostFXRenderer.GetDefaultPixelShader());
    gpRenderContext->SetDepthMode(3);
    gpRenderContext->SetDepthWriteMode(2);
    gpRenderContext->SetBlendMode(2, 1, 6);
    gpRenderContext->SetColorMask(0xF);
    // The value 8 is bit 3 alone, the bit given to the blit below.
    gpRenderContext->SetStencil(1, 0, 0, 2, 7, 8, 0xFF, 0xFF, 0, 0, 0, 7);
    gStateCache.SetCullMode(3);
    gStateCache.BindTexture(input->GetRender2DB()->GetBitmap(), 0);
    DeviceViewport half;
    // The viewport covers the left 8 of 16 columns, so the stencil is written there only and keeps
    // its cleared 0 on the right.
    half.width = 8;
    half.height = 16;
    GetCoreDevice()->SetViewport(half);
    gPostFXRenderer.DrawGeometry();

    PostFXNodeTexSample sample;
    sample.SetTexture(input);
    PostFXNodeBlit blit;
    PostFXNode::Link(&blit, &sample, 0, 0);
    blit.SetOutputTarget(output, 0);
    // The node has to clear the colour but leave the stencil as it is; if it cleared both, nothing
    // would pass the test and the left half would come out empty.
    blit.SetStencilBit(3);
    ASSERT_TRUE(blit.ResetEvaluation());
    ASSERT_TRUE(blit.Evaluate());
    EndFrame();

    const std::vector<uint8_t> bytes = Read(output);
    ASSERT_EQ(bytes.size(), 16u * 16u * 4u);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            const uint8_t* p = &bytes[(y * 16 + x) * 4];
            const std::vector<int> texel{p[0], p[1], p[2], p[3]};
            // White comes from the input through the stencil. On the right even alpha is 0, which
            // tells the node's clear from the opaque red before it.
            if (x < 8)
                EXPECT_EQ(texel, (std::vector<int>{255, 255, 255, 255})) << x << "," << y;
            else
                EXPECT_EQ(texel, (std::vector<int>{0, 0, 0, 0})) << x << "," << y;
        }
}

TEST_F(PostFXDeviceTest, OneBlurPassSpreadsAWhiteTexelAlongItsRowAndTwoPassesAlongItsColumnToo)
{
    float w[4];
    PostFXBlur::ComputeWeights(1.0f, 3, w);
    // Two horizontal sub-passes: the kernel convolved with itself.
    const float kernel[5] = {w[2], w[1], w[0], w[1], w[2]};
    // Entry i + j collects the products of both taps, so the result spans offsets -4 to 4 with the
    // centre at index 4. The outermost entry is w[2] * w[2], and the centre is w[0]^2 + 2 * w[1]^2
    // + 2 * w[2]^2.
    float twice[9] = {};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            twice[i + j] += kernel[i] * kernel[j];
    for (uint32_t passes : {1u, 2u}) {
        SCOPED_TRACE(passes);
        RenderTarget* input = MakeTarget(16, 16, 19);
        RenderTarget* w0 = MakeTarget(16, 16, 19);
        RenderTarget* w1 = MakeTarget(16, 16, 19);
        RenderTarget* output = MakeTarget(16, 16, 19);
        RenderTarget* work[2] = {w0, w1};
        BeginFrame();
        Fill(input, 0, 0, 16, 16, 0.0f);
        // A single white texel on black makes the output the kernel itself. From (7, 5) a reach of
        // 4 covers columns 3 to 11 and rows 1 to 9, so the borders of the target play no part.
        Fill(input, 7, 5, 1, 1, 1.0f);
        PostFXNodeTexSample sample;
        sample.SetTexture(input);
        // No sigma is set, so the expected weights for 1.0 hold only while that stays the node's
        // default.
        PostFXNodeBlur blur;
        PostFXNode::Link(&blur, &sample, 0, 0);
        blur.SetOutputTarget(output, 0);
        blur.SetWorkTargets(work);
        blur.SetPassCount(passes);
        ASSERT_TRUE(blur.ResetEvaluation());
        ASSERT_TRUE(blur.Evaluate());
        EndFrame();
        const std::vector<uint8_t> bytes = Read(output);
        ASSERT_EQ(bytes.size(), 16u * 16u * 8u);
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x) {
                const int dx = int(x) - 7, dy = int(y) - 5;
                // The blur is separable, so a texel is the row weight times the column weight. One
                // pass leaves the other rows black; the second applies the same nine weights down
                // the column.
                const float across = std::abs(dx) <= 4 ? twice[dx + 4] : 0.0f;
                const float down = passes == 1 ? (dy == 0 ? 1.0f : 0.0f) : (std::abs(dy) <= 4 ? twice[dy + 4] : 0.0f);
                EXPECT_NEAR(HalfRed(bytes, 16, x, y), across * down, 1.0 / 255) << x << "," << y;
            }
    }
}

TEST_F(PostFXDeviceTest, TheToneMapAdaptsHalfwayEachFrameFromItsClearedStart)
{
    for (bool adapt : {false, true}) {
        SCOPED_TRACE(adapt);
        RenderTarget* scene = MakeTarget(16, 16, 19);
        RenderTarget* lum = MakeTarget(1, 1, 20);
        RenderTarget* oldLum = MakeTarget(1, 1, 20);
        PostFXNodeTexSample sceneSample, lumSample;
        sceneSample.SetTexture(scene);
        lumSample.SetTexture(lum);
        PostFXNodeBlit lumCopy;
        // The tone map writes lum and also needs its previous value. The copy into oldLum is an
        // input of the tone map, so it is evaluated before lum is overwritten.
        PostFXNode::Link(&lumCopy, &lumSample, 0, 0);
        lumCopy.SetOutputTarget(oldLum, 0);
        PostFXNodeTonemap tonemap;
        PostFXNode::Link(&tonemap, &sceneSample, 0, 0);
        PostFXNode::Link(&tonemap, &lumCopy, 0, 1);
        tonemap.SetOutputTarget(lum, 0);
        // Each stage is a quarter of the one before in both directions, down to the single texel
        // that holds the average.
        const uint32_t sizes[4] = {64, 16, 4, 1};
        for (uint32_t i = 0; i < 4; ++i)
            tonemap.stageTargets[i] = MakeTarget(sizes[i], sizes[i], 20);
        tonemap.adapt = adapt ? 1 : 0;
        // The scene is 2 throughout and the cleared start counts as 1. Halfway gives (1 + 2) / 2 =
        // 1.5, then (1.5 + 2) / 2 = 1.75. Without adaptation it is 2 at once.
        const float expected[2] = {adapt ? 1.5f : 2.0f, adapt ? 1.75f : 2.0f};
        for (int frame = 0; frame < 2; ++frame) {
            BeginFrame();
            // Only the first frame sets up the contents. The second must find lum as the first
            // left it, or there would be nothing to adapt from.
            if (frame == 0) {
                Fill(scene, 0, 0, 16, 16, 2.0f);
                GetCoreDevice()->ClearRenderTarget(lum->GetTexture(), 0x7F7F7FFFu, DeviceRect{0, 0, 1, 1});
            }
            ASSERT_TRUE(tonemap.ResetEvaluation());
            ASSERT_TRUE(tonemap.Evaluate());
            EndFrame();
            const std::vector<uint8_t> bytes = Read(lum);
            ASSERT_EQ(bytes.size(), 4u);
            float value;
            std::memcpy(&value, bytes.data(), 4);
            EXPECT_NEAR(value, expected[frame], 1e-3) << "frame " << frame;
        }
    }
}

TEST_F(PostFXDeviceTest, DebugTextFillsTheInnerTenPixelsOfEveryGlyphCell)
{
    // A test atlas: white in the inner 10 x 16 pixels of every cell, transparent elsewhere.
    testsupport::Bitmap2DBSpec spec;
    spec.name = "dbg_font_test";
    spec.width = spec.height = 256;
    spec.loadFlags = 1;
    spec.pixels.assign(256 * 256 * 4, 0);
    // The 95 cells are 20 x 17 texels, 12 to a row. The last, k = 94, is in column 10 of row 7 and
    // starts at (200, 119), so the atlas fits into 256 x 256.
    for (uint32_t k = 0; k < 95; ++k) {
        const uint32_t cx = 20 * (k % 12), cy = 17 * (k / 12);
        for (uint32_t y = cy; y < cy + 16; ++y)
            for (uint32_t x = cx + 5; x < cx + 15; ++x)
                std::memset(&spec.pixels[(y * 256 + x) * 4], 0xFF, 4);
    }
    std::vector<uint8_t> image = testsupport::Write2DB(spec);
    Render2DB atlasFile;
    ASSERT_TRUE(atlasFile.Load(image.data(), image.size()));
    ASSERT_TRUE(atlasFile.GetBitmap()->UploadNow());
    gTextRenderer.SetAtlas(atlasFile.GetBitmap());
    // The screen size is global and changed for each case below, so it is saved here and restored
    // at the end.
    const uint32_t savedWidth = gRender.width, savedHeight = gRender.height;
    const uint32_t white = 0xFFFFFFFFu;
    TextRenderer::SetColor(&white);

    struct {
        uint32_t width, height;
        std::vector<std::string> lines;
        std::vector<std::pair<int, int>> lineStarts;
    } cases[] = {
        {48, 32, {"AB"}, {{8, 8}}},
        // 7 x 72 glyphs (3024 vertices) and a shorter eighth line fill the frame's budget.
        {730, 136, {}, {}},
        // One text of 504 glyphs on 7 lines: its batch restarts after 499 glyphs.
        {730, 120, {}, {}},
    };
    // Seven lines of 72 and one of 67 make 571 glyphs, or 3426 vertices at six each. A line of 72
    // is 720 pixels wide and starts at 5, so it fits into 730.
    for (int i = 0; i < 8; ++i) {
        cases[1].lines.push_back(std::string(i < 7 ? 72 : 67, 'A'));
        cases[1].lineStarts.push_back({5, 5 + 16 * i});
    }
    // The same 504 glyphs as seven lines, but in one string. With the restart after 499, the last
    // 5 glyphs fall into a new batch, and a slip there would show at the end of the last line.
    std::string block;
    for (int i = 0; i < 7; ++i)
        block += std::string(72, 'M') + (i < 6 ? "\n" : "");
    cases[2].lines.push_back(block);
    cases[2].lineStarts.push_back({5, 5});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        // The text is placed in pixels of the screen, so the screen size must match the target of
        // the case.
        gRender.width = c.width;
        gRender.height = c.height;
        RenderTarget* target = MakeTarget(c.width, c.height, 3);
        BeginFrame();
        gKaRender.SetRenderTargetAndViewport(target, 0);
        GetCoreDevice()->Clear(0xFF000000u, 1.0f, 0, true, false, false);
        for (size_t l = 0; l < c.lines.size(); ++l)
            TextRenderer::Print(c.lineStarts[l].first, c.lineStarts[l].second, c.lines[l].c_str());
        // The text has to be flushed before the frame ends, while the target set above is still
        // the current one.
        gTextRenderer.Flush();
        EndFrame();
        // Every glyph's inner cell is white, everything else black.
        std::vector<uint8_t> expected(size_t(c.width) * c.height, 0);
        for (size_t l = 0; l < c.lines.size(); ++l) {
            int column = 0, row = 0;
            for (char ch : c.lines[l]) {
                if (ch == '\n') {
                    column = 0;
                    ++row;
                    continue;
                }
                // A glyph advances by 10 pixels, half an atlas cell, so the white parts of
                // neighbours meet without a gap. In the first case B starts at 8 + 10 = 18 and
                // fills columns 18 to 27.
                const int x0 = c.lineStarts[l].first + 10 * column, y0 = c.lineStarts[l].second + 16 * row;
                for (int y = y0; y < y0 + 16; ++y)
                    for (int x = x0; x < x0 + 10; ++x)
                        if (x >= 0 && y >= 0 && x < int(c.width) && y < int(c.height))
                            expected[size_t(y) * c.width + x] = 255;
                ++column;
            }
        }
        const std::vector<uint8_t> bytes = Read(target);
        ASSERT_EQ(bytes.size(), expected.size() * 4);
        size_t wrong = 0;
        // Mismatches are counted and checked once, so a shifted line gives one failure instead of
        // thousands. Alpha is not compared.
        for (size_t t = 0; t < expected.size(); ++t)
            if (bytes[t * 4] != expected[t] || bytes[t * 4 + 1] != expected[t] || bytes[t * 4 + 2] != expected[t])
                ++wrong;
        EXPECT_EQ(wrong, 0u);
    }
    EXPECT_EQ(cases[0].lines.size(), 1u);
    TextRenderer::SetColor(&TextRenderer::kDefaultColour);
    // The renderer must let go of the atlas and the device must be idle before the file that owns
    // the bitmap is unloaded.
    gTextRenderer.SetAtlas(nullptr);
    device->WaitIdle();
    atlasFile.Unload();
    gRender.width = savedWidth;
    gRender.height = savedHeight;
}

#endif
