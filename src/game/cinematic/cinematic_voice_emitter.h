#pragma once
// One spoken line of a cinematic: its sample, loaded in the player's language (or "US")
// when the timeline binds, and its voice on the cinematic voice client, played by the
// line's "plvo" event.

#include <cstdint>
#include <memory>
#include <string>

class AudioSampleData;
class CinResCollection;
class Entity;
class kaAudioStreamEntry;
struct AvatarConfiguration;

// The extra challenge the player is in, whose type and variant pick the speaker of some
// lines, and whose avatar configurations dress its passengers in cinematics (the scenario
// service sets it; none by default).
struct CinematicVoiceChallenge {
    bool active = false;
    bool hasType = false;
    uint32_t tag = 0; // "CVOY", "HIHI", "SHOG", "TRAN"
    int32_t variant = 0;
    const AvatarConfiguration* configuration = nullptr;
    const AvatarConfiguration* secondConfiguration = nullptr;
};
extern CinematicVoiceChallenge gCinematicVoiceChallenge;

// The line name a challenge asks for: a prefix replaces everything up to the last
// underscore, and without a prefix only the part after it stays.
std::string RewriteCinematicVoiceName(const std::string& name, const CinematicVoiceChallenge& challenge);
// The line name with the player avatar's gender: for a name whose part after its second
// underscore starts with "Avatar", the letter after the first underscore becomes 'F' or 'M';
// an "_Avatar_Arrest" line also draws its take (the third character after the last
// underscore) from 1 to 8. Other names come back unchanged.
std::string GenderCinematicVoiceName(const std::string& name, bool female, uint32_t& randomState);

class CinematicVoiceEmitter {
public:
    static constexpr int32_t kEmpty = 0;
    static constexpr int32_t kLoading = 1;
    static constexpr int32_t kPrepared = 2;

    CinematicVoiceEmitter();
    ~CinematicVoiceEmitter();
    CinematicVoiceEmitter(const CinematicVoiceEmitter&) = delete;
    CinematicVoiceEmitter& operator=(const CinematicVoiceEmitter&) = delete;

    // Loads the line; a collection with a live "Avatar" actor gives lines of the player's
    // avatar its gender.
    void Prepare(const char* lineName, float lineVolume, const CinResCollection* collection = nullptr);
    bool LoadSample(const std::string& path);
    // Plays at the listener.
    void Play();
    // Plays as spoken by the entity, which then places the voice with SetPosition.
    void PlayFrom(Entity* speaker);
    void SetPosition(const float* worldPosition);
    void Stop();
    void Release();

    int32_t GetState() const { return state; }
    const char* GetName() const { return name; }
    float GetVolume() const { return volume; }
    bool HasVoice() const { return voice != nullptr; }
    bool HasSample() const { return sample != nullptr; }
    Entity* GetOwner() const { return owner; }
    const float* GetPosition() const { return position; }
    bool IsListenerRelative() const { return listenerRelative; }

private:
    int32_t state = kEmpty;
    std::unique_ptr<kaAudioStreamEntry> voice;
    std::unique_ptr<AudioSampleData> sample;
    float volume = 1.0f;
    Entity* owner = nullptr;
    // Where the voice sounds: relative to the listener (at it) or at a world position.
    float position[3] = {};
    bool listenerRelative = true;
    char name[32] = {};
};
