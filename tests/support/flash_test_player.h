#pragma once
// A movie player built by kaFlash in a block of its own over a clock of the test's, its first
// frame played (which places the root's sprites); the clock is put back at the end.

#include "flash/flash_player.h"
#include "flash/implementation/flash_resource.h"
#include "support/vmf_writer.h"

#include <cstdlib>
#include <vector>

namespace testsupport {

class FlashTestPlayer {
public:
    explicit FlashTestPlayer(const VmfMovie& movie, const char* name = "movie.vmf") : image_(movie.Write())
    {
        FlashClockSource() = &Clock;
        const size_t size = gKaFlash.BlockSize(image_.data());
        block_ = std::aligned_alloc(64, (size + 63) / 64 * 64);
        player = gKaFlash.CreatePlayer(block_, image_.data(), uint32_t(image_.size()), name, size);
        if (player)
            Step();
    }
    ~FlashTestPlayer()
    {
        kaFlash::DestroyPlayer(player);
        std::free(block_);
        FlashClockSource() = savedClock_;
    }
    FlashTestPlayer(const FlashTestPlayer&) = delete;
    FlashTestPlayer& operator=(const FlashTestPlayer&) = delete;

    // One frame's time on the clock, then the advance (with the movie key `key` pressed).
    void Step(int32_t key = 0)
    {
        Now() = player->Resource()->lastAdvanceTime + player->Resource()->frameDuration;
        player->Advance(key, false, false);
    }

    FlashPlayer* player = nullptr;

private:
    static double& Now()
    {
        static double now = 0.0;
        return now;
    }
    static double Clock() { return Now(); }

    FlashClock savedClock_ = FlashClockSource();
    std::vector<uint8_t> image_;
    void* block_ = nullptr;
};

} // namespace testsupport
