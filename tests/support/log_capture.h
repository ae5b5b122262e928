#pragma once
// Captures what the log writes to stderr while the object lives (debugger output forced on).

#include "platform/debugger.h"

#include <gtest/gtest.h>
#include <string>

namespace testsupport {

class StderrLog {
public:
    StderrLog()
    {
        platform::SetDebuggerOutputForced(true);
        testing::internal::CaptureStderr();
    }
    ~StderrLog()
    {
        if (!stopped_)
            Stop();
    }
    std::string Stop()
    {
        stopped_ = true;
        std::string text = testing::internal::GetCapturedStderr();
        platform::SetDebuggerOutputForced(false);
        return text;
    }

private:
    bool stopped_ = false;
};

} // namespace testsupport
