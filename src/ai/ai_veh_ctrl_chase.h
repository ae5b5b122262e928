#pragma once
// The controller of a chase: routes searched from the car to a target car (or to where a
// car was last seen), redone on the vehicle's turn among the chasers.

#include "ai/ai_fsm.h"
#include "ai/ai_veh_controller.h"

#include <memory>

class AiRouteRequest;
class CarState;
struct AiRouteSpan;

class AiVehCtrlChase : public AiVehController, public AiFsm {
public:
    static constexpr uint32_t kStateTarget = 1, kStateBeacon = 2, kStateIdle = 3;

    AiVehCtrlChase();
    ~AiVehCtrlChase() override;

    void Attach(AiVehicle& vehicle) override;
    void Reset(bool full) override;
    void Update(float dt, float now) override;
    void Detach() override;
    bool GetCurrentSpan(AiRoadPos& from, AiRoadPos& to) override;
    bool GetNextSpan(AiRoadPos& from, AiRoadPos& to) override;
    int32_t GetSpanCount() override { return nodeCount; }
    void GetSpan(int32_t index, AiRoadPos& from, AiRoadPos& to) override;
    void PopSpan() override;
    bool OnFsmEvent(uint32_t event, uint32_t inState) override;

    // The car to reach; its road location gives the goal; the plan goes to state 1.
    void SetTarget(CarState* car);
    // A car to search for where it was last seen; the plan goes to state 2.
    void SetBeacon(CarState* car);
    // True when the goal has no road or the position is on the goal's road.
    bool IsOnTargetRoad(const AiRoadPos& position) const;

    std::unique_ptr<AiRouteRequest> route;
    AiRouteSpan* currentNode = nullptr;
    AiRouteSpan* nextNode = nullptr;
    int32_t nodeCount = 0;
    AiRouteSpanPair current;
    AiRouteSpanPair next;
    CarState* target = nullptr;
    CarState* beacon = nullptr;
    AiRoadPos targetPos;
    AiRoadPos searchStart;
    AiRoadPos ownPos;

private:
    void PlanTowardsTarget();
    void TakeSpansFromResult();
};
