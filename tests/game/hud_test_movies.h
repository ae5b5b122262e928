#pragma once
// Movies of the driving HUD tests: a HUD movie with the police gauge's sprites and a GAUGES
// movie with its two dials (labels "sport" and "classic") and a needle drawn with a bitmap.

#include "flash/flash_player.h"
#include "flash/implementation/flash_resource.h"
#include "flash/implementation/flash_sprite.h"
#include "support/flash_movies.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace hudtest {

using testsupport::VmfMovie;

// A player of a written movie.
struct Movie {
    std::vector<uint8_t> image;
    void* block = nullptr;
    FlashPlayer* player = nullptr;

    explicit Movie(const VmfMovie& m)
    {
        image = m.Write();
        const size_t size = gKaFlash.BlockSize(image.data());
        block = std::aligned_alloc(64, (size + 63) / 64 * 64);
        player = gKaFlash.CreatePlayer(block, image.data(), uint32_t(image.size()), "hud.vmf", size);
        if (player)
            player->Advance(0, false, false);
    }
    ~Movie()
    {
        kaFlash::DestroyPlayer(player);
        std::free(block);
    }
    std::string Text(const char* path) const
    {
        char text[128] = {};
        player->GetVariableText(path, text, sizeof text);
        return text;
    }
    int32_t Frame(const char* path) const
    {
        FlashSpriteRef sprite;
        return player->GetSprite(path, sprite) ? sprite.GetIntProperty(kFlashPropCurrentFrame) : -1;
    }
};

// "HUD" with the police gauge and the minimap; "GAUGES" with its two dials and the
// bitmap-filled needle (the test support's movies).
inline VmfMovie PoliceHudMovie()
{
    return testsupport::FlashHudMovie();
}
inline VmfMovie GaugesMovie()
{
    return testsupport::FlashGaugesMovie();
}

} // namespace hudtest
