// The driving HUD's frame: movies bound at every stream event, then per frame the heading,
// gear, speed digits, odometer, engine speed, needles, the police gauge, the log and the name
// timers. What the HUD reads of the player data, the AI police and the spots comes through
// its source hooks, so that each neighbour fills its own as it lands.
#include "game/mng_hud.h"

#include "audio/radio/radio_hud.h"
#include "config/gs_config.h"
#include "core/logger.h"
#include "database/gs_database.h"
#include "flash/flash_player.h"
#include "flash/bank/bank_flash.h"
#include "flash/gs_flash.h"
#include "flash/entities/flash_render_hooks.h"
#include "flash/audio/flash_sounds.h"
#include "flash/implementation/flash_draw.h"
#include "flash/implementation/flash_sprite.h"
#include "game/gm_world.h"
#include "game/mechanism/game_mechanism.h"
#include "game/mechanism/race_results.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/local_player.h"
#include "game/vehicle/car_state.h"
#include "ai/ai_config.h"
#include "ai/ai_pool.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "game/scenaric/spots.h"
#include "physics/fade_requests.h"
#include "physics/vehicle/physics_vehicle.h"
#include "player_data/gs_player_data.h"
#include "player_data/saved_garage.h"
#include "krv_instance.h"
#include "physics/physics_tuning.h"
#include "game/replay_controller.h"
#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"
#include "render/camera/gs_camera.h"
#include "render/gs_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr float kHudPi = 3.14159265358979f;
// An empty text the movies may keep a reference to after the HUD is gone.
const char kHudEmptyText[] = "";
// Indexed by the gear count that starts at reverse: 0 gives "R", 1 "N", 2 "1" and 10 "9". Update
// hands these texts to the movie by reference, so they have to be static strings and not a local
// buffer.
const char* const kHudGearTexts[] = {"R", "N", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
// The newest live HUD; each links the one before. A plain pointer: cars destroyed during the
// program's exit still walk it.
MngHud* gHudNewestLive = nullptr;

// Null while there is no scenario; BindPlayers stores that as no car, and Update then stops before
// it reads any motion.
CarState* HudDefaultPlayerCar()
{
    return gpScenaric ? gpScenaric->GetLocalPlayer().carState : nullptr;
}

// Speed, odometer and unit text all ask here, so digits, needle and label agree on the unit within
// a frame.
bool HudImperial()
{
    HudSourceHooks& h = GetHudSourceHooks();
    return h.imperial ? h.imperial() : MechanismImperialUnits();
}

CarState* HudPlayerCar()
{
    HudSourceHooks& h = GetHudSourceHooks();
    return h.playerCar ? h.playerCar() : HudDefaultPlayerCar();
}

// Without an engine instance the mode is -1, which makes BindMovies take its default movie and
// keeps UpdatePolice out of its police modes.
int32_t HudModeId()
{
    if (GetHudSourceHooks().modeId)
        return GetHudSourceHooks().modeId();
    return gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1;
}

// The HUD's sources read their owners unless a hook stands in for them.
float HudOdometerKm()
{
    HudSourceHooks& h = GetHudSourceHooks();
    if (h.odometerKm)
        return h.odometerKm();
    // The kilometres the world mode's odometer adds to the current garage car.
    const GarageSlot* slot = gpPlayerData ? gpPlayerData->GetCurrentCarSlot() : nullptr;
    // With no player data, no current slot or an invalid slot the odometer reads zero.
    return slot && slot->IsValid() ? slot->extraFloat : 0.0f;
}

bool HudPoliceOff()
{
    HudSourceHooks& h = GetHudSourceHooks();
    if (h.policeOff)
        return h.policeOff();
    // A missing AI counts as police off, so the gauge takes its "online" look instead of reading
    // an AI that is not there.
    return !gpAI || gpAI->copsDisabled != 0 || !gpAI->copManager.enabled;
}

float HudInfringementScore(CarState* car)
{
    HudSourceHooks& h = GetHudSourceHooks();
    if (h.infringementScore)
        return h.infringementScore(car);
    return car ? car->infringement.GetScore() : 0.0f;
}

// The AI pool's police vehicles in pool order.
int32_t HudPoliceCount()
{
    // The count bounds the slots UpdatePolice passes to HudPoliceCar. Both must read the same pool
    // list, or a slot number would mean another vehicle.
    HudSourceHooks& h = GetHudSourceHooks();
    if (h.policeCount)
        return h.policeCount();
    return gpAI ? gpAI->pool.ListCount(AiPool::kListKind + AiVehicle::kKindCop) : 0;
}

// The car of a police vehicle, when it has a body.
CarState* HudPoliceCar(int32_t slot)
{
    HudSourceHooks& h = GetHudSourceHooks();
    if (h.policeCar)
        return h.policeCar(slot);
    const AiVehicle* v = gpAI ? gpAI->pool.ListAt(AiPool::kListKind + AiVehicle::kKindCop, slot) : nullptr;
    CarState* car = v ? v->Car() : nullptr;
    // A police vehicle without a chassis yields null, and the nearest-police search skips it
    // rather than measuring to its transform.
    return car && car->physicsVehicle && car->physicsVehicle->HasChassis() ? car : nullptr;
}

int32_t HudCountSpots(int32_t kind, int32_t sub)
{
    HudSourceHooks& h = GetHudSourceHooks();
    if (h.countSpots)
        return h.countSpots(kind, sub);
    return gpScenaric ? gpScenaric->GetSpotTables().world.CountOfKind(kind, sub) : 0;
}

// The current description's "ChCO".
int32_t HudCopParameter()
{
    HudSourceHooks& h = GetHudSourceHooks();
    if (h.copParameter)
        return h.copParameter();
    // The bytes 43 68 43 4F spell the tag. A missing parameter gives 0, which keeps the police
    // gauge off in mode 5.
    GameParameter* p = gpScenaric ? gpScenaric->currentDescription.FindParameter(0x4368434Fu) : nullptr;
    return p ? int32_t(p->GetValue()) : 0;
}

bool HudPlayingVideo()
{
    HudSourceHooks& h = GetHudSourceHooks();
    if (h.playingVideo)
        return h.playingVideo();
    return gpScenaric && gpScenaric->demoMoviePending != 0;
}

// Looks up the name texts of a car id. The outputs are set to empty strings first, so they can be
// read even after a false return. On the database path they point into the database entry's own
// strings, so they hold only as long as that entry does, and the gauge text stays empty.
bool HudFindCar(int32_t id, const char** gauge, const char** brand, const char** model, const char** alternative)
{
    *gauge = *brand = *model = *alternative = "";
    HudSourceHooks& h = GetHudSourceHooks();
    if (h.findCar)
        return h.findCar(id, gauge, brand, model, alternative);
    if (!gpDatabase || id < 0 || !gpDatabase->FindCar(uint32_t(id)))
        return false;
    // A car that is known but has no vehicle entry still returns true, with empty names.
    if (const VehicleEntry* v = gpDatabase->FindVehicle(uint32_t(id))) {
        *brand = v->brandName.c_str();
        *model = v->modelName.c_str();
        *alternative = v->displayName.c_str();
    }
    return true;
}

// The radio panel reaches the HUD's movie and the quad drawing through its hooks.
FlashPlayer* HudRadioMovie()
{
    return gpHud ? gpHud->GetHudMovie() : nullptr;
}

int32_t HudChallengeType()
{
    return gpHud ? gpHud->GetChallengeType() : -1;
}

void HudRadioQuad(FlashDrawTarget* list, FlashRenderState* state, const float uv[4], const float rect[4])
{
    DrawFlashImageQuad(uv[0], uv[1], uv[2], uv[3], rect[0], rect[1], rect[2], rect[3], list, state);
}

} // namespace

// Asked in Release before a stored movie pointer is used, since the movie may have been unloaded
// in the meantime. A player that sits on no level of the flash service is not live.
bool HudMovieLive(const FlashPlayer* movie)
{
    if (!movie)
        return false;
    if (GetHudSourceHooks().movieLive)
        return GetHudSourceHooks().movieLive(movie);
    // Without the flash service (tools) the caller's movies are its own to keep.
    return !gpFlash || gpFlash->LevelOfPlayer(movie) >= 0;
}

// The static is built on the first call, so hooks can be set from other static initialisers
// whatever their order. It comes back by reference: a hook assigned through it is seen by every
// later reader.
HudSourceHooks& GetHudSourceHooks()
{
    static HudSourceHooks hooks;
    return hooks;
}

// Draws one textured rectangle as a four-vertex strip, or as a line strip in mode 1; mode 2 draws
// nothing.
void DrawFlashImageQuad(float u0, float v0, float u1, float v1, float x0, float y0, float x1, float y1,
                        FlashDrawTarget* list, FlashRenderState* state)
{
    if (!list || !state || state->mode == 2 || FlashDrawEnvironment().noOutput)
        return;
    // The depth moves on before the quad is opened, so each quad lies one step from the one
    // before. The step is kept even when Begin refuses the primitive.
    state->depth += state->depthStep;
    const int32_t primitive = state->mode == 1 ? FlashDrawTarget::kLineStrip : FlashDrawTarget::kTriangleStrip;
    if (!list->Begin(primitive, 4))
        return;
    // The order is that of a strip: both y1 corners, then both y0 corners. The two triangles share
    // the diagonal from (x1, y1) to (x0, y0); listing the corners around the rectangle would fold
    // the strip over itself.
    const float corners[4][4] = {{x0, y1, u0, v1}, {x1, y1, u1, v1}, {x0, y0, u0, v0}, {x1, y0, u1, v0}};
    for (const auto& c : corners) {
        list->SetTexCoord(0, c[2], c[3]);
        list->Vertex(c[0], c[1], state->depth);
    }
    list->End();
}

// ---- needles and counters

void HudNeedle::Bind(FlashPlayer* movie, const char* base, const char* name)
{
    player = movie;
    // Joins the two into one sprite path, such as "/hud/compteur_ext/aiguille". A path too long
    // for the buffer is cut, not overrun.
    std::snprintf(path, sizeof path, "%s/%s", base, name);
}

void HudNeedle::Calibrate(const float values[6])
{
    // The order of the six values is fixed: input range, angle range, then the middle input and
    // its angle. OnSpeedUnitChanged copies the same six as one block and depends on that order.
    inputMin = values[0];
    inputMax = values[1];
    angleMin = values[2];
    angleMax = values[3];
    inputMid = values[4];
    angleMid = values[5];
}

void HudNeedle::SetValue(float x)
{
    // A needle with an empty input or angle range counts as not calibrated: value, angle and
    // sprite keep what they had.
    if (inputMin == inputMax || angleMin == angleMax)
        return;
    // The scale may have two straight parts that meet at the middle point; a negative middle input
    // means one part only. With inputs 0 to 8000, angles 0 to 240 and the middle 2000 at 90, an
    // input of 5000 uses the upper part: (5000 - 2000) / 6000 = 0.5, halfway from 90 to 240, so
    // 165.
    float a = inputMin, b = inputMax, c = angleMin, d = angleMax;
    if (inputMid >= 0.0f) {
        if (x < inputMid) {
            b = inputMid;
            d = angleMid;
        } else {
            a = inputMid;
            c = angleMid;
        }
    }
    value = x < a ? a : x > b ? b : x;
    // When the middle point coincides with an end, the chosen part has no length. The fraction is
    // then 0 and the needle takes that part's first angle instead of dividing by zero.
    const float g = b != a ? (value - a) / (b - a) : 0.0f;
    angle = (1.0f - g) * c + g * d;
    FlashSpriteRef sprite;
    if (player && path[0] && player->GetSprite(path, sprite))
        sprite.SetProperty(kFlashPropRotation, angle);
}

void HudCounter::Bind(FlashPlayer* movie, const char* variable)
{
    player = movie;
    std::snprintf(path, sizeof path, "%s", variable);
}

void HudCounter::Configure(int32_t min, int32_t max, bool pad, int32_t padWidth)
{
    // New limits do not touch the value already shown; they take effect at the next Set.
    minimum = min;
    maximum = max;
    zeroPad = pad;
    width = padWidth;
}

void HudCounter::Set(int32_t v)
{
    if (v > maximum)
        v = maximum;
    if (v < minimum)
        v = minimum;
    // The held value is stored before the movie is checked, so a counter without a movie still
    // keeps its number.
    value = v;
    if (!player || !path[0])
        return;
    char text[32];
    // The width is held to 0 to 30: a negative one would be read by printf as left alignment, and
    // 30 digits with the terminator still fit the 32 bytes. With width 2, the value 7 becomes
    // "07".
    if (zeroPad)
        std::snprintf(text, sizeof text, "%0*d", width < 0 ? 0 : width > 30 ? 30 : width, v);
    else
        std::snprintf(text, sizeof text, "%d", v);
    player->SetVariableString(path, text);
}

// ---- the manager

MngHud::MngHud()
{
    minimap.hud = this;
    // The new HUD goes in at the head of the live list, which LetGoOfCar walks and the destructor
    // unlinks from.
    nextLiveHud = gHudNewestLive;
    gHudNewestLive = this;
    // One static function serves every live HUD through the list, so setting it again for each new
    // HUD does no harm.
    gCarStateReleaseHooks.released = &MngHud::LetGoOfCar;
    // Only the first HUD becomes the global one and installs the radio and sound hooks; a later
    // HUD just joins the live list.
    if (!gpHud) {
        gpHud = this;
        if (gpRender && gpRender->width)
            screenWidth = float(gpRender->width);
        // The map turns with the car as the profile's GPS rotation option says.
        if (gpPlayerData)
            rotateMap = gpPlayerData->GetCommonData().gpsRotation;
        GetRadioHudHooks().hudMovie = &HudRadioMovie;
        GetRadioHudHooks().drawImageQuad = &HudRadioQuad;
        GetFlashSoundsHudHooks().challengeType = &HudChallengeType;
    }
    logLines[0] = logLines[1] = logLines[2] = logText;
    // A single straight scale from radians to degrees: pi gives 180. The middle input of -1
    // switches the two-part scale off.
    const float cursor[6] = {0.0f, 2.0f * kHudPi, 0.0f, 360.0f, -1.0f, -1.0f};
    cursorNeedle.Calibrate(cursor);
}

MngHud::~MngHud()
{
    // The gauge bank's bitmaps and materials live in the buffer: they go before it does.
    gaugesBank.ReleaseContent();
    std::free(gaugesBuffer);
    gaugesBuffer = nullptr;
    // The scenario holds a bare pointer to its marker target. It is cleared only if it is this
    // HUD, so a target set by someone else stays.
    if (gpScenaric && gpScenaric->hudMarkerTarget == this) {
        gpScenaric->hudMarkerTarget = nullptr;
        gpScenaric->hudMarkerSetter = nullptr;
    }
    // These hooks reach the HUD through gpHud, so they are withdrawn together with it, and only by
    // the HUD that owns them.
    if (gpHud == this) {
        gpHud = nullptr;
        GetRadioHudHooks().hudMovie = nullptr;
        GetRadioHudHooks().drawImageQuad = nullptr;
        GetFlashSoundsHudHooks().challengeType = nullptr;
    }
    // Walks the links themselves and not the HUDs, so taking out the head needs no special case.
    for (MngHud** link = &gHudNewestLive; *link; link = &(*link)->nextLiveHud)
        if (*link == this) {
            *link = nextLiveHud;
            break;
        }
    // The release hook goes with the last live HUD, and only if it is still this one; a function
    // installed over it is left in place.
    if (!gHudNewestLive && gCarStateReleaseHooks.released == &MngHud::LetGoOfCar)
        gCarStateReleaseHooks.released = nullptr;
}

// Called when a car state goes away. Every live HUD that points at it drops it, so no later Update
// reads a destroyed car. BindPlayerCar(nullptr) also forgets the car id, which lets the next car
// announce its name.
void MngHud::LetGoOfCar(const CarState* gone)
{
    for (MngHud* hud = gHudNewestLive; hud; hud = hud->nextLiveHud)
        if (gone && hud->car == gone)
            hud->BindPlayerCar(nullptr);
}

bool MngHud::Init(EngineInstance*)
{
    minimap.Init();
    // A second Init without a Release between keeps the buffer it has. The memory comes from
    // aligned_alloc, so std::free is the right call to give it back.
    if (!gaugesBuffer)
        gaugesBuffer = static_cast<uint8_t*>(std::aligned_alloc(16, HudGaugesBank::kBufferSize));
    gps.Init(nullptr);
    minimap.SetGps(&gps);
    // The scenario's map markers become objective markers.
    if (gpScenaric && gpHud == this) {
        gpScenaric->hudMarkerTarget = this;
        // The lambda captures nothing, so it can be stored as a plain function pointer; the HUD
        // comes back to it as the target argument, which must therefore be this MngHud.
        gpScenaric->hudMarkerSetter = [](void* target, int32_t index, const GSScenaric::MapMarker& marker) {
            const float position[4] = {marker.x, marker.y, marker.z, marker.w};
            static_cast<MngHud*>(target)->SetObjectiveMarker(index, position, marker.name);
        };
    }
    return true;
}

void MngHud::Stop()
{
    rpmCounter.material = nullptr;
    speedCounter.material = nullptr;
    gps.Stop();
}

void MngHud::Release()
{
    // The needle binding lives in the gauges movie, so it is put back only while that movie is
    // still loaded, and before the pointer is cleared further down.
    if (HudMovieLive(gaugesMovie))
        RestoreNeedleBinding();
    // The bank's content is let go before its buffer is freed below, the same order the destructor
    // keeps. Nulling the buffer afterwards makes the destructor's own free harmless.
    gaugesBank.ReleaseContent();
    gaugesBank.Unload();
    gaugesBank.bankState = 0;
    RemoveCounterHooks();
    minimap.Release();
    std::free(gaugesBuffer);
    gaugesBuffer = nullptr;
    // The movies outlive the HUD: the texts they were given by reference must not point
    // into a HUD that is gone.
    if (hudMovie && HudMovieLive(hudMovie)) {
        hudMovie->SetVariableStringRef("/:CarName", kHudEmptyText);
        hudMovie->SetVariableStringRef(logPath, kHudEmptyText);
    }
    // The mode's mechanism outlives its managers: it must not take its race lists back from
    // a movie that is unloaded with them.
    if (hudMovie && gpGameModeWorld && gpGameModeWorld->GetHudMovie() == hudMovie)
        gpGameModeWorld->SetHudMovie(nullptr);
    // With the movie pointer null, Update stops before it touches anything bound to it, until
    // BindMovies runs again.
    hudMovie = nullptr;
    gaugesMovie = nullptr;
    gps.Release();
}

void MngHud::BindMovies()
{
    if (!gpFlash)
        return;
    // First the level 1 movies are switched on or off, then the mode's HUD movie and the gauges
    // are looked up and bound. It runs again at stream events, so it must cope with movies that
    // have come, gone or been replaced.
    const uint32_t count = gpFlash->CountPlayers(1);
    for (uint32_t i = 0; i < count; ++i) {
        GSFlash::Slot* slot = gpFlash->FindMoviePlayer(1, int32_t(i));
        if (!slot)
            continue;
        bool visible = true;
        // Without a filter every movie stays on. A bank that is not ready has no usable name, so
        // the filter gets null for it and must accept that.
        if (movieFilter) {
            const bool loaded = slot->bank && slot->bank->GetState() == BankFlash::kReady;
            visible = movieFilter(loaded ? slot->bank->MovieName().c_str() : nullptr);
        }
        if (visible)
            slot->words[GSFlash::kPause] &= ~2u;
        else
            slot->words[GSFlash::kPause] |= 2u;
    }

    FlashPlayer* hud = nullptr;
    // The game mode picks the movie that acts as HUD. A null result is passed on, and BindPlayers
    // then leaves the HUD unbound.
    switch (HudModeId()) {
    case 1: hud = gpFlash->GetLoadedMovie("HUD"); break;
    case 6: hud = gpFlash->GetLoadedMovie("GMEDITOR"); break;
    case 26: hud = gpFlash->GetPlayer("INTRO"); break;
    case 8: hud = gpFlash->GetPlayer("ICE"); break;
    default: hud = gpFlash->GetPlayer("HUD_CHA"); break;
    }
    FlashPlayer* gauges = gpFlash->GetLoadedMovie("GAUGES");
    if (gauges) {
        int32_t level = 0, index = 0;
        if (gpFlash->FindMovie("GAUGES", level, index))
            if (GSFlash::Slot* slot = gpFlash->FindMoviePlayer(level, index))
                slot->words[0] |= 0x4000u;
    }
    BindPlayers(hud, gauges);
}

void MngHud::BindPlayers(FlashPlayer* hud, FlashPlayer* gauges)
{
    hudMovie = hud;
    // Binding the same gauges movie again keeps the saved needle entry, because Release still has
    // to restore it there.
    if (gaugesMovie != gauges) {
        // The binding table the substitute went into belongs to a movie that was replaced.
        needleBindingSaved = false;
        needleRecord = nullptr;
        needleMovie = nullptr;
        savedNeedleEntry = nullptr;
    }
    gaugesMovie = gauges;
    const char* format = gpConfig && gpConfig->GetDisplayFlag(kDisplayWideScreen) ? "16_9" : "4_3";
    if (hudMovie)
        hudMovie->SetVariableString("/:WhatFormat", format);
    if (gaugesMovie) {
        gaugesMovie->SetVariableString("/:WhatFormat", format);
    }
    if (!hudMovie)
        return;
    // The car is taken afresh at every binding that has a HUD movie, replacing whatever
    // BindPlayerCar or UpdateCarName set before.
    car = HudPlayerCar();
    if (gaugesMovie) {
        gaugesMovie->SetVariableString("/:Gear", "0");
        gaugesMovie->SetVariableString("/:SpeedUnit", MechanismSpeedUnitText(HudImperial()));
        // Index 0 is the units digit, because Update writes the lowest digit first. The order of
        // these three paths is what puts each digit in its place.
        digitsMovie = gaugesMovie;
        std::snprintf(digitPaths[0], 64, "/:Speed_u");
        std::snprintf(digitPaths[1], 64, "/:Speed_d");
        std::snprintf(digitPaths[2], 64, "/:Speed_c");
        odometer.Bind(gaugesMovie, "/:Km");
        odometerTenths.Bind(gaugesMovie, "/:Centaine");
        rpmNeedleOuter.Bind(gaugesMovie, "/hud/compteur_ext", "aiguille");
        rpmNeedleInner.Bind(gaugesMovie, "/hud/compteur_int", "aiguille_rpm");
        speedNeedleInner.Bind(gaugesMovie, "/hud/compteur_int", "aiguille_speed");
        cursorNeedle.Bind(hudMovie, "/hud/minimap", "cursor");
    }
    minimap.Bind(hudMovie, "/hud/minimap");
    logMovie = hudMovie;
    hudMovie->SetVariableStringRef(logPath, logText);
    logLines[0] = logLines[1] = logLines[2] = logText;
    // Each binding empties the log, so lines from before a stream event do not carry over.
    logText[0] = '\0';
    hudMovie->SetVariableStringRef(logPath, logText);

    speedMinimum = 0;
    // 999 is the largest speed the three digit fields bound above can show.
    speedMaximum = 999;
    odometer.Configure(0, 99999999, true, 8);
    odometerTenths.Configure(0, 99, true, 1);
    // Restarts the gauge states at 1. Update shows the gauge only once the state is 6 with mode 2,
    // and in state 1 it leaves the "/hud" sprite untouched.
    gaugeState = 1;
    gaugesMode = 2;
    const float cursor[6] = {0.0f, 2.0f * kHudPi, 0.0f, 360.0f, -1.0f, -1.0f};
    cursorNeedle.Calibrate(cursor);
    gps.Start();
}

void MngHud::Update(float delta, float time)
{
    if (!enabled)
        return;
    // Without a HUD movie the level 1 movies get the same pause bit BindMovies uses for filtered
    // ones, except in mode 20.
    if (!hudMovie) {
        if (HudModeId() != 20 && gpFlash) {
            const uint32_t count = gpFlash->CountPlayers(1);
            for (uint32_t i = 0; i < count; ++i)
                if (GSFlash::Slot* slot = gpFlash->FindMoviePlayer(1, int32_t(i)))
                    slot->words[GSFlash::kPause] |= 2u;
        }
        return;
    }
    if (!car)
        return;

    // Heading of the car on the ground plane.
    const Vec4& forward = car->motion.worldTransform.row[2];
    float fx = forward.x, fz = forward.z;
    const float length = std::sqrt(fx * fx + fz * fz);
    // A car pointing straight up or down has no ground direction; the division is skipped rather
    // than made by zero.
    if (length > 0.0f) {
        fx /= length;
        fz /= length;
    }
    // Rounding can push the cosine just past 1, where acos gives no number, hence the clamp. The
    // angle is measured from +z and runs a full turn, with negative x in the second half. Facing
    // +x gives pi/2, so the cursor gets pi/2 and the map 3 pi/2; facing -x gives 3 pi/2, and the
    // two swap.
    float a = std::acos(fz < -1.0f ? -1.0f : fz > 1.0f ? 1.0f : fz);
    if (fx < 0.0f)
        a = 2.0f * kHudPi - a;
    cursorAngle = kHudPi - a;
    if (cursorAngle < 0.0f)
        cursorAngle += 2.0f * kHudPi;
    mapAngle = a + kHudPi;
    if (mapAngle > 2.0f * kHudPi)
        mapAngle -= 2.0f * kHudPi;
    // With a turning map, only one of map and cursor carries the heading once the zoom has
    // settled: at level 0 the map stands still and the cursor turns, at other levels the cursor
    // stands still and the map turns. During a zoom change the two are blended.
    if (rotateMap) {
        const float t = minimap.zoomTransition;
        const int32_t z = minimap.zoomLevel, p = minimap.previousZoomLevel;
        if (t >= 1.0f) {
            if (z != 0)
                cursorAngle = 0.0f;
            else
                mapAngle = 0.0f;
        } else if (z == 0) {
            // Zooming to level 0: the map turns to rest while the cursor picks up the heading. An
            // angle above pi heads for a full turn instead of zero, which is the shorter way. With
            // the map at 3 pi/2 and t = 0.5 the result is 3 pi/4 + pi = 7 pi/4, halfway to 2 pi;
            // without the extra term it would swing back through 3 pi/4.
            const bool mapHigh = mapAngle > kHudPi, cursorHigh = cursorAngle > kHudPi;
            mapAngle = mapAngle * (1.0f - t) + (mapHigh ? 2.0f * kHudPi * t : 0.0f);
            cursorAngle = cursorAngle * t + (cursorHigh ? 2.0f * kHudPi * (1.0f - t) : 0.0f);
        } else if (p != 0) {
            // Neither end of this zoom is level 0, so the map already carries the heading and the
            // cursor just stays upright.
            cursorAngle = 0.0f;
        } else {
            // Leaving level 0 runs the same blend the other way round: the map picks up the
            // heading while the cursor comes to rest.
            const bool mapHigh = mapAngle > kHudPi, cursorHigh = cursorAngle > kHudPi;
            mapAngle = mapAngle * t + (mapHigh ? 2.0f * kHudPi * (1.0f - t) : 0.0f);
            cursorAngle = cursorAngle * (1.0f - t) + (cursorHigh ? 2.0f * kHudPi * t : 0.0f);
        }
    }

    // Gear, counted from reverse: 0 reverse, 2 to 10 the gears, anything else neutral. The
    // car's own gear (-1 reverse, 0 neutral) is one lower: read as this count it would show
    // first gear as neutral and neutral as reverse.
    const int32_t gear = car->motion.gearDisplay;
    const char* gearText = gear == 0 ? kHudGearTexts[0] : gear >= 2 && gear <= 10 ? kHudGearTexts[gear] : "N";
    if (gaugesMovie)
        gaugesMovie->SetVariableStringRef("/:Gear", gearText);

    // Stepped before the visibility test, so a state reached in this frame already counts below.
    StepGaugeState();
    // The HUD hidden by the debug key.
    const bool hudOff = gHudHidden != 0;
    const bool video = HudPlayingVideo();
    if (!hudOff && !video && gaugesMode == 2 && gaugeState == 6)
        UpdateGaugeVisibility();
    else if (gaugeState != 1 && gaugesMovie)
        gaugesMovie->ShowSprite("/hud", false);

    // Speed digits, units first.
    const bool imperial = HudImperial();
    // Metres per second become km/h, then miles if asked, and the digits drop the fraction: 20
    // gives 72 km/h, or 44.7 and so 44 mph.
    float s = car->motion.speed * 3.6f;
    if (imperial)
        s *= 0.621504f;
    int32_t shown = int32_t(s);
    if (shown < speedMinimum)
        shown = speedMinimum;
    if (shown > speedMaximum)
        shown = speedMaximum;
    speedShown = shown;
    if (digitsMovie) {
        // Peels digits off from the right: 123 writes "3", "2", "1" to paths 0, 1 and 2. Leading
        // zeros are written too, so with three digits 7 gives "7", "0", "0".
        int32_t rest = shown;
        for (int32_t i = 0; i < digitCount && i < 4; ++i) {
            char digit[4];
            std::snprintf(digit, sizeof digit, "%d", rest % 10);
            rest /= 10;
            if (digitPaths[i][0])
                digitsMovie->SetVariableString(digitPaths[i], digit);
        }
    }

    float km = HudOdometerKm();
    if (imperial)
        km *= 0.621504f;
    odometer.Set(int32_t(km));
    // The first decimal of the distance has a field of its own: 12.5 shows as 00000012 and 5.
    odometerTenths.Set(int32_t((km - float(int32_t(km))) * 10.0f));

    // The factor is 60 / (2 pi), from radians per second to revolutions per minute: 100 becomes
    // 954.
    const float rpm = car->motion.engineSpeed * 9.549296f;
    rpmNeedleOuter.SetValue(rpm);
    rpmNeedleInner.SetValue(rpm);
    hudMovie->SetVariableInt("/:Rpm", int32_t(rpm));
    if (gaugesMovie)
        gaugesMovie->SetVariableInt("/:Rpm", int32_t(rpm));
    // The needle gets the speed with its fraction and before the digits' limits, but in the same
    // unit as they are. Its calibration must match that unit, which is what OnSpeedUnitChanged
    // sees to; SetValue holds it to the scale.
    speedNeedleInner.SetValue(s);
    cursorNeedle.SetValue(cursorAngle);

    gps.Update(delta, time);
    minimap.Update(delta);
    UpdatePolice();
    UpdateLog(time);

    // A negative timer means idle, so the text is cleared once, in the frame where the timer
    // crosses zero. From 2.0 with steps of 0.5 the fourth step reaches exactly 0 and the fifth
    // clears the name.
    if (carNameTimer >= 0.0f) {
        carNameTimer -= delta;
        if (carNameTimer < 0.0f)
            hudMovie->SetVariableStringRef("/:CarName", kHudEmptyText);
    }
    if (paintNameTimer >= 0.0f) {
        paintNameTimer -= delta;
        if (paintNameTimer < 0.0f)
            hudMovie->SetVariableStringRef("/:PaintName", kHudEmptyText);
    }
    // The simulation mode the options' "simu" turns on and a new game off.
    if (gPhysicsDebug.hardcoreMode) {
        const PhysicsVehicle* vehicle = car->physicsVehicle;
        const SimulationTelemetry telemetry = vehicle ? ReadSimulationTelemetry(*vehicle) : SimulationTelemetry{};
        ShowSimulationPanel(hudMovie, vehicle ? &telemetry : nullptr, gReplayController.state == 5, gHudHidden != 0);
    }
}

// Copies what the simulation panel shows out of the physics vehicle, so the drawing side needs no
// vehicle. Details are kept for at most four wheels, while the reference load is an average over
// all of them.
SimulationTelemetry ReadSimulationTelemetry(const PhysicsVehicle& vehicle)
{
    SimulationTelemetry t;
    t.longitudinalG = vehicle.GetLongitudinalG();
    t.lateralG = vehicle.GetLateralG();
    t.throttle = vehicle.inputs.throttleInput;
    t.brake = vehicle.inputs.brakeInput;
    const int32_t count = vehicle.GetWheelCount();
    t.wheelCount = count < 4 ? count : 4;
    float restLoads = 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        VehicleWheelInfo info;
        vehicle.GetWheelInfo(i, info);
        // Summed before the four-wheel cut below, because the average divides by the full wheel
        // count.
        restLoads += info.staticLoad;
        if (i >= 4)
            continue;
        SimulationTelemetry::Wheel& w = t.wheels[i];
        w.load = info.load;
        w.steerAngle = info.steerAngle;
        // One signed rate becomes two values of which at least one is zero: -0.3 gives up 0 and
        // down 0.3.
        w.upSpeed = info.compressionRate > 0.0f ? info.compressionRate : 0.0f;
        w.downSpeed = info.compressionRate < 0.0f ? -info.compressionRate : 0.0f;
        w.position = info.length;
        w.top = info.maxLength;
        w.bottom = info.minLength;
    }
    // A vehicle without wheels gets 0, which ShowSimulationPanel takes as no scale to divide by.
    t.referenceLoad = count > 0 ? restLoads / float(count) : 0.0f;
    return t;
}

namespace {

// A frame number of a value, truncated and held within [low, high].
int32_t HudPanelFrame(float value, int32_t low, int32_t high)
{
    // NaN would pass through the clamp and cannot be converted to an integer, so it gives the
    // lowest frame, as do the infinities.
    if (!std::isfinite(value))
        return low;
    // Held in range before the conversion, since casting a float that does not fit an int is
    // undefined. Within 1 to 200, 250.7 gives 200 and 99.6 gives 99.
    const float held = std::clamp(value, float(low), float(high));
    return int32_t(held);
}

} // namespace

void ShowSimulationPanel(FlashPlayer* hud, const SimulationTelemetry* t, bool replayPlaying, bool panelOn)
{
    if (!hud)
        return;
    const char* panel = replayPlaying ? "remote/simu" : "/hud/simu";
    // A movie without this panel skips the whole block but can still have the icon handled at the
    // end.
    if (hud->HasSprite(panel)) {
        hud->ShowSprite(panel, panelOn);
        if (panelOn && t) {
            // Room for a wheel's sprite path and a suffix.
            char path[128];
            auto frame = [&](const char* suffix, int32_t number) {
                std::snprintf(path, sizeof path, "%s%s", panel, suffix);
                hud->GotoFrame(number, path, false);
            };
            // Frame 100 is rest: 0.5 g gives frame 150, 1 g gives 200, and -1 g would give 0 and
            // is held at 1.
            frame("/gmeter/long", HudPanelFrame(t->longitudinalG * 100.0f + 100.0f, 1, 200));
            frame("/gmeter/side", HudPanelFrame(t->lateralG * 100.0f + 100.0f, 1, 200));
            // A released pedal gives frame 1 and a full one frame 100.
            frame("/accel/pedal", HudPanelFrame(99.0f * t->throttle + 1.0f, 1, 200));
            frame("/brake/pedal", HudPanelFrame(99.0f * t->brake + 1.0f, 1, 200));
            static const char* const kWheels[4] = {"f_left", "f_right", "r_left", "r_right"};
            for (int32_t i = 0; i < t->wheelCount && i < 4; ++i) {
                const SimulationTelemetry::Wheel& w = t->wheels[i];
                char wheel[96], suspension[96];
                std::snprintf(wheel, sizeof wheel, "%s/w_%s", panel, kWheels[i]);
                std::snprintf(suspension, sizeof suspension, "%s/s_%s", panel, kWheels[i]);
                FlashSpriteRef sprite;
                if (hud->GetSprite(wheel, sprite)) {
                    const float r = t->referenceLoad;
                    // The wheel grows with its load relative to the average rest load. A wheel at
                    // exactly that load gets 40 percent width and 70 percent height; five times
                    // the load reaches the cap of 200 and 150.
                    const float h = r > 0.0f ? std::clamp(200.0f * w.load / (5.0f * r), 0.0f, 200.0f) : 0.0f;
                    sprite.SetProperty(kFlashPropXScale, h);
                    sprite.SetProperty(kFlashPropYScale, h * 0.5f + 50.0f);
                    // Radians to degrees with the sign turned round: a steering angle of 0.1
                    // rotates the sprite by about -5.7.
                    sprite.SetProperty(kFlashPropRotation, -w.steerAngle * 57.29578f);
                    std::snprintf(path, sizeof path, "%s%s", wheel, "/up");
                    hud->GotoFrame(HudPanelFrame(std::fabs(w.upSpeed) * 100.0f, 1, 200), path, false);
                    std::snprintf(path, sizeof path, "%s%s", wheel, "/down");
                    hud->GotoFrame(HudPanelFrame(std::fabs(w.downSpeed) * 100.0f, 1, 200), path, false);
                }
                const float range = w.top - w.bottom;
                // Frame 100 is the upper end of the travel and frame 1 the lower. With top 1,
                // bottom 0 and position 0.25 the frame is 25. A wheel with no travel would divide
                // by zero and gets 100 instead.
                const int32_t travel =
                    range == 0.0f ? 100 : HudPanelFrame((1.0f - (w.top - w.position) / range) * 100.0f, 1, 100);
                hud->GotoFrame(travel, suspension, false);
            }
        }
    }
    if (hud->HasSprite("/simu_icon"))
        hud->ShowSprite("/simu_icon", true);
}

void MngHud::UpdateLog(float time)
{
    logNow = time;
    // A negative time marks a log that has not scrolled yet. It starts counting now, so the first
    // line also stays for a full interval.
    if (logLastScroll < 0.0f)
        logLastScroll = time;
    if (time < logLastScroll + logInterval)
        return;
    logLastScroll = time;
    // One call drops at most the first line, and only if a line break ends it; a text without a
    // break stays as it is.
    char* second = std::strchr(logText, '\n');
    if (!second) {
        return;
    }
    ++second;
    const size_t dropped = size_t(second - logText);
    // Source and target overlap, so this must be memmove, and the extra byte carries the
    // terminator along. "ab\ncd\n" drops three bytes and leaves "cd\n".
    std::memmove(logText, second, std::strlen(second) + 1);
    // The line starts follow the text: each takes its successor's place, moved back by the dropped
    // bytes and held at the start of the buffer. The last one points at the terminator, the new
    // end of the text.
    for (int32_t i = 1; i + 1 < logLineCount; ++i)
        logLines[i] = logLines[i + 1] - dropped >= logText ? logLines[i + 1] - dropped : logText;
    logLines[logLineCount - 1] = logText + std::strlen(logText);
}

void MngHud::UpdatePolice()
{
    FlashPlayer* m = hudMovie;
    static const char* const kSprites[] = {"HUD/cop",
                                           "HUD/cop/distance/gauge",
                                           "HUD/cop/distance/d_right",
                                           "HUD/cop/distance/d_left",
                                           "HUD/cop/distance/d_rear",
                                           "HUD/cop/distance/d_front",
                                           "HUD/cop/shield_01",
                                           "HUD/cop/shield_02",
                                           "HUD/cop/shield_03"};
    // Checked up front for the whole set, so the rest of the method can use these sprites without
    // testing them again.
    for (const char* path : kSprites)
        if (!m->HasSprite(path))
            return;
    if (!car)
        return;
    const bool policeOff = HudPoliceOff();
    // The label is jumped to only when the look changes; the flag remembers the last one, so the
    // sprite is not sent back to its label every frame.
    if (policeOff) {
        if (!copLookOnline) {
            m->GotoLabel("online", "HUD/cop", false);
            copLookOnline = true;
        }
    } else if (copLookOnline) {
        m->GotoLabel("default", "HUD/cop", false);
        copLookOnline = false;
    }

    FlashSpriteRef cop;
    m->GetSprite("HUD/cop", cop);
    const bool visible = cop.GetFlagProperty(kFlashPropVisible);
    const int32_t mode = HudModeId();
    const bool copMode = mode == 1 || mode == 9 || (mode == 5 && HudCopParameter() > 0);
    // While the gauge is hidden its look and remembered shields are reset, so when it appears
    // again the shield labels are sent afresh.
    if (!visible) {
        m->GotoLabel("default", "HUD/cop", false);
        shieldState[0] = shieldState[1] = shieldState[2] = 0;
        copLookOnline = false;
    } else if (!copMode) {
        m->ShowSprite("HUD/cop", false);
        return;
    }

    const float score = HudInfringementScore(car);
    const float t1 = gAiConfig.InfLimit, t2 = gAiConfig.InfSecondCopLimit, t3 = gAiConfig.InfThirdCopLimit;
    // Written before the gauge is shown or hidden, so the movie learns of the arrest state even
    // when no shield is lit.
    m->SetVariableInt("/:IsUnderArrest", score >= t1 ? 1 : 0);
    int32_t states[3];
    auto choose = [&states](int32_t a, int32_t b, int32_t c) {
        states[0] = a;
        states[1] = b;
        states[2] = c;
    };
    // Shields fill from the left: 2 is lit, 1 twinkles, 0 is off, and a shield twinkles from
    // halfway to its limit. With limits 10, 20 and 30, a score of 5 gives 1 0 0, 15 gives 2 1 0
    // and 25 gives 2 2 1. The tests run from the highest limit down and need the limits in rising
    // order.
    if (score >= t3)
        choose(2, 2, 2);
    else if (score >= (t2 + t3) * 0.5f)
        choose(2, 2, 1);
    else if (score >= t2)
        choose(2, 2, 0);
    else if (score >= (t1 + t2) * 0.5f)
        choose(2, 1, 0);
    else if (score >= t1)
        choose(2, 0, 0);
    else if (score >= t1 * 0.5f)
        choose(1, 0, 0);
    else
        choose(0, 0, 0);
    static const char* const kShieldLabels[] = {"off", "twinkle", "on"};
    static const char* const kShields[] = {"HUD/cop/shield_01", "HUD/cop/shield_02", "HUD/cop/shield_03"};
    for (int32_t i = 0; i < 3; ++i) {
        // Sent only on a change; jumping to "twinkle" each frame would keep starting it over.
        if (states[i] != shieldState[i]) {
            m->GotoLabel(kShieldLabels[states[i]], kShields[i], true);
            shieldState[i] = states[i];
        }
    }
    // As shields fill from the left, a dark first one means none is lit: the gauge is hidden and
    // the search for police is skipped.
    if (shieldState[0] == 0) {
        if (visible)
            m->ShowSprite("HUD/cop", false);
        return;
    }
    if (!visible && copMode)
        m->ShowSprite("HUD/cop", true);

    const Vec4& f = car->motion.worldTransform.row[2];
    const Vec4& p = car->motion.worldTransform.row[3];
    const int32_t count = HudPoliceCount();
    // Starting at twice the delete distance instead of infinity also sets the range: police
    // farther away are never chosen.
    float best = 2.0f * gAiConfig.PoliceDeleteDistance, bearing = 0.0f;
    bool found = false;
    for (int32_t slot = 0; slot < 16 && slot < count; ++slot) {
        CarState* police = HudPoliceCar(slot);
        if (!police)
            continue;
        const Vec4& q = police->motion.worldTransform.row[3];
        const float dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
        const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (d < best) {
            best = d;
            // The signed angle on the ground from the car's forward direction to the police car.
            // Facing +z with police at +x, the first term is -1 and the second 0, so the bearing
            // is +pi/2, which lights "d_right". Height counts in the distance but not here.
            bearing = -std::atan2(dz * f.x - dx * f.z, dx * f.x + dz * f.z);
            found = true;
        }
    }
    static const char* const kDirections[] = {"HUD/cop/distance/d_front", "HUD/cop/distance/d_rear",
                                              "HUD/cop/distance/d_right", "HUD/cop/distance/d_left"};
    if (!found) {
        m->GotoFrame(1, "HUD/cop/distance/gauge", false);
        for (const char* d : kDirections)
            m->GotoLabel("off", d, false);
        return;
    }
    const float ab = std::fabs(bearing);
    // Four sectors of 90 degrees: up to 45 to either side is front, beyond 135 is rear, and
    // between them the sign decides, positive for right.
    const int32_t direction = ab > 3.0f * kHudPi / 4.0f ? 1 : ab > kHudPi / 4.0f ? (bearing > 0.0f ? 2 : 3) : 0;
    int32_t frame = 100;
    const float capture = gAiConfig.PoliceCaptureDistance, search = gAiConfig.PoliceSearchDistance;
    // The gauge is full, frame 100, within the capture distance and falls to 1 at the search
    // distance. With capture 20 and search 120, police at 70 give e = 50 and frame 50. Equal
    // distances would divide by zero, so they go straight to frame 1.
    if (best > capture) {
        int32_t e = search != capture ? int32_t((best - capture) / (search - capture) * 100.0f) : 99;
        e = e < 0 ? 0 : e > 99 ? 99 : e;
        frame = 100 - e;
    }
    m->GotoFrame(frame, "HUD/cop/distance/gauge", false);
    for (int32_t i = 0; i < 4; ++i)
        m->GotoLabel(i == direction ? "on" : "off", kDirections[i], false);
}

void MngHud::UpdateCarName(CarState* newCar)
{
    if (!newCar || newCar->kind == kCarKindTraffic || newCar->kind == kCarKindParked)
        return;
    const char *gauge, *brand, *model, *alternative;
    // The same car id again changes nothing, neither the bound car nor the name on screen. An id
    // the lookup does not know is ignored as well.
    if (!HudFindCar(newCar->carId, &gauge, &brand, &model, &alternative) || newCar->carId == carId)
        return;
    carId = newCar->carId;
    // State 0 is left alone; any other state starts again at 1 for the new car.
    if (gaugeState != 0)
        gaugeState = 1;
    car = newCar;
    // Composed in a member and not a local, because the movie gets it by reference and shows it
    // after this call has returned. A model name that begins with '?' is replaced by the
    // alternative one.
    std::snprintf(carName, sizeof carName, "%s %s", brand, model[0] == '?' ? alternative : model);
    if (hudMovie)
        hudMovie->SetVariableStringRef("/:CarName", carName);
    carNameTimer = 2.0f;
}

void MngHud::BindPlayerCar(CarState* playerCar)
{
    car = playerCar;
    // Forgetting the id means the next car shows its name even if it has the same id as the last.
    if (!playerCar)
        carId = -1;
}

void MngHud::SetObjectiveMarker(int32_t index, const float position[4], const char* name)
{
    if (index < 0 || index >= 8)
        return;
    // Without a position the marker keeps its old place and only the name changes.
    if (position)
        std::memcpy(objectives[index].position, position, sizeof objectives[index].position);
    objectives[index].name = name;
}

void MngHud::OnSpeedUnitChanged()
{
    RemoveCounterHooks();
    // Copies all six calibration values at once, starting at inputMin. This relies on the six
    // float fields lying together in the order Calibrate fills them, and on both tables using that
    // order.
    std::memcpy(&speedNeedleInner.inputMin, HudImperial() ? speedNeedleMph : speedNeedleKmh, sizeof(float) * 6);
    if (gaugesMovie)
        gaugesMovie->SetVariableString("/:SpeedUnit", MechanismSpeedUnitText(HudImperial()));
}

void MngHud::SetLockFlags()
{
    if (!hudMovie)
        return;
    // Each row is a spot kind and sub kind, and its position is the number of the lock it drives:
    // {8, 2} sets lock_3. Reordering the rows would lock other menu entries.
    static const int32_t kLocks[8][2] = {{1, -1}, {2, -1}, {4, -1}, {8, 2}, {8, 0}, {8, 1}, {8, 4}, {3, -1}};
    for (int32_t i = 0; i < 8; ++i) {
        char path[48];
        std::snprintf(path, sizeof path, "/menus/ss_menus/ssm/:lock_%d", i);
        const int32_t n = HudCountSpots(kLocks[i][0], kLocks[i][1]);
        // A lock is set to 1 when no spot of that kind is counted and to 0 as soon as there is
        // one.
        hudMovie->SetVariableInt(path, n == 0 ? 1 : 0);
    }
}

void MngHud::UpdateActivityStatus()
{
    if (!hudMovie)
        return;
    struct Row {
        const char* spot;
        const char* label;
        int32_t kind, sub;
    };
    static const Row kRows[] = {{"bikeDealer", "Bike Dealer", 2, -1}, {"carDealer", "Car Dealer", 1, -1},
                                {"carRental", "Car Rental", 8, 2},    {"carWash", "Car Wash", 8, 0},
                                {"estates", "Realtor", 8, 4},         {"goodies", "Goodies Shop", 3, -1},
                                {"tuning", "Tunning Shop", 4, -1},    {"carPaint", "Car Paint", 8, 1}};
    char what[64];
    // The movie says which spot it means, and the text is matched exactly, case included. For
    // "carWash" with three spots the status becomes "_3 available Car Wash"; a text that matches
    // no row leaves the old status standing.
    if (!hudMovie->GetVariableText("/:WhatSpot", what, sizeof what))
        return;
    for (const Row& row : kRows) {
        if (std::strcmp(what, row.spot) != 0)
            continue;
        char text[96];
        std::snprintf(text, sizeof text, "_%d available %s", HudCountSpots(row.kind, row.sub),
                      row.label);
        hudMovie->SetVariableString("/:ActivityStatus", text);
        return;
    }
}

uint32_t MngHud::GetHudColor(FlashPlayer* movie)
{
    FlashSpriteRef sprite;
    if (!movie || !movie->GetSprite("HUD", sprite))
        return 0xFFFFFFFFu;
    // The movie's alpha is a percentage and becomes the top byte over white: 50 gives 127, so
    // 0x7FFFFFFF. Without the sprite the colour is opaque white.
    const uint32_t alpha = uint32_t(int32_t(sprite.GetProperty(kFlashPropAlpha) * 255.0f * 0.01f)) & 0xFFu;
    return (alpha << 24) | 0xFFFFFFu;
}

// ---- the world modes' HUD

void MngHudChallenge::BindPlayers(FlashPlayer* hud, FlashPlayer* gauges)
{
    // The base goes first because it sets hudMovie, which the counters bind to. That may be null,
    // and the counters then keep their values without writing them.
    MngHud::BindPlayers(hud, gauges);
    static const struct {
        const char* path;
        int32_t maximum;
    } kCounters[kCounterCount] = {{"/:Min", 999},   {"/:Sec", 59},   {"/:Cent", 99},
                                  {"/:MinCd", 999}, {"/:SecCd", 59}, {"/:CentCd", 99}};
    for (int32_t i = 0; i < kCounterCount; ++i) {
        counters[i].Bind(hudMovie, kCounters[i].path);
        counters[i].Configure(0, kCounters[i].maximum, true, 2);
        // Writes the starting text at once, so each field reads "00" before the first real time
        // arrives.
        counters[i].Set(0);
    }
}

int32_t MngHudChallenge::GetChallengeType() const
{
    // -1 stands for no challenge, the same answer HudChallengeType gives when there is no HUD.
    return mechanism ? mechanism->GetKind() : -1;
}

void MngHudChallenge::OnStreamEvent()
{
    // Binding comes first, as it may replace hudMovie; the mechanism would otherwise be handed the
    // movie from before the event.
    BindMovies();
    if (gpGameModeWorld)
        gpGameModeWorld->SetHudMovie(hudMovie);
}
