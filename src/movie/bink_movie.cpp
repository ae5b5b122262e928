/*
 * Plays one movie by decoding the frames that a clock says are due and passing their sound to the
 * audio stream. Play, Stop and Release just record a wish, which the next Update turns into the
 * state. Update has to be called regularly, as decoding, the end of the movie and the start of the
 * voice all happen there. Frames alternate between two buffer sets, and the current set names the
 * one shown.
 */
#include "movie/bink_movie.h"

#include "core/logger.h"
#include "gs_timer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

float MovieTimerClock()
{
    return gpTimer ? gpTimer->GetSystemTime() : 0.0f;
}

BinkMovie::Clock gMovieClock = &MovieTimerClock;

} // namespace

void BinkMovie::SetClock(Clock clock)
{
    gMovieClock = clock ? clock : &MovieTimerClock;
}

BinkMovie::BinkMovie(const char* path)
{
    Open(path);
}

BinkMovie::~BinkMovie()
{
    Close();
}

bool BinkMovie::Open(const char* path)
{
    if (!path || state != kClosed)
        return false;
    const char* slash = std::strrchr(path, '/');
    // "movies/intro.bik" gives "intro.bik".
    name = slash ? slash + 1 : path;
    decoder = CreateMovieDecoder();
    if (!decoder || !decoder->Open(path)) {
        LOG_ERROR("Failed to open .bik: '%s'\n", decoder ? decoder->GetLastError().c_str() : "no decoder");
        decoder.reset();
        return false;
    }
    state = requestedState = kStopped;
    info = decoder->GetFrameBufferInfo();
    frameCount = int32_t(std::min<uint32_t>(decoder->GetFrameCount(), INT32_MAX));
    frameRate = decoder->GetFrameRate();
    // Keeps the sizes but no buffers until the caller registers its own.
    registered = info;
    for (MoviePlane& plane : registered.planes)
        plane.buffers[0] = plane.buffers[1] = nullptr;
    lastDecodedFrame = -1;
    currentSet = 0;
    audio.Open(*decoder, name.c_str());
    return true;
}

void BinkMovie::Close()
{
    // The voice is detached before the decoder goes.
    audio.Close();
    if (decoder && decoder->IsOpen()) {
        const std::string error = decoder->GetLastError();
        decoder->Close();
        if (!error.empty())
            LOG_ERROR("%s\n", error.c_str());
    }
    decoder.reset();
    state = requestedState = kClosed;
}

void BinkMovie::Play()
{
    requestedState = kPlaying;
    audio.RequestPlay();
}

void BinkMovie::SetFrameBuffers(const MovieFrameBuffers& buffers)
{
    registered = buffers;
    if (decoder)
        decoder->RegisterFrameBuffers(buffers);
}

void BinkMovie::Update()
{
    const int32_t requested = requestedState;
    bool decode = true;
    // The clock starts at the Update that sees the request, not at the call of Play.
    if (requested != state) {
        state = requested;
        if (requested == kPlaying)
            startTime = gMovieClock();
        else
            decode = false;
    }
    if (decode && state == kPlaying && decoder && frameCount > 0) {
        const double due = std::floor(double(gMovieClock() - startTime) * double(frameRate));
        // At 30 frames a second, 0.5 seconds make frame 15 due; if 12 was the last, 13, 14 and 15
        // are decoded now. The clamp stops at the last frame.
        const int32_t target = int32_t(std::clamp(due, 0.0, double(frameCount - 1)));
        while (lastDecodedFrame < target) {
            const int32_t index = decoder->DecodeNextFrame();
            if (index < 0 || index <= lastDecodedFrame) {
                // The decoder has nothing more: the movie ends here.
                lastDecodedFrame = frameCount - 1;
                break;
            }
            lastDecodedFrame = index;
            audio.Push(*decoder);
        }
        // Even frames lie in set 0, odd ones in set 1.
        if (lastDecodedFrame >= 0)
            currentSet = uint32_t(lastDecodedFrame) % 2;
        if (lastDecodedFrame == frameCount - 1) {
            audio.MarkEndOfStream();
            // Takes effect at the next Update, so IsFinished turns true one call after the last
            // frame was decoded.
            requestedState = kStopped;
        }
    }
    // Comes after decoding, so that the sound just pushed counts towards the start.
    audio.StartVoiceWhenReady();
}
