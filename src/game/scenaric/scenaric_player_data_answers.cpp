// The player data's control options, avatar and units reach the scenario's player.
#include "game/scenaric/scenaric_player_data_answers.h"

#include "game/avatar/gs_avatar.h"
#include "game/mng_hud.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "game/vehicle/car_state.h"
#include "player_data/player_data_game_hooks.h"

namespace {

// Both outputs are written only on success. Without a scenario service, or with no car state for
// the local player, it returns false and leaves them untouched.
bool ScenarioPlayerCar(PhysicsVehicle** vehicle, int32_t* carId)
{
    const CarState* car = gpScenaric ? gpScenaric->GetLocalPlayer().carState : nullptr;
    if (!car)
        return false;
    *vehicle = car->physicsVehicle;
    *carId = car->carId;
    return true;
}

// Applies the configuration to the driver entity first, then through the avatar service if there
// is one; a missing service still counts as success.
bool ScenarioDressPlayerDriver(const AvatarConfiguration& configuration)
{
    ScenaricAvatarBank* bank = gpScenaric ? gpScenaric->avatarBank : nullptr;
    EntityAvatar* driver = bank ? bank->AcquireAvatar(ScenaricAvatarBank::kAnyKey, 1) : nullptr;
    if (!driver)
        return false;
    driver->ApplyConfiguration(configuration, false, false);
    if (gpAvatar)
        gpAvatar->ApplyConfiguration(*driver, configuration, 0);
    // Pairs with AcquireAvatar above. The early return needs no release, since no avatar was
    // obtained there.
    bank->ReleaseAvatar(driver);
    return true;
}

void ScenarioSpeedUnitChanged()
{
    if (gpHud)
        gpHud->OnSpeedUnitChanged();
}

} // namespace

void InstallScenaricPlayerDataAnswers()
{
    gPlayerDataGameHooks =
        PlayerDataGameHooks{&ScenarioPlayerCar, &ScenarioDressPlayerDriver, &ScenarioSpeedUnitChanged};
}
