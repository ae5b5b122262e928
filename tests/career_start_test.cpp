// The career inside a whole start: the engine started in-process in the sample folder (in a
// child process of its own) with the program's services, the checks setting state only. A
// reward car's popup names the sample's car and the shop that sells it, a wanted player
// leaving through the pause menu pays the fine the money allows, with no jail, and a new mail
// lights the scenario's notice while the news page finds its spots on the island. The career's
// other services answer it too: a beaten bot bets nothing, a driver reset starts the scripted
// tutorial over and a career reset the tutorial hints, the bonus house goes into the garage and
// the first flush in the home hub asks whether the tutorial runs.
#include "ai/ai_bot_manager.h"
#include "ai/ai_config.h"
#include "ai/gs_ai.h"
#include "core/ka_store.h"
#include "core/name_hash.h"
#include "database/gs_database.h"
#include "game/gs_tutorial.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "game/vehicle/car_state.h"
#include "player_data/achievement_checks.h"
#include "player_data/achievements_data.h"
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
    const NewsSpotHooks& news = GetNewsSpotHooks();
    const uint8_t* spot = gpScenaric->GetSpotTables().world.Record(0);
    int32_t kind = -1, category = -1;
    float x = 0.0f, z = 0.0f, width = 0.0f, depth = 0.0f;
    uint64_t house = 0;
    if (!spot || !news.findSpot || !news.findSpot(SpotData::Key(spot), kind, category, x, z, house))
        return 23;
    if (kind != SpotData::Kind(spot) || x != SpotData::X(spot) || z != SpotData::Z(spot))
        return 24;
    if (!NewsWorldSize(width, depth) || width <= 0.0f || depth <= 0.0f)
        return 25;
    std::fflush(nullptr);
    _exit(0); // the services' release is the engine tests' own business
}

// The codes from 40 on name what the career's other services left undone.
int TheCareersOtherServicesAnswerIt(const std::string& folder)
{
    testsupport::SampleEngineStart engine(folder);
    if (const int failed = engine.Failure(11))
        return failed;
    if (!gpDatabase || !gpPlayerData || !gpPlayerData->GetSave() || !gpScenaric)
        return 12;
    gpPlayerData->StartNewCareer(false);
    PlayerSave& career = *gpPlayerData->GetSave();

    // The sample's three bots: the first one beaten bets nothing, the second its difficulty's
    // stake.
    const AiBotTable bots;
    if (bots.Count() < 2 || bots.MaxBet(0) == 0 || bots.MaxBet(1) == 0)
        return 40;
    const int32_t secondStake = bots.MaxBet(1);
    career.GetAchievements().CountOfflineInstantWin(0);
    if (!career.GetAchievements().IsBotBeaten(0) || bots.MaxBet(0) != 0 || bots.MaxBet(1) != secondStake)
        return 41;

    // The scripted tutorial runs for the home hub's flush; a driver reset starts it over.
    ScenaricTutorial& tutorial = gpScenaric->GetTutorial();
    const PlayerDataHooks& playerHooks = GetPlayerDataHooks();
    tutorial.step = 4;
    if (!playerHooks.tutorialRunning || !playerHooks.tutorialRunning())
        return 42;
    career.GetDriver().Reset();
    if (tutorial.step != 0 || playerHooks.tutorialRunning())
        return 43;
    // A career reset clears the hints' record of the context help shown.
    if (!gpTutorial)
        return 44;
    kaStore progress;
    progress.begin_write(0);
    for (int32_t i = 0; i < GSTutorial::kMaxMessages * 3; ++i)
        progress.push_int(0);
    for (int32_t i = 0; i < GSTutorial::kHelpKinds; ++i)
        progress.push_byte(1);
    progress.begin_read(0);
    gpTutorial->LoadProgress(progress);
    const auto helpShown = [] {
        kaStore out;
        out.begin_write(0);
        gpTutorial->SaveProgress(out);
        return out.get_buffer()[out.get_size() - 1];
    };
    if (helpShown() != 1)
        return 45;
    career.Reset();
    if (helpShown() != 0)
        return 46;

    // The achievements' bonus house goes into the current career's garage.
    gpPlayerData->StartNewCareer(false);
    const AchievementTables& achievementHooks = GetAchievementHooks();
    const uint64_t house = ComputeNameKey("EPH_TEST_01");
    if (!achievementHooks.ownsHouse || !achievementHooks.addHouse || achievementHooks.ownsHouse(house))
        return 47;
    achievementHooks.addHouse(house);
    if (!achievementHooks.ownsHouse(house) || !career.GetGarage().OwnsHouse(house))
        return 48;
    std::fflush(nullptr);
    _exit(0); // as above
}

} // namespace

TEST(CareerStart, ARewardCarIsNamedAWantedPlayerPaysWhatTheMoneyAllowsAndTheNewsFindItsSpots)
{
    testsupport::ExpectSampleFolderChildSucceeds(&TheCareerMeetsTheProgramsServices);
}

TEST(CareerStart, ABeatenBotBetsNothingTheResetsReachBothTutorialsAndTheBonusHouseIsGiven)
{
    testsupport::ExpectSampleFolderChildSucceeds(&TheCareersOtherServicesAnswerIt);
}
