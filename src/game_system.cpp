/*
 * Gives services their default start: Init stores the engine instance and enables the service, and
 * OnStart calls the installed refresh hook, if there is one.
 */
#include "game_system.h"

namespace {
StreamingRefreshHook gStreamingRefresh = nullptr;
}

void SetStreamingRefreshHook(StreamingRefreshHook hook)
{
    gStreamingRefresh = hook;
}

bool GameSystem::Init(EngineInstance* engineInstance)
{
    SetDisabled(false);
    instance = engineInstance;
    return true;
}

void GameSystem::OnStart()
{
    if (gStreamingRefresh)
        gStreamingRefresh();
}
