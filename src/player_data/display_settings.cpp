/*
 * Translates between one display mode number and the configuration's windowed flag and full-screen
 * kind, and sets the renderer's sync interval.
 */
#include "player_data/display_settings.h"

#include "config/gs_config.h"
#include "render/gs_render.h"

#include <algorithm>

void SetConfigDisplayMode(int32_t mode)
{
    if (!gpConfig)
        return;
    gpConfig->SetDisplayFlag(kDisplayWindowed, mode == kDisplayModeWindowed);
    // Windowed mode leaves the full-screen kind as it was.
    if (mode != kDisplayModeWindowed)
        gpConfig->fullscreenMode = mode == kDisplayModeFullscreen ? 1 : 2;
}

int32_t GetConfigDisplayMode()
{
    if (!gpConfig || gpConfig->GetDisplayFlag(kDisplayWindowed))
        return kDisplayModeWindowed;
    // Every kind other than 1 reads as borderless.
    return gpConfig->fullscreenMode == 1 ? kDisplayModeFullscreen : kDisplayModeBorderless;
}

void SetRenderVSync(bool on)
{
    if (!gpRender || !gpConfig)
        return;
    // The clamp keeps "on" from becoming 0, which means off: 0 gives 1, and 6 gives 4.
    gpRender->vsyncInterval = on ? std::clamp(gpConfig->numVbl, 1, 4) : 0;
}
