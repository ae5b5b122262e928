/*
 * Checks how a batcher turns single indexed draws into fewer recorded ones. Submit either merges a
 * draw into the pending command as another instance, appends it to a run in the indirect buffer,
 * or records what is pending and starts again; Flush records the rest. A fake sink keeps what
 * comes out, direct draws apart from indirect ones. The batcher has to be configured and given the
 * frame's buffer before the first Submit, and commands stay pending until something ends the
 * batch, so most checks follow a Flush.
 */
#include "render/vulkan/draw_batcher.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Recorder : DrawSink {
    void DrawIndexed(const IndexedDrawCommand& c) override { direct.push_back(c); }
    // Gets only a range; the commands themselves are in the buffer handed to BeginFrame, where the
    // tests look them up.
    void DrawIndexedIndirect(uint32_t first, uint32_t count) override { indirect.push_back({first, count}); }
    std::vector<IndexedDrawCommand> direct;
    std::vector<std::pair<uint32_t, uint32_t>> indirect;
};

// Two draws count as the same mesh when their index and vertex offsets agree. The draw index
// travels as the first instance, so consecutive indices can become one instance range.
IndexedDrawCommand Mesh(uint32_t mesh, uint32_t drawIndex)
{
    return IndexedDrawCommand{36, 1, mesh * 100, int32_t(mesh * 10), drawIndex};
}

struct Batching {
    Batching(bool batching, bool multiDraw, uint32_t capacity = 64, uint32_t maxCount = 1u << 30)
        : buffer(capacity)
    {
        batcher.Configure(batching, multiDraw, maxCount);
        // The batcher gets the vector's raw storage, so the vector must keep its size as long as
        // the batcher is in use. Capacity counts commands, not bytes.
        batcher.BeginFrame(buffer.data(), capacity);
    }
    std::vector<IndexedDrawCommand> buffer;
    DrawBatcher batcher;
    Recorder sink;
};

} // namespace

TEST(DrawBatcher, ConsecutiveDrawIndicesOfOneMeshBecomeInstances)
{
    for (bool multiDraw : {false, true}) {
        Batching b(true, multiDraw);
        for (uint32_t i = 5; i <= 14; ++i)
            b.batcher.Submit(Mesh(0, i), false, b.sink);
        b.batcher.Flush(b.sink);
        // Draws 5 to 14 merge into a single command, and a single command is recorded directly
        // even where multi-draw is on.
        ASSERT_EQ(b.sink.direct.size(), 1u);
        EXPECT_TRUE(b.sink.indirect.empty());
        EXPECT_EQ(b.sink.direct[0].instanceCount, 10u);
        EXPECT_EQ(b.sink.direct[0].firstInstance, 5u);
    }
    // -nodrawbatching: ten draws of their own.
    Batching off(false, true);
    for (uint32_t i = 5; i <= 14; ++i)
        off.batcher.Submit(Mesh(0, i), false, off.sink);
    off.batcher.Flush(off.sink);
    EXPECT_EQ(off.sink.direct.size(), 10u);
}

TEST(DrawBatcher, AlternatingMeshesGatherIntoOneIndirectDraw)
{
    Batching b(true, true);
    for (uint32_t i = 0; i < 6; ++i)
        b.batcher.Submit(Mesh(i % 2, i), false, b.sink);
    b.batcher.Flush(b.sink);
    ASSERT_EQ(b.sink.indirect.size(), 1u);
    EXPECT_EQ(b.sink.indirect[0], std::make_pair(0u, 6u));
    EXPECT_TRUE(b.sink.direct.empty());
    // The sixth command is draw 5 of mesh 1, whose first index is 1 x 100.
    EXPECT_EQ(b.buffer[5].firstIndex, 100u);
    // The last indirect command still merges instances.
    Batching m(true, true);
    m.batcher.Submit(Mesh(0, 0), false, m.sink);
    m.batcher.Submit(Mesh(1, 1), false, m.sink);
    m.batcher.Submit(Mesh(1, 2), false, m.sink);
    m.batcher.Flush(m.sink);
    // Three draws make two commands: mesh 0 with draw 0, and mesh 1 with draws 1 and 2.
    EXPECT_EQ(m.buffer[1].instanceCount, 2u);
    EXPECT_EQ(m.sink.indirect[0], std::make_pair(0u, 2u));

    // Without multi-draw each run is an indexed draw.
    Batching s(true, false);
    for (uint32_t i = 0; i < 6; ++i)
        s.batcher.Submit(Mesh(i % 2, i), false, s.sink);
    s.batcher.Flush(s.sink);
    EXPECT_EQ(s.sink.direct.size(), 6u);
}

TEST(DrawBatcher, LimitsInstancedCommandsAndNonConsecutiveIndices)
{
    // The indirect buffer's room and the device's count limit end a batch.
    Batching room(true, true, 4);
    for (uint32_t i = 0; i < 6; ++i)
        room.batcher.Submit(Mesh(i % 2, i), false, room.sink);
    room.batcher.Flush(room.sink);
    ASSERT_EQ(room.sink.indirect.size(), 1u);
    // Draws 0 to 3 fill the four places. Draws 4 and 5 alternate meshes, so they cannot merge
    // either and come out as two direct draws.
    EXPECT_EQ(room.sink.indirect[0], std::make_pair(0u, 4u));
    EXPECT_EQ(room.sink.direct.size(), 2u); // the remaining room is too small for a new batch
    Batching limit(true, true, 64, 3);
    for (uint32_t i = 0; i < 6; ++i)
        limit.batcher.Submit(Mesh(i % 2, i), false, limit.sink);
    limit.batcher.Flush(limit.sink);
    ASSERT_EQ(limit.sink.indirect.size(), 2u);
    // The second batch starts at command 3: places used by a batch are not used again within the
    // frame.
    EXPECT_EQ(limit.sink.indirect[1], std::make_pair(3u, 3u));

    // Instanced commands and instanced layouts are recorded at once, after the batch.
    Batching b(true, false);
    b.batcher.Submit(Mesh(0, 1), false, b.sink);
    IndexedDrawCommand instanced = Mesh(0, 0);
    instanced.instanceCount = 4;
    b.batcher.Submit(instanced, false, b.sink);
    b.batcher.Submit(Mesh(0, 0), true, b.sink);
    ASSERT_EQ(b.sink.direct.size(), 3u);
    // The pending draw comes out first, so the order of submission is kept although nobody called
    // Flush.
    EXPECT_EQ(b.sink.direct[0].firstInstance, 1u);
    EXPECT_EQ(b.sink.direct[1].instanceCount, 4u);
    // Neither instanced draw was held back: with nothing pending, the next draw starts a new
    // batch.
    EXPECT_EQ(b.batcher.PendingCount(), 0u);
    // A gap in the draw indices starts a new command.
    b.batcher.Submit(Mesh(0, 1), false, b.sink);
    b.batcher.Submit(Mesh(0, 3), false, b.sink);
    b.batcher.Flush(b.sink);
    // Draws 1 and 3 skip index 2 and stay separate: three earlier draws plus two.
    EXPECT_EQ(b.sink.direct.size(), 5u);
}

TEST(DrawBatcher, TryJoinTakesOnlyWhatRecordsNothingAndLeavesTheRestToSubmit)
{
    Batching b(true, true, 4);
    EXPECT_FALSE(b.batcher.TryJoin(Mesh(0, 1))); // nothing pending
    b.batcher.Submit(Mesh(0, 1), false, b.sink);
    EXPECT_TRUE(b.batcher.TryJoin(Mesh(0, 2)));  // the next instance
    EXPECT_FALSE(b.batcher.TryJoin(Mesh(1, 3))); // a single pending command: Submit starts the run
    b.batcher.Submit(Mesh(1, 3), false, b.sink);
    IndexedDrawCommand twice = Mesh(0, 9);
    twice.instanceCount = 2;
    // A command that already has several instances is refused even while a run is open and has
    // room.
    EXPECT_FALSE(b.batcher.TryJoin(twice));
    EXPECT_TRUE(b.batcher.TryJoin(Mesh(0, 7)));  // appended to the run
    EXPECT_TRUE(b.batcher.TryJoin(Mesh(1, 8)));
    EXPECT_FALSE(b.batcher.TryJoin(Mesh(0, 11))); // the indirect buffer is full
    // Counts commands, not draws: five draws were taken, but draws 1 and 2 share a command. The
    // refused ones left no trace.
    EXPECT_EQ(b.batcher.PendingCount(), 4u);
    b.batcher.Flush(b.sink);
    ASSERT_EQ(b.sink.indirect.size(), 1u);
    EXPECT_EQ(b.sink.indirect[0], std::make_pair(0u, 4u));
    EXPECT_EQ(b.buffer[0].instanceCount, 2u);
    EXPECT_TRUE(b.sink.direct.empty());

    Batching off(false, true);
    off.batcher.Submit(Mesh(0, 1), false, off.sink);
    // With batching off even the next instance of the same mesh is refused, so the caller must go
    // through Submit.
    EXPECT_FALSE(off.batcher.TryJoin(Mesh(0, 2)));
}
