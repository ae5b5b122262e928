#pragma once
// The audio definitions of the audio command file and the records the audio service keeps
// them in: mixers, client configurations, mix presets and client handles. The commands
// parse a line into a MixerConfig or ClientConfig and hand it to the audio service, which
// checks it against its pools and stores an AudioMixerConfig or AudioClientConfig.
//
// The pools are reserved when the service installs and never grow past their caps, so
// clients and mixers keep plain pointers to these records. Fields that the audio thread
// reads while the main thread writes them are relaxed atomics.

#include "audio/implementation/relaxed_atomic.h"

#include <cstdint>
#include <string>

// One "ADDMIXER" line.
struct MixerConfig {
    std::string name;
    std::string parentName;
    float volume = 0.0f;
    bool on = false;
    bool mute = false;
};

// One "ADDCLIENT" line.
struct ClientConfig {
    std::string name;
    std::string mixerName;
    std::string outputName;
    float volume = 0.0f;
    float pitchFactor = 1.0f;
    int32_t duckingPriority = 0;
    float duckingLevel = 0.0f;
    bool radioMute = false;
};

constexpr size_t kAudioNameSize = 32;

// Copies at most 31 characters and terminates.
void CopyAudioName(char (&destination)[kAudioNameSize], const std::string& text);

struct AudioMixerConfig {
    char name[kAudioNameSize] = {};
    AudioMixerConfig* parent = nullptr; // null: the top level
    RelaxedAtomic<float> volume{1.0f};
    RelaxedAtomic<bool> on{false};
    RelaxedAtomic<bool> mute{false};
};

struct AudioClientConfig {
    char name[kAudioNameSize] = {};
    char mixerName[kAudioNameSize] = {};
    char output[kAudioNameSize] = {};
    RelaxedAtomic<float> volume{1.0f};
    RelaxedAtomic<float> pitch{1.0f};
    int32_t priority = 0; // lower is more important
    float duckFactor = 1.0f;
    bool radioMuted = false;
    RelaxedAtomic<bool> paused{true}; // not part of the current mix state
    RelaxedAtomic<bool> muted{false}; // set by the radio rule
};

struct AudioMixPreset {
    char name[kAudioNameSize] = {};
    uint32_t mask = 0; // bit i: client config i
};

class AudioClient;

struct AudioClientHandle {
    AudioClient* client = nullptr;
    int32_t count = 0;
};
