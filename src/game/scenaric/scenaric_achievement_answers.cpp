/*
 * Answers the achievement checks' questions about the world by filling four callbacks in the
 * shared AchievementWorld. The callbacks capture nothing and read gpScenaric afresh on each call,
 * so they hold no pointer that could outlive the service. Spot answers copy fields out of a raw
 * table record, while challenge answers first turn the checks' type number into an entity code and
 * then ask the service. Clearing empties the same four callbacks that installing sets.
 */
#include "game/scenaric/scenaric_achievement_answers.h"

#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_extra_challenge.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "player_data/achievement_checks.h"

namespace {

const SpotTable* ScenAchSpots()
{
    return gpScenaric ? &gpScenaric->GetSpotTables().world : nullptr;
}

// The checks name the extra-challenge types 16 to 19; 0 for any other.
uint32_t ScenAchExtraCode(int32_t type)
{
    switch (type) {
    case 16: return EntityCodeOf("SHOG");
    case 17: return EntityCodeOf("HIHI");
    case 18: return EntityCodeOf("TRAN");
    case 19: return EntityCodeOf("CVOY");
    default: return 0;
    }
}

} // namespace

void InstallScenaricAchievementAnswers()
{
    AchievementWorld& world = GetAchievementWorld();
    world.spotCount = []() -> uint32_t {
        const SpotTable* table = ScenAchSpots();
        return table ? table->count : 0;
    };
    world.spotAt = [](uint32_t index) {
        // An index without a record, or no service at all, returns this default Spot, not an
        // error.
        AchievementWorld::Spot spot;
        const SpotTable* table = ScenAchSpots();
        const uint8_t* record = table ? table->Record(index) : nullptr;
        if (!record)
            return spot;
        spot.key = SpotData::Key(record);
        spot.kind = SpotData::Kind(record);
        spot.category = SpotData::SubKind(record);
        spot.roadId = SpotData::RoadId(record);
        spot.segment = SpotData::Segment(record);
        spot.hasRoad = spot.roadId != 0;
        return spot;
    };
    world.extraChallengeCount = [](int32_t type) -> uint32_t {
        const uint32_t code = ScenAchExtraCode(type);
        return gpScenaric && code ? uint32_t(gpScenaric->CountEntitiesOfType(code)) : 0;
    };
    // A challenge's number is its entry in the player's item table.
    world.extraChallengeIndex = [](int32_t type, uint32_t n) -> int32_t {
        // A type outside 16 to 19 gives code 0, which skips the service. No n-th entity, or one of
        // another class, also ends in -1.
        const uint32_t code = ScenAchExtraCode(type);
        const auto* challenge = gpScenaric && code
                                    ? dynamic_cast<const EntityExtraChallenge*>(gpScenaric->NthEntityOfType(code, int32_t(n)))
                                    : nullptr;
        return challenge ? int32_t(challenge->challengeIndex) : -1;
    };
}

void ClearScenaricAchievementAnswers()
{
    // Nothing is callable after this, so a check has to test a callback before using it.
    AchievementWorld& world = GetAchievementWorld();
    world.spotCount = nullptr;
    world.spotAt = nullptr;
    world.extraChallengeCount = nullptr;
    world.extraChallengeIndex = nullptr;
}
