#version 450
// Opaque blue: the sea material of the sectors.

layout(location = 0) out vec4 outColor;

void main()
{
    outColor = vec4(0.0, 0.0, 1.0, 1.0);
}
