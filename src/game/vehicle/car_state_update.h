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

struct Matrix44;
struct Vec4;

// How the display node of a body attached to a vehicle follows it, from the body's link counts
// (plain links, breakable ones, and the breakable ones already broken).
enum class AttachedNodePose : uint8_t {
    Free,     // its own (interpolated) world pose: nothing breakable holds it, or it tore off
    Relative, // its pose relative to the chassis body, carried onto the chassis node
    Kept,     // still held by its breakable links: the node keeps its authored matrix
};
AttachedNodePose ChooseAttachedNodePose(uint32_t plain, uint32_t breakable, uint32_t broken);
// The chassis node's local matrix: the chassis body's pose C, taken out of the vehicle's body
// display matrix V (a rigid transform) and carried onto the drawn body transform T.
Matrix44 AttachedChassisNodeMatrix(const Matrix44& chassis, const Matrix44& bodyDisplay, const Matrix44& drawn);
// A body's node relative to the chassis: its absolute pose less the origin, into the chassis
// body's frame, then onto the chassis node's matrix.
Matrix44 AttachedRelativeNodeMatrix(const Matrix44& body, const Vec4& origin, const Matrix44& chassis,
                                    const Matrix44& chassisNode);
