// Emission of an emitter node: start delay, emission timer and bursts, recycling of the oldest
// particle, the values of a newborn, the shapes its birth position is sampled on, the random
// distributions and the grids newborns register in.

#include "render/particles/prt_view.h"

#include "core/rand15.h"

#include <cmath>

namespace prt {

namespace {

constexpr float kEmitPi = 3.14159265358979323846f;

// The node generator's next state.
uint32_t EmitStep(PrtView& view, uint32_t node)
{
    // The arithmetic wraps at 32 bits. The new state is also the result, so callers that keep a
    // few bits of it, such as & 1 or % 12, advance the node's sequence by exactly one step.
    const uint32_t state = view.U32(node + kERandom) * 1664525u + 1013904223u;
    view.SetU32(node + kERandom, state);
    return state;
}

// uniform(base, range) of the C library's generator.
float EmitUniform(float base, float range)
{
    // These draws come from the generator behind ParticleRandom(), not from the node's own state,
    // so a newborn depends on both sequences. The range is the full width centred on base: base 10
    // and range 4 give values from 8 to just under 12.
    const int r = ParticleRandom().Next() & 0x7FFF;
    return base + range * float(r) / 32768.0f - range / 2.0f;
}

// byte(base, range): the same value rounded, low 8 bits kept.
uint8_t EmitByte(uint8_t base, uint8_t range)
{
    // Values outside a byte wrap instead of clamping: base 250 with range 20 can draw 258, which
    // is stored as 2.
    return uint8_t(PrtRound(EmitUniform(float(base), float(range))) & 0xFF);
}

// Precondition: the xyz part must not be zero, because the length is divided by as it stands. The
// w of the input is left out and comes back as 0.
Vec4 EmitNormalised(const Vec4& v)
{
    const float length = std::sqrt(Dot3(v, v));
    return Vec4{v.x / length, v.y / length, v.z / length, 0.0f};
}

// Direction of the local vector d through the first three rows of m.
Vec4 EmitRotate(const Vec4& d, const Matrix44& m)
{
    // The translation in row 3 stays out, and the result is not normalised, so any scale in the
    // matrix remains in its length.
    return Vec4{d.x * m.row[0].x + d.y * m.row[1].x + d.z * m.row[2].x,
                d.x * m.row[0].y + d.y * m.row[1].y + d.z * m.row[2].y,
                d.x * m.row[0].z + d.y * m.row[1].z + d.z * m.row[2].z, 0.0f};
}

// Corners 0 to 3 go round the face at x = 0.5, and corner i + 4 is corner i mirrored to x = -0.5.
// The edge table below depends on this order.
constexpr float kEmitBoxCorners[8][3] = {{0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f},  {0.5f, 0.5f, 0.5f},
                                         {0.5f, -0.5f, 0.5f},  {-0.5f, -0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f},
                                         {-0.5f, 0.5f, 0.5f},  {-0.5f, -0.5f, 0.5f}};
constexpr uint8_t kEmitBoxEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                          {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
// Pairs are x and z. Edge i runs from corner i to corner (i + 1) & 3, and kEmitSquareNormals[i] is
// the outward side of that edge: edge 0 lies at x = 0.5 and has normal (1, 0). Reorder both tables
// together.
constexpr float kEmitSquareCorners[4][2] = {{0.5f, 0.5f}, {0.5f, -0.5f}, {-0.5f, -0.5f}, {-0.5f, 0.5f}};
constexpr float kEmitSquareNormals[4][2] = {{1, 0}, {0, -1}, {-1, 0}, {0, 1}};

} // namespace

// Here range is a half width, unlike in EmitUniform: type 1 with base 10, range 4 and a draw of
// 0.75 gives 12. The number of draws depends on the type (one, two or none), so changing a type
// also shifts all later values of the node.
float PrtView::Distribution(uint32_t node, uint8_t type, float base, float range)
{
    switch (type) {
    case 1:
        return base + range * (2.0f * NodeRandom(node) - 1.0f);
    case 2:
        // The 0.1 keeps the logarithm away from zero, so for draws between 0 and 1 the result goes
        // from base up to about base + 2.3 * range, with values near base the most frequent.
        return base - range * std::log(0.9f * NodeRandom(node) + 0.1f);
    case 3: {
        const float u1 = NodeRandom(node);
        const float u2 = NodeRandom(node);
        // A normal deviate made from two uniform draws, with mean 0.5 and deviation 0.15, then
        // clamped to 0..1 so that the result stays within base ± range. Using 1 - u1 avoids the
        // logarithm of zero when u1 is 0.
        float g = 0.5f + 0.15f * std::sqrt(-2.0f * std::log(1.0f - u1)) * std::cos(2.0f * kEmitPi * u2);
        g = g < 0.0f ? 0.0f : (g > 1.0f ? 1.0f : g);
        return base + range * (2.0f * g - 1.0f);
    }
    default:
        // An unlisted type ignores base as well as range. For the spread this means no deflection,
        // for the speed a newborn at rest.
        return 0.0f;
    }
}

// Works in a unit-sized local space: the shape gives a point and a normal, the node matrix places
// the point, and the mode picks a direction from matrix, normal or point. The spread then tilts
// that direction and the speed scales it. The order of the draws is part of the result, so moving
// one changes every particle that follows.
void PrtView::SampleShape(uint32_t node, Vec4& velocity, Vec4& position)
{
    // The low bits of a generator of this kind repeat in very short cycles, the lowest one simply
    // alternating. Halving the state moves higher bits down before the cases below pick corners
    // and edges from them.
    SetU32(node + kERandom, U32(node + kERandom) >> 1);
    const uint8_t shape = U8(node + kEShape);
    // One byte holds both choices: 0x31 means variant 3 and mode 1.
    const uint8_t variant = U8(node + kEShapeFlags) >> 4;
    uint8_t mode = U8(node + kEShapeFlags) & 0x0F;
    const Matrix44 m = M44(node + kNMatrix);
    Vec4 point, normal;
    bool atTranslation = false;

    switch (shape) {
    case 1:
        if (variant == 0) {
            const uint32_t s = EmitStep(*this, node);
            point = {(s & 1) ? -0.5f : 0.5f, (s & 2) ? -0.5f : 0.5f, (s & 4) ? -0.5f : 0.5f, 0};
            normal = point;
        } else if (variant == 1) {
            // The normal of an edge is the midpoint of its two corners. Edge 0 joins (0.5, -0.5,
            // -0.5) and (0.5, 0.5, -0.5), which gives (0.5, 0, -0.5), pointing diagonally outward.
            const uint8_t* edge = kEmitBoxEdges[EmitStep(*this, node) % 12];
            const float* a = kEmitBoxCorners[edge[0]];
            const float* b = kEmitBoxCorners[edge[1]];
            const float t = NodeRandom(node);
            point = {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t, 0};
            normal = {(a[0] + b[0]) * 0.5f, (a[1] + b[1]) * 0.5f, (a[2] + b[2]) * 0.5f, 0};
        } else if (variant == 2) {
            // Half the face number is the axis and its low bit the side: face 5 is axis 2 at -0.5.
            // Random values are drawn for the two other axes only.
            const uint32_t face = EmitStep(*this, node) % 6;
            const uint32_t axis = face / 2;
            const float side = (face & 1) ? -0.5f : 0.5f;
            float c[3];
            for (uint32_t i = 0; i < 3; ++i)
                c[i] = i == axis ? side : NodeRandom(node) - 0.5f;
            point = {c[0], c[1], c[2], 0};
            float n[3] = {0, 0, 0};
            n[axis] = (face & 1) ? -1.0f : 1.0f;
            normal = {n[0], n[1], n[2], 0};
        } else {
            point.x = NodeRandom(node) - 0.5f;
            point.y = NodeRandom(node) - 0.5f;
            point.z = NodeRandom(node) - 0.5f;
            // Inside the volume, the normal is the axis on which the point lies farthest out. For
            // (0.3, -0.4, 0.1) that is y with a negative sign, so (0, -1, 0). When y ties for the
            // largest, y wins; when x and z tie above y, z wins.
            const Vec4 u = EmitNormalised(point);
            const float ax = std::fabs(u.x), ay = std::fabs(u.y), az = std::fabs(u.z);
            int axis;
            if (az >= ax)
                axis = ay >= az ? 1 : 2;
            else
                axis = ax > ay ? 0 : 1;
            const float component = axis == 0 ? u.x : (axis == 1 ? u.y : u.z);
            float n[3] = {0, 0, 0};
            n[axis] = component < 0.0f ? -1.0f : 1.0f;
            normal = {n[0], n[1], n[2], 0};
        }
        break;
    case 2: {
        // Latitude is drawn evenly by angle, not by area, so births crowd towards the poles on the
        // y axis. Variants below 3 stay on the surface of radius 0.5; the others shrink the radius
        // by a plain random factor, which crowds them towards the centre.
        const float lat = (NodeRandom(node) - 0.5f) * kEmitPi;
        const float lon = 2.0f * kEmitPi * NodeRandom(node);
        normal = {std::cos(lat) * std::cos(lon), std::sin(lat), std::cos(lat) * std::sin(lon), 0};
        point = normal * 0.5f;
        if (variant >= 3)
            point = point * NodeRandom(node);
        break;
    }
    case 3: {
        const float a = 2.0f * kEmitPi * NodeRandom(node);
        normal = {std::cos(a), 0, std::sin(a), 0};
        point = normal * 0.5f;
        // The shrink must come before y is set, so that it narrows only the distance from the y
        // axis and leaves the height spread over -0.5 to 0.5.
        if (variant >= 3)
            point = point * NodeRandom(node);
        point.y = NodeRandom(node) - 0.5f;
        break;
    }
    case 7:
        if (variant == 0) {
            const float* c = kEmitSquareCorners[EmitStep(*this, node) & 3];
            point = {c[0], 0, c[1], 0};
            normal = point;
        } else if (variant == 1) {
            const uint32_t edge = EmitStep(*this, node) & 3;
            const float* a = kEmitSquareCorners[edge];
            const float* b = kEmitSquareCorners[(edge + 1) & 3];
            const float t = NodeRandom(node);
            point = {a[0] + (b[0] - a[0]) * t, 0, a[1] + (b[1] - a[1]) * t, 0};
            normal = {kEmitSquareNormals[edge][0], 0, kEmitSquareNormals[edge][1], 0};
        } else {
            point.x = NodeRandom(node) - 0.5f;
            point.z = NodeRandom(node) - 0.5f;
            // No normal is computed for a point inside the square, so mode 1 is turned into mode
            // 0, which uses the matrix's y axis.
            if (mode == 1)
                mode = 0;
        }
        break;
    case 8:
        // The birth position is the matrix translation itself and no local point is sampled. The
        // random normal is drawn only when mode 1 is going to use it.
        atTranslation = true;
        if (mode == 1) {
            normal.x = NodeRandom(node) - 0.5f;
            normal.y = NodeRandom(node) - 0.5f;
            normal.z = NodeRandom(node) - 0.5f;
        }
        break;
    case 9:
        if (variant == 0) {
            const bool negative = (EmitStep(*this, node) & 1) != 0;
            point.x = negative ? -0.5f : 0.5f;
            normal.x = negative ? -1.0f : 1.0f;
        } else {
            point.x = NodeRandom(node) - 0.5f;
            if (mode == 1) {
                normal.y = NodeRandom(node) - 0.5f;
                normal.z = NodeRandom(node) - 0.5f;
            }
        }
        break;
    case 10: {
        // Variants 0 and 1 stay on the rim of the circle; the others, including 3, which maps to
        // 2, are pulled inward by a random factor.
        const uint8_t kind = variant == 0 ? 1 : (variant == 3 ? 2 : variant);
        const float a = 2.0f * kEmitPi * NodeRandom(node);
        normal = {std::cos(a), 0, std::sin(a), 0};
        point = normal * 0.5f;
        if (kind != 1)
            point = point * NodeRandom(node);
        break;
    }
    default:
        break;
    }

    const Vec4 translation = m.row[3];
    if (atTranslation) {
        position = translation;
    } else {
        point.w = 1.0f;
        position = MatrixTransform(point, m);
    }

    Vec4 direction;
    switch (mode) {
    case 0:
        direction = EmitNormalised(m.row[1]);
        break;
    case 1:
        direction = EmitNormalised(EmitRotate(normal, m));
        break;
    case 2:
        direction = {1, 0, 0, 0};
        break;
    default:
        // This direction runs from the emitter's centre to the birth point and keeps its length,
        // so the final velocity grows with the distance from the centre.
        direction = atTranslation ? Vec4{translation.x, translation.y, translation.z, 0} : EmitRotate(point, m);
        break;
    }

    // Drawn in every mode, although only modes 0 to 2 use it; the node's sequence therefore moves
    // on even where the angle is dropped.
    const float angle = Distribution(node, U8(node + kESpreadDistribution), F32(node + kESpread),
                                     F32(node + kESpread + 4));
    if (mode <= 2 && angle != 0.0f) {
        const Vec4 r{NodeRandom(node) - 0.5f, NodeRandom(node) - 0.5f, NodeRandom(node) - 0.5f, 0};
        // The cross product of a random vector with the direction is an axis perpendicular to it,
        // and turning about that axis tilts the direction by exactly the angle. If the random
        // vector is zero or parallel to the direction there is no axis, and the direction stays as
        // it was.
        Vec4 k = Cross3(r, direction);
        const float length = std::sqrt(Dot3(k, k));
        if (length > 0.0f) {
            k = k * (1.0f / length);
            const float c = std::cos(angle), s = std::sin(angle);
            direction = direction * c + Cross3(k, direction) * s + k * (Dot3(k, direction) * (1.0f - c));
            direction.w = 0.0f;
        }
    }
    const float speed = Distribution(node, U8(node + kESpeedDistribution), F32(node + kESpeed),
                                     F32(node + kESpeed + 4));
    velocity = direction * speed;
    velocity.w = 0.0f;
}

// Runs one step of one emitter: count the delay down, advance the timer, then walk the first n
// slots and give free ones to due births. density scales the burst size; speed and scale are
// handed on to BirthParticle.
void PrtView::Emit(uint32_t g, uint32_t node, uint32_t n, float density, float speed, float scale)
{
    const float step = F32(g + kGStep);
    // The emission timer stands still until the countdown reaches zero. With 0.05 left and a step
    // of 0.02, the third call is the first that can emit; after that the countdown just runs
    // further below zero.
    const float countdown = F32(node + kEDelayCountdown) - step;
    SetF32(node + kEDelayCountdown, countdown);
    if (countdown > 0.0f)
        return;
    const float rate = F32(node + kERate), rateSpread = F32(node + kERateSpread);
    // Rates become times: 20 per time unit is an interval of 0.05. The spread is inverted too, so
    // a larger rate spread gives a smaller variation of the interval. Zero stays zero instead of
    // being divided by.
    const float ib = rate != 0.0f ? 1.0f / rate : 0.0f;
    const float ir = rateSpread != 0.0f ? 1.0f / rateSpread : 0.0f;
    float timer = F32(node + kETimer) + step;
    float interval = F32(node + kEInterval);
    const uint32_t particles = HeaderU32(kHParticles);
    const int32_t groupCount = I32(g + kGCount);

    // A stopped group skips the births only; its timer still moves on and is stored below.
    if (!(U8(g + kGFlags) & kGroupStopped) && particles) {
        const bool oneShot = (U8(g + kGFlags) & kGroupOneShot) != 0;
        int64_t burst = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (I32(g + kGFree) <= 0) {
                // With no free slot, an emitter that may not recycle, or a one-shot group, ends
                // the walk here.
                if (U8(node + kENoRecycle) == 1 || oneShot)
                    break;
                // The cursor goes round the slots by index and reads no ages: with 3 slots it
                // takes 0, 1, 2, 0. It is stored in the image, so a value outside the group
                // restarts at 0.
                int32_t w = I16(g + kGRecycle);
                if (w < 0 || w >= groupCount)
                    w = 0;
                i = uint32_t(w);
                SetI16(g + kGRecycle, int16_t(uint16_t(w + 1 < groupCount ? w + 1 : 0)));
                const uint32_t old = particles + i * kParticleSize;
                const uint8_t life = U8(old + kPLife);
                // Only newborn and alive particles are taken off the live count; dying and dead
                // ones leave it unchanged. The free count goes up by one here and BirthParticle
                // takes it down again.
                if (U8(old + kPSlot) == kSlotUsed && (life == kLifeNewborn || life == kLifeAlive))
                    SetI32(g + kGLive, I32(g + kGLive) - 1);
                SetU8(old + kPSlot, kSlotFree);
                SetI32(g + kGFree, I32(g + kGFree) + 1);
                if (i >= n)
                    break;
            }
            if (U8(particles + i * kParticleSize + kPSlot) != kSlotFree)
                continue;
            // A new burst size is worked out whenever the previous burst is used up. Shape 6 fills
            // its whole grid at once, so 8 by 8 means 64; other shapes use the stored burst. A
            // burst of 3 with multiplier 1 and density 1.5 is 4.5, cut to 4.
            if (burst == 0) {
                const float count = U8(node + kEShape) == 6
                                        ? float(int64_t(I32(node + kEGridSize)) * I32(node + kEGridSize + 4))
                                        : F32(node + kEBurst);
                burst = PrtTruncate(count * F32(node + kEBurstMultiplier) * density);
            }
            --burst;
            if (timer < interval)
                continue;
            // The overshoot is how long ago the birth was due, and it becomes the particle's
            // starting age. With a timer of 0.12 and a fixed interval of 0.05, the first burst
            // starts at age 0.07 and the second at 0.02; the remaining 0.02 is kept for the next
            // step.
            const float overshoot = timer - interval;
            if (burst == 0) {
                timer = overshoot;
                interval = ir != 0.0f ? Distribution(node, U8(node + kEIntervalDistribution), ib, ir) : ib;
            }
            BirthParticle(g, node, i, overshoot, speed, scale);
        }
    }
    // A burst still due after the walk found no slot. Its time is dropped, so a full group builds
    // up no backlog to release later.
    if (timer > interval)
        timer = 0.0f;
    SetF32(node + kETimer, timer);
    SetF32(node + kEInterval, interval);
    SetU8(kHeaderStart + kHEmitMark, 4);
}

// Fills slot k completely before marking it used. The position has to be stored before the grid
// calls, since both read it back through PositionOf. The group's live count is not raised here.
void PrtView::BirthParticle(uint32_t g, uint32_t node, uint32_t k, float overshoot, float speed, float scale)
{
    const uint32_t p = ParticleOf(k);
    const uint8_t mode = U8(g + kGMode);
    const uint32_t grid = U32(g + kGGrid);
    // Copied before LinkIntoSpringGrid moves the cursor on, so the node holds the cell of this
    // newborn and not the next one.
    if (mode == 3 && grid) {
        SetI32(node + kEGridCursor, I32(grid + kGridColumnCursor));
        SetI32(node + kEGridCursor + 4, I32(grid + kGridRowCursor));
    }
    Vec4 velocity, position;
    SampleShape(node, velocity, position);
    velocity = velocity * speed;
    velocity.w = 0.0f;
    SetV4(PositionOf(k), position);
    const uint32_t v = VelocityOf(k);
    // The velocity fills the second 16 bytes of its record; the first three floats of the record
    // start at zero.
    SetV4(v + 16, velocity);
    SetF32(v, 0.0f);
    SetF32(v + 4, 0.0f);
    SetF32(v + 8, 0.0f);

    for (uint32_t j = 0; j < 4; ++j)
        SetU8(p + kPColourA + j, EmitByte(U8(node + kEColourABase + j), U8(node + kEColourARange + j)));
    SetU32(p + kPSeed, EmitStep(*this, node));
    SetF32(p + kPSpare, EmitUniform(F32(node + kESpareBase), F32(node + kESpareRange)));
    // Drawn once and used twice, for the drag and for the stored size. Drag grows with its square,
    // so size 2 gives four times the drag of size 1; the size factor and scale do not enter the
    // drag.
    const float size = EmitUniform(F32(node + kESizeBase), F32(node + kESizeRange));
    for (uint32_t j = 0; j < 3; ++j)
        SetU8(p + kPColourB + j, EmitByte(U8(node + kEColourBBase + j), U8(node + kEColourBRange + j)));
    SetU8(p + kPColourB + 3, 255);
    SetU8(p + kPSizeByte, EmitByte(U8(node + kESizeByteBase), U8(node + kESizeByteRange)));
    SetF32(p + kPDrag, EmitUniform(F32(node + kEDragBase), F32(node + kEDragRange)) * size * size);
    const float mass = EmitUniform(F32(node + kEMassBase), F32(node + kEMassRange));
    SetF32(p + kPMass, mass);
    // A mass of zero gets an inverse of 1, so code that multiplies by it never meets an infinity
    // from this division.
    SetF32(p + kPInverseMass, mass != 0.0f ? 1.0f / mass : 1.0f);
    SetF32(p + kPLifetime, Distribution(node, U8(node + kELifeDistribution), F32(node + kELife),
                                        F32(node + kELife + 4)));
    SetF32(p + kPTimeScale, 1.0f);
    SetF32(p + kPSize, size * F32(node + kESizeFactor) * scale);
    // Spawn callbacks named by the image are never called: the handles are data of the file.
    SetF32(p + kPAge, overshoot);
    SetU8(p + kPLife, kLifeNewborn);
    if (grid && mode == 2)
        RegisterInCellGrid(grid, p);
    else if (grid && mode == 3)
        LinkIntoSpringGrid(grid, p);
    SetU8(p + kPSlot, kSlotUsed);
    if (I32(g + kGFree) > 0)
        SetI32(g + kGFree, I32(g + kGFree) - 1);
}

// Enters the particle in the slot list of the cell its position falls in. Particles outside the
// cube of n cells per axis are left out and keep their previous kPCell.
void PrtView::RegisterInCellGrid(uint32_t descriptor, uint32_t particle)
{
    const uint32_t cells = U32(descriptor + kGridCellGrid);
    if (!cells)
        return;
    const float cellSize = F32(cells + kCellGridSize);
    const int32_t n = I32(cells + kCellGridCount);
    const Vec4 origin = V4(cells + kCellGridOrigin);
    const Vec4 p = V4(PositionOf(ParticleIndex(particle)));
    const int32_t ix = PrtTruncate((p.x - origin.x) / cellSize);
    const int32_t iy = PrtTruncate((p.y - origin.y) / cellSize);
    const int32_t iz = PrtTruncate((p.z - origin.z) / cellSize);
    if (ix < 0 || iy < 0 || iz < 0 || ix >= n || iy >= n || iz >= n)
        return;
    // Cells are stored with z running fastest, then y, then x. With n = 4, cell (1, 2, 3) has
    // plane 6 and index 27.
    const uint64_t plane = uint64_t(ix) * uint64_t(n) + uint64_t(iy);
    if (plane > UINT32_MAX)
        return;
    const uint64_t index = plane * uint64_t(n) + uint64_t(iz);
    const uint64_t cell = cells + index * kCellSize;
    if (cell + kCellSize > size)
        return;
    // Set before the slot search, so the particle refers to its cell even when the list has no
    // room for it.
    SetU32(particle + kPCell, uint32_t(cell));
    const int32_t slots = I32(uint32_t(cell) + kCellSlotCount);
    const uint32_t list = U32(uint32_t(cell) + kCellSlotList);
    // At most the cell's slot count is walked: a full cell registers nothing.
    for (int32_t k = 0; list && k < slots; ++k) {
        const uint64_t slot = uint64_t(list) + 4u * uint64_t(k);
        if (slot + 4 > size)
            return;
        const uint32_t value = U32(uint32_t(slot));
        // A particle already listed is not entered twice. The first zero ends the search, so
        // entries have to be packed from the front of the list.
        if (value == particle)
            return;
        if (value == 0) {
            SetU32(uint32_t(slot), particle);
            return;
        }
    }
}

// Places the newborn at the grid cursor, ties it to those of its eight neighbours that already
// exist, and moves the cursor on. Both ends of a spring are written here, so each pair is joined
// when its later member is born. Once the cursor has passed the last row, further births are not
// linked.
void PrtView::LinkIntoSpringGrid(uint32_t descriptor, uint32_t particle)
{
    const int32_t columns = I32(descriptor + kGridColumns), rows = I32(descriptor + kGridRows);
    int32_t c = I32(descriptor + kGridColumnCursor), r = I32(descriptor + kGridRowCursor);
    if (r >= rows)
        return;
    const uint32_t cellTable = U32(descriptor + kGridCells), springs = U32(descriptor + kGridSprings);
    // Cursors from the file stay inside the grid, and every cell read lies in its table.
    if (columns <= 0 || c < 0 || c >= columns || r < 0 || !cellTable || !springs)
        return;
    auto cellAt = [&](int32_t column, int32_t row) { return uint64_t(column) + uint64_t(columns) * uint64_t(row); };
    auto inside = [&](uint64_t index) {
        return cellTable + (index + 1) * 4 <= size && springs + (index + 1) * kSpringSize <= size;
    };
    const uint64_t own = cellAt(c, r);
    if (!inside(own))
        return;
    SetU32(uint32_t(cellTable + own * 4), particle);
    SetU8(particle + kPColumn, uint8_t(c));
    SetU8(particle + kPRow, uint8_t(r));
    const uint32_t ownSprings = uint32_t(springs + own * kSpringSize);
    // In this mode kPCell holds the offset of the particle's spring record, not that of a cell as
    // in RegisterInCellGrid.
    SetU32(particle + kPCell, ownSprings);
    const Vec4 p = V4(PositionOf(ParticleIndex(particle)));
    // Opposite neighbours sit at k and 7 - k: entry 1 is (-1, 0) and entry 6 is (1, 0). The writes
    // to the other particle's record rely on this, so a new order must keep the symmetry.
    static constexpr int8_t kNeighbours[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
    for (uint32_t k = 0; k < 8; ++k) {
        const int32_t nc = c + kNeighbours[k][0], nr = r + kNeighbours[k][1];
        if (nc < 0 || nr < 0 || nc >= columns || nr >= rows)
            continue;
        const uint64_t index = cellAt(nc, nr);
        if (!inside(index))
            continue;
        const uint32_t neighbour = U32(uint32_t(cellTable + index * 4));
        if (!neighbour || !IsParticleOffset(neighbour))
            continue;
        const Vec4 q = V4(PositionOf(ParticleIndex(neighbour)));
        const Vec4 d = q - p;
        const float length = std::sqrt(Dot3(d, d));
        const uint32_t theirs = uint32_t(springs + index * kSpringSize);
        SetU32(ownSprings + 4 * k, neighbour);
        // The distance at birth is written to two of the record's four arrays of eight values, and
        // the fourth array is set to -1.
        SetF32(ownSprings + 32 + 4 * k, length);
        SetF32(ownSprings + 64 + 4 * k, length);
        SetF32(ownSprings + 96 + 4 * k, -1.0f);
        SetU32(theirs + 4 * (7 - k), particle);
        SetF32(theirs + 32 + 4 * (7 - k), length);
        SetF32(theirs + 64 + 4 * (7 - k), length);
        SetF32(theirs + 96 + 4 * (7 - k), -1.0f);
    }
    // Columns run fastest, as in cellAt. After the last cell the row equals the row count, which
    // is what the check at the top of the method tests.
    if (++c == columns) {
        c = 0;
        ++r;
    }
    SetI32(descriptor + kGridColumnCursor, c);
    SetI32(descriptor + kGridRowCursor, r);
}

} // namespace prt
