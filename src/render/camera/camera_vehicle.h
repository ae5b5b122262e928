#pragma once
// The camera of the player's car views: chase views behind the car and views fixed to it
// (cockpit, hood, bumper). Each comes from one record of the camera database. It follows
// the car's physics body, smooths its own motion, widens its field of view with speed and
// keeps out of ceilings, walls and the ground.

#include "render/camera/camera.h"

#include <cstdint>

class CarState;
class PhysicsVehicle;

// One 12-byte mount spring of a fixed-mount view.
struct CameraMountSpring {
    int16_t position = 0; // x 1000
    int16_t velocity = 0; // x 1000
    int16_t inputGain = 0; // percent
    uint8_t lowerLimit = 0; // x 0.004
    uint8_t upperLimit = 0; // x 0.004
    uint8_t positionDamping = 0;
    uint8_t velocityDamping = 0;
    uint8_t inputClamp = 0; // x 0.04
    uint8_t stiffness = 0;  // x 0.4

    // Steps the spring by dt with its input; returns the new position.
    float Step(float dt, float input);
};

class CameraVehicle : public CameraGame {
public:
    // Vehicle flags.
    static constexpr uint32_t kFixedMount = 0x1;
    static constexpr uint32_t kHeadingLag = 0x2;
    static constexpr uint32_t kMountSprings = 0x4;
    static constexpr uint32_t kLean = 0x8;
    static constexpr uint32_t kSpeedFov = 0x10;
    static constexpr uint32_t kHeadLook = 0x20;
    static constexpr uint32_t kBodyShake = 0x40;
    static constexpr uint32_t kSpeedBlend = 0x80;
    static constexpr uint32_t kSpringVertical = 0x100;
    static constexpr uint32_t kSpringLongitudinal = 0x200;
    static constexpr uint32_t kSpringTargetHeight = 0x400;
    static constexpr uint32_t kSpringTilt = 0x800;
    static constexpr uint32_t kHeadLookYaw = 0x1000;
    static constexpr uint32_t kHeadLookPitch = 0x2000;
    static constexpr uint32_t kHeadLookPitchSwapped = 0x4000;
    static constexpr uint32_t kSwing = 0x8000;
    static constexpr uint32_t kRadialBlur = 0x10000;

    CameraVehicle();

    void Activate() override;
    void Deactivate() override;
    bool Update(float dt, bool selected, bool reset) override;
    // Called when a vehicle view is left, selected again or entered.
    void Reset();

    uint32_t vehFlags = 2;
    uint8_t spareByte = 0;
    uint8_t lookYawMax = 0;
    uint8_t lookPitchUp = 0;
    uint8_t lookPitchDown = 0;
    uint8_t lookSmoothing = 0;
    uint8_t fovDegrees = 68;
    uint8_t partnerView = 0;
    uint8_t spareByte2 = 0;
    float lookYaw = 0.0f;
    float lookPitch = 0.0f;
    // 1 eye distance along the forward axis, 2 eye height, 3 target distance, 4 target
    // height, 5 heading state, 6 heading follow rate, 7 lean factor.
    float chaseSlow[8] = {0, -5.1f, 1.7f, 5.0f, 2.0f, 0, 5.0f, 0.4f};
    float chaseFast[8] = {0, -5.1f, 1.7f, 5.0f, 2.0f, 0, 5.0f, 0.4f};
    Vec4 mountPosition;
    float mountTarget[3] = {};
    float mountSpare = 0.0f;
    float mountLateral = 0.0f;
    CameraMountSpring mountSprings[4];
    uint8_t fovSpeedLow = 50;
    uint8_t fovSpeedHigh = 150;
    uint8_t fovLow = 63;
    uint8_t fovHigh = 75;
    float shakeSpeedLow = 0.0f;
    float shakeSpeedHigh = 0.0f;
    float shakeRpmPercent = 0.0f;
    float shakeStartSpeed = 0.0f;
    float shakeAmplitudes[8] = {};
    Vec4 coastVelocity;
    float kick1Rate = 0, kick1Amplitude = 0, kick1Timer = 0;
    float kick2Rate = 0, kick2Amplitude = 0, kick2Timer = 0;
    float kick3Rate = 0, kick3Amplitude = 0, kick3Timer = 0;
    float skidThreshold = 0.0f;
    float skidAmplitude = 0.0f;
    float engineShakeRate = 0.0f;
    uint8_t swingLow = 0, swingHigh = 0, swingMax = 0, shakeFullSpeed = 0;
    uint8_t swingSpare[3] = {};
    uint8_t lockedLookAngle = 0;
    uint8_t blurSpeedLow = 0, blurSpeedHigh = 0, blurLow = 0, blurHigh = 0;
    float blurAngle = 0, blurShiftX = 0, blurFadeAngle = 0, blurPitchScale = 0, blurShiftY = 0, blurSpare = 0;
    float gHigh = 0, gEyeUp = 0, gEyeBack = 0, gTargetAhead = 0, gLow = 0, gFiltered = 0, gTargetUp = 0,
          gSmoothing = 0;

private:
    void PlaceChase(const Matrix44& car, float blend, float dt, Vec4* eye, Vec4* look, Vec4* upOut);
    void PlaceFixedMount(const Matrix44& car, float dt, Vec4* eye, Vec4* look, Vec4* upOut);
    float HeadingOfFollowedCar() const;
    void Swing(const Matrix44& car, Vec4* eye, Vec4* look) const;
    void ImpactShake(float dt, Vec4* eye, Vec4* look);
    void HeadLook(float dt, const Matrix44& car);
    void BodyShake(float dt, const Vec4& eye, Vec4* look);
    void SendRadialBlur(const Matrix44& car) const;
};

// The angle of v from the axis toward the side axis, over the whole circle (radians).
float SignedAngleBetween(const Vec4& axis, const Vec4& v, const Vec4& side);

// a + (b - a) t, kept between a and b.
float LerpClamp(float a, float b, float t);
// The terrain height under the point; heights at or below -9000 count as none (-100000).
float GroundHeightAt(const Vec4& point, Vec4* normal);
