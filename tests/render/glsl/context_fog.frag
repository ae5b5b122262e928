#version 450
// Pixel register c13 (block 4, binding 10): the fog colour of map 0, logical 512.
layout(set = 0, binding = 10) uniform Block4 {
    vec4 c[36];
} block4;
layout(location = 0) out vec4 oColor;

void main()
{
    oColor = block4.c[13];
}
