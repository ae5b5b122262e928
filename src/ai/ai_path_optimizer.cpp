/*
 * Straightens chains of nodes by relaxation: a pass turns the bends along a line into sideways
 * forces, then slides the nodes within their corridors. ComputeForces reads the edges that
 * UpdateEdges stored, and MoveNodes refreshes them at its end, so the two can alternate. The pool
 * keeps two copies of each record. Update reconciles and swaps the copies under the lock, then
 * runs the passes on the new work copy after letting the lock go. Writing or clearing a slot marks
 * it fresh, which makes the next Update take the exchange copy. Create must come first, since it
 * readies the lock.
 */
#include "ai/ai_path_optimizer.h"

#include "debug/debug_text_printer.h"

#include "ai/ai_config.h"
#include "core/logger.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

AiPathOptimizerPool* gpPathOptimizerPool = nullptr;

namespace {

constexpr float kOptimizerPi = 3.14159265358979f;
constexpr float kOptimizerConverged = 0.0002f;

float OptimizerSign(float value) { return value < 0.0f ? -1.0f : 1.0f; }

} // namespace

// ---- one record ----

void AiPathOptimizer::Clear()
{
    for (State& s : states)
        s = State{0.0f, 0.0f, 0.0f, 0.0f, kOptimizerPi};
    for (Node& n : nodes) {
        n.centreX = 0.0f;
        n.centreZ = 0.0f;
    }
    for (Edge& e : edges) {
        e.dx = e.dz = e.length = 0.0f;
        e.degenerate = false;
    }
    lastNode = 0;
    firstMovableNode = 0;
    // Far above kOptimizerConverged, so a cleared record cannot pass for a settled one in Update
    // before MoveNodes has measured a real move.
    maxMove = 1000.0f;
}

// Edge i runs from node i to node i + 1, so a line whose lastNode is 3 has edges 0 to 2. An edge
// shorter than 0.0001 is marked degenerate, and ComputeForces then gives it no force.
void AiPathOptimizer::UpdateEdges()
{
    for (int32_t i = 0; i < lastNode; ++i) {
        Edge& e = edges[i];
        e.dx = states[i + 1].x - states[i].x;
        e.dz = states[i + 1].z - states[i].z;
        e.length = std::sqrt(e.dx * e.dx + e.dz * e.dz);
        e.degenerate = e.length < 0.0001f;
    }
}

void AiPathOptimizer::ComputeForces()
{
    const int32_t n = std::clamp(lastNode, 0, kMaxNodes - 1);
    if (n < 1)
        return;
    const AiPathOptConfig& config = gAiConfig;
    states[0].forceX = states[0].forceZ = 0.0f;
    states[0].angle = kOptimizerPi;
    states[n].angle = kOptimizerPi;
    for (int32_t i = 1; i < n; ++i) {
        const Edge& a = edges[i - 1];
        const Edge& b = edges[i];
        // The size is pi on a straight and shrinks as the line folds back; the sign tells the
        // side. Edge (0, 1) followed by (1, 0), as (dx, dz), gives -atan2(1, 0) = -pi/2.
        states[i].angle = -std::atan2(b.dx * a.dz - b.dz * a.dx, -(a.dz * b.dz + a.dx * b.dx));
    }
    for (int32_t i = 0; i < n - 1; ++i) {
        Edge& e = edges[i];
        if (e.degenerate || edges[i + 1].degenerate) {
            e.amplification = 0.0f;
            e.force = 0.0f;
            continue;
        }
        // Averages the angles of up to seven nodes around the bend at node i + 1; near the ends of
        // the line the window is shorter.
        const int32_t first = std::max(0, i - 3), last = std::min(n - 1, i + 3);
        float sum = 0.0f;
        for (int32_t j = first; j <= last; ++j)
            sum += std::fabs(states[j + 1].angle);
        float bend = kOptimizerPi - sum / float(last - first + 1);
        if (bend < 0.0001f)
            bend = 0.0f;
        // Peaks at the sum of both factors on a straight stretch, where bend is 0, and falls
        // towards PathOptMinAmpFactor as the stretch curves more.
        e.amplification = 1.0f / (1.0f / config.PathOptMaxAmpFactor + bend) + config.PathOptMinAmpFactor;
        // Runs from 0 on a straight to 1 on a full fold. A quarter turn gives s = 0.5, so its
        // square leaves a quarter of the full force.
        const float s = (kOptimizerPi - std::fabs(states[i + 1].angle)) / kOptimizerPi;
        e.force = s * s / (e.length + edges[i + 1].length) / e.length * (2.0f * config.PathOptTrackDistance) *
                  e.amplification;
    }
    edges[n - 1].amplification = 1.0f;
    edges[n - 1].force = 0.0f;

    // Node i + 1 collects the forces of the bends at nodes i, i + 1 and i + 2. A bend pulls its
    // own node inwards and pushes its neighbours outwards: for nodes (0,0), (0,1), (1,1) the
    // middle one is drawn along (1, -1), towards the chord between the other two.
    for (int32_t i = 0; i < n; ++i) {
        const Edge& e = edges[i];
        if (e.degenerate || edges[i > 0 ? i - 1 : 0].degenerate)
            continue;
        const bool hasNext = i + 1 < n;
        // The last node has no edge after it: m falls back to i to keep the reads in range, while
        // a and b2 drop the terms of the absent edge.
        const int32_t m = hasNext ? i + 1 : i;
        const Edge& em = edges[m];
        const float n1x = e.dz / e.length, n1z = -e.dx / e.length;
        // The edge after may be degenerate: its normal then counts nothing.
        const float n2x = em.length > 0.0f ? em.dz / em.length : 0.0f;
        const float n2z = em.length > 0.0f ? -em.dx / em.length : 0.0f;
        const float o = OptimizerSign(states[i].angle);
        const float t = OptimizerSign(states[i + 1].angle);
        const float v = OptimizerSign(states[m + 1].angle);
        const float w = i > 0 ? edges[i - 1].force : 0.0f;
        const float a = hasNext ? em.force : 0.0f;
        const float b = -e.force;
        const float b2 = hasNext ? b : 0.0f;
        states[i + 1].forceX = e.amplification * (n1x * o * w + n2x * v * a + n1x * t * b + n2x * t * b2);
        states[i + 1].forceZ = e.amplification * (n1z * o * w + n2z * v * a + n1z * t * b + n2z * t * b2);
    }
}

// Moves each node by its force, then projects it back onto its corridor. With a corridor from
// (0,0) to (10,0), a target of (12,3) gives p = 1.2, held to 1, so the node stops at (10,0).
void AiPathOptimizer::MoveNodes()
{
    const int32_t last = std::clamp(lastNode, 0, kMaxNodes - 1);
    float largest = 0.0f;
    for (int32_t i = std::max(0, firstMovableNode); i <= last; ++i) {
        State& s = states[i];
        const Node& node = nodes[i];
        const float cx = s.x + s.forceX, cz = s.z + s.forceZ;
        const float ex = node.endX - node.startX, ez = node.endZ - node.startZ;
        const float lengthSq = ex * ex + ez * ez;
        // A corridor without length holds its node at its one point.
        float p = 0.0f;
        if (lengthSq > 0.0f)
            p = std::clamp(((cx - node.startX) * ex + (cz - node.startZ) * ez) / lengthSq, 0.0f, 1.0f);
        // std::clamp lets NaN through, so it is caught here, before it could spread into the node
        // and its edges.
        if (std::isnan(p))
            p = 0.0f;
        const float x = node.startX + ex * p, z = node.startZ + ez * p;
        largest = std::max(largest, std::sqrt((x - s.x) * (x - s.x) + (z - s.z) * (z - s.z)));
        s.x = x;
        s.z = z;
    }
    maxMove = largest;
    UpdateEdges();
}

// ---- the pool ----

AiPathOptimizerPool::~AiPathOptimizerPool() { Shutdown(); }

void AiPathOptimizerPool::Create()
{
    lock_.Init();
    for (int32_t i = 0; i < kSlots; ++i) {
        copyA_[i] = AiPathOptimizer{};
        copyB_[i] = AiPathOptimizer{};
        copyA_[i].Clear();
        copyB_[i].Clear();
        used_[i] = fresh_[i] = false;
    }
    workIndex_ = 0;
    usedCount_ = 0;
    std::fill(std::begin(permitted_), std::end(permitted_), 0);
    std::fill(std::begin(done_), std::end(done_), 0);
    std::fill(std::begin(completion_), std::end(completion_), 0.0f);
    framesFilled_ = frameIndex_ = 0;
    occupation_ = 0.0f;
    enabled_ = true;
    gpPathOptimizerPool = this;
}

void AiPathOptimizerPool::Shutdown()
{
    enabled_ = false;
    for (int32_t i = 0; i < kSlots; ++i) {
        copyA_[i].Clear();
        copyB_[i].Clear();
        used_[i] = fresh_[i] = false;
    }
    usedCount_ = 0;
    // Another pool may have been created since and taken over the global pointer; that one stays
    // in place.
    if (gpPathOptimizerPool == this)
        gpPathOptimizerPool = nullptr;
}

int32_t AiPathOptimizerPool::TakeSlot()
{
    if (usedCount_ >= kSlots)
        return -1;
    for (int32_t i = 0; i < kSlots; ++i) {
        if (used_[i])
            continue;
        ClearSlot(i);
        used_[i] = true;
        ++usedCount_;
        return i;
    }
    return -1;
}

void AiPathOptimizerPool::ReleaseSlot(int32_t slot)
{
    if (!ValidSlot(slot) || !used_[slot])
        return;
    used_[slot] = false;
    ClearSlot(slot);
    --usedCount_;
}

// Clears only the exchange copy; the fresh mark makes the next Update carry the empty record over
// to the work copy.
void AiPathOptimizerPool::ClearSlot(int32_t slot)
{
    if (!ValidSlot(slot))
        return;
    MutexGuard guard(lock_);
    ExchangeRecord(slot)->Clear();
    fresh_[slot] = true;
}

// The lock is taken before the slot is checked, so the caller must call Unlock even after a null
// result. A fresh slot is read from the exchange copy, which holds what was written last.
AiPathOptimizer* AiPathOptimizerPool::ReadAccess(int32_t slot)
{
    lock_.Lock();
    if (!ValidSlot(slot))
        return nullptr;
    return fresh_[slot] ? ExchangeRecord(slot) : WorkRecord(slot);
}

AiPathOptimizer* AiPathOptimizerPool::WriteAccess(int32_t slot)
{
    lock_.Lock();
    if (!ValidSlot(slot))
        return nullptr;
    // The exchange copy lacks the results of the latest passes, and the next Update puts it over
    // the work copy, so a writer must set every value it relies on.
    fresh_[slot] = true;
    return ExchangeRecord(slot);
}

void AiPathOptimizerPool::Update()
{
    if (!enabled_ || usedCount_ <= 0)
        return;
    {
        MutexGuard guard(lock_);
        for (int32_t i = 0; i < kSlots; ++i) {
            if (!used_[i])
                continue;
            // Either way both copies agree before the swap; the fresh mark only decides which of
            // them wins.
            if (fresh_[i]) {
                *WorkRecord(i) = *ExchangeRecord(i);
                fresh_[i] = false;
            } else {
                *ExchangeRecord(i) = *WorkRecord(i);
            }
        }
        workIndex_ = 1 - workIndex_;
    }
    const int32_t passes = gAiConfig.PathOptNbPasses;
    const int32_t per = passes / usedCount_;
    int32_t spare = passes % usedCount_;
    permitted_[frameIndex_] = passes;
    // At least one pass, so a line still advances when more slots are used than passes are
    // configured.
    const int32_t budget = std::max(per, 1);
    for (int32_t i = 0; i < kSlots; ++i) {
        if (!used_[i])
            continue;
        AiPathOptimizer* record = WorkRecord(i);
        int32_t ran = 0;
        if (record->lastNode > 1) {
            for (; ran < budget; ++ran) {
                // No early stop during a record's first Update, because passesDone grows once per
                // Update and not once per pass.
                if (record->passesDone > 0 && record->maxMove <= kOptimizerConverged)
                    break;
                record->ComputeForces();
                record->MoveNodes();
            }
            ++record->passesDone;
        }
        spare += budget - ran;
    }
    // Passes not run are only subtracted here and go to no other slot. With 100 passes and 3 slots
    // the budget is 33 and spare starts at 1; if one line stops after 5, spare becomes 29 and done
    // is 71.
    done_[frameIndex_] = passes - spare;
    frameIndex_ = (frameIndex_ + 1) % kStatisticFrames;
    framesFilled_ = std::min(framesFilled_ + 1, kStatisticFrames);
}

int32_t AiPathOptimizerPool::LastPermitted() const
{
    // Adding kStatisticFrames keeps the index from going negative: at frameIndex_ 0 the last entry
    // is 29.
    return permitted_[(frameIndex_ + kStatisticFrames - 1) % kStatisticFrames];
}

int32_t AiPathOptimizerPool::LastDone() const { return done_[(frameIndex_ + kStatisticFrames - 1) % kStatisticFrames]; }

bool AiPathOptimizerPool::FormatStatistics(char lines[5][64])
{
    if (framesFilled_ <= 0)
        return false;
    // No measure of completion is defined: every frame records 0.
    completion_[(frameIndex_ + kStatisticFrames - 1) % kStatisticFrames] = 0.0f;
    int32_t permitted = 0, done = 0;
    float completion = 0.0f;
    // The ring fills from entry 0 upwards, so the first framesFilled_ entries are the valid ones,
    // before and after it wraps.
    for (int32_t i = 0; i < framesFilled_; ++i) {
        permitted += permitted_[i];
        done += done_[i];
        completion += completion_[i];
    }
    occupation_ = permitted > 0 ? float(done) / float(permitted) : 0.0f;
    float maxMove = 0.0f;
    for (int32_t i = 0; i < kSlots; ++i) {
        if (used_[i])
            maxMove = std::max(maxMove, WorkRecord(i)->maxMove);
    }
    std::snprintf(lines[0], 64, "Nb Passes Permitted: %d", permitted);
    std::snprintf(lines[1], 64, "Nb Passes Done: %d", done);
    std::snprintf(lines[2], 64, "Occupation: %d", int32_t(occupation_ * 100.0f));
    std::snprintf(lines[3], 64, "Max Move: %.2f mm", double(maxMove * 1000.0f));
    std::snprintf(lines[4], 64, "Mean Completion: %d", int32_t(completion / float(framesFilled_) * 100.0f));
    return true;
}

void AiPathOptimizerPool::PrintStatistics()
{
    char lines[5][64];
    if (!FormatStatistics(lines))
        return;
    DebugTextPrinter printer;
    printer.SetPosition(400, 20);
    printer.SetColorIndex(7);
    for (const char* line : lines)
        printer.Printf("%s", line);
}
