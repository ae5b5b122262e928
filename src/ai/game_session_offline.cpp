#include "ai/game_session_offline.h"

#include "ai/ai_config.h"

int32_t GetRaceOpponentCount(const AiRaceFacts& race)
{
    if (race.networkRace || race.missionKind != 3)
        return 0;
    if (gAiConfig.ForceNbOpponent >= 0)
        return gAiConfig.ForceNbOpponent;
    if (race.multiplayer[0] && race.multiplayer[1])
        return 1;
    return race.definitionOpponents;
}

int32_t GetRaceOpponentCount()
{
    AiRaceFacts facts;
    if (!gAiRaceFactsSource || !gAiRaceFactsSource(&facts))
        return 0;
    return GetRaceOpponentCount(facts);
}
