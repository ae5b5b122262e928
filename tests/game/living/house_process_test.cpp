// The house modes end to end: the game program started in a mode in a copy of the sample
// folder, with the "Career" profile, whose home holds three cars.
#include "support/album_home_movie.h"
#include "support/game_process.h"
#include "support/flash_movies.h"
#include "support/log_lines.h"
#include "support/prescribed_reports.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "support/world_bank_writer.h"
#include "support/x_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#if defined(RUVANE_PROGRAM_PATH)

namespace {

// The error lines of a log but the prescribed reports, the texture cache's refusal of effect
// targets that share a name, the level banks the sample island lacks and the texts given;
// every "Not built:" line with them.
std::vector<std::string> HouseErrorLines(const std::string& log, const std::vector<std::string>& allowed = {})
{
    std::vector<std::string> lines = testsupport::NotBuiltLines(log);
    for (const std::string& line : testsupport::LogLines(log)) {
        if (line.find("[ERROR]") == std::string::npos && line.find("Assertion failure") == std::string::npos)
            continue;
        bool expected = testsupport::IsPrescribedReport(line) ||
                        (line.find("Failed to register ") != std::string::npos &&
                         line.find("(already in cache!)") != std::string::npos) ||
                        line.find("Failed to open file 'EURO/BNK/Level/Level_0/Area-") != std::string::npos;
        for (const std::string& text : allowed)
            expected = expected || line.find(text) != std::string::npos;
        if (!expected)
            lines.push_back(line);
    }
    return lines;
}

// The screen colour (0xRRGGBB) of a movie colour stored red first.
uint32_t ScreenRgb(uint32_t stored)
{
    return ((stored & 0xFF) << 16) | (stored & 0xFF00) | ((stored >> 16) & 0xFF);
}

} // namespace

// The garage parks the home's three cars at the three car places of the garage's shop data
// (none at the origin), plays the first place's camera path and shows HOME's "garage_in".
TEST(HouseProcess, TheGarageParksTheHomesCarsAtItsPlacesAndPlaysTheFirstPath)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game = testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH,
                                                             {"-log", "garage.log", "-profile", "Career", "-gm", "10", "-verbose"});
    const bool parked = testsupport::WaitForFileTextWhileRunning(game, dir, "garage.log", "Scene car 2 placed at ");
    const std::string window = parked ? testsupport::WaitForProgramWindow(game) : std::string();
    long centre = -1;
    bool shown = false;
    if (!window.empty()) {
        const std::string dump = (dir.Path() / "garage.xwd").string();
        shown = testsupport::WaitWhileRunning(game, "the garage's colour at the centre", [&] {
            const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
            centre = rect.width > 0 ? testsupport::ReadScreenColour(dump, rect.x + rect.width / 2, rect.y + rect.height / 2)
                                    : -1;
            // The profile's gamma brightens the colour a little.
            return testsupport::ScreenColourNear(centre, ScreenRgb(testsupport::kGarageInColour), 40);
        });
    }
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    const std::string log = dir.ReadFile("garage.log");
    ASSERT_TRUE(parked) << log;
    EXPECT_TRUE(shown) << std::hex << "centre " << centre;
    EXPECT_NE(log.find("Interior camera path 0 plays (3.0 s)"), std::string::npos) << log;
    // Four metres apart, six in front of the garage's origin.
    for (const char* place : {"Scene car 0 placed at -4.0 0.0 6.0", "Scene car 1 placed at 0.0 0.0 6.0",
                              "Scene car 2 placed at 4.0 0.0 6.0"})
        EXPECT_NE(log.find(place), std::string::npos) << place;
    EXPECT_EQ(log.find(" placed at 0.0 0.0 0.0"), std::string::npos) << log;
    // Started straight into the mode, the movie has not played its first frame when the
    // garage names its sprite "ss_menu/param" (which the first frame places).
    const std::vector<std::string> errors = HouseErrorLines(log, {"'ss_menu/param:car_name' does not exist."});
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(log.find("Validation Error"), std::string::npos);
}

// The living room after the intro demo: the demo's "ende" leads to LIVING, which installs the
// house interior's intro and loop and plays the island house's short intro from the house's
// spot bank, streamed in around the house (not around the world's zero point, where the room's
// camera stands relative to the floating origin). While the short intro plays HOME is paused
// and not drawn (the room unlit, the fade held until the intro starts, which then fades into
// the intro's own picture of the house): no picture read back between the intro's start and
// its stop shows HOME's colour; once it stopped HOME shows "living_in".
TEST(HouseProcess, AfterTheDemoTheLivingRoomPlaysTheHousesShortIntro)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game =
        testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, {"-log", "short.log", "-gm", "30", "-verbose"});
    const std::string window = testsupport::WaitForProgramWindow(game);
    const std::string dump = (dir.Path() / "short.xwd").string();
    const auto readCentre = [&] {
        const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
        return rect.width > 0 ? testsupport::ReadScreenColour(dump, rect.x + rect.width / 2, rect.y + rect.height / 2) : -1L;
    };
    const bool playing =
        !window.empty() && testsupport::WaitForFileTextWhileRunning(game, dir, "short.log", "Cinematic 'C_INTRO_SHORT' plays");
    // Every picture from the short intro's start to its stop.
    std::vector<long> during;
    bool stopped = false;
    if (playing)
        stopped = testsupport::WaitWhileRunning(game, "the short intro's stop", [&] {
            const bool over = dir.ReadFile("short.log").find("Cinematic 'C_INTRO_SHORT' stopped") != std::string::npos;
            if (!over)
                during.push_back(readCentre());
            return over;
        });
    long centre = -1;
    bool shown = false;
    if (stopped)
        shown = testsupport::WaitWhileRunning(game, "the living room's colour at the centre", [&] {
            centre = readCentre();
            return testsupport::ScreenColourNear(centre, ScreenRgb(testsupport::kLivingInColour), 40);
        });
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    const std::string log = dir.ReadFile("short.log");
    ASSERT_TRUE(stopped) << log;
    EXPECT_TRUE(shown) << std::hex << "centre " << centre;
    EXPECT_FALSE(during.empty()) << "no picture of the window while the short intro played";
    std::string seen;
    for (const long colour : during) {
        char text[16];
        std::snprintf(text, sizeof text, "%06lx ", colour);
        seen += text;
    }
    // A picture read just after the start may still be a frame drawn before it (HOME shown
    // while the room was being built): from the first picture without HOME on, none shows it.
    const auto home = [](long colour) { return testsupport::ScreenColourNear(colour, ScreenRgb(testsupport::kLivingInColour), 40); };
    const auto first = std::find_if_not(during.begin(), during.end(), home);
    EXPECT_NE(first, during.end()) << "HOME shown all through the short intro: " << seen;
    EXPECT_TRUE(std::none_of(first, during.end(), home)) << "HOME shown while the short intro played: " << seen;
    size_t at = log.find("Switching to game mode 'LIVING'...");
    ASSERT_NE(at, std::string::npos) << log;
    for (const std::string step : {"Cinematics installed for spot ", "introI='C_INTRO' loop='C_INT_L'",
                                   "Cinematic 'C_INTRO_SHORT' plays", "Cinematic 'C_INTRO_SHORT' stopped"}) {
        const size_t next = log.find(step, at);
        ASSERT_NE(next, std::string::npos) << step << " missing in order:\n" << log.substr(at);
        at = next;
    }
    // The room's streaming stays around the house: no sector of the world's zero point.
    EXPECT_EQ(log.find("Level/Level_0/Area-0/", log.find("Switching to game mode 'LIVING'...")), std::string::npos);
    const std::vector<std::string> errors = HouseErrorLines(log);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(log.find("Validation Error"), std::string::npos);
}

// The market from the living room: HOME's "ebin" fades into the showroom interior, which
// takes its weather, plays its intro and parks the showroom's cars (the two the sample's
// database has that can be shown, after the empty entry 0) at the interior's car places;
// "ebou" fades back into the living room.
TEST(HouseProcess, TheMarketFadesIntoTheShowroomInteriorAndBackIntoTheLivingRoom)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const std::vector<uint8_t> home =
        testsupport::FlashMovieBank("HOME", testsupport::FlashHomeMovie({{"ebin", 90}, {"ebou", 250}}));
    for (const char* resolution : {"HiRes", "LowRes"}) {
        std::ofstream out(dir.Path() / "EURO/BNK/Frontend" / resolution / "HOME.bnk", std::ios::binary);
        out.write(reinterpret_cast<const char*>(home.data()), std::streamsize(home.size()));
        ASSERT_TRUE(out.good());
    }
    const pid_t game =
        testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, {"-log", "market.log", "-gm", "11", "-verbose"});
    const bool left = testsupport::WaitForFileTextWhileRunning(game, dir, "market.log", "Showroom left: weather ");
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    const std::string log = dir.ReadFile("market.log");
    ASSERT_TRUE(left) << log;
    size_t at = log.find("FlashMessage 'ebin'");
    ASSERT_NE(at, std::string::npos) << log;
    for (const std::string step : {"Interior weather descriptor: 'IETRADE'", "Interior scene installed: bank state 4, 15 entities",
                                   "Cinematic 'C_INTRO' plays", "FlashMessage 'ebou'", "Showroom left: weather "}) {
        const size_t next = log.find(step, at);
        ASSERT_NE(next, std::string::npos) << step << " missing in order:\n" << log.substr(at);
        at = next;
    }
    // The showroom interior's places 1 and 2 (two rows of two, five metres apart), around the
    // island house's spot, where the showroom opens 50 m below it over the world it keeps.
    // The weather in force when the market was entered comes back, not the showroom's.
    EXPECT_NE(log.find("Showroom left: weather 'LIVING' again"), std::string::npos) << log.substr(at);
    const float houseX = testsupport::kIslandHouseX;
    const float houseZ = testsupport::kIslandHouseZ;
    const float floor = testsupport::IslandHeight(houseX, houseZ) - 50.0f;
    for (const auto& [car, x, z] : {std::tuple{1, 2.5f, 4.0f}, std::tuple{2, -2.5f, 9.0f}}) {
        char place[96];
        std::snprintf(place, sizeof place, "Scene car %d placed at %.1f %.1f %.1f", car, double(houseX + x), double(floor),
                      double(houseZ + z));
        EXPECT_NE(log.find(place), std::string::npos) << place;
    }
    EXPECT_EQ(log.find(" placed at 0.0 0.0 0.0"), std::string::npos) << log;
    const std::vector<std::string> errors = HouseErrorLines(log);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(log.find("Validation Error"), std::string::npos);
}

// The album's achievements page in a real start: HOME's "acin" a little after the start gets
// the Career profile's score (its owned car's achievement, 40 points) and level (the first
// level reached: 2) written back, which HOME's "album_right" frame shows.
TEST(HouseProcess, TheAlbumWritesTheCareersScoreAndLevelBackToHome)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const std::vector<uint8_t> home = testsupport::FlashMovieBank("HOME", testsupport::FlashAlbumHomeMovie());
    for (const char* resolution : {"HiRes", "LowRes"}) {
        std::ofstream out(dir.Path() / "EURO/BNK/Frontend" / resolution / "HOME.bnk", std::ios::binary);
        out.write(reinterpret_cast<const char*>(home.data()), std::streamsize(home.size()));
        ASSERT_TRUE(out.good());
    }
    const pid_t game = testsupport::StartSampleFolderProgram(
        dir, RUVANE_PROGRAM_PATH, {"-log", "album.log", "-profile", testsupport::kSampleCareerProfile, "-gm", "11", "-verbose"});
    const bool switched = testsupport::WaitForFileTextWhileRunning(game, dir, "album.log", "Switching to game mode 'LIVING'...");
    const std::string window = switched ? testsupport::WaitForProgramWindow(game) : std::string();
    long centre = -1;
    bool answered = false;
    if (!window.empty()) {
        const std::string dump = (dir.Path() / "album.xwd").string();
        // Either cover: the profile's gamma brightens the colours a little.
        answered = testsupport::WaitWhileRunning(game, "the album's answer at the centre", [&] {
            const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
            centre = rect.width > 0 ? testsupport::ReadScreenColour(dump, rect.x + rect.width / 2, rect.y + rect.height / 2)
                                    : -1;
            return testsupport::ScreenColourNear(centre, ScreenRgb(testsupport::kAlbumRightColour), 40) ||
                   testsupport::ScreenColourNear(centre, ScreenRgb(testsupport::kAlbumWrongColour), 40);
        });
    }
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    const std::string log = dir.ReadFile("album.log");
    ASSERT_TRUE(switched) << log;
    ASSERT_TRUE(answered) << std::hex << "centre " << centre;
    EXPECT_TRUE(testsupport::ScreenColourNear(centre, ScreenRgb(testsupport::kAlbumRightColour), 40))
        << std::hex << "centre " << centre << ": the album's wrong answer";
    EXPECT_NE(log.find("FlashMessage 'acin'"), std::string::npos) << log;
    EXPECT_EQ(log.find("living/mng_collection.cpp"), std::string::npos) << log;
    const std::vector<std::string> errors = HouseErrorLines(log);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(log.find("Validation Error"), std::string::npos);
}

#endif
