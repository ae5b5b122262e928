#version 450
// The dome triangle of the device check: its x and y scaled straight into clip space, so that
// it covers the middle of the picture; the texture coordinate handed on.

layout(location = 0) in vec3 inPosition;
layout(location = 8) in vec2 inTexCoord;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec2 outTexCoord;

void main()
{
    gl_Position = vec4(inPosition.x / 5.0, inPosition.y / 5.0, 0.5, 1.0);
    outColor = vec4(1.0);
    outTexCoord = inTexCoord;
}
