/*
 * Hands out blocks from one range of memory that the caller supplies and keeps ownership of. The
 * bookkeeping lives in a fixed table of records outside that range, so the blocks carry no
 * headers. Allocation takes the first free record that is large enough and splits off the rest;
 * freeing joins the block with its free neighbours. AudioMemInit must supply memory before an
 * allocation can succeed, and a mutex of the arena's own guards each operation. The general audio
 * mutex is also defined here, but the arena doesn't use it.
 */
#include "audio/implementation/audio_memory.h"

#include "core/mutex.h"

namespace {

constexpr uint32_t kAudioMemRecordCount = 8000;
// Must stay a power of two, because the rounding below works by masking off the low bits.
constexpr uintptr_t kAudioMemGranule = 128;

enum : uint8_t { kAudioMemEmpty = 0, kAudioMemFreeBlock = 1, kAudioMemAllocated = 2 };

// Describes one contiguous block, free or allocated. Table order says nothing about address order,
// since a split puts the remainder into whichever record is empty.
struct AudioMemRecord {
    uint8_t* start = nullptr;
    uint32_t size = 0;
    uint8_t state = kAudioMemEmpty;
};

struct AudioMemArena {
    Mutex mutex{"AudioMemory"};
    size_t total = 0;
    size_t used = 0;
    uint32_t blocks = 0;
    // Every record at or above `inUse` is empty, and none below `firstEmpty` is: the scans
    // for blocks stop at the one and the search for an empty record starts at the other, and
    // find what a walk over the whole table finds.
    uint32_t inUse = 0;
    uint32_t firstEmpty = 0;
    AudioMemRecord records[kAudioMemRecordCount];
};

AudioMemArena& Arena()
{
    static AudioMemArena arena;
    return arena;
}

int32_t FindEmptyAudioMemRecord(AudioMemArena& arena)
{
    for (uint32_t i = arena.firstEmpty; i < kAudioMemRecordCount; ++i)
        if (arena.records[i].state == kAudioMemEmpty) {
            arena.firstEmpty = i;
            return int32_t(i);
        }
    arena.firstEmpty = kAudioMemRecordCount;
    return -1;
}

// A record filled from empty.
void AudioMemRecordFilled(AudioMemArena& arena, uint32_t index)
{
    if (index >= arena.inUse)
        arena.inUse = index + 1;
    // The next record may already be filled, so firstEmpty is only a lower bound;
    // FindEmptyAudioMemRecord walks on from it.
    if (index == arena.firstEmpty)
        ++arena.firstEmpty;
}

// A record emptied.
void AudioMemRecordEmptied(AudioMemArena& arena, uint32_t index)
{
    if (index < arena.firstEmpty)
        arena.firstEmpty = index;
}

} // namespace

Mutex& AudioMutex()
{
    static Mutex mutex("Audio");
    return mutex;
}

// Forgets every block, so pointers handed out earlier no longer belong to the arena. Null memory
// or zero length leaves it empty, and each later allocation returns null.
void AudioMemInit(void* memory, size_t length)
{
    AudioMemArena& arena = Arena();
    MutexGuard guard(arena.mutex);
    for (AudioMemRecord& r : arena.records)
        r = AudioMemRecord{};
    arena.total = arena.used = 0;
    arena.blocks = 0;
    arena.inUse = arena.firstEmpty = 0;
    if (!memory || length == 0)
        return;
    // Both ends are rounded to the granule so that every block starts on a 128-byte boundary.
    // Memory at 0x1010 with length 0x400 gives 0x1080 to 0x1400, or 896 usable bytes.
    const uintptr_t begin = (uintptr_t(memory) + kAudioMemGranule - 1) & ~(kAudioMemGranule - 1);
    const uintptr_t end = (uintptr_t(memory) + length - 1) & ~(kAudioMemGranule - 1);
    if (end <= begin)
        return;
    arena.total = size_t(end - begin);
    arena.records[0] = {reinterpret_cast<uint8_t*>(begin), uint32_t(arena.total), kAudioMemFreeBlock};
    AudioMemRecordFilled(arena, 0);
}

void* AudioMemAlloc(uint32_t bytes)
{
    if (bytes == 0)
        return nullptr;
    AudioMemArena& arena = Arena();
    MutexGuard guard(arena.mutex);
    // Rounds up to whole granules, so 300 bytes take 384. The sum is done in 64 bits because a
    // request near the 32-bit limit would otherwise wrap to a tiny size.
    const uint64_t wanted = (uint64_t(bytes) + kAudioMemGranule - 1) & ~uint64_t(kAudioMemGranule - 1);
    for (uint32_t i = 0; i < arena.inUse; ++i) {
        AudioMemRecord& r = arena.records[i];
        if (r.state != kAudioMemFreeBlock || r.size < wanted)
            continue;
        // Taking 384 bytes from a 1024-byte block leaves a free block of 640. If no record is
        // empty, the block is handed out unsplit and its full size counts as used.
        if (r.size - wanted >= kAudioMemGranule) {
            const int32_t rest = FindEmptyAudioMemRecord(arena);
            if (rest >= 0) {
                arena.records[rest] = {r.start + wanted, uint32_t(r.size - wanted), kAudioMemFreeBlock};
                AudioMemRecordFilled(arena, uint32_t(rest));
                r.size = uint32_t(wanted);
            }
        }
        r.state = kAudioMemAllocated;
        arena.used += r.size;
        ++arena.blocks;
        return r.start;
    }
    return nullptr;
}

void AudioMemFree(void* pointer)
{
    if (!pointer)
        return;
    AudioMemArena& arena = Arena();
    MutexGuard guard(arena.mutex);
    AudioMemRecord* const records = arena.records;
    AudioMemRecord* block = nullptr;
    // Only the exact start address of an allocated block is accepted; any other pointer is
    // ignored.
    for (uint32_t i = 0; i < arena.inUse; ++i)
        if (records[i].state == kAudioMemAllocated && records[i].start == pointer) {
            block = &records[i];
            break;
        }
    if (!block)
        return;
    arena.used -= block->size;
    --arena.blocks;
    block->state = kAudioMemFreeBlock;
    // One pass joins a single neighbour, so the search restarts until none touches the block.
    // Freeing 128 to 256 between free blocks 0 to 128 and 256 to 384 first gives 0 to 256, then 0
    // to 384. Thus no two free blocks stay adjacent.
    for (bool merged = true; merged;) {
        merged = false;
        for (uint32_t i = 0; i < arena.inUse; ++i) {
            AudioMemRecord& r = records[i];
            if (&r == block || r.state != kAudioMemFreeBlock)
                continue;
            if (r.start + r.size == block->start || block->start + block->size == r.start) {
                r.start = r.start < block->start ? r.start : block->start;
                r.size += block->size;
                *block = AudioMemRecord{};
                // The index must be taken before block moves on to the surviving record.
                AudioMemRecordEmptied(arena, uint32_t(block - records));
                block = &r;
                merged = true;
                break;
            }
        }
    }
}

// This is the sum of all free blocks, so a single request of that size can still fail when the
// space is fragmented.
size_t AudioMemFreeBytes()
{
    AudioMemArena& arena = Arena();
    MutexGuard guard(arena.mutex);
    return arena.total - arena.used;
}

AudioMemStats AudioMemGetStats()
{
    AudioMemArena& arena = Arena();
    MutexGuard guard(arena.mutex);
    AudioMemStats stats;
    stats.total = arena.total;
    stats.used = arena.used;
    stats.allocatedBlocks = arena.blocks;
    for (uint32_t i = 0; i < arena.inUse; ++i)
        stats.freeBlocks += arena.records[i].state == kAudioMemFreeBlock ? 1 : 0;
    return stats;
}
