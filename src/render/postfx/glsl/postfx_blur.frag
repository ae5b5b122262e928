#version 450
// The 5-tap blur: weights c3 (572) along the direction of vertex c58 (556).

layout(location = 0) in vec2 inTexCoord;
layout(location = 1) flat in vec4 inDirection;

layout(set = 0, binding = 10) uniform Block4 {
    vec4 c[36];
} block4;
layout(set = 0, binding = 13) uniform texture2D stage0;
layout(set = 0, binding = 14) uniform texture2D stage1;
layout(set = 1, binding = 0) uniform sampler samplerHeap[32];
layout(push_constant) uniform SamplerIndices {
    layout(offset = 64) uint pairs[8];
} samplerIndices;

layout(location = 0) out vec4 outColor;

vec4 Stage0(vec2 uv)
{
    return texture(sampler2D(stage0, samplerHeap[samplerIndices.pairs[0] & 0xFFFFu]), uv);
}

vec4 Stage1(vec2 uv)
{
    return texture(sampler2D(stage1, samplerHeap[samplerIndices.pairs[0] >> 16]), uv);
}

// The device places pixel centres as Direct3D 9 did (half a pixel off the texel grid): the
// interpolated coordinate is moved back onto the texel centre.
vec2 TexelCentre()
{
    return inTexCoord + 0.5 * vec2(dFdx(inTexCoord.x), dFdy(inTexCoord.y));
}

float Luminance(vec3 rgb)
{
    return dot(rgb, vec3(0.25, 0.5, 0.25));
}

void main()
{
    const vec2 uv = TexelCentre();
    const vec4 w = block4.c[3];
    vec4 sum = w.x * Stage0(uv);
    for (int k = 1; k <= 2; ++k) {
        const float weight = k == 1 ? w.y : w.z;
        sum += weight * (Stage0(uv + float(k) * inDirection.xy) + Stage0(uv - float(k) * inDirection.xy));
    }
    outColor = sum;
}
