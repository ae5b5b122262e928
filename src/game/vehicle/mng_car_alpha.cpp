/*
 * Fades cars by redirecting their drawing to alpha scenes and queuing a textured quad that brings
 * the result back. Init takes five stencil bits and builds a material and a quad for each
 * component. An owner acquires a component, gets the alpha twin of its scene from SetAlphaScene
 * and has its materials marked through SetAlphaStencil. Each frame Update must switch the alpha
 * scenes off before Draw turns on the ones that held components need. The scene table and the
 * stencil shift tie these steps together.
 */
#include "game/vehicle/mng_car_alpha.h"

#include "game/vehicle/vehicle_base.h"
#include "render/draw_list.h"
#include "render/gs_render.h"
#include "render/material.h"
#include "render/postfx/postfx_render_hooks.h"
#include "render/render_2dm.h"
#include "render/render_file.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"

#include <algorithm>
#include <cstring>
#include <new>

MngCarAlpha* gpMngCarAlpha = nullptr;

namespace {

constexpr uint64_t kCompositeShader = 0xCA9A1FA000000000ull;
constexpr uint8_t kSceneCompositeFlag = 0x20;

// An owner's scene and its alpha twin, with the target scene and the composite scene.
struct AlphaSceneRow {
    int32_t scenes[4];
    int32_t alphaScenes[4];
    int32_t targetScene;
    int32_t compositeScene;
    int32_t firstEnabled, lastEnabled;
};

// Unused entries are -1. Any scene between firstEnabled and lastEnabled must also be in the list
// of ResetAlphaScenes, or it would stay on once Draw has enabled it.
const AlphaSceneRow kAlphaRows[] = {
    {{40, -1, -1, -1}, {44, -1, -1, -1}, 45, 46, 44, 46},
    {{43, -1, -1, -1}, {45, -1, -1, -1}, 45, 46, 44, 46},
    {{49, 51, -1, -1}, {53, 53, -1, -1}, 54, 55, 53, 55},
    {{50, 52, -1, -1}, {54, 54, -1, -1}, 54, 55, 53, 55},
    {{60, 61, 62, 64}, {65, 66, 67, 68}, 68, 69, 65, 69},
};

// The first row holding the scene wins: 54 finds the fourth row, with target 54 and composite 55.
// A scene that is nobody's twin, such as the default 43, gives null and Draw skips the component.
const AlphaSceneRow* CarAlphaRowOfAlphaScene(int32_t alphaScene)
{
    for (const AlphaSceneRow& row : kAlphaRows)
        for (int32_t s : row.alphaScenes)
            if (s == alphaScene)
                return &row;
    return nullptr;
}

void CarAlphaSceneFlag(uint32_t row, bool on)
{
    if (RenderScene* scene = GetManagerScene(row))
        scene->objectFlags = on ? uint8_t(scene->objectFlags | kSceneCompositeFlag)
                                : uint8_t(scene->objectFlags & ~kSceneCompositeFlag);
}

} // namespace

MngCarAlpha::MngCarAlpha()
{
    ASSERT(gpMngCarAlpha == nullptr);
    gpMngCarAlpha = this;
}

MngCarAlpha::~MngCarAlpha()
{
    Release();
    if (gpMngCarAlpha == this)
        gpMngCarAlpha = nullptr;
}

bool MngCarAlpha::BuildComp(uint32_t index)
{
    CarAlphaComp& comp = comps[index];
    // The identifier starts at 1 so that 0 stays free for pixels of no fading car; 31 components
    // then fill five bits exactly. Index 4 with a shift of 3 gives 5 << 3, which is 40.
    comp.stencilRef = uint32_t(index + 1) << stencilShift;
    const size_t size = Render2DM::ComputeBuildSize(2, 48);
    if (size > kMaterialBlock)
        return false;
    // Memory from the aligned form of new has to go back through the matching aligned delete, as
    // Release does. A failure further down returns without cleaning up, because Release frees
    // whatever a component holds.
    comp.materialMemory = static_cast<uint8_t*>(::operator new(kMaterialBlock, std::align_val_t(16), std::nothrow));
    if (!comp.materialMemory)
        return false;
    std::memset(comp.materialMemory, 0, kMaterialBlock);
    Material* material = Render2DM::BuildInMemory(comp.materialMemory, kCompositeShader, 1, 2, 48, 0);
    MaterialLayer* layer = material ? material->GetLayer(0) : nullptr;
    if (!layer)
        return false;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(material);
    bytes[24] = 2, bytes[25] = 2, bytes[27] = 3;
    bytes[32] = 5, bytes[33] = 6, bytes[34] = 1;
    layer->Byte(36) = 0;
    if (TextureSlotSet* set = layer->GetTextureSlot(0)) {
        set->slotCount = 1;
        set->slots[0].hashcode = 0x100000000ull;
        set->slots[0].bitmap = GetManagerSceneBitmap(45);
        set->slots[0].settings[2] = 1, set->slots[0].settings[3] = 1;
        set->slots[0].settings[4] = 2, set->slots[0].settings[5] = 2;
    }
    layer->GetParameterEntry(0)->Set(62, 32, 1);
    layer->GetParameterEntry(1)->Set(62, 16, 1);
    material->stencilMode = 1;
    material->frontStencil[0] = material->frontStencil[1] = material->frontStencil[2] = 0;
    material->frontStencil[3] = 2;
    material->stencilRef = comp.stencilRef;
    material->stencilReadMask = 31u << stencilShift;
    // The quad compares the five identifier bits but writes none, so compositing one car leaves
    // the marks of the others intact.
    material->stencilWriteMask = 0;
    comp.file = std::make_unique<Render2DM>();
    if (!comp.file->LoadBuilt(comp.materialMemory, size))
        return false;
    // The material and its parameter pointers are fetched again from the loaded file, since these
    // are what Draw writes to each frame.
    comp.material = comp.file->GetMaterial(0);
    MaterialLayer* bound = comp.material ? comp.material->GetLayer(0) : nullptr;
    if (!bound)
        return false;
    comp.rectParameter = reinterpret_cast<float*>(bound->GetParameterData(0));
    comp.alphaParameter = reinterpret_cast<float*>(bound->GetParameterData(1));
    DrawListFormat format;
    format.normals = 0;
    format.colours = 0;
    format.texCoords = 0;
    comp.quad = std::make_unique<DrawList>();
    if (!comp.quad->Create(1, 4, 0, false, &format, "CarAlphaComp", false))
        return false;
    comp.quad->SetMaterial(comp.material);
    comp.quad->ResetMatrix();
    if (comp.quad->Begin(4, 4)) {
        comp.quad->Vertex(0, 0, 0);
        comp.quad->Vertex(0, 1, 0);
        comp.quad->Vertex(1, 0, 0);
        comp.quad->Vertex(1, 1, 0);
        comp.quad->End();
    }
    return true;
}

bool MngCarAlpha::Init(EngineInstance* /*engineInstance*/)
{
    flags |= kFlagEnabled;
    // The loop goes on after a failed allocation; fading is then disabled, and the bits that were
    // obtained are given back in Release.
    for (int32_t& bit : stencilBits) {
        bit = PostFXHooks().AllocateStencilBit();
        if (bit < 0)
            flags = uint8_t(flags & ~kFlagEnabled);
    }
    // All masks are 31 << stencilShift, so the five bits must be adjacent with the first one
    // lowest.
    stencilShift = stencilBits[0];
    if (IsEnabled())
        for (uint32_t i = 0; i < kComponents; ++i)
            if (!BuildComp(i)) {
                flags = uint8_t(flags & ~kFlagEnabled);
                break;
            }
    if (gpRender && !listening) {
        gpRender->AddConfigurationChangeListener(this);
        listening = true;
    }
    // Failing to get bits or materials only turns fading off; the manager itself still
    // initialises, and AcquireComp then answers -1.
    return true;
}

void MngCarAlpha::ResetAlphaScenes()
{
    // Scene 43 gets its flag back each frame, because Draw clears it only while a car fades
    // through scene 44 or 45.
    CarAlphaSceneFlag(43, true);
    for (uint32_t row : {44u, 45u, 46u, 53u, 54u, 55u, 65u, 66u, 67u, 68u, 69u})
        EnableManagerScene(row, false);
}

void MngCarAlpha::Update(float /*delta*/, float /*time*/)
{
    ResetAlphaScenes();
}

void MngCarAlpha::Draw()
{
    if (used <= 0)
        return;
    const float width = float(std::max(1u, GetManagerRenderWidth()));
    const float height = float(std::max(1u, GetManagerRenderHeight()));
    // The area of one pixel as a share of the screen, about 4.8e-7 at 1920 x 1080. The default
    // rectangle covers 1e-10, so a component is not drawn until its owner sets a real one.
    const float pixel = 1.0f / (width * height);
    for (CarAlphaComp& comp : comps) {
        if (!comp.owner || !comp.material)
            continue;
        // The rectangle is clipped to the screen: x -0.1 with width 0.5 becomes 0 to 0.4.
        const float x0 = std::max(0.0f, comp.rect[0]), y0 = std::max(0.0f, comp.rect[1]);
        const float x1 = std::min(1.0f, comp.rect[0] + comp.rect[2]), y1 = std::min(1.0f, comp.rect[1] + comp.rect[3]);
        const float w = x1 - x0, h = y1 - y0;
        if (!(w > 0.0f && h > 0.0f && w * h > pixel))
            continue;
        const AlphaSceneRow* row = CarAlphaRowOfAlphaScene(comp.renderScene);
        if (!row)
            continue;
        // The texture is set again here because the target depends on the scene the component is
        // using now.
        if (TextureSlotSet* set = comp.material->GetLayer(0)->GetTextureSlot(0))
            set->slots[0].bitmap = GetManagerSceneBitmap(uint32_t(row->targetScene));
        if (row->alphaScenes[0] == 44 || row->alphaScenes[0] == 45)
            CarAlphaSceneFlag(43, false);
        for (int32_t s = row->firstEnabled; s <= row->lastEnabled; ++s)
            EnableManagerScene(uint32_t(s), true);
        if (comp.rectParameter) {
            const float values[8] = {x0, y0, w, h, 1.0f / width, 1.0f / height, 0, 0};
            std::memcpy(comp.rectParameter, values, sizeof values);
        }
        if (comp.alphaParameter)
            comp.alphaParameter[0] = comp.alpha;
        if (RenderScene* scene = GetManagerScene(uint32_t(row->compositeScene)))
            scene->AddDrawList(comp.quad.get());
    }
}

void MngCarAlpha::Stop()
{
    ResetAlphaScenes();
    // Owners are told to reset but their components are not taken away here; a component becomes
    // free through ReleaseComp.
    for (CarAlphaComp& comp : comps)
        if (comp.owner)
            comp.owner->OnCarAlphaReset();
}

// Can run twice, as the destructor calls it again: every handle is reset once freed. The quad goes
// before the material it uses, and the file is unloaded before the memory it was loaded from is
// deleted.
void MngCarAlpha::Release()
{
    flags = uint8_t(flags & ~kFlagEnabled);
    if (listening && gpRender)
        gpRender->RemoveConfigurationChangeListener(this);
    listening = false;
    for (int32_t& bit : stencilBits)
        if (bit >= 0) {
            PostFXHooks().FreeStencilBit(bit);
            bit = -1;
        }
    for (CarAlphaComp& comp : comps) {
        if (comp.quad) {
            if (comp.quad->IsCreated())
                comp.quad->Destroy();
            comp.quad.reset();
        }
        comp.material = nullptr;
        comp.rectParameter = comp.alphaParameter = nullptr;
        if (comp.file) {
            comp.file->Unload();
            comp.file.reset();
        }
        if (comp.materialMemory) {
            ::operator delete(comp.materialMemory, std::align_val_t(16));
            comp.materialMemory = nullptr;
        }
    }
}

bool MngCarAlpha::OnRenderConfigurationChange(int32_t /*eventCode*/)
{
    // The scene bitmaps may have been replaced with the new configuration, so no material may keep
    // its old pointer.
    for (CarAlphaComp& comp : comps)
        if (comp.material)
            if (TextureSlotSet* set = comp.material->GetLayer(0)->GetTextureSlot(0))
                set->slots[0].bitmap = GetManagerSceneBitmap(45);
    return true;
}

int32_t MngCarAlpha::AcquireComp(CarAlphaListener* owner)
{
    if (!IsEnabled() || !owner)
        return -1;
    for (uint32_t i = 0; i < kComponents; ++i)
        if (!comps[i].owner) {
            comps[i].owner = owner;
            // Only alpha is reset; the rectangle and the scene remain from the previous owner
            // until the new one sets them.
            comps[i].alpha = 1.0f;
            ++used;
            return int32_t(i);
        }
    return -1;
}

void MngCarAlpha::ReleaseComp(int32_t index)
{
    // A second release of the same component finds no owner and returns, which keeps the used
    // count from dropping twice.
    if (index < 0 || index >= int32_t(kComponents) || !comps[index].owner)
        return;
    comps[index].owner = nullptr;
    --used;
}

// Scene 62 gives 67, and a scene without a twin comes back unchanged. An index out of range, such
// as -1, just translates the scene and stores nothing.
int32_t MngCarAlpha::SetAlphaScene(int32_t scene, int32_t index)
{
    int32_t twin = scene;
    for (const AlphaSceneRow& row : kAlphaRows)
        for (int k = 0; k < 4; ++k)
            if (row.scenes[k] == scene)
                twin = row.alphaScenes[k];
    if (index >= 0 && index < int32_t(kComponents))
        comps[index].renderScene = twin;
    return twin;
}

void MngCarAlpha::SetAlphaStencil(int32_t index, Material* material, bool on)
{
    if (index < 0 || index >= int32_t(kComponents) || !comps[index].owner || !material || stencilShift < 0)
        return;
    const uint32_t mask = 31u << stencilShift;
    material->stencilMode = 1;
    std::memcpy(material->frontStencil, "\x00\x00\x02\x07", 4); // the word 0x07020000
    // Only the five identifier bits are replaced, so other users of the reference value keep
    // theirs. The write mask gains these bits in either case; the on argument decides only whether
    // they are also compared.
    material->stencilRef = (material->stencilRef & ~mask) | comps[index].stencilRef;
    material->stencilWriteMask |= mask;
    material->stencilReadMask = on ? (material->stencilReadMask | mask) : (material->stencilReadMask & ~mask);
}

RenderScene* MngCarAlpha::GetScene(uint32_t row) const
{
    return GetManagerScene(row);
}

Camera* MngCarAlpha::GetSceneCamera(int32_t row) const
{
    return row >= 0 ? GetManagerSceneCamera(uint32_t(row)) : nullptr;
}
