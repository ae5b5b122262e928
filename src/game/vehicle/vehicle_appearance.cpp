// The appearance of a built vehicle display: colour rows, rims and interior slots from the car
// rows, paint from the colour bank (cloning interior paints of another shader family), custom
// paint with its shades and finish, and the cube maps of the environment reflections.

#include "game/vehicle/vehicle_appearance.h"

#include "core/name_hash.h"
#include "database/car_physics_row.h"
#include "game/vehicle/car_desc.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_colors.h"
#include "game/vehicle/gs_car_display.h"
#include "game/vehicle/vehicle_resources.h"
#include "game/vehicle/vehicle_base.h"
#include "render/material.h"
#include "render/mng_env_map.h"
#include "render/file_collection_2d.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/hierarchy_node.h"
#include "render/render_context.h"
#include "render/render_3dd.h"
#include "render/render_instance.h"
#include "render/render_file.h"
#include "world/gs_mng_resources.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Shader hashes, compared with a layer's parameterHashcode. This family decides both when interior
// paints must be cloned and which further materials receive the cube maps.
constexpr uint64_t kFamilyP[3] = {0x69F07F72719BF862ull, 0xB39C35015789E65Cull, 0xCAB12190A00D5C4Eull};
// The two base sets share no hash, so a material accepts filtered values from one variant at most.
// ApplyPaint uses variant 0 for the named colour material and variant 1 for its "_N" twin.
constexpr uint64_t kBaseFilter0[2] = {0x183157B81C6C7357ull, 0xB39C35015789E65Cull};
constexpr uint64_t kBaseFilter1[5] = {0x1B38348331D3942Aull, 0x69F07F72719BF862ull, 0xC288DFC455AE5EF8ull,
                                      0xCAB12190A00D5C4Eull, 0x6638348331D66466ull};

template <size_t N>
bool PaintShaderIn(uint64_t shader, const uint64_t (&set)[N])
{
    return std::find(set, set + N, shader) != set + N;
}

uint64_t PaintShaderOf(Material* material)
{
    // A material that is null or has no layer yields 0, which is in none of the shader sets, so
    // the filters reject it without a test of their own.
    MaterialLayer* layer = material ? material->GetLayer(0) : nullptr;
    return layer ? layer->parameterHashcode : 0;
}

// The base filter of the parameter writers of a variant.
bool PaintShaderFilter(Material* material, int32_t variant)
{
    const uint64_t shader = PaintShaderOf(material);
    return variant == 0 ? PaintShaderIn(shader, kBaseFilter0) : PaintShaderIn(shader, kBaseFilter1);
}

// Whether a material key addresses a paint type.
bool PaintTypeMatches(int32_t paintType, uint64_t key, bool traffic)
{
    // "PAINT" is also a prefix of "PAINT2", so the longer one has to be excluded here. A key
    // starting with PAINT2 thus answers to types 4 and 6, never to 0 or 3.
    const bool paint = NameKeyBeginsWith(key, "PAINT") && !NameKeyBeginsWith(key, "PAINT2");
    const bool paint2 = NameKeyBeginsWith(key, "PAINT2");
    // Light materials count as paint on traffic vehicles only, where they follow types 0, 3 and 4.
    const bool lights = traffic && (NameKeyBeginsWith(key, "LGT_L") || NameKeyBeginsWith(key, "LGT_R"));
    switch (paintType) {
    case 0: return paint || NameKeyBeginsWith(key, "P_") || lights;
    case 1: return NameKeyBeginsWith(key, "C1");
    case 2: return NameKeyBeginsWith(key, "C2");
    case 3: return paint || lights;
    case 4: return paint2 || lights;
    case 5: return NameKeyBeginsWith(key, "MAT_");
    case 6: return paint2;
    default: return false;
    }
}

// Which render sets a paint type scans: bit 0 the exterior, bit 1 the interior.
uint32_t PaintTypeSets(int32_t paintType, bool bike)
{
    // On a bike both sets are scanned for any type, so the key prefix alone decides what is
    // painted.
    if (bike)
        return 3;
    switch (paintType) {
    case 0:
    case 6: return 3;
    case 3:
    case 4: return 1;
    default: return 2;
    }
}

// Calls f for the materials of the chosen sets whose key fits the paint type. The paint writers in
// this code go through it, so a change to PaintTypeMatches or PaintTypeSets reaches both bank
// paint and custom paint. Sets that are not ready are passed over, and nothing is queued for them.
template <class F>
void ForEachPaintMaterial(VehicleBase& vehicle, int32_t paintType, F&& f)
{
    const uint32_t sets = PaintTypeSets(paintType, vehicle.kind == VehicleBase::kKindBike);
    const bool traffic = vehicle.kind == VehicleBase::kKindTraffic;
    for (uint32_t s = 0; s < 2; ++s) {
        if (!(sets & (1u << s)))
            continue;
        VehicleRenderSet& set = vehicle.renderSets[s == 0 ? VehicleBase::kSetExterior : VehicleBase::kSetInterior];
        if (!set.IsReady())
            continue;
        Render2DM& file = *set.materials;
        for (uint32_t i = 0; i < file.GetMaterialCount(); ++i)
            if (Material* m = file.GetMaterial(i))
                if (PaintTypeMatches(paintType, file.GetMaterialHashcode(i), traffic))
                    f(m);
    }
}

void PaintColourToFloats(uint32_t colour, float out[4])
{
    // The lowest byte becomes the first float: 0xFF804020 gives 32/255, 64/255, 128/255 and 1.
    for (int i = 0; i < 4; ++i)
        out[i] = float((colour >> (8 * i)) & 0xFF) / 255.0f;
}

void WritePaintParameter(Material* material, uint32_t id, const float* values, uint32_t count)
{
    // The result is dropped on purpose of the callers' loops: a material that lacks the parameter
    // simply stays as it is.
    SetMaterialParameter(material, id, 0, values, count);
}

} // namespace

uint32_t ScalePaintColour(uint32_t colour, float factor)
{
    // Alpha is carried over unscaled. The other channels are truncated and then clamped, so 201 at
    // factor 0.5 becomes 100, and a factor above 1 saturates at 255 instead of spilling into the
    // next channel.
    uint32_t out = colour & 0xFF000000u;
    for (int i = 0; i < 3; ++i) {
        const float c = float((colour >> (8 * i)) & 0xFF) * factor;
        out |= uint32_t(std::clamp(int32_t(c), 0, 255)) << (8 * i);
    }
    return out;
}

// Derives the two companion colours of a paint. Modes 1 and 3 are the glossy ones and take a fixed
// grey highlight, while the others take a darkened copy of the paint. Both results are forced
// opaque whatever alpha came in.
void CustomPaintShade(uint32_t colour, int32_t mode, bool calibrated, uint32_t* shade, uint32_t* highlight)
{
    const bool glossy = mode == 1 || mode == 3;
    // The calibrated shade is a fraction of the paint, so it keeps the proportions between the
    // channels.
    if (calibrated) {
        *shade = ScalePaintColour(colour, glossy ? 0.58f : 0.36f) | 0xFF000000u;
        *highlight = glossy ? 0xFF262626u : (ScalePaintColour(colour, 0.83f) | 0xFF000000u);
        return;
    }
    // The uncalibrated shade subtracts 100 from each channel and stops at 0: 180 becomes 80 and 60
    // becomes 0.
    uint32_t s = 0xFF000000u;
    for (int i = 0; i < 3; ++i)
        s |= uint32_t(std::max(0, int32_t((colour >> (8 * i)) & 0xFF) - 100)) << (8 * i);
    *shade = s;
    *highlight = glossy ? 0xFF1E1E1Eu : (ScalePaintColour(colour, 0.7f) | 0xFF000000u);
}

// Computes the scaled colours first, then writes the body, the second paint, the exception for one
// car and the finish, in that order. Later writes replace earlier ones on the same materials. A
// null colour reads as 0 for the scaling, but the pointers are tested again below to choose
// between a given colour and a derived one.
void VehicleBase::ApplyCustomPaint(int32_t mode, const uint32_t* colour1, const uint32_t* colour2, const uint32_t* colour3,
                                   const uint32_t* colour4)
{
    if (mode < 1 || mode > 4)
        return;
    const bool calibrated = gCalibratedCustomPaint;
    // Uncalibrated paint is darkened to 0.7 of the given colour before any shade is taken from it.
    const float k = calibrated ? 1.0f : 0.7f;
    const uint32_t c1 = colour1 ? *colour1 : 0, c3 = colour3 ? *colour3 : 0;
    const uint32_t base = ScalePaintColour(c1, k);
    const uint32_t second = ScalePaintColour(colour2 ? *colour2 : 0, k);
    const uint32_t fourth = ScalePaintColour(colour4 ? *colour4 : 0, k);
    uint32_t third = 0;
    // In modes 1 and 2 the third colour is a layer over the body paint and is not darkened. In
    // modes 3 and 4 it is the full colour of the PAINT2 materials and is scaled like the body.
    if (colour3 && (mode == 1 || mode == 2))
        third = ScalePaintColour(c3, 1.0f);
    else if (mode == 3 || mode == 4)
        third = ScalePaintColour(c3, k);
    auto shadeOf = [&](uint32_t c) {
        uint32_t s, h;
        CustomPaintShade(c, mode, calibrated, &s, &h);
        return s;
    };
    auto highlightOf = [&](uint32_t c) {
        uint32_t s, h;
        CustomPaintShade(c, mode, calibrated, &s, &h);
        return h;
    };
    // Asks for the uncalibrated shade on purpose, whatever the current setting. The result serves
    // only to recognise a given colour that equals this derived shade.
    auto offShadeRgb = [&](uint32_t c) {
        uint32_t s, h;
        CustomPaintShade(c, mode, false, &s, &h);
        return s & 0x00FFFFFFu;
    };
    // Writes one paint as a unit: the main colour to parameter 122, the shade to 123 and the
    // highlight to the material's third colour vector. The vector is written even where the
    // parameters do not exist.
    auto writeColours = [&](int32_t type, uint32_t p122, uint32_t p123, uint32_t colourVector2) {
        float a[4], b[4], c[4];
        PaintColourToFloats(p122, a);
        PaintColourToFloats(p123, b);
        PaintColourToFloats(colourVector2, c);
        ForEachPaintMaterial(*this, type, [&](Material* m) {
            WritePaintParameter(m, 122, a, 4);
            WritePaintParameter(m, 123, b, 4);
            std::memcpy(m->colours[2], c, sizeof c);
        });
    };

    // The body colour.
    const bool secondUsable = colour2 && !(calibrated && (*colour2 & 0x00FFFFFFu) == offShadeRgb(c1));
    writeColours(0, base, secondUsable ? second : shadeOf(base), highlightOf(base));
    // The second paint.
    if (colour3 && (mode == 1 || mode == 2)) {
        float t[4];
        PaintColourToFloats(third, t);
        for (int32_t type : {3, 4})
            ForEachPaintMaterial(*this, type, [&](Material* m) {
                if (PaintShaderFilter(m, 0) || PaintShaderFilter(m, 1))
                    WritePaintParameter(m, 213, t, 4);
            });
    } else if (mode == 3 || mode == 4) {
        // The same test as for the body, made against the unscaled third colour.
        const bool fourthUsable = colour4 && !(calibrated && colour3 && (*colour4 & 0x00FFFFFFu) == offShadeRgb(c3));
        writeColours(6, third, fourthUsable ? fourth : shadeOf(third), calibrated ? highlightOf(third) : highlightOf(base));
    }
    // For this car the PAINT2 materials get the glossy shade in all four modes. The block must
    // follow the branch above, because it overwrites what modes 3 and 4 have just written there.
    if (carState && carState->carId == 117) {
        uint32_t mode1Shade, unused;
        CustomPaintShade(third, 1, calibrated, &mode1Shade, &unused);
        writeColours(6, third, mode1Shade, calibrated ? 0xFF262626u : highlightOf(base));
    }
    // The finish of the mode.
    static const float kFinishGloss[6] = {1.0f, 9.0f, 0.6f, 2.0f, 0.3f, 1.0f};
    static const float kFinishMatt[6] = {1.0f, 4.0f, 0.6f, 2.0f, 0.3f, 2.0f};
    // With calibration on, all modes share the gloss table, and the matt one serves only
    // uncalibrated modes 2 and 4.
    const float* finish = (mode == 1 || mode == 3 || calibrated) ? kFinishGloss : kFinishMatt;
    ForEachPaintMaterial(*this, 0, [&](Material* m) {
        WritePaintParameter(m, 124, finish, 1);
        if (PaintShaderFilter(m, 0) || PaintShaderFilter(m, 1)) {
            WritePaintParameter(m, 27, finish + 1, 1);
            WritePaintParameter(m, 62, finish + 2, 4);
        }
    });
}

namespace {

// These shaders accept the colours (122, 123 and 124) in ApplyPaint but not parameters 27 and 62,
// which still go through the base filter.
constexpr uint64_t kExtendedFilter0[1] = {0x213157B8BC6C7363ull};
constexpr uint64_t kExtendedFilter1[2] = {0x111157B8BC6C7111ull, 0x222157B8BC6C7222ull};

bool PaintExtendedFilter(Material* material, int32_t variant)
{
    const uint64_t shader = PaintShaderOf(material);
    return PaintShaderFilter(material, variant) ||
           (variant == 0 ? PaintShaderIn(shader, kExtendedFilter0) : PaintShaderIn(shader, kExtendedFilter1));
}

Material* ColourBankMaterial(const std::string& name)
{
    Render2DM* file = gpCarColors ? gpCarColors->GetMaterialFile() : nullptr;
    // A name longer than 64 characters is not looked up and gives the same null as an unknown one.
    return file && name.size() <= 64 ? file->FindMaterialByName(name.c_str()) : nullptr;
}

// A colour vector through bytes and back, as the paint shade writer stores it.
void PaintShadeVector(const float in[4], float out[4])
{
    // Values are clamped and cut to whole bytes, so 0.5 becomes 127/255, and alpha is set to 1
    // whatever came in. A component is read before it is written, so input and output may be the
    // same array, as ApplyPaint uses it.
    for (int i = 0; i < 3; ++i)
        out[i] = float(int32_t(std::clamp(in[i], 0.0f, 1.0f) * 255.0f)) / 255.0f;
    out[3] = 1.0f;
}

constexpr uint64_t kFamilyQ[3] = {0x111157B8BC6C7111ull, 0x213157B8BC6C7363ull, 0x222157B8BC6C7222ull};
// The twin shaders are those that variant 1 of the filters accepts, so a clone that replaces one
// is made from the "_N" material. The first two belong to family P and the last two to family Q.
constexpr uint64_t kFamilyTwin[4] = {0x69F07F72719BF862ull, 0xCAB12190A00D5C4Eull, 0x111157B8BC6C7111ull,
                                     0x222157B8BC6C7222ull};

// The interior materials of paint types 1, 2 and 5, and their first calibration entry.
int32_t InteriorPaintList(int32_t paintType)
{
    // The number serves both as the index into interiorMaterials and as the block of calibration
    // entries, so the two must stay in step. Types without an interior list give -1.
    return paintType == 1 ? 0 : paintType == 2 ? 1 : paintType == 5 ? 2 : -1;
}

// Whether an interior material's shader family cannot take the colour material's values:
// the interior paints are then replaced by clones of the colour material.
bool PaintNeedsFamilySwap(Material* target, Material* colour)
{
    if (!target || !target->GetLayer(0) || !colour->GetLayer(0))
        return false;
    const uint64_t t = PaintShaderOf(target), m = PaintShaderOf(colour);
    // A swap is needed when the interior material belongs to a family that the colour material
    // does not. Targets outside both families never need one.
    return (PaintShaderIn(t, kFamilyP) && !PaintShaderIn(m, kFamilyP)) ||
           (PaintShaderIn(t, kFamilyQ) && !PaintShaderIn(m, kFamilyQ));
}

// The name key of a material of a 2DM, 0 when the file does not hold it.
uint64_t PaintMaterialKey(Render2DM& file, const Material* material)
{
    for (uint32_t i = 0; i < file.GetMaterialCount(); ++i)
        if (file.GetMaterial(i) == material)
            return file.GetMaterialHashcode(i);
    return 0;
}

// Copies the old material's texture slots into the clone's by (clone slot, old slot) pairs.
void CopySwapSlots(Material* old, Material* clone, bool familyP, bool twin)
{
    // The row index is 2 for family P plus 1 for a twin shader. In the last row, for example,
    // clone slot 4 takes the old slot 5. A {0, 0} pair is padding, and slot 0 of the clone keeps
    // the colour material's own texture.
    static const uint8_t kPairs[4][4][2] = {
        {{1, 1}, {2, 2}, {5, 3}, {0, 0}}, // neither
        {{1, 1}, {2, 2}, {3, 3}, {5, 4}}, // twin shaders
        {{1, 1}, {2, 2}, {3, 5}, {0, 0}}, // family P
        {{1, 1}, {2, 2}, {3, 3}, {4, 5}}, // family P twin shaders
    };
    TextureSlotSet* from = old->GetLayer(0) ? old->GetLayer(0)->GetTextureSlot(0) : nullptr;
    TextureSlotSet* to = clone->GetLayer(0) ? clone->GetLayer(0)->GetTextureSlot(0) : nullptr;
    if (!from || !to)
        return;
    for (const auto& pair : kPairs[(familyP ? 2 : 0) + (twin ? 1 : 0)]) {
        const uint8_t into = pair[0], source = pair[1];
        if (into == 0 || source >= from->GetSlotCount())
            continue;
        to->slots[into] = from->slots[source];
        // Writing past the used slots raises the count, otherwise the copied texture would lie
        // outside it.
        if (to->slotCount <= into)
            to->slotCount = uint8_t(into + 1);
    }
}

} // namespace

// Replaces a list of interior materials in the scene by clones of the colour material. The caller
// must pass a type that has a list with at least one material, as ApplyPaint checks. The family
// and twin choice is taken from the first material and applied to the whole list.
void VehicleBase::SwapInteriorPaintFamily(int32_t paintType, Material* colour, Material* colourTwin)
{
    const int32_t list = InteriorPaintList(paintType);
    Material* first = interiorMaterials[list].front();
    const uint64_t shader = PaintShaderOf(first);
    const bool familyP = PaintShaderIn(shader, kFamilyP);
    const bool twin = PaintShaderIn(shader, kFamilyTwin);
    Material* source = twin ? colourTwin : colour;
    VehicleRenderSet& interior = renderSets[kSetInterior];
    // The two shader families clone into separate regions, 0 for family P and 1 otherwise.
    uint8_t* region = gpCarDisplay ? gpCarDisplay->GetCalibrationRegion(familyP ? 0 : 1) : nullptr;
    if (!region || !interior.IsReady())
        return;
    // Each clone has one fixed entry: one larger than an entry is not made and that part
    // keeps the bank's material.
    const uint32_t size = source->GetCloneSize(2);
    if (!size || size > GSCarDisplay::kPaintEntryBytes) {
        LOG_WARN("Paint clone of %u bytes does not fit its calibration entry (%u bytes)\n", size,
                 GSCarDisplay::kPaintEntryBytes);
        return;
    }
    std::vector<Material*>& targets = interiorMaterials[list];
    // A list owns 16 entries, and the limit keeps it from running into the next one's. The fourth
    // material of type 5 uses entry 2 * 16 + 3 = 35. Painting again with the same family writes
    // over the same entry.
    for (size_t i = 0; i < targets.size() && i < 16; ++i) {
        Material* old = targets[i];
        Material* clone = source->Clone(region + (size_t(list) * 16 + i) * GSCarDisplay::kPaintEntryBytes, 2);
        if (!old || !clone)
            continue;
        CopySwapSlots(old, clone, familyP, twin);
        old->CopyRenderState(clone);
        // The lookup works by pointer in the interior's own file. Neither that file nor the target
        // list is changed here, so the next paint finds the same old material and key again.
        if (const uint64_t key = PaintMaterialKey(*interior.materials, old))
            interior.scene->SetMaterialByHashcode(key, clone->Section());
        ResolveVehicleMaterial(clone);
    }
}

// Applies a named bank material to the materials of one paint type. It either swaps interior
// clones in and stops, or copies values in two passes, first from the material and then from its
// "_N" twin. An unknown name changes nothing and leaves kStatePaintApplied as it was.
void VehicleBase::ApplyPaint(int32_t paintType, const char* materialName)
{
    if (!materialName)
        return;
    Material* m = ColourBankMaterial(materialName);
    if (!m)
        return;
    Material* mn = ColourBankMaterial(std::string(materialName) + "_N");
    // Without a twin the same material feeds both passes, so shaders of variant 1 still receive
    // values.
    if (!mn)
        mn = m;
    const int32_t list = InteriorPaintList(paintType);
    if (list >= 0 && !interiorMaterials[list].empty() && PaintNeedsFamilySwap(interiorMaterials[list].front(), m)) {
        SwapInteriorPaintFamily(paintType, m, mn);
        stateFlags |= kStatePaintApplied;
        return;
    }
    const bool traffic = kind == kKindTraffic;
    const bool layerType = paintType == 3 || paintType == 4;
    // Types 3 and 4 also write to the type 0 materials, but only when the caller asked for that
    // type. The layer pass further down, which runs for types 0 and 6, does not widen this way.
    auto forTypes = [&](int32_t type, auto&& f) {
        ForEachPaintMaterial(*this, type, f);
        if (layerType && type == paintType)
            ForEachPaintMaterial(*this, 0, f);
    };
    // Kept outside the loop so that a twin without parameter 124 reuses the value of the first
    // pass.
    float v = 0.0f;
    for (int32_t pass = 0; pass < 2; ++pass) {
        Material* source = pass == 0 ? m : mn;
        float shade[3][4];
        for (int k = 0; k < 3; ++k)
            PaintShadeVector(source->colours[k], shade[k]);
        // No shader filter applies to the colour vectors, so the second pass overwrites the first
        // and the twin's vectors remain.
        ForEachPaintMaterial(*this, paintType, [&](Material* target) { std::memcpy(target->colours, shade, sizeof shade); });
        float values[4];
        if (GetMaterialParameter(source, 62, values)) {
            // Traffic takes the first two values from the bank, and the last two are fixed at 1.
            if (traffic)
                values[2] = values[3] = 1.0f;
            forTypes(paintType, [&](Material* target) {
                if (PaintShaderFilter(target, pass))
                    SetMaterialParameter(target, 62, 0, values, 4);
            });
        }
        if (GetMaterialParameter(source, 27, values))
            forTypes(paintType, [&](Material* target) {
                if (PaintShaderFilter(target, pass))
                    SetMaterialParameter(target, 27, 0, values, 1);
            });
        if (GetMaterialParameter(source, 124, values))
            v = values[0];
        // Both start at zero because a failed read leaves the array untouched. An absent parameter
        // 122 therefore ends up as opaque black after the conversion below.
        float a[4] = {}, b[4] = {};
        GetMaterialParameter(source, 122, a);
        const bool hasB = GetMaterialParameter(source, 123, b);
        PaintShadeVector(a, a);
        PaintShadeVector(b, b);
        auto colours = [&](int32_t type) {
            forTypes(type, [&](Material* target) {
                if (!PaintExtendedFilter(target, pass))
                    return;
                SetMaterialParameter(target, 124, 0, &v, 1);
                SetMaterialParameter(target, 122, 0, a, 4);
                SetMaterialParameter(target, 123, 0, b, 4);
            });
        };
        // Without parameter 123 in the source, the type's own materials keep their current 122,
        // 123 and 124 values.
        if (hasB)
            colours(paintType);
        float p213[4];
        if (GetMaterialParameter(source, 213, p213) && (paintType == 0 || paintType == 6)) {
            // Type 0 passes its layer colour on through type 3, and type 6 through type 4.
            const int32_t layer = paintType == 0 ? 3 : 4;
            colours(layer);
            ForEachPaintMaterial(*this, layer, [&](Material* target) {
                // Variant 0 is tested in both passes, so when the twin has a parameter 213 of its
                // own, that value is the one that stays.
                if (PaintShaderFilter(target, 0))
                    SetMaterialParameter(target, 213, 0, p213, 4);
            });
        } else if (paintType == 5) {
            RenderSection* texture = source->GetTextureBitmap(0, 0);
            // Type 5 also takes over the bank material's first texture. The targets come from the
            // interior list, and a source without a texture leaves theirs in place.
            for (Material* target : interiorMaterials[2])
                if (MaterialLayer* layer = target->GetLayer(0))
                    if (TextureSlotSet* slots = layer->GetTextureSlot(0); slots && slots->GetSlotCount() > 0 && texture)
                        slots->slots[0].bitmap = texture;
        }
    }
    stateFlags |= kStatePaintApplied;
}

// Colours the materials of the front-left node's instance. The rear-left node only has to exist,
// and nothing is written if either is absent.
void VehicleBase::ApplyCaliperColour(const char* materialName)
{
    Material* m = materialName ? ColourBankMaterial(materialName) : nullptr;
    if (!m)
        return;
    float c1[4] = {}, c2[4] = {};
    GetMaterialParameter(m, 122, c1);
    GetMaterialParameter(m, 213, c2);
    HierarchyNode* front = FindNode(bodyHierarchy, "STIR_FL");
    if (!front || !FindNode(bodyHierarchy, "STIR_RL") || !front->instance)
        return;
    for (uint32_t i = 0; i < front->instance->GetMaterialCount(); ++i)
        if (Material* target = front->instance->GetMaterial(i)) {
            // One shader takes the source's parameter 122 and the others take 213. A parameter the
            // source lacks stays at zero and is still written.
            const float* c = PaintShaderOf(target) == 0xC288DFC455AE5EF8ull ? c1 : c2;
            std::memcpy(target->colours[1], c, 4 * sizeof(float));
            std::memcpy(target->colours[2], c, 4 * sizeof(float));
        }
}

// Records the requested look, then applies it from the general to the particular: colour row,
// rims, interior, custom paint. Custom paint must come last because it overwrites values that the
// colour row has just set. With fallback resources nothing is recorded or applied.
void VehicleBase::SetAppearance(int32_t carId, int32_t paintMode, int32_t colourIndex, int32_t rimIndex,
                                int32_t interiorIndex, const uint32_t* custom1, const uint32_t* custom2,
                                const uint32_t* custom3, const uint32_t* custom4)
{
    if (!carState || !carState->resources || (carState->resources->flags & VehicleResources::kFallback))
        return;
    appearance.carId = carId;
    appearance.paintMode = paintMode;
    appearance.colourIndex = colourIndex;
    appearance.interiorIndex = interiorIndex;
    const uint32_t* given[4] = {custom1, custom2, custom3, custom4};
    // One bit per given colour. An omitted colour may leave an older value in the array, and the
    // cleared bit makes ReapplyAppearance pass null for it.
    appearance.customGiven = 0;
    for (int i = 0; i < 4; ++i)
        if (given[i]) {
            appearance.custom[i] = *given[i];
            appearance.customGiven = uint8_t(appearance.customGiven | 1u << i);
        }
    // Set before the row lookup, so the choice is remembered even when the car has no row.
    appearance.applied = true;
    VehicleRowSource& rows = GetVehicleRowSource();
    const CarPhysicsRow* row = rows.FindCar(uint32_t(carId));
    if (!row)
        return;
    if (colourIndex >= 0 && rows.CountCarColors(uint32_t(carState->carId)) > 0)
        SetColour(colourIndex);
    // Traffic stops after its colour row, with no rims, interior or custom paint.
    if (rows.IsTraffic(row))
        return;
    VehicleResources& resources = *carState->resources;
    // Rims are set only when the index differs from the one held in the resources. An index of -1,
    // or one without a row, uses the default rim.
    if (resources.rimIndex != rimIndex) {
        resources.rimIndex = rimIndex;
        const CarRimRow* rim = row->defaultRim;
        if (rimIndex != -1)
            if (const CarRimRow* chosen = rows.GetCarRim(uint32_t(carId), rimIndex))
                rim = chosen;
        SetRims(rim);
    }
    // The interior lookup takes the colour row as given: an index past the rows has no slot.
    CarInteriorSlotRow slot;
    if (rows.GetColorSlot(uint32_t(carId), colourIndex, interiorIndex, &slot))
        ApplyInteriorSlot(slot);
    if (paintMode >= 1 && paintMode <= 4)
        ApplyCustomPaint(paintMode, custom1, custom2, custom3, custom4);
}

void VehicleBase::ApplyCarDesc(const CarDesc& carDesc)
{
    if (!carDesc.IsValid())
        return;
    uint32_t custom[4];
    // Copied bytewise into aligned integers. All four addresses are passed on, so a colour of zero
    // counts as given and is not replaced by a derived shade just for being zero.
    for (int i = 0; i < 4; ++i)
        std::memcpy(&custom[i], carDesc.customColours[i], sizeof custom[i]);
    SetAppearance(int32_t(carDesc.GetCarId()), carDesc.paintMode, carDesc.colourIndex, carDesc.rimIndex,
                  carDesc.interiorIndex, &custom[0], &custom[1], &custom[2], &custom[3]);
}

void VehicleBase::ApplyInteriorSlot(const CarInteriorSlotRow& slot)
{
    ApplyPaint(1, slot.names[0]);
    ApplyPaint(2, slot.names[1]);
    ApplyPaint(5, slot.names[2]);
    SetInterior(slot.names[0], slot.names[1]);
}

// Replays the recorded look in the same order as SetAppearance, for materials that have lost it.
// Rims are not part of the record and are left alone.
void VehicleBase::ReapplyAppearance()
{
    if (!appearance.applied || !carState || !carState->resources ||
        (carState->resources->flags & VehicleResources::kFallback))
        return;
    SetColour(appearance.colourIndex);
    VehicleRowSource& rows = GetVehicleRowSource();
    const CarPhysicsRow* row = rows.FindCar(uint32_t(appearance.carId));
    if (!row || rows.IsTraffic(row))
        return;
    CarInteriorSlotRow slot;
    if (rows.GetColorSlot(uint32_t(appearance.carId), appearance.colourIndex, appearance.interiorIndex, &slot))
        ApplyInteriorSlot(slot);
    const uint32_t* c[4];
    for (int i = 0; i < 4; ++i)
        c[i] = (appearance.customGiven & (1u << i)) ? &appearance.custom[i] : nullptr;
    if (appearance.paintMode >= 1 && appearance.paintMode <= 4)
        ApplyCustomPaint(appearance.paintMode, c[0], c[1], c[2], c[3]);
}

const char* VehicleBase::SetColour(int32_t colourIndex)
{
    if (colourIndex < 0 || !carState)
        return nullptr;
    VehicleRowSource& rows = GetVehicleRowSource();
    const uint32_t carId = uint32_t(carState->carId);
    const int32_t count = rows.CountCarColors(carId);
    CarColourRow row;
    // An index past the last row falls back to row 0: with five rows, index 7 uses the first. A
    // negative index was already refused above.
    if (count <= 0 || !rows.GetCarColor(carId, colourIndex < count ? colourIndex : 0, &row))
        return nullptr;
    ApplyPaint(0, row.paintNames[0]);
    ApplyPaint(6, row.paintNames[2]);
    ApplyCaliperColour(row.paintNames[3]);
    // The second name is not applied here but handed to the caller.
    return row.paintNames[1];
}

// Puts the two reflection textures into the cube slots of matching materials in all render sets.
// Dynamic mode uses the capture and static cube maps and ignores both arguments. Otherwise a given
// material wins over the common car material.
void VehicleBase::BindEnvironmentMaps(Material* envMap, bool dynamic, Material* backMap)
{
    if (dynamic && !gpMngEnvMap)
        return;
    // The flag changes before the textures are looked up, so it holds the new mode even if the
    // function returns without binding.
    optionFlags = dynamic ? uint8_t(optionFlags | kOptionDynamicReflection) : uint8_t(optionFlags & ~kOptionDynamicReflection);
    auto textureOf = [](Material* m) -> RenderSection* { return m ? m->GetTextureBitmap(0, 0) : nullptr; };
    RenderSection* texture1 = nullptr;
    RenderSection* texture2 = nullptr;
    if (dynamic) {
        if (gpMngResources) {
            const CubemapResources& maps = gpMngResources->cubemap;
            texture1 = maps.captureCubeMap ? maps.captureCubeMap->GetBitmapSection() : nullptr;
            texture2 = maps.staticCubeMap ? maps.staticCubeMap->GetBitmapSection() : nullptr;
        }
    } else {
        texture1 = envMap ? textureOf(envMap) : textureOf(FindCommonCarMaterial("CUBEMAP"));
        texture2 = backMap ? textureOf(backMap) : textureOf(FindCommonCarMaterial("CUBEMAPB"));
    }
    // Both textures are required, so the front and back maps never come from different modes.
    if (!texture1 || !texture2)
        return;
    static const uint64_t kCube = ComputeNameKey("CUBEMAP"), kCubeBack = ComputeNameKey("CUBEMAPB");
    static const uint64_t kEnvShaders[3] = {0x183157B81C6C7357ull, 0x1B38348331D3942Aull, 0xC288DFC455AE5EF8ull};
    for (uint32_t s = 0; s < kRenderSets; ++s) {
        VehicleRenderSet& set = renderSets[s];
        if (!set.IsReady())
            continue;
        Render2DM& file = *set.materials;
        for (uint32_t i = 0; i < file.GetMaterialCount(); ++i) {
            Material* m = file.GetMaterial(i);
            MaterialLayer* layer = m ? m->GetLayer(0) : nullptr;
            TextureSlotSet* slots = layer && layer->kind == kLayerSingleTexture ? layer->GetTextureSlot(0) : nullptr;
            if (!slots || slots->GetSlotCount() == 0)
                continue;
            const uint64_t shader = layer->parameterHashcode;
            // Family P shaders take reflections everywhere except in the interior set of a vehicle
            // that is not a bike. The shaders in kEnvShaders take them in any set.
            const bool family = (kind == kKindBike || s != kSetInterior) && PaintShaderIn(shader, kFamilyP);
            if (!PaintShaderIn(shader, kEnvShaders) && !family)
                continue;
            // The search stops at the first cube slot found, so a material gets either the front
            // or the back texture.
            for (uint32_t k = 0; k < slots->GetSlotCount(); ++k) {
                if (slots->slots[k].name == kCube) {
                    slots->slots[k].bitmap = texture1;
                    break;
                }
                if (slots->slots[k].name == kCubeBack) {
                    slots->slots[k].bitmap = texture2;
                    break;
                }
            }
            // The layer's dynamic-map flag would take `dynamic` here, but the material layer, as
            // its format is laid out, keeps no such flag: the car's option flag above holds it.
            ResolveVehicleMaterial(m);
        }
    }
}

// Shows a texture on the interior's GPS material, or restores the material's own bitmap when the
// texture is null. Nothing happens unless the material has the expected shader and at least one
// slot.
void VehicleBase::BindGpsScreen(RenderSection* texture, float scaleX, float scaleY)
{
    constexpr uint64_t kScreenSlot = 0x54494C4C95958E98ull;
    VehicleRenderSet& interior = renderSets[kSetInterior];
    Material* gps = FindMaterial(interior, "GPS");
    MaterialLayer* layer = gps ? gps->GetLayer(0) : nullptr;
    TextureSlotSet* slots = layer ? layer->GetTextureSlot(0) : nullptr;
    if (!slots || layer->parameterHashcode != 0x7DAD16B47EB57B95ull || slots->GetSlotCount() == 0)
        return;
    if (!texture) {
        // The screen's own bitmap, linked again from the interior's files.
        scaleX = scaleY = 1.0f;
        for (uint32_t k = 0; k < slots->GetSlotCount(); ++k)
            if (slots->slots[k].name == kScreenSlot)
                slots->slots[k].bitmap = nullptr;
        interior.collection2D->LinkBitmapsToMaterialRecord(gps);
    } else {
        for (uint32_t k = 0; k < slots->GetSlotCount(); ++k)
            if (slots->slots[k].name == kScreenSlot)
                slots->slots[k].bitmap = texture;
    }
    // The scale is written straight into the first parameter's data, and only if that block can
    // supply three floats.
    if (layer->GetParameterCount() > 0)
        if (uint8_t* data = layer->GetParameterDataHolding(0, 3 * sizeof(float))) {
            const float values[3] = {scaleX, scaleY, 3.0f};
            std::memcpy(data, values, sizeof values);
        }
    ResolveVehicleMaterial(gps);
}

namespace {
// Set from outside through SetCommonCarMaterialSource. While it is null, FindCommonCarMaterial
// returns null, and BindEnvironmentMaps then needs both materials from its caller in static mode.
Material* (*gCommonCarMaterialSource)(const char* name) = nullptr;
} // namespace

void SetCommonCarMaterialSource(Material* (*source)(const char* name))
{
    gCommonCarMaterialSource = source;
}

Material* FindCommonCarMaterial(const char* name)
{
    return gCommonCarMaterialSource ? gCommonCarMaterialSource(name) : nullptr;
}

void ResolveVehicleMaterial(Material* material)
{
    // Called after a material's textures or parameters change. Without a render context it does
    // nothing and does not retry later.
    if (material && gpRenderContext)
        gpRenderContext->ResolveMaterialShaders(material, 0);
}

bool GetMaterialParameter(Material* material, uint32_t id, float out[4])
{
    MaterialLayer* layer = material ? material->GetLayer(0) : nullptr;
    // Four floats are requested even for parameters of which callers use only the first, so the
    // output array must always have room for four. On failure it is left untouched, which is why
    // several callers clear it beforehand.
    const uint8_t* data = layer ? layer->FindParameterDataHolding(id, 4 * sizeof(float)) : nullptr;
    if (!data)
        return false;
    std::memcpy(out, data, 4 * sizeof(float));
    return true;
}

bool SetMaterialParameter(Material* material, uint32_t id, uint32_t first, const float* values, uint32_t count)
{
    MaterialLayer* layer = material ? material->GetLayer(0) : nullptr;
    // A parameter is treated as at most four floats, so a range that runs past the fourth is
    // refused whole rather than cut.
    if (first + count > 4)
        return false;
    uint8_t* data = layer ? layer->FindParameterDataHolding(id, (first + count) * uint32_t(sizeof(float))) : nullptr;
    if (!data)
        return false;
    // Only the requested range changes: a count of 1 from position 0 leaves the other three values
    // as they were.
    std::memcpy(data + first * sizeof(float), values, count * sizeof(float));
    return true;
}
