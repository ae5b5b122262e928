#version 450
// The default material's pixel shader: the texel of the material's first texture slot (the
// first layer's first bitmap, with the slot's sampler) times the vertex colour times the
// material's colour. The scene renderer sends, for every material drawn through this pair,
// the material's colour to pixel register c32 and to c31.x whether its first slot holds a
// bitmap at all (else white stands in for the texel).

layout(location = 0) in vec4 inColor;
layout(location = 1) in vec2 inTexCoord;

layout(set = 0, binding = 10) uniform PixelConstants {
    vec4 c[33];
} constants;
layout(set = 0, binding = 13) uniform texture2D firstTexture;
layout(set = 1, binding = 0) uniform sampler samplerHeap[32];
// The draw's sampler heap indices, 16 bits a texture slot, after the 64 bytes of draw constants.
layout(push_constant) uniform DrawSamplers {
    layout(offset = 64) uint pairs[8];
} draw;

layout(location = 0) out vec4 outColor;

void main()
{
    const uint samplerIndex = draw.pairs[0] & 0xFFFFu;
    const vec4 sampled = texture(sampler2D(firstTexture, samplerHeap[samplerIndex]), inTexCoord);
    const vec4 texel = mix(vec4(1.0), sampled, constants.c[31].x);
    outColor = texel * inColor * constants.c[32];
}
