#pragma once
// Fills the render context's shader hash table with shader objects for the hashcodes a test
// needs (no device, no module), and empties it again when it goes.

#include "render/shaders/shader_hash_table.h"
#include "render/shaders/shader_object.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace testsupport {

// The "Common" pairs the material fallbacks use: no layers, and the opaque default's.
constexpr uint64_t kNoLayerVertexShader = 0xE7ECCEF60A121305ull;
constexpr uint64_t kNoLayerPixelShader = 0x67749905253F9918ull;
constexpr uint64_t kOpaqueFallbackVertexShader = 0x0389DC3DDFCD5B65ull;
constexpr uint64_t kOpaqueFallbackPixelShader = 0x83118BCEF0E0D178ull;
constexpr uint64_t kDefaultVertexShader = 0x23517CB89E00E4FEull;
constexpr uint64_t kDefaultPixelShader = 0xA3C92B4BB12D6EE3ull;

class ShaderTableFixture {
public:
    // With `fallbacks`, the two fallback pairs are entered at once.
    explicit ShaderTableFixture(bool fallbacks = true, uint32_t buckets = 97, uint32_t links = 256);
    ~ShaderTableFixture();

    VertexShader* AddVertexShader(uint64_t hashcode);
    PixelShader* AddPixelShader(uint64_t hashcode);

private:
    std::vector<ShaderHashTable::Node> nodes;
    std::deque<VertexShader> vertexShaders;
    std::deque<PixelShader> pixelShaders;
};

} // namespace testsupport
