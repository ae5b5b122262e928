#include "player_data/career_hooks.h"

CareerHooks& GetCareerHooks()
{
    static CareerHooks hooks;
    return hooks;
}
