/*
 * Runs a timed full-screen fade and the waiting pop-up that can go with it. StartFade sets the
 * state, Update advances it, rebuilds the quad and calls the completion at the end, and Draw hands
 * the lists to a render scene. The quad is emptied on each update, so a frame without a running
 * fade or the hold flag shows none. The waiting flags are handled apart from the fade: one bit
 * asks for the pop-up, the other records that it is up.
 */
#include "flash/mng_fade.h"

#include "flash/flash_popup.h"
#include "flash/gs_flash.h"
#include "running_mode.h"
#include "gs_timer.h"
#include "render/draw_list.h"
#include "render/geometry_device.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"

#include <algorithm>

namespace {

constexpr uint64_t kFadeWaitingText = 0x36c66a2;

bool FadeGeneralLoaded()
{
    return gpFlash && gpFlash->GetLoadedMovie("GENERAL") != nullptr;
}

} // namespace

bool CreateFadeDrawList(DrawList& list, uint32_t primitives, uint32_t vertices, bool texCoords, const char* name)
{
    DrawListFormat format;
    format.normals = 0;
    format.colours = 1;
    format.secondColours = 0;
    format.texCoords = texCoords ? 1 : 0;
    format.shortIndices = 1;
    return list.Create(primitives, vertices, 0, true, &format, name, false);
}

MngFade::MngFade() = default;

MngFade::~MngFade()
{
    Release();
}

bool MngFade::Init(EngineInstance*)
{
    // Having no device is not a failure: both lists stay null, and the later methods test for
    // that.
    if (!GetGeometryDevice())
        return true;
    fadeList = std::make_unique<DrawList>();
    // A list that could not be created is dropped, so the fade still keeps time and completes,
    // only without a picture.
    if (!CreateFadeDrawList(*fadeList, 1, 4, false, "Trans_rlist2d"))
        fadeList.reset();
    logoList = std::make_unique<DrawList>();
    if (!CreateFadeDrawList(*logoList, 1, 4, true, "Logo_rlist2d"))
        logoList.reset();
    return true;
}

void MngFade::Release()
{
    for (std::unique_ptr<DrawList>* list : {&fadeList, &logoList}) {
        if (*list && (*list)->IsCreated())
            (*list)->Destroy();
        list->reset();
    }
}

void MngFade::StartFade(uint32_t newFlags, float seconds, std::function<void()> done)
{
    flags = newFlags;
    duration = seconds;
    completion = std::move(done);
    elapsed = 0.0f;
}

void MngFade::BuildQuad(uint8_t alpha)
{
    drawnAlpha = alpha;
    if (!fadeList || !fadeList->IsCreated())
        return;
    const float depth = (flags & kFlagBefore2D) ? 0.0f : -1.0f;
    // Packed with red in the lowest byte and alpha in the highest; the alpha comes from the
    // argument, not from colour[3].
    const uint32_t rgba = uint32_t(colour[0]) | uint32_t(colour[1]) << 8 | uint32_t(colour[2]) << 16 |
                          uint32_t(alpha) << 24;
    fadeList->ResetMatrix();
    if (fadeList->Begin(4, 4)) {
        fadeList->SetColor(0, rgba);
        fadeList->Vertex(rect[0], rect[1], depth);
        fadeList->Vertex(rect[0] + rect[2], rect[1], depth);
        fadeList->Vertex(rect[0], rect[1] + rect[3], depth);
        fadeList->Vertex(rect[0] + rect[2], rect[1] + rect[3], depth);
        fadeList->End();
    }
}

void MngFade::Update(float delta, float)
{
    // Fades run while the game is paused, by the real frame time.
    if (delta <= 0.0f && gpTimer && gpTimer->GetGameSpeed() <= 0.0f)
        delta = gpTimer->GetSystemDelta();
    drawnAlpha = -1;
    if (fadeList && fadeList->IsCreated())
        fadeList->Reset();
    bool stepped = false;
    int32_t alpha = 255;
    if (flags & kFlagRunning) {
        // A long frame counts as at most 0.1 seconds, so a loading hitch cannot swallow the whole
        // fade.
        const float step = std::min(delta, 0.1f);
        // Taken before elapsed moves on, so the first frame shows the starting value. Half a
        // second into a one-second fade progress is 127.5, drawn as 127.
        const float progress = elapsed / duration * 255.0f;
        elapsed += step;
        const float shown = (flags & kFlagFadeIn) ? 255.0f - progress : progress;
        alpha = int32_t(std::clamp(shown, 0.0f, 255.0f));
        stepped = true;
        // The comparison is strict: a progress of exactly 255 is drawn and the fade ends on a
        // later update.
        if (progress > 255.0f) {
            flags &= ~kFlagRunning;
            elapsed = 0.0f;
            // The running bit is cleared and the completion moved out before the call, so it can
            // start a new fade without its new state being wiped afterwards.
            std::function<void()> done = std::move(completion);
            completion = nullptr;
            if (flags & kFlagFadeIn)
                colour[0] = colour[1] = colour[2] = 0;
            if (done)
                done();
        }
    }
    // Reads the flags after the completion has run, so a hold set there already keeps this frame
    // opaque.
    if (stepped || (flags & kFlagHoldOpaque))
        BuildQuad(uint8_t((flags & kFlagHoldOpaque) ? 255 : alpha));
    if (logoList && logoList->IsCreated())
        logoList->Reset();

    if ((waitingFlags & kWaitingWanted) && !gLoadingScreenShown) {
        // Tried again on each update until the movie is loaded and ShowWaiting succeeds.
        if (!(waitingFlags & kWaitingShown) && FadeGeneralLoaded() && gpRunningMode) {
            const bool shown = gFlashPopup.ShowWaiting(kFadeWaitingText, 4.0f, 0, nullptr, nullptr, false);
            waitingFlags = shown ? uint8_t(waitingFlags | kWaitingShown) : uint8_t(waitingFlags & ~kWaitingShown);
        }
        return;
    }
    if ((waitingFlags & kWaitingShown) && FadeGeneralLoaded()) {
        waitingFlags &= ~kWaitingShown;
        gFlashPopup.EndWaiting();
    }
}

void MngFade::Draw()
{
    // The scene follows the same flag as the quad's depth, so both must agree on whether the fade
    // lies under the interface.
    if (fadeList && fadeList->IsCreated())
        if (RenderScene* scene = GetManagerScene((flags & kFlagBefore2D) ? kSceneBefore2D : kSceneAfter2D))
            scene->AddDrawList(fadeList.get());
    if (logoList && logoList->IsCreated())
        if (RenderScene* scene = GetManagerScene(kSceneAfter2D))
            scene->AddDrawList(logoList.get());
}

void MngFade::Stop()
{
    // Closes only a pop-up that this class has put up; the wanted bit stays, so a later Update can
    // show it again.
    if ((waitingFlags & kWaitingShown) && FadeGeneralLoaded()) {
        waitingFlags &= ~kWaitingShown;
        gFlashPopup.EndWaiting();
    }
}
