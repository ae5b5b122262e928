// Writes the sample game folder that ./run starts the game in.
#include "support/sample_game.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_game FOLDER\n");
        return 2;
    }
    if (!testsupport::WriteSampleGameFolder(argv[1])) {
        std::fprintf(stderr, "make_sample_game: could not write '%s'\n", argv[1]);
        return 1;
    }
    // Without the ffmpeg program the folder is complete but has no boot movies.
    std::string why;
    if (!testsupport::WriteSampleBootMovies(argv[1], &why))
        std::fprintf(stderr, "make_sample_game: no boot movies in '%s': %s\n", argv[1], why.c_str());
    return 0;
}
