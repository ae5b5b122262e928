// The market in a start of the sample folder on the render device (in a child process of its
// own, with the validation layer): a scene mode of the living room's id hosts the trading menu
// on the sample's HOME movie; "ebin" darkens the GENERAL movie's white mark at the window's left
// edge through the half-second fade and uncovers it on the showroom, "ebou" does the same
// back and selects the living room's weather again; no step of the showroom reports itself missing.
#include "core/logger.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/mng_fade.h"
#include "game/gm_scene.h"
#include "game/living/trading_menu.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "player_data/enciphered_block.h"
#include "render/ka_render.h"
#include "render/vulkan/render_device.h"
#include "support/flash_movies.h"
#include "support/sample_folder_child.h"
#include "world/weather/gs_weather.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char* MarketWeather()
{
    const WeatherConfiguration* config = gpWeather ? gpWeather->GetCurrentConfig() : nullptr;
    return config ? config->name.c_str() : "";
}

// What the mode saw, kept past its end.
struct MarketRun {
    int step = 0;
    bool homeLoaded = false;
    std::string weatherBefore, weatherInside, weatherAfter;
};
MarketRun gMarketRun;

// Steps: 0 waits for the mode's own fade-in, 1 enters the market, 2 waits for the showroom,
// 3 leaves, 4 waits for the living room, 5 quits.
class MarketSceneMode : public GameModeScene {
public:
    void Start() override
    {
        GameModeScene::Start();
        home = gpFlash ? gpFlash->GetLoadedMovie("HOME") : nullptr;
        menu.BindMovie(home, &flashGM);
        gMarketRun.homeLoaded = home != nullptr;
    }
    ~MarketSceneMode() override
    {
        gMarketRun.step = step;
        gMarketRun.weatherBefore = weatherBefore;
        gMarketRun.weatherInside = weatherInside;
        gMarketRun.weatherAfter = weatherAfter;
    }
    void Update(float delta, float time) override
    {
        GameModeScene::Update(delta, time);
        menu.Update(delta);
        if (++frames > 400)
            QuitGame();
        if (GetFadeFlags() & (kFadeWaitFrames | kFadeInBefore2D | kFadeInAfter2D))
            return;
        switch (step) {
        case 0:
            weatherBefore = MarketWeather();
            // The market's fades go over the movies, so the mark shows them.
            fade.flags &= ~MngFade::kFlagBefore2D;
            step = 1;
            break;
        case 1: Send("ebin"), step = 2; break;
        case 2:
            if (!fade.IsFading() && home && home->GetVariableInt("/:IsOutTrading") == 1) {
                weatherInside = MarketWeather();
                step = 3;
            }
            break;
        case 3: Send("ebou"), step = 4; break;
        case 4:
            if (!fade.IsFading()) {
                weatherAfter = MarketWeather();
                step = 5;
                QuitGame();
            }
            break;
        default: break;
        }
    }
    bool OnFlashMessage(uint32_t message, FlashPlayer* movie) override
    {
        return menu.OnMessage(message) || GameModeScene::OnFlashMessage(message, movie);
    }
    void Release() override
    {
        menu.ReleaseShowroom();
        GameModeScene::Release();
    }
    // Through the mode's screen manager, as the movie's message arrives.
    void Send(const char (&code)[5])
    {
        const uint32_t words[2] = {FlashCode(code), 0};
        flashGM.OnFlashMessage(words, home);
    }

    TradingMenu menu;
    FlashPlayer* home = nullptr;
    int step = 0;
    int frames = 0;
    std::string weatherBefore, weatherInside, weatherAfter;
};

// The exit code says which check failed (0: all held).
int RunMarketSceneMode(const std::string& folder)
{
    if (!testsupport::EnterSampleGameFolder(folder))
        return 10;
    // A child forked from the test keeps the key the test looked up: the folder's replaces it.
    RefreshSaveKey();
    if (FILE* system = std::fopen((folder + "/SystemPC.ini").c_str(), "ab")) {
        std::fputs("SETTIMER FIXED_TIME\nSETNBVBL 4\n", system);
        std::fclose(system);
    }
    // The living room's movie HOME, after the global movies of the folder.
    if (FILE* commands = std::fopen((folder + "/ZeruDU.ini").c_str(), "ab")) {
        std::fputs("ADDFLASHMOVIE \"HOME\" 11 256 200 2000\n", commands);
        std::fclose(commands);
    }
    static const char* argv[] = {"", "-log", "market.log", "-vk_enable_validation_layer", "-nofocuspause"};
    ParseOptionsAndStartLogging(argv, 5);
    EngineInstance instance(argv, 5, ProgramComposition());
    if (!instance.Init() || !gKaRender.GetDevice() || !gpFlash)
        return 12;
    MarketSceneMode* running = nullptr;
    instance.SetGameModeFactory([&](int32_t) -> GameMode* { return running = new MarketSceneMode; });
    bool ended = false;
    instance.RequestGameMode(GM_LIVING);
    // The mark's brightness (0 to 255, green channel) of every frame drawn after the market
    // was entered, by step.
    const auto markX = [](uint32_t width) {
        return uint32_t(float(width) * (testsupport::kGeneralMarkRect[0] + testsupport::kGeneralMarkRect[2]) / 2.0f);
    };
    std::vector<std::pair<int, int>> centre;
    SetGameModeRenderFrameHook([&](bool draw) {
        const uint32_t result = gKaRender.RenderFrame(draw);
        if (draw && running && !ended && running->step >= 1 && running->step <= 5) {
            std::vector<uint8_t> pixels;
            uint32_t width = 0, height = 0, format = 0;
            if (gKaRender.GetDevice()->ReadBackbufferPixels(pixels, &width, &height, &format) &&
                pixels.size() >= size_t(width) * height * 4)
                centre.emplace_back(running->step, pixels[(size_t(height / 2) * width + markX(width)) * 4 + 1]);
            ended = running->step == 5;
        }
        return result;
    });
    instance.RunModeLoop();
    SetGameModeRenderFrameHook(nullptr);
    const MarketRun& run = gMarketRun;
    if (run.step != 5)
        return 13;
    if (!run.homeLoaded)
        return 14;
    int darkest = 255, lastInside = -1, last = -1;
    for (const auto& [step, value] : centre) {
        if (step <= 2)
            darkest = std::min(darkest, value);
        if (step == 2 || step == 3)
            lastInside = value;
        last = value;
    }
    std::fprintf(stderr, "centre: %zu frames, darkest %d, showroom %d, back %d; weather %s, %s, %s\n", centre.size(),
                 darkest, lastInside, last, run.weatherBefore.c_str(), run.weatherInside.c_str(),
                 run.weatherAfter.c_str());
    std::fflush(nullptr);
    if (centre.empty() || darkest > 128 || lastInside < 200 || last < 200)
        return 15;
    if (run.weatherBefore != "LIVING" || run.weatherInside != "IETRADE" || run.weatherAfter != "LIVING")
        return 16;
    LogClose();
    std::ifstream file("market.log", std::ios::binary);
    std::ostringstream log;
    log << file.rdbuf();
    if (log.str().find("Validation Error") != std::string::npos)
        return 17;
    // Every step of the showroom's way in and out is built: none reports itself missing.
    std::istringstream lines(log.str());
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Not built") != std::string::npos &&
            (line.find("trading_showroom.cpp") != std::string::npos || line.find("trading_menu.cpp") != std::string::npos))
            return 18;
    }
    std::fflush(nullptr);
    _exit(0); // the services' release is the engine tests' own business
}

} // namespace

TEST(MarketOnTheDevice, EnteringAndLeavingTheMarketFadesThroughDarkAndRestoresTheWeather)
{
    testsupport::ExpectSampleFolderChildSucceeds(&RunMarketSceneMode);
}
