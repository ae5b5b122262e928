// Road panels: the font file checked against its size, the glyphs laid along a line (a glyph
// half as tall ends halfway down), a panel seen from behind drawing nothing, the brightness
// limits of the panel colour and the 256 nearest panels kept in order.
#include "world/mng_panel.h"

#include "environment_fixture.h"
#include "render/draw_list.h"
#include "render/render_3dg.h"
#include "render/render_scene.h"
#include "support/environment_file_writer.h"
#include "support/manager_scene_objects.h"
#include "support/render_file_writer.h"
#include "world/draw_list_streams.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Tests the road panel manager with a font built in memory: two glyphs and one text line. SetUp
// hands the bitmap and the font to the streaming level entries, where Init finds them, so a test
// that needs another font calls Use first. Panels then go through AddPanel into a list sorted by
// distance, Update turns that list into vertices, and Draw passes the result to the scene. The
// camera is set before panels are added, as their distance and facing are judged from it.
class PanelTest : public testing::Test {
protected:
    void SetUp() override
    {
        testsupport::Bitmap2DBSpec spec;
        spec.name = "PANELFONT";
        spec.width = 16;
        spec.height = 16;
        bitmap = testsupport::Write2DB(spec);
        font = testsupport::WritePanelFont({{0, 8, 0, 16}, {8, 16, 0, 8}},
                                           {{{-1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 3}}, {}, {}});
        Use(font);
    }
    // Stores bare pointers into the vectors, so a file passed here must outlive the Init that
    // follows. A size of 0 means the whole file; another value is only the size stated to the
    // manager.
    void Use(const std::vector<uint8_t>& file, size_t size = 0)
    {
        env.streaming->levelEntries.roadPanelBitmaps = bitmap.data();
        env.streaming->levelEntries.roadPanelBitmapsSize = uint32_t(bitmap.size());
        env.streaming->levelEntries.roadPanelPlacements = const_cast<uint8_t*>(file.data());
        env.streaming->levelEntries.roadPanelPlacementsSize = uint32_t(size ? size : file.size());
    }
    RenderInstance* Panel(const Vec4& position, const uint8_t* text)
    {
        RenderInstance* instance = objects.Add(position);
        instance->extraData = text;
        instance->colour = 0x00FFFFFFu;
        return instance;
    }

    testsupport::EnvironmentFixture env;
    testsupport::ManagerSceneObjects objects;
    std::vector<uint8_t> bitmap;
    std::vector<uint8_t> font;
};

TEST_F(PanelTest, AFontFileThatDoesNotFitItsSizeLeavesTheManagerNotReady)
{
    std::vector<uint8_t> badVersion = font;
    badVersion[0] = 2;
    std::vector<uint8_t> hugeGlyphs = font;
    const uint32_t many = 0x10000000u;
    std::memcpy(hugeGlyphs.data() + 32, &many, 4);
    const struct {
        const std::vector<uint8_t>* file;
        // The last two cases pass the good font with its size understated, so only the check
        // against the stated size can reject them.
        size_t size;
    } cases[] = {{&badVersion, 0}, {&hugeGlyphs, 0}, {&font, 40}, {&font, 90}};
    for (const auto& c : cases) {
        Use(*c.file, c.size);
        MngPanel panel;
        // Init succeeds even with a rejected font; the two ready flags tell the failure.
        ASSERT_TRUE(panel.Init(nullptr));
        EXPECT_FALSE(panel.IsReady()) << c.size;
        EXPECT_FALSE(panel.IsFontReady()) << c.size;
    }
    Use(font);
    MngPanel panel;
    ASSERT_TRUE(panel.Init(nullptr));
    EXPECT_TRUE(panel.IsReady());
    EXPECT_EQ(panel.GetDrawList()->GetName(), "PanelDL");
}

TEST_F(PanelTest, GlyphsFollowTheLineAndAPanelFromBehindDrawsNothing)
{
    MngPanel panel;
    EXPECT_EQ(gpMngPanel, &panel);
    ASSERT_TRUE(panel.Init(nullptr));
    // The first byte is not laid out as a glyph. Glyph 0, glyph 1 and the invalid 255 follow it,
    // and two glyphs of six vertices give the 12 expected below.
    const uint8_t text[] = {0, 0, 1, uint8_t(-1)};
    env.Look({0, 0, 0, 1}, {0, 0, -10, 1});
    panel.AddPanel(Panel({0, 0, -10, 1}, text));
    panel.Update(0.016f, 0.0f);
    ASSERT_TRUE(panel.WasDrawn());
    // Update empties the list, so panels have to be added again for the next frame.
    EXPECT_EQ(panel.GetPanelCount(), 0u);
    DrawList& list = *panel.GetDrawList();
    ASSERT_EQ(list.GetNumPrimitives(), 1u);
    const DrawListStreams s = GetDrawListStreams(list, 0);
    ASSERT_EQ(s.vertexCount, 12u); // the invalid character is skipped
    // The second glyph is half as tall: its bottom ends halfway down the line.
    EXPECT_NEAR(s.positions[3 * 11], 1.0f, 1e-5f);
    EXPECT_NEAR(s.positions[3 * 11 + 1], 0.5f, 1e-5f);
    EXPECT_NEAR(s.positions[3 * 2], 0.0f, 1e-5f); // the first glyph's right edge at the middle
    EXPECT_FLOAT_EQ(s.texCoords[2 * 11], 1.0f);
    EXPECT_FLOAT_EQ(s.texCoords[2 * 11 + 1], 0.5f);
    panel.Draw();
    EXPECT_EQ(env.table.Scene(kSceneNear).GetContent()->drawLists.size(), 1u);

    // The eye is now at z = -20 and looks towards +z: the panel is straight ahead but turns its
    // back.
    env.Look({0, 0, -20, 1}, {0, 0, -10, 1});
    panel.AddPanel(Panel({0, 0, -10, 1}, text));
    panel.Update(0.016f, 0.0f);
    EXPECT_FALSE(panel.WasDrawn());
}

TEST_F(PanelTest, TheColourKeepsWithinTheBrightnessLimits)
{
    MngPanel panel;
    const float normal[3] = {0, 0, 1};
    // Without weather there is neither sun nor ambient light: every colour is raised to 0.35.
    EXPECT_EQ(panel.ComputePanelColour(0x00000000u, normal), 0xFF595959u);
    // 0.35 * 255 is 89.25, which ends as 89 or 0x59 in each channel; the alpha comes out as FF
    // though the input has 0 there.
    EXPECT_EQ(panel.ComputePanelColour(0x00FFFFFFu, normal), 0xFF595959u);
}

TEST_F(PanelTest, The256NearestAreKeptInOrderAndANearerOneAfterThemIsRefused)
{
    MngPanel panel;
    ASSERT_TRUE(panel.Init(nullptr));
    const uint8_t text[] = {0, 0};
    env.Look({0, 0, 0, 1}, {0, 0, -10, 1});
    // 37 and 256 share no factor, so each depth from 10 to 265 comes up once but out of order: 10,
    // 47, 84 and on, wrapping to 13 at i = 7.
    for (int32_t i = 0; i < 256; ++i)
        panel.AddPanel(Panel({0, 0, -10.0f - float((i * 37) % 256), 1}, text));
    RenderInstance* nearest = Panel({0, 0, -1, 1}, text);
    panel.AddPanel(nearest);
    ASSERT_EQ(panel.GetPanelCount(), 256u);
    for (size_t n = 1; n < panel.GetPanelCount(); ++n)
        EXPECT_LE(-panel.GetPanel(n - 1)->GetPosition().z, -panel.GetPanel(n)->GetPosition().z);
    EXPECT_NE(panel.GetPanel(0), nearest);
}

} // namespace
