#version 450
// The debug text's vertex shader: pixel positions to clip space through vertex register
// c225 = (2 / width, 2 / height, -1, -1), with the packed colour and the atlas coordinate.

layout(location = 0) in vec4 inPosition;
layout(location = 6) in vec4 inColor;
layout(location = 8) in vec2 inTexCoord;

layout(set = 0, binding = 0) uniform Block0 {
    vec4 c[136];
} block0;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec2 outTexCoord;

void main()
{
    const vec4 toClip = block0.c[34];
    gl_Position = vec4(inPosition.xy * toClip.xy + toClip.zw, 0.0, 1.0);
    outColor = inColor;
    outTexCoord = inTexCoord;
}
