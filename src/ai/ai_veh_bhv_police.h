#pragma once
// The behaviour of police cars and road blocks: a police car patrols, detects the local
// player's car when it is wanted and in view, searches for it where it was last seen, chases
// it, captures it (the pool takes the car over for the arrest) or gives up; a road block
// waits for the pursued car. Police cars that have become useless are scheduled for removal.

#include "ai/ai_fsm.h"
#include "ai/ai_veh_behaviour.h"

#include <cstdint>

class CarState;

class AiVehBhvPolice : public AiVehBehaviour, public AiFsm {
public:
    enum State : uint32_t {
        kLost = 0,
        kInit = 1,
        kPatrol = 2,
        kSearch = 3,
        kChase = 4,
        kAggressive = 5,
        kArrest = 6,
        kPoliceDam = 7,
    };
    // The height below which a police car has fallen off the island.
    static constexpr float kSeaLevel = -50.0f;
    static constexpr float kNoTargetDistance = -2000.0f;

    // The state's name as the debug page prints it ("?" out of range).
    static const char* StateName(uint32_t state);

    void Attach(AiVehicle& vehicle) override;
    void Update(float dt, float now) override;
    void PrintDebug(AiDebugLines& lines) override;
    bool OnFsmEvent(uint32_t event, uint32_t inState) override;

    // Schedules the car for removal when a tutorial runs, when it fell below the sea or when
    // it is too far from the player's car; true then.
    bool RemovalChecks(const CarState& player);
    // Whether the car lies in the police car's view: always within the capture distance,
    // never beyond the search distance, between them in a cone narrowing from 90 degrees each
    // side to 45.
    bool InView(const CarState* car) const;
    // Whether the player's car is detected for a chase; a wanted car out of view is given as
    // a search candidate.
    bool Detect(CarState& player, CarState** searchCandidate);
    // The capture test of the chase target: true when captured; busy tells that the capture
    // fell due while the car was busy.
    bool CaptureTest(bool* busy);
    void GiveUp();
    void PatrolDecision();
    void SearchUpdate();
    void ChaseUpdate();
    void RoadBlockUpdate();

    // Whether the running game mode lets the police pursue and capture: free ride unless it
    // forbids pursuits, the try-out drive, or another mode without a world mechanism or with
    // its mechanism in state 5.
    static bool ModeAllowsPursuit();
    // Whether the scripted tutorial runs.
    static bool TutorialRunning();

    // The debug overlay's switch that counts every car within the search distance in view.
    static inline bool allInView = false;

    float targetDistance = -1.0f;
    // The car this police car chases or captures (null: none); the police manager counts the
    // chasers by it.
    CarState* chaseTarget = nullptr;
    CarState* searchTarget = nullptr;
    float stateTimer = -1.0f; // game time; -1 not running
    float attachTime = 0.0f;

private:
    void Pattern(int32_t a, int32_t b, int32_t c);
    void StartChase(CarState& target);
    bool ChaseRouteLeadsBehind(const CarState& target) const;
    void Release(CarState& target);
    float now_ = 0.0f;
};
