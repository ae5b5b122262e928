// A loaded profile switches the interface to its language through the options screen.
#include "system/options_player_data_answers.h"

#include "player_data/player_data_game_hooks.h"
#include "system/mng_options.h"

namespace {

void OptionsSwitchLanguage(const char* code)
{
    if (gpMngOptions)
        gpMngOptions->SetLanguage(code, true);
}

} // namespace

void InstallOptionsPlayerDataAnswers()
{
    gPlayerDataOptionsHooks = PlayerDataOptionsHooks{&OptionsSwitchLanguage};
}

void RemoveOptionsPlayerDataAnswers()
{
    gPlayerDataOptionsHooks = PlayerDataOptionsHooks{};
}
