#version 450
// The user-interface movies' vertex shader: the position of the
// movie's draw list through the scene's world-view-projection, which the render core sends
// transposed to vertex registers c8 to c11 (one column each) in the draw's own element of
// the per-draw block (32 registers each, picked by the instance index); the vertex colour
// is handed on.

layout(location = 0) in vec3 inPosition;
layout(location = 6) in vec4 inColor;

layout(set = 0, binding = 1) readonly buffer PerDraw {
    vec4 c[];
} perDraw;

layout(location = 0) out vec4 outColor;

void main()
{
    const uint base = uint(gl_InstanceIndex) * 32u;
    const vec4 position = vec4(inPosition, 1.0);
    gl_Position = vec4(dot(position, perDraw.c[base]), dot(position, perDraw.c[base + 1u]),
                       dot(position, perDraw.c[base + 2u]), dot(position, perDraw.c[base + 3u]));
    outColor = inColor;
}
