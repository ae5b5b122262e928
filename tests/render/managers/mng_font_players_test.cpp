// Screen text and player labels: measuring and drawing glyphs of the game font, the distance
// texts, where labels go at the screen edges, decluttering, and the bounded text buffers.
#include "render/mng_font_players.h"

#include "game/game_driver_list.h"
#include "game/gm_scene_render_answers.h"
#include "player_data/player_label_settings.h"
#include "render/draw_list.h"
#include "render/gs_render.h"
#include "support/fake_geometry_device.h"
#include "support/fake_scene_table.h"
#include "support/managers_test_registry.h"
#include "support/manager_font_fixture.h"
#include "game/vehicle/car_state.h"
#include "world/streaming_manager.h"
#include "world/world_render_answers.h"

#include "support/fake_vehicle_display.h"
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>

namespace {

// Checks the unit changes and the length limit. Metric text turns to kilometres at 1000 m; in
// imperial units 1500 m is still given in yards (1500 x 1.0936 = 1640) while 2000 m is given in
// miles (2000 / 1609.344 = 1.243).
TEST(MngFontPlayersDistanceTest, DistanceTextsInBothUnitsKeepToElevenCharacters)
{
    struct Case {
        float metres;
        bool imperial;
        const char* text;
    };
    const Case cases[] = {
        {999.0f, false, "999m"}, {1000.0f, false, "1.000km"}, {1500.0f, true, "1640yrd"}, {2000.0f, true, "1.243mi"},
        {0.0f, false, "0m"},
    };
    for (const Case& c : cases) {
        // One byte more than the text may have, for the terminator.
        char text[MngFontPlayers::kDistanceTextChars + 1];
        MngFontPlayers::FormatDistance(text, c.metres, c.imperial);
        EXPECT_STREQ(text, c.text) << c.metres;
    }
    // Written out in full, 1e30 metres would need far more than eleven characters. The text has to
    // be cut to fit and still be terminated, or strlen would run past the buffer.
    for (float far : {1e30f, 3e38f, INFINITY})
        for (bool imperial : {false, true}) {
            char text[MngFontPlayers::kDistanceTextChars + 1];
            MngFontPlayers::FormatDistance(text, far, imperial);
            EXPECT_LE(std::strlen(text), 11u);
        }
}

// Sets up a 1280 x 720 screen and a camera at the origin, so that label positions and distances
// can be worked out by hand. Tests add drivers, call Draw and read back the labels it recorded.
class MngFontPlayersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The render object is global, so its size is kept here and put back in TearDown for the
        // tests that follow.
        savedWidth = gRender.width;
        savedHeight = gRender.height;
        gRender.width = 1280;
        gRender.height = 720;
        Camera& main = table.SceneCamera(kSceneNear);
        main.SetAspectRatio(16.0f / 9.0f);
        // A quarter turn, 90 degrees, in radians.
        main.SetFieldOfView(1.5707964f);
        table.Scene(kSceneNear).view.SetDepthRange(1.0f, 1000.0f);
        // The projection is rebuilt after the depth range is set; labels are placed by projecting
        // their anchors through this scene.
        table.Scene(kSceneNear).view.UpdateProjection();
        streaming.camera = &streamCamera; // identity: at the origin, looking down -z
        gpStreamingManager = &streaming;
        drivers.localVehicle = &local;
        gpGameDriverList = &drivers;
        gpPlayerLabelSettings = &settings;
        // The world's and the game's answers, as their services give them in the program.
        InstallWorldRenderAnswers();
        InstallSceneRenderAnswers();
        ASSERT_TRUE(labels.Init(nullptr));
    }
    void TearDown() override
    {
        RemoveSceneRenderAnswers();
        RemoveWorldRenderAnswers();
        gpStreamingManager = nullptr;
        gpGameDriverList = nullptr;
        gpPlayerLabelSettings = nullptr;
        gRender.width = savedWidth;
        gRender.height = savedHeight;
    }

    // Adds a driver at camera height, in front of the camera when z is negative. With y at 0 the
    // distance shown is the length of (x, z).
    void AddDriver(const std::string& name, float x, float z)
    {
        // The driver list keeps a pointer to this element. A deque leaves existing elements where
        // they are when it grows at the end; a vector could move them.
        testsupport::FakeVehicleDisplay& vehicle = vehicles.emplace_back();
        vehicle.driverWorld.row[3] = {x, 0, z, 1};
        drivers.lists[0].push_back({name, &vehicle});
    }

    testsupport::FakeGeometryDevice device;
    testsupport::ManagerDrawListRegistry registry;
    testsupport::FakeSceneTable table;
    testsupport::ManagerFontFixture font;
    StreamingManager streaming;
    Camera streamCamera;
    GameDriverList drivers;
    PlayerLabelSettings settings;
    testsupport::FakeVehicleDisplay local;
    std::deque<testsupport::FakeVehicleDisplay> vehicles;
    MngFontPlayers labels;
    uint32_t savedWidth = 0, savedHeight = 0;
};

TEST_F(MngFontPlayersTest, TheFirstInstanceIsGlobalWithTheListCapacities)
{
    EXPECT_EQ(gpMngFontPlayers, &labels);
    EXPECT_STREQ(labels.GetName(), "MngFontPlayers");
    EXPECT_EQ(labels.GetDrawList()->GetName(), "FontPlayersList");
    EXPECT_EQ(labels.GetDrawList()->GetMaxPrimitives(), 17u);
    EXPECT_EQ(labels.GetDrawList()->GetVertexCapacity(), 1664u);
    // A second instance must not take over the global pointer, and until its own Init it holds no
    // capacity.
    MngFontPlayers second;
    EXPECT_EQ(gpMngFontPlayers, &labels);
    EXPECT_EQ(second.GetCapacity(0) + second.GetCapacity(1) + second.GetCapacity(2), 0u);
}

TEST_F(MngFontPlayersTest, GlyphsMeasureAndAdvanceAndAMissingOneTakesNoSpace)
{
    // (0.05 x 10 + 10) / 1280 of the screen width per glyph.
    EXPECT_FLOAT_EQ(labels.MeasureText(1.0f, "AB"), 1280.0f * 2 * 10.5f / 1280.0f);
    // The font has no '#', so it adds no width: both texts come to 2 x 10.5 = 21 pixels.
    EXPECT_FLOAT_EQ(labels.MeasureText(1.0f, "A#B"), labels.MeasureText(1.0f, "AB"));
    // DrawGlyph writes into the list, so the list has to be open between Begin and End.
    ASSERT_TRUE(labels.GetDrawList()->Begin(4, 8));
    EXPECT_FLOAT_EQ(labels.DrawGlyph('#', 0.5f, 0.5f, 1.0f), 0.0f);
    // The advance is a fraction of the screen width, unlike MeasureText, which gives pixels. At
    // scale 2 it is (1 + 20) / 1280, about 0.0164.
    EXPECT_FLOAT_EQ(labels.DrawGlyph('A', 0.5f, 0.5f, 2.0f), (2 * 10 * 0.05f + 2 * 10) / 1280.0f);
    labels.GetDrawList()->End();

    // Without a loaded font no glyph can be found, so the width is 0.
    gpMngResources->font.loaded = false;
    EXPECT_FLOAT_EQ(labels.MeasureText(1.0f, "AB"), 0.0f);
}

TEST_F(MngFontPlayersTest, LabelsShowNameAndDistanceAndGoIntoTheTwoDScene)
{
    AddDriver("Bob", 0, -10);
    AddDriver("ABCDEFGHIJKLMNOPQRST", 10, -40); // 20 characters: the name alone
    labels.Draw();
    const auto& drawn = labels.GetDrawnLabels();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].text, "(10m)Bob");
    EXPECT_EQ(drawn[0].alpha, 255);
    EXPECT_EQ(drawn[1].text, "ABCDEFGHIJKLMNOPQRST");
    // Centred on the projected anchor: x = 640 - w / 2.
    EXPECT_NEAR(drawn[0].x, 640.0f - labels.MeasureText(1.0f, "(10m)Bob") / 2, 1e-3f);
    // All labels share one draw list, so the scene gets a single entry however many there are.
    ASSERT_EQ(table.Scene(kScene2D).GetContent()->drawLists.size(), 1u);
    EXPECT_GE(labels.GetDrawList()->GetNumPrimitives(), 2u);
}

// Both drivers are far outside the view to the side: a 90 degree field reaches only about as far
// sideways as the depth of 10 or 12, and they stand 100 away.
TEST_F(MngFontPlayersTest, LabelsAtTheEdgesTakeTheArrowsAndStayOnScreen)
{
    AddDriver("Lefty", -100, -10);
    AddDriver("Righty", 100, -12);
    AddDriver("Behind", 0, 10); // behind the camera: no label
    labels.Draw();
    const auto& drawn = labels.GetDrawnLabels();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].x, 0.0f);
    // The arrow is a byte above 127, which a signed char would hold as a negative number; hence
    // the cast before the comparison.
    EXPECT_EQ(uint8_t(drawn[0].text[0]), 0xBC);
    // On the left edge the arrow comes first and the distance moves behind the name. sqrt(100 x
    // 100 + 10 x 10) is 100.5, shown as 100m.
    EXPECT_EQ(drawn[0].text.substr(1), "Lefty(100m)");
    EXPECT_EQ(uint8_t(drawn[1].text.back()), 0xBE);
    // On the right edge the label is pushed back by its own width, so that it ends at pixel 1280.
    EXPECT_NEAR(drawn[1].x + labels.MeasureText(1.0f, drawn[1].text.c_str()), 1280.0f, 1e-3f);
}

TEST_F(MngFontPlayersTest, TheFartherOfTwoOverlappingLabelsIsFaint)
{
    // The farther driver is added first on purpose: the labels come out ordered by distance, not
    // in the order of the list.
    AddDriver("Far", 0, -10.5f);
    AddDriver("Near", 0, -10.0f);
    vehicles[0].alpha = 1.0f;
    labels.Draw();
    const auto& drawn = labels.GetDrawnLabels();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].text, "(10m)Near");
    EXPECT_EQ(drawn[0].alpha, 255);
    // A fifth of full alpha: 255 x 0.2 = 51.
    EXPECT_EQ(drawn[1].alpha, 51);

    // The fade factor of the vehicle scales the alpha.
    vehicles[1].alpha = 0.5f;
    labels.Draw();
    // Vehicle 1 is the near one, label 0. 255 x 0.5 = 127.5 is cut down to 127.
    EXPECT_EQ(labels.GetDrawnLabels()[0].alpha, 127);
}

TEST_F(MngFontPlayersTest, AnyNameKeepsTheTextBufferToItsBytes)
{
    // Longer than the text buffer on its own, before the distance is added; at most 255 characters
    // and the terminator may be kept.
    AddDriver(std::string(400, 'N'), 0, -10);
    labels.Draw();
    ASSERT_EQ(labels.GetDrawnLabels().size(), 1u);
    EXPECT_LE(labels.GetDrawnLabels()[0].text.size(), 255u);
    EXPECT_LE(std::strlen(labels.GetTextBuffer()), 255u);
    // A name with conversion specifiers is drawn as it is.
    drivers.lists[0].clear();
    // Taken as a printf format, this name would read arguments that were not passed, and %n would
    // write through one.
    AddDriver("%s%n%x", 0, -10);
    labels.Draw();
    EXPECT_EQ(labels.GetDrawnLabels()[0].text, "(10m)%s%n%x");
}

// Turns off one condition at a time and puts it back before the next, so each is shown to be
// enough on its own to stop the labels.
TEST_F(MngFontPlayersTest, NoLabelsWithoutTheSwitchesOrTheLocalVehicle)
{
    AddDriver("Bob", 0, -10);
    gPlayerLabelState.display[1] = false;
    labels.Draw();
    EXPECT_TRUE(labels.GetDrawnLabels().empty());
    EXPECT_TRUE(table.Scene(kScene2D).GetContent()->drawLists.empty());
    // This state is global and would stay off for later tests if it were not restored.
    gPlayerLabelState.display[1] = true;

    settings.labels = false;
    labels.Draw();
    EXPECT_TRUE(labels.GetDrawnLabels().empty());
    settings.labels = true;

    drivers.localVehicle = nullptr;
    labels.Draw();
    EXPECT_TRUE(labels.GetDrawnLabels().empty());
}

} // namespace
