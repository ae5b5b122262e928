#pragma once
// Collects the log lines written while an object lives (through the console echo of the log).

#include "core/logger.h"

#include <gtest/gtest.h>

#include <string>

class LogLines {
public:
    explicit LogLines(bool verbose = false)
    {
        saved_ = GetLogSettings();
        GetLogSettings().consoleEcho = true;
        GetLogSettings().silent = false;
        GetLogSettings().verbose = verbose;
        testing::internal::CaptureStdout();
    }
    ~LogLines()
    {
        if (!taken_)
            testing::internal::GetCapturedStdout();
        GetLogSettings() = saved_;
    }
    // Ends the capture and answers everything written.
    const std::string& Text()
    {
        if (!taken_) {
            text_ = testing::internal::GetCapturedStdout();
            taken_ = true;
        }
        return text_;
    }
    int Count(const std::string& needle)
    {
        int n = 0;
        const std::string& t = Text();
        for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1))
            ++n;
        return n;
    }

private:
    LogSettings saved_;
    std::string text_;
    bool taken_ = false;
};
