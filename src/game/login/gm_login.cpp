/*
 * Takes the player from the title to a loaded profile and the menu, and from there into a career,
 * a new career, another profile or out of the program. Update is a state machine that handles one
 * state per call, so a change of state takes effect on the next frame. The title's "lgls" message
 * starts the media check and profile load; afterwards the menu's result is read once the options
 * menu has closed. The load order matters: the video mode is restored from the common data, which
 * must have been read by then. Leaving and quitting run through a countdown that other code sets
 * along with the state.
 */
#include "game/login/gm_login.h"

#include "core/logger.h"
#include "filesystem/gs_dirty_disk.h"
#include "filesystem/gs_file.h"
#include "flash/entities/flash_panel.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/implementation/flash_sprite.h"
#include "flash/mng_fade.h"
#include "flash/mng_flash_counter.h"
#include "flash/mng_flash_localize.h"
#include "game/avatar/gs_avatar.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "game/vehicle/gs_car_display.h"
#include "gs_intro_pool.h"
#include "game/scenaric/scenario_settings.h"
#include "game_mode_table.h"
#include "gs_timer.h"
#include "input/devices/joystick.h"
#include "input/ka_dev.h"
#include "krv_instance.h"
#include "online/gs_online.h"
#include "platform/clock.h"
#include "player_data/achievements_data.h"
#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"
#include "player_data/player_save.h"
#include "player_data/ruvane_settings.h"
#include "player_data/save_game_manager.h"
#include "player_data/user_profile.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/vulkan/render_device.h"
#include "system/gs_pc_options.h"
#include "system/ka_sys.h"

#include <cstring>

// The one login mode alive: the constructor asserts that there is no other, and the destructor
// clears the pointer.
GMLogin* gpGMLogin = nullptr;
// Lives outside the mode so that a request made before the login exists survives until Update
// takes it in kWaitFade and clears it.
bool gNewCareerAtLogin = false;

namespace {

std::function<uint32_t()> gLoginClockOverride;

constexpr const char* kLoginConfigMovie = "CONFIGPC";
constexpr const char* kLoginTitleMovie = "LOG_IN";
constexpr const char* kLoginGeneralMovie = "GENERAL";
// The disable and pause reason bit the video bumper sets in the level-1 movies' flag words.
constexpr uint32_t kLoginBumperReason = 1u << 1;

// The array type takes exactly four characters and the terminator, so a code of the wrong length
// does not compile.
bool LoginCode(uint32_t code, const char (&text)[5])
{
    return code == FlashCode(text);
}

// The player is "in" a career for the achievements once a profile is loaded: they are enabled
// (and evaluated) from then on.
void LoginEnableAchievements()
{
    if (gpPlayerData && gpPlayerData->Get())
        gpPlayerData->Get()->GetAchievements().Enable();
}

// The tests run in this order because each one guards the next; a null movie or a missing sprite
// counts as not visible.
bool LoginSpriteVisible(FlashPlayer* movie, const char* path)
{
    FlashSpriteRef sprite;
    return movie && movie->HasSprite(path) && movie->GetSprite(path, sprite) &&
           sprite.GetFlagProperty(kFlashPropVisible);
}

bool LiveWaitForActiveWindow()
{
    for (;;) {
        // The wait ends where the run loop's window wait does: a quit request, a closed
        // window or a lost device mean the window will never become active.
        if (gSysQuitRequested || (gpEngineInstance && gpEngineInstance->IsExitRequested()))
            return false;
        if (!gKaSys.GetWindow())
            return false;
        // The events are pumped on every pass, since the change of focus arrives through them.
        // They can also bring a quit or close the window, so both are tested again before a frame
        // is drawn.
        gKaSys.PumpEvents();
        if (gSysQuitRequested || !gKaSys.GetWindow())
            return false;
        if (gKaRender.RenderFrame(false) == kaRender::kStateNoDevice)
            return false;
        // With gSysNoFocusPause set, the wait ends after one pass even if the window is not
        // active.
        if (gKaSys.IsRunning() || gSysNoFocusPause)
            break;
    }
    // One more frame is drawn after the wait, and its result decides: a device lost by then still
    // counts as a failure.
    return gKaRender.RenderFrame(false) != kaRender::kStateNoDevice;
}

bool LiveInputActive()
{
    // A device counts only while it is opened and not disabled; a firstPressed of zero or more
    // means something is pressed on it.
    for (uint32_t i = 0; i < gKaDev.DeviceCount(); ++i) {
        const Device* device = gKaDev.GetDevice(int32_t(i));
        if (device && device->IsOpened() && !device->IsDisabled() && device->firstPressed >= 0)
            return true;
    }
    // The first pad's directions are read by value, and any value other than zero counts as
    // activity, however small.
    if (const DeviceJoystick* pad = gKaDev.GetJoystick(0))
        for (const char* control : {"LEFT", "RIGHT", "UP", "DOWN"})
            if (pad->GetControlValue(control) != 0.0f)
                return true;
    return false;
}

} // namespace

// The object is a function static, so every caller shares the same hooks, and what a test fills in
// stays until it is emptied. An empty entry falls back to the live code.
LoginVideoTestSeam& GetLoginVideoTestSeam()
{
    static LoginVideoTestSeam hooks;
    return hooks;
}

LoginTestSeam& GetLoginTestSeam()
{
    static LoginTestSeam hooks;
    return hooks;
}

uint32_t LoginNowMs()
{
    if (gLoginClockOverride)
        return gLoginClockOverride();
    static const uint64_t frequency = platform::PerformanceFrequency();
    const uint64_t counter = platform::PerformanceCounter();
    if (frequency == 0 || counter == 0)
        return 0;
    // Multiplying before dividing keeps the milliseconds: 25,000,000 ticks at 10,000,000 per
    // second give 2500. The result wraps after about 49 days, which is harmless to callers that
    // subtract two readings as unsigned numbers.
    return uint32_t(counter * 1000u / frequency);
}

// An empty function brings back the performance counter.
void SetLoginClockOverride(std::function<uint32_t()> clock)
{
    gLoginClockOverride = std::move(clock);
}

// The login sees the message's first word before the base class does; null words skip the login
// and go straight to the base.
bool MngFlashLogin::OnFlashMessage(const uint32_t* words, FlashPlayer* player)
{
    if (words && login && login->OnFlashMessage(words[0], player))
        return true;
    return MngFlash::OnFlashMessage(words, player);
}

GMLogin::GMLogin()
    : fade(std::make_unique<MngFade>()), localize(std::make_unique<MngFlashLocalize>()),
      flash(std::make_unique<MngFlashLogin>(this)), counter(std::make_unique<MngFlashCounter>()),
      onlinePanel(std::make_unique<FlashPanelOnline>())
{
    // The managers are registered as plain pointers while the unique_ptr members go on owning
    // them.
    SetModeId(GM_LOGIN);
    RegisterManager(fade.get());
    RegisterManager(localize.get());
    RegisterManager(flash.get());
    RegisterManager(counter.get());
    ASSERT(gpGMLogin == nullptr);
    gpGMLogin = this;
    SetFadeFlags(kFadeFlags);
    if (gpScenaric)
        gpScenaric->GetTutorial().Reset();
    // Stays false until a profile is loaded or a new career is begun, so it also marks the data as
    // not ready after a return to the login.
    gPlayerDataReady = false;
    if (gpPCOptions)
        gpPCOptions->menuAllowed = 0;
    gScenaricSettings.scenarioTutorialOff = true;
}

// The global pointers are cleared only where they still point at this mode's own managers, and
// before those are freed, so that another mode's managers are left alone. The managers then go in
// the reverse of the order they were registered in.
GMLogin::~GMLogin()
{
    onlinePanel.reset();
    if (gpPCOptions)
        gpPCOptions->menuAllowed = 1;
    if (gpGMLogin == this)
        gpGMLogin = nullptr;
    if (gpMngFade == fade.get())
        gpMngFade = nullptr;
    if (gpMngFlashLocalize == localize.get())
        gpMngFlashLocalize = nullptr;
    counter.reset();
    flash.reset();
    localize.reset();
    fade.reset();
}

// The movies are borrowed, and any of them may be null; the methods here test them before use.
void GMLogin::BindMovies(FlashPlayer* general, FlashPlayer* config, FlashPlayer* title)
{
    generalMovie = general;
    configMovie = config;
    titleMovie = title;
}

float GMLogin::Now() const
{
    return frameTime;
}

void GMLogin::Start()
{
    if (gpEngineInstance)
        gpEngineInstance->SetModeChangeLock(false);
    // Without the flash system the movies bound earlier by hand stay in place.
    if (gpFlash)
        BindMovies(gpFlash->GetPlayer(kLoginGeneralMovie), gpFlash->GetPlayer(kLoginConfigMovie),
                   gpFlash->GetPlayer(kLoginTitleMovie));
    if (generalMovie) {
        generalMovie->SetVariableString("/:BetaVersion", "v0.1 8d2f119");
        if (generalMovie->HasSprite("/version")) {
            if (gpFlash) {
                // The sprite is changed under the flash system's own mutex; without that system
                // there is no mutex to take.
                std::lock_guard<std::recursive_mutex> lock(gpFlash->GetMutex());
                generalMovie->ShowSprite("/version", false);
            } else {
                generalMovie->ShowSprite("/version", false);
            }
        }
    }
    // The online panel shows the player data's online state in the options movie.
    onlinePanel->movie = configMovie;
    onlinePanel->AttachNotifier(gpPlayerData);
    if (configMovie) {
        configMovie->GotoFrame(1, "/", false);
        configMovie->SetVariableInt("/:IsBoot", 1);
    }
    // The title is not rewound when a new career is waiting, because kWaitFade then skips the
    // title.
    if (titleMovie && !gNewCareerAtLogin)
        titleMovie->GotoFrame(0, "/", true);
    state = kOpening;
    // The frame time is set first because Now returns it; otherwise the idle clock would start
    // from a stale value.
    frameTime = gpTimer ? gpTimer->GetGameTime() : 0.0f;
    lastActivityTime = Now();
    UNIMPLEMENTED_ONCE(); // the online service's session
    LoginEnableAchievements();
    // The extra challenges' cinematic names would go here (the program keeps none); the
    // challenges themselves stay, whose count free ride's roadside characters, the map and the
    // rankings go by for the rest of the run.
    if (gpEngineInstance)
        gpEngineInstance->SetModeChangeLock(false);
    UNIMPLEMENTED_ONCE(); // the online lobby's reset
    if (gpFlash)
        gpFlash->RefreshMovieTexts();
    UNIMPLEMENTED_ONCE(); // the online news
    if (gpPlayerData)
        gpPlayerData->stateFlags |= GSPlayerData::kFlagSavingEnabled;
    connectionTimer = 0;
}

void GMLogin::Stop()
{
    onlinePanel->DetachNotifier();
    // The flag Start set is taken back while the movie is still bound; the pointers are cleared
    // just after.
    if (configMovie)
        configMovie->SetVariableInt("/:IsBoot", 0);
    generalMovie = nullptr;
    configMovie = nullptr;
    LoginEnableAchievements();
    // Clears the bumper's reason bit alone, so input locks held for other reasons stay.
    if (gpFlash)
        gpFlash->SetLevelFlag(1, GSFlash::kInputLock, kLoginBumperReason, false);
}

bool GMLogin::OnFlashMessage(uint32_t message, FlashPlayer*)
{
    if (LoginCode(message, "hiin") || LoginCode(message, "hiou")) {
        if (titleMovie)
            titleMovie->GotoLabel(LoginCode(message, "hiin") ? "hide" : "show", "/stuff_to_hide", true);
        return true;
    }
    if (LoginCode(message, "lgls")) {
        // Accepted only before the media check. Once the load or the menu is reached, a repeated
        // message is swallowed and cannot start the load again.
        if (state == kWaitFade || state == kTitle)
            state = kCheckMedia;
        return true;
    }
    if (LoginCode(message, "siin")) {
        if (gpPCOptions)
            gpPCOptions->OnPopupAnswer(0, nullptr, GSPCOptions::kAskSimulation);
        return true;
    }
    return false;
}

bool GMLogin::OnMenuMessage(const uint32_t* words, FlashPlayer* player)
{
    return words && OnFlashMessage(words[0], player);
}

void GMLogin::OnPopupAnswer(int32_t answer, void*, int32_t popupId)
{
    // The connection popup answers with its button in the answer and its kind in the id.
    const int32_t button = answer;
    // Id 0 opens profile page 2 and id 1 page 1. Id 2 quits on button 0, and on any other button
    // does the same as id 1. Id 3 goes on to the sign-in whatever the button.
    switch (popupId) {
    case 0:
        if (gpPCOptions) {
            gpPCOptions->HideRoot();
            gpPCOptions->OpenProfilePage(2);
        }
        break;
    case 2:
        if (button == 0) {
            UNIMPLEMENTED_ONCE(); // the online service's sign-out before quitting
            QuitGame();
            break;
        }
        [[fallthrough]];
    case 1:
        if (gpPCOptions) {
            gpPCOptions->HideRoot();
            gpPCOptions->OpenProfilePage(1);
        }
        break;
    case 3:
        connectionTimer = 0;
        state = kSignIn;
        break;
    default:
        break;
    }
}

bool GMLogin::MenuSpritesShown() const
{
    return LoginSpriteVisible(configMovie, "/options_root") || LoginSpriteVisible(configMovie, "/profile");
}

bool GMLogin::CheckIdle()
{
    const float now = Now();
    const LoginTestSeam& hooks = GetLoginTestSeam();
    const bool pressed = hooks.inputActive ? hooks.inputActive() : LiveInputActive();
    const bool popup = gpFlashPopup && (gpFlashPopup->IsOpen() != FlashPopup::kClosed || gpFlashPopup->IsWaitingShown());
    const bool shown = MenuSpritesShown();
    // The movie counts as disabled only when it is loaded and its input is locked.
    const bool disabled = shown && gpFlash && gpFlash->GetLoadedMovie(kLoginConfigMovie) &&
                          !gpFlash->IsMovieEnabled(kLoginConfigMovie, GSFlash::kInputLock);
    // Idle time builds up only while the menu is shown, can take input and has no popup over it.
    // The test against a last activity later than now restarts the count if the clock has gone
    // back.
    if (pressed || lastActivityTime > now || popup || !shown || disabled) {
        lastActivityTime = now;
        return false;
    }
    // With a timer of 60 and the last activity at 100, the login stays at 159 and leaves at 160.
    // Zero or less turns the demo off.
    const float timeout = gScenaricSettings.demoModeTimer;
    if (timeout <= 0.0f || now - lastActivityTime < timeout)
        return false;
    lastActivityTime = now;
    if (gpScenaric)
        gpScenaric->PlayNextDemoMovie();
    if (gpPCOptions)
        gpPCOptions->RequestClose();
    // The state leaves kMenu here, so Update does not go on to read a menu result after the close
    // request.
    countdown = 2;
    state = kLeaving;
    return true;
}

void GMLogin::LoadProfile()
{
    gLoginQuickStart = true;
    if (gpPlayerData)
        gpPlayerData->ResetCommonData(true, true);
    gPlayerDataReady = true;
    ProfileList& profiles = GetProfileList();
    // With no profile in the list one named "default" is made, and becomes both the active and the
    // default one.
    if (profiles.Count() == 0) {
        const LoginTestSeam& hooks = GetLoginTestSeam();
        const bool added = hooks.addProfile ? hooks.addProfile("default") : profiles.Add("default");
        if (added && profiles.Count() != 0) {
            const uint64_t key = ProfileList::KeyOf(profiles.NameAt(0));
            profiles.SetActive(key);
            profiles.SetDefault(key);
        }
        // Still no profile: the menu opens on profile page 0, and the method returns before the
        // settings and the video mode, which need a profile's data.
        if (profiles.Count() == 0) {
            if (gpPCOptions) {
                gpPCOptions->menuAllowed = 1;
                gpPCOptions->OpenMenu(false);
                gpPCOptions->HideRoot();
                gpPCOptions->OpenProfilePage(0);
            }
            state = kMenu;
            return;
        }
    } else {
        // The stored default may name a profile that is no longer in the list; the first one then
        // takes its place.
        const uint64_t stored = profiles.DefaultKey();
        if (profiles.IndexOfKey(stored) >= 0)
            profiles.SetActive(stored);
        else
            profiles.SetActive(ProfileList::KeyOf(profiles.NameAt(0)));
    }

    if (gpPlayerData) {
        // The profile's career comes with its common data, so that the menu's play goes on
        // with it (and a new game asks before it drops it); without one the common data alone.
        // A career the start-up already loaded (the command line's profile) stays.
        const bool loaded = gpPlayerData->GetLoadState() == GSPlayerData::kLoadDone;
        // A career already loaded skips LoadCareer but still has its common data read. Otherwise
        // LoadCareer is tried, and the common data is read alone only if that fails.
        if (loaded || !gpPlayerData->LoadCareer())
            gpPlayerData->ReadProfileCommonData(profiles.ActiveKey(), nullptr);
        LoadSettings();
    }
    if (!RestoreSavedVideoMode()) {
        // No window or display mode to run in: the program ends after this frame.
        QuitGame();
        return;
    }
    LoginEnableAchievements();

    std::string name;
    if (gpPlayerData && gpPlayerData->Get()) {
        Driver& driver = gpPlayerData->Get()->GetDriver();
        // Only an empty driver name is filled in, with at most 31 characters of the profile's
        // name.
        if (driver.name[0] == '\0')
            std::snprintf(driver.name, sizeof driver.name, "%.31s", profiles.ActiveName().c_str());
        name = driver.name;
    } else {
        name = profiles.ActiveName();
    }
    if (configMovie)
        configMovie->SetVariableString("/:CurrentProfile", name.c_str());
    // The online name gets at most the first 15 characters; the menu text above keeps the whole
    // name.
    if (gpOnline)
        gpOnline->SetPlayerName(name.substr(0, 15));

    // The common data carries no online sign-in: the menu opens straight away.
    if (gpPCOptions) {
        gpPCOptions->menuAllowed = 0;
        gpPCOptions->OpenMenu(false);
    }
    state = kMenu;
}

// The player's driver in the world wears what the career stored, when it stored an avatar. No
// one holds the driver at the login, so it is taken from the scenario's avatar bank for the
// dressing and given back, as the start of a profile does.
void GMLogin::DressPlayerDriver()
{
    if (!gpPlayerData || !gpPlayerData->Get() || gpPlayerData->GetAvatarSection().length == 0)
        return;
    if (gpPlayerData->ApplyAvatarToPlayerDriver())
        LOG_DEBUG("GMLogin: player driver dressed from the career\n");
}

void GMLogin::StartNewCareer()
{
    UNIMPLEMENTED_ONCE(); // the online service's sign-in of the driver
    if (gpScenaric)
        gpScenaric->GetTutorial().Reset();
    if (gpPlayerData) {
        if (IPlayerData* career = gpPlayerData->Get())
            if (gpOnline && gpOnline->GetPlayerName()[0] != '\0')
                std::snprintf(career->GetDriver().name, sizeof career->GetDriver().name, "%s",
                              gpOnline->GetPlayerName());
        // A new career from the menu starts bare: new id, the start money, no house, no car.
        gpPlayerData->StartNewCareer(false);
    }
    // Both switches are the opposite of what the login has set so far: no quick start, and the
    // scenario tutorial on.
    gLoginQuickStart = false;
    gScenaricSettings.scenarioTutorialOff = false;
    // The intro's car slots are reserved here rather than left to the car display's start,
    // which reserves once a run: a second new career in the same run needs them again.
    if (gpCarDisplay && !gpCarDisplay->IsIntroReserved())
        gpCarDisplay->ReserveIntroSlots();
    if (configMovie && gpPlayerData && gpPlayerData->Get() && gpPlayerData->Get()->GetDriver().name[0] != '\0')
        configMovie->SetVariableString("/:CurrentProfile", gpPlayerData->Get()->GetDriver().name);
    // The old career file is deleted from both save contexts before the new save is asked for
    // further down; in the other order the deletion could hit the new file.
    const LoginTestSeam& hooks = GetLoginTestSeam();
    if (hooks.deleteCareerSave) {
        hooks.deleteCareerSave();
    } else if (gpFile) {
        for (const char* context : {SaveGameManager::kFirstContext, SaveGameManager::kSecondContext})
            gpFile->DeleteFromContext(context, SaveGameManager::kCareerFile);
    }
    SaveSettings();
    LoginEnableAchievements();
    if (gpPlayerData)
        gpPlayerData->RequestSave(2);
    // Sets only the countdown; both callers put the state to kLeaving themselves.
    countdown = 2;
}

void GMLogin::ActOnMenuResult(int32_t result)
{
    // Leaving is the default outcome; the quit and unknown-result cases below replace it with
    // their own state.
    state = kLeaving;
    switch (result) {
    case GSPCOptions::kResume: {
        uint32_t step = 0;
        if (gpPlayerData && gpPlayerData->Get())
            step = gpPlayerData->Get()->GetDriver().tutorialStep;
        // Steps 0 and 13 turn the scenario tutorial off and any other step turns it on; without a
        // career the step counts as 0.
        gScenaricSettings.scenarioTutorialOff = step == 0 || step == 13;
        DressPlayerDriver();
        if (gpCarDisplay) {
            // Only step 2 needs the intro's car slots: it reserves them if they are missing, and
            // every other step gives them back if they are held.
            if (step == 2) {
                if (!gpCarDisplay->IsIntroReserved())
                    gpCarDisplay->ReserveIntroSlots();
            } else if (gpCarDisplay->IsIntroReserved()) {
                ReleaseIntroResources();
            }
        }
        if (gpEngineInstance)
            gpEngineInstance->RequestGameMode(GM_LIVING);
        countdown = 2;
        break;
    }
    case GSPCOptions::kNewGame:
        StartNewCareer();
        break;
    case GSPCOptions::kQuit:
        // A valid driver gets a save request here. The count of 20 gives at least that many frames
        // before kQuitting may end the program, and a save still busy holds it longer.
        countdown = 20;
        if (gpPlayerData && gpPlayerData->Get() && gpPlayerData->Get()->GetDriver().IsValid())
            gpPlayerData->RequestSave(1);
        state = kQuitting;
        break;
    case GSPCOptions::kChangeProfile:
        SwitchProfileAndRestart(gpPCOptions ? gpPCOptions->selectedProfileKey : 0);
        break;
    // An unknown result goes back to kMenu, where a later update asks again.
    default:
        state = kMenu;
        break;
    }
}

void GMLogin::Update(float, float time)
{
    // The game clock the mode loop passes: the timer's accumulated time.
    frameTime = time;
    switch (state) {
    case kOpening:
        if (gpFlash)
            gpFlash->GetCursor().shown = 0;
        state = kWaitFade;
        break;
    case kWaitFade:
        // Waits as long as the fade flag is set, so neither the title nor a waiting new career
        // starts during the fade.
        if (GetFadeFlags() & kFadeInAfter2D)
            break;
        if (gNewCareerAtLogin) {
            StartNewCareer();
            gPlayerDataReady = true;
            gNewCareerAtLogin = false;
            if (titleMovie)
                titleMovie->StopSprite("/");
            state = kLeaving;
        } else {
            state = kTitle;
        }
        break;
    case kTitle:
        break;
    case kCheckMedia: {
        const LoginTestSeam& hooks = GetLoginTestSeam();
        const bool unusable =
            hooks.mediaUnusable ? hooks.mediaUnusable() : (gpFile && gpFile->HasMountedMaps() && !gpFile->AreMapsMounted());
        // The state does not change on a failure, so the check runs again every frame and goes on
        // by itself once the maps are mounted.
        if (unusable) {
            if (gpDirtyDisk)
                gpDirtyDisk->ShowReadError();
            break;
        }
        state = kLoadProfile;
        break;
    }
    case kLoadProfile:
        LoadProfile();
        break;
    case kConnecting:
        // The first pass opens the popup and starts the clock; later passes only compare times. If
        // the popup is found closed again, it is reopened and the time starts afresh.
        if (!gpFlashPopup || gpFlashPopup->IsOpen() == FlashPopup::kClosed) {
            if (gpFlashPopup)
                gpFlashPopup->Open(3, kConnectionText, 0, nullptr, this, nullptr, 3, "_Connection 90s", false, false,
                                   FlashPopup::kWarning);
            connectionTimer = LoginNowMs();
        } else if (LoginNowMs() - connectionTimer > kConnectionTimeoutMs) {
            connectionTimer = 0;
            gpFlashPopup->Close();
            state = kSignIn;
        }
        break;
    case kSignIn:
        // Holds the sign-in back until an earlier waiting screen has gone.
        if (gpFlashPopup && gpFlashPopup->IsWaitingShown())
            break;
        UNIMPLEMENTED(); // the online sign-in
        // The waiting screen of the sign-in: the text of the database's table 11, ten seconds
        // expected.
        if (gpFlashPopup)
            gpFlashPopup->ShowWaiting(kSignInText, 10.0f, 11, nullptr, nullptr, false);
        state = kSignInWait;
        break;
    case kSignInWait:
        UNIMPLEMENTED();
        state = kSignInDone;
        break;
    case kSignInDone:
        UNIMPLEMENTED();
        state = kMenu;
        break;
    case kMenu:
        // The idle check may already have changed the state to kLeaving, so the menu must not be
        // looked at in the same frame.
        if (CheckIdle())
            break;
        if (gpPCOptions && gpPCOptions->menuOpen)
            break;
        ActOnMenuResult(gpPCOptions ? gpPCOptions->pendingAction : 0);
        break;
    case kLeaving:
        // From 2, the first update leaves 1 and the second reaches 0 and exits, which gives a mode
        // request made beforehand a frame in between.
        if (countdown > 0)
            --countdown;
        if (countdown <= 0)
            Exit();
        break;
    case kQuitting:
        if (countdown > 0)
            --countdown;
        // The countdown stays at zero while a save is running, and the program quits on the first
        // update that finds none.
        if (countdown <= 0 && !SaveGameManager::IsBusy())
            QuitGame();
        break;
    }
}

// Tries the saved mode, then the start-up mode, then 800x600. False means that there is no window
// or that no mode could be applied, and LoadProfile then quits.
bool GMLogin::RestoreSavedVideoMode()
{
    const LoginVideoTestSeam& hooks = GetLoginVideoTestSeam();
    if (!(hooks.waitForActiveWindow ? hooks.waitForActiveWindow() : LiveWaitForActiveWindow()))
        return false;
    const bool ready =
        hooks.rendererReady ? hooks.rendererReady() : (gpRender && gpRender->IsInstalled() && gKaRender.GetDevice());
    const auto apply = [&](const LoginVideoMode& mode) {
        if (hooks.applyVideoMode)
            return hooks.applyVideoMode(mode);
        return gpRender && gpRender->ApplyVideoMode(mode.width, mode.height, mode.refreshRate, mode.antialiasing, mode.hdr);
    };
    LocalPlayerData* saved = gpPlayerData ? &gpPlayerData->GetCommonData() : nullptr;
    if (ready && saved) {
        // The second entry stays zero on the live path, yet it takes part in the comparison, so
        // all four words must match the saved ones.
        uint32_t identity[4] = {};
        bool known = false;
        if (hooks.adapterIdentity) {
            known = hooks.adapterIdentity(identity);
        } else if (RenderDevice* device = gKaRender.GetDevice()) {
            AdapterInfo info;
            known = device->GetAdapterInfo(0, &info);
            identity[0] = info.deviceId;
            identity[2] = info.driverVersion;
            identity[3] = info.vendorId;
        }
        // The saved mode is used only on the adapter it was saved for. The driver version is part
        // of the identity, so a driver update alone also leads to the fallback.
        if (known && std::memcmp(identity, saved->displayIdentity, sizeof identity) == 0) {
            LoginVideoMode current;
            if (hooks.currentMode) {
                current = hooks.currentMode();
            } else {
                current = {uint32_t(gSysWindowWidth), uint32_t(gSysWindowHeight), uint32_t(gSysRefreshRate),
                           gpRender ? gpRender->antialiasing : 0, false};
            }
            // The window has no HDR output here: HDR counts as off on both sides.
            const LoginVideoMode wanted{saved->videoWidth, saved->videoHeight, saved->refreshRate,
                                        int32_t(saved->antiAliasing), false};
            // An equal mode returns at once, which avoids a needless change of mode.
            if (wanted.width == current.width && wanted.height == current.height &&
                wanted.refreshRate == current.refreshRate && wanted.antialiasing == current.antialiasing)
                return true;
            LOG_DEBUG("Restoring saved video mode %ux%u @ %uHz (AA %d, HDR %d)\n", wanted.width, wanted.height,
                      wanted.refreshRate, int(wanted.antialiasing), 0);
            if (apply(wanted))
                return true;
        } else if (known) {
            // The new adapter is remembered now, and the fallback below stores a mode to go with
            // it, so the next login on this adapter can match.
            std::memcpy(saved->displayIdentity, identity, sizeof identity);
        }
    }
    LOG_WARN("Saved video mode could not be restored; falling back to the mode the game came up in\n");
    // Without a ready renderer there is no mode to change, and the login carries on.
    if (!ready)
        return true;
    LoginVideoMode startup;
    if (hooks.startupMode) {
        startup = hooks.startupMode();
    } else if (gpRender) {
        startup = {gpRender->startupWidth, gpRender->startupHeight, gpRender->startupRefreshRate, 0, false};
    }
    startup.antialiasing = 0;
    startup.hdr = false;
    LoginVideoMode applied = startup;
    // The second try drops to 800x600 but keeps the start-up refresh rate. Writing it into
    // `applied` lets the saving below see which of the two modes took.
    if (!apply(applied)) {
        applied = {800, 600, startup.refreshRate, 0, false};
        if (!apply(applied)) {
            LOG_ERROR("Could not bring the renderer up in any display mode; giving up\n");
            if (gpEngineInstance)
                gpEngineInstance->RequestExit();
            return false;
        }
    }
    if (hooks.setDetailLevel)
        hooks.setDetailLevel(1);
    else if (gpRender)
        gpRender->SetDetailLevel(1);
    // Stores the mode that was really applied: after the second try the profile holds 800x600, not
    // the start-up size.
    if (saved) {
        saved->detailLevel = 1;
        saved->hdrOutput = false;
        saved->antiAliasing = 0;
        saved->refreshRate = applied.refreshRate;
        saved->videoHeight = applied.height;
        saved->videoWidth = applied.width;
    }
    return true;
}

void SwitchProfileAndRestart(uint64_t profileKey)
{
    // Marks the data as not ready before the active profile changes; the new login sets it again
    // when it loads the profile.
    gPlayerDataReady = false;
    GetSaveCounters().save = 0;
    ProfileList& profiles = GetProfileList();
    // The default is changed along with the active profile because LoadProfile picks the default
    // key when the login starts again.
    profiles.SetActive(profileKey);
    profiles.SetDefault(profileKey);
    if (gpGameMode)
        gpGameMode->Exit();
    gScenaricSettings.scenarioTutorialOff = true;
    if (gpEngineInstance) {
        gpEngineInstance->RequestGameMode(GM_LOGIN);
        // The lock comes after the request for the new login, and that login's Start lifts it.
        gpEngineInstance->SetModeChangeLock(true);
    }
    UNIMPLEMENTED_ONCE(); // the online service's sign-out of the old profile
}

// Only raises the flag: the career is begun by the next login once its fade is over, without
// stopping at the title or the menu.
void RequestNewCareerAtLogin()
{
    gNewCareerAtLogin = true;
}
