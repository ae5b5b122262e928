#pragma once
// A race or challenge mechanism: one timed driving event of a world mode (time attack,
// speed, driving, race, free ride, extra challenge), walked through its states from the
// start grid to the results. Its rules live in up to twelve components, which follow every
// state event before the mechanism's own handling and report the run's outcome.
//
// PlayerGameMech is the free-ride mechanism of the local player (kind 4, game type none):
// no components and no race states; it tracks the spot or extra challenge the player stands
// at, so that the free-ride HUD can name it and the free ride can enter it. The names of
// spot and challenge types and the conversions from a spot record live with it.

#include "core/matrix44.h"
#include "core/vec4.h"
#include "game/cinematic/cinematic_player.h"
#include "game/mechanism/game_session.h"
#include "game/scenaric/game_mode_description.h"
#include "game/state_machine.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class EntityCinematic;
class EntityCollection;
class CarState;
class EntityCheckPoint;
struct InstantChallengeBlock;
struct MechanismTrafficSettings;
struct MissionTrackedObjects;
class GameMechPenaltyListener;
class kaAudioStreamEntry;
class FlashPlayer;
class GameMode;
class GameMechanism;
class GameMechPenalty;
class MissionExtraChallenge;
class GameMechRaceHUD;

// Four-character tag of a description parameter ("ChCD", "trat" ...), bytes in text order.
constexpr uint32_t MechTag(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// The event's description: its name and its parameters by tag. Bound to a game-mode
// description (the world mode binds the scenario's current one), reads and sets of its tags
// reach its parameters; other tags, and all of them while unbound, live here (absent ones
// read 0).
struct MechanismDescription {
    std::string name;
    std::map<uint32_t, float> parameters;
    GameModeDescription* source = nullptr;
    float Get(uint32_t tag) const
    {
        if (source)
            if (GameParameter* p = source->FindParameter(tag))
                return float(p->GetValue());
        const auto it = parameters.find(tag);
        return it == parameters.end() ? 0.0f : it->second;
    }
    bool IsOn(uint32_t tag) const { return Get(tag) != 0.0f; }
    void Set(uint32_t tag, float value)
    {
        if (source)
            if (GameParameter* p = source->FindParameter(tag)) {
                p->SetValue(int32_t(value), false);
                return;
            }
        parameters[tag] = value;
    }
};

class GameMechComponent : public StateMachine {
public:
    static constexpr int32_t kRunning = 0;
    static constexpr int32_t kSuccess = 1;
    static constexpr int32_t kFailure = 2;
    static constexpr int32_t kOtherEnd = 3;

    explicit GameMechComponent(GameMechanism* mechanism) : owner(mechanism) {}

    bool StateProcess(int32_t, float, uint32_t) override { return false; }
    virtual bool Init()
    {
        componentState = -1;
        outcome = kRunning;
        outcomeCode = 0;
        return true;
    }
    virtual bool ShowHud() { return false; }
    virtual void OnRaceStart() {}
    virtual void Refresh() {}
    virtual bool Restart() { return Init(); }
    virtual void OnRaceStop() {}
    virtual bool Release() { return true; }
    virtual void DrawDebug();
    // The results of the run written into the HUD: the final place or cup (1 first or gold),
    // 0 or -1 for none.
    virtual int32_t GetResult(FlashPlayer* hud) { return -1; }
    virtual bool OnMechanismState(int32_t state, float elapsed, uint32_t event) { return false; }
    virtual int32_t GetComponentState() const { return componentState; }
    virtual bool OnRaceEvent(int32_t participant, int32_t event, const void* data) { return false; }

    int32_t GetOutcome() const { return outcome; }
    int32_t GetOutcomeCode() const { return outcomeCode; }

    GameMechanism* owner;
    int32_t componentState = -1;
    int32_t outcome = kRunning;
    int32_t outcomeCode = 0;
};

// The run's clock (component 2): running time from the start of the racing state, shown on
// the HUD; an optional limit counted down with a warning over the last six seconds, at which
// the run ends (failure, code 1); checkpoint bonuses, the countdown after another
// participant finished, and the time attack's cups.
class GameMechTime : public GameMechComponent {
public:
    using GameMechComponent::GameMechComponent;
    bool Init() override;
    bool ShowHud() override;
    bool OnMechanismState(int32_t state, float elapsed, uint32_t event) override;
    void DrawDebug() override;
    // The cup of the (penalised) final time against "timG", "timS", "timB": 1, 2, 3, else 0.
    int32_t GetResult(FlashPlayer* hud) override;

    void AddTime(float seconds);
    bool StartCountdown(float seconds);
    void ShowClock(bool visible);
    void DisplayTime(float seconds, bool countdown);
    float GetElapsed() const { return runningTime; }
    bool HasLimit() const { return limited || countdownStarted; }
    // Arms the limit (0 or less: none).
    void SetLimit(float seconds)
    {
        limit = seconds > 0.0f ? seconds : 0.0f;
        limited = seconds > 0.0f;
    }

    float limit = 0.0f; // seconds
    bool limited = false;
    bool countdownStarted = false;
    float runningTime = 0.0f;  // game time since the racing state started
    float startTime = 0.0f;    // the game clock at the start; 0 = not started
    float realElapsed = 0.0f;
    float realStartTime = 0.0f;
    float finishTime = 0.0f;
    float finalTime = 0.0f;    // race time at the end of the racing state
    float resultTime = 0.0f;   // with the penalty; -1 after a failure
    int32_t warningCount = 6;
    bool started = false;
    // The game clock, advanced by the mechanism's updates.
    float clock = 0.0f;
};

class GameMechanism : public StateMachine, public CinematicPlayer {
public:
    static constexpr int32_t kKindTimeAttack = 0;
    static constexpr int32_t kKindSpeed = 1;
    static constexpr int32_t kKindDriving = 2;
    static constexpr int32_t kKindRace = 3;
    static constexpr int32_t kKindPlayer = 4;
    static constexpr int32_t kKindNone = 5;
    static constexpr int32_t kKindExtra = 6;

    static constexpr int32_t kGameSolo = 0xC0C0;
    static constexpr int32_t kGameMulti = 0xC0C1;
    static constexpr int32_t kGameClub = 0xC0C2;
    static constexpr int32_t kGameNone = 0xC0C3;

    static constexpr int32_t kComponentCount = 12;
    static constexpr int32_t kComponentRaceHud = 0;
    static constexpr int32_t kComponentSpeedRadar = 1;
    static constexpr int32_t kComponentTime = 2;
    static constexpr int32_t kComponentSpeedGauge = 4;
    static constexpr int32_t kComponentPenalty = 7;
    static constexpr int32_t kComponentInstantChallenge = 9;
    static constexpr int32_t kComponentEliminator = 10;
    // The laps switch of the description has the numeric id 35.
    static constexpr uint32_t kParamLapsSwitch = 35;

    enum State : int32_t {
        kPrepare = 0,
        kInstalling = 1,
        kLoadingMap = 2,
        kOnlineStart = 3,
        kWaitingStart = 4,
        kRacing = 5,
        kResults = 6,
        kIdle = 7,
        kExtraEnd = 8,
        kExtraDriveOff = 9,
        kExtraStop = 10,
        kRaceOver = 11,
        kNotImplemented = 12,
    };

    GameMechanism(int32_t kind, int32_t gameType);
    ~GameMechanism() override;

    bool HandleMessage(void* sender, int32_t type, int32_t* param) override;
    bool StateProcess(int32_t state, float elapsed, uint32_t event) override;
    virtual bool PrepareStartHud();
    virtual bool Setup();
    virtual void StartRace();
    virtual void StopRace();
    virtual void Restart();
    virtual void Update(float elapsed);
    virtual bool Release();
    virtual void RefreshHud();
    virtual void SetupIdle();
    virtual void SetSession(GameSession* newSession);
    bool OnCinematicEvent(int32_t event, EntityCinematic* cinematic) override;

    // Results and rewards of the run.
    void ShowResultsScreen();
    void ShowResults();
    void ShowExtraChallengeResults();
    void ShowRankingMessage(int32_t place, bool timeEvent);
    bool ShowPlayerRecord(uint64_t key);

    // What the world modes call: the owner's setup, its release and the per-frame draw.
    void Start() { Setup(); }
    void StartAlternative() { SetupIdle(); }
    void Stop() { Release(); }
    void Draw(float delta) {}
    // The movie's "endr": the player ends a speed challenge.
    void EndRunRequested();

    int32_t GetKind() const { return kind; }
    int32_t GetGameType() const { return gameType; }
    uint64_t GetChallengeKey() const { return challengeKey; }
    GameMechComponent* GetComponent(int32_t index) const { return components[index]; }
    // Puts a component into its role (the mechanism owns it; a previous one is deleted).
    void SetComponent(int32_t index, GameMechComponent* component);
    GameMechTime* GetTime() const;
    GameMechRaceHUD* GetRaceHud() const;
    GameMechPenalty* GetPenalty() const;
    // Hands a message to every component (the race HUD broadcasts a validated checkpoint so).
    void BroadcastMessage(void* sender, int32_t type, int32_t* param);
    // The penalty's score over its limit (0 without a penalty component) and whether it failed.
    float PenaltyRatio() const;
    bool PenaltyFailed() const;
    // Whether the event eliminates the last of every lap (an eliminator exists).
    bool UsesElimination() const { return components[kComponentEliminator] != nullptr; }
    // The owner's course once its entities are live: the checkpoints taken, the challenge's
    // key from the description's name and the components made anew for them.
    void SetCourse(const std::vector<EntityCheckPoint*>& points);
    // The first live course checkpoint with that index, null when none.
    EntityCheckPoint* FindCheckPointByIndex(int32_t index) const;
    // The active participants sorted by race value for the results screen.
    const std::vector<int32_t>& GetResultList() const { return resultList; }
    bool IsWon() const { return won; }
    int32_t GetEndCode() const { return endCode; }
    EntityCinematic* GetStartCinematic() const { return startCinematic; }
    EntityCinematic* GetEndCinematic() const { return endCinematic; }
    // Plays "C_VICTORY" or "C_DEFEAT" (by the won flag) from the scenario's cinematics;
    // without one the HUD stops waiting for it.
    void PlayEndCinematic();
    // The start cinematic a run of this kind plays.
    const char* StartCinematicName() const;
    // Where the start cinematic plays: the player's car for solo events, the mission's start
    // (less the world origin, 3.5 units on) for races, the player vehicle's last place for
    // extra challenges.
    Matrix44 ComputeStartTransform() const;
    float GetFinishTime() const { return finishTime; }

    // The world's answers the states wait for: whether the area and its sectors around the
    // start are streamed in (the world streaming's answer; true until it exists).
    std::function<bool()> isAreaLoaded;
    // The seam's answer when installed, else the world streaming's for the area and all the
    // sectors around the position (true while nothing streams).
    bool AreaLoadedAt(const Vec4& position) const;

    GameMode* owner = nullptr;
    // The scenario's cinematic entities, where the start cinematic is looked up.
    EntityCollection* cinematics = nullptr;
    GameSession* session = nullptr;
    MechanismDescription description;
    FlashPlayer* hudMovie = nullptr;
    // The scenario's live checkpoint entities (tag "CHPT"), in entity order.
    std::vector<EntityCheckPoint*> checkpoints;
    // The local player's car, null when there is none.
    CarState* playerCar = nullptr;
    // The off-road warning voice the mission hands over (null: the penalty runs silently).
    kaAudioStreamEntry* offRoadVoice = nullptr;
    // Told of every penalty pulse (the extra challenge listens).
    GameMechPenaltyListener* penaltyListener = nullptr;
    // The scenario's instant-challenge block (the meeting's board), null when none.
    InstantChallengeBlock* instantChallengeBlock = nullptr;
    // The HUD's objective markers and the scenario's two route targets the course guides
    // with; an empty name clears one.
    struct Marker {
        std::string name;
        Vec4 position;
    };
    Marker objectiveMarkers[8];
    Marker routeTargets[2];
    // Sets (or, with a null or empty name, clears) an objective marker; the driving HUD shows
    // it (its minimap draws the eight markers).
    void SetObjectiveMarker(int32_t index, const char* name, const Vec4& position = Vec4());
    // A wager race: its stake, whether the winner collects every stake, and the number of
    // participants at the start.
    bool wagerRace = false;
    bool winnerCollects = false;
    int32_t wagerStake = 0;
    bool onlineScores = false;
    // The mission's start and the transform of a start-grid slot (slot, slot count; false
    // when the mission has none).
    Matrix44 missionStartTransform;
    std::function<bool(int32_t slot, int32_t count, Matrix44& out)> gridSlotTransform;
    // Extra-challenge entity tag ("CVOY", "HIHI", "SHOG", "TRAN"), 0 = none.
    uint32_t extraTag = 0;
    bool instantChallenge = false;
    bool testRun = false;
    uint8_t startFlags[2] = {};
    bool fadeInPending = false;
    bool hudRestored = false;
    bool resultsFadeStarted = false;
    bool endCinematicRequested = false;
    float raceOverDelay = 16.0f;
    float countdownLength = 10.0f;
    float countdownStart = 0.0f;
    int32_t countdownId = -1;
    // The scenario's current challenge spot key (kept by the free ride's mechanism).
    uint64_t spotKey = 0;
    // The extra challenge's reward and whether this entity was finished or perfect before.
    int32_t extraReward = 0;
    bool extraDoneBefore = false;
    bool extraPerfectBefore = false;
    // The scenario's record flag: the run shows the player's saved record.
    bool recordMode = false;
    // The cop manager's jail flag (the player could not pay a fine).
    bool jailed = false;
    // The mission's extra challenge of a kind-6 run, null when the mission has none.
    MissionExtraChallenge* missionExtraChallenge = nullptr;
    // The mission mode's tracked objects, which its end cinematic hides (null outside it).
    MissionTrackedObjects* trackedObjects = nullptr;

protected:
    void ForEachComponent(const std::function<void(GameMechComponent&)>& call);
    void ResetRun();
    void CreateComponents();
    void ApplyTrafficSettings(const MechanismTrafficSettings& settings);
    // The first cycle camera of the player's car looks at the start checkpoint from behind
    // and above it.
    void PlaceStartCamera();
    // Puts every active participant's car on its grid slot (its rank among the active ones).
    void PlaceParticipants(bool frozen);

    void HideTimeSprites(bool withDriving);
    // The AI pool's autopilot takes the player's car over (on) when no AI drives it yet, or
    // gives it back (off) when one does.
    void SetAutopilot(bool on);
    void SortResultList(bool descending);
    void KeepRecord(float value, int32_t result, bool higherIsBetter);
    // An instant challenge's test run keeps only its best value.
    void KeepBestValue(float value, bool higherIsBetter);
    void SettleWager(int32_t result);
    // The local participant's race value at the finish: the radar score or the gauge speed x
    // 100 in a speed challenge, the final time x 100 in a race, else 0.
    int32_t RaceValue() const;
    void ComputeChallengeKeyOfDescription();
    // The road under the player's car joins the discovered roads, and the owner counts the
    // distance driven and its autosave (a world mode owner only).
    void UpdateOwnerDriving();
    void RunRacing();
    void RunRaceOver();
    void SetWaitingText(const char* text);
    void PlayStartCinematic();

    GameMechComponent* components[kComponentCount] = {};
    int32_t kind;
    int32_t gameType;
    bool won = false;
    char resultsScratch[67] = {};
    float finishTime = 0.0f;
    int32_t endCode = 0;
    const char* waitingText = nullptr;
    uint64_t challengeKey = 0;
    uint8_t extraBlock[128] = {};
    std::vector<int32_t> resultList;
    float clock = 0.0f;
    uint8_t savedGpsSwitches[2] = {};
    EntityCinematic* startCinematic = nullptr;
    EntityCinematic* endCinematic = nullptr;
    bool resultsFadeDone = false;
};

// The key of an event in the player's records: the name's bytes (a-z upper-cased) summed
// into byte i mod 8 of an accumulator, read as a little-endian number.
uint64_t ComputeChallengeKey(const char* name);

// The HUD's "/:cur_gm" of a kind (the extra challenge's by its tag for kind 6); null for
// kinds without a HUD of their own.
const char* MechanismKindName(int32_t kind, uint32_t extraTag);

// What a run sets in the AI pool and the cop manager.
struct MechanismTrafficSettings {
    bool copsSwitchedOff = false; // instant challenge: cops off and removed
    float trafficDensity = 1.0f;
    bool trafficAllowed = true;
    bool copLevelSet = false;
    float copLevel = 0.0f;
    bool escalation[2] = {false, false};
    bool copsOffFlag = false;
    float copDensity = -1.0f; // -1: left as it is
};
// "trat" (0 when "ChTR" is off) and "cops" (0 when "ChCO" is off; a club event clears
// "ChCO" first) of the description.
MechanismTrafficSettings ComputeTrafficSettings(MechanismDescription& description, bool instantChallenge,
                                                bool club);

// The sender of message 4 is a spot mesh (its placement record is the spot it stands for, its
// spot data the record of the world spot table: challenge spots, kind 7, keep the challenge
// kind in the sub-kind's high nibble and the game type, 0 solo, 1 multi, 2 club, in its low
// nibble); the sender of message 6 an extra challenge.
class EntitySpotMesh;
class EntityExtraChallenge;

struct SpotTypeIndices {
    int32_t gameType = 0;
    int32_t type = -1;
};

const char* GetChallengeTypeName(int32_t index);
const char* GetGameTypeName(int32_t index);
// The entry of the challenge type table equal to the name; null when none is.
const char* FindChallengeTypeName(const char* name);
// A house spot's type is the home while the career's garage owns its house (no garage: none
// owned).
SpotTypeIndices GetSpotTypeIndices(const uint8_t* record);
SpotTypeIndices GetExtraChallengeTypeIndex(const EntityExtraChallenge* entity);
int32_t GetSpotChallengeKind(const uint8_t* record);
int32_t GetSpotChallengeType(const uint8_t* record);

class PlayerGameMech : public GameMechanism {
public:
    PlayerGameMech();

    bool HandleMessage(void* sender, int32_t type, int32_t* param) override;
    bool StateProcess(int32_t state, float elapsed, uint32_t event) override;
    bool Release() override;

    const char* GetCurrentTypeName() const;
    const char* GetCurrentGameTypeName() const;
    int32_t GetTypeIndex() const { return typeIndex; }
    int32_t GetGameTypeIndex() const { return gameTypeIndex; }
    const uint8_t* GetCurrentSpot() const { return currentSpot; }
    const EntityExtraChallenge* GetExtraChallenge() const { return extraChallenge; }
    // Enters what the player stands at: a current spot through its owner (only when the owner
    // is free ride), else the current extra challenge; true when either is known.
    bool ActivateTarget();
    // Where the teleport state (0xF200) puts the player's car; its translation row is where
    // the world streams in first.
    static constexpr int32_t kStateTeleport = 0xF200;
    static constexpr int32_t kStateArrived = 0xF201;
    static constexpr int32_t kAiReleaseCalls = 210;
    void SetTeleportTransform(const Matrix44& transform) { teleportTransform = transform; }
    const Matrix44& GetTeleportTransform() const { return teleportTransform; }
    float GetTeleportStart() const { return teleportStart; }
    int32_t GetAiReleaseCountdown() const { return aiReleaseCountdown; }

    // Whether the player's car is missing or busy (a message 6 is then ignored).
    bool playerCarBusy = false;
    bool hasPlayerCar = true;

private:
    bool TeleportState(uint32_t event);

    void* currentOwner = nullptr;
    const uint8_t* currentSpot = nullptr;
    void* lastSender = nullptr;
    int32_t gameTypeIndex = -1;
    int32_t typeIndex = -1;
    const EntityExtraChallenge* extraChallenge = nullptr;
    int32_t aiReleaseCountdown = -1;
    Matrix44 teleportTransform;
    float teleportStart = 0.0f;
};

// The mechanism of a kind: 4 the player's, 5 and unknown kinds none, others a GameMechanism.
GameMechanism* CreateGameMechanism(int32_t kind, int32_t gameType);
