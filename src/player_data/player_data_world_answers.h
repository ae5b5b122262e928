#pragma once
// The player records' answers to the world: which houses the garage owns. They go in with the
// first active save and stay: they read the published garage at each call, so that no garage
// answers none.

void InstallPlayerDataWorldAnswers();
