#pragma once
// MP3 files of generated tones, made with ffmpeg (once per kind of tone and test binary) as
// bare MPEG frames: no ID3 tag, no Xing/Info frame (tags are added with id3_writer); or, with
// a title, tagged as ffmpeg tags them.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct Mp3ToneSpec {
    int32_t rate = 44100;
    int32_t channels = 2;
    double seconds = 0.5;
    int32_t frequency = 440;
    // Not empty: the file as ffmpeg writes it by default (an ID3v2.4 tag with this title and
    // artist, an Info frame) instead of bare frames.
    std::string title;
    std::string artist;
};

// A bare tone of that rate, channel count and length.
inline Mp3ToneSpec BareTone(int32_t rate, int32_t channels, double seconds)
{
    Mp3ToneSpec spec;
    spec.rate = rate;
    spec.channels = channels;
    spec.seconds = seconds;
    return spec;
}

// The file's bytes; empty when ffmpeg is missing or fails (Mp3FixtureError() says why).
const std::vector<uint8_t>& Mp3Tone(const Mp3ToneSpec& spec = {});
const std::string& Mp3FixtureError();

} // namespace testsupport
