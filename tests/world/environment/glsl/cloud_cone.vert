#version 450
// The cloud cone of the device check, seen from below: its plan (x, z) scaled straight into
// clip space, so that the fan around the apex covers the picture; the vertex colour and
// texture coordinate handed on.

layout(location = 0) in vec3 inPosition;
layout(location = 6) in vec4 inColor;
layout(location = 8) in vec2 inTexCoord;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec2 outTexCoord;

void main()
{
    gl_Position = vec4(inPosition.x / 30000.0, inPosition.z / 30000.0, 0.5, 1.0);
    outColor = inColor;
    outTexCoord = inTexCoord;
}
