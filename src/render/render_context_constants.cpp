// The render context's transform state, its constant maps, the per-scene constants and the
// texture-coordinate matrices of UV animations.

#include "core/logger.h"
#include "render/camera/camera.h"
#include "render/ka_render.h"
#include "render/material.h"
#include "render/render_buckets.h"
#include "render/render_context.h"
#include "render/render_core_device.h"
#include "render/render_scene.h"
#include "render/scene_renderer.h"
#include "render/setup_node.h"
#include "render/state_cache.h"
#include "render/uva.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <new>

namespace {

// One row of a map: the logical constant index and the first register it goes to. ConstantMapFill
// expands a row into three neighbouring slots of the register table.
struct ConstantMapEntry {
    uint16_t logical;
    int16_t reg;
};

// Map 0: every shader but the post effects.
constexpr ConstantMapEntry kMap0Vertex[] = {
    {0, 8},     {4, 12},    {8, 16},    {12, 20},   {16, 24},   {20, 28},   {24, 32},   {28, 40},   {32, 48},
    {36, 36},   {40, 44},   {44, 52},   {48, 84},   {52, 80},   {56, 76},   {60, 62},   {64, 68},   {68, 64},
    {72, 50},   {76, 56},   {80, 112},  {84, 92},   {88, 93},   {92, 97},   {96, 94},   {100, 95},  {104, 96},
    {108, 98},  {116, 100}, {120, 101}, {124, 105}, {128, 102}, {132, 103}, {136, 104}, {140, 106}, {248, 88},
    {260, 91},  {268, 89},  {276, 90},  {316, 107}, {320, 113}, {324, 129}, {328, 109}, {488, 114}, {492, 115},
    {496, 116}, {512, 123}, {748, 234}, {756, 125}, {808, 117}, {812, 118}, {816, 119}, {820, 120}, {824, 0},
    {828, 1},   {832, 2},   {836, 3},   {840, 121}, {844, 122}, {868, 124}, {876, 225}, {880, 226}, {884, 230},
    {888, 238}, {892, 239}, {896, 240}, {900, 4},   {904, 5},   {908, 6},   {912, 7},   {916, 241}, {920, 242},
    {924, 243}, {928, 244}, {932, 245}, {936, 246}, {940, 247},
};
constexpr ConstantMapEntry kMap0VertexKind1[] = {{412, 0}, {416, 1}, {420, 2}};
constexpr ConstantMapEntry kMap0VertexKind2[] = {{400, 1}, {404, 0}};
constexpr ConstantMapEntry kMap0Pixel[] = {
    {8, 8},    {96, 0},   {100, 1},  {104, 2},  {108, 3},  {128, 5},  {132, 6},  {136, 7},  {248, 4},  {312, 14},
    {316, 12}, {488, 15}, {492, 16}, {496, 17}, {512, 13}, {748, 23}, {752, 24}, {760, 25}, {764, 26}, {848, 18},
    {852, 19}, {856, 20}, {860, 21}, {864, 22}, {888, 27}, {936, 28}, {940, 29},
};
// Map 1: the post-effect shaders and three common ones.
constexpr ConstantMapEntry kMap1Vertex[] = {
    {0, 8},    {4, 12},   {8, 16},   {12, 20},  {16, 24},  {20, 28},  {24, 32},  {28, 40},
    {32, 48},  {36, 36},  {40, 44},  {44, 52},  {504, 56}, {556, 58}, {560, 59}, {564, 60},
    {568, 61}, {600, 57}, {824, 0},  {828, 1},  {832, 2},  {836, 3},  {900, 4},  {904, 5},
    {908, 6},  {912, 7},
};
constexpr ConstantMapEntry kMap1Pixel[] = {
    {508, 0}, {544, 14}, {548, 1}, {552, 2}, {572, 3}, {576, 4}, {580, 5}, {584, 6}, {588, 7}, {592, 8}, {596, 15},
};

// Table order of a map: pixel kinds 0, 2, 1, then vertex kinds 0, 2, 1.
constexpr uint32_t kConstantTableKinds[6] = {0, 2, 1, 0, 2, 1};
// Kind 2 comes before kind 1 in the table order, so these positions do not follow the kind
// numbers. They have to agree with kConstantTableKinds.
constexpr uint32_t kConstantTableVertexKind2 = 4;
constexpr uint32_t kConstantTableVertexKind1 = 5;

// The row count is deduced from the array, so a row added to a table needs no other change. The
// table must already hold its -1 fill, because only listed slots are written.
template <size_t N>
void ConstantMapFill(const ShaderConstantMap& table, const ConstantMapEntry (&entries)[N])
{
    // The registers are reached through a pointer to const, but the memory behind them is the
    // block that BuildConstantMaps has just laid out, so writing here is legal.
    auto* registers = const_cast<int32_t*>(table.registers);
    for (const ConstantMapEntry& e : entries) {
        // The row {8, 16} puts 16 in slot 8 and 0 in slots 9 and 10; slot 11 keeps the -1 of the
        // fill.
        registers[e.logical] = e.reg;
        registers[e.logical + 1] = 0;
        registers[e.logical + 2] = 0;
    }
}

Matrix44 ConstantTranspose(const Matrix44& m)
{
    Matrix44 t;
    const float* s = m.Data();
    float* d = t.Data();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            d[c * 4 + r] = s[r * 4 + c];
    return t;
}

// Puts the value together from single bytes, low byte first, so neither the alignment of p nor the
// host's byte order matters.
uint16_t ConstantReadU16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// Copies the bytes because key data can start at an address that is not aligned for a float. The
// value is taken in the host's byte order.
float ConstantReadF32(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

// The value of one channel at x from its n key times and values.
float ConstantEvaluateChannel(const uint8_t* times, const uint8_t* values, uint32_t n, float x)
{
    // Needs n of at least 1, since t(n - 1) would wrap at 0; EvaluateUvChannels checks this before
    // calling. Key times are expected in ascending order.
    auto t = [&](uint32_t i) { return ConstantReadF32(times + 4 * i); };
    auto v = [&](uint32_t i) { return ConstantReadF32(values + 4 * i); };
    if (n == 1)
        return v(0);
    const float last = t(n - 1);
    if (x >= last) {
        // With ascending times the span is not positive, so f is 0 and the last key's value is
        // held from its time onwards.
        const float span = t(0) - last;
        const float f = span > 0.0f ? (x - last) / span : 0.0f;
        return (1.0f - f) * v(n - 1) + f * v(0);
    }
    // Halving finds a key at or before x quickly, then the forward walk settles on the segment's
    // end key. With times 0 to 7 and x = 2.5, k goes 4, 2, then forward to 3, and the result is
    // halfway between values 2 and 3.
    uint32_t k = n / 2;
    while (t(k) > x && k > 1)
        k /= 2;
    if (k < 1)
        k = 1;
    // Afterwards t(k - 1) <= x < t(k), or k is 1. The bound on k keeps the walk inside the keys.
    while (k < n - 1 && x >= t(k))
        ++k;
    float f = 0.0f;
    // The first segment is measured from time 0 and not from t(0), so the first key's own time has
    // no part in the result.
    if (k == 1) {
        const float t1 = t(1);
        f = t1 > 0.0f ? x / t1 : 0.0f;
    } else {
        // Two keys at the same time give a span of 0; f then stays 0 instead of dividing by zero.
        const float span = t(k) - t(k - 1);
        f = span > 0.0f ? (x - t(k - 1)) / span : 0.0f;
    }
    return (1.0f - f) * v(k - 1) + f * v(k);
}

// The channel blocks start after this header. The fields read from it are the length at byte 4 and
// the channel mask at byte 12.
constexpr size_t kUvDataHeaderBytes = 24;

} // namespace

void EvaluateUvChannels(const uint8_t* body, size_t bodySize, float x, float out[5])
{
    // The outputs are cleared first, so each early return below leaves the channels not yet read
    // at 0.
    for (int i = 0; i < 5; ++i)
        out[i] = 0.0f;
    if (!body || bodySize < kUvDataHeaderBytes)
        return;
    const uint16_t mask = ConstantReadU16(body + 12);
    // From here on, at never exceeds bodySize, which keeps the unsigned subtractions below from
    // wrapping.
    size_t at = kUvDataHeaderBytes;
    for (int channel = 0; channel < 5; ++channel) {
        // An absent channel takes no bytes in the body, so the position stays where it is. With
        // mask 5, channel 2's block directly follows channel 0's.
        if (!(mask & (1u << channel)))
            continue;
        if (bodySize - at < 4)
            return;
        const uint32_t n = ConstantReadU16(body + at);
        const uint8_t layout = body[at + 2];
        // Values packed behind the key times overlap them: such channels are not read.
        if (layout & 1)
            return;
        // A block is 4 bytes of count and layout, then n times, then n values. Three keys take 28
        // bytes, with the times at offset 4 and the values at offset 16.
        const uint64_t bytes = 4 + 8 * uint64_t(n);
        if (bodySize - at < bytes)
            return;
        if (n > 0)
            out[channel] = ConstantEvaluateChannel(body + at + 4, body + at + 4 + 4 * uint64_t(n), n, x);
        // A block with a count of 0 still has its 4 leading bytes, so the position advances for it
        // too.
        at += size_t(bytes);
    }
}

// ---------------------------------------------------------------------------------------------
// Constant maps

void RenderContext::BuildConstantMaps()
{
    if (!constantMapBlock)
        return;
    for (uint32_t i = 0; i < numConstantMap; ++i) {
        // Each map takes one fixed stride of the carved block: the ConstantMap object first, then
        // its six register tables, to which the object only points.
        unsigned char* block = constantMapBlock + uint64_t(i) * kConstantLayoutBytes;
        auto* map = new (block) ConstantMap();
        auto* tables = reinterpret_cast<int32_t*>(block + sizeof(ConstantMap));
        for (uint32_t t = 0; t < 6; ++t) {
            int32_t* registers = tables + uint64_t(t) * ShaderConstantMap::kNumLogicalConstants;
            // Every slot starts as -1, so a logical index without a row stays distinguishable from
            // one mapped to register 0. This has to come before the ConstantMapFill calls.
            std::fill(registers, registers + ShaderConstantMap::kNumLogicalConstants, -1);
            map->tables[t].kind = kConstantTableKinds[t];
            map->tables[t].stage = t < 3 ? 1 : 0;
            map->tables[t].registers = registers;
        }
    }
    // GetConstantMap steps through the block by this stride, so a change to ConstantMap or to the
    // number of logical constants must change kConstantLayoutBytes as well.
    static_assert(sizeof(ConstantMap) + 6 * ShaderConstantMap::kNumLogicalConstants * 4 == kConstantLayoutBytes);
    if (numConstantMap > 0) {
        const ConstantMap& map0 = *GetConstantMap(0);
        ConstantMapFill(map0.Vertex(), kMap0Vertex);
        ConstantMapFill(map0.tables[kConstantTableVertexKind1], kMap0VertexKind1);
        ConstantMapFill(map0.tables[kConstantTableVertexKind2], kMap0VertexKind2);
        ConstantMapFill(map0.Pixel(), kMap0Pixel);
    }
    // Only the kind 0 tables of map 1 get rows; its other tables, and all tables of further maps,
    // keep -1 throughout.
    if (numConstantMap > 1) {
        const ConstantMap& map1 = *GetConstantMap(1);
        ConstantMapFill(map1.Vertex(), kMap1Vertex);
        ConstantMapFill(map1.Pixel(), kMap1Pixel);
    }
    usedConstantMaps = std::min<uint32_t>(numConstantMap, 2);
    currentConstantMap = numConstantMap ? GetConstantMap(0) : nullptr;
}

const ConstantMap* RenderContext::GetConstantMap(uint32_t param_1) const
{
    // Null means that no maps were carved, so callers have to test the result.
    if (!constantMapBlock || numConstantMap == 0)
        return nullptr;
    ASSERT(param_1 < numConstantMap);
    if (param_1 >= numConstantMap)
        param_1 = 0;
    return reinterpret_cast<const ConstantMap*>(constantMapBlock + uint64_t(param_1) * kConstantLayoutBytes);
}

// ---------------------------------------------------------------------------------------------
// Transforms

void RenderContext::SetViewMatrix(const Matrix44& view)
{
    // Only the plain matrix is stored. Everything derived from it is marked stale and computed
    // again when GetMatrix next asks for it.
    matrices[kView][0] = view;
    InvalidateSceneTransforms();
}

void RenderContext::SetProjectionMatrix(const Matrix44& projection)
{
    matrices[kProjection][0] = projection;
    InvalidateSceneTransforms();
}

void RenderContext::SetWorldMatrix(const Matrix44& world)
{
    // Matrices that depend on the view and projection alone stay valid, so changing objects does
    // not recompute them.
    matrices[kWorld][0] = world;
    InvalidateObjectTransforms();
}

void RenderContext::InvalidateSceneTransforms()
{
    // V, P and W are inputs: only their transposes are derived.
    validMatrices = 1u << (2 * kView) | 1u << (2 * kProjection) | 1u << (2 * kWorld);
}

void RenderContext::InvalidateObjectTransforms()
{
    // Each id owns two bits, so 3u << (2 * id) drops the plain and the transposed form together.
    // For kWorld, id 5, these are bits 10 and 11.
    for (MatrixId id : {kWorld, kWorldInverse, kWorldView, kWorldViewProjection, kWorldViewInverse,
                        kWorldViewProjectionInverse})
        validMatrices &= ~(3u << (2 * id));
    // The world matrix itself is an input, so its plain form counts as valid again; only its
    // transpose has to be rebuilt.
    validMatrices |= 1u << (2 * kWorld);
}

void RenderContext::ComputeMatrix(MatrixId id)
{
    // Counts derivations of plain matrices; transposing in GetMatrix is not counted.
    ++matrixComputations;
    Matrix44& out = matrices[id][0];
    switch (id) {
    case kViewProjection:
        // Vectors are rows here, so products read from left to right: world, then view, then
        // projection. The inputs come through GetMatrix, which derives them first if they are
        // stale.
        out = MatrixMultiply(GetMatrix(kView, false), GetMatrix(kProjection, false));
        break;
    case kViewInverse:
        out = MatrixInverted(GetMatrix(kView, false));
        break;
    case kProjectionInverse:
        out = MatrixInverted(GetMatrix(kProjection, false));
        break;
    case kWorldInverse:
        out = MatrixInverted(GetMatrix(kWorld, false));
        break;
    case kWorldView:
        out = MatrixMultiply(GetMatrix(kWorld, false), GetMatrix(kView, false));
        break;
    case kWorldViewProjection:
        // Multiplies by the cached view-projection, so a new world matrix costs one multiplication
        // here instead of two.
        out = MatrixMultiply(GetMatrix(kWorld, false), GetMatrix(kViewProjection, false));
        break;
    case kWorldViewInverse:
        out = MatrixInverted(GetMatrix(kWorldView, false));
        break;
    case kWorldViewProjectionInverse:
        out = MatrixInverted(GetMatrix(kWorldViewProjection, false));
        break;
    default:
        break; // the inputs
    }
}

const Matrix44& RenderContext::GetMatrix(MatrixId id, bool transposed)
{
    // Even bits stand for plain matrices and odd bits for transposed ones: kWorldViewProjection,
    // id 8, uses bits 16 and 17. The eleven matrices need 22 of the 32 bits.
    const uint32_t bit = 1u << (2 * id + (transposed ? 1 : 0));
    if (!(validMatrices & bit)) {
        // The transpose is made from the plain form, which the inner call brings up to date first.
        // The returned reference points into the cache, so its contents change when the matrix is
        // derived again.
        if (transposed)
            matrices[id][1] = ConstantTranspose(GetMatrix(id, false));
        else
            ComputeMatrix(id);
        validMatrices |= bit;
    }
    return matrices[id][transposed ? 1 : 0];
}

Vec4 RenderContext::GetObjectCameraPosition()
{
    // The last row of the inverse view is the camera's position in world space; the inverse world
    // matrix then carries it into the object's space.
    const Vec4 p = GetMatrix(kViewInverse, false).row[3];
    return MatrixTransform(Vec4{p.x, p.y, p.z, 1.0f}, GetMatrix(kWorldInverse, false));
}

Vec4 RenderContext::GetObjectViewDirection()
{
    // The negated third row of the inverse view is the camera's -z axis in world space. For an
    // affine view its w is 0, so the object's translation does not affect it.
    return MatrixTransform(-GetMatrix(kViewInverse, false).row[2], GetMatrix(kWorldInverse, false));
}

Vec4 RenderContext::GetAnimationBlend()
{
    const DrawInstance* instance = currentInstance;
    // Without usable keys, with an index past them, or with a single key at time 0, a fixed blend
    // is returned and keyTimes is not read further.
    if (!instance || !instance->keyTimes || instance->numKeys == 0 || instance->keyIndex >= instance->numKeys ||
        (instance->numKeys == 1 && instance->keyTimes[0] == 0.0f))
        return {0, 0, 1, 1};
    const uint32_t i = instance->keyIndex;
    const float t = instance->keyTime;
    const float previous = i == 0 ? 0.0f : instance->keyTimes[i - 1];
    const float current = instance->keyTimes[i];
    const float span = current - previous;
    // Returns the time, the fraction within the segment, the end key's time and a last-key flag.
    // Key times {1, 3} with index 1 and time 2.5 give {2.5, 0.75, 3, 1}.
    return {t, span != 0.0f ? (t - previous) / span : 0.0f, current, i + 1 == instance->numKeys ? 1.0f : 0.0f};
}

// ---------------------------------------------------------------------------------------------
// Per-scene constants

void RenderContext::WriteMatrix(const ShaderConstantMap& map, uint32_t index, MatrixId id)
{
    // The transposed form is sent, so each of the four vectors holds one column of the plain
    // matrix and a row vector is transformed by four dot products.
    map.Set(index, GetMatrix(id, true).Data(), 4);
}

void RenderContext::UploadSceneConstants()
{
    RenderCoreDevice* device = GetCoreDevice();
    const ConstantMap* map0 = GetConstantMap(0);
    RenderScene* scene = currentScene;

    // 1. The view and projection.
    if (map0) {
        // Maps 0 and 1 give these matrix indices the same registers, so the values written through
        // map 0 also reach shaders that use map 1.
        const ShaderConstantMap& vs = map0->Vertex();
        WriteMatrix(vs, 16, kView);
        WriteMatrix(vs, 4, kProjection);
        WriteMatrix(vs, 20, kViewProjection);
        WriteMatrix(vs, 32, kViewInverse);
        WriteMatrix(vs, 36, kProjectionInverse);
        WriteMatrix(vs, 44, kViewInverse);
        vs.Set(876, &cameraPosition.x, 1);
    }

    // 2. Fog.
    if (map0 && scene) {
        // The fourth component is the length of the fog range, worked out once here: a start of 50
        // and an end of 250 give {1, 50, 250, 200}.
        const float fog[4] = {scene->fogEnabled ? 1.0f : 0.0f, scene->fogStart, scene->fogEnd,
                              scene->fogEnd - scene->fogStart};
        const float colour[4] = {scene->fogColour[0], scene->fogColour[1], scene->fogColour[2], 1.0f - scene->fogAmount};
        map0->Vertex().Set(316, fog, 1);
        map0->Pixel().Set(316, fog, 1);
        map0->Vertex().Set(512, colour, 1);
        map0->Pixel().Set(512, colour, 1);
    }

    // 3. The clip planes of the scene's setup nodes.
    gCurrentSetup.clipPlanes = nullptr;
    gCurrentSetup.clipMask = 0;
    ApplyTopSetup(kSetupClipPlane);
    // The mask is cut to the six planes handled below, and is 0 when the setup supplied no planes.
    // A mask of 0x45 becomes 0x05, which enables planes 0 and 2.
    const uint32_t clipMask = gCurrentSetup.clipPlanes ? gCurrentSetup.clipMask & 0x3F : 0;
    for (uint32_t i = 0; i < 6 && device; ++i) {
        if (clipMask & (1u << i))
            device->SetClipPlane(i, &gCurrentSetup.clipPlanes[i].x);
    }
    // Set even when the mask is 0, so that planes enabled for an earlier scene do not go on
    // clipping this one.
    gStateCache.SetClipPlaneEnable(clipMask);

    // 4. The scene's eight vectors.
    if (map0) {
        static constexpr uint32_t kVectorIndices[8] = {824, 828, 832, 836, 900, 904, 908, 912};
        for (uint32_t i = 0; i < 8; ++i) {
            // The fallback is chosen for each vector separately, so a scene may supply some of the
            // eight and take the defaults for the rest.
            const Vec4* v = scene && scene->constantVectors[i] ? scene->constantVectors[i] : &gKaRender.defaultSceneVectors[i];
            map0->Vertex().Set(kVectorIndices[i], &v->x, 1);
        }
    }
    // The steps below write fixed registers straight to the device instead of going through a
    // constant map.
    if (!device)
        return;

    // 5. The own-lights vector.
    const bool ownLights = scene && scene->ownLights;
    const Vec4 x = ownLights ? gKaRender.lightsVectors[0] : Vec4{1, 1, 0, 0};
    device->SetShaderConstants(true, &x.x, 255, 1);
    device->SetShaderConstants(false, &x.x, 223, 1);
    device->SetShaderConstants(false, &gKaRender.lightsVectors[1].x, 222, 1);

    // 6. Light counts; more lamps or vehicle lights than the registers hold are left out.
    const LampLightRecord& lights = gKaRender.lampLights;
    const float s = lights.lampIntensity;
    // Lamps need both a scene with its own lights and a positive intensity; vehicle lights need
    // only the former.
    uint32_t c1 = ownLights && s > 0.0f ? lights.numLamps : 0;
    uint32_t c2 = ownLights ? lights.numVehicleLights : 0;
    // The flags are static, so each overflow is logged once per run and not for every scene of
    // every frame.
    static bool lampsReported = false, vehicleLightsReported = false;
    if (c1 > kMaxLamps && !std::exchange(lampsReported, true))
        LOG_ERROR("%u lamps exceed the %u the shaders hold; the others are left out\n", c1, kMaxLamps);
    // This limit also protects lampVectors below, which has room for exactly kMaxLamps lamps; the
    // vehicle light limit does the same for vehicleVectors.
    c1 = std::min(c1, kMaxLamps);
    if (c2 > kMaxVehicleLights && !std::exchange(vehicleLightsReported, true))
        LOG_ERROR("%u vehicle lights exceed the %u the shaders hold; the others are left out\n", c2,
                  kMaxVehicleLights);
    c2 = std::min(c2, kMaxVehicleLights);
    device->SetSharedSpecialization(c1 + c2 != 0);
    const float counts1[4] = {float(c1), s, 0, 0};
    // One set of counts holds the lamps alone, the other the sum of both kinds: 5 lamps and 3
    // vehicle lights give 5 and 8.
    const float counts2[4] = {float(c1 + c2), s, 0, 0};
    device->SetShaderConstants(false, counts1, 31, 1);
    device->SetShaderConstants(true, counts2, 251, 1);

    const Matrix44& view = GetMatrix(kView, false);
    // 7. Lamps: the up axis, then position and colour of each.
    Vec4 lampVectors[1 + 2 * kMaxLamps];
    // With w = 0 the axis is only rotated into view space and not moved by the camera's position.
    lampVectors[0] = MatrixTransform(Vec4{0, 1, 0, 0}, view);
    for (uint32_t i = 0; i < c1; ++i) {
        const LampLightRecord::Lamp& lamp = lights.lamps[i];
        Vec4 p = MatrixTransform(Vec4{lamp.position.x, lamp.position.y, lamp.position.z, 1.0f}, view);
        // The light's own w is not a coordinate. The transform uses 1 in its place, and the stored
        // value is put back afterwards.
        p.w = lamp.position.w;
        // Lamp 2 fills entries 5 and 6, which the upload at register 32 places in registers 37 and
        // 38.
        lampVectors[1 + 2 * i] = p;
        lampVectors[2 + 2 * i] = lamp.colour;
    }
    // Only the filled entries are sent; without lamps that is the up axis alone.
    device->SetShaderConstants(false, &lampVectors[0].x, 32, 2 * c1 + 1);

    // 8. Vehicle lights: the count, then position, direction and colour of each.
    Vec4 vehicleVectors[1 + 3 * kMaxVehicleLights];
    vehicleVectors[0] = {float(c2), lights.vehicleLightValue, 0, 0};
    for (uint32_t i = 0; i < c2; ++i) {
        const LampLightRecord::VehicleLight& light = lights.vehicleLights[i];
        Vec4 p = MatrixTransform(Vec4{light.position.x, light.position.y, light.position.z, 1.0f}, view);
        p.w = light.position.w;
        Vec4 d = MatrixTransform(Vec4{light.direction.x, light.direction.y, light.direction.z, 0.0f}, view);
        d.w = light.direction.w;
        // Entry 0 holds the count, so light 1 fills entries 4 to 6, which become registers 104 to
        // 106.
        vehicleVectors[1 + 3 * i] = p;
        vehicleVectors[2 + 3 * i] = d;
        vehicleVectors[3 + 3 * i] = light.colour;
    }
    // The count is sent even when it is 0, so it replaces the one left by an earlier scene.
    device->SetShaderConstants(false, &vehicleVectors[0].x, 100, 3 * c2 + 1);

    // 9. The camera's axes.
    const Matrix44& inverse = GetMatrix(kViewInverse, false);
    Vec4 axes[3];
    for (int i = 0; i < 3; ++i) {
        const float* m = inverse.Data();
        // Read by column: axes[i] collects component i of the inverse's first three rows. The
        // translation row is left out, so dot products with the three vectors turn a view-space
        // direction into world space.
        axes[i] = {m[0 * 4 + i], m[1 * 4 + i], m[2 * 4 + i], 0.0f};
    }
    device->SetShaderConstants(true, &axes[0].x, 252, 3);

    // 10. A scissor that overrides the scene's.
    if (const ScissorSetupNode::Rect* gpScissorOverride = gSceneRenderer.scissorOverride) {
        ASSERT(gpScissorOverride);
        device->SetScissor(gpScissorOverride->x, gpScissorOverride->y, gpScissorOverride->width,
                           gpScissorOverride->height);
    }
}

// ---------------------------------------------------------------------------------------------
// UV animations

void RenderContext::ApplyUvAnimations(const DrawInstance* instance)
{
    // The map belongs to the shader bound last, so the object's shader has to be bound before this
    // call for the matrices to reach the right registers.
    const ConstantMap* map = currentConstantMap;
    if (!map || !instance)
        return;
    for (const SceneRenderer::TexturePair& pair : gSceneRenderer.GetTexturePairs()) {
        // Written below even when the pair has no animation, so the slot does not keep the matrix
        // of the object drawn before.
        Matrix44 m;
        const UvAnimation* animation = pair.link ? pair.link->animation : nullptr;
        if (animation) {
            float t = instance->uvTime;
            // Mode 1 runs on a shared clock and mode 4 adds the instance's own time to it as an
            // offset; in other modes the instance's time is used directly.
            if (instance->uvTimeMode == 1 || instance->uvTimeMode == 4) {
                // In a vegetation bucket the bucket's parameter replaces the render time as the
                // clock.
                const bool wind = bucketDefinition && (bucketDefinition->flags & kBucketVegetation);
                t = wind ? bucketDefinition->parameter : gKaRender.renderTime;
                if (instance->uvTimeMode == 4)
                    t += instance->uvTime;
            }
            const uint8_t* body = animation->GetData();
            const size_t size = animation->GetDataSize();
            const float length = body && size >= 8 ? ConstantReadF32(body + 4) : 0.0f;
            // Wraps the time into the animation's length so that it loops: a time of 5.5 with a
            // length of 2 gives 1.5. A length of 0 is kept away from fmod, which would return NaN.
            const float x = length != 0.0f ? std::fmod(t, length) : 0.0f;
            float c[5];
            EvaluateUvChannels(body, size, x, c);
            const float cs = std::cos(c[0]), sn = std::sin(c[0]);
            // The scales are used as read, and a channel that is absent reads as 0, so an
            // animation has to carry both scale channels to keep the texture from collapsing to a
            // single coordinate.
            const float su = c[3], sv = c[4];
            // Each row is one output coordinate, so the matrix is sent without transposing. The
            // constant terms turn the texture about (0.5, 0.5) before scaling and offsetting: a
            // quarter turn with unit scale takes (1, 0) to (1, 1).
            m.row[0] = {su * cs, -su * sn, 0, su * (0.5f - 0.5f * cs + 0.5f * sn) + c[1]};
            m.row[1] = {sv * sn, sv * cs, 0, sv * (0.5f - 0.5f * sn - 0.5f * cs) + c[2]};
            m.row[2] = {0, 0, 0, 0};
            m.row[3] = {0, 0, 0, 1};
        }
        // Each slot owns four logical indices from 48 on, so slot 1 writes index 52, which map 0
        // places at register 80.
        if (pair.slot < kMaxTextureSlots)
            map->Vertex().Set(48 + 4 * pair.slot, m.Data(), 4);
    }
}
