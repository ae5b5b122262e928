/*
 * Loads the colour bank, binds the first material file in it and works out from a paint material
 * the one colour that stands for it. Init loads and parses the bank, binds the file and puts it in
 * the 2D collection; Release undoes this in the opposite order. GetColour looks a material up by
 * hashcode and chooses a formula by the shader of its first layer, and GetColourBytes turns the
 * result into bytes. Both depend on materialBound, so before Init or after Release they answer
 * opaque black.
 */
#include "game/vehicle/gs_car_colors.h"

#include "core/logger.h"
#include "game/vehicle/bank_vehicle.h"
#include "game/vehicle/gs_car_common.h"
#include "render/material.h"
#include "render/render_2dm.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t kColourMaterialType = 14, kColourMaterialSubtype = 2;

// Material parameters and shader families that the paint colour is made from.
constexpr uint32_t kParamColourA = 122, kParamColourB = 123, kParamWeightB = 124, kParamWeightA = 216;
// A shader in none of these three arrays gives opaque black in GetColour, so a new paint shader
// has to join the family whose formula and parameters it shares.
constexpr uint64_t kBlendShaders[] = {0x111157B8BC6C7111ull, 0x213157B8BC6C7363ull, 0x222157B8BC6C7222ull};
constexpr uint64_t kBaseShaders[] = {0x183157B81C6C7357ull, 0x1B38348331D3942Aull, 0xC288DFC455AE5EF8ull};
constexpr uint64_t kTwoToneShaders[] = {0x69F07F72719BF862ull, 0xB39C35015789E65Cull, 0xCAB12190A00D5C4Eull};

template <size_t N>
bool IsShaderOf(const uint64_t (&family)[N], uint64_t hashcode)
{
    return std::find(std::begin(family), std::end(family), hashcode) != std::end(family);
}

Vec4 ParamColour(const uint8_t* data)
{
    // memcpy puts no alignment demand on the parameter data, which a cast to float* would. Only
    // three floats are read; alpha is set to 1.
    float rgb[3];
    std::memcpy(rgb, data, sizeof(rgb));
    return Vec4{rgb[0], rgb[1], rgb[2], 1.0f};
}

float ParamScalar(const uint8_t* data)
{
    float v;
    std::memcpy(&v, data, 4);
    return v;
}

Vec4 MaterialColourVector(const Material& m, int n)
{
    return Vec4{m.colours[n][0], m.colours[n][1], m.colours[n][2], m.colours[n][3]};
}

// A parameter that is not a number (a damaged material) gives 0, so the colour bytes stay
// defined.
float ClampUnit(float v)
{
    // Any comparison with NaN is false, so testing v > 0 first sends NaN to the final 0. Testing v
    // < 0 first would let it through.
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

} // namespace

// ---- GSCarColors ----------------------------------------------------------------------------

GSCarColors::GSCarColors()
{
    gpCarColors = this;
}

GSCarColors::~GSCarColors()
{
    Release();
    if (gpCarColors == this)
        gpCarColors = nullptr;
}

bool GSCarColors::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    // Transparent black means that a known shader lacks a parameter it needs; opaque black means
    // that the material, its layer or a known shader was not found.
    if (IsLoaded())
        return true;
    VehicleBankFiles& files = GetVehicleBankFiles();
    const std::string path = files.Root() + "Vehicules/colors.bnk";
    if (!LoadSync(files.Source(), path.c_str()))
        return false;
    Parse();
    if (!IsLoaded())
        return false;
    uint32_t size = 0;
    materialEntry = FindFirst(kColourMaterialType, kColourMaterialSubtype, &size);
    materialFile = std::make_unique<Render2DM>();
    materialBound = materialEntry && materialFile->Load(const_cast<uint8_t*>(materialEntry), size);
    if (!materialBound) {
        LOG_ERROR("GSCarColors .2DM (%s) not found!\n", path.c_str());
        materialFile.reset();
        materialEntry = nullptr;
        return false;
    }
    collection2D.AddMaterialFile(materialFile.get());
    // The bitmaps live in the common car bank, so GSCarCommon has to be initialised before this
    // service for the link to find them. Without that service the step is skipped and Init still
    // succeeds.
    if (gpCarCommon)
        gpCarCommon->GetCollection2D().LinkBitmapsToMaterial(materialFile.get());
    return true;
}

void GSCarColors::Release()
{
    // The file leaves the collection while it still exists, and the bank it was bound from is
    // unloaded last. The flag keeps a second Release, such as the destructor's, away from the
    // freed file.
    if (materialBound) {
        collection2D.RemoveMaterialFile(materialFile.get());
        materialFile->Unload();
    }
    materialFile.reset();
    materialBound = false;
    materialEntry = nullptr;
    Bank::Unload();
}

Vec4 GSCarColors::GetColour(uint64_t hashcode) const
{
    const Vec4 opaqueBlack{0.0f, 0.0f, 0.0f, 1.0f};
    const Vec4 none{0.0f, 0.0f, 0.0f, 0.0f};
    RenderSection* section = materialBound ? materialFile->FindMaterialSection(hashcode) : nullptr;
    if (!section)
        return opaqueBlack;
    Material& material = *reinterpret_cast<Material*>(section->Body());
    MaterialLayer* layer = material.GetLayer(0);
    if (!layer)
        return opaqueBlack;
    const uint64_t shader = layer->parameterHashcode;
    // A fifth of the material's third colour vector is added in every family, alpha included,
    // which is why the sum can pass 1 and is clamped at the end.
    const Vec4 third = MaterialColourVector(material, 2) * 0.2f;
    Vec4 colour;
    if (IsShaderOf(kBlendShaders, shader)) {
        const uint8_t* a = layer->FindParameterData(kParamColourA);
        const uint8_t* b = layer->FindParameterData(kParamColourB);
        const uint8_t* w = layer->FindParameterData(kParamWeightA);
        if (!a || !b || !w)
            return none;
        // A weight of 2 gives k = 0.4: with reds 0.5 and 1.0 the blend is 0.3 + 0.4 = 0.7, and a
        // third red of 0.5 adds 0.1, giving 0.8.
        const float k = 0.2f * ParamScalar(w);
        colour = ParamColour(a) * (1.0f - k) + ParamColour(b) * k + third;
    } else if (IsShaderOf(kBaseShaders, shader)) {
        const uint8_t* a = layer->FindParameterData(kParamColourA);
        if (!a)
            return none;
        colour = ParamColour(a);
        const uint8_t* b = layer->FindParameterData(kParamColourB);
        const uint8_t* w = layer->FindParameterData(kParamWeightB);
        // Here the second colour is optional: without it or its weight the first colour stands
        // alone, whereas the blend family gives up.
        if (b && w) {
            const float k = 0.2f * ParamScalar(w);
            colour = ParamColour(b) * k + colour * (1.0f - k);
        }
        colour = colour + third;
    } else if (IsShaderOf(kTwoToneShaders, shader)) {
        colour = (MaterialColourVector(material, 0) + MaterialColourVector(material, 1)) * 0.5f + third;
    } else {
        return opaqueBlack;
    }
    return Vec4{ClampUnit(colour.x), ClampUnit(colour.y), ClampUnit(colour.z), ClampUnit(colour.w)};
}

void GSCarColors::GetColourBytes(uint8_t out[4], uint64_t hashcode) const
{
    const Vec4 c = GetColour(hashcode);
    // The cast cuts the fraction off, so 0.5 gives 127 and only a full 1.0 gives 255. It relies on
    // GetColour's clamp, as converting a float outside the byte's range is undefined.
    out[0] = uint8_t(c.x * 255.0f);
    out[1] = uint8_t(c.y * 255.0f);
    out[2] = uint8_t(c.z * 255.0f);
    out[3] = uint8_t(c.w * 255.0f);
}
