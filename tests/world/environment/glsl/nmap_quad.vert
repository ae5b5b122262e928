#version 450
// The ocean's normal-map quad, 0 to 1 on both axes, stretched over its whole target.

layout(location = 0) in vec3 inPosition;

void main()
{
    gl_Position = vec4(inPosition.xy * 2.0 - 1.0, 0.0, 1.0);
}
