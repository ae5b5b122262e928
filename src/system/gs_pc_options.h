#pragma once
// GSPCOptions ("PC_Options"): the service behind the PC pause menu of the CONFIGPC movie. It
// opens the menu over every mode with the menu key, pauses the game (speed 0, muted audio
// clients, a stopped weather clock) and resumes it when the menu closes, asks before the
// destructive entries, runs the profile page with its creation form and carries out a quit or
// a profile switch ten frames after the menu has closed, once no save is being written. It owns
// the options manager and the key map list and drives the system's own options menus.

#include "flash/flash_entity.h"
#include "flash/flash_popup.h"
#include "game_system.h"
#include "system/flash_list_keymap.h"
#include "system/mng_options.h"

#include <cstdint>
#include <string>

class FlashPlayer;
struct PlayerInputConfig;

class GSPCOptions : public GameSystem, public FlashEntity, public PopupCallback {
public:
    enum PendingAction : int32_t { kNone = 0, kResume = 1, kNewGame = 2, kQuit = 3, kChangeProfile = 4 };
    enum Question : int32_t {
        kAskClearGame = 0,
        kAskQuit = 1,
        kAskChangeProfile = 2,
        kAskFine = 4,
        kAskSimulation = 5,
    };
    static constexpr int32_t kMaxProfiles = 8;
    static constexpr int32_t kListedProfiles = 32;
    static constexpr int32_t kSwitchDelayFrames = 10;

    struct ProfileForm {
        char nickname[64] = {};
        char email[128] = {};
        char password[128] = {};
        char profileName[64] = {};
        uint8_t online = 0;
    };

    GSPCOptions();
    ~GSPCOptions() override;

    const char* GetName() const override { return "PC_Options"; }
    void Update(float time, float delta) override;
    void Release() override {}
    void OnStop() override;
    void OnStart() override;
    bool OnMessage(const uint32_t* words, FlashPlayer* player) override { return OnFlashMessage(words, player); }
    void OnPopupAnswer(int32_t answer, void* userData, int32_t popupId) override;

    void OpenMenu(bool hideOthers);
    void HideRoot();
    void ShowRoot();
    void OpenProfilePage(int32_t mode);
    bool OnFlashMessage(const uint32_t* words, FlashPlayer* player);
    void OnMenuClosed();
    void ShowGeneralPopups(bool visible);
    void AskConfirmation(int32_t kind);
    void PayPendingFine();
    void BeginProfileSwitch();
    void ReadProfileSummaries();
    void PublishProfileList();
    void CommitProfileForm();
    bool ValidateProfileForm();
    // Closes the menu once no save is being written.
    void RequestClose();

    // The profile name of a nickname: its ASCII letters and digits.
    static std::string ProfileNameOf(const char* nickname);
    // 0 when the form passes the text rules (the duplicate-name rule aside), else the text
    // hashcode of the first rule it breaks.
    static uint64_t CheckFormTexts(const char* profileName, const char* nickname, const char* email,
                                   const char* password, bool online);
    static bool IsValidEmail(const char* email);

    MngOptions& GetOptions() { return options; }
    FlashListKeymap& GetKeymap() { return keymap; }
    FlashPlayer* GetMovie() const { return movie; }
    // Binds a movie that the flash service does not hold (tests); the next update keeps it.
    void SetMovie(FlashPlayer* player) { movie = player; }
    ProfileForm& GetForm() { return form; }

    // Read and set by the login mode (and the tests).
    uint8_t profilePageOpen = 0;
    int32_t profilePageMode = 0;
    uint8_t profileCommitted = 0;
    uint8_t menuAllowed = 1;
    uint8_t menuOpen = 0;
    uint8_t inPage = 0;
    uint8_t justClosed = 0;
    uint8_t savedCursorSwitch = 0;
    uint8_t wasPaused = 0;
    uint8_t closeRequested = 0;
    uint8_t closing = 0;
    uint8_t answerPending = 0;
    uint32_t savedAudioMask = 0;
    int32_t pendingAction = kNone;
    int32_t countdown = -1;
    int32_t answer = 2;
    int32_t answerId = 0;
    uint64_t selectedProfileKey = 0;

private:
    bool BindMovie();
    void ActOnAnswer();
    void HandleMenuKey();
    void HandleChoice(int32_t choice);
    void CarryOutPending();
    void MenuSound(const char* message) const;
    bool CurrentModeIs(int32_t id) const;
    uint8_t ConfigFlags() const;
    void SetConfigFlag(bool on);
    int32_t CurrentProfileLine() const;
    void ShowMessage(uint64_t text);

    MngOptions options;
    FlashListKeymap keymap;
    FlashPlayer* movie = nullptr;
    ProfileForm form;
    uint8_t onlineFlags[kListedProfiles] = {};
    char shownNames[kListedProfiles][32] = {};
    PlayerInputConfig* menuActionSet = nullptr;
    float rememberedSpeed = 1.0f;
};

extern GSPCOptions* gpPCOptions;
