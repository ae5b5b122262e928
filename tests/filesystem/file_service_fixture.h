/*
 * Runs each test against a fresh GSFile while process-wide state is borrowed and handed back.
 * SetUp copies the current folder, two environment variables, the direct-access services and the
 * service settings before it initialises the GSFile, and TearDown writes those copies back after
 * releasing it. Tests place their input with Write and reach the service through file.
 */
#pragma once
// A file service installed in a temporary working folder, with the user's documents folder
// inside it, so that tests never touch the real ones.

#include "filesystem/file_direct_access.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_dirty_disk.h"
#include "filesystem/gs_file.h"
#include "platform/case_insensitive_path.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FileServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        savedFolder_ = platform::GetCurrentFolder();
        SaveEnv("HOME");
        SaveEnv("XDG_DOCUMENTS_DIR");
        setenv("HOME", dir.Path().c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", (dir.Path() / "Documents").c_str(), 1);
        ASSERT_TRUE(platform::SetCurrentFolder(dir.Path().c_str()));
        platform::ClearCaseInsensitivePathCache();
        // Both getters return references to shared objects, so copies are taken before Init and
        // before the lambda below is installed.
        savedServices_ = GetFileDirectAccessServices();
        savedSettings_ = GetFileServiceSettings();
        ResetArchiveReadErrorForTests();
        file = std::make_unique<GSFile>();
        ASSERT_TRUE(file->Init(nullptr));
        // Read at call time, so a test may change profiles or activeProfile later. Key 7 gives
        // "Player"; an unknown key gives an empty string.
        GetFileDirectAccessServices().profileName = [this](uint32_t key) {
            auto it = profiles.find(key);
            return it == profiles.end() ? std::string() : it->second;
        };
        file->SetActiveProfileFunction([this] { return activeProfile; });
    }

    void TearDown() override
    {
        // A failed ASSERT in SetUp can return before file exists, and GoogleTest still calls
        // TearDown.
        if (file) {
            file->Release();
            file.reset();
        }
        // Also drops the profileName lambda, which captures this fixture and must not outlive it.
        GetFileDirectAccessServices() = savedServices_;
        GetFileServiceSettings() = savedSettings_;
        SetFileTransferObserver(nullptr);
        SetSaveRenameFunction(nullptr);
        GetVfsAliasTable().Clear();
        ResetArchiveReadErrorForTests();
        platform::SetCurrentFolder(savedFolder_.c_str());
        for (auto& [name, value] : savedEnv_) {
            // A variable that was unset is removed again, not left as an empty string.
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        platform::ClearCaseInsensitivePathCache();
    }

    void Write(const std::string& relative, const std::string& text) const { dir.WriteFile(relative, text); }
    void Write(const std::string& relative, const std::vector<uint8_t>& bytes) const
    {
        dir.WriteFile(relative, bytes.data(), bytes.size());
    }

    testsupport::TempDir dir;
    std::unique_ptr<GSFile> file;
    std::map<uint32_t, std::string> profiles{{7, "Player"}};
    uint32_t activeProfile = 7;

private:
    void SaveEnv(const char* name)
    {
        const char* value = std::getenv(name);
        // The text is copied because the later setenv may invalidate the pointer from getenv.
        savedEnv_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    std::string savedFolder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
    FileDirectAccessServices savedServices_;
    FileServiceSettings savedSettings_;
};
