#pragma once
// The rules of the car-state pool's per-frame read-back that stand on their own: the
// player's filtered speeds, a wheel's ground and surface bits, the brake light and the map's
// availability while the autopilot drives.

#include <cstdint>

// The minimum of the last N samples: each new sample answers the minimum of the stored
// samples before it is stored itself (all stored samples start at 0).
template <uint32_t N>
class SpeedMinWindow {
public:
    float Push(float sample)
    {
        float m = samples[0];
        for (uint32_t i = 1; i < N; ++i)
            m = samples[i] < m ? samples[i] : m;
        samples[next] = sample;
        next = (next + 1) % N;
        return m;
    }
    void Reset() { *this = SpeedMinWindow{}; }

private:
    float samples[N] = {};
    uint32_t next = 0;
};

// No height below the wheel: the height map answers this (or nothing answers at all).
constexpr float kNoGroundHeight = -100000.0f;
// The wheel's ground bits (3: more than 1 above the ground height h, 4: more than 1 below it
// or no height) in the flags, which keep their other bits; the height above the ground.
uint8_t WheelGroundBits(uint8_t flags, float contactHeight, float groundHeight, float& heightAboveGround);
// Surface types 1, 2, 3 and 7 are roads (every surface is, while the vehicle view switch is on).
bool IsRoadSurface(int32_t surfaceType, bool vehicleVis);
// The wheel's surface kind: its material when it has one (47 none), else from the surface type.
int32_t WheelSurfaceKind(int32_t materialIndex, int32_t surfaceType, bool vehicleVis);
// The brake light: the processed brake above 0.1, with a manual gearbox, or an automatic one
// reversing by itself while the vehicle takes the player's pedals.
bool IsBrakeLightOn(float brake, bool automatic, int32_t autoReverseState, uint8_t inputMode);
// The value to write into "/:IsMapAvailable" (0 while the autopilot drives, 1 otherwise), or -1
// when it already says so.
int32_t MapAvailabilityWrite(int32_t current, bool autopilot);
