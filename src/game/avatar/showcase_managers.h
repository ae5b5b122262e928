#pragma once
// The showcase car control of the scene modes: the doors and power windows of a car on show
// opened and closed with eased animations, moved by the first player's menu directions or by
// a cinematic, and the driving control that lets the player rev the engine in neutral with
// the handbrake on while the car is shown.

#include "game_system.h"

#include <cstdint>
#include <memory>

class PhysicsDrivingControl;
class PhysicsVehicle;
class ShowCasePhysControl;
class VehicleBase;
class CarState;

// What the control reads of a car's database row.
struct ShowCaseCarTraits {
    bool hasRow = false;
    bool bike = false;
    bool codeCC = false;         // the row's code is "CC" (two extra opening parts)
    uint64_t bodyTypeHash = 0;   // hashcode of the body-type text
    uint64_t windowTypeHash = 0; // hashcode of the window-type text
    float doorAngle = 0.0f;      // the doors' opening angle (radians)
};

// A door's animation: its time, its duration and where it goes (1 open, 0 closed).
struct ShowCaseDoor {
    float time = 1.0f;
    float duration = 1.0f;
    uint8_t target = 0;

    bool IsMoving() const { return time < duration; }
    // The shown fraction (0 closed, 1 open) on the door's easing curve.
    float Shown() const;
    // The progress towards the current target on the same curve.
    float Progress() const;
    void SetAtRest(uint8_t state) { time = duration = 1.0f, target = state; }
};

// A power window's animation (target 1 open, that is down); a stopped window keeps its time.
struct WindowAnimation {
    float time = 1.0f;
    float duration = 1.0f;
    uint8_t target = 0;
    uint8_t stopped = 0;

    // The shown fraction, linear in time: t / d opening, 1 - t / d closing.
    float Shown() const;
    // A new target over the duration; 0 jumps to the end. With animate the window goes on
    // from where it is.
    void Start(uint8_t newTarget, bool animate, float newDuration);
    // Over 2 s towards the target from where the window is.
    void TurnTo(uint8_t newTarget);
    void SetAtRest(uint8_t state) { time = duration = 1.0f, target = state, stopped = 0; }
};

// The pose of one extra opening part of a "CC" car: its offset and its angle.
struct ShowCaseExtraPartPose {
    float offset = 0.0f;
    float angle = 0.0f;
};
// The pose of part 0 or 1 at a timer value, with G the door angle over 5.2.
ShowCaseExtraPartPose ShowCaseExtraPartPoseAt(uint32_t part, float doorAngle, float timer);

class MngShowCaseCarControl : public Manager {
public:
    static constexpr float kMenuDuration = 2.0f;
    static constexpr float kStopHold = 0.2f;
    static constexpr uint32_t kDisplayInterior = 1u << 1;
    static constexpr uint32_t kLightHorn = 1u << 6;
    static constexpr int32_t kShowcaseCameraView = 6;
    // Hashcodes of the row texts: the two body types with windows open by default, and the
    // window type without power windows.
    static constexpr uint64_t kBodyOpenA = 5666317;
    static constexpr uint64_t kBodyOpenB = 5766317;
    static constexpr uint64_t kWindowsFixed = 77678427;

    // How a car's row is read; the default reads the game database.
    using TraitsReader = ShowCaseCarTraits (*)(const CarState& car);

    MngShowCaseCarControl();
    ~MngShowCaseCarControl() override;
    MngShowCaseCarControl(const MngShowCaseCarControl&) = delete;
    MngShowCaseCarControl& operator=(const MngShowCaseCarControl&) = delete;

    const char* GetName() const override { return "ShowCaseCarControl"; }
    void Update(float delta, float time) override;

    void SetVehicle(VehicleBase* shown);
    void SetVehicleQuiet(VehicleBase* shown);
    void SetVehicleWithLeftDoorOpen(VehicleBase* shown);
    void CloseAll();
    void ResetOpenables();
    void ResetForShop();
    void AnimateToDefault();
    void AttachControl();
    void DetachControl();
    void StartDoor(bool left, uint8_t target, bool animate, float doorDuration);
    bool IsShownVehicleBike() const;
    void SetShowInterior(bool on);
    void RefreshCarTraits();

    VehicleBase* GetVehicle() const { return vehicle; }
    VehicleBase* GetCar() const { return car; }
    VehicleBase* GetLitVehicle() const { return litVehicle; }
    // The car state whose display is on show, null when none.
    CarState* GetCarState() const;
    ShowCasePhysControl& GetPhysicsControl() { return *physicsControl; }
    static void SetTraitsReader(TraitsReader reader);

    uint8_t inputEnabled = 0;
    uint8_t controlAttached = 0;
    uint8_t windowsOperable = 0;
    uint8_t windowsOpenByDefault = 0;
    float upHold = 0.0f, downHold = 0.0f;
    ShowCaseDoor doors[2];            // left, right
    WindowAnimation windows[2];       // left, right
    // The poses last applied: the door angles (left negative) and the window positions.
    float doorAngles[2] = {};
    float windowPositions[2] = {};
    // The poses last given to a "CC" car's two extra opening parts.
    ShowCaseExtraPartPose extraPartPoses[2];

private:
    void SetPointers(VehicleBase* shown);
    ShowCaseCarTraits Traits() const;
    void ApplyDoorAngles(float left, float right);
    void ApplyWindowPositions(float left, float right);
    void SetWindowsAtRestByDefault();
    // A "CC" car's two extra opening parts back to offset 0 and angle 0.
    void ResetExtraParts();
    // Every frame: a "CC" car's extra parts from the program's two timers.
    void PoseExtraParts(float doorAngle, float delta);
    // Both doors at rest closed (not on a bike), the windows at rest in the state, and the
    // poses applied (only with a car state unless asked).
    void RestAll(uint8_t windowState, bool applyWithoutCarState);

    VehicleBase* vehicle = nullptr;
    VehicleBase* car = nullptr;
    VehicleBase* litVehicle = nullptr;
    std::unique_ptr<ShowCasePhysControl> physicsControl;
    PhysicsDrivingControl* savedControl = nullptr;
};
