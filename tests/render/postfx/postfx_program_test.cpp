// The program in the sample game folder: the post-effect service registers among the late
// services and the debug font the build generates loads.

#include "support/game_process.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#if defined(RUVANE_POSTFX_PROGRAM_PATH) || defined(RUVANE_POSTFX_HARNESS_PATH)

namespace {

// The program in a new sample folder (which holds the single-instance lock too, so starts
// elsewhere on the machine do not refuse this one), with the folder's data bank key.
pid_t PostFXStart(const testsupport::TempDir& dir, const char* program, const std::vector<std::string>& arguments)
{
    std::string key = dir.ReadFile(testsupport::kSampleKeyFile);
    key.erase(key.find_last_not_of("\n") + 1);
    testsupport::GameProcessOptions options;
    options.program = program;
    options.environment = {{"RUVANE_DATA_BANK_KEY", key}};
    return testsupport::StartGameProcess(dir.Path().string(), arguments, options);
}

} // namespace

#endif

#ifdef RUVANE_POSTFX_PROGRAM_PATH

TEST(PostFXProgram, TheServiceRegistersAndTheDebugFontLoadsInTheSampleFolder)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    // The game program has no game mode yet: the start ends by itself.
    const pid_t game = PostFXStart(dir, RUVANE_POSTFX_PROGRAM_PATH, {"-log", "postfx.log", "-nofocuspause"});
    ASSERT_GT(game, 0);
    testsupport::WaitGameProcess(game);
    const std::string log = dir.ReadFile("postfx.log");
    EXPECT_NE(log.find("Succesfully registered service 'GSPostFX'"), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed to load debug font atlas"), std::string::npos) << log;
    EXPECT_EQ(log.find("Debug font shaders not found"), std::string::npos) << log;
    // The post effects' shaders come with the program's table and the quad finds its pair.
    EXPECT_EQ(log.find("Failed to load shader"), std::string::npos) << log;
    EXPECT_EQ(log.find("(parameter hashcode: 0xfffffffffffff000)"), std::string::npos) << log;
}

#endif

#ifdef RUVANE_POSTFX_HARNESS_PATH

// The program with its stand-in game mode draws frames with the validation layer on; nothing
// it reports after the post-effect service registered is a validation error. (The seed
// pipelines of the sample shaders, made before any service, are not looked at.)
TEST(PostFXProgram, FramesAfterTheServiceRegisteredRaiseNoValidationError)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game = PostFXStart(dir, RUVANE_POSTFX_HARNESS_PATH,
                                   {"-log", "frames.log", "-vk_enable_validation_layer", "-nofocuspause"});
    ASSERT_GT(game, 0);
    const bool drew = testsupport::WaitForHarnessFrames(game, dir, "frames.log", 10);
    EXPECT_EQ(testsupport::EndGameProcess(game), 0);
    const std::string log = dir.ReadFile("frames.log");
    ASSERT_TRUE(drew) << log;
    const size_t registered = log.find("Succesfully registered service 'GSPostFX'");
    ASSERT_NE(registered, std::string::npos) << log;
    EXPECT_NE(log.find("Switching to game mode", registered), std::string::npos) << log;
    EXPECT_EQ(log.find("Validation Error", registered), std::string::npos) << log.substr(registered);
}

#endif
