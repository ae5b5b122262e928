#pragma once
// The participant list of a solo race: which car each AI opponent drives, in which colour,
// and which entry of the AI car list (its bot) drives it, and the opponents' lead-slowdown by
// the player's level. The mission owns one and hands it to the AI service's offline race
// session, which gives participant i the car, colour and bot of slot min(i, filled - 1).

#include <cstdint>

class GMMission;
class GameParameterChoice;
class GameParameterVehicleRestriction;

// What a build reads of the game: the car database, the AI car list, the player and the
// race. The default answers come from the services; tests answer their own.
class RaceOpponentsWorld {
public:
    virtual ~RaceOpponentsWorld() = default;
    // The timer service's accumulated system time in seconds.
    virtual double SystemTime();
    // The player's current garage car; false without one.
    virtual bool PlayerCar(int32_t* carId, int32_t* colour);
    // 0 to 5.
    virtual int32_t PlayerLevel();
    // An instant-challenge duel against the AI and its AI car list entry.
    virtual bool Duel(int32_t* opponent);
    // The opponents the race asks for (GetRaceOpponentCount).
    virtual int32_t OpponentCount();
    // The FORCENBOPPONENTS and SAMECARTHANPLAYER settings.
    virtual int32_t ForcedOpponents();
    virtual bool SameCarAsPlayer();
    // Car database: whether the car has a row; whether the row and its brand row are usable;
    // its brand key, its group text's hashcode, whether it is a two-wheeler, its colours.
    virtual bool HasRow(int32_t carId);
    virtual bool Usable(int32_t carId);
    virtual uint64_t BrandKey(int32_t carId);
    virtual uint64_t GroupHash(int32_t carId);
    virtual bool IsBike(int32_t carId);
    virtual int32_t CountCarColors(int32_t carId);
    // The next usable car of the database list after the car (wrapping), -1 when none.
    virtual int32_t NextCar(int32_t carId);
    // The AI car list.
    virtual int32_t AiCarCount();
    virtual int32_t AiCarId(int32_t t);
    virtual int32_t AiCarColour(int32_t t);
    virtual int32_t AiCarLevel(int32_t t);
    virtual int32_t AiCarIndexOf(int32_t carId);
    // The AI service's generator state.
    virtual uint32_t& AiRandomState();
    // The opponents' lead-slowdown settings.
    virtual void SetSlowdown(float start, float end, float maxDrop);
};
RaceOpponentsWorld& GetRaceOpponentsWorld();
// Null restores the default.
void SetRaceOpponentsWorld(RaceOpponentsWorld* world);

// The group (0 to 8) of a group hashcode; 0 for one that is not in the table.
int32_t RaceVehicleGroup(uint64_t hash);
// The group hashcode of group g (0 to 8).
uint64_t RaceVehicleGroupHash(int32_t g);

class RaceOpponents {
public:
    static constexpr int32_t kSlots = 8;
    static constexpr int32_t kMaxCandidates = 512;
    static constexpr int32_t kMaxBots = 512;
    static constexpr int32_t kMaxBikes = 32;
    static constexpr int32_t kBucketSize = 50;

    struct Slot {
        int32_t carId = -1;
        int32_t colour = -1;
        int32_t bot = -1;
    };

    explicit RaceOpponents(GMMission* owner) : mission(owner) {}

    void Build(GameParameterChoice* vehicleChoice, GameParameterVehicleRestriction* vehicleRestriction);
    void CollectCandidates(int32_t n);
    void CollectAnyCandidates();
    void CollectRangeCandidates(int32_t n);
    void PickCars(int32_t n);
    void BuildBotPool(int32_t lo, int32_t hi);
    void AssignBots();

    // Slot of participant i (the last filled one past the end); null when none is filled.
    const Slot* SlotOf(int32_t participant) const;
    // The vehicle kind of the build's choice (0 without one).
    int32_t VehicleKind() const;

    // The mission stays the first member: readers holding the list reach it through it.
    GMMission* mission;
    uint32_t seed = 12345;
    Slot slots[kSlots];
    int32_t filled = 0;
    int32_t slotCount = 0;
    GameParameterVehicleRestriction* restriction = nullptr;
    GameParameterChoice* choice = nullptr;
    int32_t cursorCar = 0;
    int32_t playerCar = 0;
    int32_t candidates[kMaxCandidates] = {};
    int32_t candidateCount = 0;
    int32_t botPool[kMaxBots] = {};
    int32_t botCount = 0;
    int32_t bikePool[kMaxBikes] = {};
    int32_t bikeCount = 0;
    // The build's duel: set while slot 1 is the instant challenge's opponent.
    bool duel = false;

private:
    void AddCandidate(int32_t carId);
    bool DuelSlot(int32_t i) const { return duel && i == 1; }
};
