#pragma once
// The route controllers of traffic, patrolling police and bots: a ring of spans along the
// roads, refilled at every junction ahead. Traffic and police draw the next road by lane
// counts, zone frequencies and densities; bots (the free roam) score the roads by their
// home district and their respect of the one-way rules.

#include "ai/ai_veh_controller.h"

#include <cstdint>
#include <vector>

class AiVehCtrlRoute : public AiVehController {
public:
    static constexpr int32_t kRingSize = 32;
    static constexpr int32_t kTrafficRingSize = 2;

    void Attach(AiVehicle& vehicle) override;
    void Reset(bool full) override;
    void Detach() override;
    bool GetCurrentSpan(AiRoadPos& from, AiRoadPos& to) override;
    bool GetNextSpan(AiRoadPos& from, AiRoadPos& to) override;
    int32_t GetSpanCount() override { return spanCount; }
    void GetSpan(int32_t index, AiRoadPos& from, AiRoadPos& to) override;
    void PopSpan() override;
    void TakeRoadAtJunction(int32_t roadId) override;
    bool ChooseNextSpan(const AiRoadPos& end, AiRoadPos& from, AiRoadPos& to) override;

    // Plans until the ring is full or no span follows.
    void Refill();
    int32_t RingSize() const { return int32_t(ring.size()); }

    std::vector<AiRouteSpanPair> ring;
    int32_t spanCount = 0;
    int32_t ringTail = -1; // the slot before the current span
    int32_t ringHead = 0;  // where the next span is written

protected:
    void WriteSpan(const AiRoadPos& from, const AiRoadPos& to);
};

class AiVehCtrlFreeRoam : public AiVehCtrlRoute {
public:
    void Update(float dt, float now) override;
    bool ChooseNextSpan(const AiRoadPos& end, AiRoadPos& from, AiRoadPos& to) override;
};
