// The renderer reads the antialiasing and HDR requests from the player's common data and keeps
// the detail level there.
#include "player_data/player_data_render_answers.h"

#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"
#include "render/render_player_settings.h"

namespace {

uint32_t PlayerAntiAliasing()
{
    return gpPlayerData ? gpPlayerData->GetCommonData().antiAliasing : 0;
}

bool PlayerHdrOutput()
{
    return gpPlayerData && gpPlayerData->GetCommonData().hdrOutput;
}

void PlayerKeepDetailLevel(uint32_t level)
{
    if (gpPlayerData)
        gpPlayerData->GetCommonData().detailLevel = level;
}

} // namespace

void InstallPlayerDataRenderAnswers()
{
    RenderPlayerSettings& settings = GetRenderPlayerSettings();
    settings.antiAliasing = &PlayerAntiAliasing;
    settings.hdrOutput = &PlayerHdrOutput;
    settings.keepDetailLevel = &PlayerKeepDetailLevel;
}

void RemovePlayerDataRenderAnswers()
{
    GetRenderPlayerSettings() = RenderPlayerSettings{};
}
