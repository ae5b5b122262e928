#pragma once
// MP3 files of generated tones, made with ffmpeg (once per kind of tone and test binary) as
// bare MPEG frames: no ID3 tag, no Xing/Info frame. Tags are added with id3_writer.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct Mp3ToneSpec {
    int32_t rate = 44100;
    int32_t channels = 2;
    double seconds = 0.5;
    int32_t frequency = 440;
};

// The file's bytes; empty when ffmpeg is missing or fails (Mp3FixtureError() says why).
const std::vector<uint8_t>& Mp3Tone(const Mp3ToneSpec& spec = {});
const std::string& Mp3FixtureError();

} // namespace testsupport
