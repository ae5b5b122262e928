#version 450
// The sample folder's stand-in pixel shader: the interpolated vertex colour, unlit.

layout(location = 0) in vec4 inColor;
layout(location = 0) out vec4 outColor;

void main()
{
    outColor = inColor;
}
