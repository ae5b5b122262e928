#pragma once
// The navigation of a car under cinematic control: no road logic; it steers towards an aim
// point at the aim speed, speeds up (up to half as fast again) while the car is off its
// anchor past the anchor's side, and holds the car while the hold marker is negative or the
// speed is 0. The cinematic sets the four values; they are in the car transform's world frame.

#include "ai/ai_veh_navigation.h"

class AiVehNavCinematic : public AiVehNavigation {
public:
    void Attach(AiVehicle& vehicle) override
    {
        owner = &vehicle;
        Reset(false);
    }
    void Reset(bool full) override;
    // The vehicle is halted while the hold marker is negative.
    void Update(float dt, float now) override;
    bool GetDriveTarget(AiVec4& direction, float& speed) override;
    void GetGroundHeight(float& height, float& bank) override;

    void SetAnchor(const AiVec4& point) { anchor = point; }
    void SetAimPoint(const AiVec4& point) { aimPoint = point; }
    void SetAimSpeed(float metresPerSecond) { aimSpeed = metresPerSecond; }
    void SetHoldMarker(float marker) { holdMarker = marker; }

    AiVec4 anchor{0.0f, 0.0f, 0.0f, 1.0f};
    AiVec4 aimPoint{0.0f, 0.0f, 1.0f, 1.0f};
    float aimSpeed = 0.0f;
    float holdMarker = -1.0f;
};
