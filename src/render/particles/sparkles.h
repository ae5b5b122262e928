#pragma once
// The built-in particle type "SPARKLES": sparks thrown from a moving contact (metal scraping
// the road), simulated by code rather than a particle-system image. Each emitter keeps 400
// sparks that fly back from the contact, fall, bounce on the ground plane and fade; they are
// drawn as ribbons bent through each spark's last three positions into "PrtSparkle".

#include "core/vec4.h"

#include <cstdint>

class ParticleEmitter;
class ParticleType;

struct Spark {
    Vec4 position;
    Vec4 previous;
    Vec4 beforeLast;
    Vec4 velocity;
    Vec4 plane; // ground plane copied at birth
    float initialLife = 0.0f;
    float life = -1.0f; // remaining; negative = dead
    float previousLife = 0.0f;
    float width = 0.0f;
};
static_assert(sizeof(Spark) == 96, "a spark is 96 bytes");

struct SparkleEmitterState {
    static constexpr uint32_t kSparks = 400;

    Spark sparks[kSparks];
    int32_t liveCount = 0;
    float emissionTimer = 0.0f;
    Vec4 groundPlane;
    uint8_t groundOn = 0;
    float restitution = 0.0f;
    float drag = 0.0f;
    Vec4 sourceVelocity; // written by the user every frame; sparks fly against it
};

constexpr uint32_t kSparkleEmitterCharge = 9600;
constexpr uint32_t kMaxSparkleEmitters = 12;

// Count factor, speed factor and offset of the speed table at a speed in km/h.
struct SparkleSpeedRow {
    float kmh, count, speed, offset;
};
SparkleSpeedRow LookUpSparkleSpeed(float kmh);

void SetupSparkles(ParticleType& type, uint32_t& budgetCharged);
void ResetSparkleEmitter(ParticleEmitter& emitter, bool reset);
// The type's frame: every running emitter simulated with the step and drawn.
void UpdateSparkles(ParticleType& type, float step);
// One emitter's step; answers the emission timer.
float SimulateSparkleEmitter(ParticleEmitter& emitter, float dt);
void DrawSparkleEmitter(ParticleType& type, ParticleEmitter& emitter);

// The plane through a ground height and normal below the contact point: the probe point is
// the contact raised by 0.2, the plane lies 0.035 x scale above the ground, relative to the
// floating origin. Without ground the emitter's ground is switched off.
void SetSparkleGroundPlane(SparkleEmitterState& state, const Vec4& contact, bool hasGround, float height,
                           const Vec4& normal, float scale, const Vec4& origin);
// Asks the ground below the contact (physics, then the height map) and sets the plane.
void UpdateSparkleGroundPlane(SparkleEmitterState& state, const Vec4& contact, float scale, const Vec4& origin);
// A spark that crossed its plane from above this step bounces off it and is put onto it.
void BounceSpark(Spark& spark, float restitution);
// The grey of a spark at the fraction f = 1 - remaining life / 2.2 of its glow.
uint8_t SparkGrey(float f);
