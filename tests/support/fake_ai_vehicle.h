#pragma once
// An AI vehicle for the navigation tests: simple turning and braking limits (lateral grip of
// 8 m/s2, braking at 8 m/s2) and settable car-state flags.

#include "ai/ai_veh_controller.h"
#include "ai/ai_vehicle.h"

#include <cmath>

namespace testsupport {

class FakeAiVehicle : public AiVehicle {
public:
    FakeAiVehicle()
    {
        topSpeed = 40.0f;
        controller = &route;
    }

    float GetTurningSpeed(float radius) const override { return radius < 0.0f ? -1.0f : std::sqrt(8.0f * radius); }
    float GetBrakingDistance(float from, float to, float) const override
    {
        return from < to ? -1.0f : (from * from - to * to) / 16.0f;
    }
    bool CarStateFlag() const override { return flagA; }
    bool CarStateSecondFlag() const override { return flagB; }

    // Puts the vehicle at a place facing along a direction (x, z).
    void Place(const AiVec4& p, float dx, float dz)
    {
        const float l = std::sqrt(dx * dx + dz * dz);
        dx /= l;
        dz /= l;
        matrix.row[0] = AiDirection(dz, 0.0f, -dx);
        matrix.row[1] = AiDirection(0.0f, 1.0f, 0.0f);
        matrix.row[2] = AiDirection(dx, 0.0f, dz);
        matrix.row[3] = AiPoint(p.x, p.y, p.z);
    }

    AiVehController route;
    bool flagA = false;
    bool flagB = false;
};

} // namespace testsupport
