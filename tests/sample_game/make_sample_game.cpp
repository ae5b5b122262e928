// Writes the sample game folder that ./run starts the game in.
#include "support/sample_game.h"

#include <cstdio>
#include <filesystem>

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
#ifdef RUVANE_SAMPLE_SHADER_CACHE
    // The shader table packed by the project's own shader packer from the test shaders
    // replaces the minimal one of the folder writer.
    std::error_code ec;
    std::filesystem::copy_file(RUVANE_SAMPLE_SHADER_CACHE,
                               std::filesystem::path(argv[1]) / "ruvane_data" / "shader_cache.bin",
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        std::fprintf(stderr, "make_sample_game: could not copy the shader table: %s\n", ec.message().c_str());
        return 1;
    }
#endif
    return 0;
}
