// The replay screen's messages and the controller's frame update: the fades around playback,
// the camera hand-over, the autopilot hand-back and the gear and speed readout.
#include "game/replay_controller.h"

#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "audio/gs_audio.h"
#include "core/logger.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/mng_fade.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/game_object.h"
#include "game/gm_world.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game_mode_table.h"
#include "gs_timer.h"
#include "krv_instance.h"
#include "physics/fade_requests.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "player_data/player_label_settings.h"
#include "render/camera/gs_camera.h"
#include "world/gs_world.h"

#include <cstdio>

namespace {

void RplMute(const char* mix)
{
    if (gpAudio)
        gpAudio->SetClientMuteMask(gpAudio->GetClientMask(mix));
}

// Only raises a flag on the audio service. No mute mask is written here, so the one RplMute set is
// not changed by this call itself.
void RplReapplyMix()
{
    if (gpAudio)
        gpAudio->transitionPending = true;
}

// Relies on savedGameSpeed holding the last running speed, which the "play" message stores before
// it stops the clock. Calling it while nothing is paused just sets that saved speed again.
void RplRestoreTimeScale()
{
    if (gpTimer)
        gpTimer->SetGameSpeed(gpTimer->savedGameSpeed);
}

CarState* RplPlayerCar() { return gpScenaric ? gpScenaric->localPlayer.carState : nullptr; }

void RplLeaveReplayCamera(int32_t savedCamera)
{
    if (!gpCamera)
        return;
    gpCamera->SetReplayMode(false, false);
    gpCamera->SwitchToCamera(savedCamera);
}

} // namespace

// A false result does not mean the message was ignored: several handled cases clear `consumed` on
// purpose, and only the default case returns early. Each handled message ends by refreshing the
// camera label. The physics lock is held for the whole call because some cases change playback
// state and vehicle hold requests.
bool ReplayController::OnMessage(uint32_t message)
{
    PhysicsLock lock;
    bool consumed = true;
    switch (message) {
    case FlashCode("swca"):
        if (gpCamera && !gpCamera->NextReplayCamera())
            gpCamera->SetReplayCameraAuto(false);
        consumed = false;
        break;
    case FlashCode("rqre"):
        if (movie)
            movie->SetVariableInt("/:IsRequestReplay", fadedOut ? 0 : 1);
        consumed = false;
        break;
    case FlashCode("rpin"):
        PushFadeRequest(FadeRequest::kFadeOut);
        // From recording, playback is only requested and the message is reported as not consumed.
        // From any other state it starts at once, and groundReady is set so that no wait for the
        // ground is left pending.
        if (state == kRecording) {
            state = kPlaybackRequested;
            stopRequest = false;
            PreparePlayback();
            consumed = false;
        } else {
            state = kPlaying;
            PreparePlayback();
            groundReady = true;
        }
        RplReapplyMix();
        break;
    case FlashCode("play"):
        if (!paused) {
            RplMute("MixReplayPause");
            if (gpTimer) {
                const float speed = gpTimer->GetGameSpeed();
                // A speed of zero is never saved. If the clock already stands still, storing 0
                // would make the later RplRestoreTimeScale leave the game stopped for good.
                if (speed != gpTimer->savedGameSpeed && speed != 0.0f)
                    gpTimer->savedGameSpeed = speed;
                gpTimer->SetGameSpeed(0.0f);
            }
            paused = true;
        } else {
            RplReapplyMix();
            RplRestoreTimeScale();
            paused = false;
        }
        break;
    case FlashCode("quit"):
        // With nothing recorded, the mix and the game speed are left as they are.
        if (recordedFrames != 0) {
            RplMute("MixMenu");
            RplRestoreTimeScale();
        }
        consumed = false;
        break;
    case FlashCode("rpou"):
        RplMute("MixMenu");
        RplRestoreTimeScale();
        paused = false;
        PushFadeRequest(FadeRequest::kFadeOut);
        leaving = true;
        // Playback jumps to the last pose key, so the exit takes place at the end of the recording
        // and not where the viewer stopped.
        frame = lastPoseFrame;
        exitPending = true;
        if (gpPhysics)
            for (int32_t i = 0; i < gpPhysics->GetVehicleSlotCount(); ++i) {
                PhysicsVehicle* v = gpPhysics->GetVehicleSlot(i);
                if (!v || !v->HasChassis())
                    continue;
                // Value 1 is requested for recorded vehicles that are not held yet. Update writes
                // 2 for the player's vehicle, if it is held by then, once the area around it is
                // loaded.
                if (v->replayFlag && !v->IsHeld())
                    v->holdRequest = 1;
                CarState* car = gpCarState ? gpCarState->FindByPhysicsVehicle(v) : nullptr;
                if (car && car->aiVehicle && car->aiVehicle->locomotion)
                    car->aiVehicle->locomotion->SetKeyframed(false, true);
            }
        if (gpAI)
            gpAI->replaySuspended = 0;
        if (gpCamera) {
            // The camera goes back to following the player. Without a player car both followed
            // pointers become null, which Update allows for.
            gpCamera->viewFlags |= GSCamera::kViewFollowPlayer;
            gpCamera->followedCar = RplPlayerCar();
            gpCamera->followedVehicle = RplPlayerCar() ? RplPlayerCar()->physicsVehicle : nullptr;
        }
        break;
    case FlashCode("slow"):
        subSteps = 1;
        // The cycle is 1, 2, 4 and back to 1. slowFactor is the wanted value and slowDivisor the
        // one in effect, which this code does not write. A second press before the divisor has
        // caught up changes nothing: with divisor 1 and factor 2, the factor is set to 2 again.
        if (slowDivisor == 1)
            slowFactor = 2;
        else if (slowFactor == 2)
            slowFactor = 4;
        else if (slowDivisor == 4)
            slowFactor = 1;
        if (movie)
            movie->SetVariableFormat("/:SlowValue", "/%d", slowFactor);
        break;
    case FlashCode("strt"):
        // The position is rewound at once, while the fade-out has only been requested. Pausing
        // ends too, so the restarted playback runs at the saved speed.
        frame = startFrame;
        fadeInPending = true;
        PushFadeRequest(FadeRequest::kFadeOut);
        RplRestoreTimeScale();
        paused = false;
        break;
    default:
        return false;
    }
    ShowCameraLabel();
    return consumed;
}

void ReplayController::ShowCameraLabel()
{
    if (!movie || !gpCamera)
        return;
    static const char* const kChoices[] = {"zoom", "large", "travelling", "fixe", "helico"};
    static const char* const kViews[] = {"wheel", "car", "ingame", "cockpit"};
    // Choices 0 to 4 index kChoices directly, so 2 gives "travelling". Choice 5 means a view from
    // the car and takes its label from the second index, so view 1 gives "car".
    const int32_t choice = gpCamera->replayChoice, view = gpCamera->replayCarView;
    const char* label = "";
    if (choice == -1)
        label = "auto";
    else if (choice >= 0 && choice <= 4)
        label = kChoices[choice];
    else if (choice == 5 && view >= 0 && view <= 3)
        label = kViews[view];
    movie->GotoLabel(label, "/remote/cam_ic", false);
}

// Runs the fades as a chain of queued requests: a request stays at the head of the queue while its
// fade runs and is popped on the first update after the fade stops. Work that must not be seen,
// such as the camera hand-over, is done at that moment.
void ReplayController::Update()
{
    if (gpEngineInstance && gpEngineInstance->GetActiveGameMode() == GM_DRIVE_IN)
        return;
    Vec4 look{};
    if (gpWorld && gpWorld->GetStreamPosition())
        look = *gpWorld->GetStreamPosition();
    CarState* target = gpCamera ? gpCamera->followedCar : nullptr;
    if (target) {
        // The place tested for loaded ground is the best one available: the physics vehicle's
        // translation row, else the car's position, else the world's stream position.
        look = target->GetPosition();
        if (target->physicsVehicle)
            look = target->physicsVehicle->GetWorldMatrix().row[3];
    }
    int32_t request = PeekFadeRequest();
    MngFade* fade = gpMngFade;
    if (fade && !(fade->flags & MngFade::kFlagRunning)) {
        // The race mechanism has no replay-finished flag to take the replay's end (the
        // README's "What it does not do yet"): the end is only consumed here.
        if (replayFinished == 1)
            replayFinished = 0;
        // The flag separates a fade that has just ended from a request that has not been started.
        // In the first case the peeked request is the one that finished, so its follow-up work
        // runs before it is popped.
        if (gReplayFadeActive) {
            if (request == FadeRequest::kFadeOut) {
                // The screen has just gone dark on entering playback, so the replay camera, the
                // end of any cinematic and the autopilot change are all hidden. The flag is
                // cleared first so that the further fade-out queued here does not run this block
                // again.
                if (gReplayEnterPending) {
                    gReplayEnterPending = false;
                    if (gpCamera)
                        gpCamera->SetReplayMode(false, true);
                    if (EntityCinematic* cinematic = gpMngCinematics ? gpMngCinematics->GetCurrent() : nullptr)
                        cinematic->Stop(false);
                    CarState* player = RplPlayerCar();
                    if (player && player->IsLocalPlayerCar() && player->aiVehicle && gpAI)
                        gpAI->pool.ToggleAutopilot(player, false);
                    replayFinished = 0;
                    frame = startFrame;
                    fadeInPending = true;
                    PushFadeRequest(FadeRequest::kFadeOut);
                }
                if (exitPending)
                    RplLeaveReplayCamera(savedCamera);
                // Keeps the picture covered after the fade-out has ended, until a fade-in clears
                // the flag.
                fade->flags |= MngFade::kFlagHoldOpaque;
            } else if (request == FadeRequest::kFadeIn) {
                fadedOut = false;
            }
            request = PopFadeRequest();
            gReplayFadeActive = false;
        }
        if (request == FadeRequest::kFadeIn) {
            fade->duration = 0.5f;
            fade->flags = (fade->flags & ~MngFade::kFlagHoldOpaque) | MngFade::kFlagRunning | MngFade::kFlagFadeIn;
            fade->elapsed = 0.0f;
            fade->waitingFlags &= uint8_t(~1u);
            gReplayFadeActive = true;
        } else if (request == FadeRequest::kFadeOut) {
            fade->duration = 0.5f;
            fade->flags = (fade->flags & ~(MngFade::kFlagHoldOpaque | MngFade::kFlagFadeIn)) | MngFade::kFlagRunning;
            fade->elapsed = 0.0f;
            fade->waitingFlags |= 1u;
            fadedOut = true;
            // If the area is not loaded yet, neither the queue nor the flag changes, so the same
            // request is tested again on the next update. Without a world there is nothing to wait
            // for. No fade runs for this request, so the next update treats it as finished and
            // moves on to the fade-in.
            gReplayFadeActive = true;
        } else if (request == FadeRequest::kWaitLoaded && (!gpWorld || gpWorld->IsAreaLoaded(look, true, false))) {
            gReplayFadeActive = true;
            if (exitPending) {
                RplLeaveReplayCamera(savedCamera);
                CarState* player = RplPlayerCar();
                PhysicsVehicle* v = player ? player->physicsVehicle : nullptr;
                if (v && v->HasChassis() && v->replayFlag && v->IsHeld()) {
                    // Update does not hold the physics lock as OnMessage does, so it is taken just
                    // for this write.
                    PhysicsLock lock;
                    v->holdRequest = 2;
                }
                exitPending = false;
                if (gpAI)
                    gpAI->replaySuspended = 0;
            }
            if (cameraCutPending) {
                if (gpCamera)
                    gpCamera->SetCameraCut();
                cameraCutPending = false;
            }
            PushFadeRequest(FadeRequest::kFadeIn);
        }
    }
    if (state != kPlaying)
        return;
    // The AI stands still during playback; its game objects still follow the cars.
    if (gpAI && gpAI->replaySuspended)
        GameObject::LocateAll(&gpAI->gameObjects, gpTimer ? gpTimer->GetGameDelta() : 0.0f, nullptr);
    if (movie && target && target->physicsVehicle)
        ReadOut(*target->physicsVehicle);
}

// The caller has already checked `movie`. Gear 0 shows R, 1 shows N, and forward gears start at 2,
// so a value of 3 shows as 2.
void ReplayController::ReadOut(PhysicsVehicle& vehicle)
{
    VehicleGearboxState gearbox;
    vehicle.GetGearboxState(gearbox);
    if (gearbox.gear == 0)
        movie->SetVariableString("/:Gear", "R");
    else if (gearbox.gear == 1)
        movie->SetVariableString("/:Gear", "N");
    else
        movie->SetVariableInt("/:Gear", gearbox.gear - 1);
    const bool imperial = gpPlayerLabelSettings && gpPlayerLabelSettings->units == PlayerLabelSettings::kUnitsImperial;
    movie->SetVariableString("/:SpeedUnit", imperial ? "Mph" : "Kmh");
    const float v = vehicle.speed * (imperial ? 2.2374156f : 3.6f);
    // The digits are cut, not rounded. A speed of 35.5 in metric units gives 127.8: hundreds 1,
    // rest 27.8, tens 2, units 7.
    const int32_t hundreds = int32_t(v * 0.01f);
    movie->SetVariableInt("/:Speed_c", hundreds);
    const float rest = v - float(hundreds) * 100.0f;
    const int32_t tens = int32_t(rest * 0.1f);
    movie->SetVariableInt("/:Speed_d", tens);
    movie->SetVariableInt("/:Speed_u", int32_t(rest - float(tens) * 10.0f));
}
