/*
 * SetUp points XDG_DOCUMENTS_DIR into the temporary folder before it creates the file service,
 * then installs the hooks and makes "Driver" the active profile. When the input code opens a
 * prompt, its callback stays in the hooks until the test plays the user through Answer. The
 * environment variable, the hook pointer and the profile list outlive a single test, so TearDown
 * undoes all three.
 */
#pragma once
// The input service of the input tests, with a file service whose documents folder is a
// temporary one and interface hooks that name the active profile and record the template
// prompt.

#include "filesystem/gs_file.h"
#include "input/input_service_fixture.h"
#include "input/input_ui_hooks.h"
#include "player_data/user_profile.h"
#include "support/temp_dir.h"

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

class PlayerSettingsHooks : public InputUiHooks {
public:
    bool HasPopupService() const override { return true; }
    bool IsPopupOpen() const override { return bool(answer); }
    bool PopupBlocksInput() const override { return false; }
    void OpenMessagePopup(uint32_t, const char*, std::function<void(int32_t)> onAnswer) override
    {
        answer = std::move(onAnswer);
    }
    bool HasLocalisation() const override { return true; }
    void SetLocalisationParam(const char*, const char*) override {}
    void ClearLocalisationParams() override {}
    std::string CurrentProfileName() const override { return profile; }

    void Answer(int32_t value)
    {
        // The member is emptied before the call, so IsPopupOpen is already false while the
        // callback runs, and a prompt the callback opens is not wiped afterwards. A prompt must be
        // open: calling an empty std::function throws.
        auto callback = std::move(answer);
        answer = nullptr;
        callback(value);
    }

    std::string profile = "Driver";
    std::function<void(int32_t)> answer;
};

class PlayerSettingsTest : public InputServiceTest {
protected:
    void SetUp() override
    {
        InputServiceTest::SetUp();
        // Copied into a string because setenv may invalidate getenv's pointer; an empty optional
        // means the variable was unset.
        if (const char* documents = std::getenv("XDG_DOCUMENTS_DIR"))
            savedDocuments = documents;
        setenv("XDG_DOCUMENTS_DIR", (dir / "Documents").c_str(), 1);
        file = std::make_unique<GSFile>();
        SetInputUiHooks(&hooks);
        UseProfile("Driver");
    }
    void TearDown() override
    {
        // The hooks are a member of this fixture, so the global pointer must go before they do.
        SetInputUiHooks(nullptr);
        GetProfileList().Clear();
        file.reset();
        if (savedDocuments)
            setenv("XDG_DOCUMENTS_DIR", savedDocuments->c_str(), 1);
        else
            unsetenv("XDG_DOCUMENTS_DIR");
        InputServiceTest::TearDown();
    }

    // The only profile, made active; a name that cannot be a profile's leaves none active.
    void UseProfile(const std::string& name)
    {
        hooks.profile = name;
        ProfileList& list = GetProfileList();
        list.Clear();
        if (list.Add(name))
            list.SetActive(ProfileList::KeyOf(name));
    }

    std::string SettingsPath(const std::string& profile = "Driver") const
    {
        return dir / ("Documents/Varossa/savegame/" + profile + "/Ruvane.ini");
    }

    testsupport::TempDir dir;
    std::optional<std::string> savedDocuments;
    std::unique_ptr<GSFile> file;
    PlayerSettingsHooks hooks;
};
