// The profile's units and map rotation on the driving HUD: a unit switch writes the gauges'
// speed unit anew, and the HUD that becomes the current one turns its map as the profile says.
#include "game/mechanism/race_results.h"
#include "game/mng_hud.h"
#include "game/hud_test_movies.h"
#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(HudProfileOptions, TheUnitSwitchRewritesTheSpeedUnitAndANewHudTakesTheMapRotation)
{
    // No hook of the HUD's sources: the units are the profile's own.
    const HudSourceHooks savedHooks = std::exchange(GetHudSourceHooks(), HudSourceHooks{});
    GSPlayerData playerData;
    ASSERT_EQ(gpPlayerData, &playerData);
    for (const bool rotation : {true, false}) {
        playerData.GetCommonData().gpsRotation = rotation;
        MngHudChallenge hud;
        ASSERT_EQ(gpHud, &hud);
        EXPECT_EQ(hud.rotateMap, rotation);
    }
    MngHudChallenge hud;
    hudtest::Movie gauges{hudtest::GaugesMovie()};
    hud.gaugesMovie = gauges.player;
    for (const bool imperial : {true, false, true}) {
        gauges.player->SetVariableString("/:SpeedUnit", "");
        playerData.SetImperialUnits(imperial);
        EXPECT_EQ(gauges.Text("/:SpeedUnit"), std::string(MechanismSpeedUnitText(imperial)))
            << imperial;
    }
    hud.gaugesMovie = nullptr;
    GetHudSourceHooks() = savedHooks;
}

} // namespace
