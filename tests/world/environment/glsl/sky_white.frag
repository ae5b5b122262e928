#version 450
// Opaque white: the sun marker.

layout(location = 0) out vec4 outColor;

void main()
{
    outColor = vec4(1.0);
}
