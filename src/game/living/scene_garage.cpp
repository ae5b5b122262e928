/*
 * Parks the current house's cars on the interior's placements a page at a time and steers the
 * camera and car control among them. Update opens the interior while it is closed and, once the
 * state reads kBuilt, shows page 0 and starts the first camera path. Later choices of a car go
 * through GoToCar, which moves the camera within the shown page or rebuilds the page behind a
 * fade. The display list is indexed by garage view index, so selectedCar can be used on it
 * directly.
 */
#include "game/living/scene_garage.h"

#include "core/name_hash.h"
#include "filesystem/file_settings.h"
#include "flash/mng_fade.h"
#include "game/avatar/showcase_managers.h"
#include "game/gm_scene.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_base.h"
#include "game_mode_table.h"
#include "player_data/saved_garage.h"
#include "render/camera/camera_showcase.h"
#include "render/camera/gs_camera.h"

#include <algorithm>
#include <cmath>

// A page takes places + 1 cars: with 4 places, view index 7 gives page 1 (7 / 5 floored) and
// position 2 (7 - 5).
GaragePagePlace ComputeGaragePagePlace(int32_t viewIndex, int32_t places)
{
    const int32_t perPage = places + 1;
    GaragePagePlace place;
    // In single precision and truncated, as the garage view counts.
    place.page = int32_t(std::floor(float(viewIndex) / float(perPage)));
    place.position = viewIndex - place.page * perPage;
    return place;
}

SceneGarage::SceneGarage() = default;

SceneGarage::~SceneGarage() = default;

int32_t SceneGarage::CurrentPlaces()
{
    return gpGarage ? Garage::GetPlacesOfHouse(gpGarage->CurrentHouse()) : 0;
}

// The manager given by SetFade wins over the scene mode's own. With neither the result is null, so
// callers test it.
MngFade* SceneGarage::Fade() const
{
    return fade ? fade : gpGameModeScene ? &gpGameModeScene->GetFade() : nullptr;
}

MngShowCaseCarControl* SceneGarage::CarControl() const
{
    return carControl ? carControl : gpGameModeScene ? &gpGameModeScene->GetShowCaseCarControl() : nullptr;
}

void SceneGarage::Open(bool asTour)
{
    // Kept because Update opens again with the same choice and OnBuilt reads it to leave the page
    // out on a tour.
    openAsTour = asTour;
    if (!bank.IsLoaded()) {
        bankPath = SceneInterior::GetBankPath(GM_GARAGE);
        if (bankPath.empty())
            bankPath = GetFileServiceSettings().ResourceRoot() + kDefaultBank;
        SceneInterior::LoadBank(bank, bankPath);
    }
    // After a failed read the interior stays closed, so the next Update comes back here and tries
    // the bank again.
    if (!bank.IsLoaded())
        return;
    SceneInterior::Open(&bank, asTour, 0);
    if (gpCamera)
        gpCamera->viewFlags &= uint8_t(~GSCamera::kViewFollowPlayer);
}

void SceneGarage::Update()
{
    if (!IsOpen())
        Open(openAsTour);
    SceneInterior::Update();
    if (state == kBuilt)
        OnBuilt();
}

void SceneGarage::OnBuilt()
{
    boxResources[0] = FindResource(ComputeNameKey("CUBECAR"));
    boxResources[1] = FindResource(ComputeNameKey("CUBECARB"));
    // The cars bind materials; the bank's cube bitmaps are not materials, so the cars keep
    // their own environment maps until a material is made of them.
    if (!openAsTour)
        ShowPage(0);
    if (cameraPathCount > 0)
        PlayCameraPath(0, 0, 0);
}

// With 4 places, 7 entries and page 1, first is 5 and last is min(9, 6) = 6: five empty entries
// are added, then cars 5 and 6, which stand at positions 0 and 1.
void SceneGarage::ShowPage(int32_t page)
{
    const int32_t n = gpGarage ? gpGarage->CountCurrentHouseEntries() : 0;
    const int32_t places = CurrentPlaces();
    const int32_t first = page * (places + 1);
    // An empty garage passes on page 0 (0 > 0 is false). Its last is then -1, so the car loops do
    // not run and gpGarage is not touched when it is null.
    if (first > n)
        return;
    shownPage = page;
    carDisplay.ReleaseCars();
    const int32_t last = std::min(first + places, n - 1);
    // Empty entries first, so that ring index and view index agree.
    for (int32_t i = 0; i < first; ++i)
        carDisplay.AddCarById(-1);
    for (int32_t v = first; v <= last; ++v)
        carDisplay.AddCarDesc(&gpGarage->GetCarInCurrentHouse(v));
    if (!pageBuilt) {
        if (carDisplay.Count() > 0) {
            carDisplay.SelectStreamWindow(first);
            carDisplay.LoadDealerBank();
        }
        pageBuilt = true;
    }
    // The page's list is complete: it is released as a whole when another page shows.
    carDisplay.closed = true;
    for (int32_t v = first; v <= last; ++v) {
        const int32_t position = v - first;
        // An interior may have fewer placements than the page has cars; the cars beyond them get
        // no placement here.
        if (int32_t(carPlacements.size()) <= position)
            continue;
        const Matrix44* placement = carPlacements[size_t(position)];
        carDisplay.SetPlacement(v, placement ? *placement : Matrix44{});
    }
    carDisplay.ApplyPendingPlacements();
}

bool SceneGarage::IsOnShownPage(int32_t viewIndex) const
{
    return ComputeGaragePagePlace(viewIndex, CurrentPlaces()).page == shownPage;
}

// On the shown page the camera travels to the car (move) or jumps to it. For a car of another page
// only the fade starts here; the page and the camera change in its callback, where the camera is
// placed whatever move says.
void SceneGarage::GoToCar(int32_t viewIndex, bool move)
{
    if (IsOnShownPage(viewIndex)) {
        const int32_t position = ComputeGaragePagePlace(viewIndex, CurrentPlaces()).position;
        if (move)
            MoveCameraToCar(position);
        else
            PlaceCameraAtCar(position);
        carDisplay.SelectStreamWindow(viewIndex);
    } else if (MngFade* manager = Fade()) {
        // The callback holds this, so the scene has to outlive the fade it starts.
        manager->StartFade(MngFade::kFlagRunning | MngFade::kFlagBefore2D, kPageFade,
                           [this, viewIndex] { OnGaragePageFaded(viewIndex); });
    }
    // Set at once, while a page fade may still be running: GetSelectedCar names the new car before
    // its page is built.
    selectedCar = viewIndex;
}

void SceneGarage::FocusCar(int32_t viewIndex)
{
    GoToCar(viewIndex, false);
}

void SceneGarage::SelectCar(int32_t viewIndex)
{
    GoToCar(viewIndex, true);
}

void SceneGarage::OnGaragePageFaded(int32_t viewIndex)
{
    const GaragePagePlace place = ComputeGaragePagePlace(viewIndex, CurrentPlaces());
    // The page comes first, since it replaces the car list that viewIndex refers to in the next
    // call.
    ShowPage(place.page);
    carDisplay.FocusCamera(viewIndex);
    PlaceCameraAtCar(place.position);
    if (MngFade* manager = Fade())
        manager->StartFade(MngFade::kFlagRunning | MngFade::kFlagBefore2D | MngFade::kFlagFadeIn, kPageFade, nullptr);
}

// Puts the camera at the garage's origin, looking along positive x at a point one unit away.
// Nothing happens without a camera for the view.
void SceneGarage::SetupCamera()
{
    CameraGame* camera = gpCamera ? gpCamera->FindCamera(kCameraView, nullptr) : nullptr;
    if (!camera)
        return;
    const Vec4 origin = GetOrigin(GM_GARAGE);
    const Vec4 target = origin + Vec4{1.0f, 0.0f, 0.0f, 0.0f};
    camera->SetPosition(origin);
    camera->SetTarget(target);
    camera->LookAt(origin, Vec4{0.0f, 1.0f, 0.0f, 0.0f}, target);
}

void SceneGarage::EnterCar()
{
    if (MngShowCaseCarControl* control = CarControl())
        control->AttachControl();
    if (carDisplay.GetVehicle(selectedCar))
        carDisplay.RequestInterior(selectedCar);
}

void SceneGarage::ShowCar()
{
    // The selection is kept apart from the car list, so it can lie beyond the cars the list now
    // holds.
    if (selectedCar < 0 || selectedCar >= SceneCar::kCapacity || selectedCar >= carDisplay.Count())
        return;
    CarState* car = carDisplay.GetCarState(selectedCar);
    if (!car || !car->display)
        return;
    if (MngShowCaseCarControl* control = CarControl())
        control->SetVehicle(car->display);
    PlayCarCamera(car->motion.worldTransform, car->physicsVehicle, 0);
}

// The control is detached before the selection is checked, so it lets go even when no valid car is
// selected. The camera needs only the car's state, while the interior is released only for a car
// with a display.
void SceneGarage::LeaveCar()
{
    if (MngShowCaseCarControl* control = CarControl())
        control->DetachControl();
    if (selectedCar < 0 || selectedCar >= SceneCar::kCapacity || selectedCar >= carDisplay.Count())
        return;
    CarState* car = carDisplay.GetCarState(selectedCar);
    if (car)
        PlayCarCamera(car->motion.worldTransform, car->physicsVehicle, 1);
    if (car && car->display)
        carDisplay.ReleaseInterior(selectedCar);
}

void SceneGarage::ShowOut()
{
    if (gpCamera)
        if (auto* camera = dynamic_cast<CameraShowcase*>(gpCamera->FindCamera(MngShowCaseCarControl::kShowcaseCameraView, nullptr)))
            camera->inputFlags &= uint8_t(~CameraShowcase::kInputEnabled);
    if (MngShowCaseCarControl* control = CarControl())
        control->AnimateToDefault();
    EndCarCamera();
}

void CloseInteriorWithCars(SceneCar& cars, SceneInterior& interior, Bank& bank)
{
    cars.ReleaseCars();
    // The qualified call binds to the base class. Were Close virtual, a plain call on a garage
    // would reach SceneGarage::Close, which calls this function again without end. The bank is
    // unloaded after it because the interior was opened on that bank.
    interior.SceneInterior::Close();
    bank.Unload();
    if (gpCamera)
        gpCamera->viewFlags |= GSCamera::kViewFollowPlayer;
}

void SceneGarage::Close()
{
    CloseInteriorWithCars(carDisplay, *this, bank);
}
