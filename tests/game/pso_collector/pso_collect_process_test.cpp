// The collector end to end: the game program in a copy of the sample folder, started in free
// ride with "-psocollect", registers the collector and resumes from the progress file in the
// save folder's cache.
#include "game/pso_collector/mng_pso_collector.h"
#include "support/game_process.h"
#include "support/log_lines.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#if defined(RUVANE_PROGRAM_PATH)

TEST(PsoCollectProcess, FreeRideWithTheOptionResumesFromTheProgressFile)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    // The magic, the car position and the sector of the sample island's road grid (its
    // junctions from (100, 100)), where the game's save folder is (the documents folder the
    // test process gives it).
    uint64_t sector = 0;
    ASSERT_TRUE(PsoRoadSectorKey(Vec4{150.0f, 0.0f, 150.0f, 1.0f}, sector));
    std::string file("RVPCOL\0\1", 8);
    for (uint64_t value : {uint64_t(2), sector})
        file.append(reinterpret_cast<const char*>(&value), 8);
    const char* const progress = "Documents/Varossa/cache/pso_collector.bin";
    // A partial key at its end is dropped on loading.
    dir.WriteFile(progress, file + "\x01\x02\x03");

    std::string key = dir.ReadFile(testsupport::kSampleKeyFile);
    key.erase(key.find_last_not_of("\n") + 1);
    testsupport::GameProcessOptions options;
    options.program = RUVANE_PROGRAM_PATH;
    options.environment = {{"RUVANE_DATA_BANK_KEY", key}};
    constexpr const char* kSwiftShader = "/usr/lib/chromium/vk_swiftshader_icd.json";
    if (!std::getenv("VK_ICD_FILENAMES") && std::filesystem::exists(kSwiftShader))
        options.environment.emplace_back("VK_ICD_FILENAMES", kSwiftShader);
    const pid_t game = testsupport::StartGameProcess(
        dir.Path().string(), {"-log", "pso.log", "-freeride", "-psocollect", "-nofocuspause", "-verbose"},
        options);
    const bool resumed = testsupport::WaitForFileTextWhileRunning(game, dir, "pso.log", "Resuming (1 sectors visited)");
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    const std::string log = dir.ReadFile("pso.log");
    if (testing::Test::HasFailure())
        std::printf("%s\n", dir.ReadFile("stderr.txt").c_str());
    ASSERT_TRUE(resumed) << log;
    EXPECT_NE(log.find("[LOG]   game/pso_collector/mng_pso_collector.cpp:"), std::string::npos) << log;
    EXPECT_NE(log.find("Registered manager 'PSOCollector' (for game mode 'FREE RIDE')"), std::string::npos) << log;
    // Beyond the prescribed texture-cache lines, the world streams the sectors around the car,
    // whose banks the sample folder does not hold.
    for (const std::string& line : testsupport::LogLines(log)) {
        const bool prescribed = line.find("(already in cache!)") != std::string::npos ||
                                line.find("Failed to open file 'EURO/BNK/Level/Level_0/") != std::string::npos;
        EXPECT_TRUE(line.find("[ERROR]") == std::string::npos || prescribed) << line;
    }
}

#endif
