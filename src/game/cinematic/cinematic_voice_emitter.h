#pragma once
// One spoken line of a cinematic: its sample, loaded in the player's language (or "US")
// when the timeline binds, and its voice on the cinematic voice client, played by the
// line's "plvo" event.

#include <cstdint>
#include <memory>
#include <string>

class AudioSampleData;
class kaAudioStreamEntry;

// The extra challenge the player is in, whose type and variant pick the speaker of some
// lines (the scenario service sets it; none by default).
struct CinematicVoiceChallenge {
    bool active = false;
    bool hasType = false;
    uint32_t tag = 0; // "CVOY", "HIHI", "SHOG", "TRAN"
    int32_t variant = 0;
};
extern CinematicVoiceChallenge gCinematicVoiceChallenge;

// The line name a challenge asks for: a prefix replaces everything up to the last
// underscore, and without a prefix only the part after it stays.
std::string RewriteCinematicVoiceName(const std::string& name, const CinematicVoiceChallenge& challenge);

class CinematicVoiceEmitter {
public:
    static constexpr int32_t kEmpty = 0;
    static constexpr int32_t kLoading = 1;
    static constexpr int32_t kPrepared = 2;

    CinematicVoiceEmitter();
    ~CinematicVoiceEmitter();
    CinematicVoiceEmitter(const CinematicVoiceEmitter&) = delete;
    CinematicVoiceEmitter& operator=(const CinematicVoiceEmitter&) = delete;

    void Prepare(const char* lineName, float lineVolume);
    bool LoadSample(const std::string& path);
    void Play();
    void Stop();
    void Release();

    int32_t GetState() const { return state; }
    const char* GetName() const { return name; }
    float GetVolume() const { return volume; }
    bool HasVoice() const { return voice != nullptr; }
    bool HasSample() const { return sample != nullptr; }

private:
    int32_t state = kEmpty;
    std::unique_ptr<kaAudioStreamEntry> voice;
    std::unique_ptr<AudioSampleData> sample;
    float volume = 1.0f;
    char name[32] = {};
};
