// The render service's targets: the screen-sized scene target with its aliases, snapshot
// bitmaps and quarter-size down-sample, the small targets of the sun's luminance and dazzle
// passes, the noise and ocean targets, the post-effect nodes that move data between them,
// the video mode, the level of detail, and the listener chains told about both.
#include "render/gs_render.h"

#include "config/gs_config.h"
#include "core/logger.h"
#include "render/render_player_settings.h"
#include "render/frame_graph.h"
#include "render/ka_render.h"
#include "render/postfx/postfx_node.h"
#include "render/render_2db.h"
#include "render/render_manager_access.h"
#include "render/render_target.h"
#include "render/vulkan/bitmap.h"
#include "render/vulkan/render_device.h"
#include "system/ka_sys.h"
#include "render/render_settings.h"

#include <algorithm>

namespace {

// The screen targets' snapshot bitmaps.
constexpr uint32_t kTargetsFileSceneWithMips = 0; // "MainRTwM"
// The three indices follow the order of kNames and sizes in CreateScreenTargets, which fills
// screenFiles by position.
constexpr uint32_t kTargetsFileQuarter = 1;       // "ScnDown4"
constexpr uint32_t kTargetsFileScene = 2;         // "MainRT"

// The sun, noise and ocean targets (target-table entries 0 to 11).
struct TargetsEffectEntry {
    const char* name;
    // Width and height in pixels: both are taken from this one value, so an entry is square.
    uint16_t size;
    uint32_t bitmapFlags;
};
// An entry's position is its identity: creation, wiring and the target sets use literal indices
// such as effectTargets[4], so entries cannot be reordered without changing those too.
constexpr TargetsEffectEntry kTargetsEffectEntries[GSRender::kNumEffectTargets] = {
    {"SUN_DS_64x64", 64, 0x200},       {"SUN_DS_16x16", 16, 0x200},     {"SUN_DS_4x4", 4, 0x200},
    {"SUN_REAL_LUM", 1, 0x200},        {"SUN_EYE_LUM", 1, 0x200},       {"SUN_EYE_LUM_BK", 1, 0x200},
    {"SUN_DAZZLE_COEFF", 1, 0x200},    {"SUN_DAZZLE_COEFF_BK", 1, 0x200}, {"NOISE_COMPOSITE", 32, 0x200},
    {"NOISE_ASSEMBLE_F", 256, 0x200},  {"NOISE_ASSEMBLE_S", 256, 0x200}, {"OceanNMap", 128, 0xC200},
};
// From this entry on, a target that cannot be made fails CreateEffectTargets. ReleaseTargets
// splits its loops at the same index.
constexpr uint32_t kTargetsFirstNoiseEntry = 8;

// The post-effect nodes: kind, the node they read, and for the four the frame graph orders,
// their name.
struct TargetsNodeEntry {
    ServicePostFXKind kind;
    // Index of another row in this table, or -1 for a sampling node, which gets its picture from a
    // texture instead.
    int8_t input;
    // Null keeps a node out of InsertPostFXNodes. Rows 7 and 8 have none: they are tied to row 9
    // by links, and row 9 is the one inserted.
    const char* name;
};
// Rows 6 to 9 form one chain that shrinks the sun picture by four per side at each step: 64 to 16
// to 4 to 1, the sizes of effect entries 0 to 3.
constexpr TargetsNodeEntry kTargetsNodeEntries[GSRender::kNumPostFXNodes] = {
    {ServicePostFXKind::kTexSample, -1, nullptr},       // 300: the first alias's texture
    {ServicePostFXKind::kDownscale, 0, "DownSample4X"}, // 301 -> quarterTarget
    {ServicePostFXKind::kTexSample, -1, nullptr},       // 302: "SUN_EYE_LUM"
    {ServicePostFXKind::kBlit, 2, "SunEyeLumBk"},       // 303 -> "SUN_EYE_LUM_BK"
    {ServicePostFXKind::kTexSample, -1, nullptr},       // 304: "SUN_DAZZLE_COEFF"
    {ServicePostFXKind::kBlit, 4, "SunDazzleBk"},       // 305 -> "SUN_DAZZLE_COEFF_BK"
    {ServicePostFXKind::kTexSample, -1, nullptr},       // 306: "SUN_DS_64x64"
    {ServicePostFXKind::kDownscale, 6, nullptr},        // 307 -> entry 1
    {ServicePostFXKind::kDownscale, 7, nullptr},        // 308 -> entry 2
    {ServicePostFXKind::kDownscale, 8, "SunDownSample"}, // 309 -> entry 3 "SUN_REAL_LUM"
};

// A snapshot bitmap: a run-time 2DB without pixels whose texture a target draws into or is
// copied into, created and marked uploaded so that targets and materials can use it.
bool TargetsCreateFile(RuntimeRender2DB& file, uint32_t w, uint32_t h, uint32_t format, uint32_t bitmapFlags,
                       const char* name)
{
    // Create takes 16-bit sizes, so 65536 would wrap to 0 in the casts below; such sizes are
    // refused before they can be cut short.
    if (w == 0 || h == 0 || w > 0xFFFF || h > 0xFFFF)
        return false;
    if (!file.Create(uint16_t(w), uint16_t(h), 1, 1, format, bitmapFlags, name))
        return false;
    Bitmap* bitmap = file.GetBitmap();
    // The texture cache may have made the texture already.
    if (!bitmap || (!bitmap->GetTexture() && !bitmap->CreateTexture()) || !bitmap->UploadNow()) {
        // Only the contents are given back. The object still belongs to the caller's slot, where a
        // later TargetsUnloadFile deletes it.
        file.Unload();
        return false;
    }
    return true;
}

// Clears the caller's pointer as well, so calling it on an empty or already released slot does
// nothing. The create methods rely on that when they empty a slot before refilling it.
void TargetsUnloadFile(RuntimeRender2DB*& file)
{
    if (!file)
        return;
    file->Unload();
    delete file;
    file = nullptr;
}

void TargetsDestroy(RenderTarget*& target)
{
    if (target)
        RenderTarget::Destroy(target);
    target = nullptr;
}

bool TargetsChainContains(const RenderConfigurationChangeListener* head,
                          const RenderConfigurationChangeListener* listener)
{
    for (const RenderConfigurationChangeListener* l = head; l; l = l->nextListener)
        if (l == listener)
            return true;
    return false;
}

} // namespace

// Without a render service the call is dropped, not kept for later, so a listener has to register
// once gpRender is set.
void AddConfigurationChangeListener(RenderConfigurationChangeListener* listener)
{
    if (gpRender)
        gpRender->AddConfigurationChangeListener(listener);
}

void RemoveConfigurationChangeListener(RenderConfigurationChangeListener* listener)
{
    if (gpRender)
        gpRender->RemoveConfigurationChangeListener(listener);
}

// No render service counts as success. Otherwise the result is false as soon as one listener
// refuses.
bool NotifyConfigurationChange(int32_t eventCode)
{
    return !gpRender || GSRender::NotifyChain(gpRender->GetResolutionListeners(), eventCode);
}

PostFXNode* CreateServicePostFXNode(ServicePostFXKind kind)
{
    switch (kind) {
    case ServicePostFXKind::kTexSample:
        return new PostFXNodeTexSample();
    case ServicePostFXKind::kBlit:
        return new PostFXNodeBlit();
    case ServicePostFXKind::kDownscale:
        // Leaves the switch for the final return, so a value outside the three kinds also yields a
        // node rather than a null pointer.
        break;
    }
    return new PostFXNodeDownscale();
}

// ---------------------------------------------------------------------------------------------
// Listener chains

// A listener is appended only when it is not in the chain yet, and with its link cleared: a
// stale link would cut off or loop the chain.
void GSRender::AddToChain(RenderConfigurationChangeListener*& head, RenderConfigurationChangeListener* listener)
{
    if (!listener || TargetsChainContains(head, listener))
        return;
    listener->nextListener = nullptr;
    // Walks the addresses of the links rather than the listeners. In an empty chain the walk ends
    // at head itself, so the first listener needs no case of its own.
    RenderConfigurationChangeListener** link = &head;
    while (*link)
        link = &(*link)->nextListener;
    *link = listener;
}

// Removing B from A, B, C writes C into A's link; removing A writes B into head by the same
// assignment. The removed listener keeps its old link, which AddToChain clears if it comes back.
void GSRender::RemoveFromChain(RenderConfigurationChangeListener*& head, RenderConfigurationChangeListener* listener)
{
    if (!listener)
        return;
    for (RenderConfigurationChangeListener** link = &head; *link; link = &(*link)->nextListener) {
        if (*link == listener) {
            *link = listener->nextListener;
            // One match is enough, because AddToChain lets a listener into a chain only once.
            return;
        }
    }
}

// Listeners are told in the order they were added, and the first refusal leaves the rest untold.
// An empty chain succeeds.
bool GSRender::NotifyChain(RenderConfigurationChangeListener* head, int32_t eventCode)
{
    // The next link is read after the callback returns, so a listener must still exist when its
    // own callback ends.
    for (RenderConfigurationChangeListener* l = head; l; l = l->nextListener)
        if (!l->OnRenderConfigurationChange(eventCode))
            return false;
    return true;
}

void GSRender::AddConfigurationChangeListener(RenderConfigurationChangeListener* listener)
{
    AddToChain(resolutionListeners, listener);
}

void GSRender::RemoveConfigurationChangeListener(RenderConfigurationChangeListener* listener)
{
    RemoveFromChain(resolutionListeners, listener);
}

// The resolution, detail and clothes chains all run through the same nextListener field, and
// AddToChain checks only the chain it is given. One listener object can therefore belong to just
// one of them.
void GSRender::AddDetailListener(RenderConfigurationChangeListener* listener)
{
    AddToChain(detailListeners, listener);
}

void GSRender::RemoveDetailListener(RenderConfigurationChangeListener* listener)
{
    RemoveFromChain(detailListeners, listener);
}

// Device reset listeners sit in a vector instead of a linked chain. It holds plain pointers, so
// the listeners must remove themselves before they are destroyed.
void GSRender::AddDeviceResetListener(RenderDeviceResetListener* listener)
{
    if (listener && std::find(deviceResetListeners.begin(), deviceResetListeners.end(), listener) ==
                        deviceResetListeners.end())
        deviceResetListeners.push_back(listener);
}

void GSRender::RemoveDeviceResetListener(RenderDeviceResetListener* listener)
{
    auto it = std::find(deviceResetListeners.begin(), deviceResetListeners.end(), listener);
    // Erasing the end iterator is undefined, so a listener that was never added has to be caught
    // here.
    if (it != deviceResetListeners.end())
        deviceResetListeners.erase(it);
}

bool GSRender::NotifyDeviceResetListeners(int32_t eventCode)
{
    // A copy: a listener may remove itself while it is told.
    const std::vector<RenderDeviceResetListener*> listeners = deviceResetListeners;
    // Because the copy is walked, a listener taken off by an earlier one is still told in this
    // round and must exist until the round ends.
    for (RenderDeviceResetListener* l : listeners)
        if (!l->OnDeviceReset(eventCode))
            return false;
    return true;
}

void AddDeviceResetListener(RenderDeviceResetListener* listener)
{
    if (gpRender)
        gpRender->AddDeviceResetListener(listener);
}

void RemoveDeviceResetListener(RenderDeviceResetListener* listener)
{
    if (gpRender)
        gpRender->RemoveDeviceResetListener(listener);
}

bool NotifyDeviceReset(int32_t eventCode)
{
    return !gpRender || gpRender->NotifyDeviceResetListeners(eventCode);
}

void GSRender::AddClothesListener(RenderConfigurationChangeListener* listener)
{
    AddToChain(clothesListeners, listener);
}

void GSRender::RemoveClothesListener(RenderConfigurationChangeListener* listener)
{
    RemoveFromChain(clothesListeners, listener);
}

// ---------------------------------------------------------------------------------------------
// Targets

bool GSRender::CreateScreenTargets()
{
    RenderDevice* device = gKaRender.GetDevice();
    // The active flag follows the format the back buffer really has, while the targets below
    // follow the requested flag. The two can differ.
    const bool hdrActive = device && device->GetBackbuffer().format == kFormatHdr;
    flags = uint8_t(hdrActive ? flags | kFlagHdrActive : flags & ~kFlagHdrActive);

    const bool hdr = (flags & kFlagHdrRequested) != 0;
    const uint32_t format = hdr ? kFormatHdr : kFormatSdr;
    const uint32_t w = width, h = height;
    static const char* const kNames[3] = {"MainRTwM", "ScnDown4", "MainRT"};
    // Integer division drops the remainder: 1920x1080 gives 480x270, and a width of 1366 gives
    // 341.
    const uint32_t sizes[3][2] = {{w, h}, {w / 4, h / 4}, {w, h}};
    for (uint32_t i = 0; i < 3; ++i) {
        // An earlier attempt may have left a file in the slot; it is freed before the pointer is
        // overwritten.
        TargetsUnloadFile(screenFiles[i]);
        screenFiles[i] = new RuntimeRender2DB;
        if (!TargetsCreateFile(*screenFiles[i], sizes[i][0], sizes[i][1], format, 0x200, kNames[i]))
            return false;
    }

    sceneTarget = RenderTarget::Create(float(w), float(h), format, antialiasing, hdr ? 6 : 0);
    if (!sceneTarget)
        return false;
    // The aliases are made from the scene target, and the quarter target from the first alias, so
    // this order of creation is fixed.
    for (RenderTarget*& alias : sceneAliases) {
        alias = RenderTarget::CreateAlias(sceneTarget, 8);
        if (!alias)
            return false;
    }
    quarterTarget = RenderTarget::CreateSized(sceneAliases[0], float(w / 4), float(h / 4), format, 0x200, 1);
    if (!quarterTarget)
        return false;

    // The scene target and alias 1 share the bitmap with mips; aliases 0 and 2 and the back buffer
    // share the plain one. Choosing a target for a pass therefore also chooses its snapshot.
    sceneTarget->SetRender2DB(screenFiles[kTargetsFileSceneWithMips]);
    sceneAliases[0]->SetRender2DB(screenFiles[kTargetsFileScene]);
    sceneAliases[1]->SetRender2DB(screenFiles[kTargetsFileSceneWithMips]);
    sceneAliases[2]->SetRender2DB(screenFiles[kTargetsFileScene]);
    RenderTarget* backBuffer = RenderTarget::GetBackBuffer();
    if (backBuffer)
        backBuffer->SetRender2DB(screenFiles[kTargetsFileScene]);
    quarterTarget->SetRender2DB(screenFiles[kTargetsFileQuarter]);

    // The sets only borrow these pointers. ReleaseScreenTargets must clear exactly the rows filled
    // here, or they would point at destroyed targets.
    targetSets[1][0] = sceneTarget;
    targetSets[0][0] = sceneAliases[0];
    targetSets[2][0] = backBuffer;
    targetSets[35][0] = sceneAliases[2];
    targetSets[3][0] = sceneAliases[1];
    targetSets[4][0] = sceneAliases[1];
    return true;
}

bool GSRender::CreateEffectTargets()
{
    for (uint32_t i = 0; i < kNumEffectTargets; ++i) {
        const TargetsEffectEntry& entry = kTargetsEffectEntries[i];
        TargetsUnloadFile(effectFiles[i]);
        effectFiles[i] = new RuntimeRender2DB;
        if (!TargetsCreateFile(*effectFiles[i], entry.size, entry.size, kFormatSdr, entry.bitmapFlags, entry.name))
            return false;
        RenderTarget* target = nullptr;
        if (i == 0) {
            // The first sun target takes its sample kind from the first scene alias, so
            // CreateScreenTargets has to run before this.
            const int32_t samples = sceneAliases[0] ? sceneAliases[0]->GetSampleKind() : 0;
            target = RenderTarget::Create(64, 64, kFormatSdr, samples, 0);
            if (target)
                target->SetRender2DB(effectFiles[i]);
        } else {
            // The other entries are built from their own bitmap, which is why the file has to be
            // created first.
            target = RenderTarget::CreateFromRender2DB(effectFiles[i], RenderTarget::k2DBSharedDepth);
        }
        effectTargets[i] = target;
        // Every sun pass can go without its target; the noise and the ocean cannot.
        if (!target && i >= kTargetsFirstNoiseEntry)
            return false;
        RenderTarget* const* pSunRTs = effectTargets;
        if (i < kTargetsFirstNoiseEntry)
            ASSERT(pSunRTs[i]);
    }
    // Entries 1, 2, 3, 5 and 7 get no set: post-effect nodes 7, 8, 9, 3 and 5 write them instead.
    targetSets[5][0] = effectTargets[0];
    targetSets[6][0] = effectTargets[4];
    targetSets[7][0] = effectTargets[6];
    targetSets[8][0] = effectTargets[8];
    targetSets[9][0] = effectTargets[9];
    targetSets[10][0] = effectTargets[10];
    targetSets[11][0] = effectTargets[11];
    return true;
}

void GSRender::CreatePostFXNodes()
{
    for (uint32_t i = 0; i < kNumPostFXNodes; ++i) {
        postFXNodes[i] = CreateServicePostFXNode(kTargetsNodeEntries[i].kind);
        // postFXWiring records what each node was given. Code that changes a node updates its
        // record too, so the two stay in step.
        postFXWiring[i] = ServicePostFXWiring();
        postFXWiring[i].kind = kTargetsNodeEntries[i].kind;
    }
    // The sun chains; the screen down-sample's input follows with the wiring.
    for (uint32_t i : {3u, 5u, 7u, 8u, 9u}) {
        const int32_t input = kTargetsNodeEntries[i].input;
        // All nodes exist by now, so the links can be made in any order. Nodes 7, 8 and 9 read 6,
        // 7 and 8; blits 3 and 5 read 2 and 4.
        PostFXNode::Link(postFXNodes[i], postFXNodes[input], 0, 0);
        postFXWiring[i].input = input;
    }
}

bool GSRender::WirePostEffects()
{
    // The nodes are created and deleted together, so the first one stands for all of them. With no
    // nodes there is nothing to wire, which counts as success.
    if (!postFXNodes[0])
        return true;
    // The sampling nodes' textures.
    const auto sample = [this](uint32_t node, RenderTarget* texture) {
        postFXWiring[node].texture = texture;
        // The cast is unchecked and holds only because nodes 0, 2, 4 and 6 are kTexSample in the
        // table.
        static_cast<PostFXNodeTexSample*>(postFXNodes[node])->SetTexture(texture);
        postFXNodes[node]->ReleaseEffect();
    };
    sample(0, sceneAliases[0]);
    sample(2, effectTargets[4]);
    sample(4, effectTargets[6]);
    sample(6, effectTargets[0]);
    // The screen down-sample.
    postFXWiring[1].nodeFlags |= 1;
    // The bit is added to the flags already set, so wiring again after a mode change leaves them
    // as they are.
    postFXNodes[1]->SetNodeFlags(postFXNodes[1]->GetNodeFlags() | 1);
    PostFXNode::Link(postFXNodes[1], postFXNodes[0], 0, 0);
    postFXWiring[1].input = 0;
    // Outputs by target-table entry, and the blits' mode. A node whose target changed
    // releases its effect, so that none draws into a target that was given back.
    const auto output = [this](uint32_t node, RenderTarget* target) {
        postFXWiring[node].output = target;
        // A missing target clears the output, so the node does not keep the pointer from an
        // earlier wiring.
        if (target)
            postFXNodes[node]->SetOutputTarget(target, 0);
        else
            postFXNodes[node]->ClearOutputTarget(0);
        postFXNodes[node]->ReleaseEffect();
    };
    // A mode change replaces only the quarter target; the sun outputs below are then set again to
    // the targets they already had.
    output(1, quarterTarget);
    output(3, effectTargets[5]);
    output(5, effectTargets[7]);
    output(7, effectTargets[1]);
    output(8, effectTargets[2]);
    output(9, effectTargets[3]);
    for (uint32_t blit : {3u, 5u}) {
        postFXWiring[blit].modeByte = 6;
        // Nodes 3 and 5 must stay kBlit in the table for this unchecked cast to hold.
        static_cast<PostFXNodeBlit*>(postFXNodes[blit])->blendOp = 6;
    }
    return true;
}

void GSRender::InsertPostFXNodes()
{
    for (uint32_t i = 0; i < kNumPostFXNodes; ++i) {
        if (kTargetsNodeEntries[i].name) {
            postFXNodes[i]->name = kTargetsNodeEntries[i].name;
            postFXWiring[i].name = kTargetsNodeEntries[i].name;
        }
    }
    // Each insertion is anchored on the one before, giving scene 30, then nodes 9, 3 and 5. The
    // luminance is thus reduced to 1x1 before the two copies follow. Changing the order of these
    // calls would use an anchor that is not in the graph yet.
    gFrameGraph.InsertSceneAfter(postFXNodes[9], &scenes[30]);
    gFrameGraph.InsertSceneAfter(postFXNodes[3], postFXNodes[9]);
    gFrameGraph.InsertSceneAfter(postFXNodes[5], postFXNodes[3]);
    gFrameGraph.InsertSceneAfter(postFXNodes[1], &scenes[55]);
}

void GSRender::DeletePostFXNodes()
{
    for (uint32_t i = 0; i < kNumPostFXNodes; ++i) {
        if (!postFXNodes[i])
            continue;
        // The graph refers to the node by pointer, so it is taken out before it is deleted.
        gFrameGraph.RemoveScene(postFXNodes[i]);
        delete postFXNodes[i];
        postFXNodes[i] = nullptr;
        postFXWiring[i] = ServicePostFXWiring();
    }
}

bool GSRender::InstallScenes()
{
    // The steps depend on each other: effect targets read a scene alias, wiring needs both groups
    // of targets, and InsertPostFXNodes anchors on scenes. A failure returns with what was made so
    // far still in its slots.
    if (!CreateScreenTargets()) {
        LOG_ERROR("Failed to allocate global render targets!\n");
        return false;
    }
    if (!CreateEffectTargets()) {
        LOG_ERROR("Failed to allocate sun/ocean render targets!\n");
        return false;
    }
    CreatePostFXNodes();
    WirePostEffects();
    SetupCamerasAndLights();
    SetupViewports();
    InstallSceneRows();
    // ReleaseTargets shuts the scenes down only when this is set, so an install that stopped
    // earlier skips that step.
    scenesInstalled = true;
    InsertPostFXNodes();
    SetMainNearFar(nearPlane, baseFarPlane);
    InstallRenderServiceManagerAccess(this);
    return true;
}

void GSRender::ReleaseScreenTargets()
{
    // The scene's down-sample reads the first alias and writes the quarter target: it lets
    // go of both, so that nothing uses them once they are gone, even when new targets cannot
    // be made and nothing wires it again.
    if (auto* sample = static_cast<PostFXNodeTexSample*>(postFXNodes[0])) {
        sample->SetTexture(static_cast<RenderTarget*>(nullptr));
        sample->ReleaseEffect();
        postFXWiring[0].texture = nullptr;
    }
    // Both nodes are null when ReleaseTargets calls this, since it deletes them first. During a
    // mode change they live on and are wired again afterwards.
    if (PostFXNode* down = postFXNodes[1]) {
        down->ClearOutputTarget(0);
        down->ReleaseEffect();
        postFXWiring[1].output = nullptr;
    }
    // The back buffer is not destroyed here, so it must let go of the snapshot before the file is
    // deleted. A bitmap set by someone else is left alone.
    if (RenderTarget* backBuffer = RenderTarget::GetBackBuffer())
        if (screenFiles[kTargetsFileScene] && backBuffer->GetRender2DB() == screenFiles[kTargetsFileScene])
            backBuffer->SetRender2DB(nullptr);
    for (RuntimeRender2DB*& file : screenFiles)
        TargetsUnloadFile(file);
    TargetsDestroy(sceneTarget);
    for (RenderTarget*& alias : sceneAliases)
        TargetsDestroy(alias);
    TargetsDestroy(quarterTarget);
    // These are the rows CreateScreenTargets fills; rows 5 to 11 belong to the effect targets and
    // survive a mode change.
    for (uint32_t set : {0u, 1u, 2u, 3u, 4u, 35u})
        targetSets[set][0] = nullptr;
}

void GSRender::ReleaseTargets()
{
    UninstallRenderServiceManagerAccess(this);
    // The nodes hold pointers to the textures and outputs released below, so they go first.
    DeletePostFXNodes();
    TargetsDestroy(effectTargets[11]);
    TargetsUnloadFile(effectFiles[11]);
    for (uint32_t i = kTargetsFirstNoiseEntry; i < 11; ++i)
        TargetsDestroy(effectTargets[i]);
    for (uint32_t i = kTargetsFirstNoiseEntry; i < 11; ++i)
        TargetsUnloadFile(effectFiles[i]);
    for (uint32_t i = 0; i < kTargetsFirstNoiseEntry; ++i) {
        TargetsUnloadFile(effectFiles[i]);
        TargetsDestroy(effectTargets[i]);
    }
    for (uint32_t set = 5; set <= 11; ++set)
        targetSets[set][0] = nullptr;
    ReleaseScreenTargets();

    // Each setup is checked before its lights are taken off, because release can follow an install
    // that stopped before SetupCamerasAndLights.
    if (!avatarBackSetup.IsEmpty())
        avatarBackSetup.RemoveLight(&avatarBackLight);
    if (!avatarFrontSetup.IsEmpty())
        avatarFrontSetup.RemoveLight(&avatarFrontLight);
    if (!setup2D.IsEmpty()) {
        setup2D.RemoveLight(&lights2D[0]);
        setup2D.RemoveLight(&lights2D[1]);
    }
    if (!backgroundSetup.IsEmpty()) {
        backgroundSetup.RemoveLight(&backgroundLights[0]);
        backgroundSetup.RemoveLight(&backgroundLights[1]);
    }
    if (!mainSetup.IsEmpty()) {
        mainSetup.RemoveLight(&sunLight);
        mainSetup.RemoveLight(&ambientLight);
    }
    if (scenesInstalled)
        for (RenderScene& scene : scenes)
            scene.Shutdown();
    scenesInstalled = false;
}

// ---------------------------------------------------------------------------------------------
// Video mode and level of detail

bool GSRender::ApplyVideoMode(uint32_t newWidth, uint32_t newHeight, uint32_t refreshRate, int32_t newAntialiasing,
                              bool hdr)
{
    // 1. The request.
    antialiasing = newAntialiasing;
    // The old request is saved before the next line overwrites it. Going from SDR to HDR leaves
    // the earlier flag clear and the request set; swapping the two lines would lose the old value.
    flags = uint8_t((flags & ~kFlagHdrWasRequested) | ((flags & kFlagHdrRequested) ? kFlagHdrWasRequested : 0));
    flags = uint8_t(hdr ? flags | kFlagHdrRequested : flags & ~kFlagHdrRequested);

    // 2. The render size, never below 256.
    width = std::max(newWidth, kMinRenderSize);
    // Only the render size is raised. A request for 300x200 renders at 300x256, while the window
    // globals below keep 300x200.
    height = std::max(newHeight, kMinRenderSize);
    // Uses the clamped size, converted to float first: 1920x1080 gives about 1.78 and 0.5625,
    // where integer division would give 1 and 0.
    aspect = float(width) / float(height);
    invAspect = float(height) / float(width);

    // 3. The window's mode.
    const int32_t windowMode = gpConfig ? gpConfig->fullscreenMode : 0;
    const bool windowed = gpConfig ? gpConfig->GetDisplayFlag(kDisplayWindowed) : true;
    // Must run before the globals are overwritten below, as it compares the request with the mode
    // they still describe.
    const bool changed = int32_t(newWidth) != gSysWindowWidth || int32_t(newHeight) != gSysWindowHeight ||
                         int32_t(refreshRate) != gSysRefreshRate || !gKaSys.IsVideoModeCurrent(windowMode, windowed);
    gSysWindowWidth = int32_t(newWidth);
    gSysWindowHeight = int32_t(newHeight);
    gSysRefreshRate = int32_t(refreshRate);
    // Without a config the window's mode is left alone, but the globals already hold the new
    // values and the resize below uses them.
    if (changed && gpConfig)
        gKaSys.SetVideoMode(int32_t(newWidth), int32_t(newHeight), windowMode, windowed);

    // 4. The module follows the window.
    if (!gKaRender.Resize(uint32_t(gSysWindowWidth), uint32_t(gSysWindowHeight), vsyncInterval != 0))
        return false;

    // 5 to 7. New screen targets, wired again, and the listeners told.
    gFrameGraph.ResetClearCount();
    // CreateScreenTargets overwrites the target pointers without destroying what they held, so the
    // old targets have to be released first.
    ReleaseScreenTargets();
    bool result = CreateScreenTargets();
    if (result)
        result = WirePostEffects();
    // Listeners hear of the change only once the new targets exist and are wired, so they can look
    // them up in the callback. Any earlier failure skips them.
    if (result)
        result = NotifyChain(resolutionListeners, 0);
    // Runs after success and failure alike, so that bindings made before or by the listeners do
    // not linger.
    gKaRender.UnbindAllTargets();
    return result;
}

bool GSRender::OnWindowResized(uint32_t newWidth, uint32_t newHeight)
{
    // A minimised window can report a size of zero, for which no targets can be made. This and an
    // unchanged size return true, since there is nothing to do.
    if (!IsInstalled() || newWidth == 0 || newHeight == 0 || (newWidth == width && newHeight == height))
        return true;
    // The GPU may still be working with the targets that ApplyVideoMode destroys, so its work has
    // to finish first.
    if (RenderDevice* device = gKaRender.GetDevice())
        device->WaitIdle();
    // Only the size changes; refresh rate, antialiasing and the HDR request are passed back as
    // they stand.
    return ApplyVideoMode(newWidth, newHeight, uint32_t(gSysRefreshRate), antialiasing,
                          (flags & kFlagHdrRequested) != 0);
}

bool GSRender::ApplyDetailLevel(uint32_t level)
{
    // The level indexes both three-entry tables below, so anything above 2 is refused before any
    // state changes.
    if (level > 2)
        return false;
    static constexpr float kScales[3] = {0.6f, 0.8f, 1.0f};
    static constexpr float kFarFactors[3] = {0.25f, 0.5f, 1.0f};
    detailLevel = int32_t(level);
    detailLevelScale = kScales[level];
    // Scaled from the base far plane, not the current one, so repeated changes do not add up. With
    // a base of 1000, level 0 gives 250 and going back to level 2 gives 1000 again.
    farPlane = baseFarPlane * kFarFactors[level];
    // The player data keeps the level.
    if (const RenderPlayerSettings& player = GetRenderPlayerSettings(); player.keepDetailLevel)
        player.keepDetailLevel(level);
    return true;
}

void GSRender::SetDetailLevel(uint32_t level)
{
    const int32_t previous = detailLevel;
    // Setting the same level again reapplies the values but tells no one. A rejected level changes
    // nothing, and ApplyDetailLevel called directly never notifies.
    if (ApplyDetailLevel(level) && detailLevel != previous)
        NotifyChain(detailListeners, 3);
}
