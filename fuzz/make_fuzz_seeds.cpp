// Writes the seed corpus of every registered fuzz target: OUT/<target>/seed-<n>.
#include "fuzz_seeds.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

// The registered seed sets sit in one shared list; main walks it and lets each set's callback hand
// over its seeds, saving each as a numbered file in its target's folder.
std::vector<FuzzSeedSet>& FuzzSeedSets()
{
    // Built on the first call, so static initialisers in other files can use it in whatever order
    // they run.
    static std::vector<FuzzSeedSet> sets;
    return sets;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds OUTPUT_FOLDER\n");
        return 2;
    }
    for (const FuzzSeedSet& set : FuzzSeedSets()) {
        std::filesystem::path folder = std::filesystem::path(argv[1]) / set.target;
        std::filesystem::create_directories(folder);
        int n = 0;
        set.write([&](const std::vector<uint8_t>& bytes) {
            std::ofstream out(folder / ("seed-" + std::to_string(n++)), std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        });
    }
    return 0;
}
