// A drive in free ride on the sample folder's career profile, end to end: the world mode seats
// the player's driver in the car it spawns and applies the profile's control options to it;
// the kilometres driven on the accelerator and the top speed reach the career, which the
// HUD's "afok" saves, and a later start reads them back from the saved career.
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/player_statistics.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_garage.h"
#include "support/flash_movies.h"
#include "support/game_process.h"
#include "support/sample_engine_start.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "support/test_deadline.h"
#include "support/x_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#if defined(RUVANE_PROGRAM_PATH)

namespace {

// The profile's control options as the car's spawn applies them.
constexpr const char* kCareerControlOptions =
    "Control options: gearbox 1, steering 0.30, aid 2, mouse 0.80, invert 1, head tracking 1";

// The newest write of the career profile's save files (either of its two contexts).
std::filesystem::file_time_type CareerSaveTime(const std::filesystem::path& folder)
{
    auto newest = std::filesystem::file_time_type::min();
    std::error_code ec;
    const std::filesystem::path profile = (folder / testsupport::kSampleCareerFile).parent_path().parent_path();
    for (auto it = std::filesystem::recursive_directory_iterator(profile, ec); !ec && it != decltype(it){}; it.increment(ec))
        if (it->is_regular_file(ec))
            newest = std::max(newest, it->last_write_time(ec));
    return newest;
}

// In the child: the career the folder saved, loaded as a start loads it. The exit code says
// what it lacks: 0 when the driver drove, the car's and the slot's kilometres are the
// driver's, the play-time accumulators 0, 7 and 10 ran and the statistics hold a top speed of
// the profile's car.
int SavedCareerShowsTheDrive(const std::string& folder)
{
    testsupport::SampleEngineStart engine(folder);
    if (const int failed = engine.Failure(11))
        return failed;
    if (!LoadStartupProfile(testsupport::kSampleCareerProfile) || !gpPlayerData || !gpPlayerData->Get())
        return 12;
    IPlayerData& career = *gpPlayerData->Get();
    const float km = career.GetDriver().GetKm();
    if (!(km > 0.0f))
        return 13;
    const PlayerStatistics& statistics = career.GetStatistics();
    if (std::abs(statistics.GetCarKm() - km) > 1e-4f)
        return 14;
    const GarageSlot* slot = gpPlayerData->GetCurrentCarSlot();
    if (!slot || std::abs(slot->extraFloat - km) > 1e-4f)
        return 15;
    for (uint32_t accumulator : {0u, 7u, 10u})
        if (!(statistics.GetTime(accumulator) > 0.0))
            return 16;
    // A car that only settled on its springs moves a few metres an hour: the drive is faster.
    if (!(statistics.GetTopSpeed() >= 1.0f))
        return 17;
    return 0;
}

} // namespace

TEST(FreeRideCareerProcess, TheDriverIsSeatedAndTheKilometresDrivenAreSavedByTheHud)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    if (std::system("command -v xdotool >/dev/null && command -v xwd >/dev/null") != 0)
        GTEST_SKIP() << "xdotool and xwd (x11-apps) are not installed: scripts/install-deps installs them";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    // The HUD sends "afok" every 200 of its frames.
    const std::vector<uint8_t> hud = testsupport::FlashMovieBank("HUD", testsupport::FlashHudMovie("afok", 200));
    for (const char* resolution : {"HiRes", "LowRes"}) {
        std::ofstream out(dir.Path() / "EURO/BNK/Frontend" / resolution / "HUD.bnk", std::ios::binary);
        out.write(reinterpret_cast<const char*>(hud.data()), std::streamsize(hud.size()));
        ASSERT_TRUE(out.good());
    }
    const pid_t game = testsupport::StartSampleFolderProgram(
        dir, RUVANE_PROGRAM_PATH, {"-log", "ride.log", "-profile", testsupport::kSampleCareerProfile, "-freeride", "-verbose"});
    // The car is held at its start until the world there has streamed in: the keys count from
    // its arrival.
    const bool seated = testsupport::WaitForFileTextWhileRunning(game, dir, "ride.log", "Driver seated in the player's car") &&
                        testsupport::WaitForFileTextWhileRunning(game, dir, "ride.log", "Player car arrived at ");
    const std::string window = seated ? testsupport::WaitForProgramWindow(game) : std::string();
    bool drove = false, saved = false;
    if (!window.empty()) {
        // The profile binds the accelerator to "W", a key named by its place on the French
        // keyboard: the display's US layout has "z" there. Five seconds on it, and on until the
        // statistics have taken a top speed (the car's first second after its placement
        // counts none, and a busy machine steps the physics slower than the clock).
        const auto start = std::chrono::steady_clock::now();
        drove = testsupport::HoldKeyUntil(window, "z", "five seconds on the accelerator and a top speed", [&] {
            return std::chrono::steady_clock::now() - start >= std::chrono::seconds(5) &&
                   dir.ReadFile("ride.log").find("New top speed ") != std::string::npos;
        });
        // The HUD's next "afok" saves the career with the distance.
        const auto before = CareerSaveTime(dir.Path());
        saved = drove && testsupport::WaitWhileRunning(game, "the career saved by the HUD's afok",
                                                       [&] { return CareerSaveTime(dir.Path()) != before; });
    }
    EXPECT_EQ(testsupport::EndGameProcess(game), 0);
    const std::string log = dir.ReadFile("ride.log");
    ASSERT_TRUE(seated) << log;
    EXPECT_NE(log.find(kCareerControlOptions), std::string::npos) << log;
    ASSERT_TRUE(drove);
    ASSERT_TRUE(saved) << log;

    const std::string style = testing::FLAGS_gtest_death_test_style;
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    const std::string folder = dir.Path().string();
    EXPECT_EXIT(_exit(SavedCareerShowsTheDrive(folder)), testing::ExitedWithCode(0), "");
    testing::FLAGS_gtest_death_test_style = style;
}

#endif
