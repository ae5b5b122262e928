#pragma once
// The police's record of one car, kept in its car state: seven offence scores whose capped
// total decides whether the car is wanted, the pursuit fields the police manager keeps in it,
// the car's road position and the traffic control it approaches, and a short memory of the
// cars it touched. The car slot's police state job updates it every frame; collisions add
// to it.

#include "ai/ai_road_pos.h"

#include <cstdint>

class CarState;

struct InfringementState {
    static constexpr int32_t kContacts = 16;
    // The end control ahead.
    static constexpr int32_t kControlNone = 0, kControlStop = 1, kControlYield = 2, kControlLight = 3;
    // Collision event types: a full hit (1), a glancing one (2), a road sign or prop (3).
    static constexpr int32_t kCollisionCar = 1, kCollisionGlancing = 2, kCollisionProp = 3;
    // A player-data time that the clock continuity leaves alone.
    static constexpr float kUnsetTime = -144000.125f;

    InfringementState() { Reset(); }

    // Kept beside the record for the race rules: set while the AI pool's autopilot drives
    // the car. No reset touches it.
    uint8_t autopilot = 0;

    int32_t roadBlockHits = 0; // at most 3
    float roadBlockHitTime = 0.0f;
    float policeTimeStamp = 0.0f;
    float lastCollisionTime = 0.0f;
    float lastOffenceTime = 0.0f;
    float previousOffenceTime = 0.0f;
    float loweringDeadline = 0.0f;
    float searchExtension = 0.0f;
    float witnessedScore = 0.0f;
    float speedingScore = 0.0f;
    float stopScore = 0.0f;
    float redLightScore = 0.0f;
    float collisionScore = 0.0f;
    int32_t collisionCount = 0; // collisions of any type but 3: the cars damaged
    int32_t propCollisionCount = 0; // type 3: the road signs knocked down
    float oncomingScore = 0.0f;
    float yieldScore = 0.0f;
    // Where the car is on its road (no road: nowhere), with the middle of its stretch as a
    // fraction of the road in the road's own direction.
    AiRoadPos roadPosition;
    float roadFraction = 0.0f;
    float roadPositionTime = 0.0f;
    int32_t endControl = kControlNone;
    bool controlSatisfied = false;
    float controlTime = 0.0f;
    int32_t lightState = 4;
    int32_t controlJunction = -1;
    float graceEnd = 0.0f; // an arrested player given back is spared until then
    bool searched = false;
    AiRoadPos searchPosition;
    int32_t searchValue = 0;
    bool chased = false;
    int32_t chasingCount = 0;
    int32_t wantedLevel = 0;
    bool policeFlag = false;
    bool underArrest = false;    // while the AI drives the arrested car
    bool arrestFinished = false; // once its arrest drive started
    float lastUpdateTime = 0.0f;
    struct Contact {
        const CarState* car = nullptr;
        float time = 0.0f;
    };
    Contact contacts[kContacts];

    // The id of the road of the road position, -1 when it names none.
    int32_t RoadId() const;

    // The capped total of the seven scores; an excess comes off the witnessed score, then the
    // collision score.
    float GetScore();
    bool IsWanted() { return GetScore() >= WantedLimit(); }
    // Scores, counts, pursuit, search, arrest, grace end, control junction and contacts
    // cleared; the road tracking, the last update time and the autopilot byte kept.
    void Reset();
    // The search given up: not searched, its position empty, its value 0.
    void ClearSearch();
    void Update(CarState* car, float dt);
    void AddCollision(int32_t eventType, CarState* other, CarState* own);
    bool IsRepeatedContact(const CarState* a, const CarState* b);
    bool IsInGracePeriod(const CarState* car) const;
    void Lower(CarState* car);
    bool CheckYield(CarState* car, int32_t junctionId);

private:
    static float WantedLimit();
    // The search extension and lowering deadline of a car that has just become wanted.
    void OnBecameWanted(float now);
    // The clock went back: every stored time moves back by the difference.
    void ShiftTimes(float back);
    // The road position follows the car's road location (state 1); false when the road
    // does not resolve.
    bool TrackRoad(const CarState* car, float now, bool* forward);
    void ScoreJunction(CarState* car, float now);
    bool ScoreRoad(CarState* car, float dt);
};
