// One time step of a particle-system image: emission, the working set of live particles,
// group acceleration and force nodes, integration, ageing, the bounding sphere and the links.

#include "render/particles/prt_view.h"

#include <cmath>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace prt {

namespace {

// The working set of one group update (shared by every emitter: groups update one at a time).
struct PrtWorkingSet {
    // Row i of these arrays describes one member: image offsets of its particle record, position
    // and velocity record, and its position as the current force node sees it. UpdateGroup fills
    // the three offsets together, and ApplyForceNode rewrites nodeSpace for the nodes that need
    // it.
    uint32_t particle[kMaxGroupParticles];
    uint32_t position[kMaxGroupParticles];
    uint32_t velocity[kMaxGroupParticles];
    Vec4 nodeSpace[kMaxGroupParticles];
    uint32_t count = 0;
};
PrtWorkingSet gPrtWorkingSet;

// A bounding sphere grown one particle at a time. A radius of -1 means empty, and UpdateGroup
// stores it unchanged, so a group in which no particle was merged ends the step with radius -1.
struct PrtSphere {
    Vec4 centre;
    float radius = -1.0f;

    // Grows the sphere just enough to enclose both itself and the ball (p, r). The result depends
    // on the order of the calls, so particles have to be merged in index order to reproduce the
    // same sphere.
    void Merge(const Vec4& p, float r)
    {
        if (radius == -1.0f) {
            centre = p;
            radius = r;
            return;
        }
        Vec4 u = p - centre;
        // Clearing w here keeps the w of the first merged particle in the centre: the centre is
        // later shifted by a multiple of u.
        u.w = 0;
        const float squared = Dot3(u, u);
        // Most particles lie inside: d + r <= R needs no root when R >= r.
        const float room = radius - r;
        // The sign test is needed because squaring loses it: with R = 1, r = 3 and d = 1, room is
        // -2 and 1 <= 4 would wrongly count the larger ball as inside.
        if (room >= 0.0f && squared <= room * room)
            return;
        float d = std::sqrt(squared);
        // Centres this close give no usable direction, and dividing by d could blow up. With u and
        // d at zero the centre stays put and the radius can still grow to r.
        if (d <= 1e-6f) {
            u = Vec4{};
            d = 0;
        } else {
            u = u * (1.0f / d);
        }
        if (d + r > radius) {
            // Works along the line through both centres, measured from the old one: the sphere
            // covers -R to R, the particle d - r to d + r. With R = 1, d = 3, r = 1 the union runs
            // from -1 to 4, so the radius becomes 2.5 and the centre moves by 1.5. Taking the
            // minimum also covers a particle that swallows the sphere: R = 1, d = 1, r = 3 gives
            // -2 to 4, which is the particle itself.
            const float lo = std::fmin(-radius, d - r);
            const float newRadius = (d + r - lo) * 0.5f;
            centre = centre + u * ((d + r + lo) * 0.5f);
            radius = newRadius;
        }
    }

#if defined(__SSE2__)
    // Whether Merge would leave a sphere (its centre, its radius, NaN while it is empty) as it
    // is because the particle (x, y and z of p) lies inside, by the same operations; false
    // sends the particle through Merge.
    static bool Holds(__m128 centre, float radius, __m128 p, float r)
    {
        // With a NaN radius room is NaN too, and the negated comparison below answers false for it
        // just as it does for a negative room.
        const float room = radius - r;
        if (!(room >= 0.0f))
            return false;
        const __m128 u = _mm_sub_ps(p, centre);
        const __m128 squares = _mm_mul_ps(u, u);
        // (x x + y y) + z z, the order of Dot3.
        const __m128 xy = _mm_add_ss(squares, _mm_shuffle_ps(squares, squares, _MM_SHUFFLE(1, 1, 1, 1)));
        // The movehl brings z down to the lowest lane. The w lane is squared but not added, so
        // whatever w holds has no effect. Float addition is not associative, so another order
        // could disagree with Merge at the boundary.
        const float squared = _mm_cvtss_f32(_mm_add_ss(xy, _mm_movehl_ps(squares, squares)));
        return squared <= room * room;
    }
#endif
};

#if defined(__SSE2__)
// Out of the particle loop: a particle that grows the sphere (a few in a group).
[[gnu::noinline]] void PrtMergeIntoSphere(PrtSphere& sphere, __m128 p, float r)
{
    // Merge changes the sphere in memory, so a caller that holds the centre and radius in
    // registers has to load them again afterwards.
    Vec4 at;
    _mm_storeu_ps(&at.x, p);
    sphere.Merge(at, r);
}
#endif

// A force node without curves, for the pass that visits each particle once.
struct PrtForceStep {
    // A node's values, copied out of the image once per update. The flags say which of the three
    // terms apply; the vectors are filled in regardless of them.
    Vec4 acceleration, wind, axis;
    float coefficient = 0.0f;
    bool accelerates = false, drags = false, whirls = false;
};
// A group with more enabled force nodes than this falls back to the working-set passes. The limit
// is tested before a node's terms are looked at, so a ninth node that applies no term still causes
// the fallback.
constexpr int32_t kPrtForceSteps = 8;

// A force node's change of one particle's force (its velocity v, its own drag); the
// operations of ApplyForceNode, on values kept in registers.
inline void PrtApplyForce(const PrtForceStep& f, float& fx, float& fy, float& fz, float vx, float vy, float vz,
                          float particleDrag)
{
    // The order acceleration, drag, vortex must match ApplyForceNode, since a different order of
    // additions rounds differently. The velocity comes in by value and stays as it was at the
    // start of the step for all three terms.
    if (f.accelerates) {
        fx += f.acceleration.x, fy += f.acceleration.y, fz += f.acceleration.z;
    }
    if (f.drags) {
        // Drag pulls the velocity towards the wind, not towards rest: coefficient 0.5, particle
        // drag 0.5, vx = 3 and wind 1 give k = -1 and a force of -2.
        const float k = -(f.coefficient + particleDrag);
        fx += k * (vx - f.wind.x);
        fy += k * (vy - f.wind.y);
        fz += k * (vz - f.wind.z);
    }
    if (f.whirls) {
        // This is the cross product of velocity and axis, a force at right angles to both. For v =
        // (1, 0, 0) and axis (0, 0, 1) it adds (0, -1, 0).
        fx += vy * f.axis.z - vz * f.axis.y;
        fy += vz * f.axis.x - vx * f.axis.z;
        fz += vx * f.axis.y - vy * f.axis.x;
    }
}

#if defined(__SSE2__)
// PrtForceStep with its vectors in registers' form.
struct PrtForceStep4 {
    // The axis is kept in the two rotated orders that the cross product multiplies by, so only the
    // velocity has to be shuffled per particle.
    __m128 acceleration, wind, axisZXY, axisYZX;
    float coefficient;
    bool accelerates, drags, whirls;
};

// PrtApplyForce on x, y and z at once: every lane takes the scalar operations in their order.
inline __m128 PrtApplyForce4(const PrtForceStep4& f, __m128 force, __m128 v, float particleDrag)
{
    if (f.accelerates)
        force = _mm_add_ps(force, f.acceleration);
    if (f.drags) {
        const __m128 k = _mm_set1_ps(-(f.coefficient + particleDrag));
        force = _mm_add_ps(force, _mm_mul_ps(k, _mm_sub_ps(v, f.wind)));
    }
    if (f.whirls) {
        // x: vy az - vz ay, y: vz ax - vx az, z: vx ay - vy ax.
        const __m128 vYZX = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 0, 2, 1));
        const __m128 vZXY = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 1, 0, 2));
        force = _mm_add_ps(force, _mm_sub_ps(_mm_mul_ps(vYZX, f.axisZXY), _mm_mul_ps(vZXY, f.axisYZX)));
    }
    // The w lane carries whatever the inputs had there; the callers mask it to zero before
    // storing.
    return force;
}

inline __m128 PrtLoad4(const Vec4& v)
{
    return _mm_setr_ps(v.x, v.y, v.z, v.w);
}

// What follows the constant part of a group's forces: nothing, one drag term alone (a wind
// or air resistance), or any steps.
constexpr int kPrtConstantForce = 0;
constexpr int kPrtSingleDrag = 1;
constexpr int kPrtForceSteps4 = 2;

// The forces of the one visit as a particle takes them: the sum of the terms before the
// first one that depends on the particle (the group acceleration, then the leading nodes'
// accelerations), added once in the order every particle would add them, and the steps after.
struct PrtForceProgram {
    // The sum of the accelerations that are the same for the whole group. It is the starting value
    // of the force, not an addition at the end, which keeps the order of the additions.
    __m128 constant;
    // Only the first restCount entries are filled; the others stay uninitialised and must not be
    // read.
    PrtForceStep4 rest[kPrtForceSteps];
    int32_t restCount = 0;
    int kind = kPrtConstantForce;

    // kKind has to equal the program's kind: the single-drag form reads rest[0] without looking at
    // restCount, and the constant form ignores the steps altogether.
    template <int kKind>
    __m128 Force(__m128 v, const uint8_t* record) const
    {
        if constexpr (kKind == kPrtConstantForce) {
            (void)v, (void)record;
            return constant;
        } else {
            float particleDrag;
            std::memcpy(&particleDrag, record + kPDrag, 4);
            if constexpr (kKind == kPrtSingleDrag) {
                // The drag branch of PrtApplyForce4 with its tests and the loop removed; the
                // arithmetic has to stay identical to it.
                const __m128 k = _mm_set1_ps(-(rest[0].coefficient + particleDrag));
                return _mm_add_ps(constant, _mm_mul_ps(k, _mm_sub_ps(v, rest[0].wind)));
            } else {
                __m128 force = constant;
                for (int32_t k = 0; k < restCount; ++k)
                    force = PrtApplyForce4(rest[k], force, v, particleDrag);
                return force;
            }
        }
    }
};

PrtForceProgram PrtCompileForces(bool groupAcceleration, __m128 groupA, const PrtForceStep4* steps, int32_t count)
{
    // Example: nodes "accelerate A", "accelerate B and drag", "accelerate C" become the constant
    // group + A + B, followed by two steps, the drag of the second node and the acceleration C.
    // Two steps make the kind kPrtForceSteps4.
    PrtForceProgram program;
    __m128 constant = _mm_setzero_ps();
    if (groupAcceleration)
        constant = _mm_add_ps(constant, groupA);
    // True until a term that depends on the particle turns up. An acceleration after that point
    // could not be moved into the constant without changing the order of the sum, and with it the
    // rounding.
    bool leading = true;
    for (int32_t k = 0; k < count; ++k) {
        PrtForceStep4 s = steps[k];
        if (leading) {
            if (s.accelerates)
                constant = _mm_add_ps(constant, s.acceleration);
            if (!s.drags && !s.whirls)
                continue;
            // The acceleration is already in the constant, so the copy must not add it a second
            // time. Folding it in is allowed because a node applies its acceleration ahead of its
            // own drag and vortex.
            s.accelerates = false;
            leading = false;
        }
        program.rest[program.restCount++] = s;
    }
    program.constant = constant;
    // With no steps left this refers to an uninitialised entry, so restCount has to be tested
    // before any of its fields.
    const PrtForceStep4& first = program.rest[0];
    if (program.restCount == 0)
        program.kind = kPrtConstantForce;
    else if (program.restCount == 1 && !first.accelerates && first.drags && !first.whirls)
        program.kind = kPrtSingleDrag;
    else
        program.kind = kPrtForceSteps4;
    return program;
}

// The first four bytes of a particle record hold its slot (byte 0) and its life (byte 3).
constexpr uint32_t kPrtSlotLifeMask = 0xFF0000FFu;
// On the little-endian machines that have SSE2 byte 0 is the low byte and byte 3 the high one, so
// one masked compare tests slot and life together. The mask drops the two bytes between them.
constexpr uint32_t kPrtUsedAndAlive = uint32_t(kSlotUsed) | uint32_t(kLifeAlive) << 24;
#endif

// The step's move of a member: the position with the velocity of the start of the step, then
// the velocity with the force.
inline void PrtIntegrate(float step, const uint8_t* record, float* r, float* position)
{
    // r is a whole velocity record: the force in r[0..3], the velocity in r[4..7]. With step 0.1,
    // time scale 2 and velocity 3 a position moves by 0.6; with inverse mass 0.5 and force 4 the
    // velocity gains 0.2. The time scale does not touch the velocity, nor the inverse mass the
    // position.
    float timeScale, inverseMass;
    std::memcpy(&timeScale, record + kPTimeScale, 4);
    std::memcpy(&inverseMass, record + kPInverseMass, 4);
    const float dt = step * timeScale;
    const float dv = step * inverseMass;
    position[0] += dt * r[4];
    position[1] += dt * r[5];
    position[2] += dt * r[6];
    position[3] = 0.0f;
    r[4] += dv * r[0];
    r[5] += dv * r[1];
    r[6] += dv * r[2];
    r[7] = 0.0f;
}

Vec4 PrtNormalised(const Vec4& v)
{
    const float length = std::sqrt(Dot3(v, v));
    return Vec4{v.x / length, v.y / length, v.z / length, 0.0f};
}

// The curve value for an input (samples s[0..15]).
float PrtCurveValue(const float* s, float x, float divisor, bool ageInput, bool byteTarget)
{
    // Sixteen samples make fifteen intervals. An age of 1 is cut to 0.99 unless a byte is written,
    // giving 14.85: interval 14 at 0.85, just short of the last sample. For a byte target the cap
    // is 1, which reaches s[15].
    if (ageInput) {
        const float cap = byteTarget ? 1.0f : 0.99f;
        if (x > cap)
            x = cap;
        // Written as a negation so that NaN, for example from an age and a lifetime that are both
        // 0, returns the first sample instead of reaching the conversion to an integer.
        if (!(x >= 0.0f))
            return s[0];
        int32_t i = PrtTruncate(15.0f * x);
        float f = 15.0f * x - float(i);
        // An input of exactly 1 lands on sample 15, and s[i + 1] would then read past the end.
        // Interval 14 at its far end gives the same value.
        if (i >= 15) {
            i = 14;
            f = 1.0f;
        }
        return s[i] + (s[i + 1] - s[i]) * f;
    }
    // A negative or NaN input keeps these values and so reads the curve at its first sample.
    int32_t i = 0;
    float f = 0.0f;
    if (x >= 0.0f) {
        if (x > 1.0f)
            x = 0.99f;
        i = PrtTruncate(15.0f * x);
        f = 15.0f * x - float(i);
        if (i >= 15) {
            i = 14;
            f = 1.0f;
        }
    }
    // The divisor scales the step away from s[i], not s[i] itself: samples 2 and 6 with f = 0.5
    // and divisor 2 give 3. The age branch above does not use it.
    return s[i] + (s[i + 1] - s[i]) * f / divisor;
}

} // namespace

void PrtView::Simulate(float step)
{
    // An offset of 0 stands for a missing table here and in the other lists of the image.
    const uint32_t groups = HeaderU32(kHGroups);
    for (int32_t i = 0; groups && i < CountA(kHGroups); ++i) {
        const uint32_t g = groups + uint32_t(i) * kGroupSize;
        if (!U8(g + kGPresent) || !U8(g + kGEnabled))
            continue;
        // A negative step asks for the fixed step kept in the header. The group's own factor then
        // scales either one: a step of 0.02 with factor 0.5 updates the group by 0.01.
        const float base = step < 0.0f ? F32(kHeaderStart + kHFixedStep) : step;
        UpdateGroup(g, base * F32(g + kGTimeFactor));
    }
}

void PrtView::UpdateGroup(uint32_t g, float step)
{
    // Kept in the image because LinkTiming reads the step from here to advance its timers, after
    // everything else in this update.
    SetF32(g + kGStep, step);
    SetU32(g + kGCleared, 0);
    SetU32(g + kGCurrentNode, 0);
    const uint32_t n = GroupParticles(g);
    const float density = F32(kHeaderStart + kHDensity);
    const float speed = F32(kHeaderStart + kHSpeed);
    const float scale = F32(kHeaderStart + kHScale);

    // Emission.
    const uint32_t emitters = U32(g + kGEmitterList + 8);
    const int32_t emitterCount = I32(g + kGEmitterList);
    for (int32_t k = 0; emitters && k < emitterCount; ++k) {
        const uint32_t node = U32(emitters + 4u * uint32_t(k));
        if (!node || !U8(node + kNEnabled))
            continue;
        SetU32(g + kGCurrentNode, node);
        // An attachment above 1 is the image offset of the particle the node follows; 0 marks a
        // free node and 1 a node that runs on LinkTiming's timer. The node is moved before it
        // emits, to where the particle ended the previous update.
        if (U32(node + kEAttachment) > 1)
            MoveNodeOntoParticle(node, U32(node + kEAttachment), true);
        // Recomputed on each update because the step may change between calls. A step of 0.125 at
        // rate 2 gives 4 steps per birth; more than one birth per step truncates to 0.
        SetI32(node + kEStepsPerBirth, PrtTruncate(1.0f / (step * F32(node + kERate))));
        Emit(g, node, n, density, speed, scale);
    }

    // The loops below keep the image base and the member count in locals: every write into
    // the image may alias anything for the compiler.
    uint8_t* const b = base;
    const uint32_t particles = HeaderU32(kHParticles);
    const uint32_t velocities = HeaderU32(kHVelocities);
    const uint32_t positions = HeaderU32(kHPositions);
    // If one of the three tables is missing no particle is touched and the sphere stays empty, but
    // the group's links below still run.
    const bool tables = particles && velocities && positions;
    // Without integration the node forces are still computed and stored, while the group
    // acceleration is left out and the common move is skipped.
    const bool integrate = U8(g + kGIntegrate) != 0;
    const bool oneShot = (U8(g + kGFlags) & kGroupOneShot) != 0;
    const uint32_t forces = U32(g + kGForceList + 8);
    const int32_t forceCount = I32(g + kGForceList + 4);
    PrtSphere sphere;

    // The life pass of one particle in use: ageing, the bounding sphere, dying and birth.
    const auto live = [&](uint32_t i, uint32_t p, uint8_t* record) {
        // A particle makes at most one life change per update. One that outlives its lifetime is
        // marked dying now and leaves the live count on the next update, so it stays in the table
        // as dying in between.
        const uint8_t life = record[kPLife];
        if (life == kLifeAlive) {
            float age, lifetime, size;
            std::memcpy(&age, record + kPAge, 4);
            std::memcpy(&lifetime, record + kPLifetime, 4);
            age += step;
            std::memcpy(record + kPAge, &age, 4);
            if (age > lifetime || age < 0.0f) {
                record[kPLife] = kLifeDying;
            } else {
                std::memcpy(&size, record + kPSize, 4);
                Vec4 position;
                std::memcpy(&position, b + positions + i * kPositionSize, 16);
                // Runs after the move, so the sphere encloses the new position. A size of 4 with
                // size byte 255 gives radius 2, half the size; a smaller byte shrinks it in
                // proportion.
                sphere.Merge(position, float(record[kPSizeByte]) * size / 510.0f);
            }
        } else if (life == kLifeDying) {
            // In a one-shot group the slot stays used and is not counted as free. The record then
            // remains used but dead, and later updates pass over it.
            if (!oneShot) {
                SetU8(p + kPSlot, kSlotFree);
                SetI32(g + kGFree, I32(g + kGFree) + 1);
            }
            // Balances the increment a newborn makes below when it turns alive; the two must stay
            // paired or the live count drifts.
            SetI32(g + kGLive, I32(g + kGLive) - 1);
            SetU8(p + kPLife, kLifeDead);
        } else if (life == kLifeNewborn) {
            // A newborn moves by its own age (the emission timer's overshoot), not the step.
            const uint32_t vAt = velocities + i * kVelocitySize, xAt = positions + i * kPositionSize;
            Vec4 force = V4(vAt), velocity = V4(vAt + 16), position = V4(xAt);
            const float inverseMass = F32(p + kPInverseMass), timeScale = F32(p + kPTimeScale);
            const float age = F32(p + kPAge);
            // The passes before this one have moved the newborn by a whole step, so that move is
            // taken back first. The velocity goes first because the position was moved with the
            // velocity before the force. With no force, step 0.5, velocity 4, time scale 1 and age
            // 0.125, the move of 2 is undone and 0.5 applied instead.
            velocity = velocity - force * (step * inverseMass);
            position = position - velocity * (step * timeScale);
            position = position + velocity * age;
            velocity = velocity + force * (age * inverseMass);
            position.w = velocity.w = 0.0f;
            SetV4(xAt, position);
            SetV4(vAt + 16, velocity);
            // The newborn becomes alive here without ageing and without entering the sphere; both
            // begin with the next update.
            SetI32(g + kGLive, I32(g + kGLive) + 1);
            SetU8(p + kPLife, kLifeAlive);
        }
    };

    // Force nodes without curves need neither the working set nor the particles in node
    // space: each particle then takes its forces, its move and its life in one visit, the
    // same operations in the same order as the passes below.
    PrtForceStep steps[kPrtForceSteps];
    int32_t stepCount = 0;
    // The passes below set the group's current node for each force node in turn and so leave the
    // last enabled one there. The single visit writes just that final value.
    uint32_t lastForceNode = 0;
    // Going particle by particle is equivalent because a node without curves uses nothing but its
    // own constants and the particle's own data, so no particle sees another's result.
    bool oneVisit = tables;
    for (int32_t k = 0; oneVisit && forces && k < forceCount; ++k) {
        const uint32_t node = U32(forces + 4u * uint32_t(k));
        if (!node || !U8(node + kNEnabled))
            continue;
        lastForceNode = node;
        const uint16_t flags = U16(node + kFFlags);
        // Curves write into particle records and may read node-space positions, which the single
        // visit does not prepare. Steps gathered so far are dropped, and the working-set passes
        // start again from the first node.
        if ((flags & kForceCurves) || stepCount == kPrtForceSteps) {
            oneVisit = false;
            break;
        }
        // Filled in place but counted only at the end of the loop body, so a node without any of
        // the three terms leaves its entry to be overwritten by the next one.
        PrtForceStep& f = steps[stepCount];
        f.accelerates = (flags & kForceAcceleration) != 0;
        f.drags = (flags & kForceDrag) != 0;
        f.whirls = (flags & kForceVortex) != 0;
        if (!f.accelerates && !f.drags && !f.whirls)
            continue;
        f.acceleration = V4(node + kFAcceleration);
        f.wind = V4(node + kFWind);
        f.axis = V4(node + kFVortexAxis);
        f.coefficient = F32(node + kFDrag);
        ++stepCount;
    }
    if (oneVisit) {
        if (lastForceNode)
            SetU32(g + kGCurrentNode, lastForceNode);
        const Vec4 a = V4(g + kGAcceleration);
        // The same threshold as in the working-set pass below. The two must agree, or a group
        // would move differently depending on whether it has a curve.
        const bool groupAcceleration =
            integrate && (std::fabs(a.x) > 1e-4f || std::fabs(a.y) > 1e-4f || std::fabs(a.z) > 1e-4f);
        // Finds the oldest member that is neither dying nor dead, by its age before this step.
        // Ties keep the lower index because the comparison is strict.
        float oldest = -99.0f;
        int32_t recycle = -1;
#if defined(__SSE2__)
        const __m128 groupA = PrtLoad4(a);
        // Clears w in forces, velocities and positions, matching the zeros that PrtIntegrate
        // writes there.
        const __m128 xyzMask = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
        PrtForceStep4 vectorSteps[kPrtForceSteps];
        for (int32_t k = 0; k < stepCount; ++k) {
            const PrtForceStep& f = steps[k];
            const Vec4& x = f.axis;
            vectorSteps[k] = {PrtLoad4(f.acceleration), PrtLoad4(f.wind), _mm_setr_ps(x.z, x.x, x.y, x.w),
                              _mm_setr_ps(x.y, x.z, x.x, x.w), f.coefficient, f.accelerates, f.drags, f.whirls};
        }
        const PrtForceProgram program = PrtCompileForces(groupAcceleration, groupA, vectorSteps, stepCount);
#endif
        // Every particle in use but a living one (and the living ones without SSE2): the
        // force, the move and the life pass one after the other.
        const auto visit = [&](uint32_t i, uint32_t p, uint8_t* record) {
            const uint8_t life = record[kPLife];
            // Dying and dead particles take no force and no move, just as the working set leaves
            // them out, but still go through the life pass.
            if (life != kLifeDying && life != kLifeDead) {
                float age;
                std::memcpy(&age, record + kPAge, 4);
                if (age > oldest) {
                    oldest = age;
                    recycle = int32_t(i);
                }
                uint8_t* const vr = b + velocities + i * kVelocitySize;
#if defined(__SSE2__)
                // The same operations lane by lane, x, y and z at once; w ends as 0.
                const __m128 v = _mm_loadu_ps(reinterpret_cast<const float*>(vr + 16));
                __m128 f = _mm_setzero_ps();
                if (groupAcceleration)
                    f = _mm_add_ps(f, groupA);
                if (stepCount) {
                    float particleDrag;
                    std::memcpy(&particleDrag, record + kPDrag, 4);
                    for (int32_t k = 0; k < stepCount; ++k)
                        f = PrtApplyForce4(vectorSteps[k], f, v, particleDrag);
                }
                f = _mm_and_ps(f, xyzMask);
                // Stored even when the group does not integrate. It also has to be in the image
                // before the life pass, which reads the force of a newborn back from there.
                _mm_storeu_ps(reinterpret_cast<float*>(vr), f);
                if (integrate) {
                    uint8_t* const xr = b + positions + i * kPositionSize;
                    float timeScale, inverseMass;
                    std::memcpy(&timeScale, record + kPTimeScale, 4);
                    std::memcpy(&inverseMass, record + kPInverseMass, 4);
                    const __m128 dt = _mm_set1_ps(step * timeScale);
                    const __m128 dv = _mm_set1_ps(step * inverseMass);
                    const __m128 position = _mm_loadu_ps(reinterpret_cast<const float*>(xr));
                    // Uses v as loaded before the force was applied, so the position moves with
                    // the old velocity.
                    _mm_storeu_ps(reinterpret_cast<float*>(xr),
                                  _mm_and_ps(_mm_add_ps(position, _mm_mul_ps(dt, v)), xyzMask));
                    _mm_storeu_ps(reinterpret_cast<float*>(vr + 16), _mm_and_ps(_mm_add_ps(v, _mm_mul_ps(dv, f)), xyzMask));
                }
#else
                Vec4 v;
                std::memcpy(&v, vr + 16, 16);
                float fx = 0.0f, fy = 0.0f, fz = 0.0f;
                if (groupAcceleration) {
                    fx += a.x, fy += a.y, fz += a.z;
                }
                if (stepCount) {
                    float particleDrag;
                    std::memcpy(&particleDrag, record + kPDrag, 4);
                    for (int32_t k = 0; k < stepCount; ++k)
                        PrtApplyForce(steps[k], fx, fy, fz, v.x, v.y, v.z, particleDrag);
                }
                const Vec4 force{fx, fy, fz, 0.0f};
                std::memcpy(vr, &force, 16);
                if (integrate) {
                    // PrtIntegrate's operations.
                    uint8_t* const xr = b + positions + i * kPositionSize;
                    Vec4 position;
                    std::memcpy(&position, xr, 16);
                    float timeScale, inverseMass;
                    std::memcpy(&timeScale, record + kPTimeScale, 4);
                    std::memcpy(&inverseMass, record + kPInverseMass, 4);
                    const float dt = step * timeScale;
                    const float dv = step * inverseMass;
                    const Vec4 moved{position.x + dt * v.x, position.y + dt * v.y, position.z + dt * v.z, 0.0f};
                    const Vec4 velocity{v.x + dv * fx, v.y + dv * fy, v.z + dv * fz, 0.0f};
                    std::memcpy(xr, &moved, 16);
                    std::memcpy(vr + 16, &velocity, 16);
                }
#endif
            }
            // Has to follow the move: a newborn undoes it, and a living particle enters the sphere
            // at its new position.
            live(i, p, record);
        };
#if defined(__SSE2__)
        // A living particle, nearly every one in a running system, in a loop of its own: the
        // forces as compiled above, the move, its ageing and the sphere test, with the choices
        // the group makes once (integration, the kind of forces) taken out of the loop and the
        // sphere kept in registers. An empty sphere tests with a NaN radius, which holds nothing.
        const auto living = [&](auto integrates, auto forceKind) {
            // The two tag arguments turn the group's choices into compile-time constants, giving
            // six versions of the loop, of which the switch below runs one per update.
            constexpr bool kIntegrates = decltype(integrates)::value;
            constexpr int kForceKind = decltype(forceKind)::value;
            // Locals of the loop's own, which the writes into the image cannot reach: the
            // compiler keeps them in registers.
            const PrtForceProgram forces = program;
            const float dt0 = step;
            const __m128 mask = xyzMask;
            // Working copies of oldest and recycle. They are written out before visit, which
            // updates the originals, read back after it, and written out once more at the end.
            float first = oldest;
            int32_t firstAt = recycle;
            __m128 centre = _mm_loadu_ps(&sphere.centre.x);
            float testRadius = sphere.radius == -1.0f ? std::nanf("") : sphere.radius;
            uint8_t* record = b + particles;
            float* vr = reinterpret_cast<float*>(b + velocities);
            float* xr = reinterpret_cast<float*>(b + positions);
            // The velocity and position pointers step in floats, hence the byte sizes divided by
            // 4; the record pointer steps in bytes.
            for (uint32_t i = 0; i < n; ++i, record += kParticleSize, vr += kVelocitySize / 4, xr += kPositionSize / 4) {
                uint32_t head;
                std::memcpy(&head, record, 4);
                // A slot that is not both used and alive leaves the fast loop: a used one goes
                // through visit in its index order, a free one is skipped.
                if ((head & kPrtSlotLifeMask) != kPrtUsedAndAlive) {
                    if (record[kPSlot] == kSlotUsed) {
                        oldest = first, recycle = firstAt;
                        visit(i, particles + i * kParticleSize, record);
                        first = oldest, firstAt = recycle;
                        centre = _mm_loadu_ps(&sphere.centre.x);
                        testRadius = sphere.radius == -1.0f ? std::nanf("") : sphere.radius;
                    }
                    continue;
                }
                float age;
                std::memcpy(&age, record + kPAge, 4);
                // Compared before the step is added, as visit does, so that both rank particles by
                // the same age.
                if (age > first) {
                    first = age;
                    firstAt = int32_t(i);
                }
                const __m128 v = _mm_loadu_ps(vr + 4);
                const __m128 f = _mm_and_ps(forces.Force<kForceKind>(v, record), mask);
                _mm_storeu_ps(vr, f);
                __m128 position;
                if constexpr (kIntegrates) {
                    float timeScale, inverseMass;
                    std::memcpy(&timeScale, record + kPTimeScale, 4);
                    std::memcpy(&inverseMass, record + kPInverseMass, 4);
                    const __m128 dt = _mm_set1_ps(dt0 * timeScale);
                    const __m128 dv = _mm_set1_ps(dt0 * inverseMass);
                    position = _mm_and_ps(_mm_add_ps(_mm_loadu_ps(xr), _mm_mul_ps(dt, v)), mask);
                    _mm_storeu_ps(xr, position);
                    _mm_storeu_ps(vr + 4, _mm_and_ps(_mm_add_ps(v, _mm_mul_ps(dv, f)), mask));
                } else {
                    // The sphere test below needs the position even when the group does not move.
                    position = _mm_loadu_ps(xr);
                }
                // The life pass of a living particle.
                float lifetime, size;
                std::memcpy(&lifetime, record + kPLifetime, 4);
                age += dt0;
                std::memcpy(record + kPAge, &age, 4);
                if (age > lifetime || age < 0.0f) {
                    record[kPLife] = kLifeDying;
                    // A particle that has just run out its life is left out of the sphere, as in
                    // live.
                    continue;
                }
                std::memcpy(&size, record + kPSize, 4);
                const float radius = float(record[kPSizeByte]) * size / 510.0f;
                if (!PrtSphere::Holds(centre, testRadius, position, radius)) {
                    PrtMergeIntoSphere(sphere, position, radius);
                    // Merge has changed the sphere in memory, so the register copies are
                    // refreshed. After the first merge the radius is no longer NaN and Holds can
                    // start to accept particles.
                    centre = _mm_loadu_ps(&sphere.centre.x);
                    testRadius = sphere.radius == -1.0f ? std::nanf("") : sphere.radius;
                }
            }
            oldest = first, recycle = firstAt;
        };
        using Yes = std::true_type;
        using No = std::false_type;
        using Constant = std::integral_constant<int, kPrtConstantForce>;
        using Drag = std::integral_constant<int, kPrtSingleDrag>;
        using Steps = std::integral_constant<int, kPrtForceSteps4>;
        switch (program.kind) {
        case kPrtConstantForce:
            integrate ? living(Yes{}, Constant{}) : living(No{}, Constant{});
            break;
        case kPrtSingleDrag:
            integrate ? living(Yes{}, Drag{}) : living(No{}, Drag{});
            break;
        default:
            integrate ? living(Yes{}, Steps{}) : living(No{}, Steps{});
            break;
        }
#else
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t p = particles + i * kParticleSize;
            uint8_t* const record = b + p;
            if (record[kPSlot] == kSlotUsed)
                visit(i, p, record);
        }
#endif
        // Without a member the previous index stays in the group.
        if (recycle >= 0)
            SetI16(g + kGRecycle, int16_t(uint16_t(recycle)));
        // This path does not fill the working set, so the rows left by an earlier group must not
        // count as members.
        gPrtWorkingSet.count = 0;
    } else {
        // Working set.
        PrtWorkingSet& set = gPrtWorkingSet;
        // Members are packed without gaps while i keeps the slot number. The arrays have
        // kMaxGroupParticles rows, so the group's particle count n must not exceed that.
        uint32_t members = 0;
        if (tables) {
            float oldest = -99.0f;
            int32_t recycle = -1;
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t p = particles + i * kParticleSize;
                const uint8_t life = b[p + kPLife];
                if (b[p + kPSlot] != kSlotUsed || life == kLifeDying || life == kLifeDead)
                    continue;
                float age;
                std::memcpy(&age, b + p + kPAge, 4);
                if (age > oldest) {
                    oldest = age;
                    recycle = int32_t(i);
                }
                const uint32_t v = velocities + i * kVelocitySize;
                set.particle[members] = p;
                set.velocity[members] = v;
                set.position[members] = positions + i * kPositionSize;
                ++members;
                // Clears the force, the first half of the velocity record, because the passes
                // below add to it; the velocity in the second half is kept.
                std::memset(b + v, 0, 16);
            }
            if (recycle >= 0)
                SetI16(g + kGRecycle, int16_t(uint16_t(recycle)));
        }
        set.count = members;

        if (members && integrate) {
            const Vec4 a = V4(g + kGAcceleration);
            if (std::fabs(a.x) > 1e-4f || std::fabs(a.y) > 1e-4f || std::fabs(a.z) > 1e-4f) {
                for (uint32_t i = 0; i < members; ++i) {
                    uint8_t* f = b + set.velocity[i];
                    float acc[3];
                    std::memcpy(acc, f, 12);
                    acc[0] += a.x, acc[1] += a.y, acc[2] += a.z;
                    std::memcpy(f, acc, 12);
                }
            }
        }

        // Forces.
        for (int32_t k = 0; forces && k < forceCount; ++k) {
            const uint32_t node = U32(forces + 4u * uint32_t(k));
            if (!node || !U8(node + kNEnabled))
                continue;
            SetU32(g + kGCurrentNode, node);
            // Nodes run in list order, each over the whole set: a curve of one node may change a
            // particle field that a later node reads.
            ApplyForceNode(g, node, members);
        }

        // Integration: the position moves with the velocity of the start of the step.
        if (integrate) {
            for (uint32_t i = 0; i < members; ++i) {
                uint8_t* vr = b + set.velocity[i];
                uint8_t* xr = b + set.position[i];
                float record[8], position[4];
                std::memcpy(record, vr, 32);
                std::memcpy(position, xr, 16);
                PrtIntegrate(step, b + set.particle[i], record, position);
                std::memcpy(xr, position, 16);
                // Only the velocity half goes back, since PrtIntegrate leaves the force half as it
                // was.
                std::memcpy(vr + 16, record + 4, 16);
            }
        }

        // Life pass.
        for (uint32_t i = 0; tables && i < n; ++i) {
            const uint32_t p = particles + i * kParticleSize;
            uint8_t* const record = b + p;
            if (record[kPSlot] == kSlotUsed)
                live(i, p, record);
        }
    }
    SetF32(g + kGCentre, sphere.centre.x);
    SetF32(g + kGCentre + 4, sphere.centre.y);
    SetF32(g + kGCentre + 8, sphere.centre.z);
    SetF32(g + kGRadius, sphere.radius);

    // Links.
    SetU32(g + kGCurrentNode, 0);
    const uint32_t links = U32(g + kGLinkList + 8);
    const int32_t linkCount = I32(g + kGLinkList + 4);
    for (int32_t k = 0; links && k < linkCount; ++k) {
        const uint32_t link = U32(links + 4u * uint32_t(k));
        if (!link || !U8(link + kLEnabled))
            continue;
        SetU32(g + kGCurrentNode, link);
        // Timing comes before the triggers so that a node released here can be taken again in the
        // same update, and a node attached by a trigger does not start its timer until the next
        // one.
        LinkTiming(g, link);
        RunLinkTriggers(g, link, n);
    }
}

void PrtView::ApplyForceNode(uint32_t g, uint32_t node, uint32_t count)
{
    // Relies on UpdateGroup having filled the first count rows for this group. Node-space
    // positions are worked out first, then the curves, then the forces.
    PrtWorkingSet& set = gPrtWorkingSet;
    if (U8(node + kFWorldSpace)) {
        const uint8_t* const b = base;
        for (uint32_t i = 0; i < count; ++i)
            std::memcpy(&set.nodeSpace[i], b + set.position[i], 16);
    } else {
        const uint8_t mode = U8(node + kFSpaceMode);
        if (mode >= 1 && mode <= 4) {
            const Matrix44 inverse = M44(node + kNSecondMatrix);
            for (uint32_t i = 0; i < count; ++i) {
                Vec4 p = V4(set.position[i]);
                // Stored positions have w = 0, which would drop the translation of the matrix; 1
                // makes the transform treat them as points.
                p.w = 1.0f;
                set.nodeSpace[i] = MatrixTransform(p, inverse);
            }
        }
    }

    const uint16_t flags = U16(node + kFFlags);
    // Curves run ahead of the forces, so one that targets the particle's drag already affects the
    // drag term of the same node.
    if (flags & kForceCurves) {
        const int32_t curves = I32(node + kFCurveCount);
        for (int32_t k = 0; k < curves && k < int32_t(kMaxCurves); ++k) {
            // An entry is four words: flags, divisor, the offset of the target field within the
            // particle record and the image offset of the samples.
            const uint32_t entry = node + kFCurves + 16u * uint32_t(k);
            const uint32_t curveFlags = U32(entry);
            const float divisor = F32(entry + 4);
            const uint32_t target = U32(entry + 8);
            float samples[kCurveSamples];
            // Copied once per curve, so the writes into particle records below cannot change the
            // samples in the middle of the loop.
            std::memcpy(samples, base + U32(entry + 12), sizeof samples);
            const bool byteTarget = (curveFlags & kCurveByteTarget) != 0;
            // If none of the input flags is set this stays 0 and the curve is read at its first
            // sample.
            float input = 0.0f;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t p = set.particle[i];
                float value;
                // The inputs are tested in a fixed order, so with several flags set age wins over
                // distance, distance over the plane and the plane over size.
                if (curveFlags & kCurveAgeInput) {
                    value = PrtCurveValue(samples, F32(p + kPAge) / F32(p + kPLifetime), divisor, true, byteTarget);
                } else {
                    const Vec4& q = set.nodeSpace[i];
                    if (curveFlags & kCurveDistanceInput)
                        input = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
                    else if (curveFlags & kCurvePlaneInput)
                        input = std::sqrt(q.x * q.x + q.z * q.z);
                    else if (curveFlags & kCurveSizeInput)
                        input = F32(p + kPSize);
                    value = PrtCurveValue(samples, input, divisor, false, byteTarget);
                }
                if (byteTarget)
                    SetU8(p + target, uint8_t(PrtRound(value) & 0xFF));
                else
                    SetF32(p + target, value);
            }
        }
    }

    const bool acceleration = (flags & kForceAcceleration) != 0;
    const bool drag = (flags & kForceDrag) != 0;
    const bool vortex = (flags & kForceVortex) != 0;
    if (!acceleration && !drag && !vortex)
        return;
    const Vec4 a = V4(node + kFAcceleration);
    const Vec4 wind = V4(node + kFWind);
    const Vec4 axis = V4(node + kFVortexAxis);
    const float coefficient = F32(node + kFDrag);
    uint8_t* const b = base;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* vr = b + set.velocity[i];
        float r[8];
        std::memcpy(r, vr, 32);
        if (acceleration) {
            r[0] += a.x, r[1] += a.y, r[2] += a.z;
        }
        if (drag) {
            float particleDrag;
            std::memcpy(&particleDrag, b + set.particle[i] + kPDrag, 4);
            const float k = -(coefficient + particleDrag);
            r[0] += k * (r[4] - wind.x);
            r[1] += k * (r[5] - wind.y);
            r[2] += k * (r[6] - wind.z);
        }
        if (vortex) {
            r[0] += r[5] * axis.z - r[6] * axis.y;
            r[1] += r[6] * axis.x - r[4] * axis.z;
            r[2] += r[4] * axis.y - r[5] * axis.x;
        }
        // Writes back the force alone. The velocity changes only in the integration pass, so each
        // node of the list works with the velocity of the start of the step.
        std::memcpy(vr, r, 16);
    }
    (void)g;
}

void PrtView::MoveNodeOntoParticle(uint32_t node, uint32_t particle, bool emitterNode)
{
    // Puts a node at a particle's position and, for an emitter that asks for it, turns it along
    // the particle's velocity (source 2) or its force (source 3).
    const uint32_t index = ParticleIndex(particle);
    SetV4(node + kNPosition, V4(PositionOf(index)));
    const uint8_t source = emitterNode ? U8(node + kEOrientation) : 0;
    if (source == 2 || source == 3) {
        const Vec4 v = V4(VelocityOf(index) + (source == 2 ? 16 : 0));
        // Too short a vector has no reliable direction, so the node keeps its previous angles.
        if (std::fabs(v.x) > 0.001f || std::fabs(v.y) > 0.001f || std::fabs(v.z) > 0.001f) {
            // Builds a frame whose third axis follows v, then reads the three rotation angles off
            // it. For v along +z the frame is the identity and the angles are zero.
            const Vec4 m2 = PrtNormalised(v);
            const Vec4 m1 = PrtNormalised(Cross3(m2, Vec4{1, 0, 0, 0}));
            const Vec4 m0 = PrtNormalised(Cross3(m1, m2));
            const float h = std::sqrt(m0.x * m0.x + m0.y * m0.y);
            Vec4 angles;
            // When m0 points along z the Y rotation is a quarter turn, and the X and Z rotations
            // act about the same axis. Only their combination is then defined, so the Z angle is
            // set to 0 and X takes the whole of it.
            if (h > 0.001f) {
                angles = {std::atan2(m1.z, m2.z), std::atan2(-m0.z, h), std::atan2(m0.y, m0.x), 0};
            } else {
                const float halfPi = 1.57079632679489662f;
                angles = {std::atan2(-m2.y, m1.y), -m0.z >= 0.0f ? halfPi : -halfPi, 0, 0};
            }
            SetF32(node + kNAngles, angles.x);
            SetF32(node + kNAngles + 4, angles.y);
            SetF32(node + kNAngles + 8, angles.z);
        }
    }
    // With the status byte at 0 just the position and angles are stored, and the matrix keeps its
    // old contents.
    if (U8(kHeaderStart + kHStatus))
        RebuildNodeMatrix(node);
}

void PrtView::RebuildNodeMatrix(uint32_t node)
{
    // Applies scale, then the rotations about X, Y and Z, then the position. RunLinkTriggers
    // undoes exactly this sequence for force nodes, so a change here needs the matching change
    // there.
    Matrix44 m;
    m.row[0].x = F32(node + kNScale);
    m.row[1].y = F32(node + kNScale + 4);
    m.row[2].z = F32(node + kNScale + 8);
    RotateX(m, F32(node + kNAngles));
    RotateY(m, F32(node + kNAngles + 4));
    RotateZ(m, F32(node + kNAngles + 8));
    // Added after the rotations, so that the position itself is not turned or scaled.
    m.row[3].x += F32(node + kNPosition);
    m.row[3].y += F32(node + kNPosition + 4);
    m.row[3].z += F32(node + kNPosition + 8);
    SetM44(node + kNMatrix, m);
}

void PrtView::LinkTiming(uint32_t g, uint32_t link)
{
    const uint8_t target = U8(link + kLTarget);
    if (target != 1 && target != 2)
        return;
    // Emitters (target 1) and force nodes (target 2) keep their attachment and timer at different
    // offsets; the rest of the loop is common to both.
    const uint32_t attachmentAt = target == 1 ? kEAttachment : kFAttachment;
    const uint32_t timerAt = target == 1 ? kELinkTimer : kFLinkTimer;
    const uint32_t list = U32(link + kLNodeList);
    for (int32_t k = 0; list && k < I32(link + kLNodeCount); ++k) {
        const uint32_t node = U32(list + 4u * uint32_t(k));
        if (!node)
            continue;
        const uint32_t attachment = U32(node + attachmentAt);
        if (attachment == 1) {
            // The timer is tested before it advances. With duration 1 and step 0.5 it goes 0.5, 1,
            // 1.5 and the node is switched off in the fourth update. An attachment of 0 makes it
            // free for the triggers again.
            if (F32(node + timerAt) > F32(link + kLDuration)) {
                SetU8(node + kNEnabled, 0);
                SetU32(node + attachmentAt, 0);
            } else {
                SetF32(node + timerAt, F32(node + timerAt) + F32(g + kGStep));
            }
        } else if (attachment > 1 && U8(attachment + kPLife) != kLifeAlive) {
            // The particle followed is no longer alive. The life pass has already run, so a
            // particle that started dying in this update releases its node at once.
            SetU8(node + kNEnabled, 0);
            SetU32(node + attachmentAt, 0);
        }
    }
}

void PrtView::RunLinkTriggers(uint32_t g, uint32_t link, uint32_t n)
{
    (void)g;
    // Set ahead of the early return, so it is written even for a link that triggers nothing.
    SetU8(kHeaderStart + kHEmitMark, 4);
    const uint8_t target = U8(link + kLTarget);
    const uint32_t list = U32(link + kLNodeList);
    const uint32_t particles = HeaderU32(kHParticles);
    if (U8(link + kLTrigger) != 1 || (target != 1 && target != 2) || !list || !particles)
        return;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t p = particles + i * kParticleSize;
        const uint8_t life = U8(p + kPLife);
        if (U8(p + kPSlot) != kSlotUsed || life == kLifeAlive || life == kLifeDying || life == kLifeDead)
            continue;
        // Counts down over the particles that pass the test above. With a reload value of 2 one
        // particle is served, the next two are passed over and the fourth is served again. The
        // counter lives in the link and carries over between updates.
        if (U8(link + kLSkip)) {
            SetU8(link + kLSkip, uint8_t(U8(link + kLSkip) - 1));
            continue;
        }
        // Reloaded before a node is looked for, so a particle that finds no free node still uses
        // up its turn.
        SetU8(link + kLSkip, U8(link + kLSkipReload));
        for (int32_t k = 0; k < I32(link + kLNodeCount); ++k) {
            const uint32_t node = U32(list + 4u * uint32_t(k));
            if (!node)
                continue;
            // The first free node takes the particle and the break ends the search, so one
            // particle occupies at most one node of the link.
            if (target == 1 && U32(node + kEAttachment) == 0) {
                SetF32(node + kELinkTimer, 0.0f);
                SetU32(node + kEAttachment, p);
                SetU8(node + kNEnabled, 1);
                SetU32(node + kELinkCleared, 0);
                // Placed at once because this update's emission is already over; UpdateGroup moves
                // the emitter again before it next emits.
                MoveNodeOntoParticle(node, p, true);
                break;
            }
            if (target == 2 && U32(node + kFAttachment) == 0) {
                SetU32(node + kFAttachment, p);
                SetF32(node + kFLinkTimer, 0.0f);
                SetU8(node + kNEnabled, 1);
                Vec4 position = V4(PositionOf(i));
                position.w = 0.0f;
                SetV4(node + kNPosition, position);
                if (U8(kHeaderStart + kHStatus))
                    RebuildNodeMatrix(node);
                Matrix44 inverse;
                // Undoes RebuildNodeMatrix from its last step to its first: minus the position,
                // the rotations Z, Y, X by negative angles, then one over the scale. With no
                // rotation, position 5 and scale 2, a particle at x = 9 comes out at 2.
                inverse.row[3] = {-position.x, -position.y, -position.z, 1.0f};
                RotateZ(inverse, -F32(node + kNAngles + 8));
                RotateY(inverse, -F32(node + kNAngles + 4));
                RotateX(inverse, -F32(node + kNAngles));
                // Each scale component has to be nonzero, or its reciprocal is infinite.
                const float sx = 1.0f / F32(node + kNScale), sy = 1.0f / F32(node + kNScale + 4),
                            sz = 1.0f / F32(node + kNScale + 8);
                // Scaling by column, the translation row included, applies the reciprocal scale
                // after the rotations, where an inverse needs it.
                for (Vec4& r : inverse.row) {
                    r.x *= sx;
                    r.y *= sy;
                    r.z *= sz;
                }
                // ApplyForceNode reads this matrix for space modes 1 to 4 to bring particles into
                // node space. It is computed only when the node is attached, so it holds the
                // placement of that moment.
                SetM44(node + kNSecondMatrix, inverse);
                break;
            }
        }
    }
}

} // namespace prt
