#version 450
// The road network of the device test, seen from straight above: x and z of the ground plane
// scaled straight into clip space (100 units to each edge), the vertex colour handed on.

layout(location = 0) in vec3 inPosition;
layout(location = 6) in vec4 inColor;
layout(location = 8) in vec2 inTexCoord;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec2 outTexCoord;

void main()
{
    gl_Position = vec4(inPosition.x / 100.0, inPosition.z / 100.0, 0.5, 1.0);
    outColor = inColor;
    outTexCoord = inTexCoord;
}
