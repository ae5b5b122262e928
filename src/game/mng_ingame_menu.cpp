/*
 * Runs the HUD movie's pop-up menu as a small state machine shared between this code and the
 * movie. Update fetches the movie, polls the shortcut keys, refills the chrono or players page and
 * closes the page once its time is up. Open merely asks the movie to play its opening; the movie
 * then reports back through OnFlashMessage, which moves state on to shown or closed and carries
 * out its commands. The members kind, state and closeTime tie these paths together, and CanOpen
 * needs the movie that Update stores. The constructor also gives the radio code hooks into the
 * menu.
 */
#include "game/mng_ingame_menu.h"

#include "ai/gs_ai.h"
#include "audio/radio/radio_hud.h"
#include "core/logger.h"
#include "database/car_physics_row.h"
#include "database/gs_database.h"
#include "flash/audio/flash_sounds.h"
#include "flash/bank/bank_flash.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/mng_fade.h"
#include "flash/mng_flash.h"
#include "flash/mng_flash_localize.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/gm_base.h"
#include "game/mng_hud.h"
#include "game/mng_rental.h"
#include "game/replay_controller.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "gs_timer.h"
#include "input/gs_device.h"
#include "input/input_config.h"
#include "physics/physics_tuning.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/gs_camera.h"
#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"
#include "player_data/player_save.h"
#include "player_data/saved_garage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

MngInGameMenu* gpMngInGameMenu = nullptr;

namespace {

constexpr const char* kMenuSprite = "HUD/menu_ig";
constexpr const char* kMenuPath = "/HUD/menu_ig";
// Addressed by index through MenuSetVariables: even entries are the imperial texts, odd ones their
// metric partners.
constexpr const char* kResultVariables[8] = {"/:cur_0_100_i",  "/:cur_0_100_m",      "/:cur_q_mile_i",
                                             "/:cur_q_mile_m", "/:cur_100_0_i",      "/:cur_100_0_m",
                                             "/:cur_max_speed_i", "/:cur_max_speed_m"};
// Indexed by the driving aid level, 0 to 3; ShowDrivingLevel clamps the stored level before it
// looks here.
constexpr uint64_t kDrivingLevelTexts[4] = {53635810, 54635810, 55635810, 62385810};

GSFlash::Slot* MenuFirstLevelOneSlot()
{
    if (!gpFlash || gpFlash->CountPlayers(1) == 0)
        return nullptr;
    return gpFlash->FindMoviePlayer(1, 0);
}

PhysicsVehicle* MenuVehicle()
{
    return gpScenaric ? gpScenaric->playerVehicle : nullptr;
}

LocalPlayerData* MenuPlayerData()
{
    return gpPlayerData ? &gpPlayerData->GetCommonData() : nullptr;
}

// The database row of the car in the current garage slot, null without one.
const uint8_t* MenuCurrentCarRow()
{
    const GarageSlot* slot = gpPlayerData ? gpPlayerData->GetCurrentCarSlot() : nullptr;
    if (!slot || !slot->IsValid() || !gpDatabase)
        return nullptr;
    return gpDatabase->FindCar(slot->GetCarId());
}

int32_t MenuModeId()
{
    // Without a game mode this answers 1, so the map key still works then; Update falls back to -1
    // instead and leaves the HUD pages alone.
    return gpGameMode ? gpGameMode->GetModeId() : 1;
}

void MenuSetVariables(FlashPlayer* hud, const char* text, int32_t first, int32_t count)
{
    // The caller keeps first + count within the eight entries; there is no check here.
    for (int32_t i = first; i < first + count; ++i)
        hud->SetVariableString(kResultVariables[i], text);
}

void MenuSetTimes(FlashPlayer* hud, const char* text)
{
    hud->SetVariableString("/:min_chrono", text);
    hud->SetVariableString("/:sec_chrono", text);
    hud->SetVariableString("/:cent_chrono", text);
}

void MenuTextWith(FlashPlayer* hud, const char* variable, uint64_t text, const char* token, float value)
{
    // The localizer keeps its parameters between calls, so they are cleared after use or the next
    // text could pick up this token.
    gpMngFlashLocalize->SetParamFloat(token, value);
    gpMngFlashLocalize->SetVariableFromDB(hud, variable, text, nullptr);
    gpMngFlashLocalize->ClearParams();
}

void MenuTargetSpeedPrompt(FlashPlayer* hud, bool imperial)
{
    // Built in two passes: the target speed is first put into its unit text (60 for imperial, 96
    // for metric, about the same speed), and that finished piece then fills the SPEED token of the
    // prompt.
    gpMngFlashLocalize->SetParamInt("SPEED", imperial ? 60 : 96);
    char unit[32] = {};
    gpMngFlashLocalize->FormatText(unit, sizeof(unit), imperial ? 63245810 : 62245810);
    // Both passes use the token name SPEED, so the number is dropped before the text takes its
    // place.
    gpMngFlashLocalize->ClearParams();
    gpMngFlashLocalize->SetParam("SPEED", unit);
    gpMngFlashLocalize->SetVariableFromDB(hud, "/:chrono_msg", 58345810, nullptr);
    gpMngFlashLocalize->ClearParams();
}

} // namespace

MngInGameMenu::MngInGameMenu()
{
    gpMngInGameMenu = this;
    RadioMenuHooks& hooks = GetRadioMenuHooks();
    // The hooks capture nothing and go through the global pointer, so each one tests it and gives
    // a neutral answer when there is no menu.
    hooks.menuAvailable = [] { return gpMngInGameMenu && gpMngInGameMenu->CanOpen(); };
    hooks.menuPage = [] { return gpMngInGameMenu ? gpMngInGameMenu->kind : 0; };
    hooks.menuState = [] { return gpMngInGameMenu ? gpMngInGameMenu->state : 0; };
    hooks.openMenu = [](int32_t page) {
        if (gpMngInGameMenu)
            gpMngInGameMenu->Open(page);
    };
}

MngInGameMenu::~MngInGameMenu()
{
    // An instance that has since been replaced as the global leaves the hooks alone, as they now
    // serve its successor.
    if (gpMngInGameMenu == this) {
        gpMngInGameMenu = nullptr;
        RadioMenuHooks& hooks = GetRadioMenuHooks();
        hooks.menuAvailable = nullptr;
        hooks.menuPage = nullptr;
        hooks.menuState = nullptr;
        hooks.openMenu = nullptr;
    }
}

const char* MngInGameMenu::KindName(int32_t k)
{
    static const char* const kNames[6] = {"", "players", "radio", "driving", "windows", "chrono"};
    return k >= 0 && k < 6 ? kNames[k] : "";
}

float MngInGameMenu::KindDelay(int32_t k)
{
    // The five pages share one delay; kNone and unknown numbers get 0.
    return k >= 1 && k <= 5 ? 5.0f : 0.0f;
}

float MngInGameMenu::Now() const
{
    // Without a timer the clock stands at 0, so a closeTime of 5 is never passed and the page
    // stays open.
    return gpTimer ? gpTimer->GetSystemTime() : 0.0f;
}

void MngInGameMenu::FormatChronoTime(float t, int32_t* minutes, char seconds[4], char hundredths[4])
{
    // For t = 75.5, f is 75, which gives 1 minute, "15" seconds and "50" hundredths. Hundredths
    // are cut, not rounded. From 6000 s on the minutes stay at 99 while the seconds keep wrapping.
    const float f = std::floor(t);
    *minutes = std::clamp(int32_t(std::floor(f / 60.0f)), 0, 99);
    std::snprintf(seconds, 4, "%02d", int32_t(std::fmod(f, 60.0f)) % 100);
    std::snprintf(hundredths, 4, "%02d", int32_t((t - f) * 100.0f) % 100);
}

bool MngInGameMenu::ChronoRunFinished(const VehicleChronopack& c, bool imperial)
{
    // A result of 0 or less counts as not measured. Each of the first two tests below applies to
    // one unit system and passes outright in the other, so a metric run does not wait for the 0-60
    // time.
    const float time0To100 = c.result[0], time0To60 = c.result[4], quarterMile = c.result[5];
    return (time0To100 > 0.0f || imperial) && (time0To60 > 0.0f || !imperial) && quarterMile > 0.0f &&
           c.brakeDistance[0] > 0.0f;
}

bool MngInGameMenu::CanOpen() const
{
    // movie is null before the first Update, after Stop, and whenever the HUD has no movie.
    if (!movie || !gpFlash)
        return false;
    GSFlash::Slot* slot = MenuFirstLevelOneSlot();
    // An input lock or a pause on the first level-one movie keeps the menu shut.
    if (!slot || slot->words[GSFlash::kInputLock] != 0 || slot->words[GSFlash::kPause] != 0)
        return false;
    // (No world mode shows a menu screen of its own, so there is no such flag to test.)
    // A mode that is ending (bit 0) or shows a menu (bit 1) keeps the menu shut.
    if (gpGameMode && (gpGameMode->GetFlags() & 3u) != 0)
        return false;
    if (gpCinematics && gpCinematics->IsCinematicActive(2, false, true))
        return false;
    if (gpMngFade && gpMngFade->IsFading())
        return false;
    if (gReplayController.state == ReplayController::kPlaying)
        return false;
    // The map-unavailable flag of the player's car: the police's autopilot drives it.
    if (const CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
        car && car->infringement.autopilot != 0)
        return false;
    if (gpMngRental && gpMngRental->state == MngRental::kReturning)
        return false;
    return enabled;
}

bool MngInGameMenu::Open(int32_t newKind)
{
    // False means that the menu may not open now. True does not prove that a page opened: it is
    // also returned when the movie lacks the menu sprite or another page is already up.
    if (!CanOpen())
        return false;
    if (!movie || !movie->HasSprite(kMenuSprite))
        return true;
    if (kind == kNone) {
        kind = newKind;
        movie->SetVariableString("/:WhatMenu", KindName(kind));
        movie->GotoLabel("open", kMenuSprite, true);
        // closeTime is not set yet; it starts with the movie's "igop" message. The timeout in
        // Update skips kOpening, so an old closeTime cannot shut the page before that.
        state = kOpening;
    } else if (kind == newKind) {
        // Asking again for the open page only prolongs it. A request for a different page is
        // ignored until this one has closed.
        RefreshTimeout();
    }
    return true;
}

void MngInGameMenu::RefreshTimeout()
{
    if (kind != kNone)
        closeTime = Now() + KindDelay(kind);
}

void MngInGameMenu::ShowDrivingLevel()
{
    LocalPlayerData* data = MenuPlayerData();
    if (!gpMngFlashLocalize || !movie || !data)
        return;
    // Keeps a stored level outside 0 to 3 from reading past the text table.
    const int32_t level = std::clamp(data->drivingAidLevel, 0, 3);
    gpMngFlashLocalize->SetVariableFromDB(movie, "/:DVLevel", kDrivingLevelTexts[level], nullptr);
}

void MngInGameMenu::ChangeDrivingLevel(bool next)
{
    // Switches to the driving page directly, without the checks of Open. The level itself changes
    // below even when the movie has no menu sprite.
    if (movie && movie->HasSprite(kMenuSprite)) {
        kind = kDriving;
        movie->SetVariableString("/:WhatMenu", "driving");
    }
    RefreshTimeout();
    LocalPlayerData* data = MenuPlayerData();
    if (data) {
        // Wraps both ways: from 3, next gives 4 % 4 = 0; from 0, previous gives -1, then + 4 = 3.
        // The added 4 is needed because % keeps the sign of a negative number.
        data->drivingAidLevel = ((data->drivingAidLevel + (next ? 1 : -1)) % 4 + 4) % 4;
        ShowDrivingLevel();
        if (PhysicsVehicle* vehicle = MenuVehicle())
            vehicle->SetHelpLevel(data->drivingAidLevel);
    }
    // Saving waits for the "igcl" message, so stepping through several levels leads to one save
    // request.
    drivingLevelChanged = true;
}

void MngInGameMenu::ToggleWindows(bool open)
{
    // 1 is up and -1 is down; the initial 0 becomes 1. The flip comes before the checks, so the
    // position changes even when the movie cannot show it.
    windowPosition = windowPosition == 1 ? -1 : 1;
    GSFlash::Slot* slot = MenuFirstLevelOneSlot();
    if (!movie || !slot || slot->words[GSFlash::kInputLock] != 0)
        return;
    kind = kWindows;
    movie->SetVariableString("/:WhatMenu", "windows");
    movie->SetVariableString("/:WindowsWay", windowPosition == 1 ? "up" : "down");
    // The shortcut key passes true because the menu still has to be brought up; the movie's own
    // "wind" message passes false.
    if (open)
        movie->GotoLabel("open", kMenuSprite, true);
}

void MngInGameMenu::Start()
{
    // Reset first, so that without a car row the windows key does nothing.
    carHasWindows = false;
    // Only the fixed-window text (77678427) keeps the windows still.
    if (const uint8_t* row = MenuCurrentCarRow())
        carHasWindows = ReadCarPhysicsRow(row).windowTypeHash != 77678427u;
}

void MngInGameMenu::InitWindowPosition()
{
    const uint8_t* row = MenuCurrentCarRow();
    // Without a car row the position stays as it was.
    if (!row)
        return;
    // Convertibles drive with their windows down.
    const uint64_t body = ReadCarPhysicsRow(row).bodyTypeHash;
    windowPosition = body == 5666317u || body == 5766317u ? -1 : 1;
}

bool MngInGameMenu::OnFlashMessage(const char* message, FlashPlayer* source)
{
    // Codes are compared on their first four characters, so shorter messages cannot match and
    // anything after the code is ignored.
    if (!message || std::strlen(message) < 4)
        return false;
    // Page texts are read from the sending movie, with the HUD movie standing in when no sender is
    // given.
    FlashPlayer* from = source ? source : movie;
    auto is = [message](const char* code) { return std::strncmp(message, code, 4) == 0; };
    PhysicsVehicle* vehicle = MenuVehicle();
    if (is("igop")) {
        // The opening has begun: the page's time starts to run, and the driving level text is
        // filled in before the page is seen.
        RefreshTimeout();
        state = kOpening;
        ShowDrivingLevel();
    } else if (is("igme")) {
        state = kShown;
        char text[33] = {};
        if (from)
            from->GetVariableText("/:WhatMenu", text, sizeof(text));
        // The movie decides which page is up: its WhatMenu text is matched against the page names,
        // so a page chosen inside the movie replaces the one asked for in Open. An unknown text
        // ends as kNone.
        int32_t found = -1;
        for (int32_t k = 0; k <= 5; ++k)
            if (std::strcmp(text, KindName(k)) == 0)
                found = k;
        kind = found < 0 ? kNone : found;
        if (kind != kNone)
            closeTime = Now() + KindDelay(kind);
        selectedPlayer = -1;
        // Old measurements are dropped when a page appears and again when the menu closes, so the
        // chrono page starts blank.
        if (vehicle)
            vehicle->ResetChronopackResults();
    } else if (is("igcl")) {
        state = kClosed;
        kind = kNone;
        if (vehicle)
            vehicle->ResetChronopackResults();
        if (drivingLevelChanged) {
            drivingLevelChanged = false;
            if (gpPlayerData)
                gpPlayerData->RequestSave(1);
        }
    } else if (is("move") || is("nepl") || is("prpl")) {
        // Browsing the page counts as activity and restarts the time.
        closeTime = Now() + 5.0f;
    } else if (is("nedm") || is("prdm")) {
        ChangeDrivingLevel(is("nedm"));
    } else if (is("wind")) {
        ToggleWindows(false);
    } else if (is("chro")) {
        if (vehicle) {
            vehicle->StartAccelerationTest();
            vehicle->StartBrakingTest(60.0f);
        }
        // Lies below any real speed, so the first sample in UpdateChrono replaces it.
        chronoMaxSpeed = -1.0f;
    } else if (is("vgcd") || is("mupl")) {
    } else if (is("frre") || is("lopl")) {
        // The movie names the player by number; online players are not built, so the look-up
        // of that number finds nobody.
        [[maybe_unused]] const int32_t number = from ? from->GetVariableInt("/:NumPlayer") : 0;
        UNIMPLEMENTED_ONCE();
        selectedPlayer = -1;
        if (is("frre")) {
            UNIMPLEMENTED_ONCE();
            if (gpFlashSounds)
                gpFlashSounds->PlayMessageSound("wrong", false);
        } else {
            UNIMPLEMENTED_ONCE();
        }
    } else if (is("isse") || is("quse") || is("igpl") || is("nean") || is("poan")) {
        UNIMPLEMENTED_ONCE();
    } else {
        // Tells the caller that the message is not one of the menu's.
        return false;
    }
    return true;
}

void MngInGameMenu::ShortcutKeys()
{
    // Shortcuts, the map keys among them, work only while the menu is fully closed, not while it
    // opens or closes.
    if (state != kClosed || !CanOpen())
        return;
    PlayerInputConfig* config = GetPlayerInputConfig(0);
    if (!config)
        return;
    // An action missing from the configuration counts as not pressed.
    auto pressed = [config](const char* name) {
        const InputAction* action = config->FindAction(name);
        return action && action->WasPressed();
    };
    auto held = [config](const char* name) {
        const InputAction* action = config->FindAction(name);
        return action && action->IsActive();
    };
    // A left press made together with up or down is not taken as the radio shortcut.
    if (pressed("IN_GAME_MENU_LEFT") && !held("IN_GAME_MENU_UP") && !held("IN_GAME_MENU_DOWN"))
        Open(kRadio);
    if (pressed("WINDOWS") && carHasWindows)
        ToggleWindows(true);
    // Once a page has been set earlier in this call, Open ignores a request for another one, so
    // among the keys from here on the first one tested wins.
    if (pressed("RADIO_OPEN_CLOSE"))
        Open(kRadio);
    if (pressed("DRIVING_HELP") && MenuModeId() != 5)
        Open(kDriving);
    if (pressed("FREERIDE_PLAYERS"))
        Open(kPlayers);
    if (pressed("CHRONOPACK"))
        Open(kChrono);
    if (pressed("MAP_ZOOM") && gpHud)
        gpHud->CycleMapZoom();
    if (pressed("MAP") && MenuModeId() == 1) {
        if (gpCamera && (gpCamera->serviceFlags & GSCamera::kInInterior)) {
            // No map from inside an interior scene.
        } else if (gpScenaric && gpScenaric->GetTutorial().IsRunning()) {
            if (gpFlashSounds)
                gpFlashSounds->PlayMessageSound("wrong", false);
        } else if (movie && !(gpAI && gpAI->copManager.GuardMovieCommand(FlashCode("goma"), movie))) {
            // Reached when the cop manager does not hold back the "goma" command; without the AI
            // nothing does.
            MngFlash::GoToMap(movie);
        }
    }
}

void MngInGameMenu::UpdateChrono(FlashPlayer* hud)
{
    PhysicsVehicle* vehicle = MenuVehicle();
    LocalPlayerData* data = MenuPlayerData();
    if (!vehicle || !hud || !gpMngFlashLocalize)
        return;
    const VehicleChronopack& c = vehicle->chrono;
    const bool imperial = data && data->imperialUnits == 1;
    switch (c.accelState) {
    case 0:
        // Nothing runs, so the page shows the idle text and dashes. This state does not refresh
        // the timeout, so an idle page closes by itself, while the states below keep it open.
        if (c.brakeState == 0) {
            gpMngFlashLocalize->SetVariableFromDB(hud, "/:chrono_msg", 54066810, nullptr);
            MenuSetTimes(hud, "--");
            MenuSetVariables(hud, "--", 0, 8);
        }
        return;
    case 1:
        MenuTargetSpeedPrompt(hud, imperial);
        hud->SetVariableString("/:min_chrono", "0");
        hud->SetVariableString("/:sec_chrono", "00");
        hud->SetVariableString("/:cent_chrono", "00");
        MenuSetVariables(hud, "---", 0, 8);
        RefreshTimeout();
        return;
    case 2:
        gpMngFlashLocalize->SetVariableFromDB(hud, "/:chrono_msg", 57345810, nullptr);
        MenuSetTimes(hud, "---");
        MenuSetVariables(hud, "---", 0, 8);
        // Called on each update for as long as the acceleration state stays at 2.
        vehicle->StartBrakingTest(60.0f);
        RefreshTimeout();
        return;
    default: break;
    }
    // From here on speeds are in miles per hour; the metric text below multiplies by 1.609.
    const float speed = vehicle->GetGroundSpeed(false) * 2.2374146f;
    const float time0To100 = c.result[0], time0To60 = c.result[4], quarterMile = c.result[5];
    const float brake100 = c.brakeDistance[0], brake60 = c.brakeDistance[3];
    // Once the run is finished, the clock and the top speed are no longer updated and keep their
    // last values on screen.
    if (!ChronoRunFinished(c, imperial)) {
        if (c.brakeState != 0) {
            chronoMaxSpeed = std::max(chronoMaxSpeed, speed);
            chronoShownTime = c.elapsed;
        }
        int32_t minutes = 0;
        char seconds[4], hundredths[4];
        FormatChronoTime(chronoShownTime, &minutes, seconds, hundredths);
        hud->SetVariableInt("/:min_chrono", minutes);
        hud->SetVariableString("/:sec_chrono", seconds);
        hud->SetVariableString("/:cent_chrono", hundredths);
    }
    // During the braking test the target speed is asked for until the car has gone beyond 60 mph
    // and still does at least 60. With a top speed of 75, a current speed of 65 shows the next
    // message and 50 brings the prompt back.
    if (c.brakeState == 1 && (chronoMaxSpeed <= 60.0f || speed < 60.0f))
        MenuTargetSpeedPrompt(hud, imperial);
    else if (c.brakeState == 1 || c.brakeState == 3)
        gpMngFlashLocalize->SetVariableFromDB(hud, "/:chrono_msg", 59345810, nullptr);
    else
        gpMngFlashLocalize->SetVariableFromDB(hud, "/:chrono_msg", 54066810, nullptr);
    if (time0To100 <= 0.0f)
        hud->SetVariableString("/:cur_0_100_m", "---");
    else
        MenuTextWith(hud, "/:cur_0_100_m", 59245810, "TIME", time0To100);
    if (time0To60 <= 0.0f)
        hud->SetVariableString("/:cur_0_100_i", "---");
    else
        MenuTextWith(hud, "/:cur_0_100_i", 59245810, "TIME", time0To60);
    // The distance is the same in both unit systems, so one time fills both texts.
    if (quarterMile <= 0.0f) {
        hud->SetVariableString("/:cur_q_mile_m", "---");
        hud->SetVariableString("/:cur_q_mile_i", "---");
    } else {
        MenuTextWith(hud, "/:cur_q_mile_m", 59245810, "TIME", quarterMile);
        MenuTextWith(hud, "/:cur_q_mile_i", 59245810, "TIME", quarterMile);
    }
    // Distances are stretched by five thirds outside hardcore mode. brakeDistance is in feet, so
    // 180 ft is 54.9 m in hardcore mode and 91.4 m otherwise.
    const float k = gPhysicsDebug.hardcoreMode ? 1.0f : 1.6666666f;
    // Unlike the times, an unmeasured distance is not written here; the dashes set in an earlier
    // state stay.
    if (brake60 > 0.0f)
        MenuTextWith(hud, "/:cur_100_0_i", 61245810, "DISTANCE", brake60 * k);
    if (brake100 > 0.0f)
        MenuTextWith(hud, "/:cur_100_0_m", 60245810, "DISTANCE", brake100 * 0.3048f * k);
    MenuTextWith(hud, "/:cur_max_speed_i", 63245810, "SPEED", chronoMaxSpeed);
    MenuTextWith(hud, "/:cur_max_speed_m", 62245810, "SPEED", chronoMaxSpeed * 1.609f);
    RefreshTimeout();
}

void MngInGameMenu::Update(float, float)
{
    // Fetched again on each update so that a replaced HUD movie is followed, and before
    // ShortcutKeys because CanOpen tests it.
    movie = gpHud ? gpHud->GetHudMovie() : nullptr;
    ShortcutKeys();
    const int32_t modeId = gpGameMode ? gpGameMode->GetModeId() : -1;
    FlashPlayer* hud = nullptr;
    // Modes 1 and 5 each have their own HUD movie; in other modes the pages are not filled, but
    // the timeout below still runs.
    if (gpFlash && (modeId == 1 || modeId == 5))
        hud = gpFlash->GetPlayer(modeId == 1 ? "HUD" : "HUD_CHA");
    if (hud && kind == kChrono)
        UpdateChrono(hud);
    if (state == kShown && hud && kind == kPlayers) {
        // Online sessions are not built: the list holds the local player alone.
        UNIMPLEMENTED_ONCE();
        char name[32], sprite[40];
        // Clears rows 2 to 9: n = 2 gives "/:player_name2" and the sprite
        // "/HUD/menu_ig/player_02".
        for (int32_t n = 2; n <= 9; ++n) {
            std::snprintf(name, sizeof(name), "/:player_name%01d", n);
            hud->SetVariableString(name, "");
            std::snprintf(sprite, sizeof(sprite), "/HUD/menu_ig/player_%02d", n);
            hud->GotoLabel("empty", sprite, false);
        }
        hud->SetVariableInt("/:NbPlayers", 0);
        hud->SetVariableInt("/:IsDisabled", 1);
        hud->SetVariableInt("/:IsSessionLocked", 1);
        PlayerSave* save = gpPlayerData ? gpPlayerData->GetSave() : nullptr;
        hud->SetVariableString("/:player_name1", save ? save->GetDriver().name : "");
        hud->GotoLabel("grey", "/HUD/menu_ig/player_01", false);
    }
    // state > kOpening keeps a page that is still opening from being closed by the closeTime of an
    // earlier one.
    if (kind != kNone && Now() > closeTime && state > kOpening && movie && movie->HasSprite(kMenuPath)) {
        movie->GotoLabel("close", kMenuPath, true);
        selectedPlayer = -1;
        // With kind cleared, this block does not run again while the closing plays.
        kind = kNone;
        GSFlash::Slot* slot = MenuFirstLevelOneSlot();
        // Normally the menu waits in kClosing for the movie's "igcl". With the input locked or no
        // movie slot it counts as closed at once, so the state does not hang on that message.
        state = slot && slot->words[GSFlash::kInputLock] == 0 ? kClosing : kClosed;
    }
}
