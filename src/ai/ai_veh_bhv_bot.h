#pragma once
// The behaviour of bots: they roam freely, chase the player when the player comes near ahead
// of them, honk and flash at the player, and go when they are too far from the player.

#include "ai/ai_fsm.h"
#include "ai/ai_veh_behaviour.h"

class AiVehBhvBot : public AiVehBehaviour, public AiFsm {
public:
    static constexpr uint32_t kStateStart = 1;
    static constexpr uint32_t kStateFreeRoam = 2;
    static constexpr uint32_t kStateChase = 4;
    // Beyond this distance from the player a bot goes.
    static constexpr float kMaxPlayerDistance = 4000.0f;
    static constexpr float kUnknownDistance = 100000.0f;
    static constexpr float kUnset = -2.4f;
    // The district where bots start no chase.
    static constexpr int32_t kNoChaseDistrict = 5;

    void Attach(AiVehicle& vehicle) override;
    void Update(float dt, float now) override;
    bool OnFsmEvent(uint32_t event, uint32_t inState) override;

    // Measures the distance to the player; a bot too far (or during the tutorial, or with
    // nothing to measure) is removed at once ("bot too far"); false then.
    bool CheckDistance();
    bool ShouldChase() const;
    bool ShouldEndChase() const;
    void Taunt(float now);

    float playerDistance = kUnknownDistance;
    float lastTauntTime = 0.0f;
    float freeRoamSince = kUnset;

private:
    float now_ = 0.0f;
    bool removed_ = false;
};
