#pragma once
// Writer of WAV images for tests: 16-bit PCM or 32-bit float samples of any channel count
// and rate, "cue " points with "labl" texts in a LIST "adtl" chunk, and raw chunks.
//
//   testsupport::WavSpec wav;
//   wav.samples = testsupport::ToneSamples(48000, 2, 16384.0f, 48);
//   wav.cues = {{1, 1000}, {2, 5000}};
//   wav.labels = {{1, "loop"}, {2, "loop"}};
//   std::vector<uint8_t> image = testsupport::WriteWav(wav);

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct WavCue {
    uint32_t id = 0;
    int32_t position = 0; // written as the 32-bit sample offset
};

struct WavLabel {
    uint32_t cueId = 0;
    std::string text;
};

struct WavRawChunk {
    std::string id; // four characters
    std::vector<uint8_t> bytes;
};

struct WavSpec {
    uint16_t channels = 1;
    uint32_t rate = 48000;
    bool asFloat = false;         // format 3, each sample written as value / 32768
    std::vector<int16_t> samples; // interleaved
    std::vector<WavCue> cues;
    std::vector<WavLabel> labels; // in a LIST "adtl" chunk when not empty
    std::vector<WavRawChunk> chunksAfterData;
};

std::vector<uint8_t> WriteWav(const WavSpec& spec);

// Interleaved samples of a square wave of the given amplitude and period (frames), the
// same on every channel.
std::vector<int16_t> ToneSamples(uint32_t frames, uint16_t channels, float amplitude, uint32_t period);
// One channel whose sample i is i (mod 32768): the played positions can be read back.
std::vector<int16_t> RampSamples(uint32_t frames);

// The bytes of one RIFF chunk (header, payload, even padding).
std::vector<uint8_t> RiffChunk(const std::string& id, const std::vector<uint8_t>& payload);

} // namespace testsupport
