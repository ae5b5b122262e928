/*
 * Gives each test a new GSConfig whose files come from the map "files" instead of the disk. SetUp
 * opens the log, resets the records, installs the file source, then creates the weather service
 * and the configuration; TearDown takes them down again. Tests send command text through Run and
 * look at the global records, at "reads" for the paths asked for, and at the log through Logged. A
 * derived fixture must call the base SetUp first and the base TearDown last.
 */
#pragma once
// A configuration service over command files held in memory, with every record it writes
// back at its start values and the log going to a temporary file.

#include "config/command_file_source.h"
#include "config/gs_config.h"
#include "core/logger.h"
#include "support/config_records.h"
#include "support/ini_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LogResetForTests();
        ASSERT_TRUE(LogOpen(LogPath().c_str()));
        ResetConfigRecords();
        CommandFileSource source;
        source.read = [this](const std::string& path, bool bootFirst) -> std::optional<std::string> {
            // Noted before the lookup, so a path that is not in the map counts as a read as well.
            reads.push_back(path);
            auto it = files.find(path);
            if (it == files.end())
                return std::nullopt;
            return it->second;
        };
        source.exists = [this](const std::string& path) { return files.count(path) != 0; };
        // The marker puts the mounting of packs in sequence with the file reads, so a test can
        // check its place.
        source.mountPacks = [this]() { reads.push_back("<mount>"); };
        SetCommandFileSource(source);
        weather = std::make_unique<GSWeather>();
        // The program's own command tables, as its start installs them.
        InstallConfigSettingsAnswers();
        config = std::make_unique<GSConfig>();
        config->SetArguments(arguments.data(), uint32_t(arguments.size()));
        config->SetLocaleSource([] { return std::string("en_US"); });
        config->Init(nullptr);
        // Drops what Init has read, so a test sees only its own reads.
        reads.clear();
    }

    void TearDown() override
    {
        config.reset();
        RemoveConfigSettingsAnswers();
        weather.reset();
        SetCommandFileSource(WorkingDirectoryCommandFileSource());
        ResetConfigRecords();
        LogResetForTests();
    }

    // Runs the text as one command file.
    void Run(const std::string& text) { config->ParseIni(text, "test.ini"); }
    void Run(std::initializer_list<std::string> lines) { Run(testsupport::IniText(lines)); }

    std::string LogPath() const { return dir / "config.log"; }
    std::string Log() const { return dir.ReadFile("config.log"); }
    // Searches the whole log since SetUp, so a match may come from an earlier Run.
    bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }

    // Declared first and so destroyed last, after the members that may still use the folder.
    testsupport::TempDir dir;
    std::map<std::string, std::string> files;
    std::vector<std::string> reads;
    std::vector<const char*> arguments{""};
    std::unique_ptr<GSWeather> weather;
    std::unique_ptr<GSConfig> config;
};
