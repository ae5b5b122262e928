#pragma once
// The looping music of a game mode's screens: the front-end sound layer asks for the track
// of the mode, the file service reads it asynchronously, the completion decodes its stereo
// pair and the update starts or stops it as the play request says. Played through the audio
// client "ClientMenuMusic".

#include "flash/front_end_game.h"
#include "game_system.h"

#include <cstdint>
#include <memory>

class AudioClient;
class AudioSampleData;
class Mutex;

class MngMusic : public Manager, public FrontEndMusic {
public:
    MngMusic();
    ~MngMusic() override;

    const char* GetName() const override { return "Music"; }
    void Update(float delta, float time) override;
    bool Init(EngineInstance* engineInstance) override;
    void Release() override;

    // Asks for a track of "Sound/Musics/" at the volume.
    void LoadMusic(const char* name, float volume) override;
    // The completion of the track's read: decodes its two channels and builds the source.
    void InstallMusicAsyncCLBK();

    enum InstallState : int32_t { kNone = 0, kInstalling = 1, kInstalled = 2 };
    int32_t GetInstallState() const { return installState; }
    bool IsPlaying() const { return playing; }
    const char* GetTrackName() const { return trackName; }
    float GetVolume() const { return volume; }
    AudioClient* GetClient() const { return client; }

private:
    void Unload();
    void DeleteSource();
    void FreeBuffer();

    struct Source;
    AudioClient* client = nullptr;
    void* buffer = nullptr;
    uint32_t bufferSize = 0;
    std::shared_ptr<bool> aliveToken;
    std::unique_ptr<Source> source;
    std::unique_ptr<AudioSampleData> samples[2];
    bool playing = false;
    char trackName[32] = {};
    float volume = -1.0f;
    int32_t installState = kNone;
    std::unique_ptr<Mutex> mutex;
};

// The music manager of the running scene mode (null when none exists).
extern MngMusic* gpMngMusic;
