/*
 * Runs the garage screen: a Flash movie with a sortable car list, a scene of the current house's
 * cars and a first-person walk among them. Flash messages change either the selected view or the
 * shown car, and the change is then passed on to the scene, the specs panel and the movie. Two
 * indices must be kept apart: a slot counts over the whole garage table, a view index only over
 * the current house. Leaving has two steps: Leave stores the exit kind and settles the current
 * car, then LeaveGarage carries out the exit.
 */
#include "game/living/gm_garage.h"

#include "core/logger.h"
#include "database/gs_database.h"
#include "database/house_row.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "game/living/world_draw_switches.h"
#include "game/mechanism/race_results.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/local_player.h"
#include "game/scenaric/spots.h"
#include "game/vehicle/car_desc.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "player_data/player_save.h"
#include "game/vehicle/vehicle_base.h"
#include "flash/entities/flash_panel.h"
#include "render/camera/camera.h"
#include "render/camera/gs_camera.h"
#include "render/gs_render.h"
#include "world/gs_world_streaming.h"
#include "render/mng_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// While this is null, Start takes the movie from gpFlash.
FlashPlayer* gGarageMovieOverride = nullptr;

IPlayerData* GarageCareer()
{
    return MechanismCareer();
}

// The career's garage comes first and gpGarage stands in only without a career. The result can
// still be null, so callers test it.
Garage* GarageOf()
{
    IPlayerData* career = GarageCareer();
    return career ? &career->GetGarage() : gpGarage;
}

const char* GarageCarName(const CarDesc& car)
{
    if (car.vehicleEntry && !car.vehicleEntry->displayName.empty())
        return car.vehicleEntry->displayName.c_str();
    return "??";
}

// Null for a zero key, a missing database or an unknown house; the list turns that into an empty
// text.
const char* GarageHouseName(uint64_t key)
{
    const HouseRow* house = gpDatabase && key ? gpDatabase->FindHouse(key) : nullptr;
    return house ? house->name : nullptr;
}

// "/:num_car" read as a number; false when the movie has no such variable.
bool GarageReadNumber(FlashPlayer* movie, const char* path, int32_t& out)
{
    char text[32] = {};
    if (!movie || !movie->GetVariableText(path, text, sizeof text))
        return false;
    // Text that does not start with a number reads as 0 and still counts as success, so a caller
    // that subtracts one gets -1. On failure out keeps the caller's value.
    out = std::atoi(text);
    return true;
}

constexpr int32_t kGarageStateForSale = 1;

} // namespace

// ---- the car list --------------------------------------------------------------------------

void FlashListGarageNotifier::Refresh(uint32_t)
{
    list->notFilled = false;
    IPlayerData* career = GarageCareer();
    // -1 makes ShowCarSpecs look up the driver's current car, so a garage notification brings the
    // panel back to that car.
    if (career && career->GetDriver().IsValid())
        owner->ShowCarSpecs(-1);
    if (Garage* garage = GarageOf())
        if (FlashPlayer* movie = owner->GetMovie())
            movie->SetVariableFormat("/:nb_cars", "%d", int(garage->CountCurrentHouseEntries()));
    // Sorting must come before the redraw, because FillLine reads the house names that SortRows
    // rebuilds.
    list->SortRows();
    list->RefreshLines();
}

FlashListGarage::FlashListGarage(GMGarage* owner) : owner(owner), notifier(this, owner)
{
    flags |= kPointer;
    visibleLines = 1;
    // -1 marks a row without a car; the code that turns a row into a slot gives up on negative
    // values.
    for (int32_t& slot : order)
        slot = -1;
}

bool FlashListGarage::OnMessage(const uint32_t* words, FlashPlayer* player)
{
    if (!words || words[0] != FlashCode("case"))
        return false;
    // "case" alone picks the highlighted car. With a second word the first is stripped and the
    // rest goes to the base list as an ordinary list message.
    if (words[1] == 0) {
        owner->PickListCar();
        return true;
    }
    return FlashList::OnMessage(words + 1, player);
}

void FlashListGarage::Open()
{
    FlashList::Open();
    static constexpr uint64_t kColumnTexts[4] = {0x036D02E2, 0x03C31222, 0x0362C9B2, 0x03649E72};
    for (int32_t c = 0; c < 4 && movie; ++c) {
        const char* text = gpDatabase ? gpDatabase->GetString(0, kColumnTexts[c]) : nullptr;
        char variable[128];
        // The movie numbers its columns from 1, so c = 0 writes "column1" and c = 3 writes
        // "column4".
        std::snprintf(variable, sizeof variable, "%s:column%d", path.c_str(), int(c + 1));
        movie->SetVariableStringRef(variable, text ? text : "");
    }
    // Column 0 is the car name, so each opening starts with the list sorted by name.
    column = 0;
    Sort(0, nullptr);
}

void FlashListGarage::SortRows()
{
    for (int32_t& slot : order)
        slot = -1;
    used = 0;
    Garage* garage = GarageOf();
    if (!garage)
        return;
    const uint32_t current = garage->CurrentCarSlot();
    const uint64_t currentHouse = garage->CurrentHouse();
    // Every used slot, the temporary one included: the tables hold all 641.
    for (uint32_t s = 0; s < Garage::kAllSlots; ++s) {
        // Cleared for unused slots too, so no name of a car that has since gone stays behind.
        houseNames[s] = nullptr;
        if (!garage->slots[s].IsValid())
            continue;
        // The current car is listed under the garage's current house, even where its own house key
        // says otherwise.
        houseNames[s] = GarageHouseName(s == current ? currentHouse : garage->GetHouseKey(s));
        order[used++] = int32_t(s);
    }
    const bool descending = (flags & kSortToggled) != 0;
    // An exchange sort: place i takes any later row that belongs before it, at most 641 * 640 / 2
    // = 205120 comparisons. One test serves both directions: slots 5 and 2 in the default column
    // give greater = true, which swaps them when ascending and leaves them when descending. Equal
    // names also count as greater, so the order among ties is not stable.
    for (int32_t i = 0; i < used; ++i)
        for (int32_t j = i + 1; j < used; ++j) {
            const int32_t a = order[i], b = order[j];
            bool greater;
            switch (column) {
            case 0: greater = std::strcmp(GarageCarName(garage->slots[a]), GarageCarName(garage->slots[b])) >= 0; break;
            case 1: greater = std::strcmp(houseNames[a] ? houseNames[a] : "", houseNames[b] ? houseNames[b] : "") >= 0; break;
            default: greater = b < a; break;
            }
            if (greater != descending)
                std::swap(order[i], order[j]);
        }
}

// Both arguments are ignored; the column member and the kSortToggled flag decide the order. The
// selection is reported as changed because the highlighted row may now hold another car.
void FlashListGarage::Sort(int32_t, FlashPlayer*)
{
    SortRows();
    RefreshLines();
    OnSelectionChanged();
}

void FlashListGarage::FillLine(int32_t row, int32_t line)
{
    if (row >= getListLength()) {
        SetLineState(kLineEmpty, line);
        return;
    }
    const int32_t slot = SlotAt(row);
    Garage* garage = GarageOf();
    if (slot < 0 || !garage || !movie)
        return;
    const GarageSlot& car = garage->slots[slot];
    // For sale is tested before shown, so a car that is both turns red and never gets the gold
    // label.
    if (car.state == kGarageStateForSale) {
        SetLineState(kLineRed, line);
    } else {
        const bool shown = slot == owner->shownCarSlot;
        movie->SetVariableInt(LinePath(line, "/:IsValid").c_str(), shown ? 0 : 1);
        movie->GotoLabel(shown ? "gold" : "normal", LinePath(line, "").c_str(), false);
    }
    SetLineText(line, "name", GarageCarName(car));
    SetLineText(line, "house", houseNames[slot] ? houseNames[slot] : "");
}

void FlashListGarage::OnSelectionChanged()
{
    Garage* garage = GarageOf();
    const int32_t slot = HighlightedSlot();
    if (!garage || !movie || slot < 0)
        return;
    // A negative index means the car stands in another house; picking such a car moves the player
    // there instead of selecting a view.
    movie->SetVariableInt("/:IsCarHere", garage->IndexInCurrentHouse(garage->slots[slot]) >= 0 ? 1 : 0);
}

void GMGarageNotifier::OnNotify(uint32_t message)
{
    // Message 4 completes an exit according to the stored exitKind. With no exit pending
    // LeaveGarage does nothing, so the message is then harmless to the mode.
    if (message == 4)
        owner->LeaveGarage();
}

// ---- the mode ------------------------------------------------------------------------------

GMGarage::GMGarage()
{
    SetFadeFlags(kFadeFlags);
    RegisterManager(&reflections);
    RegisterManager(&logoDisplay);
    RegisterManager(&carAlpha);
}

GMGarage::~GMGarage() = default;

// The mode, the list, its notifier and the specs panel each hold the movie themselves, so it must
// be changed here and not through homeMovie alone.
void GMGarage::SetMovie(FlashPlayer* movie)
{
    homeMovie = movie;
    carList.Bind(movie, FlashListGarage::kPath);
    specs.movie = movie;
    carList.notifier.movie = movie;
}

// Several switches set here reach beyond the mode, such as the world drawing and the static
// sun-side lighting. Release sets these back, so a further one added here needs its counterpart
// there.
bool GMGarage::Init(EngineInstance* instance)
{
    GameModeScene::Init(instance);
    garageScene.Open(false);
    garageScene.active = 1;
    garageScene.GetCarDisplay().SetVehiclesHidden(true);
    // Underground: the streamed world is not drawn, the shadows are the interior's and the
    // cars are not lit from the sun's side.
    SetWorldDrawSwitches(WorldDrawStreaming(), false);
    flashGM.AddListener("case", &carList);
    shadow.SetFlag(uint8_t(1u << 5) | uint8_t(1u << 6), true);
    shadow.SetInteriorLighting(true);
    VehicleBase::sunSideLighting = false;
    music.playRequested = 1;
    return true;
}

void GMGarage::Start()
{
    GameModeScene::Start();
    // The player's car leaves the world while the garage shows the cars on foot.
    ReleaseLocalPlayerCar(false);
    // The car has just left the world, so the camera must not go on following it.
    if (gpCamera)
        gpCamera->followedCar = nullptr;
    SetMovie(gGarageMovieOverride ? gGarageMovieOverride : gpFlash ? gpFlash->GetPlayer(kMovie) : nullptr);
    // Without a movie the camera setup and the garage notifiers below are skipped as well.
    if (!homeMovie)
        return;
    homeMovie->SetVariableString("ss_menu/param:car_name", "Varossa");
    garageScene.SetupCamera();
    if (gpCamera) {
        gpCamera->SetView(SceneGarage::kCameraView, 0, 0.0f);
        // The first-person walk's camera sees the cars at arm's length and the garage's far end.
        if (CameraGame* walk = gpCamera->FindCamera(kWalkCameraView, nullptr)) {
            walk->nearPlane = 0.01f;
            if (gpRender)
                walk->farPlane = gpRender->farPlane;
        }
    }
    if (gpWorldStreaming && gpWorldStreaming->GetTrackedPosition())
        gpWorldStreaming->SetTrackedPosition(nullptr);
    // View 0 is the current car's place. The movie counts from 1, so "/:num_car" starts as 1.
    selected = 0;
    ShowPlayerCar(0);
    Garage* garage = GarageOf();
    homeMovie->SetVariableFormat("/:nb_cars", "%d", int(garage ? garage->CountCurrentHouseEntries() : 0));
    homeMovie->SetVariableFormat("/:num_car", "%d", int(selected + 1));
    homeMovie->GotoLabel("garage_in", "/", true);
    if (garage) {
        garage->AddNotifier(&carList.notifier);
        garage->AddNotifier(&garageListener);
    }
    // ShowPlayerCar has just set shownCarSlot; should it be -1, ShowCarSpecs falls back to the
    // current car.
    ShowCarSpecs(shownCarSlot);
    if (IPlayerData* career = GarageCareer()) {
        const GarageSlot* current = gpPlayerData ? gpPlayerData->GetCurrentCarSlot() : nullptr;
        if (current) {
            homeMovie->SetVariableStringRef("/:player_car", GarageCarName(*current));
            homeMovie->SetVariableInt("/:player_cur_upgrade", current->GetTuningStage());
        }
        (void)career;
    }
    homeMovie->GotoLabel("gold", "ss_menu/param/car_name", false);
    homeMovie->SetVariableString("/:CarStatus", "gold");
    cinematicStartOffset = -SceneInterior::kUnderground;
}

void GMGarage::Update(float delta, float time)
{
    GameModeScene::Update(delta, time);
    garageScene.Update();
    garageScene.GetCarDisplay().Update(delta);
    // Focusing waits for the built state and uses the selection as it is by then, since a message
    // may have changed it in the meantime.
    if (garageScene.state == SceneInterior::kBuilt) {
        garageScene.GetCarDisplay().FocusCamera(selected);
        garageScene.FocusCar(selected);
        if (garageScene.spot)
            InstallSpotCinematics(garageScene.spot, garageScene.GetScenario());
    }
    // Refocuses some updates after a new selection, which has unfocused the display and started
    // the count. A count of 3 would fire once, on the third update; another selection before that
    // starts it again. Nothing is focused if the car is not on the shown page.
    if (reselectCountdown > 0 && --reselectCountdown == 0 && garageScene.IsOnShownPage(selected))
        garageScene.GetCarDisplay().FocusCamera(selected);
    // TAB walks the garage in first person among its parked cars.
    firstPerson.UpdateInput(&garageScene, modeCinematic);
    // The bodies are gathered anew on each update because a swap can replace the cars in the
    // scene.
    CollectSceneCarBodies(&garageScene.GetCarDisplay(), walkableBodies);
    firstPerson.SetWalkableBodies(walkableBodies);
    firstPerson.UpdateHoveredCar(&garageScene.GetCarDisplay());
    UpdateStreamCentre(firstPerson.IsActive(), firstPerson.GetEyePosition());
    if (firstPerson.clickedCar != -1)
        ChooseFirstPersonCar(firstPerson.clickedCar);
    // -2 counts as no car, so a panel still showing an aimed car gets its former source back on
    // the first update after the walk ends.
    UpdateAimedCarSpecs(firstPerson.IsActive() ? firstPerson.hoveredCar : -2);
}

void GMGarage::ChooseFirstPersonCar(int32_t viewIndex)
{
    Garage* garage = GarageOf();
    // Only the upper bound is tested here; Update keeps out -1, which stands for no click.
    if (!garage || viewIndex >= garage->CountCurrentHouseEntries() || !homeMovie)
        return;
    GarageSlot& car = garage->GetCarInCurrentHouse(viewIndex);
    firstPerson.Leave();
    ShowCarSpecs(garage->IndexOfUniqueId(car));
    // The order matters, as the movie's own messages are replayed: "ccar" reads this variable to
    // set selected, and "chca" then shows the status of selected. View 2 is written as 3, which
    // "ccar" turns back into 2.
    homeMovie->SetVariableFormat("/:num_car", "%d", int(viewIndex + 1));
    OnFlashMessage(FlashCode("ccar"), homeMovie);
    OnFlashMessage(FlashCode("chca"), homeMovie);
    if (car.state == kGarageStateForSale) {
        homeMovie->SetVariableString("/:WhereFrom", "garage");
        homeMovie->GotoLabel("carOnSale_red", "/ss_menu/message", true);
    } else {
        // A view index always belongs to the current house, so the car is known to be here without
        // a lookup.
        homeMovie->SetVariableInt("/:IsCarHere", 1);
        homeMovie->SetVariableString("/:AfterValid", "confirm_select");
        homeMovie->GotoLabel("valid", "/ss_menu/param/sur", true);
    }
}

void GMGarage::Stop()
{
    firstPerson.Leave();
    GameModeScene::Stop();
}

void GMGarage::Release()
{
    firstPerson.Leave();
    VehicleBase::sunSideLighting = true;
    shadow.SetFlag(uint8_t(1u << 6), false);
    garageScene.active = 0;
    garageScene.GetCarDisplay().SetVehiclesHidden(false);
    garageScene.Close();
    SetWorldDrawSwitches(WorldDrawStreaming(), true);
    // Both notifiers are members of this mode, while the garage belongs to the career or to
    // gpGarage. Left registered, they could be called after the mode is gone.
    if (Garage* garage = GarageOf()) {
        garage->RemoveNotifier(&carList.notifier);
        garage->RemoveNotifier(&garageListener);
    }
    specs.DetachNotifier();
    flashGM.RemoveListener(&carList);
    GameModeScene::Release();
}

// ---- showing cars --------------------------------------------------------------------------

void GMGarage::ShowPlayerCar(int32_t viewIndex)
{
    Garage* garage = GarageOf();
    if (!garage)
        return;
    GarageSlot& car = garage->GetCarInCurrentHouse(viewIndex);
    // This slot is the player's choice, which Leave later makes the current car; changing selected
    // alone only moves the view. It is stored before the movie test, so the choice holds without a
    // movie.
    shownCarSlot = garage->IndexOfUniqueId(car);
    if (!homeMovie)
        return;
    homeMovie->SetVariableStringRef("/:player_car", GarageCarName(car));
    homeMovie->SetVariableInt("/:player_cur_upgrade", car.GetTuningStage());
    // For an invalid car or one without figures the movie keeps the group it had before.
    if (car.IsValid())
        if (const FlashCarFigures* figures = FlashCarFiguresOf(car.GetCarId()))
            homeMovie->SetVariableString("/:player_group", figures->group.c_str());
    homeMovie->GotoLabel("gold", "ss_menu/param/car_name", false);
    homeMovie->SetVariableString("/:CarStatus", "gold");
}

void GMGarage::SetCarStatus(bool isShown)
{
    const char* label = isShown ? "gold" : "normal";
    if (!homeMovie)
        return;
    homeMovie->GotoLabel(label, "ss_menu/param/car_name", false);
    homeMovie->SetVariableString("/:CarStatus", label);
}

// Takes a slot of the whole table, not a view index; -1 means the driver's current car and needs a
// valid driver. The range test comes after that lookup, so it covers the looked-up slot too.
void GMGarage::ShowCarSpecs(int32_t slot)
{
    Garage* garage = GarageOf();
    if (!garage)
        return;
    if (slot == -1) {
        IPlayerData* career = GarageCareer();
        if (!career || !career->GetDriver().IsValid())
            return;
        slot = int32_t(garage->CurrentCarSlot());
    }
    if (slot < 0 || slot >= int32_t(Garage::kAllSlots))
        return;
    specs.AttachCar(&garage->slots[slot]);
}

// Red for a car on sale goes before gold for the shown car, the same order as in the list's lines.
void GMGarage::ShowStatusOf(const GarageSlot& car)
{
    Garage* garage = GarageOf();
    if (!homeMovie || !garage)
        return;
    if (car.state == kGarageStateForSale) {
        homeMovie->SetVariableString("/:CarStatus", "red");
        homeMovie->GotoLabel("red", "ss_menu/param/car_name", false);
    } else {
        SetCarStatus(garage->IndexOfUniqueId(car) == shownCarSlot);
    }
}

// ---- messages ------------------------------------------------------------------------------

bool GMGarage::OnFlashMessage(uint32_t message, FlashPlayer* movie)
{
    FlashPlayer* player = movie ? movie : homeMovie;
    Garage* garage = GarageOf();
    switch (message) {
    case FlashCode("data"): {
        // Here the number names a slot of the whole table, while "ccar" reads the same variable as
        // a view index. 0 gives -1, the current car; 1 gives slot 0; 641 gives slot 640, the last;
        // 642 is ignored.
        int32_t number = 0;
        // The number counts from 1; only a slot of the garage shows anything.
        if (GarageReadNumber(player, "/:num_car", number) && number - 1 >= -1 &&
            number - 1 < int32_t(Garage::kAllSlots))
            ShowCarSpecs(number - 1);
        return true;
    }
    case FlashCode("chda"):
        // Any negative highlight becomes exactly -1, the one value ShowCarSpecs takes for the
        // current car.
        ShowCarSpecs(carList.HighlightedSlot() >= 0 ? carList.HighlightedSlot() : -1);
        return true;
    case FlashCode("chca"):
        if (garage && selected < garage->CountCurrentHouseEntries()) {
            GarageSlot& car = garage->GetCarInCurrentHouse(selected);
            ShowCarSpecs(garage->IndexOfUniqueId(car));
            ShowStatusOf(car);
        }
        return true;
    case FlashCode("seca"):
        // Once the exit is requested a late message must not change shownCarSlot, which Leave has
        // already acted on.
        if (!IsExitRequested())
            ShowPlayerCar(selected);
        return true;
    // Answered as handled though nothing is done, so they do not count as unknown messages.
    case FlashCode("bpof"):
    case FlashCode("bpon"):
    case FlashCode("daou"):
    case FlashCode("seou"):
        return true;
    case FlashCode("cain"):
        garageScene.EnterCar();
        return true;
    case FlashCode("shin"):
        garageScene.ShowCar();
        return true;
    case FlashCode("caou"):
        garageScene.LeaveCar();
        return true;
    case FlashCode("shou"):
        garageScene.ShowOut();
        return true;
    case FlashCode("liin"):
        Leave(kExitLiving);
        return true;
    case FlashCode("gaou"):
        Leave(kExitHome);
        return true;
    case FlashCode("gofr"):
        // Leave answers false only after swapping cars between two houses, so this message returns
        // true in just that case.
        return !Leave(kExitFreeRide);
    case FlashCode("ccar"): {
        int32_t number = 0;
        // Choosing the selected car again does nothing. Otherwise the old car loses the focus
        // first, and the camera takes the new one when the countdown in Update ends.
        if (GarageReadNumber(player, "/:num_car", number) && number - 1 != selected) {
            garageScene.GetCarDisplay().Unfocus(garageScene.GetCarDisplay().GetSteerIndex());
            reselectCountdown = kReselectFrames;
            selected = number - 1;
            garageScene.SelectCar(selected);
        }
        return true;
    }
    case FlashCode("sort"): {
        // A swap takes two messages: 0 marks the highlighted car as the source, 1 swaps it with
        // the car highlighted by then. If the variable cannot be read, how stays -1 and neither
        // happens.
        int32_t how = -1;
        GarageReadNumber(player, "/:Sort", how);
        if (how == 0)
            swapSource = carList.HighlightedSlot();
        else if (how == 1)
            SwapCars();
        return true;
    }
    default:
        return false;
    }
}

void GMGarage::PickListCar()
{
    Garage* garage = GarageOf();
    IPlayerData* career = GarageCareer();
    const int32_t slot = carList.HighlightedSlot();
    if (!garage || slot < 0)
        return;
    garageScene.GetCarDisplay().Unfocus(garageScene.GetCarDisplay().GetSteerIndex());
    GarageSlot& car = garage->slots[slot];
    // -1 means the car is not in the current house, which is the case handled next.
    selected = garage->IndexInCurrentHouse(car);
    if (selected == -1) {
        // A car of another house: that house becomes current and the garage is built again
        // there (the mode ends without asking for another).
        if (career) {
            Driver& driver = career->GetDriver();
            driver.currentCar = uint16_t(slot);
            driver.Notify(0);
            const uint64_t house = garage->GetHouseKey(uint32_t(slot));
            driver.SetCurrentHouse(house);
            // The spot must follow the new house, since it is looked up from the same key.
            if (gpScenaric)
                gpScenaric->currentSpotIndex = gpScenaric->GetSpotTables().world.IndexOf(house);
        }
        Exit();
        return;
    }
    if (homeMovie)
        homeMovie->SetVariableFormat("/:num_car", "%d", int(selected + 1));
    reselectCountdown = kReselectFrames;
    ShowCarSpecs(slot);
    garageScene.SelectCar(selected);
    ShowStatusOf(car);
}

// ---- leaving and swapping ------------------------------------------------------------------

bool GMGarage::Leave(int32_t kind)
{
    // Stored before anything else because LeaveGarage, whether called from here or by the garage
    // listener, branches on it.
    exitKind = kind;
    garageScene.GetCarDisplay().Unfocus(garageScene.GetCarDisplay().GetSteerIndex());
    Garage* garage = GarageOf();
    IPlayerData* career = GarageCareer();
    // With no valid shown car there is no current car to settle, so only the exit itself remains.
    if (!garage || !career || shownCarSlot < 0 || shownCarSlot >= int32_t(Garage::kAllSlots)) {
        LeaveGarage();
        return true;
    }
    GarageSlot& chosen = garage->slots[shownCarSlot];
    const GarageSlot& temporary = garage->slots[Garage::kTemporarySlot];
    // A rental in the temporary slot is given up only if the player chose a car that is not a
    // rental; otherwise it is kept and the current car is left as it is.
    if (temporary.IsValid() && temporary.state == Garage::kStateRental) {
        if (chosen.state != Garage::kStateRental) {
            garage->ReleaseTemporaryCar();
            if (gpPlayerData)
                gpPlayerData->SetCurrentCar(&chosen);
        }
        LeaveGarage();
        return true;
    }
    uint64_t house = 0, currentHouse = 0;
    const int32_t i = garage->GetCarIndexInHouse(chosen, &house);
    // A current slot outside the table is replaced by slot 0, so the reference stays within the
    // array.
    const GarageSlot& current = garage->slots[garage->CurrentCarSlot() < Garage::kAllSlots ? garage->CurrentCarSlot() : 0];
    const int32_t j = garage->GetCarIndexInHouse(current, &currentHouse);
    // A car of the current house only has to be made current; no places change.
    if (house == career->GetDriver().GetCurrentHouse()) {
        if (gpPlayerData)
            gpPlayerData->SetCurrentCar(&chosen);
        LeaveGarage();
        return true;
    }
    // The chosen car is in another house, so it trades places with the current car. With the
    // current car at index 0 of house A and the chosen one at index 2 of house B, the call is
    // SwapSlots(0, A, 2, B).
    career->SwapSlots(j, currentHouse, i, house);
    LeaveGarage();
    return false;
}

void GMGarage::LeaveGarage()
{
    switch (exitKind) {
    case kExitHome:
        Exit();
        if (gpEngineInstance)
            gpEngineInstance->RequestGameMode(GM_HOME);
        if (homeMovie)
            homeMovie->StopSprite("/");
        break;
    case kExitLiving:
        // The flag is taken off before Exit, so that leaving for the living room goes without the
        // loading screen.
        SetFadeFlags(GetFadeFlags() & ~kFadeLoadingScreen);
        Exit();
        if (gpEngineInstance)
            gpEngineInstance->RequestGameMode(GM_LIVING);
        if (homeMovie)
            homeMovie->StopSprite("/");
        break;
    case kExitFreeRide:
        if (gpScenaric && garageScene.spot)
            gpScenaric->SetPendingRequest("level\\rided\\spots\\", "", "C_OUTRO", GM_FREE_RIDE, garageScene.spot);
        if (homeMovie)
            homeMovie->StopSprite("/");
        Exit();
        if (gpEngineInstance)
            gpEngineInstance->RequestGameMode(GM_FREE_RIDE);
        break;
    // A swap is no exit: the kind is only reset, and a later message 4 finds nothing pending.
    case kExitSwap:
        exitKind = kExitNone;
        break;
    default:
        break;
    }
}

void GMGarage::SwapCars()
{
    Garage* garage = GarageOf();
    IPlayerData* career = GarageCareer();
    const int32_t target = carList.HighlightedSlot();
    // swapSource is -1 until a car has been marked, and a car cannot be swapped with itself.
    if (!garage || !career || target == swapSource || target < 0 || swapSource < 0)
        return;
    // Set before the swap, so that a message 4 arriving during it ends in LeaveGarage's swap case
    // and the mode stays open.
    exitKind = kExitSwap;
    uint64_t houseA = 0, houseB = 0;
    const int32_t a = garage->GetCarIndexInHouse(garage->slots[swapSource], &houseA);
    const int32_t b = garage->GetCarIndexInHouse(garage->slots[target], &houseB);
    const uint64_t current = career->GetDriver().GetCurrentHouse();
    // The views and the current slot must be read before SwapSlots, which changes what the slots
    // hold. -1 marks a car outside the current house, which has no place in the scene.
    const int32_t viewA = houseA == current ? garage->IndexInCurrentHouse(garage->slots[swapSource]) : -1;
    const int32_t viewB = houseB == current ? garage->IndexInCurrentHouse(garage->slots[target]) : -1;
    const uint32_t currentSlot = garage->CurrentCarSlot();
    // The panel is taken off its car before the slots change and attached to the target slot again
    // after the swap.
    specs.DetachNotifier();
    career->SwapSlots(a, houseA, b, houseB);
    ShowCarSpecs(target);
    // The cars now in the current house's places are shown there at once; the current car's
    // place is view 0.
    SceneCar& cars = garageScene.GetCarDisplay();
    const auto replace = [&](int32_t view) {
        if (view < 0)
            return;
        // The garage already holds the new order here; a place left without a valid car is handed
        // on as null.
        const GarageSlot& shown = garage->GetCarInCurrentHouse(view);
        cars.ReplaceCar(shown.IsValid() ? &shown : nullptr, view);
    };
    replace(viewA);
    if (viewB != viewA)
        replace(viewB);
    // View 0 also needs replacing when the current car took part and neither view was 0: with
    // viewA 2 and viewB -1, views 2 and 0 are replaced.
    if ((currentSlot == uint32_t(swapSource) || currentSlot == uint32_t(target)) && viewA != 0 && viewB != 0)
        replace(0);
    swapSource = -1;
    carList.RefreshLines();
}

void GMGarage::UpdateStreamCentre(bool firstPersonActive, const Vec4& viewer)
{
    SceneCar& cars = garageScene.GetCarDisplay();
    if (!firstPersonActive) {
        // -1 means the window is not following the walk. Resetting it first makes the return to
        // the selected car happen once, not on each update.
        if (streamCentre != -1) {
            streamCentre = -1;
            if (garageScene.IsOnShownPage(selected))
                cars.SelectStreamWindow(selected);
        }
        return;
    }
    // When all cars fit in the streamed window there is nothing to move.
    if (cars.CountCars() <= kStreamedCars)
        return;
    auto distance = [&](int32_t index) {
        const Vec4& p = cars.GetEntry(index).placement.row[3];
        const float dx = p.x - viewer.x, dy = p.y - viewer.y, dz = p.z - viewer.z;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    };
    int32_t nearest = -1;
    float best = 0.0f;
    for (int32_t i = 0; i < cars.Count(); ++i) {
        // An entry with neither a car id nor a description is an empty place and cannot be the
        // centre.
        if (cars.GetEntry(i).carId < 0 && !cars.GetEntry(i).desc)
            continue;
        const float d = distance(i);
        if (nearest < 0 || d < best) {
            nearest = i;
            best = d;
        }
    }
    const int32_t centre = streamCentre != -1 ? streamCentre : selected;
    if (nearest < 0 || nearest == centre)
        return;
    // The margin keeps the window from jumping back and forth when the viewer stands about midway
    // between two cars. With the centre car 5.0 away and the nearest 4.5, it moves only if
    // kStreamHysteresis is below 0.5. A centre outside the list is replaced at once.
    if (centre >= 0 && centre < cars.Count() && distance(centre) - best <= kStreamHysteresis)
        return;
    streamCentre = nearest;
    cars.SelectStreamWindow(nearest);
}

void GMGarage::UpdateAimedCarSpecs(int32_t aimed)
{
    // Acts only when the aimed car changes, so the panel is not attached again on every update.
    if (aimed == lastAimedCar)
        return;
    lastAimedCar = aimed;
    SceneCar& cars = garageScene.GetCarDisplay();
    if (aimed >= 0 && aimed < cars.Count() && cars.GetEntry(aimed).desc) {
        // The source is saved only on the first aimed car. Going from car 1 straight to car 3 must
        // not overwrite it with car 1, or the end of aiming would restore the wrong car.
        if (!panelSwapped) {
            savedPanelSource = specs.GetSource();
            panelSwapped = true;
        }
        specs.AttachNotifier(const_cast<CarDesc*>(cars.GetEntry(aimed).desc));
        if (homeMovie)
            UpdateCarDataGauges(homeMovie, kDataPanel);
        firstPerson.ShowOnlyMovieBranch(kMovie, kDataPanel);
        return;
    }
    // Reached when no car with a description is aimed at; only a panel that was really borrowed is
    // given back its saved source.
    if (panelSwapped) {
        specs.AttachNotifier(savedPanelSource);
        if (homeMovie)
            UpdateCarDataGauges(homeMovie, kDataPanel);
        savedPanelSource = nullptr;
        panelSwapped = false;
        firstPerson.RestoreMovieBranch();
    }
}
