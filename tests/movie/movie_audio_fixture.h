#pragma once
// The movie tests' audio: the audio service on the fake output, mixed by the test, a movie
// clock the test sets, fake decoders, and the movie module shut down after each test.

#include "audio/gs_audio.h"
#include "movie/bink_movie.h"
#include "movie/ka_movie.h"
#include "support/fake_audio_backend.h"
#include "fake_movie_decoder.h"

#include <memory>

inline float gMovieTestTime = 0.0f;

class MovieAudioTest : public testsupport::FakeAudioEngineTest {
protected:
    void SetUp() override
    {
        FakeAudioEngineTest::SetUp();
        audio = std::make_unique<GSAudio>();
        ASSERT_TRUE(audio->Init(nullptr));
        gMovieTestTime = 0.0f;
        BinkMovie::SetClock([] { return gMovieTestTime; });
        gKaMovie.Init();
    }
    void TearDown() override
    {
        gKaMovie.Shutdown();
        BinkMovie::SetClock(nullptr);
        audio.reset();
        FakeAudioEngineTest::TearDown();
    }

    FakeMovieDecoders decoders;
    std::unique_ptr<GSAudio> audio;
};
