/*
 * Builds the participant list of a solo race, with the player in slot 0 and the opponents after
 * it. Build runs the steps in a fixed order: collect candidate cars under the restriction, pick a
 * car per slot, fill the bot pools, hand out bots, then choose colours. The steps pass results on
 * through member arrays and counts, so each relies on the ones before it. Game data comes through
 * a replaceable RaceOpponentsWorld whose default methods ask the game's services. Random choices
 * use two generators, the list's own seed and the AI service's state, and swapping one for the
 * other changes later draws.
 */
#include "game/mission/race_opponents.h"

#include "ai/ai_config.h"
#include "ai/ai_race_car_list.h"
#include "ai/ai_random.h"
#include "ai/game_session_offline.h"
#include "ai/gs_ai.h"
#include "database/gs_database.h"
#include "game/gm_world.h"
#include "game/mechanism/game_mech_components.h"
#include "game/mechanism/game_mechanism.h"
#include "game/scenaric/game_parameter_choice.h"
#include "game/scenaric/spots.h"
#include "game/vehicle/car_desc.h"
#include "gs_timer.h"
#include "player_data/gs_player_data.h"
#include "player_data/saved_garage.h"

#include <algorithm>
#include <cmath>

namespace {

// The nine group hashcodes: the seven car groups, then the two bike groups.
constexpr uint64_t kRaceGroupHashes[9] = {73900264, 74900264, 75900264, 76900264, 77900264,
                                          78900264, 79900264, 76800264, 77800264};

// The lead-slowdown rows by the player's level: start, end, maximum reduction.
constexpr float kRaceSlowdown[6][3] = {{100, 300, 0.8f}, {150, 350, 0.7f}, {200, 400, 0.6f},
                                       {250, 500, 0.5f}, {300, 600, 0.3f}, {500, 1000, 0.3f}};

// Stands in for the AI service's generator while there is no gpAI. AiRandomState returns it by
// reference, so draws advance it and the sequence carries on from one build to the next.
uint32_t gRaceOpponentsFallbackState = 12345;
RaceOpponentsWorld gRaceOpponentsDefaultWorld;
RaceOpponentsWorld* gRaceOpponentsWorld = &gRaceOpponentsDefaultWorld;

// A coin from the state: heads below 0x7FFFFFFF.
bool RaceCoin(uint32_t& state)
{
    // The unsigned arithmetic wraps modulo 2^32, which the generator relies on. The new state is
    // both the result of this toss and the start of the next one.
    state = state * 2147001325u + 715136305u;
    return state < 0x7FFFFFFFu;
}

// A draw over n items (n > 0).
int32_t RaceDraw(uint32_t& state, int32_t n)
{
    // The clamp keeps the result a valid index whatever the generator returns, since callers use
    // it directly as an array position.
    return std::clamp(AiRandomInt(state, 0, n - 1), 0, n - 1);
}

// A fixed-size set of cars of one group, kept in the order in which the walk met them. Cars beyond
// kBucketSize are dropped without notice.
struct RaceBucket {
    int32_t cars[RaceOpponents::kBucketSize] = {};
    int32_t count = 0;
    void Add(int32_t car)
    {
        if (count < RaceOpponents::kBucketSize)
            cars[count++] = car;
    }
    void RemoveAt(int32_t i)
    {
        if (i < 0 || i >= count)
            return;
        // Closing the gap keeps the order of the remaining cars, so the same draws give the same
        // cars again.
        std::copy(cars + i + 1, cars + count, cars + i);
        --count;
    }
};

// Visits the database car list from the car: the car itself, then each next usable one
// until the walk comes back or ends.
template <typename Visit>
void RaceWalkCars(RaceOpponentsWorld& world, int32_t from, Visit visit)
{
    // A negative start means there is no car to begin from, so nothing is visited.
    if (from < 0)
        return;
    int32_t id = from;
    // The guard ends a walk that never meets its start again, for instance when the start is a car
    // that NextCar does not return.
    for (int32_t guard = 0; guard < 100000; ++guard) {
        visit(id);
        id = world.NextCar(id);
        if (id < 0 || id == from)
            return;
    }
}

} // namespace

// ---- the game's answers

double RaceOpponentsWorld::SystemTime()
{
    return gpTimer ? double(gpTimer->GetSystemTime()) : 0.0;
}

// On false neither output is written, so the caller must set its own values.
bool RaceOpponentsWorld::PlayerCar(int32_t* carId, int32_t* colour)
{
    const GarageSlot* slot = gpPlayerData ? gpPlayerData->GetCurrentCarSlot() : nullptr;
    if (!slot || !slot->IsValid())
        return false;
    *carId = int32_t(slot->GetCarId());
    *colour = slot->colourIndex;
    return true;
}

int32_t RaceOpponentsWorld::PlayerLevel()
{
    return SpotPlayerLevel();
}

// Reports a duel when the mechanism's instant challenge flag is set and its block is marked as a
// duel. The opponent is an index into the AI car list, not a car id.
bool RaceOpponentsWorld::Duel(int32_t* opponent)
{
    const GameMechanism* mechanism = gpGameModeWorld ? gpGameModeWorld->GetMechanism() : nullptr;
    const InstantChallengeBlock* block = mechanism ? mechanism->instantChallengeBlock : nullptr;
    if (!mechanism || !mechanism->instantChallenge || !block || !block->duel)
        return false;
    *opponent = block->opponent;
    return true;
}

int32_t RaceOpponentsWorld::OpponentCount()
{
    return GetRaceOpponentCount();
}

int32_t RaceOpponentsWorld::ForcedOpponents()
{
    return gAiConfig.ForceNbOpponent;
}

bool RaceOpponentsWorld::SameCarAsPlayer()
{
    return gAiConfig.SameCarThanPlayer;
}

bool RaceOpponentsWorld::HasRow(int32_t carId)
{
    SpotCarRow row;
    // The sign test comes first because the cast would turn -1 into a large unsigned id.
    return carId >= 0 && SpotFindCarRow(uint32_t(carId), &row);
}

// Bit 0 must be set in the flags of both the car's row and its brand's row. A missing database,
// car or brand counts as not usable.
bool RaceOpponentsWorld::Usable(int32_t carId)
{
    const uint8_t* row = gpDatabase && carId >= 0 ? gpDatabase->FindCar(uint32_t(carId)) : nullptr;
    if (!row)
        return false;
    const uint8_t* brand = gpDatabase->GetCarBrand(row);
    return (gpDatabase->GetCarFlags(row) & 1u) && brand && (gpDatabase->GetBrandFlags(brand) & 1u);
}

uint64_t RaceOpponentsWorld::BrandKey(int32_t carId)
{
    SpotCarRow row;
    return carId >= 0 && SpotFindCarRow(uint32_t(carId), &row) ? row.brandKey : 0;
}

uint64_t RaceOpponentsWorld::GroupHash(int32_t carId)
{
    SpotCarRow row;
    // The 0 for a car without a row is not in the hash table, so RaceVehicleGroup puts such a car
    // in group 0.
    return carId >= 0 && SpotFindCarRow(uint32_t(carId), &row) ? row.groupHash : 0;
}

bool RaceOpponentsWorld::IsBike(int32_t carId)
{
    SpotCarRow row;
    return carId >= 0 && SpotFindCarRow(uint32_t(carId), &row) && row.bike;
}

int32_t RaceOpponentsWorld::CountCarColors(int32_t carId)
{
    return gpDatabase && carId >= 0 ? gpDatabase->CountCarColors(uint32_t(carId)) : 0;
}

int32_t RaceOpponentsWorld::NextCar(int32_t carId)
{
    return AiNextAvailableCarId(carId);
}

int32_t RaceOpponentsWorld::AiCarCount()
{
    return AiCarListCount();
}

int32_t RaceOpponentsWorld::AiCarId(int32_t t)
{
    return AiCarDatabaseId(t);
}

int32_t RaceOpponentsWorld::AiCarColour(int32_t t)
{
    return AiCarListColour(t);
}

int32_t RaceOpponentsWorld::AiCarLevel(int32_t t)
{
    return AiCarListLevel(t);
}

int32_t RaceOpponentsWorld::AiCarIndexOf(int32_t carId)
{
    return AiCarListIndexOfCar(carId);
}

// Hands out the state itself rather than a copy, so draws made here move the AI service's own
// sequence forward.
uint32_t& RaceOpponentsWorld::AiRandomState()
{
    return gpAI ? gpAI->randomState : gRaceOpponentsFallbackState;
}

void RaceOpponentsWorld::SetSlowdown(float start, float end, float maxDrop)
{
    gAiConfig.OppSlowdownNearDistance = start;
    gAiConfig.OppSlowdownFarDistance = end;
    gAiConfig.OppSlowdownMaxDrop = maxDrop;
}

RaceOpponentsWorld& GetRaceOpponentsWorld()
{
    return *gRaceOpponentsWorld;
}

void SetRaceOpponentsWorld(RaceOpponentsWorld* world)
{
    gRaceOpponentsWorld = world ? world : &gRaceOpponentsDefaultWorld;
}

// The result can index the nine buckets without a check. An unknown hash shares group 0 with the
// first entry, so callers cannot tell the two apart.
int32_t RaceVehicleGroup(uint64_t hash)
{
    for (int32_t g = 0; g < 9; ++g)
        if (kRaceGroupHashes[g] == hash)
            return g;
    return 0;
}

uint64_t RaceVehicleGroupHash(int32_t g)
{
    return g >= 0 && g < 9 ? kRaceGroupHashes[g] : 0;
}

// ---- the list

const RaceOpponents::Slot* RaceOpponents::SlotOf(int32_t participant) const
{
    if (filled <= 0)
        return nullptr;
    // With 3 slots filled, participant 5 gets slot 2 and a negative participant gets slot 0.
    return &slots[std::clamp(participant, 0, filled - 1)];
}

int32_t RaceOpponents::VehicleKind() const
{
    // The choice pointer is set just for the length of a build, so outside one this gives 0.
    return choice ? int32_t(choice->value) : 0;
}

void RaceOpponents::AddCandidate(int32_t carId)
{
    // Cars past kMaxCandidates are left out, which keeps the array in bounds on a long car list.
    if (candidateCount < kMaxCandidates)
        candidates[candidateCount++] = carId;
}

void RaceOpponents::Build(GameParameterChoice* vehicleChoice, GameParameterVehicleRestriction* vehicleRestriction)
{
    RaceOpponentsWorld& world = GetRaceOpponentsWorld();
    // Whole seconds become the seed, so two builds within the same second start from the same one.
    // The step through int64_t makes a large time wrap into 32 bits, where a direct cast of an
    // out-of-range double would be undefined.
    seed = uint32_t(int64_t(world.SystemTime()));
    // More opponents than the list's seven slots can hold count as seven.
    int32_t n = std::min(world.OpponentCount(), kSlots - 1);
    // The counts are reset before the first return, so a build that stops early does not show the
    // slots of an earlier race. The bike pool needs its reset here because it is filled further
    // down just when a bike was picked.
    filled = 0;
    slotCount = n + 1;
    bikeCount = 0;
    duel = false;
    // Here not even the player is listed: filled stays 0 and SlotOf returns null.
    if (n == 0 && world.ForcedOpponents() != 0)
        return;
    int32_t carId = -1, colour = -1;
    if (!world.PlayerCar(&carId, &colour))
        carId = colour = -1;
    // The player has no bot, hence the -1. Without a garage car the slot is still filled, with car
    // -1.
    slots[0] = {carId, colour, -1};
    filled = 1;
    restriction = vehicleRestriction;
    choice = vehicleChoice;
    playerCar = cursorCar = carId;
    // The cursor is where the car walks start and the car used when there are no candidates. If
    // the player's car has no row or is not usable, the next usable car takes its place, or -1
    // when there is none.
    if (!world.HasRow(cursorCar) || !world.Usable(cursorCar))
        cursorCar = world.NextCar(cursorCar);
    // Drops the borrowed parameter pointers at the end of the build, so the list does not hold
    // them after their owner may have gone. The early returns below go through it too.
    const auto finish = [this] {
        restriction = nullptr;
        choice = nullptr;
        cursorCar = 0;
    };
    if (n < 1)
        return finish();
    // A duel opponent takes slot 1 with the car and colour of its own AI list entry. From here on
    // n counts just the opponents still to be drawn, so a race with 3 opponents draws 2.
    if (int32_t t = -1; world.Duel(&t)) {
        slots[filled++] = {world.AiCarId(t), world.AiCarColour(t), t};
        duel = true;
        if (--n < 1)
            return finish();
    }
    CollectCandidates(n);
    PickCars(n);
    // The clamp keeps the level inside the six rows of both tables. Level 2 gives a slowdown from
    // 200 to 400 with a maximum drop of 0.6. A build that returned above leaves the slowdown
    // settings as they were.
    const int32_t level = std::clamp(world.PlayerLevel(), 0, 5);
    world.SetSlowdown(kRaceSlowdown[level][0], kRaceSlowdown[level][1], kRaceSlowdown[level][2]);
    // One drawn bike is enough to fill the bike pool from the whole AI car list, up to kMaxBikes
    // entries, and the loop then stops. The duel slot does not count, as it already has its bot.
    for (int32_t i = 1; i < filled; ++i) {
        if (DuelSlot(i) || !world.IsBike(slots[i].carId))
            continue;
        for (int32_t t = 0; t < world.AiCarCount() && bikeCount < kMaxBikes; ++t)
            if (world.IsBike(world.AiCarId(t)))
                bikePool[bikeCount++] = t;
        break;
    }
    // Without a restriction, bots of levels 0 to 2 may drive. With one, the player's level narrows
    // the range: level 3 allows bot levels 1 to 2, level 0 just bot level 0.
    if (!restriction || restriction->value == 0) {
        BuildBotPool(0, 2);
    } else {
        constexpr int32_t kRange[6][2] = {{0, 0}, {0, 0}, {0, 1}, {1, 2}, {2, 2}, {2, 2}};
        BuildBotPool(kRange[level][0], kRange[level][1]);
    }
    AssignBots();
    for (int32_t i = 1; i < filled; ++i) {
        if (DuelSlot(i))
            continue;
        Slot& s = slots[i];
        // A bot in the car of its own list entry keeps that entry's colour. In another car that
        // index could be out of range, so a colour is drawn from the car's own count, or 0 if it
        // has none.
        if (s.bot >= 0 && s.bot == world.AiCarIndexOf(s.carId)) {
            s.colour = world.AiCarColour(s.bot);
        } else {
            const int32_t c = world.CountCarColors(s.carId);
            s.colour = c > 0 ? RaceDraw(world.AiRandomState(), c) : 0;
        }
    }
    finish();
}

void RaceOpponents::CollectCandidates(int32_t n)
{
    RaceOpponentsWorld& world = GetRaceOpponentsWorld();
    candidateCount = 0;
    // This setting comes before the restriction: the player's car is the single candidate, so
    // PickCars puts it in every slot it fills.
    if (world.SameCarAsPlayer()) {
        AddCandidate(playerCar);
        return;
    }
    if (!restriction) {
        AddCandidate(cursorCar);
        return;
    }
    const int32_t kind = VehicleKind();
    switch (restriction->value) {
    case 1: {
        const uint64_t brand = restriction->brand.brandKey;
        RaceWalkCars(world, cursorCar, [&](int32_t car) {
            // Cars without an AI list entry are passed over, so each candidate of this case has a
            // bot of its own, though the level range may still keep that bot out of the pool.
            if (!world.HasRow(car) || world.AiCarIndexOf(car) < 0 || world.BrandKey(car) != brand)
                return;
            // Kind 1 leaves out bikes and kind 2 leaves out everything else; other kinds take
            // both.
            if ((kind == 1 && world.IsBike(car)) || (kind == 2 && !world.IsBike(car)))
                return;
            AddCandidate(car);
        });
        break;
    }
    case 2:
        AddCandidate(int32_t(restriction->model.value));
        break;
    case 3: {
        const int32_t k = RaceVehicleGroup(restriction->vehicleGroup.SelectedItem());
        RaceWalkCars(world, cursorCar, [&](int32_t car) {
            if (!world.HasRow(car) || world.AiCarIndexOf(car) < 0)
                return;
            const int32_t g = RaceVehicleGroup(world.GroupHash(car));
            // Bike group 7 goes along with car group 0, and bike group 8 with car group 1, unless
            // the kind is 1. Choosing group 1 thus collects groups 1 and 8.
            if (g == k || (kind != 1 && ((k == 0 && g == 7) || (k == 1 && g == 8))))
                AddCandidate(car);
        });
        break;
    }
    case 4:
        CollectRangeCandidates(n);
        break;
    default:
        CollectAnyCandidates();
        break;
    }
}

// Sorts the cars into their groups and draws a few from each, so that a group with many cars does
// not crowd out a small one.
void RaceOpponents::CollectAnyCandidates()
{
    RaceOpponentsWorld& world = GetRaceOpponentsWorld();
    RaceBucket buckets[9];
    RaceWalkCars(world, cursorCar, [&](int32_t car) {
        if (world.HasRow(car) && world.AiCarIndexOf(car) >= 0)
            buckets[RaceVehicleGroup(world.GroupHash(car))].Add(car);
    });
    const int32_t kind = VehicleKind();
    // Kind 2 draws up to 4 from each of the two bike groups, kind 1 up to 2 from each of the seven
    // car groups, and other kinds up to 2 from all nine.
    const int32_t first = kind == 2 ? 7 : 0;
    const int32_t last = kind == 2 ? 8 : kind == 1 ? 6 : 8;
    const int32_t picks = kind == 2 ? 4 : 2;
    for (int32_t g = first; g <= last; ++g) {
        RaceBucket& bucket = buckets[g];
        int32_t picked = -1;
        for (int32_t j = 0; j < picks; ++j) {
            // The last pick is removed while enough cars remain for the draws to come. With 2
            // picks, a bucket of 3 gives two different cars, while a bucket of 1 gives its car
            // twice. A removal leaves at least one car.
            if (bucket.count > picks - j && picked >= 0)
                bucket.RemoveAt(picked);
            if (bucket.count == 0)
                break;
            picked = RaceDraw(seed, bucket.count);
            AddCandidate(bucket.cars[picked]);
        }
    }
}

void RaceOpponents::CollectRangeCandidates(int32_t n)
{
    RaceOpponentsWorld& world = GetRaceOpponentsWorld();
    // Values outside 0 to 8 count as group 0.
    const auto groupOf = [](int64_t v) { return v >= 0 && v <= 8 ? int32_t(v) : 0; };
    const int32_t lo = groupOf(restriction->lowestGroup.value);
    const int32_t hi = groupOf(restriction->highestGroup.value);
    const int32_t kind = VehicleKind();
    // The bike groups join the range through their paired car groups: 7 when the range includes
    // group 0, 8 when it includes group 1.
    const bool sub7 = kind != 1 && hi >= 0 && lo <= 0;
    const bool sub8 = kind != 1 && hi >= 1 && lo <= 1;
    RaceBucket buckets[9];
    RaceWalkCars(world, cursorCar, [&](int32_t car) {
        if (car == playerCar || !world.HasRow(car) || world.AiCarIndexOf(car) < 0)
            return;
        const int32_t g = RaceVehicleGroup(world.GroupHash(car));
        if ((lo <= g && g <= hi) || (g == 7 && sub7) || (g == 8 && sub8))
            buckets[g].Add(car);
    });
    // A reversed range yields no candidates, and PickCars then falls back to cursorCar.
    if (hi < lo)
        return;
    const int32_t l = hi - lo + 1;
    const int32_t k = std::min(l, 3);
    int32_t w[3] = {};
    // Shares the n draws among at most three groups, counted upwards from lo, and the last share
    // takes the remainder. With n 7 and groups 2 to 4, the shares are 2 (2.33 rounded), 3 (5 / 2
    // rounded up) and 2.
    w[0] = int32_t(float(n) / float(k) + 0.5f);
    if (k >= 2)
        w[1] = int32_t(float(n - w[0]) / float(l > 3 ? 2 : hi - lo) + 0.5f);
    if (k == 3)
        w[2] = n - w[0] - w[1];
    uint32_t& ai = world.AiRandomState();
    for (int32_t u = 0; u < k; ++u) {
        const int32_t g = lo + u;
        for (int32_t j = 0; j < w[u]; ++j) {
            int32_t t = g;
            // The coin is tossed after the other tests pass, so the AI generator does not move for
            // a group without a bike alternative.
            if (g == 0 && sub7 && buckets[7].count > 0 && RaceCoin(ai))
                t = 7;
            if (t == 1 && sub8 && buckets[8].count > 0 && RaceCoin(ai))
                t = 8;
            RaceBucket& bucket = buckets[t];
            // An empty group loses its draw, so there can be fewer candidates than n. PickCars
            // makes up for it by repeating cars.
            if (bucket.count == 0)
                continue;
            const int32_t at = RaceDraw(ai, bucket.count);
            AddCandidate(bucket.cars[at]);
            bucket.RemoveAt(at);
        }
    }
}

void RaceOpponents::PickCars(int32_t n)
{
    // Here b marks the candidate to remove next. It begins as the player's car, so opponents avoid
    // that car when there are more candidates than slots to fill.
    int32_t b = -1;
    for (int32_t i = 0; i < candidateCount; ++i)
        if (candidates[i] == playerCar) {
            b = i;
            break;
        }
    for (int32_t j = 0; j < n && filled < kSlots; ++j) {
        // Removing the last pick keeps the cars different as long as there are enough. With 3
        // candidates for 3 slots, nothing is removed at first, then the previous pick goes before
        // each draw. With 1 candidate for 3 slots, all three get the same car.
        if (candidateCount > n - j && b != -1) {
            std::copy(candidates + b + 1, candidates + candidateCount, candidates + b);
            --candidateCount;
        }
        Slot& s = slots[filled++];
        s.colour = -1;
        s.bot = -1;
        if (candidateCount > 0) {
            b = RaceDraw(seed, candidateCount);
            s.carId = candidates[b];
        } else {
            s.carId = cursorCar;
        }
    }
}

// Collects AI list indices, not car ids. Bikes are left out because they have their own pool,
// which has no level limit.
void RaceOpponents::BuildBotPool(int32_t lo, int32_t hi)
{
    RaceOpponentsWorld& world = GetRaceOpponentsWorld();
    botCount = 0;
    for (int32_t t = 0; t < world.AiCarCount() && botCount < kMaxBots; ++t) {
        const int32_t level = world.AiCarLevel(t);
        if (!world.IsBike(world.AiCarId(t)) && level >= lo && level <= hi)
            botPool[botCount++] = t;
    }
}

// Gives each drawn opponent a bot and takes it out of its pool, so two of them do not share one.
// The bot that belongs to the slot's car is preferred, then a random one; an empty pool leaves -1.
void RaceOpponents::AssignBots()
{
    RaceOpponentsWorld& world = GetRaceOpponentsWorld();
    const auto take = [](int32_t* pool, int32_t& count, int32_t at) {
        const int32_t bot = pool[at];
        std::copy(pool + at + 1, pool + count, pool + at);
        --count;
        return bot;
    };
    const auto find = [](const int32_t* pool, int32_t count, int32_t value) {
        for (int32_t i = 0; i < count; ++i)
            if (pool[i] == value)
                return i;
        return -1;
    };
    for (int32_t i = 1; i < slotCount && i < filled; ++i) {
        Slot& s = slots[i];
        if (DuelSlot(i)) {
            // Takes the duel's bot out of the car pool before the later slots draw from it.
            if (const int32_t at = find(botPool, botCount, s.bot); at >= 0)
                take(botPool, botCount, at);
            continue;
        }
        const int32_t own = world.AiCarIndexOf(s.carId);
        if (world.IsBike(s.carId)) {
            if (bikeCount == 0) {
                s.bot = -1;
                continue;
            }
            int32_t at = own >= 0 ? find(bikePool, bikeCount, own) : -1;
            // Bikes draw from the AI generator, while cars below draw from the list's seed.
            if (at < 0)
                at = RaceDraw(world.AiRandomState(), bikeCount);
            s.bot = take(bikePool, bikeCount, at);
            continue;
        }
        if (botCount == 0) {
            s.bot = -1;
            continue;
        }
        int32_t at = own >= 0 ? find(botPool, botCount, own) : -1;
        if (at < 0)
            at = RaceDraw(seed, botCount);
        s.bot = take(botPool, botCount, at);
    }
}
