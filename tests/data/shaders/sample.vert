#version 450
// A tiny vertex shader for the sample game folder and the renderer's tests: a position in,
// one uniform block of constants. It reads nothing else, so that it fits every vertex
// layout: the default material draws whatever lost its own shaders, and the full-screen
// quad of the post effects has a position alone.

layout(location = 0) in vec3 inPosition;

layout(set = 0, binding = 0) uniform Constants {
    mat4 worldViewProjection;
} constants;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec2 outTexCoord;

void main()
{
    gl_Position = constants.worldViewProjection * vec4(inPosition, 1.0);
    outColor = vec4(1.0);
    outTexCoord = inPosition.xy;
}
