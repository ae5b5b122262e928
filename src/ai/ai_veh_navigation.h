#pragma once
// The navigation of an AI vehicle: where exactly to go on the plan's next span, kept ready as
// a drive target (a direction in world axes and a target speed) for the locomotion.

#include "ai/ai_math.h"

#include <cstdint>

class AiVehicle;
class DebugDrawList;
struct AiDebugLines;

class AiVehNavigation {
public:
    virtual ~AiVehNavigation() = default;
    virtual void Attach(AiVehicle& vehicle) { owner = &vehicle; }
    virtual void Reset(bool) {}
    virtual void Update(float, float) {}
    virtual void Detach() {}
    virtual void DrawDebug(DebugDrawList&) {}
    virtual void PrintDebug(AiDebugLines&) {}
    // The direction to head along now (its horizontal part steers) and the target speed in
    // m/s; false when the navigation has no target.
    virtual bool GetDriveTarget(AiVec4&, float& speed)
    {
        speed = 0.0f;
        return false;
    }
    // The ground height under the car and the sideways slope there, for a car placed without
    // physics.
    virtual void GetGroundHeight(float& height, float& bank)
    {
        height = 0.0f;
        bank = 0.0f;
    }

    AiVehicle* owner = nullptr;
};
