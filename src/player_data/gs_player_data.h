#pragma once
// GSPlayerData: the service that owns the career of the active profile (one PlayerSave reached
// through IPlayerData), the profile's common data, the load state, the save requests and the
// player-data lock. It registers right after the configuration; the career is loaded when a
// profile is chosen (the "profile" option at start-up, or the login) and written by the save
// game manager on request.

#include "core/notifier.h"
#include "player_data/avatar_configuration_record.h"
#include "game_system.h"
#include "mode_loop_followers.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CarDesc;
struct VehicleDrivingOptions;
class GarageSlot;
class IPlayerData;
class PlayerSave;
class SavedKeyMap;
class Mutex;
struct LocalPlayerData;

// The career's avatar section: a 16-bit tag, the player's configuration and the opaque block
// (one 16-bit owned-colour word per clothe id behind the block's first two bytes), with the
// block's length as read.
struct AvatarSection {
    static constexpr uint32_t kBlockSize = 4098;

    uint16_t tag = 0;
    AvatarConfiguration configuration;
    uint8_t block[kBlockSize] = {};
    uint32_t length = 0;
};

// What the service asks of the scenario above it (the scenario service fills it), with the
// test seams of the engine's and the configuration's facts.
struct PlayerDataHooks {
    // Test seam: the active game mode id; unset, the engine instance answers (-1 without one).
    std::function<int32_t()> activeMode;
    // Whether the scenario's scripted tutorial runs; unset: it does not.
    std::function<bool()> tutorialRunning;
    // Test seam: the boot configuration's language; unset, the configuration answers ("us"
    // without one).
    std::function<const char*()> configLanguage;
    // Test seam: whether the engine is exiting; unset, the engine instance answers (no engine:
    // not exiting).
    std::function<bool()> exiting;
};

PlayerDataHooks& GetPlayerDataHooks();

// The active game mode id (-1 without one) and whether the engine is exiting.
int32_t PlayerDataActiveMode();
bool PlayerDataEngineExiting();

// What the service shows through the front end (the flash service fills it; unset, nothing is
// shown).
struct PlayerDataScreenHooks {
    // The save-waiting screen (database text, expected seconds).
    std::function<void(uint64_t text, float seconds)> openSaveWaiting;
    // Movie variables of the level-1 movie (units, help system); nothing while that movie is
    // not loaded.
    std::function<void(const char* variable, int32_t value)> setLevelValue;
};

PlayerDataScreenHooks& GetPlayerDataScreenHooks();

// Set by the start-up path and the login only: save requests and the save game manager do
// nothing while it is clear.
inline bool gPlayerDataReady = false;

// Its listeners (the online panel of the login) are told of changes to the player's online state.
// In the engine's mode loop it loads the profile the command line names, asks for the save a
// mode left pending when it ends, writes the career before the program quits and prepares the
// save image at the start of each frame.
class GSPlayerData : public GameSystem, public Notifiable, public ModeLoopFollower {
public:
    static constexpr uint8_t kFlagInstalled = 1u << 0;
    static constexpr uint8_t kFlagSavingEnabled = 1u << 4;
    static constexpr uint8_t kFlagHomeFlushConsumed = 1u << 6;
    static constexpr int32_t kLoadNothing = 0;
    static constexpr int32_t kLoadDone = 1;
    static constexpr int32_t kLoadFailed = 2;
    static constexpr uint32_t kReadBufferSize = 524288;
    static constexpr uint64_t kSaveWaitingText = 58435810;

    // Publishes itself in `gpPlayerData` while it lives (the first one, when several exist).
    GSPlayerData();
    ~GSPlayerData() override;

    const char* GetName() const override { return "Service : PlayerData"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Release() override;
    void OnStop() override;
    void DrawDebug(float delta) override;
    void StartupProfileNamed(const char* name) override;
    void ModeEnded() override;
    void ModeLoopEnded() override;
    void FrameStarting() override;

    // The career; null before installation.
    IPlayerData* Get() const;
    PlayerSave* GetSave() const { return save.get(); }

    // The garage slot of the current car, or null when there is no career (next car id 0).
    GarageSlot* GetCurrentCarSlot() const;
    // A slot placed from outside the career (a garage of its own) answers instead.
    void SetCurrentCarSlot(GarageSlot* slot)
    {
        placedSlot = slot;
        slotPlaced = true;
    }
    const AvatarConfiguration& GetAvatarConfiguration() const;
    AvatarConfiguration& GetAvatarConfiguration();
    AvatarSection& GetAvatarSection();

    LocalPlayerData& GetCommonData() { return *common; }
    const char* GetLanguageCode();
    void SetLanguage(const char* code);
    void UpdateUnitsFromLanguage();
    void SetImperialUnits(bool imperial);
    void SetHelpSystem(bool on);
    bool IsOnlineAccount() const { return false; }
    bool IsRentalCarActive() const;

    int32_t GetLoadState() const;
    // 1 now, 2 pending, 3 the flush after a game mode.
    int32_t RequestSave(int32_t kind);
    bool IsSavePending() const;
    void SaveNow();
    // The quit's save of the career as it was played, written at once (the engine calls it when
    // its last mode has ended): nothing while saving is off or no career is ready.
    void SaveBeforeExit();
    bool LoadCareer();
    // Another profile's common data into the record (null: the live one, applied); the active
    // profile and the save counter stay as they were. False unless a body of file id 52 was read.
    bool ReadProfileCommonData(uint64_t profileKey, LocalPlayerData* target);
    void StartNewCareer(bool withStartData);
    void ResetCommonData(bool full, bool defaults);
    void SetCurrentCar(const CarDesc* car);
    // The player's driving options for the car's physics vehicle (a bike takes the bar
    // sensitivity, a car the pad's).
    void FillDrivingOptions(VehicleDrivingOptions& options, bool bike) const;
    void ApplyKeyBindings();
    // Pushes the stored driving options into the player's vehicle.
    void ApplyControlOptions();
    // Dresses the scenario's player driver in the career's avatar configuration; false when the
    // scenario has no driver to dress.
    bool ApplyAvatarToPlayerDriver();
    // The driver's name from the online service's nickname (empty without one), the driver
    // handed to the scenario service, and the configured start car.
    void RefreshDriverIdentity();
    // The car the configuration's DEFAULTCARCONFIG names becomes the current car's (in a new
    // career's empty garage it becomes its first car): false when no database or no such car.
    bool ApplyConfiguredStartCar(bool newCareer);
    uint32_t WriteCommonData(void* buffer, uint32_t capacity, LocalPlayerData* record);
    uint32_t WritePlayerSave(uint8_t* buffer, uint32_t capacity);

    void SetVideoSize(uint32_t width, uint32_t height);
    void SetVideoRefreshRate(uint32_t hz);
    void SetVideoAntiAliasing(uint32_t level);
    uint32_t GetVideoAntiAliasing() const;
    void SetVideoHdr(bool on);
    bool GetVideoHdr() const;
    void SetDetailLevel(int32_t level);

    uint8_t stateFlags = kFlagSavingEnabled;
    float lastArrestTime = -1.0f;
    int32_t arrestCompanion = 1;
    // The save countdown the living room restarts on entry; nothing counts it down yet (the
    // career saves on its own requests).
    float saveCountdown = 0.0f;
    int32_t saveCountdownRunning = 0;

private:
    void ResetArrest();
    void ApplyCommonData();

    std::unique_ptr<PlayerSave> save;
    std::unique_ptr<LocalPlayerData> common;
    std::vector<uint8_t> readBuffer;
    int32_t loadState = kLoadNothing;
    int32_t pendingSave = 0;
    AvatarSection ownSection;
    GarageSlot* placedSlot = nullptr;
    bool slotPlaced = false;
};

// The player-data service; null while it does not exist.
inline GSPlayerData* gpPlayerData = nullptr;

// The start-up with a profile named on the command line: false when it does not exist or has
// no readable save.
bool LoadStartupProfile(const char* name);
