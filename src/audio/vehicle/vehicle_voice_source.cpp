/*
 * Makes voices for bank waves and keeps the decoded samples they play. CreateVoice asks FindSample
 * for the sample, takes an instance from the client and binds the two. The cache owns each sample
 * and hands out bare pointers, so PurgeSamples destroys what those pointers refer to.
 */
#include "audio/vehicle/vehicle_voice_source.h"

#include "audio/audio_client.h"
#include "audio/audio_sound_instance.h"
#include "audio/implementation/audio_sample_data.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t VoiceSourceLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

VehicleVoiceSource::VehicleVoiceSource(AudioClient* client) : client(client) {}

VehicleVoiceSource::~VehicleVoiceSource() = default;

const AudioSampleData* VehicleVoiceSource::FindSample(const uint8_t* wave, uint32_t size)
{
    if (!wave)
        return nullptr;
    // The key is the address alone: a later call with another size gets the first call's result.
    const uint64_t key = uint64_t(reinterpret_cast<uintptr_t>(wave));
    auto found = cache.find(key);
    if (found != cache.end())
        return found->second.get();
    std::unique_ptr<AudioSampleData> sample;
    // The size test comes first, so the tag and length reads stay within the 12 bytes.
    if (size >= 12 && std::memcmp(wave, "RIFF", 4) == 0 && std::memcmp(wave + 8, "WAVE", 4) == 0) {
        const uint32_t riff = VoiceSourceLe32(wave + 4);
        // The RIFF length leaves out its own 8-byte header, hence the + 8 below: a length of 1000
        // in a 900-byte entry decodes 900 bytes.
        if (riff >= kMinRiffSize && riff <= kMaxRiffSize) {
            // The header's own size may claim more than the bank entry holds.
            const size_t bytes = std::min<size_t>(size_t(riff) + 8, size);
            sample = std::make_unique<AudioSampleData>();
            if (!sample->LoadFromMemory(wave, bytes))
                sample.reset();
        }
    }
    const AudioSampleData* result = sample.get();
    // The raw pointer is taken before this move empties the unique_ptr. A null sample is stored
    // too, which is how a failure is remembered.
    cache.emplace(key, std::move(sample));
    return result;
}

AudioDispatcherPlaybackSoundInstance* VehicleVoiceSource::CreateVoice(const uint8_t* wave, uint32_t size,
                                                                      const char* name, bool looped, float* duration)
{
    if (duration)
        *duration = 0.0f;
    if (!client)
        return nullptr;
    const AudioSampleData* sample = FindSample(wave, size);
    if (!sample)
        return nullptr;
    AudioDispatcherPlaybackSoundInstance* voice = client->NewSoundInstance();
    if (!voice)
        return nullptr;
    if (!voice->SetSample(sample)) {
        voice->ReleaseSample();
        return nullptr;
    }
    voice->SetLoopCount(looped ? -1 : 0);
    if (name)
        voice->SetDescription(name);
    // 22050 frames at a rate of 44100 give 0.5 seconds; a rate of zero leaves the 0 set above.
    if (duration && sample->rate > 0)
        *duration = float(sample->frames) / float(sample->rate);
    return voice;
}

void VehicleVoiceSource::ReleaseVoice(AudioDispatcherPlaybackSoundInstance* voice)
{
    if (voice)
        voice->ReleaseSample();
}

int32_t VehicleVoiceSource::PurgeSamples(const uint8_t* start, size_t length)
{
    if (!start || length == 0)
        return 0;
    const uint64_t begin = uint64_t(reinterpret_cast<uintptr_t>(start));
    const uint64_t end = begin + length;
    int32_t removed = 0;
    for (auto it = cache.begin(); it != cache.end();) {
        if (it->first >= begin && it->first < end) {
            // Erasing invalidates the iterator, so the loop continues from the one erase returns.
            it = cache.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}
