// The wheel and exhaust effects of a vehicle.

#include "render/particles/vehicle_particle_effects.h"

#include "render/particles/gs_particles.h"
#include "world/gs_world_streaming.h"

#include <cmath>

// Turns one frame of a vehicle into running particle effects. For each wheel the update derives
// which effects should run from contact, surface, speed and spin, starts or stops the matching
// slots, and then places and colours the emitters still held. Surface effects also take scale,
// density and tilt from the speed curves here, whose negative last row is what ends the search.
// Exhaust smoke follows after the wheels and is skipped for traffic. A slot holds an emitter while
// its effect is wanted; a stopped one is let go and no longer moved from here.
const ParticleSpeedCurveRow kDustSpeedCurve[] = {
    {0, 1, 0.1f, -1.0471976f}, {60, 1, 0.5f, 0}, {80, 1, 1, 0}, {-1, 0, 0, 0}};
const ParticleSpeedCurveRow kGrassSpeedCurve[] = {
    {0, 1, 0.2f, -1.0471976f}, {80, 1, 0.5f, 0}, {120, 1, 1, 0}, {-1, 0, 0, 0}};
const ParticleSpeedCurveRow kGravelSpeedCurve[] = {
    {0, 1, 0.1f, -1.0471976f}, {80, 1, 0.4f, 0}, {120, 1, 1, 0}, {-1, 0, 0, 0}};

namespace {

// Type indices of the slot families (particle type table).
constexpr int32_t kVehicleBurnoutType = 0;
constexpr int32_t kVehicleSmokeType = 1;
constexpr int32_t kVehicleDustType = 2;
constexpr int32_t kVehicleExhaustType = 3;
constexpr int32_t kVehicleGrassType = 4;
constexpr int32_t kVehicleGravelType = 5;

// Rewrites the three axis rows on every call, which ApplySpeedCurve depends on: it tilts rows 1
// and 2 in place, and the tilt would add up from frame to frame otherwise.
void VehiclePlaceAtWheel(ParticleEmitter& emitter, const VehicleParticleFrame& car, const Vec4& wheel,
                         const Vec4& origin)
{
    emitter.world.row[0] = car.worldTransform.row[0];
    emitter.world.row[1] = car.worldTransform.row[1];
    emitter.world.row[2] = car.worldTransform.row[2];
    Vec4 p = wheel;
    p.w = 1.0f;
    // The interpolated matrix gives a position relative to the floating origin, so the origin is
    // added to get the world position. The lift of 0.2 is along world y, whatever the car's roll.
    Vec4 at = MatrixTransform(p, car.interpolatedTransform) + origin;
    at.y += 0.2f;
    at.w = 1.0f;
    emitter.world.row[3] = at;
}

} // namespace

// Interpolates between the rows around the speed, uses the first row below the table and holds the
// last one above it. Dust at 30 km/h lies halfway between 0 and 60: density 1, scale 0.3, tilt
// about -0.52 rad, or -30 degrees.
void ApplySpeedCurve(ParticleEmitter& emitter, float kmh, const ParticleSpeedCurveRow* curve)
{
    float density = curve[0].density, scale = curve[0].scale, tilt = curve[0].tilt;
    if (kmh >= curve[0].kmh) {
        int32_t i = 0;
        while (curve[i + 1].kmh >= 0.0f && curve[i + 1].kmh <= kmh)
            ++i;
        density = curve[i].density;
        scale = curve[i].scale;
        tilt = curve[i].tilt;
        if (curve[i + 1].kmh >= 0.0f) {
            const float t = (kmh - curve[i].kmh) / (curve[i + 1].kmh - curve[i].kmh);
            density += (curve[i + 1].density - density) * t;
            scale += (curve[i + 1].scale - scale) * t;
            tilt += (curve[i + 1].tilt - tilt) * t;
        }
    }
    emitter.scale = scale;
    emitter.density = density;
    if (std::fabs(tilt) > 1e-5f) {
        const float c = std::cos(tilt), s = std::sin(tilt);
        // Both rows are copied first because each new row is mixed from the two old ones.
        const Vec4 r1 = emitter.world.row[1], r2 = emitter.world.row[2];
        emitter.world.row[1] = r1 * c + r2 * s;
        emitter.world.row[2] = r1 * -s + r2 * c;
    }
}

void VehicleParticleEffects::Forget()
{
    for (ParticleEmitter*& slot : slots)
        slot = nullptr;
}

// Does nothing on an empty slot, so the update can call it every frame. The state is set before
// Stop runs, and clearing the slot lets the next start take a new emitter while the old one
// finishes.
void VehicleParticleEffects::StopSlot(int32_t slot, int32_t state)
{
    if (ParticleEmitter* emitter = slots[slot]) {
        emitter->state = state;
        emitter->Stop();
        slots[slot] = nullptr;
    }
}

// Keeps an emitter that is already running. If the service returns none, the slot stays null and
// the next frame tries again. The service must exist, which Update checks first.
void VehicleParticleEffects::StartSlot(int32_t slot, int32_t typeIndex)
{
    if (!slots[slot])
        slots[slot] = gpParticles->StartEffectByIndex(typeIndex, true);
}

void VehicleParticleEffects::StopAll(bool kill)
{
    if (!gpParticles)
        return;
    for (int32_t slot = 0; slot < kExhaust; ++slot)
        StopSlot(slot, kill ? ParticleEmitter::kStateFree : ParticleEmitter::kStateStopping);
    for (int32_t j = 0; j < kMaxExhausts; ++j)
        StopSlot(kExhaust + j, ParticleEmitter::kStateStopping);
}

void VehicleParticleEffects::Update(const VehicleParticleFrame* car, const Matrix44* exhausts, int32_t exhaustCount)
{
    if (!gpParticles || !car)
        return;
    if (!car->running) {
        StopAll(false);
        return;
    }
    const float kmh = car->speed * 3.6f;
    const int32_t n = car->wheelCount < VehicleParticleFrame::kMaxWheels ? car->wheelCount : VehicleParticleFrame::kMaxWheels;
    const bool traffic = car->traffic;
    const Vec4 origin = WorldOrigin();

    for (int32_t i = 0; i < n; ++i) {
        const VehicleParticleFrame::Wheel& wheel = car->wheels[i];
        // With four wheels this excludes 0 and 1, so effects come from 2 and 3; with two or three
        // wheels n / 4 is 0 and just the first is excluded. An excluded wheel still goes through
        // the loop below, which stops whatever its slots hold.
        const bool excluded = i == 0 || i == n / 4;
        const bool contact = wheel.contact;
        const bool smokeSurface = wheel.onRoad;
        bool dust = false, gravel = false, grass = false, burnout = false, smoke = false;
        if (!excluded) {
            // 10.8 km/h is 3 m/s; below that, a wheel spinning fast enough can still raise dust
            // while the car stands.
            if (contact && !smokeSurface && wheel.surfaceCategory != 0 &&
                (kmh > 10.8f || std::fabs(wheel.spinSpeed) * wheel.spinFactor > 3.0f)) {
                // Category 2 runs dust, gravel and grass together, category 1 just the first two.
                dust = gravel = wheel.surfaceCategory == 1 || wheel.surfaceCategory == 2;
                grass = wheel.surfaceCategory == 2;
            }
            // A smoke surface counts even without contact. This test and the one for dust exclude
            // each other, so a wheel never starts surface effects and tyre smoke in the same
            // frame.
            const bool smokeDecided = smokeSurface || (contact && wheel.surfaceCategory == 0);
            if (smokeDecided && !traffic) {
                if (wheel.spinIntensity >= 0.02f) {
                    burnout = true;
                } else {
                    // Smoke needs both halves to fail. Spin 8 with motion[1] 0.5 and motion[0] 4
                    // smokes, while motion[0] 3 makes the second half true and keeps the wheel
                    // calm.
                    const bool calm = (std::fabs(wheel.spinSpeed) <= 5.0f && std::fabs(wheel.motion[2]) <= 5.0f) ||
                                      (std::fabs(wheel.motion[1]) <= 0.7f && std::fabs(wheel.motion[0]) <= 3.5f);
                    smoke = !calm;
                }
            }
        }
        const struct {
            int32_t slot;
            int32_t type;
            // The slot is the family's base plus the wheel index, so dust of wheel 2 is slot 10.
            bool run;
        } effects[] = {{kBurnout + i, kVehicleBurnoutType, burnout}, {kSmoke + i, kVehicleSmokeType, smoke},
                       {kDust + i, kVehicleDustType, dust},          {kGravel + i, kVehicleGravelType, gravel},
                       {kGrass + i, kVehicleGrassType, grass}};
        for (const auto& effect : effects) {
            if (effect.run)
                StartSlot(effect.slot, effect.type);
            else
                StopSlot(effect.slot, ParticleEmitter::kStateStopping);
        }

        Vec4 colour = wheel.dustColour;
        // Testing x alone decides for the whole colour: a dark one is replaced by mid grey, not
        // brightened.
        if (colour.x < 0.5f)
            colour = Vec4{0.5f, 0.5f, 0.5f, 1.0f};
        const struct {
            int32_t slot;
            const ParticleSpeedCurveRow* curve;
        } surfaces[] = {{kDust + i, kDustSpeedCurve}, {kGrass + i, kGrassSpeedCurve}, {kGravel + i, kGravelSpeedCurve}};
        // Goes by the slots, not by the flags, so an emitter started above is placed in its first
        // frame. Placing must come before the curve, which tilts the rows just written.
        for (const auto& surface : surfaces) {
            if (ParticleEmitter* emitter = slots[surface.slot]) {
                VehiclePlaceAtWheel(*emitter, *car, wheel.mountPoint, origin);
                emitter->colour = colour;
                ApplySpeedCurve(*emitter, kmh, surface.curve);
            }
        }
        Vec4 smokeColour = colour;
        // Since colour.x is already at least 0.5 here, the smoke's x ends up between 0.5 and 0.75.
        if (smokeColour.x > 0.75f)
            smokeColour = Vec4{0.75f, 0.75f, 0.75f, 1.0f};
        for (int32_t slot : {kBurnout + i, kSmoke + i}) {
            if (ParticleEmitter* emitter = slots[slot]) {
                VehiclePlaceAtWheel(*emitter, *car, wheel.mountPoint, origin);
                emitter->colour = smokeColour;
            }
        }
    }

    if (traffic)
        return;
    if (car->engineSmoke) {
        // Without locators the count is 0 and no exhaust emitter is started or moved.
        const int32_t count = exhausts ? (exhaustCount < kMaxExhausts ? exhaustCount : kMaxExhausts) : 0;
        for (int32_t j = 0; j < count; ++j) {
            ParticleEmitter*& slot = slots[kExhaust + j];
            // An emitter whose type is gone or is no longer the exhaust type is given up and
            // replaced. StopSlot clears the same element that slot refers to, so the new emitter
            // can be stored through it.
            if (!slot || !slot->type || slot->type->index != kVehicleExhaustType) {
                StopSlot(kExhaust + j, ParticleEmitter::kStateStopping);
                slot = gpParticles->StartEffectByIndex(kVehicleExhaustType, true);
            }
            if (slot) {
                const Matrix44& locator = exhausts[j];
                slot->world.row[0] = locator.row[0];
                slot->world.row[1] = locator.row[1];
                slot->world.row[2] = locator.row[2];
                const Vec4 position = locator.row[3] + origin;
                // The w of the locator is kept, so adding the origin cannot alter it.
                slot->world.row[3] = Vec4{position.x, position.y, position.z, locator.row[3].w};
            }
        }
    } else {
        for (int32_t j = 0; j < kMaxExhausts; ++j)
            StopSlot(kExhaust + j, ParticleEmitter::kStateStopping);
    }
}
