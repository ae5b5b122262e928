#pragma once
// GPSVoice: the navigation prompts of the GPS in the player's language. The bank
// "Sound/Voices/<language>/GPS.bnk" is read into the front-end sounds' work area, its
// seventeen prompt samples are bound by name, and one prompt at a time plays on the voice
// "GPSVoice" of the audio client "ClientGPS".

#include "filesystem/bank.h"

#include <cstdint>
#include <memory>

class AudioClient;
class AudioMonoPipeline;
class AudioSampleData;
class kaAudioStreamEntry;

class GPSVoice : public Bank {
public:
    static constexpr int32_t kPromptCount = 17;
    enum State : int32_t { kNotLoaded = 0, kRequested = 1, kReady = 2 };

    GPSVoice();
    ~GPSVoice() override;

    // The shared buffer the bank is read into (not owned) and where it is read from.
    void SetWorkArea(void* buffer) { workArea = buffer; }
    void SetFileSource(BankFileSource* source) { files = source; }
    // Asks for the bank of the player's language (asynchronous); always true.
    bool Load();
    void Reload();
    void Unload();
    // Binds the prompts once the bank parsed.
    void loadContent() override;
    // Plays prompt index (0..16); -1 and a prompt asked while one plays are refused.
    bool Play(int32_t index);

    int32_t GetState() const { return state; }
    const AudioSampleData* GetPrompt(int32_t index) const;
    kaAudioStreamEntry* GetVoice() const { return voice.get(); }
    // "V_F_GPS_Voice_001.wav" .. "V_F_GPS_Voice_017.wav".
    static const char* PromptName(int32_t index);

private:
    void DestroyVoice();

    void* workArea = nullptr;
    BankFileSource* files = nullptr;
    int32_t state = kNotLoaded;
    std::unique_ptr<AudioSampleData> prompts[kPromptCount];
    AudioClient* client = nullptr;
    bool clientAcquired = false;
    std::unique_ptr<AudioMonoPipeline> pipeline;
    std::unique_ptr<kaAudioStreamEntry> voice;
};
