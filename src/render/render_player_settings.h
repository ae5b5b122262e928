#pragma once
// What the renderer asks of the player's saved display settings. The player data service fills
// the table while it is installed; each field says what the renderer does while it is unset.

#include <cstdint>

struct RenderPlayerSettings {
    // The antialiasing the player asked for; unset: none (one sample).
    uint32_t (*antiAliasing)() = nullptr;
    // Whether the player asked for HDR output; unset: no.
    bool (*hdrOutput)() = nullptr;
    // Keeps a newly chosen detail level with the player's settings; unset: nothing keeps it.
    void (*keepDetailLevel)(uint32_t level) = nullptr;
};

RenderPlayerSettings& GetRenderPlayerSettings();
