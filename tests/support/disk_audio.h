#pragma once
// What SDL's disk audio driver wrote: interleaved stereo floats, and their peaks.

#include "support/test_deadline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

// SDL's disk audio driver writes the mix to `file` while this lives; the silent dummy driver
// is chosen again afterwards.
class DiskAudioOutput {
public:
    explicit DiskAudioOutput(const std::string& file)
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    }
    ~DiskAudioOutput()
    {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("SDL_DISKAUDIOFILE");
    }
    DiskAudioOutput(const DiskAudioOutput&) = delete;
    DiskAudioOutput& operator=(const DiskAudioOutput&) = delete;
};

// The largest magnitude of each side of the captured stereo output.
inline std::array<float, 2> DiskAudioStereoPeaks(const std::string& bytes)
{
    std::vector<float> samples(bytes.size() / 4);
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    std::array<float, 2> peak = {0.0f, 0.0f};
    for (size_t i = 0; i < samples.size(); ++i)
        peak[i % 2] = std::max(peak[i % 2], std::fabs(samples[i]));
    return peak;
}

// Waits until the driver has written at least `bytes` to `file` and their peaks show what
// `heard` looks for; `frame`, when given, runs before each look (the frame of the services
// that feed the mix). The driver plays in real time, which a busy machine stretches.
inline bool WaitForDiskAudio(const std::string& file, size_t bytes,
                             const std::function<bool(const std::array<float, 2>&)>& heard,
                             const std::function<void()>& frame = {})
{
    // Only what was appended since the last look is read: the file grows by the second, and
    // reading it whole at every look slows the looks (and the frames between them) on a busy
    // machine until the sound has come and gone between two of them.
    size_t written = 0;
    std::array<float, 2> peak = {0.0f, 0.0f};
    std::string pending;
    return WaitUntil("the mix that was looked for in " + file, [&] {
        if (frame)
            frame();
        std::ifstream in(file, std::ios::binary);
        in.seekg(std::streamoff(written + pending.size()));
        std::string fresh(64 * 1024, '\0');
        while (in) {
            in.read(fresh.data(), std::streamsize(fresh.size()));
            pending.append(fresh.data(), size_t(in.gcount()));
            const size_t whole = pending.size() / 8 * 8;
            const std::array<float, 2> part = DiskAudioStereoPeaks(pending.substr(0, whole));
            peak = {std::max(peak[0], part[0]), std::max(peak[1], part[1])};
            written += whole;
            pending.erase(0, whole);
        }
        return written >= bytes && heard(peak);
    });
}

} // namespace testsupport
