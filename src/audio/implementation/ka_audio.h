#pragma once
// kaAudio: the root of the sound engine. One process-wide module object that owns the
// output backend, the root node of the audio graph ("Output"), the mixing buffers and the
// audio thread. The thread pulls the graph in blocks of at most 1024 frames at 48000 Hz
// while fewer than 4096 frames are queued, scales the 16-bit-scale result to [-1, 1] and
// queues it interleaved on the backend.

#include "audio/implementation/relaxed_atomic.h"
#include "core/ka_base.h"
#include "core/thread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class kaAudioBackend;
class kaAudioObject;

// The listener, written by the audio service under the audio mutex and copied by each
// spatial client once per block.
struct AudioListener {
    float position[3] = {0.0f, 0.0f, 0.0f};
    float forward[3] = {0.0f, 0.0f, 1.0f};
    float up[3] = {0.0f, 1.0f, 0.0f};
    float right[3] = {1.0f, 0.0f, 0.0f};
    float velocity[3] = {0.0f, 0.0f, 0.0f};
    float trailing[2] = {1.0f, 0.0f};
};
extern AudioListener gAudioListener;

class kaAudio : public kaBase {
public:
    static constexpr int32_t kQueueTarget = 4096;
    static constexpr double kThreadPeriod = 0.021333333;
    static constexpr float kSampleScale = 1.0f / 32768.0f;

    static constexpr int kStatusOk = 0;
    static constexpr int kStatusNoDevice = 1;
    static constexpr int kStatusNoMemory = 4;

    using BackendFactory = std::function<std::unique_ptr<kaAudioBackend>()>;

    kaAudio();
    ~kaAudio() override;

    // 0 success, 1 no backend or device failure (or no audio thread), 4 no audio memory.
    int Init() override;
    // Stops the thread, dismantles the root node, closes the backend; safe when stopped.
    void Shutdown() override;

    // One block: frames mixed and queued, 0 when the queue is full or nothing was produced.
    int32_t MixBlock();

    void SetOutputMuted(bool muted) { outputMuted = muted; }
    bool IsOutputMuted() const { return outputMuted; }
    void SetMasterVolume(float volume);

    kaAudioObject* GetRoot() const { return root.get(); }
    int32_t GetChannelCount() const { return channelCount; }
    bool IsRunning() const { return running.load() != 0; }
    float GetMixTime() const { return mixTime; }
    float GetIdleTime() const { return idleTime; }

    // Tests and tools: the backend the next Init creates (null restores the SDL one), and
    // mixing without the audio thread (the caller drives MixBlock).
    void SetBackendFactory(BackendFactory factory) { backendFactory = std::move(factory); }
    void SetManualMixing(bool manual) { manualMixing = manual; }
    void SetThreadStackSize(uint64_t bytes) { threadStackSize = bytes; }

private:
    static uint64_t ThreadEntry(void* self);
    void ThreadLoop();

    std::unique_ptr<kaAudioBackend> backend;
    std::unique_ptr<kaAudioObject> root;
    std::vector<float> mixBuffer;
    int32_t channelCount = 0;
    Thread thread{"kaAudio"};
    std::atomic<uint8_t> running{0};
    RelaxedAtomic<bool> outputMuted{false};
    // Written by the audio thread, read by the debug pages.
    RelaxedAtomic<float> mixTime{0.0f};
    RelaxedAtomic<float> idleTime{0.0f};
    std::vector<float> outputBuffer;
    BackendFactory backendFactory;
    bool manualMixing = false;
    // The pull recurses through the graph with an input list on the stack at every level.
    uint64_t threadStackSize = 256 * 1024;
};

extern kaAudio gKaAudio;

// The output channel count for a device that reports `reported` channels (1, 2, 4, 6 and 8
// are kept, anything else is stereo with a warning); used by Init.
int32_t ChooseOutputChannels(kaAudioBackend& backend);
