#version 450
// The vertex colour, opaque: the cloud cone shows its weather colour.

layout(location = 0) in vec4 inColor;
layout(location = 1) in vec2 inTexCoord;

layout(location = 0) out vec4 outColor;

void main()
{
    outColor = vec4(inColor.rgb, 1.0);
}
