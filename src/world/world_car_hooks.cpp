/*
 * Defines the one shared hook table, with every hook unset.
 */
#include "world/world_car_hooks.h"

WorldCarHooks gWorldCarHooks;
