#pragma once
// FlashSounds: the sounds and the music of the user interface. Movies and screens name a
// sound by message ("ig_move", "ent_map", ...); the front-end bank "FrontEnd/sounds/fe_snd.bnk"
// holds the samples and "sounds.ini", which maps messages to samples and names the music of
// each screen. A message plays on one of ten voices, optionally tagged with a group so that a
// looping sound can be stopped later; the music of the running game mode starts through the
// music manager. The service also owns the GPS prompts (GPSVoice), which share its work area.

#include "filesystem/bank.h"
#include "flash/audio/gps_voice.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class AudioClient;
class AudioMonoPipeline;
class AudioSampleData;
class kaAudioStreamEntry;

class FlashSounds : public Bank {
public:
    static constexpr int32_t kVoiceCount = 10;
    static constexpr int32_t kMusicSlotCount = 21;
    static constexpr uint32_t kWorkAreaSize = 1179650;
    // The allocation behind the work area: aligned allocations take whole multiples of 16.
    static constexpr size_t kWorkAreaAllocation = (kWorkAreaSize + 15) / 16 * 16;

    struct MusicSlot {
        char sample[32] = {};
        char key[12] = {};
        float volume = 1.0f;
        uint8_t waitCinematic = 0;
    };
    struct MessageSound {
        std::string sample;
        float volume = 1.0f;
    };

    FlashSounds();
    ~FlashSounds() override;
    // The bank's own parse hook: "sounds.ini" is read by Load once the bank parsed.
    void loadContent() override {}

    // A new work area for SetWorkArea (16-byte aligned, freed by Unload).
    static void* NewWorkArea();
    // Takes the buffer for the front-end sounds and the GPS prompts; the sounds are ready.
    bool SetWorkArea(void* buffer);
    bool IsReady() const { return ready; }
    void* GetWorkArea() const { return workArea; }

    // Loads the front-end bank, its "sounds.ini" and the GPS prompts (nothing when loaded).
    void Load();
    // Plays the sample of a message "name" or "name:group"; with queue the message waits for
    // the next frame (one at most).
    bool PlayMessageSound(const char* text, bool loop, bool queue = false);
    void FlushPendingMessage();
    // Stops the voices of a group with the fade (seconds); a negative fade lets each voice
    // finish the pass of its sample it is in.
    bool StopGroup(const char* group, float fade);
    void StopAllGroups();
    const char* GetGroupName(int32_t voice) const;
    bool IsVoicePlaying(int32_t voice) const;
    kaAudioStreamEntry* GetVoice(int32_t voice) const;
    // The music of the running game mode (or of the scene's own music name).
    bool playFrontEndMusic(bool fromCinematic);
    void StopMusic();
    void Unload();
    // The decoded sample of a bank entry, cached (a failed load is cached as null).
    const AudioSampleData* GetSample(const char* name);

    // The commands of a "sounds.ini" text.
    void ParseSoundsIni(const char* text, size_t size);
    const std::map<std::string, MessageSound>& GetMessages() const { return messages; }
    const MusicSlot& GetMusicSlot(int32_t index) const { return music[index]; }
    int32_t GetMusicSlotCount() const { return musicCount; }
    // The music key of a game mode, null when the mode has none.
    static const char* MusicKeyForMode(int32_t modeId);
    GPSVoice& GetGPSVoice() { return gps; }

    // Where the banks are read from (null: the file service and the boot data bank).
    void SetFileSources(BankFileSource* files, BankBootSource* boot);
    BankFileSource* Files() const;

private:
    const MusicSlot* FindMusic(const char* key) const;
    bool BuildVoices();

    void* workArea = nullptr;
    AudioClient* client = nullptr;
    bool clientAcquired = false;
    bool ready = false;
    GPSVoice gps;
    std::unique_ptr<AudioMonoPipeline> pipeline;
    std::unique_ptr<kaAudioStreamEntry> voices[kVoiceCount];
    char groups[kVoiceCount][9] = {};
    std::map<std::string, std::unique_ptr<AudioSampleData>> samples;
    std::map<std::string, MessageSound> messages;
    MusicSlot music[kMusicSlotCount];
    int32_t musicCount = 0;
    char pending[32] = {};
    bool pendingLoop = false;
    BankFileSource* files = nullptr;
    BankBootSource* boot = nullptr;
};

// The service's front-end sounds (null before the flash service exists).
inline FlashSounds* gpFlashSounds = nullptr;

// What the menus' music asks of the game's HUD, which fills the table while it exists.
struct FlashSoundsHudHooks {
    // The type of the challenge the HUD shows (6: an extra challenge, which the menus meet with
    // the ranking music). Unset: no HUD, so no challenge.
    int32_t (*challengeType)() = nullptr;
};
FlashSoundsHudHooks& GetFlashSoundsHudHooks();
