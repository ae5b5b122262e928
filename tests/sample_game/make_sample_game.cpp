// Writes the sample game folder that ./run starts the game in.
#include "support/sample_game.h"

#include <cstdio>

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
    return 0;
}
