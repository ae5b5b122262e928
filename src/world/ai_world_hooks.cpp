/*
 * Defines the two hook tables, whose function pointers start null.
 */
#include "world/ai_world_hooks.h"

AiWorldHooks gAiWorldHooks;
AiPoolWorldHooks gAiPoolWorldHooks;
