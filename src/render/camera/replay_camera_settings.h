#pragma once
// Values of the replay road camera: shot timing, field of view and depth of field of its
// views, springs and the helicopter view.

struct ReplayCameraSettings {
    float swapTime[2] = {};
    float swapLength = 0.0f;
    float heights[3] = {};
    float width = 0.0f;
    float speedRatio = 0.0f;
    float fovNormal[2] = {};
    float fovZoom[4] = {};
    float fovLarge[2] = {};
    float fovCar = 0.0f;
    float dofCamNormal[2] = {};
    float dofCamZoom[2] = {};
    float dofCamLarge[2] = {};
    float dofCamFixed[2] = {};
    float springTimeScale = 0.0f;
    float helicoSpeeds[5] = {}; // m/s
    float helicoHeight = 0.0f;
    float helicoFov = 0.0f;
    float carWheelOffset[4] = {};
    float carOffsetPos[4] = {};
    float carOffsetTarget[4] = {};
    float springMinPos[3] = {};
    float springMaxPos[3] = {};
    float springRate[3] = {};
    float springDamping[3] = {};
    float springForceScale[3] = {};
    float springForceDeadZone[3] = {};
    float springForceClamping[3] = {};
    float helicoAim[4] = {};
};
inline ReplayCameraSettings gReplayCameraSettings;
