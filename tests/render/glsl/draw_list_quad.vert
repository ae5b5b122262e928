#version 450
// The position as given and the vertex colour of a draw list; the constant blocks are not read.
layout(location = 0) in vec3 inPosition;
layout(location = 6) in vec4 inColor;

layout(location = 0) out vec4 outColor;

void main()
{
    gl_Position = vec4(inPosition, 1.0);
    outColor = inColor;
}
