#pragma once
// The rules of a run, each one a component of the mechanism: the course of checkpoints with
// its laps, positions and gaps (race HUD), the speed traps and the top-speed gauge, the
// penalty for leaving the road and for collisions, the lap elimination and the board of an
// instant challenge. Each follows the mechanism's states and reports the run's outcome and
// its results.

#include "game/mechanism/game_mechanism.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class EntityCheckPoint;

// Told by the penalty of every pulse: the fraction of the limit left and the fraction just
// lost.
class GameMechPenaltyListener {
public:
    virtual ~GameMechPenaltyListener() = default;
    virtual bool OnPenalty(float remaining, float recent) = 0;
};

// The scenario's board of an instant challenge: a duel against one AI driver (with the
// opponent's identifier) or a meeting of up to 16 drivers, the stake, the flags the board
// marks, and what the player data counts of it.
struct InstantChallengeBlock {
    struct Record {
        bool valid = false;
        const char* name = "";
        bool out = false;
        bool highlight = false;
        int32_t words[2] = {};
    };
    int32_t duel = 0;
    int32_t opponent = 0;
    int32_t stake = 0;
    Record records[16];
    uint8_t flags[2] = {};
    // What the player data records: the wins, each against the opponent (0 in a meeting).
    std::vector<int32_t> wins;
};

// The six text buffers of a results panel, one line per participant, and the player's line.
struct MechanismResultLists {
    char nameList[512] = {};
    char timeList[512] = {};
    char posList[256] = {};
    char playerNameList[128] = {};
    char playerTimeList[128] = {};
    char playerPosList[128] = {};

    void Clear();
    // Adds to a list, never past its end.
    template <size_t N>
    static void Append(char (&list)[N], const char* text)
    {
        AppendResultText(list, N, text);
    }
    static void AppendResultText(char* list, size_t capacity, const char* text);
    // Binds the buffers to "/:NamePlayerList", "/:TimePlayerList", "/:PosPlayerList",
    // "/:NameList", "/:TimeList" and "/:PosList".
    void Bind(FlashPlayer* movie) const;
    // The movie keeps the buffers by reference: before they go with their component, the
    // movie they were bound to, while it is still the current HUD movie, gets a constant empty
    // text instead.
    void Unbind(FlashPlayer* current) const;

    mutable FlashPlayer* boundMovie = nullptr;
};

constexpr float kMechanismKmhToMetres = 0.2777778f;

// A reference speed parameter (km/h x 100) in m/s.
inline float SpeedReferenceMetres(float value)
{
    return value * 0.01f * kMechanismKmhToMetres;
}

// Component 0: the course. Decides which checkpoint each participant must pass next, counts
// checkpoints and laps, finishes the player's run at the last one, keeps per-checkpoint times
// with the gap to the best, the live ranking, the objective markers and the results panel.
class GameMechRaceHUD : public GameMechComponent {
public:
    explicit GameMechRaceHUD(GameMechanism* mechanism) : GameMechComponent(mechanism) {}

    bool HandleMessage(void* sender, int32_t type, int32_t* param) override;
    bool Init() override;
    bool ShowHud() override;
    void OnRaceStart() override;
    bool Release() override;
    void DrawDebug() override;
    int32_t GetResult(FlashPlayer* hud) override;
    bool OnMechanismState(int32_t state, float elapsed, uint32_t event) override;
    virtual void UpdateNextCheckpoint();

    int32_t LapWrap(int32_t n) const;
    EntityCheckPoint* FindCheckpoint(int32_t n) const;
    // Gives a checkpoint another kind (the course pack's template of that kind).
    EntityCheckPoint* SwapCheckpointKind(EntityCheckPoint* entity, int32_t kind);
    bool IsLapStartNext(int32_t participant) const;
    int32_t GetTotalCheckpoints() const { return totalCheckpoints; }
    // The participants ranked (with distances to the next checkpoint while racing); the count
    // of the session's participants.
    int32_t UpdateRanking(bool distances);
    void RefreshCounters();
    const std::vector<int32_t>& Ranking() const { return ranking; }

    std::vector<uint32_t> bestTimes;   // hundredths per checkpoint, 0 = none
    std::vector<uint32_t> playerTimes; // this run's
    std::vector<int32_t> ranking;      // participant indices, leader first
    MechanismResultLists lists;
    int32_t totalCheckpoints = 0;
    int32_t laps = 0;
    int32_t lapStartBase = 0;
    int32_t checkpointsPerLap = 0;
    float kindSwapDelay = 0.0f;
    bool showCheckpointPanel = true;
    bool showOnlyNext = true;
    bool raceRunning = false;

protected:
    bool LapsOn() const;
    int32_t LapStart() const;
    void ResetCheckpoints();
    void SetUpCourse();
    void CheckpointPassed(EntityCheckPoint* entity, const int32_t* data);
    void ShowBottomGap(int32_t hundredths);
    bool Beats(int32_t a, int32_t b, bool distances) const;
    int32_t TwoParticipantResult(FlashPlayer* hud);
    GameParticipant* PlayerParticipant() const;
};

// Component 1: the speed traps. Radar checkpoints (kind 4) flash the player's speed; the
// score is the average over the radars; the run ends when the player asks after all of them.
class GameMechSpeedRadar : public GameMechRaceHUD {
public:
    static constexpr int32_t kMaxTraps = 8;
    // A radar's speed in the run array: 900000 - speed x 1000, so smaller is better.
    static constexpr int32_t kRunBase = 900000;

    explicit GameMechSpeedRadar(GameMechanism* mechanism) : GameMechRaceHUD(mechanism) {}

    bool HandleMessage(void* sender, int32_t type, int32_t* param) override;
    bool Init() override;
    bool ShowHud() override;
    void DrawDebug() override;
    int32_t GetResult(FlashPlayer* hud) override;
    bool OnMechanismState(int32_t state, float elapsed, uint32_t event) override;
    void UpdateNextCheckpoint() override;
    // The movie's "endr": the player ends the run.
    void EndRunRequested();
    int32_t RadarNumber(const EntityCheckPoint& entity) const;

    uint16_t flashedCount = 0;
    int32_t trapCount = 0;
    int32_t baseScore = 0;  // m/s x 1000
    int32_t finalScore = 0; // after the penalty
    bool hasStart = false;
    float penaltyAmount = 0.0f;

private:
    void ResetRadarHud();
    void Flash(EntityCheckPoint& entity, int32_t n);
    float RunSpeed(int32_t i) const;
};

// Component 4: the top-speed gauge; passive unless the event is a speed challenge without
// traps ("SP2R" is then its target).
class GameMechSpeedGauge : public GameMechComponent {
public:
    using GameMechComponent::GameMechComponent;
    bool Init() override;
    bool ShowHud() override;
    void DrawDebug() override;
    int32_t GetResult(FlashPlayer* hud) override;
    bool OnMechanismState(int32_t state, float elapsed, uint32_t event) override;
    void EndRunRequested();

    float target = 0.0f; // km/h
    float minSpeed = -1.0f;
    float maxSpeed = -1.0f;
    float speed = 0.0f;
    float startDistance = 0.0f;
    float distance = 0.0f;
    float runTime = 0.0f;
    float averageSpeed = 0.0f;
    float bestSpeed = 0.0f;
};

// Component 7: points for leaving the road and for collisions, up to a limit that fails the
// run. Its own states: 0 off the road, 1 on the road.
class GameMechPenalty : public GameMechComponent {
public:
    static constexpr uint32_t kRuleOffRoad = 0x01;
    static constexpr uint32_t kRuleCollision = 0x10;

    using GameMechComponent::GameMechComponent;
    ~GameMechPenalty() override;
    bool StateProcess(int32_t state, float elapsed, uint32_t event) override;
    bool Init() override;
    bool ShowHud() override;
    // Registers with the player's car for its collisions; the race's stop removes it.
    void OnRaceStart() override;
    void Refresh() override;
    void OnRaceStop() override;
    void DrawDebug() override;
    bool OnMechanismState(int32_t state, float elapsed, uint32_t event) override;
    // A collision the player's car reported, with the kind of AI vehicle driving the other
    // car (3 race opponent, 6 bot; -1 none).
    void OnCollision(int32_t otherAiKind);
    // The car whose collisions are counted, while registered.
    CarState* listenedCar = nullptr;
    float Ratio() const { return limit > 0.0f ? score / limit : 0.0f; }
    bool Failed() const { return outcome == kFailure; }

    float partialOffroadRate = 6.0f;
    float offroadRate = 6.0f;
    float score = 0.0f;
    float limit = 100.0f;
    float offroadEntryPenalty = 9.0f;
    uint32_t rules = kRuleOffRoad | kRuleCollision;
    float recent = 0.0f;
    float pulseTimer = 0.0f;
    int32_t messageToggle = 0;
    bool hit = false;
    bool soundPlaying = false;
    int32_t displayMode = 0; // 0 points, 1 reward money (convoy)
    int32_t frames = 0;
    float frameTime = 0.0f;

private:
    void Add(float points);
    void UpdateSound();
};

// Component 10: the lap elimination race; the last of every lap leaves until one remains.
class GameMechEliminator : public GameMechComponent {
public:
    struct Slot {
        bool inRace = false;
        bool started = false;
        int32_t eliminationRank = -1;
    };
    using GameMechComponent::GameMechComponent;
    bool Init() override;
    bool ShowHud() override;
    void DrawDebug() override;
    int32_t GetResult(FlashPlayer* hud) override;
    bool OnMechanismState(int32_t state, float elapsed, uint32_t event) override;
    bool Release() override;
    void Eliminate(int32_t slot);

    int32_t starters = 0;
    int32_t remaining = 0;
    Slot slots[8];
    float waitTime = 0.0f;
    int32_t missing = 0;
    int32_t notPassed = 0;
    MechanismResultLists lists;
    // Who was eliminated, in order (the participant leaves the race: its AI driver goes).
    std::vector<int32_t> eliminated;

private:
    void Check(float dt);
};

// Component 9: the result board of an instant challenge with the stakes won and lost.
class GameMechInstantChallenge : public GameMechComponent {
public:
    explicit GameMechInstantChallenge(GameMechanism* mechanism);
    bool Init() override;
    bool OnMechanismState(int32_t state, float elapsed, uint32_t event) override;
    void BuildResultOrder();
    void ShowBoard();

    InstantChallengeBlock::Record own{true, "", false, false};
    const InstantChallengeBlock::Record* resultOrder[16] = {};
    int32_t ranked = 0;
    InstantChallengeBlock* block = nullptr;
    bool ownHighlight = false;
    float resultTimer = 0.0f;
    bool done = false;
    bool won = false;
    bool reservedFlag = false;
    uint8_t reservedByte = 0;
};

// The writes of the rules into the HUD movie: skipped without one. A null text writes " ".
struct MechanismHud {
    FlashPlayer* movie;
    void Int(const char* path, int32_t value) const;
    void Text(const char* path, const char* text) const;
    void TextRef(const char* path, const char* text) const;
    void Format(const char* path, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    void Show(const char* path, bool visible) const;
    bool Has(const char* path) const;
    void Label(const char* path, const char* label) const;
    void Frame(const char* path, int32_t frame) const;
};

// The speed unit's factor from m/s (2.2374146 mph with the imperial setting, else 3.6 km/h)
// and its label.
float MechanismSpeedFactor();
const char* MechanismSpeedUnit();
// "/:TimeList_ref1" to "/:TimeList_ref3": the references "SP2R", "SPSi", "SPBr" in that unit.
void WriteSpeedReferences(const MechanismHud& hud, const MechanismDescription& d);
