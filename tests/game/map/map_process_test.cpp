// The map in a real start of the sample folder: free ride's "gosh" opens it, and its "goin"
// enters the spot the map selects.
#include "core/name_hash.h"
#include "support/action_assembler.h"
#include "support/flash_movies.h"
#include "support/game_process.h"
#include "support/log_lines.h"
#include "support/prescribed_reports.h"
#include "support/sample_game.h"
#include "support/sample_houses.h"
#include "support/temp_dir.h"
#include "support/vmf_writer.h"
#include "support/world_bank_writer.h"
#include "support/x_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#if defined(RUVANE_PROGRAM_PATH)

namespace {

// Writes a movie bank over the sample's, in both resolutions.
bool ReplaceFrontEndBank(const testsupport::TempDir& dir, const char* name, const std::vector<uint8_t>& bank)
{
    for (const char* resolution : {"HiRes", "LowRes"}) {
        std::ofstream out(dir.Path() / "EURO/BNK/Frontend" / resolution / (std::string(name) + ".bnk"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bank.data()), std::streamsize(bank.size()));
        if (!out.good())
            return false;
    }
    return true;
}

// The error lines of a log but the prescribed reports, the texture cache's refusal of names
// it holds, the sectors the sample island lacks and GENERAL's "gosh", which it keeps sending
// in the modes that have no use for it; every "Not built:" line with them.
std::vector<std::string> MapProcessErrorLines(const std::string& log)
{
    std::vector<std::string> lines = testsupport::NotBuiltLines(log);
    for (const std::string& line : testsupport::LogLines(log)) {
        if (line.find("[ERROR]") == std::string::npos && line.find("Assertion failure") == std::string::npos)
            continue;
        const bool expected = testsupport::IsPrescribedReport(line) ||
                              (line.find("Failed to register ") != std::string::npos &&
                               line.find("(already in cache!)") != std::string::npos) ||
                              line.find("Failed to open file 'EURO/BNK/Level/Level_0/Area-") != std::string::npos ||
                              line.find("Unknown command -=gosh=-") != std::string::npos;
        if (!expected)
            lines.push_back(line);
    }
    return lines;
}

// A sprite that sends each code once at its frame (counted from 1) and then stops; a code
// may set root variables first ("name=value" pairs before it, split by ';').
testsupport::VmfTimeline MapProcessSender(const std::vector<std::pair<int, std::string>>& sends)
{
    testsupport::VmfTimeline sprite;
    int frame = 1;
    for (const auto& [at, send] : sends) {
        for (; frame < at; ++frame)
            sprite.ShowFrame();
        std::string actions, code = send;
        for (size_t cut = code.find(';'); cut != std::string::npos; cut = code.find(';')) {
            const std::string pair = code.substr(0, cut);
            const size_t equals = pair.find('=');
            actions += "Push \"/:" + pair.substr(0, equals) + "\" \"" + pair.substr(equals + 1) + "\"; SetVariable; ";
            code.erase(0, cut + 1);
        }
        sprite.Action(testsupport::AssembleActions(actions + "GetURL \"FSCommand:" + code + "\" \"\"")).ShowFrame();
        ++frame;
    }
    sprite.Action(testsupport::AssembleActions("Stop")).ShowFrame();
    return sprite;
}

} // namespace

// Free ride's "gosh" opens the map, which selects the island's challenge, the spot nearest the
// start; "goin" enters it, and the lobby describes the sample race: the district under the
// spot, the route's length over the roads in the profile's unit (metric), no vehicle
// restriction and training (a race with the tutorial not started).
TEST(MapProcess, GoinOnTheSelectedChallengeOpensItsLobby)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    ASSERT_TRUE(ReplaceFrontEndBank(dir, "GENERAL", testsupport::FlashMovieBank("GENERAL", testsupport::FlashGeneralMovie("gosh"))));
    ASSERT_TRUE(ReplaceFrontEndBank(dir, "MAP", testsupport::FlashMovieBank("MAP", testsupport::FlashMapMovie("goin", 60))));
    const pid_t game = testsupport::StartSampleFolderProgram(
        dir, RUVANE_PROGRAM_PATH, {"-log", "goin.log", "-freeride", "-verbose", "-profile", testsupport::kSampleProfile});
    const bool described = testsupport::WaitForFileTextWhileRunning(game, dir, "goin.log", "Lobby: district ");
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    const std::string log = dir.ReadFile("goin.log");
    ASSERT_TRUE(described) << log;
    size_t at = 0;
    for (const std::string step : {"Switching to game mode 'FREE RIDE'...", "Switching to game mode 'MAP'...",
                                   "FlashMessage 'goin'", "Switching to game mode 'LOBBY'...", "Lobby: district "}) {
        const size_t next = log.find(step, at);
        ASSERT_NE(next, std::string::npos) << step << " missing in order:\n" << log.substr(at);
        at = next;
    }
    // The map goes straight to the lobby, never back to free ride.
    EXPECT_EQ(log.find("Switching to game mode 'FREE RIDE'...", log.find("Switching to game mode 'MAP'...")),
              std::string::npos);
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_EQ(line.find("district ' '"), std::string::npos) << line;
    EXPECT_EQ(line.find("district ''"), std::string::npos) << line;
    EXPECT_NE(line.find(" km'"), std::string::npos) << line;
    EXPECT_EQ(line.find("distance '0.0 km'"), std::string::npos) << line;
    EXPECT_NE(line.find("restriction 'Any vehicle'"), std::string::npos) << line;
    EXPECT_NE(line.find("training 1"), std::string::npos) << line;
    const std::vector<std::string> errors = MapProcessErrorLines(log);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(log.find("Validation Error"), std::string::npos);
}

// The map cursor's debug line naming the spot it is on.
std::string MapProcessCursorLine(uint64_t key)
{
    char text[64];
    std::snprintf(text, sizeof text, "Map cursor on spot 0x%016llx", static_cast<unsigned long long>(key));
    return text;
}

// Steps the map's cursor with the arrow keys until the debug log's last cursor line names the
// spot: each arrow is held until the cursor moves (a held arrow steps on), or a second, and
// the arrows take turns, so that a step past the spot comes back to it. False when the
// cursor never stood on it.
bool MapProcessStepCursorOnto(pid_t game, const testsupport::TempDir& dir, const std::string& log, uint64_t key)
{
    const std::string window = testsupport::WaitForProgramWindow(game);
    if (window.empty())
        return false;
    const std::string on = MapProcessCursorLine(key);
    const auto lastCursor = [&] {
        const std::string text = dir.ReadFile(log);
        const size_t at = text.rfind("Map cursor on spot ");
        return at == std::string::npos ? std::string() : text.substr(at, on.size());
    };
    const char* const arrows[] = {"Left", "Down", "Up", "Right"};
    for (int turn = 0; turn < 16 && !testsupport::GameProcessEnded(game); ++turn) {
        if (lastCursor() == on)
            return true;
        const std::string before = lastCursor();
        const auto since = std::chrono::steady_clock::now();
        testsupport::HoldKeyUntil(window, arrows[turn % 4], "the map's cursor moved", [&] {
            return lastCursor() != before || std::chrono::steady_clock::now() - since >= std::chrono::seconds(1);
        });
    }
    return lastCursor() == on;
}

// Free ride to the island's agency: "gosh" opens the map, "map2" lists the services, the
// arrows step the map's cursor onto the agency as a player does (the selection "map2" makes,
// the service nearest the challenge selected before, is the dealer), and ENTER ("goin")
// enters it; SHOPS, at its "realtor" frame, then sends the given codes. The log of the start.
std::string MapProcessVisitTheAgency(const std::vector<std::pair<int, std::string>>& realtorSends, const std::string& awaited,
                                     bool* reached)
{
    testsupport::TempDir dir;
    *reached = false;
    if (!testsupport::WriteSampleGameFolder(dir.Path().string()))
        return "no sample folder";
    const testsupport::VmfTimeline map = MapProcessSender({{30, "map2"}});
    const testsupport::VmfTimeline shops = MapProcessSender(realtorSends);
    if (!ReplaceFrontEndBank(dir, "GENERAL", testsupport::FlashMovieBank("GENERAL", testsupport::FlashGeneralMovie("gosh"))) ||
        !ReplaceFrontEndBank(dir, "MAP", testsupport::FlashMovieBank("MAP", testsupport::FlashMapMovie(&map))) ||
        !ReplaceFrontEndBank(dir, "SHOPS", testsupport::FlashMovieBank("SHOPS", testsupport::FlashShopsMovie(&shops))))
        return "the movies were not written";
    const pid_t game = testsupport::StartSampleFolderProgram(
        dir, RUVANE_PROGRAM_PATH, {"-log", "estates.log", "-freeride", "-verbose", "-profile", testsupport::kSampleProfile});
    const auto done = [&] {
        const std::string log = dir.ReadFile("estates.log");
        const size_t estates = log.find("Switching to game mode 'ESTATES'...");
        return estates != std::string::npos && log.find(awaited, estates) != std::string::npos;
    };
    std::string failure;
    if (!testsupport::WaitForFileTextWhileRunning(game, dir, "estates.log", "FlashMessage 'map2'"))
        failure = "no 'map2' in the map\n";
    else if (!MapProcessStepCursorOnto(game, dir, "estates.log", ComputeNameKey(testsupport::kIslandAgencyName)))
        failure = "the arrows did not bring the map's cursor onto the agency\n";
    else if (!testsupport::HoldKeyUntil(testsupport::WaitForProgramWindow(game), "Return", "the agency after ENTER", [&] {
                 return dir.ReadFile("estates.log").find("Switching to game mode 'ESTATES'...") != std::string::npos ||
                        testsupport::GameProcessEnded(game);
             }))
        failure = "ENTER on the agency did not enter it\n";
    *reached = failure.empty() && testsupport::WaitWhileRunning(game, awaited, done) && done();
    kill(game, SIGTERM);
    const int exit = testsupport::WaitGameProcess(game);
    const std::string log = failure + dir.ReadFile("estates.log");
    return exit == 0 ? log : "exit " + std::to_string(exit) + "\n" + log;
}

// The lines of the log in this order, from the map on; false (and the rest of the log) at the
// first one missing.
::testing::AssertionResult MapProcessInOrder(const std::string& log, const std::vector<std::string>& steps)
{
    size_t at = 0;
    for (const std::string& step : steps) {
        const size_t next = log.find(step, at);
        if (next == std::string::npos)
            return ::testing::AssertionFailure() << step << " missing in order:\n" << log.substr(at);
        at = next;
    }
    return ::testing::AssertionSuccess();
}

// The realtor's living-room tour: SHOPS asks for it ("vtin" with "/:WhatTour" "living"), the
// house's living room plays its "C_VTOUR_L", and "vtou" ends it.
TEST(MapProcess, TheAgencysLivingRoomTourPlaysTheRoomsTourCinematic)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    bool reached = false;
    const std::string log =
        MapProcessVisitTheAgency({{30, "WhatTour=living;vtin"}, {300, "vtou"}}, "Cinematic 'C_VTOUR_L' stopped", &reached);
    ASSERT_TRUE(reached) << log;
    EXPECT_TRUE(MapProcessInOrder(log, {"Switching to game mode 'MAP'...", "FlashMessage 'map2'", "FlashMessage 'goin'",
                                        "Switching to game mode 'ESTATES'...", "FlashMessage 'vtin'",
                                        "Cinematic 'C_VTOUR_L' plays", "FlashMessage 'vtou'", "Cinematic 'C_VTOUR_L' stopped"}));
    const std::vector<std::string> errors = MapProcessErrorLines(log);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(log.find("Validation Error"), std::string::npos);
}

// The purchase of the island house: "buyh" plays the agency's "C_BUY_HOUSE", then the house's
// "C_REMOVAL", and free ride starts with the car at the house's "PosCarRemoval".
TEST(MapProcess, TheAgencysPurchaseEndsAtTheNewHousesRemovalPlace)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    bool reached = false;
    const std::string log = MapProcessVisitTheAgency({{150, "buyh"}}, "Switching to game mode 'FREE RIDE'...", &reached);
    ASSERT_TRUE(reached) << log;
    EXPECT_TRUE(MapProcessInOrder(log, {"Switching to game mode 'ESTATES'...", "FlashMessage 'buyh'",
                                        "Cinematic 'C_BUY_HOUSE' plays", "Cinematic 'C_REMOVAL' plays",
                                        "New house: the car starts at \"PosCarRemoval\"",
                                        "Switching to game mode 'FREE RIDE'..."}));
    // The removal place: the island house's spot and the place's offset.
    char place[96];
    std::snprintf(place, sizeof place, "\"PosCarRemoval\" (%.1f ",
                  double(testsupport::kIslandHouseX + testsupport::kSampleRemovalOffset[0]));
    EXPECT_NE(log.find(place), std::string::npos) << place;
    const std::vector<std::string> errors = MapProcessErrorLines(log);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(log.find("Validation Error"), std::string::npos);
}

#endif
