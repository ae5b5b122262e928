#pragma once
// The behaviour of an AI vehicle: what the car is doing (traffic, race, police, bot, passive)
// and when it goes. The top of the vehicle's four driving objects, updated first each frame.

#include <cstdint>

class AiVehicle;
class CarState;
class DebugDrawList;
struct AiDebugLines;
struct AiGameEvent;
struct BlameEvent;

class AiVehBehaviour {
public:
    virtual ~AiVehBehaviour() = default;
    // Binds the vehicle and starts.
    virtual void Attach(AiVehicle& vehicle) { owner = &vehicle; }
    virtual void Reset(bool) {}
    // The frame's decision (dt in seconds, now the game time).
    virtual void Update(float, float) {}
    virtual void Detach() {}
    virtual void DrawDebug(DebugDrawList&) {}
    virtual void PrintDebug(AiDebugLines&) {}
    // A car-to-car contact of the car this vehicle drives, or of a car that touched it: the
    // same three arguments reach both cars' behaviours.
    virtual void OnCollision(CarState&, CarState&, const BlameEvent&) {}
    virtual void OnGameEvent(const AiGameEvent&) {}

    AiVehicle* owner = nullptr;
};
