#include "audio/implementation/audio_memory.h"

#include "core/mutex.h"

namespace {

constexpr uint32_t kAudioMemRecordCount = 8000;
constexpr uintptr_t kAudioMemGranule = 128;

enum : uint8_t { kAudioMemEmpty = 0, kAudioMemFreeBlock = 1, kAudioMemAllocated = 2 };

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
    AudioMemRecord records[kAudioMemRecordCount];
};

AudioMemArena& Arena()
{
    static AudioMemArena arena;
    return arena;
}

int32_t FindEmptyAudioMemRecord(AudioMemArena& arena)
{
    for (uint32_t i = 0; i < kAudioMemRecordCount; ++i)
        if (arena.records[i].state == kAudioMemEmpty)
            return int32_t(i);
    return -1;
}

} // namespace

Mutex& AudioMutex()
{
    static Mutex mutex("Audio");
    return mutex;
}

void AudioMemInit(void* memory, size_t length)
{
    AudioMemArena& arena = Arena();
    MutexGuard guard(arena.mutex);
    for (AudioMemRecord& r : arena.records)
        r = AudioMemRecord{};
    arena.total = arena.used = 0;
    arena.blocks = 0;
    if (!memory || length == 0)
        return;
    const uintptr_t begin = (uintptr_t(memory) + kAudioMemGranule - 1) & ~(kAudioMemGranule - 1);
    const uintptr_t end = (uintptr_t(memory) + length - 1) & ~(kAudioMemGranule - 1);
    if (end <= begin)
        return;
    arena.total = size_t(end - begin);
    arena.records[0] = {reinterpret_cast<uint8_t*>(begin), uint32_t(arena.total), kAudioMemFreeBlock};
}

void* AudioMemAlloc(uint32_t bytes)
{
    if (bytes == 0)
        return nullptr;
    AudioMemArena& arena = Arena();
    MutexGuard guard(arena.mutex);
    const uint64_t wanted = (uint64_t(bytes) + kAudioMemGranule - 1) & ~uint64_t(kAudioMemGranule - 1);
    for (AudioMemRecord& r : arena.records) {
        if (r.state != kAudioMemFreeBlock || r.size < wanted)
            continue;
        if (r.size - wanted >= kAudioMemGranule) {
            const int32_t rest = FindEmptyAudioMemRecord(arena);
            if (rest >= 0) {
                arena.records[rest] = {r.start + wanted, uint32_t(r.size - wanted), kAudioMemFreeBlock};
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
    AudioMemRecord* block = nullptr;
    for (AudioMemRecord& r : arena.records)
        if (r.state == kAudioMemAllocated && r.start == pointer) {
            block = &r;
            break;
        }
    if (!block)
        return;
    arena.used -= block->size;
    --arena.blocks;
    block->state = kAudioMemFreeBlock;
    for (bool merged = true; merged;) {
        merged = false;
        for (AudioMemRecord& r : arena.records) {
            if (&r == block || r.state != kAudioMemFreeBlock)
                continue;
            if (r.start + r.size == block->start || block->start + block->size == r.start) {
                r.start = r.start < block->start ? r.start : block->start;
                r.size += block->size;
                *block = AudioMemRecord{};
                block = &r;
                merged = true;
                break;
            }
        }
    }
}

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
    for (const AudioMemRecord& r : arena.records)
        stats.freeBlocks += r.state == kAudioMemFreeBlock ? 1 : 0;
    return stats;
}
