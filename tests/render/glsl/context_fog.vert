#version 450
// The position as given; the constant blocks are not read.
layout(location = 0) in vec3 inPosition;

void main()
{
    gl_Position = vec4(inPosition, 1.0);
}
