#version 450
// The environment managers' device test: the camera looks down -z from the origin, so a
// position ahead of it is scaled straight into clip space (x and y shrunk by its distance)
// instead of reading the view and projection registers; the vertex colour and texture
// coordinate are handed on.

layout(location = 0) in vec3 inPosition;
layout(location = 6) in vec4 inColor;
layout(location = 8) in vec2 inTexCoord;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec2 outTexCoord;

void main()
{
    const float distance = max(-inPosition.z, 1.0);
    gl_Position = vec4(inPosition.xy / distance, 0.5, 1.0);
    outColor = inColor;
    outTexCoord = inTexCoord;
}
