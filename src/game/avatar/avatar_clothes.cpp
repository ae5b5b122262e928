/*
 * Loads the drawable pieces of an avatar (body, impostor and clothes) out of avatar banks and puts
 * them in and out of the renderer. The base class copies a piece's material and scene images into
 * its own block, Show binds and links them and instantiates hierarchies by mesh name, and Hide
 * undoes that in reverse. Body and impostor load in one go from the common bodies bank, while a
 * clothe steps through request and content states as its bank arrives. The pieces share the hooks,
 * the file collection and the impostor, whose two capture scenes are redrawn whenever a visible
 * piece is added or removed.
 */
#include "game/avatar/avatar_clothes.h"

#include "core/logger.h"
#include "core/matrix44.h"
#include "core/name_hash.h"
#include "filesystem/file_settings.h"
#include "game/avatar/avatar_bnk.h"
#include "game/avatar/avatar_parts.h"
#include "render/animation/anim_skeleton.h"
#include "render/file_collection_3d.h"
#include "render/gs_render.h"
#include "render/hierarchy_node.h"
#include "render/ka_render.h"
#include "render/material.h"
#include "render/render_instance.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "render/vulkan/bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// The hooks are one shared object built on the first call. It is handed out by reference, so what
// a caller sets here is what the loading and capture code below reads.
AvatarRenderHooks& GetAvatarRenderHooks()
{
    static AvatarRenderHooks hooks;
    return hooks;
}

// BuildCapture hands an impostor's own target list to a render scene, so the impostor's slot count
// has to follow the renderer's.
static_assert(AvatarImpostor::kTargetSlots == kaRender::kNumTargetSlots);

namespace {

// An installed scene hook decides alone, even when it answers null. The global renderer is asked
// only without a hook, and with neither the result is null, so callers test it for each row.
RenderScene* AvcScene(uint32_t row)
{
    const auto& hooks = GetAvatarRenderHooks();
    if (hooks.scene)
        return hooks.scene(row);
    return gpRender ? gpRender->GetScene(row) : nullptr;
}

// The size an image's own header claims, when it also fits the bank entry holding it and the
// area it is copied into; 0 otherwise. Headers are read from retail and mod banks: a claim
// past the entry would copy whatever follows it.
size_t AvcClaimedSize(const uint8_t* data, uint32_t entrySize, size_t area)
{
    // The entry must hold a whole header before one is copied out of it, otherwise the read itself
    // would pass the end of the entry.
    if (!data || entrySize < sizeof(RenderFileHeader))
        return 0;
    RenderFileHeader header;
    std::memcpy(&header, data, sizeof header);
    const size_t claimed = header.size;
    // An image may not claim less than its own header either. For a 4096-byte entry and a
    // 3500-byte area, a claim of 3000 is returned, while 3800 or 5000 gives 0.
    if (claimed < sizeof(RenderFileHeader) || claimed > entrySize || claimed > area)
        return 0;
    return claimed;
}

bool AvcIsLoaded(const AvatarBnk* bank)
{
    return bank && bank->state == AvatarBnk::kStateLoaded;
}

// Marks a hierarchy for drawing (the render core keeps no per-instance draw cache to reset).
void AvcMarkForDrawing(HierarchyNode* root)
{
    if (root)
        root->flags |= PooledAvatarEntry::kDrawFlags;
}

constexpr const char* kAvcCubeMap = "CUBEMAP";

} // namespace

// ---------------------------------------------------------------------------------------

RenderAvatarBase::~RenderAvatarBase()
{
    std::free(memory);
}

// Allocates the block that holds the copied images. Call it with nothing loaded, since the images
// lie in the block freed here. After a failed allocation memory stays null and LoadImages copies
// nothing.
bool RenderAvatarBase::Init(int32_t slot, FileCollection3D* collection, SetupNode* light, SetupNode* parameters)
{
    slotIndex = slot;
    fileCollection = collection;
    lightNode = light;
    parameterNode = parameters;
    std::free(memory);
    memory = static_cast<uint8_t*>(std::aligned_alloc(16, kMemorySize));
    if (!memory) {
        LOG_ERROR("RenderAvatarBase pool allocation failed (pMemoryPool is null)!\n");
        return false;
    }
    return true;
}

// The order matters: hierarchies go first because they were instantiated from the files, then the
// files are unbound, and the block they were bound in is freed last.
void RenderAvatarBase::Shutdown()
{
    if (hierarchy || captureHierarchy)
        Hide();
    FreeResources();
    std::free(memory);
    memory = nullptr;
}

// The two image pointers point into the block, so they are only cleared here and not freed. The
// files are unloaded first because they are bound to the same bytes.
void RenderAvatarBase::DropImages()
{
    materialFile.Unload();
    sceneFile.Unload();
    materialImage = nullptr;
    sceneImage = nullptr;
}

void RenderAvatarBase::FreeResources()
{
    DropImages();
}

// Copies the material image to the start of the block and the scene image to kSceneOffset. Success
// needs both; with only one found, both are dropped, so a piece is not left half loaded.
bool RenderAvatarBase::LoadImages(const AvatarDBEntry* part, AvatarBnk* bank)
{
    const char* mesh = part ? part->GetMeshName() : nullptr;
    // A mesh name that stands for no clothe succeeds at once, without looking into the bank or
    // touching the block.
    if (IsEmptyClotheMesh(mesh))
        return true;
    DropImages();
    if (bank && memory && mesh) {
        uint32_t entrySize = 0;
        const uint8_t* material = bank->FindMaterialImage(mesh, &entrySize);
        if (const size_t size = AvcClaimedSize(material, entrySize, kMaterialArea)) {
            std::memcpy(memory, material, size);
            if (materialFile.Load(memory, size))
                materialImage = memory;
        }
        const uint8_t* scene = bank->FindSceneImage(mesh, &entrySize);
        if (const size_t size = AvcClaimedSize(scene, entrySize, kSceneArea)) {
            // The scene image is only copied here and its size remembered. Show binds it later,
            // whereas the material file is bound at once because the loaders work on its materials
            // before anything is shown.
            std::memcpy(memory + kSceneOffset, scene, size);
            sceneImage = memory + kSceneOffset;
            sceneImageSize = size;
        }
    }
    if (materialImage && sceneImage)
        return true;
    DropImages();
    return false;
}

// Finds the first instance, through the first hierarchy's root or else the instance list, and
// writes 3.0 at byte 60 of the first primitive of each level's object. When hierarchies exist but
// the root is too small, the instance list is not tried.
void RenderAvatarBase::MarkScenePrimitives()
{
    RenderSection* instance = nullptr;
    if (sceneFile.GetHierarchyCount()) {
        RenderSection* root = sceneFile.GetHierarchy(0);
        if (root && root->BodySize() >= sizeof(HierarchyRecord))
            instance = reinterpret_cast<HierarchyRecord*>(root->Body())->instance;
    } else if (sceneFile.GetInstanceCount()) {
        instance = sceneFile.GetInstance(0);
    }
    if (!instance || instance->BodySize() < sizeof(InstanceDescriptor))
        return;
    const uint8_t* begin = sceneFile.GetImage();
    const uint8_t* end = begin + sceneFile.GetImageSize();
    // The room left is compared instead of adding the size to the pointer, so a large size cannot
    // wrap around. In a 100-byte image, 4 bytes at offset 96 pass and 4 bytes at offset 97 do not.
    const auto inside = [&](const void* p, size_t bytes) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        return b >= begin && b <= end && size_t(end - b) >= bytes;
    };
    const auto* descriptor = reinterpret_cast<const InstanceDescriptor*>(instance->Body());
    // The level count comes from the image, so it is clipped to the maximum before it is used to
    // index the levels.
    const uint32_t levels = std::min<uint32_t>(descriptor->levelCount, kMaxInstanceLevels);
    for (uint32_t l = 0; l < levels; ++l) {
        RenderSection* object = descriptor->levels[l].object;
        if (!object || !inside(object, kSectionHeaderSize + sizeof(SceneObject)))
            continue;
        uint8_t* target = reinterpret_cast<uint8_t*>(reinterpret_cast<SceneObject*>(object->Body())->firstPrimitive);
        // Only records of this scene image take the marker; a pointer elsewhere is left alone.
        if (target && inside(target + 60, sizeof(float))) {
            const float three = 3.0f;
            std::memcpy(target + 60, &three, sizeof three);
        }
    }
}

// Adds or removes the light and parameter nodes on each node of the hierarchy that has an
// instance. Hide has to make the matching call with false before the hierarchy is freed.
void RenderAvatarBase::AttachSetupNodes(HierarchyNode* root, bool attach)
{
    if (!root)
        return;
    WalkHierarchy(root, root->descendantCount, [&](HierarchyNode* node) {
        if (!node->instance)
            return;
        for (SetupNode* n : {lightNode, parameterNode})
            if (n) {
                if (attach)
                    node->instance->AddSetupNode(n);
                else
                    node->instance->RemoveSetupNode(n);
            }
    });
}

// Binds and links the files, then instantiates the hierarchies. Both pointers may be overwritten
// without being freed, so a piece already shown must go through Hide first. Without a bound scene,
// a record with a mesh name or a file collection, nothing is instantiated.
void RenderAvatarBase::Show()
{
    if (sceneImage && !sceneFile.IsBound())
        sceneFile.Load(sceneImage, sceneImageSize);
    if (sceneFile.IsBound())
        MarkScenePrimitives();
    if (materialFile.IsBound())
        LinkTextures();
    // The files are registered with the collection before it is asked for a hierarchy by the key
    // of the mesh name.
    LinkFiles();
    hierarchy = nullptr;
    const char* mesh = record ? record->GetMeshName() : nullptr;
    if (sceneFile.IsBound() && mesh && fileCollection) {
        hierarchy = fileCollection->InstantiateHierarchy(ComputeNameKey(mesh));
        AttachSetupNodes(hierarchy, true);
    }
    // The impostor needs a second hierarchy of the same mesh, because this one is placed in the
    // capture scenes with its own pose while the first follows the avatar.
    if (impostor && sceneFile.IsBound() && mesh && fileCollection) {
        captureHierarchy = fileCollection->InstantiateHierarchy(ComputeNameKey(mesh));
        AttachSetupNodes(captureHierarchy, true);
        if (captureHierarchy && visible)
            AddImpostorCapture();
    }
}

// Undoes Show in reverse: setup nodes off, hierarchies freed, files unlinked. It also unbinds the
// materials and clears the record, so Show has nothing to instantiate until a new load has set the
// record again.
void RenderAvatarBase::Hide()
{
    if (hierarchy) {
        AttachSetupNodes(hierarchy, false);
        if (fileCollection)
            fileCollection->FreeHierarchy(hierarchy);
        hierarchy = nullptr;
    }
    if (impostor && captureHierarchy) {
        // The capture hierarchy stands in the capture scenes only while the piece is visible, so
        // it is taken out under the same condition, and before it is freed.
        if (visible)
            RemoveImpostorCapture();
        AttachSetupNodes(captureHierarchy, false);
        if (fileCollection)
            fileCollection->FreeHierarchy(captureHierarchy);
        captureHierarchy = nullptr;
    }
    UnlinkFiles();
    materialFile.Unload();
    record = nullptr;
}

void RenderAvatarBase::LinkFiles()
{
    if (!sceneFile.IsBound() || !fileCollection)
        return;
    fileCollection->AddSceneFile(&sceneFile);
    if (materialFile.IsBound())
        sceneFile.LinkMaterials(&materialFile);
}

void RenderAvatarBase::UnlinkFiles()
{
    if (fileCollection)
        fileCollection->RemoveSceneFile(&sceneFile);
}

// Acts on the capture scenes only when the flag really changes. Calling it twice with the same
// value therefore neither adds the hierarchy twice nor restarts the captures.
void RenderAvatarBase::SetVisible(bool show)
{
    if (impostor && captureHierarchy && show != visible) {
        if (show)
            AddImpostorCapture();
        else
            RemoveImpostorCapture();
    }
    visible = show;
}

// Sets the root's local matrix, then refreshes the root's world matrix before the children, which
// are derived from it. The capture hierarchy is left where it is.
void RenderAvatarBase::SetWorldMatrix(const Matrix44& m)
{
    if (!hierarchy)
        return;
    hierarchy->local = m;
    HierarchyNode::UpdateWorldMatrix(hierarchy, false);
    HierarchyNode::UpdateChildMatrices(hierarchy);
}

// Bit 0x08 hides a material, so showing clears it and hiding sets it. Each material with the given
// key is changed, not just the first.
void RenderAvatarBase::ShowMaterials(uint64_t nameKey, bool show)
{
    ForEachMaterial([&](Material* m, uint64_t key) {
        if (key != nameKey)
            return;
        if (show)
            m->flags &= uint8_t(~0x08u);
        else
            m->flags |= 0x08u;
    });
}

// Copies colours, texture slots and shader parameters from one material to another, but only when
// both first layers use the same shader parameters. The stages have their own conditions: colours
// and textures may already be copied when the parameters are refused.
void RenderAvatarBase::CopyMaterialParameters(Material* target, Material* source)
{
    MaterialLayer* to = target ? target->GetLayer(0) : nullptr;
    MaterialLayer* from = source ? source->GetLayer(0) : nullptr;
    if (!to || !from || to->parameterHashcode != from->parameterHashcode)
        return;
    std::memcpy(target->colours, source->colours, 3 * sizeof target->colours[0]);
    TextureSlotSet* toSet = to->GetTextureSlot(0);
    TextureSlotSet* fromSet = from->GetTextureSlot(0);
    if (toSet && fromSet && toSet->GetSlotCount() == fromSet->GetSlotCount())
        for (uint32_t s = 0; s < toSet->GetSlotCount(); ++s) {
            toSet->slots[s].hashcode = fromSet->slots[s].hashcode;
            toSet->slots[s].bitmap = fromSet->slots[s].bitmap;
        }
    if (to->kind != kLayerSingleTexture || from->kind != kLayerSingleTexture)
        return;
    const uint32_t count = to->GetParameterCount();
    if (count != from->GetParameterCount())
        return;
    for (uint32_t n = 0; n < count; ++n) {
        MaterialParameterEntry* a = to->GetParameterEntry(n);
        MaterialParameterEntry* b = from->GetParameterEntry(n);
        uint8_t* dst = to->GetParameterData(n);
        const uint8_t* src = from->GetParameterData(n);
        // Entries are paired by position, so the ids must agree as well. The smaller size wins: a
        // 16-byte target fed from a 12-byte source receives 12 bytes and keeps its last 4.
        if (a->id == b->id && dst && src)
            std::memcpy(dst, src, std::min(a->dataSize, b->dataSize));
    }
}

// Writes four floats into a parameter of the first layer. A parameter that is missing or smaller
// than 16 bytes is left alone, so callers need not check that the shader has it.
void RenderAvatarBase::SetMaterialParameter(Material* material, uint32_t id, const float value[4])
{
    MaterialLayer* layer = material ? material->GetLayer(0) : nullptr;
    if (!layer || layer->kind != kLayerSingleTexture)
        return;
    MaterialParameterEntry* entry = layer->FindParameterEntry(id);
    uint8_t* data = layer->FindParameterData(id);
    if (entry && data && entry->dataSize >= 4 * sizeof(float))
        std::memcpy(data, value, 4 * sizeof(float));
}

// What has to be undone depends on the state: a loaded piece only holds resources, a shown one
// must leave the renderer first. A request still pending is forgotten.
void RenderAvatarBase::Release()
{
    if (requestState == kLoaded) {
        FreeResources();
    } else if (requestState == kShown) {
        Hide();
        record = nullptr;
        FreeResources();
    }
    pendingRecord = nullptr;
    requestState = kEmpty;
}

// Replaces the piece within this one call: the old one is released and the new one loaded before
// it returns. The state is then kLoaded or kEmpty, and a null part simply ends up empty.
void RenderAvatarBase::RequestNow(const AvatarDBEntry* part)
{
    Release();
    pendingRecord = part;
    requestState = kLoading;
    ProcessPendingRequest();
}

// Loads the pending record if the common bodies bank is loaded. The request is cleared whatever
// the outcome, so a failure is not retried until somebody asks again.
void RenderAvatarBase::ProcessPendingRequest()
{
    FreeResources();
    AvatarBnk* bodies = GetAvatarRenderHooks().commonBodies;
    if (pendingRecord && AvcIsLoaded(bodies) && LoadFromBank(pendingRecord, bodies)) {
        record = pendingRecord;
        requestState = kLoaded;
    } else {
        record = nullptr;
        requestState = kEmpty;
    }
    pendingRecord = nullptr;
}

// Poses the capture hierarchy at the origin and adds it to the front and back capture scenes of
// this slot. The bone palette is the hook's pose for gender 0 or 1; for other genders there is no
// palette and the bone count is 0.
void RenderAvatarBase::AddImpostorCapture()
{
    if (!captureHierarchy || !impostor)
        return;
    AvcMarkForDrawing(captureHierarchy);
    if (RenderInstance* root = captureHierarchy->instance) {
        root->world = Matrix44{};
        const AvatarDBEntry* part = impostor->GetRecord();
        const int32_t gender = part ? part->gender : AvatarDBEntry::kGenderBoth;
        const Matrix44* pose = gender == 0 || gender == 1 ? GetAvatarRenderHooks().lodPose[gender] : nullptr;
        root->bonePalette = pose;
        root->numPaletteBones = pose ? 256 : 0;
    }
    // Each slot from 0 to 8 has its own scene in both rows, found by adding the slot to the row's
    // first index. A slot outside that range is drawn without captures.
    if (slotIndex >= 0 && slotIndex < 9)
        for (uint32_t row : {AvatarImpostor::kFrontSceneRow, AvatarImpostor::kBackSceneRow})
            if (RenderScene* scene = AvcScene(row + uint32_t(slotIndex)))
                scene->AddStaticHierarchy(captureHierarchy);
    impostor->captureCountdown = 2;
}

void RenderAvatarBase::RemoveImpostorCapture()
{
    if (!impostor)
        return;
    if (captureHierarchy && slotIndex >= 0 && slotIndex < 9)
        for (uint32_t row : {AvatarImpostor::kFrontSceneRow, AvatarImpostor::kBackSceneRow})
            if (RenderScene* scene = AvcScene(row + uint32_t(slotIndex)))
                scene->RemoveStaticHierarchy(captureHierarchy);
    // Taking a piece away changes the picture too, so the captures are redrawn without it.
    impostor->captureCountdown = 2;
}

// ---------------------------------------------------------------------------------------

bool RenderAvatar::LoadFromBank(const AvatarDBEntry* part, AvatarBnk* bank)
{
    if (!part || !bank || !LoadImages(part, bank))
        return false;
    // The geometry file belongs to the bank and is only pointed to, so the bank has to stay loaded
    // as long as this piece uses it. Without geometry the load fails.
    geometryFile = bank->FindGeometryFile(part->GetNameKey());
    if (!geometryFile) {
        FreeResources();
        return false;
    }
    // A missing, too short or failing skeleton does not fail the load; the skeleton pointer is
    // just null afterwards.
    uint32_t size = 0;
    const uint8_t* description = bank->FindSkeleton(part->GetMeshName(), &size);
    // The description's bone table is read from the bank: only a skeleton that checks is kept.
    skeleton = description && size > 32 && AnimSkeleton::Check(description + 32, size - 32) ? description + 32 : nullptr;
    // Textures are resolved now, from the same bank. Slots with hashcode 0 name no texture, and
    // one the bank lacks is left as it was.
    ForEachMaterial([&](Material* m, uint64_t) {
        MaterialLayer* layer = m->GetLayer(0);
        TextureSlotSet* set = layer ? layer->GetTextureSlot(0) : nullptr;
        if (!set)
            return;
        for (uint32_t s = 0; s < set->GetSlotCount(); ++s)
            if (set->slots[s].hashcode)
                if (Render2DB* bitmap = bank->FindBitmap(set->slots[s].hashcode))
                    m->LinkBitmap(bitmap);
    });
    return true;
}

void RenderAvatar::FreeResources()
{
    RenderAvatarBase::FreeResources();
    geometryFile = nullptr;
    skeleton = nullptr;
}

// The geometry is linked to the scene file before the base class adds that scene to the
// collection. UnlinkFiles goes the other way round, the scene first and then the geometry.
void RenderAvatar::LinkFiles()
{
    if (geometryFile && fileCollection && sceneFile.IsBound()) {
        fileCollection->AddGeometryFile(geometryFile);
        sceneFile.LinkGeometry(geometryFile);
    }
    RenderAvatarBase::LinkFiles();
}

void RenderAvatar::UnlinkFiles()
{
    RenderAvatarBase::UnlinkFiles();
    if (geometryFile && fileCollection)
        fileCollection->RemoveGeometryFile(geometryFile);
}

// Only materials with the eye shader are changed. Row 1 of the bone goes to parameter 232 and row
// 0 to 233, each as the four floats starting at x.
void RenderAvatar::SetEyeOrientation(const Matrix44& bone)
{
    ForEachMaterial([&](Material* m, uint64_t) {
        MaterialLayer* layer = m->GetLayer(0);
        if (!layer || layer->parameterHashcode != kAvatarEyeShader)
            return;
        SetMaterialParameter(m, 232, &bone.row[1].x);
        SetMaterialParameter(m, 233, &bone.row[0].x);
    });
}

// ---------------------------------------------------------------------------------------

bool AvatarImpostor::Init(int32_t slot, FileCollection3D* collection, SetupNode* light, SetupNode* parameters)
{
    if (!RenderAvatarBase::Init(slot, collection, light, parameters))
        return false;
    // A failed allocation stops the set-up: the impostor is then drawn without captures.
    if (BuildCapture(front, "AVT_FRT", kFrontSceneRow))
        BuildCapture(back, "AVT_BCK", kBackSceneRow);
    return true;
}

// Builds an empty bitmap in memory, uploads it and makes a render target of it, stopping at the
// first step that fails. What was built until then stays in the capture for FreeCapture, and
// UpdateCaptureScenes keeps the scenes off unless both targets exist.
bool AvatarImpostor::BuildCapture(Capture& capture, const char* name, uint32_t sceneRow)
{
    capture.ReleaseFile();
    constexpr uint32_t kCaptureFormat = 2, kCaptureFlags = 0x210;
    const uint64_t size = RuntimeRender2DB::ComputeSize(kCaptureWidth, kCaptureHeight, 1, 1, kCaptureFormat, kCaptureFlags);
    if (size == 0)
        return false;
    capture.block = static_cast<uint8_t*>(::operator new(size_t(size), std::align_val_t(16), std::nothrow));
    if (!capture.block)
        return false;
    std::memset(capture.block, 0, size_t(size));
    Render2DB::BuildHeader(capture.block, kCaptureWidth, kCaptureHeight, 1, 1, kCaptureFormat, kCaptureFlags, name);
    // A target is made only of an uploaded bitmap; with no pixel data the upload only marks it.
    Bitmap* bitmap = capture.file.Load(capture.block, size_t(size)) ? capture.file.GetBitmap() : nullptr;
    if (!bitmap || !bitmap->CreateTexture() || !bitmap->UploadNow())
        return false;
    capture.target = RenderTarget::CreateFromRender2DB(&capture.file, 32);
    if (!capture.target)
        return false;
    if (slotIndex >= 0 && slotIndex < 9)
        if (RenderScene* scene = AvcScene(sceneRow + uint32_t(slotIndex))) {
            // The scene keeps a pointer to this impostor's own list (0 for front, 1 for back), so
            // FreeCapture must detach it before the target or the impostor goes.
            RenderTarget** list = captureTargets[sceneRow == kFrontSceneRow ? 0 : 1];
            list[0] = capture.target;
            scene->targets = list;
        }
    return true;
}

// The scene is switched off and detached before the target it draws into is destroyed, and the
// bitmap the target was made from goes last. A scene that meanwhile points to another list keeps
// it.
void AvatarImpostor::FreeCapture(Capture& capture, uint32_t sceneRow)
{
    if (slotIndex >= 0 && slotIndex < 9)
        if (RenderScene* scene = AvcScene(sceneRow + uint32_t(slotIndex))) {
            scene->SetEnabled(false);
            RenderTarget** list = captureTargets[sceneRow == kFrontSceneRow ? 0 : 1];
            if (capture.target && scene->targets == list)
                scene->targets = nullptr;
            list[0] = nullptr;
        }
    if (capture.target)
        RenderTarget::Destroy(capture.target);
    capture.target = nullptr;
    capture.ReleaseFile();
}

void AvatarImpostor::Capture::ReleaseFile()
{
    file.Unload();
    if (block) {
        ::operator delete(block, std::align_val_t(16));
        block = nullptr;
    }
}

void AvatarImpostor::Shutdown()
{
    // The base goes first because it unbinds the materials, which LinkTextures pointed at the
    // capture bitmaps freed next.
    RenderAvatarBase::Shutdown();
    FreeCapture(front, kFrontSceneRow);
    FreeCapture(back, kBackSceneRow);
}

// No bitmaps are taken from the bank here, since LinkTextures supplies the captures instead. If
// the geometry is missing, the copied images stay until the next FreeResources, which
// ProcessPendingRequest calls before it loads.
bool AvatarImpostor::LoadFromBank(const AvatarDBEntry* part, AvatarBnk* bank)
{
    if (!part || !bank || !LoadImages(part, bank))
        return false;
    geometryFile = bank->FindGeometryFile(part->GetNameKey());
    return geometryFile != nullptr;
}

void AvatarImpostor::FreeResources()
{
    RenderAvatarBase::FreeResources();
    geometryFile = nullptr;
}

void AvatarImpostor::LinkFiles()
{
    if (geometryFile && fileCollection && sceneFile.IsBound()) {
        fileCollection->AddGeometryFile(geometryFile);
        sceneFile.LinkGeometry(geometryFile);
    }
    RenderAvatarBase::LinkFiles();
}

void AvatarImpostor::UnlinkFiles()
{
    RenderAvatarBase::UnlinkFiles();
    if (geometryFile && fileCollection)
        fileCollection->RemoveGeometryFile(geometryFile);
}

// Puts the capture bitmaps into the first texture slot of the materials named FRONT and BACK.
// Nothing is linked unless both captures have a bitmap; a material the file lacks is passed over.
void AvatarImpostor::LinkTextures()
{
    if (!front.file.GetBitmapSection() || !back.file.GetBitmapSection())
        return;
    for (const auto& [name, capture] : {std::pair<const char*, Capture*>{"FRONT", &front}, {"BACK", &back}}) {
        Material* m = materialFile.FindMaterialByName(name);
        MaterialLayer* layer = m ? m->GetLayer(0) : nullptr;
        TextureSlotSet* set = layer ? layer->GetTextureSlot(0) : nullptr;
        if (set && set->GetSlotCount()) {
            set->slots[0].hashcode = capture->file.GetBitmap()->hashcode;
            set->slots[0].bitmap = capture->file.GetBitmapSection();
        }
    }
}

// Runs the capture scenes only while the countdown lasts. Set to 2, it enables them on this call
// and the next, and the third call finds 0 and switches them off.
void AvatarImpostor::UpdateCaptureScenes()
{
    if (slotIndex >= 0 && slotIndex < 9) {
        const bool on = captureCountdown > 0 && front.target && back.target;
        for (uint32_t row : {kFrontSceneRow, kBackSceneRow})
            if (RenderScene* scene = AvcScene(row + uint32_t(slotIndex)))
                scene->SetEnabled(on);
    }
    if (captureCountdown > 0)
        --captureCountdown;
}

// ---------------------------------------------------------------------------------------

AvatarClothe::~AvatarClothe()
{
    std::free(textureArena.start);
    std::free(geometryArena.start);
}

// Replaces both arenas, and 0 bytes just frees one. The old contents are lost, so nothing may be
// loaded from them. The allocation is rounded up to 16, so 100 bytes allocate 112 while the usable
// size stays 100.
void AvatarClothe::SetArenas(size_t geometryBytes, size_t textureBytes)
{
    for (auto [arena, bytes] : {std::pair<Arena*, size_t>{&geometryArena, geometryBytes}, {&textureArena, textureBytes}}) {
        std::free(arena->start);
        arena->start = bytes ? static_cast<uint8_t*>(std::aligned_alloc(16, (bytes + 15) & ~size_t(15))) : nullptr;
        arena->cursor = arena->start;
        arena->size = arena->start ? bytes : 0;
    }
}

// Release comes first because it unbinds the files that were loaded in the arenas, which are freed
// last.
void AvatarClothe::Shutdown()
{
    Release();
    RenderAvatarBase::Shutdown();
    SetArenas(0, 0);
}

// The newest wish wins: a pending request, then the one being loaded, then the record in use.
// Request compares against this to recognise a repeated wish.
const AvatarDBEntry* AvatarClothe::GetRecord() const
{
    return pendingRecord ? pendingRecord : loadingRecord ? loadingRecord : record;
}

// A reference is an index into geometryRefs, which in turn names a slot. The slot holds either a
// pointer to a bank's file or the clothe's own copy.
Render3DG* AvatarClothe::GetGeometry(int32_t reference) const
{
    if (reference < 0 || reference >= geometryRefCount)
        return nullptr;
    const GeometrySlot& slot = geometries[geometryRefs[reference]];
    return slot.kind == kSlotShared ? slot.shared : const_cast<Render3DG*>(&slot.own);
}

Render2DB* AvatarClothe::GetTexture(int32_t reference) const
{
    if (reference < 0 || reference >= textureRefCount)
        return nullptr;
    const TextureSlot& slot = textures[textureRefs[reference]];
    return slot.kind == kSlotShared ? slot.shared : const_cast<Render2DB*>(&slot.own);
}

namespace {

// Takes a geometry or bitmap for a key into one of a clothe's slots: a slot already holding
// it, else the first free one, sharing the bound file of a common bank or copying the entry
// out of the clothe's own bank into the arena. -1 when nothing was taken.
template <typename Slot, typename Find>
int32_t AvcAcquire(Slot* slots, AvatarClothe::Arena& arena, int32_t type, uint64_t key, AvatarBnk* from, Find find)
{
    if (!from)
        return -1;
    for (int32_t i = 0; i < AvatarClothe::kSlots; ++i)
        if (slots[i].refCount > 0 && slots[i].key == key) {
            // A key already held costs no new slot or arena space, just one more reference, which
            // FreeResources gives back separately.
            ++slots[i].refCount;
            return i;
        }
    for (int32_t i = 0; i < AvatarClothe::kSlots; ++i) {
        Slot& slot = slots[i];
        if (slot.refCount > 0)
            continue;
        // A bank that binds its render files can lend them, so no arena space is used. Otherwise
        // the raw entry is copied and bound here.
        if (from->bindRenderFiles) {
            slot.shared = find(from, key);
            if (!slot.shared)
                return -1;
            slot.kind = AvatarClothe::kSlotShared;
        } else {
            uint32_t entrySize = 0;
            const uint8_t* data = from->FindEntryDataByKey(type, key, &entrySize);
            const size_t size = AvcClaimedSize(data, entrySize, arena.Remaining());
            if (!size || size >= arena.Remaining())
                return -1;
            slot.copy = arena.cursor;
            std::memcpy(slot.copy, data, size);
            // The cursor moves to the next multiple of 16 beyond the copy, which keeps later
            // copies aligned. A copy of 100 bytes moves it by 96 + 16 = 112, and one of 96 bytes
            // by 112 as well.
            arena.cursor += (size & ~size_t(15)) + 16;
            if (!slot.own.Load(slot.copy, size))
                return -1;
            slot.kind = AvatarClothe::kSlotOwned;
        }
        slot.key = key;
        slot.refCount = 1;
        return i;
    }
    return -1;
}

// Drops one reference of a slot; the last one unbinds its copy and frees the slot.
template <typename Slot>
void AvcReleaseSlot(Slot& slot)
{
    if (--slot.refCount > 0)
        return;
    slot.refCount = 0;
    // The copy's arena space is not returned slot by slot; FreeResources rewinds the whole arena
    // once the references are gone.
    slot.own.Unload();
    slot.shared = nullptr;
    slot.copy = nullptr;
    slot.kind = AvatarClothe::kSlotFree;
}

} // namespace

int32_t AvatarClothe::AcquireGeometry(uint64_t key, AvatarBnk* from)
{
    return AvcAcquire(geometries, geometryArena, AvatarBnk::kTypeGeometry, key, from,
                      [](AvatarBnk* bank, uint64_t k) { return bank->FindGeometryFile(k); });
}

int32_t AvatarClothe::AcquireTexture(uint64_t key, AvatarBnk* from)
{
    return AvcAcquire(textures, textureArena, AvatarBnk::kTypeBitmap, key, from,
                      [](AvatarBnk* bank, uint64_t k) { return bank->FindBitmap(k); });
}

// Takes a reference for each texture the materials name, from the clothe's own bank first and then
// the common one. Skin materials and the CUBEMAP slot are skipped, and a texture found in neither
// bank does not fail the load.
void AvatarClothe::AcquireTextures(AvatarBnk* from)
{
    AvatarBnk* common = GetAvatarRenderHooks().commonClothes;
    const uint64_t cubeMap = ComputeNameKey(kAvcCubeMap);
    for (uint32_t i = 0; i < materialFile.GetMaterialCount(); ++i) {
        Material* m = materialFile.GetMaterial(i);
        MaterialLayer* layer = m ? m->GetLayer(0) : nullptr;
        TextureSlotSet* set = layer ? layer->GetTextureSlot(0) : nullptr;
        if (!set || layer->parameterHashcode == kAvatarSkinShader)
            continue;
        for (uint32_t s = 0; s < set->GetSlotCount(); ++s) {
            const uint64_t hashcode = set->slots[s].hashcode;
            if (!hashcode || hashcode == cubeMap)
                continue;
            if (textureRefCount >= kMaxReferences) {
                LOG_WARN("Too many texture references for a clothe\n");
                return;
            }
            int32_t slot = from != common ? AcquireTexture(hashcode, from) : -1;
            if (slot < 0)
                slot = AcquireTexture(hashcode, common);
            if (slot >= 0)
                textureRefs[textureRefCount++] = slot;
        }
    }
}

// The bank may hold a material file named after the mesh plus _MAT, with one material per colour:
// for colour 2, its material 2 is copied over the clothe's own. A colour past the count changes
// nothing. Skin materials and those named UNCHANGEABLE keep their look.
void AvatarClothe::ApplyColourVariant(const AvatarDBEntry* part, AvatarBnk* from)
{
    variantCount = 0;
    const char* mesh = part ? part->GetMeshName() : nullptr;
    if (!mesh || !from)
        return;
    Render2DM* variants = from->FindMaterialFile(ComputeNameKey((std::string(mesh) + "_MAT").c_str()));
    if (!variants)
        return;
    variantCount = int32_t(variants->GetMaterialCount());
    Material* source = colour < variantCount ? variants->GetMaterial(uint32_t(colour)) : nullptr;
    if (!source)
        return;
    const uint64_t unchangeable = ComputeNameKey("UNCHANGEABLE");
    ForEachMaterial([&](Material* m, uint64_t key) {
        MaterialLayer* layer = m->GetLayer(0);
        if (layer && layer->parameterHashcode != kAvatarSkinShader && key != unchangeable)
            CopyMaterialParameters(m, source);
    });
}

bool AvatarClothe::LoadFromBank(const AvatarDBEntry* part, AvatarBnk* from)
{
    if (!part || !LoadImages(part, from))
        return false;
    // The variant has to come before AcquireTextures, because it replaces the texture hashcodes
    // that are looked up there.
    ApplyColourVariant(part, from);
    const char* mesh = part->GetMeshName();
    // The mesh name NO_MESH marks a clothe that needs no geometry. Any other must find its
    // geometry in its own bank or the common one, or the whole load is undone.
    if (!mesh || std::strcmp(mesh, "NO_MESH") != 0) {
        AvatarBnk* common = GetAvatarRenderHooks().commonClothes;
        int32_t slot = from != common ? AcquireGeometry(part->GetNameKey(), from) : -1;
        if (slot < 0)
            slot = AcquireGeometry(part->GetNameKey(), common);
        if (slot < 0) {
            FreeResources();
            return false;
        }
        if (geometryRefCount < kMaxReferences)
            geometryRefs[geometryRefCount++] = slot;
    }
    if (materialFile.IsBound())
        AcquireTextures(from);
    return true;
}

// Gives back one slot reference per recorded reference, so the slots are free before the arena
// cursors are rewound over their copies. The base then drops the images.
void AvatarClothe::FreeResources()
{
    for (int32_t r = textureRefCount - 1; r >= 0; --r)
        AvcReleaseSlot(textures[textureRefs[r]]);
    textureRefCount = 0;
    for (int32_t r = geometryRefCount - 1; r >= 0; --r)
        AvcReleaseSlot(geometries[geometryRefs[r]]);
    geometryRefCount = 0;
    textureArena.cursor = textureArena.start;
    geometryArena.cursor = geometryArena.start;
    variantCount = 0;
    RenderAvatarBase::FreeResources();
}

void AvatarClothe::LinkFiles()
{
    RenderAvatarBase::LinkFiles();
    if (sceneFile.IsBound())
        for (int32_t r = 0; r < geometryRefCount; ++r)
            if (Render3DG* g = GetGeometry(r))
                sceneFile.LinkGeometry(g);
}

void AvatarClothe::LinkTextures()
{
    for (int32_t r = 0; r < textureRefCount; ++r)
        if (Render2DB* bitmap = GetTexture(r); bitmap && bitmap->GetBitmapSection())
            materialFile.LinkBitmap(bitmap);
}

// A new part or colour replaces the waiting request. A clothe already loaded or shown keeps its
// content state, so it stays until Process can swap it. After an immediate load the returned state
// is kEmpty, because finishing resets it; contentState tells the outcome.
int32_t AvatarClothe::Request(const AvatarDBEntry* part, int32_t wantedColour, bool deferredLoad, bool lateLoad)
{
    if (part != GetRecord() || wantedColour != colour) {
        pendingRecord = part;
        colour = wantedColour;
        deferred = deferredLoad;
        late = lateLoad;
        requestState = kRequested;
        if (contentState == kEmpty || contentState == kLoading)
            contentState = kRequested;
    }
    if (!deferredLoad)
        Process();
    return requestState;
}

// The clothe holds one reference on its bank and only gives that back here; the bank itself is not
// unloaded.
void AvatarClothe::DropBank()
{
    if (bank && bank->refCount > 0)
        --bank->refCount;
    bank = nullptr;
}

void AvatarClothe::Release()
{
    if (hierarchy || contentState == kShown)
        Hide();
    FreeResources();
    DropBank();
    record = nullptr;
    pendingRecord = nullptr;
    loadingRecord = nullptr;
    contentState = kEmpty;
    requestState = kEmpty;
}

// Moves the request towards having its bank: kRequested, kLoading, kLoaded. It returns false only
// when the bank cannot be had, on which Process releases everything; true may also mean that it is
// still waiting.
bool AvatarClothe::StepBank()
{
    switch (requestState) {
    case kEmpty:
        DropBank();
        return true;
    case kRequested: {
        // A new request waits while the earlier bank is still loading. The pending record can
        // still be replaced meanwhile, so only the last wish is followed up.
        if (bank && !bank->contentReady)
            return true;
        DropBank();
        if (pendingRecord) {
            loadingRecord = pendingRecord;
            pendingRecord = nullptr;
        }
        const AvatarDBEntry* part = loadingRecord;
        if (!part) {
            requestState = kEmpty;
            return true;
        }
        // An empty clothe or one from the common bank needs no bank of its own, so its request
        // counts as loaded at once.
        if (IsEmptyClotheMesh(part->GetBankName()) || part->IsInCommonBank()) {
            requestState = kLoaded;
            return true;
        }
        std::string path;
        AvatarBnkCache* cache = GetAvatarRenderHooks().cache;
        // Only whether a path can be built matters here, as the cache is given the folder and the
        // bank name instead.
        if (!cache || !BuildClotheBankPath(*part, path)) {
            requestState = kEmpty;
            return false;
        }
        const std::string folder =
            GetFileServiceSettings().ResourceRoot() + "Avatar/" + part->GetFolder() + "/" + part->GetSubFolder() + "/";
        AvatarBnk* found = nullptr;
        switch (cache->Acquire(folder.c_str(), part->GetBankName(), deferred, late, found)) {
        case AvatarBnkCache::kFound:
            bank = found;
            ++bank->refCount;
            requestState = kLoading;
            break;
        // With no free cache slot the state stays kRequested and loadingRecord keeps the part, so
        // the next call tries again.
        case AvatarBnkCache::kNoSlot:
            break;
        default:
            requestState = kEmpty;
            return false;
        }
        // A bank just acquired goes on to the loading check in the same call, so one that is
        // already in memory needs no second step.
        if (requestState != kLoading)
            return true;
        [[fallthrough]];
    }
    case kLoading:
        if (bank && bank->contentReady)
            requestState = kLoaded;
        return true;
    default:
        return true;
    }
}

// Advances the clothe by one step. With its bank ready, a first request runs through in one call:
// the request becomes kShown to mark it as taken over, the content kLoading, and LoadPending
// finishes it as kLoaded or kEmpty.
void AvatarClothe::Process()
{
    if (!StepBank()) {
        Release();
        return;
    }
    // The old clothe is hidden only once the new one's bank is ready, so the avatar does not lose
    // it while waiting.
    if (contentState == kShown && requestState == kLoaded) {
        Hide();
        FreeResources();
        contentState = kRequested;
    }
    if (contentState == kRequested && requestState == kLoaded) {
        requestState = kShown;
        contentState = kLoading;
    }
    if (contentState == kLoading)
        LoadPending();
    // Content that was loaded but not yet shown is replaced in two calls: this one frees it and
    // sets kRequested, the next loads the new part.
    if (contentState == kLoaded && requestState == kLoaded)
        DiscardLoaded();
}

void AvatarClothe::DiscardLoaded()
{
    FreeResources();
    record = nullptr;
    contentState = kRequested;
}

// Turns the requested part into content. An empty clothe counts as loaded without resources, and a
// common part needs the common bank to be loaded. On failure the record is null and the content
// kEmpty.
void AvatarClothe::LoadPending()
{
    const AvatarDBEntry* part = pendingRecord ? pendingRecord : loadingRecord;
    if (part && IsEmptyClotheMesh(part->GetBankName())) {
        record = part;
        contentState = kLoaded;
    } else {
        AvatarBnk* common = GetAvatarRenderHooks().commonClothes;
        AvatarBnk* from = part && part->IsInCommonBank() ? (AvcIsLoaded(common) ? common : nullptr) : bank;
        if (part && from && LoadFromBank(part, from)) {
            record = part;
            contentState = kLoaded;
        } else {
            record = nullptr;
            contentState = kEmpty;
        }
    }
    FinishRequest();
}

// Ends the request whether or not it succeeded. The bank reference can go because the load has
// already taken what it needs from the clothe's own bank.
void AvatarClothe::FinishRequest()
{
    DropBank();
    pendingRecord = nullptr;
    loadingRecord = nullptr;
    requestState = kEmpty;
}
