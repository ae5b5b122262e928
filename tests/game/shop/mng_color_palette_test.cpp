// The colour palette: the hue and lightness maths, the grey band, the bitmap's pixels in
// B, G, R, A order as uploaded, the nearest-colour search with its ties, and the missing
// sprite.
#include "game/shop/mng_color_palette.h"
#include "../hud_test_movies.h"
#include "support/action_assembler.h"
#include "support/fake_texture_device.h"
#include "support/shader_table_fixture.h"
#include "flash/implementation/flash_sprite.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

PaletteColour Rgb(int r, int g, int b)
{
    return {uint8_t(r), uint8_t(g), uint8_t(b), 255};
}

// A movie with the sprite "/paint/colorPicker" (a 256 x 128 pixel square shape) and the
// cursor "/paint/cursor".
testsupport::VmfMovie PaletteMovie()
{
    testsupport::VmfMovie m;
    testsupport::VmfTimeline square;
    square.Shape({.id = 1,
                  .bounds = {0, 5120, 0, 2560},
                  .styles = {{.kind = 0, .colorOrBitmap = 0xFFFFFFFFu}},
                  .commands = {{.code = 8, .style = 1, .points = {{0, 0}, {5120, 0}, {0, 2560}}}}})
        .Place({.depth = 1, .character = 1})
        .ShowFrame();
    testsupport::VmfTimeline empty;
    empty.ShowFrame();
    testsupport::VmfTimeline paint;
    paint.Place({.depth = 1, .character = 11, .name = "colorPicker"}).Place({.depth = 2, .character = 12, .name = "cursor"});
    paint.ShowFrame();
    m.root.Sprite(11, square).Sprite(12, empty).Sprite(13, paint);
    m.root.Place({.depth = 1, .character = 13, .name = "paint"});
    m.root.Action(testsupport::AssembleActions("Stop")).ShowFrame();
    return m;
}

} // namespace

TEST(MngColorPalette, HueAndLightness)
{
    const struct {
        float a, b;
        PaletteColour colour;
    } cases[] = {
        {0.0f, 0.5f, Rgb(255, 0, 0)},     {0.0f, 1.0f, Rgb(255, 255, 255)}, {0.0f, 0.0f, Rgb(0, 0, 0)},
        {1.0f / 3.0f, 0.5f, Rgb(0, 255, 0)}, {0.5f, 0.5f, Rgb(0, 255, 254)} /* single precision: t is just below 1 */, {2.0f / 3.0f, 0.5f, Rgb(0, 0, 255)},
        {1.0f / 12.0f, 0.5f, Rgb(255, 127, 0)}, {0.0f, 0.25f, Rgb(127, 0, 0)}, {0.0f, 0.75f, Rgb(255, 127, 127)},
        // Beyond 1 the hue is black, and the lightness still lifts it towards white.
        {1.5f, 0.5f, Rgb(0, 0, 0)},       {1.5f, 0.75f, Rgb(127, 127, 127)},
    };
    for (const auto& c : cases) {
        const PaletteColour got = MngColorPalette::HueColour(c.a, c.b);
        EXPECT_EQ(got, c.colour) << c.a << " " << c.b << ": " << int(got.r) << " " << int(got.g) << " " << int(got.b);
    }
}

TEST(MngColorPalette, TheTopEightPercentIsAGreyRamp)
{
    EXPECT_EQ(MngColorPalette::ColourAt(0.0f, 0.0f), Rgb(0, 0, 0));
    EXPECT_EQ(MngColorPalette::ColourAt(1.0f, 0.079f), Rgb(255, 255, 255));
    EXPECT_EQ(MngColorPalette::ColourAt(0.5f, 0.04f), Rgb(127, 127, 127));
    // Just below the band the hue starts from black.
    EXPECT_EQ(MngColorPalette::ColourAt(0.0f, 0.08f), Rgb(0, 0, 0));
    EXPECT_EQ(MngColorPalette::ColourAt(0.0f, 0.08f + 0.5f / 1.0869565f), Rgb(255, 0, 0));
}

TEST(MngColorPalette, TheBitmapHoldsThePaletteInBgraOrderAndIsUploaded)
{
    testsupport::FakeTextureDevice textures;
    testsupport::ShaderTableFixture shaders;
    {
        MngColorPalette palette;
        EXPECT_EQ(gpMngColorPalette, &palette);
        ASSERT_TRUE(palette.Init(nullptr));
        ASSERT_NE(palette.GetMaterial(), nullptr);
        const uint8_t* pixels = palette.GetPixels();
        ASSERT_NE(pixels, nullptr);
        // The filled pixels are uploaded last.
        ASSERT_FALSE(textures.Trace().empty());
        EXPECT_EQ(textures.Trace().back(), 'U') << textures.Trace();
        for (int32_t i : {0, 5, 128, 255})
            for (int32_t j : {0, 19, 21, 100, 200, 255}) {
                const PaletteColour c = MngColorPalette::ColourAt(float(i) / 256.0f, float(j) / 256.0f);
                const uint8_t* p = pixels + (size_t(j) * 256 + size_t(i)) * 4;
                EXPECT_EQ(p[0], c.b) << i << "," << j;
                EXPECT_EQ(p[1], c.g) << i << "," << j;
                EXPECT_EQ(p[2], c.r) << i << "," << j;
                EXPECT_EQ(p[3], 255) << i << "," << j;
            }
        // The top right of the grey band is nearly white, its left black.
        EXPECT_EQ(pixels[255 * 4], 254);
        EXPECT_EQ(pixels[0], 0);
        palette.Release();
        EXPECT_EQ(palette.GetMaterial(), nullptr);
    }
    EXPECT_EQ(gpMngColorPalette, nullptr);
}

TEST(MngColorPalette, WithoutItsSpriteThePaletteHasNoSizeAndFindsNoColour)
{
    MngColorPalette palette;
    palette.SetTarget("/paint", "colorPicker");
    EXPECT_EQ(palette.GetWidth(), -1.0f);
    EXPECT_EQ(palette.GetRectangle()[0], -1.0f);
    EXPECT_FALSE(palette.SetCursorToColour(Rgb(255, 0, 0)));
}

TEST(MngColorPalette, TheNearestColourTiesGoToTheSmallestColumnThenRow)
{
    hudtest::Movie movie(PaletteMovie());
    ASSERT_NE(movie.player, nullptr);
    MngColorPalette palette;
    palette.SetMovie(movie.player);
    palette.SetTarget("/paint", "colorPicker");
    ASSERT_GT(palette.GetWidth(), 0.0f);
    ASSERT_GT(palette.GetHeight(), 0.0f);
    const float w = palette.GetWidth(), h = palette.GetHeight();
    // Mid grey is exact in column 129 of every grey row: the first row wins.
    ASSERT_TRUE(palette.SetCursorToColour(Rgb(128, 128, 128)));
    EXPECT_FLOAT_EQ(palette.cursorX, 129.0f / 256.0f * w);
    EXPECT_FLOAT_EQ(palette.cursorY, 0.0f);
    EXPECT_EQ(palette.GetColour(), Rgb(128, 128, 128));
    // For other colours: the grid point found is the first of the nearest in column order.
    for (const PaletteColour target : {Rgb(255, 0, 0), Rgb(10, 200, 90), Rgb(250, 250, 250), Rgb(0, 0, 0)}) {
        ASSERT_TRUE(palette.SetCursorToColour(target));
        int best = -1, bi = 0, bj = 0;
        for (int i = 0; i < 256; ++i)
            for (int j = 0; j < 256; ++j) {
                const PaletteColour c = MngColorPalette::ColourAt(float(i) / 256.0f, float(j) / 256.0f);
                const int d = std::abs(c.r - target.r) + std::abs(c.g - target.g) + std::abs(c.b - target.b);
                if (best < 0 || d < best) {
                    best = d;
                    bi = i;
                    bj = j;
                }
            }
        EXPECT_FLOAT_EQ(palette.cursorX, float(bi) / 256.0f * w) << int(target.r);
        EXPECT_FLOAT_EQ(palette.cursorY, float(bj) / 256.0f * h) << int(target.r);
    }
    // The cursor sprite follows the cursor at the update; no input moves it.
    palette.SetCursorPath("/paint/cursor");
    palette.Update(0.016f, 0.0f);
    FlashSpriteRef cursor;
    ASSERT_TRUE(movie.player->GetSprite("/paint/cursor", cursor));
    EXPECT_FLOAT_EQ(cursor.GetProperty(kFlashPropX), palette.cursorX);
}
