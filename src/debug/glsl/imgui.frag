#version 450
// ImGui's pixels: the vertex colour times the material's first texture (the font atlas or
// an image shown in a window), sampled with the sampler the draw names for texture slot 0.

layout(location = 0) in vec4 inColor;
layout(location = 1) in vec2 inTexCoord;

layout(set = 0, binding = 13) uniform texture2D slotTexture;
layout(set = 1, binding = 0) uniform sampler samplerHeap[32];

// The draw's sampler heap indices, 16 bits a texture slot, after the 64 bytes of draw constants.
layout(push_constant) uniform DrawSamplers {
    layout(offset = 64) uint pairs[8];
} draw;

layout(location = 0) out vec4 outColor;

void main()
{
    const uint samplerIndex = draw.pairs[0] & 0xFFFFu;
    outColor = inColor * texture(sampler2D(slotTexture, samplerHeap[samplerIndex]), inTexCoord);
}
