/*
 * Runs the shared life of a 3D game mode: it registers the mode's managers, sets its weather and
 * colour grading, and steers the cinematics of one spot through a mode cinematic, an intro and a
 * loop. InstallSpotCinematics picks the intro and loop, the per-frame Update starts whichever is
 * due, and OnCinematicEvent clears a finished one so that the next can follow. The bits in
 * sceneFlags carry one-time steps and pending requests between frames. Init hooks up the weather
 * listener, Start applies the mode's settings and Stop ends the cinematics. Release then puts the
 * first weather configuration back.
 */
#include "game/gm_scene.h"
#include "game/gm_scene_render_answers.h"

#include "game/scenaric/gs_scenaric.h"

#include "ai/gs_ai.h"
#include "core/arg_parser.h"
#include "core/logger.h"
#include "flash/flash_player.h"
#include "flash/audio/flash_sounds.h"
#include "flash/gs_flash.h"
#include "flash/mng_flash_localize.h"
#include "game/game_driver_list.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/spots.h"
#include "game/gs_tutorial.h"
#include "game/scene_car.h"
#include "game/vehicle/car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "game_mode_table.h"
#include "gs_timer.h"
#include "input/gs_device.h"
#include "input/input_config.h"
#include "input/ka_dev.h"
#include "krv_instance.h"
#include "player_data/achievements_data.h"
#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"
#include "player_data/player_save.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_garage.h"
#include "render/camera/camera.h"
#include "render/camera/gs_camera.h"
#include "render/gs_render.h"
#include "render/mng_reflection.h"
#include "render/postfx/gs_postfx.h"
#include "render/postfx/postfx_node.h"
#include "render/postfx/postfx_steps.h"
#include "render/render_settings.h"
#include "world/gs_aircraft.h"
#include "world/gs_boat.h"
#include "world/details/gs_details.h"
#include "world/gs_world.h"
#include "world/weather/gs_weather.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

GameModeScene* gpGameModeScene = nullptr;
PendingTimeOfDay gPendingTimeOfDay;

namespace {

// Counts across modes, because it belongs to the program and not to a scene object.
uint32_t gSceneStepCount = 0;
SceneWeatherTestSeam gSceneWeatherTestSeam;

// The result of the parse is dropped, so a malformed value simply leaves no time pending.
const ArgRegistration kSceneTodOption{"tod", [](const char* value) { SetPendingTimeOfDay(value); }};

// The order is the priority: InstallSpotCinematics takes the first name the spot's entities know,
// and the same holds for the loop names below.
constexpr const char* kIntroNames[] = {"C_INTRO_I", "C_INTRO_I_1", "C_INTRO_I_2", "C_INTRO"};
constexpr const char* kLoopNames[] = {"C_INT_L", "C_INTERIOR_L", "C_LIVING"};

// A null name changes nothing, so callers can pass on the result of SceneModeWeatherName unchecked
// and the configuration in force stays. An installed test seam takes the call in place of the
// service.
void SceneSetWeatherConfig(const char* name)
{
    if (!name)
        return;
    if (gSceneWeatherTestSeam.setConfig)
        gSceneWeatherTestSeam.setConfig(name);
    else if (gpWeather)
        gpWeather->SetConfig(name);
}

// The configuration the weather service lists for a mode id (none outside 0..30).
const char* SceneModeWeatherName(int32_t modeId)
{
    if (!gpWeather || modeId < 0 || modeId >= kWeatherModeCount)
        return nullptr;
    // An empty name turns into null here, which SceneSetWeatherConfig treats as "leave the weather
    // alone". The returned pointer looks into the service's string, so it is meant for immediate
    // use.
    const std::string& name = gpWeather->GetModeConfigName(modeId);
    return name.empty() ? nullptr : name.c_str();
}

// The player data's state bit 3, which a scene start reports as unhandled.
constexpr uint8_t kScenePlayerDataFlag3 = 1u << 3;

// The scene's bit of the level-1 movies' pause word.
constexpr uint32_t kSceneMoviePauseBit = 1u << 1;

// The reflection pass of the mode's shiny floor, when it has one.
void SceneReflectionPass(bool on)
{
    if (gpMngReflection)
        gpMngReflection->SetPassEnabled(on);
}

const char* SceneCinematicName(const EntityCinematic* cinematic)
{
    return cinematic ? cinematic->GetName() : "<none>";
}

} // namespace

SceneWeatherTestSeam& GetSceneWeatherTestSeam()
{
    return gSceneWeatherTestSeam;
}

bool SetPendingTimeOfDay(const char* value)
{
    int hours = 0, minutes = 0;
    // Both numbers must be read: "14:30" gives 14 and 30, while "14" converts one value and
    // returns false. A failed read leaves an earlier pending time as it was.
    if (!value || std::sscanf(value, "%d:%d", &hours, &minutes) != 2)
        return false;
    gPendingTimeOfDay = PendingTimeOfDay{true, hours, minutes};
    return true;
}

uint32_t GameModeScene::GetSceneStepCount()
{
    return gSceneStepCount;
}

void GameModeScene::ResetSceneStepCountForTests()
{
    gSceneStepCount = 0;
}

// The managers are members, so the registered pointers live as long as the scene. The global
// pointers move to the newest scene here, while the weather listener waits for Init.
GameModeScene::GameModeScene()
{
    RegisterManager(&flashGM);
    RegisterManager(&shadow);
    RegisterManager(&actors);
    actors.firstFlag = 1;
    RegisterManager(&lifeSets);
    RegisterManager(&zones);
    RegisterManager(&debugScenaric);
    RegisterManager(&cinematics);
    RegisterManager(&music);
    RegisterManager(&fade);
    RegisterManager(&localize);
    RegisterManager(&panels);
    RegisterManager(&showCaseCarControl);
    RegisterManager(&rental);
    RegisterManager(&counters);
    RegisterManager(&debugHud);
    gpGameModeScene = this;
    InstallSceneRenderAnswers();
    gpFrontEndScene = this;
    gpMngFade = &fade;
    if (gpFlash)
        gpFlash->AddStreamListener(this);
    if (gpRender)
        gpRender->AddConfigurationChangeListener(this);
}

GameModeScene::~GameModeScene()
{
    // A mode destroyed without its release leaves no listener behind.
    if (gpWeather)
        gpWeather->RemoveListener(this);
    if (gpRender)
        gpRender->RemoveConfigurationChangeListener(this);
    if (gpFlash)
        gpFlash->RemoveStreamListener(this);
    // The globals are cleared only while they still point at this scene. If the next mode was
    // constructed before this one is destroyed, its pointers and render answers stay in place.
    if (gpGameModeScene == this) {
        RemoveSceneRenderAnswers();
        gpGameModeScene = nullptr;
    }
    if (gpFrontEndScene == this)
        gpFrontEndScene = nullptr;
    if (gpMngFade == &fade)
        gpMngFade = nullptr;
}

void GameModeScene::SetWeatherOverride(const char* name)
{
    // Names are cut to 31 characters plus the terminator, and null clears the override. Nothing
    // changes on screen until ApplyWeather runs, for example through kSceneReapplyWeather.
    std::snprintf(weatherOverride, sizeof weatherOverride, "%s", name ? name : "");
}

bool GameModeScene::Init(EngineInstance* instance)
{
    if (gpWeather) {
        // Removing first keeps a repeated Init from registering the scene twice.
        gpWeather->RemoveListener(this);
        gpWeather->AddListener(this);
    }
    if (gpAI && (sceneFlags & kSceneKeepAI) == 0)
        gpAI->ResetAI(false, 0);
    cinematicStartOffset = 0.0f;
    // The scene follows the scripted tutorial's step of its start.
    if (gpScenaric)
        tutorialStep = gpScenaric->tutorial.step;
    return true;
}

void GameModeScene::Start()
{
    SceneSetWeatherConfig(SceneModeWeatherName(GetModeId()));
    if (gpPlayerData && (gpPlayerData->stateFlags & kScenePlayerDataFlag3))
        UNIMPLEMENTED();
    // The requested time comes after the mode's configuration has been set. A worked case: 14:30
    // becomes 14 * 3600 + 30 * 60 = 52200 seconds before it is normalized.
    if (gPendingTimeOfDay.pending) {
        if (gSceneWeatherTestSeam.setTimeOfDay)
            gSceneWeatherTestSeam.setTimeOfDay(gPendingTimeOfDay.hours, gPendingTimeOfDay.minutes);
        else if (gpWeather)
            gpWeather->SetTimeOfDay(true, TimeOfDay::Normalized(float(gPendingTimeOfDay.hours) * 3600.0f +
                                                               float(gPendingTimeOfDay.minutes) * 60.0f));
        // The request is used up even when neither the seam nor the weather service was there to
        // take it, so it cannot reach a later scene.
        gPendingTimeOfDay.pending = false;
    }
    // The colour-grading steps follow the mode: the previous mode's Stop switched them off,
    // and without the grading step nothing copies the scene's target to the screen.
    if (gpPostFX)
        gpPostFX->ApplyColourEffectsForMode();
    // This must follow ApplyColourEffectsForMode, because UpdateLighting writes only to grading
    // nodes that are already enabled.
    UpdateLighting();
    // The pending save of the player data joins here (not in free ride, map, mission, test
    // car and dressing).
    switch (GetModeId()) {
    case GM_FREE_RIDE:
    case GM_MAP:
    case GM_MISSION:
    case GM_TEST_CAR:
    case GM_DRESSING:
        break;
    default:
        if (gpPlayerData)
            gpPlayerData->RequestSave(2);
        break;
    }
    cinematicStartOffset = 0.0f;
    if (gpFlash)
        gpFlash->GetCursor().shown = 0;
}

void GameModeScene::UpdateLighting()
{
    // A frozen scene keeps the grading values it last received.
    if (IsFrozen() || !gpWeather)
        return;
    gpWeather->RefreshIfDirty();
    if (!gpPostFX)
        return;
    // The weather's colour grading: its saturation (scaled by the mode's light factor), its
    // contrast and its colour balance; with HDR also the glow and star pairs of its HDR
    // configuration and the middle grey scaled by 2 to the power of its exposure.
    const WeatherState& state = gpWeather->GetWorkingState();
    // The clamp keeps a strong light factor in range: 0.8 * 1.5 = 1.2 is passed on as 1.
    const float saturation = std::clamp(state.GetDesaturation() * lightFactor, 0.0f, 1.0f);
    const float contrast = state.GetContrast();
    const float* balance = state.GetBalance();
    // The cast is unchecked, so the step in this slot has to be a PostFXStepDesaturate. The HDRI
    // lookup below relies on the same rule.
    auto* grey = static_cast<PostFXStepDesaturate*>(gpPostFX->GetStep(GSPostFX::kStepDesaturate));
    if (grey && grey->desaturate && grey->desaturate->IsEnabled()) {
        grey->desaturate->SetSaturation(saturation);
        grey->desaturate->SetBalance(balance[0], balance[1], balance[2]);
        grey->desaturate->SetContrast(contrast);
    }
    auto* hdri = static_cast<PostFXStepHDRI*>(gpPostFX->GetStep(GSPostFX::kStepHDRI));
    // With the compose node missing or off, the bright passes are left untouched as well.
    if (!hdri || !hdri->compose || !hdri->compose->IsEnabled())
        return;
    hdri->compose->SetContrast(contrast);
    hdri->compose->SetSaturation(saturation);
    hdri->compose->SetBalance(balance[0], balance[1], balance[2]);
    // Without an HDR configuration the glow and star values and both thresholds stay as last set,
    // while the middle grey below is still refreshed.
    if (const HdrConfiguration* hdr = state.GetHdrConfiguration()) {
        hdri->compose->SetGlowMod(hdr->glowModulation);
        hdri->compose->SetStarMod(hdr->starModulation);
        if (hdri->glowBright)
            hdri->glowBright->SetThreshold(hdr->brightThresholdGlow);
        if (hdri->starBright)
            hdri->starBright->SetThreshold(hdr->brightThresholdStar);
    }
    // An exposure of 0 leaves the middle grey as configured, 1 doubles it and -1 halves it.
    // Compose and both bright passes get the same number so that they agree on the scene's
    // brightness.
    const float middleGray = std::exp2(state.hdrExposure) * gHdriParams.middleGray;
    hdri->compose->SetMiddleGray(middleGray);
    if (hdri->glowBright)
        hdri->glowBright->SetMiddleGray(middleGray);
    if (hdri->starBright)
        hdri->starBright->SetMiddleGray(middleGray);
}

void GameModeScene::Update(float delta, float time)
{
    UpdateLighting();
    UpdateFpsCounter(gpTimer ? gpTimer->GetSystemTime() : 0.0f);
    // The bit is set on the 60th step of the program. As the count runs on across modes, a later
    // scene gets it on its first update.
    if (++gSceneStepCount > 59)
        sceneFlags |= kSceneStreamingWarm;
    // On the first frame the world is ready the scenario takes its steps and the sea and the
    // sky are peopled, once per mode.
    if (!(sceneFlags & kSceneServicesRestarted) && gpScenaric && gpWorld && gpWorld->IsLevelLoaded()) {
        gpScenaric->OnWorldReady();
        sceneFlags |= kSceneServicesRestarted;
        if (gpBoat)
            gpBoat->Spawn();
        if (gpAircraft)
            gpAircraft->Spawn();
    }
    // The order matters: the cinematics may apply or cancel a weather request first, and only a
    // request that is still set reaches the check at the end of the update.
    UpdateSpotCinematics();
    UpdateSkip();
    if (sceneFlags & kSceneReapplyWeather)
        ApplyWeather();
}

void GameModeScene::ApplyWeather()
{
    // The override wins over the mode's own configuration. Clearing the request bit afterwards
    // keeps Update from applying the same weather a second time.
    if (weatherOverride[0])
        SceneSetWeatherConfig(weatherOverride);
    else
        SceneSetWeatherConfig(SceneModeWeatherName(GetModeId()));
    sceneFlags &= uint8_t(~kSceneReapplyWeather);
}

void GameModeScene::UpdateSpotCinematics()
{
    // While the fade is waiting for frames, everything below is held back: the first weather, the
    // music and the start of a cinematic.
    if (GetFadeFlags() & kFadeWaitFrames)
        return;
    if (!(sceneFlags & kSceneWeatherApplied)) {
        // A mode cinematic plays under the weather of mode id 1. The scene's own weather returns
        // when OnCinematicEvent hears that the cinematic stopped.
        if (modeCinematic)
            SceneSetWeatherConfig(SceneModeWeatherName(1));
        else
            ApplyWeather();
        sceneFlags |= kSceneWeatherApplied;
        // A request left standing here would make Update call ApplyWeather in this same frame and
        // replace the weather just chosen for the mode cinematic.
        sceneFlags &= uint8_t(~kSceneReapplyWeather);
    }
    const bool modeRunning = modeCinematic && modeCinematic->IsPlaying();
    const bool introRunning = intro && intro->IsPlaying();
    // The test comes before this pass starts anything, so the music is delayed by a cinematic that
    // is already playing. The loop does not hold it back.
    if (!(sceneFlags & kSceneMusicStarted) && !modeRunning && !introRunning) {
        if (gpFlashSounds)
            gpFlashSounds->playFrontEndMusic(false);
        sceneFlags |= kSceneMusicStarted;
    }
    if (!spot)
        return;
    // A mode cinematic blocks the intro and the loop until its stop event clears the pointer, even
    // once it is finished.
    if (modeCinematic) {
        if (!modeCinematic->IsPlaying() && !modeCinematic->IsFinished()) {
            // Set before PlayAtSpot, since a cinematic takes its fade lead from this value when it
            // plays. The stop event sets it back to 1000.
            cinematicFadeTimeMs = 500.0f;
            modeCinematic->listener = this;
            modeCinematic->PlayAtSpot(spot, 0.0f);
            SceneReflectionPass(false);
            shadow.SetFlag(MngShadow::kFlagExteriorEnabled, true);
            PauseLevelOneMovies(true);
        }
        return;
    }
    // The intro pauses the level-1 movies, while the loop lets them run. An intro that is finished
    // but not yet cleared still keeps the loop waiting, because its branch returns.
    bool pause;
    if (intro) {
        if (intro->IsPlaying() || intro->IsFinished())
            return;
        intro->listener = this;
        intro->PlayAtSpot(spot, cinematicStartOffset);
        pause = true;
    } else if (loop) {
        if (loop->IsPlaying() || loop->IsFinished())
            return;
        loop->listener = this;
        loop->PlayAtSpot(spot, cinematicStartOffset);
        pause = false;
    } else {
        return;
    }
    SceneReflectionPass(true);
    shadow.SetFlag(MngShadow::kFlagExteriorEnabled, true);
    PauseLevelOneMovies(pause);
    ApplyWeather();
}

void GameModeScene::StopSpotCinematic()
{
    // The playing cinematic is noted before StopCurrent, since afterwards IsPlaying could no
    // longer tell which one it was. The mode cinematic is looked at first, then the intro, then
    // the loop.
    for (EntityCinematic* cinematic : {modeCinematic, intro, loop})
        if (cinematic && cinematic->IsPlaying()) {
            stoppedCinematic = cinematic;
            break;
        }
    cinematics.StopCurrent();
}

void GameModeScene::ReplaySpotCinematic(const uint8_t* atSpot)
{
    if (atSpot)
        spot = atSpot;
    // Unfinished, the spot's cinematic update plays it again (unless the scene has let it go).
    const bool held = stoppedCinematic && (stoppedCinematic == modeCinematic || stoppedCinematic == intro ||
                                           stoppedCinematic == loop);
    // The remembered pointer is followed only after it matched one the scene still holds, so a
    // cinematic that was let go in the meantime is not touched.
    if (held)
        stoppedCinematic->flags &= uint8_t(~EntityCinematic::kFlagFinished);
    stoppedCinematic = nullptr;
}

void GameModeScene::RequestSkip(EntityCinematic* cinematic)
{
    if (!cinematic || !cinematic->listener)
        return;
    // The fade lead is in milliseconds and the times are in seconds. With a duration of 10 and a
    // lead of 500 the limit is 9.5: a skip at 9.4 is passed on, one at 9.5 is ignored because the
    // ending fade has begun.
    if (cinematic->currentTime < cinematic->duration - cinematic->fadeLead * 0.001f)
        cinematic->listener->OnCinematicEvent(kEventSkipRequested, cinematic);
}

void GameModeScene::UpdateSkip()
{
    const PlayerInputConfig* actions = GetPlayerInputConfig(0);
    // Without an input configuration for player 0 the pad button is not read either.
    if (!actions)
        return;
    auto pressed = [actions](const char* name) {
        const InputAction* action = actions->FindAction(name);
        return action && action->boundCount > 0 && action->WasPressed();
    };
    // The first joystick's button 13 skips too, whatever the pad's bindings say.
    const Device* pad = gKaDev.FindDevice(kDeviceJoystick, 0);
    const bool padSkip = pad && pad->controlCount > 13 && pad->Control(13).WasPressed();
    if (!padSkip && !pressed("MENU_SORT_INSERT") && !pressed("MENU_BACK"))
        return;
    // The mode cinematic has precedence over the intro, and the loop cannot be skipped here. It is
    // not stopped on the spot: its listener fades first and stops it when that fade completes.
    if (modeCinematic && modeCinematic->IsPlaying() && modeCinematic->IsSkippable()) {
        RequestSkip(modeCinematic);
        modeCinematic->skipped = true;
    } else if (intro && intro->IsPlaying() && intro->IsSkippable()) {
        RequestSkip(intro);
        // Marked before Stop, because the stop event can set the intro member to null while Stop
        // is still running.
        intro->skipped = true;
        intro->Stop(false);
    }
}

void GameModeScene::Stop()
{
    // The colour grading goes off with the scene; the next scene's start switches on what it uses.
    if (gpPostFX && !gpPostFX->IsDisabled())
        for (uint32_t kind : {uint32_t(GSPostFX::kStepDesaturate), uint32_t(GSPostFX::kStepHDRI)})
            if (PostFXStep* step = gpPostFX->GetStep(kind))
                if (PostFXNode* node = step->GetOutputNode())
                    node->SetEnabled(false);
    if (gpTutorial)
        gpTutorial->StopVoice();
    if (modeCinematic)
        modeCinematic->Stop(true);
    // The intro is stopped before the loop, because the intro's stop event can start the loop. In
    // the other order that loop would go on playing after the scene's end.
    if (intro)
        intro->Stop(true);
    if (loop)
        loop->Stop(true);
    // Undoes the AttachNotifier calls of OnStreamEvent, so the panels no longer listen to player
    // data after the scene.
    for (FlashPanel* panel : InfoPanels())
        panel->DetachNotifier();
    // The birds and papers stop with the scene; a mode that shows them starts them again.
    if (gpDetails)
        for (uint32_t id : {DetailId("bird"), DetailId("papr")})
            if (KRVDetail* detail = gpDetails->FindDetail(id))
                detail->SetEnabled(false);
}

void GameModeScene::Release()
{
    if (!gpWeather)
        return;
    gpWeather->ClearDirty();
    // The first configuration serves as the neutral state between modes. With an empty list the
    // null name leaves the weather as it is.
    SceneSetWeatherConfig(gpWeather->GetConfigCount() > 0 ? gpWeather->GetConfig(0)->name.c_str() : nullptr);
    gpWeather->RemoveListener(this);
}

// Events count only when they come from the cinematic the scene currently holds in that role.
// Those of the loop, or of one already replaced, change nothing.
bool GameModeScene::OnCinematicEvent(int32_t event, EntityCinematic* cinematic)
{
    switch (event) {
    case kEventStopped:
        if (cinematic && cinematic == modeCinematic) {
            // Clearing the pointer is what lets UpdateSpotCinematics move on to the intro or the
            // loop in a later frame.
            modeCinematic = nullptr;
            cinematicFadeTimeMs = 1000.0f;
            ApplyWeather();
        } else if (cinematic && cinematic == intro) {
            intro = nullptr;
            // The tutorial's rental message waits for the scene's intro.
            if (gpScenaric && gpScenaric->tutorial.step == 4)
                gpScenaric->tutorial.ShowStepMessage();
            // The loop starts inside the event, without waiting for the next update, and from time
            // 0 instead of cinematicStartOffset. UpdateSpotCinematics then finds it playing and
            // leaves it alone.
            if (loop && !loop->IsPlaying()) {
                loop->listener = this;
                loop->PlayAtSpot(spot, 0.0f);
                shadow.SetFlag(MngShadow::kFlagExteriorEnabled, true);
                SceneReflectionPass(true);
            }
            // The first level-1 movie stays paused for a paused tutorial, which resumes it.
            PauseLevelOneMovies(false);
            // This has to follow the release of all level-1 movies just above, which would
            // otherwise clear the bit again. Only the first movie is paused anew.
            if (gpScenaric && gpScenaric->tutorial.paused) {
                sceneFlags |= kSceneIntroPaused;
                if (GSFlash::Slot* first = gpFlash ? gpFlash->FindMoviePlayer(1, 0) : nullptr)
                    first->words[GSFlash::kPause] |= kSceneMoviePauseBit;
            }
            // The rows hold position, target and up, without the fourth component. If the active
            // camera is not a CameraGame, the earlier snapshot stays.
            if (const auto* camera = gpCamera ? dynamic_cast<const CameraGame*>(gpCamera->GetActiveCamera()) : nullptr) {
                const Vec4* vectors[3] = {&camera->position, &camera->target, &camera->up};
                for (int v = 0; v < 3; ++v) {
                    cameraSnapshot[v][0] = vectors[v]->x;
                    cameraSnapshot[v][1] = vectors[v]->y;
                    cameraSnapshot[v][2] = vectors[v]->z;
                }
            }
        }
        return false;
    case kEventFadeOut:
        if (cinematic && cinematic == modeCinematic) {
            // Drops a completion left from an earlier fade, such as the one a skip sets to stop
            // the cinematic, before the new fade starts without one.
            fade.ClearCompletion();
            fade.StartFade((fade.flags & ~8u) | 1u | 4u, 0.5f, nullptr);
        }
        return true;
    case kEventSkipRequested:
        // A fade that is already running swallows further skip requests, so repeated presses do
        // not restart it.
        if (cinematic && cinematic == modeCinematic && !(fade.flags & MngFade::kFlagRunning)) {
            const float seconds = cinematic->fadeLead * 0.001f;
            // A skip takes two fades of equal length, with the stop between them: a lead of 500
            // gives 0.5 seconds each. The first runs with bit 4 cleared, the second with it set.
            // The cinematic is checked again in the callback because it may have ended by itself
            // during the first fade.
            fade.StartFade((fade.flags & ~12u) | 1u, seconds, [this, seconds] {
                fade.StartFade((fade.flags & ~8u) | 1u | 4u, seconds, nullptr);
                if (modeCinematic)
                    modeCinematic->Stop(true);
            });
        }
        return false;
    default:
        return false;
    }
}

// Only chooses and prepares; UpdateSpotCinematics does the playing. A null spot or entity
// collection keeps the previous installation, and a mode cinematic is not affected either way.
void GameModeScene::InstallSpotCinematics(const uint8_t* newSpot, EntityCollection* entities)
{
    if (!newSpot || !entities)
        return;
    spot = newSpot;
    stoppedCinematic = nullptr;
    intro = nullptr;
    // At tutorial steps other than 0 and 13 the tutorial intro is tried first. If the entities do
    // not have it, the search goes on through kIntroNames.
    if (tutorialStep != 0 && tutorialStep != 13)
        intro = entities->FindCinematic("C_INTRO_TUTORIAL");
    for (const char* name : kIntroNames) {
        if (intro)
            break;
        intro = entities->FindCinematic(name);
    }
    if (intro) {
        // A cinematic found again at a revisited spot may still be marked finished, and
        // UpdateSpotCinematics would then refuse to start it.
        intro->flags &= uint8_t(~EntityCinematic::kFlagFinished);
        intro->PrepareResources();
    }
    loop = nullptr;
    for (const char* name : kLoopNames)
        if (!loop)
            loop = entities->FindCinematic(name);
    if (loop) {
        loop->flags &= uint8_t(~EntityCinematic::kFlagFinished);
        // The loop is prepared ahead when an intro comes before it, so it is ready for the stop
        // event that starts it. Without an intro it goes straight to PlayAtSpot in an update.
        if (intro)
            loop->PrepareResources();
    }
    LOG_DEBUG("Cinematics installed for spot 0x%016llx: introI='%s' loop='%s'\n", (unsigned long long)SpotData::Key(newSpot),
              SceneCinematicName(intro), SceneCinematicName(loop));
}

EntityCinematic* ScenaricBankEntities::FindCinematic(const char* name)
{
    return bank.FindCinematic(name);
}

void GameModeScene::InstallSpotCinematics(const uint8_t* newSpot, ScenaricBank& bank)
{
    // The adapter lives only for this call, so an override of the other overload must not keep the
    // collection pointer. The cinematics found through it come from the bank.
    ScenaricBankEntities entities(bank);
    InstallSpotCinematics(newSpot, &entities);
}

void GameModeScene::OnStreamEvent()
{
    // A missing flash service also gives null here, which is why the code inside the branch can
    // use gpFlash without another check.
    if (FlashPlayer* first = gpFlash ? gpFlash->GetPlayerAt(1, 0) : nullptr) {
        IPlayerData* career = gpPlayerData ? gpPlayerData->Get() : nullptr;
        // The panels get their movie before the notifiers are attached. Without a career the
        // money, rental and car panels are attached to null.
        for (FlashPanel* panel : InfoPanels())
            panel->movie = first;
        moneyPanel.AttachNotifier(career ? &career->GetDriver() : nullptr);
        onlinePanel.AttachNotifier(gpPlayerData);
        rentalPanel.AttachNotifier(career ? &career->GetGarage() : nullptr);
        curCarPanel.AttachNotifier(career ? &career->GetGarage() : nullptr);
        const LocalPlayerData* common = gpPlayerData ? &gpPlayerData->GetCommonData() : nullptr;
        // Metric is the default: 0 is sent only when the player data exists and imperialUnits is
        // 1.
        first->SetVariableInt("/:state_Metric", common && common->imperialUnits == 1 ? 0 : 1);
        first->SetVariableInt("/:state_Demo", 0);
        if (FlashPlayer* general = gpFlash->GetLoadedMovie("GENERAL"))
            general->SetVariableInt("/:state_Demo", 0);
        if (career) {
            const AchievementsData& achievements = career->GetAchievements();
            // Unlock variables are only ever set to 1. For a locked feature nothing is sent, and
            // the movie keeps its own initial value.
            if (!achievements.IsLocked(AchievementsData::kUnlockChrono))
                first->SetVariableInt("/:Unlock_Chrono", 1);
            if (!achievements.IsLocked(AchievementsData::kUnlockSnapshot))
                first->SetVariableInt("/:Unlock_Snapshot", 1);
            if (!achievements.IsLocked(AchievementsData::kUnlockEditor))
                first->SetVariableInt("/:Unlock_GME", 1);
        }
        first->SetVariableInt("/:IsMSKeyboard", 0);
        const uint32_t layout = common ? uint32_t(common->padConfiguration) : 0;
        if (layout == 3)
            first->SetVariableInt("/:IsAlternateButton", 1);
        if (layout == 4)
            first->SetVariableInt("/:IsAlternateButton2", 1);
        if (career) {
            // The computed level counts from 0 and the movie's from 1, so a computed 0 is sent as
            // 1.
            first->SetVariableInt("/:player_level", int32_t(career->GetAchievements().ComputeLevel()) + 1);
            first->SetVariableInt("/:player_reputation", int32_t(career->GetDriver().GetLevel()));
        }
        first->SetVariableInt("/:state_Cha", 0);
    }
    localize.PublishVersion();
    // Set even when no level-1 movie was found, so the bit says that the event has been handled
    // and not that a movie exists.
    sceneFlags |= kSceneMoviesReady;
}

bool GameModeScene::OnRenderConfigurationChange(int32_t)
{
    // Whatever changed, the mode's own post-effect switches go back on.
    if (gpPostFX)
        gpPostFX->ApplyColourEffectsForMode();
    return true;
}

namespace {

PhysicsVehicle* ScenePlayerVehicle()
{
    CarState* car = gpScenaric ? gpScenaric->GetLocalPlayer().carState : nullptr;
    return car ? car->physicsVehicle : nullptr;
}

} // namespace

void GameModeScene::SuspendPlayerControl()
{
    // The car holds still under the parked control until it is given back.
    PhysicsVehicle* vehicle = ScenePlayerVehicle();
    if (!vehicle) {
        // Forgetting the saved control makes a later RestorePlayerControl do nothing when there
        // was no car to suspend.
        savedDrivingControl = nullptr;
        return;
    }
    savedDrivingControl = vehicle->drivingControl;
    vehicle->drivingControl = &GetParkedPhysControl();
}

void GameModeScene::RestorePlayerControl()
{
    if (!savedDrivingControl)
        return;
    // The vehicle is looked up again because the car may have gone since the suspension. In that
    // case the saved control is just dropped.
    if (PhysicsVehicle* vehicle = ScenePlayerVehicle())
        vehicle->drivingControl = savedDrivingControl;
    savedDrivingControl = nullptr;
}

bool GameModeScene::IsIndoorScene() const
{
    switch (GetModeId()) {
    case GM_HOME:
    case GM_GOODIES:
    case GM_AVATAR_SHOWCASE:
    case GM_DRESSING:
    case GM_AFTER_MARKET:
    case GM_ESTATES:
    case GM_CLUB:
        return true;
    case GM_GARAGE:
    case GM_LIVING:
        // These two count as indoors unless a mode cinematic with the garage-light flag is
        // installed; it need not be playing.
        return !(modeCinematic && (modeCinematic->flags & EntityCinematic::kFlagGarageLight));
    case GM_SHOP:
        // Shop states 1 and 2 are outdoors. The initial state 0 counts as indoors.
        return shopState != 1 && shopState != 2;
    default:
        return false;
    }
}

// Gives callers without a scene pointer the indoor answer of the current scene, and false when
// there is none.
bool GameModeSceneHasFixedLight()
{
    return gpGameModeScene && gpGameModeScene->IsIndoorScene();
}

// Works on the scene's own bit of the pause word. The argument is inverted on the way: pausing
// passes false, resuming passes true.
void GameModeScene::PauseLevelOneMovies(bool pause)
{
    // The pause word is "on" (running) while clear.
    if (gpFlash)
        gpFlash->SetLevelFlag(1, GSFlash::kPause, kSceneMoviePauseBit, !pause);
}
