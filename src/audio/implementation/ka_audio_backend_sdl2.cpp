// The SDL2 output backend and WAV decoder: the only unit of the sound engine that calls
// SDL. The device is opened without a callback; the engine's own thread queues the mixed
// blocks, and SDL converts them to the device's format.
#include "audio/implementation/ka_audio_backend.h"

#include "audio/implementation/ka_audio_object.h"
#include "core/logger.h"

#include <SDL.h>

#include <cstring>

namespace {

// Feeds an SDL device in queue mode. A device of 0 means closed, which turns Submit into a no-op
// and QueuedFrames into 0. The channel count given to Open is kept because SDL counts its queue in
// bytes and the engine counts in frames.
class kaAudioBackendSDL2 final : public kaAudioBackend {
public:
    ~kaAudioBackendSDL2() override
    {
        // The device has to be closed while the audio subsystem is still up; the quit then
        // balances the SDL_InitSubSystem made in CreateAudioBackendSDL2.
        Close();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    bool Open(int32_t channels) override;
    void Close() override;
    void Submit(const float* samples, int32_t frames) override;
    int32_t QueuedFrames() override;
    bool QueryDeviceChannels(int32_t& channels, std::string& error) override;

private:
    int32_t channelCount = 0;
    SDL_AudioDeviceID device = 0;
};

bool kaAudioBackendSDL2::QueryDeviceChannels(int32_t& channels, std::string& error)
{
    char* name = nullptr;
    SDL_AudioSpec spec;
    std::memset(&spec, 0, sizeof spec);
    if (SDL_GetDefaultAudioInfo(&name, &spec, 0) != 0) {
        error = SDL_GetError();
        return false;
    }
    // SDL allocates the name for the caller, who has to free it even when, as here, it is not
    // used.
    SDL_free(name);
    channels = spec.channels;
    return true;
}

bool kaAudioBackendSDL2::Open(int32_t channels)
{
    // A second Open without a Close would overwrite the id and leave the first device open.
    ASSERT(device == 0);
    SDL_AudioSpec want;
    std::memset(&want, 0, sizeof want);
    want.freq = kAudioSampleRate;
    want.format = AUDIO_F32LSB;
    want.channels = uint8_t(channels);
    want.samples = uint16_t(kAudioBlockFrames);
    // Without a callback SDL plays from its own queue, which SDL_QueueAudio requires.
    want.callback = nullptr;
    SDL_AudioSpec have;
    // The final 0 allows no changes to the wanted format, so SDL converts internally and the float
    // layout and channel count used for the byte sums stay true whatever the hardware takes.
    const SDL_AudioDeviceID opened = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (opened == 0) {
        LOG_ERROR("Failed to open audio output device: '%s'!\n", SDL_GetError());
        return false;
    }
    device = opened;
    channelCount = channels;
    // SDL opens a device paused; nothing queued would play without this.
    SDL_PauseAudioDevice(device, 0);
    if (SDL_GetAudioDeviceStatus(device) != SDL_AUDIO_PLAYING) {
        LOG_ERROR("Failed to start audio output device: '%s'!\n", SDL_GetError());
        Close();
        return false;
    }
    LOG_INFO("Audio output opened (%i channels, %iHz, %i frames per block)\n", channels, kAudioSampleRate,
             kAudioBlockFrames);
    return true;
}

void kaAudioBackendSDL2::Close()
{
    if (device != 0)
        SDL_CloseAudioDevice(device);
    // Cleared so that a repeated Close, such as the destructor's after an explicit one, does
    // nothing.
    device = 0;
    channelCount = 0;
}

void kaAudioBackendSDL2::Submit(const float* samples, int32_t frames)
{
    if (device == 0 || !samples || frames <= 0)
        return;
    // 1024 stereo frames make 8192 bytes. SDL copies them into its queue, so the caller may reuse
    // the buffer at once.
    const uint32_t bytes = uint32_t(frames) * uint32_t(channelCount) * sizeof(float);
    if (SDL_QueueAudio(device, samples, bytes) != 0)
        LOG_ERROR("Failed to submit audio samples: '%s'!\n", SDL_GetError());
}

int32_t kaAudioBackendSDL2::QueuedFrames()
{
    if (device == 0 || channelCount <= 0)
        return 0;
    const uint32_t bytes = SDL_GetQueuedAudioSize(device);
    if (bytes == 0)
        return 0;
    // The inverse of the sum in Submit: 32768 bytes of stereo are 4096 frames.
    return int32_t(bytes / (uint32_t(channelCount) * sizeof(float)));
}

} // namespace

std::unique_ptr<kaAudioBackend> CreateAudioBackendSDL2()
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        LOG_ERROR("Failed to initialize SDL audio: '%s'!\n", SDL_GetError());
        return nullptr;
    }
    return std::make_unique<kaAudioBackendSDL2>();
}

// Decodes with SDL, then converts a working copy to signed 16-bit, keeping the source's channels
// and rate. On failure the channels and rate are left as they were and the samples are empty.
bool DecodeWavImage(const void* image, size_t size, const char* name, std::vector<int16_t>& interleaved,
                    int32_t& channels, int32_t& rate)
{
    interleaved.clear();
    // SDL takes the size as an int, so a larger image would not survive the cast below.
    if (!image || size == 0 || size > size_t(INT32_MAX))
        return false;
    SDL_RWops* io = SDL_RWFromConstMem(image, int(size));
    if (!io) {
        LOG_ERROR("Failed to wrap sample memory: '%s'!\n", SDL_GetError());
        return false;
    }
    SDL_AudioSpec spec;
    std::memset(&spec, 0, sizeof spec);
    Uint8* decoded = nullptr;
    Uint32 decodedBytes = 0;
    // SDL closes the wrapper whatever happens.
    if (!SDL_LoadWAV_RW(io, 1, &spec, &decoded, &decodedBytes)) {
        LOG_ERROR("Failed to decode in-memory sample: '%s'!\n", SDL_GetError());
        return false;
    }
    SDL_AudioCVT cvt;
    // Channels and rate are the same on both sides, so just the sample format can change. The
    // result is negative for an unsupported format, 0 when no conversion is needed and 1 when one
    // is.
    const int built = SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, AUDIO_S16LSB, spec.channels,
                                        spec.freq);
    bool ok = built >= 0 && spec.channels > 0;
    if (ok) {
        // SDL converts in place and may need more room than the input during its steps, hence the
        // multiplier; 1000 bytes of 8-bit sound, for one, end up as 2000.
        std::vector<uint8_t> work(size_t(decodedBytes) * size_t(cvt.len_mult > 0 ? cvt.len_mult : 1));
        // A data chunk may hold no frames at all: there is nothing to copy then.
        if (decodedBytes > 0)
            std::memcpy(work.data(), decoded, decodedBytes);
        cvt.buf = work.data();
        cvt.len = int(decodedBytes);
        ok = built == 0 || SDL_ConvertAudio(&cvt) == 0;
        if (ok) {
            // The converted length is set by SDL_ConvertAudio, which is not called when built is
            // 0, so the decoded length counts then.
            const size_t bytes = built == 0 ? decodedBytes : size_t(cvt.len_cvt);
            // The division drops an incomplete last frame: 4002 bytes of stereo, at 4 bytes a
            // frame, give 1000 frames.
            const size_t frames = bytes / (size_t(spec.channels) * 2);
            interleaved.resize(frames * spec.channels);
            if (!interleaved.empty())
                std::memcpy(interleaved.data(), work.data(), interleaved.size() * 2);
            channels = spec.channels;
            rate = spec.freq;
        }
    }
    // Reached whether or not the conversion worked; the samples were copied out, so nothing refers
    // to SDL's buffer any more.
    SDL_FreeWAV(decoded);
    if (!ok)
        LOG_ERROR("Failed to convert '%s': '%s'!\n", name, SDL_GetError());
    return ok;
}
