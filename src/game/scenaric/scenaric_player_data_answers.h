#pragma once
// The scenario service's answers to the player data: the local player's car, the player's
// driver and the HUD's speed unit. They go in with the first service and stay: they read the
// published service at each call.

void InstallScenaricPlayerDataAnswers();
