#pragma once
// The driving HUD: the manager that feeds the HUD movie and the GAUGES movie of a world mode
// every frame (speed digits, gear, engine speed, odometer, car name, needles, the police
// shields and pursuit gauge, the log), the per-car gauge artwork bank with its token file,
// and DrawFlashImageQuad, through which picture hooks draw a texture into a movie.

#include "filesystem/bank.h"
#include "flash/implementation/flash_draw.h"
#include "game/hud_minimap.h"
#include "game/mng_gps.h"
#include "game_system.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CarState;
class FlashPlayer;
class FlashSprite;
class GameMechanism;
class Render2DB;
class Render2DM;

// Draws one textured quad into a movie placeholder at the current draw call: nothing when
// the draw is in its no-output mode (2) or the renderer's no-output bit is set; a triangle
// strip (a line strip in mode 1) of four vertices one depth step in front. Material and
// colour are the caller's.
void DrawFlashImageQuad(float u0, float v0, float u1, float v1, float x0, float y0, float x1, float y1,
                        FlashDrawTarget* list, FlashRenderState* state);

// A dial needle: input range onto rotation degrees, with an optional bend point.
struct HudNeedle {
    FlashPlayer* player = nullptr;
    char path[64] = {};
    float inputMin = 0.0f, inputMax = 0.0f;
    float angleMin = 0.0f, angleMax = 0.0f;
    float inputMid = -1.0f, angleMid = -1.0f;
    float value = 0.0f;
    float angle = 0.0f;

    void Bind(FlashPlayer* movie, const char* base, const char* name);
    // Six values: input min, max, angle min, max, bend input, bend angle.
    void Calibrate(const float values[6]);
    void SetValue(float x);
};

// A number shown as text.
struct HudCounter {
    FlashPlayer* player = nullptr;
    char path[64] = {};
    int32_t minimum = 0, maximum = 0;
    int32_t value = 0;
    bool zeroPad = false;
    int32_t width = 0;

    void Bind(FlashPlayer* movie, const char* variable);
    void Configure(int32_t min, int32_t max, bool pad, int32_t padWidth);
    void Set(int32_t v);
};

struct HudObjectiveMarker {
    float position[4] = {};
    const char* name = nullptr; // the caller's; null or empty: unused
};

// What the HUD reads of its neighbours; each hook may be null (the default stated).
struct HudSourceHooks {
    // The local player's car (default: the scenario service's local player).
    CarState* (*playerCar)() = nullptr;
    // The imperial unit setting (default: the race rules' unit).
    bool (*imperial)() = nullptr;
    // Odometer in kilometres of the current garage car (default: the slot's kilometres).
    float (*odometerKm)() = nullptr;
    // The car's database row: found, gauge name, brand, model and alternative names.
    bool (*findCar)(int32_t carId, const char** gauge, const char** brand, const char** model,
                    const char** alternative) = nullptr;
    // Police: switched off (default: the AI service's police switches), the infringement
    // score of a car (default: its police record), the police count and the car of a police
    // slot (default: the AI pool's police vehicles, a car with a body).
    bool (*policeOff)() = nullptr;
    float (*infringementScore)(CarState* car) = nullptr;
    int32_t (*policeCount)() = nullptr;
    CarState* (*policeCar)(int32_t slot) = nullptr;
    // Spots of a kind and sub-kind on the island (default: the world spot table).
    int32_t (*countSpots)(int32_t kind, int32_t sub) = nullptr;
    // The current game-mode description's parameter 0x4368434F (default: the scenario
    // service's description).
    int32_t (*copParameter)() = nullptr;
    // The scenario service plays a video (default: its demo movie is pending).
    bool (*playingVideo)() = nullptr;
    // Whether a movie is still loaded (default: one of the flash service's loaded movies).
    bool (*movieLive)(const FlashPlayer* movie) = nullptr;
    // The running game mode's id (default: the engine instance's).
    int32_t (*modeId)() = nullptr;
};
HudSourceHooks& GetHudSourceHooks();
// Whether a movie the HUD bound is still one of the flash service's loaded movies.
bool HudMovieLive(const FlashPlayer* movie);

// The per-car gauge artwork: bitmaps, one material file and the token text.
class HudGaugesBank : public Bank {
public:
    static constexpr uint32_t kBufferSize = 512000;

    HudGaugesBank();
    ~HudGaugesBank() override;
    void loadContent() override;
    // The bank of the gauge name under "<data root>FrontEnd/<HiRes|LowRes>/Gauges/", or
    // "Hud01.bnk" of that folder when the car has none; synchronous into the buffer.
    void Load(const char* gaugeName, void* buffer, float screenWidth);
    void ReleaseContent();
    // The material of that name, null when none (or no material file).
    void* FindMaterial(const char* name) const;

    int32_t bankState = 0; // 0 nothing, 1 loading, 2 loaded
    bool hasMaterials = false;
    Render2DM* materials = nullptr;
    std::vector<Render2DB*> bitmaps;
    // The path of the last Load (tests read it).
    char lastPath[512] = {};
    // Where the bank is read from and whether a file exists (null: the file service).
    BankFileSource* files = nullptr;
    bool (*exists)(const char* path) = nullptr;
};

// Parses a gauge token text into the HUD.
class MngHud;
void ParseGaugeTokens(MngHud* hud, const char* text, size_t length);

struct GaugeCounterPicture {
    float rect[4] = {};
    float uvMax[2] = {1.0f, 1.0f};
    void* material = nullptr;
};

// What the simulation panel shows of a car: its g forces, its pedals, the load every wheel
// carries against the vehicle's reference load, its steering and its suspension.
struct SimulationTelemetry {
    struct Wheel {
        float load = 0.0f;
        float steerAngle = 0.0f;
        float upSpeed = 0.0f;
        float downSpeed = 0.0f;
        float position = 0.0f;
        float top = 0.0f;
        float bottom = 0.0f;
    };
    float longitudinalG = 0.0f;
    float lateralG = 0.0f;
    float throttle = 0.0f;
    float brake = 0.0f;
    float referenceLoad = 0.0f;
    int32_t wheelCount = 0;
    Wheel wheels[4];
};
class PhysicsVehicle;
// The reference load is the mean of the wheels' loads at rest.
SimulationTelemetry ReadSimulationTelemetry(const PhysicsVehicle& vehicle);
// The panel of the HUD movie ("remote/simu" while a replay plays, else "/hud/simu"), shown
// while the telemetry-panel flag is set; null telemetry (no physics vehicle) only shows or
// hides it. The simulation icon shows either way.
void ShowSimulationPanel(FlashPlayer* hud, const SimulationTelemetry* telemetry, bool replayPlaying, bool panelOn);

class MngHud;
// The current HUD (null when none).
inline MngHud* gpHud = nullptr;

class MngHud : public Manager {
public:
    MngHud();
    ~MngHud() override;
    const char* GetName() const override { return "Hud"; }
    void Update(float delta, float time) override;
    bool Init(EngineInstance* instance) override;
    void Start() override {}
    // Hands the minimap's draw list to its render scene.
    virtual void PostUpdate() { minimap.Submit(); }
    // The mode's post-update phase.
    void Draw() override { PostUpdate(); }
    void Stop() override;
    void Release() override;
    // Finds the movies of the running mode, then binds them.
    void BindMovies();
    // Binds the HUD movie and the GAUGES movie (either may be null).
    virtual void BindPlayers(FlashPlayer* hud, FlashPlayer* gauges);

    void UpdateCarName(CarState* car);
    // The car the gauges, the heading and the police gauge read: the world modes bind the
    // player's car when they start and as they spawn one. Without a car the next one's name
    // is shown again.
    void BindPlayerCar(CarState* playerCar);
    // Every live HUD bound to the car binds none: the car-state service tells this as it tears
    // a car down or a car state is destroyed, whichever path freed it, so that no HUD reads a
    // car that is gone.
    static void LetGoOfCar(const CarState* gone);
    void SetObjectiveMarker(int32_t index, const float position[4], const char* name);
    void OnSpeedUnitChanged();
    void SetLockFlags();
    void UpdateActivityStatus();
    void CycleMapZoom() { minimap.CycleZoom(); }
    static uint32_t GetHudColor(FlashPlayer* movie);

    // Gauge artwork (the state machine steps inside Update).
    void RemoveCounterHooks();
    void BindCounterTextures(bool interior);
    void BindNeedleTexture();
    void UpdateGaugeVisibility();
    void StepGaugeState();
    // Puts the movie's own needle bitmap back when it was substituted.
    void RestoreNeedleBinding();

    FlashPlayer* GetHudMovie() const { return hudMovie; }
    FlashPlayer* GetGaugesMovie() const { return gaugesMovie; }
    // The type of the challenge this HUD shows, -1 without one (type 6, an extra challenge,
    // plays the ranking music in the menus).
    virtual int32_t GetChallengeType() const { return -1; }
    const HudObjectiveMarker& Objective(int32_t i) const { return objectives[i]; }

    HudNeedle rpmNeedleOuter, rpmNeedleInner, speedNeedleInner;
    float speedNeedleMph[6] = {0, 0, 0, 0, -1, -1};
    float speedNeedleKmh[6] = {0, 0, 0, 0, -1, -1};
    float screenWidth = 1024.0f;
    CarState* car = nullptr;
    int32_t carId = -1;
    FlashPlayer* hudMovie = nullptr;
    FlashPlayer* gaugesMovie = nullptr;
    bool enabled = true;
    FlashPlayer* digitsMovie = nullptr;
    char digitPaths[4][64] = {};
    int32_t speedMinimum = 0, speedMaximum = 999, speedShown = 0, digitCount = 3;
    HudCounter odometer, odometerTenths;
    HudNeedle cursorNeedle;
    HudMinimap minimap;
    int32_t shieldState[3] = {};
    bool copLookOnline = false;
    MngGPS gps;
    FlashPlayer* logMovie = nullptr;
    const char* logPath = "/:Log";
    float logNow = -1.0f, logLastScroll = -1.0f, logInterval = 30.0f;
    char* logLines[3] = {};
    char logText[768] = {};
    int32_t logLineCount = 3;
    float carNameTimer = 0.0f, paintNameTimer = 0.0f;
    float cursorAngle = 0.0f, mapAngle = 0.0f;
    bool rotateMap = false;
    bool trailEnabled = true;
    bool counterHooksInner = false, counterHookOuter = false;
    GaugeCounterPicture rpmCounter, speedCounter;
    int32_t gaugeState = 1;
    // The movie's own binding of the needle bitmap (a copy, and the entry itself, which the
    // restore puts back) and the substitute drawn with the bank's "NEEDLE" material.
    FlashTextureBinding savedNeedleBinding;
    const FlashTextureBinding* savedNeedleEntry = nullptr;
    bool needleBindingSaved = false;
    FlashTextureBinding needleBinding;
    // The bitmap record whose entry was changed, and its movie.
    const uint8_t* needleRecord = nullptr;
    FlashPlayer* needleMovie = nullptr;
    int32_t styleFrameOuter = -1, styleFrameInner = -1;
    HudGaugesBank gaugesBank;
    int32_t gaugesMode = 0;
    uint8_t* gaugesBuffer = nullptr;
    bool (*movieFilter)(const char* name) = nullptr;
    HudObjectiveMarker objectives[8];
    char carName[33] = {};

protected:
    void UpdatePolice();
    void UpdateLog(float time);

private:
    // The live HUDs, newest first, for LetGoOfCar.
    MngHud* nextLiveHud = nullptr;
};

// The HUD the world modes own: six time counters on the HUD movie that the race rules write.
class MngHudChallenge : public MngHud {
public:
    enum Counter : int32_t { kMin, kSec, kCent, kMinCd, kSecCd, kCentCd, kCounterCount };
    void BindPlayers(FlashPlayer* hud, FlashPlayer* gauges) override;
    // The stream hook the world mode calls (binds the movies), and the per-step update.
    void OnStreamEvent();
    void StepUpdate() {}
    // The kind of the bound mechanism (-1 without one).
    int32_t GetChallengeType() const override;

    HudCounter counters[kCounterCount];
    GameMechanism* mechanism = nullptr;
};
