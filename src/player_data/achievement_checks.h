#pragma once
// The achievement kinds: one check per achievement row of the game database, its kind chosen
// by the row key alone. A kind answers how far the player has got (Progress) and, for some,
// the figure of the collection page (DisplayProgress). What a kind reads of the world above
// the career (spots, extra challenges, database tables, clothes) comes through the hook
// table AchievementWorld, which the scenario service and the database fill; an empty entry
// answers as if that service did not exist.

#include <cstdint>
#include <functional>
#include <memory>

class AchievementsData;
class Driver;
class Garage;
class PlayerStatistics;
class SavedItemTable;
class SavedRanking;
class SavedRoadDiscovery;

struct AchievementWorld {
    struct Spot {
        uint64_t key = 0;
        uint8_t kind = 0;
        uint8_t category = 0;
        uint16_t roadId = 0;
        uint8_t segment = 0;
        bool hasRoad = false;
    };
    // The scenario service's spot table (null entries: no scenario service).
    std::function<uint32_t()> spotCount;
    std::function<Spot(uint32_t index)> spotAt;
    // Extra-challenge entities of a type (16 "SHOG", 17 "HIHI", 18 "TRAN", 19 "CVOY") and the
    // item-table index of the n-th.
    std::function<uint32_t(int32_t type)> extraChallengeCount;
    std::function<int32_t(int32_t type, uint32_t n)> extraChallengeIndex;
    // Database: bots, whether a house row counts for all houses (positive listed value, not a
    // bonus house), car brands (the placeholder brand, the brand's name key), the car shop of
    // a dealer spot offering cars.
    std::function<uint32_t()> botCount;
    std::function<bool(uint32_t houseIndex)> houseListed;
    std::function<bool(uint32_t carId)> placeholderBrand;
    std::function<uint64_t(uint32_t carId)> brandKey;
    std::function<bool(uint64_t spotKey)> dealerOffersCars;
    // A reward car's texts: the vehicle list's name of the car row with the id, and the name of
    // the car shop whose slots offer it (null for an id of no car row, or a car no shop offers).
    std::function<const char*(uint32_t carId)> carName;
    std::function<const char*(uint32_t carId)> carShopName;
    // The summed segment lengths (metres) of the road network: all, or the discovered ones
    // (empty: the AI's loaded road map answers).
    std::function<float(bool all)> roadLength;
    // Owned clothing variants of a brand among the clothes of the avatar's body kind.
    std::function<uint32_t(const char* brand)> ownedClothes;
};

AchievementWorld& GetAchievementWorld();

// The career parts the kinds read (the career binds them; a null part reads as missing).
struct AchievementCareer {
    const Driver* driver = nullptr;
    const Garage* garage = nullptr;
    SavedRanking* ranking = nullptr;
    const SavedItemTable* items = nullptr;
    SavedRoadDiscovery* roads = nullptr;
    const PlayerStatistics* statistics = nullptr;
};

class AchievementCheck {
public:
    static constexpr uint32_t kMaskResults = 1;
    static constexpr uint32_t kMaskRoads = 2;
    static constexpr uint32_t kMaskPossessions = 4;
    static constexpr uint32_t kMaskLevel = 8;

    AchievementCheck(uint32_t mask, bool display) : evaluationMask(mask), hasDisplayProgress(display) {}
    virtual ~AchievementCheck() = default;
    virtual void OnBuilt() {}
    virtual uint32_t Progress(const AchievementsData& data, uint32_t* total) const = 0;
    virtual uint32_t DisplayProgress(const AchievementsData& data, uint32_t* total) const
    {
        return Progress(data, total);
    }

    bool locked = true;
    uint32_t evaluationMask = 0;
    bool hasDisplayProgress = false;
    uint32_t points = 0;
    uint32_t required = 0;
    uint64_t titleTextId = 0;
    uint64_t popupTextId = 0;
    uint64_t unlockId = UINT64_MAX;
    uint32_t parameter = 0;
};

// Null for a key that is no check's.
std::unique_ptr<AchievementCheck> CreateAchievementCheck(uint32_t rowKey);
const char* AchievementKindName(uint32_t rowKey);
