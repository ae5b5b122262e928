#pragma once
// Small movies for the movie tests. WriteNutMovie has the ffmpeg program mux raw planes of
// known bytes and a 16-bit tone into a NUT file (the decoder probes the container, so the
// name may well end in ".bik"); the bytes of each plane of frame k are given by PlaneByte.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct NutMovieSpec {
    uint32_t width = 64;
    uint32_t height = 32;
    uint32_t frames = 10;
    uint32_t framesPerSecond = 25;
    bool alpha = true;
    uint32_t channels = 2;
    uint32_t sampleRate = 22050;
};

// Plane 0 luma = k, 1 Cb = 100 + k, 2 Cr = 150 + k, 3 alpha = 200 + k.
inline uint8_t PlaneByte(uint32_t plane, uint32_t frame)
{
    static const uint8_t base[4] = {0, 100, 150, 200};
    return uint8_t(base[plane] + frame);
}

// The interleaved tone the movie carries: frames x channels samples for its duration.
std::vector<int16_t> NutMovieTone(const NutMovieSpec& spec);

// False (with the ffmpeg output in *error) when the file could not be written.
bool WriteNutMovie(const std::string& path, const NutMovieSpec& spec, std::string* error = nullptr);

} // namespace testsupport
