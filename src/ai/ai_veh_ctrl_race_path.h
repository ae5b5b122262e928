#pragma once
// The controller of a race: the route searched checkpoint to checkpoint of the AI service's
// current race, kept as one search result whose spans are the plan. Race events move it:
// the grid resets it, the start and the go extend it, the stop idles it.

#include "ai/ai_fsm.h"
#include "ai/ai_veh_controller.h"

#include <memory>

class AiRouteRequest;

class AiVehCtrlRacePath : public AiVehController, public AiFsm {
public:
    static constexpr uint32_t kStateGrid = 1, kStateStart = 2, kStateGo = 3, kStateIdle = 4;
    static constexpr int32_t kReplanBelow = 50;

    AiVehCtrlRacePath();
    ~AiVehCtrlRacePath() override;

    void Attach(AiVehicle& vehicle) override;
    void Reset(bool full) override;
    void Update(float dt, float now) override;
    void Detach() override;
    bool GetCurrentSpan(AiRoadPos& from, AiRoadPos& to) override;
    bool GetNextSpan(AiRoadPos& from, AiRoadPos& to) override;
    int32_t GetSpanCount() override;
    void GetSpan(int32_t index, AiRoadPos& from, AiRoadPos& to) override;
    void PopSpan() override;
    void OnGameEvent(const AiGameEvent& event) override;
    bool OnFsmEvent(uint32_t event, uint32_t inState) override;

    // The next legs while few nodes are left and checkpoints remain.
    void ExtendPlan();

    std::unique_ptr<AiRouteRequest> route;
    int32_t checkpointCount = 0;
    int32_t checkpointIndex = 0; // the checkpoint the plan reaches; 0 before the first leg
    int32_t replanBelow = kReplanBelow;
};
