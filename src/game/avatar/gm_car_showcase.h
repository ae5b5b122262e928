#pragma once
// The car showcase (game mode 7, "CAR SHOWCASE"): one enabled car of the database at a time
// on an endless floor in an empty world, a car list to choose from ("CAR_SHOW"), the car's
// colour, rims and interior names, and a debug panel for its lights and indicators.

#include "flash/entities/flash_list.h"
#include "flash/mng_flash.h"
#include "game/gm_base.h"
#include "render/mng_number.h"
#include "render/mng_reflection.h"
#include "render/mng_shadow.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CarState;
class DrawList;
class FlashPlayer;
class GMCarShowcase;
class VehicleBase;

// The car list: its lines show the model and brand of the car ids in the order of its index
// array, which a sort permutes.
class FlashListCarShowcase : public FlashList {
public:
    static constexpr const char* kPath = "/array_cars";

    explicit FlashListCarShowcase(GMCarShowcase& mode);

    int32_t getListLength() override;
    void Sort(int32_t column, FlashPlayer* sender) override;
    void FillLine(int32_t row, int32_t line) override;

    // The index array back to the identity over the mode's car ids.
    void ResetIndices();
    // The car id under the list's selection, -1 when none.
    int32_t SelectedIndex() const;

    std::vector<int32_t> indices;
    int32_t sortKey = 0; // 0 model name, 1 brand name, other values the id order
    bool descending = false;

private:
    bool Compare(int32_t a, int32_t b) const;

    GMCarShowcase& owner;
};

// The mode's movie messages come to the mode first, then to the common handling.
class MngFlashCarShowcase : public MngFlash {
public:
    explicit MngFlashCarShowcase(GMCarShowcase& mode) : owner(mode) {}
    const char* GetName() const override { return "MngFlashCarShowcase"; }
    bool OnFlashMessage(const uint32_t* words, FlashPlayer* player) override;

private:
    GMCarShowcase& owner;
};

// Which car is shown for a car id, and which row its physics comes from: a missing row shows
// the default car (its physics that of car 223), a disabled one the default car or, for a
// bike row, the default bike (physics of 1502).
struct ShowcaseCarChoice {
    uint32_t shownId = 0;
    uint32_t physicsId = 0;
};
ShowcaseCarChoice ChooseShowcaseCar(uint32_t carId);

class GMCarShowcase : public GameMode {
public:
    static constexpr const char* kMovie = "CAR_SHOW";
    static constexpr float kFloorHeight = -0.25f;
    static constexpr float kFloorExtent = 500.0f;
    static constexpr uint32_t kFloorColour = 0xB4FFFFFFu;
    // Red 0x1D, green 0x29, blue 0x2C, opaque, red in the low byte.
    static constexpr uint32_t kBackgroundColour = 0xFF2C291Du;
    static constexpr uint8_t kBusy = 1u << 1;
    static constexpr int32_t kShowcaseCameraView = 6;
    static constexpr int32_t kLampGroupHeadlights = 12;
    static constexpr float kBlinkPhase = 0.5f;

    GMCarShowcase();
    ~GMCarShowcase() override;

    bool Init(EngineInstance* instance) override;
    void Start() override;
    void Update(float delta, float time) override;
    void Draw(float delta, float time) override;
    // Gives the shown car back, turns the streamed world's drawing on again and leaves the
    // main view's clear as it found it.
    void Stop() override;
    void Release() override;
    bool OnFlashMessage(uint32_t message, FlashPlayer* movie) override;
    void DrawDebugMenu(float delta) override;

    // Fills the car ids from the database's vehicle list: the enabled rows, in order.
    void CollectCarIds();
    // Shows the car at the current index; false (nothing shown) when it cannot be shown.
    virtual bool SpawnCurrentCar();
    bool SelectCar();
    void RefreshCarTexts();
    void ApplyLights();
    // The turn signal mode of the debug panel and one step of its blinking.
    void StepTurnSignals(int32_t mode, float delta);
    // Gives the shown car back: reflection, physics, car state and resources.
    void ReleaseShownCar();

    std::vector<int32_t>& GetCarIds() { return carIds; }
    int32_t GetCurrentIndex() const { return currentIndex; }
    void SetCurrentIndex(int32_t index) { currentIndex = index; }
    CarState* GetCarState() const { return carState; }
    VehicleBase* GetDisplay() const { return display; }
    int32_t GetCurrentCarId() const { return currentCarId; }
    FlashListCarShowcase& GetList() { return list; }
    FlashPlayer* GetPlayer() const { return player; }
    void SetPlayer(FlashPlayer* movie) { player = movie; }
    DrawList* GetFloorList() const { return floorList.get(); }
    uint8_t GetBusy() const { return busy; }
    void SetBusy(bool on) { busy = on ? uint8_t(busy | kBusy) : uint8_t(busy & ~kBusy); }
    // The shown car as a test places it (the mode does not own it then).
    void SetShownCar(CarState* car, VehicleBase* shown) { carState = car, display = shown; }

    int32_t turnSignalMode = 0; // 0 none, 1 left, 2 right, 3 hazard lights
    bool lightsEnabled = false;
    bool blinkOn = false;
    float blinkTimer = 0.0f;
    // The intensity the headlights' lamp group got last.
    float headlightIntensity = 0.0f;
    int32_t colourIndex = 0;
    int32_t interiorIndex = 0;

private:
    // The cars from the index on, one way, until one spawns; false when none does.
    bool TryCarsFrom(int32_t from, int32_t step, int32_t end);
    bool OnPreviousCar();
    bool OnNextCar();

    std::unique_ptr<DrawList> floorList;
    FlashPlayer* player = nullptr;
    int32_t currentIndex = 0;
    CarState* carState = nullptr;
    VehicleBase* display = nullptr;
    VehicleBase* secondDisplay = nullptr;
    std::vector<int32_t> carIds;
    FlashListCarShowcase list;
    MngFlashCarShowcase flash;
    MngNumber numbers;
    MngReflection reflection;
    MngShadow shadow;
    int32_t currentCarId = -1;
    uint8_t busy = kBusy;
    // The main view's clear as the mode found it.
    uint32_t savedClearFlags = 0, savedClearColour = 0;
    float savedClearDepth = 1.0f;
    uint32_t savedClearStencil = 0;
    bool clearSaved = false;
    // Where the texts of the shown car live while the movie shows them.
    std::string carName, colourName, rimName, interiorName;
};
