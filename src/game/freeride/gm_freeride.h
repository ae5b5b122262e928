#pragma once
// Free ride (game mode 1, "FREE RIDE"): the hub the player drives the island in. It adds to
// the world mode its managers (bookmarks, the instant-challenge meeting, photo mode, the GPS
// look, player labels, chat, map screenshots, pedestrians, the pipeline-state collector), the
// spawn of the player by the mode that came before, the enter prompt of the targeted spot or
// roadside character with its lock texts, the menu and HUD messages, entering spots behind
// their intro cinematic, the roadside meetings, the map transition and a debug panel.

#include "core/matrix44.h"
#include "game/freeride/flash_list_spots.h"
#include "game/freeride/freeride_movie.h"
#include "game/freeride/mng_bookmark.h"
#include "game/freeride/mng_fr_meeting_ic.h"
#include "game/freeride/mng_photo_mode.h"
#include "game/gm_world.h"
#include "game/map/map_screenshot.h"
#include "game/mng_ingame_menu.h"
#include "game/mng_logo_display.h"
#include "game/mission/mission_managers.h"
#include "game/mng_pedestrians.h"
#include "game/pso_collector/mng_pso_collector.h"
#include "online/mng_chat.h"
#include "render/mng_cam_gps.h"
#include "render/mng_font_players.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CarState;
class Entity;
class EntityAvatar;
class EntityCinematic;
class VehicleRowSource;

// The millisecond clock of free ride (performance counter x 1000 / frequency); tests set
// their own (null: the performance counter).
uint32_t GetTimeMilliseconds();
void SetTimeMillisecondsSource(uint32_t (*source)());

// What the player mechanism targets: a spot record or a roadside character.
struct FreerideTarget {
    const uint8_t* spot = nullptr;
    Entity* character = nullptr;
    const char* kindName = "";
    const char* name = "";
};

// Free ride's copy of the scenario service's start-cinematic request.
struct FreerideStartRequest {
    bool pending = false;
    std::string folder, bankName, cinematicName;
    int32_t gameModeId = -1;
    const uint8_t* spot = nullptr;
};

// The roadside character as the meetings see it (from its extra-challenge entity).
struct RoadsideCharacter {
    uint32_t typeCode = 0; // "SHOG", "HIHI", "TRAN", "CVOY"
    Vec4 position{0, 0, 0, 1};
    bool available = true;
    int32_t itemIndex = -1;
    int32_t value = 0; // the transporter's value
    Entity* entity = nullptr;
};

// The car a convoy drives with (from its record).
struct ConvoyCar {
    int32_t carId = -1;
    int32_t colour = -1;
    int32_t paint = -1;
    int32_t rim = -1;
    int32_t interior = -1;
};

// The car the player drives, as the roadside characters judge it.
struct RoadsideCar {
    bool placeholderName = false;
    bool placeholderBrand = false; // the brand name is string 55838337 of table 6
    char seatField = '\0';         // first character of the car row's seat field
};

// The answer of a character to the player's car.
struct RoadsideAnswer {
    bool accepted = false;
    bool stopWhenSkipped = false;
    bool fadeTimeZero = false;
    uint32_t firstText = 0;
    uint32_t secondText = 0; // 0: the requirement text (shopping girls) or none
    bool useRequirementText = false;
};

// The facts the lock texts of a target spot depend on.
struct SpotLockInput {
    int32_t kind = -1;
    int32_t category = 0;
    bool bikeDealersLocked = false;  // feature 6237472
    bool specialPaintLocked = false; // feature 6137472
    bool hasCar = false;
    bool rentedCar = false;
    bool placeholderName = false;
    bool hasCarRow = false;
    bool carRowFlag6 = false;
    int32_t carColours = 0;
    bool tunable = true;
    bool shopServesCar = true;
};
struct SpotLockTexts {
    int32_t rewardType = 0;
    int32_t spotLocked = 0;
    uint32_t textKey = 0;      // 0: none
    uint32_t lockedFeature = 0; // the feature whose achievement row gives the text
};

// What free ride reaches of the services beside it: the mode fills its own table as it is
// made (tests answer their own).
struct FreerideSources {
    std::function<bool(FreerideTarget& out)> target;
    // The police manager holds the action back behind its popup (true: consumed).
    std::function<bool(uint32_t code)> policeBlocks;
    std::function<bool(const uint8_t* spot, int32_t mode)> enterSpot;
    std::function<uint64_t()> currentHouseKey;
    std::function<int32_t(uint64_t key)> spotIndexOf;
    std::function<bool()> gpsTransitionRunning;
    std::function<bool()> playerCarBusy;
    std::function<bool()> activateTarget;
    std::function<int32_t()> money;
    // The current car of the player, for the roadside characters.
    std::function<bool(RoadsideCar& out)> roadsideCar;
    // The extra-challenge entity's vehicle rule (0 any allowed car) and its requirement text.
    std::function<bool(const RoadsideCharacter& character, int32_t rule)> acceptsVehicle;
    std::function<int32_t(const RoadsideCharacter& character)> vehicleRule;
    std::function<std::vector<RoadsideCharacter>()> extraChallenges;
    std::function<void(const RoadsideCharacter& character, uint32_t bits)> markItem;
    // The shopping girl's own requirement as a localised text (false: none).
    std::function<bool(const RoadsideCharacter& character, char* out, uint32_t size)> describeRequirement;
    // A cinematic of the scenario service's world bank by its name (null: none).
    std::function<EntityCinematic*(const char* name)> findCinematic;
    // The car of a convoy's record (false: it names none).
    std::function<bool(const RoadsideCharacter& character, ConvoyCar& out)> convoyCar;
};

class GMFreeride : public GameModeWorld {
public:
    static constexpr int32_t kWorldKind = 4;
    static constexpr uint32_t kMechanismStartState = 0xC0C1;
    static constexpr uint32_t kConstructionFlags = 6;
    static constexpr float kPromptSeconds = 5.0f;
    static constexpr uint32_t kActionGateMs = 5000;
    static constexpr uint32_t kMaxCharacters = 100;
    static constexpr uint32_t kRequirementBytes = 256;

    GMFreeride();
    ~GMFreeride() override;

    bool Init(EngineInstance* instance) override;
    void Start() override;
    void Update(float delta, float time) override;
    // The enter prompt.
    void Draw(float delta, float time) override;
    void Stop() override;
    void Release() override;
    bool OnFlashMessage(uint32_t message, FlashPlayer* movie) override;
    void DrawDebugMenu(float delta) override;
    bool OnCinematicEvent(int32_t event, EntityCinematic* cinematic) override;
    void OnStreamEvent() override;

    // The scenario service's start-cinematic request is taken only when it names free ride;
    // a request for another mode stays in the service for the mode it names.
    bool TakeStartRequest();
    const FreerideStartRequest& GetStartRequest() const { return startRequest; }
    // Looks the request's cinematic up in its spot's sector bank and streams the world there;
    // true when that bank is in and holds no cinematic of the request's name.
    bool FindStartCinematic();
    // A start request given up before the player is spawned (its spot's bank is in without the
    // cinematic) keeps the world streamed at the spot until the spawn, which takes its car
    // place from that bank; released once the player is spawned.
    void HoldStreamForSpawn();
    void ReleaseStreamAfterSpawn();
    // The police as free ride wants them: no longer forced, on unless the tutorial runs.
    static void ApplyPoliceSettings(bool tutorialRunning);
    // Back from the map: the HUD hidden under the map camera, the GPS camera zooming back to
    // the car, which waits outside the physics until the zoom ends.
    void PrepareArrivalFromMap();

    // Pause and Resume are not carried out yet: each call says so.
    void Pause(bool freeze) override;
    void Resume(bool freeze) override;

    // 8 after the boot menu or the login, 7 after the map, mission, editor, set-up or
    // estates, 6 otherwise.
    static int32_t ChooseSpawnRule(int32_t previousMode);
    // The fade flags and wait frames the mode starts with after that mode.
    static void ChooseFade(int32_t previousMode, int32_t tutorialStep, uint32_t* fadeFlags, uint32_t* waitFrames);
    // The zoom's completion hands the mode over (1: back in free ride).
    static void OnMapTransitionDone(void* user, int32_t value);
    static void OnMapZoomBackDone(void* user, uint64_t value);
    static void OnMapTransitionBegin(void* user);
    static bool IsMapTransitionPending();
    // False for "HUD" and "GAUGES" while the map camera is active (view 3).
    static bool HudMovieFilter(const char* name);
    static void SetActiveViewSource(int32_t (*source)());

    // The message table (after the world base and the managers).
    bool HandleMessage(const char* message);
    // The enter prompt: after more than 5 s with a target, at once after a frame without.
    void UpdateEnterPrompt(float delta);
    static SpotLockTexts ChooseSpotLockTexts(const SpotLockInput& in);
    void UpdateSpotLockTexts(const FreerideTarget& target);

    // Actions the police manager replays.
    void ReplayAction(uint32_t command);
    bool GoHome();
    // "goch"/"gosp" past its camera, time-gate and police checks: ignored while the player's
    // car is busy, else the target activated and met one against one in the AI's race session.
    void ActivateTargetAction();
    bool ActivateTarget();
    bool EnterSelectedSpot();
    bool OpenTargetSpotInfo();
    bool GoToTargetHouse();
    bool EnterSpotWithIntro(const uint8_t* spot) override;
    int32_t GetWorldKind() const override { return kWorldKind; }
    // The roadside character of that entity meets the player (false when it is none of the
    // list's).
    bool StartExtraChallenge(const EntityExtraChallenge* challenge) override;
    // The spot's intro cinematic in its sector bank ("C_INTRO_E_1", "C_INTRO_E", "c_intro_e"),
    // none for challenges, plain car washes and houses the player does not own.
    EntityCinematic* FindSpotIntro(const uint8_t* spot) const;
    void OnSpotIntroFadedOut();
    // Mode 0 enters the spot's mode, 1 its information page.
    bool EnterSpot(const uint8_t* spot, int32_t mode);
    void OpenMap();

    // ---- roadside meetings
    static RoadsideAnswer JudgeCar(const RoadsideCharacter& character, const RoadsideCar& car, int32_t money,
                                   bool requirementPasses, int32_t requirementRule);
    static int32_t CharacterKind(uint32_t typeCode);
    static const char* CharacterSuffix(uint32_t typeCode);
    static bool HasLoopCinematic(uint32_t typeCode);
    static uint32_t MetItemBits(uint32_t bits) { return (bits & 0xFF01u) | 1u; }
    // Refused (false) while a character cinematic exists; the character judges the player's
    // car, is marked met and either starts its challenge at once (no cinematic) or plays its
    // intro or refusal cinematic behind a fade to black.
    bool StartRoadsideEncounter(const RoadsideCharacter& character);
    void FinishRoadsideEncounter();
    // "caex": the meeting given up, the screen faded out and back in on free ride.
    void CancelRoadsideEncounter();
    void OnEncounterFadedOut();
    void OnEncounterCancelled();
    // The character cinematic's events 5, 6 and 3 (true: the event was the meeting's).
    bool OnRoadsideCinematicEvent(int32_t event, EntityCinematic* cinematic);
    bool OnCinematicMessage(EntityCinematic* cinematic, const char* text) override;
    // The convoy's car at the character's second transform (none when one exists or the
    // record names no car).
    void SpawnConvoyCar();
    // The convoy's car given back; the kind becomes -1 in every case.
    void ReleaseCompanion();
    // Map screenshots: the marker hidden while capturing and shown again after, the convoy's
    // car kept at its place.
    void UpdateRoadsideScreenshots();
    void ShowCharacterMarker(bool shown);
    // The character's avatar while map screenshots are taken: acquired of the kind's avatar
    // kind (one of another kind given back first), dressed in the character's configuration
    // and placed on the character.
    void ShowCharacterAvatar(const RoadsideCharacter& character);
    void PlaceCharacterAvatar();
    void ReleaseCharacterAvatar();
    EntityAvatar* GetCharacterAvatar() const { return characterAvatar; }
    EntityCinematic* GetCharacterCinematic() const { return characterCinematic; }
    EntityCinematic* GetLoopCinematic() const { return loopCinematic; }
    CarState* GetCompanion() const { return companion; }
    bool IsChallengeStarted() const { return challengeStarted; }
    const uint32_t* GetMessageTexts() const { return messageTexts; }
    void BuildCharacterList();
    // The available characters leave the mode's actors; the list is emptied.
    void ReleaseCharacters();
    // The nearest available character within the radius (the first of equal distances).
    static int32_t FindNearestCharacter(const std::vector<RoadsideCharacter>& list, const Vec4& from, float radius,
                                        bool all);
    void UpdateNearestCharacter();
    // The nearest character as seen from a point (the player's car each frame).
    void UpdateNearestCharacter(const Vec4& from);
    bool OnRoadsideCinematicMessage(const char* message, bool skipped);
    void UpdateChallengeLockText(FreerideMovie& movie);
    // The live marker of the nearest character: a copy of the spot bank's marker template of
    // the character's kind at the character's transform, the previous one destroyed.
    void SpawnCharacterMarker(const RoadsideCharacter& character);
    void DestroyCharacterMarker();
    Entity* GetCharacterMarker() const { return characterMarker; }

    // ---- debug menu
    void ApplyDebugAppearance();
    // The panel's vehicle, paint, deluxe paint and interior rows (the database has cars).
    void DrawDebugVehicleRows(VehicleRowSource& rows, int32_t carCount, int32_t playerCarId);

    FreerideSources hooks;
    void SetHudMovie(FreerideMovie* movie) { hud = movie; meetingIC.SetMovie(movie); }
    void SetGeneralMovie(FreerideMovie* movie) { general = movie; }

    MngFRMeetingIC& GetMeetingIC() { return meetingIC; }
    FlashListSpots& GetSpotList() { return spotList; }
    MngPSOCollector& GetPsoCollector() { return psoCollector; }
    bool IsPromptShown() const { return promptShown; }
    float GetPromptTimer() const { return promptTimer; }
    uint32_t GetActionGate() const { return actionGate; }
    int32_t GetSpawnRule() const { return spawnRule; }
    bool IsCarHeldForCinematic() const { return carHeldForCinematic; }
    const std::vector<RoadsideCharacter>& GetCharacters() const { return characters; }
    int32_t GetNearestCharacter() const { return nearest; }
    int32_t GetCharacterKind() const { return characterKind; }
    bool IsMeetingAccepted() const { return accepted; }
    const char* GetRequirementText() const { return requirementText; }

    // The zoom's result: 1 back in free ride, any other mode id leaves for that mode.
    void ApplyMapTransition();

private:
    void UpdateStartCinematic();
    // The start request is done: the tutorial goes on, the car moves the streaming again.
    void EndStartRequest();
    // A start cinematic its spot's bank does not hold: free ride goes on without it.
    void GiveUpStartCinematic();
    void HoldPlayerCar(bool hold);
    void RegisterFreerideManagers();
    void FillServiceHooks();

    MngBookmark bookmark;
    MngFRMeetingIC meetingIC;
    MngPhotoMode photoMode;
    MngCamGPS camGps;
    MngFontPlayers fontPlayers;
    MngLogoDisplay logoDisplay;
    MngInGameMenu inGameMenu;
    MngMapScreenshot mapScreenshot;
    MngChat chat;
    std::unique_ptr<MngPedestrians> pedestrians;
    MngPSOCollector psoCollector;
    FlashListSpots spotList;
    FreerideFlashMovie hudAdapter;
    // The GENERAL movie, which the meetings' cinematic messages write into.
    FreerideFlashMovie generalAdapter;
    FreerideMovie* hud = nullptr;
    FreerideMovie* general = nullptr;

    bool promptShown = false;
    float promptTimer = 0.0f;
    uint32_t actionGate = 0;
    int32_t spawnRule = 6;
    bool tutorialCinematicDone = false;
    bool spotEnteredByCinematic = false;
    FreerideStartRequest startRequest;
    // The world's stream position is held at the start spot until the player is spawned.
    bool streamHeldForSpawn = false;
    // The start cinematic waiting or playing (a spot's, or the tutorial's intro), null when none.
    EntityCinematic* startCinematic = nullptr;
    const uint8_t* spotAfterIntro = nullptr;
    // The car is held out of the physics world and hidden while a start cinematic waits.
    bool carHeldForCinematic = false;

    // Roadside meetings.
    std::vector<RoadsideCharacter> characters;
    int32_t nearest = -1;
    int32_t characterKind = -1;
    Entity* characterMarker = nullptr;
    bool accepted = false;
    bool challengeStarted = false;
    EntityCinematic* characterCinematic = nullptr;
    EntityCinematic* loopCinematic = nullptr;
    CarState* companion = nullptr;
    EntityAvatar* characterAvatar = nullptr;
    bool characterMarkerHidden = false;
    // The second message text is the requirement text (a shopping girl's).
    bool requirementInSecondText = false;
    uint32_t messageTexts[2] = {};
    char requirementText[kRequirementBytes] = {};
};
