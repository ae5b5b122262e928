#include "flash/flash_world_answers.h"

#include "flash/mng_fade.h"
#include "world/mng_sector_name.h"

namespace {

// A district name shows while the screen is not faded out (bit 0 of the fade's flags).
bool SectorNameMayShow()
{
    return gpMngFade && !(gpMngFade->flags & 1u);
}

} // namespace

void InstallFlashWorldAnswers()
{
    gSectorNameFadeHooks.nameMayShow = &SectorNameMayShow;
}

void RemoveFlashWorldAnswers()
{
    gSectorNameFadeHooks = SectorNameFadeHooks{};
}
