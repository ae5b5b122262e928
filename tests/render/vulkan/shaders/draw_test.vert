#version 450
// Position and colour in; register c0 of the vertex stage (block 0, element 0) offsets the
// position, the per-draw block is not read.
layout(location = 0) in vec3 inPosition;
layout(location = 6) in vec4 inColor;
layout(set = 0, binding = 0) uniform Block0 {
    vec4 c[136];
} block0;
layout(location = 0) out vec4 outColor;

void main()
{
    gl_Position = vec4(inPosition.xy + block0.c[0].xy, 0.0, 1.0);
    outColor = inColor;
}
