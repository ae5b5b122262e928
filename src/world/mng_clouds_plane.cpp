/*
 * Records a camera-centred cone into a draw list each frame, with colour, texture drift and fade
 * driven by the weather. Init builds the list and the material and subscribes to weather changes,
 * and OnLightingChanged copies the new values into plain fields. Update turns those fields into
 * vertices and material parameters, and Draw queues the recorded list. The ready flag gates Update
 * and Draw, so a failed Init leaves the object inert. Release takes the same resources down and
 * keeps the object itself alive.
 */
#include "world/mng_clouds_plane.h"

#include "render/camera/camera_views.h"
#include "render/draw_list.h"
#include "render/material.h"
#include "render/render_2dm.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "world/gs_world.h"
#include "world/weather/gs_weather.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

uint32_t CloudsColourByte(float value)
{
    return uint32_t(std::clamp(value * 255.0f + 0.5f, 0.0f, 255.0f));
}

// A drift component beyond one turn of the texture loses its whole part.
float CloudsWrapDrift(float x)
{
    if (x > 1.0f)
        return x - std::floor(x);
    // The negative side keeps its sign: -1.25 becomes 1 - 1.25 = -0.25.
    if (x < -1.0f)
        return std::floor(-x) + x;
    return x;
}

} // namespace

MngCloudsPlane::MngCloudsPlane() : drawList(new DrawList()), materialFile(std::make_unique<Render2DM>())
{
    gpMngCloudsPlane = this;
}

MngCloudsPlane::~MngCloudsPlane()
{
    // A newer instance may have taken the global pointer, and that one has to stay.
    if (gpMngCloudsPlane == this)
        gpMngCloudsPlane = nullptr;
    if (listening && gpWeather)
        gpWeather->RemoveListener(this);
    delete drawList;
}

bool MngCloudsPlane::CreateResources()
{
    const DrawListFormat format = DrawListFormat::PositionsWith(1, 1);
    if (!drawList->Create(1, kVertices, 0, true, &format, "MngCloudsPlane", false))
        return false;
    // The block is allocated with 16-byte alignment, so Release must free it with the aligned form
    // of delete.
    materialMemory = static_cast<uint8_t*>(::operator new(kMaterialBytes, std::align_val_t(16), std::nothrow));
    if (!materialMemory)
        return false;
    Material* m = Render2DM::BuildInMemory(materialMemory, kMaterialHashcode, 1, 2, 32, 0);
    m->depthMode = 2;
    m->depthWriteMode = 2;
    m->byte26 = 0;
    m->cullMode = 3;
    m->alphaTestMode = 1;
    m->blendSrc = 5;
    m->blendDst = 6;
    m->blendOp = 1;
    MaterialLayer* layer = m->GetLayer(0);
    layer->Byte(20) = 1;
    layer->Byte(36) = 1;
    layer->Byte(38) = 1;
    layer->GetParameterEntry(0)->Set(62, 16, 0);
    layer->GetParameterEntry(1)->Set(78, 16, 0);
    TextureSlot& slot = layer->GetTextureSlot(0)->slots[0];
    slot.settings[2] = 2;
    slot.settings[3] = 1;
    slot.settings[4] = 1;
    slot.settings[5] = 1;
    slot.hashcode = kNoiseHashcode;
    if (!materialFile->LoadBuilt(materialMemory, kMaterialBytes))
        return false;
    // Binding classifies the material; the cone keeps the kind of its own.
    m->bucketId = 17;
    // Set once the load has succeeded, so a non-null material means the block is bound.
    material = m;
    parameter0 = reinterpret_cast<float*>(layer->GetParameterData(0));
    parameter1 = reinterpret_cast<float*>(layer->GetParameterData(1));
    if (gpWorld)
        gpWorld->AddMaterialFile(materialFile.get());
    slot.bitmap = GetManagerSceneBitmap(kSceneNoiseAssembleS);
    return true;
}

bool MngCloudsPlane::Init(EngineInstance* /*engineInstance*/)
{
    // A failure is recorded in ready and not in the return value, which is true either way.
    ready = CreateResources() ? 1 : 0;
    if (ready && gpWeather && !listening) {
        gpWeather->AddListener(this);
        listening = true;
    }
    return true;
}

void MngCloudsPlane::Start()
{
    driftSpeed[0] = driftSpeed[1] = 0.05f;
    driftOffset[0] = driftOffset[1] = 0.0f;
}

void MngCloudsPlane::OnLightingChanged(const WeatherState& state)
{
    const Color4& c = state.cloudsPerlinColor;
    colour[0] = c.r, colour[1] = c.g, colour[2] = c.b, colour[3] = c.a;
    // With the default limit and scale, a wind of 8 is capped at 5 and gives a drift of 0.005
    // times the direction.
    const float k = std::min(windSpeedLimit, state.windSpeed) * windDriftScale;
    driftSpeed[0] = k * state.windDirection[0];
    driftSpeed[1] = k * state.windDirection[2];
    cover = state.cloudsPerlinCover;
    sharpness = state.cloudsPerlinSharpness;
    opacifier = state.cloudsPerlinOpacifier;
    alphaStart = state.cloudsPerlinAlphaStart;
    alphaLength = state.cloudsPerlinAlphaLength;
    textureScaleU = state.cloudsPerlinScaleU;
    textureScaleV = state.cloudsPerlinScaleV;
    // A weather change can arrive while no material exists, as after Release.
    if (material) {
        const float e = state.cloudsEmissive;
        material->colours[3][0] = material->colours[3][1] = material->colours[3][2] = e;
        material->colours[3][3] = 1.0f;
    }
}

void MngCloudsPlane::Update(float delta, float /*time*/)
{
    if (!ready)
        return;
    drawList->Reset();
    Matrix44 placement;
    const Vec4 eye = CurrentCameraViews() ? CurrentCameraViews()->mainCamera.relPosition : Vec4{0, 0, 0, 1};
    placement.row[3] = {eye.x, eye.y, eye.z, 1.0f};
    drawList->SetMatrix(placement);
    drawList->SetMaterial(material);
    if (drawList->Begin(5, kVertices)) {
        drawList->SetColor(0, CloudsColourByte(colour[0]) | CloudsColourByte(colour[1]) << 8 |
                                  CloudsColourByte(colour[2]) << 16 | CloudsColourByte(colour[3]) << 24);
        // The apex takes the centre of the texture circle and the rim its edge. Subtracting one
        // offset from both slides the whole texture without stretching it.
        drawList->SetTexCoord(0, -driftOffset[0], -driftOffset[1]);
        drawList->Vertex(0.0f, 5000.0f, 0.0f);
        // The bound is inclusive: 65 rim vertices, the last repeating the first to close the cone,
        // plus the apex make kVertices.
        for (uint32_t i = 0; i <= 64; ++i) {
            const float a = float(i) * 6.2831855f / 64.0f;
            const float c = std::cos(a), s = std::sin(a);
            drawList->SetTexCoord(0, textureScaleU * c - driftOffset[0], textureScaleV * s - driftOffset[1]);
            drawList->Vertex(60000.0f * c, -5000.0f, 60000.0f * s);
        }
        drawList->End();
    }
    // The drift moves after the cone is recorded, so this step shows in the next Update.
    for (int i = 0; i < 2; ++i)
        driftOffset[i] = CloudsWrapDrift(driftOffset[i] + driftSpeed[i] * delta);
    if (parameter0) {
        parameter0[0] = cover;
        parameter0[1] = sharpness;
        // Slope and offset of a line over distance. With start and length 1000 they are -0.001 and
        // 2, which gives 1 at distance 1000 and 0 at 2000. The length must not be zero.
        parameter0[2] = -1.0f / alphaLength;
        parameter0[3] = (alphaStart + alphaLength) / alphaLength;
    }
    if (parameter1)
        parameter1[0] = opacifier;
}

void MngCloudsPlane::Draw()
{
    if (!ready)
        return;
    if (RenderScene* back = GetManagerScene(kSceneBack))
        back->AddDrawList(drawList);
}

void MngCloudsPlane::Release()
{
    if (listening && gpWeather)
        gpWeather->RemoveListener(this);
    listening = false;
    if (drawList->IsCreated())
        drawList->Destroy();
    if (materialFile->IsBound()) {
        // The world lets go of the material file before it is unloaded, and the memory under it is
        // freed last.
        if (gpWorld)
            gpWorld->RemoveMaterialFile(materialFile.get());
        materialFile->Unload();
    }
    if (materialMemory)
        ::operator delete(materialMemory, std::align_val_t(16));
    materialMemory = nullptr;
    material = nullptr;
    parameter0 = parameter1 = nullptr;
    ready = 0;
}
