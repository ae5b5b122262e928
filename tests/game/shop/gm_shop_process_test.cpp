// The shop mode end to end: the game program started in the mode in a copy of the sample
// folder, and the mode run in-process there without a spot: a dealer whose interior is the
// fixed one with its one car place, its movie at "car_dealer" with no car on sale, and a spot
// kind without a logic.
#include "game/gm_base.h"
#include "game/shop/gm_shop.h"
#include "game/vehicle/vehicle_base.h"
#include "game/vehicle/car_state.h"
#include "game/scene_car.h"
#include "render/mng_shadow.h"
#include "world/environment_settings.h"
#include "world/mng_ocean.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/implementation/flash_sprite.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "support/prescribed_reports.h"
#include "support/game_process.h"
#include "support/log_lines.h"
#include "support/sample_engine_start.h"
#include "support/sample_folder_child.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "support/test_deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#if defined(RUVANE_PROGRAM_PATH)

namespace {

// The error lines of a log but the prescribed reports, the texture cache's refusal of effect
// targets that share a name and the level banks the sample island lacks; every "Not built:"
// line with them.
std::vector<std::string> ShopErrorLines(const std::string& log)
{
    // A "Not built:" line is missing behaviour the start reached: never expected.
    std::vector<std::string> lines = testsupport::NotBuiltLines(log);
    for (const std::string& line : testsupport::LogLines(log)) {
        if (line.find("[ERROR]") == std::string::npos && line.find("Assertion failure") == std::string::npos)
            continue;
        const bool reserved = testsupport::IsPrescribedReport(line);
        const bool cache = line.find("Failed to register ") != std::string::npos &&
                           line.find("(already in cache!)") != std::string::npos;
        const bool level = line.find("Failed to open file 'EURO/BNK/Level/Level_0/Area-") != std::string::npos;
        if (!reserved && !cache && !level)
            lines.push_back(line);
    }
    return lines;
}

int ShopShowsTheDealerWithoutACar(const std::string& folder)
{
    testsupport::SampleEngineStart engine(folder);
    if (const int failed = engine.Failure(11))
        return failed;
    EngineInstance& instance = *engine.instance;
    std::unique_ptr<GameMode> mode(CreateGameMode(GM_SHOP));
    auto* shop = dynamic_cast<GMShop*>(mode.get());
    if (!shop)
        return 12;
    mode->SetModeId(GM_SHOP);
    // The mode's movies are those of the active mode.
    instance.RequestGameMode(GM_SHOP);
    gpGameMode = mode.get();
    testsupport::SampleModeRun run(*mode, instance);
    run.Start();
    if (!dynamic_cast<ShopLogicDealer*>(shop->GetLogic()))
        return 13;
    // Inside, the cars keep the shop's light, the shadows take the interior's quality and the
    // sea is drawn when the island has one.
    if (gCarsFollowWeatherLight || !(shop->GetShadow().GetFlags() & MngShadow::kFlagInteriorLighting) ||
        (gpMngOcean && !gEnvironmentSwitches.ocean))
        return 20;
    const bool ready = testsupport::WaitUntil("the shop's interior and movie", [&] {
        run.Frame();
        return shop->GetScene().GetInterior().state == SceneInterior::kLive && shop->GetMovie();
    });
    FlashPlayer* movie = shop->GetMovie();
    if (!ready || !movie)
        return 14;
    // The fixed interior has one car place: the dealer's first car stands on it with its
    // display, though no shop row offers it for sale.
    SceneCar& cars = shop->GetScene().GetCarousel();
    const bool built = testsupport::WaitUntil("the showroom's car", [&] {
        run.Frame();
        const CarState* car = cars.GetCarState(0);
        return car && car->display;
    });
    if (!built || cars.Count() != 1 || cars.GetEntry(0).carId != 204)
        return 22;
    if (std::fabs(cars.GetEntry(0).placement.row[3].z - 6.0f) > 0.01f)
        return 23;
    FlashSpriteRef lure;
    if (!movie->GetSprite("buy/lure", lure))
        return 24;
    for (int i = 0; i < 300; ++i)
        run.Frame();
    if (!movie->IsOnLabel("/", "car_dealer"))
        return 15;
    char text[64] = {};
    if (!movie->GetVariableText("/:current_car", text, sizeof text) || std::string(text) != "No car in shop...")
        return 16;
    if (movie->GetVariableInt("/:nb_cars") != 0 || !movie->GetVariableText("/:TotalPrice", text, sizeof text) ||
        std::string(text) != "0")
        return 17;
    // "gofr" is left to the framework, which takes the player to free ride.
    if (shop->OnFlashMessage(FlashCode("gofr"), movie) || shop->IsExitRequested())
        return 18;
    // A car wash (kind 8, sub-kind 0) has no logic: the mode leaves for free ride at once
    // and never updates.
    GMShop wash;
    wash.SetModeId(GM_SHOP);
    std::vector<uint8_t> spot(64, 0);
    spot[28] = 8;
    wash.useOverrides = true;
    wash.spotOverride = spot.data();
    wash.Init(&instance);
    if (wash.GetLogic() || !wash.IsExitRequested() || instance.GetActiveGameMode() != GM_FREE_RIDE)
        return 19;
    wash.Update(1.0f / 60.0f, 1.0f);
    wash.Release();
    shop->Stop();
    shop->Release();
    if (!gCarsFollowWeatherLight || (shop->GetShadow().GetFlags() & MngShadow::kFlagVehiclesSuppressed))
        return 21;
    // A shop dropped with its interior built but without its release closes the interior
    // before the bank that holds the interior's scenario goes.
    std::unique_ptr<GameMode> dropped(CreateGameMode(GM_SHOP));
    dropped->SetModeId(GM_SHOP);
    gpGameMode = dropped.get();
    testsupport::SampleModeRun second(*dropped, instance);
    second.Start();
    auto* droppedShop = static_cast<GMShop*>(dropped.get());
    if (!testsupport::WaitUntil("the second shop's interior", [&] {
            second.Frame();
            return droppedShop->GetScene().GetInterior().state == SceneInterior::kLive;
        }))
        return 25;
    dropped.reset();
    gpGameMode = nullptr;
    std::fflush(nullptr);
    _exit(0);
}

} // namespace

TEST(ShopProcess, TheProgramRunsTheShopWithoutAnError)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game = testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, {"-log", "test.log", "-gm", "4"});
    // The audio mix of the mode is set by its first frames; the event awaited then is the
    // program still drawing 10 s later (the in-process run below counts its 300 frames).
    const bool running = testsupport::WaitForFileTextWhileRunning(game, dir, "test.log", "Audio mix state for game mode 4");
    const auto first = std::chrono::steady_clock::now();
    const bool drew = running && testsupport::WaitWhileRunning(game, "10 s of the shop's frames", [&] {
                          return std::chrono::steady_clock::now() - first >= std::chrono::seconds(10);
                      });
    EXPECT_EQ(testsupport::EndGameProcess(game), 0);
    const std::string log = dir.ReadFile("test.log");
    ASSERT_TRUE(running) << log;
    EXPECT_TRUE(drew) << log;
    EXPECT_NE(log.find("Switching to game mode 'SHOP'..."), std::string::npos) << log;
    EXPECT_NE(log.find("Interior scene installed: bank state 4, "), std::string::npos) << log;
    const std::vector<std::string> errors = ShopErrorLines(log);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST(ShopProcess, WithoutASpotTheDealerShowsNoCarOnSale)
{
    testsupport::ExpectSampleFolderChildSucceeds(&ShopShowsTheDealerWithoutACar);
}

#endif
