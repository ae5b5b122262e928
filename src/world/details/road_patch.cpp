/*
 * Draws the road patches listed by resident sectors through one shared draw list. Load clones
 * materials for the streaming slots, OnSectorLoaded checks a sector's list and keeps a pointer
 * into it, and Draw takes the slots in turn. SelectPatches writes alpha and lift into the records
 * and refills the shared selection arrays, so Draw has to emit one slot's vertices before it
 * selects the next. The lists are neither copied nor freed here, so they must stay in memory until
 * OnSectorUnloaded or Unload.
 */
#include "world/details/road_patch.h"

#include "render/camera/camera_views.h"
#include "render/draw_list.h"
#include "render/material.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/render_context.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "world/gs_world_streaming.h"
#include "world/sector.h"
#include "world/streaming_manager.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kPatchListTagA = 0x50525053; // "SPRP"
constexpr uint32_t kPatchListTagB = 0x41504F52; // "ROPA"
constexpr uint32_t kPatchBitmaps = 3;
constexpr uint32_t kPatchClones = 13;
constexpr uint32_t kPatchVertices = 1680;
constexpr uint32_t kPatchIndices = 420;

struct PatchCell {
    float u0, v0, u1, v1;
};
// Each cell ends slightly short of its neighbour (0.49902 against 0.5), so adjacent cells share no
// edge.
constexpr PatchCell kPatchAtlas[RoadPatch::kCells] = {
    {0.0f, 0.0f, 0.49902f, 0.99805f},  {0.5f, 0.0f, 0.74902f, 0.49805f},   {0.5f, 0.5f, 0.74902f, 0.99805f},
    {0.75f, 0.0f, 0.87402f, 0.24805f}, {0.75f, 0.25f, 0.87402f, 0.49805f}, {0.75f, 0.5f, 0.87402f, 0.74805f},
    {0.75f, 0.75f, 0.87402f, 0.99805f}, {0.875f, 0.0f, 0.99902f, 0.24805f}, {0.875f, 0.25f, 0.99902f, 0.49805f},
    {0.875f, 0.5f, 0.99902f, 0.74805f}, {0.875f, 0.75f, 0.99902f, 0.99805f},
};

uint32_t PatchU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t PatchU16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

float PatchF32(const uint8_t* p)
{
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

void PatchCorner(const uint8_t* record, uint32_t corner, float lift, DrawList& list)
{
    const uint8_t* c = record + corner * 12;
    list.Vertex(PatchF32(c), PatchF32(c + 4) + lift, PatchF32(c + 8));
}

void PrepareRoadPatchMaterial(Material* material, uint8_t layerNumber)
{
    if (MaterialLayer* layer = material->layerCount ? material->GetLayer(0) : nullptr)
        layer->Byte(61) = layerNumber;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(material);
    const uint64_t zero64 = 0;
    const uint32_t zero32 = 0;
    const float one = 1.0f;
    std::memcpy(bytes + 256, &zero64, 8);
    std::memcpy(bytes + 264, &zero32, 4);
    std::memcpy(bytes + 268, &one, 4);
    if (gpRenderContext)
        gpRenderContext->ResolveMaterialShaders(material, 0);
}

} // namespace

RoadPatch::RoadPatch()
    : bitmapFiles(new Render2DB[kPatchBitmaps]), materialFile(std::make_unique<Render2DM>()),
      drawList(std::make_unique<DrawList>())
{
    name = "Road Patch";
    id = DetailId("ropa");
}

RoadPatch::~RoadPatch()
{
    Unload();
}

// Fourteen materials serve seven slots with two layers: thirteen are clones and the last entry,
// index 13, is the base itself. Cloning is finished before any of them is prepared, so the clones
// start from the base as it was loaded.
bool RoadPatch::PrepareMaterials()
{
    base = materialFile->IsBound() ? materialFile->GetMaterial(0) : nullptr;
    MaterialLayer* layer = base && base->layerCount ? base->GetLayer(0) : nullptr;
    if (!layer || layer->kind != 2 || layer->parameterHashcode != kBaseShader) {
        base = nullptr;
        return false;
    }
    const uint32_t cloneSize = base->GetCloneSize(2);
    if (cloneSize > 0) {
        // Allocated with 16-byte alignment, so Unload must free it with the same alignment
        // argument.
        cloneBuffer = static_cast<uint8_t*>(
            ::operator new(size_t(cloneSize) * kPatchClones, std::align_val_t(16), std::nothrow));
        if (!cloneBuffer)
            return false;
        uint32_t used = 0;
        for (uint32_t i = 0; i < kSlots; ++i) {
            layerMaterials[i * 2] = base->Clone(cloneBuffer + size_t(cloneSize) * used++, 2);
            layerMaterials[i * 2 + 1] =
                i + 1 == kSlots ? base : base->Clone(cloneBuffer + size_t(cloneSize) * used++, 2);
        }
    }
    for (uint32_t i = 0; i < kSlots * 2; ++i)
        if (layerMaterials[i])
            PrepareRoadPatchMaterial(layerMaterials[i], uint8_t(i & 1));
    return true;
}

// Failure here still returns true; loaded is set only once the draw list exists, and without it
// OnSectorLoaded and Draw return at once.
bool RoadPatch::Load()
{
    LoadBank("RoadPatch.bnk");
    if (!bank.IsLoaded())
        return true;
    LoadRenderFiles(bitmapFiles.get(), materialFile.get(), 1, kPatchBitmaps);
    if (!PrepareMaterials())
        return true;
    const DrawListFormat format = DrawListFormat::PositionsWith(1, 1);
    // Room for 7 slots of 60 patches with 4 vertices, 1680 in total, and one primitive per slot
    // and layer.
    if (drawList->Create(kSlots * 2, kPatchVertices, kPatchIndices, true, &format, "RoadPatchRList", false))
        loaded = 1;
    return true;
}

void RoadPatch::Unload()
{
    loaded = 0;
    // The draw list goes before the materials it was filled with; base belongs to materialFile and
    // is not part of cloneBuffer.
    if (drawList->IsCreated())
        drawList->Destroy();
    if (cloneBuffer)
        ::operator delete(cloneBuffer, std::align_val_t(16));
    cloneBuffer = nullptr;
    base = nullptr;
    for (Material*& m : layerMaterials)
        m = nullptr;
    UnloadRenderFiles();
    if (bank.IsLoaded())
        bank.Unload();
    for (Slot& slot : slots)
        slot = Slot();
    selectedCount[0] = selectedCount[1] = 0;
}

void RoadPatch::OnSectorLoaded(const Sector* sector, uint8_t* list, uint32_t size)
{
    // The size test comes first because the tags and the count are read from inside the 48-byte
    // header.
    if (!loaded || !list || !sector || !gpStreamingManager || size < kHeaderSize)
        return;
    const uint32_t index = gpStreamingManager->SlotOf(sector);
    if (index >= kSlots)
        return;
    if (PatchU16(list) != 1 || PatchU16(list + 2) != 1 || PatchU32(list + 12) != kPatchListTagA ||
        PatchU32(list + 16) != kPatchListTagB)
        return;
    // The count comes from the file and the records are written back each frame: it must stay
    // within the entry.
    const int32_t count = int32_t(PatchU32(list + 32));
    // A size of 208 leaves 160 bytes after the header, so at most 2 records are accepted.
    if (count < 0 || uint32_t(count) > (size - kHeaderSize) / kRecordSize)
        return;
    Slot& slot = slots[index];
    slot.sector = sector;
    slot.list = list;
    slot.count = count;
    // The clamp is written into the list itself, so byte 76 can pick one of the two layers.
    for (int32_t i = 0; i < count; ++i) {
        uint8_t& layer = list[kHeaderSize + uint32_t(i) * kRecordSize + 76];
        if (layer > 1)
            layer = 1;
    }
    RenderSection* shadow = sector->content.shadowBitmap;
    if (!shadow)
        return;
    // A slot has materials of its own because the sector's shadow bitmap is put into their first
    // texture slot; shared ones would show one sector's shadows on another's patches.
    for (uint32_t l = 0; l < 2; ++l) {
        Material* m = layerMaterials[index * 2 + l];
        MaterialLayer* layer = m && m->layerCount ? m->GetLayer(0) : nullptr;
        TextureSlotSet* set = layer && layer->setCount ? layer->GetTextureSlot(0) : nullptr;
        if (set && set->GetSlotCount() > 0)
            set->slots[0].bitmap = shadow;
    }
}

void RoadPatch::OnSectorUnloaded(const Sector* sector)
{
    if (!sector || !gpStreamingManager)
        return;
    const uint32_t index = gpStreamingManager->SlotOf(sector);
    if (index < kSlots)
        slots[index] = Slot();
}

// Squared distances are compared, so the fade is linear in w: full up to 10000, then w = 14800
// gives half, 127. w must not exceed 19600, as SelectPatches ensures, or the value to convert
// would turn negative.
uint8_t RoadPatch::AlphaAt(float w)
{
    constexpr float full = kFullAlphaDistance * kFullAlphaDistance, far = kMaxDistance * kMaxDistance;
    if (w <= full)
        return 255;
    return uint8_t((1.0f - (w - full) / (far - full)) * 255.0f);
}

// The lift grows from 10 at 10 units to 50 at 50 units and beyond, in thousandths and linear in
// the squared distance: w = 1300 gives about 30.
uint16_t RoadPatch::LiftAt(float w)
{
    if (w > 2500.0f)
        return uint16_t(1000.0f * kFarLift);
    if (w <= 100.0f)
        return uint16_t(1000.0f * kNearLift);
    return uint16_t(1000.0f * (kNearLift + (w - 100.0f) / 2400.0f * (kFarLift - kNearLift)));
}

void RoadPatch::SelectPatches(const Slot& slot, const Vec4& camera, const Vec4& view)
{
    selectedCount[0] = selectedCount[1] = 0;
    if (slot.count <= 0 || !slot.list || !slot.sector || slot.sector->state != Sector::kResident)
        return;
    const float kx = float(slot.sector->cornerX), kz = float(slot.sector->cornerZ);
    const float hx = camera.x - (kx + 384.0f), hz = camera.z - (kz + 384.0f);
    if (hx * hx + hz * hz > (kMaxDistance + 384.0f) * (kMaxDistance + 384.0f))
        return;
    // Records hold x and z relative to the sector's corner but absolute heights, so the camera is
    // moved by the corner on two axes only.
    const float cx = camera.x - kx, cy = camera.y, cz = camera.z - kz;
    uint32_t passed = 0;
    for (int32_t i = 0; i < slot.count && passed < kMaxSelected; ++i) {
        uint8_t* record = slot.list + kHeaderSize + uint32_t(i) * kRecordSize;
        // Distance and facing are judged by the corner at offset 36, the last of the four, not by
        // the patch's middle.
        const float dx = PatchF32(record + 36) - cx, dy = PatchF32(record + 40) - cy, dz = PatchF32(record + 44) - cz;
        const float w = dx * dx + dy * dy + dz * dz;
        // Written so that a corner that is not a number is skipped as well.
        if (!(w < kMaxDistance * kMaxDistance) || !(dx * view.x + dy * view.y + dz * view.z > 0.0f))
            continue;
        record[77] = AlphaAt(w);
        const uint16_t lift = LiftAt(w);
        // Low byte first, the order in which PatchU16 reads it back in Draw.
        record[78] = uint8_t(lift);
        record[79] = uint8_t(lift >> 8);
        const uint32_t layer = record[76] > 1 ? 1 : record[76];
        if (selectedCount[layer] < kMaxSelected)
            selected[layer][selectedCount[layer]++] = record;
        // The limit of 60 counts both layers together, so in a crowded sector the patches listed
        // first win.
        ++passed;
    }
}

void RoadPatch::Draw()
{
    if (!loaded)
        return;
    drawList->Reset();
    const Vec4 origin = gpWorldStreaming ? gpWorldStreaming->GetOrigin() : Vec4{};
    for (uint32_t s = 0; s < kSlots; ++s) {
        const Slot& slot = slots[s];
        if (!slot.sector || slot.count <= 0 || !layerMaterials[s * 2])
            continue;
        if (!CurrentCameraViews())
            continue;
        const Matrix44& camera = CurrentCameraViews()->mainCamera.world;
        const Vec4 view{-camera.row[2].x, -camera.row[2].y, -camera.row[2].z, 0.0f};
        SelectPatches(slot, camera.row[3], view);
        if (selectedCount[0] + selectedCount[1] == 0)
            continue;
        Matrix44 placement;
        // Moves corner-relative records to the frame around the world origin; y stays 0 because
        // the heights are already absolute.
        placement.row[3] = {float(slot.sector->cornerX) - origin.x, 0.0f, float(slot.sector->cornerZ) - origin.z, 1.0f};
        drawList->SetMatrix(placement);
        for (uint32_t layer = 0; layer < 2; ++layer) {
            Material* material = layerMaterials[s * 2 + layer];
            const uint32_t n = selectedCount[layer];
            if (!material || n == 0)
                continue;
            drawList->SetMaterial(material);
            if (!drawList->Begin(4, 4 * n))
                continue;
            for (uint32_t i = 0; i < n; ++i) {
                const uint8_t* record = selected[layer][i];
                // Without the restart, triangles would join one patch to the next.
                if (i > 0)
                    drawList->RestartStrip();
                // White with the fade in the top byte: alpha 127 gives 0x7FFFFFFF.
                drawList->SetColor(0, uint32_t(record[77]) << 24 | 0xFFFFFFu);
                const uint16_t cellIndex = PatchU16(record + 74);
                const PatchCell& cell = kPatchAtlas[cellIndex < kCells ? cellIndex : 0];
                const float lift = float(PatchU16(record + 78)) / 1000.0f;
                drawList->SetTexCoord(0, cell.u0, cell.v0);
                // The corners run round the quadrilateral, so the strip takes them as 3, 0, 2, 1:
                // triangles 3-0-2 and 0-2-1 meet at the diagonal.
                PatchCorner(record, 3, lift, *drawList);
                drawList->SetTexCoord(0, cell.u0, cell.v1);
                PatchCorner(record, 0, lift, *drawList);
                drawList->SetTexCoord(0, cell.u1, cell.v0);
                PatchCorner(record, 2, lift, *drawList);
                drawList->SetTexCoord(0, cell.u1, cell.v1);
                PatchCorner(record, 1, lift, *drawList);
            }
            drawList->End();
        }
    }
    if (RenderScene* scene = GetManagerScene(kSceneNear))
        scene->AddDrawList(drawList.get());
}
