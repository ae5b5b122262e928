#pragma once
// What the physics service asks about the car that owns a vehicle: the car-state service fills
// the first table, the AI service the second, each while it is installed; each field says what
// the physics does while it is unset.

#include <cstdint>

class PhysicsVehicle;

struct VehicleOwnerHooks {
    // The wheel counter of the car that owns `vehicle`; false when no car owns it. Unset: false.
    bool (*ownerWheelCounter)(const PhysicsVehicle* vehicle, int32_t* counter) = nullptr;
    // Whether the car of `vehicle` drives in a replay: a car owns it, not parked, not an AI car
    // whose vehicle has stopped. Unset: no car drives.
    bool (*drivesInReplay)(const PhysicsVehicle* vehicle) = nullptr;
};

struct VehicleAiHooks {
    // Takes the cars that keep `vehicle` off the AI's road lists; unset: nothing to take off.
    void (*forgetOnRoads)(const PhysicsVehicle* vehicle) = nullptr;
    // Whether the owner's AI vehicle is of the kind that takes no crash damage; unset: no.
    bool (*sparedCrashDamage)(const PhysicsVehicle* vehicle) = nullptr;
};

extern VehicleOwnerHooks gVehicleOwnerHooks;
extern VehicleAiHooks gVehicleAiHooks;
