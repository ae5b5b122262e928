#pragma once
// Voices and sample readers.
//
// A voice (kaAudioStreamEntry) is a leaf of the audio graph that plays from a reader: it
// takes chunks of 16-bit planar samples, resamples them to 48000 Hz with a fixed-point
// position (15 fraction bits) and step (26 fraction bits), ramps gain and step linearly
// across each block, honours loop points, markers and fades, and tells up to four
// listeners what happens. Readers hide where the samples come from; kaAudioSampleReader
// reads a decoded AudioSampleData.

#include "audio/implementation/ka_audio_object.h"

#include <cstdint>
#include <memory>
#include <vector>

class AudioSampleData;

struct AudioStreamInfo {
    int32_t channels = 0;
    int32_t channelStride = 0; // samples between the planes of two channels in a chunk
    int32_t rate = kAudioSampleRate;
    int32_t reserved = 0;
    int32_t totalFrames = 0; // 0 when unknown (endless streams)
    int32_t loopStart = 0;
    int32_t loopEnd = 0;
    int32_t markerCount = 0;
};

class kaAudioStreamReader {
public:
    virtual ~kaAudioStreamReader() = default;
    virtual bool GetInfo(AudioStreamInfo& info) = 0;
    // A chunk of planar samples with the info's stride, or null at the end.
    virtual const int16_t* Read(int32_t& frames) = 0;
    // The frame actually reached.
    virtual int32_t Seek(int32_t frame) = 0;
    virtual int32_t GetMarker(int32_t index) = 0;

    // Written by the voice before every read: 1 while loops remain.
    uint8_t looping = 0;
};

class kaAudioSampleReader final : public kaAudioStreamReader {
public:
    static constexpr int32_t kMaxReadFrames = 2048;

    explicit kaAudioSampleReader(const AudioSampleData* data) : data(data) {}
    bool GetInfo(AudioStreamInfo& info) override;
    const int16_t* Read(int32_t& frames) override;
    int32_t Seek(int32_t frame) override;
    int32_t GetMarker(int32_t index) override;

private:
    const AudioSampleData* data;
    int32_t cursor = 0;
};

class kaAudioStreamEntry;

class kaAudioStreamEntryListener {
public:
    virtual ~kaAudioStreamEntryListener() = default;
    virtual void OnPlay(kaAudioStreamEntry* voice) {}
    virtual void OnStop(kaAudioStreamEntry* voice) {}
    virtual void OnPause(kaAudioStreamEntry* voice) {}
    virtual void OnResume(kaAudioStreamEntry* voice) {}
    virtual void OnEnd(kaAudioStreamEntry* voice) {}
    virtual void OnLoop(kaAudioStreamEntry* voice) {}
    virtual void OnMarker(kaAudioStreamEntry* voice, int32_t index) {}
};

class kaAudioStreamEntry : public kaAudioObject {
public:
    enum State : int32_t { kStopped = 0, kPlaying = 1, kPaused = 2, kStopping = 3, kPausing = 4 };
    enum FadeKind : int32_t { kFadeNone = 0, kFadeIn = 1, kFadeOut = 2 };
    enum PendingAction : int32_t { kPendingNone = 0, kPendingPlay = 1, kPendingStop = 2, kPendingPause = 3 };
    static constexpr int32_t kMaxListeners = 4;
    static constexpr int32_t kMaxOutputChannels = 8;

    kaAudioStreamEntry();
    ~kaAudioStreamEntry() override;

    void OnAttached(kaAudioObject* parent) override;
    bool Prepare(AudioRequest& request) override;
    void Process(const AudioRequest& request, const AudioInputList& inputs) override { Update(request); }

    bool SetSample(const AudioSampleData* sample);
    bool SetReader(std::unique_ptr<kaAudioStreamReader> reader);
    void Play(float fadeIn);
    void PlayNamed(const char* name, float fadeIn);
    void Pause(float fadeOut);
    void Stop(float fadeOut);
    void SetLoopCount(int32_t count) { loopCount = count; }
    void SetPositionSeconds(float seconds, bool wrapIntoLoops);
    void Rewind(int32_t frame, int32_t loops);
    bool AddListener(kaAudioStreamEntryListener* listener);
    void RemoveListener(kaAudioStreamEntryListener* listener);

    // The block step of the voice (its Process).
    void Update(const AudioRequest& request);

    int32_t GetState() const { return state; }
    int32_t GetLoopCount() const { return loopCount; }
    int32_t GetLoopsDone() const { return loopsDone; }
    const AudioStreamInfo& GetInfo() const { return info; }
    const AudioSampleData* GetSample() const { return sample; }
    // The source frame the voice has reached in the current pass (the start of its chunk).
    int32_t GetPosition() const { return position; }
    bool HasReader() const { return reader != nullptr; }
    const char* GetPlayedName() const { return playedName; }
    float GetCurrentGain() const { return currentGain; }
    int32_t GetCurrentStep() const { return currentStep; }
    // Source frames per output frame for a rate and pitch, as the 26-bit fixed-point step.
    static int32_t ComputeStep(int32_t rate, float pitch);

    // The clock of the fades (seconds); tests replace it.
    using Clock = double (*)();
    static void SetClock(Clock clock);

private:
    // Under the audio mutex.
    bool AttachReader(kaAudioStreamReader* newReader, std::unique_ptr<kaAudioStreamReader> owned);
    int32_t Render(int32_t wanted, int32_t offset, int32_t frames, float* out, int32_t outputs, float gainStart,
                   float gainStep, int32_t stepStep);
    int32_t RenderCoarse(int32_t wanted, int32_t offset, int32_t frames, float* out, int32_t outputs,
                         float gainStart, float gainStep, int32_t stepStep);
    int32_t RenderFine(int32_t wanted, int32_t offset, int32_t frames, float* out, int32_t outputs, float gainStart,
                       float gainStep, int32_t stepStep);
    bool Advance();
    void Fetch();
    void EndReached();
    void FinishStop();
    void StartFade(int32_t kind, float duration, float level);
    float FadeLevel(bool& running) const;
    bool LoopsRemain() const { return loopCount == -1 || loopsDone < loopCount; }

    char label[32] = {};
    char playedName[128] = {};
    AudioStreamInfo info;
    std::vector<int32_t> markers;
    const AudioSampleData* sample = nullptr;
    // The reader in use: the voice's own sample reader or one handed over by SetReader.
    kaAudioStreamReader* reader = nullptr;
    kaAudioSampleReader sampleReader{nullptr};
    std::unique_ptr<kaAudioStreamReader> ownedReader;
    const int16_t* chunk = nullptr;
    const int16_t* remainder = nullptr;
    int32_t nextMarker = 0;
    int32_t pendingSeek = -1;
    int32_t fetched = 0;
    int32_t position = 0;
    int32_t skip = 0;
    int32_t available = 0;
    uint32_t fraction = 0;
    float previous[kMaxOutputChannels] = {};
    kaAudioStreamEntryListener* listeners[kMaxListeners] = {};
    RelaxedAtomic<int32_t> state{kStopped};
    RelaxedAtomic<int32_t> fadeKind{kFadeNone};
    RelaxedAtomic<float> fadeDuration{0.0f};
    RelaxedAtomic<double> fadeStart{0.0};
    RelaxedAtomic<float> fadeLevel{1.0f};
    RelaxedAtomic<int32_t> pendingAction{kPendingNone};
    float currentGain = 0.0f;
    int32_t currentStep = 0;
    RelaxedAtomic<int32_t> loopCount{0};
    int32_t loopsDone = 0;
    uint8_t firstBlock = 1;
};
