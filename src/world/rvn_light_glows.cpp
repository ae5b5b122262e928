// The lamps' halos and light shafts: one dynamic draw list, rebuilt every frame, with a
// camera-facing halo for every lamp within the glow distance and a soft shaft below the near
// ones. Shaft brightness is quantised into 16 prebuilt materials.
#include "world/rvn_lights.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "filesystem/file_map.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_file.h"
#include "render/draw_list.h"
#include "render/ka_render.h"
#include "render/material.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "render/vulkan/bitmap.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/instance_layer.h"
#include "world/lamp_scan.h"
#include "world/sector.h"
#include "world/streaming_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr uint64_t kGlowMaterialHashcode = 0xFCDAA96BDEADBEEFull;
// The size of the block a material is built in. It is also the size given to LoadBuilt, so
// allocation, clearing and loading must agree on it.
constexpr uint32_t kGlowMaterialBytes = 928;
// One material for each shaft strength from 1 to 16; strength n uses index n - 1.
constexpr uint32_t kGlowShaftMaterials = 16;
constexpr uint32_t kGlowMostShafts = 64;
// Equals the highest count GlowLevelHalos answers. The draw list is sized from it, so the two must
// be raised together.
constexpr uint32_t kGlowMostHalos = 4096;
constexpr uint8_t kGlowStrip = 4;
constexpr const char* kLightShaftFile = "FX/LightShaft_Ruvane.2db";

// The material is built in `memory`, so that block must outlive both `file` and `material`.
struct GlowMaterial {
    uint8_t* memory = nullptr;
    std::unique_ptr<Render2DM> file;
    Material* material = nullptr;
    // For the halo, whether its texture has been found; for a shaft, set as soon as its bitmap is
    // put in the slot.
    bool linked = false;
};

// Everything the glows own between frames. The two vectors at the end are refilled on each draw
// and kept here so that their storage is reused.
struct LampGlowResources {
    GlowMaterial halo;
    void* shaftImage = nullptr;
    std::unique_ptr<Render2DB> shaftFile;
    // True only when the shaft bitmap loaded; all 16 shaft materials then exist, as a failure in
    // one of them gives up the whole set.
    bool shafts = false;
    GlowMaterial shaftMaterials[kGlowShaftMaterials];
    DrawList list;
    std::vector<GlowCandidate> candidates;
    std::vector<const std::vector<Lamp>*> lampLists;
};

// Made by the first draw that needs it, and null again after ReleaseLampGlows.
LampGlowResources* gLampGlowResources = nullptr;
// Keeps a failed creation from being tried again on every frame.
bool gLampGlowsFailed = false;

// Takes a partly built material too, since each member is tested first. The file is unloaded and
// dropped before the memory it was loaded from, and the aligned delete must match the aligned new
// in BuildHaloMaterial.
void FreeGlowMaterial(GlowMaterial& m)
{
    if (m.file && m.file->IsBound())
        m.file->Unload();
    m.file.reset();
    if (m.memory)
        ::operator delete(m.memory, std::align_val_t(16));
    m.memory = nullptr;
    m.material = nullptr;
    m.linked = false;
}

// One halo or shaft material: an additive, alpha-tested one-texture material whose parameter
// 122 carries the given values to its shader.
bool BuildHaloMaterial(GlowMaterial& m, const float parameter[4])
{
    // On any failure below, what was made so far stays in m for the caller to free.
    m.memory = static_cast<uint8_t*>(::operator new(kGlowMaterialBytes, std::align_val_t(16), std::nothrow));
    if (!m.memory)
        return false;
    std::memset(m.memory, 0, kGlowMaterialBytes);
    Material* material = Render2DM::BuildInMemory(m.memory, kGlowMaterialHashcode, 1, 1, 16, 0);
    MaterialLayer* layer = material ? material->GetLayer(0) : nullptr;
    TextureSlotSet* set = layer ? layer->GetTextureSlot(0) : nullptr;
    if (!set)
        return false;
    layer->Byte(20) = 1;
    layer->Byte(36) = 1;
    layer->Byte(39) = 1;
    layer->GetParameterEntry(0)->Set(122, 16, 1);
    std::memcpy(layer->GetParameterData(0), parameter, 16);
    TextureSlot& slot = set->slots[0];
    // Copies all eight bytes of the name field, the five letters and their zero padding.
    std::memcpy(&slot.name, "COLOR\0\0\0", 8);
    // Only the name key is set here; DrawLampGlows links the halo's texture later, and the shaft
    // materials replace this key with their own.
    slot.hashcode = ComputeNameKey("O_HALO_2");
    for (uint32_t i = 2; i < 6; ++i)
        slot.settings[i] = 2;
    m.file = std::make_unique<Render2DM>();
    if (!m.file->LoadBuilt(m.memory, kGlowMaterialBytes))
        return false;
    material->bucketId = 40;
    material->depthMode = 1;
    material->depthWriteMode = 2;
    material->cullMode = 3;
    material->alphaTestMode = 0;
    material->alphaRef = 0x28;
    material->blendSrc = 5;
    material->blendDst = 2;
    material->blendOp = 1;
    // Set last, so a non-null material means the build succeeded.
    m.material = material;
    return true;
}

// The light-shaft bitmap, when the mounted maps hold it; false (no message) leaves the halos
// without shafts.
bool LoadLightShaftBitmap(LampGlowResources& r)
{
    const std::string path = GetFileServiceSettings().ResourceRoot() + kLightShaftFile;
    FileMapRecord record{};
    int32_t map = -1;
    if (!gpFile || !gpFile->FindInMaps(path.c_str(), &record, &map))
        return false;
    uint32_t size = 0;
    if (!gpFile->LoadFile(path.c_str(), &r.shaftImage, &size) || !r.shaftImage)
        return false;
    r.shaftFile = std::make_unique<Render2DB>();
    // The image bytes stay in shaftImage after a failure; FreeLampGlowResources frees them.
    if (!r.shaftFile->Load(r.shaftImage, size) || !r.shaftFile->GetBitmapSection()) {
        r.shaftFile.reset();
        return false;
    }
    if (Bitmap* bitmap = r.shaftFile->GetBitmap())
        bitmap->Upload(false);
    return true;
}

// Frees users before what they use: the draw list, then the materials, then the bitmap file whose
// section the shaft slots point to, and last the image bytes that file was loaded from.
void FreeLampGlowResources(LampGlowResources* r)
{
    if (!r)
        return;
    if (r->list.IsCreated())
        r->list.Destroy();
    FreeGlowMaterial(r->halo);
    for (GlowMaterial& m : r->shaftMaterials)
        FreeGlowMaterial(m);
    if (r->shaftFile && r->shaftFile->IsBound())
        r->shaftFile->Unload();
    r->shaftFile.reset();
    std::free(r->shaftImage);
    delete r;
}

// All or nothing, with one exception: a shaft bitmap that can't be loaded still gives a working
// set with halos only. Any other failure frees what was made and answers null.
LampGlowResources* CreateLampGlowResources()
{
    auto* r = new (std::nothrow) LampGlowResources;
    if (!r)
        return nullptr;
    static constexpr float kHaloParameter[4] = {10.0f, 1500.0f, 12.0f, 0.02f};
    static constexpr float kShaftParameter[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    bool ok = BuildHaloMaterial(r->halo, kHaloParameter);
    if (ok) {
        r->shafts = LoadLightShaftBitmap(*r);
        for (uint32_t k = 0; ok && r->shafts && k < kGlowShaftMaterials; ++k) {
            GlowMaterial& m = r->shaftMaterials[k];
            ok = BuildHaloMaterial(m, kShaftParameter);
            if (!ok)
                break;
            m.material->alphaTestMode = 1;
            TextureSlot& slot = m.material->GetLayer(0)->GetTextureSlot(0)->slots[0];
            // The shaft bitmap goes straight into the slot, so these materials are never passed to
            // LinkMaterial as the halo is.
            slot.hashcode = 0x100000000ull;
            slot.bitmap = r->shaftFile->GetBitmapSection();
            m.linked = true;
        }
    }
    if (ok) {
        DrawListFormat format;
        format.normals = 1;
        format.colours = 1;
        format.texCoords = 1;
        format.shortIndices = 1;
        // Room for the worst case: 4096 halos and two strips for each of 64 shafts are 4224
        // strips, and 4 vertices a halo and 18 a shaft strip are 16384 + 2304 = 18688 vertices.
        ok = r->list.Create(kGlowMostHalos + 2 * kGlowMostShafts, 4 * kGlowMostHalos + 18 * 2 * kGlowMostShafts, 0,
                            true, &format, "RVNLightGlows", false);
    }
    if (!ok) {
        FreeLampGlowResources(r);
        return nullptr;
    }
    return r;
}

// The intensity the glow shaders read from the material record.
void SetGlowIntensity(Material* material, float value)
{
    material->colours[1][3] = value;
}

// Draws one half of a shaft, side being -1 or 1: nine pairs of vertices from the lamp down to h
// below it, one on the axis and one moved along v. The half-width grows from 0.3 at the lamp by
// 0.7 for each unit down, so with h = 10 it is 3.8 halfway and 7.3 at the bottom.
void DrawLightShaft(DrawList& list, const GlowCandidate& p, const Vec4& v, float h, float side)
{
    if (!list.Begin(kGlowStrip, 18))
        return;
    list.SetNormal(0, 0.0f, 0.0f, 0.0f);
    for (int i = 0; i <= 8; ++i) {
        const float t = float(i) * 0.125f;
        const float e = t * h;
        const float w = (0.7f * e + 0.3f) * side;
        list.SetTexCoord(0, 0.5f, t);
        list.Vertex(p.x, p.y - e, p.z);
        // The axis has texture coordinate 0.5 and the outer edge 0 or 1, so the two halves join in
        // the middle of the bitmap.
        list.SetTexCoord(0, 0.5f * side + 0.5f, t);
        list.Vertex(p.x + w * v.x, p.y - e + w * v.y, p.z + w * v.z);
    }
    list.End();
}

// The four vertices all lie at the lamp's centre and differ only in normal and texture coordinate,
// so the quad gets its extent from the shader, not from these positions.
void DrawGlowHalo(DrawList& list, Material* halo, const GlowCandidate& c, const Vec4& camera)
{
    list.SetMaterial(halo);
    list.SetMatrix(BuildGlowBillboard({c.x, c.y, c.z, 1.0f}, camera));
    if (!list.Begin(kGlowStrip, 4))
        return;
    static constexpr float kCorners[4][2] = {{-1, 1}, {-1, -1}, {1, 1}, {1, -1}};
    for (const auto& corner : kCorners) {
        list.SetNormal(0, 0.5f * corner[0], 0.5f * corner[1], 0.0f);
        list.SetTexCoord(0, 0.5f * corner[0] + 0.5f, 0.5f - 0.5f * corner[1]);
        list.Vertex(0.0f, 0.0f, 0.0f);
    }
    list.End();
}

} // namespace

// Needs a positive lamp intensity, a streaming manager and at least one lamp model; otherwise it
// returns before touching the list, and nothing is handed to the view.
void DrawLampGlows()
{
    const float l = std::min(gKaRender.lampVector.x, 1.0f);
    StreamingManager* manager = gpWorld ? gpWorld->GetStreamingManager() : nullptr;
    if (gLampGlow.lampModels.empty() || !(l > 0.0f) || gLampGlowsFailed || !manager)
        return;
    if (!gLampGlowResources) {
        gLampGlowResources = CreateLampGlowResources();
        if (!gLampGlowResources) {
            LOG_WARN("Failed to create the lamp glow resources\n");
            StopLampScan();
            gLampGlowsFailed = true;
            return;
        }
    }
    LampGlowResources& r = *gLampGlowResources;
    // The halo texture may not be available yet, so linking is tried on each call, and nothing is
    // drawn until the slot holds a bitmap.
    if (!r.halo.linked) {
        gpWorld->LinkMaterial(r.halo.file.get());
        r.halo.linked = r.halo.material->GetLayer(0)->GetTextureSlot(0)->slots[0].bitmap != nullptr;
        if (!r.halo.linked)
            return;
    }
    // Material k stands for strength k + 1 of 16: at full intensity the values run from 0.35 / 16,
    // about 0.022, up to 0.35.
    if (r.shafts)
        for (uint32_t k = 0; k < kGlowShaftMaterials; ++k)
            SetGlowIntensity(r.shaftMaterials[k].material, l * 0.35f * float(k + 1) * 0.0625f);
    SetGlowIntensity(r.halo.material, l);

    const Vec4 camera = GetMainViewCameraPosition();
    r.list.Reset();
    r.lampLists.clear();
    // A lamp scan result replaces the sectors' own lists; using both could draw a lamp twice. The
    // pointers are borrowed, so they are collected anew on each call.
    if (const std::vector<Lamp>* scanned = GetLampScanResult())
        r.lampLists.push_back(scanned);
    else
        for (uint32_t slot = 0; slot < StreamingManager::kSectorSlots; ++slot) {
            Sector& sector = manager->GetSector(slot);
            if (sector.state == Sector::kResident)
                for (const InstanceLayer& layer : sector.content.layers)
                    r.lampLists.push_back(&layer.lamps);
        }
    GatherGlowCandidates(r.lampLists, WorldOrigin(), camera, GetNightLightsLevel(), r.candidates);

    uint32_t shafts = 0;
    for (const GlowCandidate& c : r.candidates) {
        DrawGlowHalo(r.list, r.halo.material, c, camera);
        if (!r.shafts || shafts >= kGlowMostShafts)
            continue;
        // Between 0 and 16. A lamp 125 units away and well to the side gives 0.5 * 16 = 8, and so
        // material 7.
        const int32_t n = GlowShaftStrength(c, camera);
        if (n <= 0)
            continue;
        // A strength above 0 needs a horizontal distance of more than 1.5, so the divisions below
        // can't be by zero.
        const float dx = camera.x - c.x, dz = camera.z - c.z;
        const float horizontal = std::sqrt(dx * dx + dz * dz);
        // The horizontal unit vector at right angles to the line to the camera, which turns the
        // shaft's flat side to the viewer: dx = 3 and dz = 4 give (0.8, 0, -0.6).
        const Vec4 side{dz / horizontal, 0.0f, -dx / horizontal, 0.0f};
        // The lamp's height within its model is the shaft's length, so on an upright, unscaled
        // model the shaft ends level with the model's origin. An unknown model gives length 0.
        const float h = c.model >= 0 && size_t(c.model) < gLampGlow.lampModels.size()
                            ? gLampGlow.lampModels[size_t(c.model)].position[1]
                            : 0.0f;
        r.list.SetMaterial(r.shaftMaterials[n - 1].material);
        // The halo just drawn left its billboard matrix set, while the shaft's vertices are
        // already full positions.
        r.list.ResetMatrix();
        DrawLightShaft(r.list, c, side, h, -1.0f);
        DrawLightShaft(r.list, c, side, h, 1.0f);
        ++shafts;
    }
    if (!r.candidates.empty() || shafts > 0)
        if (RenderScene* view = GetManagerMainView())
            view->AddDrawList(&r.list);
}

// Leaves the failure flag as it is; unless that is set, the next DrawLampGlows makes the resources
// again.
void ReleaseLampGlows()
{
    StopLampScan();
    FreeLampGlowResources(gLampGlowResources);
    gLampGlowResources = nullptr;
}

const DrawList* GetLampGlowDrawList()
{
    return gLampGlowResources ? &gLampGlowResources->list : nullptr;
}

// A negative number asks for the halo's material, 0 to 15 for a shaft's. The answer is null past
// 15, before creation, and for every shaft when the bitmap didn't load.
Material* GetLampGlowMaterial(int32_t shaft)
{
    if (!gLampGlowResources)
        return nullptr;
    if (shaft < 0)
        return gLampGlowResources->halo.material;
    return shaft < int32_t(kGlowShaftMaterials) ? gLampGlowResources->shaftMaterials[shaft].material : nullptr;
}

bool HaveLampGlowsFailed()
{
    return gLampGlowsFailed;
}

// Lets the next DrawLampGlows try to create the resources once more.
void ForgetLampGlowFailure()
{
    gLampGlowsFailed = false;
}
