#pragma once
// The radio's part of the common save, filled into the player data's table while the radio
// service is installed.

void InstallRadioPlayerDataAnswers();
void RemoveRadioPlayerDataAnswers();
