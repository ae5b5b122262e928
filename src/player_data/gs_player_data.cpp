/*
 * Holds the player's options and career for the running engine and moves them between the save
 * files and the systems that use them. The constructor fills the common data and publishes the
 * first instance as gpPlayerData; Init creates the PlayerSave and fills the hook tables, and
 * Release empties those tables and frees the save. LoadStartupProfile resets the options, enables
 * saving and activates the profile before it calls LoadCareer, which depends on all three. After
 * that, RequestSave marks or passes on save requests, and SaveGameManager, prepared at each frame
 * start, carries them out.
 */
#include "player_data/gs_player_data.h"

#include "config/gs_config.h"
#include "core/ka_store.h"
#include "core/logger.h"
#include "database/gs_database.h"
#include "filesystem/block_decipher.h"
#include "filesystem/gs_file.h"
#include "filesystem/mod_installer.h"
#include "input/input_config.h"
#include "krv_instance.h"
#include "online/gs_online.h"
#include "player_data/career_hooks.h"
#include "player_data/enciphered_block.h"
#include "physics/force_feedback_settings.h"
#include "player_data/local_player_data.h"
#include "player_data/player_label_settings.h"
#include "player_data/player_data_game_hooks.h"
#include "player_data/player_data_database_answers.h"
#include "player_data/player_data_input_answers.h"
#include "player_data/player_data_online_answers.h"
#include "player_data/player_data_render_answers.h"
#include "player_data/player_defaults.h"
#include "player_data/player_save.h"
#include "player_data/ruvane_settings.h"
#include "player_data/save_game_manager.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_key_map.h"
#include "player_data/user_profile.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/camera_views.h"
#include "render/gs_render.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace {

// Mode numbers as PlayerDataActiveMode gives them. They decide what becomes of a pending save: the
// login and video bumper modes drop it, and the living mode drops the first one outside the
// tutorial.
constexpr int32_t kPdModeLiving = 11;
constexpr int32_t kPdModeVideoBumper = 18;
constexpr int32_t kPdModeLogin = 24;
// The camera's look-flag bit that follows the head-tracking option.
constexpr uint8_t kHeadTrackingLookBit = 1u << 2;

// The label settings the player labels and the replay controls read. The label switches are
// both on and not stored; the units follow the profile's.
PlayerLabelSettings gPdLabelSettings;

// The profile's units to the labels and its wheel and force-feedback options to the rumble.
void PdPublishCommonSettings(const LocalPlayerData& common)
{
    // Only the value 1 means imperial; any other stored number gives the labels 0.
    gPdLabelSettings.units = common.imperialUnits == 1 ? PlayerLabelSettings::kUnitsImperial : 0;
    gPlayerForceFeedbackSettings.wheelPath = common.wheel;
    gPlayerForceFeedbackSettings.invert = common.forceFeedbackInvert;
}

// The control options a new profile starts with: the device configuration's sensitivity and
// seat position.
void PdDefaultControlOptions(LocalPlayerData& common)
{
    // Maps the configured number linearly: 1 gives 0.0, 4 gives 3 / 15 = 0.2 and 16 gives 1.0.
    // Nothing is clamped, so a default outside 1 to 16 ends up outside 0 to 1.
    common.padSensitivity = (float(gDefaultSensitivity) - 1.0f) / 15.0f;
    common.barSensitivity = 0.5f;
    common.mouseSensitivity = 0.5f;
    common.seatHeight = gDefaultSeatPosition[0];
    common.seatPosition = gDefaultSeatPosition[1];
}

int32_t PdActiveMode()
{
    return PlayerDataActiveMode();
}

// An unset hook counts as no tutorial running.
bool PdTutorialRunning()
{
    const auto& hooks = GetPlayerDataHooks();
    return hooks.tutorialRunning && hooks.tutorialRunning();
}

// Reads the whole file first and cuts it afterwards, so the limit bounds the result but not the
// memory used meanwhile. A file that cannot be opened gives the same empty vector as an empty
// file, and callers have to test for that.
std::vector<uint8_t> PdReadFile(const std::string& path, size_t limit)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() > limit)
        bytes.resize(limit);
    return bytes;
}

// The database's language index of a saved code (its first three characters; 0 for none).
int32_t PdLanguageIndex(const char* code)
{
    static const struct {
        const char* code;
        int32_t index;
    } kPdLanguages[] = {{"gb", 0}, {"us", 0}, {"fr", 1}, {"it", 2}, {"ge", 3}, {"sp", 4},
                        {"ja", 5}, {"ko", 6}, {"ch", 7}, {"ru", 8}, {"po", 9}};
    // Comparing three characters takes in the terminator of the two-letter codes: "fr" gives 1,
    // while "fra" matches no entry and falls through to 0, the index shared by "gb" and "us".
    for (const auto& language : kPdLanguages)
        if (std::strncmp(code, language.code, 3) == 0)
            return language.index;
    return 0;
}

void PdGamma(float gamma)
{
    if (gpRender)
        gpRender->SetGammaFromBrightness(float(int32_t(std::clamp(gamma, 0.0f, 1.0f) * 10.0f)));
}

// Reads the context's common data into the record: false when it holds no body of file id 52.
// A file that is there but holds no common data is ignored, as the game does, and named in
// the log: a damaged file otherwise left the player's options at their defaults unexplained.
bool PdReadCommon(const std::string& folder, LocalPlayerData& record)
{
    const std::string path = folder + "/" + SaveGameManager::kCommonFile;
    std::vector<uint8_t> bytes = PdReadFile(path, LocalPlayerData::kImageCapacity);
    // A missing file arrives here as an empty vector, so the size test turns it away before the
    // parser sees it.
    const bool read = bytes.size() >= 8 && ReadCommonDataFile(bytes.data(), uint32_t(bytes.size()), record);
    // The error_code form of exists does not throw. A missing file stays silent, since a profile
    // may have none; only a file that exists and fails to read is worth a warning.
    std::error_code missing;
    if (read)
        LOG_DEBUG("Read the common data of '%s'\n", path.c_str());
    else if (std::filesystem::exists(path, missing))
        LOG_WARN("Common data '%s' holds no common data (%u bytes); it is ignored\n", path.c_str(),
                 unsigned(bytes.size()));
    return read;
}

// Gives the career only once it reports ready, so the callers below treat a career that is still
// being set up like none at all.
IPlayerData* PdCareer()
{
    IPlayerData* career = gpPlayerData ? gpPlayerData->Get() : nullptr;
    return career && career->IsReady() ? career : nullptr;
}

// What the mod installer asks of the career: the language, the misc values, news and money.
void ConnectModInstaller(ModInstallerServices& services)
{
    // The lambdas capture nothing and look up gpPlayerData at each call, so they stay callable
    // after the service is gone. They then answer "us", not ready, no value, false or 0, and the
    // ones without a result do nothing.
    services.languageCode = [] { return std::string(gpPlayerData ? gpPlayerData->GetLanguageCode() : "us"); };
    services.careerReady = [] { return PdCareer() != nullptr; };
    services.careerGetValue = [](const char* key) -> std::optional<std::string> {
        IPlayerData* career = PdCareer();
        const char* value = career ? career->GetMisc().GetValue(key) : nullptr;
        // A null value becomes nullopt, so the installer can tell a key without a value from one
        // that holds an empty text.
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    services.careerSetValue = [](const char* key, const char* value) {
        IPlayerData* career = PdCareer();
        return career && career->GetMisc().SetValue(key, value);
    };
    services.addNews = [](const ModNewsItem& item) {
        IPlayerData* career = PdCareer();
        if (!career)
            return;
        NewsMessage message;
        message.heading = int32_t(item.word0);
        message.layout = int32_t(item.word1);
        message.date = item.date;
        // Copies as many bytes as the message's field has, so the item's title must be at least
        // that large; the same holds for the text below. The last byte is then forced to zero,
        // because a completely filled source field may carry no terminator.
        std::memcpy(message.title, item.title, sizeof message.title);
        message.title[sizeof message.title - 1] = '\0';
        std::memcpy(message.text, item.text, sizeof message.text);
        message.text[sizeof message.text - 1] = '\0';
        message.language = int32_t(item.language);
        career->GetMailbox().AddMessage(message);
    };
    services.getMoney = [] {
        IPlayerData* career = PdCareer();
        return career ? career->GetDriver().GetMoney() : 0;
    };
    services.setMoney = [](int32_t amount) {
        if (IPlayerData* career = PdCareer())
            career->GetDriver().SetMoney(amount);
    };
    services.requestSave = [](int32_t kind) {
        if (gpPlayerData)
            gpPlayerData->RequestSave(kind);
    };
}

} // namespace

PlayerDataGameHooks gPlayerDataGameHooks;
PlayerDataOptionsHooks gPlayerDataOptionsHooks;

// The table is built on the first call, so hooks can be set from another file's static
// initialisation without depending on the order of the two.
PlayerDataHooks& GetPlayerDataHooks()
{
    static PlayerDataHooks hooks;
    return hooks;
}

// A set hook wins over the engine. With neither, -1 is returned, which equals none of the mode
// numbers tested here, so it holds back no save.
int32_t PlayerDataActiveMode()
{
    const auto& hooks = GetPlayerDataHooks();
    if (hooks.activeMode)
        return hooks.activeMode();
    return gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1;
}

bool PlayerDataEngineExiting()
{
    const auto& hooks = GetPlayerDataHooks();
    if (hooks.exiting)
        return hooks.exiting();
    return gpEngineInstance && gpEngineInstance->IsExitRequested();
}

PlayerDataScreenHooks& GetPlayerDataScreenHooks()
{
    static PlayerDataScreenHooks hooks;
    return hooks;
}

// The record is cleared and given its defaults before the instance is published, so whoever
// reaches it through gpPlayerData finds usable options.
GSPlayerData::GSPlayerData() : common(std::make_unique<LocalPlayerData>())
{
    common->Clear();
    {
        MutexGuard guard(PlayerDataLock());
        common->SetDefaults();
    }
    // Only the first instance becomes the global one. The mode loop callbacks further down compare
    // against this pointer, so a second instance ignores them.
    if (!gpPlayerData) {
        gpPlayerData = this;
        InstallPlayerDataDatabaseAnswers();
    }
    if (!gpPlayerLabelSettings)
        gpPlayerLabelSettings = &gPdLabelSettings;
    PdPublishCommonSettings(*common);
    ReapplyPlayerKeyMap();
}

// Release runs while gpPlayerData still points here, so the hooks that look it up are emptied
// before it becomes null. The globals are cleared only if they still refer to this instance and to
// the label settings above; an instance that was never published leaves them alone.
GSPlayerData::~GSPlayerData()
{
    Release();
    if (gpPlayerData == this) {
        RemovePlayerDataDatabaseAnswers();
        gpPlayerData = nullptr;
        if (gpPlayerLabelSettings == &gPdLabelSettings)
            gpPlayerLabelSettings = nullptr;
    }
}

bool GSPlayerData::Init(EngineInstance* engineInstance)
{
    // A repeated call changes nothing and reports success until Release has cleared the flag.
    if (stateFlags & kFlagInstalled)
        return true;
    instance = engineInstance;
    // The save requests count from the service's start.
    SaveGameManager::Init();
    save = std::make_unique<PlayerSave>();
    // Release returns at once without this flag, so it is set as soon as there is a save to take
    // down.
    stateFlags |= kFlagInstalled;
    save->Activate();
    // Hands out a raw pointer to this object; Release takes it back, which has to happen before
    // the object is destroyed.
    AddModeLoopFollower(this);
    InstallPlayerDataRenderAnswers();
    InstallPlayerDataInputAnswers();
    InstallPlayerDataOnlineAnswers();
    CareerProgressHooks& hooks = GetCareerProgressHooks();
    hooks.evaluateAchievements = [](uint32_t mask) {
        if (gpPlayerData && gpPlayerData->Get())
            gpPlayerData->Get()->GetAchievements().Evaluate(mask);
    };
    hooks.achievementLevel = []() -> int32_t {
        return gpPlayerData && gpPlayerData->Get() ? int32_t(gpPlayerData->Get()->GetAchievements().ComputeLevel()) : 0;
    };
    // Area 1 is answered from roadAreaB and every other number from roadAreaA. Without a career
    // both are closed.
    hooks.roadAreaOpen = [](int32_t area) {
        if (!gpPlayerData || !gpPlayerData->Get())
            return false;
        const AchievementsData& achievements = gpPlayerData->Get()->GetAchievements();
        return area == 1 ? achievements.roadAreaB : achievements.roadAreaA;
    };
    // The statistics pages count in the profile's units.
    hooks.imperialUnits = [] { return gpPlayerData && gpPlayerData->GetCommonData().imperialUnits == 1; };
    AchievementPlayerDataHooks& achievementHooks = GetAchievementPlayerDataHooks();
    achievementHooks.setHelpSystem = [](bool on) {
        if (gpPlayerData)
            gpPlayerData->SetHelpSystem(on);
    };
    // The bonus house goes into the current career's garage.
    achievementHooks.ownsHouse = [](uint64_t house) {
        return gpPlayerData && gpPlayerData->Get() && gpPlayerData->Get()->GetGarage().OwnsHouse(house);
    };
    achievementHooks.addHouse = [](uint64_t house) {
        if (gpPlayerData && gpPlayerData->Get())
            gpPlayerData->Get()->GetGarage().AssignHouse(house);
    };
    ConnectModInstaller(GetXmlInstaller().Services());
    PdDefaultControlOptions(*common);
    if (gpRender) {
        common->videoWidth = gpRender->width;
        common->videoHeight = gpRender->height;
        // Limited to 0 to 2, the same range that SetDetailLevel demands.
        common->detailLevel = uint32_t(std::clamp(gpRender->detailLevel, 0, 2));
    }
    if (gpConfig) {
        // A negative setting is raised to 0 before the cast, since -1 would otherwise become
        // 4294967295.
        common->antiAliasing = uint32_t(std::max(gpConfig->antialiasing, 0));
        common->hdrOutput = gpConfig->GetDisplayFlag(kDisplayHdri);
    }
    // Writes into the save's driver and publishes it as gpPlayerDriver, so it has to come after
    // the save was created.
    RefreshDriverIdentity();
    // The language is taken from the configuration when it is first asked for, after the
    // configuration files were read.
    return true;
}

void GSPlayerData::Update(float, float delta)
{
    if (IPlayerData* career = Get())
        career->Update(delta);
}

void GSPlayerData::Release()
{
    if (!(stateFlags & kFlagInstalled))
        return;
    save->Deactivate();
    // The driver is a part of the save, so the global pointer must go before the reset below frees
    // it. A pointer to some other driver is left as it is.
    if (gpPlayerDriver == &save->GetDriver())
        gpPlayerDriver = nullptr;
    save.reset();
    stateFlags &= uint8_t(~kFlagInstalled);
    // The hook tables outlive this object. Emptying the entries lets their users see an unset hook
    // instead of calling into a service that has no career.
    CareerProgressHooks& hooks = GetCareerProgressHooks();
    hooks.evaluateAchievements = nullptr;
    hooks.achievementLevel = nullptr;
    hooks.roadAreaOpen = nullptr;
    hooks.imperialUnits = nullptr;
    AchievementPlayerDataHooks& achievementHooks = GetAchievementPlayerDataHooks();
    achievementHooks.setHelpSystem = nullptr;
    achievementHooks.ownsHouse = nullptr;
    achievementHooks.addHouse = nullptr;
    RemovePlayerDataRenderAnswers();
    RemovePlayerDataInputAnswers();
    RemovePlayerDataOnlineAnswers();
    RemoveModeLoopFollower(this);
}

// This callback and the three after it act only for the published instance, because they lead to
// gpPlayerData and to save state that is shared by the whole program.
void GSPlayerData::StartupProfileNamed(const char* name)
{
    if (gpPlayerData == this)
        LoadStartupProfile(name);
}

// Kind 3 requests no save of its own: it carries out or drops what an earlier kind 2 left pending.
void GSPlayerData::ModeEnded()
{
    if (gpPlayerData == this)
        RequestSave(3);
}

void GSPlayerData::ModeLoopEnded()
{
    if (gpPlayerData == this)
        SaveBeforeExit();
}

void GSPlayerData::FrameStarting()
{
    if (gpPlayerData == this)
        SaveGameManager::Prepare();
}

// Empties the career but keeps the PlayerSave object, which lives until Release. The common data,
// and with it the player's options, is not touched.
void GSPlayerData::OnStop()
{
    if (save)
        save->ResetAll();
    MutexGuard guard(PlayerDataLock());
    ResetArrest();
}

// Takes no lock itself: OnStop, StartNewCareer and ResetCommonData each hold PlayerDataLock around
// the call.
void GSPlayerData::ResetArrest()
{
    lastArrestTime = -1.0f;
    arrestCompanion = 1;
}

// Null before Init and after Release. The service keeps ownership, so a caller must not hold the
// pointer across a Release.
IPlayerData* GSPlayerData::Get() const
{
    return save.get();
}

// A placed slot takes precedence over the garage, even when the placed pointer is null. Otherwise
// there is no slot while nextCarId is 0 or when the driver's index lies outside the garage. The
// slot returned is not checked for a car, so it can be an empty one.
GarageSlot* GSPlayerData::GetCurrentCarSlot() const
{
    if (slotPlaced)
        return placedSlot;
    if (!save || save->nextCarId == 0)
        return nullptr;
    const uint16_t index = save->GetDriver().currentCar;
    return index < Garage::kAllSlots ? &save->GetGarage().slots[index] : nullptr;
}

// Before Init and after Release the service's own section stands in, so callers always get a valid
// reference. Init does not copy that section into the save, so a reference taken earlier no longer
// names the section in use.
AvatarSection& GSPlayerData::GetAvatarSection()
{
    return save ? save->GetAvatarSection() : ownSection;
}

const AvatarConfiguration& GSPlayerData::GetAvatarConfiguration() const
{
    return save ? save->GetAvatarSection().configuration : ownSection.configuration;
}

AvatarConfiguration& GSPlayerData::GetAvatarConfiguration()
{
    return GetAvatarSection().configuration;
}

// An empty code means that no language was chosen yet. The call then asks the hook, or without a
// hook the configuration, with "us" as the last resort, and derives the units from the answer.
// ResetCommonData empties the code to bring this about again.
const char* GSPlayerData::GetLanguageCode()
{
    if (common->languageCode[0] == '\0') {
        const auto& hooks = GetPlayerDataHooks();
        const char* language = hooks.configLanguage ? hooks.configLanguage() : (gpConfig ? gpConfig->language : "us");
        // strncpy writes no terminator when the source has 15 characters or more, hence the
        // explicit zero in the last place.
        std::strncpy(common->languageCode, language ? language : "us", 15);
        common->languageCode[15] = '\0';
        UpdateUnitsFromLanguage();
    }
    SetPlayerLanguageCode(common->languageCode, gPlayerLanguage.flag);
    return common->languageCode;
}

// A null code empties the stored one, so the next GetLanguageCode takes the configured language
// again.
void GSPlayerData::SetLanguage(const char* code)
{
    std::strncpy(common->languageCode, code ? code : "", 15);
    common->languageCode[15] = '\0';
    SetPlayerLanguageCode(common->languageCode, gPlayerLanguage.flag);
    // During login a change of language leaves the units as they are; in the other modes it
    // overrides a choice of units made by hand.
    if (PdActiveMode() != kPdModeLogin)
        UpdateUnitsFromLanguage();
}

void GSPlayerData::UpdateUnitsFromLanguage()
{
    // Two characters are compared here, so "usa" counts as imperial too. Any other code, "gb"
    // included, gives metric units.
    SetImperialUnits(std::strncmp(common->languageCode, "us", 2) == 0);
}

void GSPlayerData::SetImperialUnits(bool imperial)
{
    common->imperialUnits = imperial ? 1 : 0;
    gPdLabelSettings.units = imperial ? PlayerLabelSettings::kUnitsImperial : 0;
    // The screen's value runs the other way round from the stored one: 1 for metric, 0 for
    // imperial.
    if (const auto& set = GetPlayerDataScreenHooks().setLevelValue)
        set("/:state_Metric", imperial ? 0 : 1);
    // Called last, so that a listener which reads the units back finds the new ones.
    if (gPlayerDataGameHooks.speedUnitChanged)
        gPlayerDataGameHooks.speedUnitChanged();
}

void GSPlayerData::SetHelpSystem(bool on)
{
    common->helpSystem = on;
    if (const auto& set = GetPlayerDataScreenHooks().setLevelValue)
        set("/:IsHelpSystem", on ? 1 : 0);
}

// Goes by the state of the temporary slot alone; whether the driver's current car is that slot is
// not asked.
bool GSPlayerData::IsRentalCarActive() const
{
    return save && save->GetGarage().slots[Garage::kTemporarySlot].state == Garage::kStateRental;
}

// The stored state counts only while the career is ready. Until then the answer is kLoadNothing,
// even after a failed load.
int32_t GSPlayerData::GetLoadState() const
{
    return save && save->IsReady() ? loadState : kLoadNothing;
}

// Kind 2 only marks a save as pending, kind 3 carries out or drops that mark, and kind 1 requests
// a save at once in whatever mode. Returns 1 when the request was taken and 0 when it was refused,
// dropped or of an unknown kind. Without both the saving flag and gPlayerDataReady every kind is
// refused.
int32_t GSPlayerData::RequestSave(int32_t kind)
{
    if (!(stateFlags & kFlagSavingEnabled) || !gPlayerDataReady)
        return 0;
    switch (kind) {
    case 2:
        pendingSave = 2;
        return 1;
    case 3: {
        if (pendingSave != 2)
            return 0;
        const int32_t mode = PdActiveMode();
        // The mark is discarded here and not kept for the next mode, so a later kind 3 finds
        // nothing until a new kind 2 arrives.
        if (mode == kPdModeLogin || mode == kPdModeVideoBumper) {
            pendingSave = 0;
            return 0;
        }
        // Swallows one save in the living mode. Kind 2 then kind 3 in mode 11 sets the flag and
        // returns 0; the same pair a second time reaches SaveNow and returns 1. While the tutorial
        // runs, the save goes through and the flag stays unset.
        if (mode == kPdModeLiving && !(stateFlags & kFlagHomeFlushConsumed) && !PdTutorialRunning()) {
            stateFlags |= kFlagHomeFlushConsumed;
            pendingSave = 0;
            return 0;
        }
        SaveNow();
        return 1;
    }
    case 1:
        SaveNow();
        return 1;
    default:
        return 0;
    }
}

// Tells whether a kind 3 request would lead to a save now, without using up the mark or the living
// mode's flag. The mode tests repeat those of RequestSave and have to change together with them.
bool GSPlayerData::IsSavePending() const
{
    if (!(stateFlags & kFlagSavingEnabled))
        return false;
    const int32_t mode = PdActiveMode();
    if (mode == kPdModeLogin || mode == kPdModeVideoBumper)
        return false;
    if (mode == kPdModeLiving && !(stateFlags & kFlagHomeFlushConsumed) && !PdTutorialRunning())
        return false;
    return pendingSave == 2;
}

// Shows the waiting notice and leaves a request with SaveGameManager; nothing is written during
// this call. Clearing the mark keeps the next end of a mode from requesting the same save again.
void GSPlayerData::SaveNow()
{
    if (const auto& waiting = GetPlayerDataScreenHooks().openSaveWaiting)
        waiting(kSaveWaitingText, 3.0f);
    SaveGameManager::RequestOne();
    pendingSave = 0;
}

void GSPlayerData::SaveBeforeExit()
{
    // What a drive adds (its kilometres, its time, the roads it found) is no pending save, and a
    // save requested after the last mode would wait for frames that no longer come; the release
    // that follows saves nothing, the engine being on its way out by then.
    if (!(stateFlags & kFlagSavingEnabled) || !gPlayerDataReady || !save)
        return;
    // Does not look at pendingSave: the request is made in any case and written out by the call
    // below, with no frame in between.
    SaveGameManager::RequestOne();
    pendingSave = 0;
    SaveGameManager::WriteBeforeExit();
}

// Copying a record into common informs no other system, so this hands the loaded values on.
// LoadCareer and ReadProfileCommonData call it right after such a copy. Steering, gearbox and
// mouse options are left out, as they need a car and go through ApplyControlOptions.
void GSPlayerData::ApplyCommonData()
{
    SetPlayerLanguageCode(common->languageCode, gPlayerLanguage.flag);
    if (CurrentCameraViews()) {
        CurrentCameraViews()->SelectCycleView(common->cameraViewId);
        LOG_DEBUG("Common data: language '%.3s', camera view %d at cycle position %u\n", common->languageCode,
                  int(common->cameraViewId), unsigned(CurrentCameraViews()->viewIndex));
    }
    // The saved key map when it holds a binding, else the devices' own, on player 0's actions.
    GetPlayerKeyMap() = common->keyMap;
    ReapplyPlayerKeyMap();
    PdPublishCommonSettings(*common);
    // A profile saved in another language switches the interface to it at once.
    if (gPlayerDataOptionsHooks.switchLanguage && gpDatabase &&
        PdLanguageIndex(common->languageCode) != gpDatabase->languageIndex)
        gPlayerDataOptionsHooks.switchLanguage(common->languageCode);
    PdGamma(common->gamma);
    // The limit is applied to the unsigned number before the cast, so even 4294967295 from a file
    // becomes 2 and not -1.
    if (gpRender)
        gpRender->detailLevel = int32_t(std::min<uint32_t>(common->detailLevel, 2));
}

// Tries the save contexts in the order they are listed and stops at the first career that reads.
// Options are applied from each context tried, so they can come from one whose career then fails.
// Without the saving flag or a save it returns false and leaves loadState alone.
bool GSPlayerData::LoadCareer()
{
    if (!(stateFlags & kFlagSavingEnabled) || !save)
        return false;
    // Without a configured key there is only one drawn for this run, which cannot decipher a file
    // from an earlier run.
    if (!SaveKeyConfigured()) {
        loadState = kLoadFailed;
        return false;
    }
    const std::vector<SaveContextCandidate> candidates = EnumerateContexts(0);
    if (candidates.empty()) {
        loadState = kLoadFailed;
        return false;
    }
    // A career read that fails may already have changed the counter, so this value is put back
    // after it.
    const uint32_t heldCounter = GetSaveCounters().save;
    bool loaded = false;
    for (size_t i = 0; i < candidates.size() && !loaded; ++i) {
        const SaveContextCandidate& candidate = candidates[i];
        const std::string folder = SaveContextFolder(0, candidate.name.c_str());
        // Reads into a copy, so a file that does not read leaves the current options untouched.
        LocalPlayerData record = *common;
        if (PdReadCommon(folder, record)) {
            *common = record;
            ApplyCommonData();
        }
        // Such a context has options but no career, and it ends the search: the contexts after it
        // are not tried.
        if (candidate.commonOnly)
            break;
        readBuffer = PdReadFile(folder + "/" + SaveGameManager::kCareerFile, kReadBufferSize);
        if (readBuffer.empty())
            continue;
        const uint32_t length = uint32_t(readBuffer.size());
        const XteaKey key = CurrentSaveBlockKey();
        // Deciphers in place and in whole blocks of eight bytes only: of 1003 bytes the first 1000
        // are deciphered and the last 3 stay as they were read. Read still receives the full
        // length.
        XteaDecipherBlocks(readBuffer.data(), length / 8 * 8, key);
        // Clears what a previous candidate may have filled in before it failed, so that two
        // careers cannot mix.
        save->Reset();
        if (save->Read(readBuffer.data(), length, *common)) {
            std::strncpy(GetSaveCounters().contextName, candidate.name.c_str(), 127);
            // An old file's password served its check; it is kept no longer.
            std::memset(common->password, 0, sizeof common->password);
            loaded = true;
        } else {
            GetSaveCounters().save = heldCounter;
            // Warns only when another career will be tried. If the last one fails, the false
            // result lets LoadStartupProfile report it.
            if (i + 1 < candidates.size() && !candidates[i + 1].commonOnly)
                LOG_WARN("Save context '%s' does not load; trying '%s'\n", candidate.name.c_str(),
                         candidates[i + 1].name.c_str());
        }
    }
    // clear alone keeps the allocation; shrink_to_fit asks for the memory to be given back, as the
    // buffer is needed only while loading.
    readBuffer.clear();
    readBuffer.shrink_to_fit();
    if (!loaded) {
        // Leaves an empty career behind instead of the remains of the last failed read.
        save->Reset();
        loadState = kLoadFailed;
        return false;
    }
    loadState = kLoadDone;
    // The mod packs the loaded career names are mounted again.
    if (gpFile)
        gpFile->EnumerateContext(0);
    save->GetGarage().Validate();
    SavedMisc& misc = save->GetMisc();
    const char* version = misc.GetValue("Version");
    // A career with no version or with version 1 loses its split times once. The value "2" stored
    // below goes out with the next save, so later loads keep them.
    if (!version || std::strcmp(version, "1") == 0)
        save->GetRanking().ClearAllSplits(misc);
    misc.SetValue("Version", "2");
    return true;
}

// Reads another profile's options by making it the active one for a moment. The active profile and
// the save counter are global, so both are noted first and put back on success and failure alike;
// an early return added in between would leave the wrong profile active.
bool GSPlayerData::ReadProfileCommonData(uint64_t profileKey, LocalPlayerData* target)
{
    ProfileList& profiles = GetProfileList();
    const uint64_t active = profiles.ActiveKey();
    const uint32_t counter = GetSaveCounters().save;
    profiles.SetActive(profileKey);
    GetSaveCounters().save = 0;
    bool read = false;
    char context[128];
    if (EnumerateContext(profileKey, context)) {
        LocalPlayerData record = target ? *target : *common;
        read = PdReadCommon(SaveContextFolder(profileKey, context), record);
        // A caller's record is only filled in. Options read into the service's own record are also
        // applied at once, which changes the running game.
        if (read && target) {
            *target = record;
        } else if (read) {
            *common = record;
            ApplyCommonData();
        }
    }
    GetSaveCounters().save = counter;
    profiles.SetActive(active);
    return read;
}

void GSPlayerData::StartNewCareer(bool withStartData)
{
    {
        // The lock covers just the arrest values and is released before the new game is set up.
        MutexGuard guard(PlayerDataLock());
        ResetArrest();
    }
    if (save)
        save->NewGame(withStartData);
    // The new career starts in the configured car (the install's step found no database yet,
    // and the new game emptied the garage since).
    ApplyConfiguredStartCar(true);
    PdGamma(common->gamma);
}

// Without defaults the options stay as they are: the arrest values are reset and the settings
// published again. The full flag has an effect only together with defaults, where it adds the
// control options and takes the language from the configuration anew.
void GSPlayerData::ResetCommonData(bool full, bool defaults)
{
    MutexGuard guard(PlayerDataLock());
    if (defaults)
        common->SetDefaults();
    ResetArrest();
    if (full && defaults) {
        // Has to follow SetDefaults, since it replaces some of the values set there.
        PdDefaultControlOptions(*common);
        common->languageCode[0] = '\0';
        GetLanguageCode();
        UpdateUnitsFromLanguage();
    }
    if (defaults) {
        GetPlayerKeyMap() = common->keyMap;
        ReapplyPlayerKeyMap();
    }
    PdPublishCommonSettings(*common);
}

// Finds the car by its serial and not by its model, so two cars of one model stay apart. If no
// valid slot has that serial, slot 0 becomes the current one. A null car or one in state 1 changes
// nothing.
void GSPlayerData::SetCurrentCar(const CarDesc* car)
{
    if (!car || !save || car->state == 1)
        return;
    Garage& garage = save->GetGarage();
    uint16_t found = 0;
    for (uint16_t s = 0; s < Garage::kAllSlots; ++s)
        if (garage.slots[s].IsValid() && garage.slots[s].serial == car->serial) {
            found = s;
            break;
        }
    save->GetDriver().currentCar = found;
    save->GetDriver().Notify(1);
}

void GSPlayerData::FillDrivingOptions(VehicleDrivingOptions& options, bool bike) const
{
    options.automatic = common->gearboxMode;
    options.steeringWheel = common->wheel;
    options.hPattern = common->hShifter;
    // The option is stored the other way round: the pedal is in use when the automatic clutch is
    // off.
    options.clutchPedal = !common->autoClutch;
    // Bikes have a sensitivity of their own. The linearity below counts only with a steering
    // wheel; otherwise it is handed over as 0.
    options.steerSensitivity = bike ? common->barSensitivity : common->padSensitivity;
    options.steerLinearity = common->wheel ? common->linearity : 0.0f;
    options.serviceValue = common->quiverSensitivity;
    options.helpLevel = common->drivingAidLevel;
}

void GSPlayerData::ApplyControlOptions()
{
    PhysicsVehicle* vehicle = nullptr;
    int32_t carId = -1;
    // Without a player car nothing is applied, the camera's mouse options included, so this must
    // be called again once a car is there.
    if (!gPlayerDataGameHooks.playerCar || !gPlayerDataGameHooks.playerCar(&vehicle, &carId) || !vehicle)
        return;
    const auto& hooks = GetCareerHooks();
    // The sign is tested before the cast: the initial -1 would otherwise be asked for as car
    // 4294967295.
    const bool bike = carId >= 0 && hooks.isBike && hooks.isBike(uint32_t(carId));
    VehicleDrivingOptions options{};
    FillDrivingOptions(options, bike);
    vehicle->ApplyDrivingOptions(options);
    if (CurrentCameraViews()) {
        CurrentCameraViews()->mouseSensitivity = common->mouseSensitivity;
        // Both options are written in either direction, so switching one off clears a bit that an
        // earlier call had set.
        if (common->mouseInvert)
            CurrentCameraViews()->requestFlags |= CameraViews::kInvertMousePitch;
        else
            CurrentCameraViews()->requestFlags &= uint8_t(~CameraViews::kInvertMousePitch);
        if (common->headTracking)
            CurrentCameraViews()->lookFlags |= kHeadTrackingLookBit;
        else
            CurrentCameraViews()->lookFlags &= uint8_t(~kHeadTrackingLookBit);
    }
    LOG_DEBUG("Control options: gearbox %d, steering %.2f, aid %d, mouse %.2f, invert %d, head tracking %d\n",
              int(options.automatic), double(options.steerSensitivity), int(options.helpLevel),
              double(common->mouseSensitivity), int(common->mouseInvert), int(common->headTracking));
}

void GSPlayerData::ApplyKeyBindings()
{
    MutexGuard guard(PlayerDataLock());
    ReapplyPlayerKeyMap();
}

uint32_t GSPlayerData::WriteCommonData(void* buffer, uint32_t capacity, LocalPlayerData* record)
{
    // Bindings changed during play live in the active key map, so they are fetched into the record
    // before it is written. A record passed by the caller is written as it stands.
    if (!record)
        common->keyMap = GetPlayerKeyMap();
    // The leading :: reaches the free function, which this method's own name hides.
    return ::WriteCommonData(buffer, capacity, record ? *record : *common);
}

uint32_t GSPlayerData::WritePlayerSave(uint8_t* buffer, uint32_t capacity)
{
    return save ? save->Write(buffer, capacity, *common) : 0;
}

// This and the other video setters below only store what goes into the common data; none of them
// changes the display.
void GSPlayerData::SetVideoSize(uint32_t width, uint32_t height)
{
    common->videoWidth = width;
    common->videoHeight = height;
}

void GSPlayerData::SetVideoRefreshRate(uint32_t hz)
{
    common->refreshRate = hz;
}

void GSPlayerData::SetVideoAntiAliasing(uint32_t level)
{
    common->antiAliasing = level;
}

uint32_t GSPlayerData::GetVideoAntiAliasing() const
{
    return common->antiAliasing;
}

void GSPlayerData::SetVideoHdr(bool on)
{
    common->hdrOutput = on;
}

bool GSPlayerData::GetVideoHdr() const
{
    return common->hdrOutput;
}

void GSPlayerData::SetDetailLevel(int32_t level)
{
    ASSERT(level >= 0 && level <= 2);
    common->detailLevel = uint32_t(level);
}

void GSPlayerData::RefreshDriverIdentity()
{
    if (!save)
        return;
    Driver& driver = save->GetDriver();
    const char* nickname = gpOnline ? gpOnline->GetPlayerName() : "";
    // Zeroing the whole field and copying at most kNameSize - 1 characters keeps the name
    // terminated and leaves nothing of a longer old name behind it.
    std::memset(driver.name, 0, sizeof driver.name);
    std::strncpy(driver.name, nickname ? nickname : "", Driver::kNameSize - 1);
    driver.Notify(0);
    gpPlayerDriver = &driver;
    ApplyConfiguredStartCar(false);
}

// Puts the configured car into the first occupied slot, or into slot 0 when the garage is empty,
// and makes that slot current. Returns false and changes nothing without a save, a database or a
// configured name, or when the database does not find the car.
bool GSPlayerData::ApplyConfiguredStartCar(bool newCareer)
{
    if (!save || !gpDatabase || !gpConfig || gpConfig->defaultCarConfig[0].empty())
        return false;
    const std::string* names = gpConfig->defaultCarConfig;
    const int64_t carId = gpDatabase->FindVehicleByNames(names[0].c_str(), names[1].c_str(), names[2].c_str());
    if (carId <= 0)
        return false;
    Garage& garage = save->GetGarage();
    Driver& driver = save->GetDriver();
    // The loop below relies on the count to skip an empty garage, so it is brought up to date
    // first.
    garage.RefreshCount();
    uint16_t current = 0;
    for (uint32_t i = 0; i < Garage::kSlots && garage.GetCount() > 0; ++i)
        if (garage.slots[i].IsValid()) {
            current = uint16_t(i);
            break;
        }
    driver.currentCar = current;
    GarageSlot& slot = garage.slots[current];
    // A slot that holds a car gets the new model in place, and nextCarId does not move. Outside a
    // new career an empty slot takes this path too and no car is created.
    if (slot.IsValid() || !newCareer) {
        slot.SetCarId(uint32_t(carId));
    } else {
        // A new career's garage may be empty, and a car description that holds no car is no
        // car: the configured car is placed there as the career's first car.
        slot.Assign(uint32_t(carId), -1, -1, -1, save->nextCarId++);
        // The count from above predates the new car, so it is taken again before the garage's
        // listeners are told. The placing has also moved nextCarId on, and GetCurrentCarSlot gives
        // no garage slot while that is 0.
        garage.RefreshCount();
        garage.Notify(0);
    }
    LOG_INFO("Start car %lld (%s %s%s%s) from the configuration\n", static_cast<long long>(carId), names[0].c_str(),
             names[1].c_str(), names[2].empty() ? "" : " ", names[2].c_str());
    return true;
}

// Returns false both when no hook is set and when the hook reports that it could not dress the
// driver.
bool GSPlayerData::ApplyAvatarToPlayerDriver()
{
    const AvatarConfiguration& configuration = GetAvatarConfiguration();
    if (!gPlayerDataGameHooks.dressPlayerDriver || !gPlayerDataGameHooks.dressPlayerDriver(configuration))
        return false;
    LOG_DEBUG("Player driver dressed in the career's avatar (style %d)\n", int(configuration.style));
    return true;
}

bool LoadStartupProfile(const char* name)
{
    ProfileList& profiles = GetProfileList();
    const uint64_t key = ProfileList::KeyOf(name);
    // An unknown name is turned away before anything is reset, so the present profile and its
    // options stay in force.
    if (profiles.IndexOfKey(key) < 0) {
        LOG_WARN("Profile '%s' does not exist; available profiles:\n", name);
        for (const std::string& existing : profiles.Names())
            LOG_WARN("  '%s'\n", existing.c_str());
        return false;
    }
    if (!gpPlayerData)
        return false;
    // LoadCareer starts from the current options, so they are reset first to keep the previous
    // profile's values out. It also names no profile but passes 0, so the wanted one has to be
    // active by then. If the load fails, the profile stays active with saving enabled.
    gpPlayerData->ResetCommonData(true, true);
    gpPlayerData->stateFlags |= GSPlayerData::kFlagSavingEnabled;
    profiles.SetActive(key);
    gPlayerDataReady = true;
    if (!gpPlayerData->LoadCareer()) {
        LOG_WARN("Profile '%s' has no readable save\n", name);
        return false;
    }
    if (IPlayerData* career = gpPlayerData->Get()) {
        career->GetAchievements().Enable();
        // A career whose avatar section is empty leaves the driver's present look alone.
        if (gpPlayerData->GetAvatarSection().length > 0)
            gpPlayerData->ApplyAvatarToPlayerDriver();
    }
    LoadSettings();
    LOG_INFO("Loaded profile '%s'\n", name);
    return true;
}
