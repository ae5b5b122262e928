#pragma once
// The scenario service's answers to the front end: whether it exists, the spot the player is
// at and the scripted tutorial's movie flags. They go in with the first service and stay: they
// read the published service at each call.

void InstallScenaricFlashAnswers();
