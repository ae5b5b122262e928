#pragma once
// The scenario service's answers to the world: the start vehicle of the next mode and the
// world actors and spots of the level. They go in with the first service and stay: they read
// the published service at each call, so that a level loaded before the service's install, or
// while no service exists, is answered as the service of that moment would.

void InstallScenaricWorldAnswers();
