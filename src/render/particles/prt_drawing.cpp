// Drawing of a particle-system image: the live particles of each group as camera-facing quads,
// with the fill budget, age sorting, colour arithmetic, corner shading and the animated
// texture coordinates of its render records.

#include "render/particles/prt_view.h"

#include "render/draw_list.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace prt {

namespace {

// Turns the live particles of a system image into camera-facing strips of four vertices.
// PrtView::Draw walks the groups and their enabled records; DrawRecord collects the particles to
// show in gPrtVisible, sorts them by age if asked, and writes a coloured quad for each that passes
// the alpha test. ComputeTexCoordTransform supplies the texture mapping where a record wants one.
// Variation comes from bits of the particle's stored seed, so a particle keeps its choices while
// that seed stays. gPrtVisible is scratch space shared by all images and refilled for each record,
// so two records must not be drawn at the same time.
uint32_t gPrtVisible[kMaxGroupParticles];

// The three limits belong together: 2048 quads of four vertices make 8192, and six indices apiece
// make 12288. The vertex count also has to fit the 16-bit indices chosen below.
constexpr uint32_t kPrtDrawListPrimitives = 2048;
constexpr uint32_t kPrtDrawListVertices = 8192;
constexpr uint32_t kPrtDrawListIndices = 12288;
constexpr uint8_t kPrtDrawStrip = 4;

// The weights add up to 255 but the shift divides by 256, so results come out slightly low: 255
// mixed with 255 gives 254.
uint8_t PrtDrawMix(uint8_t a, uint8_t b, uint32_t t)
{
    return uint8_t((uint32_t(a) * (255 - t) + uint32_t(b) * t) >> 8);
}

// The first product is cut to 8 bits and the second rounded by its bit 7. Three inputs of 255 give
// 254 and then 253, the highest possible result, so the rounding cannot overflow the byte.
uint8_t PrtDrawModulate(uint8_t colourB, uint8_t colourA, uint8_t emitter)
{
    const uint32_t x = ((uint32_t(colourB) * colourA) >> 8) * emitter;
    return uint8_t((x >> 8) + ((x >> 7) & 1));
}

// Each byte is taken out before it is multiplied, so no channel carries into its neighbour. A
// factor of 255 still lowers a channel slightly, 253 becoming 252.
uint32_t PrtDrawScale(uint32_t packed, uint8_t factor)
{
    uint32_t out = 0;
    for (uint32_t shift = 0; shift < 32; shift += 8)
        out |= (((packed >> shift & 0xFF) * factor) >> 8) << shift;
    return out;
}

} // namespace

// DrawRecord calls this the first time a record with a found material meets a list not yet
// created.
bool CreateParticleDrawList(DrawList& list)
{
    DrawListFormat format;
    format.normals = 0;
    format.colours = 1;
    format.texCoords = 1;
    format.shortIndices = 1;
    return list.Create(kPrtDrawListPrimitives, kPrtDrawListVertices, kPrtDrawListIndices, true, &format, "ParticleRList", true);
}

// Builds the mapping u' = a*u + c*v + e, v' = b*u + d*v + f. Rotation, scale, mirroring and the
// choice of an animation frame are applied in that order, each to the result of the one before;
// the frame step must stay last, since it squeezes the finished unit square into one cell.
PrtTexTransform ComputeTexCoordTransform(const PrtView& view, uint32_t record, uint32_t particle, const Vec4& velocity,
                                         const Vec4& cameraRight, const Vec4& cameraUp)
{
    PrtTexTransform x;
    const uint16_t flags = view.U16(record + kRTexFlags);
    const uint32_t seed = view.U32(particle + kPSeed);
    const float lifetime = view.F32(particle + kPLifetime);
    const float age = view.F32(particle + kPAge);
    const float t = lifetime != 0.0f ? age / lifetime : 0.0f;

    if (flags & 0x0020) {
        float m = view.F32(record + kRAngle);
        // The low 16 seed bits pick a share of the angle: 0x8000 gives half of it.
        if (flags & 0x0400)
            m = m * float(seed & 0xFFFF) / 65536.0f;
        const float w = view.F32(record + kRSpin);
        float angle;
        if (flags & 0x0800) {
            const float timeScale = view.F32(particle + kPTimeScale);
            float vr = Dot3(velocity, cameraRight) * timeScale;
            float vu = Dot3(velocity, cameraUp) * timeScale;
            float length = std::sqrt(vr * vr + vu * vu);
            // A particle with no motion across the screen would otherwise divide zero by zero and
            // pass NaN into the texture coordinates.
            if (length == 0.0f)
                length = 1e-6f;
            vr /= length;
            vu /= length;
            // The angle is 0 for motion straight up the screen and minus a quarter turn for motion
            // to the right. Particles heading right also spin the opposite way from the rest.
            const float phi = std::atan2(-vr, vu);
            if (m == 0.0f && w == 0.0f)
                angle = phi;
            else
                angle = phi + m + (vr > 0.0f ? -w * t : w * t);
        } else {
            const bool negate = (flags & 0x0008) && (seed & 0x20);
            angle = m + (negate ? -w * t : w * t);
        }
        const float c = std::cos(angle), s = std::sin(angle);
        x.a = c;
        x.b = s;
        x.c = -s;
        x.d = c;
        // These offsets keep the texture centre fixed: (0.5, 0.5) maps to itself at any angle.
        x.e = 0.5f - 0.5f * c + 0.5f * s;
        x.f = 0.5f - 0.5f * s - 0.5f * c;
    }
    if (flags & 0x0300) {
        const float su = view.F32(record + kRTexScale), sv = view.F32(record + kRTexScale + 4);
        x.a *= su;
        x.c *= su;
        x.b *= sv;
        x.d *= sv;
        // The scale also works about the centre: with a factor of 2, u from 0 to 1 becomes -0.5 to
        // 1.5.
        x.e = su * x.e + 0.5f - 0.5f * su;
        x.f = sv * x.f + 0.5f - 0.5f * sv;
    }
    if ((flags & 0x0002) && (seed & 0x40)) {
        x.a = -x.a;
        x.c = -x.c;
        x.e = -x.e + 1.0f;
    }
    if ((flags & 0x0004) && (seed & 0x80)) {
        x.b = -x.b;
        x.d = -x.d;
        x.f = -x.f + 1.0f;
    }
    const int32_t frames = view.I16(record + kRFrames);
    const int32_t columns = view.I16(record + kRFrames + 2);
    const int32_t rows = view.I16(record + kRFrames + 4);
    if ((flags & 0x0040) && frames > 0 && columns > 0 && rows > 0) {
        int64_t start = 0;
        // Scales 16 seed bits to a start frame from 0 to frames - 1: 0x8000 with 16 frames gives
        // 8.
        if (flags & 0x0010)
            start = (int64_t((seed >> 8) & 0xFFFF) * frames) >> 16;
        int64_t frame;
        // With this flag the frames loop at a fixed rate by age. The remainder is negative for a
        // negative rate, hence llabs. Otherwise the frames run once over the lifetime and hold on
        // the last: with 16 frames and start 8 that is reached before half the lifetime.
        if (flags & 0x0080) {
            const int64_t ticks = PrtTruncate(float(view.I32(record + kRFrameRate)) * age);
            frame = std::llabs((ticks + start) % frames);
        } else {
            frame = std::llabs(start + PrtTruncate(float(frames) * t));
            if (frame >= frames)
                frame = frames - 1;
        }
        const float column = float(frame % columns), row = float(frame / columns);
        const float fx = float(columns), fy = float(rows);
        // Shrinks the square to one cell and moves it there: in a 4 by 4 sheet frame 6 is column
        // 2, row 1, so u covers 0.5 to 0.75 and v 0.25 to 0.5.
        x.a /= fx;
        x.c /= fx;
        x.b /= fy;
        x.d /= fy;
        x.e = x.e / fx + column / fx;
        x.f = x.f / fy + row / fy;
    }
    return x;
}

void PrtView::Draw(const PrtDrawContext& context)
{
    const uint32_t groups = HeaderU32(kHGroups);
    for (int32_t i = 0; groups && i < CountA(kHGroups); ++i) {
        const uint32_t g = groups + uint32_t(i) * kGroupSize;
        if (!U8(g + kGPresent))
            continue;
        // Names the record being drawn, as an image offset. It is cleared for each present group
        // and afterwards keeps the last enabled record, or 0 if there was none.
        SetU32(g + kGCurrentNode, 0);
        const uint32_t list = U32(g + kGRecordList + 8);
        for (int32_t k = 0; list && k < I32(g + kGRecordList); ++k) {
            const uint32_t record = U32(list + 4u * uint32_t(k));
            if (!record || !U8(record + kREnabled))
                continue;
            SetU32(g + kGCurrentNode, record);
            DrawRecord(g, record, HeaderU32(kHColour), I32(g + kGCount), context);
        }
    }
}

// Works in two passes: the first picks particles in storage order and marks them, the second
// colours and emits them in sorted order. Any missing array, material or list ends it before a
// particle is touched.
void PrtView::DrawRecord(uint32_t g, uint32_t record, uint32_t headerColour, int32_t particleCount,
                         const PrtDrawContext& context)
{
    if (F32(g + kGRadius) == -1.0f)
        return;
    const uint8_t kind = U8(record + kRKind);
    if ((kind != 1 && kind != 3) || !context.findMaterial || !context.list)
        return;
    // A material index whose entry lies past the image finds no material.
    const uint64_t entry = uint64_t(U32(kFrameSectionSize)) + kMaterialEntriesFromSection +
                           uint64_t(U32(record + kRMaterial)) * kMaterialEntrySize;
    // The sum is done in 64 bits so that a large material index cannot wrap round and land inside
    // the image again.
    if (entry + kMaterialEntrySize > size)
        return;
    Material* material = context.findMaterial(LoadUnaligned<uint64_t>(base + entry + 8));
    if (!material)
        return;
    DrawList& list = *context.list;
    if (!list.IsCreated() && !CreateParticleDrawList(list))
        return;
    // gPrtVisible holds kMaxGroupParticles entries, so the count is capped to that; a negative
    // count becomes 0.
    const uint32_t n = particleCount <= 0 ? 0 : std::min(uint32_t(particleCount), kMaxGroupParticles);
    const uint32_t particles = HeaderU32(kHParticles);
    const uint32_t positions = HeaderU32(kHPositions);
    const uint32_t velocities = HeaderU32(kHVelocities);
    if (!particles || !positions || !velocities)
        return;

    // Used only for the w of the fill test; the quads are built from the stored positions without
    // it.
    const Matrix44 mvp = MatrixMultiply(MatrixMultiply(M44(record + kRMatrix), context.view), context.projection);
    const float p00 = std::fabs(context.projection.row[0].x);
    const uint8_t drawFlags = U8(record + kRDrawFlags);
    const bool fill = (drawFlags & kDrawFillBudget) != 0;
    const float budget = float(U8(record + kRFillBudget));
    float coverage = 0.0f;
    uint32_t visible = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t p = particles + i * kParticleSize;
        // Cleared before the tests so that skipped particles do not keep an old mark. A set mark
        // means the particle passed this pass; the alpha test may still drop its quad.
        SetU8(p + kPVisible, 0);
        if (U8(p + kPLife) != kLifeAlive)
            continue;
        if (fill) {
            // Once the budget is used up, all later particles in storage order are left out,
            // whatever their age, because sorting comes afterwards.
            if (!(coverage < budget))
                continue;
            const Vec4 x = V4(positions + i * kPositionSize);
            const float w = x.x * mvp.row[0].w + x.y * mvp.row[1].w + x.z * mvp.row[2].w + mvp.row[3].w;
            if (!(w > 0.0f))
                continue;
            // Half the particle's size as a share of half the view width; 510 is 255 for the size
            // byte times 2 for the half. Byte 255, size 2, w 10 and p00 1 give 0.1, adding 0.01 to
            // the coverage. One particle adds at most 1.
            const float r = float(U8(p + kPSizeByte)) * F32(p + kPSize) / w * p00 / 510.0f;
            const float c = std::min(1.0f, r);
            coverage += c * c;
        }
        SetU8(p + kPVisible, 1);
        gPrtVisible[visible++] = i;
    }
    if (drawFlags & 0x0F) {
        if (drawFlags & 0x03) {
            const bool youngestFirst = (drawFlags & 0x01) != 0;
            auto ageOf = [&](uint32_t i) { return F32(particles + i * kParticleSize + kPAge); };
            // A stable sort keeps particles of equal age in storage order, so they do not swap
            // places between frames. If both age bits are set, youngest first wins.
            std::stable_sort(gPrtVisible, gPrtVisible + visible, [&](uint32_t a, uint32_t b) {
                return youngestFirst ? ageOf(a) < ageOf(b) : ageOf(a) > ageOf(b);
            });
        } else {
            visible = 0;
        }
    }

    const float width = F32(record + kRWidth);
    const bool texTransform = (U16(record + kRTexFlags) & 1) != 0;
    const uint32_t weight = uint32_t(PrtTruncate(F32(record + kRPaletteWeight) * 255.0f)) & 0xFF;
    uint8_t corners[4];
    std::memcpy(corners, base + record + kRCorners, 4);
    // Four full corners skip the scaling, which would otherwise darken even a factor of 255.
    const bool cornerShading = !(corners[0] == 0xFF && corners[1] == 0xFF && corners[2] == 0xFF && corners[3] == 0xFF);
    const uint8_t alphaCutOff = U8(record + kRAlphaCutOff);
    list.ResetMatrix();
    list.SetMaterial(material);
    const uint8_t emitter[4] = {uint8_t(headerColour), uint8_t(headerColour >> 8), uint8_t(headerColour >> 16),
                                uint8_t(headerColour >> 24)};

    for (uint32_t v = 0; v < visible; ++v) {
        const uint32_t i = gPrtVisible[v];
        const uint32_t p = particles + i * kParticleSize;
        uint8_t colourA[4], colourB[4];
        std::memcpy(colourA, base + p + kPColourA, 4);
        std::memcpy(colourB, base + p + kPColourB, 4);
        const uint32_t seed = U32(p + kPSeed);
        if (weight) {
            // Seed bits 0 to 2 choose a palette entry and bits 3 to 10 the blend towards the next:
            // 0x402 lies about halfway between entries 2 and 3. As k reaches 7, the palette needs
            // nine entries.
            const uint32_t k = seed & 7, t = (seed >> 3) & 255;
            const uint8_t* low = base + record + kRPalette + 4 * k;
            const uint8_t* high = low + 4;
            for (uint32_t c = 0; c < 4; ++c)
                colourA[c] = PrtDrawMix(colourA[c], PrtDrawMix(low[c], high[c], t), weight);
        }
        uint8_t out[4];
        for (uint32_t c = 0; c < 4; ++c)
            out[c] = PrtDrawModulate(colourB[c], colourA[c], emitter[c]);
        // Compared before corner shading, so dark corners never remove a particle. Alpha peaks at
        // 253 here, and a higher cut-off hides everything.
        if (out[3] < alphaCutOff)
            continue;
        const uint32_t packed = uint32_t(out[0]) | uint32_t(out[1]) << 8 | uint32_t(out[2]) << 16 |
                                uint32_t(out[3]) << 24;
        uint32_t cornerColour[4] = {packed, packed, packed, packed};
        if (cornerShading)
            for (uint32_t j = 0; j < 4; ++j)
                cornerColour[j] = PrtDrawScale(packed, corners[j]);

        // The full height of the quad; the record's width only stretches the right axis, so 2
        // makes it twice as wide as high.
        const float s = float(U8(p + kPSizeByte)) * F32(p + kPSize) / 255.0f;
        const Vec4 right = context.cameraRight * (0.5f * s * width);
        const Vec4 up = context.cameraUp * (0.5f * s);
        const Vec4 position = V4(positions + i * kPositionSize);
        PrtTexTransform x;
        if (texTransform)
            x = ComputeTexCoordTransform(*this, record, p, V4(velocities + i * kVelocitySize + 16),
                                         context.cameraRight, context.cameraUp);
        if (!list.Begin(kPrtDrawStrip, 4))
            continue;
        struct Corner {
            float sign;
            float up;
            float s, t;
            uint32_t factor;
        };
        // Strip order is top left, bottom left, top right, bottom right. The last number picks the
        // corner factor, whose own order is bottom left, bottom right, top left, top right.
        static constexpr Corner kCorners[4] = {
            {-1, 1, 0, 0, 2}, {-1, -1, 0, 1, 0}, {1, 1, 1, 0, 3}, {1, -1, 1, 1, 1}};
        for (const Corner& c : kCorners) {
            list.SetColor(0, cornerColour[c.factor]);
            list.SetTexCoord(0, x.a * c.s + x.c * c.t + x.e, x.b * c.s + x.d * c.t + x.f);
            const Vec4 at = position + right * c.sign + up * c.up;
            list.Vertex(at.x, at.y, at.z);
        }
        list.End();
    }
}

} // namespace prt
