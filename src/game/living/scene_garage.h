#pragma once
// The garage of a house: its interior opened around the current house spot with the cars of
// the garage view parked on the interior's car placements, a page at a time. A page holds one
// car more than the house has places; choosing a car of another page fades out, builds that
// page and fades back in.

#include "filesystem/bank.h"
#include "game/scene_car.h"
#include "game/scene_interior.h"

#include <cstdint>
#include <string>

class MngFade;
class MngShowCaseCarControl;

// Where a garage view index lies: its page and its position within the page.
struct GaragePagePlace {
    int32_t page = 0;
    int32_t position = 0;
};
GaragePagePlace ComputeGaragePagePlace(int32_t viewIndex, int32_t places);

// The close of an interior with its cars, which the garage, the estates tours and the
// after-market share: the cars released, the interior closed, the bank freed and the camera
// following the player's car again.
void CloseInteriorWithCars(SceneCar& cars, SceneInterior& interior, Bank& bank);

class SceneGarage : public SceneInterior {
public:
    static constexpr const char* kDefaultBank = "Interior/GPH_L3A.bnk";
    static constexpr int32_t kCameraView = 7;
    static constexpr float kPageFade = 0.5f;

    SceneGarage();
    ~SceneGarage() override;

    void Open(bool asTour);
    void Update();
    // Once the interior is built: the box resources, page 0 unless on a tour, the first
    // camera path.
    void OnBuilt();
    void ShowPage(int32_t page);
    void FocusCar(int32_t viewIndex);
    void SelectCar(int32_t viewIndex);
    // The completion of the page fade: the page of the car, the car selected, the camera at
    // it, and the fade back in.
    void OnGaragePageFaded(int32_t viewIndex);
    bool IsOnShownPage(int32_t viewIndex) const;
    void SetupCamera();
    void Close();

    // The garage mode's car messages, on the selected car.
    void EnterCar();
    void ShowCar();
    void LeaveCar();
    void ShowOut();

    // The garage places of the current house (a page holds one car more).
    static int32_t CurrentPlaces();

    // The fade and car control of the running scene mode unless a caller gives its own.
    void SetFade(MngFade* manager) { fade = manager; }
    void SetCarControl(MngShowCaseCarControl* manager) { carControl = manager; }

    SceneCar& GetCarDisplay() { return carDisplay; }
    Bank& GetBank() { return bank; }
    const std::string& GetBankPath() const { return bankPath; }
    int32_t GetSelectedCar() const { return selectedCar; }
    int32_t GetShownPage() const { return shownPage; }

private:
    MngFade* Fade() const;
    MngShowCaseCarControl* CarControl() const;
    // Focus (place) or select (move) the camera at a car of the shown page.
    void GoToCar(int32_t viewIndex, bool move);

    SceneCar carDisplay;
    Bank bank;
    Render2DB* boxResources[2] = {};
    int32_t selectedCar = 0;
    int32_t shownPage = 0;
    bool openAsTour = false;
    bool pageBuilt = false;
    std::string bankPath;
    MngFade* fade = nullptr;
    MngShowCaseCarControl* carControl = nullptr;
};
