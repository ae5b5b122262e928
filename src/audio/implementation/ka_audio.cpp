/*
 * Drives the output end of the engine: a thread keeps the backend's queue topped up with blocks
 * pulled from the audio graph. Init needs free audio memory, then fixes the channel count that
 * sizes the root node and both buffers. MixBlock fills the planar mixBuffer through the root while
 * holding the audio mutex, turns it into interleaved, clipped samples in outputBuffer and queues
 * those. Shutdown stops the thread before it destroys what the thread uses.
 */
#include "audio/implementation/ka_audio.h"

#include "audio/implementation/audio_memory.h"
#include "audio/implementation/ka_audio_backend.h"
#include "audio/implementation/ka_audio_object.h"
#include "core/logger.h"
#include "core/mutex.h"
#include "platform/clock.h"

#include <algorithm>
#include <cmath>
#include <string>

AudioListener gAudioListener;
kaAudio gKaAudio;

namespace {

double AudioNowSeconds()
{
    return double(platform::PerformanceCounter()) / double(platform::PerformanceFrequency());
}

} // namespace

int32_t ChooseOutputChannels(kaAudioBackend& backend)
{
    int32_t channels = 0;
    std::string error;
    if (!backend.QueryDeviceChannels(channels, error)) {
        LOG_WARN("Could not query audio device format ('%s'); falling back to stereo\n", error.c_str());
        return 2;
    }
    if (channels == 1 || channels == 2 || channels == 4 || channels == 6 || channels == 8)
        return channels;
    LOG_WARN("Unsupported speaker layout (%i channels); falling back to stereo\n", channels);
    return 2;
}

kaAudio::kaAudio() : kaBase(kModuleAudio) {}

kaAudio::~kaAudio()
{
    Shutdown();
}

int kaAudio::Init()
{
    if (AudioMemFreeBytes() == 0)
        return kStatusNoMemory;
    backend = backendFactory ? backendFactory() : CreateAudioBackendSDL2();
    if (!backend) {
        LOG_ERROR("No audio backend available!\n");
        return kStatusNoDevice;
    }
    channelCount = ChooseOutputChannels(*backend);
    if (!backend->Open(channelCount)) {
        Shutdown();
        return kStatusNoDevice;
    }
    root = std::make_unique<kaAudioObject>(channelCount, channelCount);
    root->SetDescription("Output");
    mixBuffer.assign(size_t(channelCount) * kAudioBlockFrames, 0.0f);
    outputBuffer.assign(size_t(channelCount) * kAudioBlockFrames, 0.0f);
    // Set before the thread starts, since ThreadLoop returns as soon as it reads 0 here.
    running.exchange(1);
    // A thread that does not start would leave a silent engine that reports success.
    if (!manualMixing && !thread.Start(&kaAudio::ThreadEntry, this, threadStackSize)) {
        LOG_ERROR("Failed to start the audio thread!\n");
        Shutdown();
        return kStatusNoDevice;
    }
    SetInitialised(true);
    return kStatusOk;
}

void kaAudio::Shutdown()
{
    // Both the mixing loop and its sleep test this flag, so the join ends soon and nothing mixes
    // while the root and backend go away.
    running.exchange(0);
    thread.Join();
    if (root) {
        kaAudioObject::RemoveAllInputs(root.get());
        root.reset();
    }
    if (backend) {
        backend->Close();
        backend.reset();
    }
    SetInitialised(false);
    channelCount = 0;
}

void kaAudio::SetMasterVolume(float volume)
{
    if (root)
        root->volume = volume;
}

int32_t kaAudio::MixBlock()
{
    if (!backend || !root || channelCount <= 0)
        return 0;
    // With 3500 frames queued, 596 are free and the block is 596 frames; with 1000 queued, 3096
    // are free and the block is cut to 1024, the size the buffers were made for.
    const int32_t free = kQueueTarget - backend->QueuedFrames();
    if (free <= 0)
        return 0;
    const int32_t n = std::min(free, kAudioBlockFrames);
    const size_t count = size_t(n) * size_t(channelCount);
    std::fill(mixBuffer.begin(), mixBuffer.begin() + ptrdiff_t(count), 0.0f);
    AudioRequest request;
    request.gain = 1.0f;
    request.pitch = 1.0f;
    request.frames = n;
    request.buffer = mixBuffer.data();

    MutexGuard guard(AudioMutex());
    const float* pulled = root->Pull(request);
    if (!pulled)
        return 0;
    // Muting comes after the pull, so the graph still runs and the queue is fed with silence.
    if (outputMuted) {
        std::fill(outputBuffer.begin(), outputBuffer.begin() + ptrdiff_t(count), 0.0f);
    } else {
        for (int32_t c = 0; c < channelCount; ++c) {
            // Planes lie n frames apart, not 1024, so a short block is packed tightly.
            const float* plane = pulled + size_t(c) * size_t(n);
            // A sample of 16384 becomes 0.5; 40000 becomes about 1.22 and is clipped to 1.
            for (int32_t i = 0; i < n; ++i)
                outputBuffer[size_t(i) * size_t(channelCount) + size_t(c)] =
                    std::max(std::min(plane[i] * kSampleScale, 1.0f), -1.0f);
        }
    }
    // The lock is dropped before queueing, so the backend call does not hold up threads that want
    // the graph.
    guard.Release();
    backend->Submit(outputBuffer.data(), n);
    return n;
}

uint64_t kaAudio::ThreadEntry(void* self)
{
    static_cast<kaAudio*>(self)->ThreadLoop();
    return 0;
}

void kaAudio::ThreadLoop()
{
    while (running.load() != 0 && !thread.IsStopRequested()) {
        const double t0 = AudioNowSeconds();
        // Mixes until the queue is full: from an empty queue that takes four blocks of 1024
        // frames, if nothing is played meanwhile.
        while (MixBlock() != 0) {
        }
        const double t1 = AudioNowSeconds();
        mixTime = float(t1 - t0);
        // Mixing time counts against the period: 5 ms of mixing leaves about 16.3 ms to wait, and
        // mixing for longer than the period refills at once.
        idleTime = float(std::max(0.0, kThreadPeriod - double(mixTime)));
        if (idleTime <= 0.0f)
            continue;
        const double deadline = t1 + double(idleTime);
        for (double now = t1; now < deadline && running.load() != 0; now = AudioNowSeconds()) {
            // Rounded up to whole milliseconds, at least 1, so 16.3 ms left sleeps 17 ms; the loop
            // checks the clock again in case a sleep ends early.
            const double ms = std::ceil((deadline - now) * 1000.0);
            platform::SleepNs(uint64_t(std::max(1.0, ms)) * 1000000ull);
        }
    }
}
