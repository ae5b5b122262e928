#pragma once
// The controller that keeps to the road the car is on, start to end in its direction: the
// player's car held during an arrest, and single-road driving.

#include "ai/ai_fsm.h"
#include "ai/ai_veh_controller.h"

class AiVehCtrlCurrentRoad : public AiVehController, public AiFsm {
public:
    void Attach(AiVehicle& vehicle) override;
    void Reset(bool full) override;
    void Update(float dt, float now) override;
    void Detach() override { Reset(true); }
    bool GetCurrentSpan(AiRoadPos& from, AiRoadPos& to) override;
    bool GetNextSpan(AiRoadPos& from, AiRoadPos& to) override;
    int32_t GetSpanCount() override;
    void GetSpan(int32_t index, AiRoadPos& from, AiRoadPos& to) override;
    bool OnFsmEvent(uint32_t event, uint32_t inState) override;

    AiRoadPos carPos;
    AiRouteSpanPair current;
    AiRouteSpanPair second; // never filled
};
