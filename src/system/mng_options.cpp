#include "system/mng_options.h"

#include "config/gs_config.h"
#include "render/gs_render.h"

#include <algorithm>

void MngOptions::SetDisplayMode(int32_t mode)
{
    if (!gpConfig)
        return;
    gpConfig->SetDisplayFlag(kDisplayWindowed, mode == kWindowed);
    if (mode != kWindowed)
        gpConfig->fullscreenMode = mode == kFullscreen ? 1 : 2;
}

int32_t MngOptions::GetDisplayMode()
{
    if (!gpConfig || gpConfig->GetDisplayFlag(kDisplayWindowed))
        return kWindowed;
    return gpConfig->fullscreenMode == 1 ? kFullscreen : kBorderless;
}

void MngOptions::SetVSync(bool on)
{
    if (!gpRender || !gpConfig)
        return;
    gpRender->vsyncInterval = on ? std::clamp(gpConfig->numVbl, 1, 4) : 0;
}
