#pragma once
// A hand-built Bink file for FFmpeg's Bink demuxer: the header, the audio track table, the
// frame index and, per frame, one audio packet per track followed by a picture packet. The
// pictures are a few bytes that do not decode; the audio packets announce silence.

#include <cstdint>
#include <vector>

namespace testsupport {

struct BinkFileSpec {
    uint32_t width = 320;
    uint32_t height = 240;
    uint32_t frames = 15;
    uint32_t rateNumerator = 30000;
    uint32_t rateDenominator = 1001;
    uint16_t sampleRate = 22050;
    bool stereo = false;
    uint32_t audioTracks = 1;
    uint32_t pictureBytes = 16;
};

std::vector<uint8_t> BuildBinkFile(const BinkFileSpec& spec);

} // namespace testsupport
