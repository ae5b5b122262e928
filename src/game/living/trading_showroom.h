#pragma once
// TradingShowroom: the 3D scene behind the market, the showroom interior "Interior/IEtrade.bnk"
// with up to four parked vehicles (entry 0 the car picked in a list, entries 1 to 3 random
// database cars), its own camera and viewport and the weather configuration "IETRADE".
// Entering the market fades the living room out and the showroom in; leaving reverses it.

#include "filesystem/bank.h"
#include "game/scene_car.h"
#include "game/scene_interior.h"
#include "game/vehicle/car_desc.h"
#include "render/camera/camera.h"
#include "render/render_scene.h"

#include <cstdint>
#include <functional>
#include <vector>

class MngShowCaseCarControl;
class TradingMenu;

// One chosen random car: its car id and options.
struct ShowroomCarChoice {
    uint32_t carId = 0;
    int32_t colour = -1;
    int32_t rim = -1;
    int32_t interior = -1;
};

// Three random cars of distinct qualifying database rows, from the seed (the counter in
// milliseconds). With fewer than four qualifying rows every row is taken at most once and the
// choice stops when none is left.
std::vector<ShowroomCarChoice> FillRandomCars(uint32_t seed);

class TradingShowroom {
public:
    static constexpr const char* kBankName = "Interior/IEtrade.bnk";
    static constexpr const char* kWeatherConfig = "IETRADE";
    static constexpr float kFadeSeconds = 0.5f;

    TradingShowroom();
    ~TradingShowroom();

    void Load();
    void FadeIn();
    void FadeOut();
    void ShowCar(uint32_t carId, int32_t colour, int32_t rim, int32_t interior, int32_t paintMode,
                 const uint8_t colours[4][4]);
    void ClearCar();
    void Update(float delta);
    void Release();
    void SetRandomCarsVisible(bool visible);
    void FillParkedCars();
    void OnFade(int32_t phase);
    void OnFadedOut();
    bool IsLoaded() const { return loaded; }

    char savedWeather[32] = {};
    // The living mode's own weather override, which the showroom interior's weather
    // descriptor replaces while the market is open.
    char savedWeatherOverride[32] = {};
    // The showroom interior: its car places are where the parked cars stand, its scenario
    // bank holds the showroom cinematics.
    SceneInterior interior;
    // Entry 0 the shown car, entries 1 to 3 the random cars.
    SceneCar parkedCars;
    Bank bank;
    MngShowCaseCarControl* carControl = nullptr;
    CarDesc shownCar;
    RenderScene renderScene;
    SceneViewport viewport;
    CameraGame camera;
    bool loaded = false;
    TradingMenu* menu = nullptr;
    // How many times the bank was read (each "ebin" without a loaded showroom tries again).
    int32_t bankLoads = 0;
    // The seed of the random cars; empty: the counter in milliseconds.
    std::function<uint32_t()> seedSource;
    // The parked cars chose their streamed window and loaded the dealer scene this visit.
    bool carsPrepared = false;
    // How often the parked cars were filled (each market visit fills and releases them once).
    int32_t fills = 0;

private:
    // Keeps the weather in force and the mode's override once a visit, as the market is
    // entered and before the showroom interior can replace them.
    void SaveWeather();
    bool weatherSaved = false;
    Matrix44 PlacementOf(uint32_t index) const;
    void ReleaseParkedCars();
    bool renderSceneLive = false;
};
