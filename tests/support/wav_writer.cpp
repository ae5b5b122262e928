/*
 * Builds a WAV image in memory by appending little-endian fields to byte vectors. WriteWav fills a
 * separate payload for each chunk, has RiffChunk frame it, and gathers the results in one body, so
 * each size is taken from finished bytes and nothing is patched afterwards. The tone and ramp
 * generators produce sample vectors that a spec can carry.
 */
#include "support/wav_writer.h"

#include <cstring>

namespace testsupport {

namespace {

// Keeps only the low 16 bits of v; higher bits are dropped silently.
void WavPut16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void WavPut32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void WavPutText(std::vector<uint8_t>& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}

} // namespace

std::vector<uint8_t> RiffChunk(const std::string& id, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out;
    // A longer id is cut to four characters, but a shorter one is not padded and would shift the
    // size field, hence the trailing space in "fmt " and "cue ".
    WavPutText(out, id.substr(0, 4));
    WavPut32(out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    // The pad byte is left out of the size field: a 5-byte payload records 5 but takes 14 bytes in
    // all.
    if (payload.size() & 1)
        out.push_back(0);
    return out;
}

std::vector<uint8_t> WriteWav(const WavSpec& spec)
{
    const uint16_t bytesPerSample = spec.asFloat ? 4 : 2;
    std::vector<uint8_t> fmt;
    WavPut16(fmt, spec.asFloat ? 3 : 1);
    WavPut16(fmt, spec.channels);
    WavPut32(fmt, spec.rate);
    // Bytes per second: 48000 Hz, 2 channels and 16-bit samples give 192000.
    WavPut32(fmt, spec.rate * spec.channels * bytesPerSample);
    WavPut16(fmt, uint16_t(spec.channels * bytesPerSample));
    WavPut16(fmt, uint16_t(bytesPerSample * 8));

    std::vector<uint8_t> data;
    for (int16_t s : spec.samples) {
        if (spec.asFloat) {
            const float f = float(s) / 32768.0f;
            uint32_t bits;
            // Copies the float's bit pattern; a cast would convert its value to an integer.
            std::memcpy(&bits, &f, 4);
            WavPut32(data, bits);
        } else {
            WavPut16(data, uint16_t(s));
        }
    }

    std::vector<uint8_t> body;
    WavPutText(body, "WAVE");
    for (const auto& chunk : {RiffChunk("fmt ", fmt), RiffChunk("data", data)})
        body.insert(body.end(), chunk.begin(), chunk.end());
    if (!spec.cues.empty()) {
        std::vector<uint8_t> cue;
        WavPut32(cue, uint32_t(spec.cues.size()));
        for (const WavCue& c : spec.cues) {
            WavPut32(cue, c.id);
            WavPut32(cue, uint32_t(c.position));
            WavPutText(cue, "data");
            WavPut32(cue, 0);
            WavPut32(cue, 0);
            WavPut32(cue, uint32_t(c.position));
        }
        const auto chunk = RiffChunk("cue ", cue);
        body.insert(body.end(), chunk.begin(), chunk.end());
    }
    if (!spec.labels.empty()) {
        std::vector<uint8_t> list;
        WavPutText(list, "adtl");
        for (const WavLabel& l : spec.labels) {
            std::vector<uint8_t> label;
            WavPut32(label, l.cueId);
            WavPutText(label, l.text);
            // The terminator counts towards the chunk size: "loop" makes 4 + 4 + 1 = 9 bytes, then
            // padded.
            label.push_back(0);
            const auto chunk = RiffChunk("labl", label);
            list.insert(list.end(), chunk.begin(), chunk.end());
        }
        const auto chunk = RiffChunk("LIST", list);
        body.insert(body.end(), chunk.begin(), chunk.end());
    }
    for (const WavRawChunk& raw : spec.chunksAfterData) {
        const auto chunk = RiffChunk(raw.id, raw.bytes);
        body.insert(body.end(), chunk.begin(), chunk.end());
    }
    std::vector<uint8_t> out;
    WavPutText(out, "RIFF");
    // Counts "WAVE" and the chunks with their padding, but not the 8 bytes of "RIFF" and this
    // field.
    WavPut32(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<int16_t> ToneSamples(uint32_t frames, uint16_t channels, float amplitude, uint32_t period)
{
    std::vector<int16_t> out;
    out.reserve(size_t(frames) * channels);
    for (uint32_t i = 0; i < frames; ++i) {
        // The period must not be 0. An odd one has the longer half negative: 5 gives 2 frames up
        // and 3 down.
        const int16_t v = int16_t((i % period) < period / 2 ? amplitude : -amplitude);
        for (uint16_t c = 0; c < channels; ++c)
            out.push_back(v);
    }
    return out;
}

std::vector<int16_t> RampSamples(uint32_t frames)
{
    std::vector<int16_t> out(frames);
    for (uint32_t i = 0; i < frames; ++i)
        out[i] = int16_t(i % 32768);
    return out;
}

} // namespace testsupport
