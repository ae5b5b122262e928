#pragma once
// The flash service's folders and movie list as the game command file gives them.

#include <cstdint>
#include <string>
#include <vector>

struct FlashMovieDescription {
    std::string name;
    int32_t values[4] = {};
    std::string secondName;
};

struct FlashSettings {
    std::string commonFolder;
    std::string movieRoot;
    std::vector<FlashMovieDescription> movies;
    int32_t maxMovies = 0;
    bool locked = false;
    bool iceSolo = false;
};
inline FlashSettings gFlashSettings;
