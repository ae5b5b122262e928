#pragma once
// An AI vehicle as the road network's navigation paths and racing lines see it: where it is,
// how fast it goes, its body, its settings and its route controller. The turning and braking
// limits belong to the AI driving: here they are virtual, for it to provide; the two car-state
// flags are read from the bound car.

#include "ai/ai_math.h"
#include "ai/ai_road_pos.h"

#include <cstdint>

class AiVehController;
class CarState;
class GameObject;

class AiVehicle {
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

    virtual ~AiVehicle() = default;

    // Binds the vehicle to a car of the car states (which links back to it) as the kind, and
    // takes the car's body (width, height, length); nothing for a null car or one without a
    // physics vehicle. The driving objects a kind
    // sets up (behaviour, controller, navigation, locomotion) come with the AI driving.
    void Setup(int32_t aiKind, CarState* car);
    // Unbinds the vehicle from its car's driving (the car keeps its link until ClearCarLink).
    void Detach();
    // Forgets the car, and the car its link to this vehicle.
    void ClearCarLink();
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

    const AiVec4& Position() const { return matrix.Position(); }
    const AiVec4& Forward() const { return matrix.Forward(); }

    AiFrame matrix;         // side, up, forward, position
    AiVec4 velocity;        // m/s
    AiVec4 motion;          // the second motion vector of the two-phase contact test
    float speed = 0.0f;     // current speed (m/s)
    float topSpeed = 0.0f;  // m/s
    AiRoadPos roadPosition; // written by the navigation path's advance
    GameObject* carState = nullptr;
    float width = 2.0f, height = 1.5f, length = 4.5f;
    uint8_t racingPersonality = 0;
    uint8_t keepToSide = 0;
    float corridorFactor = 1.0f;
    uint8_t halfRoad = 0;
    uint8_t forbidReversals = 0;
    AiVehController* controller = nullptr;
    int32_t routeState = 0; // 1 and 6 follow a route
    int32_t kind = kKindNone; // 0 spares its car the vehicle's crash damage
    bool removable = true;    // the pool may cull or remove it; false for the special kinds

private:
    CarState* car_ = nullptr;
};
