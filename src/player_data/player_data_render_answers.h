#pragma once
// The player data's answers to the renderer's questions about the saved display settings.

void InstallPlayerDataRenderAnswers();
void RemovePlayerDataRenderAnswers();
