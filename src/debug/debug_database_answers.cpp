// The shop and garage lookups of the database show every car while the debug switch is on.
#include "debug/debug_database_answers.h"

#include "database/database_hooks.h"
#include "debug/mng_debug_hud.h"

void InstallDebugDatabaseAnswers()
{
    gDatabaseDebugHooks.debugSwitch = [] { return gpDebugHUD && gpDebugHUD->IsDebugSwitchOn(); };
}

void RemoveDebugDatabaseAnswers()
{
    gDatabaseDebugHooks = DatabaseDebugHooks{};
}
