#pragma once
// One AI-driven car: it binds a car of the car states, composes one driving object of each
// family (behaviour, controller, navigation, locomotion; all embedded, picked by type numbers)
// and updates them in that order every frame; it carries the car's handling estimates, its
// driver profile, its light signals, its fade-in and scheduled removal. The road network's
// navigation paths and racing lines read its pose, speed, body and route controller.

#include "ai/ai_bot_personality.h"
#include "ai/ai_math.h"
#include "ai/ai_road_pos.h"
#include "ai/ai_veh_bhv_bot.h"
#include "ai/ai_veh_bhv_opponent.h"
#include "ai/ai_veh_bhv_passive.h"
#include "ai/ai_veh_bhv_police.h"
#include "ai/ai_veh_bhv_traffic.h"
#include "ai/ai_veh_ctrl_chase.h"
#include "ai/ai_veh_ctrl_current_road.h"
#include "ai/ai_veh_ctrl_race_path.h"
#include "ai/ai_veh_ctrl_route.h"
#include "ai/ai_veh_locomotion.h"
#include "ai/ai_veh_nav_cinematic.h"
#include "ai/ai_veh_nav_opponent.h"
#include "ai/ai_veh_nav_traffic.h"
#include "ai/ai_veh_nav_trainer.h"
#include "ai/ai_vehicle_signals.h"
#include "core/matrix44.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_base.h"

#include <cstdint>

class CarState;
class GameObject;

inline AiFrame AiFrameOf(const Matrix44& m) { return AiFrame{{m.row[0], m.row[1], m.row[2], m.row[3]}}; }
inline Matrix44 AiMatrixOf(const AiFrame& f) { return Matrix44{{f.row[0], f.row[1], f.row[2], f.row[3]}}; }

// The braking distance from s1 down to s2 (m/s) with the two coefficients on a gradient g;
// negative when s1 < s2.
float AiBrakingDistance(float c1, float c2, float s1, float s2, float g);

// The database's bot rows, as the bot identity reads them (the game database sets its own).
class AiBotRows {
public:
    virtual ~AiBotRows() = default;
    // The row of a bot id: its name, the hashcode of its category string; false when unknown.
    virtual bool Find(int32_t botId, const char*& name, uint32_t& categoryHash) const = 0;
};
inline AiBotRows* gpAiBotRows = nullptr;

// The occupied slot of the car states holding the local player's car, or null.
CarState* AiLocalPlayerCar();

// The difficulty and behaviour indices of the personality table for a bot category.
void AiBotCategoryIndices(uint32_t categoryHash, int32_t& difficulty, int32_t& behaviour);

struct AiTrafficTemplate;

class AiVehicle : public CarStateEventListener {
public:
    // What drives the car: the AI kinds the pool sorts its vehicles by.
    static constexpr int32_t kKindTraffic = 0;
    static constexpr int32_t kKindCop = 1;
    static constexpr int32_t kKindRoadBlock = 2;
    static constexpr int32_t kKindOpponent = 3; // also the player's autopilot in free roam
    static constexpr int32_t kKindParked = 4;
    static constexpr int32_t kKindCinematic = 5;
    static constexpr int32_t kKindBot = 6;
    static constexpr int32_t kKindPlayerTracker = 7;
    static constexpr int32_t kKindAutopilot = 8;
    static constexpr int32_t kKindNone = 9;

    // The type numbers of the driving objects.
    static constexpr int32_t kBehaviourPolice = 0, kBehaviourOpponent = 1, kBehaviourTraffic = 2, kBehaviourBot = 3,
                             kBehaviourPassive = 4, kBehaviourNone = 5;
    static constexpr int32_t kControllerRoute = 0, kControllerChase = 1, kControllerRacePath = 2,
                             kControllerCurrentRoad = 6, kControllerFreeRoam = 7, kControllerReserved = 8,
                             kControllerNone = 9;
    static constexpr int32_t kNavigationTraffic = 0, kNavigationOpponent = 1, kNavigationCinematic = 2,
                             kNavigationTrainer = 3, kNavigationNone = 4;
    static constexpr int32_t kLocomotionTraffic = 0, kLocomotionOpponent = 1, kLocomotionParked = 2,
                             kLocomotionNone = 3;

    // Top speed of a car missing from the database (m/s).
    static constexpr float kDefaultTopSpeed = 45.0f;
    static constexpr float kKmhToMs = 0.2777778f;

    // The job of the local player's car's slot that evaluates its police record.
    class InfringementChecker : public CarStateSlotUser {
    public:
        void OnPlayerCarUpdate(CarState* car, float delta) override;
        AiVehicle* vehicle = nullptr;
    };

    AiVehicle();
    ~AiVehicle() override;
    AiVehicle(const AiVehicle&) = delete;
    AiVehicle& operator=(const AiVehicle&) = delete;

    // Binds the car as the kind and sets up the four driving objects of the types (none for
    // the "none" numbers); nothing for a null car or one without a physics vehicle.
    void Setup(int32_t aiKind, CarState* car, const AiRoadPos& start, int32_t lane, int32_t behaviourType,
               int32_t controllerType, int32_t navigationType, int32_t locomotionType, bool keepPlayerInput);
    // The specific set-ups of the kinds.
    void SetupCinematic(CarState* car);
    void SetupCop(CarState* car, const AiRoadPos& position, int32_t lane);
    void SetupRoadBlock(CarState* car);
    void SetupParked(CarState* car);
    // A race opponent placed at the transform, on the road of the position.
    void SetupOpponent(CarState* car, const AiFrame& transform, int32_t controllerType, const AiRoadPos& position);
    // The race tracker on the local player's car, placed at the transform.
    void SetupPlayerTracker(const AiFrame& transform, const AiRoadPos& position);

    // One object replaced as in the set-up.
    void SetBehaviour(int32_t type);
    void SetController(int32_t type);
    void SetNavigation(int32_t type);
    void SetLocomotion(int32_t type, bool reset, bool keepPlayerInput);

    // Unbinds the vehicle from its car's driving (the car keeps its link until ClearCarLink).
    void Detach();
    // Forgets the car, and the car its link to this vehicle; the signals reset without car.
    void ClearCarLink();
    void Reset(bool full, bool second = false);
    // Hands the car to full braking with hazard lights; once.
    void Stop();
    // The frame: signals, fade, then behaviour, controller, navigation and locomotion.
    void Update(float dt, float now);
    // A removal after the delay (negative: once the car is not visible); an earlier pending
    // one is kept; ignored unless removable.
    void ScheduleRemoval(float delay, const char* reason);
    // Starts a fade-in; answers the car.
    CarState* BeginFadeIn(bool byDistance);
    void UpdateFade(float now);
    // The personality pattern of the three indices (none: the profile's defaults).
    void ApplyPersonality(int32_t difficulty, int32_t behaviourIndex, int32_t pattern);
    void SetBotIdentity(int32_t botId);
    // The pose from a car transform, lowered to the ground reference; with relocate the start
    // position is the nearest road position to the transform's (lane 0).
    void SetPoseFromCar(const AiFrame& transform, bool relocate = false);

    // The bound car, null when unbound.
    CarState* Car() const { return car_; }
    // Highest speed (m/s) for a curve radius; -1 for a negative radius.
    virtual float GetTurningSpeed(float radius) const;
    // Braking distance between two speeds on a slope; negative when the first is lower.
    virtual float GetBrakingDistance(float fromSpeed, float toSpeed, float slope) const;
    // The bound car's held flag, which widens the racing line's corridors (copied by the
    // opponent tracker); false without a car.
    virtual bool CarStateFlag() const;
    // The bound car's held-confirmed flag, which with the first suspends the racing line's
    // progress; false without a car.
    virtual bool CarStateSecondFlag() const;
    // Front and rear slip ratios and the largest wheel slip of the physics vehicle's wheels.
    void GetAxleSlips(float& front, float& rear, float& largest) const;
    bool IsSkidding() const;
    bool IsOversteering() const;
    bool IsUndersteering() const;
    bool IsPhysicsDriven() const { return locomotion && locomotion->IsPhysicsDriven(); }
    AiVec4 GetCentrePoint() const;
    bool IsPoliceChasing() const;
    // Whether an object other than the vehicle's own car is counted in the junction's
    // occupant list; false when the junction has none.
    bool IsJunctionOccupied(int32_t junctionId) const;
    // The earliest time (s) at which the bounding spheres of the vehicle's car and of the
    // object, moving with their velocities, touch: 0 when they touch already; -1 when they
    // never do, or not within the reach of 50 s of their relative speed.
    float TimeToContact(const GameObject& other, const AiVec4& otherVelocity) const;
    float TimeToContact(const GameObject& other) const;
    // The driving lane of the position's road and direction that holds the most of the car's
    // lateral span; -1 when the car is not on that road or the road has no lane profile there.
    int32_t GetNearestLaneIndex(const AiRoadPos& position) const;
    // Whether no other occupant of the road enters, within the window (s), the stretch from
    // near to far metres ahead of the position across the lane (-1: the whole width); false
    // when the stretch leaves the road.
    bool IsLaneSpanFree(int32_t lane, const AiRoadPos& position, float window, float nearDistance,
                        float farDistance) const;
    // The nearest occupant ahead of the position within the lane's lateral span (-1: the whole
    // width), not the vehicle's own car; its gap (m) and speed along the road in the
    // position's direction (m/s). Null when there is none.
    const GameObject* FindNextOccupantOnRoad(const AiRoadPos& position, int32_t lane, float* gap, float* speed) const;
    // The earliest time (s, within 50 s) at which the car touches another game object, and
    // that object; -1 when the car is not moving or touches nothing.
    float FindFirstContact(const GameObject** out) const;
    void DrawDebug(DebugDrawList& list);
    // CarStateEventListener: the car's motion after its update.
    void OnCarStateUpdate(CarState* car, float delta, void* userData) override;

    const AiVec4& Position() const { return matrix.Position(); }
    const AiVec4& Forward() const { return matrix.Forward(); }

    AiDriverProfile driverProfile;
    AiFrame matrix;         // the pose: the car's transform lowered to its ground reference
    bool poseValid = false;
    bool moving = false;
    AiVec4 velocity;        // m/s
    AiVec4 motion;          // the second motion vector of the two-phase contact test
    float speed = 0.0f;     // current speed (m/s)
    float smoothedSpeed = 0.0f;
    float brakingC1 = 0.3f, brakingC2 = 0.033f;
    float turningC1 = 2.8f, turningC2 = 0.0f;
    float handlingMark = 100.0f;
    float topSpeed = 0.0f;  // m/s
    float screenValues[2] = {-1.0f, -1.0f};
    // The simulation bubble's: when the two cameras last saw the car (-1: never), its
    // visibility score and whether the ray test saw it.
    float lastSeen1 = -1.0f, lastSeen2 = -1.0f;
    float visibility = 0.0f;
    bool rayVisible = true;
    AiRoadPos roadPosition; // written by the navigation path's advance
    AiRoadPos startPosition;
    int32_t startLane = 0;
    bool stopped = false;
    bool halted = false;    // the locomotion brakes the car to a stop
    float stuckTime = 0.0f; // seconds the car has wanted to move without moving
    AiVehicleSignals signals;
    InfringementChecker infringementChecker;
    int32_t carStateSlot = -1;
    GameObject* carState = nullptr;
    const AiTrafficTemplate* trafficTemplate = nullptr; // the template it was spawned from
    float width = 2.0f, height = 1.5f, length = 4.5f;
    uint8_t racingPersonality = 0;
    uint8_t keepToSide = 0;
    float corridorFactor = 1.0f;
    uint8_t halfRoad = 0;
    uint8_t forbidReversals = 0;
    // Set while the vehicle pushes the car it touches: a contact with the player's car then
    // halves both cars' speed. No behaviour sets it yet, so in play nothing is halved.
    uint8_t pushing = 0;
    int32_t routeState = 0; // 1 and 6 follow a route
    int32_t kind = kKindNone; // 0 spares its car the vehicle's crash damage

    AiVehLocoTraffic locoTraffic;
    AiVehLocoOpponent locoOpponent;
    AiVehLocoParked locoParked;
    AiVehLocomotion* locomotion = nullptr;
    int32_t locomotionType = kLocomotionNone;
    AiVehNavTraffic navTraffic;
    AiVehNavOpponent navOpponent;
    AiVehNavCinematic navCinematic;
    AiVehNavTrainer navTrainer;
    AiVehNavigation* navigation = nullptr;
    int32_t navigationType = kNavigationNone;
    AiVehCtrlChase ctrlChase;
    AiVehCtrlRoute ctrlRoute;
    AiVehCtrlRacePath ctrlRacePath;
    AiVehCtrlFreeRoam ctrlFreeRoam;
    AiVehCtrlCurrentRoad ctrlCurrentRoad;
    AiVehController* controller = nullptr;
    int32_t controllerType = kControllerNone;
    AiVehBhvOpponent bhvOpponent;
    AiVehBhvTraffic bhvTraffic;
    AiVehBhvBot bhvBot;
    AiVehBhvPolice bhvPolice;
    AiVehBhvPassive bhvPassive;
    AiVehBehaviour* behaviour = nullptr;
    int32_t behaviourType = kBehaviourNone;

    bool removable = true;    // the pool may cull or remove it; false for the special kinds
    bool removalPending = false;
    float removalTime = -1.0f; // -1: as soon as the car is not visible
    float fadeInEnd = -1.0f;
    bool fadeByDistance = false;
    bool fadeRunning = false;
    bool infringementChecking = false;
    bool roadBlock = false;
    bool replacementFade = false;
    bool replacementFadeStarted = false;
    float replacementFadeStart = 0.0f;
    float spawnTime = 0.0f;
    float secondTimeStamp = 0.0f;
    uint32_t randomState = 12345;
    char removalReason[128] = {};

    // Set before a police car that cannot get back on track is removed.
    bool blocked = false;

    // The display's alpha, when the car has a display.
    void SetDisplayAlpha(float alpha) const;

private:
    // The game time of the vehicle: its last update's, or the AI service's at the set-up.
    float Now() const { return clock_; }

    CarState* car_ = nullptr;
    float clock_ = 0.0f;
};
