#version 450
// The impostors and road panels of the device test: the texture of stage 0 at the
// interpolated coordinate, times the vertex colour, opaque.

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
    const vec4 texel = texture(sampler2D(stage0, samplerHeap[samplerIndices.pairs[0] & 0xFFFFu]), inTexCoord);
    outColor = vec4(texel.rgb * inColor.rgb, 1.0);
}
