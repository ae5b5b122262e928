/*
 * Gives the program-wide draw hooks object its one definition and static lifetime.
 */
#include "world/scenario_draw_hooks.h"

ScenaricDrawHooks gScenaricDrawHooks;
