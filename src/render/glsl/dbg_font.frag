#version 450
// The debug text's pixel shader: the atlas texel on stage 0 tinted by the line's colour.

layout(location = 0) in vec4 inColor;
layout(location = 1) in vec2 inTexCoord;

layout(set = 0, binding = 13) uniform texture2D atlas;
layout(set = 1, binding = 0) uniform sampler samplerHeap[32];
layout(push_constant) uniform SamplerIndices {
    layout(offset = 64) uint pairs[8];
} samplerIndices;

layout(location = 0) out vec4 outColor;

void main()
{
    const uint index = samplerIndices.pairs[0] & 0xFFFFu;
    outColor = texture(sampler2D(atlas, samplerHeap[index]), inTexCoord) * inColor;
}
