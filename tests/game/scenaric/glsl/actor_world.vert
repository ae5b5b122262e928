#version 450
// The actor device check's vertex shader: the model's position through the draw's
// world-view-projection, which the render core sends transposed to vertex registers c8 to
// c11 (one column each) in the draw's own element of the per-draw block (32 registers each,
// picked by the instance index).

layout(location = 0) in vec3 inPosition;

layout(set = 0, binding = 1) readonly buffer PerDraw {
    vec4 c[];
} perDraw;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec2 outTexCoord;

void main()
{
    const uint base = uint(gl_InstanceIndex) * 32u;
    const vec4 position = vec4(inPosition, 1.0);
    gl_Position = vec4(dot(position, perDraw.c[base]), dot(position, perDraw.c[base + 1u]),
                       dot(position, perDraw.c[base + 2u]), dot(position, perDraw.c[base + 3u]));
    outColor = vec4(1.0);
    outTexCoord = inPosition.xz;
}
