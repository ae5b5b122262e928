/*
 * Loads, shows and draws avatars from a fixed set of entries, each made of nine clothes, a body,
 * an impostor and a belt that share one file collection and one light. Requests are noted per
 * clothe set and worked off by AvatarPool::Update in four passes over the entries. Once the parts
 * of an entry have loaded they are shown together, take their skin, environment and eye values,
 * and the body materials under the clothes are hidden. Drawing is a separate step that adds the
 * shown hierarchies to a scene.
 */
#include "core/logger.h"
#include "core/matrix44.h"
#include "core/name_hash.h"
#include "game/avatar/avatar_bnk.h"
#include "game/avatar/avatar_clothes.h"
#include "game/avatar/avatar_configuration.h"
#include "game/avatar/avatar_parts.h"
#include "game/vehicle/vehicle_appearance.h"
#include "render/animation/anim_skeleton.h"
#include "render/file_collection_3d.h"
#include "render/hierarchy_node.h"
#include "render/material.h"
#include "render/mng_env_map.h"
#include "render/mng_shadow.h"
#include "render/render_context.h"
#include "render/render_instance.h"
#include "render/render_scene.h"
#include "world/gs_mng_resources.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kPoolHair = 0;
constexpr int32_t kPoolTop = 3;
constexpr int32_t kPoolBottom = 4;
constexpr int32_t kPoolHands = 5;
constexpr int32_t kPoolShoes = 6;
constexpr int32_t kPoolHelmet = 8;
// Lengths of a clothe record: long, short, no length; anything else is not given.
constexpr int32_t kPoolLong = 0;
constexpr int32_t kPoolShort = 1;
constexpr int32_t kPoolNoLength = 2;
// Bits 0, 1, 2, 7 and 8, so 0x187: the common bank slots without the hands (bit 5), which each
// clothe set keeps for itself.
constexpr uint32_t kPoolSharedSlots = 1u << 0 | 1u << 1 | 1u << 2 | 1u << 7 | 1u << 8;
// The shader of the materials that reflect the live environment map.
constexpr uint64_t kAvatarLiveEnvironmentShader = 0xD5013ED0DB79DACBull;

bool PoolIsLoaded(const AvatarBnk* bank)
{
    return bank && bank->state == AvatarBnk::kStateLoaded;
}

// Bone count of a skeleton description (32-byte header, then the checked skeleton); 0 when
// the description does not hold one.
uint32_t PoolBoneCount(AvatarBnk* bank, const char* name)
{
    uint32_t size = 0;
    const uint8_t* data = bank ? bank->FindSkeleton(name, &size) : nullptr;
    // A size of 32 or less holds no skeleton after the header, and a smaller one would make the
    // unsigned size - 32 wrap to a huge length.
    if (!data || size <= 32)
        return 0;
    const AnimSkeleton* skeleton = AnimSkeleton::Check(data + 32, size - 32);
    return skeleton ? skeleton->BoneCount() : 0;
}

// The cast is unchecked, so it relies on clothe objects holding AvatarClothePart records, as
// RequestClothe gives them. A null record stays null.
const AvatarClothePart* PoolClothe(const AvatarClothe& c)
{
    return static_cast<const AvatarClothePart*>(c.record);
}

// Hidden objects and those without a hierarchy are passed over, so the draw methods can hand in an
// object without testing it first.
void PoolMarkAndAdd(RenderScene* scene, RenderAvatarBase& object)
{
    if (!object.IsVisible() || !object.hierarchy)
        return;
    object.hierarchy->flags |= PooledAvatarEntry::kDrawFlags;
    scene->AddHierarchy(object.hierarchy);
}

} // namespace

// Pass 0 carries on clothes whose request has already been picked up; passes 1 to 3 divide the
// clothes by their flags. A waiting clothe with deferred set and late clear is refused by passes
// 0, 1 and 2 and taken by 3. Passes 1 to 3 don't look at the state, so a clothe from pass 0 can be
// processed again in the same update.
bool AvatarSelectionTakes(int32_t selection, const AvatarClothe& clothe)
{
    switch (selection) {
    case 0:
        return clothe.requestState != RenderAvatarBase::kRequested;
    case 1:
        return !clothe.deferred;
    case 2:
        return clothe.deferred && clothe.late;
    case 3:
        return clothe.deferred && !clothe.late;
    default:
        return false;
    }
}

PooledAvatarEntry::PooledAvatarEntry() = default;

// The file collection is freed here and not in Shutdown, so an entry that is shut down and
// initialised again goes on using the same one.
PooledAvatarEntry::~PooledAvatarEntry()
{
    RemoveDeviceResetListener(this);
    std::free(matrixBuffer);
    delete fileCollection;
}

// Numbers 0 to 8 are the clothe slots themselves, which lets loops compare n with a slot constant
// such as kPoolHelmet. The loops over 0 to 11 use the result without a null test, so each of those
// numbers must keep yielding an object.
RenderAvatarBase* PooledAvatarEntry::Object(int32_t n)
{
    if (n >= 0 && n < kClothes)
        return &clothes[n];
    switch (n) {
    case 9:
        return &body;
    case 10:
        return &impostorObject;
    case 11:
        return &belt;
    default:
        return nullptr;
    }
}

void PooledAvatarEntry::Init(int32_t slot)
{
    inUse = false;
    lightNode.AddLight(&light);
    parameterNode.parameters = &parameterRecord;
    parameterNode.count = 1;
    if (!fileCollection)
        fileCollection = new FileCollection3D();
    impostorObject.Init(slot, fileCollection, &lightNode, &parameterNode);
    body.Init(slot, fileCollection, &lightNode, &parameterNode);
    // The body, the belt and most clothes point at the same impostor, the one object that stands
    // in for them at low detail.
    body.impostor = &impostorObject;
    belt.Init(slot, fileCollection, &lightNode, &parameterNode);
    belt.SetArenas(0, 0);
    belt.impostor = &impostorObject;
    for (int32_t i = 0; i < kClothes; ++i) {
        AvatarClothe& c = clothes[i];
        c.Init(slot, fileCollection, &lightNode, &parameterNode);
        if (i == kPoolTop || i == kPoolBottom)
            c.SetArenas(0x15800, 0x1EC00);
        else if (i == kPoolShoes)
            c.SetArenas(0x15800, 0x12400);
        else
            c.SetArenas(0, 0);
        // Hair and helmet are drawn on their own at low detail instead.
        c.impostor = i == kPoolHair || i == kPoolHelmet ? nullptr : &impostorObject;
    }
    skinSource = &body;
    AvatarBnk* bodies = GetAvatarRenderHooks().commonBodies;
    // The buffer can only be sized from the skeletons in the common bodies bank, so that bank has
    // to be loaded before Init; otherwise no buffer is made here.
    if (PoolIsLoaded(bodies)) {
        // The larger of the two skeletons counts, so the buffer fits whichever body the entry gets
        // later.
        const uint32_t bones = std::max(PoolBoneCount(bodies, "MAN_BODY"), PoolBoneCount(bodies, "WOMAN_BODY"));
        // 64 bytes per bone matrix plus a fixed 2084, rounded up to a multiple of 16 because
        // aligned_alloc wants a size divisible by the alignment. With 60 bones: 3840 + 2084 =
        // 5924, which becomes 5936.
        matrixBufferSize = (64 * size_t(bones) + 2084 + 15) & ~size_t(15);
        std::free(matrixBuffer);
        matrixBuffer = static_cast<uint8_t*>(std::aligned_alloc(16, matrixBufferSize));
        if (!matrixBuffer)
            matrixBufferSize = 0;
    }
    AddDeviceResetListener(this);
}

// Undoes Init. The listener goes first so that no device reset reaches a half-closed entry, and
// the impostor is shut down last because the other objects point at it.
void PooledAvatarEntry::Shutdown()
{
    RemoveDeviceResetListener(this);
    lightNode.RemoveLight(&light);
    std::free(matrixBuffer);
    matrixBuffer = nullptr;
    matrixBufferSize = 0;
    if (inUse) {
        ReleaseAll();
        inUse = false;
    }
    for (AvatarClothe& c : clothes)
        c.Shutdown();
    belt.Shutdown();
    body.Shutdown();
    impostorObject.Shutdown();
}

// Makes the objects visible again, for instance a bottom that a dress had hidden, and puts wornSet
// back to none, the value RequestClothe compares its set with before it loads a clothe.
void PooledAvatarEntry::Activate()
{
    for (int32_t n = 0; n < 12; ++n)
        Object(n)->SetVisible(true);
    wornSet = kWornNone;
    active = true;
}

void PooledAvatarEntry::ReleaseAll()
{
    belt.Release();
    // SetBody takes a description only when there is none, so one left behind here would stay with
    // the next body until that body is shown.
    skeletonDescription = nullptr;
    skeletonDescriptionSize = 0;
    body.Release();
    impostorObject.Release();
    for (AvatarClothe& c : clothes)
        c.Release();
}

// The entry is as far as its slowest part: with a loaded body and one clothe still loading, the
// result is kLoading. Empty parts don't count, so an entry with nothing in it reports kShown. The
// belt is left out, which keeps it from holding up the rest.
int32_t PooledAvatarEntry::GetLoadState() const
{
    int32_t lowest = RenderAvatarBase::kShown;
    const auto take = [&](int32_t state) {
        if (state != RenderAvatarBase::kEmpty)
            lowest = std::min(lowest, std::min(state, int32_t(RenderAvatarBase::kShown)));
    };
    take(impostorObject.requestState);
    take(body.requestState);
    for (const AvatarClothe& c : clothes)
        take(c.contentState);
    return lowest;
}

void PooledAvatarEntry::SetParameterPosition(float x, float z)
{
    parameterValue[0] = x;
    parameterValue[1] = 0.0f;
    parameterValue[2] = z;
    parameterValue[3] = 0.0f;
}

// Event 4 restarts the impostor's capture countdown, with the same value that the pool sets on a
// render configuration change.
bool PooledAvatarEntry::OnDeviceReset(int32_t event)
{
    if (event == 4)
        impostorObject.captureCountdown = 2;
    return true;
}

// Notes the choice first and loads second, so a clothe for the set that isn't worn is remembered
// although the result is false. Shoes (slot 6) asked for in set 1 change set 1 alone; a helmet
// (slot 8) is written to both sets.
bool PooledAvatarEntry::RequestClothe(const AvatarClothePart* part, int32_t colour, int32_t set, bool deferredLoad,
                                      bool lateLoad)
{
    if (!part)
        return false;
    const int32_t slot = part->slot;
    if (slot >= 0 && slot < kClothes && set >= 0 && set < 2) {
        for (int32_t s = 0; s < 2; ++s)
            if (s == set || (kPoolSharedSlots >> slot & 1u)) {
                clotheIds[s][slot] = part->id;
                clotheColours[s][slot] = uint8_t(colour);
            }
    }
    // Loading needs the worn set, a valid slot and a body of the part's gender. Without a body
    // record the request is noted and nothing is loaded, so the body has to be set first.
    if (set != wornSet || !body.record || body.record->gender != part->gender || slot < 0 || slot >= kClothes)
        return false;
    AvatarClothe& c = clothes[slot];
    // A new part or colour starts a request. For the same pair again, a request that isn't
    // deferred pushes the clothe on at once instead of waiting for its pass in Update.
    if (c.GetRecord() != part || c.colour != colour)
        c.Request(part, colour, deferredLoad, lateLoad);
    else if (!deferredLoad)
        c.Process();
    return true;
}

// Changes the noted ids and colours alone; no clothe is requested here, so what the avatar wears
// stays as it is until RequestClothe is called.
void PooledAvatarEntry::CopyConfigurationClothes(const AvatarConfiguration& configuration)
{
    for (int32_t s = 0; s < 2; ++s)
        for (int32_t k = 0; k < kClothes; ++k) {
            clotheIds[s][k] = configuration.clotheId[s][k];
            clotheColours[s][k] = configuration.color[s][k];
        }
    // The shared slots are worn in both sets: the bike set's value ends in both.
    for (int32_t k = 0; k < kClothes; ++k)
        if (kPoolSharedSlots >> k & 1u)
            for (int32_t s = 0; s < 2; ++s) {
                clotheIds[1 - s][k] = configuration.clotheId[s][k];
                clotheColours[1 - s][k] = configuration.color[s][k];
            }
}

void PooledAvatarEntry::TakeSkeletonDescription(const AvatarDBEntry* part)
{
    AvatarBnk* bodies = GetAvatarRenderHooks().commonBodies;
    // Cleared before the lookup, so a null part or a bank that isn't loaded leaves no description
    // instead of that of the previous body.
    skeletonDescription = nullptr;
    skeletonDescriptionSize = 0;
    if (part && PoolIsLoaded(bodies))
        skeletonDescription = bodies->FindSkeleton(part->GetMeshName(), &skeletonDescriptionSize);
}

// While another body is on show its skeleton description is kept, because the new body isn't
// visible yet; ShowLoadedParts switches the description when it shows the new one.
bool PooledAvatarEntry::SetBody(const AvatarDBEntry* part)
{
    if (!skeletonDescription)
        TakeSkeletonDescription(part);
    body.RequestNow(part);
    return true;
}

// Clothes and belt take their turn by selection, but the body and the impostor ignore it and are
// moved on in each of the four passes.
void PooledAvatarEntry::ProcessSelection(int32_t selection)
{
    for (AvatarClothe& c : clothes)
        if (AvatarSelectionTakes(selection, c))
            c.Process();
    for (RenderAvatarBase* object : {static_cast<RenderAvatarBase*>(&body), static_cast<RenderAvatarBase*>(&impostorObject)}) {
        // Two separate tests, so a fresh request becomes loading and is processed within the same
        // pass.
        if (object->requestState == RenderAvatarBase::kRequested)
            object->requestState = RenderAvatarBase::kLoading;
        if (object->requestState == RenderAvatarBase::kLoading)
            object->ProcessPendingRequest();
    }
    if (AvatarSelectionTakes(selection, belt))
        belt.Process();
}

// Shows the new parts together or not at all, so the avatar never appears half changed. A state
// below kLoaded means a part is still on its way, and kShown means there is nothing new; both
// return false.
bool PooledAvatarEntry::ShowLoadedParts()
{
    if (GetLoadState() != RenderAvatarBase::kLoaded)
        return false;
    bool changed = false;
    if (impostorObject.requestState == RenderAvatarBase::kLoaded) {
        impostorObject.Show();
        impostorObject.requestState = RenderAvatarBase::kShown;
        changed = true;
    }
    if (body.requestState == RenderAvatarBase::kLoaded) {
        // The record is put back after Show, whatever Show does to the field: the skeleton lookup
        // below and the gender test in RequestClothe both read it.
        const AvatarDBEntry* shown = body.record;
        body.Show();
        body.record = shown;
        body.requestState = RenderAvatarBase::kShown;
        if (body.record)
            TakeSkeletonDescription(body.record);
        changed = true;
    }
    for (AvatarClothe& c : clothes) {
        if (c.contentState != RenderAvatarBase::kLoaded)
            continue;
        // Loaded content is dropped instead of shown when requestState is kLoaded too;
        // contentState is then left to DiscardLoaded. UpdateBelt follows the same rule.
        if (c.requestState == RenderAvatarBase::kLoaded) {
            c.DiscardLoaded();
        } else {
            c.Show();
            c.contentState = RenderAvatarBase::kShown;
        }
        changed = true;
    }
    // Newly shown parts bring materials that haven't had this entry's skin, cube map and eye
    // values, so these are applied again after each change.
    if (changed) {
        ApplySkin();
        ApplyEnvironmentMap();
        ApplyEyes();
    }
    return changed;
}

// The belt is shown as soon as it has loaded, apart from the other parts, since GetLoadState
// doesn't wait for it.
void PooledAvatarEntry::UpdateBelt()
{
    if (belt.contentState != RenderAvatarBase::kLoaded)
        return;
    if (belt.requestState == RenderAvatarBase::kLoaded) {
        belt.DiscardLoaded();
    } else {
        belt.Show();
        belt.contentState = RenderAvatarBase::kShown;
    }
}

// Hides the body materials that lie under clothes and shows the rest. It reads the records of the
// clothes, so it runs after ShowLoadedParts has changed something.
void PooledAvatarEntry::UpdateBodyMaterials()
{
    if (!body.materialFile.IsBound())
        return;
    const auto& keys = GetAvatarRenderHooks();
    const AvatarClothePart* top = PoolClothe(clothes[kPoolTop]);
    const AvatarClothePart* bottom = PoolClothe(clothes[kPoolBottom]);
    const AvatarClothePart* shoes = PoolClothe(clothes[kPoolShoes]);
    const AvatarClothePart* hands = PoolClothe(clothes[kPoolHands]);
    // No top or one without length bares arms and torso, a short one bares the arms, a long one
    // covers both. Another length, such as kLengthNone (3), matches no branch and leaves both as
    // they were.
    if (!top || top->length == kPoolNoLength) {
        body.ShowMaterials(keys.arms, true);
        body.ShowMaterials(keys.torso, true);
    } else if (top->length == kPoolShort) {
        body.ShowMaterials(keys.arms, true);
        body.ShowMaterials(keys.torso, false);
    } else if (top->length == kPoolLong) {
        body.ShowMaterials(keys.arms, false);
        body.ShowMaterials(keys.torso, false);
    }
    // The shoes' hideable material follows the legs: long trousers hide both, and a shorter bottom
    // shows both.
    if (bottom) {
        const bool show = bottom->length != kPoolLong;
        body.ShowMaterials(keys.legs, show);
        clothes[kPoolShoes].ShowMaterials(keys.hideable, show);
    } else {
        body.ShowMaterials(keys.legs, true);
    }
    // Must come after the bottom's turn because it overrides it. With long trousers under a dress,
    // legs are first hidden, then shown again here while the trousers themselves are made
    // invisible.
    if (top) {
        clothes[kPoolBottom].SetVisible(!top->dress);
        if (top->dress) {
            body.ShowMaterials(keys.legs, true);
            clothes[kPoolShoes].ShowMaterials(keys.hideable, true);
        }
    }
    body.ShowMaterials(keys.feet, !(shoes && shoes->length == kPoolLong));
    body.ShowMaterials(keys.hands, !hands || hands->length == kPoolNoLength);
    body.ShowMaterials(keys.sexe, false);
}

// Gives the skin materials of the objects the parameters of the body's first material, so bare
// skin on a clothe matches the body, then puts the tone on top. Parameters 213 and 214 are read
// and not set here, so repeated calls don't build up.
void PooledAvatarEntry::ApplySkin()
{
    Material* source = body.materialFile.IsBound() && body.materialFile.GetMaterialCount()
                           ? body.materialFile.GetMaterial(0)
                           : nullptr;
    MaterialLayer* sourceLayer = source ? source->GetLayer(0) : nullptr;
    const uint8_t* p213 = sourceLayer ? sourceLayer->FindParameterData(213) : nullptr;
    const uint8_t* p214 = sourceLayer ? sourceLayer->FindParameterData(214) : nullptr;
    for (int32_t n = 0; n < 12; ++n)
        Object(n)->ForEachMaterial([&](Material* m, uint64_t) {
            MaterialLayer* layer = m->GetLayer(0);
            if (!layer || layer->parameterHashcode != kAvatarSkinShader)
                return;
            // The copy has to precede the tone, because it would overwrite parameters 27 and 212
            // set further down.
            if (source && m != source)
                RenderAvatarBase::CopyMaterialParameters(m, source);
            if (!skinTone)
                return;
            if (p213 && p214) {
                float a[4], b[4], mixed[4];
                std::memcpy(a, p213, sizeof a);
                std::memcpy(b, p214, sizeof b);
                // The second tone component blends 213 into 214. With t = 0.25, values 0.8 and 0.4
                // give 0.75 * 0.8 + 0.25 * 0.4 = 0.7.
                const float t = skinTone[1];
                for (int32_t i = 0; i < 4; ++i)
                    mixed[i] = (1 - t) * a[i] + t * b[i];
                RenderAvatarBase::SetMaterialParameter(m, 27, mixed);
            }
            RenderAvatarBase::SetMaterialParameter(m, 212, skinTone);
        });
}

// A material must have both the eye shader and the eyes' name key to take the atlas offsets.
// Without a chosen eye the materials keep what they have.
void PooledAvatarEntry::ApplyEyes()
{
    if (!eye)
        return;
    const uint64_t eyes = GetAvatarRenderHooks().eyes;
    for (int32_t n = 0; n < 12; ++n)
        Object(n)->ForEachMaterial([&](Material* m, uint64_t key) {
            MaterialLayer* layer = m->GetLayer(0);
            if (layer && layer->parameterHashcode == kAvatarEyeShader && key == eyes)
                RenderAvatarBase::SetMaterialParameter(m, 217, eye->atlas);
        });
}

// Draws the whole avatar or nothing. Unlike GetLoadState, an empty clothe slot counts as not shown
// here, so each slot needs a shown clothe before the avatar appears; the belt may be missing.
void PooledAvatarEntry::DrawFull(RenderScene* scene)
{
    if (!active || !scene || impostorObject.requestState != RenderAvatarBase::kShown ||
        body.requestState != RenderAvatarBase::kShown)
        return;
    for (const AvatarClothe& c : clothes)
        if (c.contentState != RenderAvatarBase::kShown)
            return;
    for (AvatarClothe& c : clothes)
        PoolMarkAndAdd(scene, c);
    PoolMarkAndAdd(scene, body);
    PoolMarkAndAdd(scene, belt);
}

// The impostor replaces the body, belt and other clothes, while hair and helmet are added
// themselves, matching the two that Init leaves without an impostor.
void PooledAvatarEntry::DrawLowDetail(RenderScene* scene)
{
    if (!active || !scene)
        return;
    PoolMarkAndAdd(scene, clothes[kPoolHair]);
    PoolMarkAndAdd(scene, clothes[kPoolHelmet]);
    PoolMarkAndAdd(scene, impostorObject);
}

void PooledAvatarEntry::AddShadowCasters(bool lowDetail, float caster)
{
    if (!gpMngShadow)
        return;
    const auto add = [&](RenderAvatarBase& object) {
        if (object.hierarchy && object.hierarchy->instance)
            gpMngShadow->AddDynamicCaster(object.hierarchy->instance, caster);
    };
    if (lowDetail) {
        add(impostorObject);
        return;
    }
    // The helmet casts no shadow while the car set is worn; the other clothes do in either set.
    for (int32_t i = 0; i < kClothes; ++i)
        if (i != kPoolHelmet || wornSet != kWornCar)
            add(clothes[i]);
    add(body);
}

void PooledAvatarEntry::SetLightParameters(const float l[6])
{
    static const uint64_t kLitShaders[] = {kAvatarEyeShader, kAvatarSkinShader, 0xD5013ED0DB79EAEAull,
                                           0xD5013ED0DBAABEBEull, 0xD5013ED0DBDEDEDEull};
    // The six values are spread over two parameters: l[0] and l[1] go to 230, padded with 0 and 1,
    // and l[2] to l[5] fill 231.
    const float first[4] = {l[0], l[1], 0.0f, 1.0f};
    const float second[4] = {l[2], l[3], l[4], l[5]};
    for (int32_t n = 0; n < 12; ++n) {
        if (n == 10)
            continue; // the impostor is not among the lit objects
        Object(n)->ForEachMaterial([&](Material* m, uint64_t) {
            MaterialLayer* layer = m->GetLayer(0);
            if (!layer)
                return;
            const uint64_t key = layer->parameterHashcode;
            // The live environment-map shader would take the light with the layer's flag that
            // follows its live flag. The material layer, as its format is laid out, keeps no such
            // flag (its option bytes carry shader options only), so that flag reads as clear and
            // this shader takes no light.
            if (key == kAvatarLiveEnvironmentShader)
                return;
            if (std::find(std::begin(kLitShaders), std::end(kLitShaders), key) == std::end(kLitShaders))
                return;
            RenderAvatarBase::SetMaterialParameter(m, 230, first);
            RenderAvatarBase::SetMaterialParameter(m, 231, second);
        });
    }
}

void PooledAvatarEntry::SetWorldMatrix(const Matrix44& m)
{
    for (int32_t n = 0; n < 12; ++n)
        Object(n)->SetWorldMatrix(m);
}

// The instances keep the pointer and not a copy, so the matrices must stay in place until another
// call replaces them. An object without an instance is passed over and gets its bones from a later
// call.
void PooledAvatarEntry::SetSkinMatrices(const Matrix44* bones, uint32_t count)
{
    for (int32_t n = 0; n < 12; ++n) {
        if (n == kPoolHelmet)
            continue; // placed rigidly by the helmet layer
        if (HierarchyNode* root = Object(n)->hierarchy; root && root->instance) {
            root->instance->bonePalette = bones;
            root->instance->numPaletteBones = count;
        }
    }
}

void PooledAvatarEntry::ShowMaterials(uint64_t nameKey, bool show)
{
    for (int32_t n = 0; n < 12; ++n)
        Object(n)->ShowMaterials(nameKey, show);
}

// ---------------------------------------------------------------------------------------

void AvatarPool::Init()
{
    for (int32_t i = 0; i < kEntries; ++i)
        entries[i].Init(i);
    AddConfigurationChangeListener(this);
}

// Hands out the first free entry whose twelve objects all have their memory, and null when there
// is none. It just marks the entry as used; making it active is a separate call to Activate.
PooledAvatarEntry* AvatarPool::Acquire()
{
    for (PooledAvatarEntry& e : entries) {
        if (e.inUse)
            continue;
        bool memory = true;
        for (int32_t n = 0; n < 12; ++n)
            memory = memory && e.Object(n)->HasMemory();
        if (memory) {
            e.inUse = true;
            return &e;
        }
    }
    return nullptr;
}

void AvatarPool::Update()
{
    // The selection is the outer loop, so loads under way in all entries are carried on before
    // another entry's new requests get their turn, with the deferred clothes last.
    for (int32_t selection = 0; selection < 4; ++selection)
        for (PooledAvatarEntry& e : entries)
            e.ProcessSelection(selection);
    for (PooledAvatarEntry& e : entries) {
        if (e.ShowLoadedParts()) {
            // The bit flips with each change, so a reader that remembers the old value can tell
            // that the parts differ; two changes between looks cancel out.
            e.changeBit = !e.changeBit;
            e.UpdateBodyMaterials();
        }
        e.UpdateBelt();
    }
}

bool AvatarPool::OnRenderConfigurationChange(int32_t event)
{
    if (event == 0)
        for (PooledAvatarEntry& e : entries)
            e.impostorObject.captureCountdown = 2;
    return true;
}

void AvatarPool::Release()
{
    // Removed before the entries are shut down, so a configuration change can't reach them during
    // or after that.
    RemoveConfigurationChangeListener(this);
    for (PooledAvatarEntry& e : entries)
        e.Shutdown();
}

void PooledAvatarEntry::ApplyEnvironmentMap()
{
    static const uint64_t kCube = ComputeNameKey("CUBEMAP");
    static const uint64_t kEnvironmentShaders[] = {0x183157B81C6C7357ull, 0xC288DFC455AE5EF8ull, 0x1B38348331D3942Aull,
                                                   0xD5013ED0DB79DACBull, kAvatarEyeShader};
    const auto common = [] {
        Material* m = FindCommonCarMaterial("CUBEMAP");
        return m ? m->GetTextureBitmap(0, 0) : nullptr;
    };
    RenderSection* chosen = nullptr;
    // Without an environment map manager the common car cube map is used. Otherwise a live entry
    // takes the captured map, and the rest take their own cube map or, lacking one, the common
    // one.
    if (!gpMngEnvMap)
        chosen = common();
    else if (useLiveEnvironmentMap)
        chosen = gpMngResources && gpMngResources->cubemap.captureCubeMap
                     ? gpMngResources->cubemap.captureCubeMap->GetBitmapSection()
                     : nullptr;
    else
        chosen = cubeMap ? cubeMap->GetBitmapSection() : common();
    // With no bitmap to bind, for instance a live entry before a capture map exists, the materials
    // keep the one they have.
    if (!chosen)
        return;
    for (int32_t n = 0; n < 12; ++n)
        Object(n)->ForEachMaterial([&](Material* m, uint64_t) {
            MaterialLayer* layer = m->GetLayer(0);
            TextureSlotSet* set = layer ? layer->GetTextureSlot(0) : nullptr;
            if (!set || std::find(std::begin(kEnvironmentShaders), std::end(kEnvironmentShaders),
                                  layer->parameterHashcode) == std::end(kEnvironmentShaders))
                return;
            for (uint32_t s = 0; s < set->GetSlotCount(); ++s)
                if (set->slots[s].hashcode == kCube) {
                    set->slots[s].bitmap = chosen;
                    break;
                }
            // The layer's live flag would take the entry's use-live flag here, but the material
            // layer, as its format is laid out, keeps no such flag: nothing is written to it.
            if (gpRenderContext)
                gpRenderContext->ResolveMaterialShaders(m, 0);
        });
}
