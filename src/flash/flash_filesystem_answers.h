#pragma once
// The front end's answers to the read-error service's questions (its warning box), filled
// into their hook table while the flash service is installed.

void InstallFlashFilesystemAnswers();
void RemoveFlashFilesystemAnswers();
