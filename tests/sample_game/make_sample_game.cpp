// Writes the sample game folder that ./run starts the game in.
#include "support/sample_game.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    // An option is never a folder: "make_sample_game --help" must not write a folder of that name.
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: make_sample_game FOLDER\n");
        return argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help") ? 0 : 2;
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
