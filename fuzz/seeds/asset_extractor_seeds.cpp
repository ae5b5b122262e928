// Seeds of the reflection patch target: the patterns of both kinds as stored, and a refusal.
#include "fuzz_seeds.h"
#include "support/d3d9_shader_writer.h"

RUVANE_FUZZ_SEEDS(shader_reflection_patch_fuzz)
{
    namespace d3d9 = testsupport::d3d9;
    const std::vector<uint8_t> shaders[] = {
        d3d9::StoredBytes(d3d9::Shader(true, d3d9::ReflectionVertexBody())),
        d3d9::StoredBytes(d3d9::Shader(false, d3d9::ReflectionPixelBody())),
        d3d9::StoredBytes(d3d9::Shader(false, d3d9::ReflectionPixelBody(11))),
    };
    const uint8_t picks[] = {1, 4, 5};
    for (size_t i = 0; i < 3; ++i) {
        std::vector<uint8_t> seed{picks[i]};
        seed.insert(seed.end(), shaders[i].begin(), shaders[i].end());
        emit(seed);
    }
}
