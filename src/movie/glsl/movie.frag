#version 450
// The movie screen's pixel shader: the luma, red and blue
// difference planes on stages 0 to 2 turned into a colour (studio range, BT.601).

layout(location = 0) in vec2 inTexCoord;

layout(set = 0, binding = 13) uniform texture2D luma;
layout(set = 0, binding = 14) uniform texture2D redDifference;
layout(set = 0, binding = 15) uniform texture2D blueDifference;
layout(set = 1, binding = 0) uniform sampler samplerHeap[32];
layout(push_constant) uniform SamplerIndices {
    layout(offset = 64) uint pairs[8];
} samplerIndices;

layout(location = 0) out vec4 outColor;

void main()
{
    const float y = texture(sampler2D(luma, samplerHeap[samplerIndices.pairs[0] & 0xFFFFu]), inTexCoord).r;
    const float cr = texture(sampler2D(redDifference, samplerHeap[samplerIndices.pairs[0] >> 16]), inTexCoord).r;
    const float cb = texture(sampler2D(blueDifference, samplerHeap[samplerIndices.pairs[1] & 0xFFFFu]), inTexCoord).r;
    const float l = 1.164 * (y - 16.0 / 255.0);
    outColor = vec4(l + 1.596 * (cr - 0.5), l - 0.813 * (cr - 0.5) - 0.391 * (cb - 0.5), l + 2.018 * (cb - 0.5), 1.0);
}
