#include "tools/asset_extractor/front_end_movie_generator.h"

#include "core/logger.h"

bool GenerateFrontEndMovies(const char* /*baseFolder*/)
{
    // The recipes, the movie editor and the bank rewriting of the option movies are still to
    // come: nothing is generated, and the caller goes on without the banks.
    UNIMPLEMENTED();
    return false;
}
