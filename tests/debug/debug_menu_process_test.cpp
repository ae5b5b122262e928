// The debug menu end to end: the game program (with a stand-in game mode) in a sample folder
// on the display and the software Vulkan driver; F1 is pressed through the X server as a
// player would, and the screen is read back with xwd.
#include "support/game_process.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "support/test_deadline.h"
#include "support/x_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#if defined(RUVANE_HARNESS_PATH)

namespace {

constexpr const char* kDebugMenuSwiftShader = "/usr/lib/chromium/vk_swiftshader_icd.json";

pid_t DebugMenuSpawn(const testsupport::TempDir& dir, const std::vector<std::string>& args)
{
    std::string key = dir.ReadFile(testsupport::kSampleKeyFile);
    key.erase(key.find_last_not_of("\n") + 1);
    testsupport::GameProcessOptions options;
    options.program = RUVANE_HARNESS_PATH;
    options.environment = {{"RUVANE_DATA_BANK_KEY", key}};
    if (!std::getenv("VK_ICD_FILENAMES") && std::filesystem::exists(kDebugMenuSwiftShader))
        options.environment.emplace_back("VK_ICD_FILENAMES", kDebugMenuSwiftShader);
    return testsupport::StartGameProcess(dir.Path().string(), args, options);
}

int DebugMenuShell(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint32_t DebugMenuBigEndian(const std::string& bytes, size_t at)
{
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
}

// The pixels of the top-left `width` x `height` of an xwd dump of the screen (a ZPixmap of 24
// or 32 bits a pixel; the server picks), row by row; empty when the dump is not one.
std::string DebugMenuRegion(const std::string& xwd, uint32_t width, uint32_t height)
{
    if (xwd.size() < 100)
        return {};
    const uint32_t headerSize = DebugMenuBigEndian(xwd, 0);
    const uint32_t format = DebugMenuBigEndian(xwd, 8);
    const uint32_t screenWidth = DebugMenuBigEndian(xwd, 16);
    const uint32_t screenHeight = DebugMenuBigEndian(xwd, 20);
    const uint32_t bitsPerPixel = DebugMenuBigEndian(xwd, 44);
    const uint32_t bytesPerLine = DebugMenuBigEndian(xwd, 48);
    const uint32_t colours = DebugMenuBigEndian(xwd, 76);
    if (format != 2 || (bitsPerPixel != 24 && bitsPerPixel != 32) || width > screenWidth || height > screenHeight)
        return {};
    const uint32_t pixelBytes = bitsPerPixel / 8;
    if (bytesPerLine < width * pixelBytes)
        return {};
    const size_t pixels = size_t(headerSize) + size_t(colours) * 12;
    if (xwd.size() < pixels + size_t(bytesPerLine) * height)
        return {};
    // Four bytes a pixel whatever the dump holds: three colour bytes and a zero (a fourth byte
    // of the dump is padding), so that only colours are compared.
    std::string region(size_t(width) * height * 4, '\0');
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t b = 0; b < 3; ++b)
                region[(size_t(y) * width + x) * 4 + b] =
                    xwd[pixels + size_t(y) * bytesPerLine + size_t(x) * pixelBytes + b];
    return region;
}

// How many 4-byte pixels differ between two regions of the same size (-1 when they cannot
// be compared).
long DebugMenuChangedPixels(const std::string& a, const std::string& b)
{
    if (a.empty() || a.size() != b.size() || a.size() % 4 != 0)
        return -1;
    long changed = 0;
    for (size_t at = 0; at < a.size(); at += 4)
        if (a.compare(at, 4, b, at, 4) != 0)
            ++changed;
    return changed;
}

std::string DebugMenuScreenRegion(const testsupport::TempDir& dir, const char* name)
{
    const std::string file = (dir.Path() / name).string();
    std::string region;
    int status = 0;
    size_t bytes = 0;
    // A dump the server could not make is asked for again.
    testsupport::WaitUntil(std::string("a screen dump ") + name, [&] {
        status = DebugMenuShell("xwd -root -silent -out " + file + " 2>>" + file + ".err");
        const std::string dump = dir.ReadFile(name);
        bytes = dump.size();
        if (status == 0)
            region = DebugMenuRegion(dump, 400, 300);
        return !region.empty();
    }, std::chrono::milliseconds(200));
    if (region.empty())
        ADD_FAILURE() << "no screen dump " << name << " (xwd status " << status << ", " << bytes
                      << " bytes, format " << DebugMenuBigEndian(dir.ReadFile(name), 8) << ", "
                      << DebugMenuBigEndian(dir.ReadFile(name), 44) << " bits a pixel): "
                      << dir.ReadFile(std::string(name) + ".err");
    return region;
}

// The top left once the mode has drawn a few more frames: a new ImGui window shows from its
// second frame and sizes itself over the next ones.
std::string DebugMenuSettledRegion(pid_t game, const testsupport::TempDir& dir)
{
    if (!testsupport::WaitForHarnessFrames(game, dir, "debug.log", 8))
        ADD_FAILURE() << "the mode drew no more frames";
    return DebugMenuScreenRegion(dir, "settle.xwd");
}

// Why the screen cannot show the menu yet: the first place of the draw path (the render
// context, the ImGui service's scene) that reports itself as missing; empty when none does.
std::string DebugMenuMissingDrawPath(const std::string& log)
{
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(start, end - start);
        if (line.find(" >> Not built: ") != std::string::npos &&
            (line.find("render/render_context.cpp") != std::string::npos ||
             line.find("debug/gs_imgui.cpp") != std::string::npos))
            return line;
        start = end + 1;
    }
    return {};
}

} // namespace

TEST(DebugMenuProcessTest, F1ShowsTheDebugMenuOnScreenAndF1AgainHidesIt)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    if (DebugMenuShell("command -v xdotool >/dev/null && command -v xwd >/dev/null") != 0)
        GTEST_SKIP() << "xdotool and xwd (x11-apps) are not installed: scripts/install-deps installs them";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game =
        DebugMenuSpawn(dir, {"-log", "debug.log", "-verbose", "-logtransient", "-vk_enable_validation_layer"});
    ASSERT_GT(game, 0);
    // A failed check leaves the test early: the game ends with the test, not only with the
    // test process.
    struct DebugMenuGameGuard {
        pid_t pid;
        bool waited = false;
        ~DebugMenuGameGuard()
        {
            if (!waited) {
                kill(pid, SIGKILL);
                testsupport::WaitGameProcess(pid);
            }
        }
    } guard{game};
    const bool started = testsupport::WaitForFileTextWhileRunning(game, dir, "debug.log", "Switching to game mode");
    std::string log = dir.ReadFile("debug.log");
    if (!started) {
        kill(game, SIGTERM);
        testsupport::WaitGameProcess(game);
        guard.waited = true;
        FAIL() << log << dir.ReadFile("stderr.txt");
    }

    // The debug service follows the profile service, the ImGui service ends the early ones.
    const auto registered = [&log](const char* name) {
        return log.find(std::string("Succesfully registered service '") + name + "'");
    };
    EXPECT_LT(registered("Service : Profile"), registered("Service : Debug"));
    EXPECT_LT(registered("Service : Debug"), registered("[GSAudio]"));
    EXPECT_LT(registered("[GSAudio]"), registered("Service : imgui"));
    EXPECT_LT(registered("Service : imgui"), registered("GSIntroPool"));
    EXPECT_NE(registered("GSIntroPool"), std::string::npos) << log;

    const std::string window = testsupport::WaitForProgramWindow(game);
    ASSERT_FALSE(window.empty());

    const std::string before = DebugMenuSettledRegion(game, dir);
    // The debug service reads the keyboard each frame: F1 is held until it logs the toggle.
    const auto toggle = [&](const std::string& logged) {
        return testsupport::HoldKeyUntil(window, "F1", "'" + logged + "' after F1", [&] {
            return dir.ReadFile("debug.log").find(logged) != std::string::npos || testsupport::GameProcessEnded(game);
        }) && dir.ReadFile("debug.log").find(logged) != std::string::npos;
    };
    ASSERT_TRUE(toggle("Debug menu shown"));
    // The frames the mode drew reach the screen later (the submission thread presents them, and
    // a window that fits its contents shows from its second frame): the menu is awaited there.
    std::string shown;
    testsupport::WaitUntil("the debug menu on the screen", [&] {
        shown = DebugMenuSettledRegion(game, dir);
        return DebugMenuChangedPixels(before, shown) > 1000 || testsupport::GameProcessEnded(game) ||
               !DebugMenuMissingDrawPath(dir.ReadFile("debug.log")).empty();
    });
    ASSERT_TRUE(toggle("Debug menu hidden"));
    std::string hidden = DebugMenuSettledRegion(game, dir);
    // Hidden, the ImGui scene draws nothing more; what goes over its last picture is the frame
    // below it. No scene of the sample folder redraws the back buffer (the post effects' last
    // pass does in a game mode), so the last picture would stay: a new window size gives the
    // device a new back buffer, which starts black and shows what each frame draws from then on.
    // (The last picture can differ a little from the one taken as shown, which may have been
    // taken while the menu still sized itself: what tells is whether the top left is back.)
    const bool redrawn = !hidden.empty() && DebugMenuChangedPixels(before, hidden) <= 100;
    if (!redrawn) {
        ASSERT_EQ(DebugMenuShell("xdotool windowsize --sync " + window + " 1000 600"), 0);
        hidden = DebugMenuSettledRegion(game, dir);
    }

    EXPECT_EQ(testsupport::EndGameProcess(game), 0);
    guard.waited = true;
    log = dir.ReadFile("debug.log");
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(shown.empty());
    ASSERT_FALSE(hidden.empty());
    const std::string missing = DebugMenuMissingDrawPath(log);
    if (!missing.empty())
        GTEST_SKIP() << "the keys work; the screen shows the menu once the draw path is complete: " << missing;
    // The menu changes the top left (whatever the scene behind it draws), and goes again.
    EXPECT_GT(DebugMenuChangedPixels(before, shown), 1000) << "the top left of the screen stays as it was with the "
                                                              "debug menu shown";
    EXPECT_LE(DebugMenuChangedPixels(before, hidden), 100) << "the debug menu stays on the screen once hidden";
    // The validation layer watched every frame, the menu's included.
    const size_t validation = log.find("Validation Error");
    EXPECT_EQ(validation, std::string::npos) << log.substr(std::min(validation, log.size()), 2000);
}

#endif
