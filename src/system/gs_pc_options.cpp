/*
 * Runs the pause and options menu shown by the CONFIGPC movie, including its profile page and the
 * questions asked before quitting, switching profile or starting a new game. Control comes in two
 * ways: Update polls the menu key once the movie is bound, and OnFlashMessage receives four-letter
 * codes from the movie. Choices are not carried out at once; they set pendingAction, may pass
 * through a fine question and a confirmation, and then request a close. When the movie reports
 * itself closed, OnMenuClosed either resumes the game or starts a countdown, after which Update
 * quits or switches profile. Popup answers are likewise stored first and acted on by a later
 * Update.
 */
#include "system/gs_pc_options.h"

#include "ai/ai_cop_manager.h"
#include "ai/gs_ai.h"
#include "audio/gs_audio.h"
#include "core/text_format.h"
#include "core/logger.h"
#include "flash/audio/flash_sounds.h"
#include "flash/entities/flash_widget.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/mng_fade.h"
#include "flash/mng_flash_counter.h"
#include "flash/mng_flash_localize.h"
#include "game/gm_base.h"
#include "game/login/gm_login.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/gs_car_display.h"
#include "game_mode_table.h"
#include "gs_timer.h"
#include "input/gs_device.h"
#include "input/input_config.h"
#include "krv_instance.h"
#include "online/mng_chat.h"
#include "physics/physics_tuning.h"
#include "player_data/achievements_data.h"
#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"
#include "player_data/player_save.h"
#include "player_data/save_game_manager.h"
#include "player_data/user_profile.h"
#include "system/mng_ruvane_options.h"
#include "world/weather/gs_weather.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

GSPCOptions* gpPCOptions = nullptr;

namespace {

// The local player's car, when the scenario service has one.
CarState* PcoPlayerCar()
{
    return gpScenaric ? gpScenaric->GetLocalPlayer().carState : nullptr;
}

// The police fine a wanted player owes on leaving, capped by the money (0: none due).
int32_t PcoDueFine()
{
    CarState* car = PcoPlayerCar();
    if (!car || !gpAI || !car->infringement.IsWanted())
        return 0;
    AiCopMng& cops = gpAI->copManager;
    // ComputeFines has to run before fineTotal is read, and it changes the shared cop manager, so
    // asking for the amount is not free of side effects.
    cops.ComputeFines(car);
    IPlayerData* career = gpPlayerData ? gpPlayerData->Get() : nullptr;
    const int32_t money = career ? career->GetDriver().GetMoney() : 0;
    // With a computed total of 5000 and 3200 in money the result is 3200. Without player data the
    // money counts as 0, so no fine is due.
    return std::max(0, std::min(cops.fineTotal, money));
}

constexpr const char* kPcOptionsMovie = "CONFIGPC";
constexpr uint64_t kSimulationUnlock = 5937472;
// CheckFormTexts returns one of these text ids as its failure code and 0 for success, so none of
// them may be 0.
constexpr uint64_t kLoginStringsText = 58766810;
constexpr uint64_t kEmailText = 60766810;
constexpr uint64_t kPasswordText = 59766810;
constexpr uint64_t kDuplicateText = 62766810;

struct PcoQuestion {
    uint64_t text;
    int32_t table;
    const char* fallback;
};

uint32_t PcoCode(const char (&text)[5])
{
    return FlashCode(text);
}

// Copies at most limit characters, cuts to fit the buffer and always ends the text with a zero.
// The capacity must be at least 1, since capacity - 1 is unsigned and would wrap at 0, and text
// must not be null. With a capacity of 32 and a limit of 52, at most 31 characters are copied.
void PcoCopy(char* out, size_t capacity, const char* text, size_t limit)
{
    const size_t n = std::min(std::strlen(text), std::min(limit, capacity - 1));
    std::memcpy(out, text, n);
    out[n] = 0;
}

bool PcoEqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    // The casts keep characters above 0x7F from reaching tolower as negative values, for which its
    // behaviour is undefined.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i])))
            return false;
    return true;
}

} // namespace

GSPCOptions::GSPCOptions()
{
    gpPCOptions = this;
}

GSPCOptions::~GSPCOptions()
{
    // The global is cleared only while it still points here, so destroying an older instance does
    // not drop a newer one.
    if (gpPCOptions == this)
        gpPCOptions = nullptr;
}

void GSPCOptions::OnStop()
{
    options.Release();
    gMngRuvaneOptions.Reset();
    // Stopping cancels a quit or profile switch that was still counting down, and clearing movie
    // makes BindMovie do its full setup again on the next start.
    countdown = -1;
    movie = nullptr;
}

void GSPCOptions::OnStart()
{
    GameSystem::OnStart();
    closing = 0;
    options.Init(instance);
}

bool GSPCOptions::CurrentModeIs(int32_t id) const
{
    return gpGameMode && gpGameMode->GetModeId() == id;
}

// A nonzero result makes HandleMenuKey refuse the menu key; without the flash service the result
// is 0.
uint8_t GSPCOptions::ConfigFlags() const
{
    return gpFlash && !gpFlash->IsMovieEnabled(kPcOptionsMovie, GSFlash::kInputLock) ? 1 : 0;
}

void GSPCOptions::SetConfigFlag(bool on)
{
    // The Flags word counts a set bit as "locked": enabling clears it.
    if (gpFlash)
        gpFlash->SetMovieFlag(kPcOptionsMovie, GSFlash::kInputLock, !on, 1u);
}

void GSPCOptions::MenuSound(const char* message) const
{
    if (gpFlashSounds)
        gpFlashSounds->PlayMessageSound(message, false);
}

// Returns false until CONFIGPC is loaded, so Update retries every frame. The full setup runs once
// per binding; later calls only check the owner.
bool GSPCOptions::BindMovie()
{
    if (movie) {
        // Each mode that loads its movies makes itself the owner of the every-mode movies:
        // the menu takes its own back, or its messages (its close, its save) would go to the
        // mode, which knows none of them.
        if (gpFlash && gpFlash->GetMovieOwner(kPcOptionsMovie) != this)
            gpFlash->SetMovieOwner(this, kPcOptionsMovie);
        return true;
    }
    if (!gpFlash)
        return false;
    FlashPlayer* player = gpFlash->GetLoadedMovie(kPcOptionsMovie);
    if (!player)
        return false;
    movie = player;
    gpFlash->SetMovieOwner(this, kPcOptionsMovie);
    // Fetched before keymap.Init, which takes it as an argument; HandleMenuKey also reads the
    // MENU_QUIT action from it.
    menuActionSet = GetPlayerInputConfig(0);
    keymap.Init(movie, gpPlayerData ? &gpPlayerData->GetCommonData().keyMap : nullptr, menuActionSet);
    options.BindGauges(movie, 0);
    options.RefreshFromPlayerData();
    return true;
}

void GSPCOptions::Update(float time, float delta)
{
    options.Update(delta, time);
    if (!BindMovie())
        return;
    gMngRuvaneOptions.Update(delta, time);
    if (answerPending) {
        // Cleared before acting, because ActOnAnswer can ask a follow-up question that
        // AskConfirmation answers on the spot through OnPopupAnswer. That sets answerPending again
        // for the next Update, and clearing it afterwards would lose the answer.
        answerPending = 0;
        ActOnAnswer();
        return;
    }
    // Puts back the level flag that OpenMenu turned off, in an Update after the close message
    // instead of inside it. OpenMenu clears justClosed, so a menu reopened in between keeps its
    // own setting.
    if (justClosed) {
        if (gpFlash)
            gpFlash->SetLevelFlag(1, GSFlash::kInputLock, 1u, true);
        justClosed = 0;
    }
    HandleMenuKey();
    if (menuOpen)
        keymap.Update(delta, time);
    // Everything below waits while a save runs: neither the close animation starts nor the
    // countdown moves, so a quit or profile switch cannot overtake the save.
    if (SaveGameManager::IsBusy())
        return;
    if (closeRequested) {
        closeRequested = 0;
        closing = 1;
        // Starts the closing animation only. The menu counts as closed once the movie sends
        // "mcls", which leads to OnMenuClosed.
        movie->GotoLabel("close", "/options_root", true);
        if (profilePageOpen) {
            movie->GotoLabel("close", "/profile", true);
            profilePageOpen = 0;
        }
        if (savedCursorSwitch && gpFlash)
            gpFlash->GetCursor().shown = 1;
    }
    // The countdown is -1 when idle. From 3 it goes 2, 1, 0 over three updates and acts in the one
    // that reaches 0, unless a popup is still up; then it stays at 0 and is tested again each
    // update. Setting it to -1 before acting makes the action run once.
    if (countdown > 0)
        --countdown;
    const bool popupBusy = gpFlashPopup && (gpFlashPopup->IsBusy() || gpFlashPopup->IsOpen() != FlashPopup::kClosed);
    if (countdown == 0 && !SaveGameManager::IsBusy() && !popupBusy) {
        countdown = -1;
        CarryOutPending();
    }
}

void GSPCOptions::CarryOutPending()
{
    if (pendingAction == kQuit) {
        if (gpGameMode)
            gpGameMode->Exit();
        if (instance)
            instance->RequestExit();
        else if (gpEngineInstance)
            gpEngineInstance->RequestExit();
        return;
    }
    // OnMenuClosed starts the countdown for kQuit and kChangeProfile alone, so what is left here
    // is the switch to selectedProfileKey.
    SwitchProfileAndRestart(selectedProfileKey);
}

void GSPCOptions::RequestClose()
{
    // closeRequested is consumed by the next Update that is free to close, while closing stays set
    // until OnMenuClosed. In between, closing keeps the menu key from asking to quit again and
    // keeps "pcls" from showing the root once more.
    closeRequested = 1;
    closing = 1;
}

// Answer 0 means yes. The questions are chained: agreeing to the fine leads to the quit or profile
// question, and the yes to that second question does the work.
void GSPCOptions::ActOnAnswer()
{
    switch (answerId) {
    case kAskClearGame:
        if (answer == 0) {
            RequestClose();
            pendingAction = kNewGame;
        }
        break;
    case kAskQuit:
        if (answer == 0) {
            // The fine is paid here and not when the fine question is accepted, so a player who
            // then declines to quit has paid nothing.
            PayPendingFine();
            RequestClose();
            pendingAction = kQuit;
        }
        break;
    case kAskChangeProfile:
        if (answer == 0) {
            PayPendingFine();
            BeginProfileSwitch();
        }
        break;
    case kAskFine:
        if (answer != 0)
            pendingAction = kNone;
        else
            AskConfirmation(pendingAction == kQuit ? kAskQuit : kAskChangeProfile);
        break;
    // The answer value is not looked at: whatever it is, the flag set when the notice opened is
    // taken back and the menu closes to resume play.
    case kAskSimulation:
        SetConfigFlag(false);
        pendingAction = kResume;
        RequestClose();
        break;
    default:
        break;
    }
}

// One key both opens the menu and, at the root of an open menu, asks to quit. While the options
// popup manager has a nonzero state the press is ignored without even the refusal sound.
void GSPCOptions::HandleMenuKey()
{
    if (!menuActionSet)
        return;
    const InputAction* quit = menuActionSet->FindAction("MENU_QUIT");
    if (!quit || !quit->WasPressed() || gMngRuvaneOptions.state != 0)
        return;
    // A refused press says why in the debug log: the player hears only the "wrong" sound.
    const auto refuse = [this](const char* why) {
        LOG_DEBUG("Pause menu refused: %s\n", why);
        MenuSound("wrong");
    };
    if (ConfigFlags() != 0) {
        refuse("options being set");
        return;
    }
    // A press during closing does not enter this branch. It falls through to the opening checks,
    // where the mode that OpenMenu paused counts as busy and refuses it.
    if (menuOpen && !closeRequested && !closing) {
        if (inPage) {
            refuse("a page open");
            return;
        }
        // Set before asking, because the fine step reads pendingAction to decide whether the quit
        // or the profile question comes next.
        pendingAction = kQuit;
        AskConfirmation(kAskFine);
        return;
    }
    const bool modeBusy = gpGameMode && (gpGameMode->IsPaused() || gpGameMode->IsExitRequested());
    const bool popupOpen = gpFlashPopup && gpFlashPopup->IsOpen() != FlashPopup::kClosed;
    const bool fading = gpMngFade && gpMngFade->IsFading();
    if (!menuAllowed || modeBusy || popupOpen || pendingAction == kQuit || fading) {
        refuse(!menuAllowed           ? "not allowed here"
               : modeBusy             ? "the mode paused or leaving"
               : popupOpen            ? "a popup open"
               : pendingAction == kQuit ? "a quit pending"
                                      : "a fade running");
        return;
    }
    OpenMenu(true);
}

// Freezes the game behind the menu and remembers what OnMenuClosed needs to undo it: the cursor
// switch, the game speed, the audio mask and whether time already stood still.
void GSPCOptions::OpenMenu(bool hideOthers)
{
    if (movie) {
        movie->SetVariableInt("/:IsWrongProfile", 0);
        // Without a loaded save the mode is published as available; only an achievement reported
        // as locked turns it off.
        bool simulationLocked = false;
        if (gpPlayerData && gpPlayerData->GetSave())
            simulationLocked = gpPlayerData->GetSave()->GetAchievements().IsLocked(kSimulationUnlock);
        movie->SetVariableInt("/:IsSimuModeAvailable", simulationLocked ? 0 : 1);
    }
    justClosed = 0;
    if (gpFlash) {
        gpFlash->SetLevelFlag(1, GSFlash::kInputLock, 1u, false);
        if (hideOthers) {
            gpFlash->SetLevelFlag(1, GSFlash::kTimeFreeze, 1u, true);
            gpFlash->SetLevelFlag(1, GSFlash::kHidden, 1u, false);
        }
        savedCursorSwitch = gpFlash->GetCursor().shown;
        gpFlash->GetCursor().shown = 0;
    }
    if (gpGameMode)
        gpGameMode->SetPaused(true);
    // Must be read before the speed is set to 0 below. If the game was already stopped, opening
    // changes neither speed, weather nor audio, and OnMenuClosed leaves them alone too, so the
    // earlier pause survives the menu.
    wasPaused = gpTimer && gpTimer->GetGameSpeed() == 0.0f;
    if (CurrentModeIs(GM_MISSION) || CurrentModeIs(GM_FREE_RIDE))
        UNIMPLEMENTED_ONCE(); // the mode's own pause of its menus
    if (!wasPaused) {
        if (gpTimer) {
            const float speed = gpTimer->GetGameSpeed();
            if (speed != 0.0f && speed != rememberedSpeed)
                rememberedSpeed = speed;
            gpTimer->SetGameSpeed(0.0f);
        }
        if (gpWeather)
            gpWeather->RequestTimeSkip(false, {});
        if (gpAudio) {
            savedAudioMask = gpAudio->GetMixState();
            gpAudio->SetClientMuteMask(gpAudio->GetClientMask("ClientMenuSFX"));
        }
    }
    menuOpen = 1;
    closeRequested = 0;
    if (movie) {
        movie->ShowSprite("/options_root", true);
        movie->GotoLabel("open", "/options_root", true);
    }
    inPage = 0;
    ShowGeneralPopups(false);
    // Drops any action left from an earlier visit, so that closing this menu without a choice
    // simply resumes.
    pendingAction = kNone;
}

void GSPCOptions::HideRoot()
{
    if (movie)
        movie->ShowSprite("/options_root", false);
    // Set whenever the root is hidden; HandleMenuKey then refuses the key instead of asking to
    // quit from within a page.
    inPage = 1;
}

void GSPCOptions::ShowRoot()
{
    if (movie)
        movie->ShowSprite("/options_root", true);
    inPage = 0;
}

// The mode decides how the page behaves: in mode 0 picking the active profile changes nothing, a
// nonzero mode sets ForceSelection in the movie, and in mode 2 the form edits the active profile
// instead of adding one.
void GSPCOptions::OpenProfilePage(int32_t mode)
{
    if (movie) {
        movie->ShowSprite("/profile", true);
        movie->GotoLabel("profiles_in", "/", true);
        movie->SetVariableInt("/:ForceSelection", mode != 0 ? 1 : 0);
    }
    profilePageOpen = 1;
    profilePageMode = mode;
    profileCommitted = 0;
}

void GSPCOptions::ShowGeneralPopups(bool visible)
{
    FlashPlayer* general = gpFlash ? gpFlash->GetLoadedMovie("GENERAL") : nullptr;
    if (!general)
        return;
    for (const char* sprite :
         {"/achievement", "/reward", "/levelup", "/pop_news", "/subtitle", "/tutorial", "/jail_popup"})
        if (general->HasSprite(sprite))
            general->ShowSprite(sprite, visible);
}

// Runs on the movie's "mcls" message. It first takes back the menu's own state, then either
// carries on with the pending action or restores the running game.
void GSPCOptions::OnMenuClosed()
{
    menuOpen = 0;
    closing = 0;
    if (gpFlash) {
        gpFlash->SetLevelFlag(1, GSFlash::kHidden, 1u, true);
        gpFlash->SetLevelFlag(1, GSFlash::kTimeFreeze, 1u, false);
    }
    if (movie)
        movie->ShowSprite("/options_root", false);
    inPage = 1;
    ShowGeneralPopups(true);
    if (gpGameMode)
        gpGameMode->SetPaused(false);
    // Outside login, quitting, a new game and a profile switch return early. Game speed, audio and
    // cursor then stay as the menu set them, since the current session is ending and is not
    // resumed.
    if (!CurrentModeIs(GM_LOGIN)) {
        if (pendingAction == kQuit) {
            UNIMPLEMENTED_ONCE(); // the farewell screen before quitting
            countdown = kSwitchDelayFrames;
            return;
        }
        if (pendingAction == kNewGame) {
            RequestNewCareerAtLogin();
            EngineInstance::SetLoginReentryPending(true);
            if (gpGameMode)
                gpGameMode->Exit();
            EngineInstance* engine = instance ? instance : gpEngineInstance;
            if (engine) {
                engine->RequestGameMode(GM_LOGIN);
                engine->SetModeChangeLock(true);
            }
            if (gpCarDisplay)
                gpCarDisplay->displayResetPending = true;
            return;
        }
        if (pendingAction == kChangeProfile) {
            // The save is requested before the countdown starts. Update holds the countdown while
            // the save manager is busy, so the old profile is written before the switch.
            if (gpPlayerData)
                gpPlayerData->RequestSave(1);
            countdown = kSwitchDelayFrames;
            return;
        }
    }
    // Mirrors the same test in OpenMenu: rememberedSpeed and savedAudioMask are only fresh if the
    // menu itself stopped the game.
    if (!wasPaused) {
        if (CurrentModeIs(GM_MISSION) || CurrentModeIs(GM_FREE_RIDE))
            UNIMPLEMENTED_ONCE(); // the mode's own resume of its menus
        if (gpTimer)
            gpTimer->SetGameSpeed(rememberedSpeed);
        if (gpWeather)
            gpWeather->RequestTimeSkip(true, TimeOfDay{0.0f, 30.0f, 0.0f});
        if (gpAudio)
            gpAudio->SetClientMuteMask(savedAudioMask);
    }
    if (savedCursorSwitch && gpFlash)
        gpFlash->GetCursor().shown = 1;
    justClosed = 1;
}

// Only stores the answer; the next Update with the movie bound passes it to ActOnAnswer.
// AskConfirmation also calls this directly to answer a question it skips. There is room for one
// answer, so a second one arriving before that Update replaces the first.
void GSPCOptions::OnPopupAnswer(int32_t popupAnswer, void*, int32_t popupId)
{
    answerPending = 1;
    answer = popupAnswer;
    answerId = popupId;
}

// Asks the question of the given kind, or settles it without a popup when there is nothing to ask.
// For kAskFine the caller must have set pendingAction, and for kAskChangeProfile also
// selectedProfileKey.
void GSPCOptions::AskConfirmation(int32_t kind)
{
    // Indexed by kind, so the rows must stay in the order of the kAsk values up to
    // kAskChangeProfile; the range check further down keeps other kinds out.
    static const PcoQuestion kQuestions[] = {
        {61666810, 0, "_Clear current game ? Sure ?"},
        {60666810, 0, "_Return to Windows ?"},
        {55866810, 0, "_Change profile ?"},
    };
    if (kind == kAskSimulation) {
        SetConfigFlag(true);
        if (FlashPlayer* general = gpFlash ? gpFlash->GetLoadedMovie("GENERAL") : nullptr)
            general->GotoLabel("open", "/simu_avert", true);
        return;
    }
    if (kind == kAskFine) {
        const int32_t fine = PcoDueFine();
        if (fine <= 0) {
            // With no fine due, the second question is asked straight away. The nested call is
            // never for kAskFine, so this goes one level deep.
            AskConfirmation(pendingAction == kQuit ? kAskQuit : kAskChangeProfile);
            return;
        }
        if (gpMngChat)
            gpMngChat->Hide();
        char amount[32];
        FormatThousands(amount, fine);
        // The FINE parameter is set just around the opening of the popup and cleared afterwards,
        // so the amount does not leak into other texts.
        if (gpMngFlashLocalize)
            gpMngFlashLocalize->SetParam("FINE", amount);
        const bool chased = AiCopMng::CountChasingCops(PcoPlayerCar()) > 0;
        const uint64_t text = chased ? 53872468u : 54872468u;
        LOG_DEBUG("Pause menu asks: '_Confirm Police Fine ?' (FINE %s, text %llu)\n", amount, (unsigned long long)text);
        if (gpFlashPopup)
            gpFlashPopup->Open(1, text, 11, nullptr, this, nullptr, kAskFine,
                               "_Confirm Police Fine ?", false, false, FlashPopup::kMessage);
        if (gpMngFlashLocalize)
            gpMngFlashLocalize->ClearParams();
        return;
    }
    if (kind < 0 || kind > kAskChangeProfile)
        return;
    // A question is skipped when a yes would lose nothing: a new game in login with no game
    // loaded, or a profile change in login or to the profile already active. The skipped question
    // is answered with 0, so ActOnAnswer goes on as if the player had agreed.
    bool skipped = false;
    if (kind == kAskClearGame)
        skipped = (!gpPlayerData || gpPlayerData->GetLoadState() != 1) && CurrentModeIs(GM_LOGIN);
    else if (kind == kAskChangeProfile)
        skipped = CurrentModeIs(GM_LOGIN) || selectedProfileKey == GetProfileList().ActiveKey();
    if (skipped) {
        OnPopupAnswer(0, nullptr, kind);
        return;
    }
    const PcoQuestion& question = kQuestions[kind];
    LOG_DEBUG("Pause menu asks: '%s'\n", question.fallback);
    if (gpFlashPopup)
        gpFlashPopup->Open(1, question.text, question.table, nullptr, this, nullptr, kind, question.fallback, false,
                           false, FlashPopup::kWarning);
}

void GSPCOptions::PayPendingFine()
{
    const int32_t fine = PcoDueFine();
    if (fine <= 0)
        return;
    // The fine is already capped by the money, so paying it never sends the player to jail.
    CarState* car = PcoPlayerCar();
    // A fine above 0 proves that both the car and gpAI exist, which is why neither is tested
    // again.
    AiCopMng& cops = gpAI->copManager;
    cops.ComputeFines(car);
    // Must follow ComputeFines, which works out the uncapped total again. With 5000 computed and
    // 3200 in money, PayFine then charges 3200.
    cops.fineTotal = fine;
    cops.PayFine();
    car->infringement.Reset();
}

// The caller sets selectedProfileKey first. From here the path is the close request, OnMenuClosed
// with its save and countdown, then CarryOutPending.
void GSPCOptions::BeginProfileSwitch()
{
    if (movie) {
        for (const char* sprite : {"/help", "/profile", "/menus", "/menus/ss_menus/ssm", "/menus/ss_menus/ssm2"})
            movie->ShowSprite(sprite, false);
        movie->GotoLabel("default", "/profile", false);
    }
    HideRoot();
    UNIMPLEMENTED_ONCE(); // the waiting screen of the switch
    pendingAction = kChangeProfile;
    RequestClose();
}

// Shared by the "menu" message, which passes the movie's cursor value, and by the messages that
// name one entry directly. Values outside 0 to 5, such as the -1 passed without a movie, do
// nothing.
void GSPCOptions::HandleChoice(int32_t choice)
{
    switch (choice) {
    case 0:
        pendingAction = kResume;
        RequestClose();
        break;
    case 1:
        AskConfirmation(kAskClearGame);
        break;
    case 2:
        HideRoot();
        OpenProfilePage(0);
        break;
    case 3:
        HideRoot();
        options.RefreshFromPlayerData();
        break;
    case 4:
        pendingAction = kQuit;
        AskConfirmation(kAskFine);
        break;
    case 5:
        pendingAction = kResume;
        SetConfigFlag(true);
        if (FlashPlayer* general = gpFlash ? gpFlash->GetLoadedMovie("GENERAL") : nullptr)
            general->GotoLabel("open", "/simu_avert", true);
        break;
    default:
        break;
    }
}

// The line counts from 1: a cursor value of 0 becomes 1, and one past the limit becomes
// kMaxProfiles. It can still lie beyond the profiles that exist, so callers compare it with
// Count() before using line - 1 as an index.
int32_t GSPCOptions::CurrentProfileLine() const
{
    const int32_t line = movie ? movie->GetVariableInt("/profile:cur_line") : 1;
    return std::clamp(line, 1, kMaxProfiles);
}

// The first word is the code and its data follows. The options object gets each message first, and
// what it takes is not seen here. A false result reports the message as not handled; "quit"
// returns false although it has been acted on.
bool GSPCOptions::OnFlashMessage(const uint32_t* words, FlashPlayer* player)
{
    if (!words)
        return false;
    if (options.OnFlashMessage(words, player))
        return true;
    const uint32_t code = words[0];
    const bool inLogin = CurrentModeIs(GM_LOGIN);
    if (code == PcoCode("hiin") || code == PcoCode("hiou"))
        return inLogin && gpGMLogin ? gpGMLogin->OnMenuMessage(words, player) : false;
    if (code == PcoCode("gaug")) {
        if (!gpMngFlashCounter)
            return false;
        gpMngFlashCounter->OnMessage(words + 1, player);
        return true;
    }
    if (code == PcoCode("mcls")) {
        OnMenuClosed();
    } else if (code == PcoCode("menu")) {
        HandleChoice(movie ? movie->GetVariableInt("/options_root/cursor:choice") : -1);
    } else if (code == PcoCode("reco")) {
        HandleChoice(0);
    } else if (code == PcoCode("ngam")) {
        AskConfirmation(kAskClearGame);
        gPhysicsDebug.hardcoreMode = false;
    } else if (code == PcoCode("simu")) {
        HandleChoice(5);
        gPhysicsDebug.hardcoreMode = true;
    } else if (code == PcoCode("prof")) {
        HandleChoice(2);
    } else if (code == PcoCode("opti")) {
        HandleChoice(3);
    } else if (code == PcoCode("quit")) {
        HandleChoice(4);
        return false;
    } else if (code == PcoCode("mopn")) {
        if (movie) {
            // Tells the root page which entries to offer. In login with load state 0, resume,
            // simulation and options are off while quit stays on; outside login, resume and
            // simulation are on whatever the load state.
            const int32_t loadState = gpPlayerData ? gpPlayerData->GetLoadState() : 0;
            const int32_t resumable = loadState == 1 || !inLogin ? 1 : 0;
            movie->SetVariableInt("/options_root:isReco", resumable);
            movie->SetVariableInt("/options_root:isSimu", resumable);
            const int32_t notIntro = CurrentModeIs(GM_INTRO) ? 0 : 1;
            movie->SetVariableInt("/options_root:isNgam", notIntro);
            movie->SetVariableInt("/options_root:isProf", notIntro);
            movie->SetVariableInt("/options_root:isOpti", loadState != 0 ? 1 : 0);
            movie->SetVariableInt("/options_root:isQuit", 1);
        }
    } else if (code == PcoCode("opou")) {
        // Leaving the options page stores the settings. With a game loaded a normal save is
        // requested; otherwise only the common data is written, under the active profile's key.
        if (gpPlayerData && gpPlayerData->GetSave() && gpPlayerData->GetLoadState() == 1) {
            gpPlayerData->RequestSave(1);
        } else if (gpPlayerData) {
            LocalPlayerData copy = gpPlayerData->GetCommonData();
            SaveGameManager::WriteCommonData(GetProfileList().ActiveKey(), &copy);
        }
        ShowRoot();
    } else if (code == PcoCode("popn")) {
        if (movie) {
            // The movie edits the form through these bound buffers: CommitProfileForm later reads
            // nickname, email and password straight from form and asks the movie only for the
            // online switch.
            movie->BindVariableBuffer("/:nickname", form.nickname, sizeof(form.nickname));
            movie->BindVariableBuffer("/:email", form.email, sizeof(form.email));
            movie->BindVariableBuffer("/:password", form.password, sizeof(form.password));
        }
        // The summaries must be read first, since PublishProfileList shows the names and flags
        // they leave in shownNames and onlineFlags.
        ReadProfileSummaries();
        PublishProfileList();
        if (profilePageMode == 2) {
            // Safe form: the stored password is never copied into the form.
            if (gpPlayerData) {
                const LocalPlayerData& common = gpPlayerData->GetCommonData();
                PcoCopy(form.nickname, sizeof(form.nickname), common.nickname, 32);
                PcoCopy(form.email, sizeof(form.email), common.email, 52);
            }
            if (movie)
                movie->GotoLabel("open", "/profile/new_profile", true);
        } else if (GetProfileList().Count() == 0 && movie) {
            movie->GotoLabel("open", "/profile/new_profile", true);
        }
    } else if (code == PcoCode("pnew")) {
        CommitProfileForm();
        if (profileCommitted) {
            pendingAction = kChangeProfile;
            AskConfirmation(kAskFine);
        }
    } else if (code == PcoCode("psel")) {
        const int32_t line = CurrentProfileLine();
        ProfileList& profiles = GetProfileList();
        const uint64_t key =
            size_t(line) <= profiles.Count() ? ProfileList::KeyOf(profiles.NameAt(line - 1)) : 0;
        selectedProfileKey = key;
        if (key == profiles.ActiveKey() && profilePageMode == 0) {
            profileCommitted = 0;
        } else {
            profileCommitted = 1;
            pendingAction = kChangeProfile;
            AskConfirmation(kAskFine);
        }
    } else if (code == PcoCode("pdel")) {
        const int32_t line = CurrentProfileLine();
        ProfileList& profiles = GetProfileList();
        if (size_t(line) <= profiles.Count()) {
            const std::string name = profiles.NameAt(line - 1);
            // The active profile is never deleted from here; the request is dropped without a
            // message.
            if (ProfileList::KeyOf(name) != profiles.ActiveKey())
                profiles.Delete(name);
        }
    } else if (code == PcoCode("pcan")) {
        form.nickname[0] = form.email[0] = form.password[0] = form.profileName[0] = 0;
        // Cancelling the form for an active profile that is flagged for it and has no save loaded
        // removes that profile and switches to key 0, meaning none.
        if (profilePageMode == 2 && gpPlayerData && gpPlayerData->GetCommonData().profileFormFlag &&
            !gpPlayerData->GetSave()) {
            ProfileList& profiles = GetProfileList();
            // The name is taken before SetActive(0), after which the list would no longer name
            // this profile as the active one.
            const std::string name = profiles.ActiveName().substr(0, 32);
            profiles.SetActive(0);
            profiles.Delete(name);
            profileCommitted = 1;
            selectedProfileKey = 0;
            BeginProfileSwitch();
        }
    } else if (code == PcoCode("pcls")) {
        if (movie)
            movie->ShowSprite("/profile", false);
        profilePageOpen = 0;
        if (!closing)
            ShowRoot();
    } else if (code == PcoCode("slid") || code == PcoCode("widg")) {
        // The key-map list gets the data after both codes, hence words + 2. Other "widg" messages
        // are reported as not handled.
        if (code == PcoCode("widg") && words[1] == PcoCode("kmap"))
            return keymap.OnMessage(words + 2, player);
        return code == PcoCode("slid") && FlashWidgets::OnMessage(words + 1);
    } else if (code == PcoCode("sndp")) {
        char name[64];
        FlashWordsText(words + 1, name, sizeof(name));
        MenuSound(name);
    } else if (code == PcoCode("snds")) {
        char name[64];
        FlashWordsText(words + 1, name, sizeof(name));
        return gpFlashSounds && gpFlashSounds->StopGroup(name, 0.0f);
    } else {
        return false;
    }
    return true;
}

void GSPCOptions::ReadProfileSummaries()
{
    // Both arrays are cleared first so that rows of deleted profiles do not linger.
    std::memset(onlineFlags, 0, sizeof(onlineFlags));
    std::memset(shownNames, 0, sizeof(shownNames));
    const ProfileList& profiles = GetProfileList();
    const size_t count = std::min(profiles.Count(), size_t(kListedProfiles));
    for (size_t i = 0; i < count; ++i) {
        const std::string name = profiles.NameAt(int32_t(i));
        PcoCopy(shownNames[i], sizeof(shownNames[i]), name.c_str(), 31);
        if (!gpPlayerData)
            continue;
        LocalPlayerData record;
        if (gpPlayerData->ReadProfileCommonData(ProfileList::KeyOf(name), &record)) {
            // The list name, which holds only letters and digits, is the fallback; a readable
            // record replaces it with the nickname as the player typed it.
            PcoCopy(shownNames[i], sizeof(shownNames[i]), record.nickname, 31);
            onlineFlags[i] = record.onlineProfile ? 1 : 0;
        }
    }
}

void GSPCOptions::PublishProfileList()
{
    if (!movie)
        return;
    const ProfileList& profiles = GetProfileList();
    movie->SetVariableInt("/:NoProfile", profiles.Count() == 0 ? 1 : 0);
    const int32_t n = int32_t(std::min(profiles.Count(), size_t(kMaxProfiles)));
    movie->SetVariableInt("/profile:nb_profiles", n);
    // Rows in the movie count from 1 and the arrays from 0. If no listed profile is the active
    // one, the first row stays current.
    int32_t current = 1;
    char path[64];
    for (int32_t i = 1; i <= n; ++i) {
        std::snprintf(path, sizeof(path), "/profile:connected_profile%d", i);
        movie->SetVariableInt(path, onlineFlags[i - 1]);
        std::snprintf(path, sizeof(path), "/profile/profile%d:name", i);
        movie->SetVariableString(path, shownNames[i - 1]);
        if (ProfileList::KeyOf(profiles.NameAt(i - 1)) == profiles.ActiveKey())
            current = i;
    }
    movie->SetVariableInt("/profile:cur_profile", current);
    movie->SetVariableString("/:CurrentProfile", n > 0 ? shownNames[current - 1] : "");
}

// Keeps only ASCII letters and digits, so "Max_77" becomes "Max77". A null or all-punctuation
// nickname gives an empty name, which CheckFormTexts then refuses.
std::string GSPCOptions::ProfileNameOf(const char* nickname)
{
    std::string name;
    for (const char* c = nickname; c && *c; ++c)
        if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9'))
            name += *c;
    return name;
}

bool GSPCOptions::IsValidEmail(const char* email)
{
    const size_t length = std::strlen(email);
    if (length < 1 || length > 51)
        return false;
    const char* at = std::strchr(email, '@');
    if (!at || at == email || at[1] == 0)
        return false;
    const char* dot = std::strchr(at + 1, '.');
    return dot && dot != at + 1 && dot[1] != 0;
}

// Returns 0 when the texts are acceptable, otherwise the id of the message to show. Email and
// password are checked for an online profile only.
uint64_t GSPCOptions::CheckFormTexts(const char* profileName, const char* nickname, const char* email,
                                     const char* password, bool online)
{
    const size_t nameLength = std::strlen(profileName);
    const size_t nickLength = std::strlen(nickname);
    if (nameLength < 1 || nameLength > 31 || nickLength < 1 || nickLength > 20)
        return kLoginStringsText;
    // The length check above must come first: strchr also finds the terminating zero, so an empty
    // nickname would count as a match here.
    if (std::strchr("#+.0123456789:@", nickname[0]))
        return kLoginStringsText;
    // Space and '!' lie below 0x22 and are refused. The unsigned casts make bytes from 0x80 up
    // fail the upper bound instead of comparing as negative numbers.
    for (const char* c = nickname; *c; ++c)
        if (uint8_t(*c) < 0x22 || uint8_t(*c) > 0x7E || *c == ',' || *c == '\\')
            return kLoginStringsText;
    if (online) {
        if (!IsValidEmail(email))
            return kEmailText;
        const size_t passwordLength = std::strlen(password);
        if (passwordLength < 1 || passwordLength > 31)
            return kPasswordText;
    }
    return 0;
}

void GSPCOptions::ShowMessage(uint64_t text)
{
    if (gpFlashPopup)
        gpFlashPopup->Open(0, text, 0, nullptr, nullptr, nullptr, 0, "_Error in login strings.", false, false,
                           FlashPopup::kMessage);
}

bool GSPCOptions::ValidateProfileForm()
{
    uint64_t failure = CheckFormTexts(form.profileName, form.nickname, form.email, form.password, form.online != 0);
    if (!failure) {
        const ProfileList& profiles = GetProfileList();
        for (size_t i = 0; i < profiles.Count(); ++i) {
            const std::string name = profiles.NameAt(int32_t(i));
            // When editing, the active profile is not compared with itself, so "Max77" may become
            // "max77". In the other modes that same change counts as a duplicate.
            if (profilePageMode == 2 && ProfileList::KeyOf(name) == profiles.ActiveKey())
                continue;
            // The reduced names are compared, not the nicknames: "Max_77" collides with an
            // existing "Max77".
            if (PcoEqualNoCase(name, form.profileName)) {
                failure = kDuplicateText;
                break;
            }
        }
    }
    if (failure)
        ShowMessage(failure);
    return failure == 0;
}

void GSPCOptions::CommitProfileForm()
{
    // Cleared first so that each early return below reads as a failure; the "pnew" handler asks
    // for the profile change only when this is 1 afterwards.
    profileCommitted = 0;
    form.online = movie && movie->GetVariableInt("/profile/new_profile/popup:is_connect") != 0 ? 1 : 0;
    PcoCopy(form.profileName, sizeof(form.profileName), ProfileNameOf(form.nickname).c_str(), 63);
    if (!ValidateProfileForm())
        return;
    ProfileList& profiles = GetProfileList();
    if (profilePageMode == 2) {
        if (!profiles.Rename(profiles.ActiveName(), form.profileName))
            return;
    } else {
        // A ninth profile is refused without a message; the form stays open.
        if (profiles.Count() >= size_t(kMaxProfiles) || !profiles.Add(form.profileName))
            return;
    }
    // Taken from the new name after the rename or add has succeeded, so the record below is
    // written under the key the list now uses.
    const uint64_t key = ProfileList::KeyOf(form.profileName);
    if (gpPlayerData) {
        // The record starts as a copy of the current common data, so a new profile inherits the
        // present settings and only its identity fields are replaced.
        LocalPlayerData record = gpPlayerData->GetCommonData();
        record.onlineProfile = form.online != 0;
        record.profileFormFlag = form.online != 0;
        PcoCopy(record.nickname, sizeof(record.nickname), form.nickname, 32);
        PcoCopy(record.email, sizeof(record.email), form.online ? form.email : "", 52);
        // Safe form: no password is stored with the profile.
        record.password[0] = 0;
        SaveGameManager::WriteCommonData(key, &record);
    }
    profileCommitted = 1;
    selectedProfileKey = key;
    form.nickname[0] = form.email[0] = form.password[0] = form.profileName[0] = 0;
    if (movie)
        movie->GotoLabel("close", "/profile/new_profile", true);
}
