#pragma once
// What the movie player needs of a video decoder: one object per open file that reports the
// picture sizes and timing, decodes the frames one after the other straight into buffers
// that the caller registers (two sets per plane, used alternately) and hands out the audio
// that came with each frame as interleaved signed 16-bit samples.
//
// The program decodes through FFmpeg (movie/ffmpeg_movie_decoder.cpp); tests install a fake
// through the factory.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct MoviePlane {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pitch = 0;
    uint8_t* buffers[2] = {nullptr, nullptr}; // set 0 and set 1
};

// Planes: 0 luma, 1 Cb, 2 Cr (chroma sizes), 3 alpha (filled only when the file has alpha).
// One byte per sample.
struct MovieFrameBuffers {
    static constexpr uint32_t kLuma = 0;
    static constexpr uint32_t kCb = 1;
    static constexpr uint32_t kCr = 2;
    static constexpr uint32_t kAlpha = 3;

    uint32_t frameCount = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t chromaWidth = 0;  // width / 2
    uint32_t chromaHeight = 0; // height / 2
    uint32_t nextFrame = 0;
    MoviePlane planes[4];
    uint32_t planeCount = 3; // 4 with alpha

    // The sizes of a width x height movie, pitches equal to the widths, no buffers.
    static MovieFrameBuffers ForSize(uint32_t width, uint32_t height, uint32_t frames, bool alpha);
};

struct MovieAudioTrackInfo {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t chunkBytes = 0; // bytes of one decoded audio chunk
};

class MovieDecoder {
public:
    virtual ~MovieDecoder() = default;

    virtual bool Open(const char* path) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // The text of the last failure, empty when none.
    virtual const std::string& GetLastError() const = 0;

    virtual MovieFrameBuffers GetFrameBufferInfo() const = 0;
    virtual uint32_t GetFrameCount() const = 0;
    virtual float GetFrameRate() const = 0;
    virtual void RegisterFrameBuffers(const MovieFrameBuffers& buffers) = 0;
    // The index of the frame just decoded into set (index mod 2); -1 past the end.
    virtual int32_t DecodeNextFrame() = 0;

    virtual uint32_t GetAudioTrackCount() const = 0;
    virtual MovieAudioTrackInfo GetAudioTrackInfo(uint32_t track) const = 0;
    // Bytes of interleaved s16 samples that the last decoded frame brought, at most capacity.
    virtual uint32_t ReadAudio(uint32_t track, int16_t* destination, uint32_t capacity) = 0;
};

using MovieDecoderFactory = std::function<std::unique_ptr<MovieDecoder>()>;
// Null restores the FFmpeg decoder.
void SetMovieDecoderFactory(MovieDecoderFactory factory);
std::unique_ptr<MovieDecoder> CreateMovieDecoder();
std::unique_ptr<MovieDecoder> CreateFFmpegMovieDecoder();
