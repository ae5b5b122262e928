/*
 * Loads the shared pedestrian bank and hands out displays and animators from two fixed pools. The
 * bank sorts its entries into scenes, geometries, materials and skeletons per group, and registers
 * the geometries and scenes with the service's collection. A caller acquires a display, spawns it
 * from a description that picks a model and clothing colours, then binds an animator to the same
 * group and links the two so the instance draws with the animated palette. Displays and animators
 * keep pointers into the bank's content, so the bank has to stay loaded while they are in use.
 */
#include "world/gs_pedestrians.h"

#include "core/lcg_random.h"
#include "core/name_hash.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_boot_datas.h"
#include "filesystem/gs_file.h"
#include "render/animation/anim_skeleton.h"
#include "render/file_collection_3d.h"
#include "render/identity_bone_palette.h"
#include "render/material.h"
#include "render/mng_reflection.h"
#include "render/mng_shadow.h"
#include "render/render_file.h"
#include "render/render_instance.h"
#include "render/render_scene.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/render_3dd.h"
#include "render/render_3dg.h"
#include "world/world_scenario_hooks.h"

#include <cstring>
#include <string>

GSPedestrians* gpPedestrians = nullptr;

namespace {

constexpr uint32_t kSkeletonOffset = 32;
// The layer parameter of a clothing colour that a variant passes on to the shared material.
constexpr uint32_t kPedestrianColourParameter = 212;

// The clothing slot of a material: ACC, BOD, TOP, BOT, SHADOW as 0 to 4; -1 for others.
int32_t PedestrianSlotOf(uint64_t hashcode)
{
    // The order of the keys is the slot number, which also indexes the description's slots and the
    // variant files, so it can't be changed alone. The hashes are computed once, on the first
    // call.
    static const uint64_t keys[AvatarCommonBnk::kSlots] = {ComputeNameKey("ACC"), ComputeNameKey("BOD"),
                                                           ComputeNameKey("TOP"), ComputeNameKey("BOT"),
                                                           ComputeNameKey("SHADOW")};
    for (uint32_t i = 0; i < AvatarCommonBnk::kSlots; ++i)
        if (keys[i] == hashcode)
            return int32_t(i);
    return -1;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The bank

AvatarCommonBnk::AvatarCommonBnk()
    : scenes(new Render3DD[kGroups * kModels]), geometries(new Render3DG[kGroups * kModels]),
      materials(new Render2DM[kGroups * kModels]), bitmaps(new Render2DB[kBitmaps]),
      sharedMaterials(std::make_unique<Render2DM>()), slotVariants(new Render2DM[kSlots])
{
}

AvatarCommonBnk::~AvatarCommonBnk()
{
    Release();
}

// Models sit in one flat array, group by group, so model i of group 1 is at kModels + i. Out of
// range gives null, but an index in range that was not filled still gives a pointer to an unbound
// scene, which is why Dress also tests IsBound.
Render3DD* AvatarCommonBnk::GetScene(uint32_t group, uint32_t index) const
{
    return group < kGroups && index < kModels ? &scenes[group * kModels + index] : nullptr;
}

Render2DM* AvatarCommonBnk::GetMaterialFile(uint32_t group, uint32_t index) const
{
    return group < kGroups && index < kModels ? &materials[group * kModels + index] : nullptr;
}

// Sorts the entries by subtype and does the linking only once all of them are read, so the bank
// may hold them in any order across kinds. Within a kind the order counts: Dress uses one index
// for both the scene and the model's material file.
void AvatarCommonBnk::loadContent()
{
    BankEntry entry;
    const uint32_t count = view_.GetEntryCount();
    for (uint32_t i = 0; i < count; ++i) {
        if (view_.GetEntry(int32_t(i), entry) != BankData::kOk || !entry.data || entry.usableSize == 0)
            continue;
        const int32_t subtype = entry.subtype;
        if (subtype < 0 || subtype > 10)
            continue;
        // Subtypes 0 to 3 belong to group 0 and 4 to 7 to group 1, with the remainder giving the
        // kind. Subtype 6, for example, gives group 6 / 4 = 1 and kind 6 % 4 = 2, a material file.
        if (subtype <= 7) {
            const uint32_t g = uint32_t(subtype) / 4;
            switch (subtype % 4) {
            case 0:
                // The count moves on only when the load succeeds, so a failed entry leaves no gap
                // and the next one of its kind takes the same place. Entries beyond kModels are
                // ignored.
                if (sceneCount[g] < kModels && scenes[g * kModels + sceneCount[g]].Load(entry.data, entry.usableSize))
                    ++sceneCount[g];
                break;
            case 1:
                if (geometryCount[g] < kModels &&
                    geometries[g * kModels + geometryCount[g]].Load(entry.data, entry.usableSize))
                    ++geometryCount[g];
                break;
            case 2:
                if (materialCount[g] < kModels &&
                    materials[g * kModels + materialCount[g]].Load(entry.data, entry.usableSize))
                    ++materialCount[g];
                break;
            default:
                // The skeleton follows a 32-byte head; it is taken only when its tables fit the
                // entry's bytes.
                if (!skeletons[g] && entry.usableSize > kSkeletonOffset)
                    skeletons[g] = AnimSkeleton::Check(entry.data + kSkeletonOffset, entry.usableSize - kSkeletonOffset);
                break;
            }
        } else if (subtype == 8) {
            if (bitmapCount < kBitmaps && bitmaps[bitmapCount].Load(entry.data, entry.usableSize))
                ++bitmapCount;
        } else if (subtype == 9) {
            // The first shared material file that binds is kept; later entries of this subtype are
            // ignored.
            if (!sharedMaterials->IsBound())
                sharedMaterials->Load(entry.data, entry.usableSize);
        } else if (slotVariantCount < kSlots && slotVariants[slotVariantCount].Load(entry.data, entry.usableSize)) {
            ++slotVariantCount;
        }
    }
    // Only the shared material file gets the bitmaps. The scenes are linked to it below, while the
    // model and variant files just supply parameter data to Dress.
    if (sharedMaterials->IsBound())
        for (uint32_t i = 0; i < bitmapCount; ++i)
            sharedMaterials->LinkBitmap(&bitmaps[i]);
    if (collection)
        for (uint32_t g = 0; g < kGroups; ++g) {
            for (uint32_t i = 0; i < geometryCount[g]; ++i)
                collection->AddGeometryFile(&geometries[g * kModels + i]);
            for (uint32_t i = 0; i < sceneCount[g]; ++i) {
                Render3DD& scene = scenes[g * kModels + i];
                collection->AddSceneFile(&scene);
                if (sharedMaterials->IsBound())
                    scene.LinkMaterials(sharedMaterials.get());
            }
        }
    // Set even when entries were skipped or failed, so it doesn't promise a complete set; Dress
    // checks each part it needs.
    contentLoaded = true;
}

// Undoes loadContent. Each scene and geometry leaves the collection before it is unloaded, so the
// collection keeps no pointer to an emptied file, and the bank itself is unloaded last. The counts
// go back to zero, so a second call finds nothing to remove and doesn't touch the collection.
void AvatarCommonBnk::Release()
{
    for (uint32_t g = 0; g < kGroups; ++g) {
        for (uint32_t i = 0; i < sceneCount[g]; ++i) {
            if (collection)
                collection->RemoveSceneFile(&scenes[g * kModels + i]);
            scenes[g * kModels + i].Unload();
        }
        for (uint32_t i = 0; i < geometryCount[g]; ++i) {
            if (collection)
                collection->RemoveGeometryFile(&geometries[g * kModels + i]);
            geometries[g * kModels + i].Unload();
        }
        for (uint32_t i = 0; i < materialCount[g]; ++i)
            materials[g * kModels + i].Unload();
        sceneCount[g] = geometryCount[g] = materialCount[g] = 0;
        skeletons[g] = nullptr;
    }
    sharedMaterials->Unload();
    for (uint32_t i = 0; i < bitmapCount; ++i)
        bitmaps[i].Unload();
    for (uint32_t i = 0; i < slotVariantCount; ++i)
        slotVariants[i].Unload();
    bitmapCount = slotVariantCount = 0;
    contentLoaded = false;
    Unload();
}

// ---------------------------------------------------------------------------------------------
// The service

GSPedestrians::GSPedestrians() : collection(std::make_unique<FileCollection3D>())
{
    gpPedestrians = this;
}

GSPedestrians::~GSPedestrians()
{
    // Done here while the collection still exists, as the bank takes its files out of it. The
    // bank's own destructor calls Release again, but by then the counts are zero.
    bank.Release();
    // A service constructed later may have taken over the pointer, in which case it is left alone.
    if (gpPedestrians == this)
        gpPedestrians = nullptr;
}

// Pools that already exist are kept, so loading the bank again doesn't invalidate displays and
// animators already handed out.
void GSPedestrians::CreatePools()
{
    if (!displays)
        displays.reset(new PedestrianDisplay[kPoolSize]);
    if (!animators)
        animators.reset(new PedestrianAnimator[kPoolSize]);
}

void GSPedestrians::LoadBank(BankFileSource* files, BankBootSource* boot, bool searchInBootFirst)
{
    // The collection must be set before the load, because loadContent registers files only when it
    // has one.
    bank.SetCollection(collection.get());
    const std::string path = GetFileServiceSettings().ResourceRoot() + "CHARACTERS/PEDESTRIANS.bnk";
    // The result is not examined: the pools are created either way, and without content
    // SpawnDisplay leaves its display with no instance.
    bank.LoadWithBootDatas(files, boot, path.c_str(), searchInBootFirst);
    CreatePools();
}

bool GSPedestrians::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    LoadBank(gpFile, gpBootDatas, GetFileServiceSettings().searchInBootFirst);
    return true;
}

void GSPedestrians::Release()
{
    bank.Release();
    displays.reset();
    animators.reset();
}

// Takes the lowest free display, or returns null when the pools don't exist or all displays are in
// use. The display stays taken until ReleaseDisplay.
PedestrianDisplay* GSPedestrians::AcquireDisplay(int32_t ownerId)
{
    if (!displays)
        return nullptr;
    for (uint32_t i = 0; i < kPoolSize; ++i)
        if (!displays[i].inUse) {
            displays[i].inUse = true;
            displays[i].ownerId = ownerId;
            return &displays[i];
        }
    return nullptr;
}

PedestrianAnimator* GSPedestrians::AcquireAnimator(int32_t ownerId)
{
    // An animator is free when its use count is zero or less; taking it raises the count to one,
    // which ReleaseAnimator lowers again.
    if (!animators)
        return nullptr;
    for (uint32_t i = 0; i < kPoolSize; ++i)
        if (animators[i].useCount <= 0) {
            ++animators[i].useCount;
            animators[i].ownerId = ownerId;
            return &animators[i];
        }
    return nullptr;
}

uint32_t GSPedestrians::CountDisplaysInUse() const
{
    uint32_t n = 0;
    for (uint32_t i = 0; displays && i < kPoolSize; ++i)
        n += displays[i].inUse ? 1 : 0;
    return n;
}

void GSPedestrians::DropInstance(PedestrianDisplay& display)
{
    if (display.instance) {
        // The instance holds a pointer to the display's own setup node, so the node is detached
        // before the instance is freed.
        display.instance->RemoveSetupNode(&display.setup);
        collection->FreeInstance(display.instance);
        display.instance = nullptr;
    }
    display.scene = nullptr;
    display.skeleton = nullptr;
    // Dress appends to the override list, so it must start empty for the next description.
    display.overrideCount = 0;
    display.setup.count = 0;
}

void GSPedestrians::ReleaseDisplay(PedestrianDisplay* display)
{
    if (!display || !display->inUse)
        return;
    DropInstance(*display);
    display->inUse = false;
    display->ownerId = -1;
}

// Replaces whatever the display showed before. The description is stored first and stays even if
// the bank is not loaded or dressing fails; the display then simply has no instance, which
// LinkAnimator and DrawDisplay accept.
void GSPedestrians::SpawnDisplay(PedestrianDisplay* display, const PedestrianDescription& description)
{
    if (!display)
        return;
    DropInstance(*display);
    display->description = description;
    if (!bank.IsContentLoaded() || !Dress(*display))
        return;
    // Only the first instance of the scene file is used, and its section must carry the instance
    // tag before its body is read as one.
    RenderSection* descriptor = display->scene->GetInstance(0);
    if (!descriptor || descriptor->tag != kRenderTagInstance)
        return;
    RenderInstance* instance =
        collection->InstantiateInstance(descriptor->Body(), display->scene->GetInstanceHashcode(descriptor));
    if (!instance)
        return;
    instance->flags |= 0x30;
    instance->AddSetupNode(&display->setup);
    // Identity bones leave the mesh in its bind pose until LinkAnimator supplies an animated
    // palette.
    instance->bonePalette = IdentityBonePalette();
    instance->numPaletteBones = kIdentityPaletteBones;
    display->instance = instance;
}

// Chooses the model, then builds the list of colour overrides for it. All models share one
// material file, so a colour is not written into the material but kept per display, which lets two
// pedestrians with the same shared material differ. Returns false when the group is not 0 or 1 or
// any needed part is missing.
bool GSPedestrians::Dress(PedestrianDisplay& display)
{
    const PedestrianDescription& d = display.description;
    if (d.group < 0 || d.group > 1)
        return false;
    const uint32_t g = uint32_t(d.group);
    Render2DM* modelMaterials = nullptr;
    const uint32_t scenes = bank.GetSceneCount(g);
    if (scenes > 0) {
        // Any mode other than the two below takes model 0.
        int32_t n = 0;
        if (d.modelMode == PedestrianDescription::kModelByIndex) {
            n = d.modelIndex;
        } else if (d.modelMode == PedestrianDescription::kModelByValue) {
            // Picks at random among the models whose value matches, by counting them and then
            // walking to the k-th. With values 3, 7, 7 and a match value of 7 there are two
            // matches; k = 2 passes over index 1 and stops at index 2. No match leaves n at -1, so
            // no scene is set and dressing fails.
            int32_t matches = 0;
            for (uint32_t i = 0; i < scenes; ++i)
                matches += bank.GetModelValue(g, i) == d.matchValue ? 1 : 0;
            n = -1;
            if (matches > 0) {
                // Without a random state from the hooks, each draw starts from this same seed, so
                // the same number of matches gives the same pick.
                uint32_t fallback = 12345;
                uint32_t* shared = gWorldScenarioHooks.randomState ? gWorldScenarioHooks.randomState() : nullptr;
                uint32_t& state = shared ? *shared : fallback;
                int32_t k = LcgRandomInt(state, 1, matches);
                for (uint32_t i = 0; i < scenes; ++i)
                    if (bank.GetModelValue(g, i) == d.matchValue && --k == 0) {
                        n = int32_t(i);
                        break;
                    }
            }
        }
        if (n >= 0 && uint32_t(n) < scenes)
            display.scene = bank.GetScene(g, uint32_t(n));
        if (n >= 0 && uint32_t(n) < bank.GetMaterialFileCount(g))
            modelMaterials = bank.GetMaterialFile(g, uint32_t(n));
    }
    display.skeleton = bank.GetSkeleton(g);
    Render2DM& shared = bank.GetSharedMaterials();
    if (!display.scene || !display.scene->IsBound() || !modelMaterials || !modelMaterials->IsBound() ||
        !shared.IsBound() || !display.skeleton)
        return false;

    const uint32_t count = modelMaterials->GetMaterialCount();
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t hashcode = modelMaterials->GetMaterialHashcode(i);
        if (hashcode == 0)
            continue;
        const int32_t slot = PedestrianSlotOf(hashcode);
        if (slot < 0)
            continue;
        // The override is aimed at the shared material of the same name, since that is what the
        // scene draws with; the model's own material only provides the colour.
        RenderSection* targetSection = shared.FindMaterialSection(hashcode);
        Material* target = targetSection ? reinterpret_cast<Material*>(targetSection->Body()) : nullptr;
        Material* source = modelMaterials->GetMaterial(i);
        Material* chosen = source;
        const Render2DM* variants = bank.GetSlotVariants(uint32_t(slot));
        const uint32_t f = variants && variants->IsBound() ? variants->GetMaterialCount() : 0;
        if (f > 0) {
            const PedestrianDescription::Slot& pick = d.slots[slot];
            // A variant index outside the file finds no material: the model's own is used.
            int32_t index = -1;
            // Mode 2 wraps the variant number: 7 with 5 variants gives 2. A negative number keeps
            // its sign in the remainder, fails the range test below and so falls back to the
            // model's own material. Mode 1 doesn't wrap, so 7 of 5 falls back as well.
            if (pick.mode == 2)
                index = pick.variant % int32_t(f);
            else if (pick.mode == 1)
                index = pick.variant;
            Material* variant = index >= 0 && uint32_t(index) < f ? variants->GetMaterial(uint32_t(index)) : nullptr;
            chosen = variant ? variant : source;
        }
        MaterialLayer* layer = chosen ? chosen->GetLayer(0) : nullptr;
        if (!target || !layer || layer->kind != 2 || display.overrideCount >= AvatarCommonBnk::kSlots)
            continue;
        if (MaterialParameterEntry* entry = layer->FindParameterEntry(kPedestrianColourParameter)) {
            const uint8_t* data = layer->FindParameterData(kPedestrianColourParameter);
            if (!data)
                continue;
            ShaderParameter& o = display.overrides[display.overrideCount++];
            o.ownerKey = nullptr;
            o.material = target;
            o.parameterIndex = kPedestrianColourParameter;
            // Points at the chosen material's bytes in the bank without copying them, so the
            // override is valid only while the bank's content is loaded.
            o.data = reinterpret_cast<const float*>(data);
            o.numVectors = 1;
            o.pixelStage = entry->stage;
        }
    }
    // The setup node points into the display itself, so a display must not be moved while it has
    // an instance; the pool array keeps its address fixed.
    display.setup.parameters = display.overrides;
    display.setup.count = display.overrideCount;
    return true;
}

// Succeeds at once if the animator is already bound to this group, in which case the default clip
// is ignored. An animator bound to another group is refused and has to be released fully first.
bool GSPedestrians::BindAnimator(PedestrianAnimator* animator, int32_t group, const AnimClip* const* defaultClip)
{
    if (!animator)
        return false;
    if (animator->boundGroup >= 0 && animator->boundGroup == group)
        return true;
    if (animator->boundSkeleton)
        return false;
    const AnimSkeleton* skeleton = group >= 0 ? bank.GetSkeleton(uint32_t(group)) : nullptr;
    if (!skeleton || skeleton->BoneCount() == 0)
        return false;
    // The player is given the address of this field, not the skeleton itself, so the field is
    // filled before Bind.
    animator->sourceSkeleton = skeleton;
    animator->player.Bind(&animator->sourceSkeleton, defaultClip);
    animator->active = true;
    animator->boundGroup = group;
    animator->boundSkeleton = skeleton;
    return true;
}

// Call it again after each pose change, because the instance draws with a copy. A null animator,
// or one with no active pose, removes the palette from the instance; it does not bring back the
// identity palette set by SpawnDisplay.
void GSPedestrians::LinkAnimator(PedestrianAnimator* animator, PedestrianDisplay* display)
{
    if (!display || !display->instance)
        return;
    RenderInstance* instance = display->instance;
    if (!animator) {
        instance->bonePalette = nullptr;
        instance->numPaletteBones = 0;
        return;
    }
    // A palette only fits the skeleton it was made for, so on a mismatch the instance keeps the
    // palette it has.
    if (!display->skeleton || display->skeleton != animator->boundSkeleton)
        return;
    const int32_t bones = animator->player.BoneCount();
    if (!animator->active || bones <= 0) {
        instance->bonePalette = nullptr;
        instance->numPaletteBones = 0;
        return;
    }
    // The pose is copied into the animator's own palette, which the instance draws with.
    animator->palette.resize(size_t(bones));
    const AnimMatrix* skin = animator->player.SkinMatrices();
    for (int32_t i = 0; i < bones; ++i)
        std::memcpy(animator->palette[size_t(i)].Data(), skin[i].m, sizeof(skin[i].m));
    // Set on every call, since the resize above may have moved the palette's storage.
    instance->bonePalette = animator->palette.data();
    instance->numPaletteBones = uint32_t(bones);
}

void GSPedestrians::ReleaseAnimator(PedestrianAnimator* animator)
{
    if (!animator || animator->useCount <= 0)
        return;
    // Other users still hold the animator, so its binding stays until the last one lets go.
    if (--animator->useCount > 0)
        return;
    // The player is unbound before the skeleton field it was bound through is cleared. Resetting
    // the bound skeleton and group below is what lets BindAnimator accept a different group next
    // time.
    animator->player.Unbind();
    animator->sourceSkeleton = nullptr;
    animator->boundSkeleton = nullptr;
    animator->active = false;
    animator->state = 2;
    animator->ownerId = -1;
    animator->boundGroup = -1;
}

// The three destinations are independent: with a null scene the display can still cast a shadow
// and appear in the reflection.
void GSPedestrians::DrawDisplay(RenderScene* scene, PedestrianDisplay* display)
{
    if (!display || !display->instance)
        return;
    if (scene)
        scene->AddInstance(display->instance);
    if (display->castShadow && gpMngShadow)
        gpMngShadow->AddDynamicCaster(display->instance, 1.0f);
    if (display->reflected && gpMngReflection && gpMngReflection->GetScene())
        gpMngReflection->GetScene()->AddInstance(display->instance);
}

// Searches group 0 first and stores the value for the first model whose scene holds the instance.
// Later models with the same instance are not touched, and when none is found nothing is stored.
bool GSPedestrians::FindModel(uint64_t hashcode, int32_t value)
{
    for (uint32_t g = 0; g < AvatarCommonBnk::kGroups; ++g)
        for (uint32_t i = 0; i < bank.GetSceneCount(g); ++i)
            if (bank.GetScene(g, i)->FindInstance(hashcode)) {
                modelValues[g][i] = value;
                return true;
            }
    return false;
}
