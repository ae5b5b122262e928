#pragma once
// The options screen's answer to the player data: the interface's language, filled into its
// table while the screen is the published one.

void InstallOptionsPlayerDataAnswers();
void RemoveOptionsPlayerDataAnswers();
