/*
 * Decides where bots may start, which bot is picked and how many stay on the road. Positions map
 * to areas and areas to districts through fixed lists; the spawn search starts at a point of the
 * district near the player and walks outwards over the road grid. The table answers questions
 * about bot rows, and the manager uses it to draw a bot by weight. Update moves the target count
 * that CanSpawn compares with the pool, so the two work through that shared value. The random
 * state belongs to the caller and is advanced in place.
 */
#include "ai/ai_bot_manager.h"

#include "ai/ai_config.h"
#include "ai/ai_pool.h"
#include "ai/ai_road_map.h"
#include "database/db_bot_row.h"
#include "game/vehicle/car_state.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/saved_road_discovery.h"

#include <algorithm>
#include <cmath>

namespace {

// The streaming grid: areas of 8 x 8 sectors of 768 units, every odd sector row shifted by
// half a sector in x.
constexpr float kAiBotAreaSize = 6144.0f;
// Eight sectors of 768 make one area of 6144, so these constants have to change together.
constexpr float kAiBotSectorSize = 768.0f;
constexpr float kAiBotRowShift = 384.0f;
constexpr int32_t kAiBotSectorsPerArea = 8;

struct AiBotArea {
    int8_t x, y;
};
// No area is in two lists, so the order of the lookup does not matter. Some areas, such as (5, 2),
// are in none.
constexpr AiBotArea kAiDistrict0[] = {{3, 0}, {4, 0}, {5, 0}, {5, 1}, {6, 1}, {6, 2}, {6, 3}, {7, 3}, {6, 4}, {7, 4}};
constexpr AiBotArea kAiDistrict1[] = {{3, 1}, {4, 1}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {1, 3}, {2, 3}, {3, 3}, {4, 3}};
constexpr AiBotArea kAiDistrict2[] = {{0, 2}, {0, 3}, {0, 4}, {1, 4}, {1, 5}, {2, 5}};
constexpr AiBotArea kAiDistrict3[] = {{2, 4}, {3, 4}, {4, 4}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5}};
constexpr AiBotArea kAiDistrict4[] = {{1, 6}, {2, 6}, {3, 6}, {4, 6}, {2, 7}, {3, 7}, {4, 7}};
constexpr AiBotArea kAiDistrict5[] = {{5, 6}, {6, 6}, {7, 6}, {5, 7}, {6, 7}, {7, 7}, {7, 8}};
constexpr AiBotArea kAiDistrict6[] = {{8, 4}, {9, 4}, {8, 5}, {9, 5}, {8, 6}, {9, 6},
                                      {8, 7}, {9, 7}, {10, 7}, {8, 8}, {9, 8}, {10, 8}};
struct AiBotDistrictList {
    const AiBotArea* areas;
    int32_t count;
};
// Each count must equal the length of its list, because the lookups rely on it alone to know where
// to stop.
constexpr AiBotDistrictList kAiDistricts[kAiDistrictCount] = {
    {kAiDistrict0, 10}, {kAiDistrict1, 10}, {kAiDistrict2, 6}, {kAiDistrict3, 8},
    {kAiDistrict4, 7},  {kAiDistrict5, 7},  {kAiDistrict6, 12},
};
static_assert(sizeof kAiDistrict6 / sizeof kAiDistrict6[0] == 12 && sizeof kAiDistrict0 / sizeof kAiDistrict0[0] == 10);

// Ignores height, and stays squared because the callers only compare results.
float AiBotHorizontalDistanceSq(const AiVec4& a, const AiVec4& b)
{
    const float dx = a.x - b.x, dz = a.z - b.z;
    return dx * dx + dz * dz;
}

float AiBotDistance(const AiVec4& a, const AiVec4& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The first accessible road start of the cell within the distance window.
bool AiBotTakeRoadOfCell(const AiRoadGridCell* cell, const AiVec4& player, float minDistance, float maxDistance,
                         AiRoadPos* out)
{
    if (!cell)
        return false;
    const AiRoadGridCellEntry* entries = cell->Entries();
    for (uint32_t i = 0; i < cell->entryCount; ++i) {
        AiRoad* road = entries[i].road;
        if (!road)
            continue;
        AiRoadPos start;
        // This first placement only serves to measure the distance; the direction is settled
        // further down.
        start.SetAtRoadStart(road, true);
        const float distance = AiBotDistance(start.GetSurfacePoint(0.0f), player);
        if (!(distance > minDistance && distance < maxDistance) || !SavedRoadDiscovery::IsRoadAccessible(road->id))
            continue;
        // A road without an end is taken backwards. Its null end is then the side tested below, so
        // it always gets the 10 unit advance, while a forward road gets it only when its start is
        // null.
        const bool forward = road->end != nullptr;
        start.SetAtRoadStart(road, forward);
        // Off a dead end the bot starts a little way in.
        if ((forward ? road->start : road->end) == nullptr)
            start.Advance(10.0f, false);
        *out = start;
        return true;
    }
    return false;
}

} // namespace

int32_t AiDistrictOfArea(int32_t areaX, int32_t areaY)
{
    for (int32_t d = 0; d < kAiDistrictCount; ++d)
        for (int32_t i = 0; i < kAiDistricts[d].count; ++i)
            if (kAiDistricts[d].areas[i].x == areaX && kAiDistricts[d].areas[i].y == areaY)
                return d;
    return -1;
}

// The division picks the area: x = 20000 and z = 13000 give area (3, 2), which is in district 1.
int32_t AiDistrictOfPosition(const AiVec4& position)
{
    return AiDistrictOfArea(int32_t(position.x / kAiBotAreaSize), int32_t(position.z / kAiBotAreaSize));
}

int32_t AiDistrictOfRoadPos(const AiRoadPos& position)
{
    if (!position.road)
        return -1;
    return AiDistrictOfPosition(position.GetSurfacePoint(0.0f));
}

// Returns the position itself when it already lies in the district. Otherwise it picks the area
// with the nearest corner, then the nearest sector corner inside that area. From (20000, 13000) to
// district 0 that is area (5, 1), then row 6, column 0, at (30720, 10752). An invalid district
// gives a default point and leaves areaX and areaY unwritten.
AiVec4 AiNearestPointInDistrict(int32_t district, const AiVec4& position, int32_t* areaX, int32_t* areaY)
{
    // A position outside every list also yields -1, so without the second test a request for
    // district -1 would count as a match.
    if (AiDistrictOfPosition(position) == district && district >= 0) {
        if (areaX)
            *areaX = int32_t(position.x / kAiBotAreaSize);
        if (areaY)
            *areaY = int32_t(position.z / kAiBotAreaSize);
        return position;
    }
    if (district < 0 || district >= kAiDistrictCount)
        return AiVec4{};
    const AiBotDistrictList& list = kAiDistricts[district];
    int32_t best = 0;
    float bestSq = 0.0f;
    for (int32_t i = 0; i < list.count; ++i) {
        const AiVec4 corner = AiPoint(float(list.areas[i].x) * kAiBotAreaSize, 0.0f, float(list.areas[i].y) * kAiBotAreaSize);
        const float d = AiBotHorizontalDistanceSq(corner, position);
        if (i == 0 || d < bestSq) {
            best = i;
            bestSq = d;
        }
    }
    const AiBotArea area = list.areas[best];
    AiVec4 point{};
    float pointSq = 0.0f;
    // Odd rows are shifted but stay inside the area: column 7 then starts at 5376 + 384 = 5760,
    // below 6144.
    for (int32_t row = 0; row < kAiBotSectorsPerArea; ++row) {
        for (int32_t column = 0; column < kAiBotSectorsPerArea; ++column) {
            const AiVec4 corner =
                AiPoint(float(area.x) * kAiBotAreaSize + float(column) * kAiBotSectorSize + ((row & 1) ? kAiBotRowShift : 0.0f),
                        0.0f, float(area.y) * kAiBotAreaSize + float(row) * kAiBotSectorSize);
            const float d = AiBotHorizontalDistanceSq(corner, position);
            if ((row == 0 && column == 0) || d < pointSq) {
                point = corner;
                pointSq = d;
            }
        }
    }
    if (areaX)
        *areaX = area.x;
    if (areaY)
        *areaY = area.y;
    return point;
}

// Searches square rings of cells around the target cell and takes the first road that fits, which
// need not be the nearest. The distance window is measured from the player, not from the target.
// On failure out is left empty.
bool AiFindBotSpawnRoad(const AiRoadMap& map, int32_t district, const AiVec4& playerPosition, float minDistance,
                        float maxDistance, AiRoadPos* out)
{
    *out = AiRoadPos::Empty();
    const AiRoadGrid* grid = map.Grid();
    // A grid without cells, or of no size, has nowhere to search (its rings would never end).
    if (!grid || grid->cellCountX <= 0 || grid->cellCountZ <= 0 || !(grid->cellSizeX > 0.0f) || !(grid->cellSizeZ > 0.0f))
        return false;
    const AiVec4 target = AiNearestPointInDistrict(district, playerPosition);
    const int32_t cx = grid->CellIndexX(target.x), cz = grid->CellIndexZ(target.z);
    if (!grid->Cell(cx, cz))
        return false;
    // Rings beyond this one lie wholly outside the grid.
    const int32_t lastRing = std::max({cx, cz, grid->cellCountX - 1 - cx, grid->cellCountZ - 1 - cz});
    for (int32_t ring = 0; ring <= lastRing; ++ring) {
        for (int32_t i = cx - ring; i <= cx + ring; ++i) {
            if (i < 0 || i >= grid->cellCountX)
                continue;
            // Only the rim of the square is visited: ring 2 covers 25 cells, of which the inner 9
            // belong to earlier rings.
            for (int32_t j = cz - ring; j <= cz + ring; ++j) {
                if (j < 0 || j >= grid->cellCountZ || (std::abs(i - cx) != ring && std::abs(j - cz) != ring))
                    continue;
                if (AiBotTakeRoadOfCell(grid->Cell(i, j), playerPosition, minDistance, maxDistance, out))
                    return true;
            }
        }
        // Tested after the ring has been searched: with cells of 200 and a maximum of 500, ring 3
        // (600) is still searched and then ends the loop.
        if (ring > 0 && maxDistance < float(ring) * grid->cellSizeX && maxDistance < float(ring) * grid->cellSizeZ)
            break;
    }
    *out = AiRoadPos::Empty();
    return false;
}

// Rows set on the table take the place of the database rows; the other lookups all go through
// here.
const std::vector<DbBotRow>& AiBotTable::Rows() const
{
    return rows_ ? *rows_ : DbBotRows();
}

int32_t AiBotTable::Count() const
{
    return int32_t(Rows().size());
}

// A negative index is clamped to the first row, while one past the end gives null.
const DbBotRow* AiBotTable::Row(int32_t bot) const
{
    const std::vector<DbBotRow>& rows = Rows();
    if (rows.empty() || bot >= int32_t(rows.size()))
        return nullptr;
    return &rows[size_t(std::max(bot, 0))];
}

// The name points into the row's own string, so it is valid only as long as the rows are not
// changed.
bool AiBotTable::Find(int32_t botId, const char*& name, uint32_t& categoryHash) const
{
    if (botId < 0 || botId >= Count())
        return false;
    const DbBotRow& row = Rows()[size_t(botId)];
    name = row.name.c_str();
    categoryHash = row.categoryHash;
    return true;
}

// Rows with a negative carId are skipped, so looking up -1 finds no bot.
int32_t AiBotTable::BotIndexOfCar(int32_t carId) const
{
    const std::vector<DbBotRow>& rows = Rows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].carId >= 0 && rows[i].carId == carId)
            return int32_t(i);
    return -1;
}

int32_t AiBotTable::CarDatabaseId(int32_t bot) const
{
    if (bot < 0 || bot >= Count())
        return -1;
    return Rows()[size_t(bot)].carId;
}

int32_t AiBotTable::CarColour(int32_t bot) const
{
    const DbBotRow* row = Row(bot);
    return row ? row->colour : -1;
}

int32_t AiBotTable::Difficulty(int32_t bot) const
{
    if (bot < 0 || bot >= Count())
        return 1;
    // These values are set before the call, as the result if it leaves them alone.
    int32_t difficulty = 1, behaviour = 2;
    AiBotCategoryIndices(Rows()[size_t(bot)].categoryHash, difficulty, behaviour);
    return difficulty;
}

namespace {

// The reset of the install, before the database counts its bots, would mark every bot of a
// career without a driver as beaten: such a career has beaten none.
bool AiBotBeatenInCareer(int32_t bot)
{
    IPlayerData* career = gpPlayerData ? gpPlayerData->Get() : nullptr;
    return bot >= 0 && career && career->GetDriver().IsValid() &&
           career->GetAchievements().IsBotBeaten(uint32_t(bot));
}

} // namespace

int32_t AiBotTable::MaxBet(int32_t bot) const
{
    if (bot < 0 || bot >= Count())
        return 1000;
    // A beaten bot bets nothing, and only indices below 150 are asked about. A botFlagged hook
    // replaces the career lookup entirely.
    if (bot < 150 && (botFlagged ? botFlagged(bot) : AiBotBeatenInCareer(bot)))
        return 0;
    // Indexed by difficulty, which must therefore stay within 0 to 2.
    static constexpr int32_t kBets[3] = {100, 1000, 10000};
    return kBets[Difficulty(bot)];
}

int32_t AiPoolBotCount(const AiPool& pool)
{
    int32_t count = 0;
    for (int32_t i = 0; i < pool.VehicleCount(); ++i)
        if (pool.VehicleAt(i)->kind == AiVehicle::kKindBot)
            ++count;
    return count;
}

void AiBotManager::Init()
{
    enabled = false;
    updateCounter = 0;
    targetCount = 3;
}

// A forced spawn skips the enable switches and the tutorial check, but still respects the target
// count. Without a tutorial hook the step counts as 0, which permits spawning.
bool AiBotManager::CanSpawn(const AiPool& pool, bool forced) const
{
    if (!(enabled || gAiConfig.EnableBots || forced))
        return false;
    const int32_t step = tutorialStep ? tutorialStep() : 0;
    if (step != 0 && step != 13 && !forced)
        return false;
    return AiPoolBotCount(pool) < targetCount;
}

void AiBotManager::Update(AiPool& pool, uint32_t& randomState)
{
    // Fires on every kDriftPeriod-th call and moves the target by one. At 0 it can only rise and
    // at BotMaxCount only fall.
    if (++updateCounter > kDriftPeriod - 1) {
        updateCounter = 0;
        if (targetCount == 0) {
            targetCount = 1;
        } else if (targetCount == gAiConfig.BotMaxCount) {
            targetCount = gAiConfig.BotMaxCount - 1;
        } else {
            // The product wraps at 32 bits; the lower half of the range raises the target, the
            // upper half lowers it.
            randomState = randomState * 2147001325u + 715136305u;
            targetCount += randomState < 2147483647u ? 1 : -1;
        }
    }
    const CarState* player = AiLocalPlayerCar();
    // This lowers the stored target itself, so after the player leaves district 5 only the drift
    // brings it up again.
    if (player && AiDistrictOfPosition(player->GetPosition()) == 5)
        targetCount = std::min(targetCount, gAiConfig.BotMaxCountDistrict5);

    const int32_t bots = AiPoolBotCount(pool);
    if (bots <= 0 || bots <= targetCount || !player)
        return;
    AiVehicle* farthest = nullptr;
    for (int32_t i = 0; i < pool.VehicleCount(); ++i) {
        AiVehicle* v = pool.VehicleAt(i);
        if (v->kind != AiVehicle::kKindBot || !v->Car() || !(v->bhvBot.playerDistance > 0.0f))
            continue;
        if (!farthest || v->bhvBot.playerDistance > farthest->bhvBot.playerDistance)
            farthest = v;
    }
    // Only the farthest bot is considered: if it is too close or not roaming freely, no other is
    // tried in this update. At most one bot is scheduled per call.
    if (farthest && farthest->bhvBot.playerDistance > farthest->driverProfile.personality.chase_distance_max &&
        farthest->bhvBot.state == AiVehBhvBot::kStateFreeRoam) {
        farthest->removable = true;
        farthest->ScheduleRemoval(-1.0f, "too many bots");
    }
}

// Collects the district's bots that no vehicle in the pool is driving, then draws one in
// proportion to its spawn weight. Returns -1 when there is none.
int32_t AiBotManager::PickBot(const AiPool& pool, int32_t district, uint32_t& randomState) const
{
    int32_t candidates[kMaxCandidates];
    int32_t count = 0;
    float sum = 0.0f;
    for (int32_t bot = 0; bot < table.Count() && count < kMaxCandidates; ++bot) {
        if (table.Row(bot)->homeDistrict != district)
            continue;
        bool driven = false;
        for (int32_t i = 0; i < pool.VehicleCount() && !driven; ++i)
            driven = pool.VehicleAt(i)->kind == AiVehicle::kKindBot && pool.VehicleAt(i)->driverProfile.botId == bot;
        if (driven)
            continue;
        candidates[count++] = bot;
        sum += table.Row(bot)->spawnWeight;
    }
    // Advanced before the early return, so each call uses one step of the sequence whether or not
    // a bot is found.
    randomState = randomState * 2147001325u + 715136305u;
    // Weights that sum to nothing share no draw (and divide nothing).
    if (count == 0 || !(sum > 0.0f))
        return -1;
    const double u = double(randomState) * (1.0 / 4294967296.0);
    double lo = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        // Weights 1 and 3 split the range at 0.25, so a draw of 0.6 picks the second bot. The last
        // bound is set to 1.0 so that rounding cannot leave a draw without a bot.
        const double hi = i == count - 1 ? 1.0 : lo + double(table.Row(candidates[i])->spawnWeight) / double(sum);
        if (lo <= u && u <= hi)
            return candidates[i];
        lo = hi;
    }
    return -1;
}
