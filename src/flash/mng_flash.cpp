#include "flash/mng_flash.h"

#include "core/logger.h"
#include "database/gs_database.h"
#include "flash/flash_db_movie.h"
#include "flash/front_end_game.h"
#include "flash/flash_player.h"
#include "flash/audio/flash_sounds.h"
#include "flash/entities/flash_widget.h"
#include "flash/gs_flash.h"
#include "flash/mng_flash_counter.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "krv_instance.h"
#include "online/mng_chat.h"
#include "running_mode.h"
#include "render/camera/camera_views.h"
#include "render/gs_render.h"
#include "render/render_scene.h"
#include "world/gs_world.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

namespace {

constexpr int32_t kModeFreeRide = 1;
constexpr int32_t kModeMap = 2;
constexpr int32_t kModeHome = 3;
constexpr int32_t kModeEdit = 6;
constexpr int32_t kModeSoloChallenge = 8;
constexpr int32_t kModeTestCar = 9;
constexpr int32_t kModeAvatarShowcase = 14;
// The render scenes the map transition touches: the background and the main view.
constexpr uint32_t kMapSceneBack = 34;
constexpr uint32_t kMapSceneNear = 43;

int32_t RoutingCurrentMode()
{
    return gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1;
}

// The running mode exits and the engine is asked for the mode.
void LeaveFor(int32_t mode)
{
    if (gpRunningMode)
        gpRunningMode->Exit();
    if (gpEngineInstance)
        gpEngineInstance->RequestGameMode(mode);
}

void PlayGaugesLabel(const char* label)
{
    if (!gpFlash)
        return;
    if (FlashPlayer* gauges = gpFlash->GetLoadedMovie("GAUGES")) {
        std::lock_guard<std::recursive_mutex> lock(gpFlash->GetMutex());
        gauges->GotoLabel(label, "/", true);
    }
}

std::string WordsToMessage(const uint32_t* words)
{
    // The text as the movie sent it, while the service delivers it.
    if (gpFlash && gpFlash->CurrentMessage())
        return gpFlash->CurrentMessage();
    char text[256];
    return FlashWordsText(words, text, sizeof text);
}

} // namespace

bool MngFlash::Init(EngineInstance*)
{
    if (gpFlash)
        gpFlash->PushLevel(gpRunningMode ? gpRunningMode->GetModeId() : RoutingCurrentMode(), this,
                           (flags & kFlagAsyncLoad) != 0);
    return true;
}

void MngFlash::Release()
{
    if (gpFlash)
        gpFlash->ReleaseModeMovies();
}

void MngFlash::Update(float delta, float time)
{
    if (!(flags & kFlagFirstUpdateDone)) {
        OnFirstUpdate();
        flags |= kFlagFirstUpdateDone;
    }
    // By index: a receiver may register others while it updates.
    for (size_t i = 0; i < listeners.size(); ++i)
        listeners[i].receiver->Update(delta, time);
}

void MngFlash::AddListener(const char* name, FlashEntity* receiver)
{
    if (!receiver)
        return;
    char code[5] = {};
    for (int i = 0; i < 4 && name && name[i]; ++i)
        code[i] = name[i];
    listeners.push_back({receiver, FlashCode(code)});
}

void MngFlash::RemoveListener(FlashEntity* receiver)
{
    listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                   [receiver](const Listener& l) { return l.receiver == receiver; }),
                    listeners.end());
}

bool MngFlash::OnFlashMessage(const uint32_t* words, FlashPlayer* player)
{
    ASSERT(words);
    if (!words)
        return false;
    for (size_t i = 0; i < listeners.size(); ++i)
        if (listeners[i].receiver->OnMessage(words, player))
            return true;
    if (gpMngChat) {
        char code[5];
        if (gpMngChat->OnFlashMessage(FlashWordsText(words, code, sizeof code), "GENERAL"))
            return true;
    }
    return OnGlobalCode(words, player);
}

bool MngFlash::GoToMap(FlashPlayer* player)
{
    if (gpFlash && player) {
        char contact[32];
        std::lock_guard<std::recursive_mutex> lock(gpFlash->GetMutex());
        if (player->GetVariableText("/:ContactType", contact, sizeof contact))
            gpFlash->SetContactType(contact);
    }
    const int32_t mode = RoutingCurrentMode();
    if (mode == kModeFreeRide) {
        // The tutorial's hints learn that the map was opened from free ride.
        if (gpFrontEndTutorial)
            gpFrontEndTutorial->OnMapOpened();
        OpenMapTransition(kModeMap);
    } else if (mode != kModeMap) {
        if (gpRunningMode)
            gpRunningMode->SetFadeFlags(0);
        LeaveFor(kModeMap);
    }
    return true;
}

bool MngFlash::GoToEditor()
{
    if (RoutingCurrentMode() == kModeEdit)
        return true;
    const bool iceSolo = gpFlash && gpFlash->IsIceSolo();
    OpenMapTransition(iceSolo ? kModeSoloChallenge : kModeEdit);
    if (iceSolo)
        UNIMPLEMENTED_ONCE(); // the scenario service's solo-challenge preparation
    return true;
}

MapTransitionHooks gMapTransitionHooks;

namespace {

void MapTransitionZoomDone(void*, uint64_t value)
{
    if (gMapTransitionHooks.done)
        gMapTransitionHooks.done(gMapTransitionHooks.user, int32_t(value));
}

// The level the map opens at: the closest for the solo challenge's editor, else the map
// camera's level (the one it zoomed back from when it stands at the driving view), the island
// rather than the globe, and the middle level when it has none.
int32_t MapTransitionLevel(const GpsCameraView& gps, int32_t targetMode)
{
    if (targetMode == kModeSoloChallenge)
        return 5;
    const int32_t level = gps.zoomLevel == 0 ? gps.previousZoomLevel : gps.zoomLevel;
    if (level == 1)
        return 2;
    return level >= 2 && level <= 5 ? level : 4;
}

} // namespace

void MngFlash::OpenMapTransition(int32_t targetMode)
{
    if (gpFrontEndScene)
        gpFrontEndScene->SuspendPlayerControl();
    if (gpFlash) {
        gpFlash->SetMovieFlag("HUD", GSFlash::kPause, false, 1u << 1);
        gpFlash->SetMovieFlag("GAUGES", GSFlash::kPause, false, 1u << 1);
    }
    // The GPS camera (view 3) zooms out from the player's car; the end of the zoom hands the
    // target mode to the world mode that asked (free ride), at once without a GPS camera.
    GpsCameraView* gps = CurrentCameraViews() ? CurrentCameraViews()->GpsCamera() : nullptr;
    if (!gps) {
        if (gMapTransitionHooks.done)
            gMapTransitionHooks.done(gMapTransitionHooks.user, targetMode);
        return;
    }
    Vec4 centre{0, 0, 0, 1};
    if (gpWorld && gpWorld->GetStreamPosition())
        centre = *gpWorld->GetStreamPosition();
    gps->SetCenter(centre);
    // The zoom starts at the driving view (level 0): where the active camera stands and looks,
    // with the main view's projection.
    if (const CameraGame* active = CurrentCameraViews()->GetActiveCamera()) {
        const RenderScene* nearScene = gpRender ? gpRender->GetScene(kMapSceneNear) : nullptr;
        const Camera* projection = nearScene && nearScene->camera ? nearScene->camera : active;
        gps->SetFreeView(active->position, active->target, active->up, projection->nearPlane, projection->farPlane,
                         projection->fov, projection->aspect);
    }
    gps->RequestZoom(0, MapTransitionLevel(*gps, targetMode), &MapTransitionZoomDone, nullptr,
                     uint64_t(uint32_t(targetMode)));
    // The radial blur of the zoom stays on while it runs; the sky behind the globe is the
    // map's colour.
    CurrentCameraViews()->viewFlags |= CameraViews::kViewKeepRadialBlur;
    if (gpRender)
        if (RenderScene* back = gpRender->GetScene(kMapSceneBack); back && back->viewport)
            back->viewport->clearColour = 0xFF322022u;
    if (gMapTransitionHooks.begin)
        gMapTransitionHooks.begin(gMapTransitionHooks.user);
    CurrentCameraViews()->SetView(3, 0, 1.0f);
    if (gpFlashSounds)
        gpFlashSounds->PlayMessageSound("ent_map", false);
    if (gpMngChat)
        gpMngChat->Hide();
}

bool MngFlash::OnGlobalCode(const uint32_t* words, FlashPlayer* player)
{
    const uint32_t code = words[0];
    const int32_t mode = RoutingCurrentMode();
    char text[256];
    switch (code) {
    case FlashCode("goma"):
    case FlashCode("gogp"):
        if (gMovieCommandGuard && gMovieCommandGuard(code, player))
            return true;
        return GoToMap(player);
    case FlashCode("sbdd"):
        if (gpDatabase && player) {
            FlashDbMovie movie(player);
            gpDatabase->PushFrontEndStrings(0, 0, &movie);
        }
        if (gFrontEndScenarioHooks.writeTutorialMovieFlags && player)
            gFrontEndScenarioHooks.writeTutorialMovieFlags(player);
        if (flags & kFlagTutorialHandOverDue) {
            if (gpFrontEndTutorial && player)
                gpFrontEndTutorial->ShowContextHelp(player, 0);
            flags &= ~kFlagTutorialHandOverDue;
        }
        return true;
    case FlashCode("goed"):
        if (gMovieCommandGuard && gMovieCommandGuard(code, player))
            return true;
        return GoToEditor();
    case FlashCode("slid"):
        return FlashWidgets::OnMessage(words + 1);
    case FlashCode("mske"):
    case FlashCode("star"):
    case FlashCode("stao"):
    case FlashCode("honk"):
    case FlashCode("hoof"):
    case FlashCode("bcvi"):
    case FlashCode("ftvi"):
        return true;
    case FlashCode("stre"):
        // Outside free ride the career's rental or test car goes back.
        if (mode != kModeFreeRide && gpGarage)
            gpGarage->ReleaseTemporaryCar();
        return true;
    case FlashCode("gaof"):
        PlayGaugesLabel("off_stop");
        return true;
    case FlashCode("gaon"):
        PlayGaugesLabel("on_stop");
        return true;
    case FlashCode("faou"):
        PlayGaugesLabel("off");
        return true;
    case FlashCode("fain"):
        PlayGaugesLabel("on");
        return true;
    case FlashCode("widg"):
        for (const Listener& l : listeners)
            if (l.code == words[1])
                return l.receiver->OnMessage(words + 2, player);
        LOG_ERROR("Varossa Flash : Unknown widget command -=%s=-.\n", FlashWordsText(words + 1, text, 5));
        return false;
    case FlashCode("gaug"):
        return gpMngFlashCounter ? (gpMngFlashCounter->OnMessage(words + 1, player), true) : false;
    case FlashCode("goho"):
        // The engine builds no mode for HOME: asking for it would end the program, so the
        // request is refused with a warning and the mode stays.
        if (mode != kModeHome) {
            static std::atomic<bool> warned{false};
            if (!warned.exchange(true))
                LOG_WARN("Varossa Flash : no game mode HOME (%d), the request is ignored\n", kModeHome);
        }
        return true;
    case FlashCode("goav"):
        if (mode != kModeAvatarShowcase)
            LeaveFor(kModeAvatarShowcase);
        return true;
    case FlashCode("gofr"):
        if (mode != kModeFreeRide) {
            if (mode == kModeMap && gpRunningMode)
                gpRunningMode->SetFadeFlags(gpRunningMode->GetFadeFlags() & ~0x20u);
            LeaveFor(kModeFreeRide);
        }
        return true;
    case FlashCode("ento"):
        // The video question's time-out belongs to the options manager.
        if (gpOptionsScreenEntity)
            return gpOptionsScreenEntity->OnMessage(words, player);
        LOG_ERROR("Varossa Flash : Unknown command (but was almost treated) -=%s=-.\n", WordsToMessage(words).c_str());
        return false;
    case FlashCode("sndp"):
        return gpFlashSounds && gpFlashSounds->PlayMessageSound(FlashWordsText(words + 1, text, sizeof text), false);
    case FlashCode("snds"):
        return gpFlashSounds && gpFlashSounds->StopGroup(FlashWordsText(words + 1, text, sizeof text), 0.0f);
    case FlashCode("moup"):
        if (IPlayerData* career = gpPlayerData ? gpPlayerData->Get() : nullptr)
            career->GetDriver().PlayMoneyGainAnimation();
        return true;
    default:
        LOG_ERROR("Varossa Flash : Unknown command -=%s=-.\n", WordsToMessage(words).c_str());
        return false;
    }
}
