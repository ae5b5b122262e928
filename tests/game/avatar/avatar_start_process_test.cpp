// The avatar screens in real starts in the sample folder, with nothing filled by the test: the
// dressing room builds its parts from the clothes table, stands both avatars in its room and
// plays their pose on their own animation player; the scene modes ask their pending save as
// their mode allows, and the mode loop's next flush writes the career.
#include "core/logger.h"
#include "core/name_hash.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "game/avatar/gm_goodies.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/gm_base.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "player_data/achievements_data.h"
#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"
#include "player_data/player_save.h"
#include "player_data/saved_driver.h"
#include "player_data/save_game_manager.h"
#include "support/game_process.h"
#include "support/log_lines.h"
#include "support/prescribed_reports.h"
#include "support/sample_clothes_shop.h"
#include "support/sample_engine_start.h"
#include "support/sample_folder_child.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "support/test_deadline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#if defined(RUVANE_PROGRAM_PATH)

namespace {

// The error lines of a log beyond the prescribed reports, the effect targets that share a name
// and the level banks of the island's zero point, which the sample island lacks; every
// "Not built:" line and every clothes bank found missing with them.
std::vector<std::string> AvatarStartErrorLines(const std::string& log)
{
    std::vector<std::string> lines = testsupport::NotBuiltLines(log);
    for (const std::string& line : testsupport::LogLines(log)) {
        const bool error = line.find("[ERROR]") != std::string::npos || line.find("Validation Error") != std::string::npos;
        const bool missingBank = line.find("doesnt exist") != std::string::npos;
        const bool zeroBank = line.find("Failed to open file 'EURO/BNK/Level/Level_0/Area-0/") != std::string::npos;
        const bool cache = line.find("(already in cache!)") != std::string::npos;
        if (missingBank || (error && !testsupport::IsPrescribedReport(line) && !zeroBank && !cache))
            lines.push_back(line);
    }
    return lines;
}

// The entity count of the first "Interior scene installed" line, -1 without one.
int InstalledInteriorEntities(const std::string& log)
{
    const std::string head = "Interior scene installed: bank state 4, ";
    const size_t at = log.find(head);
    return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + head.size());
}

} // namespace

TEST(AvatarStartProcess, TheDressingRoomStandsBothAvatarsInItsRoomAndPlaysTheirPose)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game =
        testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, {"-log", "dressing.log", "-gm", "16", "-verbose"});
    const bool posed = testsupport::WaitForFileTextWhileRunning(game, dir, "dressing.log", "Avatar pose ");
    // Five seconds of the room from the pose on, the program running on.
    const auto seen = std::chrono::steady_clock::now();
    const bool stillRunning = posed && testsupport::WaitWhileRunning(game, "five seconds of the dressing room", [&] {
        return std::chrono::steady_clock::now() - seen >= std::chrono::seconds(5);
    });
    EXPECT_EQ(testsupport::EndGameProcess(game), 0);
    const std::string log = dir.ReadFile("dressing.log");
    ASSERT_TRUE(posed) << log;
    EXPECT_TRUE(stillRunning) << log;
    EXPECT_NE(log.find("Avatar parts: 4 clothes from the clothes table"), std::string::npos) << log;
    EXPECT_GT(InstalledInteriorEntities(log), 0) << log;
    EXPECT_NE(log.find("Dressing room ready: camera 'C_INTRO' placed, 2 avatar(s) placed"), std::string::npos) << log;
    EXPECT_NE(log.find("Avatar pose 0 plays on layer 0"), std::string::npos) << log;
    const std::vector<std::string> errors = AvatarStartErrorLines(log);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// The clothes shop started without a spot (its room the fixed one) finds no shop row, says
// so, and runs without an error.
TEST(AvatarStartProcess, TheClothesShopWithoutASpotSaysItHasNoShopRow)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game =
        testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, {"-log", "shop.log", "-gm", "13", "-verbose"});
    const bool installed =
        testsupport::WaitForFileTextWhileRunning(game, dir, "shop.log", "Interior scene installed: bank state ");
    const auto seen = std::chrono::steady_clock::now();
    const bool stillRunning = installed && testsupport::WaitWhileRunning(game, "five seconds of the clothes shop", [&] {
        return std::chrono::steady_clock::now() - seen >= std::chrono::seconds(5);
    });
    EXPECT_EQ(testsupport::EndGameProcess(game), 0);
    const std::string log = dir.ReadFile("shop.log");
    ASSERT_TRUE(installed) << log;
    EXPECT_TRUE(stillRunning) << log;
    EXPECT_NE(log.find("Clothes shop: no shop row for the current spot"), std::string::npos) << log;
    const std::vector<std::string> errors = AvatarStartErrorLines(log);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

namespace {

// Starts the mode by its id as the mode loop does and runs it `frames` frames.
struct AvatarModeStart {
    AvatarModeStart(EngineInstance& instance, int32_t id) : mode(CreateGameMode(id))
    {
        if (!mode)
            return;
        mode->SetModeId(id);
        instance.RequestGameMode(id);
        gpGameMode = mode.get();
        run.emplace(*mode, instance);
        run->Start();
    }
    ~AvatarModeStart()
    {
        if (!mode)
            return;
        mode->Stop();
        for (Manager* manager : mode->GetManagers())
            manager->Stop();
        mode->Release();
        for (Manager* manager : mode->GetManagers())
            manager->Release();
        run.reset();
        mode.reset();
        gpGameMode = nullptr;
    }
    void Frames(int32_t frames)
    {
        for (int32_t i = 0; i < frames; ++i) {
            run->Frame();
            SaveGameManager::Write();
        }
    }

    std::unique_ptr<GameMode> mode;
    std::optional<testsupport::SampleModeRun> run;
};

// The newest write of the career profile's save files (a save goes to either of its two
// contexts).
std::filesystem::file_time_type AvatarCareerWriteTime(const std::string& folder)
{
    auto newest = std::filesystem::file_time_type::min();
    std::error_code ec;
    const std::filesystem::path profile =
        (std::filesystem::path(folder) / testsupport::kSampleCareerFile).parent_path().parent_path();
    for (auto it = std::filesystem::recursive_directory_iterator(profile, ec); !ec && it != decltype(it){}; it.increment(ec))
        if (it->is_regular_file(ec))
            newest = std::max(newest, it->last_write_time(ec));
    return newest;
}

// The engine started in the folder with its log, verbose, and the career profile loaded: 0,
// or the child's exit code of what failed.
int StartWithTheCareer(std::optional<testsupport::SampleEngineStart>& engine, const std::string& folder)
{
    testsupport::SampleStartOptions options;
    options.log = true;
    engine.emplace(folder, options);
    LogSetVerbose(true);
    if (const int failed = engine->Failure(11))
        return failed;
    return LoadStartupProfile(testsupport::kSampleCareerProfile) && gpPlayerData ? 0 : 12;
}

int ScenePendingSaveFollowsTheMode(const std::string& folder)
{
    std::optional<testsupport::SampleEngineStart> engine;
    if (const int failed = StartWithTheCareer(engine, folder))
        return failed;
    EngineInstance& instance = *engine->instance;
    {
        // The dressing room keeps no pending save, and its 300 frames ask none.
        AvatarModeStart dressing(instance, GM_DRESSING);
        if (!dressing.mode)
            return 13;
        if (gpPlayerData->IsSavePending())
            return 14;
        dressing.Frames(300);
        if (gpPlayerData->IsSavePending())
            return 15;
    }
    // The clothes shop is a scene mode that saves: its start asks the pending save. (The
    // avatar showcase, mode 14, is a plain game mode without the scene's start.)
    const auto before = AvatarCareerWriteTime(folder);
    AvatarModeStart shop(instance, GM_GOODIES);
    if (!shop.mode)
        return 16;
    if (!gpPlayerData->IsSavePending())
        return 17;
    // The mode loop's flush at the next switch writes the career.
    gpPlayerData->RequestSave(3);
    if (gpPlayerData->IsSavePending())
        return 18;
    if (!SaveGameManager::IsBusy())
        return 19;
    const bool served = testsupport::WaitUntil("the save request served", [&] {
        shop.Frames(1);
        return !SaveGameManager::IsBusy();
    });
    if (!served)
        return 20;
    if (SaveGameManager::LastResult() != 1)
        return 21;
    return AvatarCareerWriteTime(folder) != before ? 0 : 22;
}

// The clothes shop entered at its spot, made current as free ride's entering makes it: the
// spot's interior gives the shop its intro, the heel layer finds its pose, the scene's first
// movie is told the player's level and units and shows the driver's money, and the shop
// lists its brand's tops colour by colour under the brand's title.
int ClothesShopListsItsBrandAtItsSpot(const std::string& folder)
{
    std::optional<testsupport::SampleEngineStart> engine;
    if (const int failed = StartWithTheCareer(engine, folder))
        return failed;
    if (!gpScenaric)
        return 12;
    const int32_t spot = gpScenaric->GetSpotTables().world.IndexOf(ComputeNameKey(testsupport::kSampleClothesShopName));
    if (spot < 0)
        return 13;
    gpScenaric->currentSpotIndex = spot;
    // With imperial units the scene's movie says it is not metric.
    gpPlayerData->GetCommonData().imperialUnits = 1;
    AvatarModeStart start(*engine->instance, GM_GOODIES);
    auto* shop = dynamic_cast<GMGoodies*>(start.mode.get());
    if (!shop)
        return 14;
    const EntityCinematic* intro = nullptr;
    const bool ready = testsupport::WaitUntil("the shop's intro and movie", [&] {
        start.Frames(1);
        if (shop->GetIntro())
            intro = shop->GetIntro();
        return intro && shop->player;
    });
    if (!ready)
        return 15;
    if (std::strcmp(intro->GetName(), testsupport::kSampleClothesShopIntro) != 0) {
        std::fprintf(stderr, "intro '%s'\n", intro->GetName());
        return 16;
    }
    // The catalogue's heel layer found its high shoes' pose.
    if (!shop->heelLayer.heel)
        return 20;
    FlashPlayer* movie = shop->player;
    FlashPlayer* first = gpFlash ? gpFlash->GetPlayerAt(1, 0) : nullptr;
    IPlayerData* career = gpPlayerData->Get();
    if (!first || !career)
        return 17;
    const int32_t level = first->GetVariableInt("/:player_level");
    const int32_t metric = first->GetVariableInt("/:state_Metric");
    if (level != int32_t(career->GetAchievements().ComputeLevel()) + 1 || metric != 0) {
        std::fprintf(stderr, "player level %d, metric %d\n", level, metric);
        return 18;
    }
    // Its money panel follows the driver's money.
    career->GetDriver().SetMoney(777);
    char money[16] = {};
    first->GetVariableText("/:money", money, sizeof money);
    if (std::strcmp(money, "777") != 0) {
        std::fprintf(stderr, "money '%s'\n", money);
        return 22;
    }
    career->GetDriver().SetMoney(testsupport::kSampleCareerMoney);
    movie->SetVariableString("/:WhatItemCat", "tops");
    shop->OnFlashMessage(FlashCode("sbdd"), movie);
    shop->OnFlashMessage(FlashCode("clin"), movie);
    char title[32] = {};
    movie->GetVariableText("/:Title", title, sizeof title);
    const int32_t items = movie->GetVariableInt("/:Nb_Items");
    if (std::strcmp(title, "Torvel") != 0 || items != 3) {
        std::fprintf(stderr, "title '%s', %d item(s)\n", title, items);
        return 19;
    }
    // The career owns the top's first and last colours: each colour of it is an item, shown
    // sold or not ("clin" moved on to the second).
    std::string seen;
    for (const uint32_t message : {0u, FlashCode("prit"), FlashCode("neit"), FlashCode("neit")}) {
        if (message)
            shop->OnFlashMessage(message, movie);
        const AvatarClothePart* top = shop->GetSelectedClothe(3);
        seen += top && shop->currentColour[3] ? std::to_string(top->id) + ":" + std::to_string(*shop->currentColour[3]) : "none";
        seen += movie->GetVariableInt("/:Solded") ? "s " : "- ";
    }
    if (seen != "11:1- 11:0s 11:1- 11:2s ") {
        std::fprintf(stderr, "items seen %s\n", seen.c_str());
        return 21;
    }
    return 0;
}

} // namespace

TEST(AvatarStartProcess, TheClothesShopAsksItsPendingSaveTheDressingRoomNone)
{
    testsupport::ExpectSampleFolderChildSucceeds(&ScenePendingSaveFollowsTheMode);
}

TEST(AvatarStartProcess, TheClothesShopAtItsSpotListsItsBrandsTopsUnderItsTitle)
{
    testsupport::ExpectSampleFolderChildSucceeds(&ClothesShopListsItsBrandAtItsSpot);
}

#endif
