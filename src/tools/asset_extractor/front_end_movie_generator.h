#pragma once
// The option movie generator: the game's own option pages, made once from the retail
// front-end banks of each resolution into "ruvane_data/flash/<resolution>/RUVANE.bnk".

// Runs every recipe for every resolution folder under the base folder (given without a
// trailing separator); true when all of them succeeded.
bool GenerateFrontEndMovies(const char* baseFolder);
