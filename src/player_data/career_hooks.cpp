#include "player_data/career_hooks.h"
#include "player_data/career_database_answers.h"

#include "gs_timer.h"
#include "krv_instance.h"

CareerHooks& GetCareerHooks()
{
    static CareerHooks hooks;
    FollowDatabaseWithCareerAnswers();
    return hooks;
}

int32_t CareerGameMode()
{
    const auto& hooks = GetCareerHooks();
    if (hooks.gameMode)
        return hooks.gameMode();
    return gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1;
}

double CareerAccumulatedTime()
{
    const auto& hooks = GetCareerHooks();
    if (hooks.accumulatedTime)
        return hooks.accumulatedTime();
    return gpTimer ? double(gpTimer->GetSystemTime()) : -1.0;
}
