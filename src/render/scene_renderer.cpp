/*
 * Writes the shader constants that a scene's draws need, for a vertex half and a pixel half.
 * SetMaterial turns the shaders' parameter flags into binding rows, each a register and a function
 * that supplies its value, and SetCurrentItem says which instance is drawn. ApplyObjectConstants
 * then writes the set-up's explicit parameters, the lights and the rows' values for that instance.
 * SetMaterial appends its rows, so ResetMaterial has to run before another material is set. The
 * scene and the constant map must be current before SetMaterial, which reads their shader slots
 * and registers.
 */
#include "render/scene_renderer.h"

#include "core/logger.h"
#include "render/draw_record.h"
#include "render/ka_render.h"
#include "render/material.h"
#include "render/render_buckets.h"
#include "render/render_context.h"
#include "render/render_core_device.h"
#include "render/render_scene.h"
#include "render/shaders/shader_object.h"

#include <cmath>

SceneRenderer gSceneRenderer;

namespace {

// These wrappers give the table below functions to point to. They run when constants are applied,
// not when they are bound, so they answer for the object of that moment. They use gpRenderContext
// without a test and need it to exist.
const Matrix44& SceneWorldViewProjection(bool t)
{
    return gpRenderContext->GetMatrix(RenderContext::kWorldViewProjection, t);
}
const Matrix44& SceneWorld(bool t)
{
    return gpRenderContext->GetMatrix(RenderContext::kWorld, t);
}
const Matrix44& SceneWorldView(bool t)
{
    return gpRenderContext->GetMatrix(RenderContext::kWorldView, t);
}
const Matrix44& SceneWorldViewProjectionInverse(bool t)
{
    return gpRenderContext->GetMatrix(RenderContext::kWorldViewProjectionInverse, t);
}
const Matrix44& SceneWorldInverse(bool t)
{
    return gpRenderContext->GetMatrix(RenderContext::kWorldInverse, t);
}
const Matrix44& SceneWorldViewInverse(bool t)
{
    return gpRenderContext->GetMatrix(RenderContext::kWorldViewInverse, t);
}
Vec4 SceneAnimationBlend()
{
    return gpRenderContext->GetAnimationBlend();
}
Vec4 SceneObjectCameraPosition()
{
    return gpRenderContext->GetObjectCameraPosition();
}
Vec4 SceneObjectViewDirection()
{
    return gpRenderContext->GetObjectViewDirection();
}
Vec4 SceneInstanceColour()
{
    return gSceneRenderer.InstanceColour();
}
Vec4 SceneModulatedColour()
{
    return gSceneRenderer.ModulatedColour();
}

// The constants a shader declares through its parameter flags, in binding order.
struct SceneParameterRow {
    bool second; // the bit is in the second flag word
    uint32_t bit;
    // Index into the constant map's register list; the register found there is what the device is
    // given.
    uint32_t logical;
    SceneRenderer::MatrixProvider matrix;
    SceneRenderer::ValueProvider value;
};
// Flags of 0x3 in the first word pick the first two rows, so logical constants 0 and 8 get a
// matrix each.
constexpr SceneParameterRow kSceneParameterRows[] = {
    {false, 0x1, 0, SceneWorldViewProjection, nullptr},
    {false, 0x2, 8, SceneWorld, nullptr},
    {false, 0x10, 12, SceneWorldView, nullptr},
    {false, 0x40, 24, SceneWorldViewProjectionInverse, nullptr},
    {false, 0x80, 28, SceneWorldInverse, nullptr},
    {false, 0x400, 40, SceneWorldViewInverse, nullptr},
    {false, 0x40000000, 812, nullptr, SceneAnimationBlend},
    {true, 0x2, 816, nullptr, SceneObjectCameraPosition},
    {true, 0x400, 872, nullptr, SceneObjectViewDirection},
    {true, 0x1000, 888, nullptr, SceneInstanceColour},
    {true, 0x2000, 916, nullptr, SceneModulatedColour},
};

Vec4 SceneMultiply(const Vec4& a, const Vec4& b)
{
    return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w};
}

Vec4 SceneNormalised(const Vec4& v)
{
    const float length = std::sqrt(Dot3(v, v));
    if (length <= 0.0f)
        return {0, 0, 0, 0};
    return {v.x / length, v.y / length, v.z / length, 0.0f};
}

// The range vector of a light: the view-space length of its range end and 1000000.
Vec4 SceneRangeVector(uint32_t rangeFlag, float rangeEnd)
{
    // Any flag other than 1 gives zeros, which are still written, so an earlier light's range does
    // not linger.
    if (rangeFlag != 1)
        return {0, 0, 0, 0};
    const Vec4 end = MatrixTransform(Vec4{rangeEnd, 0, 0, 0}, gpRenderContext->GetMatrix(RenderContext::kView, false));
    return {std::sqrt(Dot3(end, end)), 1000000.0f, 0, 0};
}

int32_t SceneRegister(const ShaderConstantMap* map, uint32_t logical)
{
    return map && map->registers ? map->registers[logical] : -1;
}

} // namespace

void SceneRenderer::ResetCurrentState()
{
    currentScene = nullptr;
    currentInstance = nullptr;
    currentDrawList = nullptr;
    currentItem = nullptr;
}

void SceneRenderer::SetCurrentItem(DrawInstance* instance, void* drawList, BucketDrawItem* item)
{
    currentInstance = instance;
    currentDrawList = drawList;
    currentItem = item;
}

// Zeroing the counts is enough to retire the binding rows; old entries stay in the arrays out of
// reach. With firstLayer null, WriteLights does nothing until a material is set.
void SceneRenderer::ResetMaterial()
{
    material = nullptr;
    vertexMap = pixelMap = nullptr;
    vertexFlags = vertexFlags2 = pixelFlags = pixelFlags2 = 0;
    firstLayer = nullptr;
    numValues[0] = numValues[1] = 0;
    numMatrices[0] = numMatrices[1] = 0;
    texturePairs.clear();
}

// Feeds the fallback pixel shader through two fixed registers, apart from the parameter flags.
// Needs a material, which SetMaterial has tested.
void SceneRenderer::WriteDefaultMaterialConstants()
{
    RenderCoreDevice* device = GetCoreDevice();
    const PixelShader* fallback = gpRenderContext ? gpRenderContext->GetDefaultPixelShader() : nullptr;
    const uint32_t pixelSlot = currentScene ? currentScene->pixelShaderSlot : 0;
    const PixelShader* ps = pixelSlot < kMaxMaterialShaderSlots ? material->pixelShaders[pixelSlot] : nullptr;
    // Every row of the default pair names one module: the module tells the pair, whichever of
    // its hashcodes the material was given.
    if (!device || !fallback || !ps || !ps->code || ps->code != fallback->code)
        return;
    const float* c = material->colours[0];
    const Vec4 colour{c[0], c[1], c[2], c[3]};
    MaterialLayer* layer = material->layerCount ? material->GetLayer(0) : nullptr;
    TextureSlotSet* set = layer ? layer->GetTextureSlot(0) : nullptr;
    // A hashcode alone counts as textured, even while no bitmap is linked.
    const bool textured = set && set->GetSlotCount() > 0 && (set->slots[0].bitmap || set->slots[0].hashcode);
    const Vec4 weight{textured ? 1.0f : 0.0f, 0, 0, 0};
    device->SetShaderConstants(false, &colour.x, kDefaultMaterialColourRegister, 1);
    device->SetShaderConstants(false, &weight.x, kDefaultMaterialTextureRegister, 1);
}

void SceneRenderer::SetMaterial(Material* newMaterial)
{
    material = newMaterial;
    // Comes before the layer test, so a material without layers still gets its colour.
    if (material)
        WriteDefaultMaterialConstants();
    if (!material || material->layerCount == 0)
        return;
    firstLayer = material->GetLayer(0);
    const uint32_t vertexSlot = currentScene ? currentScene->vertexShaderSlot : 0;
    const uint32_t pixelSlot = currentScene ? currentScene->pixelShaderSlot : 0;
    VertexShader* vs = vertexSlot < kMaxMaterialShaderSlots ? material->vertexShaders[vertexSlot] : nullptr;
    PixelShader* ps = pixelSlot < kMaxMaterialShaderSlots ? material->pixelShaders[pixelSlot] : nullptr;
    // Without both shaders nothing is bound, and clearing firstLayer makes WriteLights skip this
    // material too.
    if (!vs || !ps || !firstLayer) {
        firstLayer = nullptr;
        return;
    }
    // Registers are looked up in the map that is current now and kept with the rows. With no map,
    // rows are still recorded but with register -1, which ApplyBindings skips.
    const ConstantMap* map = gpRenderContext ? gpRenderContext->GetCurrentConstantMap() : nullptr;
    vertexMap = map ? &map->Vertex() : nullptr;
    pixelMap = map ? &map->Pixel() : nullptr;
    vertexFlags = vs->parameterFlags;
    vertexFlags2 = vs->parameterFlags2;
    pixelFlags = ps->parameterFlags;
    pixelFlags2 = ps->parameterFlags2;
    BindShaderParameters(vertexMap, vertexFlags, vertexFlags2, kVertexHalf);
    BindShaderParameters(pixelMap, pixelFlags, pixelFlags2, kPixelHalf);

    if (TextureSlotSet* set = firstLayer->GetTextureSlot(0)) {
        for (uint32_t slot = 0; slot < set->GetSlotCount(); ++slot) {
            if (void* link = SlotTable::FindEntry(set->slots[slot].table, 0))
                texturePairs.push_back({slot, static_cast<UvAnimationLink*>(link)});
        }
    }
}

// Appends the rows that one half's flags ask for. The register is resolved here once for the
// material, which leaves ApplyBindings only the value to fetch for each object. A row past
// kNumBindingRows is dropped silently, so a longer table may need a higher limit.
void SceneRenderer::BindShaderParameters(const ShaderConstantMap* map, uint32_t flags, uint32_t flags2, Half half)
{
    for (const SceneParameterRow& row : kSceneParameterRows) {
        if (!((row.second ? flags2 : flags) & row.bit))
            continue;
        const int32_t reg = SceneRegister(map, row.logical);
        if (row.matrix) {
            if (numMatrices[half] < kNumBindingRows)
                matrixBindings[numMatrices[half]++][half] = {reg, row.matrix};
        } else if (numValues[half] < kNumBindingRows) {
            valueBindings[numValues[half]++][half] = {reg, row.value};
        }
    }
}

void SceneRenderer::ApplyBindings()
{
    RenderCoreDevice* device = GetCoreDevice();
    if (!device)
        return;
    for (uint32_t h = 0; h < 2; ++h) {
        const bool vertex = h == kVertexHalf;
        for (uint32_t i = 0; i < numValues[h]; ++i) {
            const ValueBinding& b = valueBindings[i][h];
            // Tested before the provider runs, so a constant without a register costs no
            // computation.
            if (b.reg < 0)
                continue;
            const Vec4 v = b.provider();
            device->SetShaderConstants(vertex, &v.x, uint32_t(b.reg), 1);
        }
        for (uint32_t i = 0; i < numMatrices[h]; ++i) {
            const MatrixBinding& b = matrixBindings[i][h];
            if (b.reg < 0)
                continue;
            device->SetShaderConstants(vertex, b.provider(true).Data(), uint32_t(b.reg), 4);
        }
    }
}

// Gives each current light that the shaders declare the next free place n. The bit tested depends
// on both kind and place, and a light whose bit is missing uses up no place. With lights of kinds
// 1 and 2 and only 0x2000 declared, the first is passed over and the second lands in place 0.
void SceneRenderer::WriteLights()
{
    if (!firstLayer || !material || !gpRenderContext)
        return;
    const Matrix44& view = gpRenderContext->GetMatrix(RenderContext::kView, false);
    Vec4 m[3];
    for (int i = 0; i < 3; ++i)
        m[i] = Vec4{material->colours[i][0], material->colours[i][1], material->colours[i][2], material->colours[i][3]};
    if (currentInstance) {
        const uint32_t tint[3] = {DrawInstance::kFlagColour0, DrawInstance::kFlagColour1, DrawInstance::kFlagColour2};
        for (int i = 0; i < 3; ++i) {
            if (currentInstance->flags & tint[i])
                m[i] = SceneMultiply(m[i], InstanceColour());
        }
    }
    uint32_t n = 0;
    for (uint32_t slot = 0; slot < 4 && n < 4; ++slot) {
        const RenderLight* light = gCurrentSetup.lights[slot];
        // The first empty slot ends the list, so lights have to be packed from slot 0.
        if (!light)
            break;
        uint32_t kindBit = 0;
        switch (light->kind) {
        case 1: kindBit = 0x8000; break;
        case 2: kindBit = 0x2000; break;
        case 3: kindBit = 0x1000; break;
        case 4: kindBit = 0x4000; break;
        default: break;
        }
        // Four bits belong to each place: kind 3 at place 1 tests 0x1000 << 4, which is 0x10000.
        // An unknown kind gives 0 and is passed over.
        const uint32_t bit = kindBit << (4 * n);
        if (!bit || !((vertexFlags | pixelFlags) & bit))
            continue;
        const ShaderConstantMap* colourMap = (pixelFlags & bit) ? pixelMap : vertexMap;
        // Places lie 32 logical constants apart: position at 84, direction at 88, range at 92 and
        // colours from 96, each plus base. Place 1 has its range at 124.
        const uint32_t base = 32 * n;
        // The pairing is crossed: material colour 0 goes with the light's colour1, and material
        // colour 1 with its colour0. The array is sent as three vectors in one call, so its order
        // matters.
        const Vec4 colours[3] = {SceneMultiply(m[0], light->colour1), SceneMultiply(m[1], light->colour0),
                                 SceneMultiply(m[2], light->colour2)};
        switch (light->kind) {
        case 1: {
            const Vec4 ambient = SceneMultiply(m[0], light->colour0);
            if (colourMap)
                colourMap->Set(936 + 4 * n, &ambient.x, 1);
            break;
        }
        case 2: {
            const Vec4 d = SceneNormalised(MatrixTransform(Vec4{light->vector.x, light->vector.y, light->vector.z, 0}, view));
            if (vertexMap)
                vertexMap->Set(88 + base, &d.x, 1);
            if (colourMap)
                colourMap->Set(96 + base, &colours[0].x, 3);
            break;
        }
        case 3: {
            const Vec4 p = MatrixTransform(light->vector, view);
            if (vertexMap)
                vertexMap->Set(84 + base, &p.x, 1);
            const Vec4 range = SceneRangeVector(light->rangeFlag, light->rangeEnd);
            if (colourMap) {
                colourMap->Set(96 + base, &colours[0].x, 3);
                colourMap->Set(92 + base, &range.x, 1);
            }
            break;
        }
        case 4: {
            const Vec4 p = MatrixTransform(Vec4{light->vector.x, light->vector.y, light->vector.z, 0}, view);
            const Vec4 d = SceneNormalised(
                MatrixTransform(Vec4{light->spotDirection.x, light->spotDirection.y, light->spotDirection.z, 0}, view));
            if (pixelMap) {
                pixelMap->Set(84 + base, &p.x, 1);
                pixelMap->Set(88 + base, &d.x, 1);
            }
            Vec4 range = SceneRangeVector(light->rangeFlag, light->rangeEnd);
            if (light->coneFlag == 1) {
                range.z = std::cos(light->innerCone * 0.5f);
                const float c = std::cos((light->outerCone - light->innerCone) * 0.5f);
                // When the two cones differ by about pi, c is almost 0 and 1000000 replaces the
                // quotient.
                range.w = std::fabs(c) < 1e-6f ? 1000000.0f : 1.0f / c;
            }
            if (colourMap) {
                colourMap->Set(96 + base, &colours[0].x, 3);
                colourMap->Set(92 + base, &range.x, 1);
            }
            break;
        }
        default:
            break;
        }
        ++n;
    }
}

void SceneRenderer::ApplyShaderParameters()
{
    // Cleared first, so that parameters left from an earlier object are not written again when the
    // top set-up brings none.
    gCurrentSetup.shaderParameters = nullptr;
    gCurrentSetup.numShaderParameters = 0;
    if (!ApplyTopSetup(kSetupShaderParameter) || !gCurrentSetup.shaderParameters || !gpRenderContext)
        return;
    const ConstantMap* map = gpRenderContext->GetCurrentConstantMap();
    if (!map)
        return;
    for (uint32_t i = 0; i < gCurrentSetup.numShaderParameters; ++i) {
        const ShaderParameter& p = gCurrentSetup.shaderParameters[i];
        const bool byKey = p.shaderKey && firstLayer && firstLayer->parameterHashcode == p.shaderKey;
        // A parameter applies if it names this material, this layer or the layer's hashcode. A
        // shaderKey of 0 matches nothing by hashcode.
        if (!(p.material == material || (firstLayer && p.ownerKey == firstLayer) || byKey))
            continue;
        // Widened to 64 bits so that a huge index fails the limit: 0x40000000 times 4 would wrap
        // to 0 in 32 bits and pass.
        const uint64_t logical = uint64_t(p.parameterIndex) * 4;
        if (logical >= ShaderConstantMap::kNumLogicalConstants || !p.data)
            continue;
        (p.pixelStage ? map->Pixel() : map->Vertex()).Set(uint32_t(logical), p.data, p.numVectors);
    }
}

// Lights come after the explicit parameters, so where both address one logical constant the
// light's value is the later one.
void SceneRenderer::ApplyObjectConstants()
{
    ApplyShaderParameters();
    WriteLights();
    ApplyBindings();
}

// The item is made current first, since the colours and lights are worked out from its instance.
// The set-up list is pushed here and not popped. An item with fewer than two matrices clears the
// context's instance, and the layout hook is optional.
void SceneRenderer::BeginInstancedItem(DrawRecord* geometry, BucketDrawItem* item)
{
    SetCurrentItem(item->instance, item->drawList, item);
    if (item->setupList)
        item->setupList->Push(1);
    if (item->matrixCount < 2 && gpRenderContext)
        gpRenderContext->SetInstance(nullptr, nullptr);
    if (gDrawHooks.selectBatchLayout)
        gDrawHooks.selectBatchLayout(geometry);
}

Vec4 SceneRenderer::InstanceColour()
{
    if (!currentInstance || instanceColourValid)
        return instanceColour;
    const uint32_t c = currentInstance->colour;
    // The lowest byte becomes x and the highest w, each scaled to 0 to 1: 0x80FF0040 gives about
    // 0.25, 0, 1 and 0.5.
    instanceColour = {float(c & 0xFF) / 255.0f, float(c >> 8 & 0xFF) / 255.0f, float(c >> 16 & 0xFF) / 255.0f,
                      float(c >> 24 & 0xFF) / 255.0f};
    instanceColourValid = true;
    return instanceColour;
}

Vec4 SceneRenderer::ModulatedColour()
{
    // Starting again from the material's fourth colour keeps the instance's factor from building
    // up between calls. A w of 0.5 with an instance colour of 0x80FFFFFF ends at about 0.25.
    if (material)
        modulatedColour = {material->colours[3][0], material->colours[3][1], material->colours[3][2],
                           material->colours[3][3]};
    if (currentInstance && (currentInstance->flags & DrawInstance::kFlagModulate)) {
        const uint32_t c = currentInstance->colour;
        modulatedColour = SceneMultiply(modulatedColour, Vec4{float(c & 0xFF) / 255.0f, float(c >> 8 & 0xFF) / 255.0f,
                                                              float(c >> 16 & 0xFF) / 255.0f,
                                                              float(c >> 24 & 0xFF) / 255.0f});
    }
    return modulatedColour;
}
