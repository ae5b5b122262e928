/*
 * Works out how far a player has come towards an achievement. CreateAchievementCheck turns a row
 * key into a check object with its parameters, and the object's Progress reads the career save
 * through AchievementsData and the game world through the callbacks of GetAchievementWorld and
 * GetCareerHooks. Callbacks and save parts may be unset, so they are tested before they are called
 * or dereferenced here. Where Progress answers only 0 or 1 for a whole set, an overridden
 * DisplayProgress may give the count behind it. The checks hold no progress of their own; each
 * call counts afresh.
 */
#include "player_data/achievement_checks.h"

#include "core/name_hash.h"
#include "player_data/achievements_data.h"
#include "player_data/career_database_answers.h"
#include "player_data/career_hooks.h"
#include "player_data/player_statistics.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_garage.h"
#include "player_data/saved_misc.h"
#include "player_data/saved_ranking.h"
#include "player_data/saved_road_discovery.h"

#include <cmath>
#include <cstring>
#include <set>

namespace {

constexpr uint8_t kAchSpotRace = 7;
constexpr uint8_t kAchSpotDealer = 1;
constexpr float kAchMilesPerKm = 0.62150407f;

// The total is optional for callers: a null pointer is accepted and skipped.
void AchSetTotal(uint32_t* total, uint32_t value)
{
    if (total)
        *total = value;
}

// Both callbacks are needed to walk the spots, so callers test this before they use either one.
bool AchHasSpots()
{
    const AchievementWorld& world = GetAchievementWorld();
    return world.spotCount && world.spotAt;
}

// Low nibble the cup kind; high nibble the sub-kind, 15 reading as none (-1).
int32_t AchSubKind(uint8_t category)
{
    // Category 0x31 is kind 1 with sub-kind 3; 0xF0 is kind 0 with sub-kind -1, which a filter for
    // a sub-kind of 0 or above does not match.
    const int32_t high = category >> 4;
    return high == 15 ? -1 : high;
}

// Gold is a score of exactly 1. A career without a ranking has no golds.
bool AchIsGold(const AchievementsData& data, uint64_t key)
{
    SavedRanking* ranking = data.Career().ranking;
    return ranking && ranking->GetScore(key) == 1;
}

// Spots of races over a filter: (count, golds).
template <typename Filter>
void AchCountRaceGolds(const AchievementsData& data, Filter filter, uint32_t& count, uint32_t& golds)
{
    // Cleared first, so callers get 0 and 0 when the world has no spots to offer.
    count = golds = 0;
    if (!AchHasSpots())
        return;
    const AchievementWorld& world = GetAchievementWorld();
    const uint32_t n = world.spotCount();
    for (uint32_t i = 0; i < n; ++i) {
        const AchievementWorld::Spot spot = world.spotAt(i);
        // The filter sees race spots only, so the callers' filters need to test just the category.
        if (spot.kind != kAchSpotRace || !filter(spot))
            continue;
        ++count;
        if (AchIsGold(data, spot.key))
            ++golds;
    }
}

// Entities of the selected types and how many were completed perfectly.
void AchCountExtra(const AchievementsData& data, int32_t selector, uint32_t& count, uint32_t& done)
{
    count = done = 0;
    const AchievementWorld& world = GetAchievementWorld();
    if (!world.extraChallengeCount)
        return;
    const SavedItemTable* items = data.Career().items;
    // The selector is one type from 16 to 19, or -1 for all four. Any other value leaves both
    // results at 0.
    for (int32_t type = 16; type <= 19; ++type) {
        if (selector != -1 && selector != type)
            continue;
        const uint32_t n = world.extraChallengeCount(type);
        // The whole number is added even when there is no saved item table: 5 entities then give
        // count 5 and done 0.
        count += n;
        for (uint32_t i = 0; i < n && items && world.extraChallengeIndex; ++i) {
            const int32_t index = world.extraChallengeIndex(type, i);
            // The index comes from a callback, so its range is checked before it picks an entry of
            // flags. An entity with an index out of range still counts in the total but not as
            // done.
            if (index >= 0 && index < SavedItemTable::kCount && (items->flags[index] & SavedItemTable::kCompleted))
                ++done;
        }
    }
}

// Sets the garage's own number of owned houses against the number of houses the hook gives.
// Nothing is filtered here, unlike in AchAllHousesOwned, which leaves unlisted houses out.
class AchHousesOwned : public AchievementCheck {
public:
    AchHousesOwned() : AchievementCheck(kMaskPossessions, false) {}
    uint32_t Progress(const AchievementsData& data, uint32_t* total) const override
    {
        const auto& hooks = GetCareerHooks();
        AchSetTotal(total, hooks.houseCount ? hooks.houseCount() : 0);
        return data.Career().garage ? uint32_t(data.Career().garage->CountOwnedHouses()) : 0;
    }
};

// Gives 1 when every listed house is owned, and the owned number as display progress. Both go
// through Count, so the two answers rest on the same rules.
class AchAllHousesOwned : public AchievementCheck {
public:
    AchAllHousesOwned() : AchievementCheck(kMaskPossessions, true) {}
    uint32_t Progress(const AchievementsData& data, uint32_t* total) const override
    {
        uint32_t owned = 0;
        const uint32_t count = Count(data, owned);
        AchSetTotal(total, count);
        // Owned cannot exceed count, as Count raises it only for houses it has just counted. No
        // listed house means 0 == 0 and so 1.
        return owned == count ? 1 : 0;
    }
    uint32_t DisplayProgress(const AchievementsData& data, uint32_t* total) const override
    {
        uint32_t owned = 0;
        AchSetTotal(total, Count(data, owned));
        return owned;
    }

private:
    static uint32_t Count(const AchievementsData& data, uint32_t& owned)
    {
        const auto& hooks = GetCareerHooks();
        const AchievementWorld& world = GetAchievementWorld();
        uint32_t count = 0;
        owned = 0;
        // Both hooks are needed, one for the number and one for the keys; if either is unset the
        // list is taken as empty.
        const uint32_t n = hooks.houseCount && hooks.houseKey ? hooks.houseCount() : 0;
        for (uint32_t i = 0; i < n; ++i) {
            // Without a houseListed callback every house counts. An unlisted house is left out of
            // both figures, so owning it changes nothing.
            if (world.houseListed && !world.houseListed(i))
                continue;
            ++count;
            if (data.Career().garage && data.Career().garage->OwnsHouse(hooks.houseKey(i)))
                ++owned;
        }
        return count;
    }
};

class AchGoldInstantChaAllBots : public AchievementCheck {
public:
    AchGoldInstantChaAllBots() : AchievementCheck(kMaskResults, false) {}
    uint32_t Progress(const AchievementsData& data, uint32_t* total) const override
    {
        const AchievementWorld& world = GetAchievementWorld();
        const uint32_t bots = world.botCount ? world.botCount() : 0;
        AchSetTotal(total, bots);
        uint32_t beaten = 0;
        // The second bound keeps i below kBotCount whatever number the world reports. The total is
        // still the reported number.
        for (uint32_t i = 0; i < bots && i < AchievementsData::kBotCount; ++i)
            beaten += data.IsBotBeaten(i) ? 1 : 0;
        return beaten;
    }
};

// The selector holds two switches, one in each byte: a low byte other than 0 adds online wins, a
// high byte other than 0 adds offline wins. So 1 is online only, 256 (0x0100) offline only and 257
// (0x0101) both.
class AchGoldInstantCha : public AchievementCheck {
public:
    explicit AchGoldInstantCha(uint16_t which) : AchievementCheck(kMaskResults, false), selector(which) {}
    uint32_t Progress(const AchievementsData& data, uint32_t* total) const override
    {
        AchSetTotal(total, 0);
        uint32_t wins = 0;
        if (selector & 0xFF)
            wins += data.GetOnlineInstantWins();
        if (selector >> 8)
            wins += data.GetOfflineInstantWins();
        return wins;
    }
    uint16_t selector;
};

// Counts golds in races of one cup kind and sub-kind, or of any, with the number of matching races
// as the total.
class AchMinGoldCup : public AchievementCheck {
public:
    AchMinGoldCup(uint32_t kind, int32_t sub) : AchievementCheck(kMaskResults, false), cupKind(kind), subKind(sub) {}
    uint32_t Progress(const AchievementsData& data, uint32_t* total) const override
    {
        uint32_t count = 0, golds = 0;
        AchCountRaceGolds(
            data,
            [this](const AchievementWorld::Spot& spot) {
                // The value 0xC0C3 stands for any kind and must be compared whole, since its low
                // nibble alone would read as kind 3. For other values only the low nibble counts:
                // 0xC0C0 means kind 0, so category 0x30 matches and 0x31 does not.
                const bool kindMatches = cupKind == 0xC0C3 || (spot.category & 0x0F) == (cupKind & 0x0F);
                return kindMatches && (subKind == -1 || AchSubKind(spot.category) == subKind);
            },
            count, golds);
        AchSetTotal(total, count);
        return golds;
    }
    uint32_t cupKind;
    int32_t subKind;
};

// Requires gold in every race of kind 0, or of one sub-kind of it. With 12 such races and 11
// golds, Progress gives 0 and DisplayProgress 11, both with a total of 12.
class AchAllGoldSolo : public AchievementCheck {
public:
    explicit AchAllGoldSolo(int32_t sub) : AchievementCheck(kMaskResults, true), subKind(sub) {}
    uint32_t Progress(const AchievementsData& data, uint32_t* total) const override
    {
        // Without spots the answer is 1 with a total of 0, the same as for a world that has spots
        // but no matching race.
        if (!AchHasSpots()) {
            AchSetTotal(total, 0);
            return 1;
        }
        uint32_t count = 0, golds = 0;
        Count(data, count, golds);
        AchSetTotal(total, count);
        return golds == count ? 1 : 0;
    }
    uint32_t DisplayProgress(const AchievementsData& data, uint32_t* total) const override
    {
        uint32_t count = 0, golds = 0;
        Count(data, count, golds);
        AchSetTotal(total, count);
        return golds;
    }
    int32_t subKind;

private:
    void Count(const AchievementsData& data, uint32_t& count, uint32_t& golds) const
    {
        AchCountRaceGolds(
            data,
            [this](const AchievementWorld::Spot& spot) {
                return (spot.category & 0x0F) == 0 && (subKind == -1 || AchSubKind(spot.category) == subKind);
            },
            count, golds);
    }
};

// Looks for gold at one named spot. The name is hashed once in the constructor, and only the key
// is compared afterwards.
class AchGoldChallenge : public AchievementCheck {
public:
    explicit AchGoldChallenge(const char* spot) : AchievementCheck(kMaskResults, false), nameKey(ComputeNameKey(spot)) {}
    uint32_t Progress(const AchievementsData& data, uint32_t* total) const override
    {
        AchSetTotal(total, 1);
        if (!AchHasSpots())
            return 0;
        const AchievementWorld& world = GetAchievementWorld();
        const uint32_t n = world.spotCount();
        // The ranking is asked only when the world has a spot with this key; a score saved for a
        // key without a spot gives 0.
        for (uint32_t i = 0; i < n; ++i)
            if (world.spotAt(i).key == nameKey)
                return AchIsGold(data, nameKey) ? 1 : 0;
        return 0;
    }
    uint64_t nameKey;
};

// Requires completion of every extra challenge of one type, or of all four types with selector -1.
class AchAllGoldSoloExtra : public AchievementCheck {
public:
    explicit AchAllGoldSoloExtra(int32_t type) : AchievementCheck(kMaskResults, true), selector(type) {}
    uint32_t Progress(const AchievementsData& data, uint32_t* total) const override
    {
        uint32_t count = 0, done = 0;
        AchCountExtra(data, selector, count, done);
        AchSetTotal(total, count);
        // When no entity of the type exists, 0 >= 0 gives 1.
        return done >= count ? 1 : 0;
    }
    uint32_t DisplayProgress(const AchievementsData& data, uint32_t* total) const override
    {
        uint32_t count = 0, done = 0;
        AchCountExtra(data, selector, count, done);
        AchSetTotal(total, count);
        return done;
    }
    int32_t selector;
};

// Counts completed extra challenges of all four types together, by passing -1 as the selector.
// Progress is the number itself, so no separate DisplayProgress is needed to show it.
class AchMinExtraGoldCup : public AchievementCheck {
public:
    AchMinExtraGoldCup() : AchievementCheck(kMaskResults, false) {}
    uint32_t Progress(const AchievementsData& data, uint32_t* total) const override
    {
        uint32_t count = 0, done = 0;
        AchCountExtra(data, -1, count, done);
        AchSetTotal(total, count);
        return done;
    }
};

// The pair goes unchanged to GetResultWins and picks what is counted. The total is written as 0,
// and a career without statistics gives 0 wins.
class AchResultWins : public AchievementCheck {
public:
    explicit AchResultWins(uint32_t resultPair) : AchievementCheck(kMaskResults, false), pair(resultPair) {}
    uint32_t Progress(const AchievementsData& data, uint32_t* total) const override
    {
        AchSetTotal(total, 0);
        return data.Career().statistics ? data.Career().statistics->GetResultWins(pair) : 0;
    }
    uint32_t pair;
};

class AchRoadExplored : public AchievementCheck {
public:
    AchRoadExplored() : AchievementCheck(kMaskRoads, false) {}
    uint32_t Progress(const AchievementsData& data, uint32_t* total) const override
    {
        AchSetTotal(total, data.GetNetworkMiles());
        return data.GetExploredMiles();
    }
};

// Takes the road network as explored once more than 99% of its miles are. Progress also has a side
// effect: past that mark it calls MarkAll on the saved roads, which it reaches through a pointer
// although data is const. DisplayProgress changes nothing.
class AchAllRoadExplored : public AchievementCheck {
public:
    AchAllRoadExplored() : AchievementCheck(kMaskRoads, true) {}
    uint32_t Progress(const AchievementsData& data, uint32_t* total) const override
    {
        const uint32_t network = data.GetNetworkMiles();
        AchSetTotal(total, network);
        // A network of 0 miles is ruled out before the division and does not count as explored.
        // With 1000 miles, 990 still give 0 and 991 give 1.
        if (network == 0 || float(data.GetExploredMiles()) / float(network) <= 0.99f)
            return 0;
        if (data.Career().roads)
            data.Career().roads->MarkAll();
        return 1;
    }
    uint32_t DisplayProgress(const AchievementsData& data, uint32_t* total) const override
    {
        AchSetTotal(total, 100);
        const uint32_t network = data.GetNetworkMiles();
        if (network == 0)
            return 0;
        // The factor is close to 1 / 0.99, so the display reaches 100 about where Progress turns
        // to 1. Of 1000 miles, 500 give 50.5 and show 50; 990 give just under 100 and show 99; 995
        // give 100.5 and are capped at 100.
        const double shown = std::floor(double(data.GetExploredMiles()) * 100.0 / double(network) * 1.0101009607315063);
        return shown >= 100.0 ? 100 : uint32_t(shown);
    }
};

// Gives the driver's distance in whole miles. The total is not written, so a caller that passes a
// pointer keeps the value it had there.
class AchRoadTraveled : public AchievementCheck {
public:
    AchRoadTraveled() : AchievementCheck(kMaskRoads, false) {}
    uint32_t Progress(const AchievementsData& data, uint32_t*) const override
    {
        const Driver* driver = data.Career().driver;
        const float miles = driver ? driver->GetKm() * kAchMilesPerKm : 0.0f;
        // The test keeps out NaN and negative distances, since converting NaN or a value of -1 or
        // less to unsigned is undefined. 10 km become about 6.2 and count as 6 miles.
        return miles > 0.0f ? uint32_t(miles) : 0;
    }
};

// Counts the dealers the player has found, against those that offer cars. Progress is that number,
// not 0 or 1.
class AchAllCarDealerUnlocked : public AchievementCheck {
public:
    AchAllCarDealerUnlocked() : AchievementCheck(kMaskRoads, true) {}
    uint32_t Progress(const AchievementsData& data, uint32_t* total) const override
    {
        uint32_t count = 0, found = 0;
        const AchievementWorld& world = GetAchievementWorld();
        if (AchHasSpots()) {
            const uint32_t n = world.spotCount();
            for (uint32_t i = 0; i < n; ++i) {
                const AchievementWorld::Spot spot = world.spotAt(i);
                // Without the dealerOffersCars callback no dealer counts, and both figures stay 0.
                if (spot.kind != kAchSpotDealer || !world.dealerOffersCars || !world.dealerOffersCars(spot.key))
                    continue;
                ++count;
                // A dealer without a road has no segment to discover and counts as found at once.
                if (!spot.hasRoad ||
                    !SavedRoadDiscovery::IsSegmentUndiscovered(data.Career().roads, spot.roadId, spot.segment))
                    ++found;
            }
        }
        AchSetTotal(total, count);
        return found;
    }
};

// Database car rows that count: not of the placeholder brand, bike or not as asked.
bool AchCountedRow(uint32_t carId, bool bike)
{
    const auto& hooks = GetCareerHooks();
    const AchievementWorld& world = GetAchievementWorld();
    if (world.placeholderBrand && world.placeholderBrand(carId))
        return false;
    // An unset isBike reads as false, so every row then counts as a car and none as a bike.
    return (hooks.isBike && hooks.isBike(carId)) == bike;
}

// Counts the different cars, or bikes, in the garage, of one brand if a brand is set. The brand
// narrows the owned number only; the total covers every counted row of cars or of bikes.
class AchCarsOwnedByBrand : public AchievementCheck {
public:
    AchCarsOwnedByBrand(const char* name, bool bikes) : AchievementCheck(kMaskPossessions, false), bike(bikes)
    {
        // Copies at most 7 characters into the zero-filled array, so the last byte stays 0 and the
        // text is terminated; "FERRARI" just fits. A longer name would be cut and hashed in its
        // short form.
        std::strncpy(brand, name, sizeof brand - 1);
    }
    uint32_t Progress(const AchievementsData& data, uint32_t* total) const override
    {
        const auto& hooks = GetCareerHooks();
        const AchievementWorld& world = GetAchievementWorld();
        uint32_t rows = 0;
        const uint32_t n = hooks.carRowCount && hooks.carRowId ? hooks.carRowCount() : 0;
        for (uint32_t i = 0; i < n; ++i)
            rows += AchCountedRow(hooks.carRowId(i), bike) ? 1 : 0;
        AchSetTotal(total, rows);
        const Garage* garage = data.Career().garage;
        if (!garage)
            return 0;
        // Key 0 switches the brand filter off. With a brand set but no brandKey callback, no slot
        // passes.
        const uint64_t brandKey = brand[0] ? ComputeNameKey(brand) : 0;
        std::set<uint32_t> ids;
        for (uint32_t s = 0; s < Garage::kSlots && ids.size() < Garage::kSlots; ++s) {
            const GarageSlot& slot = garage->slots[s];
            if (!slot.IsValid())
                continue;
            const uint32_t id = slot.GetCarId();
            if ((hooks.isBike && hooks.isBike(id)) != bike)
                continue;
            if (brandKey && (!world.brandKey || world.brandKey(id) != brandKey))
                continue;
            // Being a set, it counts two slots with the same car once.
            ids.insert(id);
        }
        return uint32_t(ids.size());
    }
    char brand[8] = {};
    bool bike;
};

// Asks whether each counted car row of the database is in the garage. Bikes are left out of the
// rows; a bike in the garage only adds an id to the set and does not affect the answer.
class AchCarsOwnedAll : public AchievementCheck {
public:
    AchCarsOwnedAll() : AchievementCheck(kMaskPossessions, true) {}
    uint32_t Progress(const AchievementsData& data, uint32_t* total) const override
    {
        const auto& hooks = GetCareerHooks();
        const Garage* garage = data.Career().garage;
        if (!garage || !hooks.carRowCount || !hooks.carRowId) {
            AchSetTotal(total, 0);
            return 1;
        }
        std::set<uint32_t> owned;
        for (uint32_t s = 0; s < Garage::kSlots; ++s)
            if (garage->slots[s].IsValid())
                owned.insert(garage->slots[s].GetCarId());
        uint32_t rows = 0;
        bool all = true;
        for (uint32_t i = 0; i < hooks.carRowCount(); ++i) {
            const uint32_t id = hooks.carRowId(i);
            if (!AchCountedRow(id, false))
                continue;
            ++rows;
            // The loop goes on after the first car not owned, because the total needs the number
            // of all counted rows.
            all = all && owned.count(id) != 0;
        }
        AchSetTotal(total, rows);
        return all ? 1 : 0;
    }
};

// The number comes from the ownedClothes callback, which is given the brand; the save data passed
// in is not used. Without the callback it is 0.
class AchClothesOwned : public AchievementCheck {
public:
    explicit AchClothesOwned(const char* name) : AchievementCheck(kMaskPossessions, false)
    {
        std::strncpy(brand, name, sizeof brand - 1);
    }
    uint32_t Progress(const AchievementsData&, uint32_t* total) const override
    {
        AchSetTotal(total, 0);
        const AchievementWorld& world = GetAchievementWorld();
        return world.ownedClothes ? world.ownedClothes(brand) : 0;
    }
    char brand[8] = {};
};

// Gives 1 for any clubFlag other than 0; a career without a driver gives 0.
class AchIsClubMember : public AchievementCheck {
public:
    AchIsClubMember() : AchievementCheck(kMaskPossessions, false) {}
    uint32_t Progress(const AchievementsData& data, uint32_t* total) const override
    {
        AchSetTotal(total, 1);
        return data.Career().driver && data.Career().driver->clubFlag != 0 ? 1 : 0;
    }
};

// Progress is the computed level itself, not 0 or 1, while the total is written as 1.
class AchLevelReached : public AchievementCheck {
public:
    AchLevelReached() : AchievementCheck(kMaskLevel, false) {}
    uint32_t Progress(const AchievementsData& data, uint32_t* total) const override
    {
        AchSetTotal(total, 1);
        return data.ComputeLevel();
    }
};

// The kinds that read one achievement counter.
class AchCounter : public AchievementCheck {
public:
    using Read = uint32_t (AchievementsData::*)() const;
    // The counter is a const member function of AchievementsData without parameters. It must not
    // be null, as Progress calls it without a test. A new counter of this form needs only a case
    // in CreateAchievementCheck, not a class.
    AchCounter(uint32_t mask, Read counter) : AchievementCheck(mask, false), read(counter) {}
    uint32_t Progress(const AchievementsData& data, uint32_t* total) const override
    {
        AchSetTotal(total, 0);
        return (data.*read)();
    }
    Read read;
};

// Makes no progress whatever the save holds: the result is 0 and the total is left as it was.
class AchNever : public AchievementCheck {
public:
    AchNever() : AchievementCheck(kMaskPossessions, false) {}
    uint32_t Progress(const AchievementsData&, uint32_t*) const override { return 0; }
};

// The second clothing brand of the installed clothes table.
constexpr const char* kAchSecondClothesBrand = "ROCA";

} // namespace

AchievementWorld& GetAchievementWorld()
{
    // One object shared by the whole program, created on first use and handed out by reference, so
    // callbacks set through it are seen by the checks.
    static AchievementWorld world;
    // Runs on each access, not just the first, and before the caller sees the world.
    FollowDatabaseWithCareerAnswers();
    return world;
}

std::unique_ptr<AchievementCheck> CreateAchievementCheck(uint32_t rowKey)
{
    using C = AchievementCheck;
    // A key fixes both a class and its arguments, so keys that differ only in arguments share a
    // class. A key without a case gives null, which the caller must test for.
    switch (rowKey) {
    case 53936935: return std::make_unique<AchHousesOwned>();
    case 54036935: return std::make_unique<AchGoldInstantChaAllBots>();
    case 54136935: return std::make_unique<AchAllGoldSoloExtra>(18);
    case 54736935: return std::make_unique<AchMinGoldCup>(0xC0C3, -1);
    case 54836935: return std::make_unique<AchCarsOwnedByBrand>("FERRARI", false);
    case 54936935: return std::make_unique<AchRoadExplored>();
    case 55036935: return std::make_unique<AchCounter>(C::kMaskResults, &AchievementsData::GetUploads);
    case 55136935: return std::make_unique<AchAllGoldSoloExtra>(19);
    // Low nibble 0 limits this to cups of kind 0, the same races that AchAllGoldSolo(-1) requires
    // in full.
    case 55736935: return std::make_unique<AchMinGoldCup>(0xC0C0, -1);
    case 55836935: return std::make_unique<AchCarsOwnedByBrand>("LAMBO", false);
    case 55936935: return std::make_unique<AchAllRoadExplored>();
    case 56036935: return std::make_unique<AchCounter>(C::kMaskResults, &AchievementsData::GetCustomGolds);
    case 56136935: return std::make_unique<AchGoldChallenge>("RSFE0040");
    case 56736935: return std::make_unique<AchResultWins>(3);
    case 56836935: return std::make_unique<AchCarsOwnedByBrand>("MERCO", false);
    case 56936935: return std::make_unique<AchResultWins>(5);
    case 57036935: return std::make_unique<AchCounter>(C::kMaskPossessions, &AchievementsData::GetTrades);
    case 57136935: return std::make_unique<AchAllCarDealerUnlocked>();
    case 57736935: return std::make_unique<AchMinExtraGoldCup>();
    case 57836935: return std::make_unique<AchCarsOwnedByBrand>("CHEVY", false);
    case 57936935: return std::make_unique<AchIsClubMember>();
    case 58036935: return std::make_unique<AchClothesOwned>(kAchSecondClothesBrand);
    case 58136935: return std::make_unique<AchRoadTraveled>();
    case 58736935: return std::make_unique<AchAllGoldSolo>(-1);
    case 58836935: return std::make_unique<AchCarsOwnedByBrand>("ASTON", false);
    case 58936935: return std::make_unique<AchCounter>(C::kMaskPossessions, &AchievementsData::GetTuningPurchases);
    case 59036935: return std::make_unique<AchClothesOwned>("ECKO");
    case 59736935: return std::make_unique<AchAllGoldSolo>(0);
    case 59836935: return std::make_unique<AchCarsOwnedByBrand>("FORD", false);
    case 59936935: return std::make_unique<AchGoldChallenge>("RSFE0029");
    case 60036935: return std::make_unique<AchNever>();
    case 60736935: return std::make_unique<AchAllGoldSolo>(3);
    case 60836935: return std::make_unique<AchCarsOwnedAll>();
    case 60936935: return std::make_unique<AchGoldInstantCha>(257);
    case 61036935: return std::make_unique<AchLevelReached>();
    case 61736935: return std::make_unique<AchAllGoldSolo>(1);
    case 61836935: return std::make_unique<AchCarsOwnedByBrand>("", true);
    case 61936935: return std::make_unique<AchGoldInstantCha>(256);
    case 62036935: return std::make_unique<AchAllGoldSoloExtra>(16);
    // With -1 this needs all four types complete, while the cases with 16 to 19 look at one type
    // each.
    case 62736935: return std::make_unique<AchAllGoldSoloExtra>(-1);
    case 62836935: return std::make_unique<AchAllHousesOwned>();
    case 62936935: return std::make_unique<AchGoldInstantCha>(1);
    case 63036935: return std::make_unique<AchAllGoldSoloExtra>(17);
    case 71366935: return std::make_unique<AchCarsOwnedByBrand>("", false);
    default: return nullptr;
    }
}

const char* AchievementKindName(uint32_t rowKey)
{
    struct Name {
        uint32_t key;
        const char* name;
    };
    // Holds more keys than CreateAchievementCheck: 53836935 and 59136935, for instance, have a
    // name here but give null there, so a name does not prove that a check exists.
    static constexpr Name kNames[] = {
        {53836935, "CarsOwned"}, {53936935, "HousesOwned"}, {54036935, "GoldInstantChaAllBots"},
        {54136935, "AllGoldSoloExtraTransp"}, {54736935, "MinGoldCup"}, {54836935, "CarsOwnedFerrari"},
        {54936935, "RoadExplored"}, {55036935, "UploadCustom"}, {55136935, "AllGoldSoloExtraConvoy"},
        {55736935, "MinSoloGoldCup"}, {55836935, "CarsOwnedLambo"}, {55936935, "AllRoadExplored"},
        {56036935, "MinGoldCustom"}, {56136935, "GoldPaintDeluxeCha"}, {56736935, "MinMultiGoldCup"},
        {56836935, "CarsOwnedMerco"}, {56936935, "MinClubGoldCup"}, {57036935, "MinETradeTransaction"},
        {57136935, "AllCarDealerUnlocked"}, {57736935, "MinExtraGoldCup"}, {57836935, "CarsOwnedChevy"},
        {57936935, "IsClubMember"}, {58036935, "ClothesOwnedRoca"}, {58136935, "RoadTraveled"},
        {58736935, "AllGoldSolo"}, {58836935, "CarsOwnedAston"}, {58936935, "CarTunedHistory"},
        {59036935, "ClothesOwnedEcko"}, {59136935, "NovicePts"}, {59736935, "AllGoldSoloTime"},
        {59836935, "CarsOwnedFord"}, {59936935, "GoldGeekCha"}, {60036935, "MinSpecialPhotos"},
        {60136935, "ProPts"}, {60736935, "AllGoldSoloRace"}, {60836935, "CarsOwnedAll"},
        {60936935, "GoldInstantCha"}, {61036935, "LevelReached"}, {61136935, "ExpertPts"},
        {61736935, "AllGoldSoloSpeed"}, {61836935, "BikesOwned"}, {61936935, "GoldInstantChaOffline"},
        {62036935, "AllGoldSoloExtraShopping"}, {62136935, "MasterPts"}, {62736935, "AllGoldSoloExtra"},
        {62836935, "AllHousesOwned"}, {62936935, "GoldInstantChaOnline"}, {63036935, "AllGoldSoloExtraHitch"},
        {63136935, "AcePts"}, {71366935, "CarsOwnedPC"}, {721036935, "LevelReachedHardcore"},
    };
    // A plain search in table order; an unknown key gives a fixed text rather than null, so the
    // result can be printed without a test.
    for (const Name& entry : kNames)
        if (entry.key == rowKey)
            return entry.name;
    return "<unknown>";
}
