#pragma once
// A cinematic's music: a left and a right sound entity played as one stereo pair on the
// cinematic music client, started by the "play", "plon" and "pllo" events and stopped by
// "stop".

#include <cstdint>
#include <memory>

class AudioPipeline;
class AudioSampleData;

// What the music emitter asks of its two sound entities (the scenario's sound entities
// answer it).
class CinematicMusicSound {
public:
    virtual ~CinematicMusicSound() = default;
    virtual const AudioSampleData* GetSample() const = 0;
    // 1 while the sound is still loading.
    virtual int32_t GetSoundState() const { return 0; }
    virtual void PrepareSound() {}
    virtual void DetachSound() {}
};

class CinematicMusicEmitter {
public:
    CinematicMusicEmitter(CinematicMusicSound* left, CinematicMusicSound* right);
    ~CinematicMusicEmitter();
    CinematicMusicEmitter(const CinematicMusicEmitter&) = delete;
    CinematicMusicEmitter& operator=(const CinematicMusicEmitter&) = delete;

    bool HasBothSounds() const { return left && right; }
    bool AreSoundsBusy() const;
    // Whether either sound is still loading (a start before both arrived would play one
    // channel only).
    bool IsEitherSoundLoading() const;
    void PrepareSounds();
    void Play(bool loop, float offset);
    void Stop(float fade);
    void SetPaused(bool paused, float fade);
    void DetachSounds();
    void Release();

    bool IsPlaying() const;
    bool IsAttached() const { return attached; }
    bool IsLooping() const { return looping; }

private:
    struct Pair;
    std::unique_ptr<Pair> pair;
    AudioPipeline* pipeline = nullptr; // the music client's, while attached
    CinematicMusicSound* left;
    CinematicMusicSound* right;
    bool attached = false;
    bool released = false;
    bool looping = false;
    float startOffset = 0.0f;
};
