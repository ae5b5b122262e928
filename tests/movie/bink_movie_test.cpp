// The movie's frame clock, states and sound ring, on made-up movies.
#include "movie/bink_movie.h"

#include "audio/implementation/ka_audio_object.h"
#include "movie/ka_movie.h"
#include "movie_audio_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Plays movies against a clock the test sets by hand: gMovieTestTime is moved, then
// gKaMovie.Update acts on it. The standard movie has 90 frames at 30 a second, each with 735
// frames of mono sound at 22050 Hz (22050 / 30).
class BinkMovieTest : public MovieAudioTest {
protected:
    // Returns null when opening fails, so callers assert on the result before using it. The Update
    // after Play is what fixes the start time. Without it the movie would start only at the test's
    // next Update.
    BinkMovie* OpenPlaying(const char* path = "Video/Test.bik")
    {
        handle = gKaMovie.Open(path);
        EXPECT_NE(handle, nullptr);
        if (!handle)
            return nullptr;
        handle->movie->Play();
        gKaMovie.Update(); // playing starts at this time
        return handle->movie;
    }
    void TearDown() override
    {
        // The handle goes before the base fixture is taken down. Deleting null is harmless for
        // tests that leave no handle.
        delete handle;
        MovieAudioTest::TearDown();
    }
    size_t CountLogged(const std::string& text) const
    {
        const std::string log = Log();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }

    // Owned by the test. Whoever deletes it earlier must set it to null, or TearDown deletes it
    // twice.
    MovieHandle* handle = nullptr;
};

TEST_F(BinkMovieTest, TheLastFrameIsDueAfterItsTimeAndTheMovieFinishesAtTheNextUpdate)
{
    BinkMovie* movie = OpenPlaying();
    ASSERT_TRUE(movie);
    EXPECT_EQ(movie->GetName(), "Test.bik");
    EXPECT_TRUE(movie->IsPlaying());
    EXPECT_EQ(movie->GetLastDecodedFrame(), 0);

    // The program's own frame rate does not matter: 100 updates a second here.
    for (int i = 1; i < 297; ++i) {
        gMovieTestTime = float(i) * 0.01f;
        gKaMovie.Update();
    }
    // The loop ends at 2.96 s, and 2.96 x 30 = 88.8, so frame 88 is the latest one due.
    EXPECT_EQ(movie->GetLastDecodedFrame(), 88);
    // Frame 89 is due at 89 / 30 s. The extra millisecond keeps float rounding from landing just
    // before it.
    gMovieTestTime = 89.0f / 30.0f + 0.001f;
    gKaMovie.Update();
    EXPECT_EQ(movie->GetLastDecodedFrame(), 89);
    EXPECT_EQ(movie->GetCurrentSet(), 1u);
    EXPECT_FALSE(movie->IsFinished());
    // Time has not moved since the last Update. The end is noticed on the call after the last
    // frame was decoded, so that frame gets its turn before the movie counts as finished.
    gKaMovie.Update();
    EXPECT_TRUE(movie->IsFinished());
    EXPECT_FALSE(movie->IsPlaying());
    EXPECT_TRUE(movie->GetAudio().HasEnded());

    movie->Release();
    gKaMovie.Update();
    EXPECT_EQ(gKaMovie.GetMovieCount(), 0u);
}

TEST_F(BinkMovieTest, AStallCatchesUpAtOnceAndOverflowsTheRingOnce)
{
    BinkMovie* movie = OpenPlaying();
    ASSERT_TRUE(movie);
    BinkAudioStream& sound = movie->GetAudio();
    // One second of sound at 22050 Hz.
    EXPECT_EQ(sound.GetRingFrames(), 22050);
    // Nothing drains the ring (no block is mixed).
    gMovieTestTime = 1.0f + 0.001f;
    // One Update decodes all overdue frames, 0 to 30. Their 31 x 735 = 22785 audio frames exceed
    // the ring by 735, and the excess is dropped.
    gKaMovie.Update();
    EXPECT_EQ(movie->GetLastDecodedFrame(), 30);
    EXPECT_EQ(sound.GetBufferedFrames(), 22050u); // 31 x 735 frames do not fit
    EXPECT_EQ(sound.GetDroppedFrames(), 31u * 735u - 22050u);
    gMovieTestTime = 2.0f + 0.001f;
    gKaMovie.Update();
    // Frames 31 to 60 are decoded while the ring is still full, so all their sound is dropped: 61
    // x 735 - 22050 = 22785 frames in total.
    EXPECT_EQ(movie->GetLastDecodedFrame(), 60);
    EXPECT_EQ(sound.GetDroppedFrames(), 61u * 735u - 22050u);
    // Both updates dropped sound, but the log has a single line, with the 735 frames of the first
    // overflow.
    EXPECT_EQ(CountLogged("Movie audio ring overflowed ("), 1u);
    EXPECT_TRUE(Logged("Movie audio ring overflowed (735 frames dropped); playback will lag the video")) << Log();
}

TEST_F(BinkMovieTest, TheVoiceStartsAtItsPrerollAndPlaysTheMonoTrackAsStereo)
{
    BinkMovie* movie = OpenPlaying();
    ASSERT_TRUE(movie);
    EXPECT_TRUE(Logged("Movie 'Test.bik' audio track: 1 channel(s) at 22050 Hz")) << Log();
    BinkAudioStream& sound = movie->GetAudio();
    ASSERT_NE(sound.GetVoice(), nullptr);
    // The voice feeds the pipeline's buffer and the pipeline hangs below the audio root, so movie
    // sound passes through one common branch.
    EXPECT_EQ(sound.GetVoice()->GetParent(), static_cast<kaAudioObject*>(gKaMovie.GetPipelineBuffer()));
    EXPECT_STREQ(gKaMovie.GetPipeline()->GetDescription(), "MoviePipeline");
    EXPECT_EQ(gKaMovie.GetPipeline()->GetParent(), gKaAudio.GetRoot());

    // Two frames hold 1470 audio frames: not enough.
    gMovieTestTime = 1.0f / 30.0f + 0.001f;
    gKaMovie.Update();
    EXPECT_EQ(sound.GetBufferedFrames(), 1470u);
    EXPECT_FALSE(sound.IsVoiceStarted());
    gMovieTestTime = 2.0f / 30.0f + 0.001f;
    gKaMovie.Update();
    // The third frame makes 3 x 735 = 2205 audio frames, a tenth of a second, and that is enough
    // to start the voice.
    EXPECT_EQ(sound.GetBufferedFrames(), 2205u);
    EXPECT_TRUE(sound.IsVoiceStarted());

    // Frame 0 brought the value 1, frame 1 the value 2: both output channels carry them.
    bool left = false, right = false;
    for (int block = 0; block < 4; ++block) {
        // The mixed samples alternate left and right, hence the steps of two. A channel passes
        // once a single sample in the four blocks is not zero.
        const std::vector<float> out = MixFrames(1024);
        for (size_t i = 0; i + 1 < out.size(); i += 2) {
            left = left || out[i] != 0.0f;
            right = right || out[i + 1] != 0.0f;
        }
    }
    EXPECT_TRUE(left && right);
    // Less sound in the ring than before shows that the mixer really took it from there.
    EXPECT_LT(sound.GetBufferedFrames(), 2205u);
}

TEST_F(BinkMovieTest, AShortMovieStartsItsVoiceAtTheEndOfItsStream)
{
    // Two frames of 100 give 200 audio frames in total, far below the 1470 that were not enough in
    // the test above. The end of the stream has to start the voice, or this sound would never
    // play.
    decoders.spec.frames = 2;
    decoders.spec.audioFramesPerFrame = 100;
    BinkMovie* movie = OpenPlaying();
    ASSERT_TRUE(movie);
    EXPECT_FALSE(movie->GetAudio().IsVoiceStarted());
    gMovieTestTime = 0.1f;
    gKaMovie.Update();
    EXPECT_EQ(movie->GetAudio().GetBufferedFrames(), 200u);
    EXPECT_TRUE(movie->GetAudio().IsVoiceStarted());
}

TEST_F(BinkMovieTest, UnusableTracksLeaveTheMovieSilent)
{
    struct Case {
        uint32_t channels;
        uint32_t rate;
        const char* logged;
    };
    // Nine channels fail when the ring is sized, and zero channels are refused as a track. In both
    // cases the movie still opens and has no voice.
    const Case cases[] = {
        {9, 22050, "Failed to size the audio ring for movie 'Test.bik'"},
        {0, 22050, "Movie 'Test.bik' has an unusable audio track (0 channels, 22050 Hz, 0 byte buffer)"},
    };
    for (const Case& c : cases) {
        decoders.spec.channels = c.channels;
        decoders.spec.sampleRate = c.rate;
        BinkMovie* movie = OpenPlaying();
        ASSERT_TRUE(movie);
        EXPECT_TRUE(Logged(c.logged)) << Log();
        EXPECT_EQ(movie->GetAudio().GetVoice(), nullptr);
        // The clock is not reset between the rows, so ten seconds are added, well past the
        // three-second movie. The first Update catches up and the second finishes, without any
        // sound to wait for.
        gMovieTestTime += 10.0f;
        gKaMovie.Update();
        gKaMovie.Update();
        EXPECT_TRUE(movie->IsFinished());
        movie->Release();
        gKaMovie.Update();
        delete handle;
        // The handle was just deleted. Null keeps TearDown from deleting it again, should the next
        // row fail to open.
        handle = nullptr;
    }
}

TEST_F(BinkMovieTest, ADecoderThatGivesUpEndsTheMovieInsteadOfHangingIt)
{
    decoders.spec.decodableFrames = 5;
    BinkMovie* movie = OpenPlaying();
    ASSERT_TRUE(movie);
    // Frame 60 is due at two seconds, but the decoder stops after five. The movie has to end on
    // the decoder's failure, as the last frame will never come.
    gMovieTestTime = 2.0f;
    gKaMovie.Update();
    EXPECT_EQ(decoders.made.back()->decoded, 5u);
    gKaMovie.Update();
    EXPECT_TRUE(movie->IsFinished());
    EXPECT_TRUE(movie->GetAudio().HasEnded());
}

TEST_F(BinkMovieTest, StoppingEarlyIsNotFinishingAndAMissingFileGivesNoMovie)
{
    BinkMovie* movie = OpenPlaying();
    ASSERT_TRUE(movie);
    gMovieTestTime = 0.5f;
    gKaMovie.Update();
    movie->Stop();
    gKaMovie.Update();
    // Stopped is a state of its own, so a caller can tell a movie that was cut short from one that
    // ran to its end.
    EXPECT_EQ(movie->GetState(), BinkMovie::kStopped);
    EXPECT_FALSE(movie->IsFinished());

    decoders.spec.openFails = true;
    EXPECT_EQ(gKaMovie.Open("Video/Missing.bik"), nullptr);
    EXPECT_TRUE(Logged("Failed to open .bik: 'No such file: Video/Missing.bik'")) << Log();
    // The one movie counted is the stopped one, which was never released. The failed open added
    // nothing.
    EXPECT_EQ(gKaMovie.GetMovieCount(), 1u);
}

TEST_F(BinkMovieTest, ShutdownDetachesTheVoicesAndTakesThePipelineDown)
{
    BinkMovie* movie = OpenPlaying();
    ASSERT_TRUE(movie && movie->GetAudio().GetVoice());
    // The movie has not been released at this point, so Shutdown has to remove it together with
    // its voice. The handle remains the test's and is deleted in TearDown.
    gKaMovie.Shutdown();
    EXPECT_EQ(gKaMovie.GetMovieCount(), 0u);
    EXPECT_EQ(gKaMovie.GetPipeline(), nullptr);
    // Walks the direct inputs of the audio root, where the pipeline was attached, to see that its
    // node is gone too.
    for (kaAudioObject* node = gKaAudio.GetRoot()->GetFirstInput(); node; node = node->GetNextSibling())
        EXPECT_STRNE(node->GetDescription(), "MoviePipeline");
}

// Stands outside the fixture so that there is no audio output. Opening must still succeed, with no
// voice and a line in the log.
TEST(BinkMovieWithoutAudio, AMovieWithoutOutputStaysSilent)
{
    FakeMovieDecoders decoders;
    testsupport::TempDir dir;
    LogResetForTests();
    ASSERT_TRUE(LogOpen((dir / "movie.log").c_str()));
    MovieHandle* handle = gKaMovie.Open("Silent.bik");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->movie->GetAudio().GetVoice(), nullptr);
    EXPECT_NE(dir.ReadFile("movie.log").find("No audio output, movies stay silent"), std::string::npos);
    gKaMovie.Shutdown();
    delete handle;
    LogResetForTests();
}

} // namespace
