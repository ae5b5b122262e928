#pragma once
// Draw batching: indexed draws that repeat the same geometry with consecutive draw indices
// (passed as the first instance) are merged into one instanced draw, and runs of draws are
// gathered into one indirect multi-draw over the frame slot's indirect buffer.

#include "render/vulkan/vulkan_api.h"

#include <cstdint>

using IndexedDrawCommand = VkDrawIndexedIndirectCommand; // 20 bytes, the indirect layout
static_assert(sizeof(IndexedDrawCommand) == 20);

// Where a batch goes when it is recorded.
class DrawSink {
public:
    virtual ~DrawSink() = default;
    virtual void DrawIndexed(const IndexedDrawCommand& command) = 0;
    // count commands of the indirect buffer from index first.
    virtual void DrawIndexedIndirect(uint32_t first, uint32_t count) = 0;
};

class DrawBatcher {
public:
    // batching: the -nodrawbatching switch is absent; multiDraw: the device supports indirect
    // multi-draw with first instance and a draw-indirect count of at least 2.
    void Configure(bool batching, bool multiDraw, uint32_t maxDrawIndirectCount);
    // The frame slot's indirect buffer (mapped), emptied; nothing may be pending.
    void BeginFrame(IndexedDrawCommand* indirect, uint32_t capacity);
    bool IsBatchable(const IndexedDrawCommand& command, bool instancedLayout) const
    {
        return batching_ && command.instanceCount < 2 && !instancedLayout;
    }
    void Submit(const IndexedDrawCommand& command, bool instancedLayout, DrawSink& sink);
    // The two ways a batchable command joins a pending batch without recording anything:
    // one more instance of the last command, or one more command of the indirect run.
    // False when the command needs Submit.
    bool TryJoin(const IndexedDrawCommand& command)
    {
        if (count_ == 0 || !batching_ || command.instanceCount >= 2)
            return false;
        IndexedDrawCommand& last = Last();
        if (last.indexCount == command.indexCount && last.firstIndex == command.firstIndex &&
            last.vertexOffset == command.vertexOffset &&
            last.firstInstance + last.instanceCount == command.firstInstance) {
            last.instanceCount += 1;
            return true;
        }
        if (!inIndirect_ || used_ + 1 > capacity_ || count_ >= maxDrawIndirectCount_)
            return false;
        indirect_[used_++] = command;
        count_++;
        return true;
    }
    void Flush(DrawSink& sink);

    uint32_t PendingCount() const { return count_; }
    uint32_t IndirectUsed() const { return used_; }
    bool IsBatching() const { return batching_; }
    bool IsMultiDraw() const { return batching_ && multiDraw_; }

private:
    IndexedDrawCommand& Last() { return inIndirect_ ? indirect_[start_ + count_ - 1] : single_; }

    bool batching_ = true;
    bool multiDraw_ = false;
    uint32_t maxDrawIndirectCount_ = 1;
    IndexedDrawCommand* indirect_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t used_ = 0;
    uint32_t start_ = 0;
    uint32_t count_ = 0;
    bool inIndirect_ = false;
    IndexedDrawCommand single_{};
};
