#version 450
// The picture holder's material: the vertex colour times the picture in texture slot 0.

layout(location = 0) in vec4 inColor;
layout(location = 1) in vec2 inTexCoord;

layout(set = 0, binding = 13) uniform texture2D slotTexture;
layout(set = 1, binding = 0) uniform sampler samplerHeap[32];
layout(push_constant) uniform DrawSamplers {
    layout(offset = 64) uint pairs[8];
} draw;

layout(location = 0) out vec4 outColor;

void main()
{
    outColor = inColor * texture(sampler2D(slotTexture, samplerHeap[draw.pairs[0] & 0xFFFFu]), inTexCoord);
}
