#include "game/vehicle/gs_car_state.h"

#include "core/logger.h"

GSCarState::GSCarState()
{
    ASSERT(gpCarState == nullptr);
    for (uint32_t i = 0; i < kSlots; ++i)
        slots[i].slotIndex = int32_t(i);
    gpCarState = this;
}

GSCarState::~GSCarState()
{
    if (gpCarState == this)
        gpCarState = nullptr;
}

int32_t GSCarState::SlotOf(const CarState* car) const
{
    if (!car || car < &slots[0] || car >= &slots[kSlots])
        return -1;
    return int32_t(car - &slots[0]);
}

CarState* GSCarState::FindByPhysicsVehicle(const PhysicsVehicle* vehicle)
{
    for (uint32_t i = 0; i < kSlots; ++i)
        if (IsOccupied(i) && slots[i].physicsVehicle == vehicle)
            return &slots[i];
    return nullptr;
}

void GSCarState::AddEventListener(CarState* car, CarStateEventListener* listener, void* userData)
{
    const int32_t slot = SlotOf(car);
    if (slot < 0)
        return;
    for (ListenerEntry& entry : listeners[slot])
        if (!entry.listener) {
            entry.listener = listener;
            entry.userData = userData;
            return;
        }
}

void GSCarState::RemoveEventListener(CarState* car, CarStateEventListener* listener)
{
    if (!listener)
        return;
    const int32_t slot = SlotOf(car);
    if (slot >= 0)
        for (ListenerEntry& entry : listeners[slot])
            if (entry.listener == listener) {
                entry = ListenerEntry{};
                return;
            }
    LOG_WARN("Could not find callback %p in GSCarState!\n", static_cast<void*>(listener));
}
