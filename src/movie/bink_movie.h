#pragma once
// One open movie: its play state, its frame clock and its sound. Update decodes, in step
// with the frame timer's running time, every frame up to the one due now (none is skipped,
// so a slow frame is caught up), into the frame buffers the caller registered.

#include "movie/bink_audio_stream.h"
#include "movie/movie_decoder.h"

#include <cstdint>
#include <memory>
#include <string>

class BinkMovie {
public:
    enum State : int32_t { kClosed = 0, kStopped = 1, kPlaying = 2, kReleased = 3 };

    explicit BinkMovie(const char* path);
    ~BinkMovie();
    BinkMovie(const BinkMovie&) = delete;
    BinkMovie& operator=(const BinkMovie&) = delete;

    bool Open(const char* path);
    void Close();
    void Play();
    void Stop() { requestedState = kStopped; }
    void Release() { requestedState = kReleased; }
    void Update();

    bool IsPlaying() const { return state == kPlaying; }
    bool IsFinished() const { return state == kStopped && lastDecodedFrame == frameCount - 1; }
    int32_t GetState() const { return state; }
    uint32_t GetWidth() const { return info.width; }
    uint32_t GetHeight() const { return info.height; }
    uint32_t GetCurrentSet() const { return currentSet; }
    int32_t GetFrameCount() const { return frameCount; }
    int32_t GetLastDecodedFrame() const { return lastDecodedFrame; }
    float GetFrameRate() const { return frameRate; }
    const std::string& GetName() const { return name; }
    void GetFrameBuffers(MovieFrameBuffers& out) const { out = registered; }
    void SetFrameBuffers(const MovieFrameBuffers& buffers);
    BinkAudioStream& GetAudio() { return audio; }

    // The time the frame clock reads (seconds); by default the frame timer's running time.
    using Clock = float (*)();
    static void SetClock(Clock clock);

private:
    std::string name;
    int32_t state = kClosed;
    int32_t requestedState = kClosed;
    std::unique_ptr<MovieDecoder> decoder;
    MovieFrameBuffers info;
    MovieFrameBuffers registered;
    int32_t frameCount = 0;
    int32_t lastDecodedFrame = -1;
    uint32_t currentSet = 0;
    float startTime = 0.0f;
    float frameRate = 0.0f;
    BinkAudioStream audio;
};
