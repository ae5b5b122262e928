/*
 * Carries a movie's sound from the decoder to the audio thread. Open sizes a ring of one second
 * and attaches a voice whose reader points back at the stream; Push then copies the decoded
 * samples of a frame in, and ReadPlanar takes them out as separate channels. The two positions
 * count frames and are reduced modulo the ring size only when indexing, so their difference is the
 * fill level. The voice starts after Play was requested and enough is buffered, and it has to be
 * gone before the ring is freed.
 */
#include "movie/bink_audio_stream.h"

#include "core/logger.h"
#include "movie/ka_movie.h"
#include "movie/movie_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

bool BinkAudioStream::Open(MovieDecoder& decoder, const char* movieName)
{
    // An open stream keeps its voice and ring; the new decoder is not looked at.
    if (voice)
        return true;
    if (decoder.GetAudioTrackCount() == 0)
        return false;
    const MovieAudioTrackInfo info = decoder.GetAudioTrackInfo(track);
    if (info.channels == 0 || info.sampleRate == 0 || info.chunkBytes == 0) {
        LOG_WARN("Movie '%s' has an unusable audio track (%u channels, %u Hz, %u byte buffer)\n", movieName,
                 info.channels, info.sampleRate, info.chunkBytes);
        return false;
    }
    if (info.channels > uint32_t(kMaxChannels) || info.sampleRate > uint32_t(INT32_MAX)) {
        LOG_WARN("Failed to size the audio ring for movie '%s'\n", movieName);
        return false;
    }
    channels = int32_t(info.channels);
    sampleRate = int32_t(info.sampleRate);
    ringFrames = sampleRate;
    // Stereo at 44100 Hz gives 44100 frames, or 88200 samples.
    ring.assign(size_t(channels) * size_t(ringFrames), 0);
    writePosition.store(0);
    readPosition.store(0);
    endOfStream.store(false);
    overflowReported = false;
    droppedFrames = 0;
    playRequested = voiceStarted = false;
    // The track reports its buffer in bytes, the chunk holds 16-bit samples, hence the half.
    chunk.assign(info.chunkBytes / 2, 0);

    voice = std::make_unique<kaAudioStreamEntry>();
    char description[32];
    std::snprintf(description, sizeof description, "Movie %s", movieName);
    voice->SetDescription(description);
    // The reader sizes its planes from the channel count when it is built, so the format fields
    // above have to be set by now.
    if (voice->SetReader(std::make_unique<BinkAudioStreamReader>(this))) {
        voice->SetLoopCount(0);
        voice->volume = 1.0f;
        voice->pitch = 1.0f;
        if (gKaMovie.AttachVoice(voice.get())) {
            LOG_INFO("Movie '%s' audio track: %d channel(s) at %d Hz\n", movieName, channels, sampleRate);
            return true;
        }
    }
    // The voice goes before the ring, because its reader points into this stream.
    voice.reset();
    Reset();
    return false;
}

void BinkAudioStream::Reset()
{
    ring.clear();
    ring.shrink_to_fit();
    chunk.clear();
    chunk.shrink_to_fit();
    channels = sampleRate = ringFrames = 0;
    writePosition.store(0);
    readPosition.store(0);
    endOfStream.store(false);
    droppedFrames = 0;
    overflowReported = playRequested = voiceStarted = false;
}

void BinkAudioStream::Close()
{
    if (voice) {
        // Stopping and detaching come first: the audio thread may be reading the ring until the
        // voice has left the graph.
        voice->Stop(0.0f);
        gKaMovie.DetachVoice(voice.get());
        voice.reset();
    }
    Reset();
}

void BinkAudioStream::Push(MovieDecoder& decoder)
{
    if (!voice || chunk.empty() || !decoder.IsOpen())
        return;
    const uint32_t bytes = decoder.ReadAudio(track, chunk.data(), uint32_t(chunk.size() * 2));
    // A frame is one sample of every channel: 6400 bytes of stereo are 1600 frames.
    const uint32_t frames = std::min<uint32_t>(bytes, uint32_t(chunk.size() * 2)) / (uint32_t(channels) * 2);
    const uint32_t write = writePosition.load(std::memory_order_relaxed);
    const uint32_t read = readPosition.load(std::memory_order_acquire);
    // Unsigned subtraction gives the fill level: with a ring of 48000 frames, write 50000 and read
    // 10000 leave 40000 buffered and 8000 free.
    const uint32_t free = uint32_t(ringFrames) - (write - read);
    uint32_t count = frames;
    if (frames > free) {
        // What does not fit is cut from the end of the new chunk, since the read position belongs
        // to the audio thread. The warning comes once per opened movie, but the count goes on.
        droppedFrames += frames - free;
        if (!overflowReported) {
            LOG_WARN("Movie audio ring overflowed (%u frames dropped); playback will lag the video\n", droppedFrames);
            overflowReported = true;
        }
        count = free;
    }
    const uint32_t at = write % uint32_t(ringFrames);
    // The copy is split where the ring ends: in a ring of 48000, 1600 frames written at 47000 put
    // 1000 at the end and 600 at the start.
    const uint32_t first = std::min(count, uint32_t(ringFrames) - at);
    const size_t c = size_t(channels);
    std::memcpy(ring.data() + at * c, chunk.data(), first * c * sizeof(int16_t));
    std::memcpy(ring.data(), chunk.data() + first * c, (count - first) * c * sizeof(int16_t));
    // Published after the copy, so that the reader's acquire load sees finished samples.
    writePosition.store(write + count, std::memory_order_release);
}

void BinkAudioStream::StartVoiceWhenReady()
{
    if (!voice || voiceStarted || !playRequested)
        return;
    // The end counts as ready too, or a movie with less than 2048 frames of sound would stay
    // silent.
    if (GetBufferedFrames() >= kStartFrames || HasEnded()) {
        voice->Play(0.0f);
        voiceStarted = true;
    }
}

int32_t BinkAudioStream::ReadPlanar(int16_t* planes, int32_t stride, int32_t maxFrames)
{
    const uint32_t read = readPosition.load(std::memory_order_relaxed);
    const int32_t available = int32_t(writePosition.load(std::memory_order_acquire) - read);
    if (available <= 0 || ring.empty())
        return 0;
    const int32_t n = std::min(available, maxFrames);
    for (int32_t f = 0; f < n; ++f) {
        // Channel c begins at c * stride in the planes, however few frames are read.
        const int16_t* frame = ring.data() + size_t((read + uint32_t(f)) % uint32_t(ringFrames)) * size_t(channels);
        for (int32_t c = 0; c < channels; ++c)
            planes[size_t(c) * size_t(stride) + size_t(f)] = frame[c];
    }
    // Released after the copy, because this hands the space back to Push.
    readPosition.store(read + uint32_t(n), std::memory_order_release);
    return n;
}

BinkAudioStreamReader::BinkAudioStreamReader(BinkAudioStream* owner) : stream(owner)
{
    // At least one channel, so that the planes have storage even without an owner.
    const int32_t c = owner ? std::max(owner->GetChannels(), 1) : 1;
    planes.assign(size_t(c) * kStride, 0);
}

bool BinkAudioStreamReader::GetInfo(AudioStreamInfo& info)
{
    if (!stream || stream->GetChannels() <= 0 || stream->GetSampleRate() <= 0)
        return false;
    info = AudioStreamInfo{};
    info.channels = stream->GetChannels();
    info.channelStride = kStride;
    info.rate = stream->GetSampleRate();
    return true; // an endless stream: no total, loops or markers
}

const int16_t* BinkAudioStreamReader::Read(int32_t& frames)
{
    // Three outcomes: buffered frames, 256 frames of silence while the movie still runs, or null
    // with 0 frames once the stream has ended.
    frames = stream ? stream->ReadPlanar(planes.data(), kStride, kStride) : 0;
    if (frames > 0)
        return planes.data();
    if (stream && !stream->HasEnded()) {
        // Starved before the end: a little silence keeps the voice alive.
        for (int32_t c = 0; c < stream->GetChannels(); ++c)
            std::fill_n(planes.data() + size_t(c) * kStride, kSilenceFrames, int16_t(0));
        frames = kSilenceFrames;
        return planes.data();
    }
    frames = 0;
    return nullptr;
}
