// A login marks the current career's driver as signed in.
#include "player_data/player_data_online_answers.h"

#include "online/online_player_hooks.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"

namespace {

void PlayerDriverSignedIn()
{
    if (gpPlayerData && gpPlayerData->Get())
        gpPlayerData->Get()->GetDriver().online = true;
}

} // namespace

void InstallPlayerDataOnlineAnswers()
{
    gOnlinePlayerHooks = OnlinePlayerHooks{&PlayerDriverSignedIn};
}

void RemovePlayerDataOnlineAnswers()
{
    gOnlinePlayerHooks = OnlinePlayerHooks{};
}
