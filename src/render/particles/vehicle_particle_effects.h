#pragma once
// The particle effects of one displayed vehicle: per wheel a burnout smoke, a tyre smoke, dust,
// gravel and grass, and one engine smoke per exhaust locator. Every frame the update decides
// from the vehicle's wheels, speed and engine which effects run, starts and stops them
// through the particle service and places every running emitter at its wheel or exhaust.

#include "core/matrix44.h"

#include <cstdint>

class ParticleEmitter;

// One frame of a vehicle as its effects read it; the vehicle fills it from its car state and
// its physics vehicle.
struct VehicleParticleFrame {
    static constexpr int32_t kMaxWheels = 4;

    struct Wheel {
        Vec4 mountPoint{0, 0, 0, 1}; // in the car frame
        bool contact = false;        // the wheel touches the ground
        bool onRoad = false;         // a smoke surface
        uint8_t surfaceCategory = 0; // 0 none, 1 dust and gravel, 2 dust, gravel and grass
        float spinSpeed = 0.0f;      // rad/s
        float spinFactor = 1.0f;
        float motion[3] = {};
        float spinIntensity = 0.0f; // of the physics wheel
        Vec4 dustColour{};
    };

    // False while the physics vehicle cannot make effects (none, no chassis, a replay mode
    // that does not play it, a second creation): every effect stops.
    bool running = false;
    bool traffic = false;
    bool engineSmoke = false; // the drive state selects the exhaust smoke
    float speed = 0.0f;       // m/s
    int32_t wheelCount = 0;   // at most kMaxWheels
    Matrix44 worldTransform;
    Matrix44 interpolatedTransform;
    Wheel wheels[kMaxWheels];
};

// A speed curve row: speed in km/h, density, scale, tilt angle (radians); a negative speed ends
// a table.
struct ParticleSpeedCurveRow {
    float kmh, density, scale, tilt;
};

extern const ParticleSpeedCurveRow kDustSpeedCurve[];
extern const ParticleSpeedCurveRow kGrassSpeedCurve[];
extern const ParticleSpeedCurveRow kGravelSpeedCurve[];

// Sets the emitter's scale and density from the curve at v km/h and tilts its world matrix
// about its own x axis.
void ApplySpeedCurve(ParticleEmitter& emitter, float kmh, const ParticleSpeedCurveRow* curve);

class VehicleParticleEffects {
public:
    static constexpr int32_t kSlots = 24;
    static constexpr int32_t kBurnout = 0, kSmoke = 4, kDust = 8, kGravel = 12, kGrass = 16, kExhaust = 20;
    static constexpr int32_t kMaxExhausts = 4;

    // Forgets every slot without touching the emitters.
    void Forget();
    // Wheel effects stop with state 0 when kill is set, else 2; exhausts always with 2.
    void StopAll(bool kill);
    // One frame of a vehicle with its frame record and up to four exhaust locators (matrices
    // whose last row is the exhaust position); null: no vehicle, nothing changes.
    void Update(const VehicleParticleFrame* car, const Matrix44* exhausts, int32_t exhaustCount);

    ParticleEmitter* GetSlot(int32_t slot) const { return slots[slot]; }

private:
    void StopSlot(int32_t slot, int32_t state);
    void StartSlot(int32_t slot, int32_t typeIndex);

    ParticleEmitter* slots[kSlots] = {};
};
