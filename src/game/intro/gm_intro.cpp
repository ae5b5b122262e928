/*
 * Runs the opening sequence as a chain of numbered states: cinematics around a choice of
 * character, then a flight with a movie in the middle, then an arrival. SetState leaves one state
 * and picks the next, LoadBanksForState reads the following state's banks ahead of time, and
 * EnterState places the avatars and starts the cinematic or movie. Update ties these together: it
 * waits in pendingState for banks and in pendingCinematic for resources, so a start spreads over
 * several frames. The end of a cinematic comes back through OnCinematicEvent and moves the chain
 * on, while script messages drive the fade, blur, far view and weather. The two halves of the
 * intro's memory alternate, which lets the next banks load while the current ones play.
 */
#include "game/intro/gm_intro.h"

#include "ai/gs_ai.h"
#include "config/gs_config.h"
#include "core/arg_parser.h"
#include "core/logger.h"
#include "core/name_hash.h"
#include "filesystem/gs_file.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "game/avatar/avatar_configuration.h"
#include "game/avatar/gs_avatar.h"
#include "game/cinematic/cinematic_music_emitter.h"
#include "game/cinematic/cinematic_player.h"
#include "game/intro/intro_settings.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "game/scenaric/entity/entity_camera.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "render/material.h"
#include "render/render_2dm.h"
#include "game/scenaric/entity/entity_data.h"
#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/entity/entity_sound_emitter.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_display.h"
#include "gs_intro_pool.h"
#include "movie/bink_movie.h"
#include "movie/ka_movie.h"
#include "movie/mng_movie.h"
#include "player_data/gs_player_data.h"
#include "render/camera/camera.h"
#include "render/camera/gs_camera.h"
#include "render/postfx/gs_postfx.h"
#include "render/postfx/postfx_node.h"
#include "render/postfx/postfx_steps.h"
#include "render/render_manager_access.h"
#include "world/details/gs_details.h"
#include "world/gs_aircraft.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/weather/gs_weather.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr float kIntroPi = 3.14159265358979f;
constexpr uint32_t kIntroScene = 63;
// Switched on by the "zfar" script message and off again by ResetEffects, so the far view does not
// outlast the cinematic that asked for it.
constexpr uint32_t kIntroFarScenes[2] = {49, 50};

// The default playMovie hook is a plain function without an instance, so it reaches the movie
// manager through this pointer. The constructor sets it and the destructor clears it.
GMIntro* gpLiveIntro = nullptr;

// atoi gives 0 for text that is no number, and 0 lies outside 1 to 7, so such a value leaves the
// start state as it was.
const ArgRegistration kIntroStateOption{"introstate", [](const char* value) {
                                            const int32_t v = value ? int32_t(std::atoi(value)) : 0;
                                            if (v >= 1 && v <= 7)
                                                gIntroStartState = v;
                                        }};
const ArgRegistration kIntroAvatarOption{"introavatar", [](const char* value) {
                                             // An empty value has to be turned away before atoi,
                                             // which would read it as 0, and 0 is a valid style
                                             // index here.
                                             if (!value || !*value)
                                                 return;
                                             const int32_t v = int32_t(std::atoi(value));
                                             if (v >= 0 && v <= 7)
                                                 gIntroAvatar = v;
                                         }};

bool IntroDefaultFileSize(const char* file, uint32_t* size)
{
    // A missing bank is no error of the file service: the intro goes on without it.
    if (!gpFile || !gpFile->Exists(file))
        return false;
    // A file found in the file maps takes its size from the map's record; the disk is asked when
    // no map holds it.
    FileMapRecord record;
    int32_t map = -1;
    if (gpFile->FindInMaps(file, &record, &map)) {
        *size = record.size;
        return true;
    }
    return gpFile->GetDiskFileSize(file, size);
}

bool IntroDefaultReadBank(const char* file, uint8_t* buffer, uint32_t capacity, std::function<void(bool)> done)
{
    if (!gpFile)
        return false;
    void* target = buffer;
    // Static because its address goes to an asynchronous request that can outlive this call. The
    // value is not read here, and the reads share it.
    static uint32_t readSize = 0;
    return gpFile->LoadBankAsync(
        file, &target, &readSize, buffer,
        [done = std::move(done)](int32_t, int32_t success) { done(success != 0); }, capacity);
}

// A cinematic's own placement: where its bank put its entity.
Matrix44 IntroPlacementOf(const EntityCinematic* cinematic)
{
    Matrix44 place;
    if (cinematic)
        cinematic->GetWorldTransform(place);
    return place;
}

Vec4 IntroLerp(const Vec4& a, const Vec4& b, float t)
{
    // The fourth component is set to 1 instead of being blended, since the results are used as
    // points.
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, 1.0f};
}

Vec4 IntroTransformPoint(const Matrix44& m, const Vec4& p)
{
    // Row-vector convention: the rows are the axes and row 3 is the translation. The translation
    // is added whatever p.w holds, so this is for points and not for directions.
    return {p.x * m.row[0].x + p.y * m.row[1].x + p.z * m.row[2].x + m.row[3].x,
            p.x * m.row[0].y + p.y * m.row[1].y + p.z * m.row[2].y + m.row[3].y,
            p.x * m.row[0].z + p.y * m.row[1].z + p.z * m.row[2].z + m.row[3].z, 1.0f};
}

CameraGame* IntroGameCamera()
{
    return gpCamera ? gpCamera->FindCamera(0, nullptr) : nullptr;
}

void IntroEnableStep(uint32_t kind, bool on)
{
    // A missing service, step or output node makes the call do nothing, so callers need no checks
    // of their own.
    if (!gpPostFX)
        return;
    if (PostFXStep* step = gpPostFX->GetStep(kind))
        if (PostFXNode* node = step->GetOutputNode())
            node->SetEnabled(on);
}

PostFXNodeRadialBlur* IntroCockpitBlur()
{
    auto* step = gpPostFX ? dynamic_cast<PostFXStepRadialBlur*>(gpPostFX->GetStep(GSPostFX::kStepRadialBlurCockpit))
                          : nullptr;
    return step ? step->blur : nullptr;
}

// Whether a script message carries arguments: a ':' fifth and something after it.
bool IntroHasArguments(const char* text)
{
    // "fxca:" is five characters long and counts as having no arguments, while "fxca:1" has some.
    // The caller may therefore read from text + 5 without meeting an empty string.
    return std::strlen(text) > 5 && text[4] == ':';
}

} // namespace

// ---- small pieces ----

void IntroRamp::RunTo(float target, float seconds)
{
    // The ramp starts from the present value, so a new target given half way causes no jump. With
    // zero or negative seconds the value is at the target at once, while start still holds the
    // value from before the call; StartCinematic makes use of that.
    start = value;
    end = target;
    elapsed = 0.0f;
    duration = seconds;
    if (seconds <= 0.0f)
        value = end, duration = 0.0f;
}

void IntroRamp::Step(float delta)
{
    // Arrival assigns end itself, so this exact comparison holds afterwards and the ramp rests.
    if (value == end)
        return;
    elapsed += delta;
    // Tested before the division below, so a duration of 0 ends here and does not divide by zero.
    // For a ramp from 0 to 1 over 2 seconds, a first step of 0.5 gives 0.25.
    if (elapsed >= duration) {
        value = end;
        duration = 0.0f;
        return;
    }
    value = start + (end - start) * elapsed / duration;
    value = std::clamp(value, std::min(start, end), std::max(start, end));
}

void IntroCameraMove::Begin(const Vec4& fromEye, const Vec4& fromTarget, const Vec4& toEye, const Vec4& toTarget,
                            float seconds)
{
    startEye = fromEye, startTarget = fromTarget, endEye = toEye, endTarget = toTarget;
    elapsed = 0.0f;
    duration = seconds;
    // A move without a duration is over before it begins: eye and target take the end points at
    // once and Step has nothing to do. Entering the choice uses this to jump to the first
    // character.
    running = seconds > 0.0f;
    eye = running ? fromEye : toEye;
    target = running ? fromTarget : toTarget;
}

void IntroCameraMove::Step(float delta)
{
    if (!running)
        return;
    elapsed += delta;
    // The last step copies the end points and skips the easing formula, so rounding leaves no
    // offset from the wanted place.
    if (elapsed >= duration) {
        eye = endEye, target = endTarget;
        running = false;
        return;
    }
    // Eased in and out: half way in time is half way in space.
    const float t = std::clamp((std::cos((elapsed / duration + 1.0f) * kIntroPi) + 1.0f) * 0.5f, 0.0f, 1.0f);
    // Eye and target are blended separately with the same eased t. A quarter of the way in time
    // gives cos(1.25 pi) = -0.707 and so t = 0.146, a slow start.
    eye = IntroLerp(startEye, endEye, t);
    target = IntroLerp(startTarget, endTarget, t);
}

float IntroSpeedBlur::Step(float delta, const Vec4& position)
{
    // Moves amount towards target by rate per second without overshooting: with rate 4 and a delta
    // of 0.1, amount changes by at most 0.4 in a step.
    const float step = rate * delta;
    amount = amount < target ? std::min(target, amount + step) : std::max(target, amount - step);
    // While the blur is off the camera is not tracked and lastPosition goes stale. That is why the
    // messages that start a blur store the camera's position first; otherwise the first step would
    // measure a huge speed.
    if (amount == 0.0f)
        return 0.0f;
    float measured = speed;
    // With a delta of 0 the old speed is kept, which avoids a division by zero when the game
    // stands still.
    if (delta > 0.0f) {
        const float dx = position.x - lastPosition.x, dy = position.y - lastPosition.y, dz = position.z - lastPosition.z;
        measured = std::sqrt(dx * dx + dy * dy + dz * dz) / delta;
    }
    // The speed may change by 200 units per second within one second and stays within 0 to 200. A
    // camera cut of 50 units in 0.1 seconds measures 500, but from rest the speed rises just to
    // 20, so a cut gives no sudden flash of blur.
    const float reach = 200.0f * delta;
    speed = std::clamp(std::clamp(measured, speed - reach, speed + reach), 0.0f, 200.0f);
    lastPosition = position;
    float strength = amount;
    // Without fixedMode the strength grows with the camera's speed, from the plain amount at rest
    // to five times that at 200. At speed 50 the factor is 1 + 4 * 0.25 = 2.
    if (!fixedMode)
        strength *= 1.0f + 4.0f * std::min(std::max(speed * 0.005f, 0.0f), 1.0f);
    return strength;
}

// ---- the mode ----

GMIntro::Hooks& GMIntro::GetHooks()
{
    // One set of hooks is shared by successive intros and outlives them, so a hook put in before
    // an intro is built is still there when its constructor fills the empty ones.
    static Hooks hooks;
    return hooks;
}

// The intro's questions go to the services that own the answers: the avatar service reads
// the styles, the player data keeps the chosen configuration, the scenario's tutorial takes
// the intro's end, the weather service the arrival's weather, the file service the banks and
// the intro's own movie manager the movie. A hook a test put in first stays.
void GMIntro::FillServiceHooks()
{
    Hooks& hooks = GetHooks();
    if (!hooks.loadStyle)
        hooks.loadStyle = [](AvatarConfiguration& out, const char* style) {
            return gpAvatar && gpAvatar->LoadStyleConfiguration(out, style);
        };
    if (!hooks.setPlayerConfiguration)
        hooks.setPlayerConfiguration = [](const AvatarConfiguration& configuration) {
            if (gpPlayerData)
                gpPlayerData->GetAvatarConfiguration() = configuration;
        };
    // The intro's end is the tutorial's intro-done event, taken at every step: it moves the
    // tutorial on to the rental (step 4), whose spot the player enters, so a new career goes
    // on from the intro to its first car and a started intro never stays at its end. Step 3
    // (free ride with the tutorial's own intro cinematic) only follows a save taken there.
    if (!hooks.advanceTutorial)
        hooks.advanceTutorial = [] {
            if (gpScenaric)
                gpScenaric->GetTutorial().OnIntroDone();
        };
    if (!hooks.setWeather)
        hooks.setWeather = [](const char* name) {
            if (gpWeather)
                gpWeather->SetConfig(name);
        };
    if (!hooks.readBank)
        hooks.readBank = IntroDefaultReadBank;
    if (!hooks.fileSize)
        hooks.fileSize = IntroDefaultFileSize;
    // The movie plays in the live intro's own movie manager, which draws it over the mode.
    if (!hooks.playMovie)
        hooks.playMovie = [](const char* file) {
            return gpLiveIntro && gpLiveIntro->movieManager && gpLiveIntro->movieManager->LoadMovie(file);
        };
}

uint32_t GMIntro::MaskOfState(int32_t s)
{
    // Bit n stands for bank n: states 1 to 3 share bank 1, states 4 to 6 share bank 2 and state 7
    // uses bank 3. State 0 and values out of range give bit 0, which stands for no bank, as the
    // loops over the banks start at 1.
    static constexpr uint32_t kMasks[8] = {1, 2, 2, 2, 4, 4, 4, 8};
    return s >= 0 && s < 8 ? kMasks[s] : 1;
}

GMIntro::GMIntro() : GameModeWorld(0), movieManager(std::make_unique<MngMovie>())
{
    SetFadeFlags(kFadeFlags);
    // The scene's showcase car control (registered by the scene) drives the intro's cars.
    gpLiveIntro = this;
    gpIntroActors = &introActors;
    // The manager is registered by its raw pointer; ownership stays with the unique_ptr member.
    RegisterManager(movieManager.get());
    FillServiceHooks();
    FillIntroCarHooks();
    GetCinIntroHooks().releaseCar = [](const void* owner, const char* name) { ReleaseIntroActor(owner, name); };
    GetCinIntroHooks().avatar = [](int32_t variant) { return GetIntroAvatar(variant); };
}

GMIntro::~GMIntro()
{
    // If a newer intro has been built in the meantime, the globals and hooks belong to it, and the
    // older one must leave them alone.
    if (gpLiveIntro == this) {
        gpLiveIntro = nullptr;
        gpIntroActors = nullptr;
        GetCinIntroHooks() = CinIntroHooks{};
    }
}

bool GMIntro::Init(EngineInstance* instance)
{
    engine = instance;
    GameModeWorld::Init(instance);
    if (gpDetails)
        if (KRVDetail* birds = gpDetails->FindDetail(DetailId("bird")))
            birds->SetEnabled(false);
    if (gpAI)
        gpAI->ResetAI(false, 0);
    if (gpAircraft)
        gpAircraft->drawSwitch = 0;
    // The flare's state is saved before it is cleared, because Release puts back this saved value.
    // With the two lines swapped the flare would stay off after the intro.
    sunFlareWasOn = sunFlare.active != 0;
    sunFlare.active = 0;
    // The opening dresses the player's driver anew.
    if (gpScenaric && gpScenaric->avatarBank)
        gpScenaric->avatarBank->ReleaseDriver();
    // Carved once and kept if Init runs again. Without a pool memory stays null; each bank read is
    // then refused and marked as failed, and the chain runs on without its cinematics.
    if (!memory && gpIntroPool)
        memory = gpIntroPool->Carve(0, 2 * size_t(kHalfSize));
    writeOffset[0] = writeOffset[1] = 0;
    nextHalf = 0;
    return true;
}

void GMIntro::PresetAvatar()
{
    // An index outside the styles means that no style was asked for on the command line, and the
    // player's configuration is left alone.
    if (gIntroAvatar < 0 || gIntroAvatar >= kStyleCount)
        return;
    const Hooks& hooks = GetHooks();
    AvatarConfiguration configuration;
    if (hooks.loadStyle && hooks.loadStyle(configuration, kStyles[gIntroAvatar])) {
        if (hooks.setPlayerConfiguration)
            hooks.setPlayerConfiguration(configuration);
        // Matters when the run starts past the choice, where nothing else would set selected.
        // Entering state 2 resets selected to 0 anyway.
        if (gIntroStartState > 2)
            selected = gIntroAvatar;
    }
}

void GMIntro::Start()
{
    GameModeWorld::Start();
    PresetAvatar();
    EnableManagerScene(kIntroScene, true);
    // The screen starts covered and stays so until a cinematic or the movie reports its start
    // through the started flag, which Update turns into the uncovering.
    fade.flags |= MngFade::kFlagHoldOpaque;
    fade.waitingFlags |= MngFade::kWaitingWanted;
}

FlashPlayer* GMIntro::Movie() const
{
    // Looked up at each use and not stored, so no pointer is left behind if the movie is unloaded.
    // Callers have to expect null.
    return gpFlash ? gpFlash->GetLoadedMovie("INTRO") : nullptr;
}

void GMIntro::Update(float delta, float time)
{
    GameModeWorld::Update(delta, time);
    // -1 means that no delay runs. Confirming a character sets 2: the first pass makes it 1, the
    // second 0, and then the state changes. This gives the waiting display a frame before the
    // change to state 3 begins.
    if (delayCountdown >= 0) {
        --delayCountdown;
        if (delayCountdown == 0) {
            delayCountdown = -1;
            fade.waitingFlags &= uint8_t(~MngFade::kWaitingWanted);
            SetState(false, delayedState);
        }
    }
    // Takes back what ApplyScreenMode and SetState did to the screen, once the new content is
    // running. The choice music is also stopped here and not on entering state 3, so it covers the
    // loading until the next cinematic starts.
    if (started) {
        fade.waitingFlags &= uint8_t(~MngFade::kWaitingWanted);
        // State 5 keeps the fade opaque: the world stays covered behind the movie, which is drawn
        // over the mode.
        if (state != 5)
            fade.flags &= ~MngFade::kFlagHoldOpaque;
        SetDrawing(true);
        drawStops = 0;
        if (musicStopPending && choiceMusic) {
            choiceMusic->Stop(0.0f);
            musicStopPending = false;
        }
        started = false;
    }
    ramp.Step(delta);
    // The ramp measures darkness: 0 leaves the picture at full intensity and 1 takes it to 0.
    postEffectIntensity = 1.0f - ramp.value;
    UpdateBlur(delta);
    if (state == 0) {
        LoadBanksForState(gIntroStartState);
        SetState(false, gIntroStartState);
    } else if (state == 2) {
        UpdateChoice(delta);
    } else if (state == 5) {
        UpdateMovie();
    }
    if (pendingState && AreBanksReady(pendingState)) {
        // pendingState is cleared before EnterState, because a missing cinematic makes EnterState
        // call SetState, which may store a new pending state. Clearing it afterwards would lose
        // that one and stop the chain.
        const int32_t entering = pendingState;
        pendingState = 0;
        EnterState(entering);
    }
    if (pendingCinematic && !(GetFadeFlags() & 1u)) {
        // The cinematic starts once bit 0 of the fade flags is clear, the area at the stream
        // position is loaded, the avatars are ready and its own resources are in. A service that
        // does not exist counts as ready, so its absence cannot block the start.
        const Vec4* position = gpWorld ? gpWorld->GetStreamPosition() : nullptr;
        const Vec4 stream = position ? *position : Vec4{};
        const bool areaLoaded = !gpWorld || !gpWorld->HasStreamingManager() || gpWorld->IsAreaLoaded(stream, false, false);
        ScenaricAvatarBank* avatars = gpScenaric ? gpScenaric->avatarBank : nullptr;
        const bool avatarsReady = !avatars || avatars->AreAvatarsReady();
        if (areaLoaded && avatarsReady && pendingCinematic->AreResourcesReady()) {
            EntityCinematic* playing = pendingCinematic;
            // Cleared before Play, so that a cinematic queued as a result of this call is not
            // wiped out.
            pendingCinematic = nullptr;
            playing->Play();
        }
    }
    // Messages and bank activation just store the weather's name; it is applied here, at the end
    // of the frame. The request is dropped even if no hook takes it.
    if (pendingWeatherSet) {
        if (const auto& set = GetHooks().setWeather)
            set(pendingWeather);
        pendingWeatherSet = false;
    }
}

void GMIntro::Stop()
{
    if (gpCarDisplay)
        gpCarDisplay->SetReflectionVehicle(nullptr);
    EnableManagerScene(kIntroScene, false);
    ramp.RunTo(0.0f, 0.0f);
    ramp.value = ramp.start;
    fade.flags &= ~MngFade::kFlagHoldOpaque;
    fade.waitingFlags &= uint8_t(~MngFade::kWaitingWanted);
    SetDrawing(true);
    drawStops = 0;
    GameModeWorld::Stop();
}

void GMIntro::Release()
{
    // From here the switches that Init turned off are put back. Avatars and banks are given up
    // before the base class releases the world, and the driver avatar is fetched after that, so it
    // survives the intro's own clean-up.
    if (gpAircraft)
        gpAircraft->drawSwitch = 1;
    if (gpAI)
        gpAI->pool.trafficAllowed = 1;
    if (gpDetails)
        if (KRVDetail* birds = gpDetails->FindDetail(DetailId("bird")))
            birds->SetEnabled(true);
    sunFlare.active = sunFlareWasOn ? 1 : 0;
    PlaceAvatars(0, 0);
    // Both masks are needed: mask is the set requested last, often for the coming state, and
    // previousMask is the set before it, which may still be in use.
    ReleaseBanks(mask | previousMask);
    GameModeWorld::Release();
    EnsureDriverAvatar();
    if (gpAvatar && gpPlayerData) {
        // Item 1031 goes with body 0 and item 520 with kBodyWoman; for another body nothing is
        // marked.
        const uint16_t body = gpPlayerData->GetAvatarConfiguration().body;
        if (body == 0 || body == AvatarConfiguration::kBodyWoman)
            gpAvatar->MarkClotheOwned(body == 0 ? 1031 : 520, 1);
    }
}

// The player's driver avatar, dressed as the player chose, for what follows; the bank keeps
// it without the intro's reference.
void GMIntro::EnsureDriverAvatar()
{
    ScenaricAvatarBank* avatars = gpScenaric ? gpScenaric->avatarBank : nullptr;
    // A driver that already exists is kept, so the call on entering state 3 and the one in Release
    // do not create two.
    if (!avatars || !gpPlayerData || avatars->FindDriverAvatar())
        return;
    if (EntityAvatar* driver = avatars->AcquireConfiguredAvatar(gpPlayerData->GetAvatarConfiguration(),
                                                                ScenaricAvatarBank::kAnyKey,
                                                                EntityAvatar::kKindPlayerDriver))
        avatars->DropReference(driver);
}

// ---- states ----

void GMIntro::SetState(bool skipped, int32_t next)
{
    LOG_DEBUG("%s:%u >> GMIntro: state %d -> %d%s\n", "game/intro/gm_intro.cpp", unsigned(__LINE__), state, next,
              skipped ? " (skipped)" : "");
    // Work tied to the state being left comes first, while state still holds the old number. The
    // choice gives back the sound and the cursor, and the movie state takes the driver out of the
    // car.
    if (state == 2) {
        if (choice) {
            choice->SetSoundMuted(false);
            choice->Stop(false);
        }
        if (gpFlash)
            gpFlash->GetCursor().shown = 0;
    } else if (state == 5) {
        ScenaricAvatarBank* avatars = gpScenaric ? gpScenaric->avatarBank : nullptr;
        EntityAvatar* avatar = avatars ? avatars->FindDriverAvatar() : nullptr;
        if (EntityDriver* driver = avatar ? avatar->AsDriver() : nullptr)
            if (CarState* car = driver->carState)
                car->DetachDriver();
    }
    // previousMask names the banks of the states already left behind. Going from 3 to 4, bank 2
    // was requested during state 3, so previousMask is 2 and bank 1 is freed here. Later calls may
    // free the same bank again, which does nothing more to an empty record.
    ReleaseBanks(previousMask);
    state = next;
    if (skipped) {
        fade.flags |= MngFade::kFlagHoldOpaque;
        fade.waitingFlags |= MngFade::kWaitingWanted;
        // Skipping anything after the choice ends the whole intro: the tutorial takes over, the
        // screen stays covered and next is not entered. Skipping the first two cinematics leads to
        // the choice, which the player still has to make.
        if (next > 2) {
            if (const auto& advance = GetHooks().advanceTutorial)
                advance();
            return;
        }
        EnterState(2);
        LoadBanksForState(3);
        return;
    }
    ApplyScreenMode(next);
    // State 2 uses bank 1, which state 1 has already activated in a run from the beginning, and
    // state 5 plays a movie file, so both start at once. The others wait until Update finds their
    // banks ready.
    if (next == 2 || next == 5)
        EnterState(next);
    else
        pendingState = next;
    // Reads one state ahead. If the next state uses the same banks, LoadBanksForState returns
    // without reading, so a real load happens in states 3 and 6 on a run through the whole chain.
    if (next < 7)
        LoadBanksForState(next + 1);
}

void GMIntro::ApplyScreenMode(int32_t s)
{
    // Sets how the wait for the next start looks: covered with the waiting display, covered
    // without it, or with drawing stopped. States 1 and 2 change nothing. Update's started block
    // and Stop undo these settings.
    switch (s) {
    case 4:
    case 6:
        fade.flags |= MngFade::kFlagHoldOpaque;
        fade.waitingFlags |= MngFade::kWaitingWanted;
        break;
    case 5: fade.flags |= MngFade::kFlagHoldOpaque; break;
    case 3:
    case 7:
        SetDrawing(false);
        ++drawStops;
        fade.waitingFlags &= uint8_t(~MngFade::kWaitingWanted);
        break;
    default: break;
    }
}

void GMIntro::EnterState(int32_t s)
{
    switch (s) {
    case 1:
        PlaceAvatars(1, 0);
        // sc01 serves both as the cinematic and as its own placement. sc02, sc03 and the choice
        // are later played at sc01's place too, so the scenes share one spot in the world.
        StartCinematic(sc01, sc01, true);
        if (!sc01)
            PlayWhenMissing(sc01, "C_INTRO_SC_01");
        break;
    case 2: {
        if (gpFlash)
            gpFlash->GetCursor().shown = 1;
        PlaceAvatars(1, 0);
        if (choice) {
            // Played at once and not queued, because its time is not left to run: UpdateChoice
            // sets it by hand from the selected character. It is muted for the same reason, as
            // jumps in time would be heard.
            StartCinematic(sc01, choice, false);
            choice->SetSoundMuted(true);
        }
        if (FlashPlayer* intro = Movie())
            intro->GotoLabel("select_perso", "/", true);
        selected = 0;
        side = 0;
        move = IntroCameraMove{};
        if (choiceMusic)
            choiceMusic->Play(true, 0.0f);
        musicStopPending = false;
        // Needs the avatars in place, since the offsets are measured from avatar 0, and must run
        // before StartCameraMove, which adds them to the chosen avatar's position.
        ComputeCameraOffsets();
        if (CameraGame* camera = IntroGameCamera(); camera && selectionCameras[0])
            camera->FitFieldOfView(selectionCameras[0]->aspectRatio, selectionCameras[0]->fieldOfView);
        StartCameraMove(0, 0, 0.0f);
        if (gpCamera)
            gpCamera->SetView(0, 0, 1.0f);
        break;
    }
    case 3:
        musicStopPending = true;
        // Kind 2 keeps the styles except number 7.
        PlaceAvatars(2, 7);
        EnsureDriverAvatar();
        StartCinematic(sc01, sc03, true);
        if (!sc03)
            PlayWhenMissing(sc03, "C_INTRO_SC_03");
        break;
    case 4:
        // Kind 3 drops the selected style as well as number 7; the remaining styles stay for the
        // flight.
        PlaceAvatars(3, 7);
        StartCinematic(plane02, plane02, true);
        if (!plane02)
            PlayWhenMissing(plane02, "C_SC_02");
        break;
    case 5: {
        const auto& play = GetHooks().playMovie;
        // If the movie cannot be opened, movieOpen is false and the next UpdateMovie moves on to
        // state 6, so a missing file does not hold the chain.
        movieOpen = play && play(kMovieFile);
        started = true;
        break;
    }
    case 6:
        PlaceAvatars(0, 0);
        StartCinematic(plane04, plane04, true);
        if (!plane04)
            PlayWhenMissing(plane04, "C_SC_04");
        break;
    case 7:
        StartCinematic(arrival, arrival, true);
        if (!arrival)
            PlayWhenMissing(arrival, "C_CINE");
        break;
    default: break;
    }
}

// A cinematic its bank lacks would hold the chain in its state for ever: it goes on as
// after that cinematic's end.
void GMIntro::PlayWhenMissing(EntityCinematic*, const char* name)
{
    static bool reported[8] = {};
    const int32_t slot = int32_t(std::strlen(name)) % 8;
    if (!reported[slot]) {
        reported[slot] = true;
        LOG_INFO("Intro cinematic '%s' is missing; going on as if it ended\n", name);
    }
    // Mirrors what the end of a cinematic does: effects off, then the same next step as
    // OnCinematicEnded. A change to the order of the chain has to be made in both places.
    ResetEffects();
    if (std::strcmp(name, "C_INTRO_SC_01") == 0) {
        // If bank 1 lacks both opening cinematics, the call falls through from the first to the
        // second and from there to the choice.
        if (!sc02)
            PlayWhenMissing(nullptr, "C_INTRO_SC_02");
        else
            StartCinematic(sc01, sc02, true);
    } else if (std::strcmp(name, "C_INTRO_SC_02") == 0) {
        SetState(false, 2);
    } else if (std::strcmp(name, "C_INTRO_SC_03") == 0) {
        SetState(false, 4);
    } else if (std::strcmp(name, "C_SC_02") == 0) {
        SetState(false, 5);
    } else if (std::strcmp(name, "C_SC_04") == 0) {
        SetState(false, 7);
    } else if (std::strcmp(name, "C_CINE") == 0) {
        fade.flags |= MngFade::kFlagHoldOpaque;
        fade.waitingFlags |= MngFade::kWaitingWanted;
        if (const auto& advance = GetHooks().advanceTutorial)
            advance();
    }
}

// ---- banks ----

void GMIntro::LoadBanksForState(int32_t s)
{
    const uint32_t wanted = MaskOfState(s);
    // Neighbouring states often share their banks. Reading them again would fill the other half
    // for nothing and shift previousMask, which would then name banks still in use.
    if (wanted == mask)
        return;
    // The new banks go into the half not written last, so the running state's data stays intact
    // while they are read.
    const int32_t half = nextHalf;
    writeOffset[half] = 0;
    const Hooks& hooks = GetHooks();
    for (int32_t index = 1; index < kBankCount; ++index) {
        if (!(wanted & (1u << index)))
            continue;
        IntroBank& record = banks[index];
        // loadState runs 0 for empty, 1 for being read, 2 for finished or failed, 3 for activated.
        // It is set to 1 before the request, because the callback ignores a record in any other
        // state, such as one unloaded in the meantime.
        record.loadState = 1;
        record.failed = false;
        record.size = 0;
        const std::string file = (gpConfig ? gpConfig->resPath : std::string()) + kBankFiles[index];
        // The read goes into what is left of this half, never past it into the running
        // state's banks: a bank that does not fit is not read.
        const uint32_t room = kHalfSize - writeOffset[half];
        uint32_t size = 0;
        const bool sized = hooks.fileSize && hooks.fileSize(file.c_str(), &size);
        uint8_t* at = memory ? memory + size_t(half) * kHalfSize + writeOffset[half] : nullptr;
        const bool queued = sized && size <= room && at && hooks.readBank &&
                            hooks.readBank(file.c_str(), at, room, [this, index, size](bool success) {
                                IntroBank& done = banks[index];
                                if (done.loadState != 1)
                                    return;
                                done.loadState = 2;
                                done.failed = !success;
                                done.size = success ? size : 0;
                            });
        if (!queued) {
            LOG_INFO("Intro bank '%s' could not be read\n", file.c_str());
            // A bank that could not be queued counts as finished but failed. Left at 1 it would
            // hold its state for good, as no callback would come.
            record.loadState = 2;
            record.failed = true;
            continue;
        }
        record.image = at;
        // Rounded up to the next multiple of 16, so the next bank starts on a 16-byte boundary: a
        // size of 100 advances the offset by 112.
        writeOffset[half] += (size + 15u) & ~15u;
    }
    nextHalf = 1 - half;
    // The old set is kept as previousMask so that the next SetState can free it; until then both
    // sets are held, one in each half.
    previousMask = mask;
    mask = wanted;
}

bool GMIntro::AreBanksReady(int32_t s)
{
    // More than a question: banks whose read has finished are activated here, on the game's own
    // update and not in the read's callback. Empty and already active records do not hold the
    // answer back.
    const uint32_t wanted = MaskOfState(s);
    bool ready = true;
    for (int32_t index = 1; index < kBankCount; ++index) {
        if (!(wanted & (1u << index)))
            continue;
        IntroBank& record = banks[index];
        if (record.loadState == 1)
            ready = false;
        else if (record.loadState == 2)
            ActivateBank(index);
    }
    return ready;
}

void GMIntro::MarkIntroMaterials(ScenaricBank& bank)
{
    static constexpr uint64_t kKeys[3] = {0x4F535F5448477B98ull, 0x000031305F4D554Cull, 0x54847FAFB298A298ull};
    // Entries without a file are skipped, as are files without a section for a key. The bucket is
    // written straight into the loaded material.
    for (const auto& [key, file] : bank.materials) {
        if (!file)
            continue;
        for (const uint64_t materialKey : kKeys)
            if (RenderSection* section = file->FindMaterialSection(materialKey))
                reinterpret_cast<Material*>(section->Body())->bucketId = kIntroMaterialKind;
    }
}

void GMIntro::ActivateBank(int32_t index)
{
    IntroBank& record = banks[index];
    // A failed bank skips the loading but still runs through ResolveEntities and ends at loadState
    // 3. Its cinematics are then null, and EnterState goes on as if they had ended.
    if (!record.failed && record.image) {
        record.bank.LoadFromMemory(record.image, record.size, 0, 0, nullptr, false);
        if (gpScenaric && &record.bank != gpScenaric->worldBank)
            gpScenaric->RegisterBank(&record.bank);
        record.bank.UpdateLoad();
        // The bank is given one UpdateLoad and has to be ready after it; if it is not, it is
        // treated as failed.
        if (!record.bank.IsReady()) {
            LOG_INFO("Intro bank '%s' could not be read\n", kBankFiles[index]);
            record.failed = true;
        }
    }
    if (!record.failed) {
        record.bank.Activate(nullptr);
        // Up to three extra characters dressed as the bank's "CPNJ" entities ask.
        for (uint32_t i = 0; i < record.bank.entities.GetCount(); ++i) {
            auto* pnj = dynamic_cast<EntityPnj*>(record.bank.entities.GetEntity(i));
            if (!pnj || extraCount >= kMaxExtras || !gpScenaric || !gpScenaric->avatarBank)
                continue;
            AvatarConfiguration configuration;
            LoadAvatarConfigurationByName(configuration, pnj->configurationName);
            // Bank records carry no key of their own here: the character is keyed by its
            // configuration's name.
            const uint64_t key = pnj->configurationName ? ComputeNameKey(pnj->configurationName) : 0;
            // These avatars are held until UnloadBank gives them back, so extras and extraCount
            // have to stay in step with what was acquired.
            if (EntityAvatar* avatar =
                    gpScenaric->avatarBank->AcquireConfiguredAvatar(configuration, key, EntityAvatar::kKindAny))
                extras[extraCount++] = avatar;
        }
    }
    if (index == 1 && !record.failed)
        MarkIntroMaterials(record.bank);
    ResolveEntities(index);
    if (index == 3) {
        // The arrival's weather is requested with its bank and applied at the end of the same
        // Update, before the arrival cinematic can have sent a message of its own.
        std::snprintf(pendingWeather, sizeof pendingWeather, "%s", kArrivalWeather);
        pendingWeatherSet = true;
    }
    record.loadState = 3;
}

void GMIntro::ResolveEntities(int32_t index)
{
    ScenaricBank& bank = banks[index].bank;
    auto cinematic = [&](const char* name) {
        // Null both for a failed bank and for a name the bank lacks; callers treat the two alike.
        // A cinematic that is found reports its events to this mode, which is what drives the
        // chain.
        EntityCinematic* found = banks[index].failed ? nullptr : bank.FindCinematic(name);
        if (found) {
            found->listener = this;
            found->GetCollection().SetActorResolver(
                [found](const char* actor, uint64_t, CinActorSlot& slot) { return ResolveIntroActor(found, actor, slot); });
        }
        return found;
    };
    if (index == 1) {
        sc01 = cinematic("C_INTRO_SC_01");
        sc02 = cinematic("C_INTRO_SC_02");
        sc03 = cinematic("C_INTRO_SC_03");
        choice = cinematic("C_AVATAR_CHOICE");
        auto sound = [&](const char* name) {
            return banks[index].failed ? nullptr
                                       : dynamic_cast<EntitySoundEmitter*>(bank.FindEntity(EntityCode::kSDEM, name));
        };
        EntitySoundEmitter* left = sound("Avatar_Choice_L");
        EntitySoundEmitter* right = sound("Avatar_Choice_R");
        choiceMusic.reset();
        // One emitter is enough; the music object is left out when both sides are missing.
        if (left || right)
            choiceMusic = std::make_unique<CinematicMusicEmitter>(left, right);
        for (int32_t i = 0; i < 2; ++i)
            selectionCameras[i] =
                banks[index].failed
                    ? nullptr
                    : dynamic_cast<EntityCamera*>(bank.FindEntity(EntityCode::k_CAM, i ? "CAM_Selection_02" : "CAM_Selection_01"));
    } else if (index == 2) {
        plane02 = cinematic("C_SC_02");
        plane04 = cinematic("C_SC_04");
    } else if (index == 3) {
        arrival = cinematic("C_CINE");
    }
}

void GMIntro::ReleaseBanks(uint32_t releaseMask)
{
    if (releaseMask & 2u) {
        // The music goes first, because its emitters are entities of the bank about to be
        // unloaded.
        if (choiceMusic)
            choiceMusic->Stop(0.0f);
        choiceMusic.reset();
        // Unloaded before the pointers are cleared: UnloadBank compares pendingCinematic with them
        // to drop a queued cinematic. With the order reversed, Update could play one from a bank
        // that is gone.
        UnloadBank(1);
        sc01 = sc02 = sc03 = choice = nullptr;
        selectionCameras[0] = selectionCameras[1] = nullptr;
    }
    if (releaseMask & 4u) {
        UnloadBank(2);
        plane02 = plane04 = nullptr;
    }
    if (releaseMask & 8u) {
        UnloadBank(3);
        arrival = nullptr;
    }
}

void GMIntro::UnloadBank(int32_t index)
{
    IntroBank& record = banks[index];
    // A read still under way writes into the intro's memory, so it has to finish before that
    // memory can be used for another bank.
    if (record.loadState == 1 && gpFile)
        gpFile->WaitAllRequests();
    if (record.loadState == 3) {
        for (int32_t i = 0; i < extraCount; ++i)
            if (gpScenaric && gpScenaric->avatarBank)
                gpScenaric->avatarBank->ReleaseAvatar(extras[i]);
        extraCount = 0;
        if (gpScenaric)
            gpScenaric->UnloadBank(&record.bank);
        else
            record.bank.Unload();
    }
    if (pendingCinematic && (pendingCinematic == sc01 || pendingCinematic == sc02 || pendingCinematic == sc03 ||
                             pendingCinematic == plane02 || pendingCinematic == plane04 || pendingCinematic == arrival))
        if (record.loadState != 0)
            pendingCinematic = nullptr;
    record.loadState = 0;
    record.failed = false;
    record.size = 0;
    record.image = nullptr;
}

// ---- avatars ----

void GMIntro::PlaceAvatars(int32_t kind, int32_t index)
{
    ScenaricAvatarBank* avatars = gpScenaric ? gpScenaric->avatarBank : nullptr;
    for (int32_t i = 0; i < kStyleCount; ++i) {
        bool keep = true;
        // Kind 0 keeps no style, 1 keeps them all, 2 leaves out index, 3 leaves out index and the
        // selected style, 4 keeps index alone.
        switch (kind) {
        case 0: keep = false; break;
        case 2: keep = i != index; break;
        case 3: keep = i != index && i != selected; break;
        case 4: keep = i == index; break;
        default: break;
        }
        if (!keep) {
            if (styleAvatars[i] && avatars)
                avatars->ReleaseAvatar(styleAvatars[i]);
            styleAvatars[i] = nullptr;
            continue;
        }
        // An avatar already held is left as it is, so repeating a call with the same kind just
        // fills gaps and takes no second reference.
        if (styleAvatars[i] || !avatars)
            continue;
        AvatarConfiguration configuration;
        const auto& load = GetHooks().loadStyle;
        // A style that cannot be loaded is dressed as "hostess" but still keyed by its own style
        // name, so a lookup by style finds it. If that fails too, the place stays empty.
        if (!load || !load(configuration, kStyles[i]))
            if (!load || !load(configuration, "hostess"))
                continue;
        styleAvatars[i] =
            avatars->AcquireConfiguredAvatar(configuration, ComputeNameKey(kStyles[i]), EntityAvatar::kKindAny);
    }
}

Vec4 GMIntro::AvatarPosition(int32_t index) const
{
    // A style without an avatar gives the zero vector, so the camera code can run even when an
    // avatar is missing.
    if (index < 0 || index >= kStyleCount || !styleAvatars[index])
        return {};
    Matrix44 world;
    styleAvatars[index]->GetWorldTransform(world);
    return world.row[3];
}

void GMIntro::ComputeCameraOffsets()
{
    Matrix44 placement;
    if (sc01)
        placement = IntroPlacementOf(sc01);
    // Each selection camera is stored as an offset from avatar 0 and reused for the others. With
    // the avatar at x = 10 and the camera at x = 12 the offset is 2, so for an avatar at x = 15
    // the eye goes to x = 17.
    const Vec4 base = AvatarPosition(0);
    for (int32_t s = 0; s < 2; ++s) {
        const EntityCamera* camera = selectionCameras[s];
        if (!camera) {
            offsets[s][0] = offsets[s][1] = Vec4{};
            continue;
        }
        const Vec4 eye = camera->world.row[3];
        const Vec4 forward = camera->world.row[2];
        // The target is a point one unit ahead. These camera entities look along plus row 2,
        // whereas StartCameraMove takes minus row 2 for the game camera.
        const Vec4 target{eye.x + forward.x, eye.y + forward.y, eye.z + forward.z, 1.0f};
        const Vec4 placedEye = IntroTransformPoint(placement, eye);
        const Vec4 placedTarget = IntroTransformPoint(placement, target);
        offsets[s][0] = {placedEye.x - base.x, placedEye.y - base.y, placedEye.z - base.z, 0.0f};
        offsets[s][1] = {placedTarget.x - base.x, placedTarget.y - base.y, placedTarget.z - base.z, 0.0f};
    }
}

void GMIntro::StartCameraMove(int32_t avatar, int32_t cameraSide, float seconds)
{
    const Vec4 at = AvatarPosition(avatar);
    const Vec4 eye{at.x + offsets[cameraSide][0].x, at.y + offsets[cameraSide][0].y, at.z + offsets[cameraSide][0].z, 1.0f};
    const Vec4 target{at.x + offsets[cameraSide][1].x, at.y + offsets[cameraSide][1].y, at.z + offsets[cameraSide][1].z,
                      1.0f};
    // The move begins where the game camera is now, less the world origin, so it blends from the
    // picture on screen. Without a camera it goes on from the last move's position.
    Vec4 fromEye = move.eye, fromTarget = move.target;
    if (CameraGame* camera = IntroGameCamera()) {
        const Vec4 origin = WorldOrigin();
        fromEye = {camera->world.row[3].x - origin.x, camera->world.row[3].y - origin.y,
                   camera->world.row[3].z - origin.z, 1.0f};
        fromTarget = {fromEye.x - camera->world.row[2].x, fromEye.y - camera->world.row[2].y,
                      fromEye.z - camera->world.row[2].z, 1.0f};
    }
    const int32_t direction = move.direction;
    move.Begin(fromEye, fromTarget, eye, target, seconds);
    move.direction = direction;
}

float GMIntro::ChoiceTime() const
{
    // Each style has 0.7 seconds of the choice cinematic. selected already names the new style
    // while the camera travels, so the second term goes back: moving from 2 to 3 with direction -1
    // starts at 2.1 - 0.7 = 1.4 and ends at 2.1.
    float t = 0.7f * float(selected);
    if (move.running && move.duration > 0.0f)
        t += 0.7f * float(move.direction) * (1.0f - move.elapsed / move.duration);
    return t;
}

void GMIntro::UpdateChoice(float delta)
{
    if (choice)
        choice->SetTime(ChoiceTime());
    move.Step(delta);
    if (CameraGame* camera = IntroGameCamera()) {
        camera->LookAt(move.eye, Vec4{0.0f, 1.0f, 0.0f, 0.0f}, move.target);
        camera->nearPlane = 0.01f;
    }
    // The buttons are off during a move, matching OnFlashMessage, which ignores the codes then.
    if (FlashPlayer* intro = Movie())
        intro->SetVariableInt("/:IsFlashButtonOn", move.running ? 0 : 1);
}

bool GMIntro::OnFlashMessage(uint32_t message, FlashPlayer* player)
{
    if (GameModeWorld::OnFlashMessage(message, player))
        return true;
    // The base class sees the message first. The codes count in the choice alone, and not during a
    // camera move, so a second press cannot shift selected before the first move is done.
    if (state != 2 || move.running)
        return false;
    if (message == FlashCode("bcha")) {
        // Direction 0 keeps the cinematic's time still, as this move changes the distance and not
        // the character.
        move.direction = 0;
        StartCameraMove(selected, 0, 0.6f);
        side = 0;
    } else if (message == FlashCode("scha")) {
        move.direction = 0;
        StartCameraMove(selected, 1, 0.5f);
        side = 1;
    } else if (message == FlashCode("ncha")) {
        // The row of styles does not wrap round: at the last one the message does nothing, as
        // "pcha" does at the first.
        if (selected < kStyleCount - 1) {
            move.direction = -1;
            StartCameraMove(selected + 1, side, 0.7f);
            ++selected;
        }
    } else if (message == FlashCode("pcha")) {
        if (selected > 0) {
            move.direction = 1;
            StartCameraMove(selected - 1, side, 0.7f);
            --selected;
        }
    } else if (message == FlashCode("ccha")) {
        if (gpAvatar && styleAvatars[selected]) {
            AvatarConfiguration configuration;
            gpAvatar->GetConfiguration(*styleAvatars[selected], configuration);
            if (const auto& set = GetHooks().setPlayerConfiguration)
                set(configuration);
            gpAvatar->MarkWornClothesOwned();
        }
        delayedState = 3;
        // The state changes from Update and not from inside the movie's message. Until then state
        // is still 2, and a repeated confirmation just restarts the count.
        delayCountdown = 2;
        fade.waitingFlags |= MngFade::kWaitingWanted;
    }
    return false;
}

// ---- the movie ----

void GMIntro::UpdateMovie()
{
    const MovieHandle* handle = movieManager->GetMovie();
    // A movie that did not open, or has no handle, counts as finished, so the state moves on by
    // itself.
    const bool playing = movieOpen && handle && handle->movie && !handle->movie->IsFinished();
    const bool skip = MngMovie::IsSkipRequested();
    if (playing && !skip)
        return;
    if (playing && skip)
        movieManager->Stop();
    movieOpen = false;
    // With skip set, SetState ends the intro and does not go on to state 6.
    SetState(skip, 6);
}

// ---- effects ----

void GMIntro::UpdateBlur(float delta)
{
    CameraGame* camera = IntroGameCamera();
    const Vec4 position = camera ? camera->world.row[3] : Vec4{};
    const float strength = blur.Step(delta, position);
    PostFXNodeRadialBlur* cockpit = IntroCockpitBlur();
    // Strength 0 switches the node off and puts its centre back to the middle, ready for the next
    // blur.
    if (strength == 0.0f) {
        if (cockpit) {
            cockpit->centreX = cockpit->centreY = 0.5f;
            cockpit->SetEnabled(false);
        }
        return;
    }
    if (!cockpit || !camera)
        return;
    // The look-at target's place on the screen, through the camera's own lens.
    const Vec4 forward = camera->world.row[2];
    const Vec4 target{position.x - forward.x, position.y - forward.y, position.z - forward.z, 1.0f};
    const Matrix44& view = camera->view;
    const float vx = target.x * view.row[0].x + target.y * view.row[1].x + target.z * view.row[2].x + view.row[3].x;
    const float vy = target.x * view.row[0].y + target.y * view.row[1].y + target.z * view.row[2].y + view.row[3].y;
    const float vz = target.x * view.row[0].z + target.y * view.row[1].z + target.z * view.row[2].z + view.row[3].z;
    // The camera looks along minus z in view space, so a point in front has a positive w. If w or
    // the lens value is not positive, X and Y stay 0, the middle of the screen, and nothing is
    // divided by zero.
    const float w = -vz;
    float X = 0.0f, Y = 0.0f;
    if (w > 0.0f && camera->tanHalfFov > 0.0f) {
        X = vx / (w * camera->tanHalfFov * std::max(camera->aspect, 0.0001f));
        Y = vy / (w * camera->tanHalfFov);
    }
    cockpit->strength = strength;
    // Maps -1 to 1 onto 0 to 1. Y is turned over because screen coordinates run downwards: Y = 1,
    // the top edge, gives 0.
    cockpit->centreX = (1.0f + X) * 0.5f;
    cockpit->centreY = (1.0f - Y) * 0.5f;
    cockpit->SetEnabled(true);
}

void GMIntro::ResetEffects()
{
    if (gpPostFX) {
        // Turns off the steps that "fxrv" and "zfar" turn on, so a cinematic that ends early or is
        // skipped does not leave them on for the next one.
        IntroEnableStep(GSPostFX::kStepDesaturate, false);
        IntroEnableStep(GSPostFX::kStepHDRI, false);
        if (PostFXNodeRadialBlur* cockpit = IntroCockpitBlur())
            cockpit->SetEnabled(false);
    }
    blur.target = blur.rate = blur.speed = 0.0f;
    farFlag = false;
    farFlags[0] = farFlags[1] = false;
    IntroEnableStep(GSPostFX::kStepRadialBlur, false);
    for (uint32_t scene : kIntroFarScenes)
        EnableManagerScene(scene, false);
}

void GMIntro::StartCinematic(EntityCinematic* placement, EntityCinematic* cinematic, bool whenReady)
{
    if (!cinematic)
        return;
    // RunTo puts the value at 0 at once, and the next line sets it back. With end at 0 and no
    // duration, the next Step then drops it to 0, so a picture faded to dark stays dark for the
    // rest of this frame.
    ramp.RunTo(0.0f, 0.0f);
    ramp.value = ramp.start;
    ramp.end = 0.0f;
    // The cinematic's scenery was placed for the origin of its activation; the world may have
    // shifted since.
    if (cinematic->scenarioBank)
        cinematic->scenarioBank->root.ShiftOrigin(WorldOrigin());
    if (placement) {
        const Matrix44 place = IntroPlacementOf(placement);
        const Vec4 origin = WorldOrigin();
        // The placement is relative to the world origin, so the origin is added to get the point
        // around which the world should stream. Update then waits for that area before it starts
        // the cinematic.
        const Vec4 stream{place.row[3].x + origin.x, place.row[3].y + origin.y, place.row[3].z + origin.z, 0.0f};
        if (gpWorld)
            gpWorld->SetStreamPosition(&stream);
        cinematic->SetRootPlacement(place);
    }
    // Just one cinematic can wait; a later call replaces the one already queued.
    if (whenReady)
        pendingCinematic = cinematic;
    else
        cinematic->Play();
}

bool GMIntro::OnCinematicEvent(int32_t event, EntityCinematic* cinematic)
{
    GameModeWorld::OnCinematicEvent(event, cinematic);
    switch (event) {
    case 5:
        // The screen is not uncovered here but in the next Update, which reads this flag.
        started = true;
        // Past the choice the chosen style's avatar plays in the cinematic: the cinematic's
        // resource of that name gives its extra reference back.
        if (state > 2 && cinematic && selected >= 0 && selected < kStyleCount && gpScenaric && gpScenaric->avatarBank) {
            CinResCollection& collection = cinematic->GetCollection();
            for (int32_t i = 0; i < collection.GetActorCount(); ++i) {
                CinActorSlot& slot = collection.GetActor(i);
                // Slots are matched by name, and the search ends at the first match, so one
                // reference at most is given back per start.
                if (std::strcmp(slot.name, kStyles[selected]) != 0)
                    continue;
                if (auto* avatar = dynamic_cast<EntityAvatar*>(slot.entity))
                    gpScenaric->avatarBank->ReleaseAvatar(avatar);
                break;
            }
        }
        return true;
    case 7:
        postEffectIntensity = 1.0f;
        return true;
    case 9:
        // Effects are reset before the chain moves on, so that nothing the next cinematic switches
        // on is undone here.
        ResetEffects();
        OnCinematicEnded(cinematic);
        return true;
    default: return false;
    }
}

void GMIntro::OnCinematicEnded(EntityCinematic* cinematic)
{
    if (!cinematic)
        return;
    const bool skipped = cinematic->skipped;
    // Skipping the first cinematic also passes over the second. The choice cinematic matches none
    // of these branches, so its end leaves the player in state 2.
    if (cinematic == sc01 && !skipped) {
        if (sc02)
            StartCinematic(sc01, sc02, true);
        else
            PlayWhenMissing(nullptr, "C_INTRO_SC_02");
    } else if (cinematic == sc01 || cinematic == sc02) {
        SetState(skipped, 2);
    } else if (cinematic == sc03) {
        SetState(skipped, 4);
    } else if (cinematic == plane02) {
        SetState(skipped, 5);
    } else if (cinematic == plane04) {
        SetState(skipped, 7);
    } else if (cinematic == arrival) {
        // Runs whether the arrival was watched or skipped: the screen is covered and the tutorial
        // takes over.
        fade.flags |= MngFade::kFlagHoldOpaque;
        fade.waitingFlags |= MngFade::kWaitingWanted;
        if (const auto& advance = GetHooks().advanceTutorial)
            advance();
    }
}

bool GMIntro::OnCinematicMessage(EntityCinematic* cinematic, const char* text)
{
    return OnScriptMessage(text, cinematic);
}

bool GMIntro::OnScriptMessage(const char* text, EntityCinematic* cinematic)
{
    // A message is a four-letter code, optionally followed by ':' and arguments. False means that
    // it was not taken, either because the code is unknown or because its arguments do not parse.
    if (!text || std::strlen(text) < 4)
        return false;
    auto is = [text](const char* code) { return std::strncmp(text, code, 4) == 0; };
    const bool args = IntroHasArguments(text);
    const char* rest = args ? text + 5 : "";
    if (is("fxca")) {
        float value = 0.0f;
        int32_t hundredths = 0;
        if (!args || std::sscanf(rest, "%f:%d", &value, &hundredths) != 2)
            return false;
        // "fxca:1:200" darkens the picture fully over 2 seconds. A value outside 0 to 1 or a
        // negative time is ignored, yet the message counts as taken.
        if (value >= 0.0f && value <= 1.0f && hundredths >= 0)
            ramp.RunTo(value, float(hundredths) * 0.01f);
        return true;
    }
    if (is("flsh")) {
        if (!args)
            return false;
        if (FlashPlayer* intro = Movie())
            intro->GotoLabel(rest, "/", true);
        return true;
    }
    if (is("fxbl")) {
        float amount = 0.0f;
        if (!args || std::sscanf(rest, "%f", &amount) != 1)
            return false;
        blur.fixedMode = false;
        if (CameraGame* camera = IntroGameCamera())
            blur.lastPosition = camera->world.row[3];
        blur.target = amount;
        // The amount changes by 4 per second, so "fxbl:2" reaches its full amount from 0 in half a
        // second, and "fxbl:0" fades it out at the same pace.
        blur.rate = 4.0f;
        blur.speed = 0.0f;
        return true;
    }
    if (is("pwlo")) {
        fade.waitingFlags |= MngFade::kWaitingWanted;
        return true;
    }
    if (is("zfar")) {
        int32_t a = 0, b = 0;
        if (!args || std::sscanf(rest, "%d:%d", &a, &b) != 2)
            return false;
        // The cinematic's resources see from 100 to 40000 while it is far.
        if (cinematic)
            cinematic->GetCollection().SetClipOverride(a != 0);
        farFlag = a != 0;
        farFlags[0] = a != 0;
        farFlags[1] = b != 0;
        // The first number switches the blur step and both far scenes; the second is just stored
        // in farFlags.
        IntroEnableStep(GSPostFX::kStepRadialBlur, a != 0);
        for (uint32_t scene : kIntroFarScenes)
            EnableManagerScene(scene, a != 0);
        return true;
    }
    if (is("wthr")) {
        if (!args)
            return false;
        // The name ends at the second colon: "wthr:NAME:3" gives "NAME". Without that colon the
        // message is taken but changes nothing, and a name too long for the buffer is cut.
        const char* colon = std::strchr(rest, ':');
        if (!colon)
            return true;
        const size_t length = std::min<size_t>(size_t(colon - rest), sizeof pendingWeather - 1);
        std::memcpy(pendingWeather, rest, length);
        pendingWeather[length] = '\0';
        pendingWeatherSet = true;
        return true;
    }
    if (is("fxrv")) {
        int32_t n = 0;
        float t = 0.0f;
        if (!args || std::sscanf(rest, "%d:%f", &n, &t) != 2)
            return false;
        if (gpPostFX) {
            IntroEnableStep(GSPostFX::kStepDesaturate, true);
            IntroEnableStep(GSPostFX::kStepHDRI, true);
        }
        blur.fixedMode = true;
        if (CameraGame* camera = IntroGameCamera())
            blur.lastPosition = camera->world.row[3];
        blur.speed = 0.0f;
        blur.target = n != 0 ? 20.0f : 0.0f;
        // The whole range of 20 takes t seconds: with t = 2 the rate is 10 per second. For t of 0
        // or less, 1000 per second covers it in 0.02 seconds.
        blur.rate = t <= 0.0f ? 1000.0f : 20.0f / t;
        // With n = 0 the blur starts at its full 20 and falls to 0, a fade out; otherwise it rises
        // to 20 from its present amount.
        if (n == 0)
            blur.amount = 20.0f;
        return true;
    }
    if (is("shak")) {
        float a = 0.0f, b = 0.0f;
        if (!args || std::sscanf(rest, "%f:%f", &a, &b) != 2)
            return false;
        // Kept with the cinematic; no shake is drawn (the README's "What it does not do").
        if (cinematic) {
            cinematic->shake[0] = a;
            cinematic->shake[1] = b;
            cinematic->shakeOn = true;
        }
        return true;
    }
    return false;
}
