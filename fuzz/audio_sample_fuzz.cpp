// Decodes an arbitrary byte block as an in-memory WAV sample (SDL's decoder, then the cue
// and label walk) and plays the result once through a voice.
#include "audio/implementation/audio_memory.h"
#include "audio/implementation/audio_sample_data.h"
#include "audio/implementation/ka_audio_stream.h"
#include "core/logger.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    GetLogSettings().silent = true;
    AudioSampleData sample;
    // The cue walk alone, on the raw bytes, with some frames to clamp against.
    sample.frames = 4096;
    sample.ReadLoopPoints(data, size);
    if (!sample.LoadFromMemory(data, size))
        return 0;
    if (sample.frames > 1 << 16)
        return 0;
    kaAudioObject parent(2, 2);
    kaAudioStreamEntry voice;
    kaAudioObject::AddInput(&parent, &voice);
    voice.SetSample(&sample);
    voice.SetLoopCount(1);
    voice.Play(0.0f);
    std::vector<float> out(2 * 1024);
    for (int block = 0; block < 8; ++block) {
        AudioRequest r;
        r.frames = 1024;
        r.buffer = out.data();
        parent.Pull(r);
    }
    kaAudioObject::RemoveAllInputs(&parent);
    return 0;
}
