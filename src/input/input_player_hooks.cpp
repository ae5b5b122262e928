/*
 * Defines the one shared hook table, whose pointers both start null.
 */
#include "input/input_player_hooks.h"

InputPlayerHooks gInputPlayerHooks;
