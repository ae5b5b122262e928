/*
 * Tells the world which houses the player owns; without a published garage the query returns false
 * and leaves *owned untouched.
 */
#include "player_data/player_data_world_answers.h"

#include "player_data/saved_garage.h"
#include "world/spot_stream_hooks.h"

namespace {

bool GarageOwnsHouse(uint64_t houseKey, bool* owned)
{
    if (!gpGarage)
        return false;
    *owned = gpGarage->OwnsHouse(houseKey);
    return true;
}

} // namespace

void InstallPlayerDataWorldAnswers()
{
    gSpotStreamHooks.ownsHouse = &GarageOwnsHouse;
}
