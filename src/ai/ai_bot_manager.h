#pragma once
// The bots' population: the seven bot districts (lists of world-streaming areas) with their
// queries and the search for a spawn road in a district, the bot manager (its enabled flag, the
// target count that drifts slowly, the removal of surplus bots, the weighted choice of a
// district's next bot), and the bot table queries of the races and missions.

#include "ai/ai_math.h"
#include "ai/ai_race_car_list.h"
#include "ai/ai_road_pos.h"
#include "ai/ai_vehicle.h"

#include <cstdint>
#include <vector>

struct DbBotRow;
class AiPool;
class AiRoadMap;

// The districts: 0..6, -1 for none.
inline constexpr int32_t kAiDistrictCount = 7;
int32_t AiDistrictOfArea(int32_t areaX, int32_t areaY);
int32_t AiDistrictOfPosition(const AiVec4& position);
int32_t AiDistrictOfRoadPos(const AiRoadPos& position);
// The position itself when it is in the district; else the sector corner nearest to it of the
// district's area whose corner is nearest; zero for a district that is none. The area is
// written when one is found.
AiVec4 AiNearestPointInDistrict(int32_t district, const AiVec4& position, int32_t* areaX = nullptr,
                                int32_t* areaY = nullptr);
// The first accessible road start, around the district's point nearest the player, whose
// distance from the player lies in (minDistance, maxDistance): searched in rings of road-grid
// cells around that point until the rings cover the grid or outgrow the distance. False (and
// an empty position) without one, for a grid without cells or of zero cell size too.
bool AiFindBotSpawnRoad(const AiRoadMap& map, int32_t district, const AiVec4& playerPosition, float minDistance,
                        float maxDistance, AiRoadPos* out);

// The bot table over the database's bot rows (the rows' indices are the bots' ids). It is
// also the AI car list that races draw their opponents from: entry = bot, with the bot's
// car, colour and difficulty.
class AiBotTable : public AiBotRows, public AiRaceCarList {
public:
    // Rows read from `rows` (null: the game database's).
    explicit AiBotTable(const std::vector<DbBotRow>* rows = nullptr) : rows_(rows) {}
    bool Find(int32_t botId, const char*& name, uint32_t& categoryHash) const override;

    int32_t Count() const override;
    int32_t CarId(int32_t index) const override { return CarDatabaseId(index); }
    int32_t Colour(int32_t index) const override { return CarColour(index); }
    int32_t Level(int32_t index) const override { return Difficulty(index); }
    // The row (the first for indices <= 0); null when there is none.
    const DbBotRow* Row(int32_t bot) const;
    int32_t BotIndexOfCar(int32_t carId) const;
    int32_t CarDatabaseId(int32_t bot) const;
    int32_t CarColour(int32_t bot) const;
    // 0, 1 or 2 from the category; 1 out of range.
    int32_t Difficulty(int32_t bot) const;
    // 0 for a bot the player's profile has flagged; else 100, 1000, 10000 by difficulty;
    // 1000 out of range.
    int32_t MaxBet(int32_t bot) const;

    // Test seam: the player profile's flag of a bot (bots below 150), one for every table.
    // Unset, the current career answers: a bot it has beaten is flagged; without a career (no
    // driver) none is.
    static inline bool (*botFlagged)(int32_t bot) = nullptr;

private:
    const std::vector<DbBotRow>& Rows() const;
    const std::vector<DbBotRow>* rows_;
};

class AiBotManager {
public:
    static constexpr int32_t kDriftPeriod = 1000;
    static constexpr int32_t kMaxCandidates = 16;

    void Init();
    // Whether a bot may spawn now: the manager (or the configuration's EnableBots, or the debug
    // switch) on, no tutorial step running unless forced, and fewer bots than the target.
    bool CanSpawn(const AiPool& pool, bool forced) const;
    // Every frame while the game clock runs: the target drifts by one every 1000 calls (the
    // service's generator decides up or down), district 5 caps it, and one surplus bot far
    // enough from the player goes ("too many bots").
    void Update(AiPool& pool, uint32_t& randomState);
    // A bot of the district not yet in the pool, drawn by the spawn weights; -1 for none.
    int32_t PickBot(const AiPool& pool, int32_t district, uint32_t& randomState) const;

    bool enabled = false;
    int32_t updateCounter = 0;
    int32_t targetCount = 3;
    AiBotTable table;
    // The running tutorial step of the game mode (0 or 13: none); unset: none.
    int32_t (*tutorialStep)() = nullptr;
};

// The number of bots (AI kind 6) of the pool.
int32_t AiPoolBotCount(const AiPool& pool);
