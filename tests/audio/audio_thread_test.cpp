// The audio thread mixes while the main thread plays, moves, pauses and mutes sounds and
// runs the service's frame: the output keeps flowing (and, under ThreadSanitizer, no field
// is shared without its atomic or the audio mutex).
#include "audio/audio_client.h"
#include "audio/audio_sound_instance.h"
#include "audio/gs_audio.h"
#include "audio/implementation/audio_sample_data.h"
#include "support/fake_audio_backend.h"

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

class AudioThreadTest : public testsupport::FakeAudioEngineTest {
protected:
    // Lets the audio thread fill the queue again and waits (a bounded time) until it did.
    bool DrainAndWait()
    {
        output->queuedFrames = 0;
        for (int i = 0; i < 2000; ++i) {
            if (output->queuedFrames >= kaAudio::kQueueTarget)
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return false;
    }
};

TEST_F(AudioThreadTest, MainThreadChangesInterleaveWithTheMixing)
{
    gKaAudio.SetManualMixing(false);
    auto audio = std::make_unique<GSAudio>();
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
    AudioClient* engine = audio->AcquireClient("Engine");
    AudioClient* world = audio->AcquireClient("World");
    ASSERT_TRUE(engine && world);

    AudioSampleData sample;
    sample.channels = 1;
    sample.frames = 44100;
    sample.rate = 44100;
    sample.samples.assign(44100, 2000);
    sample.loopStart = 1000;
    sample.loopEnd = 40000;

    kaAudioStreamEntry voice;
    engine->GetPipeline()->Connect(&voice);
    voice.SetSample(&sample);
    voice.SetLoopCount(-1);
    voice.Play(0.0f);
    AudioDispatcherPlaybackSoundInstance* instances[8] = {};
    for (int i = 0; i < 8; ++i) {
        instances[i] = world->NewSoundInstance();
        ASSERT_NE(instances[i], nullptr);
        instances[i]->SetSample(&sample);
        instances[i]->SetLoopCount(-1);
        instances[i]->Play(0.0f);
    }

    int filled = 0;
    for (int frame = 0; frame < 8; ++frame) {
        const float t = float(frame) * 0.1f;
        for (int i = 0; i < 8; ++i) {
            instances[i]->SetPosition(float(i) - 4.0f + t, 0.0f, 5.0f + float(i) * 10.0f, false);
            instances[i]->SetVelocity(t, 0.0f, -t);
            instances[i]->SetVolume(0.5f + 0.05f * float(i));
        }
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
        voice.volume = 0.5f + 0.01f * float(frame);
        if (frame % 2)
            DrainAndWait();
        voice.RemoveListener(watcher.get());
        watcher.reset();
        audio->SetClientMuteMask(frame % 3 ? 3u : 1u);
        audio->FindMixer("Engines")->volume = 0.5f + 0.005f * float(frame);
        const float position[3] = {t, 0.0f, 0.0f}, velocity[3] = {1.0f, 0.0f, 0.0f};
        const float forward[3] = {0.0f, 0.0f, 1.0f}, up[3] = {0.0f, 1.0f, 0.0f};
        audio->SetListener(position, velocity, forward, up);
        gKaAudio.SetOutputMuted(frame % 5 == 4);
        audio->Update(t, 0.016f);
        filled += DrainAndWait() ? 1 : 0;
        EXPECT_GE(gKaAudio.GetMixTime(), 0.0f); // what the debug page shows
        EXPECT_GE(gKaAudio.GetIdleTime(), 0.0f);
    }
    EXPECT_EQ(filled, 8);
    EXPECT_GT(world->GetAudibleCount(), 0);

    engine->GetPipeline()->Disconnect(&voice);
    audio.reset(); // joins the audio thread before the clients go
    EXPECT_FALSE(gKaAudio.IsInitialised());
    gKaAudio.SetOutputMuted(false);
    gAudioListener = AudioListener{};
}

} // namespace
