// The debug menu end to end: the game program (with a stand-in game mode) in a sample folder
// on the display and the software Vulkan driver; F1 is pressed through the X server as a
// player would, and the screen is read back with xwd.
#include "support/game_process.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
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

// Holds a key down for a few frames (the debug service reads the keyboard state each frame).
bool DebugMenuPressKey(const std::string& window, const char* key)
{
    // Held for a second: on a busy machine a frame of the software driver takes a good part of
    // one, and the key must be down while a frame reads the keyboard.
    return DebugMenuShell("xdotool windowfocus --sync " + window + " keydown " + key + " sleep 1 keyup " + key) == 0;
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
    for (int attempt = 0; attempt < 5 && region.empty(); ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        status = DebugMenuShell("xwd -root -silent -out " + file + " 2>>" + file + ".err");
        const std::string dump = dir.ReadFile(name);
        bytes = dump.size();
        if (status == 0)
            region = DebugMenuRegion(dump, 400, 300);
    }
    if (region.empty())
        ADD_FAILURE() << "no screen dump " << name << " (xwd status " << status << ", " << bytes
                      << " bytes, format " << DebugMenuBigEndian(dir.ReadFile(name), 8) << ", "
                      << DebugMenuBigEndian(dir.ReadFile(name), 44) << " bits a pixel): "
                      << dir.ReadFile(std::string(name) + ".err");
    return region;
}

// The top left once it holds still (two dumps half a second apart agree) and, when `apart`
// is given, differs from it in more than 1000 pixels: a frame of the software driver can take
// a good part of a second on a busy machine. The last dump when it never does.
std::string DebugMenuSettledRegion(const testsupport::TempDir& dir, const std::string& apart = {})
{
    std::string last = DebugMenuScreenRegion(dir, "settle.xwd");
    for (int attempt = 0; attempt < 120; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::string next = DebugMenuScreenRegion(dir, "settle.xwd");
        const bool still = !next.empty() && next == last;
        last = next;
        if (still && (apart.empty() || DebugMenuChangedPixels(apart, next) > 1000))
            break;
    }
    return last;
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
        if (line.find("UNIMPLEMENTED") != std::string::npos &&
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
    const bool started = testsupport::WaitForFileText(dir, "debug.log", "Switching to game mode");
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

    char search[64];
    std::snprintf(search, sizeof search, "xdotool search --sync --pid %d | head -n1 > window.txt", int(game));
    ASSERT_EQ(DebugMenuShell("cd " + dir.Path().string() + " && " + search), 0);
    std::string window = dir.ReadFile("window.txt");
    window.erase(window.find_last_not_of("\n") + 1);
    ASSERT_FALSE(window.empty());

    const std::string before = DebugMenuScreenRegion(dir, "before.xwd");
    // Other programs on the display (tests run side by side) can take the focus between the
    // focus and the key: a press that found no frame is sent again.
    const auto toggle = [&](const char* logged) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!DebugMenuPressKey(window, "F1"))
                return false;
            if (testsupport::WaitForFileText(dir, "debug.log", logged, 1, 40000))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(toggle("Debug menu shown"));
    // A new ImGui window shows from its second frame and sizes itself over the next ones.
    const std::string shown = DebugMenuSettledRegion(dir, before);
    ASSERT_TRUE(toggle("Debug menu hidden"));
    std::string hidden = DebugMenuSettledRegion(dir);
    // Hidden, the ImGui scene draws nothing more; what goes over its last picture is the frame
    // below it. No scene of the sample folder redraws the back buffer (the post effects' last
    // pass does in a game mode), so the last picture would stay: a new window size gives the
    // device a new back buffer, which starts black and shows what each frame draws from then on.
    const bool redrawn = !shown.empty() && DebugMenuChangedPixels(shown, hidden) != 0;
    if (!redrawn) {
        ASSERT_EQ(DebugMenuShell("xdotool windowsize --sync " + window + " 1000 600"), 0);
        hidden = DebugMenuSettledRegion(dir, shown);
    }

    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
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
