#pragma once
// The audio graph: a tree of processing nodes that the audio thread pulls once per block.
//
// Every node has a parent (the node it feeds) and an ordered list of inputs, the newest
// first. Pulling a node lets it prepare, pulls its inputs depth first and lets it process
// the buffers they wrote. Samples are planar floats on a 16-bit scale (channel c of a block
// of n frames at c x n). A node without a buffer of its own accumulates into the buffer
// its parent hands down; a buffer node gives its subtree a private, zeroed buffer.
//
// Attaching and detaching never delete nodes: the owner deletes a node after detaching it.

#include "audio/implementation/relaxed_atomic.h"

#include <cstdint>

constexpr int32_t kAudioBlockFrames = 1024;
constexpr int32_t kAudioSampleRate = 48000;
constexpr uint32_t kAudioMaxInputBuffers = 128;

struct AudioRequest {
    float gain = 1.0f;  // product of the volumes from the root (a muted node gives 0)
    float pitch = 1.0f; // product of the pitches from the root
    int32_t frames = 0; // at most 1024
    float* buffer = nullptr;
};

// The distinct buffers that a node's inputs wrote into during one block.
struct AudioInputList {
    uint32_t count = 0;
    float* buffers[kAudioMaxInputBuffers];
};

class kaAudioObject {
public:
    static constexpr uint32_t kDescriptionSize = 32;

    kaAudioObject(int32_t inputChannels, int32_t outputChannels);
    // Removes all inputs.
    virtual ~kaAudioObject();
    kaAudioObject(const kaAudioObject&) = delete;
    kaAudioObject& operator=(const kaAudioObject&) = delete;

    virtual void OnAttached(kaAudioObject* parent) {}
    virtual void OnDetached(kaAudioObject* parent) {}
    // False skips the node for this block. May redirect the request's buffer.
    virtual bool Prepare(AudioRequest& request) { return true; }
    virtual void Process(const AudioRequest& request, const AudioInputList& inputs) {}

    // Under the audio mutex. The child goes to the head of the parent's list.
    static void AddInput(kaAudioObject* parent, kaAudioObject* child);
    static void RemoveInput(kaAudioObject* parent, kaAudioObject* child);
    static void RemoveAllInputs(kaAudioObject* node);
    // The same, the caller holding the audio mutex (a graph rebuilt link by link every block
    // takes the mutex once).
    static void AddInputHeld(kaAudioObject* parent, kaAudioObject* child);
    static void RemoveAllInputsHeld(kaAudioObject* node);

    // Processes this node and its subtree for one block; the buffer it wrote into.
    float* Pull(const AudioRequest& request);

    void SetDescription(const char* text);
    const char* GetDescription() const { return description; }
    int32_t GetInputChannels() const { return inputChannels; }
    int32_t GetOutputChannels() const { return outputChannels; }
    kaAudioObject* GetParent() const { return parent; }
    kaAudioObject* GetFirstInput() const { return firstInput; }
    kaAudioObject* GetNextSibling() const { return next; }
    uint32_t GetInputCount() const { return inputCount; }

    RelaxedAtomic<float> volume{1.0f};
    RelaxedAtomic<float> pitch{1.0f};
    RelaxedAtomic<bool> bypass{false};
    RelaxedAtomic<bool> muted{false};

protected:
    void PullInputs(const AudioRequest& request, AudioInputList& list);

    int32_t inputChannels;
    int32_t outputChannels;

private:
    static void Unlink(kaAudioObject* parent, kaAudioObject* child);

    char description[kDescriptionSize] = "No description set";
    kaAudioObject* parent = nullptr;
    kaAudioObject* previous = nullptr;
    kaAudioObject* next = nullptr;
    uint32_t inputCount = 0;
    kaAudioObject* firstInput = nullptr;
};

// Gives its subtree a private buffer of audio memory (1024 frames per channel) while it is
// attached; without memory the subtree renders nothing.
class kaAudioBuffer : public kaAudioObject {
public:
    explicit kaAudioBuffer(int32_t channels);
    ~kaAudioBuffer() override;
    void OnAttached(kaAudioObject* parent) override;
    void OnDetached(kaAudioObject* parent) override;
    bool Prepare(AudioRequest& request) override;
    float* GetMemory() const { return memory; }

private:
    float* memory = nullptr;
};

// The graph's block sums: out[k] += in[k], and out[k] += g x in[k] (a product, then a sum:
// the same bits on every processor), eight frames at a time where the processor has AVX2.
void AudioBlockAdd(float* out, const float* in, size_t n);
void AudioBlockAddScaled(float* out, const float* in, float g, size_t n);

// Sums every listed buffer into the request buffer.
class kaAudioMixer : public kaAudioObject {
public:
    explicit kaAudioMixer(int32_t channels);
    void Process(const AudioRequest& request, const AudioInputList& inputs) override;
};
