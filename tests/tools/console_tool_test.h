#pragma once
// Base of the console tools' tests: the log echoes to standard output, as in the tools,
// and a call's output can be captured.

#include "core/logger.h"

#include <gtest/gtest.h>

#include <string>

class ConsoleToolTest : public testing::Test {
protected:
    void SetUp() override { GetLogSettings().consoleEcho = true; }

    // Runs the call with standard output captured into output.
    template <typename Call>
    auto Captured(Call call)
    {
        testing::internal::CaptureStdout();
        auto result = call();
        output = testing::internal::GetCapturedStdout();
        return result;
    }

    std::string output;
};
