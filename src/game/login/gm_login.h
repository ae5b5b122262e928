#pragma once
// The login mode (game mode 24, "LOGIN"): the title screen "LOG_IN", the check of the data
// medium, the load of the active profile with its common data, settings and saved video mode,
// and the main menu of the options service in "CONFIGPC" (play, new career, profile switch,
// quit), with the attract loop taking over while the menu sits idle. The pause menu reaches
// it through `SwitchProfileAndRestart`, `RequestNewCareerAtLogin` and its "hiin"/"hiou"
// messages.

#include "flash/flash_popup.h"
#include "flash/mng_flash.h"
#include "game/gm_base.h"

#include <cstdint>
#include <functional>
#include <memory>

class FlashPanelOnline;
class FlashPlayer;
class GMLogin;
class MngFade;
class MngFlashCounter;
class MngFlashLocalize;

// The login's screen manager: the mode sees every movie message first, the global codes get
// what it leaves.
class MngFlashLogin : public MngFlash {
public:
    explicit MngFlashLogin(GMLogin* owner) : login(owner) {}
    const char* GetName() const override { return "MngFlashLogin"; }
    bool OnFlashMessage(const uint32_t* words, FlashPlayer* player) override;

private:
    GMLogin* login;
};

// A display mode as the login compares and applies it.
struct LoginVideoMode {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t refreshRate = 0;
    int32_t antialiasing = 0;
    bool hdr = false;
};

// A test seam: what the restore of the saved video mode asks of the window and the renderer. Unset entries
// use the live services; tests fill fakes.
struct LoginVideoTestSeam {
    // Pumps the window and renders frames until the window is active; false when it never
    // will be (the quit request, a closed window, a lost device).
    std::function<bool()> waitForActiveWindow;
    // Whether an installed renderer with a device is there.
    std::function<bool()> rendererReady;
    // Device id, 0, driver version, vendor id of adapter 0; false without a device.
    std::function<bool(uint32_t identity[4])> adapterIdentity;
    std::function<LoginVideoMode()> currentMode;
    // The mode the game came up in (antialiasing 0, HDR off).
    std::function<LoginVideoMode()> startupMode;
    std::function<bool(const LoginVideoMode&)> applyVideoMode;
    std::function<void(uint32_t level)> setDetailLevel;
};
LoginVideoTestSeam& GetLoginVideoTestSeam();

// A test seam: the login's other reaches into the services around it. Unset entries use the live services.
struct LoginTestSeam {
    // Adds a profile to the profile list.
    std::function<bool(const char* name)> addProfile;
    // Whether the file service holds a mounted map that cannot be used yet.
    std::function<bool()> mediaUnusable;
    // Deletes the profile's career save.
    std::function<void()> deleteCareerSave;
    // Whether any input device reports a pressed control or the first joystick a direction.
    std::function<bool()> inputActive;
};
LoginTestSeam& GetLoginTestSeam();

// The login's millisecond clock: the performance counter (0 when it cannot be read); tests set
// their own.
uint32_t LoginNowMs();
void SetLoginClockOverride(std::function<uint32_t()> clock);

class GMLogin : public GameMode, public PopupCallback {
public:
    enum State : int32_t {
        kOpening = 0,
        kWaitFade = 1,
        kTitle = 2,
        kCheckMedia = 3,
        kLoadProfile = 4,
        kConnecting = 5,
        kSignIn = 6,
        kSignInWait = 7,
        kSignInDone = 8,
        kMenu = 9,
        kLeaving = 10,
        kQuitting = 11,
    };
    static constexpr uint32_t kFadeFlags = 2;
    static constexpr uint32_t kConnectionTimeoutMs = 5000;
    static constexpr uint64_t kConnectionText = 54476810;
    static constexpr uint64_t kSignInText = 5435604;

    GMLogin();
    ~GMLogin() override;

    void Start() override;
    void Update(float delta, float time) override;
    void Stop() override;
    bool OnFlashMessage(uint32_t message, FlashPlayer* movie) override;
    void OnPopupAnswer(int32_t answer, void* userData, int32_t popupId) override;
    // The options service's "hiin" and "hiou"; true when handled.
    bool OnMenuMessage(const uint32_t* words, FlashPlayer* player);

    // The movies the login found at start (tests bind their own).
    void BindMovies(FlashPlayer* general, FlashPlayer* config, FlashPlayer* title);
    State GetState() const { return state; }
    void SetState(State next) { state = next; }
    int32_t GetCountdown() const { return countdown; }
    float GetLastActivityTime() const { return lastActivityTime; }

    void LoadProfile();
    void StartNewCareer();
    void DressPlayerDriver();
    void ActOnMenuResult(int32_t result);
    // The idle check of the menu; true when the attract loop took over.
    bool CheckIdle();
    // Restores the video mode saved with the common data; false when the login must stop (the
    // window never became active, or no display mode could be brought up).
    static bool RestoreSavedVideoMode();

private:
    bool MenuSpritesShown() const;
    float Now() const;

    std::unique_ptr<MngFade> fade;
    std::unique_ptr<MngFlashLocalize> localize;
    std::unique_ptr<MngFlashLogin> flash;
    std::unique_ptr<MngFlashCounter> counter;
    std::unique_ptr<FlashPanelOnline> onlinePanel;
    FlashPlayer* generalMovie = nullptr;
    FlashPlayer* configMovie = nullptr;
    FlashPlayer* titleMovie = nullptr;
    int32_t countdown = -1;
    float lastActivityTime = 0.0f;
    float frameTime = 0.0f;
    uint32_t connectionTimer = 0;
    State state = kOpening;
};

// The one live login mode; null while none runs.
extern GMLogin* gpGMLogin;
// Set by RequestNewCareerAtLogin, consumed by the next login's fade-in check.
extern bool gNewCareerAtLogin;

// Makes the profile of the key active, ends the current mode and requests the login mode,
// which no other request may replace until the login starts.
void SwitchProfileAndRestart(uint64_t profileKey);
// Asks the next login to start a new career.
void RequestNewCareerAtLogin();
