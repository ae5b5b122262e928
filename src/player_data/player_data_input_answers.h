#pragma once
// The player data's answers to the input service: the profile's key map and the settings
// file, filled into their table while the player data is installed.

void InstallPlayerDataInputAnswers();
void RemovePlayerDataInputAnswers();
