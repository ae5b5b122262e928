/*
 * Defines the one shared hook table, with every hook unset.
 */
#include "world/world_scenario_hooks.h"

WorldScenarioHooks gWorldScenarioHooks;
