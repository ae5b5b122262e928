#pragma once
// The log of a collision test, written to a temporary file and read back (all of it, or
// what came since the last look).

#include "core/logger.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace testsupport {

class CollisionLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LogOpen((logDir / "collision.log").c_str()));
        LogSetVerbose(true);
        seen = Log().size();
    }
    void TearDown() override { LogResetForTests(); }
    std::string Log() const { return logDir.ReadFile("collision.log"); }
    // The log written since the previous call.
    std::string NewLog()
    {
        const std::string all = Log();
        std::string fresh = all.substr(std::min(seen, all.size()));
        seen = all.size();
        return fresh;
    }

    TempDir logDir;
    size_t seen = 0;
};

} // namespace testsupport
