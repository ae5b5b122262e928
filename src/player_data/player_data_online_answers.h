#pragma once
// The player data's answers to the online service: the career's driver, filled into their
// table while the player data is installed.

void InstallPlayerDataOnlineAnswers();
void RemovePlayerDataOnlineAnswers();
