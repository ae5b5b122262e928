/*
 * Encodes sine tones with ffmpeg and keeps the bytes for the life of the process, keyed by every
 * field of the spec. The first request for a spec runs the encoder in a temporary folder, and
 * later ones return the stored bytes. Map entries do not move, so a returned reference stays good
 * while other tones are added. A failure yields an empty vector and leaves its message for
 * Mp3FixtureError.
 */
#include "support/mp3_fixture.h"

#include "support/run_program.h"
#include "support/temp_dir.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <tuple>

namespace testsupport {
namespace {

std::string& Mp3Error()
{
    static std::string error;
    return error;
}

} // namespace

const std::vector<uint8_t>& Mp3Tone(const Mp3ToneSpec& spec)
{
    static std::mutex mutex;
    static std::map<std::tuple<int32_t, int32_t, double, int32_t, std::string, std::string>, std::vector<uint8_t>>
        made;
    // Held through the encoding too, so threads asking for the same tone make it once.
    std::lock_guard<std::mutex> lock(mutex);
    const auto key = std::make_tuple(spec.rate, spec.channels, spec.seconds, spec.frequency, spec.title, spec.artist);
    auto found = made.find(key);
    if (found != made.end())
        return found->second;
    std::vector<uint8_t>& bytes = made[key];
    TempDir dir;
    const std::string out = dir / "tone.mp3";
    char source[128];
    std::snprintf(source, sizeof source, "sine=frequency=%d:duration=%g:sample_rate=%d", int(spec.frequency),
                  spec.seconds, int(spec.rate));
    std::vector<std::string> arguments = {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                          source, "-ac", std::to_string(spec.channels), "-c:a", "libmp3lame", "-b:a",
                                          "128k"};
    // These options suppress the ID3v2 tag and the Xing/Info frame. An artist without a title is
    // not written.
    if (spec.title.empty()) {
        arguments.insert(arguments.end(), {"-id3v2_version", "0", "-write_xing", "0"});
    } else {
        arguments.insert(arguments.end(), {"-metadata", "title=" + spec.title});
        if (!spec.artist.empty())
            arguments.insert(arguments.end(), {"-metadata", "artist=" + spec.artist});
    }
    arguments.insert(arguments.end(), {"-f", "mp3", out});
    const ProgramResult result = RunProgram("ffmpeg", arguments);
    std::ifstream in(out, std::ios::binary);
    if (result.exitCode != 0 || !in) {
        Mp3Error() = "ffmpeg could not make an MP3 fixture (scripts/install-deps installs it): " + result.output;
        // Drops the entry made above, so the next call tries again instead of finding empty bytes.
        // The reference to it dies here, hence the separate empty vector.
        made.erase(key);
        static const std::vector<uint8_t> none;
        return none;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return bytes;
}

const std::string& Mp3FixtureError()
{
    return Mp3Error();
}

} // namespace testsupport
