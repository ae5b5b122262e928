#pragma once
// A movie player of a movie built by the movie writer, for the flash managers' tests: it
// reads and writes the movie's variables and sprites as the game's screens do.

#include "flash/flash_player.h"
#include "flash/implementation/flash_resource.h"
#include "flash/implementation/flash_sprite.h"
#include "support/vmf_writer.h"

#include <cstdlib>
#include <string>
#include <vector>

struct FlashServicePlayer {
    std::vector<uint8_t> image;
    void* block = nullptr;
    FlashPlayer* player = nullptr;

    explicit FlashServicePlayer(const testsupport::VmfMovie& movie) : image(movie.Write())
    {
        const size_t size = gKaFlash.BlockSize(image.data());
        block = std::aligned_alloc(64, (size + 63) / 64 * 64);
        player = gKaFlash.CreatePlayer(block, image.data(), uint32_t(image.size()), "service.vmf", size);
        // The first frame places the sprites.
        if (player)
            player->Advance(0, false, false);
    }
    ~FlashServicePlayer()
    {
        kaFlash::DestroyPlayer(player);
        std::free(block);
    }
    FlashServicePlayer(const FlashServicePlayer&) = delete;
    FlashServicePlayer& operator=(const FlashServicePlayer&) = delete;

    // Whether the last goto of the sprite went to the label.
    bool OnLabel(const char* path, const char* label)
    {
        FlashSprite* sprite = player->Resource()->root.FindSprite(path);
        return sprite && sprite->FrameOfLabel(label) != 0 && sprite->targetFrame == sprite->FrameOfLabel(label);
    }
    std::string Text(const char* path)
    {
        char text[600] = {};
        player->GetVariableText(path, text, sizeof text);
        return text;
    }
};

// A root of one frame holding named sprites of two frames each, the second labelled.
inline testsupport::VmfMovie FlashServiceMovie(const std::vector<std::string>& sprites,
                                               const std::vector<std::string>& labels = {})
{
    testsupport::VmfTimeline child;
    child.ShowFrame();
    for (const std::string& label : labels)
        child.Label(label).ShowFrame();
    testsupport::VmfMovie movie;
    uint16_t depth = 1;
    movie.root.Sprite(10, child);
    for (const std::string& name : sprites) {
        movie.root.Place({.depth = depth, .character = 10, .name = name});
        ++depth;
    }
    movie.root.ShowFrame();
    return movie;
}
