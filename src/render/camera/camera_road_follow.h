#pragma once
// The road-follow camera ("ROADFOLLOW"): drives a point along the road network by itself,
// picks a road at every junction by a turn preference (or at random), loops back at dead
// ends and films the point from behind and above. Mouse and keypad steer its speed,
// distance, pitch, turns and U-turns; the world streams around its road point.

#include "ai/ai_road_pos.h"
#include "render/camera/camera.h"

#include <cstdint>

class CameraRoadFollow : public CameraGame {
public:
    enum TurnPreference : int32_t { kSmallestTurn = 0, kLargestTurn = 1, kStraightest = 2, kRandomTurn = 3 };

    void Activate() override;
    void Deactivate() override;
    // Never a jump: false always.
    bool Update(float dt, bool selected, bool reset) override;

    // Starts on a road at a fraction of its length (the activation's placement).
    void PlaceOnRoad(const AiRoadPos& position);
    void ReadControls();
    void Advance(float dt);

    bool inTransition = false;
    AiRoadPos roadPos;
    float travel = 0.0f;
    Vec4 junctionCurve[4];
    float speed = 0.0f;
    int32_t turnPreference = kRandomTurn;
    bool uTurnRequest = false;
    float minDistance = 10.0f;
    float maxDistance = 2000.0f;
    float maxSpeed = 1000.0f;
    float minPitch = 1.7278759f;
    float maxPitch = 3.1101770f;
    float distance = 25.0f;
    float pitch = 2.6703539f;
    Vec4 roadPoint;
    Vec4 direction;
    Vec4 side;
    uint32_t randomState = 12345;
    bool savedWorldFlag = false;
    bool activated = false;

private:
    void ChooseNextRoad();
};
