#version 450
// The full-screen quad of the post-effect tests: corner positions in, texture coordinates
// out (v down, as the device flips Y), and vertex register c58 (logical 556 of map 1) handed
// on for the blurs' direction.

layout(location = 0) in vec2 inPosition;

layout(set = 0, binding = 2) uniform Block2 {
    vec4 c[49];
} block2;

layout(location = 0) out vec2 outTexCoord;
layout(location = 1) flat out vec4 outDirection;

void main()
{
    gl_Position = vec4(inPosition, 0.0, 1.0);
    outTexCoord = vec2(0.5 * inPosition.x + 0.5, 0.5 - 0.5 * inPosition.y);
    outDirection = block2.c[2];
}
