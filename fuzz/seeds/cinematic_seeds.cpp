// Seeds of the cinematic timeline: the writer's sample with both value-offset rules.
#include "fuzz_seeds.h"
#include "support/cinematic_writer.h"

#include <cstring>

RUVANE_FUZZ_SEEDS(cinematic_fuzz)
{
    for (bool secondRule : {false, true}) {
        std::vector<uint8_t> block, scene;
        testsupport::WriteCinSample(&block, &scene, secondRule);
        std::vector<uint8_t> input(4);
        const uint32_t size = uint32_t(block.size());
        std::memcpy(input.data(), &size, 4);
        input.insert(input.end(), block.begin(), block.end());
        input.insert(input.end(), scene.begin(), scene.end());
        emit(input);
    }
}
