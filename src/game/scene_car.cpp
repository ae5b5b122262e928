/*
 * Keeps a list of display cars and streams in only those near a chosen entry. Adding a car just
 * fills an entry; SelectStreamWindow then streams out what left the window and requests loads for
 * the rest, and Update builds a parked car once its record has loaded, places it, fades it in and
 * steps its interior. Records, car states, saved controls and fades sit in arrays that share the
 * entry's index. Work that must wait for a load is remembered in pending fields and tried again by
 * Update, so Update has to keep running. ReleaseCars gives the cars back and reopens the list, but
 * only once the list is closed.
 */
#include "game/scene_car.h"

#include "core/logger.h"
#include "database/car_physics_row.h"
#include "database/gs_database.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_file.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "game/gm_scene.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/scenaric/spots.h"
#include "game/vehicle/car_desc.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_base.h"
#include "game/vehicle/vehicle_controller.h"
#include "game/vehicle/vehicle_resources.h"
#include "physics/physics_lock.h"
#include "render/camera/gs_camera.h"
#include "render/hierarchy_node.h"
#include "render/render_instance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// ---- the parked car's driving control

void ParkedPhysControl::ApplyDrivingInputs(PhysicsVehicle& vehicle)
{
    // SpawnCar installs this control in place of the vehicle's own, so a parked car gets the same
    // inputs whenever they are asked for: no pedal, full handbrake, light switch at 0.
    vehicle.driving.SetPedals(0.0f, 0.0f, 0.0f);
    vehicle.driving.SetHandbrake(1.0f);
    vehicle.driving.transmissionMode = 2;
    vehicle.driving.gearSelection = 1;
    vehicle.inputs.lightSwitch = 0;
}

// One object serves all parked cars, because the inputs are written into the vehicle passed in and
// nothing is kept here.
ParkedPhysControl& GetParkedPhysControl()
{
    static ParkedPhysControl control;
    return control;
}

// ---- the car services

namespace {

VehicleResources* SceneCarAlloc()
{
    // The wrappers in this block share one pattern: a function set in SceneCarServices answers
    // alone, and only without one is the real service or record used.
    if (const auto f = GetSceneCarServices().allocResources)
        return f();
    return gpCarState ? gpCarState->AllocVehicleResources() : nullptr;
}

void SceneCarFree(VehicleResources* r)
{
    if (const auto f = GetSceneCarServices().freeResources)
        return f(r);
    if (gpCarState)
        gpCarState->FreeVehicleResources(r);
}

bool SceneCarLoad(VehicleResources* r, int32_t carId, int32_t rim)
{
    if (const auto f = GetSceneCarServices().loadResources)
        return f(r, carId, rim);
    // A negative id is refused before the cast, since -1 would turn into row 4294967295. The
    // caller frees the record when this returns false.
    return carId >= 0 && r->Load(uint32_t(carId), rim, 0, 16, UINT64_MAX, 1, false);
}

bool SceneCarLoaded(VehicleResources* r)
{
    if (const auto f = GetSceneCarServices().isLoaded)
        return f(r);
    return r->IsLoaded();
}

bool SceneCarLoading(VehicleResources* r)
{
    if (const auto f = GetSceneCarServices().isLoading)
        return f(r);
    // Loading is asked apart from loaded because a record can be neither; StreamOut and Update
    // hold back only for one that is still loading.
    return (r->flags & VehicleResources::kLoading) != 0;
}

void SceneCarUnload(VehicleResources* r)
{
    if (const auto f = GetSceneCarServices().unloadResources)
        return f(r);
    r->Unload();
}

CarState* SceneCarBuild(VehicleResources* r, const Matrix44& start)
{
    if (const auto f = GetSceneCarServices().buildCar)
        return f(r, start);
    if (!gpCarState)
        return nullptr;
    // The car-state service builds the parked car: the row (999, or 666 for a bike, when it
    // is missing or has no physics), its display, its physics (rows 223 and 1502 for those)
    // and its sound.
    return gpCarState->Instantiate(r, CarSpawnParams::At(start), kSpawnParkedShowroom, -1);
}

void SceneCarRelease(CarState* car)
{
    if (const auto f = GetSceneCarServices().releaseCar)
        return f(car);
    if (gpCarState)
        gpCarState->Uninstantiate(car, false);
}

bool SceneCarCinematic()
{
    if (const auto f = GetSceneCarServices().cinematicPlaying)
        return f();
    // Without an override no cinematic is ever reported, so interiors are not held back.
    return false;
}

bool SceneCarIndoor()
{
    if (const auto f = GetSceneCarServices().indoorScene)
        return f();
    return gpGameModeScene && gpGameModeScene->IsIndoorScene();
}

} // namespace

SceneCarServices& GetSceneCarServices()
{
    static SceneCarServices services;
    return services;
}

// ---- the list

SceneCar::SceneCar() : entries(new SceneCarEntry[kCapacity]), dealerScenario(std::make_unique<ScenaricBank>())
{
    // -1 marks an unused window place, as 0 is a valid entry index.
    std::fill(window, window + kWindow, -1);
}

SceneCar::~SceneCar()
{
    if (closed)
        ReleaseCars();
    // ReleaseCars has already cleared dealerInstalled for a closed list, so this unregisters the
    // scenario only when the list was still open.
    if (dealerInstalled && gpScenaric)
        gpScenaric->UnloadBank(dealerScenario.get());
}

// Takes the next slot of the ring and resets it, so nothing of an earlier car shows through. The
// write position wraps: with a capacity of 10, slot 9 is followed by slot 0. Null when the list is
// closed or full, and the Add methods then drop the car.
SceneCarEntry* SceneCar::Append()
{
    if (closed || count >= capacity)
        return nullptr;
    SceneCarEntry& e = entries[writePos];
    e = SceneCarEntry{};
    writePos = writePos + 1 >= capacity ? 0 : writePos + 1;
    ++count;
    return &e;
}

void SceneCar::AddCarDesc(const CarDesc* desc)
{
    if (!desc)
        return;
    if (SceneCarEntry* e = Append()) {
        // The pointer itself is kept and read again when the car is built or its appearance
        // applied, so the description must outlive the entry. The indices beside it are copies
        // taken now.
        e->desc = desc;
        e->carId = int32_t(desc->GetCarId());
        e->colour = desc->colourIndex;
        e->rim = desc->rimIndex;
        e->interior = desc->interiorIndex;
    }
}

void SceneCar::AddCarById(int32_t carId)
{
    // The rim row the car row names as its default.
    int32_t rim = -1;
    if (carId >= 0) {
        VehicleRowSource& rows = GetVehicleRowSource();
        // The rim stays -1 when the car has no row or the row names no default.
        if (const CarPhysicsRow* row = rows.FindCar(uint32_t(carId)))
            if (row->defaultRim)
                rim = rows.GetCarRimIndex(uint32_t(carId), row->defaultRim);
    }
    AddCar(carId, -1, rim, -1);
}

void SceneCar::AddCar(int32_t carId, int32_t colour, int32_t rim, int32_t interior)
{
    if (SceneCarEntry* e = Append()) {
        e->carId = carId;
        e->colour = colour;
        e->rim = rim;
        e->interior = interior;
    }
}

// Frees a record only once it has loaded. One still loading is left in its slot for the caller to
// deal with.
void SceneCar::ReleaseResources(int32_t index)
{
    VehicleResources*& r = resources[index];
    if (!r)
        return;
    if (SceneCarLoaded(r)) {
        SceneCarUnload(r);
        SceneCarFree(r);
        r = nullptr;
    }
}

void SceneCar::ReleaseCars()
{
    if (!closed)
        return;
    for (int32_t i = 0; i < count && i < kCapacity; ++i) {
        if (CarState* car = carStates[i]) {
            // The vehicle gets its own control back before it is handed over, so it does not go on
            // pointing at the shared parked control.
            if (car->physicsVehicle && savedControls[i]) {
                PhysicsLock lock;
                car->physicsVehicle->drivingControl = savedControls[i];
            }
            // The car goes before the resources it was built from.
            SceneCarRelease(car);
        }
        carStates[i] = nullptr;
        savedControls[i] = nullptr;
        ReleaseResources(i);
        // A record still loading is forgotten with the list (its load ends on its own).
        resources[i] = nullptr;
        fade[i] = 0.0f;
    }
    count = 0;
    // The state of an empty ring: writing starts at slot 0 and head stands on the slot before it,
    // which wraps round to the last one.
    head = capacity - 1;
    writePos = 0;
    // From here Append accepts cars again.
    closed = false;
    envMap = envMapParam = nullptr;
    pendingWindowCenter = pendingIndex = -1;
    pendingDesc = nullptr;
    std::fill(window, window + kWindow, -1);
    if (dealerInstalled) {
        // The scenario leaves the service before the bank whose image it was loaded from is
        // unloaded.
        if (gpScenaric)
            gpScenaric->UnloadBank(dealerScenario.get());
        dealerBank.Unload();
        dealerInstalled = false;
    }
}

int32_t SceneCar::CountCars() const
{
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i)
        n += GetEntry(i).carId != -1 ? 1 : 0;
    return n;
}

// Counts entries with a car id, n starting at 0. With ids 5, -1, 9, n = 1 gives index 2, because
// the empty entry is not counted. Too large an n gives 0, which looks the same as a match on the
// first entry.
int32_t SceneCar::NthCarIndex(int32_t n) const
{
    for (int32_t i = 0, k = 0; i < count; ++i)
        if (GetEntry(i).carId != -1 && k++ == n)
            return i;
    return 0;
}

bool SceneCar::IsEntryFilled(int32_t index) const
{
    return index >= 0 && index < count && (GetEntry(index).carId != -1 || GetEntry(index).desc);
}

int32_t SceneCar::LastAvailableShopSlot() const
{
    if (!gpScenaric || !gpDatabase || gpScenaric->currentSpotIndex < 0)
        return 0;
    const uint8_t* spot = gpScenaric->GetSpotTables().world.Record(uint32_t(gpScenaric->currentSpotIndex));
    const uint8_t* shop = spot ? gpDatabase->FindCarShopByName(SpotData::Key(spot)) : nullptr;
    if (!shop)
        return 0;
    // The entry index doubles as the position in the shop row, so the list must be filled in the
    // shop's order. The walk runs from the end to find the highest one; 0 also stands for no shop
    // and no available car.
    for (int32_t i = count - 1; i >= 0; --i)
        if (!EntryEmpty(GetEntry(i)) && gpDatabase->IsShopCarAvailable(shop, uint32_t(i)))
            return i;
    return 0;
}

// ---- the stream window

bool SceneCar::StreamOut(int32_t index, bool keepPending)
{
    // Gives up the entry's car first, then its record. False means the record is still loading:
    // the entry stays marked as streamed, so a later call can finish the job.
    SceneCarEntry& e = GetEntry(index);
    if (CarState* car = carStates[index]) {
        SceneCarRelease(car);
        carStates[index] = nullptr;
        savedControls[index] = nullptr;
    }
    VehicleResources* r = resources[index];
    if (r && !SceneCarLoaded(r) && SceneCarLoading(r))
        return false;
    if (r) {
        SceneCarUnload(r);
        SceneCarFree(r);
        resources[index] = nullptr;
    }
    // An entry that got no record (pool empty, load refused) has nothing to wait for.
    if (e.placementState == 2)
        e.placementState = 1;
    // The interior went with the car. ReplaceCar works out beforehand whether the new car should
    // get one.
    e.interiorState = 2;
    e.streamed = false;
    // SelectStreamWindow keeps a waiting replacement while it clears other entries; ReplaceCar
    // drops it, since its own description takes over.
    if (!keepPending) {
        pendingDesc = nullptr;
        pendingIndex = -1;
    }
    return true;
}

void SceneCar::SelectStreamWindow(int32_t center)
{
    std::fill(window, window + kWindow, -1);
    int32_t used = 0;
    const auto add = [&](int32_t i) {
        // Refuses duplicates and anything past the window's size, so the walk below can offer the
        // same index twice without harm.
        if (std::find(window, window + used, i) == window + used && used < kWindow)
            window[used++] = i;
    };
    if (count <= 0)
        return;
    // The centre goes in first, even when its entry is empty.
    add(center);
    int32_t forward = center, backward = center;
    // Walks outwards in turns, one step forward and one back, wrapping at both ends until the two
    // meet or the window is full. With 6 filled entries, centre 0 and room enough, the order is 0,
    // 1, 5, 2, 4, 3. Empty entries take no place, so the window reaches further past them.
    while (used < kWindow) {
        forward = forward + 1 >= count ? 0 : forward + 1;
        if (forward == backward)
            break;
        if (!EntryEmpty(GetEntry(forward)))
            add(forward);
        if (used >= kWindow)
            break;
        backward = backward - 1 < 0 ? count - 1 : backward - 1;
        if (backward == forward)
            break;
        if (!EntryEmpty(GetEntry(backward)))
            add(backward);
    }
    const auto inWindow = [&](int32_t i) { return std::find(window, window + used, i) != window + used; };
    bool pending = false;
    // Entries outside the window are streamed out before anything new is requested, so their
    // records are back in the pool when the loads below allocate.
    for (int32_t i = 0; i < count; ++i) {
        const SceneCarEntry& e = GetEntry(i);
        if (EntryEmpty(e) || !e.streamed || inWindow(i))
            continue;
        if (!StreamOut(i, true))
            pending = true;
    }
    // A single record that cannot be let go yet puts off all new loads.
    if (!pending)
        for (int32_t n = 0; n < used; ++n) {
            const int32_t i = window[n];
            if (i < 0 || i >= count)
                continue;
            SceneCarEntry& e = GetEntry(i);
            if (EntryEmpty(e) || e.streamed)
                continue;
            VehicleResources* r = SceneCarAlloc();
            const int32_t rim = e.desc ? e.desc->rimIndex : e.rim;
            if (r && !SceneCarLoad(r, e.carId, rim)) {
                SceneCarFree(r);
                r = nullptr;
            }
            resources[i] = r;
            // Set even when there is no record, so a refused load is not requested again until the
            // entry is streamed out or replaced.
            e.streamed = true;
        }
    // While this is not -1, Update repeats the whole selection around the same centre.
    pendingWindowCenter = pending ? center : -1;
    ApplyPendingPlacements();
}

void SceneCar::SetPlacement(int32_t index, const Matrix44& matrix)
{
    if (index < 0 || index >= count)
        return;
    // Only stores the matrix. ApplyPendingPlacements moves a car that is already built, or leaves
    // the matrix for the moment the car is built.
    GetEntry(index).placement = matrix;
    GetEntry(index).placementState = 1;
}

void SceneCar::PlaceCar(int32_t index)
{
    CarState* car = carStates[index];
    PhysicsVehicle* vehicle = car ? car->physicsVehicle : nullptr;
    if (!vehicle)
        return;
    const Matrix44& placement = GetEntry(index).placement;
    {
        // The lock covers the teleport alone and is released before SetKeyframed. Callers set
        // placementState themselves.
        PhysicsLock lock;
        vehicle->Teleport(placement, true);
    }
    vehicle->SetKeyframed(true, true);
    LOG_DEBUG("Scene car %d placed at %.1f %.1f %.1f\n", index, double(placement.row[3].x), double(placement.row[3].y),
              double(placement.row[3].z));
}

void SceneCar::ApplyPendingPlacements()
{
    // placementState runs through three values: 1 is a new matrix not yet looked at, 3 waits for
    // the car to be built, 2 is done. A placed car that is streamed out falls back from 2 to 1,
    // becomes 3 here when its record is requested again, and is placed once more when it is built.
    for (int32_t i = 0; i < count && i < kCapacity; ++i) {
        SceneCarEntry& e = GetEntry(i);
        if (!e.streamed || e.placementState != 1)
            continue;
        if (!carStates[i]) {
            e.placementState = 3;
            continue;
        }
        PlaceCar(i);
        e.placementState = 2;
    }
}

void SceneCar::ReplaceCar(const CarDesc* desc, int32_t index)
{
    if (index < 0 || index >= count || index >= kCapacity)
        return;
    SceneCarEntry& e = GetEntry(index);
    // Worked out before StreamOut, which resets the interior state to 2. If the old car had its
    // interior loaded (0 or 1), the new one asks for its own (4); otherwise it starts with none
    // (2).
    pendingInteriorState = e.interiorState == 0 || e.interiorState == 1 ? 4 : 2;
    if (e.streamed) {
        if (!StreamOut(index, false)) {
            // Still loading: the entry waits as a busy empty one.
            pendingDesc = desc;
            pendingIndex = index;
            e.desc = nullptr;
            // With an id of -1 the entry drops out of CountCars and NthCarIndex until Update fills
            // in the new car.
            e.carId = e.colour = e.rim = e.interior = -1;
            e.streamed = true;
            e.placementState = 1;
            e.interiorState = pendingInteriorState;
            return;
        }
    }
    // A replacement can still be pending here only if this entry was not streamed. The waiting one
    // then keeps the single pending place and this request is not taken.
    if (pendingDesc)
        return;
    e.desc = desc;
    e.carId = desc ? int32_t(desc->GetCarId()) : -1;
    e.colour = desc ? desc->colourIndex : -1;
    e.rim = desc ? desc->rimIndex : -1;
    e.interior = desc ? desc->interiorIndex : -1;
    e.streamed = false;
    // State 3 puts the new car at the matrix the entry already holds, so a replaced car appears
    // where the old one stood.
    e.placementState = 3;
    e.interiorState = pendingInteriorState;
    SelectStreamWindow(index);
}

// ---- building

void SceneCar::SpawnCar(int32_t index, SceneCarEntry& entry)
{
    VehicleResources* r = resources[index];
    const Matrix44 start = entry.placementState == 3 ? entry.placement : Matrix44{};
    CarState* car = SceneCarBuild(r, start);
    // The slot stays empty and the record stays loaded, so the next Update tries to build the car
    // again.
    if (!car)
        return;
    carStates[index] = car;
    fade[index] = 0.0f;
    if (PhysicsVehicle* vehicle = car->physicsVehicle) {
        if (entry.placementState == 3) {
            PlaceCar(index);
            entry.placementState = 2;
        }
        // Taken only after PlaceCar, which takes the physics lock itself. The vehicle's own
        // control is saved for ReleaseCars to put back.
        PhysicsLock lock;
        savedControls[index] = vehicle->drivingControl;
        vehicle->drivingControl = &GetParkedPhysControl();
    }
    const bool indoor = SceneCarIndoor();
    car->carFlags = uint8_t(indoor ? car->carFlags | CarState::kNoWorldLighting : car->carFlags & ~CarState::kNoWorldLighting);
    if (VehicleBase* vehicle = car->display) {
        if (entry.desc) {
            vehicle->ApplyCarDesc(*entry.desc);
        } else {
            int32_t colour = entry.colour;
            // An unset colour becomes colour 0 when the database lists colours for the car. The
            // entry itself keeps -1.
            if (colour == -1 && gpDatabase && entry.carId >= 0 && gpDatabase->CountCarColors(uint32_t(entry.carId)) > 0)
                colour = 0;
            vehicle->SetAppearance(entry.carId, 0, colour, entry.rim, entry.interior, nullptr, nullptr, nullptr, nullptr);
        }
        if (envMap)
            vehicle->BindEnvironmentMaps(envMap, false, envMapParam);
        // SetVehiclesHidden reaches only cars that exist, so one built while the list is hidden
        // takes the flag here.
        vehicle->displayFlags = uint8_t(hidden ? vehicle->displayFlags | kDisplayHidden : vehicle->displayFlags);
    }
}

void SceneCar::Update(float dt)
{
    const bool cinematic = SceneCarCinematic();
    if (pendingWindowCenter != -1)
        SelectStreamWindow(pendingWindowCenter);
    if (pendingDesc && pendingIndex >= 0) {
        VehicleResources* r = resources[pendingIndex];
        // The old record may be given up when it has loaded or when its load has ended without
        // success; only a running load makes the replacement wait another round.
        if (!r || SceneCarLoaded(r) || !SceneCarLoading(r)) {
            if (r) {
                SceneCarUnload(r);
                SceneCarFree(r);
                resources[pendingIndex] = nullptr;
            }
            SceneCarEntry& e = GetEntry(pendingIndex);
            e.desc = pendingDesc;
            e.carId = int32_t(pendingDesc->GetCarId());
            e.colour = pendingDesc->colourIndex;
            e.rim = pendingDesc->rimIndex;
            e.interior = pendingDesc->interiorIndex;
            e.streamed = false;
            e.placementState = 3;
            e.interiorState = pendingInteriorState;
            // Copied because the pending fields are cleared before the window is selected again
            // around the replaced entry.
            const int32_t index = pendingIndex;
            pendingDesc = nullptr;
            pendingIndex = -1;
            SelectStreamWindow(index);
        }
    }
    for (int32_t i = 0; i < count && i < kCapacity; ++i) {
        SceneCarEntry& e = GetEntry(i);
        if (!carStates[i] && resources[i] && SceneCarLoaded(resources[i]))
            SpawnCar(i, e);
        CarState* car = carStates[i];
        if (!car)
            continue;
        // Full opacity takes a quarter of a second: steps of 0.1 s give 0.4, 0.8, then 1.0 after
        // the clamp.
        fade[i] = std::clamp(fade[i] + 4.0f * dt, 0.0f, 1.0f);
        if (car->display)
            car->display->alpha = fade[i];
        StepInterior(i, cinematic);
        // Catches a car that had no physics vehicle when it was built; its placement waited in
        // state 3.
        if (e.placementState == 3 && car->physicsVehicle) {
            PlaceCar(i);
            e.placementState = 2;
        }
    }
    // State 1 means the steering wheel was not found yet, so the focus is tried again on each
    // update.
    if (steerState == 1)
        FocusStep(steerIndex);
}

// ---- appearance and visibility

void SceneCar::SetColour(int32_t index, int32_t colour)
{
    if (index < 0 || index >= kCapacity)
        return;
    // Kept in the entry too, so a car built later without a description gets this colour; one
    // already built changes at once.
    GetEntry(index).colour = colour;
    if (VehicleBase* vehicle = GetVehicle(index))
        vehicle->SetColour(colour);
}

void SceneCar::SetRim(int32_t index, int32_t rim)
{
    if (index < 0 || index >= kCapacity)
        return;
    SceneCarEntry& e = GetEntry(index);
    e.rim = rim;
    VehicleBase* vehicle = GetVehicle(index);
    if (vehicle && gpDatabase && e.carId >= 0)
        vehicle->SetRims(gpDatabase->GetCarRim(uint32_t(e.carId), rim));
}

// Hides or shows one built car. The choice is not remembered: a car built later follows the list's
// own hidden flag.
void SceneCar::SetVehicleHidden(int32_t index, bool hide)
{
    if (index < 0 || index >= count || index >= kCapacity)
        return;
    if (VehicleBase* vehicle = GetVehicle(index))
        vehicle->displayFlags = uint8_t(hide ? vehicle->displayFlags | kDisplayHidden : vehicle->displayFlags & ~kDisplayHidden);
}

void SceneCar::SetVehiclesHidden(bool hide)
{
    // An unchanged value touches nothing, so cars hidden one by one stay hidden when the list is
    // asked to show while it is already shown.
    if (hide == hidden)
        return;
    hidden = hide;
    for (int32_t i = 0; i < kCapacity; ++i)
        if (VehicleBase* vehicle = GetVehicle(i))
            vehicle->displayFlags = uint8_t(hide ? vehicle->displayFlags | kDisplayHidden : vehicle->displayFlags & ~kDisplayHidden);
}

VehicleBase* SceneCar::GetVehicle(int32_t index) const
{
    CarState* car = GetCarState(index);
    return car ? car->display : nullptr;
}

VehicleBase* SceneCar::GetCarVehicle(int32_t index) const
{
    VehicleBase* vehicle = GetVehicle(index);
    return vehicle && vehicle->kind == VehicleBase::kKindCar ? vehicle : nullptr;
}

// ---- the inside view

bool SceneCar::ApplyAppearance(int32_t index)
{
    if (index < 0 || index >= kCapacity || index >= count)
        return false;
    const SceneCarEntry& e = GetEntry(index);
    // False while the database has no row for the chosen colour. The interior then stays in state
    // 1 and StepInterior tries again; a colour of -1 skips the test.
    if (gpDatabase && e.carId >= 0 && e.colour >= 0 && !gpDatabase->GetCarColor(uint32_t(e.carId), e.colour))
        return false;
    VehicleBase* vehicle = GetVehicle(index);
    if (!vehicle)
        return false;
    if (e.desc)
        vehicle->ApplyCarDesc(*e.desc);
    else
        vehicle->SetAppearance(e.carId, 0, e.colour, e.rim, e.interior, nullptr, nullptr, nullptr, nullptr);
    return true;
}

// State 3 is a release that waits for a running load. While an entry is in it, no other interior
// load is started.
bool SceneCar::AnyInteriorReleasing() const
{
    for (int32_t i = 0; i < count && i < kCapacity; ++i)
        if (GetEntry(i).interiorState == 3)
            return true;
    return false;
}

// interiorState reads: 0 shown, 1 loaded but appearance not applied, 2 none, 3 release waiting for
// a load, 4 wanted. This goes as far as it can at once and leaves the rest to StepInterior.
void SceneCar::RequestInterior(int32_t index)
{
    if (index < 0)
        return;
    if (index >= kCapacity || index >= count) {
        return;
    }
    SceneCarEntry& e = GetEntry(index);
    VehicleBase* vehicle = GetVehicle(index);
    if (!vehicle || SceneCarCinematic()) {
        e.interiorState = 4;
        return;
    }
    // A waiting release is turned back into a request before AnyInteriorReleasing looks, so the
    // entry does not block itself.
    if (e.interiorState == 3)
        e.interiorState = 4;
    if (e.interiorState >= 2) {
        if (AnyInteriorReleasing()) {
            e.interiorState = 4;
            return;
        }
        if (!vehicle->IsInteriorLoading() && !vehicle->IsInteriorLoaded())
            vehicle->LoadInteriorBank();
        e.interiorState = vehicle->IsInteriorLoaded() ? 1 : 4;
    }
    // Also reached straight from the block above, so an interior that is already loaded shows
    // within the same call. The inner view is unlocked only after the appearance is on.
    if (e.interiorState == 1 && ApplyAppearance(index)) {
        vehicle->BindEnvironmentMaps(envMap, false, envMapParam);
        e.interiorState = 0;
        SetInnerViewLock(0);
    }
}

void SceneCar::ReleaseInterior(int32_t index)
{
    if (index < 0)
        return;
    // Locked before the upper range check, so an index past the list still locks the inner view; a
    // negative one changes nothing.
    SetInnerViewLock(1);
    if (index >= kCapacity || index >= count)
        return;
    SceneCarEntry& e = GetEntry(index);
    VehicleBase* vehicle = GetVehicle(index);
    // State 3 is used only when the bank refused the release because its load is still running. An
    // entry already in state 2 is not asked to release again.
    if (vehicle && e.interiorState != 2 && !vehicle->ReleaseInteriorBank() && vehicle->IsInteriorLoading())
        e.interiorState = 3;
    else
        e.interiorState = 2;
}

void SceneCar::StepInterior(int32_t index, bool cinematic)
{
    SceneCarEntry& e = GetEntry(index);
    VehicleBase* vehicle = GetVehicle(index);
    if (!vehicle)
        return;
    // A cinematic takes the interior away but leaves it wanted (4), so it is loaded again once the
    // cinematic is over.
    if (cinematic && (e.interiorState == 0 || e.interiorState == 1)) {
        if (vehicle->ReleaseInteriorBank()) {
            SetInnerViewLock(1);
            e.interiorState = 4;
        }
    }
    if (e.interiorState == 3) {
        e.interiorState = vehicle->ReleaseInteriorBank() ? 2 : 3;
        SetInnerViewLock(1);
    }
    // One call can pass from 4 through 1 to 0 when the bank is already loaded, as the steps follow
    // in that order.
    if (e.interiorState == 4 && !cinematic && !AnyInteriorReleasing()) {
        if (!vehicle->IsInteriorLoading() && !vehicle->IsInteriorLoaded())
            vehicle->LoadInteriorBank();
        if (vehicle->IsInteriorLoaded())
            e.interiorState = 1;
    }
    if (e.interiorState == 1 && ApplyAppearance(index)) {
        vehicle->BindEnvironmentMaps(envMap, false, envMapParam);
        e.interiorState = 0;
        SetInnerViewLock(0);
    }
}

void SceneCar::SetInnerViewLock(int32_t value)
{
    if (!gpFlash)
        return;
    if (FlashPlayer* player = gpFlash->GetPlayerAt(1, 0))
        player->SetVariableInt("/:lockInnerView", value);
}

// ---- camera and steering wheel

float SceneCar::SteeringWheelRaise(uint8_t heightByte)
{
    // Maps the byte to roughly -0.1 to 0.1 with 127 as neutral: 0 gives -0.1, 127 gives 127 / 1270
    // - 0.1 = 0, and 255 gives about 0.1008.
    return float(heightByte) / 1270.0f - 0.1f;
}

void SceneCar::AdjustSteeringWheel(HierarchyNode* node, float d)
{
    if (!node)
        return;
    // A fixed tilt of 0.26 radians, about 15 degrees, round the X axis. The rotation is
    // overwritten, so repeated calls do not add to it, but the height does add up and must be
    // taken back with the opposite d.
    const float c = std::cos(0.26f), s = std::sin(0.26f);
    Vec4 t = node->local.row[3];
    t.y += d;
    node->local.row[0] = {1.0f, 0.0f, 0.0f, 0.0f};
    node->local.row[1] = {0.0f, c, s, 0.0f};
    node->local.row[2] = {0.0f, -s, c, 0.0f};
    node->local.row[3] = t;
    HierarchyNode* root = node;
    // The update starts from the topmost parent, not from the changed node.
    while (root->parent)
        root = root->parent;
    HierarchyNode::UpdateChildren(root);
}

namespace {

// The car's cockpit wheel node among its interior nodes.
HierarchyNode* SceneCarSteeringNode(VehicleBase* vehicle)
{
    // The cast gives null for a missing vehicle or one that is no VehicleController, and the
    // caller then treats the wheel as not found.
    auto* controller = dynamic_cast<VehicleController*>(vehicle);
    if (!controller)
        return nullptr;
    for (HierarchyNode* root : controller->GetInteriorNodes())
        if (HierarchyNode* node = HierarchyNode::FindByName(root, "Steer_HR"))
            return node;
    return nullptr;
}

} // namespace

void SceneCar::FocusStep(int32_t index)
{
    CarState* target = nullptr;
    if (index >= 0 && index < kCapacity && carStates[index] && carStates[index]->display &&
        (carStates[index]->display->kind == VehicleBase::kKindCar || carStates[index]->display->kind == VehicleBase::kKindBike))
        target = carStates[index];
    const bool bike = target && target->display->kind == VehicleBase::kKindBike;
    if (!gpCamera)
        return;
    if (target)
        gpCamera->followedVehicle = target->physicsVehicle;
    gpCamera->followedCar = target;
    // A bike takes its first cockpit camera, a car the camera of the current view. Without a
    // camera nothing is requested and steerState stays as it was, so a pending retry goes on.
    CameraGame* camera = bike ? gpCamera->FindFirstCockpitCamera(target)
                              : gpCamera->FindCamera(gpCamera->CycleView(0), target);
    if (!camera)
        return;
    gpCamera->requestedView = -1;
    gpCamera->requestedCamera = camera;
    gpCamera->requestedMode = 0;
    gpCamera->requestedTime = 1.0f;
    // A bike has no steering wheel to adjust.
    if (bike)
        return;
    HierarchyNode* wheel = target ? SceneCarSteeringNode(target->display) : nullptr;
    if (!wheel) {
        steerState = 1;
        return;
    }
    // No camera record places a steering-wheel height (the README's "What it does not do
    // yet"): the neutral height raises the wheel by 0.
    AdjustSteeringWheel(wheel, SteeringWheelRaise(127));
    // Records that the wheel was adjusted, which Unfocus checks before it undoes the height.
    steerState = 2;
}

void SceneCar::FocusCamera(int32_t index)
{
    // Remembered for the retries Update makes while the wheel is missing.
    steerIndex = index;
    FocusStep(index);
}

void SceneCar::Unfocus(int32_t index)
{
    CarState* target = GetCarState(index);
    const bool bike = target && target->display && target->display->kind == VehicleBase::kKindBike;
    CameraGame* camera = gpCamera ? gpCamera->FindCamera(gpCamera->CycleView(0), target) : nullptr;
    HierarchyNode* wheel = target && !bike ? SceneCarSteeringNode(target->display) : nullptr;
    // Only an adjustment that really took place is taken back, by the same amount, as the height
    // adds up in the node.
    if (camera && wheel && steerState == 2)
        AdjustSteeringWheel(wheel, -SteeringWheelRaise(127));
    if (!camera || bike || wheel)
        steerIndex = -1;
    // Ends the retries in Update, whether or not a wheel was found.
    steerState = 0;
}

// ---- the dealer's cinematics

void SceneCar::LoadDealerBank()
{
    // Runs once per list: ReleaseCars clears the flag. A failed load leaves it unset, so a later
    // call tries again.
    if (dealerInstalled)
        return;
    if (!dealerBank.IsLoaded()) {
        char path[512];
        std::snprintf(path, sizeof path, "%s%s", GetFileServiceSettings().ResourceRoot().c_str(), kDealerBank);
        if (dealerBank.LoadSync(gpFile, path))
            dealerBank.Parse();
    }
    if (!dealerBank.IsLoaded())
        return;
    if (gpScenaric)
        gpScenaric->RegisterBank(dealerScenario.get());
    MngActor* actors = gpGameModeScene ? &gpGameModeScene->GetActors() : nullptr;
    // The scenario is loaded from the bank's image in memory, after it has been registered with
    // the service. The actors are null when there is no scene.
    dealerScenario->LoadFromMemory(dealerBank.Image(), 0, 0, 0, actors, false);
    dealerScenario->UpdateLoad();
    dealerInstalled = true;
}
