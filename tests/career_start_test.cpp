// The career inside a whole start: the engine started in-process in the sample folder (in a
// child process of its own) with the program's services, the checks setting state only. A
// reward car's popup names the sample's car and the shop that sells it, a wanted player
// leaving through the pause menu pays the fine the money allows, with no jail, and a new mail
// lights the scenario's notice while the news page finds its spots on the island.
#include "ai/ai_config.h"
#include "ai/gs_ai.h"
#include "database/gs_database.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "game/vehicle/car_state.h"
#include "player_data/achievement_checks.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/saved_mailbox.h"
#include "support/sample_engine_start.h"
#include "support/sample_folder_child.h"
#include "system/gs_pc_options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

int TheCareerMeetsTheProgramsServices(const std::string& folder)
{
    testsupport::SampleEngineStart engine(folder);
    if (const int failed = engine.Failure(11))
        return failed;
    if (!gpDatabase || !gpPlayerData || !gpPlayerData->GetSave() || !gpAI || !gpScenaric || !gpCarState || !gpPCOptions)
        return 12;

    // The reward car's texts: the vehicle list's name and the first shop offering the car.
    const AchievementWorld& world = GetAchievementWorld();
    const VehicleEntry* roadster = gpDatabase->FindVehicle(1001);
    if (!world.carName || !world.carShopName || !roadster)
        return 13;
    const char* name = world.carName(1001);
    const char* shop = world.carShopName(1001);
    if (!name || roadster->displayName != name || !shop || std::strcmp(shop, "ShopNorth") != 0)
        return 14;
    if (world.carName(4242) || world.carShopName(4242))
        return 15;

    // A wanted player with two crashes whose fine exceeds the money.
    gpPlayerData->StartNewCareer(false);
    PlayerSave& career = *gpPlayerData->GetSave();
    CarState* car = gpCarState->ClaimSlot(0);
    if (!car)
        return 16;
    car->kind = kCarKindPlayer;
    gpScenaric->GetLocalPlayer().carState = car;
    car->infringement.collisionScore = gAiConfig.InfLimit;
    car->infringement.collisionCount = 2;
    if (!car->infringement.IsWanted())
        return 17;
    AiCopMng& cops = gpAI->copManager;
    cops.ComputeFines(car);
    const int32_t fine = cops.fineTotal;
    if (fine < 2)
        return 18;
    const int32_t money = fine / 2;
    career.GetDriver().SetMoney(money);
    const uint32_t finesBefore = career.GetStatistics().GetCounter(47);
    cops.jailPending = false;
    gpPCOptions->PayPendingFine();
    if (career.GetDriver().GetMoney() != 0 || career.GetStatistics().GetCounter(47) != finesBefore + uint32_t(money))
        return 19;
    if (car->infringement.IsWanted() || car->infringement.collisionCount != 0 || cops.jailPending)
        return 20;
    // Not wanted any more: nothing is due.
    career.GetDriver().SetMoney(500);
    gpPCOptions->PayPendingFine();
    if (career.GetDriver().GetMoney() != 500)
        return 21;
    gpScenaric->GetLocalPlayer().carState = nullptr;

    // A new message lights the scenario's mail notice; the news page finds a spot of the
    // island by its key and places it on the world's extent.
    gpScenaric->newMail = 0;
    NewsMessage message;
    message.heading = 4;
    std::strcpy(message.title, "Sample news");
    career.GetMailbox().AddMessage(message);
    if (gpScenaric->newMail != 1)
        return 22;
    const NewsHooks& news = GetNewsHooks();
    const uint8_t* spot = gpScenaric->GetSpotTables().world.Record(0);
    int32_t kind = -1, category = -1;
    float x = 0.0f, z = 0.0f, width = 0.0f, depth = 0.0f;
    uint64_t house = 0;
    if (!spot || !news.findSpot || !news.findSpot(SpotData::Key(spot), kind, category, x, z, house))
        return 23;
    if (kind != SpotData::Kind(spot) || x != SpotData::X(spot) || z != SpotData::Z(spot))
        return 24;
    if (!news.worldSize || !news.worldSize(width, depth) || width <= 0.0f || depth <= 0.0f)
        return 25;
    std::fflush(nullptr);
    _exit(0); // the services' release is the engine tests' own business
}

} // namespace

TEST(CareerStart, ARewardCarIsNamedAWantedPlayerPaysWhatTheMoneyAllowsAndTheNewsFindItsSpots)
{
    testsupport::ExpectSampleFolderChildSucceeds(&TheCareerMeetsTheProgramsServices);
}
