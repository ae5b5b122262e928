#pragma once
// The AI's answers to the world: the level's island bank carries its road map, whose segments
// in a window (with the career's discovery of each) the world map's road network draws.
// They go in with the first service and stay: they read the published service at each call,
// so that a level loaded before the service's install, or while no service exists, is
// answered as the service of that moment would.

void InstallAiWorldAnswers();
