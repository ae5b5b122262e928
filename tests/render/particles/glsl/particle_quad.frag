#version 450
// The particle quads of the device test: the interpolated corner colour, opaque, so that the
// read-back shows where the quads fell.

layout(location = 0) in vec4 inColor;
layout(location = 1) in vec2 inTexCoord;

layout(location = 0) out vec4 outColor;

void main()
{
    outColor = vec4(inColor.rgb, 1.0);
}
