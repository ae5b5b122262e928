/*
 * Each test gets its own GSAudio on the base fixture's engine, and both are taken down in reverse
 * order. A test registers mixers and clients through the helpers, then steps the mixing itself in
 * blocks. The mode query reads `mode` through the fixture, so a test changes the game mode by
 * assigning that field and calling Update.
 */
#pragma once
// An installed audio service on the fake output, mixed block by block by the test.

#include "audio/audio_client.h"
#include "audio/audio_sound_instance.h"
#include "audio/gs_audio.h"
#include "audio/implementation/audio_sample_data.h"
#include "support/replay_speed.h"
#include "support/fake_audio_backend.h"

class AudioServiceTest : public testsupport::FakeAudioEngineTest {
protected:
    void SetUp() override
    {
        FakeAudioEngineTest::SetUp();
        audio = std::make_unique<GSAudio>();
        ASSERT_TRUE(audio->Init(nullptr));
        audio->SetModeQuery([this] { return mode; });
    }
    void TearDown() override
    {
        // The service must go while the base fixture's engine is still up, so it is reset before
        // the base TearDown.
        audio.reset();
        testsupport::SetReplaySpeed();
        FakeAudioEngineTest::TearDown();
    }

    void MixBlocks(int n, int32_t frames = 1024)
    {
        for (int i = 0; i < n; ++i)
            MixFrames(frames);
    }

    void AddClient(const char* name, const char* output, float volume = 1.0f, int32_t priority = 0,
                   float duck = 1.0f, const char* mixer = "", bool radioMute = false)
    {
        ClientConfig c;
        c.name = name;
        c.mixerName = mixer;
        c.outputName = output;
        c.volume = volume;
        c.duckingPriority = priority;
        c.duckingLevel = duck;
        c.radioMute = radioMute;
        audio->AddClientConfig(c);
    }

    void AddMixer(const char* name, const char* parent, float volume, bool on = true, bool mute = false)
    {
        audio->AddMixer(MixerConfig{name, parent, volume, on, mute});
    }

    // A constant mono sample at 48 kHz.
    static std::unique_ptr<AudioSampleData> ConstantSample(int16_t value, int32_t frames = 48000)
    {
        auto s = std::make_unique<AudioSampleData>();
        s->channels = 1;
        s->frames = frames;
        s->rate = 48000;
        // The default 48000 frames last one second, a little under 47 blocks of 1024; a test that
        // mixes longer has to loop the sample.
        s->samples.assign(size_t(frames), value);
        return s;
    }

    std::unique_ptr<GSAudio> audio;
    GSAudio::ModeState mode;
};
