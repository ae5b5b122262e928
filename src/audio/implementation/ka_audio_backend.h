#pragma once
// The output seam of the sound engine: every call into the platform's audio device goes
// through one backend object, so that the mixing can be driven and read back without one.
// The engine keeps its own thread and mixing; the backend only queues what it is given.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class kaAudioBackend {
public:
    virtual ~kaAudioBackend() = default;
    // Opens the output: that many interleaved float channels at 48000 Hz.
    virtual bool Open(int32_t channels) = 0;
    virtual void Close() = 0;
    // Queues that many interleaved float frames.
    virtual void Submit(const float* samples, int32_t frames) = 0;
    // Frames queued and not yet played.
    virtual int32_t QueuedFrames() = 0;
    // The channel count the default playback device reports; false with the reason when
    // the device cannot be asked.
    virtual bool QueryDeviceChannels(int32_t& channels, std::string& error) = 0;
};

// The SDL backend; null when the platform's audio cannot be brought up.
std::unique_ptr<kaAudioBackend> CreateAudioBackendSDL2();

// Decodes a WAV image with the platform's decoder into interleaved signed 16-bit samples.
// `name` names the sample in the conversion failure message. False (with the message
// logged) when the image cannot be wrapped, decoded or converted.
bool DecodeWavImage(const void* image, size_t size, const char* name, std::vector<int16_t>& interleaved,
                    int32_t& channels, int32_t& rate);
