/*
 * Keeps the carousel's cars as a list of entries addressed by index, along with the flags and
 * indexes that describe its state. Owners append entries, then place them and read them back by
 * position, so the order of adding matters. The calls that would build, enter or stream cars only
 * report themselves, and ReleaseCars returns the list and its indexes to the empty state.
 */
#include "game/scenaric/scene_car.h"

#include "core/logger.h"
#include "game/vehicle/car_desc.h"
#include "game/vehicle/vehicle_base.h"

SceneCar::SceneCar() = default;

SceneCar::~SceneCar()
{
    ReleaseCars();
}

void SceneCar::AddEmpty(int32_t carId)
{
    if (prepared || entries.size() >= kMaxEntries)
        return;
    Entry entry;
    entry.carId = carId;
    entries.push_back(entry);
}

void SceneCar::AddCar(const CarDesc* car)
{
    if (!car || entries.size() >= kMaxEntries)
        return;
    Entry entry;
    // Only the pointer is kept, so the description must outlive the entry.
    entry.car = car;
    entry.carId = int32_t(car->GetCarId());
    entries.push_back(entry);
}

void SceneCar::SelectStreamWindow(int32_t index)
{
    streamWindow = index;
}

void SceneCar::LoadDealerScene()
{
    // The dealer scene's cinematics are loaded by the showroom carousel.
    UNIMPLEMENTED_ONCE();
    dealerSceneLoaded = true;
}

void SceneCar::SetPlacement(int32_t index, const Matrix44& matrix, float value)
{
    if (index < 0 || index >= Count())
        return;
    entries[size_t(index)].placement = matrix;
    entries[size_t(index)].placementValue = value;
}

void SceneCar::SpawnPending()
{
    // One pending entry is enough to report, so the search stops at the first.
    for (const Entry& entry : entries)
        if (entry.IsPending()) {
            // The cars of the ring are built by the showroom carousel.
            UNIMPLEMENTED_ONCE();
            return;
        }
}

void SceneCar::Select(int32_t index)
{
    // The index is stored without a range check; GetVehicle answers null for one outside the ring.
    selected = index;
}

void SceneCar::Deselect()
{
    selected = -1;
}

void SceneCar::EnterCar(int32_t)
{
    UNIMPLEMENTED_ONCE();
}

void SceneCar::LeaveCar(int32_t)
{
    UNIMPLEMENTED_ONCE();
}

void SceneCar::SetVehiclesHidden(bool hidden)
{
    if (hidden == vehiclesHidden)
        return;
    vehiclesHidden = hidden;
    // Only the hidden bit changes: flags 0x03 become 0x13 when hidden and 0x03 again when shown.
    // Entries without a display are skipped.
    for (Entry& entry : entries)
        if (entry.display)
            entry.display->displayFlags = uint8_t(hidden ? entry.display->displayFlags | kDisplayHidden
                                                         : entry.display->displayFlags & ~kDisplayHidden);
}

void SceneCar::Update(float)
{
    if (CountCars() > 0 && dealerSceneLoaded) {
        // Streaming and placing the ring's cars is the showroom carousel's.
        UNIMPLEMENTED_ONCE();
    }
}

void SceneCar::ReleaseCars()
{
    entries.clear();
    dealerSceneLoaded = false;
    prepared = false;
    selected = -1;
    streamWindow = -1;
}

VehicleBase* SceneCar::GetVehicle(int32_t index) const
{
    return index >= 0 && index < Count() ? entries[size_t(index)].display : nullptr;
}

int32_t SceneCar::CountCars() const
{
    // Either a valid id or a description counts, so a garage car with a negative id is still
    // included.
    int32_t n = 0;
    for (const Entry& entry : entries)
        n += entry.carId >= 0 || entry.car ? 1 : 0;
    return n;
}
