// Applying a material before its draws: the fixed-function state through the render state
// cache, the shader pair of the pass, the layer's shader parameters and its textures with
// their samplers.

#include "core/logger.h"
#include "render/ka_render.h"
#include "render/material.h"
#include "render/render_context.h"
#include "render/render_core_device.h"
#include "render/render_file.h"
#include "render/render_scene.h"
#include "render/state_cache.h"
#include "render/vulkan/bitmap.h"

#include <cstring>

namespace {

// Turns a material into device state before its draws. Material::Apply reads the current scene's
// pass flags, sends the fixed-function state to the context or gStateCache, binds a shader pair
// and then hands over to the first layer, which binds its textures and samplers according to its
// kind. Pass flags override the material's own blending, colour mask and depth writes. State goes
// out piece by piece, so a false result after the context check leaves part of it already set. The
// shadow bitmap is one global pointer, set from outside and read at each bind.
Bitmap* gMaterialShadowBitmap = nullptr;

// Pass flags of the scene being drawn.
constexpr uint32_t kPassNoDepthWrites = 0x04;
constexpr uint32_t kPassDepthOnly = 0x08;
constexpr uint32_t kPassColourOff = 0x02 | 0x40;

// The state cache's address modes of a texture list's units.
constexpr uint8_t kMaterialListModesTwoSets[2] = {2, 0};
constexpr uint8_t kMaterialListModes[6] = {2, 2, 0, 2, 0, 0};
// A mode of this value takes the slot's own address modes.
constexpr uint8_t kMaterialListSlotModes = 0xFE;

// The vector a height-map shader reads its grid size from (a logical constant: its float
// offset in the constant block).
constexpr uint32_t kMaterialGridConstant = 844;
constexpr float kMaterialGridVector[4] = {257.0f, 256.0f, 96.0f, 0.0f};

Bitmap* MaterialSectionBitmap(RenderSection* section)
{
    return section ? reinterpret_cast<Bitmap*>(section->Body()) : nullptr;
}

// The name is eight raw bytes that need not end in a zero, so it is copied out and compared with a
// bound of 8. The seventh byte must be zero to match, the eighth is not looked at. The low byte of
// the hashcode must be zero too, as it is in the marker 0x100000000 that the bucket code writes.
bool MaterialIsShadowSlot(uint32_t index, const TextureSlot& slot)
{
    char name[8];
    std::memcpy(name, &slot.name, 8);
    return index == 2 && std::strncmp(name, "SHADOW", 8) == 0 && (slot.hashcode & 0xFF) == 0;
}

// Without a context or a current scene the result is 0, which Apply treats as a normal colour
// pass.
uint32_t MaterialPassFlags()
{
    const RenderScene* scene = gpRenderContext ? gpRenderContext->GetCurrentScene() : nullptr;
    return scene ? scene->passMask : 0;
}

void MaterialBindUnit(Bitmap* bitmap, uint32_t unit)
{
    // A null bitmap goes straight to the state cache even when there is a context.
    if (gpRenderContext && bitmap)
        gpRenderContext->BindTexture(bitmap, unit);
    else
        gStateCache.BindTexture(bitmap, unit);
}

// One unit of a texture list: the linked bitmap of set `unit`'s first slot, else the
// missing-texture bitmap; no set unbinds the unit.
void MaterialBindListUnit(MaterialLayer* layer, uint32_t unit, uint8_t mode)
{
    TextureSlotSet* set = layer->GetTextureSlot(unit);
    if (set && set->GetSlotCount() > 0 && set->slots[0].bitmap) {
        const TextureSlot& slot = set->slots[0];
        uint8_t a = mode, b = mode;
        if (mode == kMaterialListSlotModes) {
            uint8_t key[8];
            BuildSlotSamplerKey(slot, key);
            a = key[0];
            b = key[1];
        }
        // Both paths take filter settings 2 and 3 from the slot; only the address modes come from
        // the table.
        gStateCache.SetSampler(unit, a, b, slot.settings[2], slot.settings[3]);
        MaterialBindUnit(MaterialSectionBitmap(slot.bitmap), unit);
        return;
    }
    gStateCache.SetSampler(unit, 2, 2, 1, 0);
    MaterialBindUnit(set ? gKaRender.GetMissingBitmap() : nullptr, unit);
}

} // namespace

void SetMaterialShadowBitmap(Bitmap* bitmap)
{
    // Only the pointer is kept, so the caller must replace it or set null before the bitmap is
    // destroyed.
    gMaterialShadowBitmap = bitmap;
}

Bitmap* GetMaterialShadowBitmap()
{
    return gMaterialShadowBitmap;
}

void MaterialLayer::Bind(Material* material, uint32_t passFlags)
{
    // The collected writes point into the layer's own parameter data and are used up at once, so
    // nothing has to be copied.
    MaterialConstantWrite writes[kMaterialShaderRegisters];
    const uint32_t count = CollectShaderConstants(writes, kMaterialShaderRegisters);
    if (RenderCoreDevice* device = GetCoreDevice()) {
        // The stage flag is inverted here: an entry with stage 0 is passed as true, any other
        // stage as false.
        for (uint32_t i = 0; i < count; ++i)
            device->SetShaderConstants(!writes[i].pixelStage, writes[i].data, writes[i].first, writes[i].count);
    }
    // The constants above are still sent in a colour-off pass; only textures and samplers are left
    // out, as no pixel shader is bound.
    if (passFlags & kPassColourOff)
        return;
    TextureSlotSet* set = GetTextureSlot(0);
    const uint32_t slots = set ? set->GetSlotCount() : 0;
    for (uint32_t i = 0; i < slots; ++i) {
        const TextureSlot& slot = set->slots[i];
        // A linked bitmap wins. A hashcode without a bitmap means a texture was wanted, so the
        // shadow map or the missing-texture bitmap stands in. A zero hashcode asks for nothing,
        // which is how the bucket code drops a slot without causing a report.
        if (slot.bitmap) {
            MaterialBindUnit(MaterialSectionBitmap(slot.bitmap), i);
        } else if (slot.hashcode) {
            if (MaterialIsShadowSlot(i, slot)) {
                Bitmap* shadow = gMaterialShadowBitmap;
                MaterialBindUnit(shadow ? shadow : gKaRender.GetMissingBitmap(), i);
            } else {
                ReportMissingTexture(material, i, slot);
                MaterialBindUnit(gKaRender.GetMissingBitmap(), i);
            }
        }
        uint8_t key[8];
        BuildSlotSamplerKey(slot, key);
        gStateCache.SetSampler(i, key[0], key[1], key[3], key[5]);
    }
}

void MaterialLayer::BindTextureList()
{
    if (gpRenderContext) {
        if (const ConstantMap* map = gpRenderContext->GetCurrentConstantMap())
            map->Vertex().Set(kMaterialGridConstant, kMaterialGridVector, 1);
    }
    // With exactly two sets only units 0 and 1 are touched. Any other count goes through all six
    // units, and those without a set are unbound.
    if (GetSlotSetCount() == 2) {
        for (uint32_t unit = 0; unit < 2; ++unit)
            MaterialBindListUnit(this, unit, kMaterialListModesTwoSets[unit]);
        return;
    }
    for (uint32_t unit = 0; unit < 6; ++unit)
        MaterialBindListUnit(this, unit, kMaterialListModes[unit]);
}

bool Material::Apply()
{
    RenderContext* context = gpRenderContext;
    if (!context)
        return false;
    const uint32_t pass = MaterialPassFlags();
    const bool depthOnly = (pass & kPassDepthOnly) != 0;
    const bool colourOff = (pass & kPassColourOff) != 0;

    gStateCache.SetFillMode(fillMode);
    context->SetDepthMode(depthMode);
    // A depth-only pass forces blending off here and alpha test mode 0 below, the mode the bucket
    // code counts as alpha tested.
    if (depthOnly)
        gStateCache.SetBlendEnable(false);
    else
        context->SetBlendMode(blendSrc, blendDst, blendOp);
    context->SetCullMode(cullMode, false);
    context->SetAlphaTest(depthOnly ? 0 : alphaTestMode, alphaRef);
    context->SetStencil(stencilMode, frontStencil[0], frontStencil[1], frontStencil[2], frontStencil[3], stencilRef,
                        stencilReadMask, stencilWriteMask, backStencil[0], backStencil[1], backStencil[2],
                        backStencil[3]);
    if (colourOff)
        gStateCache.SetColorWriteMask(false, false, false, false);
    else
        context->SetColorMask(colourWriteMask);

    MaterialLayer* layer = GetLayer(0);
    if ((flags & 0x02) && layer) {
        // The single texture layer's set, or a texture list's first set.
        TextureSlotSet* set = layer->GetTextureSlot(0);
        if (set && set->GetSlotCount() > 0 && set->slots[0].bitmap)
            context->SetAlphaRef(alphaRef);
    }

    // The order matters: the no-depth-writes flag beats depth-only, and the material's own mode
    // counts only when neither is set.
    if (pass & kPassNoDepthWrites)
        gStateCache.SetDepthWriteEnable(false);
    else if (depthOnly)
        context->SetDepthWriteMode(1);
    else
        context->SetDepthWriteMode(depthWriteMode);

    if (colourOff) {
        context->BindVertexShader(context->GetDepthOnlyVertexShader((depthShaderFlags & 1) != 0));
        context->BindPixelShader(nullptr);
    } else {
        const RenderScene* scene = context->GetCurrentScene();
        // Without a scene both slots are 0. A slot beyond the arrays yields null and fails the
        // check below instead of reading past the end.
        const uint32_t vertexSlot = scene ? scene->vertexShaderSlot : 0;
        const uint32_t pixelSlot = scene ? scene->pixelShaderSlot : 0;
        VertexShader* vs = vertexSlot < kMaxMaterialShaderSlots ? vertexShaders[vertexSlot] : nullptr;
        PixelShader* ps = pixelSlot < kMaxMaterialShaderSlots ? pixelShaders[pixelSlot] : nullptr;
        if (!vs || !ps) {
            ASSERT(false);
            return false;
        }
        context->BindVertexShader(vs);
        context->BindPixelShader(ps);
    }

    // A material without a layer still succeeds, but units are cleared so that textures of an
    // earlier material do not stay bound.
    if (!layer) {
        for (uint32_t unit = 0; unit < kMaxTextureSlots; ++unit)
            gStateCache.BindTexture(nullptr, unit);
        return true;
    }
    if (layer->kind == kLayerSingleTexture) {
        layer->Bind(this, pass);
        return true;
    }
    if (layer->kind == kLayerTextureList) {
        layer->BindTextureList();
        return true;
    }
    return false;
}
