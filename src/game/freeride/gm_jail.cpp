/*
 * Runs the jail scene from a cinematic bank: Init loads and activates the bank, Start places the
 * cinematic and leaves it pending behind an opaque screen, and Update plays it once the world
 * around it has streamed in. From then on Update counts the elapsed time and writes what is left
 * to the Flash popup. The cinematic's stop event and the movie's "ende" both lead to EndJail,
 * which requests the next mode and leaves.
 */
#include "game/freeride/gm_jail.h"

#include "ai/gs_ai.h"
#include "core/logger.h"
#include "config/gs_config.h"
#include "filesystem/gs_file.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "game/cinematic/cinematic_player.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "render/mng_shadow.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"

#include <algorithm>
#include <cstdio>

JailCountdown ComputeJailCountdown(float length, float elapsed)
{
    // For length 200 and elapsed 74.5, 125.5 remains: 2 minutes, and 125 - 120 = 5 seconds, shown
    // as "05". Past the end both parts stay at zero.
    const float remaining = std::max(0.0f, length - elapsed);
    JailCountdown countdown;
    countdown.minutes = int32_t(remaining / 60.0f);
    const int32_t seconds = int32_t(remaining) - 60 * countdown.minutes;
    // The clamp holds the text to two digits, which fit the four-byte buffer with their
    // terminator.
    std::snprintf(countdown.seconds, sizeof countdown.seconds, "%02d", std::clamp(seconds, 0, 59));
    return countdown;
}

GMJail::GMJail()
{
    SetFadeFlags(kFadeFlags);
}

GMJail::~GMJail() = default;

bool GMJail::Init(EngineInstance* instance)
{
    engine = instance;
    GameModeWorldBase::Init(instance);
    // Without the bank (or a bank a caller filled) only "ende" leaves the mode.
    if (bank.IsEmpty() && bank.cinematics.empty()) {
        // Without a config the path comes to "EURO/BNK/scenarics/Cinematics/jail.bnk".
        const std::string source = (gpConfig ? gpConfig->resPath : std::string("EURO/BNK/")) + kBankSource + ".bnk";
        if (gpFile && gpFile->Exists(source.c_str()))
            bank.RequestLoad(source.c_str(), nullptr, false);
    }
    bank.UpdateLoad();
    if (bank.IsReady())
        bank.Activate(nullptr);
    return true;
}

void GMJail::Start()
{
    GameModeScene::Start();
    if (gpAI)
        gpAI->ResetAI(false, 0);
    // A bank can hold the scene as a cinematic or as a plain entity; the cast below relies on the
    // kCINE code to pick the right class.
    cinematic = bank.FindCinematic(kCinematicName);
    if (!cinematic)
        cinematic = static_cast<EntityCinematic*>(bank.FindEntity(EntityCode::kCINE, kCinematicName));
    // The shadow area stays on the yard.
    if (gpMngShadow) {
        gpMngShadow->areaCentre = Vec4{31856.8f, 20.0f, 37230.8f, 1.0f};
        gpMngShadow->fixedCentre = true;
    }
    if (cinematic) {
        const Vec4 place = {kRootPosition[0], kRootPosition[1], kRootPosition[2], 0.0f};
        if (gpWorld)
            gpWorld->SetStreamPosition(&place);
        // Turned about Y at its place, relative to the floating origin.
        Matrix44 root;
        MatrixFromHeading(root, kRootAngle);
        const Vec4 origin = WorldOrigin();
        // With an origin of (31000, 0, 37000) the translation is (830.93, 20.684, 224.336).
        root.row[3] = {kRootPosition[0] - origin.x, kRootPosition[1] - origin.y, kRootPosition[2] - origin.z, 1.0f};
        cinematic->SetRootPlacement(root);
        // The stop event reaches OnCinematicEvent through this pointer.
        cinematic->listener = this;
        pending = cinematic;
    }
    elapsed = 0.0f;
    fade.flags |= MngFade::kFlagHoldOpaque;
    fade.waitingFlags |= MngFade::kWaitingWanted;
}

void GMJail::Update(float delta, float time)
{
    GameModeScene::Update(delta, time);
    if (pending) {
        const Vec4 place = {kRootPosition[0], kRootPosition[1], kRootPosition[2], 0.0f};
        // While the area is still loading the whole update ends here, so the countdown does not
        // run during the wait.
        if (gpWorld && gpWorld->HasStreamingManager() && !gpWorld->IsAreaLoaded(place, false, false))
            return;
        EntityCinematic* starting = pending;
        // Cleared so that the cinematic is started once per Start.
        pending = nullptr;
        starting->Play();
        if (FlashPlayer* general = gpFlash ? gpFlash->GetLoadedMovie("GENERAL") : nullptr)
            movie = general;
        fade.waitingFlags &= uint8_t(~MngFade::kWaitingWanted);
        // Drops the hold that Start put on the screen, or the fade-in would have nothing to
        // reveal.
        fade.StartFade((fade.flags & ~MngFade::kFlagHoldOpaque) | MngFade::kFlagFadeIn, 1.0f, nullptr);
    }
    if (!cinematic)
        return;
    elapsed += delta;
    // Read again each frame, so the countdown follows the cinematic's current duration.
    length = cinematic->duration;
    if (!movie)
        return;
    // Tried each frame until the sprite exists, then done once.
    if (!popupShown && movie->HasSprite("/jail_popup")) {
        movie->GotoLabel("on", "/jail_popup", true);
        popupShown = true;
    }
    const JailCountdown countdown = ComputeJailCountdown(length, elapsed);
    movie->SetVariableInt("/:min_jail", countdown.minutes);
    movie->SetVariableString("/:sec_jail", countdown.seconds);
}

void GMJail::EndJail()
{
    if (FlashPlayer* general = gpFlash ? gpFlash->GetLoadedMovie("GENERAL") : nullptr)
        general->GotoLabel("off", "/jail_popup", true);
    EngineInstance* instance = engine ? engine : gpEngineInstance;
    // Tested so that a late ending does not override a mode that has already taken over.
    if (instance && instance->GetActiveGameMode() == GM_JAIL) {
        // The scenario service's current spot goes back to none with the scenario spots.
        instance->RequestGameMode(GM_LIVING);
    }
    fade.flags |= MngFade::kFlagHoldOpaque;
    Exit();
}

bool GMJail::OnFlashMessage(uint32_t message, FlashPlayer* player)
{
    if (message == FlashCode("ende")) {
        EndJail();
        return true;
    }
    return GameModeWorldBase::OnFlashMessage(message, player);
}

bool GMJail::OnCinematicEvent(int32_t event, EntityCinematic* played)
{
    // The null test matters while no cinematic is set: a null event would otherwise equal the null
    // member.
    if (event == CinematicPlayer::kEventStopped && played && played == cinematic) {
        EndJail();
        return true;
    }
    return GameModeWorldBase::OnCinematicEvent(event, played);
}

void GMJail::Stop()
{
    if (gpAI) {
        // Both switches are written as on, not restored from saved values, whatever they were
        // before the jail.
        gpAI->pool.trafficAllowed = 1;
        gpAI->pool.copsEnabled = true;
    }
    if (cinematic)
        cinematic->Stop(true);
    GameModeScene::Stop();
}

void GMJail::Release()
{
    // Deactivated before it is unloaded, and both before the base class lets go of the world.
    bank.Deactivate();
    bank.Unload();
    GameModeWorldBase::Release();
}
