#version 450
// The sun's sprites of the device check: screen units (0 .. 1 from the top left) straight
// into clip space; the vertex colour and texture coordinate handed on.

layout(location = 0) in vec3 inPosition;
layout(location = 6) in vec4 inColor;
layout(location = 8) in vec2 inTexCoord;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec2 outTexCoord;

void main()
{
    gl_Position = vec4(inPosition.x * 2.0 - 1.0, inPosition.y * 2.0 - 1.0, 0.5, 1.0);
    outColor = inColor;
    outTexCoord = inTexCoord;
}
