#pragma once
// A race's ordered checkpoints as road positions, numbered from 1: what the race-path
// controller plans through, and where it writes back each leg's ends. The mission mode and
// the debug race provide one each and set it as the AI service's current race.

#include "ai/ai_road_pos.h"

#include <cstdint>

class AiRaceDescriptor {
public:
    virtual ~AiRaceDescriptor() = default;
    // Checkpoints 1 to this count are read; 0 or less means no race route.
    virtual int32_t GetCheckpointCount() = 0;
    // The checkpoint's road position; false (out untouched or without road) when there is none.
    virtual bool GetCheckpoint(int32_t index, AiRoadPos& out) = 0;
    // Replaces the checkpoint's road position.
    virtual void SetCheckpoint(int32_t index, const AiRoadPos& position) = 0;
};

class CarState;
struct CarSpawnParams;
struct Matrix44;
struct VehicleResources;

// What the race session and the debug race do with cars: resources records of the car-state
// service with their bank loads, cars built from them and released, and the teleport of a
// car's physics vehicle (under the physics lock). The game's answers go to the car-state
// service; a test puts its own in their place.
class AiRaceCars {
public:
    virtual ~AiRaceCars() = default;
    // A free record, null when none is.
    virtual VehicleResources* AllocResources();
    // Starts loading the car's banks into the record; false when loading cannot start.
    virtual bool Load(VehicleResources* resources, uint32_t carId, int32_t rimIndex, int32_t storedValue,
                      int32_t optionFlags, uint64_t storedPack, bool async, bool withInterior);
    virtual bool IsLoaded(VehicleResources* resources);
    virtual void Unload(VehicleResources* resources);
    virtual void FreeResources(VehicleResources* resources);
    // An AI car (spawn type 3) in any free slot, null on failure.
    virtual CarState* Instantiate(VehicleResources* resources, const CarSpawnParams& params);
    // Now, with its record given back.
    virtual void Release(CarState* car);
    // Torn down, its record kept.
    virtual void Uninstantiate(CarState* car);
    virtual void Teleport(CarState* car, const Matrix44& transform, bool snapToGround);
    // Whether the car's physics vehicle has its body.
    virtual bool HasBody(CarState* car);
};
AiRaceCars& GetAiRaceCars();
// Null puts the game's answers back.
void SetAiRaceCars(AiRaceCars* cars);
