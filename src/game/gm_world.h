#pragma once
// The world game-mode bases: GameModeWorldBase adds the world managers to a scene mode and
// keeps the AI across its start; GameModeWorld adds the player's car, the mode's game
// mechanism, the challenge HUD, the freeze that hides the HUD and stops game time, the
// player's driving input, the odometer and the debug car switch.

#include "flash/flash_entity.h"
#include "game/gm_scene.h"
#include "game/mng_hud.h"
#include "game/vehicle/vehicle_managers.h"
#include "render/mng_env_map.h"
#include "world/environment_managers.h"

#include <cstdint>
#include <vector>

class GameMechanism;
class GameModeDescription;
struct Matrix44;
struct Vec4;
class PhysicsVehicle;
class CarState;
class EntityExtraChallenge;

class GameModeWorldBase : public GameModeScene {
public:
    static constexpr uint32_t kWorldManagerCount = 13;

    GameModeWorldBase();
    bool Init(EngineInstance* instance) override;
    void Release() override;

protected:
    // The player's shake and radial-blur options, which the camera applies.
    static void CopyCameraOptions();

    MngWorld world;
    MngCloudsPlane cloudsPlane;
    MngBackground background;
    MngOcean ocean;
    MngCarTireSkid tireSkid;
    MngSunFlare sunFlare;
    MngEnvMap envMap;
    MngImpostor impostor;
    MngImpostorSimple impostorSimple;
    MngTallGrass tallGrass;
    MngElectricalNetwork electricalNetwork;
    MngCarAlpha carAlpha;
    MngSectorName sectorName;
};

// The car-switch and teleport state the debug menu shares with the world modes.
struct WorldCarSwitchState {
    static constexpr int32_t kDefaultCarId = 1030;

    int32_t carId = kDefaultCarId;
    bool fromCommandLine = false;
    bool switchRequested = false;
    bool teleportRequested = false;
    float teleportPoint[3] = {};
    bool respawnRequested = false;
    int32_t delay = 0;
    bool inProgress = false;
    float savedTransform[16] = {};
    float lastSwitchTime = 0.0f;
};
extern WorldCarSwitchState gWorldCarSwitch;

// Reads the "-car" option value; true when it is a number.
bool SetCommandLineCar(const char* value);

// The built-in default garage list (117, 1012, 230, 107, 114, 202, 112, -1) followed by the
// ids of the game command file's "DEFAULTGARAGECONFIG".
std::vector<int32_t> GetDefaultGarageList();

// Whether a car id is a car of the database (tests answer their own).
using WorldCarExistsFunction = bool (*)(int32_t carId);
void SetWorldCarExistsFunction(WorldCarExistsFunction function);

// The glow-pause values of the freeze transition (amount, mode, strength and the two
// parameters), as handed to the glow-pause post effect.
struct FreezeGlow {
    float amount = 0.0f;
    int32_t mode = 0;
    float strength = 1.0f;
    float parameters[2] = {1.0f, 0.0f};
    bool blockOn = false;
    bool endFlag = false;
};

class GameModeWorld : public GameModeWorldBase {
public:
    static constexpr uint32_t kOptionAlternativeStart = 1u << 0;
    static constexpr uint32_t kOptionHudToggle = 1u << 1;
    static constexpr uint32_t kOptionPlayerCar = 1u << 2;
    static constexpr float kFreezeTransition = 0.5f;
    static constexpr int32_t kSwitchSettleSteps = 61;

    explicit GameModeWorld(uint32_t worldOptions = kOptionHudToggle | kOptionPlayerCar);
    ~GameModeWorld() override;

    bool IsFrozen() const override { return frozen != 0; }
    bool Init(EngineInstance* instance) override;
    void Start() override;
    void Update(float delta, float time) override;
    void Draw(float delta, float time) override;
    void Stop() override;
    void Release() override;
    bool OnFlashMessage(uint32_t message, FlashPlayer* movie) override;
    void OnStreamEvent() override;

    // What the HUD toggle does once its conditions hold: the world freezes with the HUD off.
    void FreezeFromHudToggle();
    virtual void Freeze(bool freeze);
    virtual void OnFrozen();
    virtual void OnPain() {}
    virtual void SaveUnlessRace();
    virtual void Unfreeze(bool unfreeze);
    // The vehicle byte the driving input hands over (false in this base).
    virtual bool GetVehicleModeByte() const { return false; }
    // Whether the mode shows the interiors of the world (none in this base).
    virtual bool IsInteriorShown() const { return false; }

    // Car recovery stays off while the world is frozen.
    virtual bool IsRecoveryForbidden() const { return IsFrozen(); }
    // The mode's recovery-fade byte; the recovery clears it once the car is back.
    uint8_t recoveryFade = 0;

    // A restart in place (false: refused): the mechanism restarts its run.
    virtual bool Restart();
    // The mode paused and resumed; with freeze the player's car is held as well.
    virtual void Pause(bool freeze);
    virtual void Resume(bool freeze);
    // The scenario's description of the running challenge (null without the service).
    GameModeDescription* GetDescription() const;
    // Transition bits: 1 a restart runs, 8 the restart's fade has ended.
    uint8_t transitionFlags = 0;

    // The kind of world the mode drives (4 free ride; 0 the others) and what the player
    // mechanism's target asks of it: a spot entered, a roadside challenge met (false: the
    // mode does neither).
    virtual int32_t GetWorldKind() const { return 0; }
    virtual bool EnterSpotWithIntro(const uint8_t* spot) { return false; }
    virtual bool StartExtraChallenge(const EntityExtraChallenge* challenge) { return false; }

    bool SetMechanism(int32_t parameter, int32_t kind);
    GameMechanism* GetMechanism() const { return mechanism; }
    bool HasActiveMechanism() const;
    void ShowHud(bool show);
    void UpdateOdometer();
    // The road under the local player's car joins the current career's discovered roads
    // (nothing without the car-state service, the car or a career).
    void MarkPlayerCarRoad();
    void CheckDistanceAutosave();

    // The start car: the command-line car when it is a database car, else the car slot's,
    // else the first of the default garage list (1030 without one).
    static int32_t ChooseStartCar(int32_t carSlotId);

    // The player's car and its vehicle (the car-state service spawns it once it exists).
    void SetPlayerCar(CarState* car, PhysicsVehicle* vehicle);
    // The player's car as tools move and change it: a new car of that id and rim (-1 the
    // default) spawned at the transform (false when it could not be), the career's current
    // car there, the car moved there (at rest), and the car removed.
    virtual bool SpawnPlayerCar(const Matrix44& transform, int32_t carId, int32_t rim);
    virtual void SpawnCurrentPlayerCar(const Matrix44& transform);
    virtual void PlacePlayerCar(const Matrix44& transform);
    virtual void RemovePlayerCar();
    // The player's driver avatar (of that kind, dressed as the player chose) at the car's
    // wheel, when the car keeps a driver seat: false when none is seated. Unseating gives the
    // avatar back to the scenario's avatar bank.
    bool SeatDriver(CarState& car, int32_t kind);
    void UnseatDriver(CarState& car);
    // Debug teleports: the car keeps its orientation (or takes the whole transform), snapped
    // to the ground; the stream position and the world start follow. False without a car.
    bool TeleportPlayer(const Vec4& point);
    bool TeleportPlayerTo(const Matrix44& transform);
    // Puts the car at the physics ground height under it + 0.5 (nothing without a height).
    void GroundPlayerCar();
    PhysicsVehicle* GetPlayerVehicle() const { return playerVehicle; }
    CarState* GetPlayerCar() const { return playerCar; }
    const FreezeGlow& GetFreezeGlow() const { return glow; }
    float GetFreezeTransitionTime() const { return freezeTransition; }
    bool IsFreezeCompleted() const { return freezeCompleted != 0; }
    bool IsHudPinned() const { return hudPinned != 0; }
    int32_t GetStartCarId() const { return startCarId; }
    // The options the mode was constructed with (bit 0: the alternative start, the editor's).
    uint32_t GetOptions() const { return options; }

    // The HUD movie of the HUD manager (null until the HUD manager exists): the HUD toggle
    // needs it, with its "/HUD" sprite shown.
    // The HUD movie the mode and its mechanism write to.
    void SetHudMovie(FlashPlayer* movie);
    FlashPlayer* GetHudMovie() const { return hudMovie; }

protected:
    void UpdateHudToggle();
    void UpdateFreezeTransition();
    void UpdateCarSwitch();
    // The car switch's new car at the saved transform, seated and set up as the start does.
    void RespawnSwitchedCar();
    void StartFreezeTransition();

    MngHudChallenge hudChallenge;
    GameMechanism* mechanism = nullptr;
    int32_t mechanismKind = -1;
    int32_t mechanismParameter = 49347;
    uint32_t options;
    uint8_t frozen = 0;
    uint8_t freezeCompleted = 0;
    uint8_t hudPinned = 0;
    uint8_t respawnControl = 0;
    int32_t colourIndex = -1;
    int32_t colourValues[2] = {-1, -1};
    float autosaveMark = 0.0f;
    float odometerMark = 0.0f;
    float freezeTransition = 0.0f;
    float savedGameSpeed = 1.0f;
    FreezeGlow glow;
    CarState* playerCar = nullptr;
    PhysicsVehicle* playerVehicle = nullptr;
    int32_t startCarId = -1;
    bool groundedOnce = false;
    FlashPlayer* hudMovie = nullptr;
};

extern GameModeWorld* gpGameModeWorld;

