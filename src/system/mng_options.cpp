/*
 * Drives the options pages of the Flash menu: saved settings are copied into working values and
 * movie variables, changed as four-letter messages arrive, then stored or dropped. OnFlashMessage
 * is where the movie's requests come in, and it refuses them until BindGauges has supplied the
 * movie. Update moves the gauge being held and takes the language switch, a small state machine,
 * at most one state further per call. Video settings live in two copies, current and pending:
 * ApplyVideo tries the pending choice, and the popup callbacks then save it or go back to current.
 * Working values reach the player data through StoreOptionValues, while RefreshFromPlayerData
 * overwrites them with the saved ones.
 */
#include "system/mng_options.h"
#include "system/options_player_data_answers.h"

#include "audio/audio_settings.h"
#include "audio/gs_audio.h"
#include "config/gs_config.h"
#include "core/logger.h"
#include "core/text_format.h"
#include "database/gs_database.h"
#include "database/port_strings.h"
#include "flash/flash_db_movie.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/implementation/flash_sprite.h"
#include "flash/mng_fade.h"
#include "flash/mng_flash.h"
#include "flash/mng_flash_localize.h"
#include "game/mng_hud.h"
#include "krv_instance.h"
#include "player_data/achievements_data.h"
#include "physics/force_feedback_settings.h"
#include "player_data/display_settings.h"
#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"
#include "player_data/player_defaults.h"
#include "player_data/player_save.h"
#include "player_data/ruvane_settings.h"
#include "player_data/user_profile.h"
#include "render/camera/gs_camera.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/vulkan/render_device.h"
#include "system/ka_sys.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

MngOptions* gpMngOptions = nullptr;

namespace {

constexpr int32_t kOptModeFreeRide = 1;
constexpr int32_t kOptModeMission = 5;
constexpr int32_t kOptModeLogin = 24;
// OptLevelFlag uses this one bit for pausing and for the input lock, so setting and clearing
// always name the same bit.
constexpr uint32_t kOptSwitchBit = 1u << 8;
constexpr float kOptFadeSeconds = 0.5f;
constexpr const char* kOptChoice = "/menus/ss_menus/choice";

// Ties a gauge's movie variable and range to the player setting behind it. The member pointer lets
// one loop bind or refresh all gauges without naming each field.
struct OptGaugeRow {
    const char* variable;
    float low, high;
    float LocalPlayerData::*value;
};
// The order must match OptGauge below: gauges[] is filled by row number here but read by enum name
// elsewhere. A row inserted in only one of the two would store, say, the gamma value as the seat
// height.
const OptGaugeRow kOptGaugeRows[MngOptions::kGaugeCount] = {
    {"/:PadSensitivity", 0.0f, 1.0f, &LocalPlayerData::padSensitivity},
    {"/:Linearity", 0.0f, 1.0f, &LocalPlayerData::linearity},
    {"/:BarSensitivity", 0.0f, 1.0f, &LocalPlayerData::barSensitivity},
    {"/:MouseSensitivity", 0.0f, 1.0f, &LocalPlayerData::mouseSensitivity},
    {"/:QuiverSensitivity", 0.0f, 1.0f, &LocalPlayerData::quiverSensitivity},
    {"/:seat_Position", -1.0f, 1.0f, &LocalPlayerData::seatPosition},
    {"/:seat_Height", -1.0f, 1.0f, &LocalPlayerData::seatHeight},
    {"/:gamma", 0.0f, 1.0f, &LocalPlayerData::gamma},
    {"/:shake_camera", 0.0f, 1.0f, &LocalPlayerData::shakeCamera},
    {"/:radial_blur", 0.0f, 1.0f, &LocalPlayerData::radialBlur},
    {"/:voices_volume", 0.0f, 1.0f, &LocalPlayerData::voiceVolume},
    {"/:voices_treshold", 0.0f, 1.0f, &LocalPlayerData::voiceThreshold},
    {"/:voices_input", 0.0f, 1.0f, &LocalPlayerData::voiceInput},
};
enum OptGauge : int32_t { kOptPad, kOptLinearity, kOptBar, kOptMouse, kOptQuiver, kOptSeatPosition, kOptSeatHeight,
                          kOptGamma, kOptShake, kOptBlur, kOptVoicesVolume, kOptVoicesThreshold, kOptVoicesInput };

// Links a volume slider to its mixer: the movie variable also identifies the row in the "mute"
// message, and code is the message that starts moving the slider.
struct OptVolumeRow {
    const char* variable;
    const char* muteSprite;
    const char* mixer;
    const char* code;
};
// The row number is the index into volumes[], and the sprite is gauge_(row + 1); row 4, for
// example, is "/:vol_Music" with gauge_5.
const OptVolumeRow kOptVolumeRows[MngOptions::kVolumeCount] = {
    {"/:vol_Engine", "menus/ss_menus/choice/gauge_1/slider/mute", "MixerVehicle", "voen"},
    {"/:vol_Collisions", "menus/ss_menus/choice/gauge_2/slider/mute", "MixerCollision", "voco"},
    {"/:vol_GeneralSFX", "menus/ss_menus/choice/gauge_3/slider/mute", "MixerAmbiance", "vosf"},
    {"/:vol_Cinematic", "menus/ss_menus/choice/gauge_4/slider/mute", "MixerCinematic", "voci"},
    {"/:vol_Music", "menus/ss_menus/choice/gauge_5/slider/mute", "MixerMusic", "vomu"},
    {"/:vol_UI", "menus/ss_menus/choice/gauge_6/slider/mute", "MixerUI", "voui"},
    {"/:vol_Voices", "menus/ss_menus/choice/gauge_7/slider/mute", "MixerVoice", "vovo"},
    {"/:vol_VoicesGPS", "menus/ss_menus/choice/gauge_8/slider/mute", "MixerGPS", "vovg"},
    {"/:vol_Master", "menus/ss_menus/choice/gauge_9/slider/mute", "MixerMaster", "voma"},
};

const uint64_t kOptOnlineTexts[MngOptions::kOnlineCount] = {60955810, 61955810, 62955810, 62366810, 55055810,
                                                            56055810, 57055810, 58055810, 59055810};
const uint64_t kOptLanguageNames[5] = {56615810, 57615810, 58615810, 59615810, 60615810};
const uint64_t kOptHelpNames[4] = {53635810, 54635810, 55635810, 62385810};
const uint64_t kOptHelpInfos[4] = {5593334, 5693334, 5793334, 5893334};
const uint64_t kOptDetailNames[3] = {57385810, 58385810, 63275810};
// The position in this table is the language index used throughout: 0 is "us", 5 is "ja", 9 is
// "po". The menu offers only the first five, and its row number is passed on unchanged as the
// index, so those must keep their places.
const char* const kOptLanguageCodes[10] = {"us", "fr", "it", "ge", "sp", "ja", "ko", "ch", "ru", "po"};

// Packs four characters with the first in the top byte, so "voen" becomes 0x766F656E. The casts to
// uint8_t stop a character above 0x7F from being sign-extended over the other bytes. The text must
// have at least four characters.
uint32_t OptCode(const char* text)
{
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8 |
           uint32_t(uint8_t(text[3]));
}

// Gives an empty string instead of null when there is no database or no such text, so callers can
// pass the result straight to strncpy or to the movie.
const char* OptText(int32_t table, uint64_t hashcode)
{
    const char* text = gpDatabase ? gpDatabase->GetString(table, hashcode) : nullptr;
    return text ? text : "";
}

const char* OptMenus(uint64_t hashcode)
{
    return OptText(0, hashcode);
}

LocalPlayerData* OptCommon()
{
    return gpPlayerData ? &gpPlayerData->GetCommonData() : nullptr;
}

// Without an engine instance the result is -1, which equals none of the mode constants, so mode
// checks simply fail.
int32_t OptActiveMode()
{
    return gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1;
}

RenderDevice* OptDevice()
{
    return gpRender ? gKaRender.GetDevice() : nullptr;
}

// The font set a language index needs: ja, ko and ch have their own, ru and po share one.
int32_t OptFontSet(int32_t language)
{
    switch (language) {
    case 5: return 0;
    case 6: return 1;
    case 7: return 2;
    case 8:
    case 9: return 3;
    // -1 stands for a language that needs no special font set; StepLanguageSwitch then skips the
    // font unbinding.
    default: return -1;
    }
}

// Callers pass the state they want, and the inversion described below is made here alone: locking
// with true goes out as false. Does nothing without gpFlash.
void OptLevelFlag(int32_t level, int32_t word, bool set)
{
    // Words 0 and 3 set the bit when "on" is false.
    if (gpFlash)
        gpFlash->SetLevelFlag(level, word, kOptSwitchBit, !set);
}

FlashPlayer* OptGeneral()
{
    return gpFlash ? gpFlash->GetPlayer("GENERAL") : nullptr;
}

} // namespace

// Only the first instance becomes the global one and installs the player data answers; a later
// instance leaves both globals alone.
MngOptions::MngOptions()
{
    if (!gpMngOptions) {
        gpMngOptions = this;
        gpOptionsScreenEntity = this;
        InstallOptionsPlayerDataAnswers();
    }
}

// Undoes the constructor's registration only where this instance still holds it. The two globals
// are tested separately because they can be reassigned independently.
MngOptions::~MngOptions()
{
    ReleaseGauges();
    if (gpMngOptions == this) {
        gpMngOptions = nullptr;
        RemoveOptionsPlayerDataAnswers();
    }
    if (gpOptionsScreenEntity == static_cast<FlashEntity*>(this))
        gpOptionsScreenEntity = nullptr;
}

// Seconds from a monotonic clock unless a hook supplies the time. Only differences between two
// calls mean anything; RevertVideo uses them to bound its wait.
double MngOptions::Now() const
{
    if (hooks.seconds)
        return hooks.seconds();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Capability bits for a render format, from the hook if set, else from the device. Without a
// device it is 0, which reads as no HDR rendering and no anti-aliasing.
uint8_t MngOptions::FormatCaps(uint32_t format) const
{
    if (hooks.formatCaps)
        return hooks.formatCaps(format);
    const RenderDevice* device = OptDevice();
    return device ? device->GetFormatCaps(format) : 0;
}

// Keeps its own copies of the online option names, cut to 63 bytes. strncpy writes no terminator
// when the source fills the limit, hence the explicit one. Must run again after a language change,
// because the copies do not follow the database.
void MngOptions::ReloadOnlineNames()
{
    for (int32_t i = 0; i < kOnlineCount; ++i) {
        std::strncpy(onlineNames[i], OptMenus(kOptOnlineTexts[i]), 63);
        onlineNames[i][63] = '\0';
    }
}

// Resets movingVolume together with the array, since Update would otherwise index gauges that are
// gone. Calling it twice is harmless: deleting null does nothing.
void MngOptions::ReleaseGauges()
{
    delete[] volumes;
    volumes = nullptr;
    movingVolume = -1;
}

// Sets the ranges and rebuilds the volume gauges; the movie is attached later by BindGauges. Old
// volume gauges are released first so that a second Init does not leak them.
bool MngOptions::Init(EngineInstance*)
{
    ReloadOnlineNames();
    dataRequestState = 0;
    for (int32_t i = 0; i < kGaugeCount; ++i) {
        gauges[i].SetEnabled(true);
        gauges[i].SetRange(kOptGaugeRows[i].low, kOptGaugeRows[i].high);
    }
    ReleaseGauges();
    volumes = new VolumeGauge[kVolumeCount];
    for (int32_t i = 0; i < kVolumeCount; ++i) {
        VolumeGauge& v = volumes[i];
        v.row = i;
        // A row whose mixer is not found keeps a null mixer and is never enabled here; BindGauges
        // then skips it.
        v.mixer = gpAudio ? gpAudio->FindMixer(kOptVolumeRows[i].mixer) : nullptr;
        if (v.mixer) {
            v.SetEnabled(true);
            v.SetRange(0.0f, 1.0f);
        }
    }
    audioPageActive = false;
    return true;
}

void MngOptions::Release()
{
    ReleaseGauges();
    movie = nullptr;
    movingGauge = -1;
}

// Attaches the gauges to the movie and gives them their starting values. Init must have run first
// for the volume gauges, as the loop over them is skipped while the array is null.
void MngOptions::BindGauges(FlashPlayer* player, int32_t widgetId)
{
    movie = player;
    LocalPlayerData* common = OptCommon();
    for (int32_t i = 0; i < kGaugeCount; ++i) {
        // Holds the address of the setting inside the common player data, not a copy of it.
        // Without player data it is null and the gauge starts at 0.
        stored[i] = common ? &(common->*kOptGaugeRows[i].value) : nullptr;
        gauges[i].Bind(player, kOptGaugeRows[i].variable, widgetId, stored[i] ? *stored[i] : 0.0f);
    }
    for (int32_t i = 0; volumes && i < kVolumeCount; ++i) {
        VolumeGauge& v = volumes[i];
        if (!v.mixer)
            continue;
        v.owner = player;
        // Set only past the mixer check, so a bound gauge has a mixer. The "auin" and "chau"
        // messages rely on this when they use the mixer without testing it.
        v.bound = true;
        v.Bind(player, kOptVolumeRows[i].variable, widgetId, v.mixer->volume.load());
    }
}

// Per-frame work: moves the held gauge, previews seat and gamma changes at once, and advances a
// language switch. The previews do not touch the player data; "chop" stores the values and "bkop"
// puts the saved ones back on screen.
void MngOptions::Update(float delta, float)
{
    if (movingGauge >= 0) {
        FlashGauge& gauge = gauges[movingGauge];
        gauge.Update(delta);
        if ((movingGauge == kOptSeatPosition || movingGauge == kOptSeatHeight) && gpCamera)
            gpCamera->SetSeatOffset(gauges[kOptSeatHeight].value, gauges[kOptSeatPosition].value);
        // Gamma is turned into whole steps from 0 to 10: a gauge at 0.57 gives 5.7, floored to 5.
        // Only a gauge at its full 1.0 reaches step 10.
        if (movingGauge == kOptGamma && gpRender)
            gpRender->SetGammaFromBrightness(std::floor(10.0f * std::clamp(gauge.value, 0.0f, 1.0f)));
    }
    if (audioPageActive && volumes && movingVolume >= 0 && volumes[movingVolume].bound)
        volumes[movingVolume].Update(delta);
    StepLanguageSwitch(false);
}

// Receives the answer to the question that OnDataRequest opens with this object as the listener.
// Answer 0 moves the request from state 0 to 1; a request already in another state is left as it
// is.
void MngOptions::OnPopupAnswer(int32_t answer, void*, int32_t)
{
    if (answer == 0 && dataRequestState == 0)
        dataRequestState = 1;
}

// --- Showing values --------------------------------------------------------------------

void MngOptions::ShowDrivingHelp(bool stepping)
{
    if (!movie)
        return;
    // Protects the two four-entry text tables below against a level outside 0 to 3.
    const int32_t level = std::clamp(drivingHelp, 0, 3);
    const char* name = OptMenus(kOptHelpNames[level]);
    movie->SetVariableString("/:DrivingHelp", name);
    if (stepping)
        movie->SetVariableString("/:NameTemp", name);
    if (gpMngFlashLocalize) {
        gpMngFlashLocalize->SetParam("DRV_CUR", name);
        // The explanation is in string table 11, while the localizer's current table is shared
        // state. It is switched for this one lookup and put back, or later lookups would read from
        // table 11. DRV_CUR has to be set before the lookup and is cleared after it.
        const int32_t table = gpMngFlashLocalize->stringTable;
        gpMngFlashLocalize->stringTable = 11;
        gpMngFlashLocalize->SetVariableFromDB(movie, "/:Dv_help_info", kOptHelpInfos[level], nullptr);
        gpMngFlashLocalize->stringTable = table;
        gpMngFlashLocalize->ClearParams();
    } else {
        // Without the localizer the same table 11 text is shown directly, with no DRV_CUR
        // parameter supplied.
        movie->SetVariableStringRef("/:Dv_help_info", OptText(11, kOptHelpInfos[level]));
    }
}

// Choice 0 corresponds to gearboxMode being set in the player data, choice 1 to it being clear.
// Automatic clutch and H-shifter are offered for choice 1 only. The keymap list is sent to its
// "update" label last, once the variables are in place.
void MngOptions::ShowGearbox(bool stepping)
{
    if (!movie)
        return;
    const char* name = OptMenus(gearboxChoice == 0 ? 55715810 : 54105810);
    movie->SetVariableString("/:WhatGear", name);
    if (stepping)
        movie->SetVariableString("/:NameTemp", name);
    movie->SetVariableInt("/:IsAutoClutchAvailable", gearboxChoice == 1 ? 1 : 0);
    movie->SetVariableInt("/:IsHShifterAvailable", gearboxChoice == 1 ? 1 : 0);
    movie->GotoLabel("update", "keymap/list/test", true);
}

// Shows the name for languageRow without changing the language; the switch itself waits for
// "chla". When stepping, the name also goes to NameTemp, as in the other Show methods.
void MngOptions::ShowLanguage(bool stepping)
{
    if (!movie)
        return;
    const char* name = OptMenus(kOptLanguageNames[std::clamp(languageRow, 0, 4)]);
    movie->SetVariableString("/:WhatLanguage", name);
    if (stepping)
        movie->SetVariableString("/:NameTemp", name);
}

void MngOptions::ShowUnits(bool stepping)
{
    if (!movie)
        return;
    const char* name = OptMenus(imperialUnits ? 57165810 : 56165810);
    movie->SetVariableString("/:UnitSystem", name);
    if (stepping)
        movie->SetVariableString("/:NameTemp", name);
}

// Copies the saved HUD switches to the movie. It also resets imperialUnits from the player data,
// so a unit change that was not stored is lost here.
void MngOptions::ShowHudSwitches()
{
    LocalPlayerData* common = OptCommon();
    if (!movie || !common)
        return;
    movie->SetVariableInt("/:DispOp_f_1", common->displayOption1 ? 1 : 0);
    movie->SetVariableInt("/:DispOp_f_2", common->displayOption2 ? 1 : 0);
    movie->SetVariableInt("/:DispOp_f_3", common->helpSystem ? 1 : 0);
    movie->SetVariableInt("/:DispOp_f_4", common->displayOption4 ? 1 : 0);
    movie->SetVariableInt("/:GPSRotation", common->gpsRotation ? 1 : 0);
    imperialUnits = common->imperialUnits != 0;
    ShowUnits(false);
}

void MngOptions::ShowSpeakers()
{
    if (movie)
        movie->SetVariableString("/:Speakers", speakersChoice == 1 ? "5.1" : "stereo");
}

// Overwrites the working values and movie variables with what is saved, which makes it both the
// page filler and the way to drop edits. StepLanguageSwitch calls it as well, after the language
// has changed. Needs a movie and player data, otherwise nothing happens.
void MngOptions::RefreshFromPlayerData()
{
    LocalPlayerData* common = OptCommon();
    if (!movie || !common)
        return;
    const int32_t language = GSDatabase::GetLanguageIndex(gPlayerLanguage.code.c_str());
    // The menu lists only languages 0 to 4, so any other index falls back to row 0; Russian, index
    // 8, shows as the first row.
    languageRow = language >= 1 && language <= 4 ? language : 0;
    ShowLanguage(false);
    if (gpDatabase) {
        FlashDbMovie target(movie);
        gpDatabase->PushLanguageName(&target);
    }
    // An outputSpeakers value of 5 is the 5.1 choice; any other count is shown as stereo.
    speakersChoice = gpAudio && gpAudio->outputSpeakers == 5 ? 1 : 0;
    ShowSpeakers();
    // The mapping is inverted: a set gearboxMode gives choice 0. StoreOptionValues applies the
    // reverse, so both have to change together.
    gearboxChoice = common->gearboxMode ? 0 : 1;
    ShowGearbox(false);
    drivingHelp = std::clamp(common->drivingAidLevel, 0, 3);
    ShowDrivingHelp(false);
    char stake[32];
    FormatThousands(stake, common->stakeValue);
    movie->SetVariableString("/:StakeValue", stake);
    movie->SetVariableInt("/:IsStake", common->stakeSwitch ? 1 : 0);
    movie->SetVariableInt("/:IsWheel", common->wheel ? 1 : 0);
    movie->SetVariableInt("/:IsMouseInvert", common->mouseInvert ? 1 : 0);
    movie->SetVariableInt("/:IsAutoClutch", common->autoClutch ? 1 : 0);
    movie->SetVariableInt("/:IsHShifter", common->hShifter ? 1 : 0);
    movie->SetVariableInt("/:IsTrackIR", common->headTracking ? 1 : 0);
    movie->SetVariableInt("/:IsFFBInvert", common->forceFeedbackInvert ? 1 : 0);
    movie->SetVariableInt("/:IsTrackIRAvailable", 0);
    for (int32_t i = 0; i < kGaugeCount; ++i)
        gauges[i].SetValue(common->*kOptGaugeRows[i].value);
    movie->SetVariableInt("/:IsLoopBack", common->loopBack ? 1 : 0);
    movie->SetVariableInt("/:IsPlayerVoices", common->playerVoices ? 1 : 0);
    ShowHudSwitches();
    for (int32_t i = 0; i < kOnlineCount; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "/:OnlineOp_f_%d", i + 1);
        movie->SetVariableInt(name, common->onlineOptions[i] ? 1 : 0);
    }
    movie->SetVariableInt("/:PadConfig", common->padConfiguration);
    movie->SetVariableInt("/:IsSubtitlesOption", 0);
    movie->SetVariableInt("/:IsSubtitles", common->subtitles ? 1 : 0);
}

// --- Storing ---------------------------------------------------------------------------

int32_t MngOptions::ParseStakeValue(const char* text)
{
    // Only the digits count (the movie groups thousands); at most 31 of them are read and the
    // value saturates, so that a long number never wraps into a negative stake.
    int64_t value = 0;
    int32_t digits = 0;
    for (const char* c = text; c && *c && digits < 31; ++c) {
        // Skips separators and signs alike: "12,500" gives 12500 and "-5" gives 5. Null or
        // digit-free text gives 0.
        if (*c < '0' || *c > '9')
            continue;
        ++digits;
        // The cap is applied after each digit, so the value before the next multiplication never
        // exceeds INT32_MAX and the 64-bit product cannot overflow. For "3000000000" the last step
        // would give 3000000000, which is cut to 2147483647.
        value = std::min<int64_t>(value * 10 + (*c - '0'), INT32_MAX);
    }
    return int32_t(value);
}

// Writes the working values and the movie's switches into the common player data, then passes them
// to the systems that keep their own copy. It needs both the movie and the player data. Volumes
// and speakers are not handled here but by "chau", and the language by "chla".
void MngOptions::StoreOptionValues()
{
    LocalPlayerData* common = OptCommon();
    if (!movie || !common)
        return;
    // Two readings of a movie switch: flag accepts exactly 1, nonZero accepts any value but 0. A
    // variable holding 2 is therefore off for the first and on for the second.
    auto flag = [this](const char* variable) { return movie->GetVariableInt(variable) == 1; };
    auto nonZero = [this](const char* variable) { return movie->GetVariableInt(variable) != 0; };
    for (int32_t i = 0; i < kOnlineCount; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "/:OnlineOp_f_%d", i + 1);
        const bool on = nonZero(name);
        if (i == 0 && on != common->onlineOptions[0] && OptActiveMode() == kOptModeFreeRide)
            UNIMPLEMENTED_ONCE(); // the online service's reaction to its first switch
        common->onlineOptions[i] = on;
    }
    common->gearboxMode = gearboxChoice == 0;
    common->drivingAidLevel = drivingHelp;
    common->stakeSwitch = flag("/:IsStake");
    char stake[64] = {};
    movie->GetVariableText("/:StakeValue", stake, sizeof stake);
    common->stakeValue = ParseStakeValue(stake);
    common->padSensitivity = gauges[kOptPad].value;
    common->wheel = flag("/:IsWheel");
    common->mouseInvert = flag("/:IsMouseInvert");
    common->autoClutch = flag("/:IsAutoClutch");
    common->hShifter = flag("/:IsHShifter");
    common->headTracking = flag("/:IsTrackIR");
    common->forceFeedbackInvert = flag("/:IsFFBInvert");
    common->linearity = gauges[kOptLinearity].value;
    common->quiverSensitivity = gauges[kOptQuiver].value;
    common->barSensitivity = gauges[kOptBar].value;
    common->mouseSensitivity = gauges[kOptMouse].value;
    common->shakeCamera = gauges[kOptShake].value;
    common->radialBlur = gauges[kOptBlur].value;
    common->seatHeight = gauges[kOptSeatHeight].value;
    common->seatPosition = gauges[kOptSeatPosition].value;
    // Comes after the control fields above have been written, so the call finds the new settings
    // in the common data.
    if (gpPlayerData)
        gpPlayerData->ApplyControlOptions();
    if (gpCamera) {
        gpCamera->shakeOption = common->shakeCamera;
        gpCamera->blurOption = common->radialBlur;
    }
    common->displayOption1 = nonZero("/:DispOp_f_1");
    common->displayOption2 = nonZero("/:DispOp_f_2");
    common->displayOption4 = nonZero("/:DispOp_f_4");
    common->gpsRotation = nonZero("/:GPSRotation");
    // Goes through the player data method instead of setting common->helpSystem directly as the
    // neighbouring switches do.
    if (gpPlayerData)
        gpPlayerData->SetHelpSystem(nonZero("/:DispOp_f_3"));
    common->gamma = gauges[kOptGamma].value;
    // Ends a gamma drag that is still in progress, so Update does not move the value further after
    // it has been stored.
    if (movingGauge == kOptGamma)
        movingGauge = -1;
    if (gpPlayerData)
        gpPlayerData->SetImperialUnits(imperialUnits);
    if (gpHud)
        gpHud->rotateMap = common->gpsRotation;
    common->padConfiguration = movie->GetVariableInt("/:PadConfig");
    if (gpFlash)
        if (FlashPlayer* first = gpFlash->GetPlayerAt(1, 0))
            first->SetVariableInt("/:IsAlternateButton", common->padConfiguration == 3 ? 1 : 0);
    if (gpConfig)
        gpConfig->ReloadDevices();
    common->voiceVolume = gauges[kOptVoicesVolume].value;
    common->voiceThreshold = gauges[kOptVoicesThreshold].value;
    common->voiceInput = gauges[kOptVoicesInput].value;
    common->loopBack = flag("/:IsLoopBack");
    common->playerVoices = flag("/:IsPlayerVoices");
    // The force feedback settings are a separate global copy of two of the switches and must be
    // renewed whenever those are stored.
    gPlayerForceFeedbackSettings.wheelPath = common->wheel;
    gPlayerForceFeedbackSettings.invert = common->forceFeedbackInvert;
    UNIMPLEMENTED_ONCE();
}

// --- Video -----------------------------------------------------------------------------

void MngOptions::SetDisplayMode(int32_t mode)
{
    SetConfigDisplayMode(mode);
}

int32_t MngOptions::GetDisplayMode()
{
    return GetConfigDisplayMode();
}

void MngOptions::SetVSync(bool on)
{
    SetRenderVSync(on);
}

const char* MngOptions::GetDisplayModeName(int32_t mode)
{
    return GetPortString(mode == kFullscreen ? 4 : mode == kBorderless ? 5 : 6);
}

bool MngOptions::IsHdrOutputAvailable() const
{
    const RenderDevice* device = OptDevice();
    return device && device->IsHdrOutputAvailable();
}

// Prepares the system page: reads the video state in effect, builds the list of sizes with their
// refresh rates, and selects the entry in use. All later steps, and ApplyVideo, depend on the list
// and the two indices set here.
void MngOptions::RefreshDisplayModes()
{
    videoPageInitialised = true;
    current = VideoState();
    // Without an installed renderer the size comes from the window globals, and the renderer-owned
    // fields keep the defaults of a fresh VideoState.
    if (gpRender && gpRender->IsInstalled()) {
        current.width = int32_t(gpRender->width);
        current.height = int32_t(gpRender->height);
        current.antiAliasing = gpRender->antialiasing;
        current.hdrRendering = (gpRender->flags & GSRender::kFlagHdrRequested) != 0;
        current.vsync = gpRender->vsyncInterval != 0;
    } else {
        current.width = gSysWindowWidth;
        current.height = gSysWindowHeight;
    }
    current.refreshRate = gSysRefreshRate;
    current.displayMode = GetDisplayMode();
    if (const RenderDevice* device = OptDevice())
        current.hdrOutput = device->IsHdrRequested();
    // StepDetail changes the renderer at once, so the level is remembered here for "bkop" to
    // restore.
    detailAtOpening = gpRender ? gpRender->detailLevel : 0;
    pending = current;

    std::vector<::DisplayModeEntry> modes;
    if (hooks.displayModes)
        hooks.displayModes(modes);
    else
        gKaSys.GetDisplayModes(modes);
    displayModes.clear();
    for (const ::DisplayModeEntry& mode : modes) {
        // Gathers consecutive modes of one size into a single entry. 1280x720 at 60, 1280x720 at
        // 120 and 1920x1080 at 60 become two entries with rates {60, 120} and {60}. Only the last
        // entry is compared, so modes of one size have to arrive next to each other.
        if (displayModes.empty() || displayModes.back().width != mode.width || displayModes.back().height != mode.height)
            displayModes.push_back({mode.width, mode.height, {}});
        displayModes.back().rates.push_back(mode.refreshRate);
    }
    auto sameSize = [this](const DisplayModeEntry& e) { return e.width == current.width && e.height == current.height; };
    auto found = std::find_if(displayModes.begin(), displayModes.end(), sameSize);
    if (found == displayModes.end() && !displayModes.empty()) {
        // Keep the list ascending by width, then height.
        auto at = std::find_if(displayModes.begin(), displayModes.end(), [this](const DisplayModeEntry& e) {
            return e.width > current.width || (e.width == current.width && e.height > current.height);
        });
        // The size in use may be missing from the reported modes, as with a freely sized window,
        // yet it must be selectable. A 1600x900 window goes between 1280x720 and 1920x1080, with
        // the current rate as its only one.
        displayModes.insert(at, {current.width, current.height, {current.refreshRate}});
    } else if (found != displayModes.end() &&
               std::find(found->rates.begin(), found->rates.end(), current.refreshRate) == found->rates.end()) {
        // The size is known but not at the current rate: add the rate and sort again, so stepping
        // still runs from low to high.
        found->rates.push_back(current.refreshRate);
        std::sort(found->rates.begin(), found->rates.end());
    }
    selectedResolution = 0;
    selectedRefresh = 0;
    if (displayModes.empty()) {
        LOG_WARN("%s:%u >> No fullscreen display mode reported by SDL\n", "system/mng_options.cpp", unsigned(__LINE__));
        return;
    }
    // Searches again because the insertion above can move the vector's storage and leave the
    // earlier iterator invalid. The entry is certain to exist by now.
    found = std::find_if(displayModes.begin(), displayModes.end(), sameSize);
    selectedResolution = int32_t(found - displayModes.begin());
    const std::vector<int32_t>& rates = found->rates;
    const auto rate = std::find(rates.begin(), rates.end(), current.refreshRate);
    selectedRefresh = rate == rates.end() ? 0 : int32_t(rate - rates.begin());

    ShowResolution();
    ShowRefreshRate(false);
    const uint8_t caps = FormatCaps(GSRender::kFormatHdr);
    // Both low capability bits are required; having only one of them leaves HDR rendering
    // unavailable.
    hdrRenderingAvailable = (caps & 3) == 3;
    if (movie) {
        movie->SetVariableInt("/:IsAAAvailable", 1);
        movie->GotoLabel("set", "/menus/ss_menus/choice/sur3", true);
    }
    ShowAntiAliasing(nullptr);
    if (movie) {
        movie->SetVariableInt("/:IsHDRAvailable", hdrRenderingAvailable ? 1 : 0);
        movie->SetVariableInt("/:IsHDR", pending.hdrRendering ? 1 : 0);
    }
    ShowDetail();
    pending.displayMode = current.displayMode;
}

std::string MngOptions::GetResolutionText() const
{
    if (displayModes.empty())
        return std::string();
    const DisplayModeEntry& e = displayModes[size_t(std::clamp(selectedResolution, 0, int32_t(displayModes.size()) - 1))];
    return std::to_string(e.width) + "x" + std::to_string(e.height);
}

// Falls back to the current rate when the selected size has none listed. Both indices are clamped,
// so a stale selection still yields text.
std::string MngOptions::GetRefreshRateText() const
{
    if (displayModes.empty())
        return std::string();
    const DisplayModeEntry& e = displayModes[size_t(std::clamp(selectedResolution, 0, int32_t(displayModes.size()) - 1))];
    const int32_t rate = e.rates.empty() ? current.refreshRate
                                         : e.rates[size_t(std::clamp(selectedRefresh, 0, int32_t(e.rates.size()) - 1))];
    return std::to_string(rate) + " Hz";
}

std::string MngOptions::GetAntiAliasingText() const
{
    return pending.antiAliasing == 1 ? "2X" : pending.antiAliasing == 2 ? "4X" : OptMenus(61385810);
}

std::string MngOptions::GetDetailText() const
{
    const int32_t level = std::clamp(gpRender ? gpRender->detailLevel : 0, 0, 2);
    return OptMenus(kOptDetailNames[level]);
}

void MngOptions::ShowResolution()
{
    if (!movie)
        return;
    const std::string text = GetResolutionText();
    movie->SetVariableString("/:resolution", text.c_str());
    movie->SetVariableString("/:NameTemp", text.c_str());
}

void MngOptions::ShowRefreshRate(bool alsoChoice)
{
    if (!movie)
        return;
    const std::string text = GetRefreshRateText();
    movie->SetVariableString("/:frequency", text.c_str());
    movie->SetVariableString("/:NameTemp", text.c_str());
    if (alsoChoice)
        movie->SetVariableString("/menus/ss_menus/choice/sur2:param", text.c_str());
}

// A null variable means the user is stepping this row, so the text goes to NameTemp.
// ClampAntiAliasing names the row's own parameter instead, because there the value changes while
// another row is being used.
void MngOptions::ShowAntiAliasing(const char* variable)
{
    if (!movie)
        return;
    const std::string text = GetAntiAliasingText();
    movie->SetVariableString("/:anti_alias", text.c_str());
    movie->SetVariableString(variable ? variable : "/:NameTemp", text.c_str());
}

void MngOptions::ShowDetail()
{
    if (!movie)
        return;
    const std::string text = GetDetailText();
    movie->SetVariableString("/:lod", text.c_str());
    movie->SetVariableString("/:NameTemp", text.c_str());
}

// Asks about the format that the pending HDR choice would use, not the one in effect. Bit 4 covers
// level 1 (2X) and bit 8 level 2 (4X): with capabilities of 7, 2X is possible and 4X is not. Level
// 0 is always allowed.
bool MngOptions::AntiAliasingSupported(int32_t level) const
{
    if (level == 0)
        return true;
    const uint8_t caps = FormatCaps(pending.hdrRendering ? GSRender::kFormatHdr : GSRender::kFormatSdr);
    return (caps & (level == 1 ? 4u : 8u)) != 0;
}

// Lowers the pending level until the format supports it. From 4X, with only 2X supported, it stops
// at 1; with neither it ends at 0. The row is redrawn only if the level changed.
void MngOptions::ClampAntiAliasing()
{
    const int32_t before = pending.antiAliasing;
    while (pending.antiAliasing > 0 && !AntiAliasingSupported(pending.antiAliasing))
        --pending.antiAliasing;
    if (pending.antiAliasing != before)
        ShowAntiAliasing("/menus/ss_menus/choice/sur3:param");
}

// Moves the selection without touching the screen mode; ApplyVideo does that. In borderless mode
// the selection stays put and is only shown again.
void MngOptions::StepResolution(int32_t direction)
{
    if (displayModes.empty())
        return;
    if (pending.displayMode != kBorderless) {
        const int32_t n = int32_t(displayModes.size());
        // C++ keeps the sign of a negative remainder, hence the added n: from index 0 of 5,
        // stepping back gives -1, then 4. A direction of 0 or below steps back.
        selectedResolution = ((selectedResolution + (direction > 0 ? 1 : -1)) % n + n) % n;
        // Each size has its own list of rates, so the old index could lie beyond the end of the
        // new one.
        selectedRefresh = 0;
    }
    ShowResolution();
    ShowRefreshRate(true);
    if (pending.displayMode != kBorderless)
        ClampAntiAliasing();
}

// Uses selectedResolution unclamped, so it depends on RefreshDisplayModes, StepResolution and
// ResetVideoSelection keeping that index inside the list.
void MngOptions::StepRefreshRate(int32_t direction)
{
    if (displayModes.empty())
        return;
    const std::vector<int32_t>& rates = displayModes[size_t(selectedResolution)].rates;
    if (pending.displayMode != kBorderless && !rates.empty()) {
        const int32_t n = int32_t(rates.size());
        selectedRefresh = ((selectedRefresh + (direction > 0 ? 1 : -1)) % n + n) % n;
    }
    ShowRefreshRate(false);
}

// Cycles through levels 0 to 2 and skips the unsupported ones. With only 2X available, stepping up
// from 1 tries 2, rejects it and lands on 0. Three tries cover the whole cycle, and level 0 always
// passes.
void MngOptions::StepAntiAliasing(int32_t direction)
{
    int32_t level = pending.antiAliasing;
    for (int32_t tries = 0; tries < 3; ++tries) {
        level = ((level + (direction > 0 ? 1 : -1)) % 3 + 3) % 3;
        if (AntiAliasingSupported(level)) {
            pending.antiAliasing = level;
            break;
        }
    }
    ShowAntiAliasing(nullptr);
}

// Takes effect in the renderer immediately, unlike the other video choices, which wait in pending.
// Adding 3 before the remainder lets a step back from level 0 reach 2.
void MngOptions::StepDetail(int32_t direction)
{
    const int32_t level = ((gpRender ? gpRender->detailLevel : 0) + (direction > 0 ? 1 : -1) + 3) % 3;
    if (gpRender)
        gpRender->SetDetailLevel(uint32_t(level));
    ShowDetail();
}

// The other format may support fewer samples, so the pending anti-aliasing level has to be checked
// again after each toggle.
void MngOptions::ToggleHdrRendering()
{
    pending.hdrRendering = !pending.hdrRendering;
    ClampAntiAliasing();
}

// Drops the pending choices and points both indices back at the mode held in current. If the
// current rate is not listed for that size, the first rate is taken.
void MngOptions::ResetVideoSelection()
{
    pending = current;
    if (displayModes.empty()) {
        selectedResolution = selectedRefresh = 0;
        return;
    }
    for (size_t i = 0; i < displayModes.size(); ++i)
        if (displayModes[i].width == current.width && displayModes[i].height == current.height) {
            selectedResolution = int32_t(i);
            const auto& rates = displayModes[i].rates;
            const auto at = std::find(rates.begin(), rates.end(), current.refreshRate);
            selectedRefresh = at == rates.end() ? 0 : int32_t(at - rates.begin());
        }
}

// Puts a whole video state into effect and reports whether the renderer accepted the mode; without
// a renderer the answer is false. Display mode, vsync and HDR output are set before that result is
// known, so after a failure the caller has to apply a full state again.
bool MngOptions::ApplyVideoState(const VideoState& state)
{
    SetDisplayMode(state.displayMode);
    SetVSync(state.vsync);
    if (RenderDevice* device = OptDevice())
        device->SetHdrPaperWhite(state.hdrOutput, device->GetHdrSettings().paperWhite);
    return gpRender && gpRender->ApplyVideoMode(uint32_t(state.width), uint32_t(state.height),
                                                uint32_t(state.refreshRate), state.antiAliasing, state.hdrRendering);
}

// Sends the page to a label, except once after ApplyVideoWith: the flag suppresses a single label
// and is cleared in doing so.
void MngOptions::SendChoiceLabel(const char* label)
{
    if (appliedFromProjectPages) {
        appliedFromProjectPages = false;
        return;
    }
    if (movie)
        movie->GotoLabel(label, kOptChoice, true);
}

// Starts or stops the countdown of the confirmation in the GENERAL movie. The starting value of 10
// is written only when switching on, so switching off leaves the last number alone.
void MngOptions::SetGeneralTimeOut(bool on)
{
    if (FlashPlayer* general = OptGeneral()) {
        general->SetVariableInt("/:IsAvertTimeOut", on ? 1 : 0);
        if (on)
            general->SetVariableInt("/:avert_time_out", 10);
    }
}

// Tries the selected mode. On success the user must confirm it, and current deliberately still
// holds the previous state, since RevertVideo needs it. On failure the previous state is applied
// again and a notice is shown. ApplyVideoWith enters here too, with pending already filled in.
void MngOptions::ApplyVideo()
{
    if (displayModes.empty() || !movie)
        return;
    const DisplayModeEntry& entry = displayModes[size_t(selectedResolution)];
    VideoState wanted = pending;
    wanted.width = entry.width;
    wanted.height = entry.height;
    wanted.refreshRate = entry.rates.empty() ? current.refreshRate : entry.rates[size_t(selectedRefresh)];
    if (wanted.width == current.width && wanted.height == current.height &&
        wanted.refreshRate == current.refreshRate && wanted.displayMode == current.displayMode &&
        wanted.antiAliasing == current.antiAliasing && wanted.hdrRendering == current.hdrRendering &&
        wanted.vsync == current.vsync && wanted.hdrOutput == current.hdrOutput) {
        // Nothing differs from the state in effect, so there is no mode change and no question;
        // the page is told at once that applying is done.
        ResetVideoSelection();
        SendChoiceLabel("valid_apply");
        return;
    }
    if (ApplyVideoState(wanted)) {
        SetGeneralTimeOut(true);
        if (gpFlashPopup)
            gpFlashPopup->Open(1, 59656810, 0, nullptr, &applyCallback, nullptr, 0, nullptr, false, false,
                               FlashPopup::kWarning);
        return;
    }
    // The failed attempt may already have changed display mode, vsync or HDR output, so the
    // complete previous state is applied again.
    if (!ApplyVideoState(current)) {
        // No popup follows on this path, so no SendChoiceLabel call will use up the flag. Left
        // set, it would swallow the label of a later, unrelated apply.
        appliedFromProjectPages = false;
        LOG_ERROR("%s:%u >> Failed to apply the video settings (%ux%u@%uHz)\n", "system/mng_options.cpp",
                  unsigned(__LINE__), unsigned(wanted.width), unsigned(wanted.height), unsigned(wanted.refreshRate));
        return;
    }
    if (gpFlashPopup)
        gpFlashPopup->Open(0, 60656810, 0, nullptr, &revertedCallback, nullptr, 0, nullptr, true, false,
                           FlashPopup::kWarning);
}

// Applies a display mode, vsync and HDR output chosen outside the Flash page, together with the
// resolution and other values already pending. The flag keeps the result from moving the Flash
// page to another label.
void MngOptions::ApplyVideoWith(int32_t displayMode, bool vsync, bool hdrOutput)
{
    if (displayModes.empty() || !movie)
        return;
    pending.displayMode = displayMode;
    pending.vsync = vsync;
    pending.hdrOutput = hdrOutput;
    appliedFromProjectPages = true;
    ApplyVideo();
}

void MngOptions::RevertVideo()
{
    // The focus may never come (no window manager, the user elsewhere): the wait is bounded.
    const double start = Now();
    auto focused = [this] { return hooks.hasFocus ? hooks.hasFocus() : gKaSys.IsRunning(); };
    auto frame = [this] {
        if (hooks.pumpAndRender) {
            hooks.pumpAndRender();
            return;
        }
        gKaSys.PumpEvents();
        if (gpRender && gpRender->IsInstalled())
            gKaRender.RenderFrame(true);
    };
    // Frames keep running while waiting, since the focus change arrives through the event pump
    // inside frame(). After kRevertFocusWait seconds the loop gives up and the revert goes ahead
    // anyway.
    while (!focused() && Now() - start < kRevertFocusWait)
        frame();
    frame();
    ApplyVideoState(current);
}

void MngOptions::AfterVideoAnswer(bool accepted)
{
    SendChoiceLabel(accepted ? "valid_apply" : "open_system");
}

// Answer to the question whether to keep the new mode. The countdown is stopped first whatever the
// answer; 0 keeps and saves the mode, anything else goes back to the previous one.
void MngOptions::VideoApplyCallback::OnPopupAnswer(int32_t answer, void*, int32_t)
{
    MngOptions& m = *manager;
    m.SetGeneralTimeOut(false);
    m.ResetVideoSelection();
    if (answer == 0) {
        if (gpPlayerData && gpRender) {
            // Saves what the renderer actually runs with, not pending, which ResetVideoSelection
            // has just overwritten with the old state.
            gpPlayerData->SetVideoSize(gpRender->width, gpRender->height);
            // The limit at 0 matters because of the cast: -1 would otherwise be saved as
            // 4294967295.
            gpPlayerData->SetVideoAntiAliasing(uint32_t(std::max(gpRender->antialiasing, 0)));
            gpPlayerData->SetVideoHdr((gpRender->flags & GSRender::kFlagHdrRequested) != 0);
            gpPlayerData->SetVideoRefreshRate(uint32_t(std::max(gSysRefreshRate, 0)));
        }
        SaveSettings();
        m.AfterVideoAnswer(true);
        return;
    }
    m.RevertVideo();
    m.AfterVideoAnswer(false);
}

// Follows the notice that the mode could not be applied. ApplyVideo has already restored the old
// state, so only the selection and the page are left to bring back.
void MngOptions::VideoRevertedCallback::OnPopupAnswer(int32_t, void*, int32_t)
{
    manager->ResetVideoSelection();
    manager->AfterVideoAnswer(false);
}

// --- Language --------------------------------------------------------------------------

void MngOptions::SetLanguage(const char* code, bool synchronous)
{
    const int32_t index = GSDatabase::GetLanguageIndex(code ? code : "");
    // The asynchronous form only starts the switch and returns; Update then carries it through
    // over several frames. The synchronous form below runs every state before returning and starts
    // no fade.
    if (!synchronous) {
        BeginLanguageSwitch(index);
        return;
    }
    targetLanguage = index;
    languageTrace.clear();
    languageState = 1;
    languageTrace.push_back(1);
    OptLevelFlag(1, GSFlash::kInputLock, true);
    // Each state moves on within a bounded number of steps; the guard only keeps a fault of
    // one from hanging the caller.
    for (int32_t guard = 0; languageState != 0 && guard < 64; ++guard)
        StepLanguageSwitch(true);
}

// Locks the input, starts the fade and enters state 1. languageTrace records each state entered:
// 1, 5, 6, 7, 0 when the fonts can stay, or 1, 2, 3, 4, 5, 6, 7, 0 when they must be replaced.
void MngOptions::BeginLanguageSwitch(int32_t languageIndex)
{
    targetLanguage = languageIndex;
    languageTrace.clear();
    languageState = 1;
    languageTrace.push_back(1);
    OptLevelFlag(1, GSFlash::kInputLock, true);
    if (gpMngFade)
        gpMngFade->StartFade(MngFade::kFlagRunning | MngFade::kFlagBefore2D, kOptFadeSeconds, nullptr);
}

// Performs one state of the language switch. State 1 waits for the fade and chooses the path, 2 to
// 4 replace the fonts, 5 spreads the language, 6 resumes the movies and 7 waits for the fade
// before unlocking the input. A state that has to wait returns early and is run again on the next
// call.
void MngOptions::StepLanguageSwitch(bool synchronous)
{
    if (languageState == 0)
        return;
    const bool fading = !synchronous && gpMngFade && gpMngFade->IsFading();
    const int32_t before = languageState;
    switch (languageState) {
    case 1: {
        // The synchronous form cannot let a fade progress, so it does not wait for one.
        if (fading)
            return;
        const int32_t wanted = OptFontSet(targetLanguage);
        const int32_t currentSet = OptFontSet(gpFlash ? gpFlash->GetFontLanguage() : -1);
        // Fonts are replaced only if the new language needs a set that is not in use. Russian to
        // Portuguese stays in set 3 and goes straight to state 5, as does Japanese to French,
        // which needs none. French to Japanese takes the long way through state 2.
        if (wanted < 0 || wanted == currentSet) {
            if (gpFlash)
                gpFlash->SetLanguage(targetLanguage);
            languageState = 5;
        } else {
            languageState = 2;
        }
        // Asks the fade to stay opaque, so the screen remains covered while texts and fonts
        // change; state 6 starts the fade back in.
        if (!synchronous && gpMngFade)
            gpMngFade->flags |= MngFade::kFlagHoldOpaque;
        OptLevelFlag(0, GSFlash::kPause, true);
        OptLevelFlag(1, GSFlash::kPause, true);
        break;
    }
    case 2:
        if (gpFlash)
            gpFlash->UnbindFonts();
        languageState = 3;
        break;
    case 3: languageState = 4; break;
    case 4:
        if (gpFlash)
            gpFlash->SetLanguage(targetLanguage);
        languageState = 5;
        break;
    case 5: {
        // An index outside the table falls back to "us", so the steps below always work with a
        // known code.
        const char* code = targetLanguage >= 0 && targetLanguage <= 9 ? kOptLanguageCodes[targetLanguage] : "us";
        if (gpPlayerData)
            gpPlayerData->SetLanguage(code);
        if (gpDatabase)
            gpDatabase->SetLanguage(GSDatabase::GetLanguageIndex(code));
        SetPlayerLanguageCode(code, true);
        if (gpPlayerData)
            if (IPlayerData* career = gpPlayerData->Get())
                career->GetAchievements().ApplyHardcoreLevelRow();
        if (gpFlash)
            gpFlash->RefreshDatabaseStrings();
        if (gpFlash)
            gpFlash->RefreshMovieTexts();
        // These two come after the database has been given the new language, because both read
        // texts from it again.
        ReloadOnlineNames();
        RefreshFromPlayerData();
        if (FlashPlayer* general = OptGeneral())
            general->SetVariableStringRef("/:msg", OptMenus(57435810));
        // Outside the login the listeners (the online panel) learn of the new language.
        if (OptActiveMode() != kOptModeLogin && gpPlayerData) {
            gpPlayerData->SaveNow();
            gpPlayerData->Notify(0);
        }
        targetLanguage = -1;
        UNIMPLEMENTED_ONCE();
        languageState = 6;
        break;
    }
    case 6: {
        if (!synchronous && gpMngFade)
            gpMngFade->StartFade(MngFade::kFlagRunning | MngFade::kFlagBefore2D | MngFade::kFlagFadeIn,
                                 kOptFadeSeconds, nullptr);
        OptLevelFlag(0, GSFlash::kPause, false);
        OptLevelFlag(1, GSFlash::kPause, false);
        FlashSpriteRef choice;
        if (movie && movie->GetSprite(kOptChoice, choice)) {
            movie->SetVariableInt("/:NoRedirection", choice.Sprite() && choice.Sprite()->frame < 2 ? 1 : 0);
            movie->GotoLabel("param_end", kOptChoice, true);
        } else if (movie && !synchronous) {
            // The page is not there yet: wait for it (the synchronous form cannot wait).
            return;
        }
        languageState = 7;
        break;
    }
    case 7:
        // The input stays locked until the fade back in has ended, so no message from a key press
        // can start something during the transition.
        if (fading)
            return;
        OptLevelFlag(1, GSFlash::kInputLock, false);
        languageState = 0;
        break;
    default: languageState = 0; break;
    }
    if (languageState != before)
        languageTrace.push_back(languageState);
}

// --- Messages --------------------------------------------------------------------------

void MngOptions::MoveGauge(int32_t index, bool seat)
{
    movingGauge = index;
    // For a seat gauge during free ride or a mission, the camera changes to a cockpit view so that
    // the seat movement can be seen. A saved view of 0 or more means this has already happened;
    // saving again would replace the player's own view with the cockpit one.
    if (seat && savedCameraView < 0 && gpCamera &&
        (OptActiveMode() == kOptModeFreeRide || OptActiveMode() == kOptModeMission)) {
        savedCameraView = gpCamera->CycleView(gpCamera->viewIndex);
        const int32_t interior = gpCamera->FindFirstCockpitView();
        if (interior >= 0)
            gpCamera->SelectCycleView(interior);
    }
}

void MngOptions::MoveVolume(int32_t index)
{
    movingVolume = index;
}

// Dispatches on the four-letter code in words[0]. Gauge and volume codes come from tables and are
// tried first, the rest go through the switch. All work is done on the movie given to BindGauges,
// not on the player passed in, and without that movie every message is refused.
bool MngOptions::OnFlashMessage(const uint32_t* words, FlashPlayer* player)
{
    if (!words || !movie)
        return false;
    (void)player;
    LocalPlayerData* common = OptCommon();
    const uint32_t code = words[0];
    static const struct {
        uint32_t code;
        int32_t gauge;
    } kOptGaugeCodes[] = {{FlashCode("pads"), kOptPad},           {FlashCode("whli"), kOptLinearity},
                          {FlashCode("bars"), kOptBar},           {FlashCode("mous"), kOptMouse},
                          {FlashCode("quiv"), kOptQuiver},        {FlashCode("sepo"), kOptSeatPosition},
                          {FlashCode("sehe"), kOptSeatHeight},    {FlashCode("shca"), kOptShake},
                          {FlashCode("rabl"), kOptBlur},          {FlashCode("gams"), kOptGamma},
                          {FlashCode("vpvo"), kOptVoicesVolume},  {FlashCode("votr"), kOptVoicesThreshold},
                          {FlashCode("vpvi"), kOptVoicesInput}};
    for (const auto& row : kOptGaugeCodes)
        if (row.code == code) {
            movingGauge = -1;
            MoveGauge(row.gauge, row.gauge == kOptSeatPosition || row.gauge == kOptSeatHeight);
            return true;
        }
    for (int32_t i = 0; i < kVolumeCount; ++i)
        if (code == OptCode(kOptVolumeRows[i].code)) {
            MoveVolume(i);
            return true;
        }
    switch (code) {
    case FlashCode("noga"):
        // Returns to the view MoveGauge saved. This must be tested before movingGauge is cleared,
        // as that index is what tells a seat gauge from the others.
        if ((movingGauge == kOptSeatPosition || movingGauge == kOptSeatHeight) && savedCameraView >= 0 && gpCamera) {
            gpCamera->SelectCycleView(savedCameraView);
            savedCameraView = -1;
        }
        movingGauge = -1;
        movingVolume = -1;
        return true;
    case FlashCode("cose"):
    case FlashCode("evcl"):
    case FlashCode("lbcl"):
        movingGauge = -1;
        movingVolume = -1;
        return true;
    case FlashCode("chdh"):
    case FlashCode("voin"): return true;
    case FlashCode("auin"):
        // Opening the audio page copies volume and mute from the mixers into the gauges. Only
        // after that is audioPageActive set, which lets Update move the volume gauges.
        for (int32_t i = 0; volumes && i < kVolumeCount; ++i) {
            VolumeGauge& v = volumes[i];
            if (!v.bound)
                continue;
            v.SetValue(v.mixer->volume.load());
            v.muted = v.mixer->mute.load();
            movie->GotoLabel(v.muted ? "off" : "on", kOptVolumeRows[i].muteSprite, false);
        }
        audioPageActive = true;
        ShowSpeakers();
        return true;
    case FlashCode("chau"): {
        char speakers[64] = {};
        movie->GetVariableText("/:Speakers", speakers, sizeof speakers);
        // Unknown text leaves the speaker count unchanged. The spelling "5,1" is accepted as well
        // as "5.1".
        if (gpAudio) {
            if (strcasecmp(speakers, "stereo") == 0)
                gpAudio->outputSpeakers = 2;
            else if (strcasecmp(speakers, "5.1") == 0 || strcasecmp(speakers, "5,1") == 0)
                gpAudio->outputSpeakers = 5;
        }
        for (int32_t i = 0; volumes && i < kVolumeCount; ++i)
            if (volumes[i].bound) {
                // Leaving the audio page with its values kept: mute and volume go from the gauges
                // back to the mixers.
                volumes[i].mixer->mute.store(volumes[i].muted);
                volumes[i].mixer->volume.store(volumes[i].value);
            }
        audioPageActive = false;
        return true;
    }
    case FlashCode("mute"): {
        char which[64] = {};
        movie->GetVariableText("/:WhatGauge", which, sizeof which);
        // Finds the row by its variable name: "/:vol_Music" toggles row 4 and the sprite under
        // gauge_5. The flag flipped is the gauge's own; "chau" hands it to the mixer.
        for (int32_t i = 0; volumes && i < kVolumeCount; ++i)
            if (std::strcmp(which, kOptVolumeRows[i].variable) == 0) {
                volumes[i].muted = !volumes[i].muted;
                movie->GotoLabel(volumes[i].muted ? "off" : "on", kOptVolumeRows[i].muteSprite, false);
            }
        return false;
    }
    case FlashCode("neau"):
    case FlashCode("prau"):
        // With just two choices, next and previous come to the same thing: 1 - 0 is 1 and 1 - 1 is
        // 0.
        speakersChoice = 1 - speakersChoice;
        ShowSpeakers();
        return true;
    case FlashCode("nedh"):
    case FlashCode("prdh"):
        // Wraps through the four levels in both directions: a step back from 0 gives -1, then 3.
        // The gearbox and language steps below wrap in the same way over 2 and 5 entries.
        drivingHelp = ((drivingHelp + (code == FlashCode("nedh") ? 1 : -1)) % 4 + 4) % 4;
        ShowDrivingHelp(true);
        return true;
    case FlashCode("nege"):
    case FlashCode("prge"):
        gearboxChoice = (gearboxChoice + (code == FlashCode("nege") ? 1 : -1) + 2) % 2;
        ShowGearbox(true);
        return true;
    case FlashCode("nelg"):
    case FlashCode("prlg"):
        languageRow = ((languageRow + (code == FlashCode("nelg") ? 1 : -1)) % 5 + 5) % 5;
        ShowLanguage(true);
        return true;
    case FlashCode("usim"):
    case FlashCode("usme"):
        imperialUnits = !imperialUnits;
        ShowUnits(true);
        return true;
    case FlashCode("chla"):
        // The subtitles switch is stored here, before the switch begins, because state 5 refills
        // the movie from the player data and would otherwise show the old value.
        if (common)
            common->subtitles = movie->GetVariableInt("/:IsSubtitles") != 0;
        BeginLanguageSwitch(languageRow);
        return true;
    case FlashCode("diin"): ShowHudSwitches(); return true;
    case FlashCode("olin"):
        for (int32_t i = 0; i < kOnlineCount; ++i) {
            char path[64];
            std::snprintf(path, sizeof path, "menus/ss_menus/choice/sur%d/:sm_name", i + 1);
            movie->SetVariableStringRef(path, onlineNames[i]);
            std::snprintf(path, sizeof path, "/:OnlineOp_m_%d", i + 1);
            movie->SetVariableStringRef(path, onlineNames[i]);
            std::snprintf(path, sizeof path, "/:OnlineOp_f_%d", i + 1);
            movie->SetVariableInt(path, common && common->onlineOptions[i] ? 1 : 0);
        }
        return true;
    case FlashCode("chop"): StoreOptionValues(); return true;
    case FlashCode("bkop"):
        movie->SetVariableInt("/:NoRedirection", 0);
        audioPageActive = false;
        // Backing out: the saved settings replace the edits, then the seat and gamma previews made
        // by Update are undone from the same saved values.
        RefreshFromPlayerData();
        if (common) {
            if (gpCamera)
                gpCamera->SetSeatOffset(common->seatHeight, common->seatPosition);
            if (gpRender)
                gpRender->SetGammaFromBrightness(std::floor(10.0f * std::clamp(common->gamma, 0.0f, 1.0f)));
        }
        // detailAtOpening is filled in only when the system page is opened, so the level is
        // restored only if that has happened.
        if (videoPageInitialised && gpRender)
            gpRender->SetDetailLevel(uint32_t(std::clamp(detailAtOpening, 0, 2)));
        if (movingGauge == kOptGamma)
            movingGauge = -1;
        ResetVideoSelection();
        return true;
    case FlashCode("syin"): RefreshDisplayModes(); return false;
    case FlashCode("syap"): ApplyVideo(); return false;
    case FlashCode("ento"):
        // Treats the end of the confirmation like a refusal: stop the countdown, close the
        // question and go back to the previous mode. Here no answer arrives through the callback's
        // own path, so each step is made explicitly.
        SetGeneralTimeOut(false);
        if (gpFlashPopup)
            gpFlashPopup->Close();
        ResetVideoSelection();
        RevertVideo();
        AfterVideoAnswer(false);
        return false;
    case FlashCode("hdcl"): ToggleHdrRendering(); return false;
    case FlashCode("ners"): StepResolution(1); return false;
    case FlashCode("prrs"): StepResolution(-1); return false;
    case FlashCode("nefr"): StepRefreshRate(1); return false;
    case FlashCode("prfr"): StepRefreshRate(-1); return false;
    case FlashCode("neaa"): StepAntiAliasing(1); return false;
    case FlashCode("praa"): StepAntiAliasing(-1); return false;
    case FlashCode("nelo"): StepDetail(1); return false;
    case FlashCode("prlo"): StepDetail(-1); return false;
    case FlashCode("stde"):
    case FlashCode("stdv"):
        OnDataRequest(code == FlashCode("stdv"));
        return false;
    default: return false;
    }
}

// Both forms first need an active profile and otherwise show a notice. Without validate, an
// untouched request moves from state 0 to 2. With validate, a question is opened once the player
// data is loaded and the state is still 0; data that is not loaded gets a notice instead.
void MngOptions::OnDataRequest(bool validate)
{
    // What the request stands for is open: only its state and its questions are kept.
    if (GetProfileList().ActiveName().empty()) {
        if (gpFlashPopup)
            gpFlashPopup->Open(0, 54356810, 0, nullptr, nullptr, nullptr, 0, nullptr, true, false, FlashPopup::kWarning);
        return;
    }
    if (!validate) {
        if (dataRequestState == 0)
            dataRequestState = 2;
        return;
    }
    const bool loaded = gpPlayerData && gpPlayerData->GetLoadState() == GSPlayerData::kLoadDone;
    if (!gpFlashPopup)
        return;
    if (loaded && dataRequestState == 0) {
        const uint64_t text = gpPlayerData->IsOnlineAccount() ? 54246810 : 61356810;
        // Passing this as the listener brings the reply to MngOptions::OnPopupAnswer, which moves
        // the state to 1 on answer 0. The notices in this method pass no listener, so their
        // replies change nothing.
        gpFlashPopup->Open(1, text, 0, nullptr, this, nullptr, 1, nullptr, false, false, FlashPopup::kWarning);
    } else if (!loaded) {
        gpFlashPopup->Open(0, 62356810, 0, nullptr, nullptr, nullptr, 0, nullptr, true, false, FlashPopup::kWarning);
    }
}
