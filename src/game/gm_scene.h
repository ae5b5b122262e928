#pragma once
// The scene game-mode base: the managers every 3D mode needs, the weather configuration of
// the mode, the intro and loop cinematics of the player's spot, the front-end music, the
// variables of the user-interface movies and the frames-per-second count.

#include "debug/mng_debug_hud.h"
#include "flash/entities/flash_panel.h"
#include "flash/flash_managers.h"
#include "flash/flash_stream_listener.h"
#include "flash/front_end_game.h"
#include "game/avatar/showcase_managers.h"
#include "game/cinematic/cinematic_player.h"
#include "game/cinematic/mng_cinematics.h"
#include "debug/fps_counter.h"
#include "game/gm_base.h"
#include "game/mission/mission_managers.h"
#include "game/mng_flash_gm.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/scenaric_managers.h"
#include "render/mng_shadow.h"
#include "render/render_settings.h"
#include "world/weather/world_listener.h"
#include "world/world_managers.h"

#include <array>
#include <cstdint>
#include <functional>

class EntityCinematic;
class EntityCollection;
struct ScenaricBank;
class PhysicsDrivingControl;

// A test seam: what the scene modes ask of the weather service. Unset, the weather service
// answers (no configuration without one); tests install their own.
struct SceneWeatherTestSeam {
    std::function<void(const char* configName)> setConfig;
    std::function<void(int32_t hours, int32_t minutes)> setTimeOfDay;
    // The name of the configuration in force (empty when none).
    std::function<const char*()> currentConfig;
};
SceneWeatherTestSeam& GetSceneWeatherTestSeam();

// The cinematics of a scenario bank (an interior's spot and scenario bank) as the spot
// entities the scene modes install their intro and loop from.
class ScenaricBankEntities : public EntityCollection {
public:
    explicit ScenaricBankEntities(ScenaricBank& bank) : bank(bank) {}
    EntityCinematic* FindCinematic(const char* name) override;

private:
    ScenaricBank& bank;
};

// A time of day from the command line ("-tod H:M"), applied once by the next scene start.
struct PendingTimeOfDay {
    bool pending = false;
    int32_t hours = 0;
    int32_t minutes = 0;
};
extern PendingTimeOfDay gPendingTimeOfDay;
// Reads "%d:%d"; false (nothing pending) when the value is no time.
bool SetPendingTimeOfDay(const char* value);

class GameModeScene : public WorldListener,
                      public FrontEndScene,
                      public CinematicPlayer,
                      public FlashStreamListener,
                      public RenderConfigurationChangeListener,
                      public GameMode {
public:
    static constexpr uint8_t kSceneWeatherApplied = 1u << 0;
    static constexpr uint8_t kSceneKeepAI = 1u << 1;
    static constexpr uint8_t kSceneReapplyWeather = 1u << 2;
    static constexpr uint8_t kSceneMoviesReady = 1u << 3;
    static constexpr uint8_t kSceneStreamingWarm = 1u << 4;
    static constexpr uint8_t kSceneMusicStarted = 1u << 5;
    static constexpr uint8_t kSceneIntroPaused = 1u << 6;
    static constexpr uint8_t kSceneServicesRestarted = 1u << 7;
    static constexpr uint32_t kManagerCount = 15;

    GameModeScene();
    ~GameModeScene() override;

    // WorldListener
    void OnDayPeriodChanged(uint32_t) override {}
    void OnLightingChanged(const WeatherState&) override {}
    void OnWeatherConfigChanged(const WeatherConfiguration&) override {}

    virtual bool IsFrozen() const { return false; }
    virtual bool UseFakeDepthOfField() const { return false; }
    // The spot is a record of the world spot table.
    virtual void InstallSpotCinematics(const uint8_t* spot, EntityCollection* entities);
    // The same with the cinematics of a scenario bank (an interior's) as the spot's entities.
    void InstallSpotCinematics(const uint8_t* spot, ScenaricBank& bank);

    bool Init(EngineInstance* instance) override;
    void Start() override;
    void Update(float delta, float time) override;
    void Stop() override;
    void Release() override;

    bool OnCinematicEvent(int32_t event, EntityCinematic* cinematic) override;
    void OnStreamEvent() override;
    bool OnRenderConfigurationChange(int32_t eventCode) override;

    void SuspendPlayerControl() override;
    void RestorePlayerControl();
    bool IsIndoorScene() const;
    void PauseLevelOneMovies(bool pause);
    void ApplyWeather();
    // A skip of the cinematic: its listener hears event 6 unless it is in its last fade.
    static void RequestSkip(EntityCinematic* cinematic);
    // The fade time a cinematic takes as its fade lead when it plays (milliseconds); the mode
    // cinematic plays with 500.
    float cinematicFadeTimeMs = 1000.0f;
    // What multiplies the weather's post-effect values in this scene, and whether its far
    // scenes draw (the intro's cinematics drive both).
    float postEffectIntensity = 1.0f;
    bool farFlag = false;

    uint8_t GetSceneFlags() const { return sceneFlags; }
    void SetSceneFlag(uint8_t bit, bool on)
    {
        sceneFlags = on ? uint8_t(sceneFlags | bit) : uint8_t(sceneFlags & ~bit);
    }
    void SetWeatherOverride(const char* name);
    const char* GetWeatherOverride() const { return weatherOverride; }
    void SetModeCinematic(EntityCinematic* cinematic) { modeCinematic = cinematic; }
    EntityCinematic* GetModeCinematic() const { return modeCinematic; }
    EntityCinematic* GetIntro() const { return intro; }
    EntityCinematic* GetLoop() const { return loop; }
    // A map laid over the scene stops the spot's cinematic; once the map closes it plays again
    // (at that spot, when one is given).
    void StopSpotCinematic();
    void ReplaySpotCinematic(const uint8_t* atSpot);
    // The shop's state, which decides whether the SHOP mode is indoors.
    void SetShopState(int32_t state) { shopState = state; }
    // The scenario's tutorial step (0 without a tutorial).
    void SetTutorialStep(int32_t step) { tutorialStep = step; }
    int32_t GetTutorialStep() const { return tutorialStep; }
    // The scene's movies pause with the tutorial's popup only when the scene holds them for it.
    void SetMoviesHeldForTutorial(bool held) { moviesHeldForTutorial = held; }
    bool AreMoviesHeldForTutorial() const { return moviesHeldForTutorial; }
    MngFade& GetFade() { return fade; }
    // The scene bank's own music name (empty when the mode's music applies).
    const char* GetMusicOverride() const override { return musicOverride; }
    MngShadow& GetShadow() { return shadow; }
    MngActorWorld& GetActors() { return actors; }
    MngLifeSet& GetLifeSets() { return lifeSets; }
    MngShowCaseCarControl& GetShowCaseCarControl() { return showCaseCarControl; }

    // The program-wide count of scene update steps (never reset in a run; tests reset it).
    static uint32_t GetSceneStepCount();
    static void ResetSceneStepCountForTests();

protected:
    void UpdateLighting();
    void UpdateSpotCinematics();
    void UpdateSkip();

    MngFlashGM flashGM;
    MngShadow shadow;
    MngActorWorld actors;
    MngLifeSet lifeSets;
    MngZone zones;
    MngDebugScenaric debugScenaric;
    MngCinematics cinematics;
    MngMusic music;
    MngFade fade;
    MngFlashLocalize localize;
    MngPanel panels;
    MngShowCaseCarControl showCaseCarControl;
    MngRental rental;
    MngFlashCounter counters;
    MngDebugHUD debugHud;
    // The info panels of the first level-1 movie: the driver's money, the online state, the
    // rental and the current car.
    FlashPanelMoney moneyPanel;
    FlashPanelOnline onlinePanel;
    FlashPanelRental rentalPanel;
    FlashPanelInfoCurCar curCarPanel;
    std::array<FlashPanel*, 4> InfoPanels() { return {&moneyPanel, &onlinePanel, &rentalPanel, &curCarPanel}; }

    char weatherOverride[32] = {};
    char musicOverride[32] = {};
    float lightFactor = 1.0f;
    float cinematicStartOffset = 0.0f;
    EntityCinematic* modeCinematic = nullptr;
    EntityCinematic* intro = nullptr;
    EntityCinematic* loop = nullptr;
    // The spot cinematic a map stopped, to play again when it closes.
    EntityCinematic* stoppedCinematic = nullptr;
    // The world spot record the cinematics play at (null: none).
    const uint8_t* spot = nullptr;
    PhysicsDrivingControl* savedDrivingControl = nullptr;
    float cameraSnapshot[3][3] = {};
    uint8_t sceneFlags = 0;
    int32_t shopState = 0;
    int32_t tutorialStep = 0;
    bool moviesHeldForTutorial = false;
};

extern GameModeScene* gpGameModeScene;
