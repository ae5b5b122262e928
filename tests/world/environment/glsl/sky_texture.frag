#version 450
// One sample of stage 0, opaque: the dome shows its bitmap's colour, the marker extraction
// what the marker target holds.

layout(location = 0) in vec4 inColor;
layout(location = 1) in vec2 inTexCoord;

layout(set = 0, binding = 13) uniform texture2D stage0;
layout(set = 1, binding = 0) uniform sampler samplerHeap[32];
layout(push_constant) uniform SamplerIndices {
    layout(offset = 64) uint pairs[8];
} samplerIndices;

layout(location = 0) out vec4 outColor;

void main()
{
    outColor = vec4(texture(sampler2D(stage0, samplerHeap[samplerIndices.pairs[0] & 0xFFFFu]), inTexCoord).rgb, 1.0);
}
