#pragma once
// A HUD movie for the mechanism tests, with the sprites the start of a run reads.

#include "flash/flash_player.h"
#include "flash/implementation/flash_resource.h"
#include "support/vmf_writer.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace mechtest {

using testsupport::VmfMovie;
using testsupport::VmfTimeline;

inline testsupport::VmfPlace HudPlace(uint16_t depth, uint16_t character, const char* name)
{
    testsupport::VmfPlace place;
    place.depth = depth;
    place.character = character;
    place.name = name;
    return place;
}

// A HUD movie with the sprites the start of a run reads: "/HUD/time", "/waiting", "/test"
// and "/3_2_1_go" (with its label "go").
struct HudMovie {
    std::vector<uint8_t> image;
    void* block = nullptr;
    FlashPlayer* player = nullptr;

    explicit HudMovie(bool withTime = true)
    {
        VmfTimeline leaf;
        leaf.ShowFrame().Label("go").ShowFrame();
        VmfTimeline hud;
        if (withTime)
            hud.Place(HudPlace(1, 11, "time"));
        hud.ShowFrame();
        VmfMovie m;
        m.root.Sprite(11, leaf).Sprite(10, hud);
        m.root.Place(HudPlace(1, 10, "HUD"));
        m.root.Place(HudPlace(2, 11, "waiting"));
        m.root.Place(HudPlace(3, 11, "test"));
        m.root.Place(HudPlace(4, 11, "3_2_1_go"));
        m.root.ShowFrame().ShowFrame();
        image = m.Write();
        const size_t size = gKaFlash.BlockSize(image.data());
        block = std::aligned_alloc(64, (size + 63) / 64 * 64);
        player = gKaFlash.CreatePlayer(block, image.data(), uint32_t(image.size()), "hud.vmf", size);
        if (player)
            player->Advance(0, false, false);
    }
    ~HudMovie()
    {
        kaFlash::DestroyPlayer(player);
        std::free(block);
    }
    std::string Text(const char* path)
    {
        char text[80] = {};
        player->GetVariableText(path, text, sizeof text);
        return text;
    }
};

} // namespace mechtest
