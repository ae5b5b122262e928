// The input service re-applies the profile's key map and saves the template choices.
#include "player_data/player_data_input_answers.h"

#include "input/input_player_hooks.h"
#include "player_data/ruvane_settings.h"
#include "player_data/saved_key_map.h"

void InstallPlayerDataInputAnswers()
{
    gInputPlayerHooks = InputPlayerHooks{&ReapplyPlayerKeyMap, &SaveSettings};
}

void RemovePlayerDataInputAnswers()
{
    gInputPlayerHooks = InputPlayerHooks{};
}
