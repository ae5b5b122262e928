#pragma once
// An engine started in-process in a fresh sample folder, inside a child process of its own so
// that no service outlives the test and nothing of this process's threads comes along.

#include "support/sample_game.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace testsupport {

// Runs `child` (given the folder) in the child; its exit code says which check failed, 0 when
// all held.
inline void ExpectSampleFolderChildSucceeds(int (*child)(const std::string& folder))
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    TempDir dir;
    ASSERT_TRUE(WriteSampleGameFolder(dir.Path().string()));
    const std::string style = testing::FLAGS_gtest_death_test_style;
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(_exit(child(dir.Path().string())), testing::ExitedWithCode(0), "");
    if (testing::Test::HasFailure()) {
        const std::string log = dir.ReadFile("ruvane.log");
        ADD_FAILURE() << "the child's log ends:\n" << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    }
    testing::FLAGS_gtest_death_test_style = style;
}

} // namespace testsupport
