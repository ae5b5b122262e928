#pragma once
// Where the vehicle sound engines get their voices: sound instances of the vehicle audio
// client playing decoded bank waves. A wave image is decoded once, on its first voice, and
// kept by its address until the bank that holds it is unloaded; an image that does not
// decode is remembered as such, so its voices fail quietly.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

class AudioClient;
class AudioDispatcherPlaybackSoundInstance;
class AudioSampleData;

class IVSTSoundInstanceSource {
public:
    virtual ~IVSTSoundInstanceSource() = default;
    // A voice playing the wave (`size` bytes of bank entry), looped forever or once, with the
    // wave's duration in seconds; null when it cannot be made.
    virtual AudioDispatcherPlaybackSoundInstance* CreateVoice(const uint8_t* wave, uint32_t size, const char* name,
                                                              bool looped, float* duration) = 0;
    virtual void ReleaseVoice(AudioDispatcherPlaybackSoundInstance* voice) = 0;
};

class VehicleVoiceSource final : public IVSTSoundInstanceSource {
public:
    // RIFF sizes outside these bounds are not decoded.
    static constexpr uint32_t kMinRiffSize = 37;
    static constexpr uint32_t kMaxRiffSize = 0x3FFFFF8;

    explicit VehicleVoiceSource(AudioClient* client);
    ~VehicleVoiceSource() override;

    AudioDispatcherPlaybackSoundInstance* CreateVoice(const uint8_t* wave, uint32_t size, const char* name,
                                                      bool looped, float* duration) override;
    void ReleaseVoice(AudioDispatcherPlaybackSoundInstance* voice) override;

    // The decoded sample of a wave image, or null when it does not decode (remembered).
    const AudioSampleData* FindSample(const uint8_t* wave, uint32_t size);
    // Removes the cached samples of the images that start inside [start, start + length);
    // the number removed.
    int32_t PurgeSamples(const uint8_t* start, size_t length);
    size_t GetCacheSize() const { return cache.size(); }

private:
    AudioClient* client;
    std::unordered_map<uint64_t, std::unique_ptr<AudioSampleData>> cache;
};
