#version 450
// Opaque green: the ocean surface.

layout(location = 0) out vec4 outColor;

void main()
{
    outColor = vec4(0.0, 1.0, 0.0, 1.0);
}
