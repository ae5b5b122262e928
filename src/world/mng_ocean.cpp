#include "world/mng_ocean.h"

#include "core/name_hash.h"
#include "gs_timer.h"
#include "render/camera/camera.h"
#include "render/draw_list.h"
#include "render/frame_graph.h"
#include "render/material.h"
#include "render/postfx/postfx_node.h"
#include "render/postfx/postfx_render_hooks.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/render_context.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "render/setup_node.h"
#include "world/gs_boat.h"
#include "world/gs_mng_resources.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/mng_background.h"
#include "world/mng_clouds_plane.h"
#include "world/sector.h"
#include "world/streaming_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kOceanNormalMapBytes = 960;
constexpr uint32_t kOceanSurfaceBytes = 1216;

uint8_t OceanColourByte(float value)
{
    return uint8_t(std::clamp(value * 255.0f + 0.5f, 0.0f, 255.0f));
}

WaterResources* OceanWater()
{
    return gpMngResources && gpMngResources->water.IsLoaded() ? &gpMngResources->water : nullptr;
}

RenderSection* OceanReflectionBitmap()
{
    WaterResources* water = OceanWater();
    return water && water->reflection ? water->reflection->GetBitmapSection() : nullptr;
}

RenderTarget* OceanReflectionTarget()
{
    WaterResources* water = OceanWater();
    return water && water->reflection ? water->reflection->target : nullptr;
}

// The data of the n-th parameter with that id when it holds at least `bytes`; null otherwise,
// so that a material a bank cut short is never written past its data.
float* OceanParameter(Material* material, uint32_t id, uint32_t occurrence, uint32_t bytes)
{
    MaterialLayer* layer = material ? material->GetLayer(0) : nullptr;
    if (!layer)
        return nullptr;
    const uint32_t count = layer->GetParameterCount();
    for (uint32_t i = 0; i < count; ++i) {
        MaterialParameterEntry* entry = layer->GetParameterEntry(i);
        if (entry->id != id)
            continue;
        if (occurrence--)
            continue;
        if (entry->dataSize < bytes)
            return nullptr;
        return reinterpret_cast<float*>(layer->GetParameterData(i));
    }
    return nullptr;
}

Vec4 OceanNormalise(const Vec4& v)
{
    const float length = std::sqrt(Dot3(v, v));
    return length > 0.0f ? Vec4{v.x / length, v.y / length, v.z / length, 0.0f} : v;
}

Vec4 OceanHomogeneous(const Vec4& v)
{
    return v.w != 0.0f ? Vec4{v.x / v.w, v.y / v.w, v.z / v.w, 1.0f} : v;
}

Matrix44 OceanTranspose(const Matrix44& m)
{
    Matrix44 t;
    const float* a = m.Data();
    float* b = t.Data();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            b[4 * c + r] = a[4 * r + c];
    return t;
}

// The stencil test that keeps a material off the surface's pixels: passes where the stored
// value is 0 and writes nothing.
void OceanRestrictStencil(Material* m, uint32_t bit)
{
    m->stencilMode = 1;
    const uint8_t ops[4] = {0, 0, 0, 2}; // keep, keep, keep, equal
    std::memcpy(m->frontStencil, ops, 4);
    m->stencilReadMask = 0xFFFFFFFFu;
    m->stencilWriteMask = bit;
    m->stencilRef = 0;
}

} // namespace

struct MngOcean::Parts {
    CameraGame projector;
    CameraGame farCamera, nearCamera, overlayCamera;
    SceneViewport farClear, nearClear, overlayClear;
    RenderScene farScene, nearScene, overlayScene;
    ClipPlaneSetupNode clipPlanes;
    RenderTarget* targets[8] = {};
    Render2DM normalMapFile, surfaceFile;
    uint8_t* normalMapMemory = nullptr;
    uint8_t* surfaceMemory = nullptr;
    bool scenesInitialised = false;
    PostFXNode* reflectionEffect = nullptr;
};

MngOcean::MngOcean() : parts(std::make_unique<Parts>())
{
    normalMapList = new DrawList();
    surfaceList = new DrawList();
    stencilBit = PostFXHooks().AllocateStencilBit();
    SetPlanes();
    // The scenes take draws from the start; they enter the frame order with the resources.
    parts->farScene.CreateContent(&parts->farCamera, &parts->farClear, parts->targets, 32, "SEAREF_F");
    parts->nearScene.CreateContent(&parts->nearCamera, &parts->nearClear, parts->targets, 32, "SEAREF_N");
    parts->overlayScene.CreateContent(&parts->overlayCamera, &parts->overlayClear, parts->targets, 0, "SEAREF_2D");
    gpMngOcean = this;
}

MngOcean::~MngOcean()
{
    if (stencilBit >= 0)
        PostFXHooks().FreeStencilBit(stencilBit);
    if (gpMngOcean == this)
        gpMngOcean = nullptr;
    if (listed && gpMngResources)
        gpMngResources->water.RemoveOcean(this);
    Release();
    delete normalMapList;
    delete surfaceList;
}

RenderScene* MngOcean::GetFarScene() const
{
    return &parts->farScene;
}

RenderScene* MngOcean::GetNearScene() const
{
    return &parts->nearScene;
}

RenderScene* MngOcean::GetOverlayScene() const
{
    return &parts->overlayScene;
}

const CameraGame& MngOcean::GetProjector() const
{
    return parts->projector;
}

void MngOcean::SetPlanes()
{
    upperPlane.distance = waterLevel;
    meanPlane.distance = waterLevel - waveAmplitude * 0.5f;
    lowerPlane.distance = waterLevel - waveAmplitude;
}

void MngOcean::BuildStripIndices(uint16_t* out)
{
    uint32_t n = 0;
    for (uint32_t j = 0; j + 1 < kGridSide; ++j) {
        for (uint32_t half = 0; half < 2; ++half)
            for (uint32_t c = half * 16; c < half * 16 + 16; ++c) {
                out[n++] = uint16_t(j * kGridSide + c);
                out[n++] = uint16_t(j * kGridSide + c + kGridSide);
            }
        out[n] = out[n - 1];
        ++n;
        out[n++] = uint16_t((j + 1) * kGridSide);
    }
}

void MngOcean::AdjustWaterMaterial(Material* m, bool sea)
{
    MaterialLayer* layer = m->GetLayer(0);
    if (!layer)
        return;
    layer->Byte(sea ? 37 : 39) = 1;
    if (gpRenderContext)
        gpRenderContext->ResolveMaterialShaders(m, 0);
    m->blendSrc = 5;
    m->blendDst = 6;
    m->blendOp = 1;
    m->ComputeShaderKind();
    // Slot 3 only where the material has it.
    TextureSlotSet* set = layer->GetTextureSlot(0);
    if (set && set->GetSlotCount() > 3) {
        TextureSlot& slot = set->slots[3];
        std::fill(slot.settings + 2, slot.settings + 6, uint8_t(2));
        if (sea) {
            slot.bitmap = OceanReflectionBitmap();
        } else {
            slot.hashcode = WaterResources::kSecondOceanHashcode;
            WaterResources* water = OceanWater();
            slot.bitmap = water && water->secondOceanBitmap ? water->secondOceanBitmap->GetBitmapSection() : nullptr;
        }
    }
    if (sea) {
        m->depthMode = 2;
        m->depthWriteMode = 2;
        OceanRestrictStencil(m, StencilMask());
        seaReflection = OceanParameter(m, 189, 0, 64);
        seaWaves[0] = OceanParameter(m, 187, 0, 16);
        seaWaves[1] = OceanParameter(m, 187, 1, 64);
        seaLayers = OceanParameter(m, 188, 0, 16);
    } else {
        lakeReflection = OceanParameter(m, 189, 0, 64);
        lakeWaves[0] = OceanParameter(m, 187, 0, 16);
        lakeWaves[1] = OceanParameter(m, 187, 1, 64);
        lakeLayers = OceanParameter(m, 188, 0, 16);
    }
}

bool MngOcean::CreateResources()
{
    WaterResources* water = OceanWater();
    if (!water)
        return false;
    Parts& p = *parts;

    // The normal map of the noise service's height noise.
    p.normalMapMemory = static_cast<uint8_t*>(::operator new(kOceanNormalMapBytes, std::align_val_t(16), std::nothrow));
    if (!p.normalMapMemory)
        return false;
    Material* n = Render2DM::BuildInMemory(p.normalMapMemory, kNormalMapHashcode, 1, 2, 32, 1);
    MaterialLayer* nl = n->GetLayer(0);
    nl->GetParameterEntry(0)->Set(62, 16, 1);
    nl->GetParameterEntry(1)->Set(62, 16, 0);
    TextureSlot& noise = nl->GetTextureSlot(0)->slots[0];
    noise.settings[0] = 1;
    noise.hashcode = 1;
    noise.bitmap = GetManagerSceneBitmap(kSceneNoiseAssembleF);
    noise.settings[2] = 1;
    noise.settings[3] = 1;
    n->depthMode = 2;
    n->depthWriteMode = 2;
    n->cullMode = 3;
    n->alphaTestMode = 1;
    n->blendSrc = 2;
    n->blendDst = 1;
    n->blendOp = 6;
    if (!p.normalMapFile.LoadBuilt(p.normalMapMemory, kOceanNormalMapBytes))
        return false;
    normalMapMaterial = n;
    if (gpWorld)
        gpWorld->AddMaterialFile(&p.normalMapFile);
    normalMapParameters[0] = reinterpret_cast<float*>(nl->GetParameterData(0));
    normalMapParameters[1] = reinterpret_cast<float*>(nl->GetParameterData(1));

    // The surface.
    p.surfaceMemory = static_cast<uint8_t*>(::operator new(kOceanSurfaceBytes, std::align_val_t(16), std::nothrow));
    if (!p.surfaceMemory)
        return false;
    Material* s = Render2DM::BuildInMemory(p.surfaceMemory, kSurfaceHashcode, 3, 4, 256, 0);
    MaterialLayer* sl = s->GetLayer(0);
    sl->GetParameterEntry(0)->Set(189, 64, 1);
    sl->GetParameterEntry(1)->Set(187, 64, 0);
    sl->GetParameterEntry(2)->Set(187, 64, 1);
    sl->GetParameterEntry(3)->Set(62, 64, 1);
    TextureSlotSet* slots = sl->GetTextureSlot(0);
    const uint64_t slotHashcodes[3] = {1, 2, 3};
    RenderSection* slotBitmaps[3] = {OceanReflectionBitmap(), GetManagerSceneBitmap(kSceneOceanNMap),
                                     water->detailBitmap ? water->detailBitmap->GetBitmapSection() : nullptr};
    for (uint32_t i = 0; i < 3; ++i) {
        TextureSlot& slot = slots->slots[i];
        slot.hashcode = slotHashcodes[i];
        slot.bitmap = slotBitmaps[i];
        slot.settings[2] = 2;
        slot.settings[3] = 2;
    }
    slots->slots[0].settings[0] = 3;
    s->cullMode = 1;
    s->blendSrc = 5;
    s->blendDst = 6;
    s->blendOp = 6;
    for (uint32_t c = 0; c < 2; ++c)
        std::fill(s->colours[c], s->colours[c] + 4, 1.0f);
    s->stencilMode = 1;
    const uint8_t ops[4] = {0, 0, 2, 7}; // keep, keep, replace, always
    std::memcpy(s->frontStencil, ops, 4);
    // Every bit the surface covers is left holding only its own bit.
    s->stencilReadMask = 0xFFFFFFFFu;
    s->stencilWriteMask = 0xFFFFFFFFu;
    s->stencilRef = StencilMask();
    if (!p.surfaceFile.LoadBuilt(p.surfaceMemory, kOceanSurfaceBytes))
        return false;
    surfaceMaterial = s;
    if (gpWorld)
        gpWorld->AddMaterialFile(&p.surfaceFile);
    surfaceReflection = reinterpret_cast<float*>(sl->GetParameterData(0));
    surfaceShading = reinterpret_cast<float*>(sl->GetParameterData(1));
    surfaceWaves = reinterpret_cast<float*>(sl->GetParameterData(2));

    // The reflection scenes.
    p.farClear.clearFlags = 7;
    p.farClear.clearColour = 0xFFFFFFFFu;
    p.nearClear.clearFlags = 0;
    p.overlayClear.clearFlags = 0;
    p.overlayCamera.SetAspectRatio(1.0f);
    p.overlayCamera.LookAt(Vec4{0.5f, 0.5f, -2.0f, 1.0f}, Vec4{0, -1, 0, 0}, Vec4{0.5f, 0.5f, 0.0f, 1.0f});
    p.targets[0] = OceanReflectionTarget();
    p.farScene.Init(&p.farCamera, &p.farClear, p.targets, 32, "SEAREF_F", false, nullptr, nullptr);
    p.nearScene.Init(&p.nearCamera, &p.nearClear, p.targets, 32, "SEAREF_N", false, &p.farScene, nullptr);
    // The reflections are lit as the scenes they mirror.
    p.farScene.AddSetupNode(GetManagerSceneSetup(kSceneBack));
    p.nearScene.AddSetupNode(GetManagerSceneSetup(kSceneNear));
    p.nearScene.AddSetupNode(&p.clipPlanes);
    p.overlayScene.Init(&p.overlayCamera, &p.overlayClear, p.targets, 0, "SEAREF_2D", false, &p.nearScene, nullptr);
    p.farScene.view.SetCamera(&p.farCamera, false);
    p.nearScene.view.SetCamera(&p.nearCamera, false);
    p.overlayScene.SetOrthographic(true);
    p.overlayScene.view.SetCamera(&p.overlayCamera, true);
    p.scenesInitialised = true;
    if (water->blurNode) {
        p.reflectionEffect = water->blurNode.get();
        gFrameGraph.InsertSceneAfter(p.reflectionEffect, &p.overlayScene);
    }

    // The two draw lists.
    const DrawListFormat nmapFormat = DrawListFormat::PositionsWith(0, 1);
    if (!normalMapList->Create(1, 4, 0, false, &nmapFormat, "MngOceanNMapHM", false))
        return false;
    normalMapList->SetMaterial(normalMapMaterial);
    normalMapList->ResetMatrix();
    if (normalMapList->Begin(4, 4)) {
        const float a = -1.0f / 256.0f, b = 255.0f / 256.0f;
        const float quad[4][4] = {{a, a, 0, 0}, {a, b, 0, 1}, {b, a, 1, 0}, {b, b, 1, 1}};
        for (const auto& q : quad) {
            normalMapList->SetTexCoord(0, q[2], q[3]);
            normalMapList->Vertex(q[0], q[1], 0.0f);
        }
        normalMapList->End();
    }
    const DrawListFormat gridFormat = DrawListFormat::PositionsWith(0, 0);
    if (!surfaceList->Create(1, kGridVertices, kGridIndices, true, &gridFormat, "MngOcean", true))
        return false;
    surfaceList->SetMaterial(surfaceMaterial);
    surfaceList->ResetMatrix();
    if (surfaceList->ReservePrimitive(4, kGridVertices, kGridIndices) < 0)
        return false;

    // The sea and lake materials of the water resources.
    if (water->riverFile)
        if (Material* sea = water->riverFile->GetMaterial(0)) {
            seaMaterial = sea;
            AdjustWaterMaterial(sea, true);
        }
    if (water->riverMaterial) {
        lakeMaterial = water->riverMaterial;
        AdjustWaterMaterial(lakeMaterial, false);
    }

    if (uint8_t* indices = surfaceList->GetIndexWritePointer(kGridIndices * 2))
        BuildStripIndices(reinterpret_cast<uint16_t*>(indices));
    return true;
}

bool MngOcean::Init(EngineInstance* /*engineInstance*/)
{
    ready = CreateResources() ? 1 : 0;
    if (!ready)
        return true;
    if (StreamingManager* streaming = gpWorld ? gpWorld->GetStreamingManager() : nullptr)
        for (uint32_t slot = 0; slot < StreamingManager::kSectorSlots; ++slot) {
            Sector& sector = streaming->GetSector(slot);
            if (sector.state != Sector::kResident)
                continue;
            SectorContent& content = sector.content;
            if (!content.placementMaterials.IsBound())
                continue;
            PatchWaterMaterials(&content.placementMaterials, true);
            if (content.placementScene.IsBound())
                content.placementScene.LinkMaterials(&content.placementMaterials);
        }
    gpMngResources->water.AddOcean(this);
    listed = true;
    return true;
}

void MngOcean::PatchWaterMaterials(Render2DM* file, bool restrict)
{
    MaterialHashEntry* table = file ? file->GetHashcodeTable() : nullptr;
    if (!table)
        return;
    static const uint64_t kSea = ComputeNameKey("VAGUE");
    static const uint64_t kLake = ComputeNameKey("LAC");
    static const uint64_t kFoam = ComputeNameKey("ECUME");
    const uint32_t count = file->GetMaterialCount();
    for (uint32_t i = 0; i < count; ++i) {
        MaterialHashEntry& entry = table[i];
        if (entry.hashcode == kSea) {
            if (seaMaterial)
                entry.material = seaMaterial->Section();
        } else if (entry.hashcode == kLake) {
            if (lakeMaterial)
                entry.material = lakeMaterial->Section();
        } else if ((entry.hashcode == kFoam || entry.hashcode == kFoamHashcode) && restrict && entry.material) {
            auto* m = reinterpret_cast<Material*>(entry.material->Body());
            if (MaterialLayer* layer = m->GetLayer(0))
                layer->Byte(37) = 1;
            if (gpRenderContext)
                gpRenderContext->ResolveMaterialShaders(m, 0);
            m->depthMode = 2;
            m->depthWriteMode = 2;
            OceanRestrictStencil(m, StencilMask());
        }
    }
}

bool MngOcean::OnReflectionTargetChanged(int32_t eventCode)
{
    if (eventCode != 2)
        return true;
    RenderSection* bitmap = OceanReflectionBitmap();
    if (surfaceMaterial)
        surfaceMaterial->GetLayer(0)->GetTextureSlot(0)->slots[0].bitmap = bitmap;
    if (seaMaterial)
        if (TextureSlotSet* set = seaMaterial->GetLayer(0)->GetTextureSlot(0); set && set->GetSlotCount() > 3)
            set->slots[3].bitmap = bitmap;
    parts->targets[0] = OceanReflectionTarget();
    return true;
}

// ---------------------------------------------------------------------------------------------
// The projected grid

bool MngOcean::IntersectSegmentPlane(const Vec4& a, const Vec4& b, const OceanPlane& plane, Vec4* out)
{
    const float da = plane.SignedDistance(a);
    const float db = plane.SignedDistance(b);
    if (da * db >= 0.0f)
        return false;
    *out = a + (b - a) * (da / (da - db));
    out->w = 1.0f;
    return true;
}

bool MngOcean::IntersectRayPlane(const Vec4& origin, const Vec4& direction, const OceanPlane& plane, Vec4* out)
{
    const float c = Dot3(direction, plane.normal);
    if (std::fabs(c) <= 1e-4f)
        return false;
    const float t = -plane.SignedDistance(origin) / c;
    *out = origin + direction * t;
    out->w = 1.0f;
    return true;
}

Vec4 MngOcean::RaiseProjector(const Vec4& p) const
{
    const float limit = waterLevel + minimumProjectorHeight;
    const float h = lowerPlane.SignedDistance(p);
    const float h2 = h < 0.0f ? 2.0f * h : h;
    if (limit > h)
        return p + lowerPlane.normal * (limit - h2);
    return p;
}

bool MngOcean::ComputeProjectedGrid()
{
    Vec4 corners[8];
    for (uint32_t i = 0; i < 8; ++i) {
        const Vec4 c{(i & 1) ? 1.1f : -1.1f, (i & 2) ? 1.1f : -1.1f, (i & 4) ? 1.0f : -1.0f, 1.0f};
        corners[i] = OceanHomogeneous(MatrixTransform(c, cameraInverse));
    }
    static const uint8_t kEdges[12][2] = {{0, 1}, {0, 2}, {2, 3}, {1, 3}, {0, 4}, {2, 6},
                                          {3, 7}, {1, 5}, {4, 6}, {4, 5}, {5, 7}, {6, 7}};
    Vec4 points[20];
    uint32_t count = 0;
    for (const auto& e : kEdges) {
        Vec4 hit;
        if (IntersectSegmentPlane(corners[e[0]], corners[e[1]], upperPlane, &hit))
            points[count++] = hit;
    }
    for (const Vec4& c : corners)
        if (std::fabs(upperPlane.SignedDistance(c)) <= 1e-4f)
            points[count++] = c;
    if (!count)
        return false;

    // The projector: above the water, aimed at the sea the camera sees.
    const Camera* camera = GetManagerSceneCamera(kSceneNear);
    const RenderScene* mainView = GetManagerMainView();
    CameraGame& projector = parts->projector;
    if (camera)
        static_cast<Camera&>(projector) = *camera;
    const Vec4 eye = camera ? camera->world.row[3] : Vec4{0, 0, 0, 1};
    Vec4 position = RaiseProjector(Vec4{eye.x, eye.y, eye.z, 1.0f});
    const Vec4 forward = camera ? -camera->world.row[2] : Vec4{0, 0, -1, 0};
    Vec4 d = OceanNormalise(Vec4{forward.x, forward.y, forward.z, 0.0f});
    const float c = Dot3(d, meanPlane.normal);
    const float m = std::fabs(c);
    Vec4 a{0, 0, 0, 1};
    if (m > 1e-4f) {
        if (meanPlane.SignedDistance(position) * c >= 0.0f)
            d = d - meanPlane.normal * (2.0f * c);
        Vec4 hit;
        if (IntersectRayPlane(position, d, meanPlane, &hit))
            a = hit;
    }
    Vec4 b = position + d * aimDistance;
    b.y = meanPlane.distance;
    b.w = 1.0f;
    const Vec4 aim = a * m + b * (1.0f - m);
    const Vec4 look = OceanNormalise(Vec4{aim.x - position.x, aim.y - position.y, aim.z - position.z, 0.0f});
    projector.LookAt(position, Vec4{0, 1, 0, 0}, Vec4{position.x + look.x, position.y + look.y, position.z + look.z, 1});
    const Matrix44 projection = mainView ? mainView->view.projection : Matrix44{};
    projectorViewProjection = MatrixMultiply(projector.view, projection);
    projectorInverse = MatrixInverted(projectorViewProjection);

    float xmin = 1e30f, xmax = -1e30f, ymin = 1e30f, ymax = -1e30f;
    for (uint32_t i = 0; i < count; ++i) {
        Vec4 p = points[i];
        p.y = meanPlane.distance;
        p.w = 1.0f;
        const Vec4 s = OceanHomogeneous(MatrixTransform(p, projectorViewProjection));
        xmin = std::min(xmin, s.x);
        xmax = std::max(xmax, s.x);
        ymin = std::min(ymin, s.y);
        ymax = std::max(ymax, s.y);
    }
    Matrix44 range;
    range.row[0] = {xmax - xmin, 0, 0, 0};
    range.row[1] = {0, ymax - ymin, 0, 0};
    range.row[2] = {0, 0, 1, 0};
    range.row[3] = {xmin, ymin, 0, 1};
    gridMatrix = MatrixMultiply(range, projectorInverse);
    return true;
}

void MngOcean::BuildGridVertices()
{
    const float d = meanPlane.distance;
    Vec4 corner[4];
    for (uint32_t i = 0; i < 4; ++i) {
        const float u = float(i & 1), v = float(i >> 1);
        const Vec4 nearPoint = MatrixTransform(Vec4{u, v, -1, 1}, gridMatrix);
        const Vec4 farPoint = MatrixTransform(Vec4{u, v, 1, 1}, gridMatrix);
        const float denominator = farPoint.y - d * farPoint.w;
        const float f = denominator != 0.0f ? (d * nearPoint.w - nearPoint.y) / denominator : 0.0f;
        corner[i] = nearPoint + farPoint * f;
    }
    for (uint32_t r = 0; r < kGridSide; ++r) {
        const float a = float(r) / 31.0f;
        for (uint32_t c = 0; c < kGridSide; ++c) {
            const float b = float(c) / 31.0f;
            const Vec4 p = corner[0] * ((1 - b) * (1 - a)) + corner[1] * (b * (1 - a)) + corner[2] * ((1 - b) * a) +
                           corner[3] * (b * a);
            float* out = gridPositions + 3 * (r * kGridSide + c);
            out[0] = p.w != 0.0f ? p.x / p.w : p.x;
            out[1] = d;
            out[2] = p.w != 0.0f ? p.z / p.w : p.z;
        }
    }
}

bool MngOcean::UpdateSurface()
{
    SetPlanes();
    const Camera* camera = GetManagerSceneCamera(kSceneNear);
    const RenderScene* mainView = GetManagerMainView();
    if (!camera || !mainView) {
        visible = 0;
        return false;
    }
    cameraViewProjection = MatrixMultiply(camera->view, mainView->view.projection);
    cameraInverse = MatrixInverted(cameraViewProjection);
    visible = ComputeProjectedGrid() ? 1 : 0;
    if (!visible)
        return false;
    UpdateReflection();
    BuildGridVertices();
    if (uint8_t* vertices = surfaceList->GetVertexWritePointer(sizeof gridPositions))
        std::memcpy(vertices, gridPositions, sizeof gridPositions);
    return true;
}

void MngOcean::Update(float /*delta*/, float /*time*/)
{
    if (gEnvironmentSwitches.ocean && ready)
        UpdateSurface();
}

// ---------------------------------------------------------------------------------------------
// Reflections

void MngOcean::MirrorCamera(const CameraGame& source, CameraGame* out) const
{
    out->SetAspectRatio(1.0f);
    out->SetFieldOfView(source.fov);
    out->nearPlane = source.nearPlane;
    out->farPlane = source.farPlane;
    const Vec4 p = source.world.row[3];
    const Vec4 eye{p.x, 2.0f * waterLevel - p.y, p.z, 1.0f};
    const Vec4 forward = -source.world.row[2];
    const Vec4 target{eye.x + forward.x, eye.y - forward.y, eye.z + forward.z, 1.0f};
    out->LookAt(eye, source.world.row[1], target);
}

void MngOcean::UpdateReflection()
{
    Parts& p = *parts;
    const OceanEffectSettings& s = Settings();
    const uint32_t colour = uint32_t(OceanColourByte(s.reflectionColor[0])) |
                            uint32_t(OceanColourByte(s.reflectionColor[1])) << 8 |
                            uint32_t(OceanColourByte(s.reflectionColor[2])) << 16 |
                            uint32_t(OceanColourByte(s.reflectionColor[3])) << 24;
    p.farClear.clearColour = colour;
    p.nearClear.clearColour = colour;

    auto copyShading = [](const RenderScene* from, RenderScene& to) {
        if (!from)
            return;
        to.fogEnabled = from->fogEnabled;
        std::copy(from->fogColour, from->fogColour + 3, to.fogColour);
        to.fogStart = from->fogStart;
        to.fogEnd = from->fogEnd;
        to.fogAmount = from->fogAmount;
    };
    RenderScene* back = GetManagerScene(kSceneBack);
    RenderScene* mainView = GetManagerMainView();
    copyShading(back, p.farScene);
    copyShading(mainView, p.nearScene);

    auto mirror = [this](uint32_t row, CameraGame& out, RenderScene& scene, const RenderScene* source) {
        const Camera* camera = GetManagerSceneCamera(row);
        if (!camera)
            return;
        CameraGame copy;
        static_cast<Camera&>(copy) = *camera;
        MirrorCamera(copy, &out);
        if (source)
            scene.view.SetDepthRange(source->view.near, source->view.far);
    };
    mirror(kSceneBack, p.farCamera, p.farScene, back);
    mirror(kSceneNear, p.nearCamera, p.nearScene, mainView);

    const Matrix44 projection = mainView ? mainView->view.projection : Matrix44{};
    const Matrix44 nearViewProjection = MatrixMultiply(p.nearCamera.view, p.nearScene.view.projection);
    const Matrix44 inverseTranspose = OceanTranspose(MatrixInverted(nearViewProjection));
    const Vec4 plane{0, 1, 0, -(waterLevel - waveAmplitude * 0.5f)};
    p.clipPlanes.SetPlane(MatrixTransform(plane, inverseTranspose), 2);

    Matrix44 bias;
    bias.row[0] = {0.5f, 0, 0, 0};
    bias.row[1] = {0, -0.5f, 0, 0};
    bias.row[2] = {0, 0, 1, 0};
    bias.row[3] = {0.5f, 0.5f, 0, 1};
    const Matrix44 texture = MatrixMultiply(MatrixMultiply(p.nearCamera.view, projection), bias);
    for (float* target : {surfaceReflection, seaReflection, lakeReflection})
        if (target)
            std::memcpy(target, texture.Data(), 64);
}

void MngOcean::UpdateWaveParameters(float t)
{
    const OceanEffectSettings& s = Settings();
    if (normalMapParameters[0]) {
        normalMapParameters[0][0] = 1.0f / 128.0f;
        normalMapParameters[0][1] = 1.0f / 128.0f;
    }
    if (normalMapParameters[1])
        normalMapParameters[1][0] = s.normalMapScaler;
    if (surfaceWaves) {
        const Vec4 origin = WorldOrigin();
        surfaceWaves[4] = s.further[1];
        surfaceWaves[5] = s.further[2];
        surfaceWaves[6] = s.reflectionBlurriness;
        surfaceWaves[8] = 1.4795867e-5f;
        surfaceWaves[9] = 1.8087188e-5f;
        surfaceWaves[10] = origin.x;
        surfaceWaves[11] = origin.z;
        surfaceWaves[12] = s.blurrinessAttenuation;
        surfaceWaves[13] = s.fresnelAttenuation;
        surfaceWaves[14] = s.further[0];
    }
    if (surfaceShading) {
        const float lr = s.normalMapLowRes, hr = s.normalMapHighRes;
        const float sum = lr + hr;
        surfaceShading[0] = s.specularPower;
        surfaceShading[1] = sum != 0.0f ? 2.0f * lr / sum : 0.0f;
        surfaceShading[2] = sum != 0.0f ? 2.0f * hr / sum : 0.0f;
        std::copy(s.reflectionColor, s.reflectionColor + 4, surfaceShading + 4);
        surfaceShading[8] = s.fresnel[0];
        surfaceShading[9] = 1.0f - s.fresnel[0];
        surfaceShading[10] = s.fresnel[1];
    }
    struct Layers {
        float speeds[3][2];
        float constants[3];
    };
    auto scroll = [t](float* layer, const Layers& l) {
        for (int k = 0; k < 3; ++k) {
            layer[4 + 4 * k] += t * l.speeds[k][0];
            layer[5 + 4 * k] += t * l.speeds[k][1];
            layer[6 + 4 * k] = l.constants[k];
        }
    };
    if (seaWaves[1])
        scroll(seaWaves[1], Layers{{{0.09f, 0.035f}, {0.074f, 0.067f}, {-0.04f, 0.15f}}, {13.29f, 0.8f, 1.01f}});
    if (seaWaves[0]) {
        seaWaves[0][0] = 0.0f;
        seaWaves[0][1] = 1.1f;
    }
    if (lakeWaves[1])
        scroll(lakeWaves[1], Layers{{{-0.035f, -0.09f}, {0.074f, 0.067f}, {-0.04f, 0.09f}}, {13.4f, 0.8f, 0.5f}});
}

void MngOcean::Draw()
{
    if (!gEnvironmentSwitches.ocean || !ready || !draw || !visible)
        return;
    Parts& p = *parts;
    UpdateWaveParameters(gpTimer ? gpTimer->GetSystemDelta() : 0.0f);
    if (gpMngBackground)
        gpMngBackground->AddFarLayers(&p.farScene);
    if (StreamingManager* streaming = gpWorld ? gpWorld->GetStreamingManager() : nullptr) {
        const int32_t variant = gOceanDebugSwitches.reflectOpaqueHeightmap ? 0 : 2;
        for (uint32_t slot = 0; slot < StreamingManager::kSectorSlots; ++slot)
            if (streaming->GetSector(slot).state == Sector::kResident) {
                streaming->SubmitSectorHeightMap(slot, &p.nearScene, variant);
                streaming->SubmitSectorObjects(slot, &p.nearScene);
            }
    }
    if (gpMngCloudsPlane && gpMngCloudsPlane->IsReady())
        p.farScene.AddDrawList(gpMngCloudsPlane->GetDrawList());
    if (gpBoat)
        for (uint32_t i = 0; i < gpBoat->GetBoatCount(); ++i)
            if (RenderInstance* instance = gpBoat->GetBoatInstance(i))
                p.nearScene.AddInstance(instance);
    if (RenderScene* nmap = GetManagerScene(kSceneOceanNMap))
        nmap->AddDrawList(normalMapList);
    if (RenderScene* mainView = GetManagerMainView())
        mainView->AddDrawList(surfaceList);
}

void MngOcean::Release()
{
    Parts& p = *parts;
    if (listed && gpMngResources)
        gpMngResources->water.RemoveOcean(this);
    listed = false;
    if (normalMapList->IsCreated())
        normalMapList->Destroy();
    if (surfaceList->IsCreated())
        surfaceList->Destroy();
    for (Render2DM* file : {&p.normalMapFile, &p.surfaceFile})
        if (file->IsBound()) {
            if (gpWorld)
                gpWorld->RemoveMaterialFile(file);
            file->Unload();
        }
    for (uint8_t** block : {&p.normalMapMemory, &p.surfaceMemory}) {
        if (*block)
            ::operator delete(*block, std::align_val_t(16));
        *block = nullptr;
    }
    normalMapMaterial = surfaceMaterial = nullptr;
    surfaceReflection = surfaceShading = surfaceWaves = nullptr;
    normalMapParameters[0] = normalMapParameters[1] = nullptr;
    if (p.reflectionEffect)
        gFrameGraph.RemoveScene(p.reflectionEffect);
    p.reflectionEffect = nullptr;
    if (p.scenesInitialised) {
        p.farScene.Shutdown();
        p.nearScene.Shutdown();
        p.overlayScene.Shutdown();
    }
    p.scenesInitialised = false;
    seaMaterial = lakeMaterial = nullptr;
    seaReflection = lakeReflection = seaLayers = lakeLayers = nullptr;
    seaWaves[0] = seaWaves[1] = lakeWaves[0] = lakeWaves[1] = nullptr;
    ready = 0;
    visible = 0;
}
