#pragma once
// TradingShowroom: the 3D scene behind the market, the showroom interior "Interior/IEtrade.bnk"
// with up to four parked vehicles (entry 0 the car picked in a list, entries 1 to 3 random
// database cars), its own camera and viewport and the weather configuration "IETRADE".
// Entering the market fades the living room out and the showroom in; leaving reverses it.

#include "filesystem/bank.h"
#include "game/vehicle/car_desc.h"
#include "render/camera/camera.h"
#include "render/render_scene.h"

#include <array>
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

// The parked cars of the showroom as the market drives them: their descriptions, placements
// and visibility. Building and drawing the display vehicles waits for the interiors' car
// carousel; until then an entry keeps its description only.
class ShowroomCars {
public:
    struct Entry {
        CarDesc car;
        float placement[16] = {};
        bool visible = true;
        bool pending = true;
        bool hasVehicle = false;
    };

    void AddEmpty(int32_t carId);
    void AddCarById(uint32_t carId, int32_t colour, int32_t interior, int32_t rim);
    void ReplaceCar(const CarDesc& car, uint32_t entry);
    void SetPlacement(uint32_t entry, const float matrix[16]);
    void SetCarVisible(uint32_t entry, bool visible);
    void SpawnPending();
    void SelectStreamWindow(uint32_t entry);
    void LoadDealerScene();
    void ReleaseCars();
    void Update(float delta);
    bool HasVehicle(uint32_t entry) const { return entry < entries.size() && entries[entry].hasVehicle; }
    uint32_t Count() const { return uint32_t(entries.size()); }

    std::vector<Entry> entries;
    bool prepared = false;
    bool dealerSceneLoaded = false;
    // How often the ring was filled and released (each market visit does both).
    int32_t fills = 0;
};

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
    // The interior's spawn points of the parked cars (none until the interior scenes hold them).
    std::vector<std::array<float, 16>> spawnPoints;
    ShowroomCars parkedCars;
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

private:
    void PlacementOf(uint32_t index, float out[16]) const;
    bool renderSceneLive = false;
};
