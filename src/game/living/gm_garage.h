#pragma once
// The garage (game mode 10, "GARAGE"): the garage of the player's current house with its
// cars on show, walked in first person, a car's specifications, getting into a car, the car
// to drive, swaps between houses through the list of every owned car, and the way out to the
// house menu (3), the living room (11) or free ride (1). A car picked from another house
// makes that house current and the mode ends without a request, so that it is built again
// there. Its movie is "HOME".

#include "core/notifier.h"
#include "core/vec4.h"
#include "flash/entities/flash_list.h"
#include "flash/entities/flash_panel.h"
#include "game/first_person_mode.h"
#include "game/gm_scene.h"
#include "game/living/scene_garage.h"
#include "game/mng_logo_display.h"
#include "game/vehicle/mng_car_alpha.h"
#include "render/mng_reflection.h"

#include <cstdint>

class CarDesc;
class FlashPlayer;
class GMGarage;
class GarageSlot;

class FlashListGarage;

// Tells the list of any change of the garage.
class FlashListGarageNotifier : public FlashPanel {
public:
    FlashListGarageNotifier(FlashListGarage* list, GMGarage* owner) : list(list), owner(owner) {}
    void Refresh(uint32_t message) override;

private:
    FlashListGarage* list;
    GMGarage* owner;
};

// Every owned car, the temporary one included, with the house it stands in.
class FlashListGarage : public FlashList {
public:
    static constexpr int32_t kCapacity = 641;
    static constexpr const char* kPath = "/ss_menu/array_list";

    explicit FlashListGarage(GMGarage* owner);

    // The list protocol arrives as "case:<message>"; a bare "case" is a car picked.
    bool OnMessage(const uint32_t* words, FlashPlayer* player) override;
    int32_t getListLength() override { return notFilled ? 0 : used; }
    void Open() override;
    void Sort(int32_t column, FlashPlayer* sender) override;
    void FillLine(int32_t row, int32_t line) override;
    void OnSelectionChanged() override;

    // The garage slot of a list row; -1 when none.
    int32_t SlotAt(int32_t row) const { return row >= 0 && row < kCapacity ? order[row] : -1; }
    int32_t HighlightedSlot() const { return SlotAt(SelectedRow()); }
    void SortRows();

    GMGarage* owner;
    FlashListGarageNotifier notifier;
    bool notFilled = true;
    int32_t used = 0;
    int32_t order[kCapacity] = {};
    const char* houseNames[kCapacity] = {};
};

// Ends the garage once a swap inside it has been carried out (message 4).
class GMGarageNotifier : public Notifier {
public:
    explicit GMGarageNotifier(GMGarage* owner) : owner(owner) {}
    void OnNotify(uint32_t message) override;

private:
    GMGarage* owner;
};

class GMGarage : public GameModeScene {
public:
    static constexpr const char* kMovie = "HOME";
    static constexpr uint32_t kFadeFlags = 39;
    static constexpr int32_t kStreamedCars = 16;
    static constexpr float kStreamHysteresis = 1.5f;
    static constexpr int32_t kReselectFrames = 10;
    // The home movie's car data gauges, shown alone while the walk aims at a car.
    static constexpr const char* kDataPanel = "/data";
    // The camera view of the first-person walk.
    static constexpr int32_t kWalkCameraView = 6;
    enum ExitKind : int32_t { kExitNone = 0, kExitHome = 1, kExitLiving = 2, kExitFreeRide = 3, kExitSwap = 4 };

    GMGarage();
    ~GMGarage() override;

    bool Init(EngineInstance* instance) override;
    void Start() override;
    void Update(float delta, float time) override;
    void Stop() override;
    void Release() override;
    bool OnFlashMessage(uint32_t message, FlashPlayer* movie) override;

    void ShowPlayerCar(int32_t viewIndex);
    void SetCarStatus(bool isShown);
    // -1: the driver's current car.
    void ShowCarSpecs(int32_t slot);
    // True when the chosen car was in the current house (or a temporary car was given back).
    bool Leave(int32_t kind);
    void LeaveGarage();
    void SwapCars();
    // A car picked in the list (the message "case").
    void PickListCar();
    // Streams around the nearest displayed car while more than 16 are shown in first person.
    void UpdateStreamCentre(bool firstPersonActive, const Vec4& viewer);
    void UpdateAimedCarSpecs(int32_t aimed);

    // The movie the mode writes to (set by Start; tests give their own).
    void SetMovie(FlashPlayer* movie);
    FlashPlayer* GetMovie() const { return homeMovie; }
    SceneGarage& GetScene() { return garageScene; }
    FlashListGarage& GetCarList() { return carList; }
    FlashPanelCarSpecs& GetSpecs() { return specs; }

    int32_t swapSource = -1;
    int32_t selected = 0;
    int32_t shownCarSlot = 0;
    int32_t reselectCountdown = -1;
    int32_t lastAimedCar = -2;
    Notifiable* savedPanelSource = nullptr;
    bool panelSwapped = false;
    int32_t streamCentre = -1;
    int32_t exitKind = kExitNone;

private:
    void ShowStatusOf(const GarageSlot& car);
    void ChooseFirstPersonCar(int32_t viewIndex);

    MngReflection reflections;
    MngLogoDisplay logoDisplay;
    MngCarAlpha carAlpha;
    GMGarageNotifier garageListener{this};
    FlashPlayer* homeMovie = nullptr;
    SceneGarage garageScene;
    FirstPersonMode firstPerson;
    // The parked cars' bodies the first-person walk meets, gathered each frame.
    std::vector<uint32_t> walkableBodies;
    FlashListGarage carList{this};
    FlashPanelCarSpecs specs;
};
