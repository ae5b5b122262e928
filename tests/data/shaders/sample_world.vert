#version 450
// The sample folder's stand-in for the island's shaders: the position goes through the
// world-view-projection the render core sends to vertex registers c8 to c11 (the draw's own
// element of the per-draw block, as for the default material), and the first vertex colour
// is handed on. A layout without a colour draws in the sample's world grey, so that every
// object the sample places shows on the screen in a colour its writer chose or in that grey.

layout(constant_id = 14) const uint absentInputs = 0u;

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
    outColor = (absentInputs & (1u << 6)) != 0u ? vec4(0.5, 0.5, 0.5, 1.0) : inColor;
}
