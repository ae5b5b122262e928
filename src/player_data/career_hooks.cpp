/*
 * Owns the single table of career hooks and hands it out whole or as one service's base of the
 * same object, so an entry filled through a view shows up in the whole table. The game mode and
 * the time come from a hook if one is set, else from the engine or timer.
 */
#include "player_data/career_hooks.h"
#include "player_data/career_database_answers.h"

#include "gs_timer.h"
#include "krv_instance.h"

CareerTables& GetCareerHooks()
{
    static CareerTables hooks;
    // Must follow the static's initialisation: this call can come back into GetCareerHooks, and
    // re-entering an unfinished static is undefined.
    FollowDatabaseWithCareerAnswers();
    return hooks;
}

CareerDatabaseHooks& GetCareerDatabaseHooks() { return GetCareerHooks(); }
CareerSoundHooks& GetCareerSoundHooks() { return GetCareerHooks(); }
CareerWorldModeHooks& GetCareerWorldModeHooks() { return GetCareerHooks(); }
CareerScenarioHooks& GetCareerScenarioHooks() { return GetCareerHooks(); }
CareerTutorialHooks& GetCareerTutorialHooks() { return GetCareerHooks(); }
CareerProgressHooks& GetCareerProgressHooks() { return GetCareerHooks(); }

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
