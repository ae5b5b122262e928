#include "game/living/trading_showroom.h"

#include "core/logger.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/mng_fade.h"
#include "game/gm_scene.h"
#include "game/living/trade_services.h"
#include "game/living/trading_menu.h"
#include "game/vehicle/bank_vehicle.h"
#include "platform/clock.h"
#include "render/gs_render.h"
#include "render/setup_node.h"
#include "world/weather/gs_weather.h"

#include <cstdio>
#include <cstring>
#include <set>

namespace {

constexpr uint32_t kShowroomReservedId1 = 666;
constexpr uint32_t kShowroomReservedId2 = 999;
constexpr uint32_t kShowroomSceneRow = 43;

const float kShowroomIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

uint32_t ShowroomCounterMs()
{
    const uint64_t frequency = platform::PerformanceFrequency();
    const uint64_t counter = platform::PerformanceCounter();
    return frequency ? uint32_t(counter * 1000u / frequency) : 0u;
}

const char* ShowroomCurrentWeather()
{
    const SceneWeatherHooks& hooks = GetSceneWeatherHooks();
    if (hooks.currentConfig)
        return hooks.currentConfig();
    const WeatherConfiguration* config = gpWeather ? gpWeather->GetCurrentConfig() : nullptr;
    return config ? config->name.c_str() : "";
}

void ShowroomSetWeather(const char* name)
{
    const SceneWeatherHooks& hooks = GetSceneWeatherHooks();
    if (hooks.setConfig)
        hooks.setConfig(name);
    else if (gpWeather)
        gpWeather->SetConfig(name);
}

void ShowroomSetOutTrading(int32_t value)
{
    if (FlashPlayer* home = gpFlash ? gpFlash->GetPlayer("HOME") : nullptr)
        home->SetVariableInt("/:IsOutTrading", value);
}

} // namespace

std::vector<ShowroomCarChoice> FillRandomCars(uint32_t seed)
{
    const TradeServices& s = GetTradeServices();
    std::vector<uint32_t> qualifying;
    const uint32_t rows = s.carRowCount ? s.carRowCount() : 0;
    for (uint32_t i = 0; i < rows; ++i) {
        const uint32_t id = s.carRowId ? s.carRowId(i) : 0;
        const TradeCar car = TradeFindCar(id);
        if (car.exists && car.enabled && car.bankExists && id != kShowroomReservedId1 && id != kShowroomReservedId2)
            qualifying.push_back(id);
    }
    const uint32_t n = uint32_t(qualifying.size());
    std::vector<ShowroomCarChoice> chosen;
    std::set<uint32_t> ordinals;
    uint32_t x = seed;
    for (int32_t pick = 0; pick < 3 && ordinals.size() < n; ++pick) {
        uint32_t p = 0, d = 0;
        do {
            p = x;
            x = x * 2147001325u + 715136305u;
            d = x % n + 1;
        } while (ordinals.count(d));
        ordinals.insert(d);
        ShowroomCarChoice car;
        car.carId = qualifying[d - 1];
        const int32_t colours = s.colourCount ? s.colourCount(car.carId) : 0;
        uint32_t z = 0;
        if (colours <= 0) {
            car.colour = -1;
            z = p * 707242345u + 703157902u;
        } else {
            const uint32_t y = p * 707242345u + 703157902u;
            x = y;
            car.colour = int32_t(y % uint32_t(colours));
            z = p * 2085466421u + 3578898599u;
        }
        const int32_t slots = car.colour >= 0 && s.colourSlots ? s.colourSlots(car.carId, car.colour) : -1;
        if (slots > 0) {
            car.interior = int32_t(z % uint32_t(slots));
            x = z;
        }
        const int32_t rims = s.rimCount ? s.rimCount(car.carId) : 0;
        if (rims > 0) {
            x = x * 2147001325u + 715136305u;
            car.rim = int32_t(x % uint32_t(rims));
        }
        chosen.push_back(car);
    }
    return chosen;
}

// ---- the parked cars

void ShowroomCars::AddEmpty(int32_t carId)
{
    if (prepared || entries.size() >= 128)
        return;
    Entry& entry = entries.emplace_back();
    if (carId >= 0)
        entry.car.Assign(uint32_t(carId), -1, -1, -1, 0);
}

void ShowroomCars::AddCarById(uint32_t carId, int32_t colour, int32_t interior, int32_t rim)
{
    if (entries.size() >= 128)
        return;
    Entry& entry = entries.emplace_back();
    entry.car.Assign(carId, colour, rim, interior, 0);
}

void ShowroomCars::ReplaceCar(const CarDesc& car, uint32_t entry)
{
    if (entry >= entries.size())
        return;
    entries[entry].car = car;
    entries[entry].pending = true;
}

void ShowroomCars::SetPlacement(uint32_t entry, const float matrix[16])
{
    if (entry < entries.size())
        std::memcpy(entries[entry].placement, matrix, sizeof entries[entry].placement);
}

void ShowroomCars::SetCarVisible(uint32_t entry, bool visible)
{
    if (entry < entries.size())
        entries[entry].visible = visible;
}

void ShowroomCars::SpawnPending()
{
    for (Entry& entry : entries) {
        if (!entry.pending)
            continue;
        entry.pending = false;
        entry.hasVehicle = entry.car.IsValid();
    }
    NOT_BUILT("the display vehicles of the showroom's parked cars");
}

void ShowroomCars::SelectStreamWindow(uint32_t) {}

void ShowroomCars::LoadDealerScene()
{
    dealerSceneLoaded = true;
    NOT_BUILT("loading the car dealer scene bank");
}

void ShowroomCars::ReleaseCars()
{
    entries.clear();
    prepared = false;
    dealerSceneLoaded = false;
}

void ShowroomCars::Update(float) {}

// ---- the showroom

TradingShowroom::TradingShowroom() = default;

TradingShowroom::~TradingShowroom() { Release(); }

void TradingShowroom::Load()
{
    if (loaded)
        return;
    char path[512];
    VehicleBankFiles& files = GetVehicleBankFiles();
    std::snprintf(path, sizeof path, "%s%s", files.Root().c_str(), kBankName);
    if (!bank.IsLoaded()) {
        ++bankLoads;
        if (bank.LoadSync(files.Source(), path))
            bank.Parse();
    }
    if (!bank.IsLoaded())
        return;
    NOT_BUILT("opening the showroom interior");
    viewport.x = 0.9f;
    viewport.y = 0.9f;
    viewport.width = 0.1f;
    viewport.height = 0.1f;
    RenderScene* shared = gpRender ? gpRender->GetScene(kShowroomSceneRow) : nullptr;
    if (shared && shared->GetContent()) {
        renderScene.Init(&camera, &viewport, shared->targets, shared->passMask, "viewport_etrade", true, nullptr,
                         shared);
        renderScene.view.SetDepthRange(0.1f, 100.0f);
        for (const SceneTableRow& row : gpRender->GetSceneTable())
            if (row.scene == shared && row.setup)
                renderScene.AddSetupNode(row.setup);
        renderScene.sceneFlags &= uint8_t(~1u);
        renderSceneLive = true;
    }
    loaded = true;
}

void TradingShowroom::FadeIn()
{
    ShowroomSetOutTrading(0);
    if (gpMngFade)
        gpMngFade->StartFade((gpMngFade->flags & ~(MngFade::kFlagFadeIn | MngFade::kFlagHoldOpaque)) |
                                 MngFade::kFlagRunning,
                             kFadeSeconds, [this] { OnFade(0); });
    else
        OnFade(0);
}

void TradingShowroom::OnFade(int32_t phase)
{
    if (phase != 0) {
        ShowroomSetOutTrading(1);
        return;
    }
    NOT_BUILT("switching the world display and the living room off for the showroom");
    FillParkedCars();
    if (gpMngFade)
        gpMngFade->StartFade((gpMngFade->flags & ~MngFade::kFlagHoldOpaque) | MngFade::kFlagRunning |
                                 MngFade::kFlagFadeIn,
                             kFadeSeconds, [this] { OnFade(1); });
    if (menu)
        menu->PlayCinematic(menu->cinematics[0]);
    std::snprintf(savedWeather, sizeof savedWeather, "%s", ShowroomCurrentWeather());
    ShowroomSetWeather(kWeatherConfig);
    if (!gpMngFade)
        OnFade(1);
}

void TradingShowroom::FadeOut()
{
    if (gpMngFade)
        gpMngFade->StartFade((gpMngFade->flags & ~(MngFade::kFlagFadeIn | MngFade::kFlagHoldOpaque)) |
                                 MngFade::kFlagRunning,
                             kFadeSeconds, [this] { OnFadedOut(); });
    else
        OnFadedOut();
}

void TradingShowroom::OnFadedOut()
{
    GetVehicleBankFiles().WaitAllRequests();
    parkedCars.ReleaseCars();
    if (gpMngFade)
        gpMngFade->StartFade((gpMngFade->flags & ~MngFade::kFlagHoldOpaque) | MngFade::kFlagRunning |
                                 MngFade::kFlagFadeIn,
                             kFadeSeconds, nullptr);
    if (menu)
        for (EntityCinematic* cinematic : menu->cinematics)
            menu->StopCinematic(cinematic);
    NOT_BUILT("switching the world display and the living room back on, ending the car camera");
    ShowroomSetWeather(savedWeather);
}

void TradingShowroom::PlacementOf(uint32_t index, float out[16]) const
{
    if (spawnPoints.empty()) {
        std::memcpy(out, kShowroomIdentity, sizeof kShowroomIdentity);
        return;
    }
    const auto& point = spawnPoints[index < spawnPoints.size() ? index : 0];
    std::memcpy(out, point.data(), sizeof kShowroomIdentity);
}

void TradingShowroom::FillParkedCars()
{
    parkedCars.AddEmpty(-1);
    const uint32_t seed = seedSource ? seedSource() : ShowroomCounterMs();
    for (const ShowroomCarChoice& car : FillRandomCars(seed))
        parkedCars.AddCarById(car.carId, car.colour, car.interior, car.rim);
    ++parkedCars.fills;
    if (!parkedCars.prepared) {
        if (parkedCars.Count() > 0) {
            parkedCars.SelectStreamWindow(0);
            parkedCars.LoadDealerScene();
        }
        parkedCars.prepared = true;
    }
    for (uint32_t i = 0; i < 4 && i < parkedCars.Count(); ++i) {
        float placement[16];
        PlacementOf(i, placement);
        parkedCars.SetPlacement(i, placement);
    }
    parkedCars.SpawnPending();
}

void TradingShowroom::ShowCar(uint32_t carId, int32_t colour, int32_t rim, int32_t interior, int32_t paintMode,
                              const uint8_t colours[4][4])
{
    shownCar.Clear();
    shownCar.Assign(carId, colour, rim, interior, 0);
    shownCar.SetCustomPaint(paintMode, colours[0], colours[1], colours[2], colours[3]);
    parkedCars.ReplaceCar(shownCar, 0);
    float placement[16];
    PlacementOf(0, placement);
    parkedCars.SetPlacement(0, placement);
    parkedCars.SpawnPending();
}

void TradingShowroom::ClearCar()
{
    if (!parkedCars.HasVehicle(0))
        return;
    shownCar.Clear();
    parkedCars.ReplaceCar(shownCar, 0);
    parkedCars.entries[0].hasVehicle = false;
}

void TradingShowroom::Update(float delta)
{
    if (loaded)
        parkedCars.Update(delta);
}

void TradingShowroom::Release()
{
    if (!loaded)
        return;
    camera.Deactivate();
    if (renderSceneLive)
        renderScene.Shutdown();
    renderSceneLive = false;
    parkedCars.ReleaseCars();
    bank.Unload();
    loaded = false;
}

void TradingShowroom::SetRandomCarsVisible(bool visible)
{
    for (uint32_t i = 1; i < parkedCars.Count(); ++i)
        parkedCars.SetCarVisible(i, visible);
}
