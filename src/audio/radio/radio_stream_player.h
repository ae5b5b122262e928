#pragma once
// The radio's stream player: one voice on the radio's audio client that plays one MP3 track
// at a time, once, from disk or from the game's files. The radio service listens to the
// voice to learn when a track starts and ends.

#include "filesystem/file_direct_access.h"

#include <memory>

class AudioClient;
class kaAudioStreamEntry;
class kaAudioStreamEntryListener;

class RadioStreamPlayer {
public:
    // Without a client (or a client without its stereo path) there is no voice and every
    // Play fails silently.
    RadioStreamPlayer(AudioClient* client, kaAudioStreamEntryListener* listener);
    ~RadioStreamPlayer();
    RadioStreamPlayer(const RadioStreamPlayer&) = delete;
    RadioStreamPlayer& operator=(const RadioStreamPlayer&) = delete;

    // Stops what plays and starts the track; gameFile marks a track of the game's files.
    bool Play(const char* path, bool gameFile);
    void Stop();
    void SetVolume(float volume);

    kaAudioStreamEntry* GetVoice() const { return voice.get(); }

private:
    AudioClient* client;
    FileDirectAccess file;
    std::unique_ptr<kaAudioStreamEntry> voice;
};
