#pragma once
// The police manager of the AI service: it watches the pursuit of the local player's car and
// does what no single police car can: the police radio (94 recorded lines chained into short
// dialogues and kept from repeating), the book of a road block (where it stands, how many
// cars the road needs, where across the road the next one goes), the fines and the popup
// that holds back a wanted player's travel commands, the arrest with its two cinematics, and
// the save and restore of the player's record around free-ride transitions.

#include "ai/ai_road_pos.h"
#include "ai/infringement_state.h"
#include "flash/flash_entity.h"
#include "flash/flash_popup.h"
#include "game/cinematic/cinematic_player.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class AudioClient;
class AudioSampleData;
class CarState;
class EntityCinematic;
class FlashPlayer;
class FlashListBookmark;
class kaAudioStreamEntry;
struct ScenaricBank;

// The radio line being loaded or played.
struct CopVoiceSlot {
    CopVoiceSlot();
    ~CopVoiceSlot();
    std::unique_ptr<kaAudioStreamEntry> stream;
    void* buffer = nullptr;
    uint32_t size = 0;
    std::unique_ptr<AudioSampleData> sample;
    int32_t voice = -1;
    // Raised by every load and by the release, so that a late completion knows it is stale.
    uint32_t request = 0;
    bool loading = false;
    // The sample detached from the stream, sample and buffer freed.
    void FreeAudio();
};

class AiCopMng : public CinematicPlayer, public PopupCallback {
public:
    static constexpr int32_t kVoiceCount = 94;
    static constexpr int32_t kPoliceCarId = 2032;
    static constexpr float kNoLateral = -1024.0f;
    static constexpr float kNoCopDistance = 1e8f;
    static constexpr int32_t kJailMode = 29;
    // The popup texts (database strings).
    static constexpr uint32_t kTextFine = 62772468, kTextChasedFine = 53872468, kTextFineToPay = 54872468,
                              kTextCannotPay = 55872468;

    // What the manager asks of the game modes above it; every empty hook has a default.
    struct Hooks {
        // The mission mode lets infringements of the event type count (default false).
        std::function<bool(int32_t eventType)> missionAllowsInfringement;
        // The mission mode's state value (6 lets fines apply; default the world mode's
        // mechanism state) and whether its current mission charges fines (default true).
        std::function<int32_t()> missionState;
        std::function<bool()> missionChargesFines;
        // The HUD movie (default the world game mode's; null: its variables are skipped).
        std::function<FlashPlayer*()> hudMovie;
        // The world game mode's HUD shown or hidden.
        std::function<void(bool)> showHud;
        // The world game mode told to continue after the arrest (default its mechanism's
        // message 8).
        std::function<void()> continueWorldMode;
        // The popup opened with the text; the accept button enabled or not (default the
        // flash service's popup).
        std::function<void(uint32_t textId, bool acceptEnabled)> openPopup;
        // The held command run by the free-ride mode or the flash manager.
        std::function<void(uint32_t command)> freeRideAction;
        std::function<void(uint32_t command, FlashPlayer* movie)> movieCommandAction;
        // The map bookmark list's held "goto" run (the spots list opened).
        std::function<void(uint32_t command, FlashListBookmark* bookmark)> bookmarkAction;
        // The ground height below a point (default the physics service's).
        std::function<float(float x, float z)> groundHeight;
        // The player's progression level, 0 to 5 (default the career driver's level).
        std::function<int32_t()> playerLevel;
        // The engine asked for the next game mode (default the engine instance).
        std::function<void(int32_t modeId)> requestGameMode;
    } hooks;

    AiCopMng();
    ~AiCopMng() override;
    AiCopMng(const AiCopMng&) = delete;
    AiCopMng& operator=(const AiCopMng&) = delete;

    // ---- lifecycle (the AI service)
    void Install();
    void Reset();
    void Update(float time, float delta);
    void Release();
    void StopVoices();

    // ---- the pursuit
    void PlayVoiceEvent(int32_t event);
    bool IsChatterDue();
    bool IsRoadBlockPending() const;
    bool GetRoadBlockPosition(AiRoadPos* out) const;
    bool NeedsMorePoliceCars() const;
    int32_t SetRoadBlockPosition(const AiRoadPos& position);
    int32_t UpdateRoadBlockNeed();
    static uint32_t CountChasingCops(const CarState* car);
    bool StartArrest();
    void SaveInfringement();
    void RestoreInfringement();
    bool HasSavedInfringement() const { return savedValid; }

    // ---- fines and the command guard
    void ComputeFines(CarState* car);
    void PayFine();
    void SettleFine(CarState* car, bool showPopup, bool pay, bool resetRecord, bool fillSummary);
    void ShowFinePopup(int32_t total, bool checkMoney);
    bool GuardBookmarkCommand(uint32_t command, FlashListBookmark* bookmark);
    bool GuardMovieCommand(uint32_t command, FlashPlayer* movie);
    bool GuardFreeRideCommand(uint32_t command);
    void OnPopupAnswer(int32_t answer, void* userData, int32_t type) override;
    void PayAndRelease(bool pay, bool resetRecord);
    bool OnCinematicEvent(int32_t event, EntityCinematic* cinematic) override;

    // What the police read of the game: the AI's game time, the current game mode's id (-1
    // without one) and whether no scripted tutorial step runs (steps 0 and 13 are none).
    static float Now();
    static int32_t ModeId();
    static bool NoTutorialStep();
    // The running mission's state (6: its results), the mechanism's unless a hook answers.
    int32_t MissionState() const;

    // The lateral an arrested car is pulled over to on the span starting at the position: the
    // right-hand edge for its travel direction, the car's half width and a metre inside;
    // -1024 without a lane profile.
    static float PullOverLateral(const AiRoadPos& spanStart, float carWidth);
    // Where the car pulls over along the span's road: the car's place projected onto the road
    // of the span start, in the span's direction, kept off the very start when it falls on it
    // (0 becomes 0.1, 1 becomes 0.9). False when the road has no geometry.
    static bool PullOverTarget(const AiRoadPos& spanStart, const AiVec4& carPosition, AiRoadPos* target);

    // The file of a radio line, null out of range.
    static const char* VoiceFileName(int32_t voice);
    // The brand line of a brand key, -1 for an unknown brand.
    static int32_t BrandVoice(const char* brand);
    // The file path of a radio line in the player's language; empty when the language code
    // is not two ASCII letters.
    static std::string VoicePath(int32_t voice);
    const CopVoiceSlot& GetVoiceSlot() const { return slot_; }
    // The completion of a voice file's load (the file service's, on the main thread, with its
    // status and whether the read succeeded): stale requests are ignored.
    void OnVoiceLoaded(int32_t status, int32_t success, uint32_t request);
    float LastPlayed(int32_t voice) const { return voice >= 0 && voice < kVoiceCount ? lastPlayed_[voice] : 0.0f; }

    bool enabled = false;
    // The pursuit values and timer a game mechanism resets.
    float pursuit[2] = {};
    float pursuitTimer = 0.0f;
    EntityCinematic* defeatCinematic = nullptr;
    // The scenario bank the arrest cinematics are looked up in (null: none).
    ScenaricBank* cinematicBank = nullptr;
    bool roadBlockRequested = false;
    bool roadBlockAuthorised = false;
    AiRoadPos roadBlockPosition;
    int32_t roadBlockCarCount = 0;
    int32_t roadBlockCarsNeeded = 0;
    CarState* roadBlockTarget = nullptr;
    float roadBlockNextLateral = kNoLateral;
    CarState* wantedCar = nullptr;
    float nearestCopDistance = kNoCopDistance;
    bool scoringOption = true;
    bool roadBlocksAllowed = true;
    float lastUpdateTime = 0.0f;
    AudioClient* voiceClient = nullptr;
    float lastChatterTime = 0.0f;
    FlashPlayer* generalMovie = nullptr;
    uint32_t pendingCommand = 0;
    FlashPlayer* pendingMovie = nullptr;
    FlashListBookmark* pendingBookmark = nullptr;
    int32_t carsDamaged = 0, carFine = 0, signsDamaged = 0, signFine = 0, levelFactor = 1, fineTotal = 0;
    bool jailPending = false;
    int32_t previousWantedLevel = 0, previousChasingCount = 0;
    bool previousChased = false, previousSearched = false;
    InfringementState savedInfringement;
    bool savedValid = false;
    // The lateral the arrested car is pulled over to (the right-hand edge of its travel
    // direction); -1024 until an arrest computed one.
    float pullOverLateral = kNoLateral;
    // The game time of the player's last fine settlement (unset: never settled).
    float settlementTime = InfringementState::kUnsetTime;

private:
    bool PlayVoice(int32_t voice);
    void LoadVoice(int32_t voice);
    void FollowUp(int32_t ended);
    bool DrawEither();
    void EndRoadBlock();
    void FillFineSummary();
    bool Guard(uint32_t command, FlashListBookmark* bookmark, FlashPlayer* movie, bool pauseExempt);
    void PauseForPopup();
    void ResumeFromPopup();
    void ClearPending(CarState* car);
    void OnArrestFadeDone();
    bool PlayArrestCinematic(const char* name, CarState* car);
    EntityCinematic* FindArrestCinematic(const char* name) const;
    FlashPlayer* HudMovie() const;

    CopVoiceSlot slot_;
    float lastPlayed_[kVoiceCount] = {};
    bool popupPaused_ = false;
    float savedGameSpeed_ = 1.0f;
    uint32_t savedMixMask_ = 0;
    bool mixSaved_ = false;
};
