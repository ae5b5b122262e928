// The sample island's shapes in a real start, read from the window: at the start a building
// beside the road shows its façade (neither the sky's colour nor the ground's, and its windows
// apart from its wall), and the picture of the world moves past while the car drives.
#include "support/free_ride_drive.h"
#include "support/game_process.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "support/x_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A rectangle of the window in fractions of it: left, top, right, bottom.
std::vector<long> SampleWorldGrid(const std::string& window, const std::string& dump, const float (&r)[4], long step)
{
    const testsupport::WindowRect w = testsupport::GetWindowRect(window);
    if (w.width <= 0 || w.height <= 0)
        return {};
    testsupport::WindowRect area;
    area.x = w.x + long(float(w.width) * r[0]);
    area.y = w.y + long(float(w.height) * r[1]);
    area.width = long(float(w.width) * (r[2] - r[0]));
    area.height = long(float(w.height) * (r[3] - r[1]));
    return testsupport::ReadScreenGrid(dump, area, step);
}

long SampleWorldPoint(const std::string& window, const std::string& dump, float fx, float fy)
{
    const testsupport::WindowRect w = testsupport::GetWindowRect(window);
    return w.width > 0 ? testsupport::ReadScreenColour(dump, w.x + long(float(w.width) * fx), w.y + long(float(w.height) * fy))
                       : -1;
}

// The distinct colours of a grid (each at least `apart` from the others in a channel).
size_t SampleWorldColourCount(const std::vector<long>& grid, int apart)
{
    std::vector<long> seen;
    for (const long c : grid)
        if (c >= 0 && std::none_of(seen.begin(), seen.end(),
                                   [&](long s) { return testsupport::ScreenColourNear(c, uint32_t(s), apart); }))
            seen.push_back(c);
    return seen.size();
}

// How many points of a grid show another colour in the other.
size_t SampleWorldChangedPoints(const std::vector<long>& before, const std::vector<long>& after)
{
    size_t changed = 0;
    for (size_t i = 0; i < before.size() && i < after.size(); ++i)
        changed += !testsupport::ScreenColourNear(before[i], uint32_t(after[i]), 24);
    return changed;
}

// The façade of the building right of the start's road, above the trees and clear of the HUD;
// the grass left of the road below the horizon; the sky above the road.
constexpr float kSampleWorldFacade[4] = {0.8f, 0.15f, 0.96f, 0.45f};
constexpr float kSampleWorldGrassX = 0.03f, kSampleWorldGrassY = 0.62f;
// The view's upper half right of the money, where the buildings and the road ahead pass by.
constexpr float kSampleWorldView[4] = {0.35f, 0.12f, 0.98f, 0.6f};

} // namespace

TEST(SampleWorldProcess, ABuildingShowsItsFacadeAndThePictureMovesWhileDriving)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    if (std::system("command -v xdotool >/dev/null && command -v xwd >/dev/null") != 0)
        GTEST_SKIP() << "xdotool and xwd (x11-apps) are not installed: scripts/install-deps installs them";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    ASSERT_TRUE(testsupport::EmptySampleTrafficZones(dir.Path().string()));
    const pid_t game = testsupport::StartSampleFolderProgram(
        dir, RUVANE_PROGRAM_PATH, {"-log", "world.log", "-profile", testsupport::kSampleProfile, "-freeride", "-verbose"});
    const auto log = [&] { return dir.ReadFile("world.log"); };
    const bool arrived = testsupport::WaitWhileRunning(
        game, "the car handed to the player", [&] { return log().find("Player car arrived at ") != std::string::npos; });
    const std::string window = arrived ? testsupport::WaitForProgramWindow(game) : std::string();
    const std::string dump = (dir.Path() / "world.xwd").string();
    long sky = -1, grass = -1;
    std::vector<long> facade, standing, driving;
    bool faded = false, fast = false;
    if (!window.empty()) {
        // The start's fade over: the sky above the road in its full white.
        faded = testsupport::WaitWhileRunning(game, "the sky after the fade", [&] {
            sky = SampleWorldPoint(window, dump, 0.5f, 0.05f);
            return testsupport::ScreenColourNear(sky, 0xFFFFFFu, 12);
        });
        if (faded) {
            grass = SampleWorldPoint(window, dump, kSampleWorldGrassX, kSampleWorldGrassY);
            facade = SampleWorldGrid(window, dump, kSampleWorldFacade, 4);
            standing = SampleWorldGrid(window, dump, kSampleWorldView, 6);
            fast = testsupport::HoldKeyUntil(window, "Up", "the car at 30 km/h", [&] {
                return testsupport::GameProcessEnded(game) || testsupport::LastLoggedCarSpeed(log()) >= 30.0f;
            });
            // The window shows a frame a few frames older than the log's speed line, and on
            // a busy machine those frames take seconds: the car rolls on while the picture
            // catches up.
            if (fast)
                testsupport::WaitWhileRunning(game, "the world moving past the car", [&] {
                    driving = SampleWorldGrid(window, dump, kSampleWorldView, 6);
                    return SampleWorldChangedPoints(standing, driving) * 5 > standing.size();
                });
            fast = fast && !driving.empty();
        }
    }
    const int code = testsupport::EndGameProcess(game);
    ASSERT_TRUE(arrived) << log();
    ASSERT_TRUE(faded) << std::hex << "the sky shows " << sky;
    // The ground is not the sky: grass, green above all.
    EXPECT_FALSE(testsupport::ScreenColourNear(grass, uint32_t(sky), 40)) << std::hex << grass;
    EXPECT_GT((grass >> 8) & 0xFF, (grass >> 16) & 0xFF) << std::hex << "the ground shows " << grass;
    // The façade: none of it the sky's or the ground's colour, and its windows apart from its wall.
    ASSERT_FALSE(facade.empty());
    for (const long c : facade) {
        EXPECT_FALSE(testsupport::ScreenColourNear(c, uint32_t(sky), 30)) << std::hex << c;
        EXPECT_FALSE(testsupport::ScreenColourNear(c, uint32_t(grass), 30)) << std::hex << c;
    }
    EXPECT_GE(SampleWorldColourCount(facade, 40), 2u) << "the façade is one colour";
    // Driving moves the world past: a good part of the view is another picture at speed.
    ASSERT_TRUE(fast) << log();
    ASSERT_EQ(standing.size(), driving.size());
    const size_t changed = SampleWorldChangedPoints(standing, driving);
    EXPECT_GT(changed * 5, standing.size()) << changed << " of " << standing.size() << " points changed";
    EXPECT_EQ(code, 0) << log();
}
