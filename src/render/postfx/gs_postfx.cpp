/*
 * Runs the post-effect service from start to shutdown. Init loads the mask bank, builds the steps,
 * takes the glow's stencil bit and subscribes to configuration changes, in that order, because
 * later stages read what earlier ones set. Steps are indexed by kind, and their output nodes are
 * threaded into the global frame graph, where they start disabled. Pooled render targets move
 * between a free stack and a list of used entries, with a reference count deciding when they
 * return.
 */
#include "render/postfx/gs_postfx.h"

#include "config/gs_config.h"
#include "core/logger.h"
#include "core/name_hash.h"
#include "filesystem/gs_boot_datas.h"
#include "filesystem/gs_file.h"
#include "krv_instance.h"
#include "render/frame_graph.h"
#include "render/postfx/postfx_device.h"
#include "render/postfx/postfx_node.h"
#include "render/postfx/postfx_render_hooks.h"
#include "render/postfx/postfx_steps.h"
#include "render/vulkan/bitmap.h"
#include "render/render_settings.h"

#include <algorithm>
#include <string>

GSPostFX* gpPostFX = nullptr;

namespace {

constexpr uint32_t kPoolFormatFloat = 19;  // VF_A16B16G16R16F
constexpr uint32_t kPoolFormatHdr = 56;    // VF_HDR
constexpr uint32_t kPoolFormatEnvmap = 57; // VF_Envmap1
constexpr uint32_t kPoolFormatG16R16 = 9;  // VF_G16R16
constexpr uint32_t kPoolClearColour = 0x7F7F7FFFu;
// Indexed by a step's kind, so the order must follow the StepKind enumeration.
constexpr const char* kPostFXStepNames[GSPostFX::kNumSteps] = {
    "PFX_RADIALBLUR", "PFX_FAKEDOF", "PFX_GLOW_PAUSE", "PFX_HDRI", "PFX_DESATURE", "PFX_COCKPIT_RADIALBLUR"};

} // namespace

GSPostFX::GSPostFX()
{
    if (gpPostFX)
        LogAssertFailure(__FILE__, unsigned(__LINE__), "gpPostFX == nullptr");
    gpPostFX = this;
    // pool[0] is taken first.
    for (uint32_t i = 0; i < kPoolSize; ++i)
        freeStack[i] = &pool[kPoolSize - 1 - i];
}

GSPostFX::~GSPostFX()
{
    // The steps are destroyed while the pool still holds its textures; releasing the pool first
    // would pull targets from under steps that still use them.
    DestroySteps();
    for (PostFXPoolEntry& entry : pool)
        entry.texture.Release();
    UnloadMasks();
    // The global is cleared only if it still points here, so another instance that has taken it
    // over stays reachable.
    if (gpPostFX == this)
        gpPostFX = nullptr;
}

bool GSPostFX::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    const bool accepted = LoadRadialBlurBank(gpFile, gpBootDatas);
    // The ready flag has to be set before CreateSteps runs: its last part calls
    // FindRadialBlurMask, which returns null without the flag and would leave both blurs without a
    // mask.
    flags = uint8_t(accepted ? flags | kFlagReady : flags & ~kFlagReady);
    if (!accepted) {
        UnloadMasks();
        radialBlurBank.Unload();
        return false;
    }
    const bool built = CreateSteps();
    flags = uint8_t(built ? flags | kFlagReady : flags & ~kFlagReady);
    if (!built) {
        DestroySteps();
        return false;
    }
    // The value -1 means that no bit is held. The fill must come before the allocation below, or
    // it would wipe the bit just taken.
    std::fill(std::begin(stencilBits), std::end(stencilBits), -1);
    AllocateGlowStencilBit();
    AddConfigurationChangeListener(this);
    return true;
}

void GSPostFX::AllocateGlowStencilBit()
{
    stencilBits[kStepGlowPause] = PostFXHooks().AllocateStencilBit();
    // The glow pause was built before the bit existed: its luminance filter takes it now, so
    // that the glow stays on the pixels the sparkles mark with it.
    auto* glow = static_cast<PostFXStepGlowPause*>(GetStep(kStepGlowPause));
    // Bits 0 to 7 are accepted, the same range PostFX::DrawQuad tests before it turns the stencil
    // on. A failed allocation leaves the filter's setting as it was.
    const int32_t bit = stencilBits[kStepGlowPause];
    if (glow && glow->lumFilter && bit >= 0 && bit < 8)
        glow->lumFilter->SetStencilBit(bit);
}

bool GSPostFX::LoadRadialBlurBank(BankFileSource* files, BankBootSource* boot)
{
    std::string path = gpConfig ? gpConfig->resPath : std::string("EURO/BNK/");
    path += "FX/radialblur.bnk";
    // Without a configuration the default path is used and the boot data does not get priority.
    const bool bootFirst = gpConfig && gpConfig->GetLoadFlag(kLoadSearchInBootFirst);
    radialBlurBank.LoadWithBootDatas(files, boot, path.c_str(), bootFirst);
    maskCount = 0;
    if (!radialBlurBank.IsLoaded())
        return false;
    uint32_t size = 0;
    for (uint8_t* entry = radialBlurBank.FindFirst(15, 3, &size); entry;
         entry = radialBlurBank.FindNext(15, 3, &size)) {
        // A third entry is not read: the bank then fails as a whole.
        if (maskCount < 2 && radialBlurMasks[maskCount].Load(entry, size)) {
            if (Bitmap* bitmap = radialBlurMasks[maskCount].GetBitmap()) {
                // A texture is created only when loading the mask has not already made one; the
                // upload follows in both cases.
                if (!bitmap->GetTexture())
                    bitmap->CreateTexture();
                bitmap->Upload(true);
            }
        }
        // The count also rises for an entry that was skipped or failed to load, so it tells how
        // many entries the bank holds. Three entries give 3 and the final comparison rejects the
        // bank.
        ++maskCount;
    }
    return maskCount == 2;
}

void GSPostFX::UnloadMasks()
{
    for (Render2DB& mask : radialBlurMasks)
        if (mask.GetBitmapSection())
            mask.Unload();
}

void GSPostFX::RequestHdrCapture(const char* nameField)
{
    // With the prefix the stored name has at most 35 characters: 4 for "hdr_" and 31 from the
    // field. An empty field is kept and gives just the prefix, while null gives "hdr_capture".
    const std::string field(nameField ? nameField : kDefaultHdrCaptureName);
    // The composition keeps only a plain file name of it.
    PostFXHooks().captureName = "hdr_" + field.substr(0, kHdrCaptureNameLength);
}

bool GSPostFX::IsHDRISupported() const
{
    PostFXDevice* device = GetPostFXDevice();
    // The HDR chain needs 16-bit float targets that can be both drawn into and sampled with
    // filtering. With no device running the answer is false.
    return device && device->SupportsFloatTargets() && device->IsFormatFilterable(kPoolFormatFloat);
}

bool GSPostFX::CreateSteps()
{
    auto build = [this](PostFXStep* step) {
        // The step is stored before Create is called, so that a step that fails half-way is still
        // found and freed by DestroySteps.
        steps[step->kind] = step;
        const bool created = step->Create();
        if (PostFXNode* node = step->GetOutputNode())
            node->name = kPostFXStepNames[step->kind];
        return created;
    };
    // The chain stops at the first failure and leaves the steps built so far in the table; Init
    // then calls DestroySteps to remove them.
    if (!build(new PostFXStepDesaturate(this)) || !build(new PostFXStepGlowPause(this)) ||
        !build(new PostFXStepRadialBlur()) || !build(new PostFXStepRadialBlurCockpit()) ||
        !build(new PostFXStepFakeDOF()))
        return false;
    const bool hdri = IsHDRISupported();
    // HDRI is optional: if it cannot be built it is taken out again and the other steps carry on.
    // Its slot is then null, which the code below and ApplyColourEffectsForMode check for.
    if (hdri && !build(new PostFXStepHDRI(this))) {
        steps[kStepHDRI]->Destroy();
        delete steps[kStepHDRI];
        steps[kStepHDRI] = nullptr;
    }
    // The output nodes start switched off, and Update skips a step while its output node is
    // disabled.
    for (PostFXStep* step : steps)
        if (step && step->GetOutputNode())
            step->GetOutputNode()->SetEnabled(false);

    PostFXRenderHooks& hooks = PostFXHooks();
    // Gives null for an absent step, which insert ignores both as node and as anchor.
    auto output = [this](uint32_t kind) -> PostFXNode* { return steps[kind] ? steps[kind]->GetOutputNode() : nullptr; };
    // A scene the render service's table does not hold leaves its chain (and the nodes
    // anchored behind it) out of the frame order.
    auto insert = [](PostFXNode* node, const RenderObjectBase* anchor) {
        const auto& order = gFrameGraph.GetOrder();
        if (node && anchor && std::find(order.begin(), order.end(), anchor) != order.end())
            gFrameGraph.InsertSceneAfter(node, anchor);
    };
    // The order of these calls matters, since a node can only be anchored behind one that is
    // already in the frame order. The result is radial blur then fake depth of field after the
    // sun, and glow pause, HDRI, desaturate then cockpit blur after the cockpit composition.
    insert(output(kStepRadialBlur), hooks.GetSceneObject(kPostFXSceneSun));
    insert(output(kStepFakeDOF), output(kStepRadialBlur));
    insert(output(kStepGlowPause), hooks.GetSceneObject(kPostFXSceneCockpitCompo));
    insert(output(kStepHDRI), output(kStepGlowPause));
    // When HDRI is absent the desaturate node follows the glow pause directly, which keeps the
    // rest of the chain connected.
    insert(output(kStepDesaturate), hdri && output(kStepHDRI) ? output(kStepHDRI) : output(kStepGlowPause));
    insert(output(kStepRadialBlurCockpit), output(kStepDesaturate));

    if (auto* blur = static_cast<PostFXStepRadialBlur*>(steps[kStepRadialBlur]))
        blur->blur->mask = FindRadialBlurMask(0);
    if (auto* blur = static_cast<PostFXStepRadialBlur*>(steps[kStepRadialBlurCockpit]))
        blur->blur->mask = FindRadialBlurMask(1);
    if (auto* step = static_cast<PostFXStepHDRI*>(steps[kStepHDRI]))
        step->QueueTargetClears();
    return true;
}

void GSPostFX::DestroySteps()
{
    // Iterating by reference lets the slot itself be nulled, so a second call finds nothing to do;
    // Release and the destructor both come through here.
    for (PostFXStep*& step : steps) {
        if (!step)
            continue;
        // The nodes leave the frame order before they go.
        if (PostFXNode* node = step->GetOutputNode())
            gFrameGraph.RemoveScene(node);
        step->Destroy();
        delete step;
        step = nullptr;
    }
}

// Returns a matching shareable target already in use, or else builds a new one in a free entry.
// The caller gets one reference and must give it back through ReleasePooledTarget. Null means that
// the pool is empty or creation failed.
PostFXPoolEntry* GSPostFX::AcquirePooledTarget(uint32_t width, uint32_t height, uint32_t format, int32_t samples,
                                               uint32_t creationFlags, uint32_t targetFlags, const char* name,
                                               bool anyName, bool shareable)
{
    const uint64_t key = ComputeNameKey(name);
    PostFXPoolEntry* entry = nullptr;
    for (PostFXPoolEntry* used : usedTargets) {
        RenderTarget* target = used->texture.target;
        // Size, format and sample kind must all agree. An entry first taken as not shareable is
        // passed over even when it matches.
        if (!used->shareable || !target || uint32_t(target->GetWidth()) != width ||
            uint32_t(target->GetHeight()) != height || target->GetFormat() != format ||
            target->GetSampleKind() != samples)
            continue;
        // Unless any name will do, the bitmap's hash must equal the key of the requested name, so
        // equal-sized targets with different names stay separate.
        if (!anyName) {
            const Bitmap* bitmap = used->texture.GetBitmapSection() ? used->texture.GetBitmap() : nullptr;
            if (!bitmap || bitmap->hashcode != key)
                continue;
        }
        entry = used;
        break;
    }
    if (!entry) {
        if (freeCount == 0) {
            LOG_ERROR("Pooled rendertarget pool exhausted!\n");
            return nullptr;
        }
        entry = freeStack[--freeCount];
        entry->texture.Release();
        entry->refCount = 0;
        // Two formats are stored under another one: 56 uses a format 19 bitmap and 57 a format 9
        // bitmap. The render target below keeps the requested format, which is what the search
        // above compares.
        const uint32_t storage =
            format == kPoolFormatHdr ? kPoolFormatFloat : (format == kPoolFormatEnvmap ? kPoolFormatG16R16 : format);
        if (PostFXCreateTargetBitmap(entry->texture, width, height, storage, creationFlags, name)) {
            // A plain target can wrap the bitmap directly. A differing storage format or a nonzero
            // sample kind needs a target of its own, which is then linked to the bitmap so that
            // effects can find what to sample.
            if (storage != format || samples != 0) {
                entry->texture.target = RenderTarget::Create(float(width), float(height), format, samples, targetFlags);
                if (entry->texture.target)
                    entry->texture.target->SetRender2DB(&entry->texture);
            } else {
                entry->texture.target = RenderTarget::CreateFromRender2DB(&entry->texture, storage);
            }
            if (!entry->texture.target && entry->texture.GetBitmapSection())
                entry->texture.Unload();
        }
        if (!entry->texture.target) {
            entry->texture.Release();
            // The entry goes back on the stack before it ever reaches the used list, so a failed
            // request does not shrink the pool.
            freeStack[freeCount++] = entry;
            LOG_ERROR("Pooled rendertarget creation failure!\n");
            return nullptr;
        }
        gFrameGraph.PushClear(entry->texture.target, kPoolClearColour, nullptr);
    }
    // The first reference fixes the shareable flag and lists the entry. Later requests only raise
    // the count, so a second user makes it 2 and cannot change the flag.
    if (entry->refCount++ == 0) {
        entry->shareable = shareable ? 1 : 0;
        usedTargets.push_back(entry);
    }
    return entry;
}

void GSPostFX::ReleasePooledTarget(PostFXPoolEntry* entry)
{
    if (!entry)
        return;
    // With two users the first release lowers the count from 2 to 1 and stops here; the second
    // reaches 0 and frees the target.
    if (--entry->refCount > 0)
        return;
    entry->refCount = 0;
    // Queued clears refer to the target by pointer, so they must leave the frame graph before the
    // texture is released.
    if (entry->texture.target)
        gFrameGraph.RemoveClearsOf(entry->texture.target);
    entry->texture.Release();
    if (freeCount < kPoolSize)
        freeStack[freeCount++] = entry;
    usedTargets.erase(std::remove(usedTargets.begin(), usedTargets.end(), entry), usedTargets.end());
}

Bitmap* GSPostFX::FindRadialBlurMask(uint32_t index) const
{
    if (!(flags & kFlagReady) || maskCount == 0 || index > 1)
        return nullptr;
    // The masks are told apart by the hash of their name and not by their order in the bank: index
    // 0 is the scene blur's mask, index 1 the cockpit's.
    const uint64_t key = ComputeNameKey(index == 0 ? "rblurmask" : "rblurmaskmap");
    for (uint32_t i = 0; i < 2 && i < maskCount; ++i) {
        const Render2DB& mask = radialBlurMasks[i];
        if (!mask.GetBitmapSection())
            continue;
        Bitmap* bitmap = mask.GetBitmap();
        if (bitmap && bitmap->hashcode == key)
            return bitmap;
    }
    return nullptr;
}

void GSPostFX::Update(float, float)
{
    for (PostFXStep* step : steps)
        if (step && step->GetOutputNode() && step->GetOutputNode()->IsEnabled())
            step->Update();
}

void GSPostFX::ApplyColourEffectsForMode()
{
    ApplyColourEffectsForMode(GetInstance() ? GetInstance()->GetActiveGameMode() : -1);
}

void GSPostFX::ApplyColourEffectsForMode(int32_t mode)
{
    // While the hold flag is set both nodes keep their current state, whatever mode is asked for.
    if (flags & kFlagColourEffectsHold)
        return;
    PostFXNode* desaturate = steps[kStepDesaturate] ? steps[kStepDesaturate]->GetOutputNode() : nullptr;
    PostFXNode* hdri = steps[kStepHDRI] ? steps[kStepHDRI]->GetOutputNode() : nullptr;
    if (PostFXHooks().IsFloatScene()) {
        if (desaturate)
            desaturate->SetEnabled(false);
        if (hdri) {
            // Modes 0 to 30 look up their own switch. Any other value, such as the -1 passed when
            // there is no engine instance, turns HDRI off.
            hdri->SetEnabled(mode >= 0 && mode < 31 && gHdriModeSwitches.enabled[mode]);
        }
    } else {
        if (desaturate)
            desaturate->SetEnabled(true);
        if (hdri)
            hdri->SetEnabled(false);
    }
}

bool GSPostFX::OnRenderConfigurationChange(int32_t)
{
    // Every step is re-pointed even after one fails: the screen targets of the old
    // configuration are gone, and a step left out would still sample or draw into them.
    bool all = true;
    for (PostFXStep* step : steps)
        if (step && !step->OnRenderConfigurationChanged())
            all = false;
    return all;
}

void GSPostFX::Release()
{
    // The listener is removed first, so that no configuration change reaches steps that are being
    // torn down.
    RemoveConfigurationChangeListener(this);
    DestroySteps();
    UnloadMasks();
    radialBlurBank.Unload();
    // Entries are emptied whatever their count, so a pointer obtained from AcquirePooledTarget
    // must not be used after this.
    for (PostFXPoolEntry& entry : pool) {
        entry.texture.Release();
        entry.refCount = 0;
    }
    usedTargets.clear();
    // Rebuilds the free stack as the constructor does, with pool[0] on top, so that the service
    // can be initialised again.
    freeCount = kPoolSize;
    for (uint32_t i = 0; i < kPoolSize; ++i)
        freeStack[i] = &pool[kPoolSize - 1 - i];
    for (int32_t& bit : stencilBits) {
        if (bit != -1)
            PostFXHooks().FreeStencilBit(bit);
        bit = -1;
    }
    flags = uint8_t(flags & ~kFlagReady);
}
