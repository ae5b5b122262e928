#include "ai/ai_world_answers.h"

#include "ai/gs_ai.h"
#include "world/road_queries.h"
#include "world/streaming_manager.h"

namespace {

void AiReadIslandBank(Bank& islandBank)
{
    if (gpAI)
        gpAI->OnLevelBankLoaded(islandBank);
}

const AiRoadMap* AiAnswerLoadedRoadMap()
{
    return AiLoadedRoadMap();
}

} // namespace

void InstallAiWorldAnswers()
{
    gLevelBankHooks.islandBankLoaded = &AiReadIslandBank;
    gRoadQueries.loadedRoadMap = &AiAnswerLoadedRoadMap;
}
