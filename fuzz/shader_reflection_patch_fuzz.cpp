// Shader bytecode from strangers through the tangent-space reflection patch: the first byte
// picks the listed shader (four vertex, two pixel addresses), the rest is the stored bytecode.
// A patch adds exactly its tokens and keeps the tail; a refusal keeps every byte.
#include "render/shaders/shader_binary_cache.h"
#include "tools/asset_extractor/asset_extractor.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 16))
        return 0;
    const unsigned pick = data[0] % 6;
    ShaderDescriptor row;
    row.stage = pick < 4 ? 1 : 0;
    row.sourceOffset = pick < 4 ? kReflectionVertexShaders[pick] : kReflectionPixelShaders[pick - 4];
    row.family = "World";
    const std::vector<uint8_t> retail(data + 1, data + size);
    std::vector<uint8_t> code = retail;
    PatchTangentSpaceReflection(row, code);
    const size_t added = row.stage == 1 ? 9 * 4 : 23 * 4;
    if (code != retail) {
        if (code.size() != retail.size() + added)
            std::abort();
        for (size_t i = 0; i < retail.size() % 4; ++i)
            if (code[code.size() - 1 - i] != retail[retail.size() - 1 - i])
                std::abort();
    }
    return 0;
}
