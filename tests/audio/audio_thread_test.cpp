// The audio thread mixes while the main thread plays, moves, pauses and mutes sounds and
// runs the service's frame: the output keeps flowing (and, under ThreadSanitizer, no field
// is shared without its atomic or the audio mutex).
#include "audio/audio_client.h"
#include "audio/audio_sound_instance.h"
#include "audio/gs_audio.h"
#include "audio/implementation/audio_sample_data.h"
#include "support/fake_audio_backend.h"
#include "support/test_deadline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

class AudioThreadTestListener : public kaAudioStreamEntryListener {
public:
    void OnLoop(kaAudioStreamEntry*) override { ++loops; }
    void OnStop(kaAudioStreamEntry*) override { ++stops; }
    int loops = 0;
    int stops = 0;
};

// An output that plays in real time: what was queued drains at 48000 frames a second, so
// the audio thread mixes on its own schedule, with nothing that orders it against the test.
class AudioThreadRealTimeOutput final : public kaAudioBackend {
public:
    explicit AudioThreadRealTimeOutput(std::atomic<int32_t>* blocks) : blocks(blocks) {}
    bool Open(int32_t) override
    {
        start = std::chrono::steady_clock::now();
        return true;
    }
    void Close() override {}
    void Submit(const float*, int32_t frames) override
    {
        submitted += frames;
        blocks->fetch_add(1, std::memory_order_relaxed);
    }
    int32_t QueuedFrames() override
    {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return int32_t(std::max<int64_t>(0, submitted - int64_t(seconds * 48000.0)));
    }
    bool QueryDeviceChannels(int32_t& channels, std::string&) override
    {
        channels = 2;
        return true;
    }

private:
    std::atomic<int32_t>* blocks;
    std::chrono::steady_clock::time_point start;
    int64_t submitted = 0;
};

// The service with a direct client playing one voice and a spatial client playing eight
// instances, all looping.
class AudioThreadTest : public testsupport::FakeAudioEngineTest {
protected:
    void StartService()
    {
        gKaAudio.SetManualMixing(false);
        audio = std::make_unique<GSAudio>();
        ASSERT_TRUE(audio->Init(nullptr));
        audio->SetModeQuery([] { return GSAudio::ModeState{}; });
        audio->AddMixer(MixerConfig{"Engines", "Output", 0.8f, true, false});
        for (const char* name : {"Engine", "World"}) {
            ClientConfig c;
            c.name = name;
            c.mixerName = "Engines";
            c.outputName = name[0] == 'E' ? "Output" : "Spatial";
            c.volume = 1.0f;
            c.duckingPriority = name[0] == 'E' ? 0 : 1;
            c.duckingLevel = 0.5f;
            audio->AddClientConfig(c);
        }
        audio->AddReverb("Hall", "Output");
        audio->SetClientMuteMask(3);
        engine = audio->AcquireClient("Engine");
        world = audio->AcquireClient("World");
        ASSERT_TRUE(engine && world);

        sample.channels = 1;
        sample.frames = 44100;
        sample.rate = 44100;
        sample.samples.assign(44100, 2000);
        sample.loopStart = 1000;
        sample.loopEnd = 40000;
        engine->GetPipeline()->Connect(&voice);
        voice.SetSample(&sample);
        voice.SetLoopCount(-1);
        voice.Play(0.0f);
        for (auto*& instance : instances) {
            instance = world->NewSoundInstance();
            ASSERT_NE(instance, nullptr);
            instance->SetSample(&sample);
            instance->SetLoopCount(-1);
            instance->Play(0.0f);
        }
    }

    void StopService()
    {
        engine->GetPipeline()->Disconnect(&voice);
        audio.reset(); // joins the audio thread before the clients go
        EXPECT_FALSE(gKaAudio.IsInitialised());
        gKaAudio.SetOutputMuted(false);
        gAudioListener = AudioListener{};
    }

    // What the game changes every frame without the audio mutex.
    void MoveEverything(int frame)
    {
        const float t = float(frame) * 0.1f;
        for (int i = 0; i < 8; ++i) {
            instances[i]->SetPosition(float(i) - 4.0f + t, 0.0f, 5.0f + float(i) * 10.0f, false);
            instances[i]->SetVelocity(t, 0.0f, -t);
            instances[i]->SetVolume(0.5f + 0.05f * float(i));
            instances[i]->SetPitch(1.0f + 0.01f * float(frame % 5));
        }
        voice.volume = 0.5f + 0.01f * float(frame % 50);
        voice.pitch = 1.0f + 0.02f * float(frame % 3);
        audio->SetClientMuteMask(frame % 3 ? 3u : 1u);
        audio->FindMixer("Engines")->volume = 0.5f + 0.005f * float(frame % 100);
        audio->FindMixer("Engines")->mute = frame % 7 == 6;
        audio->FindClientConfig("World")->volume = 0.9f;
        gKaAudio.SetOutputMuted(frame % 5 == 4);
        gKaAudio.SetMasterVolume(0.9f + 0.01f * float(frame % 10));
        audio->Update(t, 0.016f);
        EXPECT_GE(gKaAudio.GetMixTime(), 0.0f); // what the debug page shows
        EXPECT_GE(gKaAudio.GetIdleTime(), 0.0f);
    }

    // Lets the audio thread fill the fake output's queue again and waits until it did.
    bool DrainAndWait()
    {
        output->queuedFrames = 0;
        return testsupport::WaitUntil("the audio thread's refill of the queue",
                                      [this] { return output->queuedFrames >= kaAudio::kQueueTarget; },
                                      std::chrono::microseconds(100));
    }

    // The sample and the voice outlive the service, which lets go of them first.
    AudioSampleData sample;
    kaAudioStreamEntry voice;
    AudioDispatcherPlaybackSoundInstance* instances[8] = {};
    std::unique_ptr<GSAudio> audio;
    AudioClient* engine = nullptr;
    AudioClient* world = nullptr;
};

TEST_F(AudioThreadTest, MainThreadChangesInterleaveWithTheMixing)
{
    StartService();
    int filled = 0;
    for (int frame = 0; frame < 8; ++frame) {
        MoveEverything(frame);
        // A short-lived sound is born and released every frame.
        if (AudioDispatcherPlaybackSoundInstance* shot = world->NewSoundInstance()) {
            shot->SetSample(&sample);
            shot->Play(0.0f);
            if (frame % 2)
                shot->Stop(0.0f);
            shot->ReleaseSample();
        }
        // An owner that listens for a while, then goes.
        auto watcher = std::make_unique<AudioThreadTestListener>();
        voice.AddListener(watcher.get());
        switch (frame % 4) {
        case 0: voice.Pause(0.0f); break;
        case 1: voice.Play(0.0f); break;
        case 2: voice.Stop(0.0f); break;
        default: voice.Play(0.01f); break;
        }
        if (frame % 2)
            DrainAndWait();
        voice.RemoveListener(watcher.get());
        watcher.reset();
        const float position[3] = {float(frame), 0.0f, 0.0f}, velocity[3] = {1.0f, 0.0f, 0.0f};
        const float forward[3] = {0.0f, 0.0f, 1.0f}, up[3] = {0.0f, 1.0f, 0.0f};
        audio->SetListener(position, velocity, forward, up);
        filled += DrainAndWait() ? 1 : 0;
    }
    EXPECT_EQ(filled, 8);
    EXPECT_GT(world->GetAudibleCount(), 0);
    StopService();
}

TEST_F(AudioThreadTest, LockFreeChangesWhileTheThreadMixesOnItsOwnClock)
{
    std::atomic<int32_t> blocks{0};
    gKaAudio.SetBackendFactory([&blocks] { return std::make_unique<AudioThreadRealTimeOutput>(&blocks); });
    StartService();
    // Nothing here takes the audio mutex or waits for the thread: every field these calls
    // share with the mixing is reached from both threads at once.
    // At least 120 ms, and until the thread has mixed a few blocks meanwhile: on a busy machine
    // it may get few turns.
    const auto start = std::chrono::steady_clock::now();
    const auto least = start + std::chrono::milliseconds(120), most = start + testsupport::TestDeadline();
    int frame = 0;
    const int32_t before = blocks.load(std::memory_order_relaxed);
    for (auto now = start; now < least || (now < most && blocks.load(std::memory_order_relaxed) - before <= 2);
         now = std::chrono::steady_clock::now()) {
        MoveEverything(frame++);
        voice.Pause(0.02f); // fades: no seek, no lock
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    EXPECT_GT(blocks.load(std::memory_order_relaxed) - before, 2);
    StopService();
}

} // namespace
