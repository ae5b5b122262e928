#pragma once
// A movie built by the movie writer, bound to its own FlashResource and made the active
// movie for the fixture's lifetime; records the action lists its sprites' queues run.

#include "flash/implementation/flash_resource.h"
#include "support/vmf_writer.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct FlashTestMovie {
    std::vector<uint8_t> image;
    FlashResource movie;
    bool bound = false;
    // (instance id of the sprite, first byte of the list) of every list the queues ran.
    std::vector<std::pair<int32_t, uint8_t>> ran;

    explicit FlashTestMovie(const testsupport::VmfMovie& source, const FlashConfig* config = nullptr)
        : image(source.Write()), active_(&movie)
    {
        movie.Init(config);
        movie.scriptObserver = &FlashTestMovie::Observe;
        movie.scriptObserverUser = this;
        bound = movie.BindMovie(image.data(), uint32_t(image.size()), "test.vmf");
    }
    ~FlashTestMovie()
    {
        movie.Unbind();
    }

    void Tick(int count = 1, bool advance = true)
    {
        for (int i = 0; i < count; ++i)
            movie.root.ProcessFrame(advance);
    }
    FlashSprite* Find(const char* path) { return movie.root.FindSprite(path); }
    std::vector<uint8_t> RanMarkers() const
    {
        std::vector<uint8_t> out;
        for (const auto& r : ran)
            out.push_back(r.second);
        return out;
    }

private:
    static void Observe(void* user, FlashSprite* sprite, const FlashActionList& list)
    {
        auto* self = static_cast<FlashTestMovie*>(user);
        self->ran.emplace_back(sprite ? sprite->instanceId : -1, list.size > 4 && list.data[0] == 0xFF ? list.data[4] : 0);
    }
    FlashActiveScope active_;
};

// An action list that carries a marker byte, so tests can tell which list ran: one action
// of an unused code whose data is the marker.
inline std::vector<uint8_t> FlashTestMarkedList(uint8_t marker)
{
    return {0xFF, 0, 1, 0, marker, 0, 0, 0};
}
