#version 450
// The road ribbons of the device test: the vertex colour with its alpha, which the material
// blends over the target.

layout(location = 0) in vec4 inColor;
layout(location = 1) in vec2 inTexCoord;

layout(location = 0) out vec4 outColor;

void main()
{
    outColor = inColor;
}
