#pragma once
// The scenario service's answers to the world: the start vehicle and configured start of the
// next mode, the world actors and spots of the level, the sectors' actors, pedestrians and
// spot slots, the spot pool's banks, and the whoosh of the objects near the listener. They go
// in with the first service and stay: they read the published service at each call, so that a
// level loaded before the service's install, or while no service exists, is answered as the
// service of that moment would.

void InstallScenaricWorldAnswers();
