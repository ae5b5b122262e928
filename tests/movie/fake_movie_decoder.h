#pragma once
// A movie decoder that makes its movie up: frame k fills every registered plane of its set
// with the byte k and brings `audioFramesPerFrame` frames of the sample value k + 1 on every
// channel. The factory it installs remembers the decoders it made.

#include "movie/movie_decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

struct FakeMovieSpec {
    uint32_t width = 32;
    uint32_t height = 16;
    uint32_t frames = 90;
    float frameRate = 30.0f;
    bool alpha = false;
    uint32_t audioTracks = 1;
    uint32_t channels = 1;
    uint32_t sampleRate = 22050;
    uint32_t audioFramesPerFrame = 735;
    bool openFails = false;
    uint32_t decodableFrames = UINT32_MAX; // a decoder that gives up before the frame count
};

class FakeMovieDecoder final : public MovieDecoder {
public:
    explicit FakeMovieDecoder(const FakeMovieSpec& spec) : spec(spec) {}

    bool Open(const char* path) override
    {
        openedPath = path ? path : "";
        if (spec.openFails) {
            error = "No such file: " + openedPath;
            return false;
        }
        open = true;
        return true;
    }
    void Close() override { open = false; }
    bool IsOpen() const override { return open; }
    const std::string& GetLastError() const override { return error; }
    MovieFrameBuffers GetFrameBufferInfo() const override
    {
        return MovieFrameBuffers::ForSize(spec.width, spec.height, spec.frames, spec.alpha);
    }
    uint32_t GetFrameCount() const override { return spec.frames; }
    float GetFrameRate() const override { return spec.frameRate; }
    void RegisterFrameBuffers(const MovieFrameBuffers& buffers) override { registered = buffers; }
    int32_t DecodeNextFrame() override
    {
        if (decoded >= spec.frames || decoded >= spec.decodableFrames)
            return -1;
        const uint32_t k = decoded++;
        for (uint32_t p = 0; p < registered.planeCount && p < 4; ++p) {
            const MoviePlane& plane = registered.planes[p];
            if (uint8_t* out = plane.buffers[k % 2])
                std::memset(out, int(k & 0xFF), size_t(plane.pitch) * plane.height);
        }
        return int32_t(k);
    }
    uint32_t GetAudioTrackCount() const override { return spec.audioTracks; }
    MovieAudioTrackInfo GetAudioTrackInfo(uint32_t) const override
    {
        return {spec.sampleRate, spec.channels, spec.sampleRate * spec.channels * 2};
    }
    uint32_t ReadAudio(uint32_t, int16_t* destination, uint32_t capacity) override
    {
        const uint32_t samples = spec.audioFramesPerFrame * spec.channels;
        const uint32_t bytes = std::min(samples * 2, capacity);
        for (uint32_t i = 0; i < bytes / 2; ++i)
            destination[i] = int16_t(decoded);
        return bytes;
    }

    FakeMovieSpec spec;
    std::string openedPath;
    std::string error;
    MovieFrameBuffers registered;
    uint32_t decoded = 0;
    bool open = false;
};

// Installs a factory of fake decoders for the test's lifetime.
class FakeMovieDecoders {
public:
    FakeMovieDecoders()
    {
        SetMovieDecoderFactory([this] {
            auto decoder = std::make_unique<FakeMovieDecoder>(spec);
            made.push_back(decoder.get());
            return decoder;
        });
    }
    ~FakeMovieDecoders() { SetMovieDecoderFactory(nullptr); }

    FakeMovieSpec spec;
    std::vector<FakeMovieDecoder*> made; // valid while their movies are open
};
