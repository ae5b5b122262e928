/*
 * Gathers indexed draws so that fewer calls reach the sink, while keeping their submission order.
 * Submit first tries to widen the last pending draw, then to append to the run in the indirect
 * buffer, and otherwise flushes and holds the new draw in single_. The last draws of a frame stay
 * pending, so the caller must Flush before the next BeginFrame.
 */
#include "render/vulkan/draw_batcher.h"

#include "core/logger.h"

void DrawBatcher::Configure(bool batching, bool multiDraw, uint32_t maxDrawIndirectCount)
{
    batching_ = batching;
    multiDraw_ = multiDraw && maxDrawIndirectCount >= 2;
    maxDrawIndirectCount_ = maxDrawIndirectCount;
}

void DrawBatcher::BeginFrame(IndexedDrawCommand* indirect, uint32_t capacity)
{
    if (count_ != 0u)
        LogAssertFailure(__FILE__, unsigned(__LINE__), "pendingDrawBatch.Count == 0u");
    indirect_ = indirect;
    // A null buffer gives capacity 0, which rules out indirect runs but leaves instance merging
    // working.
    capacity_ = indirect ? capacity : 0;
    used_ = 0;
    start_ = 0;
    count_ = 0;
    inIndirect_ = false;
}

void DrawBatcher::Submit(const IndexedDrawCommand& command, bool instancedLayout, DrawSink& sink)
{
    if (!IsBatchable(command, instancedLayout)) {
        Flush(sink);
        sink.DrawIndexed(command);
        return;
    }
    if (count_ > 0) {
        IndexedDrawCommand& last = Last();
        if (last.indexCount == command.indexCount && last.firstIndex == command.firstIndex &&
            last.vertexOffset == command.vertexOffset &&
            last.firstInstance + last.instanceCount == command.firstInstance) {
            last.instanceCount += 1;
            return;
        }
    }
    // Starting a run also copies the held single_ draw, so it takes two slots: with used_ 0 and
    // capacity_ 1, a second draw causes a flush instead.
    const uint32_t needed = (count_ == 1 && !inIndirect_) ? 2u : 1u;
    if (count_ > 0 && IsMultiDraw() && used_ + needed <= capacity_ && count_ < maxDrawIndirectCount_) {
        if (!inIndirect_) {
            start_ = used_;
            indirect_[used_++] = single_;
            inIndirect_ = true;
        }
        indirect_[used_++] = command;
        count_++;
        return;
    }
    Flush(sink);
    single_ = command;
    count_ = 1;
    inIndirect_ = false;
}

void DrawBatcher::Flush(DrawSink& sink)
{
    if (count_ == 0)
        return;
    if (!inIndirect_)
        sink.DrawIndexed(single_);
    else if (count_ == 1)
        sink.DrawIndexed(indirect_[start_]);
    else
        sink.DrawIndexedIndirect(start_, count_);
    count_ = 0;
    inIndirect_ = false;
}
