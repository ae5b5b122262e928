// The sample folder's free-ride HUD in a real start, read from the window: the middle of the view
// shows the world, the minimap shows the island's map with the arrow in its middle (the car is
// far from the island's edges), the radio's page shows the station's title once the start's fade
// is over, the key row shows its letters, and the police gauge stands under the shields only
// while the player is wanted.
#include "support/ai_config_writer.h"
#include "support/flash_movies.h"
#include "support/game_process.h"
#include "support/island_map_picture.h"
#include "support/police_sample.h"
#include "support/sample_game.h"
#include "support/sample_hud.h"
#include "support/temp_dir.h"
#include "support/x_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

uint32_t SampleHudRgbOf(uint32_t fill)
{
    return ((fill & 0xFF) << 16) | (fill & 0xFF00) | ((fill >> 16) & 0xFF);
}

// The window's part of a rectangle of the stage (left, top, right, bottom in fractions of it):
// the stage fills the window's width, and a wide window shows its middle three quarters of
// height.
testsupport::WindowRect SampleHudArea(const testsupport::WindowRect& window, const float* r)
{
    const auto windowY = [&](float stage) { return long(double(window.height) * (stage * 4.0 / 3.0 - 1.0 / 6.0)); };
    testsupport::WindowRect area;
    area.x = window.x + long(double(window.width) * r[0]);
    area.width = long(double(window.width) * (r[2] - r[0]));
    area.y = window.y + windowY(r[1]);
    area.height = windowY(r[3]) - windowY(r[1]);
    return area;
}

std::vector<long> SampleHudGrid(const std::string& window, const std::string& dump, const float* r, long step)
{
    const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
    return rect.width > 0 ? testsupport::ReadScreenGrid(dump, SampleHudArea(rect, r), step) : std::vector<long>{};
}

// The bar's left end, before its word.
constexpr float kSampleHudCopBarEnd[4] = {testsupport::kSampleCopGaugeRect[0] + 0.002f,
                                          testsupport::kSampleCopGaugeRect[1] + 0.01f,
                                          testsupport::kSampleCopGaugeRect[0] + 0.008f,
                                          testsupport::kSampleCopGaugeRect[3] - 0.01f};

bool SampleHudCopBarShown(const std::string& window, const std::string& dump)
{
    const std::vector<long> bar = SampleHudGrid(window, dump, kSampleHudCopBarEnd, 2);
    return !bar.empty() && std::all_of(bar.begin(), bar.end(), [](long c) {
        return testsupport::ScreenColourNear(c, SampleHudRgbOf(testsupport::kSampleCopGaugeColour), 40);
    });
}

// The middle of the view: the world's (its sky, ground and the car), not one flat colour.
constexpr float kSampleHudMiddle[4] = {0.35f, 0.35f, 0.65f, 0.65f};

// The radio's title, right of its word, and free ride's key row.
constexpr float kSampleHudRadioTitle[4] = {testsupport::kSampleRadioRect[0] + 0.09f, testsupport::kSampleRadioRect[1],
                                           testsupport::kSampleRadioRect[2], testsupport::kSampleRadioRect[3]};

bool SampleHudShowsLetters(const std::string& window, const std::string& dump, const float* r, uint32_t fill)
{
    const std::vector<long> area = SampleHudGrid(window, dump, r, 2);
    return std::any_of(area.begin(), area.end(),
                       [&](long c) { return testsupport::ScreenColourNear(c, SampleHudRgbOf(fill), 40); });
}

} // namespace

TEST(SampleHudProcess, TheMiddleShowsTheWorldAndTheMinimapsArrowStandsInTheMapsMiddle)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    if (std::system("command -v xdotool >/dev/null && command -v xwd >/dev/null") != 0)
        GTEST_SKIP() << "xdotool and xwd (x11-apps) are not installed: scripts/install-deps installs them";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    ASSERT_TRUE(testsupport::EmptySampleTrafficZones(dir.Path().string()));
    const pid_t game = testsupport::StartSampleFolderProgram(
        dir, RUVANE_PROGRAM_PATH, {"-log", "hud.log", "-profile", testsupport::kSampleProfile, "-freeride", "-verbose"});
    const auto log = [&] { return dir.ReadFile("hud.log"); };
    const bool arrived = testsupport::WaitWhileRunning(
        game, "the car handed to the player", [&] { return log().find("Player car arrived at ") != std::string::npos; });
    const std::string window = arrived ? testsupport::WaitForProgramWindow(game) : std::string();
    const std::string dump = (dir.Path() / "hud.xwd").string();
    std::vector<long> middle, minimap;
    long arrow = -1;
    bool sky = false, copBar = true, arrowShown = false, radioTitle = false, keys = false;
    if (!window.empty()) {
        // The start's fade over: the sky above the car in its full white.
        sky = testsupport::WaitWhileRunning(game, "the sky after the fade", [&] {
            const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
            return rect.width > 0 && testsupport::ScreenColourNear(testsupport::ReadScreenColour(dump, rect.x + rect.width / 2,
                                                                                                  rect.y + rect.height / 20),
                                                                   0xFFFFFFu, 12);
        });
        if (sky) {
            // The station's title, set during the start's fade, opens the radio page once the
            // fade is over (the page closes by itself 5 s later).
            radioTitle = testsupport::WaitWhileRunning(game, "the radio's title", [&] {
                return SampleHudShowsLetters(window, dump, kSampleHudRadioTitle, 0xFFFFC040u);
            });
            middle = SampleHudGrid(window, dump, kSampleHudMiddle, 4);
            copBar = SampleHudCopBarShown(window, dump);
            // The HUD places the arrow once the car is on the map.
            arrowShown = testsupport::WaitWhileRunning(game, "the minimap's arrow in its middle", [&] {
                const testsupport::WindowRect map =
                    SampleHudArea(testsupport::GetWindowRect(window), testsupport::kSampleMinimapRect);
                arrow = testsupport::ReadScreenColour(dump, map.x + map.width / 2, map.y + map.height / 2);
                return testsupport::ScreenColourNear(arrow, SampleHudRgbOf(testsupport::kSampleMinimapArrowColour), 40);
            });
            minimap = SampleHudGrid(window, dump, testsupport::kSampleMinimapRect, 3);
            keys = SampleHudShowsLetters(window, dump, testsupport::kSampleHudKeysRect, 0xFF40E0FFu);
        }
    }
    const int code = testsupport::EndGameProcess(game);
    ASSERT_TRUE(arrived) << log();
    ASSERT_TRUE(sky);
    // Neither a rectangle of one colour over the middle nor the HUD's own colours there.
    std::vector<long> colours;
    for (const long c : middle)
        if (c >= 0 && std::none_of(colours.begin(), colours.end(),
                                   [&](long seen) { return testsupport::ScreenColourNear(c, uint32_t(seen), 24); }))
            colours.push_back(c);
    EXPECT_GE(colours.size(), 2u) << "the view's middle is one colour";
    for (const uint32_t hud : {testsupport::kSampleMinimapFrameColour, testsupport::kSampleCopGaugeColour})
        EXPECT_TRUE(std::none_of(middle.begin(), middle.end(),
                                 [&](long c) { return testsupport::ScreenColourNear(c, SampleHudRgbOf(hud), 30); }));
    EXPECT_TRUE(arrowShown) << std::hex << "the minimap's middle shows " << arrow;
    // Inside the minimap the island's map: its ground and its roads.
    for (const uint32_t map : {testsupport::kIslandMapGroundColour, testsupport::kIslandMapRoadColour})
        EXPECT_TRUE(std::any_of(minimap.begin(), minimap.end(),
                                [&](long c) { return testsupport::ScreenColourNear(c, map & 0xFFFFFFu, 40); }))
            << std::hex << "the minimap shows no " << map;
    EXPECT_FALSE(copBar) << "the police gauge shows while no one is wanted";
    EXPECT_TRUE(radioTitle) << "the radio's title shows no letters";
    EXPECT_TRUE(keys) << "free ride's key row shows no letters";
    EXPECT_EQ(code, 0) << log();
}

// Wanted from the first frame (InfLimit 0, no police car on the roads): the police gauge shows.
TEST(SampleHudProcess, ThePoliceGaugeShowsWhileThePlayerIsWanted)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    if (std::system("command -v xdotool >/dev/null && command -v xwd >/dev/null") != 0)
        GTEST_SKIP() << "xdotool and xwd (x11-apps) are not installed: scripts/install-deps installs them";
    testsupport::TempDir dir;
    const std::string folder = dir.Path().string();
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(folder));
    ASSERT_TRUE(testsupport::AddSamplePoliceSettings(folder, testsupport::AiXmlText("PoliceMaxCount", "0"),
                                                     testsupport::AiXmlText("InfLimit", "0")));
    const pid_t game = testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH,
                                                             {"-log", "cop.log", "-profile", testsupport::kSampleProfile,
                                                              "-freeride"});
    const bool switched =
        testsupport::WaitForFileTextWhileRunning(game, dir, "cop.log", "Switching to game mode 'FREE RIDE'...");
    const std::string window = switched ? testsupport::WaitForProgramWindow(game) : std::string();
    const std::string dump = (dir.Path() / "cop.xwd").string();
    const bool shown = !window.empty() && testsupport::WaitWhileRunning(game, "the police gauge's bar", [&] {
        return SampleHudCopBarShown(window, dump);
    });
    const int code = testsupport::EndGameProcess(game);
    const std::string log = dir.ReadFile("cop.log");
    ASSERT_TRUE(switched) << log;
    EXPECT_TRUE(shown);
    EXPECT_EQ(code, 0) << log;
}
