/*
 * Lends 32 preconstructed displays of each of three kinds to car states and takes them back. An
 * Acquire call scans for the first free slot and lets the display's Init decide, through the
 * in-use bit, whether the loan succeeded. UpdateAll, DrawAll and the setters then walk the arrays
 * in slot order. The bit marks a loan and the counters follow it, so Release changes both
 * together. Pool number 0, 1 or 2 means cars, bikes or traffic: Find reports it and Release takes
 * it.
 */
#include "game/vehicle/vehicle_display_pools.h"

#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_bike.h"
#include "game/vehicle/vehicle_car.h"
#include "game/vehicle/vehicle_traffic.h"

namespace {

// Set-up reports through the in-use bit instead of a return value, so the bit is tested before and
// after setUp. The first free slot is the sole candidate: if its set-up fails, later slots are not
// tried.
template <class Display, class SetUp>
Display* AcquireFromPool(Display* pool, uint32_t* count, SetUp setUp)
{
    for (uint32_t i = 0; i < VehicleDisplayPools::kPoolSize; ++i) {
        Display& display = pool[i];
        if (display.IsInUse())
            continue;
        setUp(display);
        if (!display.IsInUse()) {
            // A failed set-up leaves the display free: a car state without a display.
            display.Reset();
            return nullptr;
        }
        ++*count;
        return &display;
    }
    return nullptr;
}

} // namespace

VehicleDisplayPools::VehicleDisplayPools()
    : cars(std::make_unique<VehicleCar[]>(kPoolSize)), bikes(std::make_unique<VehicleBike[]>(kPoolSize)),
      traffic(std::make_unique<VehicleTraffic[]>(kPoolSize))
{
}

// Defined here because unique_ptr needs the complete display types to delete them. The explicit
// resets keep the order fixed even if the members are declared in another order.
VehicleDisplayPools::~VehicleDisplayPools()
{
    // Traffic, bikes, then cars.
    traffic.reset();
    bikes.reset();
    cars.reset();
}

void VehicleDisplayPools::InitialiseAll()
{
    for (uint32_t i = 0; i < kPoolSize; ++i) {
        cars[i].Initialise();
        bikes[i].Initialise();
        traffic[i].Initialise();
    }
}

VehicleCar* VehicleDisplayPools::AcquireCar(CarState* car, VehicleBankSlot* exterior, VehicleBankSlot* interior,
                                            VehicleBankSlot* rimA, VehicleBankSlot* rimB)
{
    return AcquireFromPool(cars.get(), &carCount, [&](VehicleCar& d) { d.Init(car, exterior, interior, rimA, rimB); });
}

VehicleBike* VehicleDisplayPools::AcquireBike(CarState* car, VehicleBankSlot* exterior, VehicleBankSlot* interior,
                                              VehicleBankSlot* rimA, VehicleBankSlot* rimB)
{
    return AcquireFromPool(bikes.get(), &bikeCount, [&](VehicleBike& d) { d.Init(car, exterior, interior, rimA, rimB); });
}

VehicleTraffic* VehicleDisplayPools::AcquireTraffic(CarState* car, VehicleBankSlot* exterior)
{
    return AcquireFromPool(traffic.get(), &trafficCount, [&](VehicleTraffic& d) { d.Init(car, exterior); });
}

VehicleBase* VehicleDisplayPools::Find(const CarState* car, int32_t* pool) const
{
    if (!car)
        return nullptr;
    // The in-use test comes first, so a carState pointer left behind in a free slot is not taken
    // for a match.
    for (uint32_t i = 0; i < kPoolSize; ++i)
        if (cars[i].IsInUse() && cars[i].carState == car) {
            if (pool)
                *pool = 0;
            return &cars[i];
        }
    for (uint32_t i = 0; i < kPoolSize; ++i)
        if (bikes[i].IsInUse() && bikes[i].carState == car) {
            if (pool)
                *pool = 1;
            return &bikes[i];
        }
    for (uint32_t i = 0; i < kPoolSize; ++i)
        if (traffic[i].IsInUse() && traffic[i].carState == car) {
            if (pool)
                *pool = 2;
            return &traffic[i];
        }
    return nullptr;
}

void VehicleDisplayPools::Release(VehicleBase* display, int32_t pool)
{
    if (!display)
        return;
    display->ReleaseDisplay();
    // The bit is cleared after ReleaseDisplay, and from then on AcquireFromPool may hand the slot
    // out again.
    display->displayFlags = uint8_t(display->displayFlags & ~VehicleBase::kDisplayInUse);
    // The caller's pool number must match the display's array: anything but 0 or 1 counts against
    // traffic, so a wrong number would lower the wrong counter.
    uint32_t* count = pool == 0 ? &carCount : pool == 1 ? &bikeCount : &trafficCount;
    // The counters are unsigned, so a decrement at 0 would wrap to 4294967295.
    if (*count > 0)
        --*count;
}

void VehicleDisplayPools::UpdateAll(float time, float delta)
{
    auto step = [&](VehicleBase& display, int32_t pool) {
        if (!display.IsInUse())
            return;
        display.Update(time, delta);
        if (display.IsDisplaySuppressed()) {
            // The pool takes the display back on its own: its car must forget it, or the car's
            // own release would look for a display that is no longer in any pool.
            CarState* car = display.carState;
            // The car is read before this call because ReleaseDisplay may null carState, as the
            // traffic display does when its bank set is ready.
            Release(&display, pool);
            if (car && car->display == &display)
                car->display = nullptr;
        }
    };
    for (uint32_t i = 0; i < kPoolSize; ++i)
        step(cars[i], 0);
    for (uint32_t i = 0; i < kPoolSize; ++i)
        step(bikes[i], 1);
    for (uint32_t i = 0; i < kPoolSize; ++i)
        step(traffic[i], 2);
}

void VehicleDisplayPools::DrawAll()
{
    auto draw = [](VehicleBase& display) {
        // The presence of a body render instance stands in for the in-use test here.
        if (display.FindDisplayRenderInstance(VehicleBase::kElementBody) && !display.IsDisplaySuppressed())
            display.SubmitFlares();
    };
    for (uint32_t i = 0; i < kPoolSize; ++i)
        draw(cars[i]);
    for (uint32_t i = 0; i < kPoolSize; ++i)
        draw(bikes[i]);
    for (uint32_t i = 0; i < kPoolSize; ++i)
        draw(traffic[i]);
}

void VehicleDisplayPools::ReleaseAll()
{
    for (uint32_t i = 0; i < kPoolSize; ++i) {
        for (VehicleBase* display : {static_cast<VehicleBase*>(&cars[i]), static_cast<VehicleBase*>(&bikes[i])}) {
            display->ReleaseDisplay();
            display->DetachLights();
            display->displayFlags = uint8_t(display->displayFlags & ~VehicleBase::kDisplayInUse);
        }
        // Traffic displays are only detached, so this loop clears no in-use bit for them and
        // trafficCount keeps its value below.
        traffic[i].DetachLights();
    }
    carCount = bikeCount = 0;
}

void VehicleDisplayPools::SetCinematicRendering(bool on)
{
    // Reaches only displays in use at the time of the call; one acquired later does not get the
    // setting from here.
    for (uint32_t i = 0; i < kPoolSize; ++i)
        for (VehicleBase* display : {static_cast<VehicleBase*>(&cars[i]), static_cast<VehicleBase*>(&bikes[i]),
                                     static_cast<VehicleBase*>(&traffic[i])})
            if (display->IsInUse())
                display->cinematicRendering = on;
}

void VehicleDisplayPools::EnableEmitters(bool enabled)
{
    auto set = [enabled](VehicleBase& display) {
        if (display.IsInUse())
            display.SetEmittersEnabled(enabled);
    };
    for (uint32_t i = 0; i < kPoolSize; ++i) {
        set(cars[i]);
        set(bikes[i]);
        set(traffic[i]);
    }
}
