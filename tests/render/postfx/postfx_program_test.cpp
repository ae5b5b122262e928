// The program in the sample game folder: the post-effect service registers among the late
// services and the debug font the build generates loads.

#include "support/run_program.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#ifdef RUVANE_POSTFX_PROGRAM_PATH

TEST(PostFXProgram, TheServiceRegistersAndTheDebugFontLoadsInTheSampleFolder)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    // The folder holds the single-instance lock too, so starts elsewhere on the machine do not
    // refuse this one.
    const std::string command = "cd '" + dir.Path().string() + "' && XDG_RUNTIME_DIR=\"$PWD\" RUVANE_DATA_BANK_KEY=\"$(cat " +
                                testsupport::kSampleKeyFile + ")\" exec '" + RUVANE_POSTFX_PROGRAM_PATH +
                                "' -log postfx.log -nofocuspause";
    testsupport::RunProgram("/bin/sh", {"-c", command});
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

// The program with its stand-in game mode draws frames for a few seconds with the validation
// layer on; nothing it reports after the post-effect service registered is a validation error.
// (The seed pipelines of the sample shaders, made before any service, are not looked at.)
TEST(PostFXProgram, FramesAfterTheServiceRegisteredRaiseNoValidationError)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const std::string command = "cd '" + dir.Path().string() + "' && XDG_RUNTIME_DIR=\"$PWD\" RUVANE_DATA_BANK_KEY=\"$(cat " +
                                testsupport::kSampleKeyFile + ")\" exec timeout -s TERM 6 '" +
                                RUVANE_POSTFX_HARNESS_PATH + "' -log frames.log -vk_enable_validation_layer -nofocuspause";
    testsupport::RunProgram("/bin/sh", {"-c", command});
    const std::string log = dir.ReadFile("frames.log");
    const size_t registered = log.find("Succesfully registered service 'GSPostFX'");
    ASSERT_NE(registered, std::string::npos) << log;
    EXPECT_NE(log.find("Switching to game mode", registered), std::string::npos) << log;
    EXPECT_EQ(log.find("Validation Error", registered), std::string::npos) << log.substr(registered);
}

#endif
