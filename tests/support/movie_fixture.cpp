/*
 * Writes raw planes and a tone to two scratch files beside the target, has ffmpeg join them into
 * the movie, then removes them whether or not it succeeded. The picture bytes come from PlaneByte
 * and the sound from NutMovieTone, so a test can compute what the decoder should return.
 */
#include "support/movie_fixture.h"

#include "support/run_program.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace testsupport {

std::vector<int16_t> NutMovieTone(const NutMovieSpec& spec)
{
    // Whole sample frames, any remainder dropped: the default spec gives 22050 * 10 / 25 = 8820,
    // or 17640 samples in stereo.
    const uint32_t frames = spec.sampleRate * spec.frames / spec.framesPerSecond;
    std::vector<int16_t> tone(size_t(frames) * spec.channels);
    // Channel c sounds at 441 * (c + 1) Hz, so swapped channels can be told apart; the peak of
    // 8000 fits in 16 bits.
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < spec.channels; ++c)
            tone[size_t(f) * spec.channels + c] =
                int16_t(std::lround(8000.0 * std::sin(2.0 * M_PI * 441.0 * (c + 1) * f / spec.sampleRate)));
    return tone;
}

bool WriteNutMovie(const std::string& path, const NutMovieSpec& spec, std::string* error)
{
    const std::string video = path + ".yuv";
    const std::string audio = path + ".pcm";
    // Chroma planes have half the size, rounded up: 64 x 32 gives 32 x 16, and a width of 5 gives
    // 3.
    const uint32_t cw = (spec.width + 1) / 2, ch = (spec.height + 1) / 2;
    {
        // This block closes both streams at its end, so their data is flushed before ffmpeg opens
        // the files.
        std::ofstream out(video, std::ios::binary);
        for (uint32_t k = 0; k < spec.frames; ++k) {
            const uint32_t sizes[4] = {spec.width * spec.height, cw * ch, cw * ch, spec.width * spec.height};
            for (uint32_t p = 0; p < (spec.alpha ? 4u : 3u); ++p)
                out << std::string(sizes[p], char(PlaneByte(p, k)));
        }
        const std::vector<int16_t> tone = NutMovieTone(spec);
        std::ofstream pcm(audio, std::ios::binary);
        pcm.write(reinterpret_cast<const char*>(tone.data()), std::streamsize(tone.size() * 2));
    }
    const std::string size = std::to_string(spec.width) + "x" + std::to_string(spec.height);
    std::vector<std::string> args = {"-v",  "error", "-y", "-f", "rawvideo", "-pix_fmt",
                                      spec.alpha ? "yuva420p" : "yuv420p", "-s", size, "-r",
                                      std::to_string(spec.framesPerSecond), "-i", video};
    // Without channels the sound file is empty and is not passed as an input, which makes a silent
    // movie.
    if (spec.channels > 0)
        args.insert(args.end(), {"-f", "s16le", "-ar", std::to_string(spec.sampleRate), "-ac",
                                 std::to_string(spec.channels), "-i", audio, "-c:a", "pcm_s16le"});
    args.insert(args.end(), {"-c:v", "rawvideo", "-f", "nut", path});
    const ProgramResult result = RunProgram("/usr/bin/ffmpeg", args);
    std::filesystem::remove(video);
    std::filesystem::remove(audio);
    if (error)
        *error = result.output;
    return result.exitCode == 0;
}

} // namespace testsupport
