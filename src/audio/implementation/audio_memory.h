#pragma once
// The audio mutex and the audio memory arena.
//
// The audio mutex is one process-wide recursive lock over the audio graph and the mixing
// of a block. The arena is a fixed region, given once by the audio service, from which
// buffers, reverb states and sound instances are carved in 128-byte steps (first fit over
// a table of 8000 block records). It has a mutex of its own, always taken after the audio
// mutex, never before.

#include <cstddef>
#include <cstdint>

class Mutex;

Mutex& AudioMutex();

void AudioMemInit(void* memory, size_t length);
// Null for 0 bytes or when no free block is large enough.
void* AudioMemAlloc(uint32_t bytes);
// A pointer that is not the start of an allocated block is ignored.
void AudioMemFree(void* pointer);
size_t AudioMemFreeBytes();

struct AudioMemStats {
    size_t total = 0;
    size_t used = 0;
    uint32_t allocatedBlocks = 0;
    uint32_t freeBlocks = 0;
};
AudioMemStats AudioMemGetStats();
