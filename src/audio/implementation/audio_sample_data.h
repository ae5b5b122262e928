#pragma once
// A decoded sample: signed 16-bit planar samples (channel c starts at c x frames), its
// rate, its loop points and its markers, read from a WAV image held in memory. Loop
// points and markers come from the RIFF "cue " points: a cue whose "labl" text begins
// with "loop" is the loop start (the first) or the loop end (the second); every other cue
// is a marker. Whoever loads a sample owns it.

#include <cstddef>
#include <cstdint>
#include <vector>

class AudioSampleData {
public:
    bool LoadFromMemory(const void* image, size_t size);
    void Clear();
    // The cue points of a RIFF image as loop points and markers (clamped to the frames).
    void ReadLoopPoints(const uint8_t* image, size_t size);

    std::vector<int16_t> samples;
    int32_t channels = 0;
    int32_t frames = 0;
    int32_t rate = 0;
    int32_t loopStart = -1;
    int32_t loopEnd = -1;
    std::vector<int32_t> markers;
};
