/*
 * Draws a square cursor in the middle of the screen that swells and pulses while hovering is set.
 * Load chains file bytes, bitmap, material and draw list, and a failure at any step goes through
 * Unload, which copes with a half-built chain. Draw then steps the animation, turns its pixel size
 * into screen fractions and refills the same draw list each frame.
 */
#include "game/first_person_pointer.h"

#include "core/logger.h"
#include "filesystem/gs_file.h"
#include "render/draw_list.h"
#include "render/material.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "render/vulkan/bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr uint8_t kPointerTriangleStrip = 4;
constexpr float kPointerFade = 0.15f;
constexpr float kPointerPulseRate = 1.5f;
constexpr uint32_t kPointerColour = (uint32_t(kFirstPersonPointerAlpha) << 24) | 0x00FFFFFFu;

} // namespace

void StepFirstPersonPointer(float& show, float& phase, bool hovering, float dt)
{
    // Linear and clamped to 0..1: with dt 0.015 a frame moves show by 0.1, and a change of
    // hovering midway turns back from the value reached.
    show = hovering ? std::min(1.0f, show + dt / kPointerFade) : std::max(0.0f, show - dt / kPointerFade);
    // The phase wraps below 1 and is held at 0 while show is 0, so a new hover starts from the
    // smallest pulse.
    phase = show > 0.0f ? std::fmod(phase + kPointerPulseRate * dt, 1.0f) : 0.0f;
}

float FirstPersonPointerSize(float show, float phase, float renderHeight)
{
    // The cosine makes the wrap seamless: phase 0 gives a pulse of 0.12, phase 0.5 the peak of
    // 0.22, and phase 1 would be 0.12 again.
    const float c = std::cos(2.0f * 3.14159265f * phase);
    const float pulse = (0.5f - 0.5f * c) * 0.1f + 0.12f;
    // Show is eased as 3s² - 2s³, flat at both ends. At height 720 the size is 48 for show 0 and
    // swings between 53.76 and 58.56 for show 1; at 1080 the 48 becomes 72.
    return (pulse * (3.0f - 2.0f * show) * show * show + 1.0f) * 48.0f * renderHeight / 720.0f;
}

FirstPersonPointer::FirstPersonPointer() = default;

FirstPersonPointer::~FirstPersonPointer()
{
    Unload();
}

bool FirstPersonPointer::Load()
{
    if (loaded)
        return true;
    uint32_t size = 0;
    if (!gpFile || !gpFile->Exists(kFirstPersonPointerFile) || !gpFile->LoadFile(kFirstPersonPointerFile, &fileBuffer, &size) ||
        !fileBuffer) {
        Unload();
        return false;
    }
    bitmapFile = std::make_unique<Render2DB>();
    if (!bitmapFile->Load(fileBuffer, size) || !bitmapFile->GetBitmapSection()) {
        Unload();
        return false;
    }
    // A one-layer material blending the bitmap over the screen, in the front-end bucket.
    material = Render2DM::BuildInMemory(materialBlock, kMaterialHashcode, 1, 0, 0, 1);
    if (!material) {
        Unload();
        return false;
    }
    material->depthMode = 1;
    material->depthWriteMode = 2;
    material->blendSrc = 5;
    material->blendDst = 6;
    material->blendOp = 1;
    if (MaterialLayer* layer = material->GetLayer(0))
        if (TextureSlotSet* set = layer->GetTextureSlot(0)) {
            set->slotCount = 1;
            // The slot names its texture by hashcode, so it must carry that of the bitmap linked
            // below.
            set->slots[0].hashcode = bitmapFile->GetBitmap()->hashcode;
            for (int32_t b = 2; b < 6; ++b)
                set->slots[0].settings[b] = 2;
        }
    materialFile = std::make_unique<Render2DM>();
    if (!materialFile->LoadBuilt(materialBlock, sizeof materialBlock)) {
        Unload();
        return false;
    }
    materialFile->LinkBitmap(bitmapFile.get());
    material->bucketId = kMaterialType;
    drawList = std::make_unique<DrawList>();
    // Position, colour and one texture coordinate a vertex.
    DrawListFormat format;
    format.normals = 0;
    format.shortIndices = 1;
    if (!drawList->Create(1, 4, 0, true, &format, "FirstPersonPointer", false)) {
        Unload();
        return false;
    }
    loaded = true;
    LOG_DEBUG("Cursor '%s' loaded\n", kFirstPersonPointerFile);
    return true;
}

void FirstPersonPointer::Draw(float dt)
{
    if (!loaded)
        return;
    const float width = float(GetManagerRenderWidth()), height = float(GetManagerRenderHeight());
    if (!(width > 0.0f) || !(height > 0.0f))
        return;
    StepFirstPersonPointer(show, phase, hovering, dt);
    const float pixels = FirstPersonPointerSize(show, phase, height);
    // Dividing by each axis on its own keeps the quad square in pixels: 48 pixels at 1280 by 720
    // give half sizes of 0.01875 and 0.0333.
    halfWidth = pixels / width * 0.5f;
    halfHeight = pixels / height * 0.5f;
    drawList->Reset();
    drawList->SetMaterial(material);
    drawList->ResetMatrix();
    if (!drawList->Begin(kPointerTriangleStrip, 4))
        return;
    const float corners[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    drawList->SetColor(0, kPointerColour);
    for (const auto& c : corners) {
        drawList->SetTexCoord(0, c[0], c[1]);
        drawList->Vertex(0.5f + (c[0] * 2.0f - 1.0f) * halfWidth, 0.5f + (c[1] * 2.0f - 1.0f) * halfHeight, 0.0f);
    }
    drawList->End();
    if (RenderScene* scene = GetManagerScene(kScene2D))
        scene->AddDrawList(drawList.get());
}

void FirstPersonPointer::Unload()
{
    // Users go before what they use: the draw list was given the material, the material was linked
    // to the bitmap, and the bitmap was loaded from fileBuffer, which is therefore freed last.
    if (drawList && drawList->IsCreated())
        drawList->Destroy();
    drawList.reset();
    if (materialFile && materialFile->IsBound())
        materialFile->Unload();
    materialFile.reset();
    material = nullptr;
    if (bitmapFile && bitmapFile->IsBound())
        bitmapFile->Unload();
    bitmapFile.reset();
    std::free(fileBuffer);
    fileBuffer = nullptr;
    loaded = false;
    hovering = false;
}
