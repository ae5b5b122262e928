#version 450
// The user-interface movies' pixel shader: the vertex colour.

layout(location = 0) in vec4 inColor;

layout(location = 0) out vec4 outColor;

void main()
{
    outColor = inColor;
}
