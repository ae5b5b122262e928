#pragma once
// A sound client at full volume on an output of the audio graph, audible from the start (the
// first client's bit of the mute mask set), as a mode's mix would make it.

#include "audio/gs_audio.h"

namespace testsupport {

inline void AddAudibleClient(GSAudio& audio, const char* name, const char* output)
{
    ClientConfig config;
    config.name = name;
    config.outputName = output;
    config.volume = 1.0f;
    audio.AddClientConfig(config);
    audio.SetClientMuteMask(1);
}

} // namespace testsupport
