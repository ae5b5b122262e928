#pragma once
// The front end's answers to the player data: the achievement popups, the level-1 movie's
// values and the save-waiting screen, filled into their tables while the flash service is
// installed.

void InstallFlashPlayerDataAnswers();
void RemoveFlashPlayerDataAnswers();
