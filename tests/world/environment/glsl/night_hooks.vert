#version 450
// The per-draw hooks of the night device check: screen units (0 .. 1) straight into clip
// space, and vertex register c250 (the self-lit constant, element 31 of the draw's part of
// the per-draw block) handed to the pixel stage.

layout(location = 0) in vec3 inPosition;

layout(set = 0, binding = 1) readonly buffer PerDraw {
    vec4 c[];
} perDraw;

layout(location = 0) flat out vec4 outSelfLit;

void main()
{
    gl_Position = vec4(inPosition.x * 2.0 - 1.0, inPosition.y * 2.0 - 1.0, 0.5, 1.0);
    outSelfLit = perDraw.c[uint(gl_InstanceIndex) * 32u + 31u];
}
