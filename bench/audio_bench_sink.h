#pragma once
// What the audio benchmarks share: the calling thread's CPU clock, and an output that plays
// nothing but reports the queue the benchmark wants, so that every block mixes exactly the
// frames asked for.

#include "audio/implementation/ka_audio_backend.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <string>

inline double AudioBenchThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

class AudioBenchSink final : public kaAudioBackend {
public:
    explicit AudioBenchSink(int32_t* queued) : queued(queued) {}
    bool Open(int32_t) override { return true; }
    void Close() override {}
    void Submit(const float* samples, int32_t) override { benchmark::DoNotOptimize(samples); }
    int32_t QueuedFrames() override { return *queued; }
    bool QueryDeviceChannels(int32_t& channels, std::string&) override
    {
        channels = 2;
        return true;
    }

private:
    int32_t* queued;
};
