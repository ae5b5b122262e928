#version 450
// A figure part's triangle in the capture check: its x and y halved straight into clip space,
// so that it covers a corner of the capture picture whatever the capture camera.

layout(location = 0) in vec3 inPosition;

layout(location = 0) out vec4 outColor;

void main()
{
    gl_Position = vec4(inPosition.x * 0.5, inPosition.y * 0.5, 0.5, 1.0);
    outColor = vec4(1.0);
}
