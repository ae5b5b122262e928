#pragma once
// The racing-line optimiser: up to 12 lines, each a chain of at most 32 nodes free to slide
// along their corridors across the road, straightened by a shared budget of relaxation passes
// per frame. Every slot has two copies: the builders exchange lines with the exchange copy
// under the pool's lock while the passes run on the work copy.

#include "ai/ai_math.h"
#include "core/mutex.h"

#include <cstdint>

struct AiPathOptimizer {
    static constexpr int32_t kMaxNodes = 32;

    struct Node {
        int32_t id = 0;
        float centreX = 0.0f, centreZ = 0.0f;
        float startX = 0.0f, startZ = 0.0f;
        float endX = 0.0f, endZ = 0.0f;
    };
    struct State {
        float x = 0.0f, z = 0.0f;
        float forceX = 0.0f, forceZ = 0.0f;
        float angle = 0.0f; // turning angle at the node, pi when straight
    };
    struct Edge {
        float force = 0.0f;
        float amplification = 0.0f;
        float dx = 0.0f, dz = 0.0f;
        float length = 0.0f;
        bool degenerate = false;
    };

    Node nodes[kMaxNodes];
    State states[kMaxNodes];
    Edge edges[kMaxNodes - 1];
    int32_t lastNode = 0;
    int32_t firstMovableNode = 0;
    int32_t passesDone = 0;
    AiVec4 origin;
    float maxMove = 0.0f;

    void Clear();
    void ComputeForces();
    void MoveNodes();
    void UpdateEdges();
};

class AiPathOptimizerPool {
public:
    static constexpr int32_t kSlots = 12;
    static constexpr int32_t kStatisticFrames = 30;

    AiPathOptimizerPool() = default;
    ~AiPathOptimizerPool();
    AiPathOptimizerPool(const AiPathOptimizerPool&) = delete;
    AiPathOptimizerPool& operator=(const AiPathOptimizerPool&) = delete;

    void Create();
    void Shutdown();
    int32_t TakeSlot();
    void ReleaseSlot(int32_t slot);
    void ClearSlot(int32_t slot);
    // Both return with the pool's lock held; the caller unlocks (Unlock) when done.
    AiPathOptimizer* ReadAccess(int32_t slot);
    AiPathOptimizer* WriteAccess(int32_t slot);
    void Unlock() { lock_.Unlock(); }
    void Update();
    // The five statistics lines, as PrintStatistics prints them; false before the first update.
    bool FormatStatistics(char lines[5][64]);
    void PrintStatistics();

    bool Enabled() const { return enabled_; }
    int32_t UsedCount() const { return usedCount_; }
    int32_t FramesFilled() const { return framesFilled_; }
    // Passes permitted and done in the last updated frame.
    int32_t LastPermitted() const;
    int32_t LastDone() const;
    AiPathOptimizer* WorkRecord(int32_t slot) { return &Copy(workIndex_)[slot]; }
    AiPathOptimizer* ExchangeRecord(int32_t slot) { return &Copy(1 - workIndex_)[slot]; }
    bool IsFresh(int32_t slot) const { return fresh_[slot]; }

private:
    AiPathOptimizer* Copy(int32_t index) { return index == 0 ? copyA_ : copyB_; }
    bool ValidSlot(int32_t slot) const { return slot >= 0 && slot < kSlots; }

    AiPathOptimizer copyA_[kSlots];
    AiPathOptimizer copyB_[kSlots];
    int32_t workIndex_ = 0;
    bool used_[kSlots] = {};
    bool fresh_[kSlots] = {};
    int32_t usedCount_ = 0;
    Mutex lock_;
    bool enabled_ = false;
    int32_t permitted_[kStatisticFrames] = {};
    int32_t done_[kStatisticFrames] = {};
    float completion_[kStatisticFrames] = {};
    int32_t framesFilled_ = 0;
    int32_t frameIndex_ = 0;
    float occupation_ = 0.0f;
};

// The pool; null before it is created.
extern AiPathOptimizerPool* gpPathOptimizerPool;
