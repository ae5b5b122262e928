/*
 * Answers questions about cars and houses by scanning one flat array of places, in which the house
 * key tells whose place it is and the serial identifies the car. Only the number of cars is
 * cached, so RefreshCount has to run before a changed garage reports the right total. Places 0 to
 * 639 are saved and counted; place 640 takes a rental or test car. Putting a car there remembers
 * the driver's own place, and releasing it sends the driver back. Facts about houses and vehicles
 * come through the career hooks, which are tested for being set before use.
 */
#include "player_data/saved_garage.h"

#include "core/ka_store.h"
#include "core/logger.h"
#include "player_data/career_clock.h"
#include "player_data/career_hooks.h"
#include "player_data/player_statistics.h"
#include "player_data/saved_driver.h"

#include <cmath>

namespace {

bool GarageHoldsCar(const GarageSlot& slot) { return slot.IsValid(); }

} // namespace

Garage::Garage() { Reset(true); }

// Clear belongs to CarDesc, which does not know the house key and flags that GarageSlot adds, so
// both are reset here. Key 0 returns the place to those AssignHouse may claim.
void Garage::FreeSlot(GarageSlot& slot)
{
    slot.Clear();
    slot.houseKey.Set64(0);
    slot.flags = 0;
}

void Garage::Reset(bool withSlots)
{
    count = 0;
    if (withSlots)
        for (GarageSlot& slot : slots)
            FreeSlot(slot);
    // The loop covers all 641 places and leaves place 640 with key 0, the mark of a free place, so
    // its own key has to be written afterwards.
    slots[kTemporarySlot].houseKey.Set64(kTemporaryKey);
    rememberedSlot = 0;
}

// Load pops car, key and flags in this same order for the same fixed 640 places, so a change to
// one needs the same change in the other.
void Garage::Save(kaStore& store) const
{
    for (uint32_t i = 0; i < kSlots; ++i) {
        slots[i].Save(store);
        slots[i].houseKey.PushStored(store);
        store.push_int(slots[i].flags);
    }
}

void Garage::Load(kaStore& store)
{
    for (uint32_t i = 0; i < kSlots; ++i) {
        slots[i].Load(store);
        slots[i].houseKey.PopStored(store);
        slots[i].flags = store.pop_uint();
    }
    // The count is not in the store. It is derived from the loaded places before the notification,
    // so that observers asking for it get the new number.
    RefreshCount();
    Notify(0);
}

void Garage::RefreshCount()
{
    int32_t n = 0;
    for (uint32_t i = 0; i < kSlots; ++i)
        n += GarageHoldsCar(slots[i]) ? 1 : 0;
    count = int16_t(n);
}

// Key 0 is the key of free places, so asking for it answers true while any place is unassigned.
// Callers that mean a real house rule out 0 themselves, as AssignHouse does.
bool Garage::OwnsHouse(uint64_t key) const
{
    for (uint32_t i = 0; i < kSlots; ++i)
        if (slots[i].houseKey.Get64() == key)
            return true;
    return false;
}

// Walks the database's houses instead of the places, so a house with six places counts once.
int32_t Garage::CountOwnedHouses() const
{
    const auto& hooks = GetCareerHooks();
    if (!hooks.houseCount || !hooks.houseKey)
        return 0;
    int32_t n = 0;
    const uint32_t houses = hooks.houseCount();
    for (uint32_t i = 0; i < houses; ++i)
        n += OwnsHouse(hooks.houseKey(i)) ? 1 : 0;
    return n;
}

uint64_t Garage::GetNthOwnedHouse(int32_t n) const
{
    const auto& hooks = GetCareerHooks();
    if (!hooks.houseCount || !hooks.houseKey || n < 0)
        return 0;
    const uint32_t houses = hooks.houseCount();
    for (uint32_t i = 0; i < houses; ++i) {
        const uint64_t key = hooks.houseKey(i);
        // The countdown runs only for owned houses, because && skips it otherwise. With n = 1 and
        // the first and third houses owned, the first lowers n to 0, the second is passed over and
        // the third is returned.
        if (OwnsHouse(key) && n-- == 0)
            return key;
    }
    return 0;
}

int32_t Garage::GetPlacesOfHouse(uint64_t key)
{
    const auto& places = GetCareerHooks().housePlaces;
    const int32_t n = places ? places(key) : -1;
    return n < 0 ? 0 : n;
}

int32_t Garage::CountAssignedSlots() const
{
    int32_t n = 0;
    for (uint32_t i = 0; i < kSlots; ++i)
        n += slots[i].houseKey.Get64() != 0 ? 1 : 0;
    return n;
}

// Claims the lowest-numbered free places, which need not be adjacent: a house of three places may
// get 2, 5 and 6. Without the hook the number of places is -1, nothing is claimed and the result
// is false.
bool Garage::AssignHouse(uint64_t key)
{
    const auto& placesOf = GetCareerHooks().housePlaces;
    const int32_t places = placesOf ? placesOf(key) : -1;
    // A house bought again gives up its places (and their cars) and takes fresh ones.
    if (OwnsHouse(key) && key != 0)
        ReleaseHouse(key);
    int32_t assigned = 0;
    for (uint32_t i = 0; i < kSlots && assigned < places; ++i) {
        if (slots[i].houseKey.Get64() == 0) {
            slots[i].houseKey.Set64(key);
            ++assigned;
        }
    }
    if (assigned != places)
        return false;
    if (statistics)
        statistics->Add(59, 1);
    return true;
}

// The cars standing in the house go with its places. The cached count is not touched here.
void Garage::ReleaseHouse(uint64_t key)
{
    for (uint32_t i = 0; i < kSlots; ++i)
        if (slots[i].houseKey.Get64() == key)
            FreeSlot(slots[i]);
}

// A free place here is one assigned to a house but without a car; unassigned places do not
// qualify. The search begins behind start, so -1 covers all places and passing the last result
// continues from it. Key 0 accepts any house.
int32_t Garage::FindFreeSlot(uint64_t key, int32_t start) const
{
    for (int32_t i = start < -1 ? 0 : start + 1; i < int32_t(kSlots); ++i) {
        const GarageSlot& slot = slots[i];
        const uint64_t house = slot.houseKey.Get64();
        if (GarageHoldsCar(slot) || house == 0 || house == kTemporaryKey)
            continue;
        if (key == 0 || house == key)
            return i;
    }
    return -1;
}

// Finds the n-th match in place order. An n outside the house's number of places becomes 0, but
// without the hook it stays unchecked. With key 0 and includeEmpty every place matches, so n is
// the place number itself and 640 the temporary place.
GarageSlot& Garage::GetCarInHouse(int32_t n, uint64_t key, bool includeEmpty)
{
    if (key != 0) {
        const auto& placesOf = GetCareerHooks().housePlaces;
        const int32_t places = placesOf ? placesOf(key) : -1;
        if (places >= 0 && (n < 0 || n >= places))
            n = 0;
    } else if (n > 640) {
        n = 0;
    }
    for (GarageSlot& slot : slots) {
        if (!(GarageHoldsCar(slot) || includeEmpty))
            continue;
        if (key != 0 && slot.houseKey.Get64() != key)
            continue;
        if (n-- == 0)
            return slot;
    }
    // No match still yields a place, which may be empty or belong to another house, so callers
    // have to check n or the result.
    return slots[0];
}

int32_t Garage::CountCarsInHouse(uint64_t key) const
{
    if (key == 0)
        return count;
    int32_t n = 0;
    for (uint32_t i = 0; i < kSlots; ++i)
        n += GarageHoldsCar(slots[i]) && slots[i].houseKey.Get64() == key ? 1 : 0;
    return n;
}

int32_t Garage::GetCarIndexInHouse(const CarDesc& car, uint64_t* outKey) const
{
    int32_t found = -1;
    for (uint32_t i = 0; i < kSlots; ++i)
        if (GarageHoldsCar(slots[i]) && slots[i].serial == car.serial)
            found = int32_t(i);
    // The scan does not stop early, so the highest place with the serial wins. A car not found
    // gives 0, the same as a first position.
    if (found < 0) {
        if (outKey)
            *outKey = 0;
        return 0;
    }
    const uint64_t key = slots[found].houseKey.Get64();
    if (outKey)
        *outKey = key;
    int32_t before = 0;
    for (int32_t i = 0; i < found; ++i)
        before += GarageHoldsCar(slots[i]) && slots[i].houseKey.Get64() == key ? 1 : 0;
    return before;
}

GarageSlot& Garage::GetNthCarOfKind(int32_t n, uint64_t key, uint32_t kindBit)
{
    const auto& kindOf = GetCareerHooks().vehicleKindBit;
    for (uint32_t i = 0; i < kSlots; ++i) {
        GarageSlot& slot = slots[i];
        if (!GarageHoldsCar(slot) || (key != 0 && slot.houseKey.Get64() != key))
            continue;
        // Without the hook every car has kind 0. CountCarsOfKind uses the same filter, so n from 0
        // to its result minus one finds a car; the two must change together.
        if ((kindOf ? kindOf(slot.GetCarId()) : 0) != kindBit)
            continue;
        if (n-- == 0)
            return slot;
    }
    return slots[0];
}

int32_t Garage::CountCarsOfKind(uint64_t key, uint32_t kindBit) const
{
    const auto& kindOf = GetCareerHooks().vehicleKindBit;
    int32_t n = 0;
    for (uint32_t i = 0; i < kSlots; ++i) {
        const GarageSlot& slot = slots[i];
        if (GarageHoldsCar(slot) && (key == 0 || slot.houseKey.Get64() == key) &&
            (kindOf ? kindOf(slot.GetCarId()) : 0) == kindBit)
            ++n;
    }
    return n;
}

uint16_t Garage::DriverCar() const { return driver ? driver->currentCar : 0; }

uint64_t Garage::CurrentHouse() const { return driver ? driver->GetCurrentHouse() : 0; }

// Entry 0 is the driver's current car, wherever it stands; the house's other cars follow in place
// order.
GarageSlot& Garage::GetCarInCurrentHouse(int32_t n)
{
    const uint16_t current = DriverCar();
    GarageSlot& currentSlot = slots[current < kAllSlots ? current : 0];
    if (n <= 0)
        return currentSlot;
    const uint64_t house = driver ? driver->GetCurrentHouse() : 0;
    if (current >= kSlots || slots[current].houseKey.Get64() != house || !GarageHoldsCar(currentSlot))
        return GetCarInHouse(n - 1, house, false);
    // The current car's position among the house's cars.
    uint64_t key = 0;
    // The current car must not appear twice, so the list closes over its position. With cars A, B,
    // C and B current at position 1, entry 1 gives index 0 (A) and entry 2 gives index 2 (C).
    const int32_t position = GetCarIndexInHouse(currentSlot, &key);
    return GetCarInHouse(position < n ? n : n - 1, house, false);
}

int32_t Garage::IndexInCurrentHouse(const CarDesc& car)
{
    const int32_t entries = CountCurrentHouseEntries();
    for (int32_t n = 0; n < entries; ++n) {
        const GarageSlot& slot = GetCarInCurrentHouse(n);
        if (GarageHoldsCar(slot) && slot.serial == car.serial)
            return n;
    }
    return -1;
}

int32_t Garage::CountCurrentHouseEntries() const
{
    const uint64_t house = driver ? driver->GetCurrentHouse() : 0;
    const uint16_t current = DriverCar();
    int32_t n = CountCarsInHouse(house);
    // A current car outside the house, such as a rental, is an extra entry: three cars in the
    // house then make four. One inside is already counted.
    if (current >= kSlots || slots[current].houseKey.Get64() != house)
        ++n;
    return n;
}

int32_t Garage::CountSellableCars(uint64_t key) const
{
    const auto& price = GetCareerHooks().carPrice;
    int32_t n = 0;
    for (uint32_t i = 0; i < kSlots; ++i) {
        const GarageSlot& slot = slots[i];
        if (!GarageHoldsCar(slot) || slot.state == kStateLocked || (key != 0 && slot.houseKey.Get64() != key))
            continue;
        if (price && price(slot.GetCarId(), -1, -1, -1) > 0.0f)
            ++n;
    }
    return n;
}

// Unlike the house scans this includes the temporary place. A car not found gives 0, which cannot
// be told from place 0.
int32_t Garage::IndexOfUniqueId(const CarDesc& car) const
{
    for (uint32_t i = 0; i < kAllSlots; ++i)
        if (GarageHoldsCar(slots[i]) && slots[i].serial == car.serial)
            return int32_t(i);
    return 0;
}

float Garage::RentalMileage(uint32_t clockMs)
{
    CareerGenerator generator(clockMs);
    const uint32_t x1 = generator.Next();
    const uint32_t x2 = generator.Next();
    // The first draw gives a whole number from 500 to 29999 and the second the fraction. A first
    // draw of 2147483648 is half the range: 14750 + 500 = 15250.
    const double mileage = 500.0 + std::floor(double(x1) * 29500.0 / 4294967296.0) + double(x2) / 4294967296.0;
    // The fraction can round the float up to 30000 itself.
    const float limit = std::nextafter(30000.0f, 0.0f);
    // Floats of this size lie 1/512 apart, so 29999.9995 would round to 30000.
    const float value = float(mileage);
    return value > limit ? limit : value;
}

void Garage::SetDriverCar(uint32_t slot)
{
    if (!driver)
        return;
    driver->currentCar = uint16_t(slot);
    driver->Notify(0);
}

void Garage::PutTemporaryCar(uint32_t carId, int32_t colour, int32_t rim, int32_t interior, int32_t state)
{
    GarageSlot& slot = slots[kTemporarySlot];
    // Releasing the earlier car ends its rental through the hook and returns the driver to an own
    // place, which is then the one remembered below.
    if (slot.IsValid())
        ReleaseTemporaryCar();
    slot.Assign(carId, colour, rim, interior, 0);
    if (state == kStateRental)
        slot.extraFloat = RentalMileage(CareerClockMs());
    if (slot.state != state) {
        slot.state = state;
        slot.Notify(0);
    }
    if (driver && driver->currentCar != kTemporarySlot) {
        rememberedSlot = driver->currentCar;
        SetDriverCar(kTemporarySlot);
    }
}

void Garage::PutRentalCar(uint32_t carId, float time, int32_t colour, int32_t rim, int32_t interior)
{
    PutTemporaryCar(carId, colour, rim, interior, kStateRental);
    // Recorded only after the car is placed, since placing it may call endRental for the car
    // before it.
    if (const auto& record = GetCareerHooks().recordRental)
        record(time);
    Notify(0);
}

void Garage::PutTestCar(uint32_t carId, int32_t colour, int32_t rim, int32_t interior)
{
    PutTemporaryCar(carId, colour, rim, interior, kStateTest);
    Notify(0);
}

void Garage::ReleaseTemporaryCar()
{
    GarageSlot& temporary = slots[kTemporarySlot];
    temporary.Clear();
    // The temporary place keeps its own key, so that buying into it stays refused.
    temporary.houseKey.Set64(kTemporaryKey);
    temporary.flags = 0;
    uint32_t back = rememberedSlot >= 0 && rememberedSlot < int32_t(kSlots) ? uint32_t(rememberedSlot) : 0;
    SetDriverCar(back);
    // The remembered place may have lost its car or hold a locked one. The driver then gets the
    // first unlocked car, or place 0 when there is none.
    if (!GarageHoldsCar(slots[back]) || slots[back].state == kStateLocked) {
        back = 0;
        for (uint32_t i = 0; i < kSlots; ++i) {
            if (GarageHoldsCar(slots[i]) && slots[i].state != kStateLocked) {
                back = uint32_t(IndexOfUniqueId(slots[i]));
                break;
            }
        }
        SetDriverCar(back);
    }
    // Runs for a test car as well as for a rental.
    if (const auto& end = GetCareerHooks().endRental)
        end();
    Notify(0);
}

// Cars with the serial 0xFFFFFFFF are removed, together with the place's house key, before their
// ids are tested. The first unknown car ends the check with false, as does any car while a hook is
// unset; a garage without cars passes.
bool Garage::Validate()
{
    const auto& hooks = GetCareerHooks();
    for (uint32_t i = 0; i < kSlots; ++i) {
        GarageSlot& slot = slots[i];
        if (!GarageHoldsCar(slot))
            continue;
        if (slot.serial == 0xFFFFFFFFu) {
            FreeSlot(slot);
            continue;
        }
        const uint32_t carId = slot.GetCarId();
        if (!hooks.carExists || !hooks.carExists(carId) || !hooks.vehicleBankExists ||
            !hooks.vehicleBankExists(carId))
            return false;
    }
    return true;
}
