#version 450
// Opaque white wherever a halo or a blade falls.

layout(location = 0) in vec4 inColor;
layout(location = 1) in vec2 inTexCoord;

layout(location = 0) out vec4 outColor;

void main()
{
    outColor = vec4(1.0);
}
