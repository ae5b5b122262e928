// The try-out drive end to end: the game program started in the mode in a copy of the sample
// folder, and the mode run in-process there without a spot: the player's car stands on the
// island's ground at the start without a spot, and "quit" requests the shop.
#include "game/gm_test_car.h"
#include "game/vehicle/car_state.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "physics/vehicle/physics_vehicle.h"
#include "support/prescribed_reports.h"
#include "support/game_process.h"
#include "support/log_lines.h"
#include "support/sample_engine_start.h"
#include "support/sample_folder_child.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "support/test_deadline.h"
#include "flash/flash_entity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#if defined(RUVANE_PROGRAM_PATH)

namespace {

// The error lines of a log but the prescribed reports, the texture cache's refusal of effect
// targets that share a name and the level banks the sample island lacks; every "Not built:"
// line with them.
std::vector<std::string> TestCarErrorLines(const std::string& log)
{
    // A "Not built:" line is missing behaviour the start reached: never expected.
    std::vector<std::string> lines = testsupport::NotBuiltLines(log);
    for (const std::string& line : testsupport::LogLines(log)) {
        if (line.find("[ERROR]") == std::string::npos && line.find("Assertion failure") == std::string::npos)
            continue;
        const bool reserved = testsupport::IsPrescribedReport(line);
        const bool cache = line.find("Failed to register ") != std::string::npos && line.find("(already in cache!)") != std::string::npos;
        const bool level = line.find("Failed to open file 'EURO/BNK/Level/Level_0/Area-") != std::string::npos;
        if (!reserved && !cache && !level)
            lines.push_back(line);
    }
    return lines;
}

int TestCarStandsAtTheStartAndQuitsToTheShop(const std::string& folder)
{
    testsupport::SampleEngineStart engine(folder);
    if (const int failed = engine.Failure(11))
        return failed;
    EngineInstance& instance = *engine.instance;
    std::unique_ptr<GameMode> mode(CreateGameMode(GM_TEST_CAR));
    auto* drive = dynamic_cast<GMTestCar*>(mode.get());
    if (!drive)
        return 12;
    mode->SetModeId(GM_TEST_CAR);
    testsupport::SampleModeRun run(*mode, instance);
    run.Start();
    const auto frame = [&] { run.Frame(); };
    int resting = 0;
    testsupport::WaitUntil("the try-out car on its four wheels", [&] {
        frame();
        const CarState* car = drive->GetPlayerCar();
        const bool standing = car && car->display && drive->GetPlayerVehicle() &&
                              drive->GetPlayerVehicle()->HasChassis() && car->motion.wheelsInContact == 4;
        resting = standing ? resting + 1 : 0;
        return resting >= 30;
    }, std::chrono::microseconds(0));
    if (resting < 30)
        return 13;
    for (int i = 0; i < 300; ++i)
        frame();
    if (drive->GetPlayerCar()->motion.wheelsInContact != 4 || drive->IsExitRequested())
        return 18;
    // Without a spot the car stands half-turned at the island's default start.
    const Matrix44 m = drive->GetPlayerVehicle()->GetWorldMatrix();
    const float x = m.row[3].x, z = m.row[3].z;
    if (std::fabs(x - 48783.555f) > 0.5f || std::fabs(z - 52610.99f) > 0.5f) {
        std::fprintf(stderr, "car at %f %f\n", double(x), double(z));
        return 14;
    }
    if (!(m.row[2].z < -0.99f && m.row[0].x < -0.99f))
        return 15;
    if (!drive->OnFlashMessage(FlashCode("quit"), nullptr))
        return 16;
    if (!drive->IsExitRequested() || instance.GetActiveGameMode() != GM_SHOP)
        return 17;
    std::fflush(nullptr);
    _exit(0);
}

} // namespace

TEST(TestCarProcess, TheProgramRunsTheDriveWithoutAnError)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game = testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, {"-log", "test.log", "-gm", "9"});
    // The audio mix of the mode is set by its first frames; the event awaited then is the
    // program still drawing 10 s later (the in-process run below counts its 300 frames).
    const bool running = testsupport::WaitForFileTextWhileRunning(game, dir, "test.log", "Audio mix state for game mode 9");
    const auto first = std::chrono::steady_clock::now();
    const bool drew = running && testsupport::WaitWhileRunning(game, "10 s of the try-out's frames", [&] {
                          return std::chrono::steady_clock::now() - first >= std::chrono::seconds(10);
                      });
    EXPECT_EQ(testsupport::EndGameProcess(game), 0);
    const std::string log = dir.ReadFile("test.log");
    ASSERT_TRUE(running) << log;
    EXPECT_TRUE(drew) << log;
    EXPECT_NE(log.find("Switching to game mode 'TestCar'..."), std::string::npos) << log;
    const std::vector<std::string> errors = TestCarErrorLines(log);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST(TestCarProcess, WithoutASpotTheCarStandsAtTheStartAndQuitRequestsTheShop)
{
    testsupport::ExpectSampleFolderChildSucceeds(&TestCarStandsAtTheStartAndQuitsToTheShop);
}

#endif
