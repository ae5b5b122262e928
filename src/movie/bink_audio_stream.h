#pragma once
// A movie's sound: the audio of each decoded frame goes into a one-second ring of
// interleaved 16-bit samples, which one voice of the audio graph drains on the audio thread
// through BinkAudioStreamReader. The main thread only advances the write position, the
// audio thread only the read position.

#include "audio/implementation/ka_audio_stream.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class MovieDecoder;

class BinkAudioStream {
public:
    static constexpr int32_t kMaxChannels = 8;
    // Frames buffered before the voice starts (unless the stream ends first).
    static constexpr uint32_t kStartFrames = 2048;

    BinkAudioStream() = default;
    ~BinkAudioStream() { Close(); }
    BinkAudioStream(const BinkAudioStream&) = delete;
    BinkAudioStream& operator=(const BinkAudioStream&) = delete;

    // Sizes the ring for track 0 and attaches a voice; false (the movie stays silent) without
    // a usable track or audio output.
    bool Open(MovieDecoder& decoder, const char* movieName);
    void Close();
    // The audio of the frame just decoded.
    void Push(MovieDecoder& decoder);
    void MarkEndOfStream() { endOfStream.store(true, std::memory_order_release); }
    void RequestPlay() { playRequested = true; }
    // Starts the voice once enough is buffered or the stream has ended.
    void StartVoiceWhenReady();

    // The audio thread's read: up to maxFrames frames, de-interleaved into planes of `stride`
    // samples. Answers the frames read, 0 when nothing is buffered.
    int32_t ReadPlanar(int16_t* planes, int32_t stride, int32_t maxFrames);
    bool HasEnded() const { return endOfStream.load(std::memory_order_acquire); }

    int32_t GetChannels() const { return channels; }
    int32_t GetSampleRate() const { return sampleRate; }
    int32_t GetRingFrames() const { return ringFrames; }
    uint32_t GetBufferedFrames() const
    {
        return writePosition.load(std::memory_order_acquire) - readPosition.load(std::memory_order_acquire);
    }
    uint32_t GetDroppedFrames() const { return droppedFrames; }
    kaAudioStreamEntry* GetVoice() const { return voice.get(); }
    bool IsVoiceStarted() const { return voiceStarted; }

private:
    void Reset();

    std::vector<int16_t> ring;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t ringFrames = 0;
    std::atomic<uint32_t> writePosition{0};
    std::atomic<uint32_t> readPosition{0};
    std::atomic<bool> endOfStream{false};
    uint32_t droppedFrames = 0;
    bool overflowReported = false;
    std::vector<int16_t> chunk;
    uint32_t track = 0;
    std::unique_ptr<kaAudioStreamEntry> voice;
    bool playRequested = false;
    bool voiceStarted = false;
};

class BinkAudioStreamReader final : public kaAudioStreamReader {
public:
    static constexpr int32_t kStride = 2048;
    static constexpr int32_t kSilenceFrames = 256;

    explicit BinkAudioStreamReader(BinkAudioStream* stream);
    bool GetInfo(AudioStreamInfo& info) override;
    const int16_t* Read(int32_t& frames) override;
    int32_t Seek(int32_t frame) override { return frame; }
    int32_t GetMarker(int32_t) override { return 0; }

private:
    BinkAudioStream* stream;
    std::vector<int16_t> planes;
};
