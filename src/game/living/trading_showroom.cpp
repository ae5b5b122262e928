/*
 * Stages the 3D scene behind the market, from reading its bank to giving the living room back.
 * Load opens the interior and a small render scene of its own. FadeIn then covers the picture and
 * OnFade does the change of scene between two fades: world hidden, parked cars filled, cinematic
 * started, weather switched. FadeOut and OnFadedOut run the same path backwards. The saved weather
 * and override tie both ways together: they are captured once per visit and must be taken before
 * the interior or the showroom weather can replace them. Without a fade manager the fade callbacks
 * are called directly, so each step still happens.
 */
#include "game/living/trading_showroom.h"

#include "core/logger.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/mng_fade.h"
#include "game/gm_scene.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/living/gm_living.h"
#include "game/living/trade_services.h"
#include "game/living/trading_menu.h"
#include "game/living/world_draw_switches.h"
#include "game/vehicle/bank_vehicle.h"
#include "platform/clock.h"
#include "render/gs_render.h"
#include "render/setup_node.h"
#include "world/weather/gs_weather.h"

#include <cstdio>
#include <cstring>
#include <set>

namespace {

// Rows with these two ids are left out of the random choice even when they are enabled and have a
// bank.
constexpr uint32_t kShowroomReservedId1 = 666;
constexpr uint32_t kShowroomReservedId2 = 999;
constexpr uint32_t kShowroomSceneRow = 43;


uint32_t ShowroomCounterMs()
{
    // Multiplying before dividing keeps the milliseconds: 25000000 ticks at 10000000 per second
    // give 2500. The result is cut to 32 bits and serves only as a seed, so wrapping around does
    // no harm.
    const uint64_t frequency = platform::PerformanceFrequency();
    const uint64_t counter = platform::PerformanceCounter();
    return frequency ? uint32_t(counter * 1000u / frequency) : 0u;
}

const char* ShowroomCurrentWeather()
{
    // A hook set by a test wins over the weather service. The text belongs to whoever returned it,
    // so SaveWeather copies it.
    const SceneWeatherTestSeam& hooks = GetSceneWeatherTestSeam();
    if (hooks.currentConfig)
        return hooks.currentConfig();
    const WeatherConfiguration* config = gpWeather ? gpWeather->GetCurrentConfig() : nullptr;
    return config ? config->name.c_str() : "";
}

void ShowroomSetWeather(const char* name)
{
    const SceneWeatherTestSeam& hooks = GetSceneWeatherTestSeam();
    if (hooks.setConfig)
        hooks.setConfig(name);
    else if (gpWeather)
        gpWeather->SetConfig(name);
}

// The living mode that owns the market, null outside one.
GMLiving* ShowroomLiving(const TradingMenu* menu)
{
    // The owner is stored as an untyped pointer; the cast holds only if a GMLiving pointer was put
    // there.
    return menu ? static_cast<GMLiving*>(menu->owner) : nullptr;
}

void ShowroomSetOutTrading(int32_t value)
{
    if (FlashPlayer* home = gpFlash ? gpFlash->GetPlayer("HOME") : nullptr)
        home->SetVariableInt("/:IsOutTrading", value);
}

} // namespace

// The same seed over the same database gives the same cars, colours, interiors and rims, since one
// 32-bit number sequence feeds every draw.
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
    // The size test also covers an empty list: with n at 0 the loop body, and its modulo by n, is
    // never reached. With two qualifying rows it ends after two picks.
    for (int32_t pick = 0; pick < 3 && ordinals.size() < n; ++pick) {
        uint32_t p = 0, d = 0;
        do {
            // p keeps the number before the accepted step, because the colour and interior draws
            // below are computed from it and not from x.
            p = x;
            x = x * 2147001325u + 715136305u;
            // Ordinals count from 1: with n at 5 and x at 12, 12 % 5 + 1 gives 3, which is
            // qualifying[2]. An ordinal already taken makes the loop draw again.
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
            // The constants are the step of the row draw, x * 2147001325 + 715136305, applied to p
            // twice for the colour and three times for the interior, in wrapping 32-bit
            // arithmetic.
            const uint32_t y = p * 707242345u + 703157902u;
            x = y;
            car.colour = int32_t(y % uint32_t(colours));
            z = p * 2085466421u + 3578898599u;
        }
        // Interiors belong to a colour, so a car without colours keeps interior -1. Only a draw
        // that is used moves x on, here and for the rims.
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

// ---- the showroom

TradingShowroom::TradingShowroom() = default;

TradingShowroom::~TradingShowroom() { Release(); }

// Does nothing once loaded. A bank that cannot be read leaves loaded false, so a later call tries
// again.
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
    // The interior's weather descriptor may replace the mode's weather as the interior opens:
    // what was in force when the market was entered is kept first.
    SaveWeather();
    interior.Open(&bank, true, true);
    viewport.x = 0.9f;
    viewport.y = 0.9f;
    viewport.width = 0.1f;
    viewport.height = 0.1f;
    // The render scene borrows targets and pass mask from this row. Without the row or its content
    // the showroom still loads, and renderSceneLive stays false so that Release does not shut down
    // a scene that was never set up.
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

void TradingShowroom::SaveWeather()
{
    // Load, FadeIn and OnFade all call this, but only the first call of a visit stores anything. A
    // later one would keep the showroom's own weather as the one to go back to. OnFadedOut clears
    // the flag for the next visit.
    if (weatherSaved)
        return;
    std::snprintf(savedWeather, sizeof savedWeather, "%s", ShowroomCurrentWeather());
    std::snprintf(savedWeatherOverride, sizeof savedWeatherOverride, "%s",
                  gpGameModeScene ? gpGameModeScene->GetWeatherOverride() : "");
    weatherSaved = true;
}

// The fade callback captures this object, so the showroom has to outlive a running fade.
void TradingShowroom::FadeIn()
{
    ShowroomSetOutTrading(0);
    SaveWeather();
    if (gpMngFade)
        gpMngFade->StartFade((gpMngFade->flags & ~(MngFade::kFlagFadeIn | MngFade::kFlagHoldOpaque)) |
                                 MngFade::kFlagRunning,
                             kFadeSeconds, [this] { OnFade(0); });
    else
        OnFade(0);
}

// Phase 0 runs when the living room is covered and does the whole change of scene; phase 1 runs
// when the showroom has faded in and only tells the movie.
void TradingShowroom::OnFade(int32_t phase)
{
    if (phase != 0) {
        ShowroomSetOutTrading(1);
        return;
    }
    SetWorldHidden(WorldDrawStreaming());
    if (GMLiving* living = ShowroomLiving(menu)) {
        living->pendingScene = false;
        if (living->IsInteriorLit())
            living->GetLiving().LightingOff();
    }
    FillParkedCars();
    if (gpMngFade)
        gpMngFade->StartFade((gpMngFade->flags & ~MngFade::kFlagHoldOpaque) | MngFade::kFlagRunning |
                                 MngFade::kFlagFadeIn,
                             kFadeSeconds, [this] { OnFade(1); });
    // The living room's cinematic gives way to the showroom's.
    if (gpMngCinematics)
        gpMngCinematics->StopCurrent();
    // Started after StopCurrent, which would otherwise end this cinematic at once.
    if (menu)
        menu->PlayCinematic(menu->cinematics[0]);
    SaveWeather();
    ShowroomSetWeather(kWeatherConfig);
    // No fade will report its end in this case, so phase 1 is called here and the movie still gets
    // its variable.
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
    SetWorldDrawSwitches(WorldDrawStreaming(), true);
    // Pending file requests are finished first, so that no vehicle load is still running for a car
    // about to be released.
    GetVehicleBankFiles().WaitAllRequests();
    ReleaseParkedCars();
    if (gpMngFade)
        gpMngFade->StartFade((gpMngFade->flags & ~MngFade::kFlagHoldOpaque) | MngFade::kFlagRunning |
                                 MngFade::kFlagFadeIn,
                             kFadeSeconds, nullptr);
    interior.EndCarCamera();
    if (menu)
        for (EntityCinematic* cinematic : menu->cinematics)
            menu->StopCinematic(cinematic);
    if (GMLiving* living = ShowroomLiving(menu)) {
        living->ReplayLivingCinematic();
        living->GetLiving().LightingOn();
        living->pendingScene = true;
    }
    // The showroom interior's weather descriptor stays with the showroom: the living mode
    // would otherwise select it again whenever it applies its weather.
    if (gpGameModeScene)
        gpGameModeScene->SetWeatherOverride(savedWeatherOverride);
    // Only the flag is cleared; the saved name is still needed by the next line.
    weatherSaved = false;
    ShowroomSetWeather(savedWeather);
    LOG_DEBUG("Showroom left: weather '%s' again\n", savedWeather);
}

Matrix44 TradingShowroom::PlacementOf(uint32_t index) const
{
    // The interior's car place (its first beyond the list), identity without places.
    Matrix44 placement;
    interior.GetPlaceMatrix(int32_t(index), placement);
    return placement;
}

void TradingShowroom::FillParkedCars()
{
    // Id -1 takes entry 0 as the free place for the picked car, which puts the random cars at
    // entries 1 to 3.
    parkedCars.AddCarById(-1);
    const uint32_t seed = seedSource ? seedSource() : ShowroomCounterMs();
    for (const ShowroomCarChoice& car : FillRandomCars(seed))
        parkedCars.AddCar(int32_t(car.carId), car.colour, car.rim, car.interior);
    parkedCars.closed = true;
    ++fills;
    // The streamed window and the dealer bank are needed once per visit; ReleaseParkedCars resets
    // the flag.
    if (!carsPrepared) {
        if (parkedCars.Count() > 0) {
            parkedCars.SelectStreamWindow(0);
            parkedCars.LoadDealerBank();
        }
        carsPrepared = true;
    }
    for (int32_t i = 0; i < 4 && i < parkedCars.Count(); ++i)
        parkedCars.SetPlacement(i, PlacementOf(uint32_t(i)));
    parkedCars.ApplyPendingPlacements();
}

void TradingShowroom::ReleaseParkedCars()
{
    // The list only empties once closed; an unfilled one has nothing to keep.
    parkedCars.closed = true;
    parkedCars.ReleaseCars();
    carsPrepared = false;
}

// Rebuilds the description from nothing, so no option of the car shown before survives, then swaps
// it into entry 0. The placement is set after the swap and takes effect with
// ApplyPendingPlacements.
void TradingShowroom::ShowCar(uint32_t carId, int32_t colour, int32_t rim, int32_t interiorIndex, int32_t paintMode,
                              const uint8_t colours[4][4])
{
    shownCar.Clear();
    shownCar.Assign(carId, colour, rim, interiorIndex, 0);
    shownCar.SetCustomPaint(paintMode, colours[0], colours[1], colours[2], colours[3]);
    parkedCars.ReplaceCar(&shownCar, 0);
    parkedCars.SetPlacement(0, PlacementOf(0));
    parkedCars.ApplyPendingPlacements();
}

void TradingShowroom::ClearCar()
{
    if (!parkedCars.GetVehicle(0))
        return;
    shownCar.Clear();
    // Entry 0 becomes the free place it was before a car was picked.
    parkedCars.ReplaceCar(nullptr, 0);
}

void TradingShowroom::Update(float delta)
{
    if (!loaded)
        return;
    interior.Update();
    parkedCars.Update(delta);
}

// Tears down in reverse order of Load: the render scene before the cars and interior it shows, and
// the bank last, since the interior was opened on it.
void TradingShowroom::Release()
{
    if (!loaded)
        return;
    camera.Deactivate();
    if (renderSceneLive)
        renderScene.Shutdown();
    renderSceneLive = false;
    ReleaseParkedCars();
    interior.Close();
    bank.Unload();
    loaded = false;
}

void TradingShowroom::SetRandomCarsVisible(bool visible)
{
    // Starts at 1 so that the picked car in entry 0 keeps its own visibility.
    for (int32_t i = 1; i < parkedCars.Count(); ++i)
        parkedCars.SetVehicleHidden(i, !visible);
}
