// The FFmpeg decoder on NUT movies that the ffmpeg program writes from known planes and a
// tone, and on a hand-built Bink file through FFmpeg's Bink demuxer.
#include "movie/movie_decoder.h"

#include "core/logger.h"
#include "movie_audio_fixture.h"
#include "support/bink_writer.h"
#include "support/movie_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Hands the decoder memory that the test owns and then looks at each byte of it. A test writes a
// movie file into its temporary folder, opens it and takes the buffer record with the plane sizes;
// GuardedPlanes allocates from those sizes and puts its pointers into the same record, which is
// then registered before the first frame is decoded. Frames alternate between the two sets, so
// expected bytes are looked up by the frame number modulo 2. The last test plays its file through
// gKaMovie instead of calling the decoder directly, with the same guarded planes.
constexpr uint8_t kGuardByte = 0xEE;
constexpr size_t kGuard = 64;

// Buffers for both sets of every plane of the record, each followed by guard bytes.
struct GuardedPlanes {
    // Writes its pointers into the caller's record, so it has to run before the record is
    // registered, and the object must outlive the last decode into it.
    explicit GuardedPlanes(MovieFrameBuffers& record)
    {
        for (uint32_t p = 0; p < 4; ++p)
            for (uint32_t s = 0; s < 2; ++s) {
                MoviePlane& plane = record.planes[p];
                // The picture bytes start as 0xEE too, so a plane that is never written does not
                // pass for a filled one. A plane of pitch 32 and height 16 takes 512 + 64 = 576
                // bytes; one of size zero still gets a valid pointer, to its guard.
                storage[p][s].assign(size_t(plane.pitch) * plane.height + kGuard, kGuardByte);
                plane.buffers[s] = storage[p][s].data();
            }
    }
    bool GuardsIntact() const
    {
        for (const auto& plane : storage)
            for (const auto& set : plane)
                if (!std::all_of(set.end() - kGuard, set.end(), [](uint8_t b) { return b == kGuardByte; }))
                    return false;
        return true;
    }
    bool Filled(uint32_t plane, uint32_t set, uint8_t value) const
    {
        // Compares pitch times height bytes, so the bytes of a row beyond the picture's width must
        // hold the value as well.
        const auto& bytes = storage[plane][set];
        return std::all_of(bytes.begin(), bytes.end() - kGuard, [value](uint8_t b) { return b == value; });
    }
    std::vector<uint8_t> storage[4][2];
};

class FFmpegMovieDecoderTest : public ::testing::Test {
protected:
    // A function that returns a value cannot use the ASSERT macros, so a failed open still returns
    // the decoder. Callers check IsOpen before they go on.
    std::unique_ptr<MovieDecoder> OpenNut(const testsupport::NutMovieSpec& spec)
    {
        // The name ends in .bik although the content is NUT, so the decoder has to recognise the
        // format without help from the extension.
        const std::string path = dir / "movie.bik";
        std::string error;
        EXPECT_TRUE(testsupport::WriteNutMovie(path, spec, &error)) << error;
        auto decoder = CreateFFmpegMovieDecoder();
        EXPECT_TRUE(decoder->Open(path.c_str())) << decoder->GetLastError();
        return decoder;
    }

    testsupport::TempDir dir;
};

TEST_F(FFmpegMovieDecoderTest, ANutMovieDecodesItsPlanesIntoAlternateSetsWithItsTone)
{
    const testsupport::NutMovieSpec spec;
    auto decoder = OpenNut(spec);
    ASSERT_TRUE(decoder->IsOpen());
    MovieFrameBuffers record = decoder->GetFrameBufferInfo();
    EXPECT_EQ(record.planeCount, 4u);
    EXPECT_EQ(record.frameCount, 10u);
    EXPECT_EQ(decoder->GetFrameCount(), 10u);
    EXPECT_EQ(record.width, 64u);
    EXPECT_EQ(record.chromaWidth, 32u);
    EXPECT_EQ(record.chromaHeight, 16u);
    EXPECT_EQ(record.planes[MovieFrameBuffers::kCr].pitch, 32u);
    EXPECT_FLOAT_EQ(decoder->GetFrameRate(), 25.0f);
    ASSERT_EQ(decoder->GetAudioTrackCount(), 1u);
    const MovieAudioTrackInfo track = decoder->GetAudioTrackInfo(0);
    EXPECT_EQ(track.channels, 2u);
    EXPECT_EQ(track.sampleRate, 22050u);
    // One second of sound: 22050 frames of 2 channels at 2 bytes a sample, 88200 bytes.
    EXPECT_EQ(track.chunkBytes, 22050u * 2 * 2);

    GuardedPlanes planes(record);
    decoder->RegisterFrameBuffers(record);
    std::vector<int16_t> chunk(track.chunkBytes / 2), sound;
    for (uint32_t k = 0; k < spec.frames; ++k) {
        ASSERT_EQ(decoder->DecodeNextFrame(), int32_t(k));
        for (uint32_t p = 0; p < 4; ++p)
            EXPECT_TRUE(planes.Filled(p, k % 2, testsupport::PlaneByte(p, k))) << "plane " << p << " frame " << k;
        // At k = 3 the new frame is in set 1 and set 0 must still hold frame 2, so a picture on
        // screen survives the decoding of the next one.
        if (k > 0) { // the other set still holds the frame before
            EXPECT_TRUE(planes.Filled(0, (k + 1) % 2, testsupport::PlaneByte(0, k - 1)));
        }
        // ReadAudio counts in bytes and the chunk in samples, hence the halving. The pieces read
        // after each frame must join into the whole tone without a gap or a repeat.
        const uint32_t bytes = decoder->ReadAudio(0, chunk.data(), track.chunkBytes);
        sound.insert(sound.end(), chunk.begin(), chunk.begin() + bytes / 2);
    }
    EXPECT_EQ(decoder->DecodeNextFrame(), -1);
    // Compared inside EXPECT_TRUE so that a mismatch prints the sample count and not the samples.
    EXPECT_TRUE(sound == testsupport::NutMovieTone(spec)) << sound.size() << " samples";
    EXPECT_TRUE(planes.GuardsIntact());
}

TEST_F(FFmpegMovieDecoderTest, OddSizesAreClippedToTheRecordsChromaPlanes)
{
    testsupport::NutMovieSpec spec;
    spec.width = 63;
    spec.height = 31;
    spec.frames = 2;
    spec.channels = 0;
    auto decoder = OpenNut(spec);
    ASSERT_TRUE(decoder->IsOpen());
    MovieFrameBuffers record = decoder->GetFrameBufferInfo();
    // The halves round down, 63 / 2 = 31 and 31 / 2 = 15, while FFmpeg rounds its own 4:2:0 chroma
    // planes up to 32 by 16. The extra column and row must not be copied.
    EXPECT_EQ(record.chromaWidth, 31u);
    EXPECT_EQ(record.chromaHeight, 15u);
    EXPECT_EQ(decoder->GetAudioTrackCount(), 0u);
    GuardedPlanes planes(record);
    decoder->RegisterFrameBuffers(record);
    ASSERT_EQ(decoder->DecodeNextFrame(), 0);
    ASSERT_EQ(decoder->DecodeNextFrame(), 1);
    EXPECT_TRUE(planes.Filled(MovieFrameBuffers::kCb, 1, testsupport::PlaneByte(1, 1)));
    EXPECT_TRUE(planes.GuardsIntact());
}

TEST_F(FFmpegMovieDecoderTest, ATrackAtARateNoSoundHasGetsNoBuffer)
{
    testsupport::NutMovieSpec spec;
    spec.frames = 2;
    spec.channels = 1;
    spec.sampleRate = 384000;
    auto decoder = OpenNut(spec);
    ASSERT_TRUE(decoder->IsOpen());
    ASSERT_EQ(decoder->GetAudioTrackCount(), 1u);
    EXPECT_EQ(decoder->GetAudioTrackInfo(0).sampleRate, 384000u);
    // The track stays listed with its true rate, and the zero size alone tells a caller to make no
    // buffer. By the one-second rule it would have been 384000 * 2 = 768000 bytes.
    EXPECT_EQ(decoder->GetAudioTrackInfo(0).chunkBytes, 0u);
}

TEST_F(FFmpegMovieDecoderTest, FilesThatAreNoMoviesDoNotOpen)
{
    dir.WriteFile("text.bik", "not a movie at all");
    auto decoder = CreateFFmpegMovieDecoder();
    EXPECT_FALSE(decoder->Open((dir / "missing.bik").c_str()));
    EXPECT_FALSE(decoder->GetLastError().empty());
    // The same decoder is tried again after a failed open, this time on a file that exists but
    // holds no movie.
    EXPECT_FALSE(decoder->Open((dir / "text.bik").c_str()));
    EXPECT_FALSE(decoder->IsOpen());
    EXPECT_EQ(decoder->DecodeNextFrame(), -1);
}

TEST_F(FFmpegMovieDecoderTest, DamagedBinkPicturesStillCountAsFrames)
{
    LogResetForTests();
    ASSERT_TRUE(LogOpen((dir / "decoder.log").c_str()));
    std::vector<uint8_t> file = testsupport::BuildBinkFile({});
    struct Case {
        const char* what;
        size_t size;
    };
    // The second case drops the last 840 bytes. With 15 frames of 100 bytes that is the last eight
    // frames and 40 bytes of the seventh.
    const Case cases[] = {{"whole", file.size()}, {"cut in its seventh frame", file.size() - 8 * 100 - 40}};
    for (const Case& c : cases) {
        dir.WriteFile("damaged.bik", file.data(), c.size);
        auto decoder = CreateFFmpegMovieDecoder();
        // Refusing a damaged file is a valid outcome as long as an error text explains it; the
        // checks below apply to a file that did open.
        if (!decoder->Open((dir / "damaged.bik").c_str())) {
            EXPECT_FALSE(decoder->GetLastError().empty()) << c.what;
            continue;
        }
        MovieFrameBuffers record = decoder->GetFrameBufferInfo();
        GuardedPlanes planes(record);
        decoder->RegisterFrameBuffers(record);
        // A picture that does not decode must still return its own index, since -1 means the end
        // of the movie and would cut it short.
        for (int32_t k = 0; k < int32_t(decoder->GetFrameCount()); ++k)
            ASSERT_EQ(decoder->DecodeNextFrame(), k) << c.what;
        EXPECT_EQ(decoder->DecodeNextFrame(), -1) << c.what;
        EXPECT_TRUE(planes.GuardsIntact()) << c.what;
    }
    const std::string log = dir.ReadFile("decoder.log");
    EXPECT_NE(log.find("Movie '" + (dir / "damaged.bik") + "' has frames that do not decode"), std::string::npos) << log;
    LogResetForTests();
}

// The base fixture brings the audio service, the test clock and the movie module, but also
// installs the fake decoder factory, which a test on real files has to take out first.
class BinkFileTest : public MovieAudioTest {};

TEST_F(BinkFileTest, ABinkFileOpensThroughTheBinkDemuxerAndPlaysToItsEnd)
{
    SetMovieDecoderFactory(nullptr); // the real decoder
    const std::vector<uint8_t> file = testsupport::BuildBinkFile({});
    dir.WriteFile("Intro.bik", file.data(), file.size());
    MovieHandle* handle = gKaMovie.Open((dir / "Intro.bik").c_str());
    ASSERT_NE(handle, nullptr) << Log();
    BinkMovie* movie = handle->movie;
    EXPECT_EQ(movie->GetWidth(), 320u);
    EXPECT_EQ(movie->GetHeight(), 240u);
    EXPECT_EQ(movie->GetFrameCount(), 15);
    EXPECT_NEAR(movie->GetFrameRate(), 30000.0f / 1001.0f, 1e-3f);
    EXPECT_TRUE(Logged("Movie 'Intro.bik' audio track: 1 channel(s) at 22050 Hz")) << Log();

    MovieFrameBuffers record;
    movie->GetFrameBuffers(record);
    GuardedPlanes planes(record);
    movie->SetFrameBuffers(record);
    movie->Play();
    gKaMovie.Update();
    // 15 frames at about 29.97 a second last roughly half a second, so this puts the clock well
    // past the end.
    gMovieTestTime = 1.0f;
    gKaMovie.Update();
    gKaMovie.Update();
    EXPECT_TRUE(movie->IsFinished());
    EXPECT_TRUE(planes.GuardsIntact());
    // The movie is released and the module updated while the planes it was given still exist; the
    // handle belongs to the test and is deleted last.
    movie->Release();
    gKaMovie.Update();
    delete handle;
}

} // namespace
